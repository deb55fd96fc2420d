#pragma once
// A named pipe where a file of the user's should be, with nothing at its other end: a reader that opens it as a
// file waits for ever. Blocked() runs a call that must not wait on it; when the call is still waiting at the end of
// the tests' shared bound (far past what a busy machine takes for a call that does not wait), the pipe is opened at
// its other end so that the call ends, and the answer says it was blocked.

#include "support/Patience.h"

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

class PipeInPlace {
public:
    explicit PipeInPlace(std::string path) : m_path(std::move(path)) { m_made = ::mkfifo(m_path.c_str(), 0600) == 0; }

    bool made() const { return m_made; }
    // Still a pipe, where it was.
    bool inPlace() const
    {
        struct stat st{};
        return ::lstat(m_path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    }

    // True when the call did not return within the time (it then returns once the pipe is opened from the other end).
    bool blocked(const std::function<void()>& call, std::chrono::milliseconds wait = support::kPatience) const
    {
        auto done = std::async(std::launch::async, call);
        if (done.wait_for(wait) == std::future_status::ready)
            return false;
        // Both ends at once: never waits, and lets a waiting reader or writer through.
        for (int i = 0; i < 50 && done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++i) {
            const int fd = ::open(m_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
        done.wait();
        return true;
    }

private:
    std::string m_path;
    bool m_made = false;
};
