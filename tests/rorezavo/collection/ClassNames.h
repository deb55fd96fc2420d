#pragma once
// Names typed test suites after the class each instance tests, instead of its position in the type list.

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

struct ClassNames {
    template <typename T>
    static std::string GetName(int)
    {
        int status = 0;
        const std::unique_ptr<char, decltype(&std::free)> name(
            abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status), &std::free);
        return status == 0 && name ? std::string(name.get()) : std::string(typeid(T).name());
    }
};
