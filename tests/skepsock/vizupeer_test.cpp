// The transport peer over real loopback sockets: connecting straight and through proxies, accepting, writing and
// matching frames, the outstanding limit, composite and one-way requests, cancels and time-outs, the end of a link,
// and a stress of many peers in which every transaction is delivered or failed exactly once.

#include "clibmisc/Watchdog.h"
#include "peers/transport/FrameServer.h"
#include "peers/transport/LoopProxies.h"
#include "skepsock/EngineManager.h"
#include "skepsock/FramePeer.h"
#include "skepsock/vizuerrors.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>

using namespace framepeer;
using loopkit::Frame;
using loopkit::tagFRAMEREPLY;

namespace {

std::string Answer(const std::string& request, char chKind, const std::string& body)
{
    return Frame(Payload(IdOf(request), chKind, body));
}

std::string BodyOf(const std::string& payload)
{
    return payload.size() >= 5 ? payload.substr(5) : std::string();
}

class VizuPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InitEngineManager(m_manager));
        m_pModel = new CVizuCliModel(&m_manager, 0);
        m_pModel->m_nRoutines = 2;
    }
    void TearDown() override
    {
        for (FramePeer* pPeer : m_peers) {
            pPeer->ClosePeer(SKEPEK_TRANSPORT, 6, nullptr);
            pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
        }
        m_pModel->DbgReleaseCliModel(__FILE__, __LINE__);
    }
    void Start()
    {
        char szError[256] = {};
        ASSERT_TRUE(m_pModel->Startup(szError, sizeof(szError))) << szError;
    }
    FramePeer* NewPeer()
    {
        auto* pPeer = new FramePeer(m_pModel);
        m_peers.push_back(pPeer);
        return pPeer;
    }
    // Connects and waits for the outcome of the connect transaction.
    Delivery ConnectTo(FramePeer* pPeer, uint16_t nPort, const char* lpszAddress = "127.0.0.1", int eMode = 0)
    {
        Recorder& connector = NewRecorder();
        pPeer->ConnectEx("server", lpszAddress, nPort, enumTCPTUNNELMODE(eMode), nullptr, nullptr, nullptr, 7,
                         &connector);
        EXPECT_TRUE(connector.WaitFor(1));
        const auto deliveries = connector.Deliveries();
        return deliveries.empty() ? Delivery{} : deliveries[0];
    }

    // Callers outlive the peers: deliveries may still reach them while the peers close.
    Recorder& NewRecorder()
    {
        m_recorders.push_back(std::make_unique<Recorder>());
        return *m_recorders.back();
    }

    Watchdog m_watchdog{120};
    std::vector<std::unique_ptr<Recorder>> m_recorders;
    CSysRSManager m_manager;
    CVizuCliModel* m_pModel = nullptr;
    std::vector<FramePeer*> m_peers;
};

} // namespace

TEST_F(VizuPeerTest, ConnectsAndMatchesAnswersIncludingTwoFramesInOneRead)
{
    Start();
    // The first request is held back; the second brings both answers in one write, the second answer first.
    std::mutex mutex;
    std::string first;
    loopkit::CFrameServer server([&](const std::string& payload, int nIndex) -> std::vector<tagFRAMEREPLY> {
        std::lock_guard<std::mutex> lock(mutex);
        if (nIndex == 0) {
            first = payload;
            return {};
        }
        if (nIndex == 1)
            return {{Answer(payload, 'F', "second") + Answer(first, 'F', "first")}};
        return {{Answer(payload, 'F', std::string(20000, 'g'))}};
    });
    ASSERT_TRUE(server.Start());
    FramePeer* pPeer = NewPeer();
    const Delivery connect = ConnectTo(pPeer, server.Port());
    EXPECT_EQ(connect.type, SKEPTT_CONNECT);
    ASSERT_EQ(connect.state, SKEPFS_NORMAL) << connect.kind << "," << connect.code;
    EXPECT_EQ(pPeer->m_eState.load(), SKEPPS_CONNECTED);

    Recorder& caller = NewRecorder();
    const DWORD a = pPeer->Send(&caller, "A");
    const DWORD b = pPeer->Send(&caller, "B");
    ASSERT_TRUE(caller.WaitFor(2));
    auto got = caller.Deliveries();
    EXPECT_EQ(got[0].id, b);
    EXPECT_EQ(got[0].bodies, std::vector<std::string>{"second"});
    EXPECT_EQ(got[1].id, a);
    EXPECT_EQ(got[1].bodies, std::vector<std::string>{"first"});

    // An answer far larger than the receive buffer grows it and arrives whole.
    pPeer->Send(&caller, "big");
    ASSERT_TRUE(caller.WaitFor(3));
    EXPECT_EQ(caller.Deliveries()[2].bodies.at(0).size(), 20000u);
    EXPECT_EQ(server.Received().size(), 3u);
}

