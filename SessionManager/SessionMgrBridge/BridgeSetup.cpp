// The bridge's set-up: start of the session core, the one-second tick and the registration of notice targets.
#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"

#include "platform/TextCodec.h"
#include "util/KivUtil.h"

#include <QTimer>

// Ties a Qt object to the session core: it starts the core, wakes the core's timer once a second
// and passes notice targets on. The core is the one given or, when that is null, g_SessionMgr, and
// the tick begins only after Init has succeeded. Call-backs of pending jobs are looked up by key
// in one map, with a second map of their types kept in step. HandlerOf links a session code to the
// member function that takes its notices.
SessionMgrBridge::SessionMgrBridge(SessionMgr* pMgr, QObject* parent)
    : QObject(parent), m_pMgr(pMgr ? pMgr : g_SessionMgr)
{
    Q_ASSERT(m_pMgr);
    // The utility layer's cache clearing ends with the session core's caches.
    KivUtil::SetCacheClearer(KivUtil::CacheClearer::SessionCore, [] { SessionMgrBridge::ClearCache(); });
}

SessionMgrBridge::~SessionMgrBridge()
{
    m_nJobCurIndex = 0;
}

bool SessionMgrBridge::Init(const QString& version)
{
    if (!m_pMgr->Init(version.toUtf8().constData()))
        return false;
    // One tick however often Init succeeds: a second chain would drive the core's timers twice a second.
    if (!m_tick) {
        // Parented to the bridge, so Qt deletes the timer with it and no tick reaches a destroyed
        // bridge.
        m_tick = new QTimer(this);
        m_tick->setInterval(1000);
        connect(m_tick, &QTimer::timeout, this, &SessionMgrBridge::OnTimer);
        m_tick->start();
    }
    return true;
}

void SessionMgrBridge::OnTimer()
{
    // Without an application core the tick passes with no effect.
    if (kiv::mobile::IAppCore* pCore = m_pMgr->AppCore())
        pCore->OnTimer();
}

void SessionMgrBridge::SetIOCtrlNotify(const std::shared_ptr<IOCtrlNotifyProtocol>& p)
{
    m_ioctrlNotify = p;
    m_pMgr->AppInfo().SetMsgTarget(this);
}

void SessionMgrBridge::SetHQStreamNotify(const PushNotifyParam& p)
{
    m_HQStreamCB = p;
    // The target stays in m_HQStreamCB even when no delegate is alive; lock keeps a living one
    // alive for the call.
    if (auto delegate = m_szcloudesdkNotify.lock())
        delegate->DelegateHQStreamSetNotify(p);
}

// Takes the call-back out of both maps, so a key yields it once and a second call gets null.
SessionCallParamPtr SessionMgrBridge::TakeJobCB(const QString& key)
{
    auto found = m_dictJobCB.find(key);
    if (found == m_dictJobCB.end())
        return nullptr;
    SessionCallParamPtr cb = found->second;
    m_dictJobCB.erase(found);
    m_dictJobCBType.erase(key);
    return cb;
}

QString SessionMgrBridge::GetInternetIP(int nType)
{
    const std::string ip = m_pMgr->GetInternetIP(nType);
    return decodeGb18030UpToZero(QByteArrayView(ip.data(), static_cast<qsizetype>(ip.size()))).value_or(QString());
}

void SessionMgrBridge::ClearCache()
{
    // Static, so it reaches the core through the global pointer, and it does nothing before a core
    // exists.
    if (g_SessionMgr && g_SessionMgr->AppCore())
        g_SessionMgr->AppCore()->ClearCache();
}

// Codes outside the cases and ranges, such as 1, 10 to 999 and negative ones, get null. 1005 gives
// OnTPMultiJYNotify and 3000 gives OnTPSer2MultiNotify.
SessionHandler SessionMgrBridge::HandlerOf(int nType)
{
    switch (nType) {
    case 0: return &SessionMgrBridge::OnHQNotify;
    case 2: return &SessionMgrBridge::OnTQNotify;
    case 3: return &SessionMgrBridge::OnJY5xHNotify;
    case 4: return &SessionMgrBridge::OnXY5xHNotify;
    case 5: return &SessionMgrBridge::OnTPJYNotify;
    case 6: return &SessionMgrBridge::OnTPSerNotify;
    case 7: return &SessionMgrBridge::OnTPSer2Notify;
    case 8: return &SessionMgrBridge::OnCTPNotify;
    case 9: return &SessionMgrBridge::OnZXNotify;
    default: break;
    }
    if (nType >= 1000 && nType <= 1999)
        return &SessionMgrBridge::OnTPMultiJYNotify;
    if (nType >= 2000 && nType <= 2999)
        return &SessionMgrBridge::OnTCMultiJYNotify;
    if (nType >= 3000 && nType <= 3999)
        return &SessionMgrBridge::OnTPSer2MultiNotify;
    if (nType >= 4000 && nType <= 4999)
        return &SessionMgrBridge::OnTPSerMultiNotify;
    if (nType >= 5000)
        return &SessionMgrBridge::OnKivMultiSessionNotify;
    return nullptr;
}
