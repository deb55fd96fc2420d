// Many connections, several consumers, peers that close in mid-message and sockets closed under pending receives:
// every operation completes exactly once, and every byte the peer sent before its close arrives, in order.

#include "clibmiscadv/Loopback.h"
#include "clibmiscadv/sockadv.h"
#include "clibmisc/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace loopback;

namespace {

constexpr int kConnections = 64;
constexpr int kConsumers = 4;
constexpr size_t kHello = 16;

// Each connection has its own sequence, so bytes that are lost, repeated or handed to another
// connection show up. The nOffset / 251 term keeps the pattern from repeating every 256 bytes: for
// connection 0, offset 0 gives 0 and offset 256 gives 1792 + 1, cut to 1.
BYTE PatternByte(int nConnection, size_t nOffset)
{
    return BYTE((nConnection * 131 + nOffset * 7 + nOffset / 251) & 0xFF);
}

// One connection with both ends and its three operation records. The port returns a record's
// address, and comparing it with connect, send and receive tells which operation finished, so the
// object must not move; the test holds it by unique_ptr.
struct Connection {
    int nIndex = 0;
    int hSocket = -1;
    int hPeer = -1;
    size_t nToSend = 0;           // what the peer writes before it closes
    std::atomic<bool> bClosedByUs{false};
    tagOVERLAPPED connect{};
    tagOVERLAPPED send{};
    tagOVERLAPPED receive{};
    std::string hello = std::string(kHello, 'h');
    std::vector<BYTE> buffer;
    // Touched only by the consumer that holds the connection's single outstanding receive.
    size_t nReceived = 0;
    bool bCorrupt = false;
    // 1 while the record is queued; a completion that finds 0 was delivered twice.
    std::atomic<int> nConnectOut{0}, nSendOut{0}, nReceiveOut{0};
    // The end can show as a failed connect, a receive that cannot be queued or a failed receive;
    // the exchange lets it be counted in nEnded once.
    std::atomic<bool> bEnded{false};
};

} // namespace

