#pragma once
// What the system tells of one end of a TCP connection of the pages' proxy, asked for that connection alone, so that
// the cost of an answer does not grow with the other connections of the machine. Plain C++ over Linux.

#include <cstdint>

namespace kivweb {

// Whether the process at the other end of a loopback connection has closed its socket, not merely ended what it
// sends (after which it still waits for its answer), or the connection is gone; for IPv4 and IPv6 sockets alike, an
// IPv6 peer of an IPv4 end included. False when that cannot be told (the kernel cannot be asked, or does not know the
// peer's socket).
bool peerClosed(int fd);

// What the look-ups of peerClosed have asked of the system since the process began, for the tests that ask what a
// close costs without a clock: one question or two to the kernel for each close, each answered about one socket,
// never the system's whole table.
struct SocketLookUps {
    std::uint64_t asked = 0;     // closes asked about (calls of peerClosed)
    std::uint64_t requests = 0;  // requests sent to the kernel
    std::uint64_t described = 0; // sockets the kernel's answers described
};
SocketLookUps socketLookUps();

// How many of the bytes sent on the descriptor its reader has not taken yet (the kernel holds them until the other
// end acknowledges them); -1 when that cannot be told.
std::int64_t untakenBytes(int fd);

// How long ago the connection was made, in milliseconds, for one on which this end has sent nothing yet (a connection
// just accepted): the kernel counts it from then however long it waited to be accepted, and whatever the other end
// sent meanwhile. -1 when that cannot be told.
std::int64_t msSinceMade(int fd);

} // namespace kivweb
