// Completion ports and the socket calls over real loopback connections.

#include "clibmiscadv/Loopback.h"
#include "clibmiscadv/sockadv.h"
#include "clibmisc/Watchdog.h"
#include "support/Patience.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace loopback;

namespace {

// Entries of a folder of /proc, "." and ".." left out.
int CountEntries(const char* lpszFolder)
{
    // A folder that cannot be opened counts as 0 entries, the same as an empty one.
    int nCount = 0;
    if (DIR* pDir = opendir(lpszFolder)) {
        while (dirent* pEntry = readdir(pDir))
            nCount += pEntry->d_name[0] != '.';
        closedir(pDir);
    }
    return nCount;
}

// The kernel lists one folder per thread of the process here, so threads started by a library are
// counted too.
int CountThreads()
{
    return CountEntries("/proc/self/task");
}

// A joined thread stays listed for a moment after the join returns (the kernel clears its id before it
// reaps it), so a count expected to fall is read until it does.
int CountThreadsSettled(int nExpected)
{
    const auto deadline = std::chrono::steady_clock::now() + support::kPatience;
    int nCount = CountThreads();
    // On running out of time the last count is returned as it is, so the caller's comparison fails
    // and shows the real number.
    while (nCount != nExpected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        nCount = CountThreads();
    }
    return nCount;
}

// The listing includes the descriptor opendir itself holds during the count. It is there in each
// call, so differences between two counts are right while a single count is one too high.
int CountDescriptors()
{
    return CountEntries("/proc/self/fd");
}

// Gives each test a fresh port with epoll and a list of sockets to close. Sockets enter the list
// through ConnectBound or by hand; a test that closes one itself must take it out again with
// Forget.
class IocpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Starts at 1 so that the check for 0 below proves that success writes the error too.
        DWORD nError = 1;
        m_pIocp = IOCPCreate(7, 4, 0, true, &nError);
        ASSERT_NE(m_pIocp, nullptr);
        EXPECT_EQ(nError, 0u);
    }
    void TearDown() override
    {
        // The order matters: closing the sockets aborts what is still pending on them, the loop
        // then takes those completions out of the port, and the port goes last, when nothing
        // refers to it any more.
        for (int h : m_sockets)
            SocketClose(h);
        // Completions of the closes above still hold their sockets.
        while (Take(m_pIocp, 0).nError != IOCP_ERR_TIMEOUT) {
        }
        IOCPClose(m_pIocp);
    }

    // A registered, non-blocking socket connected to the port and bound with the key; the far side in *pPeer.
    int ConnectBound(const Listener& listener, uint64_t nKey, int* pPeer)
    {
        DWORD nError = 0;
        const int hSocket = SocketOpen(true, false, &nError);
        const sockaddr_in addr = Address(listener.port());
        // The connect runs while the socket still blocks, so the connection stands when it returns
        // and Accept finds it waiting. Switched to non-blocking first, the connect could return
        // before it was done.
        EXPECT_TRUE(SocketConnect(hSocket, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr), &nError));
        EXPECT_TRUE(SocketSetNonblock(hSocket, true, &nError));
        EXPECT_TRUE(IOCPBind(hSocket, m_pIocp, nKey, 0, &nError));
        *pPeer = listener.Accept();
        m_sockets.push_back(hSocket);
        return hSocket;
    }

    // Without this TearDown would close the number a second time, and by then the system may have
    // given it to another descriptor.
    void Forget(int hSocket) { std::erase(m_sockets, hSocket); }

    Watchdog m_watchdog{120};
    CIocpInst* m_pIocp = nullptr;
    std::vector<int> m_sockets;
};

// A receive record together with the memory it fills. Both are handed over by address, so the
// object must stay in place until its completion has been taken or its socket's abort has come out
// of the port.
struct Receive {
    tagOVERLAPPED overlapped{};
    std::string buffer;
    explicit Receive(size_t nSize) : buffer(nSize, '\0') {}
    BOOL Queue(int hSocket, DWORD* pError)
    {
        tagWSABUF wsa{DWORD(buffer.size()), buffer.data()};
        return SocketRecvEx(hSocket, &wsa, &overlapped, pError);
    }
    // The buffer keeps its full size, so the count from the completion cuts off the part that was
    // not filled.
    std::string Got(DWORD nBytes) const { return buffer.substr(0, nBytes); }
};

} // namespace

TEST(IocpPort, CreateStartsNoThreadWhateverIsAsked)
{
    // A first port outside the count: a sanitizer starts a helper thread of its own the first time threads come.
    DWORD nWarmUp = 1;
    IOCPClose(IOCPCreate(1, 1, 0, true, &nWarmUp));
    for (DWORD nAsked : {0u, 1u, 8u}) {
        const int nBefore = CountThreads();
        DWORD nError = 1;
        CIocpInst* pIocp = IOCPCreate(1, nAsked, 0, true, &nError);
        ASSERT_NE(pIocp, nullptr);
        // The consumers wait on the sockets themselves.
        EXPECT_EQ(CountThreads() - nBefore, 0) << "asked for " << nAsked;
        IOCPClose(pIocp);
        // Closing the port must not leave a thread behind either; the settled count allows for a
        // joined one that is still listed.
        EXPECT_EQ(CountThreadsSettled(nBefore), nBefore);
    }
}

