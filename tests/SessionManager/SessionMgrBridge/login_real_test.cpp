// The account-server login and file transfers over the real session core and real sockets: the bridge logs in to
// the loopback Inet server's account service through a relay that cuts links on cue, and moves files through
// the server's file store.
#include "LoginRig.h"

#include "platform/KeyStore.h"
#include "platform/NotificationCenter.h"
#include "tests/SessionManager/SessionManager/EngineRig.h"
#include "tests/SessionManager/support/AccountService.h"
#include "tests/SessionManager/support/InetHome.h"
#include "util/KivKeychain.h"
#include "support/Patience.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

using namespace bridgetest;
using Fields = qhtest::AccountService::Fields;

namespace {

// Turns the main thread until the condition holds; false when it never does within a minute, so that a broken
// link fails rather than hangs.
template <class Cond>
bool Until(Cond cond)
{
    // A steady clock keeps the limit right even if the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + support::kPatience;
    // The condition is tested before the deadline, so one that already holds returns true at once
    // without turning the event loop.
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The engine and the server work on threads of their own; the short sleep leaves them time
        // instead of spinning on an idle event loop.
        QThread::msleep(2);
    }
    return true;
}

// A home whose cluster "200" is the loopback server behind a relay; the server keeps its files in "store/".
class RealLogin : public ::testing::Test {
protected:
    // Builds from the outside in: key store, home folders, server, relay, engine settings, and
    // only then the manager and the bridge, so that what they read is in place first. After a
    // failed ASSERT here the test body is skipped but TearDown still runs.
    void SetUp() override
    {
        App();
        ASSERT_TRUE(keys.isValid());
        // Keys go into this test's temporary folder, so runs share nothing with each other or with
        // the user's own key store.
        platform::setKeyStore(std::make_shared<platform::FileKeyStore>(keys.path()));
        root.WriteHome("syscfg.json", R"({"Public":{"UserPath":"user"}})");
        std::filesystem::create_directories(root.Home() + "/Certificate");
        std::filesystem::create_directories(root.Home() + "/store");
        server = std::make_unique<loopkit::CInetServer>(root.Home() + "/Certificate/", qhtest::SessionInetSettings(),
                                                        root.Home() + "/store/");
        ASSERT_TRUE(server->Ready() && server->Start());
        relay = std::make_unique<loopkit::CCutRelay>(server->Port());
        ASSERT_TRUE(relay->Start());
        // The settings name the relay's port and not the server's, so the session's links pass
        // through the relay and can be cut or refused by the test. The relay must have started
        // before its port is written here.
        root.WriteHome("syscfg/rudiv.xml", qhtest::InetEngineXml({relay->Port()}, "200"));
        accounts = std::make_unique<qhtest::AccountService>(*server);
        qhtest::g_script.recording = false;
        mgr = std::make_unique<SessionMgr>();
        bridge = std::make_unique<SessionMgrBridge>(mgr.get());
        ASSERT_TRUE(bridge->Init(QStringLiteral("1.00")));
        // The login notification goes into the same journal as the caller's answers, which lets a
        // test check the order between the two.
        observer = platform::NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("MSG_TPSER_LOGIN_OK"), [this](const QString& name, const QVariantMap&) {
                journal.push_back(name.toStdString());
            });
    }
    void TearDown() override
    {
        // The observer captures this, so it goes before the objects it could still report on. The
        // bridge is then destroyed before the manager whose pointer it was given.
        platform::NotificationCenter::defaultCenter().removeObserver(observer);
        bridge.reset();
        mgr.reset();
        QCoreApplication::processEvents();
        // The server is null if SetUp stopped at an earlier ASSERT.
        if (server)
            server->Stop(); // its connections end before the account service their scripts fill goes
        platform::setKeyStore(nullptr);
    }
    SessionCallParamPtr Caller()
    {
        auto cb = std::make_shared<SessionCallParam>();
        cb->Sel = [this](const QVariantMap& event, const QVariant&) {
            answers.push_back(event);
            // Notes whether the session still exists at the moment of the call, which cannot be
            // found out afterwards. The tests use it to show that an answer arrives before its
            // session is destroyed.
            journal.push_back(mgr->FindSession(6) ? "call with session" : "call without session");
        };
        return cb;
    }
    static QString GuestText()
    {
        // MachineInfo carries a placeholder that the bridge replaces with the internet address
        // before sending. LoginType 99 marks this first text; a login with a token sends 2
        // instead.
        return logintest::CheckText({{QStringLiteral("InputZH"), QStringLiteral("guest")},
                                     {QStringLiteral("MachineInfo"), QStringLiteral("7;m;***wwipreplaceflag****;e")},
                                     {QStringLiteral("SSOMode"), QStringLiteral("2")},
                                     {QStringLiteral("LoginType"), QStringLiteral("99")},
                                     {QStringLiteral("MobileMachineInfo"), QStringLiteral("mm")},
                                     {QStringLiteral("CHANNEL"), QStringLiteral("2")}});
    }

    UserRoot root;
    QTemporaryDir keys;
    std::unique_ptr<loopkit::CInetServer> server;
    std::unique_ptr<loopkit::CCutRelay> relay;
    std::unique_ptr<qhtest::AccountService> accounts;
    std::unique_ptr<SessionMgr> mgr;
    std::unique_ptr<SessionMgrBridge> bridge;
    std::vector<QVariantMap> answers;
    std::vector<std::string> journal;
    int observer = 0;
};

