#pragma once
// What the session core's targets share: texts taken off the input, buffers of an exact size (so that the address
// sanitizer sees any byte written past them) and a scratch folder that is gone after each input.

#include "fuzz/FuzzInput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzz {

// The bytes up to the next NUL (which is consumed) or the end, at most nMax of them.
inline std::string takeText(Input& in, std::size_t nMax = 4096)
{
    std::string text;
    while (in.restSize() > 0 && text.size() < nMax) {
        const char ch = static_cast<char>(in.byte());
        if (ch == '\0')
            break;
        text += ch;
    }
    return text;
}

// A text of exactly its length plus the terminator on the heap.
inline std::vector<char> exactText(const std::string& text)
{
    std::vector<char> buffer(text.size() + 1, '\0');
    std::memcpy(buffer.data(), text.data(), text.size());
    return buffer;
}

// A private folder for one input, removed with everything in it. Under TMPDIR when it is set; else kept in memory
// (/dev/shm) when the machine has it, so that creating and syncing files costs little.
class ScratchFolder {
public:
    ScratchFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        const char* base = tmp && *tmp ? tmp : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/qh-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool valid() const { return !m_path.empty(); }
    // The folder with a trailing '/'.
    std::string dir() const { return m_path + "/"; }
    std::string path(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

} // namespace fuzz
