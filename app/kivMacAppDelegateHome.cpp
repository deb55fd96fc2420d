// The home archive and the start of the session core: the bundle's "home.zip" holds the home/ folder (web pages,
// the core's configuration); it is unpacked into Caches whenever the stamp of the unpacked folder names another
// version, then the session bridge is made, the core initialised and the guest login sent to the service session.

#include "app/kivMacAppDelegate.h"

#include "client/ix/IXCommon.h"
#include "platform/FileIO.h"
#include "platform/PropertyList.h"
#include "platform/UserFolders.h"
#include "rorezavo/unzipfiles.h"
#include "ui/kit/FirstFrame.h"
#include "util/KivUtil.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

namespace {
// Debug lines, off unless QT_LOGGING_RULES turns "qh.app.debug" on.
Q_LOGGING_CATEGORY(lcApp, "qh.app", QtInfoMsg)
} // namespace

namespace {

const char* const kStampKey = "CFBundleShortVersionString";

QString stampPath(const QString& caches)
{
    return caches + QStringLiteral("/home/syscfg/version.plist");
}

QString stampOf(const QString& caches)
{
    const std::optional<QVariant> plist = platform::PropertyList::readFile(stampPath(caches));
    return plist ? plist->toMap().value(QString::fromLatin1(kStampKey)).toString() : QString();
}

QByteArray stampXml(const QString& version)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n\t<key>" +
           QByteArray(kStampKey) + "</key>\n\t<string>" + version.toHtmlEscaped().toUtf8() +
           "</string>\n</dict>\n</plist>\n";
}

// The unpack itself (background thread, files only). The stamp is written only after every entry came out, so a
// failed unpack is tried again at the next start.
void unpackHome(const QString& caches, const QString& archive, const QString& version)
{
    qCDebug(lcApp, "cPath=%s", qPrintable(caches));
    if (!version.isEmpty() && stampOf(caches) == version)
        return;
    platform::makePrivateFolder(caches);
    if (archive.isEmpty() || !UnZipFiles(QFile::encodeName(archive).constData(),
                                         QFile::encodeName(caches + QLatin1Char('/')).constData())) {
        qWarning("the home archive could not be unpacked completely; it is unpacked again at the next start");
        return;
    }
    if (!platform::writeFileAtomically(stampPath(caches), stampXml(version)))
        qWarning("the home archive's version stamp could not be written");
}

} // namespace

double& kivMacAppDelegate::loginRetryDelay()
{
    static double delay = 1.0;
    return delay;
}

void kivMacAppDelegate::OnUnZip()
{
    const QString caches = platform::UserFolders::cachesDirectory();
    const QString archive = KivUtil::GetHomeArchivePath();
    const QString version =
        homeVersion.isEmpty() ? QStringLiteral(QH_BUNDLE_VERSION "_" QH_BUNDLE_BUILD) : homeVersion;
    QPointer<kivMacAppDelegate> self(this);
    QThreadPool::globalInstance()->start([self, caches, archive, version] {
        unpackHome(caches, archive, version);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self] {
            if (!self)
                return;
            // Starting the core takes a good part of what the launch took so far: it waits for the login
            // window's first frame rather than holding it back.
            afterFirstFrame(self->loginWin.get(), [self] {
                if (self)
                    self->OnUnZipOK();
            });
        }, Qt::QueuedConnection);
    });
}

void kivMacAppDelegate::OnUnZipOK()
{
    // The home holds the core's configuration and keys: the user's alone, also when something else made the
    // folder first.
    const QString caches = platform::UserFolders::cachesDirectory();
    const QString home = caches + QStringLiteral("/home");
    platform::makePrivateFolder(caches);
    platform::makePrivateFolder(home);
    platform::makePrivateFolder(home + QStringLiteral("/tmp"));
    // The traditional-character map and the market type names, from the home folder now that it is there.
    KivUtil::InitJTFTDict();
    if (!sessionmgrPro && makeSessionBridge)
        sessionmgrPro = makeSessionBridge();
    if (!sessionmgrPro) {
        qWarning("no session bridge: the session core stays idle");
        emit homeReady();
        return;
    }
    sessionmgrPro->SetTlzqFxcpflag(true);
    m_coreStarted = sessionmgrPro->Init(QStringLiteral("1.00"));
    LoginTP();
    emit homeReady();
}

