// What the system tells of one end of a loopback connection: whether the process at the other end closed its socket
// or only ended what it sends, from an IPv4 or an IPv6 socket, while other processes hold thousands of idle
// connections, and with this process's soft limit on descriptors as low as a desktop session sets it.

#include "support/IdleConnections.h"
#include "ui/shell/KivSocketState.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using testsupport::IdleConnections;
using testsupport::kIdlePerProcess;
using testsupport::listenOnLoopback;

constexpr int kIdle = 2 * kIdlePerProcess;

TEST(SocketState, APeersCloseIsToldAmongThousandsOfConnections)
{
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < rlim_t(2 * kIdlePerProcess + 64))
        GTEST_SKIP() << "a process may open no more than " << limit.rlim_max << " descriptors";
    const rlimit low{std::min<rlim_t>(limit.rlim_cur, 1024), limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const IdleConnections idle(kIdle);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ASSERT_EQ(idle.held(), kIdle);

    enum class How { Open, Ended, Closed, Reset };
    const struct {
        const char* name;
        bool v6;
        How how;
        bool closed;
    } cases[] = {
        {"open", false, How::Open, false},
        {"ended, socket held", false, How::Ended, false},
        {"closed", false, How::Closed, true},
        {"reset", false, How::Reset, true},
        {"open, from IPv6", true, How::Open, false},
        {"ended, socket held, from IPv6", true, How::Ended, false},
        {"closed, from IPv6", true, How::Closed, true},
    };
    sockaddr_in address{};
    const int listener = listenOnLoopback(address);
    ASSERT_GE(listener, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int peer = ::socket(c.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(peer, 0);
        int connected = -1;
        if (c.v6) {
            sockaddr_in6 mapped{};
            mapped.sin6_family = AF_INET6;
            mapped.sin6_port = address.sin_port;
            ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr), 1);
            connected = ::connect(peer, reinterpret_cast<sockaddr*>(&mapped), sizeof mapped);
        } else {
            connected = ::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        ASSERT_EQ(connected, 0);
        const int own = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(own, 0);
        switch (c.how) {
        case How::Open:
            break;
        case How::Ended:
            ::shutdown(peer, SHUT_WR);
            break;
        case How::Reset: {
            const linger now{1, 0};
            ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &now, sizeof now);
            [[fallthrough]];
        }
        case How::Closed:
            ::close(peer);
            peer = -1;
            break;
        }
        if (c.how != How::Open) {
            // Until this end has seen the peer's end or reset.
            pollfd seen{own, POLLIN | POLLRDHUP, 0};
            ASSERT_EQ(::poll(&seen, 1, 5000), 1);
        }
        EXPECT_EQ(kivweb::peerClosed(own), c.closed);
        ::close(own);
        if (peer >= 0)
            ::close(peer);
    }
    ::close(listener);
}

} // namespace
