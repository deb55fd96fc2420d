// The HTTP-carried trade calls, the TQ check and the file-transfer jobs over a recording core: the bodies and
// options each job gets, which type codes may transfer files, and what commits and quits touch.
#include "LoginRig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace bridgetest;
using namespace logintest;

namespace {

// Each test gets its own root, core, manager and bridge, so the job index and the open sessions
// start afresh. Calls go in through the bridge, and the tests read what came out from the jobs
// that the recording session keeps.
class TradeCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        ASSERT_TRUE(mgr.Init("1.00"));
    }
    // Connects a session of the given type and looks it up in the core by the name of its kind. A
    // refused connection gives null, so callers assert on the result before they use it.
    RecordingSession* Open(int nType)
    {
        if (!mgr.ConnectSession(&bridge, SessionMgrBridge::HandlerOf(nType), nType, "200"))
            return nullptr;
        return core.Session(SessionKindOf(nType)->name);
    }
    SessionCallParamPtr Record()
    {
        auto cb = std::make_shared<SessionCallParam>();
        // An empty handler is enough here: these tests read the jobs sent and play no answers
        // back.
        cb->Sel = [](const QVariantMap&, const QVariant&) {};
        return cb;
    }

    // The order matters: the manager keeps a pointer to the core and the bridge one to the
    // manager, and members are destroyed in reverse order, so the bridge goes first.
    UserRoot root;
    RecordingCore core;
    SessionMgr mgr{&core};
    SessionMgrBridge bridge{&mgr};
};

TEST_F(TradeCalls, FiveXCallsSendTheirDataAsGbk)
{
    RecordingSession* pSession = Open(3);
    ASSERT_NE(pSession, nullptr);
    // The second case tells the encodings apart: its four characters make 2+1+2+2 = 7 bytes in
    // GBK, while UTF-8 would need 3+1+3+3 = 10.
    const struct {
        const char* what;
        QString data;
        std::string body;
    } cases[] = {
        {"ascii", QStringLiteral("F1=1&F2=ab"), "F1=1&F2=ab"},
        {"chinese", QStringLiteral("名=张三"), "\xC3\xFB=\xD5\xC5\xC8\xFD"},
    };
    for (const auto& c : cases) {
        // The check goes out although no login is committed yet; its job has type 2, where the
        // ordinary call further down has type 5.
        ASSERT_TRUE(bridge.Call5xHCheck(7001, c.data, 3, Record())) << c.what;
        FakeJob* pJob = pSession->Last();
        EXPECT_EQ(pJob->className, "CTAJob_5xHttp");
        EXPECT_EQ(pJob->Int("JobType"), 2);
        // The job carries the index just used. The bridge files the callback under the same number
        // as text, which is how an answer finds its caller.
        EXPECT_EQ(pJob->jobData, bridge.JobCurIndex());
        EXPECT_EQ(pJob->sets.front(), "FuncID=7001") << c.what;
        EXPECT_EQ(pJob->Body(), c.body) << "no trailing zero: " << c.what;
        EXPECT_EQ(pJob->sets.size(), 2u) << c.what;
    }

    // Empty data, and data GBK cannot hold whole (never sent cut short): refused before the index is used.
    const uint32_t nIndex = bridge.JobCurIndex();
    // A null string and an empty one are different in Qt, so both are tried. U+1F600 has no GBK
    // form, whether it stands between plain letters or alone.
    EXPECT_FALSE(bridge.Call5xHCheck(1, QString(), 3, Record()));
    EXPECT_FALSE(bridge.Call5xHJob(1, QString(""), 3, Record()));
    EXPECT_FALSE(bridge.Call5xHCheck(1, QStringLiteral("ab\U0001F600cd"), 3, Record()));
    EXPECT_FALSE(bridge.Call5xHJob(1, QStringLiteral("\U0001F600"), 3, Record()));
    EXPECT_EQ(bridge.JobCurIndex(), nIndex);

    // An ordinary call waits for the committed login; the index is used all the same.
    EXPECT_FALSE(bridge.Call5xHJob(9, QStringLiteral("x"), 3, Record()));
    // Unlike the refusals above, this one comes after the index was taken: the number goes up by
    // one, but no callback may stay filed under it.
    EXPECT_EQ(bridge.JobCurIndex(), nIndex + 1);
    EXPECT_FALSE(bridge.JobCBs().count(QString::number(nIndex + 1)));
    // The last argument is the session type, 3. The 5 before it is the number that ends the
    // client's need info.
    bridge.JYLoginSuccess(QStringLiteral("K"), QStringLiteral("u"), QStringLiteral("b"), 5, 3);
    EXPECT_EQ(core.Client("JY5xHSession")->needInfo, "K|u|b|5");
    ASSERT_TRUE(bridge.Call5xHJob(9, QStringLiteral("x"), 3, Record()));
    EXPECT_EQ(pSession->Last()->Int("JobType"), 5);
    EXPECT_TRUE(bridge.JobCBs().count(QString::number(bridge.JobCurIndex())));
}

