// Job calls over a scripted session: the job index and key, what each member sets on its job, refusals before a
// login commit, the empty body, the page request text and the stream delegate.
#include "BridgeRig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

using namespace bridgetest;

namespace {

// A bridge with one connected session, type 6, whose jobs are kept for inspection. The tests read
// what a call put on its job and whether the bridge kept the record. The session starts without a
// login commit, so tests that need ordinary calls accepted set committed themselves.
struct BridgeJobCalls : ::testing::Test {
    void SetUp() override
    {
        App();
        ASSERT_TRUE(mgr.Init("1.00"));
        ASSERT_TRUE(mgr.ConnectSession(&bridge, &SessionMgrBridge::OnTPSerNotify, 6, "200"));
        session = core.Session("TPSerSession");
    }
    SessionCallParamPtr Record(const char* tag)
    {
        // No Sel is set, because these tests compare the record's identity and never answer it;
        // the tag merely tells records apart.
        auto cb = std::make_shared<SessionCallParam>();
        cb->Param = QString::fromLatin1(tag);
        return cb;
    }

    UserRoot root;
    ScriptedCore core;
    // Takes the core's address, as the bridge below takes the manager's, so the declaration order
    // is also the required order of construction.
    SessionMgr mgr{&core};
    SessionMgrBridge bridge{&mgr};
    ScriptedSession* session = nullptr;
};

enum class Member { Call, CallGBK, Login, LoginGBK, Data };

// One call and what it must leave behind. A result of 1 means accepted and 0 refused; body is null
// where no job is expected.
struct Step {
    Member member;
    const char* name;
    std::string text;
    int type;
    bool commit; // commit the session's login before the call
    int64_t result;
    uint32_t index;   // job index after the call
    const char* body; // the job's body when accepted
    uint32_t jobType;
};

TEST_F(BridgeJobCalls, CallsAreKeyedByTheirIndexAndOnlyAcceptedOnesKeepTheirRecord)
{
    const std::string chinese = "\xE4\xB8\xAD"; // 中: GBK D6 D0
    // The rows depend on each other through the running job index: f1 is refused but uses 1, so
    // the first login gets 2, and f4 gets 5 because the three empty calls before it used nothing.
    // Moving or adding a row changes the indexes after it.
    const std::vector<Step> steps = {
        // Before the commit only login jobs pass; the refused call still uses its index.
        {Member::Call, "f1", "a=1", 6, false, 0, 1, nullptr, 0},
        {Member::LoginGBK, "login", chinese, 6, false, 1, 2, "\xD6\xD0", 2},
        {Member::CallGBK, "f2", chinese, 6, false, 0, 3, nullptr, 0},
        {Member::Login, "login", "x", 6, false, 1, 4, "x", 2},
        // Empty name or text: nothing used.
        {Member::Call, "f3", "", 6, true, 0, 4, nullptr, 0},
        {Member::Call, "", "a", 6, true, 0, 4, nullptr, 0},
        {Member::Data, "d", "", 6, true, 0, 4, nullptr, 0},
        // After the commit; a text GBK cannot hold whole is refused as an empty one is, nothing used.
        {Member::Call, "f4", "b=2", 6, true, 1, 5, "b=2", 5},
        {Member::CallGBK, "f5", "\xF0\x9F\x98\x80", 6, true, 0, 5, nullptr, 0},
        {Member::LoginGBK, "login", "a\xF0\x9F\x98\x80", 6, true, 0, 5, nullptr, 0},
        {Member::Data, "d", std::string("\0\1\2", 3), 6, true, 1, 6, nullptr, 5},
        // No session of the code: index used, nothing kept.
        {Member::Call, "f6", "c", 2, true, 0, 7, nullptr, 0},
    };
    std::map<std::string, int64_t> expectedKeys;
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.name) + " '" + s.text + "'");
        // The commit is sticky: nothing sets it back, so a row with false must come before the
        // first row with true.
        if (s.commit)
            session->committed = true;
        const size_t nJobsBefore = session->jobs.size();
        const size_t nRecordsBefore = bridge.JobCBs().size();
        const QString name = QString::fromLatin1(s.name);
        // The length is passed explicitly, because one row starts with a zero byte, at which a
        // plain C string would end.
        const QString text = QString::fromUtf8(s.text.data(), static_cast<qsizetype>(s.text.size()));
        auto cb = Record(s.name);
        // Starts at a value that no row expects, so a switch branch that failed to set it would be
        // noticed.
        int64_t result = -1;
        switch (s.member) {
        case Member::Call: result = bridge.CallTQL(name, text, s.type, cb); break;
        case Member::CallGBK: result = bridge.CallTQLGBK(name, text, s.type, cb); break;
        case Member::Login: result = bridge.LoginTQL(name, text, s.type, cb); break;
        case Member::LoginGBK: result = bridge.LoginTQLGBK(name, text, s.type, cb); break;
        case Member::Data:
            result = bridge.CallTQLData(name, QByteArray::fromStdString(s.text), s.type, cb);
            break;
        }
        EXPECT_EQ(result, s.result);
        EXPECT_EQ(bridge.JobCurIndex(), s.index);
        const QString key = QString::number(s.index);
        // A refusal must leave both counts as they were. That includes f6, which uses index 7
        // although no session of type 2 is connected.
        if (s.result != 1) {
            EXPECT_EQ(session->jobs.size(), nJobsBefore);
            EXPECT_EQ(bridge.JobCBs().size(), nRecordsBefore);
            continue;
        }
        ASSERT_EQ(session->jobs.size(), nJobsBefore + 1);
        const FakeJob& job = *session->jobs.back();
        EXPECT_EQ(job.className, "CTAJob_InetTQL");
        // The job carries the index that also forms the record's key; this is how an answer finds
        // its caller again.
        EXPECT_EQ(job.jobData, s.index);
        // Login calls give their job type 2 and the other calls type 5. The event handlers tell a
        // login's answer from an ordinary one by this number.
        EXPECT_EQ(job.Int("JobType"), static_cast<int>(s.jobType));
        EXPECT_EQ(job.Value("Name"), s.name);
        if (s.member == Member::Data) {
            // Compared with the row's text and not with s.body, which is null here: the three
            // bytes begin with a zero, so a C string would compare as empty.
            EXPECT_EQ(job.Value("Body"), s.text);
            EXPECT_EQ(job.Value("JobDataString"), "CallINetDataJob");
        } else {
            // For the GBK login this is the converted text: the three UTF-8 bytes E4 B8 AD must
            // arrive as the two bytes D6 D0.
            EXPECT_EQ(job.Value("Body"), s.body);
            EXPECT_FALSE(job.Has("JobDataString"));
        }
        ASSERT_EQ(bridge.JobCBs().count(key), 1u);
        EXPECT_EQ(bridge.JobCBs().at(key), cb); // the record itself
    }
    // The dispatch takes a record out once.
    EXPECT_NE(bridge.TakeJobCB(QStringLiteral("2")), nullptr);
    EXPECT_EQ(bridge.TakeJobCB(QStringLiteral("2")), nullptr);
}

