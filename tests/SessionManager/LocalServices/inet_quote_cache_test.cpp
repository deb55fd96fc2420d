// Quote requests through the answer cache over real sockets: the real core's session opens through the engine's
// Inet client against the loopback Inet server, whose made-up market answers the redirected quote functions.
#include "SessionManager/AppCore/CAppCore.h"
#include "SessionManager/LocalServices/CDataCache.h"
#include "peers/transport/InetQuoteMarket.h"
#include "tests/SessionManager/support/InetLogin.h"
#include "support/Patience.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <functional>

using namespace qhtest;
using kiv::rudiv::IJob;

namespace {

// Sends quote requests through a logged-in session of the real core and works out whether each
// answer came from the cache or the server. Quote executes a redirect job, the answer returns as
// an event in the core's queue, and Answers drains that queue. Sent counts the snapshot requests
// that reached the server, which tells a stored answer from a fetched one. The cache's time moves
// only when a test changes nowMs, while SessionWaiter waits in real time. The gate holds answers
// at the server so that a test can move the clock or queue more requests meanwhile. Start comes
// first in each test, with that test's settings.
struct Answer {
    int nType = 0;
    std::string strBody;
    std::string strJobData;
    std::string strName; // notices carry a "Local:" name
};

std::string Text(IJob* pJob, const char* lpszKey)
{
    // Starts as null so that a key the job does not fill in reads as an empty string. The text is
    // copied on return, so it outlives the job.
    const char* lpszText = nullptr;
    pJob->Get(lpszKey, &lpszText);
    return lpszText ? lpszText : "";
}

// A snapshot request for one stock: quote block and five levels.
std::string SnapshotRequest(int nMarket, const std::string& strCode)
{
    std::string body(42, '\0');
    // The function number goes low byte first: 4650 is 0x122A, so the bytes are 2A and 12.
    body[0] = char(4650 & 0xFF);
    body[1] = char(4650 >> 8);
    body[2] = char(nMarket);
    // Replaces as many bytes as the code is long, so the body keeps its 42 bytes and the offsets
    // below stay right.
    body.replace(4, strCode.size(), strCode);
    body[26] = 1;
    body[31] = 5;
    return body;
}

float FloatAt(const std::string& bytes, size_t nAt)
{
    float fValue = 0;
    // An answer that is too short gives 0 and fails the comparison instead of being read past its
    // end. The copy also avoids an unaligned float access.
    if (nAt + sizeof fValue <= bytes.size())
        memcpy(&fValue, bytes.data() + nAt, sizeof fValue);
    return fValue;
}

// The real core over an Inet home whose server answers from a made-up market, one logged-in session, and the
// answer cache on an injected clock.
class InetQuoteCache : public ::testing::Test {
protected:
    void Start(const char* lpszSysCfg)
    {
        inet = std::make_unique<InetHome>(SessionInetSettings(), lpszSysCfg);
        ASSERT_TRUE(inet->ready);
        market.ServeOn(*inet->server);
        info = std::make_unique<TestAppInfo>(inet->home);
        // Set before the core exists, so that no stored answer is stamped with real time. The
        // lambda holds this fixture, which is why TearDown has to remove it.
        CDataCache::SetCoreClock([this] { return nowMs.load(); });
        RegisterAllRudivClasses();
        core = std::make_unique<CAppCore>();
        ASSERT_EQ(core->Init(info.get()), 0);
        kiv::mobile::IMBClient* pClient = LoggedInClient(*core, waiter, "HQ");
        ASSERT_NE(pClient, nullptr);
        session = pClient->GetSession();
        // Throws away what the login left in the queue, so that the first answer a test sees is
        // its own.
        Answers();
    }
    void TearDown() override
    {
        // An answer still held at the gate would otherwise keep its server thread waiting while
        // the server is being stopped.
        OpenGate();
        // The core and the home may be null here if Start gave up early.
        if (core)
            core->Exit();
        core.reset();
        if (inet)
            inet->server->Stop(); // its connections end before the market they serve from goes
        CDataCache::SetCoreClock(nullptr);
    }

