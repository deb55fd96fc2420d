// The local services over the real application core and its sessions, on the session manager's engine rig: the
// core registers and creates them, requests and pushes pass through the sessions' hooks, the scripted server
// answers what the sessions execute, and what reaches the callers is read from the core's event queue.

#include "SessionManager/AppCore/CAppCore.h"
#include "SessionManager/LocalServices/CDataCache.h"
#include "SessionManager/LocalServices/LocalDataServices.h"
#include "SessionManager/Base/Oracles.h"
#include "tests/SessionManager/LocalServices/CacheFixture.h"
#include "tests/SessionManager/LocalServices/ZipWriter.h"
#include "tests/SessionManager/SessionManager/EngineRig.h"
#include "tests/SessionManager/support/CoreHome.h"
#include "tests/SessionManager/support/NamedTQLJob.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

namespace qhtest {

// Quote requests through the redirect job: function number and target as the engine's job keeps them.
class CCacheQuoteJob : public CRigJob {
    DECLARE_RTCLASS(CCacheQuoteJob)
public:
    // The key is compared before anything is taken from args, because a va_list can be walked only
    // once: an unknown key must reach the base class with its arguments still unread. A null key
    // becomes an empty string and also goes to the base.
    void _set(const char* lpszKey, va_list args) override
    {
        const std::string key = lpszKey ? lpszKey : "";
        if (key == "ReqNo")
            m_nReqNo = va_arg(args, int);
        else if (key == "Target")
            m_nTarget = va_arg(args, int);
        else
            CRigJob::_set(lpszKey, args);
    }
    // The reported class name is the one SetUp registers this class under, not CCacheQuoteJob.
    // Serve and Executed sort jobs by that text, so a job answering with its own name would be
    // neither counted nor answered as a request.
    void _get(const char* lpszKey, va_list args) override
    {
        const std::string key = lpszKey ? lpszKey : "";
        if (key == "ReqNo")
            *va_arg(args, int*) = m_nReqNo;
        else if (key == "Target")
            *va_arg(args, int*) = m_nTarget;
        else if (key == "ObjClsName")
            *va_arg(args, const char**) = "CTAJob_Redirect";
        else
            CRigJob::_get(lpszKey, args);
    }
    int m_nReqNo = 0;
    int m_nTarget = 0;
};
IMPLEMENT_RTCLASS(CCacheQuoteJob, CRigJob)

// Named calls with their name, under the class name the cache knows them by.
class CCacheCallJob : public CNamedTQLJob {
    DECLARE_RTCLASS(CCacheCallJob)
public:
    // Overrides just the reported name; the call's name and body stay with the base class. Serve
    // depends on this text to read "Name" instead of "ReqNo" from the job.
    void _get(const char* lpszKey, va_list args) override
    {
        if (lpszKey && strcmp(lpszKey, "ObjClsName") == 0)
            *va_arg(args, const char**) = "CTAJob_InetTQL";
        else
            CNamedTQLJob::_get(lpszKey, args);
    }
};
IMPLEMENT_RTCLASS(CCacheCallJob, CNamedTQLJob)

// Pushes with the body a real link would have read from the frame.
class CCachePushJob : public CTAJob_PushingX7ByRoute {
    DECLARE_RTCLASS(CCachePushJob)
public:
    // PushBody takes two arguments, a pointer and then an unsigned length, and the order of the
    // two reads must match the caller's. The bytes are copied, so the caller's buffer may go once
    // Set returns, and a body with embedded zero bytes keeps its full length.
    void _set(const char* lpszKey, va_list args) override
    {
        if (lpszKey && strcmp(lpszKey, "PushBody") == 0) {
            const unsigned char* lpData = va_arg(args, const unsigned char*);
            const unsigned nLength = va_arg(args, unsigned);
            m_body.assign(reinterpret_cast<const char*>(lpData), nLength);
            return;
        }
        CTAJob_PushingX7ByRoute::_set(lpszKey, args);
    }
    // The pointer handed out leads into m_body, so it holds while the job lives and until PushBody
    // is set again. The length is written through an int pointer although _set reads it as
    // unsigned; a caller has to pass an int variable here.
    void _get(const char* lpszKey, va_list args) override
    {
        if (lpszKey && strcmp(lpszKey, "PushBody") == 0) {
            *va_arg(args, const unsigned char**) = reinterpret_cast<const unsigned char*>(m_body.data());
            *va_arg(args, int*) = static_cast<int>(m_body.size());
        } else if (lpszKey && strcmp(lpszKey, "ObjClsName") == 0) {
            *va_arg(args, const char**) = "CTAJob_PushingX7ByRoute";
        } else {
            CTAJob_PushingX7ByRoute::_get(lpszKey, args);
        }
    }
    std::string m_body;
};
IMPLEMENT_RTCLASS(CCachePushJob, CTAJob_PushingX7ByRoute)

} // namespace qhtest

