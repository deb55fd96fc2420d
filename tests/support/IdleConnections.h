#pragma once
// Idle loopback connections held by other processes (forked from this one), as other programs of the machine hold
// them: both ends of each are in the system's table of connections. Plain system calls only; made before any thread
// of the caller's that the fork could catch holding a lock matters.

#include <algorithm>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// Connections each holding process keeps: both ends of each are its own, within a process's descriptors.
inline constexpr int kIdlePerProcess = 4000;

inline int listenOnLoopback(sockaddr_in& address)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4096) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return -1;
    return fd;
}

// Idle loopback connections held by other processes until this goes.
class IdleConnections {
public:
    explicit IdleConnections(int count)
    {
        for (int first = 0; first < count; first += kIdlePerProcess) {
            int ready[2], hold[2];
            if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0)
                return;
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(ready[0]);
                ::close(hold[1]);
                // The other holders' ends: each holder ends when its own is closed.
                for (const auto& other : m_children)
                    ::close(other.second);
                // A session's soft limit on descriptors (often 1,024) is far below what a holder keeps: the holder
                // raises its own to the hard one.
                rlimit limit{};
                if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
                    limit.rlim_cur = limit.rlim_max;
                    ::setrlimit(RLIMIT_NOFILE, &limit);
                }
                sockaddr_in address{};
                const int listener = listenOnLoopback(address);
                int made = 0;
                for (int i = 0; listener >= 0 && i < std::min(kIdlePerProcess, count - first); ++i) {
                    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                        ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) < 0)
                        break;
                    ++made;
                }
                (void)!::write(ready[1], &made, sizeof made);
                char c;
                (void)!::read(hold[0], &c, 1);
                ::_exit(0);
            }
            ::close(ready[1]);
            ::close(hold[0]);
            int made = 0;
            if (child > 0 && ::read(ready[0], &made, sizeof made) == ssize_t(sizeof made))
                m_held += made;
            ::close(ready[0]);
            m_children.push_back({child, hold[1]});
        }
    }
    ~IdleConnections()
    {
        for (const auto& [child, hold] : m_children) {
            ::close(hold);
            if (child > 0)
                ::waitpid(child, nullptr, 0);
        }
    }
    IdleConnections(const IdleConnections&) = delete;
    IdleConnections& operator=(const IdleConnections&) = delete;
    int held() const { return m_held; }

private:
    std::vector<std::pair<pid_t, int>> m_children;
    int m_held = 0;
};

} // namespace testsupport