    void Quote(const std::string& body, int nFunc = 4650)
    {
        IJob* pJob = session->CreateJob("CTAJob_Redirect", 0, 5);
        ASSERT_NE(pJob, nullptr);
        pJob->Set("ReqNo", nFunc);
        pJob->Set("Target", 0);
        // The length is passed along because the body contains zero bytes.
        pJob->Set("Body", reinterpret_cast<const unsigned char*>(body.data()), static_cast<unsigned>(body.size()));
        session->Execute(pJob);
        // Gives up this function's own reference. The answer is picked up from the core's queue
        // and not from this pointer.
        pJob->Release();
    }
    // The request answered: the first quote answer that reaches the core's queue.
    Answer Quoted(const std::string& body, int nFunc = 4650)
    {
        Quote(body, nFunc);
        std::vector<Answer> answers;
        // Each poll empties the queue, so notices and any further answers are lost to later calls.
        // No earlier quote may still be outstanding, or its answer would be taken for this one.
        EXPECT_TRUE(waiter.Until([&] {
            for (Answer& answer : Answers())
                if (answer.strName.empty()) // notices left out
                    answers.push_back(answer);
            return !answers.empty();
        }));
        // After a time-out the failure is already recorded, and the empty answer lets the test go
        // on without indexing an empty list.
        return answers.empty() ? Answer() : answers.front();
    }
    // The answers in the core's queue, jobs released.
    std::vector<Answer> Answers()
    {
        std::vector<Answer> answers;
        kiv::mobile::tagEventInfo event{};
        while (static_cast<CKIVSSManager*>(core->GetSessionManager())->PopEvent(event)) {
            // Other event types are skipped, but their jobs are released below all the same.
            if (event.pJob && event.nEventType == 16) {
                const unsigned char* lpBody = nullptr;
                int nLength = 0;
                // The bytes are copied before the job is released. A null body or a length of 0
                // becomes an empty string.
                event.pJob->Get("Body", &lpBody, &nLength);
                answers.push_back({event.nEventType,
                                   std::string(reinterpret_cast<const char*>(lpBody), lpBody && nLength > 0 ? nLength : 0),
                                   Text(event.pJob, "JobDataString"), Text(event.pJob, "Name")});
            }
            if (event.pJob)
                event.pJob->Release();
            // Clears the pointer to the job just released before the structure is used for the
            // next pop.
            event = {};
        }
        return answers;
    }
    // Counts from the server's start and includes requests still held at the gate, so tests
    // compare it with an earlier reading or a known total.
    size_t Sent() { return inet->server->Redirects(4650).size(); }
    // From now on the server holds every snapshot answer back until the gate opens or lets it through.
    void ShutGate()
    {
        {
            std::lock_guard<std::mutex> hold(gateLock);
            gateShut = true;
            // Drops permits left from earlier use, which would let an answer slip through a gate
            // that was just shut.
            nLetThrough = 0;
        }
        inet->server->SetFunction(4650, [this](const std::string& body) {
            {
                std::unique_lock<std::mutex> hold(gateLock);
                // The wait gives up the lock, so several requests can be held at once, and it ends
                // after the patience time even if a test never opens the gate.
                gateChanged.wait_for(hold, support::kPatience, [this] { return !gateShut || nLetThrough > 0; });
                // A permit is used up only while the gate is shut, so one call of LetOneThrough
                // frees one answer.
                if (gateShut && nLetThrough > 0)
                    --nLetThrough;
            }
            std::string answer;
            // The market is asked after the wait and outside the lock, so the answer shows the
            // prices at the moment of release, and other held requests can move on meanwhile.
            const bool bAnswered = market.Answer(4650, body, answer);
            return std::vector<loopkit::tagINETFRAME>{{answer, "", bAnswered ? 0 : -1}};
        });
    }
    void LetOneThrough()
    {
        std::lock_guard<std::mutex> hold(gateLock);
        // The permit is kept if no request is waiting yet, so the call may come before the request
        // reaches the server.
        ++nLetThrough;
        gateChanged.notify_all();
    }
    // Collects what reaches the core's queue until the condition holds on everything collected.
    bool CollectUntil(std::vector<Answer>& seen, const std::function<bool(const std::vector<Answer>&)>& done)
    {
        // Draining removes events for good, so everything is gathered in the caller's list, which
        // grows over several calls until the test clears it.
        return waiter.Until([&] {
            for (Answer& answer : Answers())
                seen.push_back(answer);
            return done(seen);
        });
    }
    static size_t Quotes(const std::vector<Answer>& seen)
    {
        // A quote answer is recognised by its empty name.
        return size_t(std::count_if(seen.begin(), seen.end(), [](const Answer& a) { return a.strName.empty(); }));
    }
    static size_t Notices(const std::vector<Answer>& seen, const std::string& name)
    {
        return size_t(std::count_if(seen.begin(), seen.end(), [&](const Answer& a) { return a.strName == name; }));
    }
    void OpenGate()
    {
        std::lock_guard<std::mutex> hold(gateLock);
        // The gated handler stays installed; with the gate open it passes requests straight to the
        // market.
        gateShut = false;
        gateChanged.notify_all();
    }