namespace {

using namespace qhtest;
using kiv::mobile::IDataService;
using kiv::mobile::IMBClient;
using kiv::rudiv::IJob;

// The expected texts are written in UTF-8 in this source, while the core's messages are compared
// as GBK bytes, so a literal has to pass through here before the comparison.
std::string Gbk(const char* lpszUtf8)
{
    return Iconv("GBK", "UTF-8", lpszUtf8);
}

// The pointer starts as null so that a key the job leaves unanswered gives an empty string. The
// text is copied, which lets callers release the job and go on using the result.
std::string JobText(IJob* pJob, const char* lpszKey)
{
    const char* lpszText = nullptr;
    pJob->Get(lpszKey, &lpszText);
    return lpszText ? lpszText : "";
}

// Built from pointer and length rather than as a C string, since request and answer bodies are
// binary and may hold zero bytes. A null pointer or a length of 0 or less gives an empty string.
std::string JobBody(IJob* pJob)
{
    const unsigned char* lpBody = nullptr;
    int nLength = 0;
    pJob->Get("Body", &lpBody, &nLength);
    return lpBody && nLength > 0 ? std::string(reinterpret_cast<const char*>(lpBody), static_cast<size_t>(nLength))
                                 : std::string();
}

// One job the scripted server received.
struct tagSent {
    std::string cls;
    std::string name; // the call's name, or the function number of a quote request
    std::string body;
    std::string jobText;
};

// One finished job that reached the core's queue (what a caller receives).
struct tagDelivered {
    int type;
    std::string name;
    std::string body;
    std::string jobText;
    std::string errInfo;
};

// The tests lean on several of these values. NeedCache spells the name QRY.Funds while the calls
// send QRY:Funds; that call is cached and QRY:Other is not. The /web and /res entries are the
// folders the file service test fills under the home.
const char* kSysCfg = R"({"Public":{"UserPath":"user","UserNewCache":1,"NeedCache":"QRY.Funds,60000",
"FileSecurityList":"/web","ZipPackageList":"/res","PkgSignPubKeyName":"pkg.pub"}})";

class LocalServicesCore : public ::testing::Test {
protected:
    // The order matters: recording and both clocks are in place before Init, so nothing starts on
    // real time, and the three job classes are registered before the first login, so the sessions'
    // jobs are created from them. The closing Delivered call drops the events of the login, which
    // gives each test an empty queue to start with.
    void SetUp() override
    {
        g_script.recording = true;
        g_script.refuseOpens = false;
        g_script.timeOutAnswers = false;
        // The cache reads milliseconds and the core reads seconds, both from nowMs. A step of 900
        // ms is therefore visible to the cache but may leave the core's second unchanged.
        CDataCache::SetCoreClock([this] { return nowMs.load(); });
        core = std::make_unique<CAppCore>();
        core->SetClock([this] { return nowMs.load() / 1000; });
        ASSERT_EQ(core->Init(&info), 0);
        kiv::rudiv::IEngine* pEngine = core->GetSessionManager()->GetEngine();
        ASSERT_TRUE(RegisterRig(pEngine));
        CRIZaduze& engine = *static_cast<kiv::rudiv::Engine*>(pEngine)->GetEngine();
        ASSERT_TRUE(engine.SetJobRTClass("CTAJob_Redirect", RTCLASS(CCacheQuoteJob)));
        ASSERT_TRUE(engine.SetJobRTClass("CTAJob_InetTQL", RTCLASS(CCacheCallJob)));
        ASSERT_TRUE(engine.SetJobRTClass("CTAJob_PushingX7ByRoute", RTCLASS(CCachePushJob)));
        session = LoggedIn("S", "acct1");
        Delivered();
    }
    // The list of executed jobs owns a reference to each, so those are released before it is
    // cleared. The inner block gives the lock back before the queue is drained and the core shuts
    // down, as either may still touch the script.
    void TearDown() override
    {
        {
            std::lock_guard<std::mutex> hold(g_script.lock);
            for (IJob* pJob : g_script.executed)
                pJob->Release();
            g_script.executed.clear();
            g_script.recording = false;
        }
        Delivered();
        core->Exit();
        core.reset();
        // The clock is a static hook whose lambda captures this fixture. It is taken away after
        // the core is gone and before the fixture is destroyed, otherwise it would be left
        // pointing at a dead object.
        CDataCache::SetCoreClock(nullptr);
    }

