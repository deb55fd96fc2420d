// The application information: its folders under a test root, the user folder by user name, the machine text with
// the quote session's address, the forwarded messages; and the sessions' sinks posting to the main thread.
#include "BridgeRig.h"

#include <gtest/gtest.h>

#include "platform/AlertService.h"

#include <QThread>

#include <cerrno>
#include <cstring>
#include <thread>

using namespace bridgetest;

namespace {

TEST(BridgeAppInfo, FoldersLieUnderTheHomeAndTheWorkingOnesAreMade)
{
    UserRoot root;
    ScriptedCore core;
    SessionMgr mgr(&core);
    CAppInfo& info = mgr.AppInfo();
    const std::string home = root.Home() + "/";
    EXPECT_EQ(std::string(info.GetHomeDir()), home);
    EXPECT_EQ(std::string(info.GetResDir()), home);
    EXPECT_EQ(std::string(info.GetCachesHomeDir()), platform::UserFolders::cachesDirectory().toStdString() + "/home/");
    EXPECT_EQ(std::string(info.GetSysCfgDir()), home + "syscfg/");
    for (auto query : {&CAppInfo::GetLogDir, &CAppInfo::GetTmpDir, &CAppInfo::GetDownDir}) {
        const std::string folder = (info.*query)();
        EXPECT_TRUE(folder == home + "log/" || folder == home + "tmp/") << folder;
        EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
    }
    EXPECT_EQ(std::string(info.GetEngineCfgText()), "");
}

TEST(BridgeAppInfo, TheUserFolderFollowsTheUserNameAndTheDocumentsSwitch)
{
    struct Case {
        bool documents;
        const char* name; // nullptr: no SetUserName
        std::string folder; // under the application-support root
    };
    const std::string longName(513, 'n');
    const std::vector<Case> cases = {
        {false, nullptr, "home/user/user_guest/"},
        {true, nullptr, "user_guest/"},
        {false, "guest", "home/user/user_guest/"},
        {false, "bob", "home/user/user_bob/"},
        {true, "bob", "user_bob/"},
        {false, longName.c_str(), "home/user/user_guest/"}, // too long: unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name ? c.name : "(none)").substr(0, 20) + (c.documents ? " documents" : ""));
        UserRoot root;
        ScriptedCore core;
        SessionMgr mgr(&core);
        mgr.AppInfo().SetUseDocumentsDir(c.documents);
        if (c.name)
            mgr.AppInfo().SetUserName(c.name);
        const std::string expected = root.Support() + "/" + c.folder;
        EXPECT_FALSE(std::filesystem::exists(expected));
        EXPECT_EQ(std::string(mgr.AppInfo().GetUserDir()), expected);
        EXPECT_TRUE(std::filesystem::is_directory(expected));
    }
}

TEST(BridgeAppInfo, TheMachineTextCarriesTheQuoteSessionsAddressAndTheFirmsShortName)
{
    UserRoot root;
    ScriptedCore core;
    SessionMgr mgr(&core);
    const std::string placeholder = CAppInfo::kAddressPlaceholder;
    // The bridge's own text keeps the placeholder in the internet address's place.
    const QStringList items = SessionMgrBridge::GetMachineInfo(QStringLiteral("138"), QString(), QString(),
                                                               QStringLiteral("QS"), QStringLiteral("1.0"),
                                                               QStringLiteral("2026-01-01"))
                                  .split(QLatin1Char(';'));
    ASSERT_EQ(items.size(), 16);
    EXPECT_EQ(items[8].toStdString(), placeholder);
    EXPECT_EQ(items[12], QStringLiteral("QS_IMAC"));

    // No quote session: the placeholder becomes the empty text; no plist: the short name is empty.
    std::string text = mgr.AppInfo().GetMachineInfo();
    EXPECT_EQ(text.find(placeholder), std::string::npos);
    EXPECT_NE(text.find(";;"), std::string::npos);
    EXPECT_NE(text.find(";_IMAC;"), std::string::npos);

    root.WriteHome("user/customsetting.plist",
                   "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>QSJC</key><string>ABC</string></dict>"
                   "</plist>");
    ASSERT_TRUE(mgr.Init("1.00"));
    ASSERT_TRUE(mgr.ConnectSession(nullptr, nullptr, 0, "200"));
    core.Session("HQSession")->internetIp = "10.0.0.9";
    text = mgr.AppInfo().GetMachineInfo();
    EXPECT_NE(text.find(";10.0.0.9;"), std::string::npos) << text;
    EXPECT_NE(text.find(";ABC_IMAC;"), std::string::npos) << text;
}

struct MessageTarget : IOCtrlNotifyProtocol {
    void OnIOCtrlNotify(int nCode, const QString& text, const QVariant&) override
    {
        messages.append(QVariant(QVariantList{nCode, text}));
    }
    void OnShowToast(const QString& text, const QVariant&) override { messages.append(QVariant(QVariantList{101, text})); }
    QVariantList messages;
};

TEST(BridgeAppInfo, OnlyMessages100And101ReachTheRegisteredTargetOnTheMainThread)
{
    App();
    UserRoot root;
    ScriptedCore core;
    SessionMgr mgr(&core);
    auto target = std::make_shared<MessageTarget>();
    // Before a receiver is set, messages are lost.
    EXPECT_EQ(mgr.AppInfo().PostAppMsg(100, "early", 5, 0, 0), 0);
    {
        SessionMgrBridge bridge(&mgr);
        bridge.SetIOCtrlNotify(target);
        std::thread engine([&] {
            mgr.AppInfo().PostAppMsg(101, "", 0, 0, 0);
            mgr.AppInfo().PostAppMsg(102, "dropped", 7, 0, 0);
            mgr.AppInfo().PostAppMsg(100, "{\"DataType\":1}", 14, 0, 0);
            mgr.AppInfo().PostAppMsg(101, "\xC5\xE0", 2, 0, 0); // GB 18030 text
            mgr.AppInfo().PostAppMsg(101, "\xC5", 1, 0, 0);     // a cut character: the empty text
        });
        engine.join();
        EXPECT_TRUE(target->messages.isEmpty()); // nothing runs before the main thread does
        ASSERT_TRUE(RunUntil([&] { return target->messages.size() == 4; }));
        const QVariantList expected = {QVariantList{101u, QString()}, QVariantList{100u, QStringLiteral("{\"DataType\":1}")},
                                       QVariantList{101u, QString::fromUtf8("\xE5\x9F\xB9")},
                                       QVariantList{101u, QString()}};
        for (int i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(target->messages[i].toList()[0].toUInt(), expected[i].toList()[0].toUInt());
            EXPECT_EQ(target->messages[i].toList()[1].toString(), expected[i].toList()[1].toString());
        }
        mgr.AppInfo().PostAppMsg(100, "late", 4, 0, 0);
    }
    // The bridge went before the post ran: dropped.
    QCoreApplication::processEvents();
    EXPECT_EQ(target->messages.size(), 4);
}

// A save of the core that failed (a garbled self-selected list whose whole lines could not be written) reaches the
// user as the client's own failed saves do: one alert on the main thread with the reason.
TEST(BridgeAppInfo, ACoreSaveFailureIsToldInAnAlert)
{
    App();
    UserRoot root;
    ScriptedCore core;
    SessionMgr mgr(&core);
    QStringList alerts;
    platform::setAlertHandler([&alerts](const QString& text) {
        alerts << text;
        return 1;
    });
    std::thread engine([&] {
        mgr.AppInfo().ReportSaveFailure("\xd7\xd4\xd1\xa1\xb9\xc9", ENOSPC); // "自选股" in GBK
        mgr.AppInfo().ReportSaveFailure("\xd7\xd4\xd1\xa1\xb9\xc9", EACCES);
    });
    engine.join();
    EXPECT_TRUE(alerts.isEmpty()) << "shown on the main thread";
    EXPECT_TRUE(RunUntil([&] { return alerts.size() == 2; }));
    platform::setAlertHandler({});
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts[0], QStringLiteral("磁盘已满, 自选股未能保存"));
    EXPECT_EQ(alerts[1], QStringLiteral("自选股未能保存: ") + QString::fromLocal8Bit(std::strerror(EACCES)));
}