TEST(IocpStress, EveryOperationCompletesOnceAndNoByteIsLost)
{
    Watchdog watchdog(240);
    DWORD nError = 0;
    CIocpInst* pIocp = IOCPCreate(1, 1, 0, true, &nError);
    ASSERT_NE(pIocp, nullptr);
    Listener listener;
    // A fixed seed gives the same sizes on each run; the timing of the threads still varies.
    std::mt19937 random(20261212);
    std::vector<std::unique_ptr<Connection>> connections;
    std::atomic<int> nEnded{0}, nDuplicates{0}, nQueued{0}, nCompleted{0};

    for (int i = 0; i < kConnections; ++i) {
        auto pConnection = std::make_unique<Connection>();
        Connection& c = *pConnection;
        c.nIndex = i;
        c.nToSend = random() % 200000;
        c.buffer.resize(1 + random() % 9000);
        c.hSocket = SocketOpen(true, false, &nError);
        // The key is the index in connections, which is how a consumer finds the object again.
        ASSERT_TRUE(IOCPBind(c.hSocket, pIocp, uint64_t(i), 0, &nError));
        const sockaddr_in addr = Address(listener.port());
        c.nConnectOut = 1;
        ++nQueued;
        ASSERT_TRUE(SocketConnectEx(c.hSocket, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr), &c.connect,
                                    &nError));
        // Accepting inside the loop pairs this far side with the socket that has just started to
        // connect; no other connect is under way.
        c.hPeer = listener.Accept();
        connections.push_back(std::move(pConnection));
    }

    auto queueReceive = [&](Connection& c) {
        tagWSABUF wsa{DWORD(c.buffer.size()), reinterpret_cast<char*>(c.buffer.data())};
        // Mark and count before the call: another consumer may take the completion before
        // SocketRecvEx returns. A refused call takes both back.
        c.nReceiveOut = 1;
        ++nQueued;
        DWORD nQueueError = 0;
        if (!SocketRecvEx(c.hSocket, &wsa, &c.receive, &nQueueError)) {
            // Closed by the closer thread before the next receive: that is the end of this connection.
            --nQueued;
            c.nReceiveOut = 0;
            EXPECT_EQ(nQueueError, IOCP_ERR_BADHANDLE);
            EXPECT_TRUE(c.bClosedByUs.load());
            if (!c.bEnded.exchange(true))
                ++nEnded;
        }
    };

    auto consumer = [&] {
        while (nEnded.load() < kConnections) {
            // The limit of 50 ms lets an idle consumer look at nEnded again; waiting without one,
            // it could miss that the last connection ended elsewhere.
            const Completion r = Take(pIocp, 50);
            if (!r.pOverlapped) {
                EXPECT_EQ(r.nError, IOCP_ERR_TIMEOUT);
                continue;
            }
            ++nCompleted;
            Connection& c = *connections[r.nKey];
            if (r.pOverlapped == &c.connect) {
                // Adds 1 when the flag was already 0, that is, when this record had come out
                // before.
                nDuplicates += c.nConnectOut.exchange(0) != 1;
                if (!r.bResult) {
                    EXPECT_TRUE(c.bClosedByUs.load()) << r.nError;
                    if (!c.bEnded.exchange(true))
                        ++nEnded;
                    continue;
                }
                tagWSABUF wsa{DWORD(kHello), c.hello.data()};
                c.nSendOut = 1;
                ++nQueued;
                DWORD nQueueError = 0;
                if (!SocketSendEx(c.hSocket, &wsa, &c.send, &nQueueError)) {
                    --nQueued;
                    c.nSendOut = 0;
                    EXPECT_TRUE(c.bClosedByUs.load());
                }
                // The first receive; from here on each receive that brings bytes queues the next,
                // so one at most is outstanding.
                queueReceive(c);
            } else if (r.pOverlapped == &c.send) {
                nDuplicates += c.nSendOut.exchange(0) != 1;
                if (!c.bClosedByUs) {
                    EXPECT_TRUE(r.bResult && r.nBytes == kHello) << r.nError << " " << r.nBytes;
                }
            } else {
                ASSERT_EQ(r.pOverlapped, &c.receive);
                nDuplicates += c.nReceiveOut.exchange(0) != 1;
                if (r.bResult && r.nBytes > 0) {
                    for (DWORD k = 0; k < r.nBytes; ++k)
                        c.bCorrupt = c.bCorrupt || c.buffer[k] != PatternByte(c.nIndex, c.nReceived + k);
                    // Advance before queueing: the next completion may go to another consumer at
                    // once, which takes nReceived as its starting offset.
                    c.nReceived += r.nBytes;
                    queueReceive(c);
                    continue;
                }
                if (!c.bClosedByUs) {
                    EXPECT_EQ(r.nError, IOCP_ERR_CLOSED);
                } else {
                    EXPECT_TRUE(r.nError == IOCP_ERR_ABORTED || r.nError == IOCP_ERR_CLOSED ||
                                r.nError == DWORD(ECONNRESET))
                        << r.nError;
                }
                if (!c.bEnded.exchange(true))
                    ++nEnded;
            }
        }
    };

    // The far sides: each reads the hello, writes its bytes in pieces of random size and closes, wherever the
    // last piece ends.
    auto peers = [&](int nFirst, int nStep, unsigned nSeed) {
        std::mt19937 local(nSeed);
        for (int i = nFirst; i < kConnections; i += nStep) {
            Connection& c = *connections[size_t(i)];
            if (RecvExactly(c.hPeer, kHello).size() != kHello && !c.bClosedByUs)
                ADD_FAILURE() << "hello of " << i;
            std::vector<BYTE> data(c.nToSend);
            for (size_t k = 0; k < data.size(); ++k)
                data[k] = PatternByte(i, k);
            size_t nDone = 0;
            while (nDone < data.size()) {
                // Pieces of 1 to 5000 bytes, cut to what is left, so that sends and receive
                // buffers fall out of step.
                const size_t nPiece = std::min(data.size() - nDone, size_t(1 + local() % 5000));
                const ssize_t n = send(c.hPeer, data.data() + nDone, nPiece, MSG_NOSIGNAL);
                if (n <= 0)
                    break; // closed by us
                nDone += size_t(n);
            }
            close(c.hPeer);
        }
    };

    // Some connections are closed from our side while their receive is pending.
    auto closer = [&] {
        std::mt19937 local(7);
        // At most 8 of the 64 connections are picked; a number drawn twice is closed once, thanks
        // to the exchange.
        for (int n = 0; n < kConnections / 8; ++n) {
            Connection& c = *connections[local() % kConnections];
            if (!c.bClosedByUs.exchange(true))
                SocketClose(c.hSocket);
            std::this_thread::yield();
        }
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < kConsumers; ++i)
        threads.emplace_back(consumer);
    // One thread serves the even connections, the other the odd ones.
    threads.emplace_back(peers, 0, 2, 1u);
    threads.emplace_back(peers, 1, 2, 2u);
    threads.emplace_back(closer);
    for (auto& thread : threads)
        thread.join();

    // Whatever is still outstanding now (a send of a connection closed by us) arrives once.
    while (nCompleted.load() < nQueued.load()) {
        const Completion r = Take(pIocp, 10000);
        ASSERT_NE(r.pOverlapped, nullptr) << "outstanding operations never completed";
        ++nCompleted;
        Connection& c = *connections[r.nKey];
        // The same check for duplicates as in the consumers, with the flag chosen by the record's
        // address.
        nDuplicates += (r.pOverlapped == &c.send ? c.nSendOut : r.pOverlapped == &c.receive ? c.nReceiveOut
                                                                                              : c.nConnectOut)
                           .exchange(0) != 1;
    }
    EXPECT_EQ(nDuplicates.load(), 0);
    EXPECT_EQ(nCompleted.load(), nQueued.load());
    // With the counts equal the port must be empty; one more completion here would be a second
    // delivery.
    EXPECT_EQ(Take(pIocp, 0).nError, IOCP_ERR_TIMEOUT);
    int nChecked = 0;
    for (auto& pConnection : connections) {
        Connection& c = *pConnection;
        EXPECT_FALSE(c.bCorrupt) << c.nIndex;
        // A connection closed from our side may lose bytes still on their way, so the full count
        // is asked only of the others.
        if (!c.bClosedByUs) {
            EXPECT_EQ(c.nReceived, c.nToSend) << c.nIndex;
            ++nChecked;
        }
        SocketClose(c.hSocket);
    }
    // At least 56 connections run to their natural end, well above the 32 that must be exceeded.
    EXPECT_GT(nChecked, kConnections / 2);
    IOCPClose(pIocp);
}