    // Connect only leads to an open job in the script's list; Serve answers it with ErrType 0 and
    // passes it back to the session. Login is committed after that, once the link is up. With
    // refuseOpens set, the open would fail here instead.
    CKIVSession* LoggedIn(const char* lpszName, const char* lpszAccount)
    {
        IMBClient* pClient = core->CreateMBClient(kiv::mobile::CO_NONE, lpszName);
        pClient->SetNeedInfo(lpszAccount, "u", "b", 0);
        auto* pSession = static_cast<CKIVSession*>(pClient->GetSession());
        EXPECT_TRUE(pSession->Init(&sink, kiv::mobile::CO_NONE, "4"));
        pSession->Connect();
        Serve();
        pSession->CommitLoginSuccess();
        return pSession;
    }
    IDataService* Global(const char* lpszName)
    {
        // The cast picks the overload that takes a client; a null client asks for the core's
        // global instance rather than one belonging to a session.
        return core->GetDataService(static_cast<IMBClient*>(nullptr), lpszName);
    }

    // Requests through a session as a caller makes them.
    void Quote(int nFunc, const std::string& body, CKIVSession* pSession = nullptr)
    {
        pSession = pSession ? pSession : session;
        IJob* pJob = pSession->CreateJob("CTAJob_Redirect", 0, 5);
        ASSERT_NE(pJob, nullptr);
        pJob->Set("ReqNo", nFunc);
        pJob->Set("Target", 0);
        // Set takes variable arguments, so nothing converts them to the expected types: the body
        // must be passed as an unsigned char pointer and an unsigned length, not as a size_t.
        pJob->Set("Body", reinterpret_cast<const unsigned char*>(body.data()), static_cast<unsigned>(body.size()));
        pSession->Execute(pJob);
        // Drops the reference CreateJob gave to this caller. The job lives on as long as the
        // session, the script or the queue holds its own.
        pJob->Release();
    }
    void Call(const std::string& name, const std::string& body, CKIVSession* pSession)
    {
        IJob* pJob = pSession->CreateJob("CTAJob_InetTQL", 0, 5);
        ASSERT_NE(pJob, nullptr);
        pJob->Set("Name", name.c_str());
        pJob->Set("Body", reinterpret_cast<const unsigned char*>(body.data()), static_cast<unsigned>(body.size()));
        pSession->Execute(pJob);
        pJob->Release();
    }