TEST(IocpPort, WithoutEpollCarriesOnlyPostedCompletions)
{
    DWORD nError = 1;
    CIocpInst* pIocp = IOCPCreate(1, 1, 0, false, &nError);
    ASSERT_NE(pIocp, nullptr);
    DWORD nSocketError = 0;
    const int hSocket = SocketOpen(true, false, &nSocketError);
    // The socket is properly registered, so the refusal comes from the port: without epoll it can
    // watch no socket, and it says so with the same error as for a bad handle.
    EXPECT_FALSE(IOCPBind(hSocket, pIocp, 5, 0, &nError));
    EXPECT_EQ(nError, IOCP_ERR_BADHANDLE);
    EXPECT_TRUE(IOCPPostQueuedCompletionStatus(pIocp, 3, 4, nullptr, &nError));
    // A wait of 0 is enough, because a posted completion is in the queue as soon as the post
    // returns.
    const Completion c = Take(pIocp, 0);
    EXPECT_TRUE(c.bResult);
    EXPECT_EQ(c.nBytes, 3u);
    EXPECT_EQ(c.nKey, 4u);
    SocketClose(hSocket);
    IOCPClose(pIocp);
}

TEST(IocpPort, NullPortAndBadHandlesGive17002)
{
    DWORD nError = 0;
    DWORD nBytes = 9;
    // The places for the key and the record may be null as well; the call still has to report the
    // bad port through the error.
    EXPECT_FALSE(IOCPGetQueuedCompletionStatus(nullptr, &nBytes, nullptr, nullptr, 0, &nError));
    EXPECT_EQ(nError, IOCP_ERR_BADHANDLE);
    EXPECT_FALSE(IOCPPostQueuedCompletionStatus(nullptr, 1, 1, nullptr, &nError));
    EXPECT_EQ(nError, IOCP_ERR_BADHANDLE);
    CIocpInst* pIocp = IOCPCreate(1, 1, 0, true, &nError);
    EXPECT_FALSE(IOCPBind(-1, pIocp, 1, 0, &nError));
    EXPECT_EQ(nError, IOCP_ERR_BADHANDLE);
    // An open, valid socket is refused just like -1: binding looks for the context that SocketOpen
    // creates, and a plain socket call creates none.
    const int hPlain = socket(AF_INET, SOCK_STREAM, 0); // never registered
    EXPECT_FALSE(IOCPBind(hPlain, pIocp, 1, 0, &nError));
    EXPECT_EQ(nError, IOCP_ERR_BADHANDLE);
    close(hPlain);
    IOCPClose(pIocp);
}

TEST_F(IocpTest, PostedWorkComesFirstAndAnEmptyPortTimesOutAtOnce)
{
    Listener listener;
    int hPeer = -1;
    const int hSocket = ConnectBound(listener, 21, &hPeer);
    // The data is sent before the receive is queued, so there is real socket work competing with
    // the two posts that follow.
    ASSERT_TRUE(SendAll(hPeer, "data"));
    Receive receive(16);
    DWORD nError = 0;
    ASSERT_TRUE(receive.Queue(hSocket, &nError));
    // Let the receive finish and wait in the completed queue behind nothing.
    tagOVERLAPPED posted{};
    ASSERT_TRUE(IOCPPostQueuedCompletionStatus(m_pIocp, 11, 12, &posted, &nError));
    ASSERT_TRUE(IOCPPostQueuedCompletionStatus(m_pIocp, 7, 99, nullptr, &nError));

    // The post without a record comes out first although it was made second, and both posts come
    // before the receive that was queued ahead of them.
    Completion c = Take(m_pIocp, 0);
    EXPECT_TRUE(c.bResult);
    EXPECT_EQ(c.pOverlapped, nullptr);
    EXPECT_EQ(c.nBytes, 7u);
    EXPECT_EQ(c.nKey, 99u);
    EXPECT_EQ(c.nError, 0u);

    c = Take(m_pIocp, 0);
    EXPECT_TRUE(c.bResult);
    EXPECT_EQ(c.pOverlapped, &posted);
    // Posting stamps the record with its kind, which tells it apart from records used for socket
    // operations.
    EXPECT_EQ(posted.m_nKind, DWORD(CIocpInst::IOCPEVENT_POSTED));
    EXPECT_EQ(c.nBytes, 11u);
    EXPECT_EQ(c.nKey, 12u);

    c = Take(m_pIocp);
    EXPECT_TRUE(c.bResult);
    EXPECT_EQ(c.pOverlapped, &receive.overlapped);
    EXPECT_EQ(c.nKey, 21u);
    EXPECT_EQ(receive.Got(c.nBytes), "data");

    // A wait that times out has to clear the count, the key and the record, so that a caller
    // reusing its variables cannot take old values for a new completion.
    c = Take(m_pIocp, 0);
    EXPECT_FALSE(c.bResult);
    EXPECT_EQ(c.nError, IOCP_ERR_TIMEOUT);
    EXPECT_EQ(c.pOverlapped, nullptr);
    EXPECT_EQ(c.nBytes, 0u);
    EXPECT_EQ(c.nKey, 0u);
    close(hPeer);
}

TEST_F(IocpTest, TwoReceivesOnOneSocketCompleteInQueueOrder)
{
    Listener listener;
    int hPeer = -1;
    const int hSocket = ConnectBound(listener, 3, &hPeer);
    Receive first(64), second(64);
    DWORD nError = 0;
    ASSERT_TRUE(first.Queue(hSocket, &nError));
    ASSERT_TRUE(second.Queue(hSocket, &nError));
    // Ten bytes fit into the first buffer of 64, so they must not be split over both receives, nor
    // go to the second one.
    ASSERT_TRUE(SendAll(hPeer, "0123456789"));

    Completion c = Take(m_pIocp);
    ASSERT_TRUE(c.bResult);
    EXPECT_EQ(c.pOverlapped, &first.overlapped);
    EXPECT_EQ(first.Got(c.nBytes), "0123456789");
    // The first took everything: the second waits for more.
    EXPECT_EQ(Take(m_pIocp, 100).nError, IOCP_ERR_TIMEOUT);

    // The second receive has been waiting all along without being queued again; new bytes alone
    // must wake it.
    ASSERT_TRUE(SendAll(hPeer, "xyz"));
    c = Take(m_pIocp);
    ASSERT_TRUE(c.bResult);
    EXPECT_EQ(c.pOverlapped, &second.overlapped);
    EXPECT_EQ(second.Got(c.nBytes), "xyz");
    close(hPeer);
}

