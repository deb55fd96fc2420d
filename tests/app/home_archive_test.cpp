// The home archive's unpack with its version stamp, and the session core's start with the guest login and its
// retries, over a scripted session bridge.

#include "AppFixture.h"
#include "ZipWriter.h"

#include "client/ix/IXCommon.h"
#include "platform/FileIO.h"
#include "platform/PropertyList.h"
#include "support/PaintLog.h"
#include "support/Patience.h"

#include <QSignalSpy>
#include <QThreadPool>
#include <QTest>

#include <sys/stat.h>

namespace {

// What the delegate asked of the bridge, in order.
struct BridgeLog {
    // One list for each kind of event, so a test can check the order across kinds: the paint
    // filter of a later test appends to it too.
    QStringList calls;
    QString option;
    // The callback of each login, refused ones included. A test plays the server by calling the
    // last one with the answer it wants.
    QList<SessionCallParam> logins;
    // What Init returns; false stands for a core that did not start.
    bool initResult = true;
    // What TPSerLogin returns. The tests use 0 for a login start the bridge refuses; 6 is taken as
    // started, and the outcome then comes through the callback.
    qint32 loginResult = 6;
};

// Keeps only a reference to the log, so a test can change the results between calls; the log has
// to outlive every call made on the bridge.
class ScriptedBridge : public KivSessionBridge {
public:
    explicit ScriptedBridge(BridgeLog& log) : m_log(log) {}
    void SetTlzqFxcpflag(bool flag) override { m_log.calls << QStringLiteral("flag %1").arg(flag); }
    bool Init(const QString& version) override
    {
        m_log.calls << QStringLiteral("init ") + version;
        return m_log.initResult;
    }
    // Answers nothing itself: the callback is only stored, so no login finishes until the test
    // calls it.
    qint32 TPSerLogin(const QString& function, const QString& option, const SessionCallParam& callBack,
                      const QString& cluster) override
    {
        m_log.calls << QStringLiteral("login %1 %2").arg(function, cluster);
        m_log.option = option;
        m_log.logins << callBack;
        return m_log.loginResult;
    }
    bool DownLoadFile(const QString&, const QString&, qint32, const SessionCallParam&) override { return false; }
    bool UpLoadFile(const QString&, const QString&, qint32, qint32, const SessionCallParam&) override { return false; }

private:
    BridgeLog& m_log;
};

class HomeArchive : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // The bundle is looked up inside the test's folder, where bundleArchive() writes home.zip.
        platform::Bundle::setResourceRoot(folder.filePath(QStringLiteral("bundle")));
        delegate->homeVersion = QStringLiteral("1.0_2");
        // The delay is static and so shared by all tests in the process. Without this reset the
        // retry schedule would begin wherever the test before had left it.
        kivMacAppDelegate::loginRetryDelay() = 1.0;
    }
    QString caches() const { return platform::UserFolders::cachesDirectory(); }
    QString home(const QString& name) const { return caches() + QStringLiteral("/home/") + name; }
    // The version in the home's stamp; empty when the file is missing, cannot be parsed or lacks
    // the key, so "no stamp" is checked as an empty string.
    QString stamp() const
    {
        const std::optional<QVariant> plist = platform::PropertyList::readFile(home(QStringLiteral("syscfg/version.plist")));
        return plist ? plist->toMap().value(QStringLiteral("CFBundleShortVersionString")).toString() : QString();
    }
    void writeStamp(const QByteArray& bytes)
    {
        // The stamp cases call this just after removing the whole home, so the write has to make
        // the missing syscfg folder as well.
        ASSERT_TRUE(platform::writeFileAtomically(home(QStringLiteral("syscfg/version.plist")), bytes));
    }
    void bundleArchive(const std::vector<ZipEntry>& entries)
    {
        writeZip(folder.filePath(QStringLiteral("bundle/home.zip")), entries);
    }
    // OnUnZip, then the wait for OnUnZipOK.
    void unzip()
    {
        // The spy is in place before the start. wait() counts only a signal that arrives while it
        // runs the event loop, so homeReady has to come after OnUnZip has returned.
        QSignalSpy ready(delegate.get(), &kivMacAppDelegate::homeReady);
        delegate->OnUnZip();
        ASSERT_TRUE(ready.wait(support::kPatienceMs));
    }
};