    // Answers what the sessions executed, oldest first, until nMax requests are answered; requests get
    // answer(sent) as body.
    std::vector<tagSent> Serve(const std::function<std::string(const tagSent&)>& answer = nullptr,
                               size_t nMax = 1000)
    {
        std::vector<tagSent> sent;
        while (sent.size() < nMax) {
            // The lock covers just the removal from the list. Answering a job calls into the
            // session, which may execute further jobs into the same list, and std::mutex cannot be
            // taken twice by one thread. Jobs added that way are picked up by later rounds of this
            // loop.
            IJob* pJob = nullptr;
            {
                std::lock_guard<std::mutex> hold(g_script.lock);
                if (g_script.executed.empty())
                    break;
                pJob = g_script.executed.front();
                g_script.executed.erase(g_script.executed.begin());
            }
            const std::string cls = JobText(pJob, "ObjClsName");
            // Requests alone are added to sent and so count towards nMax. With nMax 1, opens and
            // timer jobs ahead of the first request are still handled on the way, and the loop
            // stops right after that request's answer.
            if (cls == "CTAJob_Redirect" || cls == "CTAJob_InetTQL") {
                int nReqNo = 0;
                pJob->Get("ReqNo", &nReqNo);
                sent.push_back({cls, cls == "CTAJob_InetTQL" ? JobText(pJob, "Name") : std::to_string(nReqNo),
                                JobBody(pJob), JobText(pJob, "JobDataString")});
                if (sent.size() > 1000) {
                    ADD_FAILURE() << "the sessions keep executing requests";
                    pJob->Release();
                    break;
                }
                const std::string reply = answer ? answer(sent.back()) : std::string();
                pJob->Set("Body", reinterpret_cast<const unsigned char*>(reply.data()),
                          static_cast<unsigned>(reply.size()));
                pJob->Set("ErrType", 0);
            } else if (cls == "CTAJob_OpenEx" || cls == "CTAJob_Open") {
                pJob->Set("ErrType", g_script.refuseOpens ? 1 : 0);
                pJob->Set("ErrInfo", g_script.refuseOpens ? "refused" : "");
                g_script.opens++;
            }
            // Timer jobs are released without telling the session, so Serve fires no session
            // timers. For other jobs the owner is found through the engine client; if no session
            // matches, the job is just released.
            if (cls != "CTAJob_Time") {
                kiv::rudiv::IClient* pEngineClient = nullptr;
                pJob->Get("Client", &pEngineClient);
                auto* pManager = static_cast<CKIVSSManager*>(core->GetSessionManager());
                if (auto* pOwner = static_cast<CKIVSession*>(pManager->FindSession(pEngineClient)))
                    pOwner->JobQueueNotify(pJob);
            }
            pJob->Release();
        }
        return sent;
    }
    // Requests waiting for the server (the sessions' timer jobs left out).
    size_t Executed()
    {
        std::lock_guard<std::mutex> hold(g_script.lock);
        size_t n = 0;
        for (IJob* pJob : g_script.executed) {
            const std::string cls = JobText(pJob, "ObjClsName");
            n += cls == "CTAJob_Redirect" || cls == "CTAJob_InetTQL" ? 1 : 0;
        }
        return n;
    }
    // Empties the core's queue.
    std::vector<tagDelivered> Delivered()
    {
        // A popped event hands over a reference to its job, so text and body are copied out first
        // and the job is released after. Events without a job are dropped, and the event is reset
        // so that no old pointer is carried into the next pop.
        std::vector<tagDelivered> out;
        kiv::mobile::tagEventInfo event{};
        auto* pManager = static_cast<CKIVSSManager*>(core->GetSessionManager());
        while (pManager->PopEvent(event)) {
            if (event.pJob) {
                out.push_back({event.nEventType, JobText(event.pJob, "Name"), JobBody(event.pJob),
                               JobText(event.pJob, "JobDataString"), JobText(event.pJob, "ErrInfo")});
                event.pJob->Release();
            }
            event = {};
        }
        return out;
    }
    // Keeps answers to callers: events of type 16, minus the core's own notices, whose names start
    // with "Local:". The rfind with position 0 is a prefix test, so "Local:" further inside a name
    // does not count.
    static std::vector<std::string> Bodies(const std::vector<tagDelivered>& delivered)
    {
        std::vector<std::string> bodies;
        for (const auto& d : delivered)
            if (d.type == 16 && d.name.rfind("Local:", 0) != 0)
                bodies.push_back(d.body);
        return bodies;
    }
    static int Named(const std::vector<tagDelivered>& delivered, const std::string& name)
    {
        int n = 0;
        for (const auto& d : delivered)
            n += d.name == name ? 1 : 0;
        return n;
    }
    std::vector<std::pair<int, std::string>> Warnings()
    {
        std::vector<std::pair<int, std::string>> out;
        for (auto& message : info.TakeMessages())
            if (message.first == 101)
                out.push_back(message);
        return out;
    }

    // info is built from home, so home has to be declared first. nowMs is atomic because the clock
    // lambdas may be called from the caller threads as well as from the test's own.
    CoreHome home{kSysCfg};
    TestAppInfo info{home};
    RecordingSink sink;
    std::atomic<int64_t> nowMs{1'700'000'000'000};
    std::unique_ptr<CAppCore> core;
    CKIVSession* session = nullptr;
};

TEST_F(LocalServicesCore, TheCoreRegistersTheServicesAndMakesTheGlobalOnes)
{
    const struct {
        const char* lpszService;
        const char* lpszClass;
    } cases[] = {
        {"DataCache", "CDataCache"},
        {"PushMsgBackSvc", "CPushMsgBackSvc"},
        {"FileSecurityMagSvc", "CFileSecurityMagSvc"},
        {"TPConTestSvc", "CTPConTestSvc"},
    };
    for (const auto& c : cases) {
        IDataService* pService = Global(c.lpszService);
        ASSERT_NE(pService, nullptr) << c.lpszService;
        EXPECT_STREQ(pService->GetReflexClass()->lpszClassName, c.lpszClass);
        EXPECT_STREQ(pService->GetReflexClass()->lpszServiceName, c.lpszService);
        EXPECT_EQ(Global(c.lpszService), pService) << "one global instance";
    }
    EXPECT_TRUE(std::filesystem::exists(std::string(core->GetCachePath()) + "CacheData.db"));
    EXPECT_TRUE(std::filesystem::exists(std::string(core->GetLogPath()) + "DataCache.log"));
}

