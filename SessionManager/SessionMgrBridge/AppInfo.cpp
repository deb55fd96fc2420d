// The application information the core is initialised with, and the sessions' notification sinks.
#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"

#include "client/protocol/MachineInfo.h"
#include "platform/AlertService.h"
#include "platform/FileIO.h"
#include "platform/PropertyList.h"
#include "platform/TextCodec.h"
#include "platform/UserFolders.h"
#include "rorezavo/unzipfiles.h"
#include "util/KivUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <deque>
#include <functional>
#include <mutex>

namespace {

// The core copies what it is answered; each query keeps its text per thread until its next call there.
const char* Answer(std::string& slot, const QString& text)
{
    slot = text.toStdString();
    return slot.c_str();
}

QString Folder(const QString& base, const char* lpszName, bool bCreate)
{
    const QString path = QStringLiteral("%1/%2/").arg(base, QString::fromLatin1(lpszName));
    if (bCreate)
        KivUtil::CreatePath(path);
    return path;
}

// Calls that engine threads hand to the main thread, first in first out. They travel in this queue under a
// standard lock, not inside Qt's posted event, so that a thread checker sees the hand-over of what they carry.
struct MainCalls {
    std::mutex lock;
    std::deque<std::function<void()>> calls;
};

// Never destroyed: an engine thread may still hand over a call while the process exits.
MainCalls& PendingCalls()
{
    static MainCalls* pPending = new MainCalls;
    return *pPending;
}

// Runs the oldest call handed over; each hand-over posts one wake-up, so the calls run in their order.
void RunOldestCall()
{
    std::function<void()> call;
    {
        std::lock_guard<std::mutex> hold(PendingCalls().lock);
        if (PendingCalls().calls.empty())
            return;
        call = std::move(PendingCalls().calls.front());
        PendingCalls().calls.pop_front();
    }
    call();
}

// Posts a call to the main thread without waiting; nothing when there is no application object.
template <class Fn>
void PostToMain(Fn&& fn)
{
    QCoreApplication* pApp = QCoreApplication::instance();
    if (!pApp)
        return;
    {
        std::lock_guard<std::mutex> hold(PendingCalls().lock);
        PendingCalls().calls.emplace_back(std::forward<Fn>(fn));
    }
    // The wake-up carries nothing: an empty functor leaves nothing in Qt's event for the main thread to read.
    QMetaObject::invokeMethod(pApp, [] { RunOldestCall(); }, Qt::QueuedConnection);
}

} // namespace

CAppInfo::CAppInfo(SessionMgr* pOwner) : m_pOwner(pOwner) {}

CAppInfo::~CAppInfo() = default;

QString CAppInfo::Home() const
{
    return KivUtil::GetHomePath();
}

const char* CAppInfo::GetHomeDir()
{
    thread_local std::string text;
    return Answer(text, Home() + QLatin1Char('/'));
}

const char* CAppInfo::GetCachesHomeDir()
{
    thread_local std::string text;
    return Answer(text, platform::UserFolders::cachesDirectory() + QStringLiteral("/home/"));
}

const char* CAppInfo::GetSysCfgDir()
{
    thread_local std::string text;
    return Answer(text, Folder(Home(), "syscfg", false));
}

const char* CAppInfo::GetLogDir()
{
    thread_local std::string text;
    return Answer(text, Folder(Home(), "log", true));
}

const char* CAppInfo::GetResDir()
{
    return GetHomeDir();
}

const char* CAppInfo::GetTmpDir()
{
    thread_local std::string text;
    return Answer(text, Folder(Home(), "tmp", true));
}

QString CAppInfo::UserDir()
{
    std::string user;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        user = m_strUserPath;
    }
    if (!user.empty()) {
        const QString path = QString::fromStdString(user);
        KivUtil::CreatePath(path);
        return path;
    }
    if (m_bUseDocumentsDir)
        return Folder(KivUtil::GetUnZipPath(), "user_guest", true);
    return Folder(Home(), "user/user_guest", true);
}

const char* CAppInfo::GetUserDir()
{
    thread_local std::string text;
    return Answer(text, UserDir());
}

const char* CAppInfo::GetDownDir()
{
    return GetTmpDir();
}

const char* CAppInfo::GetEngineCfgText()
{
    return "";
}

void CAppInfo::SetUserName(const char* lpszName)
{
    const std::string name = lpszName ? lpszName : "";
    if (name.size() > 512)
        return;
    const QString base = m_bUseDocumentsDir ? KivUtil::GetUnZipPath() : Home();
    const std::string path = base.toStdString() + (m_bUseDocumentsDir ? "/user_" : "/user/user_") + name + "/";
    if (path.size() >= 1024)
        return; // the folder text has 1024 bytes
    std::lock_guard<std::mutex> hold(m_lock);
    m_strUserPath = path;
}