TEST_F(HomeArchive, UnpacksOnlyWhenTheStampNamesAnotherVersion)
{
    bundleArchive({{"home/webApp/app/a.html", "<p>a</p>"}, {"home/syscfg/core.txt", "core"}});
    struct Case {
        const char* stampFile; // nullptr: none
        bool unpacks;
    };
    const QByteArray plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                             "<key>CFBundleShortVersionString</key><string>%1</string></dict></plist>";
    // The delegate's version is 1.0_2. "1.0" is only its beginning and still unpacks, so the whole
    // text has to match; a missing or unparsable stamp counts as another version.
    const Case cases[] = {
        {"1.0_2", false}, {"1.0_1", true}, {"1.0", true}, {nullptr, true}, {"unreadable", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stampFile ? c.stampFile : "no stamp");
        // Each case starts without a home, so a.html can be there only if this round unpacked it.
        QDir(home(QString())).removeRecursively();
        // The plist breaks off inside the key, which makes it unparsable; "unreadable" is a marker
        // here, not a version.
        if (c.stampFile && QByteArray(c.stampFile) == "unreadable")
            writeStamp("<plist><dict><key>CFBundleShortVersionString");
        else if (c.stampFile)
            writeStamp(QByteArray(plist).replace("%1", c.stampFile));
        unzip();
        EXPECT_EQ(QFile::exists(home(QStringLiteral("webApp/app/a.html"))), c.unpacks);
        EXPECT_EQ(stamp(), c.unpacks ? QStringLiteral("1.0_2") : QString::fromUtf8(c.stampFile));
        // Holds for the matching stamp too, where nothing is unpacked: the start makes tmp either
        // way.
        EXPECT_TRUE(QFileInfo(home(QStringLiteral("tmp"))).isDir());
    }
    // Files of an earlier unpack that the archive no longer holds stay.
    ASSERT_TRUE(platform::writeFileAtomically(home(QStringLiteral("webApp/old.html")), "old"));
    // The last case left the stamp at 1.0_2, so 1.0_3 unpacks again. The archive holds no
    // version.plist: the new stamp comes from homeVersion.
    delegate->homeVersion = QStringLiteral("1.0_3");
    unzip();
    EXPECT_TRUE(QFile::exists(home(QStringLiteral("webApp/old.html"))));
    EXPECT_EQ(stamp(), QStringLiteral("1.0_3"));
}

// Folders that something else made first, open to others (a shared cache folder, or the home itself), are the
// user's alone once the client has started, and so is everything the unpack wrote.
TEST_F(HomeArchive, TheHomeIsTheUsersAloneAlsoWhenSomethingElseMadeItFirst)
{
    bundleArchive({{"home/webApp/app/a.html", "<p>a</p>"}, {"home/syscfg/core.txt", "core"}});
    // With this mask, plain creation gives 0755 folders and 0644 files, so the modes checked below
    // cannot come from a strict mask of the account running the test. The mask belongs to the
    // whole process and is put back right after the unpack.
    const mode_t oldMask = ::umask(022);
    ASSERT_TRUE(QDir().mkpath(home(QStringLiteral("tmp"))));
    // Set explicitly, since mkpath leaves the mode of a folder that already exists as it was.
    for (const QString& made : {caches(), home(QString()), home(QStringLiteral("tmp"))})
        ASSERT_EQ(::chmod(QFile::encodeName(made).constData(), 0755), 0);
    unzip();
    ::umask(oldMask);
    const auto modeOf = [](const QString& path) {
        struct stat st{};
        // lstat looks at the entry itself, not at a link's target. A missing path gives
        // mode_t(-1), which equals no expected mode.
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : mode_t(-1);
    };
    // The first three existed with 0755 and must be tightened; the other three are made by the
    // unpack.
    for (const QString& folder : {caches(), home(QString()), home(QStringLiteral("tmp")), home(QStringLiteral("webApp")),
                                  home(QStringLiteral("webApp/app")), home(QStringLiteral("syscfg"))})
        EXPECT_EQ(modeOf(folder), mode_t(0700)) << folder.toStdString();
    for (const char* file : {"webApp/app/a.html", "syscfg/core.txt", "syscfg/version.plist"})
        EXPECT_EQ(modeOf(home(QLatin1String(file))), mode_t(0600)) << file;
}