TEST_F(LocalServicesCore, FreshAnswersComeFromTheStoreAndIdenticalStaleRequestsAreMerged)
{
    const std::string request = StockRequest(4650, 1, "600000");
    Quote(4650, request);
    auto sent = Serve([](const tagSent&) { return std::string("first"); });
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, request);
    auto delivered = Delivered();
    EXPECT_EQ(Bodies(delivered), std::vector<std::string>{"first"});
    EXPECT_EQ(delivered[0].jobText.find("CacheFlag"), std::string::npos);

    nowMs += 2000; // within the 3 s of 4650
    Quote(4650, request);
    EXPECT_EQ(Executed(), 0u) << "a fresh answer never reaches the server";
    delivered = Delivered();
    ASSERT_EQ(Bodies(delivered), std::vector<std::string>{"first"});
    EXPECT_NE(delivered[0].jobText.find("\"CacheFlag\":1"), std::string::npos) << delivered[0].jobText;

    // The stored answer is now 7 s old, past the 3 s limit, so the first of the six requests must
    // go to the server again.
    nowMs += 5000;
    for (int i = 0; i < 6; i++)
        Quote(4650, request);
    EXPECT_EQ(Executed(), 2u) << "one request out, four parked behind it, the sixth over the limit";
    // The two server answers spread over six callers: the first one serves its own request and the
    // four parked behind it, the second serves the sixth request, 5 + 1 = 6.
    sent = Serve([](const tagSent&) { return std::string("second"); });
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(Bodies(Delivered()), std::vector<std::string>(6, "second"));
}

TEST_F(LocalServicesCore, ALostLinkIsAnsweredFromTheStoreWithAWarning)
{
    const std::string request = StockRequest(4650, 0, "000001");
    Quote(4650, request);
    Serve([](const tagSent&) { return std::string("stored"); });
    Delivered();
    // Throws away messages from before the loss, so the count of one warning below belongs to this
    // test's step alone.
    info.TakeMessages();

    nowMs += 60000; // long stale
    // The loss is played by handing the session a Closed job directly, the same way Serve hands
    // back answered ones.
    IJob* pClosed = session->CreateJob("CTAJob_Closed", 0, 0);
    session->JobQueueNotify(pClosed);
    pClosed->Release();
    ASSERT_FALSE(session->IsConnected());
    {
        // The reconnect's open stays unanswered.
        std::lock_guard<std::mutex> hold(g_script.lock);
        for (IJob* pJob : g_script.executed)
            pJob->Release();
        g_script.executed.clear();
    }
    Delivered();
    Quote(4650, request);
    EXPECT_EQ(Executed(), 0u);
    EXPECT_EQ(Bodies(Delivered()), std::vector<std::string>{"stored"});
    const auto warnings = Warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].second, Gbk("当前网络或服务器异常,显示为缓存数据,请检查网络!"));

    // The clock has not moved since the first warning, so this request falls inside the 4 s pause:
    // the stored answer is delivered again, but silently.
    Quote(4650, request);
    EXPECT_EQ(Bodies(Delivered()), std::vector<std::string>{"stored"});
    EXPECT_TRUE(Warnings().empty()) << "at most one warning in 4 s";
}