TEST_F(TradeCalls, HandshakeAndTouchAreBareLoginJobsThatAlwaysUseAnIndex)
{
    RecordingSession* pSession = Open(4);
    ASSERT_NE(pSession, nullptr);
    ASSERT_TRUE(bridge.Call5xhSSLShake(4, Record()));
    EXPECT_EQ(pSession->Last()->className, "CTAJob_5xhSSLShake");
    ASSERT_TRUE(bridge.Call5xhSSLTouch(4, Record()));
    EXPECT_EQ(pSession->Last()->className, "CTAJob_5xhSSLTouch");
    EXPECT_EQ(pSession->Last()->Int("JobType"), 2);
    EXPECT_TRUE(pSession->Last()->sets.empty());
    const uint32_t nIndex = bridge.JobCurIndex();
    // With only type 4 open, the call for type 3 fails, yet its index is spent. Code that compares
    // indexes must not take a gap for a job that was sent.
    EXPECT_FALSE(bridge.Call5xhSSLShake(3, Record())) << "no session of type 3";
    EXPECT_EQ(bridge.JobCurIndex(), nIndex + 1);
}

TEST_F(TradeCalls, CommitsAndQuitsTouchOnlyTheirOwnKinds)
{
    for (int nType : {2, 3, 4, 5})
        ASSERT_NE(Open(nType), nullptr);
    // Type 5 is not committed by this call. The next one, for type 4, shows that the same call
    // does commit a session of its own kind.
    bridge.JYLoginSuccess(QStringLiteral("K"), QStringLiteral("u"), QStringLiteral("b"), 1, 5);
    EXPECT_FALSE(core.Session("TPJYSession")->committed);
    bridge.JYLoginSuccess(QStringLiteral("K"), QStringLiteral("u"), QStringLiteral("b"), 1, 4);
    EXPECT_TRUE(core.Session("XY5xHSession")->committed);
    bridge.TQLoginSuccess(QStringLiteral("T"), QStringLiteral("u"), QStringLiteral("b"), 2);
    EXPECT_EQ(core.Client("TQSession")->needInfo, "T|u|b|2");

    // The null request must still give the job a body, hence the "0".
    ASSERT_TRUE(bridge.CallTQCheck(QStringLiteral("TQ.check"), QString(), Record()));
    EXPECT_EQ(core.Session("TQSession")->Last()->Body(), "0") << "an empty request goes as \"0\"";
    EXPECT_EQ(core.Session("TQSession")->Last()->Int("JobType"), 2);

    // Types 2 and 5 are left open by this quit, and type 3 is closed by it. The TQ session needs
    // its own quit, below.
    bridge.JYQuit(2);
    EXPECT_NE(core.Session("TQSession"), nullptr);
    bridge.JYQuit(5);
    EXPECT_NE(core.Session("TPJYSession"), nullptr);
    bridge.JYQuit(3);
    EXPECT_EQ(core.Session("JY5xHSession"), nullptr);
    bridge.TQQuit();
    EXPECT_EQ(core.Session("TQSession"), nullptr);
    bridge.JYSetBranchID(12, 4); // no engine client under the recording session: nothing happens
}

TEST_F(TradeCalls, TransfersGoOnlyThroughTheirSessionKindsWithTheirOptions)
{
    const std::string caches = mgr.AppInfo().GetCachesHomeDir();
    // The test makes the folder but not f.bin itself, so a job is accepted here without the local
    // file being there.
    std::filesystem::create_directories(caches + "tmp");
    const QString local = QString::fromStdString(caches + "tmp/f.bin");
    // Codes whose kinds carry no transfers, with 2999 just below the accepted 3000 and a negative
    // one. The refusal is 0 and leaves the index alone.
    for (int nType : {1, 3, 4, 5, 8, 10, 2999, -1}) {
        const uint32_t nIndex = bridge.JobCurIndex();
        EXPECT_EQ(bridge.DownLoadFile(local, QStringLiteral("/a"), nType, Record()), 0) << nType;
        EXPECT_EQ(bridge.UpLoadFile(local, QStringLiteral("/a"), 1, nType, Record()), 0) << nType;
        EXPECT_EQ(bridge.JobCurIndex(), nIndex) << nType;
    }
    for (int nType : {0, 2, 6, 7, 9, 3000, 5001}) {
        RecordingSession* pSession = Open(nType);
        ASSERT_NE(pSession, nullptr) << nType;
        // Set by hand, because no login runs in this test and the transfers go out as ordinary
        // jobs of type 5.
        pSession->committed = true;
        EXPECT_EQ(bridge.DownLoadFile(local, QStringLiteral("/d\\x/y"), nType, Record()), 1) << nType;
        EXPECT_EQ(pSession->Last()->className, "CTAJob_TFSDownLoadEx");
        EXPECT_EQ(pSession->Last()->Int("JobType"), 5);
        // The engine reaches the file through the home's folder, by its name there.
        EXPECT_EQ(pSession->Last()->sets,
                  (std::vector<std::string>{"TFSParamLocalFolder=" + caches, "TFSParam=/d\\x/y|tmp/f.bin"}));
    }
    // The session of type 6, still open from the loop above; the uploads below go through it.
    RecordingSession* pSession = core.Session("TPSerSession");
    // Worked through: 256 is 0x100, whose low byte is 0; 0x1ff keeps 0xff, which is 255; -1 has
    // all bits set and gives 255 as well.
    const struct {
        int64_t cover;
        int flag;
    } covers[] = {{1, 1}, {256, 0}, {0, 0}, {0x1ff, 255}, {-1, 255}}; // the low byte goes
    for (const auto& c : covers) {
        EXPECT_EQ(bridge.UpLoadFile(local, QStringLiteral("/u"), c.cover, 6, Record()), 1);
        EXPECT_EQ(pSession->Last()->className, "CTAJob_TFSUpLoadEx");
        // The vectors are compared whole, so the order of the options counts too. An upload has
        // the flag as a third part of TFSParam and two options more than a download.
        EXPECT_EQ(pSession->Last()->sets,
                  (std::vector<std::string>{"TFSParamLocalFolder=" + caches,
                                            "TFSParam=/u|tmp/f.bin|" + std::to_string(c.flag), "RateControl=37",
                                            "TFSParamFlag=1"}))
            << c.cover;
    }
    // Empty paths: refused before the index is used.
    const uint32_t nIndex = bridge.JobCurIndex();
    // One call lacks the local path and the other the remote one; either is enough for a refusal.
    EXPECT_EQ(bridge.DownLoadFile(QString(), QStringLiteral("/a"), 6, Record()), 0);
    EXPECT_EQ(bridge.UpLoadFile(local, QString(), 1, 6, Record()), 0);
    EXPECT_EQ(bridge.JobCurIndex(), nIndex);
}