TEST_F(HomeArchive, AFailedUnpackLeavesNoStampAndNothingOutside)
{
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries; // empty: no archive at all
    };
    // An absolute name inside the test's own folder: whatever is written there is found, and nothing else is.
    const QString absolute = folder.filePath(QStringLiteral("home-archive-abs.txt"));
    // The escaping entry follows a good one, so a failure partway through must also leave no
    // stamp.
    const Case cases[] = {
        {"escaping entry", {{"home/webApp/app/a.html", "a"}, {"../x", "outside"}}},
        {"absolute entry", {{QFile::encodeName(absolute).toStdString(), "outside"}}},
        {"missing archive", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(home(QString())).removeRecursively();
        // The cases before leave their archive behind, which the missing-archive case would
        // otherwise find.
        QFile::remove(folder.filePath(QStringLiteral("bundle/home.zip")));
        if (!c.entries.empty())
            bundleArchive(c.entries);
        // homeReady has to come after a failed unpack as well; otherwise this wait runs out.
        unzip();
        EXPECT_EQ(stamp(), QString());
        // Entry names start with home/, and the home lies in the caches folder, so "../x" taken
        // from there would land beside that folder.
        EXPECT_FALSE(QFile::exists(QFileInfo(caches()).path() + QStringLiteral("/x")));
        EXPECT_FALSE(QFile::exists(absolute));
        EXPECT_TRUE(QFileInfo(home(QStringLiteral("tmp"))).isDir()) << "the start goes on with what is there";
    }
}

TEST_F(HomeArchive, TheBuiltArchiveHoldsTheHomeFolder)
{
    // QFile::copy does not make the target's folder.
    ASSERT_TRUE(QDir().mkpath(folder.filePath(QStringLiteral("bundle"))));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QH_HOME_ZIP), folder.filePath(QStringLiteral("bundle/home.zip"))));
    unzip();
    EXPECT_TRUE(QFile::exists(home(QStringLiteral("webApp/app/sdx/fxcp.html"))));
    EXPECT_EQ(stamp(), QStringLiteral("1.0_2"));
}

TEST_F(HomeArchive, TheCoreStartsOnceTheLoginWindowsFirstFrameIsOut)
{
    bundleArchive({{"home/syscfg/core.txt", "core"}});
    // The first unpack writes the 1.0_2 stamp, which lets the second one below finish without
    // unpacking.
    unzip();
    BridgeLog log;
    delegate->makeSessionBridge = [&log] { return std::make_unique<ScriptedBridge>(log); };
    // Drops the retries, so no login is repeated during the test.
    delegate->scheduleLogin = [](double, std::function<void()>) {};
    launch();
    // Paints go into the same list as the bridge's calls, which makes their order comparable.
    PaintLog paints(log.calls);
    delegate->loginWin->installEventFilter(&paints);
    QSignalSpy ready(delegate.get(), &kivMacAppDelegate::homeReady);
    delegate->OnUnZip();
    // The stamp matches: the unpack ends at once and its end is posted ahead of the window's first paint.
    QThreadPool::globalInstance()->waitForDone();
    ASSERT_TRUE(ready.wait(support::kPatienceMs));
    ASSERT_TRUE(log.calls.contains(QStringLiteral("init 1.00")));
    // The paint comes before the bridge's very first call, not just before init.
    EXPECT_EQ(log.calls.first(), QStringLiteral("paint"));
    delegate->loginWin->removeEventFilter(&paints);
}