TEST_F(LocalServicesCore, WeakNetworkAnswersFirstAndRefreshesBehindUnseen)
{
    nowMs += 5000;
    // Four different stock codes keep the requests from being merged, so four separate answers can
    // be timed.
    for (int i = 0; i < 4; i++)
        Quote(4650, StockRequest(4650, 1, "60000" + std::to_string(i)));
    ASSERT_EQ(Executed(), 4u);
    // The four requests were sent at the same moment and are answered oldest first, one per Serve
    // call. To give a later request a shorter time the clock has to run backwards: 500, then 500 -
    // 50 = 450, 450 - 250 = 200, and 200 - 200 = 0.
    const int steps[] = {500, -50, -250, -200}; // answers after 500, 450, 200 and 0 ms
    for (int step : steps) {
        nowMs += step;
        Serve([](const tagSent&) { return std::string("a"); }, 1);
    }
    auto delivered = Delivered();
    EXPECT_GE(Named(delivered, "Local:CacheNotify"), 1) << "the views are told to redraw";
    const auto warnings = Warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].second, Gbk("当前网络质量较差,部分数据为历史缓存,请注意!"));

    // A slow answer keeps the mode on; the same request later is answered at once while a copy refreshes.
    nowMs += 5000;
    const std::string request = StockRequest(4650, 1, "700000");
    Quote(4650, request);
    nowMs += 900;
    Serve([](const tagSent&) { return std::string("slow"); });
    Delivered();
    // At 10 s the stored answer is well past the 3 s limit of 4650. Outside weak network mode this
    // request would wait for the server; here "slow" is delivered before Serve has run at all.
    nowMs += 10000;
    Quote(4650, request);
    EXPECT_EQ(Bodies(Delivered()), std::vector<std::string>{"slow"}) << "answered before the server";
    nowMs += 1500;
    const auto sent = Serve([](const tagSent&) { return std::string("refreshed"); });
    ASSERT_EQ(sent.size(), 1u);
    // The mark in the job's data tells the copy from a caller's request. The body is unchanged, so
    // the copy's answer can be stored for the same request.
    EXPECT_EQ(sent[0].jobText, R"({"AnsType":"CacheReq"})");
    EXPECT_EQ(sent[0].body, request);
    delivered = Delivered();
    EXPECT_TRUE(Bodies(delivered).empty()) << "the copy's answer never reaches a caller";
    EXPECT_EQ(Named(delivered, "Local:CacheNotify"), 1);

    nowMs += 10000;
    Quote(4650, request);
    EXPECT_EQ(Bodies(Delivered()), std::vector<std::string>{"refreshed"}) << "the copy's answer was stored";
    Serve();
}

TEST_F(LocalServicesCore, CallersOnSeveralThreadsEachGetOneAnswer)
{
    constexpr int kThreads = 4;
    constexpr int kRequests = 40;
    // A thread counts itself out only after its last Quote has returned. The serving loop reads
    // this counter first and the waiting requests second, so seeing zero in both means that no
    // caller can add another request.
    std::atomic<int> running{kThreads};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; t++)
        callers.emplace_back([&, t] {
            // The sum modulo 5 gives five stock codes shared by the four threads, shifted by one
            // per thread. The same request is thus often open in several threads at once, which is
            // what brings about merging.
            for (int i = 0; i < kRequests; i++)
                Quote(4650, StockRequest(4650, 1, "60000" + std::to_string((t + i) % 5)));
            --running;
        });
    // The server answers while the callers still send, so answers, merges and fresh hits interleave.
    while (running.load() > 0 || Executed() > 0)
        Serve([](const tagSent& sent) { return "answer " + sent.body.substr(4, 6); });
    for (std::thread& caller : callers)
        caller.join();
    // A last round after the joins, when no other thread is sending. The answer text takes 6
    // characters from offset 4 of the request, where the stock code stands, so a body shows which
    // code it was made for.
    Serve([](const tagSent& sent) { return "answer " + sent.body.substr(4, 6); });
    const auto bodies = Bodies(Delivered());
    EXPECT_EQ(bodies.size(), static_cast<size_t>(kThreads * kRequests));
    for (const std::string& body : bodies)
        EXPECT_EQ(body.rfind("answer 60000", 0), 0u) << body;
    EXPECT_EQ(static_cast<CDataCache*>(Global("DataCache"))->JobViews(), 0u) << "no job is held after its answer";
}

TEST_F(LocalServicesCore, NamedAnswersAreKeptPerAccount)
{
    CKIVSession* pOther = LoggedIn("T", "acct2");
    Delivered();
    // Name and body are the same for both accounts, so the account is the one thing that can tell
    // the stored answers apart. Without it in the key, the second call would receive "funds of
    // acct1" and Serve would see no request.
    Call("QRY:Funds", "same body", session);
    Serve([](const tagSent&) { return std::string("funds of acct1"); });
    Call("QRY:Funds", "same body", pOther);
    const auto sent = Serve([](const tagSent&) { return std::string("funds of acct2"); });
    EXPECT_EQ(sent.size(), 1u) << "another account's stored answer is not used";
    Call("QRY:Funds", "same body", session);
    Call("QRY:Funds", "same body", pOther);
    EXPECT_EQ(Executed(), 0u);
    EXPECT_EQ(Bodies(Delivered()),
              (std::vector<std::string>{"funds of acct1", "funds of acct2", "funds of acct1", "funds of acct2"}));
    Call("QRY:Other", "same body", session);
    EXPECT_EQ(Executed(), 1u) << "a name the list leaves out is never cached";
    Serve();
}