TEST_F(VizuPeerTest, OutstandingLimitHoldsRequestsBackButNotUrgentOnes)
{
    m_pModel->m_nOutstandingLimit = 1;
    Start();
    std::mutex mutex;
    std::vector<std::string> held;
    loopkit::CFrameServer server([&](const std::string& payload, int) -> std::vector<tagFRAMEREPLY> {
        std::lock_guard<std::mutex> lock(mutex);
        held.push_back(payload);
        if (held.size() < 2 && BodyOf(payload) == "first")
            return {};
        std::string bytes;
        for (const std::string& p : held)
            bytes += Answer(p, 'F', BodyOf(p));
        held.clear();
        return {{bytes}};
    });
    ASSERT_TRUE(server.Start());
    FramePeer* pPeer = NewPeer();
    ASSERT_EQ(ConnectTo(pPeer, server.Port()).state, SKEPFS_NORMAL);
    Recorder& caller = NewRecorder();
    // The first stays unanswered until a second request arrives; with the limit, that one is the urgent one.
    pPeer->Send(&caller, "first");
    pPeer->Send(&caller, "normal");
    pPeer->Send(&caller, "urgent", SKEPTF_URGENT);
    ASSERT_TRUE(caller.WaitFor(2));
    pPeer->Send(&caller, "last");
    ASSERT_TRUE(caller.WaitFor(4));
    std::vector<std::string> order;
    for (const std::string& p : server.Received())
        order.push_back(BodyOf(p));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "urgent", "normal", "last"}));
}

TEST_F(VizuPeerTest, CompositeOneWayUnmatchedAndIntermediateAnswers)
{
    Start();
    loopkit::CFrameServer server([&](const std::string& payload, int) -> std::vector<tagFRAMEREPLY> {
        const std::string body = BodyOf(payload);
        if (body == "composite")
            return {{Answer(payload, 'I', "part1") + Answer(payload, 'I', "part2")}, {Answer(payload, 'F', "end")}};
        if (body == "oneway")
            return {{Frame(Payload(0, 'P', "pushed"))}};
        if (body == "stranger") // an answer to an id nobody waits for, then a bad intermediate
            return {{Frame(Payload(0x7777777, 'F', "unknown"))}, {Answer(payload, 'F', "plain")}};
        return {{Answer(payload, 'F', body)}};
    });
    ASSERT_TRUE(server.Start());
    FramePeer* pPeer = NewPeer();
    ASSERT_EQ(ConnectTo(pPeer, server.Port()).state, SKEPFS_NORMAL);

    Recorder& composite = NewRecorder();
    pPeer->Send(&composite, "composite", SKEPTF_COMPOSITE);
    ASSERT_TRUE(composite.WaitForBodies(3));
    auto got = composite.Deliveries();
    // Written, each intermediate, the final; the answers in order, none twice. A delivery takes every answer that is
    // in by then, and when the answers overtake the write there is no delivery for the write, so the number of
    // deliveries depends on timing.
    std::vector<std::string> bodies;
    for (const Delivery& d : got) {
        EXPECT_EQ(d.state, SKEPFS_NORMAL);
        bodies.insert(bodies.end(), d.bodies.begin(), d.bodies.end());
    }
    EXPECT_EQ(bodies, (std::vector<std::string>{"part1", "part2", "end"}));

    Recorder& oneway = NewRecorder();
    pPeer->Send(&oneway, "oneway", SKEPTF_ONEWAY);
    ASSERT_TRUE(pPeer->m_own.WaitFor(1));
    EXPECT_EQ(pPeer->m_own.Deliveries()[0].type, SKEPTT_PUSH);
    EXPECT_EQ(pPeer->m_own.Deliveries()[0].bodies, std::vector<std::string>{"pushed"});

    Recorder& stranger = NewRecorder();
    pPeer->Send(&stranger, "stranger");
    ASSERT_TRUE(stranger.WaitFor(1));
    ASSERT_TRUE(pPeer->m_own.WaitFor(2));
    EXPECT_EQ(pPeer->m_own.Deliveries()[1].bodies, std::vector<std::string>{"unknown"});
    EXPECT_TRUE(oneway.Deliveries().empty()); // a one-way request is never delivered after its write
}