TEST_F(RealLogin, GuestLoginCommitsAndLogsInAgainWithItsTokenAfterTheLinkIsCut)
{
    ASSERT_EQ(bridge->TPSerLogin(QStringLiteral("ACL.checkuser"), GuestText(), Caller(), QStringLiteral("200")), 6);
    // Waits for the notification and not for the answer, because the notification comes last; the
    // answer is then certain to be in the list.
    ASSERT_TRUE(Until([&] { return !journal.empty() && journal.back() == "MSG_TPSER_LOGIN_OK"; }));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].value(QStringLiteral("ERR_CODE")).toInt(), 0);
    EXPECT_EQ(journal, (std::vector<std::string>{"call with session", "MSG_TPSER_LOGIN_OK"}));
    EXPECT_TRUE(mgr->FindSession(6)->IsEverLogin());
    EXPECT_EQ(bridge->GetToken(6), QStringLiteral("TOKEN-1"));

    // The server saw exactly the caller's text, the address filled in.
    QString sent = GuestText();
    // Makes the same replacement as the bridge does, with the address it reports, so the
    // comparison below covers the complete text, field order included.
    sent.replace(QStringLiteral("***wwipreplaceflag****"), bridge->GetInternetIP(6));
    ASSERT_EQ(accounts->RawChecks().size(), 1u);
    EXPECT_EQ(QString::fromUtf8(accounts->RawChecks()[0].c_str()), sent);

    // The link goes; the session reconnects by itself and the bridge logs in with the token, silently for the
    // caller's failures but with the answer as before.
    relay->CutAll();
    ASSERT_TRUE(Until([&] { return answers.size() == 2; }));
    // Two checks in total: the caller's own and the one the bridge built after the cut.
    ASSERT_EQ(accounts->Checks().size(), 2u);
    const std::string address = bridge->GetInternetIP(6).toStdString();
    // Compared with the first text, the account and machine fields are kept, LoginType goes from
    // 99 to 2, and Token, OID, PTYPE and PTOKEN are added. The token is the one the first answer
    // gave.
    EXPECT_EQ(accounts->Checks()[1], (Fields{{"InputZH", "guest"},
                                             {"Token", "TOKEN-1"},
                                             {"MachineInfo", "7;m;" + address + ";e"},
                                             {"SSOMode", "2"},
                                             {"LoginType", "2"},
                                             {"OID", "OID-1"},
                                             {"MobileMachineInfo", "mm"},
                                             {"PTYPE", "-1"},
                                             {"PTOKEN", ""},
                                             {"CHANNEL", "2"}}));
    for (const QVariantMap& answer : answers)
        EXPECT_FALSE(answer.contains(QStringLiteral("CON_ERR")));
    // The second answer's token replaces the first, so a further reconnect would have to use
    // TOKEN-2.
    EXPECT_EQ(bridge->GetToken(6), QStringLiteral("TOKEN-2"));
    bridge->TPSerQuit();
    EXPECT_EQ(mgr->FindSession(6), nullptr);
}

TEST_F(RealLogin, AnAnswerWithoutTokenResendsTheFirstTextAfterTheLinkIsCut)
{
    // Must be set before the login: without a token in the answer the bridge has nothing to build
    // a token login from, so it falls back on the caller's text.
    accounts->GiveTokens(false);
    ASSERT_EQ(bridge->TPSerLogin(QStringLiteral("ACL.checkuser"), GuestText(), Caller(), QStringLiteral("200")), 6);
    ASSERT_TRUE(Until([&] { return answers.size() == 1; }));
    relay->CutAll();
    ASSERT_TRUE(Until([&] { return answers.size() == 2; }));
    const std::vector<std::string> raw = accounts->RawChecks();
    ASSERT_EQ(raw.size(), 2u);
    // Equal down to the last byte, so the repeated text also has the address filled in and not the
    // placeholder.
    EXPECT_EQ(raw[1], raw[0]);
}