TEST_F(BridgeJobCalls, APageCallCarriesItsRequestTextAndAMissingRecordGivesZeros)
{
    session->committed = true;
    HQCacheReqParam page;
    page.pageID = 3;
    page.batchID = 7;
    page.viewID = 2;
    // In the request text PageID, ViewID and GetCache are quoted, while BatchID is a bare number.
    // A null page, as in the second call, gives the same shape filled with zeros.
    ASSERT_EQ(bridge.CallTQL(QStringLiteral("hq"), QStringLiteral("q"), &page, true, 6, nullptr), 1);
    EXPECT_EQ(session->jobs.back()->Value("JobDataString"),
              R"({"PageID":"3","BatchID":7,"ViewID":"2","GetCache":"1"})");
    ASSERT_EQ(bridge.CallTQL(QStringLiteral("hq"), QStringLiteral("q"), nullptr, false, 6, nullptr), 1);
    EXPECT_EQ(session->jobs.back()->Value("JobDataString"),
              R"({"PageID":"0","BatchID":0,"ViewID":"0","GetCache":"0"})");
    // The largest 64-bit value must come out digit for digit. A number routed through a double
    // would be rounded, since a double holds whole numbers exactly only up to 2^53.
    page.batchID = UINT64_MAX;
    EXPECT_EQ(PageRequestText(&page, false),
              QByteArray(R"({"PageID":"3","BatchID":18446744073709551615,"ViewID":"2","GetCache":"0"})"));
    EXPECT_EQ(bridge.JobCBs().size(), 0u); // a missing record keeps no key
}