TEST_F(VizuPeerTest, CancelsAndTimeOutsAreDeliveredOnceAndLateAnswersDropped)
{
    Start();
    std::mutex mutex;
    std::vector<std::string> held;
    loopkit::CFrameServer server([&](const std::string& payload, int) -> std::vector<tagFRAMEREPLY> {
        std::lock_guard<std::mutex> lock(mutex);
        held.push_back(payload);
        if (BodyOf(payload) != "flush")
            return {};
        std::string bytes;
        for (const std::string& p : held)
            bytes += Answer(p, 'F', BodyOf(p));
        return {{bytes}};
    });
    ASSERT_TRUE(server.Start());
    FramePeer* pPeer = NewPeer();
    ASSERT_EQ(ConnectTo(pPeer, server.Port()).state, SKEPFS_NORMAL);
    Recorder& caller = NewRecorder();
    const DWORD slow = pPeer->Send(&caller, "slow", 0, 50);
    const DWORD cancelled = pPeer->Send(&caller, "cancel");
    // Both written in full (a request still being written cannot be cancelled).
    auto waiting = [pPeer] {
        CAutoLock lock(&pPeer->m_lock);
        return pPeer->m_waitList.size();
    };
    while (waiting() < 2)
        std::this_thread::yield();
    EXPECT_TRUE(pPeer->CancelPendingTransaction(cancelled));
    EXPECT_FALSE(pPeer->CancelPendingTransaction(cancelled)); // already cancelled
    EXPECT_FALSE(pPeer->CancelPendingTransaction(0x12345));
    // The sweep with a clock far ahead; a second sweep finds nothing new.
    const uint64_t tLater = m_pModel->NowMilliseconds() + 60000;
    pPeer->OnTransactionTimeoutTimer(tLater);
    pPeer->OnTransactionTimeoutTimer(tLater + 1000);
    ASSERT_TRUE(caller.WaitFor(2));
    // Now the late answers of both arrive, and one more request is answered normally.
    pPeer->m_PeerOpt.m_nTransactionTimeout = 0;
    const DWORD flush = pPeer->Send(&caller, "flush");
    ASSERT_TRUE(caller.WaitFor(3));
    std::map<DWORD, Delivery> byId;
    for (const Delivery& d : caller.Deliveries())
        EXPECT_TRUE(byId.emplace(d.id, d).second) << "delivered twice: " << d.id;
    EXPECT_EQ(byId[cancelled].state, SKEPFS_CANCELLED);
    EXPECT_EQ(byId[cancelled].code, 19u);
    EXPECT_EQ(byId[slow].state, SKEPFS_TIMEDOUT);
    EXPECT_EQ(byId[slow].code, 20u);
    EXPECT_EQ(byId[flush].bodies, std::vector<std::string>{"flush"});
    EXPECT_TRUE(pPeer->m_own.Deliveries().empty()); // the late answers were consumed, not pushed
    EXPECT_EQ(caller.Deliveries().size(), 3u);
}

