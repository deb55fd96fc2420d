// The event dispatch on the main thread: the frame every session handler is built from and the rules by which an
// event becomes a dictionary for a job's caller, a connect call-back, a notification target or a notification.
#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"

#include "platform/NotificationCenter.h"
#include "platform/TextCodec.h"
#include "rudiv/src/interface/RudivInterfaces.h"

#include <cstring>

namespace {

// Drains a session's event queue and supplies the steps for delivering each event. EventFrame
// copies a job's fields into a SessionEvent and hands it to the dispatch function it was given;
// RouteOf sorts the event, and AnswerDict, PushDict and ConnectValue turn it into what a receiver
// gets. Receivers are found in two tables, one by job key and one by session type, or through
// weakly held notification targets. A job's call-back is used once and then removed, while a
// connect call-back stays until QuitSession.
constexpr int32_t kEventAnswer = 16;
constexpr int32_t kEventKickout = 17;
constexpr int32_t kEventConnected = 18;
constexpr int32_t kEventReconnected = 19;
constexpr int32_t kEventConnectFailed = 20;
constexpr int32_t kEventPush = 23;
// When the job type is looked at first, events of any type other than these two are ignored, apart
// from a kick-out.
constexpr int32_t kJobTypeConnect = 2;
constexpr int32_t kJobTypeCall = 5;

constexpr size_t kErrInfoRoom = 1023;   // the engine keeps at most this much error text
constexpr uint32_t kPushTextMax = 65535;
constexpr size_t kServerPathRoom = 512; // the path is read into this much, its last byte kept for the end

QString Unknown()
{
    return QStringLiteral("未知错误");
}

// A GB 18030 text that reads as at least one character.
std::optional<QString> NonEmptyText(QByteArrayView bytes)
{
    std::optional<QString> text = decodeGb18030(bytes);
    // Bytes that do not decode and bytes that decode to nothing end alike, with no text.
    if (text && text->isEmpty())
        return std::nullopt;
    return text;
}

// Bytes and length of a body item; nothing unless both are there.
std::optional<QByteArray> BodyItem(kiv::rudiv::IJob* pJob, const char* lpszItem, uint32_t nMax)
{
    // Both start out empty, so an item the job does not fill in is recognised as missing.
    const unsigned char* lpData = nullptr;
    unsigned nLength = 0;
    pJob->Get(lpszItem, &lpData, &nLength);
    if (!lpData || nLength == 0 || nLength > nMax)
        return std::nullopt;
    // The bytes are copied, so the result stays valid after the job is released.
    return QByteArray(reinterpret_cast<const char*>(lpData), static_cast<qsizetype>(nLength));
}

} // namespace

QString SessionMgrBridge::SessionEvent::JobKey() const
{
    // Only the low 32 bits count, read as signed: 4294967301 gives "5" and 0xFFFFFFFF gives "-1".
    // Keys put into the job table have to be formed the same way.
    return QString::number(static_cast<int32_t>(static_cast<uint32_t>(nJobData)));
}

std::optional<QByteArray> SessionMgrBridge::SessionEvent::Text(const char* lpszItem) const
{
    const char* lpszText = nullptr;
    if (pJob)
        pJob->Get(lpszItem, &lpszText);
    if (!lpszText)
        return std::nullopt;
    // Copies up to the first zero byte, so an item with zeros inside has to be read by length
    // instead, as BodyItem does.
    return QByteArray(lpszText);
}