TEST_F(RealLogin, ARefusedAccountIsReportedBeforeTheSessionIsDestroyed)
{
    // An account the service refuses. The link itself works, so this failure comes as an answer
    // and not as a connect error.
    const QString text = logintest::CheckText({{QStringLiteral("InputZH"), QStringLiteral("mallory")},
                                               {QStringLiteral("LoginType"), QStringLiteral("99")}});
    ASSERT_EQ(bridge->TPSerLogin(QStringLiteral("ACL.checkuser"), text, Caller(), QStringLiteral("200")), 6);
    // Waits for both effects, since the session goes only after the caller has been told; checking
    // right after the answer could still find it.
    ASSERT_TRUE(Until([&] { return !answers.empty() && !mgr->FindSession(6); }));
    // A single entry shows two things: the session was there during the call, and no login
    // notification was posted.
    EXPECT_EQ(journal, (std::vector<std::string>{"call with session"}));
    EXPECT_FALSE(bridge->TPSerLoginRecord().has_value());
}

TEST_F(RealLogin, ALinkThatFailsBeforeTheCommitIsReportedOnceAndANewStartWorks)
{
    // The relay turns links away from the start, so the login fails at connecting, before any
    // request could reach the account service.
    relay->Refuse(true);
    ASSERT_EQ(bridge->TPSerLogin(QStringLiteral("ACL.checkuser"), GuestText(), Caller(), QStringLiteral("200")), 6);
    ASSERT_TRUE(Until([&] { return !answers.empty(); }));
    EXPECT_EQ(answers[0].value(QStringLiteral("CON_ERR")), 6);
    EXPECT_TRUE(answers[0].contains(QStringLiteral("ERR_INFO")));
    // Checked without a further wait: when the caller's answer is seen, the failed session is
    // already gone.
    EXPECT_EQ(mgr->FindSession(6), nullptr);
    relay->Refuse(false);
    // The failed attempt must leave no state that blocks a new one, so the same call returns 6
    // again.
    ASSERT_EQ(bridge->TPSerLogin(QStringLiteral("ACL.checkuser"), GuestText(), Caller(), QStringLiteral("200")), 6);
    ASSERT_TRUE(Until([&] { return !journal.empty() && journal.back() == "MSG_TPSER_LOGIN_OK"; }));
    ASSERT_EQ(answers.size(), 2u) << "one failure, one success";
}

TEST_F(RealLogin, ALoginInTheBackgroundTellsTheServerAndTheOfflineNoticeNamesTheDevice)
{
    // The value comes first and the key second; the value is what the offline notice must carry as
    // DEVICE_TOKEN.
    ASSERT_TRUE(KivKeychain::setValue(QStringLiteral("KivMac_REAL-ID"), QStringLiteral("KIVIDFV_MAC")));
    bridge->EnterBackground(); // no session yet: only the state is kept
    ASSERT_EQ(bridge->TPSerLogin(QStringLiteral("ACL.checkuser"), GuestText(), Caller(), QStringLiteral("200")), 6);
    auto noticed = [&](const std::string& name) {
        // The server's side adds notices while the main thread looks for them, so the list is read
        // under its lock and the text is returned as a copy.
        std::lock_guard<std::mutex> hold(accounts->lock);
        for (const auto& notice : accounts->notices) {
            if (notice.first == name)
                return notice.second;
        }
        return std::string();
    };
    // The background state was set before there was a session, so this notice can be sent only
    // once the login has given the bridge one.
    ASSERT_TRUE(Until([&] { return !noticed("NsSvc:ChangeUserState").empty(); }));
    // Logging out is what sends the device notice. The wait that follows is needed because the
    // notice travels over the real link.
    bridge->TPSerLogoutWithDict({}, Caller());
    ASSERT_TRUE(Until([&] { return !noticed("PUL.device_offline").empty(); }));
    EXPECT_EQ(noticed("PUL.device_offline"), R"([{"DEVICE_TOKEN":"KivMac_REAL-ID"}])");
}