TEST_F(VizuPeerTest, AnAnswerOvertakingItsOwnWriteIsDeliveredOnceAndNeverParked)
{
    Start();
    // The server answers as soon as the id is in and reads the rest of the request only after a pause; small
    // buffers on both ends keep the large request's write unfinished meanwhile.
    loopkit::CFrameServer server([](const std::string& payload, int) -> std::vector<tagFRAMEREPLY> {
        tagFRAMEREPLY pause;
        pause.m_nDelayMs = 300;
        return {{Answer(payload, 'F', "early")}, pause};
    });
    server.SetEarlyAnswer(5);
    server.SetReceiveBuffer(4096);
    ASSERT_TRUE(server.Start());
    FramePeer* pPeer = NewPeer();
    ASSERT_EQ(ConnectTo(pPeer, server.Port()).state, SKEPFS_NORMAL);
    {
        CAutoLock lock(&pPeer->m_lock);
        const int nSize = 4096;
        ASSERT_EQ(setsockopt(pPeer->m_hSocket, SOL_SOCKET, SO_SNDBUF, &nSize, sizeof(nSize)), 0);
    }
    Recorder& caller = NewRecorder();
    const DWORD big = pPeer->Send(&caller, std::string(60000, 'b'), 0, 1000);
    ASSERT_TRUE(caller.WaitFor(1));
    {
        CAutoLock lock(&pPeer->m_lock);
        ASSERT_NE(pPeer->m_pSending, nullptr);
        EXPECT_EQ(pPeer->m_pSending->m_dwTransId, big); // still being written
    }
    // Once the write is done the request is not parked as waiting for an answer, so no sweep fails it later.
    auto settled = [pPeer] {
        CAutoLock lock(&pPeer->m_lock);
        return pPeer->m_pSending == nullptr;
    };
    while (!settled())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    {
        CAutoLock lock(&pPeer->m_lock);
        EXPECT_TRUE(pPeer->m_waitList.empty());
    }
    pPeer->OnTransactionTimeoutTimer(m_pModel->NowMilliseconds() + 60000);
    const DWORD next = pPeer->Send(&caller, "next");
    ASSERT_TRUE(caller.WaitFor(2));
    const auto got = caller.Deliveries();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, big);
    EXPECT_EQ(got[0].state, SKEPFS_NORMAL);
    EXPECT_EQ(got[0].bodies, std::vector<std::string>{"early"});
    EXPECT_EQ(got[1].id, next);
    EXPECT_EQ(got[1].state, SKEPFS_NORMAL);
    ASSERT_GE(server.Received().size(), 1u); // the second request's rest follows after its pause
    EXPECT_EQ(server.Received()[0].size(), 60005u);
    EXPECT_TRUE(pPeer->m_own.Deliveries().empty());
}