void kivMacAppDelegate::LoginTP()
{
    if (!sessionmgrPro)
        return;
    SessionCallParam record;
    record.setCallBackObj(this);
    record.Sel = [this](const QVariantMap& answer, const QVariant& option) { OnLogin(answer, option); };
    IXCommon dataset;
    dataset.WriteInit(QStringLiteral("ACL.checkuser"), 2048);
    dataset.SetItemValue(QStringLiteral("InputZH"), QStringLiteral("guest"), false);
    dataset.SetItemValue(QStringLiteral("LoginType"), QStringLiteral("99"), false);
    dataset.SetItemValue(QStringLiteral("SSOMode"), QStringLiteral("2"), false);
    dataset.SetItemValue(QStringLiteral("CHANNEL"), QStringLiteral("2"), false);
    dataset.AddEOL();
    dataset.SetEOR();
    QString text = dataset.GetIXStr(IXEncodingUTF8).value_or(QString());
    if (text.endsWith(QChar(u'\0')))
        text.chop(1);
    // Refused (a login of the service session is held): tried again on the same schedule.
    if (sessionmgrPro->TPSerLogin(QStringLiteral("ACL.checkuser"), text, record, QStringLiteral("200")) == 0)
        OnLogin({{QStringLiteral("CON_ERR"), true}}, QVariant());
}

void kivMacAppDelegate::OnLogin(const QVariantMap& answer, const QVariant&)
{
    double& delay = loginRetryDelay();
    const bool failed = answer.contains(QStringLiteral("CON_ERR")) ||
                        answer.value(QStringLiteral("ERR_CODE")).toInt() != 0;
    if (failed) {
        const double wait = delay;
        QPointer<kivMacAppDelegate> self(this);
        auto retry = [self] {
            if (!self || !self->sessionmgrPro)
                return;
            // A core that failed to start is started again before the retry.
            if (!self->m_coreStarted)
                self->m_coreStarted = self->sessionmgrPro->Init(QStringLiteral("1.00"));
            self->LoginTP();
        };
        if (scheduleLogin)
            scheduleLogin(wait, retry);
        else
            QTimer::singleShot(qRound(wait * 1000), this, retry);
    }
    delay = delay < 30 ? delay + 10 : 1;
}

void kivMacAppDelegate::testDownLoad()
{
    if (!sessionmgrPro)
        return;
    SessionCallParam record;
    record.setCallBackObj(this);
    record.Sel = [this](const QVariantMap& answer, const QVariant& option) { OnDownload(answer, option); };
    sessionmgrPro->DownLoadFile(platform::UserFolders::cachesDirectory() + QStringLiteral("/home/tmp/test.dat"),
                                QStringLiteral("TLZQ|TEST|test.dat"), 6, record);
}

void kivMacAppDelegate::OnDownload(const QVariantMap& answer, const QVariant&)
{
    qCDebug(lcApp, "download ERR_CODE=%d", answer.value(QStringLiteral("ERR_CODE")).toInt());
}

void kivMacAppDelegate::testUpload()
{
    if (!sessionmgrPro)
        return;
    SessionCallParam record;
    record.setCallBackObj(this);
    record.Sel = [this](const QVariantMap& answer, const QVariant& option) { OnUpload(answer, option); };
    const QString remote = QStringLiteral("TLZQ|SDX|%1_%2.html")
                               .arg(QStringLiteral("test"),
                                    QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")));
    sessionmgrPro->UpLoadFile(platform::UserFolders::cachesDirectory() + QStringLiteral("/home/tmp/fxqrs.html"),
                              remote, 1, 6, record);
}

void kivMacAppDelegate::OnUpload(const QVariantMap& answer, const QVariant&)
{
    qCDebug(lcApp, "upload ERR_CODE=%d", answer.value(QStringLiteral("ERR_CODE")).toInt());
}