TEST_F(IocpTest, AnAnswerInChunksArrivesWholeWhenEachReadTakesLessThanAsked)
{
    // Reads that come back short leave the socket waiting for readiness: the next chunk must still complete the
    // next receive, whether it came before that receive was queued, came and was reported to a consumer while no
    // receive waited (its report must not be lost), came while the consumer waited on the sockets, or at any
    // moment from another thread.
    enum Timing { BeforeTheNextReceive, ReportedBeforeTheNextReceive, WhileWaiting, FromAThread };
    // The texts are "0;", "1;" and so on. Eight chunks make 16 bytes; 2000 chunks make 20 + 270 +
    // 3600 + 5000 = 8890 bytes, so receives of 5 need at least 1778 rounds. With 64 or 4096 the
    // buffer is usually larger than what has arrived, which gives the short reads this test is
    // about.
    const struct {
        Timing eTiming;
        size_t nReceive;
        int nChunks;
    } cases[] = {
        {BeforeTheNextReceive, 64, 8}, {ReportedBeforeTheNextReceive, 64, 8}, {WhileWaiting, 64, 8},
        {FromAThread, 4096, 2000},     {FromAThread, 64, 2000},               {FromAThread, 5, 2000},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::Message() << "timing " << test.eTiming << ", receive " << test.nReceive);
        Listener listener;
        int hPeer = -1;
        const int hSocket = ConnectBound(listener, 9, &hPeer);
        // Without delay the kernel sends each small chunk at once instead of holding it back to
        // join it with later ones, so the reader really meets separate arrivals.
        const int nNoDelay = 1;
        setsockopt(hPeer, IPPROTO_TCP, TCP_NODELAY, &nNoDelay, sizeof(nNoDelay));
        std::vector<std::string> chunks;
        std::string whole;
        for (int i = 0; i < test.nChunks; ++i) {
            chunks.push_back(std::to_string(i) + ";");
            whole += chunks.back();
        }
        std::thread sender;
        // A failed check leaves the loop early: the far side goes down so that a sender still at work ends.
        struct JoinOnExit {
            std::thread& thread;
            int hPeer;
            // Destroying a thread that can still be joined ends the whole program, so this runs
            // before sender is destroyed, being declared after it. The shutdown makes a SendAll
            // that is blocked on a full socket fail, and the join can then finish.
            ~JoinOnExit()
            {
                if (thread.joinable()) {
                    shutdown(hPeer, SHUT_RDWR);
                    thread.join();
                }
            }
        } joinSender{sender, hPeer};
        if (test.eTiming == FromAThread) {
            sender = std::thread([&] {
                for (const std::string& chunk : chunks)
                    if (!SendAll(hPeer, chunk))
                        return;
            });
        }
        std::string got;
        size_t nNext = 0; // the next chunk the test thread sends itself
        DWORD nError = 0;
        while (got.size() < whole.size()) {
            // Once all chunks are out, later rounds only collect what is still on its way.
            if ((test.eTiming == BeforeTheNextReceive || test.eTiming == ReportedBeforeTheNextReceive) &&
                nNext < chunks.size()) {
                ASSERT_TRUE(SendAll(hPeer, chunks[nNext++]));
            }
            // The first round is left out, since no receive has completed yet and the socket has
            // not been through a short read.
            if (test.eTiming == ReportedBeforeTheNextReceive && !got.empty()) {
                // Once the bytes are there, a consumer takes the socket's event while nothing waits on it.
                const auto deadline = std::chrono::steady_clock::now() + support::kPatience;
                int nQueued = 0;
                // FIONREAD gives the number of bytes ready to be read. Sending on loopback does
                // not promise that they are there when send returns, so the loop waits until they
                // are; only then can the socket's event be pending.
                while ((ioctl(hSocket, FIONREAD, &nQueued) != 0 || nQueued == 0) &&
                       std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
                ASSERT_GT(nQueued, 0);
                // Nobody has asked for these bytes, so there is nothing to deliver. The port has
                // to remember the readiness for the receive queued below, or that receive would
                // wait for an event that does not come again.
                EXPECT_EQ(Take(m_pIocp, 0).nError, IOCP_ERR_TIMEOUT);
            }
            Receive receive(test.nReceive);
            ASSERT_TRUE(receive.Queue(hSocket, &nError));
            std::thread late;
            // The chunk is copied into the thread and nNext moves on in this one, so the two
            // threads share no changing counter.
            if (test.eTiming == WhileWaiting && nNext < chunks.size())
                late = std::thread([&, chunk = chunks[nNext++]] { SendAll(hPeer, chunk); });
            const Completion c = Take(m_pIocp);
            // Joined before the checks, because a failed ASSERT returns at once and would destroy
            // a running thread.
            if (late.joinable())
                late.join();
            ASSERT_TRUE(c.bResult) << "after " << got.size() << " bytes, error " << c.nError;
            ASSERT_EQ(c.pOverlapped, &receive.overlapped);
            ASSERT_GT(c.nBytes, 0u);
            // A completion may carry part of a chunk or several at once, so only the joined text
            // is compared with what was sent.
            got += receive.Got(c.nBytes);
        }
        if (sender.joinable())
            sender.join();
        EXPECT_EQ(got, whole);
        // Nothing more was sent: a further receive waits.
        Receive extra(16);
        // This receive stays pending after the check, and closing the socket below aborts it.
        ASSERT_TRUE(extra.Queue(hSocket, &nError));
        EXPECT_EQ(Take(m_pIocp, 50).nError, IOCP_ERR_TIMEOUT);
        close(hPeer);
        SocketClose(hSocket);
        Forget(hSocket);
        // The abort has to be taken here: left in the port, it would come out in the next case and
        // point to a record that no longer exists.
        const Completion aborted = Take(m_pIocp);
        EXPECT_EQ(aborted.pOverlapped, &extra.overlapped);
        EXPECT_EQ(aborted.nError, IOCP_ERR_ABORTED);
    }
}

