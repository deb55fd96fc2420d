#pragma once
// The client's parsers measure text with fonts and run on Qt objects: a GUI application on the offscreen
// platform, made once for the whole fuzzing run.

#include "fuzz/FuzzInput.h"

#include <QByteArray>
#include <QGuiApplication>

#include <cstdlib>

namespace fuzz {

inline void startQt(int* argc, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Kept to the end of the process: fonts and timers need it for every input.
    static QGuiApplication* app = new QGuiApplication(*argc, *argv);
    (void)app;
}

// Defines the fuzzer's start-up hook of a target that needs nothing else at start-up.
#define QH_FUZZ_STARTS_QT()                                                                                   \
    extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)                                             \
    {                                                                                                         \
        ::fuzz::startQt(argc, argv);                                                                          \
        return 0;                                                                                             \
    }

inline QByteArray bytes(const Input& input)
{
    return QByteArray(reinterpret_cast<const char*>(input.rest()), qsizetype(input.restSize()));
}

} // namespace fuzz
