#pragma once
// What the fuzz targets share: reading the fuzzer's bytes as a selector and a payload, and a check that aborts
// (so that the fuzzer keeps the input) when a property does not hold.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

// The fuzzer's input: a few leading bytes that choose what to run, then the bytes that are fed to it.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    // The next byte (0 when none is left).
    std::uint8_t byte()
    {
        return m_at < m_size ? m_data[m_at++] : 0;
    }
    std::uint32_t u32()
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= std::uint32_t(byte()) << (8 * i);
        return value;
    }
    // All that is left.
    const std::uint8_t* rest() const { return m_data + m_at; }
    std::size_t restSize() const { return m_size - m_at; }
    std::string restText() const { return std::string(reinterpret_cast<const char*>(rest()), restSize()); }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

[[noreturn]] inline void fail(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, what);
    std::abort();
}

// A folder of the target's own under the temporary folder (TMPDIR when set), with a '/' after it, made at the first
// call (one per program, named after that call) and removed with what is in it when the program exits: what the
// code under test reads and writes there is the target's alone, never a stranger's file in the shared temporary
// folder. Aborts when none can be made.
inline const std::string& ownFolder(const char* name)
{
    struct Folder {
        std::string path;
        ~Folder()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder folder{[name] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
        if (!mkdtemp(pattern.data()))
            fail("a folder of the target's own can be made", __FILE__, __LINE__);
        return pattern;
    }()};
    static const std::string slashed = folder.path + "/";
    return slashed;
}

} // namespace fuzz

#define FUZZ_CHECK(condition) ((condition) ? void(0) : ::fuzz::fail(#condition, __FILE__, __LINE__))