TEST_F(IocpTest, BytesBeforeACloseArriveBeforeTheEnd)
{
    // Whatever the receive size, every byte sent before the close is delivered, then one failed empty receive.
    for (size_t nSize : {1u, 2u, 64u}) {
        SCOPED_TRACE(nSize);
        Listener listener;
        int hPeer = -1;
        const int hSocket = ConnectBound(listener, 5, &hPeer);
        ASSERT_TRUE(SendAll(hPeer, "hello"));
        // The close happens before the first receive is queued, so the bytes and the end of the
        // stream are both already there or on their way.
        close(hPeer);
        std::string got;
        // With size 1 the five bytes take five receives, with size 2 they take at least three (2,
        // 2 and 1), and with 64 one can be enough. In each case one more receive is needed to
        // learn of the end, and it is that one which fails.
        for (;;) {
            Receive receive(nSize);
            DWORD nError = 0;
            ASSERT_TRUE(receive.Queue(hSocket, &nError));
            const Completion c = Take(m_pIocp);
            ASSERT_EQ(c.pOverlapped, &receive.overlapped);
            if (!c.bResult) {
                EXPECT_EQ(c.nBytes, 0u);
                EXPECT_EQ(c.nError, IOCP_ERR_CLOSED);
                break;
            }
            ASSERT_GT(c.nBytes, 0u);
            got += receive.Got(c.nBytes);
        }
        EXPECT_EQ(got, "hello");
    }
}

TEST_F(IocpTest, AResetFailsTheReceiveWithTheSystemError)
{
    Listener listener;
    int hPeer = -1;
    const int hSocket = ConnectBound(listener, 5, &hPeer);
    // Lingering switched on with a time of 0 makes close drop the connection with a reset instead
    // of the normal end, so the receive has to report the system's error and not IOCP_ERR_CLOSED.
    linger option{1, 0};
    setsockopt(hPeer, SOL_SOCKET, SO_LINGER, &option, sizeof(option));
    close(hPeer);
    Receive receive(16);
    DWORD nError = 0;
    ASSERT_TRUE(receive.Queue(hSocket, &nError));
    const Completion c = Take(m_pIocp);
    EXPECT_FALSE(c.bResult);
    EXPECT_EQ(c.nBytes, 0u);
    EXPECT_EQ(c.nError, DWORD(ECONNRESET));
}

TEST_F(IocpTest, SendAfterThePeerClosedFailsWithoutASignal)
{
    Listener listener;
    int hPeer = -1;
    const int hSocket = ConnectBound(listener, 6, &hPeer);
    close(hPeer);
    std::string block(4096, 'x');
    Completion c;
    // The first send may still be taken by the kernel; the reset it provokes fails a later one.
    for (int i = 0; i < 50; ++i) {
        // A new record for each round can live inside the loop, because its completion is taken
        // before the round ends.
        tagOVERLAPPED overlapped{};
        tagWSABUF wsa{DWORD(block.size()), block.data()};
        DWORD nError = 0;
        ASSERT_TRUE(SocketSendEx(hSocket, &wsa, &overlapped, &nError));
        c = Take(m_pIocp);
        ASSERT_EQ(c.pOverlapped, &overlapped);
        // A plain send to a closed connection raises SIGPIPE, which by default ends the process.
        // Reaching this line with an error in the completion shows that the signal was held back.
        if (!c.bResult)
            break;
    }
    ASSERT_FALSE(c.bResult);
    EXPECT_TRUE(c.nError == DWORD(EPIPE) || c.nError == DWORD(ECONNRESET)) << c.nError;
}

TEST_F(IocpTest, ASendTheKernelTakesOnlyPartOfCompletesWithThePart)
{
    Listener listener;
    int hPeer = -1;
    const int hSocket = ConnectBound(listener, 8, &hPeer);
    const int nSmall = 4096;
    setsockopt(hSocket, SOL_SOCKET, SO_SNDBUF, &nSmall, sizeof(nSmall));
    setsockopt(hPeer, SOL_SOCKET, SO_RCVBUF, &nSmall, sizeof(nSmall));
    // 16 MiB is far more than the small socket buffers can hold, and nobody reads at the far side,
    // so the kernel cannot take all of it.
    std::string block(16 << 20, 'p');
    tagOVERLAPPED overlapped{};
    tagWSABUF wsa{DWORD(block.size()), block.data()};
    DWORD nError = 0;
    ASSERT_TRUE(SocketSendEx(hSocket, &wsa, &overlapped, &nError));
    const Completion c = Take(m_pIocp);
    EXPECT_TRUE(c.bResult);
    EXPECT_GT(c.nBytes, 0u);
    // The completion reports the part that was taken and does not wait for the rest; sending the
    // remainder is left to the caller.
    EXPECT_LT(c.nBytes, block.size());
    close(hPeer);
}