TEST_F(BridgeJobCalls, AStreamDelegateTakesTheCallWithoutAJob)
{
    session->committed = true;
    // The optional return decides who handles the call: a value ends it there and becomes its
    // result, while an empty optional hands it back to the bridge.
    struct Delegate : KivSZCloudeSDKProtocol {
        std::optional<int64_t> DelegateHQStream(const QString& name, const QByteArray&, int nType,
                                                const SessionCallParamPtr&) override
        {
            seen = name + QString::number(nType);
            return answer;
        }
        std::optional<int64_t> answer = 0;
        QString seen;
    };
    auto delegate = std::make_shared<Delegate>();
    bridge.SetSZCloudeSDKNotify(delegate);
    // This 0 is the delegate's own answer passed through and not a refusal; the delegate did see
    // the call, and the job index stays at 0.
    EXPECT_EQ(bridge.CallHQStream(QStringLiteral("s"), QByteArray("x"), 6, nullptr), 0);
    EXPECT_EQ(delegate->seen, QStringLiteral("s6"));
    EXPECT_TRUE(session->jobs.empty());
    EXPECT_EQ(bridge.JobCurIndex(), 0u);
    // A delegate that leaves the call, or one that is gone, lets the data call go.
    delegate->answer.reset();
    EXPECT_EQ(bridge.CallHQStream(QStringLiteral("s"), QByteArray("x"), 6, nullptr), 1);
    // The test's pointer is the owner being given up here. The next call becomes an ordinary data
    // job, so the bridge must not keep the delegate alive by itself.
    delegate.reset();
    EXPECT_EQ(bridge.CallHQStream(QStringLiteral("s"), QByteArray("y"), 6, nullptr), 1);
    ASSERT_EQ(session->jobs.size(), 2u);
    EXPECT_EQ(session->jobs.back()->Value("JobDataString"), "CallINetDataJob");
}

TEST_F(BridgeJobCalls, ADisconnectedSessionIsAskedToConnectBeforeTheJob)
{
    session->committed = true;
    session->connected = false;
    // Connecting in SetUp may already have been counted, so the test compares against this number
    // and not against an absolute one.
    const int nBefore = session->connects;
    EXPECT_EQ(bridge.CallTQL(QStringLiteral("f"), QStringLiteral("t"), 6, nullptr), 1);
    EXPECT_EQ(session->connects, nBefore + 1);
    // With the job class unknown no job can be made and the call gives 0, but its index is already
    // used: the first call took 1, this one 2.
    session->knownClass = false;
    EXPECT_EQ(bridge.CallTQL(QStringLiteral("f"), QStringLiteral("t"), 6, nullptr), 0);
    EXPECT_EQ(bridge.JobCurIndex(), 2u);
}