void SessionMgrBridge::EventFrame(int nType, const std::function<void(const SessionEvent&)>& dispatch)
{
    // One call empties the queue, so several events behind a single notification are all handled.
    for (;;) {
        kiv::mobile::tagEventInfo info{};
        if (!m_pMgr->PopEvent(nType, info))
            return;
        // An event without a job is dropped; there is nothing to dispatch or release.
        if (!info.pJob)
            continue;
        SessionEvent event;
        event.nEvent = info.nEventType;
        event.pSession = info.pSession;
        event.pJob = info.pJob;
        event.nType = nType;
        const char* lpszClass = nullptr;
        const char* lpszErrInfo = nullptr;
        unsigned long long nJobData = 0;
        info.pJob->Get("JobType", &event.nJobType);
        info.pJob->Get("ObjClsName", &lpszClass);
        info.pJob->Get("JobData", &nJobData);
        info.pJob->Get("ErrType", &event.nErrType);
        info.pJob->Get("ErrCode", &event.nErrCode);
        info.pJob->Get("ErrInfo", &lpszErrInfo);
        // A missing class name becomes an empty one, which BodyFormOf answers with no form.
        event.className = lpszClass ? QByteArray(lpszClass) : QByteArray();
        event.nJobData = nJobData;
        // A missing error text stays unset while an empty one is set; ErrorText treats the two
        // differently.
        if (lpszErrInfo)
            event.errInfo = QByteArray(lpszErrInfo, static_cast<qsizetype>(strnlen(lpszErrInfo, kErrInfoRoom)));
        dispatch(event);
        // The event's job pointer is good only during dispatch. A handler that needs something
        // later must copy it before it returns.
        info.pJob->Release();
    }
}

SessionMgrBridge::EventRoute SessionMgrBridge::RouteOf(const SessionEvent& event, EventOrder order)
{
    const int32_t n = event.nEvent;
    // Tested before the job type, so a kick-out gets through in either order.
    if (n == kEventKickout)
        return EventRoute::Kickout;
    const bool bConnect = n == kEventConnected || n == kEventReconnected || n == kEventConnectFailed;
    // The order matters for mixed pairs: an answer event (16) on a connect job (2) is ignored here
    // but counts as an answer in the other order.
    if (order == EventOrder::JobTypeFirst) {
        if (event.nJobType == kJobTypeConnect)
            return bConnect ? EventRoute::Connect : EventRoute::Ignore;
        if (event.nJobType == kJobTypeCall)
            return n == kEventAnswer ? EventRoute::Answer : n == kEventPush ? EventRoute::Push : EventRoute::Ignore;
        return EventRoute::Ignore;
    }
    if (bConnect)
        return EventRoute::Connect;
    if (n == kEventAnswer)
        return EventRoute::Answer;
    if (n == kEventPush)
        return EventRoute::Push;
    return EventRoute::Ignore;
}

std::optional<SessionMgrBridge::BodyForm> SessionMgrBridge::BodyFormOf(const QByteArray& className, bool bDataCall)
{
    // The flag matters for this class alone; the others have one form whichever way they were
    // called.
    if (className == "CTAJob_InetTQL")
        return bDataCall ? BodyForm::Data : BodyForm::Text;
    if (className == "CTAJob_5xHttp")
        return BodyForm::Text;
    if (className == "CTAJob_Redirect" || className == "CTAJob_RAW")
        return BodyForm::Data;
    // None means a known job whose answer carries only the error fields, while an unlisted class
    // returns no form at all.
    if (className == "CTAJob_5xhSSLShake" || className == "CTAJob_5xhSSLTouch")
        return BodyForm::None;
    if (className == "CTAJob_TFSDownLoadEx" || className == "CTAJob_TFSUpLoadEx")
        return BodyForm::ServerPath;
    return std::nullopt;
}

std::optional<QString> SessionMgrBridge::ErrorText(const SessionEvent& event, bool bTrimmed)
{
    // No error text leaves ERR_INFO out of the answer altogether.
    if (!event.errInfo)
        return std::nullopt;
    const QByteArray& bytes = *event.errInfo;
    if (std::optional<QString> text = NonEmptyText(bytes))
        return text;
    // A text cut inside a double-byte character reads once more without its last byte.
    if (bTrimmed && !bytes.isEmpty()) {
        if (std::optional<QString> text = NonEmptyText(QByteArrayView(bytes).first(bytes.size() - 1)))
            return text;
    }
    // Reached when a text was sent but is empty or cannot be read, so the receiver still gets some
    // words.
    return Unknown();
}