TEST_F(IocpTest, SendsToldToWaitCompleteAsThePeerReadsAndDeliverEveryByteOnce)
{
    // Small buffers and sends far larger: most sends find the socket full and wait for room, which only the
    // reader's progress reports. Every byte arrives once and in order; none is left waiting.
    Listener listener;
    int hPeer = -1;
    const int hSocket = ConnectBound(listener, 10, &hPeer);
    const int nSmall = 4096;
    setsockopt(hSocket, SOL_SOCKET, SO_SNDBUF, &nSmall, sizeof(nSmall));
    setsockopt(hPeer, SOL_SOCKET, SO_RCVBUF, &nSmall, sizeof(nSmall));
    // The block has 131072 bytes with a varying pattern, so lost or swapped pieces are noticed:
    // byte 100 is 791900 >> 5 = 24746, cut to eight bits 170.
    std::string block(128 << 10, '\0');
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = char((i * 7919) >> 5);
    std::string received;
    // Only this thread touches received until the join, so it needs no lock; the comparison waits
    // for that join.
    std::thread reader([&] {
        char buffer[4096];
        for (;;) {
            const ssize_t n = recv(hPeer, buffer, sizeof(buffer), 0);
            if (n <= 0)
                return;
            received.append(buffer, size_t(n));
        }
    });
    // A failed check leaves early: the socket goes down so that the reader ends.
    struct JoinOnExit {
        std::thread& thread;
        int hSocket;
        // Shutting down the far side's own socket ends the recv the reader may be blocked in, so
        // the join cannot hang after a failed check.
        ~JoinOnExit()
        {
            if (thread.joinable()) {
                shutdown(hSocket, SHUT_RDWR);
                thread.join();
            }
        }
    } joinReader{reader, hPeer};
    size_t nSent = 0;
    DWORD nError = 0;
    while (nSent < block.size()) {
        tagOVERLAPPED overlapped{};
        // Each send offers at most 65536 bytes, starting at the first byte not yet taken. Since
        // nSent grows by the completed count and not by the size offered, a partial send is
        // continued exactly where it stopped.
        tagWSABUF wsa{DWORD(std::min<size_t>(block.size() - nSent, 64 << 10)), block.data() + nSent};
        ASSERT_TRUE(SocketSendEx(hSocket, &wsa, &overlapped, &nError));
        const Completion c = Take(m_pIocp);
        ASSERT_TRUE(c.bResult) << "after " << nSent << " bytes, error " << c.nError;
        ASSERT_EQ(c.pOverlapped, &overlapped);
        ASSERT_GT(c.nBytes, 0u);
        nSent += c.nBytes;
    }
    // Ending the sending side lets the reader take what is still in the buffers and then see 0
    // from recv. The join would wait for ever without it.
    shutdown(hSocket, SHUT_WR);
    reader.join();
    // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not 128 KiB of bytes.
    EXPECT_TRUE(received == block) << received.size() << " of " << block.size() << " bytes";
    close(hPeer);
}

TEST_F(IocpTest, ConnectCompletesWithItsResult)
{
    // A listening port, then the same port once nobody listens there any more.
    uint16_t nPort;
    {
        // The inner block limits the listener's life: at its end the port is closed, while nPort
        // keeps the number for the second half.
        Listener listener;
        nPort = listener.port();
        DWORD nError = 0;
        const int hSocket = SocketOpen(true, false, &nError);
        ASSERT_TRUE(IOCPBind(hSocket, m_pIocp, 31, 0, &nError));
        const sockaddr_in addr = Address(nPort);
        tagOVERLAPPED overlapped{};
        ASSERT_TRUE(SocketConnectEx(hSocket, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr), &overlapped,
                                    &nError));
        const Completion c = Take(m_pIocp);
        EXPECT_TRUE(c.bResult);
        EXPECT_EQ(c.pOverlapped, &overlapped);
        EXPECT_EQ(c.nKey, 31u);
        const int hPeer = listener.Accept();
        ASSERT_TRUE(SendAll(hPeer, "ok"));
        // A receive on the same socket shows that after its connect the handle goes on working
        // with the same binding.
        Receive receive(8);
        ASSERT_TRUE(receive.Queue(hSocket, &nError));
        const Completion r = Take(m_pIocp);
        EXPECT_EQ(receive.Got(r.nBytes), "ok");
        close(hPeer);
        SocketClose(hSocket);
    }
    DWORD nError = 0;
    const int hSocket = SocketOpen(true, false, &nError);
    m_sockets.push_back(hSocket);
    ASSERT_TRUE(IOCPBind(hSocket, m_pIocp, 32, 0, &nError));
    const sockaddr_in addr = Address(nPort);
    tagOVERLAPPED overlapped{};
    // Queueing succeeds although nobody listens; the refusal is the result of the operation and
    // arrives through the port.
    ASSERT_TRUE(
        SocketConnectEx(hSocket, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr), &overlapped, &nError));
    const Completion c = Take(m_pIocp);
    EXPECT_FALSE(c.bResult);
    EXPECT_EQ(c.pOverlapped, &overlapped);
    EXPECT_EQ(c.nError, DWORD(ECONNREFUSED));
}

TEST_F(IocpTest, ClosingASocketAbortsEachPendingOperationOnce)
{
    Listener listener;
    int hPeer = -1;
    const int hSocket = ConnectBound(listener, 44, &hPeer);
    Receive first(8), second(8);
    DWORD nError = 0;
    ASSERT_TRUE(first.Queue(hSocket, &nError));
    // Neither receive can complete by itself, since the far side sends nothing; the close is the
    // only thing that can end them.
    ASSERT_TRUE(second.Queue(hSocket, &nError));
    SocketClose(hSocket);
    Forget(hSocket);
    std::vector<tagOVERLAPPED*> order;
    for (int i = 0; i < 2; ++i) {
        const Completion c = Take(m_pIocp);
        EXPECT_FALSE(c.bResult);
        EXPECT_EQ(c.nError, IOCP_ERR_ABORTED);
        EXPECT_EQ(c.nKey, 44u);
        order.push_back(c.pOverlapped);
    }
    // Aborted receives come out in the order they were queued, as completed ones do.
    EXPECT_EQ(order, (std::vector<tagOVERLAPPED*>{&first.overlapped, &second.overlapped}));
    EXPECT_EQ(Take(m_pIocp, 100).nError, IOCP_ERR_TIMEOUT);
    // The far side sees the close.
    char ch;
    // A return of 0 means an orderly end, so the descriptor was really closed and not merely taken
    // off the port.
    EXPECT_EQ(recv(hPeer, &ch, 1, 0), 0);
    close(hPeer);
    // The handle is unknown now.
    Receive late(8);
    EXPECT_FALSE(late.Queue(hSocket, &nError));
    EXPECT_EQ(nError, IOCP_ERR_BADHANDLE);
}