// Uploads send only what the home's pages own, whoever asks: the core's configuration, key file, device identity,
// root keys and user folders share the Caches home with them and never leave, by name, ".." or a link.
TEST_F(TradeCalls, UploadsSendNothingOfTheCoresFiles)
{
    RecordingSession* pSession = Open(6);
    ASSERT_NE(pSession, nullptr);
    pSession->committed = true;
    std::filesystem::create_directories(mgr.AppInfo().GetCachesHomeDir());
    // canonical needs an existing folder, so the home is made first. It also resolves links in the
    // home's own path, so that the paths built from it below hold only the links this test makes.
    const std::filesystem::path home = std::filesystem::canonical(mgr.AppInfo().GetCachesHomeDir());
    for (const char* name : {"syscfg.json", "syscfg/rudiv.xml", "qinghe-Engine.cu.ini", "system.uid",
                             "Certificate/HQ.pfx", "user/user_guest/system.uid", "tmp/mine.bin",
                             "webApp/app/sdx/fxcp.html"}) {
        // An ofstream does not create folders, so the parents come first. With the files really
        // there, a refusal below cannot be put down to a missing file.
        std::filesystem::create_directories((home / name).parent_path());
        std::ofstream(home / name) << "x";
    }
    // Both links lie in tmp, from where uploads are allowed, but lead to files that must stay. A
    // test of the path's text alone would let them through.
    std::filesystem::create_symlink(home / "system.uid", home / "tmp/uid.bin");
    std::filesystem::create_directory_symlink(home / "Certificate", home / "tmp/certs");
    const QString base = QString::fromStdString(home.string()) + QLatin1Char('/');
    const uint32_t nIndex = bridge.JobCurIndex();
    // Plain names come first, then ".." out of an allowed folder, then the two links, and last the
    // allowed folders themselves, which are not files to send.
    for (const char* name : {"syscfg.json", "syscfg/rudiv.xml", "qinghe-Engine.cu.ini", "system.uid",
                             "Certificate/HQ.pfx", "user/user_guest/system.uid", "tmp/../syscfg.json",
                             "webApp/../system.uid", "tmp/uid.bin", "tmp/certs/HQ.pfx", "tmp", "webApp"}) {
        EXPECT_EQ(bridge.UpLoadFile(base + QString::fromUtf8(name), QStringLiteral("/u"), 1, 6, Record()), 0) << name;
        // The same paths are refused as download targets, so a transfer cannot overwrite these
        // files either.
        EXPECT_EQ(bridge.DownLoadFile(base + QString::fromUtf8(name), QStringLiteral("/d"), 6, Record()), 0) << name;
    }
    EXPECT_EQ(bridge.JobCurIndex(), nIndex) << "refused before the index is used";
    // The pages' data folder and their own folder still go up.
    for (const char* name : {"tmp/mine.bin", "webApp/app/sdx/fxcp.html"}) {
        // The two files that may go show that the refusals above come from the path and not from
        // the session or the remote name.
        ASSERT_EQ(bridge.UpLoadFile(base + QString::fromUtf8(name), QStringLiteral("/u"), 1, 6, Record()), 1) << name;
        ASSERT_EQ(pSession->Last()->sets.size(), 4u) << name;
        EXPECT_EQ(pSession->Last()->sets[1], "TFSParam=/u|" + std::string(name) + "|1");
    }
}

} // namespace