// A bridge whose account-server handler records where and with what it ran.
class HandlerBridge : public SessionMgrBridge {
public:
    using SessionMgrBridge::SessionMgrBridge;
    void OnTPSerNotify(int nType) override
    {
        codes.push_back(nType);
        onMain = onMain && QThread::currentThread() == QCoreApplication::instance()->thread();
    }
    std::vector<int> codes;
    bool onMain = true;
};

TEST(BridgeAppInfo, ASinkPostsItsTypeCodeToTheHandlerAndNeverReachesABridgeThatIsGone)
{
    App();
    UserRoot root;
    ScriptedCore core;
    SessionMgr mgr(&core);
    ASSERT_TRUE(mgr.Init("1.00"));
    auto bridge = std::make_unique<HandlerBridge>(&mgr);
    ASSERT_TRUE(mgr.ConnectSession(bridge.get(), SessionMgrBridge::HandlerOf(4003), 4003, "200"));
    EXPECT_EQ(SessionMgrBridge::HandlerOf(4003), &SessionMgrBridge::OnTPSerMultiNotify);
    // A sink made for the account-server handler, called from engine threads.
    CMsgNotify sink(bridge.get(), &SessionMgrBridge::OnTPSerNotify, 6);
    std::thread engine([&] {
        sink.Notify();
        sink.Notify();
    });
    engine.join();
    ASSERT_TRUE(RunUntil([&] { return bridge->codes.size() == 2; }));
    EXPECT_EQ(bridge->codes, (std::vector<int>{6, 6}));
    EXPECT_TRUE(bridge->onMain);
    std::thread late([&] { sink.Notify(); });
    late.join();
    bridge.reset();
    QCoreApplication::processEvents(); // the post finds no bridge
    for (int nType : {1, 10, 999, -1})
        EXPECT_EQ(SessionMgrBridge::HandlerOf(nType), nullptr);
}

} // namespace
