// Plex sockets against loopback servers: the wanted/capacity rule, early closes, a send the kernel takes in
// pieces, abort, time-outs (the buffer untouched afterwards), the unstarted model, the thread cap and a shutdown
// under a waiting call.

#include "peers/transport/LoopServer.h"
#include "plexsock/plexsocket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sends its pieces in order, each after its pause, then closes (or, when asked, waits for the client to go).
class CPieceServer : public loopkit::CLoopServer {
public:
    struct tagPIECE {
        std::string m_strBytes;
        int m_nDelayMs = 0;
    };
    // The pieces are taken by value and moved into the member, so a test can pass a braced list or
    // a copy of its case table. Whether the connection outlives the last piece is decided by bHold
    // alone.
    CPieceServer(std::vector<tagPIECE> pieces, bool bHold) : m_pieces(std::move(pieces)), m_bHold(bHold) {}
    // Stop has to run here and not only in the base class: Serve is an override that reads
    // m_pieces, and both must still exist until the serving has ended. A derived server with
    // members of its own needs the same line.
    ~CPieceServer() override { Stop(); }

protected:
    void Serve(int hSocket) override
    {
        // The pause comes before the send, so a delay of 50 on the second piece puts 50 ms between
        // the two. A stop during the pause or a failed send ends the connection without the
        // remaining pieces.
        for (const tagPIECE& piece : m_pieces) {
            if (!PauseUnlessStopping(piece.m_nDelayMs) || !loopkit::SendAll(hSocket, piece.m_strBytes))
                return;
        }
        if (m_bHold) {
            char ch;
            // Whatever the client sends is thrown away. The loop ends when recv gives 0 for the
            // client's close or a negative value for an error, which keeps the connection open and
            // silent until then.
            while (recv(hSocket, &ch, 1, 0) > 0) {
            }
        }
    }

private:
    std::vector<tagPIECE> m_pieces;
    bool m_bHold;
};

// Reads everything slowly, a few KiB at a time, and keeps the count.
class CSlowSink : public loopkit::CLoopServer {
public:
    // As in CPieceServer, serving must end before m_nReceived goes away.
    ~CSlowSink() override { Stop(); }
    size_t Received() const { return m_nReceived.load(); }

protected:
    void Serve(int hSocket) override
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = recv(hSocket, buffer, sizeof(buffer), 0);
            if (n <= 0)
                return;
            m_nReceived.fetch_add(size_t(n));
            // At most 4096 bytes go per pause, so 102400 bytes need at least 25 rounds. That keeps
            // the reader behind a fast sender.
            PauseUnlessStopping(1);
        }
    }

private:
    // Atomic because Serve adds to it while the test's own thread polls Received.
    std::atomic<size_t> m_nReceived{0};
};

// A receive without a time-out, waiting on another thread for a server that never sends, and what stops it.
int InterruptedReceive(IPlexSockModel& model, const std::function<void(CPlexSock&)>& interrupt)
{
    // With no pieces and bHold set, Serve goes straight to its holding loop. The results 1 and 2
    // below mark a failed set-up; they are positive and so can't be mistaken for the negative
    // abort code.
    CPieceServer silent({}, true);
    if (!silent.Start())
        return 1;
    CPlexSock sock(&model, false, nullptr);
    // With a finite limit the wait could end by itself, and the test would no longer show that the
    // interrupt ended it.
    sock.SetRecvTimeOut(-1);
    if (sock.PlexConnect("127.0.0.1", silent.Port()) != 0)
        return 2;
    char buffer[16];
    // The explicit async policy matters: a deferred launch would start PlexRecv only inside get,
    // after the interrupt had already happened.
    auto waiting = std::async(std::launch::async, [&] { return sock.PlexRecv(buffer, 1, sizeof(buffer)); });
    // Gives the other thread time to get into its wait, so that the interrupt meets a receive that
    // is already waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    interrupt(sock);
    // get also guarantees that the other thread no longer uses sock and buffer, which it holds by
    // reference. If the interrupt fails to wake the receive, the test hangs here.
    const int nResult = waiting.get();
    // Every later wait of the socket ends at once as well.
    EXPECT_LT(sock.PlexRecv(buffer, 1, sizeof(buffer)), 0);
    return nResult;
}

class PlexSockTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp skips the test body, so no test runs on a model that did not start.
    void SetUp() override { ASSERT_TRUE(m_model.Startup()); }
    void TearDown() override { m_model.Clearup(); }

    // Declared before the model, which keeps its address: members are built in this order and
    // destroyed in reverse.
    CSysRSManager m_manager;
    CPlexSockModel m_model{&m_manager, 2};
};