TEST_F(RealLogin, FilesGoUpAndComeBackThroughTheServersStore)
{
    ASSERT_EQ(bridge->TPSerLogin(QStringLiteral("ACL.checkuser"), GuestText(), Caller(), QStringLiteral("200")), 6);
    ASSERT_TRUE(Until([&] { return !journal.empty() && journal.back() == "MSG_TPSER_LOGIN_OK"; }));

    const QString caches = QString::fromUtf8(mgr->AppInfo().GetCachesHomeDir());
    std::filesystem::create_directories(caches.toStdString() + "tmp");
    // 3 << 20 is 3,145,728 bytes. They may start uninitialized because the generator overwrites
    // the whole buffer.
    QByteArray data(3 << 20, Qt::Uninitialized);
    // The fixed seed gives the same content on each run, so a failure can be repeated.
    QRandomGenerator generator(7);
    // The range is counted in 32-bit words: 3,145,728 / 4 = 786,432 with no remainder, so no byte
    // stays unset.
    generator.fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
    QFile out(caches + QStringLiteral("tmp/up.bin"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(data);
    // Closing flushes the buffered data, so the upload reads the complete file.
    out.close();

    std::vector<QVariantMap> done;
    auto record = std::make_shared<SessionCallParam>();
    // One record serves both transfers, so done[0] is the upload's answer and done[1] the
    // download's.
    record->Sel = [&](const QVariantMap& event, const QVariant&) { done.push_back(event); };
    ASSERT_EQ(bridge->UpLoadFile(caches + QStringLiteral("tmp/up.bin"), QStringLiteral("/users/a/up.bin"), 1, 6, record),
              1);
    ASSERT_TRUE(Until([&] { return done.size() == 1; }));
    EXPECT_EQ(done[0].value(QStringLiteral("ERR_TYPE")).toInt(), 0) << done[0].value("ERR_INFO").toString().toStdString();
    // The server path that the store reported for the file.
    EXPECT_TRUE(done[0].value(QStringLiteral("KEY_DATA")).toString().endsWith(QStringLiteral("|users|a|up.bin")))
        << done[0].value(QStringLiteral("KEY_DATA")).toString().toStdString();

    ASSERT_EQ(bridge->DownLoadFile(caches + QStringLiteral("tmp/down.bin"), QStringLiteral("/users/a/up.bin"), 6,
                                   record),
              1);
    ASSERT_TRUE(Until([&] { return done.size() == 2; }));
    EXPECT_EQ(done[1].value(QStringLiteral("ERR_TYPE")).toInt(), 0) << done[1].value("ERR_INFO").toString().toStdString();
    EXPECT_FALSE(done[1].contains(QStringLiteral("KEY_DATA")));
    QFile in(caches + QStringLiteral("tmp/down.bin"));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would try to print both three-megabyte buffers
    // on a mismatch.
    EXPECT_TRUE(in.readAll() == data);

    // A page cannot name a file outside the core's Caches home, by "..", by an absolute path or by a link.
    std::filesystem::create_directory_symlink(root.Home(), caches.toStdString() + "tmp/out");
    // Taken after the two good transfers, so that the last check can show that none of the refused
    // calls below moved it.
    const uint32_t nIndex = bridge->JobCurIndex();
    // The absolute path is one inside the test's own folder, where whatever is written is found.
    const QString absolute = QString::fromStdString(root.dir.path("escape.bin"));
    // The first path climbs out of the Caches home, since two ".." undo more than the one "tmp";
    // the last names the Caches folder itself, which is not a file.
    for (const QString& path : {caches + QStringLiteral("tmp/../../escape.bin"), absolute,
                                caches + QStringLiteral("tmp/out/syscfg.json"), caches}) {
        EXPECT_EQ(bridge->DownLoadFile(path, QStringLiteral("/users/a/up.bin"), 6, record), 0) << path.toStdString();
        EXPECT_EQ(bridge->UpLoadFile(path, QStringLiteral("/users/a/up.bin"), 1, 6, record), 0) << path.toStdString();
    }
    // Walks the test's whole folder for a stray file. The iterator does not follow directory links
    // by default, so the link made above cannot send it round in a loop.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.dir.dir()))
        EXPECT_NE(entry.path().filename(), "escape.bin") << entry.path();
    // Nor can a download replace the core's configuration or add a root key it would trust: downloads land only
    // in the Caches home's tmp folder.
    for (const QString& path : {caches + QStringLiteral("syscfg.json"), caches + QStringLiteral("tmp/../syscfg.json"),
                                caches + QStringLiteral("Certificate/evil.pfx"), caches + QStringLiteral("tmp")})
        EXPECT_EQ(bridge->DownLoadFile(path, QStringLiteral("/users/a/up.bin"), 6, record), 0) << path.toStdString();
    EXPECT_EQ(bridge->JobCurIndex(), nIndex) << "refused before the index is used";
}

} // namespace