TEST_F(IocpTest, AcceptedSocketsWaitForAnAcceptAndAnAcceptWaitsForASocket)
{
    DWORD nError = 0;
    const int hListen = SocketOpen(true, false, &nError);
    m_sockets.push_back(hListen);
    const int nOne = 1;
    ASSERT_TRUE(SocketSetOpt(hListen, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof(nOne), &nError));
    const sockaddr_in any = Address(0);
    ASSERT_TRUE(SocketBind(hListen, reinterpret_cast<const sockaddr*>(&any), sizeof(any), &nError));
    ASSERT_TRUE(SocketListen(hListen, &nError));
    ASSERT_TRUE(IOCPBind(hListen, m_pIocp, 1, 0, &nError));
    const uint16_t nPort = PortOf(hListen);

    // A connection before any accept is queued is parked until one comes.
    const int hClient = Connect(nPort);
    ASSERT_GE(hClient, 0);
    // The key 77 belongs to the socket to be accepted, not to the listener, which is bound with 1.
    // The completion below and the later receive on the new socket both carry 77.
    tagSOCKACCEPTER* pAccepter = SocketAccepterOpen(m_pIocp, 77, 5, 0, &nError);
    tagOVERLAPPED overlapped{};
    ASSERT_TRUE(SocketAcceptEx(hListen, pAccepter, nullptr, 0, &overlapped, &nError));
    Completion c = Take(m_pIocp);
    ASSERT_TRUE(c.bResult);
    EXPECT_EQ(c.pOverlapped, &overlapped);
    EXPECT_EQ(c.nKey, 77u);
    ASSERT_GE(pAccepter->m_hSocket, 0);
    // The IPv6 form is large enough for either kind of address. This connection uses IPv4, so the
    // port is read through the sockaddr_in view, and the family tells which view applies.
    sockaddr_in6 local{}, peer{};
    SocketGetAcceptExSockaddrs(pAccepter, nullptr, 0, &local, &peer);
    EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port), nPort);
    EXPECT_EQ(peer.sin6_family, AF_INET);
    const int hAccepted = SocketUpdateAcceptExContext(pAccepter, hListen, &nError);
    ASSERT_EQ(hAccepted, pAccepter->m_hSocket);
    // With true the accepted socket outlives its accepter, so the handle has to be kept first and
    // is ours to close from here on. The false further down closes the socket together with the
    // accepter.
    SocketAccepterClose(pAccepter, true);
    m_sockets.push_back(hAccepted);
    ASSERT_TRUE(SendAll(hClient, "hi"));
    Receive receive(8);
    ASSERT_TRUE(receive.Queue(hAccepted, &nError));
    c = Take(m_pIocp);
    EXPECT_EQ(c.nKey, 77u);
    EXPECT_EQ(receive.Got(c.nBytes), "hi");

    // An accept with nothing waiting stays pending until a client comes; dropping that socket closes it.
    pAccepter = SocketAccepterOpen(m_pIocp, 78, 0, 0, &nError);
    tagOVERLAPPED second{};
    ASSERT_TRUE(SocketAcceptEx(hListen, pAccepter, nullptr, 0, &second, &nError));
    // No client is waiting, so the accept must neither fail nor complete; the connect below is
    // what finishes it.
    EXPECT_EQ(Take(m_pIocp, 100).nError, IOCP_ERR_TIMEOUT);
    const int hClient2 = Connect(nPort);
    c = Take(m_pIocp);
    ASSERT_TRUE(c.bResult);
    EXPECT_EQ(c.pOverlapped, &second);
    EXPECT_EQ(c.nKey, 78u);
    SocketAccepterClose(pAccepter, false);
    char ch;
    // The client reads the end of the stream although the test never touched the accepted handle:
    // closing the accepter was enough.
    EXPECT_EQ(recv(hClient2, &ch, 1, 0), 0);
    close(hClient);
    close(hClient2);
}

TEST_F(IocpTest, ClosingAListenerClosesTheSocketsStillWaiting)
{
    DWORD nError = 0;
    const int hListen = SocketOpen(true, false, &nError);
    const sockaddr_in any = Address(0);
    ASSERT_TRUE(SocketBind(hListen, reinterpret_cast<const sockaddr*>(&any), sizeof(any), &nError));
    ASSERT_TRUE(SocketListen(hListen, &nError));
    const int hClient = Connect(PortOf(hListen));
    ASSERT_GE(hClient, 0);
    // Counted with the client and the listener open. A socket accepted in the background may or
    // may not be included at this moment.
    const int nOpen = CountDescriptors();
    // Whether the accept thread has parked the socket yet or not, the listener's close leaves nothing open.
    SocketClose(hListen);
    // At least the listener's own descriptor must be gone. A parked socket that stayed open would
    // cancel that out if it had not been counted before.
    EXPECT_LE(CountDescriptors(), nOpen - 1);
    char ch;
    // Depending on whether the connection had been accepted by then, the client sees a normal end
    // or a reset; both prove that the far side is gone.
    const ssize_t nRead = recv(hClient, &ch, 1, 0);
    EXPECT_TRUE(nRead == 0 || (nRead < 0 && errno == ECONNRESET));
    close(hClient);
}