TEST_F(VizuPeerTest, LinkEndFailsTheOldestWithStateThreeAndTheRestWithStateTwo)
{
    Start();
    // The third request is met with half a frame and the close.
    loopkit::CFrameServer server([&](const std::string& payload, int nIndex) -> std::vector<tagFRAMEREPLY> {
        if (nIndex < 2)
            return {};
        return {{Answer(payload, 'F', "cut").substr(0, 5), false, true}};
    });
    ASSERT_TRUE(server.Start());
    auto waiting = [](FramePeer* pPeer) {
        CAutoLock lock(&pPeer->m_lock);
        return pPeer->m_waitList.size();
    };

    // Closed with two requests written in full and nothing being written: the older gets 3, the newer 2.
    FramePeer* pQuiet = NewPeer();
    ASSERT_EQ(ConnectTo(pQuiet, server.Port()).state, SKEPFS_NORMAL);
    Recorder& quiet = NewRecorder();
    const DWORD older = pQuiet->Send(&quiet, "older");
    const DWORD newer = pQuiet->Send(&quiet, "newer");
    while (waiting(pQuiet) < 2)
        std::this_thread::yield();
    pQuiet->ClosePeer(SKEPEK_TRANSPORT, 6, "closed here");
    ASSERT_TRUE(quiet.WaitFor(2));
    std::map<DWORD, Delivery> byId;
    for (const Delivery& d : quiet.Deliveries())
        byId[d.id] = d;
    EXPECT_EQ(byId[older].state, SKEPFS_FAILED);
    EXPECT_EQ(byId[newer].state, SKEPFS_WRITTEN_NOANSWER);
    EXPECT_EQ(byId[newer].code, 6u);
    EXPECT_EQ(byId[newer].text, "closed here");

    // Closed by the server mid-frame: each request fails once, exactly one with state 3 (the oldest, or the one
    // still being written when the close arrived), the link reports the other side's close.
    FramePeer* pPeer = NewPeer();
    ASSERT_EQ(ConnectTo(pPeer, server.Port()).state, SKEPFS_NORMAL);
    Recorder& caller = NewRecorder();
    pPeer->Send(&caller, "first");
    pPeer->Send(&caller, "second");
    while (waiting(pPeer) < 2)
        std::this_thread::yield();
    pPeer->Send(&caller, "third");
    ASSERT_TRUE(caller.WaitFor(3));
    ASSERT_TRUE(pPeer->m_own.WaitFor(1));
    std::set<DWORD> ids;
    int nThrees = 0;
    for (const Delivery& d : caller.Deliveries()) {
        EXPECT_TRUE(ids.insert(d.id).second);
        EXPECT_TRUE(d.state == SKEPFS_FAILED || d.state == SKEPFS_WRITTEN_NOANSWER) << d.state;
        nThrees += d.state == SKEPFS_FAILED;
    }
    EXPECT_EQ(nThrees, 1);
    const Delivery link = pPeer->m_own.Deliveries()[0];
    EXPECT_EQ(link.type, SKEPTT_LINK);
    EXPECT_EQ(link.kind, SKEPEK_SYSTEM);
    EXPECT_EQ(link.code, SKEP_ERR_PEERCLOSED);
    EXPECT_EQ(pPeer->m_eState.load(), SKEPPS_BROKEN);

    // A request on the ended link fails at once.
    pPeer->Send(&caller, "after");
    ASSERT_TRUE(caller.WaitFor(4));
    EXPECT_EQ(caller.Deliveries()[3].code, 13u);
}

TEST_F(VizuPeerTest, BrokenStreamsEndTheLinkWithCodeTwelve)
{
    Start();
    for (const std::string& bad : {std::string("\0\0", 2), std::string("\xff\xff", 2) + std::string(100, 'x')}) {
        loopkit::CFrameServer server([&](const std::string&, int) -> std::vector<tagFRAMEREPLY> { return {{bad}}; });
        ASSERT_TRUE(server.Start());
        FramePeer* pPeer = NewPeer();
        ASSERT_EQ(ConnectTo(pPeer, server.Port()).state, SKEPFS_NORMAL);
        Recorder& caller = NewRecorder();
        pPeer->Send(&caller, "x");
        ASSERT_TRUE(caller.WaitFor(1));
        ASSERT_TRUE(pPeer->m_own.WaitFor(1));
        EXPECT_EQ(pPeer->m_own.Deliveries()[0].code, 12u);
        EXPECT_EQ(caller.Deliveries()[0].state, SKEPFS_FAILED);
    }
}