TEST_F(LocalServicesCore, MultiStockAnswersAreFoundPerStockAndClearingEmptiesTheStore)
{
    const std::vector<MaskStock> stocks = {{1, "600000"}, {0, "000001"}, {0, "399001"}};
    Quote(4651, MaskRequest(0x3, 0x1, stocks));
    const std::string answer = MaskAnswer(0x3, 0x1, stocks);
    Serve([&](const tagSent&) { return answer; });
    IDataService* pCache = Global("DataCache");
    // One stock takes 68 fixed bytes plus the data its two masks select, and the entries follow a
    // 26-byte head. Stock i therefore starts at 26 + nEntry * i, so the second one starts at 26 +
    // nEntry.
    const size_t nEntry = 68 + GetMaskDataLen(0x3, 0x1);
    for (size_t i = 0; i < stocks.size(); i++) {
        const std::string key = stocks[i].strCode + "," + std::to_string(stocks[i].nMarket) + ",0";
        std::string buffer(4096, '\0');
        // The length works both ways: it goes in as the buffer's capacity and comes back as the
        // bytes written, so it must be set anew before each lookup.
        unsigned nLength = static_cast<unsigned>(buffer.size());
        ASSERT_EQ(pCache->GetOpt("GetHQCacheData", 4651u, key.c_str(), buffer.data(), &nLength), 0) << key;
        ASSERT_GE(nLength, nEntry);
        // The entry is compared from the end of the result, because the lookup may put other bytes
        // in front of it; the check before this one keeps the subtraction from wrapping below
        // zero.
        EXPECT_EQ(buffer.substr(nLength - nEntry, nEntry), answer.substr(26 + nEntry * i, nEntry)) << key;
    }
    pCache->SetOpt("ClearCache");
    std::string buffer(4096, '\0');
    unsigned nLength = static_cast<unsigned>(buffer.size());
    // The lookup returns 0 for a hit and 1 once the entry is gone, here for the first stock, which
    // was found in the loop above.
    EXPECT_EQ(pCache->GetOpt("GetHQCacheData", 4651u, "600000,1,0", buffer.data(), &nLength), 1);
    nowMs += 1000;
    Quote(4651, MaskRequest(0x3, 0x1, stocks));
    EXPECT_EQ(Executed(), 1u) << "nothing stored after clearing";
    Serve();
}

TEST_F(LocalServicesCore, PushesAskingForAReceiptGetOne)
{
    // A receipt needs three things together: push type 105, a JSON object as body, and recv_type
    // 1. The second row has a quote inside the id, which must be escaped again in the receipt; the
    // last two rows are text that is not JSON and JSON that is not an object.
    const struct {
        int nType;
        std::string body;
        std::string receipt; // empty: none is sent
    } cases[] = {
        {105, R"({"recv_type":1,"content":"m17"})", R"([{"msg_id": "m17"}])"},
        {105, R"({"recv_type":1,"content":"a\"b"})", R"([{"msg_id": "a\"b"}])"},
        {105, R"({"recv_type":0,"content":"m17"})", ""},
        {104, R"({"recv_type":1,"content":"m17"})", ""},
        {105, "not json", ""},
        {105, R"([1,2])", ""},
    };
    for (const auto& c : cases) {
        IJob* pPush = session->CreateJob("CTAJob_PushingX7ByRoute", 0, 0);
        ASSERT_NE(pPush, nullptr);
        pPush->Set("PushType", c.nType);
        pPush->Set("PushBody", reinterpret_cast<const unsigned char*>(c.body.data()),
                   static_cast<unsigned>(c.body.size()));
        session->JobQueueNotify(pPush);
        pPush->Release();
        const auto sent = Serve([](const tagSent&) { return std::string(); });
        if (c.receipt.empty()) {
            EXPECT_TRUE(sent.empty()) << c.body;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << c.body;
        EXPECT_EQ(sent[0].cls, "CTAJob_InetTQL");
        EXPECT_EQ(sent[0].name, "CMS.1040");
        EXPECT_EQ(sent[0].body, c.receipt);
    }
    const auto delivered = Delivered();
    EXPECT_EQ(Named(delivered, "Local:PushMsgBackSvc"), 0) << "good receipts post no error notice";
}

