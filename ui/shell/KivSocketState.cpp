#include "ui/shell/KivSocketState.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kivweb {
namespace {

enum class Found { Closed, Open, Missing, Unknown };

std::atomic<std::uint64_t> g_asked{0}, g_requests{0}, g_described{0};

// One end of a connection as the kernel names it: its own address and port, then the other end's.
struct Ends {
    int family = AF_UNSPEC;
    unsigned char local[16] = {}, remote[16] = {};
    std::uint16_t localPort = 0, remotePort = 0; // in network order
};

void copyAddress(const sockaddr_storage& from, int family, unsigned char* into, std::uint16_t& port)
{
    if (from.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(from);
        port = a.sin_port;
        if (family == AF_INET) {
            std::memcpy(into, &a.sin_addr, 4);
        } else {
            // The IPv4-mapped form an IPv6 socket of the same connection shows.
            into[10] = into[11] = 0xff;
            std::memcpy(into + 12, &a.sin_addr, 4);
        }
    } else {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(from);
        port = a.sin6_port;
        std::memcpy(into, &a.sin6_addr, 16);
    }
}

Ends ends(const sockaddr_storage& local, const sockaddr_storage& remote, int family)
{
    Ends e;
    e.family = family;
    copyAddress(local, family, e.local, e.localPort);
    copyAddress(remote, family, e.remote, e.remotePort);
    return e;
}

// The kernel's socket diagnostics asked for the one socket with these ends: a look-up of that connection, whatever
// else the machine holds. A socket no process holds any more has no inode.
Found askKernel(const Ends& e)
{
    struct {
        nlmsghdr head;
        inet_diag_req_v2 body;
    } request{};
    request.head.nlmsg_len = sizeof request;
    request.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.head.nlmsg_flags = NLM_F_REQUEST;
    request.body.sdiag_family = std::uint8_t(e.family);
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0u;
    request.body.id.idiag_sport = e.localPort;
    request.body.id.idiag_dport = e.remotePort;
    std::memcpy(request.body.id.idiag_src, e.local, e.family == AF_INET ? 4 : 16);
    std::memcpy(request.body.id.idiag_dst, e.remote, e.family == AF_INET ? 4 : 16);
    request.body.id.idiag_cookie[0] = request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    const int link = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (link < 0)
        return Found::Unknown;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = ::sendto(link, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent > 0)
        g_requests.fetch_add(1, std::memory_order_relaxed);
    // The kernel answers while it is asked: the answer is there when the request is taken, and never waited for.
    alignas(nlmsghdr) char answer[8192];
    ssize_t got = -1;
    if (sent == ssize_t(sizeof request)) {
        do {
            got = ::recv(link, answer, sizeof answer, MSG_DONTWAIT);
        } while (got < 0 && errno == EINTR);
    }
    ::close(link);
    if (got <= 0)
        return Found::Unknown;
    std::uint32_t left = std::uint32_t(got);
    Found found = Found::Unknown;
    std::uint64_t described = 0;
    for (const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(answer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type == NLMSG_ERROR) {
            if (h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && described == 0) {
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                // No such socket in this form, or no diagnostics for TCP at all.
                found = error->error == -ENOENT ? Found::Missing : Found::Unknown;
            }
            break;
        }
        if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            // Every socket the answer describes is counted: one for a look-up.
            if (described++ == 0) {
                const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
                found = socket->idiag_inode == 0 || socket->idiag_state == TCP_TIME_WAIT ||
                                socket->idiag_state == TCP_CLOSE
                            ? Found::Closed
                            : Found::Open;
            }
        }
    }
    g_described.fetch_add(described, std::memory_order_relaxed);
    return found;
}

} // namespace

bool peerClosed(int fd)
{
    g_asked.fetch_add(1, std::memory_order_relaxed);
    tcp_info info{};
    socklen_t infoSize = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoSize) == 0 && info.tcpi_state == TCP_CLOSE)
        return true;
    sockaddr_storage self{}, peer{};
    socklen_t size = sizeof self;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &size) != 0 ||
        (self.ss_family != AF_INET && self.ss_family != AF_INET6))
        return false;
    size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.ss_family != self.ss_family)
        return false;
    // The peer's socket: its local end is this one's remote end.
    switch (askKernel(ends(peer, self, self.ss_family))) {
    case Found::Closed:
        return true;
    case Found::Open:
        return false;
    case Found::Missing: {
        // The peer of an IPv4 end may be an IPv6 socket, which holds the connection in the mapped form.
        if (self.ss_family == AF_INET) {
            const Found mapped = askKernel(ends(peer, self, AF_INET6));
            if (mapped == Found::Closed || mapped == Found::Open)
                return mapped == Found::Closed;
        }
        // Neither form is there. Not taken for a close: a link is only let go on what the kernel shows of the
        // peer's own socket; otherwise the wait after its end decides.
        break;
    }
    case Found::Unknown:
        // Where the kernel cannot be asked, nothing that grows with the machine is read in its place on the
        // window's thread: the wait after the end decides.
        break;
    }
    return false;
}

SocketLookUps socketLookUps()
{
    SocketLookUps counts;
    counts.asked = g_asked.load(std::memory_order_relaxed);
    counts.requests = g_requests.load(std::memory_order_relaxed);
    counts.described = g_described.load(std::memory_order_relaxed);
    return counts;
}

std::int64_t untakenBytes(int fd)
{
    int queued = 0;
    return fd >= 0 && ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? std::int64_t(queued) : -1;
}

std::int64_t msSinceMade(int fd)
{
    // The time of the last data sent begins when the connection is made; the time of the last received moves with
    // every byte the other end sends, an empty line too.
    tcp_info info{};
    socklen_t size = sizeof info;
    if (fd < 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < socklen_t(offsetof(tcp_info, tcpi_last_data_sent) + sizeof info.tcpi_last_data_sent))
        return -1;
    return std::int64_t(info.tcpi_last_data_sent);
}

} // namespace kivweb