TEST_F(VizuPeerTest, ConnectFailuresAndStates)
{
    Start();
    loopkit::CFrameServer server;
    ASSERT_TRUE(server.Start());
    struct Case {
        const char* name;
        const char* address;
        int mode;
        DWORD kind, code;
        const char* text;
    };
    const Case cases[] = {
        {"no address", "0.0.0.0", 0, SKEPEK_SYSTEM, SKEP_ERR_BADADDRESS, ""},
        {"ssl tunnel", "127.0.0.1", 3, SKEPEK_TRANSPORT, 24, "ssl not support"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FramePeer* pPeer = NewPeer();
        const Delivery d = ConnectTo(pPeer, server.Port(), c.address, c.mode);
        EXPECT_EQ(d.state, SKEPFS_FAILED);
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.code, c.code);
        EXPECT_EQ(d.text, c.text);
        EXPECT_EQ(pPeer->m_eState.load(), SKEPPS_FAILED);
    }

    FramePeer* pPeer = NewPeer();
    ASSERT_EQ(ConnectTo(pPeer, server.Port()).state, SKEPFS_NORMAL);
    const Delivery again = ConnectTo(pPeer, server.Port());
    EXPECT_EQ(again.state, SKEPFS_FAILED);
    EXPECT_EQ(again.code, 2u);
    EXPECT_EQ(pPeer->m_eState.load(), SKEPPS_CONNECTED); // the socket is left alone
    pPeer->ClosePeer(SKEPEK_TRANSPORT, 6, nullptr);
    EXPECT_EQ(pPeer->m_eState.load(), SKEPPS_BROKEN);
    pPeer->ClosePeer(SKEPEK_TRANSPORT, 6, nullptr); // no socket: nothing changes
    EXPECT_EQ(pPeer->m_eState.load(), SKEPPS_BROKEN);

    // Closed while a proxy has not answered yet (a server that never answers stands in for it): the connect
    // fails.
    loopkit::CFrameServer dumb([](const std::string&, int) { return std::vector<tagFRAMEREPLY>{}; });
    ASSERT_TRUE(dumb.Start());
    FramePeer* pWaiting = NewPeer();
    pWaiting->SetProxy(PROXY_SOCKS5, "127.0.0.1", dumb.Port(), false, nullptr, nullptr);
    Recorder& connector = NewRecorder();
    pWaiting->ConnectEx("s", "127.0.0.1", server.Port(), enumTCPTUNNELMODE(0), nullptr, nullptr, nullptr, 0,
                        &connector);
    pWaiting->ClosePeer(SKEPEK_TRANSPORT, 6, nullptr);
    ASSERT_TRUE(connector.WaitFor(1));
    EXPECT_EQ(connector.Deliveries()[0].state, SKEPFS_FAILED);
    EXPECT_EQ(pWaiting->m_eState.load(), SKEPPS_FAILED);
}

TEST_F(VizuPeerTest, AcceptsExactlyOneConnection)
{
    Start();
    FramePeer* pListener = NewPeer();
    // An ephemeral port chosen by the system, learnt from a throw-away listener.
    loopkit::CEchoServer probe;
    ASSERT_TRUE(probe.Start());
    const uint16_t nPort = probe.Port();
    probe.Stop();
    Recorder& acceptor = NewRecorder();
    ASSERT_TRUE(pListener->Accept("127.0.0.1", nPort, AF_INET, 3, &acceptor));
    FramePeer* pClient = NewPeer();
    ASSERT_EQ(ConnectTo(pClient, nPort).state, SKEPFS_NORMAL);
    ASSERT_TRUE(acceptor.WaitFor(1));
    EXPECT_EQ(acceptor.Deliveries()[0].type, SKEPTT_ACCEPT);
    EXPECT_EQ(acceptor.Deliveries()[0].state, SKEPFS_NORMAL);
    EXPECT_EQ(pListener->m_eState.load(), SKEPPS_CONNECTED);
    // No longer listening.
    FramePeer* pSecond = NewPeer();
    EXPECT_EQ(ConnectTo(pSecond, nPort).state, SKEPFS_FAILED);
}