    std::unique_ptr<InetHome> inet;
    // Members are destroyed in reverse order, so the market goes before the server that calls it.
    // TearDown therefore stops the server first.
    loopkit::CInetQuoteMarket market;
    std::unique_ptr<TestAppInfo> info;
    // Atomic because a test moves it while the core may be reading it through the clock.
    std::atomic<int64_t> nowMs{1'700'000'000'000};
    std::unique_ptr<CAppCore> core;
    kiv::mobile::ISession* session = nullptr;
    SessionWaiter waiter;
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool gateShut = false;
    int nLetThrough = 0;
};

TEST_F(InetQuoteCache, AServerAnswerIsStoredServesFreshRepeatsAndStandsInWhileTheLinkIsDown)
{
    Start(R"({"Public":{"UserPath":"user","UserNewCache":1}})");
    const std::string request = SnapshotRequest(1, "600000");
    const Answer first = Quoted(request);
    ASSERT_EQ(first.strBody.size(), 96u + 120u + 5u * 20u) << "head, quote block, five levels";
    EXPECT_EQ(first.strBody.substr(10, 6), "600000");
    // The price is read 28 bytes into the quote block, behind the head of 96 bytes.
    EXPECT_FLOAT_EQ(FloatAt(first.strBody, 96 + 28), 10.2f);
    EXPECT_EQ(first.strJobData.find("CacheFlag"), std::string::npos);
    EXPECT_EQ(Sent(), 1u);

    nowMs += 2000; // within the 3 s a snapshot stays fresh
    const Answer fresh = Quoted(request);
    EXPECT_EQ(fresh.strBody, first.strBody);
    EXPECT_NE(fresh.strJobData.find("\"CacheFlag\":1"), std::string::npos) << fresh.strJobData;
    EXPECT_EQ(Sent(), 1u) << "a fresh answer never reaches the server";

    // The stored answer is now 7000 ms old, and 5000 ms have passed since its last use, so it is
    // stale by either count.
    nowMs += 5000;
    // A new price makes a fetched answer distinguishable from the stored one.
    ASSERT_TRUE(market.SetQuote(1, "600000", 11.5f, 2000));
    const Answer stale = Quoted(request);
    EXPECT_EQ(Sent(), 2u) << "a stale answer is asked for again";
    EXPECT_FLOAT_EQ(FloatAt(stale.strBody, 96 + 28), 11.5f);
    EXPECT_EQ(stale.strJobData.find("CacheFlag"), std::string::npos);

    // The link goes down and stays down: the stored answer stands in, with a warning.
    info->TakeMessages();
    // New connections are refused before the existing ones are cut, or the client could reconnect
    // in between.
    inet->relay->Refuse(true);
    inet->relay->CutAll();
    // Until the session has noticed the loss, a request could still be sent down the dead link.
    ASSERT_TRUE(waiter.Until([&] { return !session->IsConnected(); }));
    // Makes the stored answer stale again, so that freshness cannot explain why it is served.
    nowMs += 5000;
    const Answer offline = Quoted(request);
    EXPECT_EQ(offline.strBody, stale.strBody);
    EXPECT_EQ(Sent(), 2u);
    bool bWarned = false;
    // Older messages were taken before the link was cut, so a 101 found here belongs to the
    // outage.
    for (const auto& message : info->TakeMessages())
        bWarned = bWarned || message.first == 101;
    EXPECT_TRUE(bWarned) << "the caller hears that the answer is an old one";
}

TEST_F(InetQuoteCache, IdenticalStaleRequestsWaitForOneAnswerAndEveryCallerGetsIt)
{
    Start(R"({"Public":{"UserPath":"user","UserNewCache":1}})");
    const std::string request = SnapshotRequest(1, "600000");
    // Fills the store while the gate is still open; this is the first of the three requests
    // counted at the end.
    Quoted(request);
    nowMs += 5000;
    ASSERT_TRUE(market.SetQuote(1, "600000", 10.9f, 1500));
    ShutGate();
    // One request goes out, four wait behind it and the sixth is over the limit and goes out as
    // well: 1 + 4 + 1 callers, but just two new requests at the server.
    for (int i = 0; i < 6; i++)
        Quote(request);
    ASSERT_TRUE(waiter.Until([&] { return Sent() >= 2; })) << "the first stale request reached the server";
    OpenGate();
    std::vector<Answer> answers;
    ASSERT_TRUE(waiter.Until([&] {
        // Notices are not filtered out here, so one of them would upset the count of six.
        for (Answer& answer : Answers())
            answers.push_back(answer);
        return answers.size() >= 6;
    }));
    EXPECT_EQ(answers.size(), 6u);
    for (const Answer& answer : answers)
        EXPECT_FLOAT_EQ(FloatAt(answer.strBody, 96 + 28), 10.9f) << "every caller got the new answer";
    EXPECT_EQ(Sent(), 3u) << "the first, then one out while four wait behind it, and the one over the limit";
}

TEST_F(InetQuoteCache, OnASlowNetworkStoredAnswersComeFirstAndACopyRefreshesThemUnseen)
{
    Start(R"({"Public":{"UserPath":"user","UserNewCache":1}})");
    ShutGate();
    nowMs += 5000;
    // Four different codes, 600000 to 600003, so that no request can share another one's answer.
    for (int i = 0; i < 4; i++)
        Quote(SnapshotRequest(1, "60000" + std::to_string(i)));
    ASSERT_TRUE(waiter.Until([&] { return Sent() >= 1; }));
    std::vector<Answer> seen;
    // The requests were all made at the same clock value, so the running sum is each answer's
    // delay: 500, 500 - 50 = 450, 450 - 250 = 200, 200 - 200 = 0. The clock runs backwards to get
    // there.
    const int steps[] = {500, -50, -250, -200}; // answers after 500, 450, 200 and 0 ms
    for (size_t i = 0; i < std::size(steps); i++) {
        nowMs += steps[i];
        LetOneThrough();
        // Waits for answer i + 1 before the clock moves again, so that each delay is measured at
        // its intended time.
        ASSERT_TRUE(CollectUntil(seen, [&](const std::vector<Answer>& all) { return Quotes(all) > i; }));
    }
    EXPECT_GE(Notices(seen, "Local:CacheNotify"), 1u) << "the views are told to redraw";
    size_t nWarnings = 0;
    for (const auto& message : info->TakeMessages())
        nWarnings += message.first == 101;
    // Several slow answers still give the user a single warning.
    EXPECT_EQ(nWarnings, 1u);

    // A slow answer keeps the mode on; the same request later is answered at once while a copy refreshes.
    nowMs += 5000;
    // A code not asked for before, so the store cannot answer it and the 900 ms delay is really
    // measured.
    const std::string request = SnapshotRequest(1, "600020");
    Quote(request);
    nowMs += 900;
    LetOneThrough();
    seen.clear();
    ASSERT_TRUE(CollectUntil(seen, [](const std::vector<Answer>& all) { return Quotes(all) == 1; }));
    const std::string slow = seen.back().strBody;
    ASSERT_TRUE(market.SetQuote(1, "600020", 13.25f, 5000));
    // Long past the fresh time, so an immediate answer can only come from the slow-network mode.
    nowMs += 10000;
    const size_t nSent = Sent();
    // The gate is still shut, so the server cannot be the source of this answer.
    const Answer first = Quoted(request);
    EXPECT_EQ(first.strBody, slow) << "answered from the store before the server";
    ASSERT_TRUE(waiter.Until([&] { return Sent() == nSent + 1; })) << "a copy went to the server";
    nowMs += 1500;
    // Forgets the earlier events, so that the notice and the absence of quotes below concern the
    // copy alone.
    seen.clear();
    LetOneThrough();
    ASSERT_TRUE(CollectUntil(seen, [](const std::vector<Answer>& all) {
        return Notices(all, "Local:CacheNotify") == 1;
    }));
    EXPECT_EQ(Quotes(seen), 0u) << "the copy's answer never reaches a caller";

    OpenGate();
    nowMs += 10000;
    const Answer refreshed = Quoted(request);
    EXPECT_FLOAT_EQ(FloatAt(refreshed.strBody, 96 + 28), 13.25f) << "the copy's answer was stored";
}

TEST_F(InetQuoteCache, AMultiStockAnswerIsStoredPerStock)
{
    Start(R"({"Public":{"UserPath":"user","UserNewCache":1}})");
    const std::vector<std::pair<int, std::string>> stocks = {{1, "600000"}, {0, "000001"}, {0, "399001"}};
    std::string request(24 + 24 * stocks.size(), '\0');
    const auto put = [&](size_t nAt, uint32_t nValue, size_t nSize) {
        // Writes the low byte first: 4651 is 0x122B, so its two bytes are 2B and 12. Sizes up to 4
        // are valid, since a larger one would shift past the value's 32 bits.
        for (size_t i = 0; i < nSize; ++i)
            request[nAt + i] = char(nValue >> (8 * i));
    };
    put(0, 4651, 2);
    // Each set bit asks for one value: 0x3 for two and the 0x1 below for a third, which gives the
    // 3 * 4 bytes counted in nEntry.
    put(2, 0x3, 4); // two values
    put(6, 0x1, 4); // and one more
    put(22, uint32_t(stocks.size()), 2);
    for (size_t i = 0; i < stocks.size(); ++i) {
        put(24 + 24 * i, uint32_t(stocks[i].first), 2);
        // The code follows the two-byte market number at the start of each 24-byte record.
        request.replace(26 + 24 * i, stocks[i].second.size(), stocks[i].second);
    }
    const Answer answer = Quoted(request, 4651);
    const size_t nEntry = 68 + 3 * 4;
    // With three stocks, 26 + 3 * 80 = 266 bytes.
    ASSERT_EQ(answer.strBody.size(), 26 + nEntry * stocks.size());
    kiv::mobile::IDataService* pCache =
        core->GetDataService(static_cast<kiv::mobile::IMBClient*>(nullptr), "DataCache");
    ASSERT_NE(pCache, nullptr);
    for (size_t i = 0; i < stocks.size(); i++) {
        // Code, market and a closing 0, for example "600000,1,0".
        const std::string key = stocks[i].second + "," + std::to_string(stocks[i].first) + ",0";
        std::string buffer(4096, '\0');
        // Carries the buffer's size in and the number of bytes written out.
        unsigned nLength = static_cast<unsigned>(buffer.size());
        ASSERT_EQ(pCache->GetOpt("GetHQCacheData", 4651u, key.c_str(), buffer.data(), &nLength), 0) << key;
        ASSERT_GE(nLength, nEntry);
        // The entry is taken from the end of the stored data, whatever stands before it. In the
        // joint answer the entries start at 26, 106 and 186.
        EXPECT_EQ(buffer.substr(nLength - nEntry, nEntry), answer.strBody.substr(26 + nEntry * i, nEntry)) << key;
    }
}

TEST_F(InetQuoteCache, StocksOffScreenKeepTheirStoredAnswerWhileIndicesFollowTheTimeOut)
{
    Start(R"({"Public":{"UserPath":"user","UserNewCache":1,"UseHQDataMaintain":1}})");
    kiv::mobile::IDataService* pMaintainer =
        core->GetDataService(static_cast<kiv::mobile::IMBClient*>(nullptr), "HQDataMaintainSvr");
    ASSERT_NE(pMaintainer, nullptr);
    // The watched stock is in none of the cases below; its subscription is what makes the others
    // count as off screen.
    ASSERT_EQ(pMaintainer->SetOpt("SubscribeStock", "600001", 1, 0), 0) << "a view watches another stock";
    struct Case {
        const char* name;
        int nMarket;
        const char* lpszCode;
        bool bStoredAnswer; // a stale repeat is answered from the store
    };
    const Case cases[] = {
        {"a Shanghai stock off screen", 1, "600002", true},
        {"a Shenzhen stock off screen", 0, "000001", true},
        {"Shenzhen's component index", 0, "399001", false},
        {"Shanghai's composite index", 1, "999999", false},
        {"a block index", 1, "880001", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string request = SnapshotRequest(c.nMarket, c.lpszCode);
        const size_t nSent = Sent();
        const Answer first = Quoted(request);
        ASSERT_FALSE(first.strBody.empty());
        ASSERT_EQ(Sent(), nSent + 1);
        nowMs += 60000; // long past the snapshot's 3 s
        const Answer again = Quoted(request);
        EXPECT_EQ(again.strBody, first.strBody);
        // The market's prices do not change here, so the bodies match either way and the count
        // alone shows the source: one request if the repeat came from the store, two if it was
        // fetched again.
        EXPECT_EQ(Sent(), nSent + (c.bStoredAnswer ? 1 : 2));
    }

    // With no view open every stock follows the time-out again.
    ASSERT_EQ(pMaintainer->SetOpt("UnSubscribeStock", "600001", 1), 0);
    // An ordinary Shanghai stock like the first case, which kept its stored answer while a view
    // was open.
    const std::string request = SnapshotRequest(1, "600003");
    Quoted(request);
    nowMs += 60000;
    // Read after the store has been filled, so the one extra request expected below is the stale
    // repeat.
    const size_t nSent = Sent();
    Quoted(request);
    EXPECT_EQ(Sent(), nSent + 1);
}

} // namespace
