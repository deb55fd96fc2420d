// The handlers of the numbered kinds, one method per range: multi-account trade (1000 up), TC trade (2000 up),
// numbered device (3000 up) and account (4000 up) sessions, and multi-sessions (5000 up). Each is the event frame of
// the session whose code it is given, and tells its call-backs which session an event belongs to.
#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"

#include "SessionManager/Base/Interfaces.h"
#include "platform/NotificationCenter.h"
#include "platform/TextCodec.h"

namespace {

bool IsTransfer(const QByteArray& className)
{
    return className == "CTAJob_TFSDownLoadEx" || className == "CTAJob_TFSUpLoadEx";
}

// Nothing for a connected session, the failure text for a lost or failed link.
std::optional<QString> ConnectError(const SessionMgrBridge::SessionEvent& event)
{
    if (event.nEvent != 20)
        return std::nullopt;
    return SessionMgrBridge::ConnectValue(event).toString();
}

} // namespace

void SessionMgrBridge::OnTPMultiJYNotify(int nType)
{
    EventFrame(nType, [this, nType](const SessionEvent& event) {
        switch (RouteOf(event, EventOrder::EventFirst)) {
        case EventRoute::Connect:
            OnTPMultiJYConnected(ConnectError(event), nType);
            break;
        case EventRoute::Answer:
            // A failed login step is delivered without aborting: the multi-account login decides.
            if (event.className == "CTAJob_InetTQL")
                DeliverNamedAnswer(event);
            break;
        default:
            break;
        }
    });
}

void SessionMgrBridge::OnTCMultiJYNotify(int nType)
{
    EventFrame(nType, [this, nType](const SessionEvent& event) {
        switch (RouteOf(event, EventOrder::EventFirst)) {
        case EventRoute::Connect: {
            auto found = m_dictTCMultiConnectCB.find(QString::number(nType));
            const SessionCallParamPtr cb = found == m_dictTCMultiConnectCB.end() ? nullptr : found->second;
            if (cb && cb->ConnectSel)
                cb->ConnectSel(QVariantList{ConnectValue(event), nType});
            break;
        }
        case EventRoute::Answer:
            AbortFailedLoginStep(event);
            if (event.className == "CTAJob_5xHttp") {
                if (!DeliverToJob(event, AnswerDict(event, BodyForm::Text, true)))
                    break; // no caller: the answer, kick-out or not, goes unreported
                if (m_bCheckAnsIXErrorType && event.nErrCode == -5 && event.nErrType == 4) {
                    QVariantMap info{{QStringLiteral("TC_KICKOUT_KEY_SESSIONID"), nType}};
                    const std::optional<QString> text =
                        event.errInfo ? decodeGb18030(*event.errInfo) : std::nullopt;
                    if (text && !text->isEmpty())
                        info.insert(QStringLiteral("ERR_INFO"), *text);
                    platform::NotificationCenter::defaultCenter().post(QStringLiteral("MSG_TC_KICKOUT"), info);
                }
            } else if (event.className == "CTAJob_5xhSSLShake" || event.className == "CTAJob_5xhSSLTouch") {
                DeliverToJob(event, AnswerDict(event, BodyForm::None, true));
            }
            break;
        default:
            break;
        }
    });
}

void SessionMgrBridge::OnServiceMultiEvents(int nType, bool bDevice)
{
    EventFrame(nType, [this, nType, bDevice](const SessionEvent& event) {
        switch (RouteOf(event, EventOrder::EventFirst)) {
        case EventRoute::Connect:
            if (bDevice)
                OnTPSer2MultiConnected(ConnectError(event), nType);
            else
                OnTPSerMultiConnected(ConnectError(event), nType);
            break;
        case EventRoute::Push:
            DeliverPush(bDevice ? m_tpser2CB : m_tpserCB, PushDict(event, true));
            break;
        case EventRoute::Answer:
            AbortFailedLoginStep(event);
            if (event.className == "CTAJob_InetTQL")
                DeliverNamedAnswer(event);
            else if (IsTransfer(event.className))
                DeliverToJob(event, AnswerDict(event, BodyForm::ServerPath));
            break;
        default:
            break;
        }
    });
}

void SessionMgrBridge::OnTPSer2MultiNotify(int nType)
{
    OnServiceMultiEvents(nType, true);
}

void SessionMgrBridge::OnTPSerMultiNotify(int nType)
{
    OnServiceMultiEvents(nType, false);
}

void SessionMgrBridge::OnKivMultiSessionNotify(int nType)
{
    EventFrame(nType, [this, nType](const SessionEvent& event) {
        switch (RouteOf(event, EventOrder::EventFirst)) {
        case EventRoute::Kickout:
            OnKivMultiSessionConnected(QStringLiteral("E_PKickout"), nType);
            break;
        case EventRoute::Connect:
            // No guest commit: these sessions commit their own login.
            if (event.nEvent != 20 && m_szcloudesdkNotify.lock())
                m_pMgr->GetSZSDK2Service();
            OnKivMultiSessionConnected(ConnectError(event), nType);
            break;
        case EventRoute::Push:
            DeliverQuotePushOf(event);
            break;
        case EventRoute::Answer:
            DeliverQuoteAnswer(event, true); // login steps included
            break;
        default:
            break;
        }
    });
}