TEST_F(VizuPeerTest, ConnectsThroughProxyHopsAndKeepsWhatFollowsTheAnswer)
{
    Start();
    loopkit::CFrameServer server;
    ASSERT_TRUE(server.Start());
    auto roundTrip = [&](FramePeer* pPeer) {
        Recorder& caller = NewRecorder();
        pPeer->Send(&caller, "hello");
        EXPECT_TRUE(caller.WaitFor(1));
        return caller.Deliveries().empty() ? std::string() : caller.Deliveries()[0].bodies.at(0);
    };

    loopkit::CSocksProxy socks;
    socks.m_strUser = "alice";
    socks.m_strPassword = "pw";
    socks.m_bTrickle = true;
    ASSERT_TRUE(socks.Start());
    FramePeer* pSocks = NewPeer();
    pSocks->SetProxy(PROXY_SOCKS5, "127.0.0.1", socks.Port(), true, "alice", "pw");
    ASSERT_EQ(ConnectTo(pSocks, server.Port()).state, SKEPFS_NORMAL);
    EXPECT_EQ(roundTrip(pSocks), "hello");

    // Server bytes right behind the proxy's answer are the first data: here an unsolicited frame.
    loopkit::CHttpProxy http;
    http.m_strAfterAnswer = Frame(Payload(0, 'P', "early"));
    ASSERT_TRUE(http.Start());
    FramePeer* pHttp = NewPeer();
    pHttp->SetProxy(PROXY_HTTP, "127.0.0.1", http.Port(), false, nullptr, nullptr);
    ASSERT_EQ(ConnectTo(pHttp, server.Port()).state, SKEPFS_NORMAL);
    ASSERT_TRUE(pHttp->m_own.WaitFor(1));
    EXPECT_EQ(pHttp->m_own.Deliveries()[0].bodies, std::vector<std::string>{"early"});
    EXPECT_EQ(roundTrip(pHttp), "hello");

    // Two hops: HTTP at hop 0 asked for the SOCKS 5 hop, which is asked for the server.
    loopkit::CHttpProxy first;
    loopkit::CSocksProxy second;
    ASSERT_TRUE(first.Start() && second.Start());
    FramePeer* pTwo = NewPeer();
    pTwo->SetProxy(PROXY_HTTP, "127.0.0.1", first.Port(), false, nullptr, nullptr);
    SetProxyHop1(&pTwo->m_PeerOpt, PROXY_SOCKS5, "127.0.0.1", second.Port());
    ASSERT_EQ(ConnectTo(pTwo, server.Port()).state, SKEPFS_NORMAL);
    EXPECT_EQ(first.Asks().at(0).m_nPort, second.Port());
    EXPECT_EQ(second.Asks().at(0).m_nPort, server.Port());
    EXPECT_EQ(roundTrip(pTwo), "hello");

    // The relay reports an address; a relay answer that is not HTTP owns five more bytes.
    for (const std::string& answer : {std::string("HTTP/1.1 200 Connection established\r\n\r\nIP: 10.1.2.3\r\n\r\n"),
                                      std::string("RELAY 200 connection established\r\n\r\nXXXXX")}) {
        loopkit::CRelayProxy relay;
        relay.m_strAnswer = answer; // whole: the block after the head counts only when it came with it
        ASSERT_TRUE(relay.Start());
        FramePeer* pRelay = NewPeer();
        SetProxyHop1(&pRelay->m_PeerOpt, PROXY_RELAY_PROXYTO, "127.0.0.1", relay.Port());
        ASSERT_EQ(ConnectTo(pRelay, server.Port()).state, SKEPFS_NORMAL);
        EXPECT_EQ(roundTrip(pRelay), "hello");
        const tagIPV6 reported = answer[0] == 'H' ? StringToIPv6("10.1.2.3") : tagIPV6{};
        EXPECT_EQ(std::memcmp(&pRelay->m_ProxyReportedAddr, &reported, sizeof(reported)), 0);
    }
}