// Every job call keeps its record with the type code of the session running the job: closing that session drops
// the records of its calls in flight and lets go of them, so their callers can never be called; the records of
// the other sessions stay until their own session closes.
TEST_F(BridgeJobCalls, ClosingASessionDropsTheRecordsOfItsCallsInFlight)
{
    // Type 6 is connected by SetUp, so with these three each type code in the call table has a
    // session.
    for (int nType : {0, 3, 4})
        ASSERT_TRUE(mgr.ConnectSession(&bridge, SessionMgrBridge::HandlerOf(nType), nType, "200"));
    // Commits the login on each session, so that no call in the table is refused for want of one.
    for (auto& [name, client] : core.clients)
        client->session.committed = true;
    const QString caches = QString::fromUtf8(mgr.AppInfo().GetCachesHomeDir());
    // The two transfers name files in this folder. The Caches path already ends in a separator,
    // which is why "tmp" is appended without one.
    std::filesystem::create_directories(caches.toStdString() + "tmp");
    HQCacheReqParam page;
    const QByteArray data("q");
    using Start = std::function<int64_t(const SessionCallParamPtr&)>;
    struct Call {
        const char* name;
        int type;
        Start start;
    };
    // The type column must match the code passed inside each lambda, because records are grouped
    // by it below. By code there are two calls for 3, two for 4, five for 0 and two for 6.
    const std::vector<Call> calls = {
        {"5x check", 3, [&](auto& cb) { return int64_t{bridge.Call5xHCheck(1, QStringLiteral("a"), 3, cb)}; }},
        {"5x job", 3, [&](auto& cb) { return int64_t{bridge.Call5xHJob(2, QStringLiteral("b"), 3, cb)}; }},
        {"handshake", 4, [&](auto& cb) { return int64_t{bridge.Call5xhSSLShake(4, cb)}; }},
        {"touch", 4, [&](auto& cb) { return int64_t{bridge.Call5xhSSLTouch(4, cb)}; }},
        {"raw", 0, [&](auto& cb) { return bridge.CallRaw(10003, QString(), data, 0, cb); }},
        {"redirect", 0, [&](auto& cb) { return bridge.CallRedirectJob(4650, 0, 0, data, 0, cb); }},
        {"redirect page", 0, [&](auto& cb) { return bridge.CallRedirectJob(4650, 0, 0, data, &page, true, 0, cb); }},
        {"redirect oper", 0,
         [&](auto& cb) { return bridge.CallRedirectJob(4650, 0, 0, data, &page, true, QStringLiteral("o"), 0, cb); }},
        {"redirect maintainer", 0, [&](auto& cb) { return bridge.CallRedirectJob(4650, 0, 0, data, 0, cb, true); }},
        {"download", 6,
         [&](auto& cb) { return bridge.DownLoadFile(caches + QStringLiteral("tmp/d.bin"), QStringLiteral("/d"), 6, cb); }},
        {"upload", 6,
         [&](auto& cb) { return bridge.UpLoadFile(caches + QStringLiteral("tmp/u.bin"), QStringLiteral("/u"), 1, 6, cb); }},
    };
    int nCalled = 0;
    // Weak pointers let the test see whether the bridge let go of a record; a shared one held here
    // would keep it alive and hide a leftover reference.
    std::map<int, std::vector<std::weak_ptr<SessionCallParam>>> inFlight; // by type code
    std::map<int, std::vector<QString>> keys;
    for (const Call& call : calls) {
        auto cb = std::make_shared<SessionCallParam>();
        cb->Sel = [&nCalled](const QVariantMap&, const QVariant&) { ++nCalled; };
        ASSERT_EQ(call.start(cb), 1) << call.name;
        // Valid only straight after an accepted call, while the current index is still the one
        // that call was given.
        const QString key = QString::number(bridge.JobCurIndex());
        ASSERT_EQ(bridge.JobCBs().count(key), 1u) << call.name;
        inFlight[call.type].push_back(cb);
        keys[call.type].push_back(key);
    }

    const std::vector<std::pair<int, std::function<void()>>> quits = {
        {3, [&] { bridge.JYQuit(3); }},
        {4, [&] { bridge.JYQuit(4); }},
        {0, [&] { bridge.HQQuit(); }},
        {6, [&] { bridge.TPSerQuit(); }},
    };
    // Starts at 11, one record per call, and must fall to 9, 7, 2 and 0 as types 3, 4, 0 and 6 are
    // closed in turn.
    size_t nLeft = bridge.JobCBs().size();
    for (const auto& [nType, quit] : quits) {
        SCOPED_TRACE(nType);
        quit();
        // Lets work that the quit left for the main thread finish before the records are checked.
        QCoreApplication::processEvents();
        for (const QString& key : keys[nType])
            EXPECT_EQ(bridge.JobCBs().count(key), 0u) << key.toStdString();
        for (const std::weak_ptr<SessionCallParam>& cb : inFlight[nType])
            EXPECT_TRUE(cb.expired()) << "the bridge still holds a record of a closed session";
        nLeft -= keys[nType].size();
        EXPECT_EQ(bridge.JobCBs().size(), nLeft) << "the records of the other sessions stay";
    }
    // Closing drops the records silently: none of the callers gets a last answer, not even a
    // failure.
    EXPECT_EQ(nCalled, 0);
}

} // namespace