QVariantMap SessionMgrBridge::AnswerDict(const SessionEvent& event, BodyForm form, bool bTrimmed)
{
    QVariantMap dict;
    // Code and type go in for every event, so a receiver can test them without checking for the
    // keys.
    dict.insert(QStringLiteral("ERR_CODE"), event.nErrCode);
    dict.insert(QStringLiteral("ERR_TYPE"), event.nErrType);
    if (std::optional<QString> error = ErrorText(event, bTrimmed))
        dict.insert(QStringLiteral("ERR_INFO"), *error);
    if (!event.pJob)
        return dict;
    switch (form) {
    case BodyForm::Text:
        if (std::optional<QByteArray> body = BodyItem(event.pJob, "Body", UINT32_MAX)) {
            // A body that does not decode leaves KEY_DATA out, the same as a missing body.
            if (std::optional<QString> text = decodeGb18030(*body))
                dict.insert(QStringLiteral("KEY_DATA"), *text);
        }
        break;
    case BodyForm::Data:
        // The bytes are passed on undecoded; the receiver has to know their layout.
        if (std::optional<QByteArray> body = BodyItem(event.pJob, "Body", UINT32_MAX))
            dict.insert(QStringLiteral("KEY_DATA"), *body);
        break;
    case BodyForm::ServerPath: {
        // The job copies up to the size it is given; the text ends one byte before the buffer does.
        char szPath[kServerPathRoom] = {};
        // Goes in as the room available and comes back as the length, which is limited to 511
        // before the closing zero is written.
        unsigned nLength = kServerPathRoom;
        event.pJob->Get("TFSServerPath", szPath, &nLength);
        szPath[std::min<size_t>(nLength, kServerPathRoom - 1)] = '\0';
        if (szPath[0]) {
            if (std::optional<QString> path = NonEmptyText(QByteArrayView(szPath, qsizetype(strlen(szPath)))))
                dict.insert(QStringLiteral("KEY_DATA"), *path);
        }
        break;
    }
    case BodyForm::None:
        break;
    }
    return dict;
}

QVariantMap SessionMgrBridge::PushDict(const SessionEvent& event, bool bWithSessionID)
{
    int32_t nPushType = 0;
    QString text;
    if (event.pJob) {
        event.pJob->Get("PushType", &nPushType);
        // A push text above 65535 bytes is treated as missing, so the receiver gets an empty text
        // but still the push type.
        if (std::optional<QByteArray> body = BodyItem(event.pJob, "PushTQL", kPushTextMax))
            text = decodeGb18030UpToZero(*body).value_or(QString());
    }
    QVariantMap push;
    // Turns a null string into an empty one, so PUSH_DATA is a real text in each push.
    push.insert(QStringLiteral("PUSH_DATA"), text.isNull() ? QString(QLatin1String("")) : text);
    push.insert(QStringLiteral("PUSH_TYPE"), nPushType);
    if (bWithSessionID)
        push.insert(QStringLiteral("KEY_SESSIONID"), event.nType);
    return push;
}

QVariant SessionMgrBridge::ConnectValue(const SessionEvent& event)
{
    // A kick-out gives a fixed text, a failed connection its error text, and a connection or
    // reconnection an invalid value.
    if (event.nEvent == kEventKickout)
        return QStringLiteral("E_PKickout");
    if (event.nEvent == kEventConnectFailed && event.errInfo) {
        // The empty text stays a text: the caller tells a failure without words from a connection.
        if (std::optional<QString> text = decodeGb18030(*event.errInfo))
            return text->isNull() ? QString(QLatin1String("")) : *text;
    }
    return QVariant();
}

bool SessionMgrBridge::DeliverToJob(const SessionEvent& event, const QVariantMap& dict)
{
    const QString key = event.JobKey();
    auto found = m_dictJobCB.find(key);
    if (found == m_dictJobCB.end())
        return false;
    // The record is held across the call: the caller may start new calls that change the table.
    const SessionCallParamPtr cb = found->second;
    // A record without a call-back still counts as delivered and is removed below.
    if (cb && cb->Sel)
        cb->Sel(dict, cb->Param);
    // Erased by key rather than through the iterator, which the call-back may have made invalid.
    // Both tables share the key and must lose it together.
    m_dictJobCB.erase(key);
    m_dictJobCBType.erase(key);
    return true;
}

bool SessionMgrBridge::DeliverToConnect(const SessionEvent& event)
{
    auto found = m_dictConnectCB.find(QString::number(event.nType));
    if (found == m_dictConnectCB.end())
        return false;
    const SessionCallParamPtr cb = found->second;
    // The entry is kept, so later reconnections of the same session reach the same caller.
    if (cb && cb->ConnectSel)
        cb->ConnectSel(ConnectValue(event));
    return true;
}