TEST_F(IocpTest, DescriptorsAbove65535KeepTheirOwnContexts)
{
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit limit = saved;
    if (limit.rlim_max < 70000)
        limit.rlim_max = 70000; // allowed to a privileged user only
    // dup2 accepts only numbers below the soft limit, so the limit goes up to the hard one before
    // a descriptor above 65535 can be made.
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        GTEST_SKIP() << "descriptor limit " << saved.rlim_max;

    Listener listener;
    int hPeerLow = -1;
    const int hLow = ConnectBound(listener, 100, &hPeerLow);
    // A second connection moved to a number in the same bucket as the first.
    const int hPlain = Connect(listener.port());
    // The distance of 65535 is what makes the numbers meet in one bucket: if the first socket is
    // 12, this one is 65547.
    const int hHigh = hLow + 65535;
    ASSERT_EQ(dup2(hPlain, hHigh), hHigh);
    // The connection lives on through the copy; only the low number is given back.
    close(hPlain);
    const int hPeerHigh = listener.Accept();
    DWORD nError = 0;
    // This descriptor did not come from SocketOpen, so its context has to be created by hand, and
    // before IOCPBind, which refuses handles without one.
    ASSERT_TRUE(CSockCntxsMapper::m_CntxsMapper.CreateSockCntx(hHigh, &nError));
    m_sockets.push_back(hHigh);
    ASSERT_TRUE(SocketSetNonblock(hHigh, true, &nError));
    ASSERT_TRUE(IOCPBind(hHigh, m_pIocp, 200, 0, &nError));

    ASSERT_TRUE(SendAll(hPeerHigh, "high"));
    ASSERT_TRUE(SendAll(hPeerLow, "low"));
    Receive low(8), high(8);
    ASSERT_TRUE(low.Queue(hLow, &nError));
    ASSERT_TRUE(high.Queue(hHigh, &nError));
    // The two sockets may finish in either order, so each completion is matched by its record and
    // then checked for the right key and text. A mix-up of contexts would pair one socket's record
    // with the other's key.
    for (int i = 0; i < 2; ++i) {
        const Completion c = Take(m_pIocp);
        ASSERT_TRUE(c.bResult);
        if (c.pOverlapped == &low.overlapped) {
            EXPECT_EQ(c.nKey, 100u);
            EXPECT_EQ(low.Got(c.nBytes), "low");
        } else {
            EXPECT_EQ(c.nKey, 200u);
            EXPECT_EQ(high.Got(c.nBytes), "high");
        }
    }
    close(hPeerLow);
    close(hPeerHigh);
    SocketClose(hHigh);
    Forget(hHigh);
    setrlimit(RLIMIT_NOFILE, &saved);
}

// The blocking calls and the error convention.
TEST(SocketCalls, OpenMakesRegisteredSocketsOfTheAskedKind)
{
    // A family of 0 stands for IPv4, as the first two rows show. Domain and type are read back
    // from the kernel, so the check does not rely on what the library recorded.
    struct Case {
        int nFamily;
        bool bStream;
        int nDomain;
        int nType;
    } cases[] = {{0, true, AF_INET, SOCK_STREAM}, {0, false, AF_INET, SOCK_DGRAM}, {AF_INET6, true, AF_INET6, SOCK_STREAM}};
    for (const Case& test : cases) {
        DWORD nError = 99;
        const int hSocket = SocketOpenEx(test.nFamily, test.bStream, false, &nError);
        ASSERT_GE(hSocket, 0);
        EXPECT_EQ(nError, 0u);
        int nValue = 0;
        socklen_t nLength = sizeof(nValue);
        getsockopt(hSocket, SOL_SOCKET, SO_DOMAIN, &nValue, &nLength);
        EXPECT_EQ(nValue, test.nDomain);
        getsockopt(hSocket, SOL_SOCKET, SO_TYPE, &nValue, &nLength);
        EXPECT_EQ(nValue, test.nType);
        // Registered once: a second registration is refused.
        EXPECT_FALSE(CSockCntxsMapper::m_CntxsMapper.CreateSockCntx(hSocket, &nError));
        EXPECT_EQ(nError, IOCP_ERR_BADHANDLE);
        SocketClose(hSocket);
    }
}

TEST(SocketCalls, TuningOptionsAreAcceptedWithoutBeingApplied)
{
    DWORD nError = 0;
    const int hSocket = SocketOpen(true, false, &nError);
    int nDelay = 0;
    socklen_t nLength = sizeof(nDelay);
    const int nOne = 1;
    const int nTiny = 1;
    int nBefore = 0;
    getsockopt(hSocket, SOL_SOCKET, SO_SNDBUF, &nBefore, &nLength);
    // Each of these calls reports success, even the one with option -1, which the system would
    // refuse. The values read back below are unchanged, so the calls did not reach the kernel.
    EXPECT_TRUE(SocketSetOpt(hSocket, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(nOne), &nError));
    EXPECT_TRUE(SocketSetOpt(hSocket, SOL_SOCKET, SO_SNDBUF, &nTiny, sizeof(nTiny), &nError));
    EXPECT_TRUE(SocketSetOpt(hSocket, SOL_SOCKET, SO_RCVBUF, &nTiny, sizeof(nTiny), &nError));
    EXPECT_TRUE(SocketSetOpt(hSocket, IPPROTO_TCP, -1, &nOne, sizeof(nOne), &nError));
    getsockopt(hSocket, IPPROTO_TCP, TCP_NODELAY, &nDelay, &nLength);
    EXPECT_EQ(nDelay, 0);
    int nAfter = 0;
    getsockopt(hSocket, SOL_SOCKET, SO_SNDBUF, &nAfter, &nLength);
    EXPECT_EQ(nAfter, nBefore);
    // Others are applied.
    EXPECT_TRUE(SocketSetOpt(hSocket, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof(nOne), &nError));
    int nReuse = 0;
    getsockopt(hSocket, SOL_SOCKET, SO_REUSEADDR, &nReuse, &nLength);
    EXPECT_EQ(nReuse, 1);
    // An unknown option at the socket level is passed on, and the system's own error comes back to
    // the caller.
    EXPECT_FALSE(SocketSetOpt(hSocket, SOL_SOCKET, 0x7777, &nOne, sizeof(nOne), &nError));
    EXPECT_EQ(nError, DWORD(ENOPROTOOPT));
    SocketClose(hSocket);
}