const char* CAppInfo::GetMachineInfo()
{
    const QString version = QCoreApplication::applicationVersion();
    QString shortName;
    if (const auto plist = platform::PropertyList::readFile(Home() + QStringLiteral("/user/customsetting.plist"))) {
        if (plist->typeId() == QMetaType::QVariantMap)
            shortName = plist->toMap().value(QStringLiteral("QSJC")).toString();
    }
    QString text = SessionMgrBridge::GetMachineInfo(KivUtil::GetBindPhone(), QString(), QString(), shortName, version,
                                                    MachineInfo::GetCompileDate2());
    const QString address = m_pOwner ? QString::fromUtf8(m_pOwner->QuoteInternetIP()) : QString();
    text.replace(QLatin1String(kAddressPlaceholder), address);
    thread_local std::string answer;
    return Answer(answer, text);
}

void CAppInfo::SetMsgTarget(SessionMgrBridge* pTarget)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_msgTarget = pTarget;
}

int32_t CAppInfo::PostAppMsg(int32_t nCode, const char* lpszText, int32_t, int64_t, int64_t)
{
    if (nCode != 100 && nCode != 101)
        return 0;
    // Text that does not read as GB 18030 goes as the empty text.
    const QString text = lpszText ? decodeGb18030UpToZero(QByteArrayView(lpszText)).value_or(QString())
                                  : QString();
    QPointer<SessionMgrBridge> target;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        target = m_msgTarget;
    }
    const QVariantList message{QVariant::fromValue(static_cast<uint32_t>(nCode)), text};
    PostToMain([target, message] {
        if (target)
            target->OnIOCtrlNotify(message);
    });
    return 0;
}

bool CAppInfo::RestoreHomeFile(const char* lpszHome, const char* lpszName, const char* lpszAside)
{
    const QString caches = platform::UserFolders::cachesDirectory();
    const QString name = lpszName ? QFile::decodeName(lpszName) : QString();
    bool bRestored = false;
    if (lpszHome && QFile::decodeName(lpszHome) == caches + QStringLiteral("/home/") && !name.isEmpty()) {
        const QString archive = KivUtil::GetHomeArchivePath();
        bRestored = !archive.isEmpty() &&
                    UnZipFile(QFile::encodeName(archive).constData(),
                              QFile::encodeName(QStringLiteral("home/") + name).constData(),
                              QFile::encodeName(caches + QLatin1Char('/')).constData());
    }
    QString line = QStringLiteral("配置文件%1无法读取, 已另存为 %2").arg(name, lpszAside ? QFile::decodeName(lpszAside) : QString());
    if (bRestored)
        line += QStringLiteral(", 并已恢复为程序自带的配置");
    // The files of one start come together: the first posts the alert, the later ones join its text.
    static std::mutex s_lock;
    static QStringList s_lines;
    bool bFirst = false;
    {
        std::lock_guard<std::mutex> hold(s_lock);
        bFirst = s_lines.isEmpty();
        s_lines << line;
    }
    if (bFirst)
        PostToMain([] {
            QStringList lines;
            {
                std::lock_guard<std::mutex> hold(s_lock);
                lines.swap(s_lines);
            }
            platform::showAlert(lines.join(QLatin1Char('\n')));
        });
    return bRestored;
}

void CAppInfo::ReportSaveFailure(const char* lpszWhat, int32_t nError)
{
    const QString what = lpszWhat ? decodeGb18030UpToZero(QByteArrayView(lpszWhat)).value_or(QString()) : QString();
    const QString text = platform::saveFailureText(what, nError);
    PostToMain([text] { platform::showAlert(text); });
}

QString SessionMgrBridge::GetMachineInfo(const QString& phone, const QString&, const QString&, const QString& qsbs,
                                         const QString& ver, const QString& bulidver)
{
    // The data hub's text, with the internet address left as the placeholder that each session fills in with its
    // own address when it sends the text (nothing is looked up here: engine threads ask for this text).
    const QString gb = QStringLiteral(" GB");
    return QStringList{QStringLiteral("7"), MachineInfo::item(MachineInfo::getip()),
                       MachineInfo::item(MachineInfo::getSysInfo2(10)), MachineInfo::item(MachineInfo::GetUserName()),
                       QString::number(MachineInfo::GetMemSize()) + gb, MachineInfo::item(phone),
                       MachineInfo::item(MachineInfo::GetHardSerial()),
                       QStringLiteral("OS X ") + MachineInfo::item(MachineInfo::getSysInfo2(1)) + QLatin1Char(' ') +
                           MachineInfo::item(MachineInfo::source().osVersion()),
                       QLatin1String(CAppInfo::kAddressPlaceholder), MachineInfo::item(MachineInfo::macaddress()),
                       MachineInfo::item(MachineInfo::GetHardDiskSerial()),
                       MachineInfo::item(MachineInfo::GetMacIMEI2()), MachineInfo::item(qsbs) + QStringLiteral("_IMAC"),
                       MachineInfo::item(ver), MachineInfo::item(bulidver), QString()}
        .join(QLatin1Char(';'));
}

QString SessionMgrBridge::GetCompileDate2()
{
    return MachineInfo::GetCompileDate2();
}

CMsgNotify::CMsgNotify(SessionMgrBridge* pBridge, SessionHandler handler, int32_t nType)
    : m_bridge(pBridge), m_handler(handler), m_nType(nType)
{
}

void CMsgNotify::Notify()
{
    if (!m_handler)
        return;
    PostToMain([bridge = m_bridge, handler = m_handler, nType = m_nType] {
        if (bridge)
            (bridge.data()->*handler)(nType);
    });
}