TEST_F(PlexSockTest, ReceiveReturnsOnceTheWantedBytesOrTheCloseArrive)
{
    struct Case {
        const char* name;
        std::vector<CPieceServer::tagPIECE> pieces;
        bool bHold;
        int nWanted, nCapacity, nResult;
        std::string bytes;
    };
    // In the first case 4 bytes are fewer than the wanted 10, so the call waits on; 8 more make
    // 12, and all 12 are returned because the capacity allows it. In the second, 100 wanted is
    // bounded by the capacity of 6, so 3 bytes are not enough and only 6 of the 10 sent are handed
    // over.
    const std::vector<Case> cases = {
        {"wanted 10 of 4096 waits past the first 4", {{"abcd"}, {"efghijkl", 50}}, true, 10, 4096, 12,
         "abcdefghijkl"},
        {"wanted beyond the capacity waits for the capacity", {{"abc"}, {"defghij", 50}}, true, 100, 6, 6, "abcdef"},
        {"close after 3 of 10", {{"abc"}}, false, 10, 4096, 3, "abc"},
        {"close before any byte", {}, false, 10, 4096, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPieceServer server(c.pieces, c.bHold);
        ASSERT_TRUE(server.Start());
        CPlexSock sock(&m_model, false, nullptr);
        ASSERT_EQ(sock.PlexConnect("127.0.0.1", server.Port()), 0);
        EXPECT_TRUE(sock.IsOpen());
        std::vector<char> buffer(size_t(c.nCapacity), '\0');
        const int n = sock.PlexRecv(buffer.data(), c.nWanted, c.nCapacity);
        EXPECT_EQ(n, c.nResult);
        // A negative error code turned into size_t would be an enormous length; max makes it an
        // empty string, so the comparison fails cleanly instead of reading past the buffer.
        EXPECT_EQ(std::string(buffer.data(), size_t(std::max(n, 0))), c.bytes);
        sock.PlexClose();
        EXPECT_FALSE(sock.IsOpen());
    }
}

TEST_F(PlexSockTest, ALargeSendReturnsItsWholeLengthOnce)
{
    CSlowSink sink;
    ASSERT_TRUE(sink.Start());
    CPlexSock sock(&m_model, false, nullptr);
    sock.SetSendTimeOut(30);
    ASSERT_EQ(sock.PlexConnect("localhost", sink.Port()), 0);
    std::string data(102400, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);
    EXPECT_EQ(sock.PlexSend(data.data(), int(data.size())), 102400);
    sock.PlexClose();
    // The send can return while the sink is still reading, so the count is polled for at least
    // 2000 times 5 ms, about 10 s, and the loop leaves as soon as everything is there.
    for (int i = 0; i < 2000 && sink.Received() < data.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(sink.Received(), data.size());
}

TEST_F(PlexSockTest, AbortWakesAWaitingReceiveAndEveryLaterWait)
{
    EXPECT_EQ(InterruptedReceive(m_model, [](CPlexSock& sock) { sock.AbortOper(); }), PLEX_ERR_ABORTED);
    CPieceServer silent({}, true);
    ASSERT_TRUE(silent.Start());
    CPlexSock sock(&m_model, false, nullptr);
    ASSERT_EQ(sock.PlexConnect("127.0.0.1", silent.Port()), 0);
    // No call is waiting at this moment, yet the receive and the send below both fail: an abort is
    // a lasting state of the connection, not a signal that is lost when nobody listens.
    sock.AbortOper();
    char buffer[16];
    EXPECT_EQ(sock.PlexRecv(buffer, 1, sizeof(buffer)), PLEX_ERR_ABORTED);
    EXPECT_EQ(sock.PlexSend("x", 1), PLEX_ERR_ABORTED);

    // A new connect starts with a fresh event: no abort left over.
    CPieceServer talker({{"hi"}}, true);
    ASSERT_TRUE(talker.Start());
    // The same object connects again without a PlexClose in between.
    ASSERT_EQ(sock.PlexConnect("127.0.0.1", talker.Port()), 0);
    EXPECT_EQ(sock.PlexRecv(buffer, 2, sizeof(buffer)), 2);
}

TEST_F(PlexSockTest, ATimedOutReceiveLeavesTheBufferAloneAndTheNextCallUnsatisfied)
{
    // The answer comes after the caller gave up.
    CPieceServer late({{"late", 1500}}, true);
    ASSERT_TRUE(late.Start());
    CPlexSock sock(&m_model, false, nullptr);
    sock.SetRecvTimeOut(1);
    ASSERT_EQ(sock.PlexConnect("127.0.0.1", late.Port()), 0);
    char buffer[16];
    memset(buffer, '#', sizeof(buffer));
    EXPECT_EQ(sock.PlexRecv(buffer, 4, sizeof(buffer)), PLEX_ERR_TIMEOUT);
    // The 1 s limit plus these 800 ms reach 1.8 s, past the 1.5 s at which the server sends. A
    // receive still alive in the background would by then have overwritten the # marks.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(std::string(buffer, 4), "####");
    // The socket was shut down: the next receive ends without any stale result.
    char again[16];
    // Both 0 for a close and a negative error are accepted; only a positive count would mean that
    // the late bytes got through.
    EXPECT_LE(sock.PlexRecv(again, 4, sizeof(again)), 0);
}

TEST_F(PlexSockTest, ConnectFailuresAndTimeOut)
{
    loopkit::CFullBacklogListener full;
    ASSERT_TRUE(full.Start());
    CPlexSock sock(&m_model, false, nullptr);
    sock.SetConnTimeOut(1);
    EXPECT_EQ(sock.PlexConnect("127.0.0.1", full.Port()), PLEX_ERR_TIMEOUT);

    uint16_t nClosed = 0;
    {
        // The server lives just long enough to be given a port. Once the block ends nobody listens
        // there, so the connect below is refused at once instead of timing out.
        CPieceServer gone({}, false);
        ASSERT_TRUE(gone.Start());
        nClosed = gone.Port();
    }
    // System errors come back as the negated errno, next to the library's own PLEX_ERR codes. The
    // same socket object is used again after each failed connect.
    EXPECT_EQ(sock.PlexConnect("127.0.0.1", nClosed), -ECONNREFUSED);
    // The .invalid domain is reserved and never resolves, so this fails at the name lookup.
    EXPECT_EQ(sock.PlexConnect("no-such-host.invalid", 80), PLEX_ERR_BADADDRESS);
}

TEST(PlexSockModelTest, UnstartedModelAndThreadCap)
{
    CSysRSManager manager;
    // This model is never started. Send and receive report that too, although the socket has no
    // connection either, so the model's state takes precedence.
    CPlexSockModel idle(&manager, 4);
    EXPECT_FALSE(idle.IsStarted());
    CPlexSock sock(&idle, false, nullptr);
    char buffer[4];
    EXPECT_EQ(sock.PlexConnect("127.0.0.1", 1), PLEX_ERR_NOTSTARTED);
    EXPECT_EQ(sock.PlexSend("x", 1), PLEX_ERR_NOTSTARTED);
    EXPECT_EQ(sock.PlexRecv(buffer, 1, 4), PLEX_ERR_NOTSTARTED);

    // 40 threads are asked for and 32 kept. The cap already shows in GetThreadCount before
    // Startup, and all 32 count as running as soon as Startup returns.
    CPlexSockModel wide(&manager, 40);
    EXPECT_EQ(wide.GetThreadCount(), 32u);
    ASSERT_TRUE(wide.Startup());
    EXPECT_EQ(wide.GetRunningThreads(), 32);
    wide.Clearup();
    EXPECT_FALSE(wide.IsStarted());
    // Started again after a clear-up, and after a bare shutdown; the threads serve again either way.
    ASSERT_TRUE(wide.Startup());
    EXPECT_TRUE(wide.IsStarted());
    CPieceServer talker({{"hi"}}, true);
    ASSERT_TRUE(talker.Start());
    // The first round uses the threads started after Clearup, the second those started after the
    // bare Shutdown at the end of the first.
    for (int nRound = 0; nRound < 2; ++nRound) {
        CPlexSock again(&wide, false, nullptr);
        ASSERT_EQ(again.PlexConnect("127.0.0.1", talker.Port()), 0);
        EXPECT_EQ(again.PlexRecv(buffer, 2, sizeof(buffer)), 2);
        again.PlexClose();
        wide.Shutdown();
        ASSERT_TRUE(wide.Startup());
        EXPECT_EQ(wide.GetRunningThreads(), 32);
    }
}

TEST(PlexSockModelTest, ShutdownAbortsAWaitingCallAndDrains)
{
    CSysRSManager manager;
    CPlexSockModel model(&manager, 1);
    ASSERT_TRUE(model.Startup());
    // The lambda ignores the socket and stops the whole model. The follow-up receive in
    // InterruptedReceive then runs on a stopped model, which is why that check accepts any
    // negative result.
    EXPECT_EQ(InterruptedReceive(model, [&model](CPlexSock&) { model.Shutdown(); }), PLEX_ERR_ABORTED);
    EXPECT_FALSE(model.IsStarted());
}

} // namespace