TEST(SocketCalls, BlockingReceivesReportTheCloseAndWouldBlock)
{
    Listener listener;
    DWORD nError = 0;
    const int hSocket = SocketOpen(true, false, &nError);
    const sockaddr_in addr = Address(listener.port());
    ASSERT_TRUE(SocketConnect(hSocket, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr), &nError));
    const int hPeer = listener.Accept();
    char buffer[8];
    ASSERT_TRUE(SocketSetNonblock(hSocket, true, &nError));
    // Starts at a value that neither outcome produces, so the check below proves that the call
    // wrote the error.
    nError = 5;
    EXPECT_EQ(SocketRecv(hSocket, buffer, sizeof(buffer), &nError), -1);
    EXPECT_EQ(nError, IOCP_ERR_WOULDBLOCK);
    ASSERT_TRUE(SocketSetNonblock(hSocket, false, &nError));
    EXPECT_EQ(SocketSend(hPeer, "ab", 2, &nError), 2);
    EXPECT_EQ(SocketRecv(hSocket, buffer, sizeof(buffer), &nError), 2);
    EXPECT_EQ(nError, 0u);
    close(hPeer);
    // The end of the stream returns 0 and still sets an error, while a socket with nothing to read
    // returns -1. Callers can tell the two apart by either value.
    EXPECT_EQ(SocketRecv(hSocket, buffer, sizeof(buffer), &nError), 0);
    EXPECT_EQ(nError, IOCP_ERR_CLOSED);
    SocketClose(hSocket);
}

TEST(SocketCalls, UnsupportedAndUnboundCallsAreRefused)
{
    DWORD nError = 0;
    tagOVERLAPPED overlapped{};
    char byte = 0;
    tagWSABUF wsa{1, &byte};
    EXPECT_FALSE(SocketDisconnectEx(3, &overlapped, &nError));
    EXPECT_EQ(nError, IOCP_ERR_UNSUPPORTED);
    EXPECT_FALSE(SocketSendToEx(3, &wsa, 1, nullptr, 0, &overlapped, &nError));
    EXPECT_EQ(nError, IOCP_ERR_UNSUPPORTED);
    EXPECT_FALSE(SocketRecvFromEx(3, &wsa, 1, nullptr, nullptr, &overlapped, &nError));
    EXPECT_EQ(nError, IOCP_ERR_UNSUPPORTED);

    // Registered but never bound, and never registered at all.
    const int hRegistered = SocketOpen(true, false, &nError);
    const int hPlain = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Both handles are open sockets and get the same answer: a socket needs a context and a port
    // before an operation can be queued on it.
    for (int hSocket : {hRegistered, hPlain}) {
        nError = 0;
        EXPECT_FALSE(SocketRecvEx(hSocket, &wsa, &overlapped, &nError));
        EXPECT_EQ(nError, IOCP_ERR_BADHANDLE);
        EXPECT_FALSE(SocketSendEx(hSocket, &wsa, &overlapped, &nError));
        EXPECT_EQ(nError, IOCP_ERR_BADHANDLE);
    }
    Listener listener;
    const sockaddr_in addr = Address(listener.port());
    EXPECT_FALSE(
        SocketConnectEx(hPlain, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr), &overlapped, &nError));
    EXPECT_EQ(nError, IOCP_ERR_BADHANDLE);
    // The refused SocketConnectEx has already switched the socket to non-blocking, so a caller
    // that goes on using such a handle finds it changed.
    EXPECT_TRUE(fcntl(hPlain, F_GETFL) & O_NONBLOCK);
    // Closing a handle that was never registered leaves it open.
    SocketClose(hPlain);
    // F_GETFD fails on a closed descriptor, so a result other than -1 proves that the handle is
    // still open and has to be closed here.
    EXPECT_NE(fcntl(hPlain, F_GETFD), -1);
    close(hPlain);
    SocketClose(hRegistered);
}

TEST(SocketContexts, HandlesInOneBucketKeepTheirOwnContexts)
{
    // The map holds handles that need not be open: a number far above the limit shares a bucket with a real one.
    DWORD nError = 0;
    const int hLow = SocketOpen(true, false, &nError);
    CSockCntxsMapper& mapper = CSockCntxsMapper::m_CntxsMapper;
    // With a first handle of 12 these are 65547 and 131082. Both leave the remainder 12 when
    // divided by 65535, so each shares the bucket with the real handle.
    for (const int hHigh : {hLow + 65535, hLow + 2 * 65535}) {
        ASSERT_TRUE(mapper.CreateSockCntx(hHigh, &nError)) << hHigh;
        tagSOCKCNTX* pHigh = mapper.QuerySockCntx(hHigh);
        tagSOCKCNTX* pLow = mapper.QuerySockCntx(hLow);
        ASSERT_NE(pHigh, nullptr);
        ASSERT_NE(pLow, nullptr);
        EXPECT_NE(pHigh, pLow);
        EXPECT_EQ(pHigh->m_hSocket, hHigh);
        EXPECT_EQ(pLow->m_hSocket, hLow);
        // Each context obtained by a query is given back with its own release, and before the
        // destroy below, so that no reference from this test remains.
        mapper.ReleaseSockCntx(pHigh);
        mapper.ReleaseSockCntx(pLow);
        mapper.DestroyCntxAndClose(hHigh);
        // Removing the high handle must take out its entry alone; the query after the loop checks
        // that the low one is still found.
        EXPECT_EQ(mapper.QuerySockCntx(hHigh), nullptr);
    }
    tagSOCKCNTX* pLow = mapper.QuerySockCntx(hLow);
    EXPECT_NE(pLow, nullptr);
    mapper.ReleaseSockCntx(pLow);
    SocketClose(hLow);
}