TEST_F(LocalServicesCore, FilesOfTheHomeComeThroughTheService)
{
    // The service reads its lists at creation: the package and files exist before it does.
    std::filesystem::create_directories(home.Path("res/skin"));
    ASSERT_TRUE(WriteZip(home.Path("res/skin/skin.zip"), {{"a.png", "packed a", Z_DEFLATED, ""}}));
    home.Write("web/page.html", "plain page");
    // A separate instance is created here, since the core's global one may have read its lists
    // before these files were written. Being a local, it is destroyed before TearDown shuts the
    // core down.
    auto service = std::unique_ptr<IDataService>(CFileSecurityMagSvc::CreateReflexObject(nullptr, core.get()));
    const std::string root = core->GetHomePath();
    const struct {
        std::string path;
        std::string expected;
    } cases[] = {
        {"res/skin/a.png", "packed a"},
        {"web/page.html", "plain page"},
        {"res/skin/missing.png", "<-1>"},
        {"other/x.txt", "<-1>"},
        {"web/../../outside.txt", "<-1>"},
    };
    for (const auto& c : cases) {
        std::string buffer(256, '\0');
        // A negative result carries no bytes and is shown as "<n>", so a refusal cannot be
        // mistaken for file text. Otherwise n is the file's length, and the rest of the 256-byte
        // buffer is cut off.
        const int n = service->GetOpt("GetFile", (root + c.path).c_str(), buffer.data(), 256);
        EXPECT_EQ(n < 0 ? "<" + std::to_string(n) + ">" : buffer.substr(0, static_cast<size_t>(n)), c.expected)
            << c.path;
    }
    EXPECT_EQ(service->GetOpt("OtherKey"), 0);
}

TEST_F(LocalServicesCore, TheConnectionTestOpensOneSessionUntilItConnects)
{
    IMBClient* pCaller = core->FindIMBClientByName("S");
    ASSERT_NE(pCaller, nullptr);
    auto* pTest = static_cast<CTPConTestSvc*>(pCaller->GetDataService("TPConTestSvc"));
    ASSERT_NE(pTest, nullptr);
    pTest->SetOpt("ClusterID", "6");
    g_script.refuseOpens = true;
    // Set back to zero so that the open from the fixture's own login is not counted as one of the
    // connection test's.
    g_script.opens = 0;
    EXPECT_EQ(pTest->Commit(1, "", 0), 0);
    IMBClient* pTestClient = core->FindIMBClientByName("TPConTestSvc");
    ASSERT_NE(pTestClient, nullptr);
    // Kept from before the refusals: the later check that this same pointer is connected shows
    // that the retry used the existing session.
    ISession* pTestSession = pTestClient->GetSession();
    Serve();
    const int nFirst = g_script.opens;
    EXPECT_GE(nFirst, 1);
    EXPECT_EQ(pTest->Commit(2, "", 0), 0) << "a second start while testing does nothing";
    Serve();
    EXPECT_EQ(g_script.opens, nFirst);
    EXPECT_EQ(core->FindIMBClientByName("TPConTestSvc"), pTestClient) << "one test session";
    EXPECT_TRUE(pTest->IsTesting());
    EXPECT_EQ(Named(Delivered(), "Local:ConnectOk"), 0);

    // The core's tick tries again once more than 10 s have passed.
    nowMs += 10'000;
    core->OnTimer();
    Serve();
    EXPECT_EQ(g_script.opens, nFirst);
    g_script.refuseOpens = false;
    nowMs += 1'000;
    core->OnTimer();
    Serve();
    EXPECT_GT(g_script.opens, nFirst);
    EXPECT_TRUE(pTestSession->IsConnected());
    EXPECT_FALSE(pTest->IsTesting());
    const auto delivered = Delivered();
    ASSERT_EQ(Named(delivered, "Local:ConnectOk"), 1);
    for (const auto& d : delivered) {
        if (d.name == "Local:ConnectOk") {
            EXPECT_EQ(d.errInfo, Gbk("服务器链接成功"));
        }
    }
    EXPECT_TRUE(pTestSession->IsLogin());
    EXPECT_STREQ(pTestClient->GetKIVID(), "ClientTPTest");
    EXPECT_EQ(pTestClient->GetQSID(), 999);
    // Looks for cluster 6, the one given to the service through ClusterID at the top of the test.
    bool bStored = false;
    for (const tagBestHost& record : static_cast<CKIVSSManager*>(core->GetSessionManager())->GetBestHostRecords())
        bStored = bStored || record.ClusterID == 6;
    EXPECT_TRUE(bStored) << "the cluster's best host is stored";

    // A new start reuses the test client.
    EXPECT_EQ(pTest->Commit(3, "", 0), 0);
    EXPECT_EQ(core->FindIMBClientByName("TPConTestSvc"), pTestClient);
    Serve();
}

} // namespace
