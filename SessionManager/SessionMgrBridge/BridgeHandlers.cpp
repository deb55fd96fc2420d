// The handlers of the single-session kinds: the TQ session (2), the HTTP-carried trade sessions (3, 4), the single
// trade session (5), the account-server and device sessions (6, 7) and the CTP session (8), each the event frame
// with its own choice of rules; and the messages that the application information forwards.
#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"

namespace {

bool IsTransfer(const QByteArray& className)
{
    return className == "CTAJob_TFSDownLoadEx" || className == "CTAJob_TFSUpLoadEx";
}

} // namespace

// A named call's answer in text form: a local notice goes to its target, any other name to the job's caller.
void SessionMgrBridge::DeliverNamedAnswer(const SessionEvent& event)
{
    QVariantMap dict = AnswerDict(event, BodyForm::Text);
    if (!DeliverLocalNotice(event, dict))
        DeliverToJob(event, dict);
}

void SessionMgrBridge::OnTQNotify(int)
{
    EventFrame(2, [this](const SessionEvent& event) {
        switch (RouteOf(event, EventOrder::EventFirst)) {
        case EventRoute::Connect:
            DeliverToConnect(event);
            break;
        case EventRoute::Push:
            DeliverPush(m_tqCB, PushDict(event, false));
            break;
        case EventRoute::Answer:
            AbortFailedLoginStep(event);
            // Local notices are answers like any other here: the name is not looked at.
            if (event.className == "CTAJob_InetTQL")
                DeliverToJob(event, AnswerDict(event, BodyForm::Text));
            else if (IsTransfer(event.className))
                DeliverToJob(event, AnswerDict(event, BodyForm::ServerPath));
            break;
        default:
            break;
        }
    });
}

// The trade sessions over the HTTP-carried 5X protocol: only answers and connect events reach their callers.
void SessionMgrBridge::On5xHEvents(int nType)
{
    EventFrame(nType, [this](const SessionEvent& event) {
        switch (RouteOf(event, EventOrder::EventFirst)) {
        case EventRoute::Connect:
            DeliverToConnect(event);
            break;
        case EventRoute::Answer:
            AbortFailedLoginStep(event);
            if (event.className == "CTAJob_5xHttp")
                DeliverToJob(event, AnswerDict(event, BodyForm::Text));
            else if (event.className == "CTAJob_5xhSSLShake" || event.className == "CTAJob_5xhSSLTouch")
                DeliverToJob(event, AnswerDict(event, BodyForm::None, true));
            break;
        default:
            break;
        }
    });
}

void SessionMgrBridge::OnJY5xHNotify(int)
{
    On5xHEvents(3);
}

void SessionMgrBridge::OnXY5xHNotify(int)
{
    On5xHEvents(4);
}

void SessionMgrBridge::OnTPJYNotify(int)
{
    EventFrame(5, [this](const SessionEvent& event) {
        switch (RouteOf(event, EventOrder::EventFirst)) {
        case EventRoute::Connect:
            DeliverToConnect(event);
            break;
        case EventRoute::Answer:
            // A failed login step is delivered without aborting the login: the trade login decides.
            if (event.className == "CTAJob_InetTQL")
                DeliverNamedAnswer(event);
            break;
        default:
            break;
        }
    });
}

// The account-server and device sessions: connect events go to the bridge's own login.
void SessionMgrBridge::OnServiceEvents(int nType)
{
    EventFrame(nType, [this, nType](const SessionEvent& event) {
        switch (RouteOf(event, EventOrder::EventFirst)) {
        case EventRoute::Connect: {
            std::optional<QString> error;
            if (event.nEvent == 20)
                error = ConnectValue(event).toString();
            if (nType == 6)
                OnTPSerConnected(error);
            else
                OnTPSer2Connected(error);
            break;
        }
        case EventRoute::Push:
            DeliverPush(nType == 6 ? m_tpserCB : m_tpser2CB, PushDict(event, true));
            break;
        case EventRoute::Answer:
            AbortFailedLoginStep(event);
            if (event.className == "CTAJob_InetTQL") {
                DeliverNamedAnswer(event);
            } else if (IsTransfer(event.className)) {
                DeliverToJob(event, AnswerDict(event, BodyForm::ServerPath));
            }
            break;
        default:
            break;
        }
    });
}

void SessionMgrBridge::OnTPSerNotify(int)
{
    OnServiceEvents(6);
}

void SessionMgrBridge::OnTPSer2Notify(int)
{
    OnServiceEvents(7);
}

void SessionMgrBridge::OnCTPNotify(int)
{
    EventFrame(8, [this](const SessionEvent& event) {
        switch (RouteOf(event, EventOrder::JobTypeFirst)) {
        case EventRoute::Connect:
            CommitGuestLogin(event); // connect events only; a failure commits nothing
            DeliverToConnect(event);
            break;
        case EventRoute::Push:
            DeliverPush(m_ctpCB, PushDict(event, false));
            break;
        case EventRoute::Answer:
            if (event.className == "CTAJob_InetTQL") {
                DeliverNamedAnswer(event);
            } else if (event.className == "CTAJob_Redirect" || event.className == "CTAJob_RAW") {
                DeliverToJob(event, AnswerDict(event, BodyForm::Data));
            }
            break;
        default:
            break;
        }
    });
}

void SessionMgrBridge::OnIOCtrlNotify(const QVariantList& message)
{
    if (message.size() < 2)
        return;
    const int nCode = message[0].toInt();
    const QString text = message[1].toString();
    if (nCode == 100) {
        // Server data has replaced the local list: the cached answers are stale whoever listens.
        ResetVOVCache();
        if (auto target = m_ioctrlNotify.lock())
            target->OnIOCtrlNotify(100, text, QVariant());
    } else if (nCode == 101) {
        if (auto target = m_ioctrlNotify.lock())
            target->OnShowToast(text, QVariant());
    }
}