TEST_F(HomeArchive, TheCoreStartsAndTheGuestLoginRetriesOnItsSchedule)
{
    BridgeLog log;
    delegate->makeSessionBridge = [&log] { return std::make_unique<ScriptedBridge>(log); };
    QList<double> delays;
    QList<std::function<void()>> retries;
    // Retries are collected instead of timed: the test reads the delay and runs the call itself,
    // without waiting.
    delegate->scheduleLogin = [&](double seconds, std::function<void()> call) {
        delays << seconds;
        retries << std::move(call);
    };
    // Called directly, so the start is tested without an archive.
    delegate->OnUnZipOK();
    ASSERT_EQ(log.calls, (QStringList{"flag 1", "init 1.00", "login ACL.checkuser 200"}));
    EXPECT_EQ(delegate->sessionBridge(), delegate->sessionmgrPro.get());
    IXCommon request;
    // The login's option text is read back into fields; a field that is missing reads as empty and
    // fails the comparison.
    ASSERT_TRUE(request.ReadInit(QStringLiteral("ACL.checkuser"), log.option));
    ASSERT_TRUE(request.MoveToFirst());
    const std::pair<const char*, const char*> fields[] = {
        {"InputZH", "guest"}, {"LoginType", "99"}, {"SSOMode", "2"}, {"CHANNEL", "2"}};
    for (const auto& [name, value] : fields)
        EXPECT_EQ(request.GetItemValue(QString::fromLatin1(name), false, IXEncodingUTF8, 256).value_or(QString()),
                  QString::fromLatin1(value))
            << name;

    // Failed answers: retried after 1, 11, 21, 31 and again 1 seconds; each retry logs in again.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(log.logins.size(), i + 1);
        // Even rounds fail with a connection error and odd ones with a negative error code; both
        // follow the same schedule.
        log.logins.last().call(i % 2 ? QVariantMap{{"ERR_CODE", "-3"}} : QVariantMap{{"CON_ERR", 1}});
        ASSERT_EQ(retries.size(), i + 1);
        retries.last()();
    }
    EXPECT_EQ(delays, (QList<double>{1, 11, 21, 31, 1}));
    // A successful answer schedules nothing but still moves the delay on.
    log.logins.last().call({{"ERR_CODE", "0"}, {"KEY_DATA", "ok"}});
    EXPECT_EQ(delays.size(), 5);
    // The fifth failure used the delay of 1 and left 11; the success moved it on to 21 without
    // using it.
    EXPECT_EQ(kivMacAppDelegate::loginRetryDelay(), 21);

    // A login start the bridge refuses is retried on the same schedule.
    log.loginResult = 0;
    // The refusal is seen from the returned 0, so the retry is scheduled within this call, with no
    // answer from the callback.
    delegate->LoginTP();
    ASSERT_EQ(delays.size(), 6);
    EXPECT_EQ(delays.last(), 21);
}

TEST_F(HomeArchive, ACoreThatFailedToStartIsStartedAgainBeforeTheRetry)
{
    BridgeLog log;
    log.initResult = false;
    delegate->makeSessionBridge = [&log] { return std::make_unique<ScriptedBridge>(log); };
    std::function<void()> retry;
    delegate->scheduleLogin = [&](double, std::function<void()> call) { retry = std::move(call); };
    delegate->OnUnZipOK();
    // The login is asked for even though Init failed; its failed answer is what leads to the
    // retry.
    ASSERT_EQ(log.logins.size(), 1);
    log.initResult = true;
    log.logins.last().call({{"CON_ERR", 1}});
    ASSERT_TRUE(retry);
    retry();
    retry = {};
    // Here the code is the number 0, where the schedule test passes the text "0"; both count as
    // success.
    log.logins.last().call({{"ERR_CODE", 0}});
    EXPECT_FALSE(retry);
    retry = [] {};
    delegate->LoginTP(); // started now: no second start
    // One flag, so the same bridge is kept. The second init stands before the second login, and
    // none before the third, as the core had started by then.
    EXPECT_EQ(log.calls, (QStringList{"flag 1", "init 1.00", "login ACL.checkuser 200", "init 1.00",
                                      "login ACL.checkuser 200", "login ACL.checkuser 200"}));
}

} // namespace