TEST_F(VizuPeerTest, ProxyRefusalsFailTheConnectWithTheirCodes)
{
    Start();
    loopkit::CFrameServer server;
    ASSERT_TRUE(server.Start());
    struct Case {
        const char* name;
        DWORD type;
        bool auth;
        std::function<void(loopkit::CSocksProxy&)> socks;
        std::function<void(loopkit::CHttpProxy&)> http;
        DWORD kind, code;
    };
    const Case cases[] = {
        {"kind 7", 7, false, [](auto&) {}, nullptr, SKEPEK_TRANSPORT, 3},
        {"socks4 91", PROXY_SOCKS4, false, [](auto& p) { p.m_nSocks4Status = 91; }, nullptr, SKEPEK_TRANSPORT, 9},
        {"socks5 wants auth", PROXY_SOCKS5, false, [](auto& p) { p.m_nForceMethod = 2; }, nullptr,
         SKEPEK_TRANSPORT, 4},
        {"socks5 no method", PROXY_SOCKS5, true, [](auto& p) { p.m_nForceMethod = 0xFF; }, nullptr,
         SKEPEK_TRANSPORT, 11},
        {"socks5 refused", PROXY_SOCKS5, false, [](auto& p) { p.m_nSocks5Status = 2; }, nullptr, SKEPEK_TRANSPORT,
         10},
        {"socks5 v6", PROXY_SOCKS5, false, [](auto& p) { p.m_bReplyIPv6 = true; }, nullptr, SKEPEK_TRANSPORT, 11},
        {"http 200 ok", PROXY_HTTP, false, nullptr, [](auto& p) { p.m_strStatusLine = "HTTP/1.0 200 OK"; },
         SKEPEK_TRANSPORT, 9},
        {"http head fills the buffer", PROXY_HTTP, false, nullptr,
         [](auto& p) { p.m_strExtraLines = "X: " + std::string(70000, 'a') + "\r\n"; }, SKEPEK_TRANSPORT, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loopkit::CSocksProxy socks;
        loopkit::CHttpProxy http;
        if (c.socks)
            c.socks(socks);
        if (c.http)
            c.http(http);
        loopkit::CProxyBase& proxy = c.http ? static_cast<loopkit::CProxyBase&>(http) : socks;
        ASSERT_TRUE(proxy.Start());
        FramePeer* pPeer = NewPeer();
        pPeer->SetProxy(c.type, "127.0.0.1", proxy.Port(), c.auth, "u", "p");
        const Delivery d = ConnectTo(pPeer, server.Port());
        EXPECT_EQ(d.state, SKEPFS_FAILED);
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.code, c.code);
    }
}

TEST_F(VizuPeerTest, StressEveryTransactionEndsExactlyOnce)
{
    m_pModel->m_nRoutines = 4;
    Start();
    // Answers, silences and closes mid-frame, chosen by the request's body.
    loopkit::CFrameServer server([](const std::string& payload, int) -> std::vector<tagFRAMEREPLY> {
        const std::string body = BodyOf(payload);
        if (body[0] == 'c')
            return {{Answer(payload, 'F', body).substr(0, 4), false, true}};
        if (body[0] == 's')
            return {};
        return {{Answer(payload, 'F', body), body[0] == 't'}};
    });
    ASSERT_TRUE(server.Start());
    constexpr int kPeers = 12, kRequests = 30;
    std::vector<Recorder*> callers;
    std::vector<std::vector<DWORD>> ids(kPeers);
    std::mt19937 random(7);
    for (int p = 0; p < kPeers; ++p) {
        FramePeer* pPeer = NewPeer();
        ASSERT_EQ(ConnectTo(pPeer, server.Port()).state, SKEPFS_NORMAL);
        callers.push_back(&NewRecorder());
    }
    std::vector<std::thread> threads;
    for (int p = 0; p < kPeers; ++p) {
        threads.emplace_back([&, p, seed = random()] {
            std::mt19937 r(seed);
            for (int i = 0; i < kRequests; ++i) {
                const char kinds[] = "aaaaaatsc";
                const std::string body = std::string(1, kinds[r() % 9]) + std::to_string(i);
                const DWORD id = m_peers[size_t(p)]->Send(callers[size_t(p)], body);
                ids[size_t(p)].push_back(id);
                if (r() % 5 == 0)
                    m_peers[size_t(p)]->CancelPendingTransaction(id);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int p = 0; p < kPeers; ++p) {
        m_peers[size_t(p)]->OnTransactionTimeoutTimer(m_pModel->NowMilliseconds() + 60000);
        m_peers[size_t(p)]->ClosePeer(SKEPEK_TRANSPORT, 6, nullptr);
    }
    for (int p = 0; p < kPeers; ++p) {
        ASSERT_TRUE(callers[size_t(p)]->WaitFor(kRequests));
        std::set<DWORD> seen;
        for (const Delivery& d : callers[size_t(p)]->Deliveries())
            EXPECT_TRUE(seen.insert(d.id).second) << "delivered twice";
        EXPECT_EQ(seen, std::set<DWORD>(ids[size_t(p)].begin(), ids[size_t(p)].end()));
    }
}