void SessionMgrBridge::AbortFailedLoginStep(const SessionEvent& event)
{
    // All conditions must hold: an answer, on a connect job, with an error type, and a session to
    // act on. Errors of ordinary calls leave the login alone.
    if (event.nEvent == kEventAnswer && event.nJobType == kJobTypeConnect && event.nErrType != 0 && event.pSession)
        event.pSession->AbortLoginOperator();
}

void SessionMgrBridge::CommitGuestLogin(const SessionEvent& event)
{
    // Reconnections are committed again as well; the job type keeps other jobs' events out.
    if ((event.nEvent == kEventConnected || event.nEvent == kEventReconnected) && event.nJobType == kJobTypeConnect)
        m_pMgr->CommitLoginBySession(event.pSession, "guest", "guest", "Branch", 0);
}

bool SessionMgrBridge::DeliverLocalNotice(const SessionEvent& event, QVariantMap& dict)
{
    // A missing name becomes empty, matches nothing below and ends in false.
    const QByteArray name = event.Text("Name").value_or(QByteArray());
    const QString sessionKey = QStringLiteral("KEY_SESSIONID");
    using UpdateCall = void (UpdateNotifyProtocol::*)(const QVariantMap&, const QVariant&);
    UpdateCall update = nullptr;
    if (name == "Local:UPDS_Start")
        update = &UpdateNotifyProtocol::OnStart;
    else if (name == "Local:UPDS_progress")
        update = &UpdateNotifyProtocol::OnProcess;
    else if (name == "Local:UPDS_Done" || name == "Local:UpgradeService")
        update = &UpdateNotifyProtocol::OnUpdateDone;
    if (update) {
        // Locking keeps the target alive during its call. If it is already gone, the notice still
        // counts as handled.
        const std::shared_ptr<UpdateNotifyProtocol> target = m_updateCB ? m_updateCB->notify.lock() : nullptr;
        if (target) {
            dict.insert(sessionKey, event.nType);
            // Copied first, because the handler may replace or clear the registration while it
            // runs.
            const QVariant param = m_updateCB->Param;
            (target.get()->*update)(dict, param);
        }
        return true;
    }
    if (name == "Local:SelfStockDS") {
        dict.insert(sessionKey, event.nType);
        if (m_selfstockCB) {
            const QVariant param = m_selfstockCB->Param;
            if (const std::shared_ptr<SelfStockNotifyProtocol> target = m_selfstockCB->notify.lock())
                target->OnSelfStockDone(dict, param);
        }
        // Posted whether or not a target is registered, so observers hear of the result either
        // way.
        platform::NotificationCenter::defaultCenter().post(QStringLiteral("MSG_VOV_SYNC_RESULT"), dict);
        return true;
    }
    // The dictionary is still unchanged here, so the caller can go on using it.
    return false;
}

bool SessionMgrBridge::DeliverPush(const std::optional<PushNotifyParam>& target, const QVariantMap& push)
{
    if (!target)
        return false;
    const std::shared_ptr<PushNotifyProtocol> notify = target->notify.lock();
    // False covers both no registration and a target that no longer exists, so the caller can try
    // another way.
    if (!notify)
        return false;
    notify->OnPushNotify(push, target->Param);
    return true;
}

void SessionMgrBridge::DropJobCBs(int nType)
{
    for (auto it = m_dictJobCBType.begin(); it != m_dictJobCBType.end();) {
        // Jobs of this session are forgotten without calling their call-backs; an answer that
        // still arrives finds no record, and DeliverToJob returns false.
        if (it->second == nType) {
            m_dictJobCB.erase(it->first);
            it = m_dictJobCBType.erase(it);
        } else {
            ++it;
        }
    }
}

void SessionMgrBridge::QuitSession(int nType)
{
    // Removed before the session is destroyed, so no event raised by the teardown reaches the old
    // connect call-back.
    m_dictConnectCB.erase(QString::number(nType));
    m_pMgr->DestroySession(nType);
    DropJobCBs(nType);
}
