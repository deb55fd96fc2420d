// The quote sessions' events: answers of named calls and quote requests, quote pushes and the notices of the
// session core's quote services. "HQSession" (0) has the full handler and a reduced second one; "ZXSession" (9)
// knows the general notices only.
#include "SessionManager/SessionMgrBridge/QuoteReply.h"

#include "SessionManager/Base/CoreLog.h"
#include "client/ix/IXCommon.h"
#include "platform/TextCodec.h"
#include "rudiv/src/interface/RudivInterfaces.h"

#include <QJsonDocument>

using namespace quoteroad;

namespace {

constexpr int kHQSession = 0;
constexpr int kZXSession = 9;
constexpr uint64_t kEncodingUTF8 = 4;
constexpr uint64_t kContentRoom = 1024;

void LogConnect(const char* lpszHandler, int32_t nEvent)
{
    CoreLogLine(XLOG_INFO, 0, __LINE__, "SessionManager/SessionMgrBridge", "%s Event=%d", lpszHandler, nEvent);
}

// The JSON of a quote notice: the first row's "Content" of its dataset text. Nothing when the dataset does not load,
// carries an error, or has no content; a content that is not JSON gives a null value.
std::optional<QVariant> NoticeContent(const QVariantMap& dict)
{
    const QString text = dict.value(QStringLiteral("KEY_DATA")).toString();
    IXCommon ix;
    if (!ix.ReadInit(QString(), text) || ix.GetReturnNo() != 0)
        return std::nullopt;
    ix.MoveToLine(1);
    const std::optional<QString> content =
        ix.GetItemValue(QStringLiteral("Content"), false, kEncodingUTF8, kContentRoom);
    if (!content || content->isEmpty())
        return std::nullopt;
    return QJsonDocument::fromJson(content->toUtf8()).toVariant();
}

QVariant Member(const QVariant& json, const char* lpszKey)
{
    return json.toMap().value(QLatin1String(lpszKey));
}

// The body of a binary quote push without its first two bytes; nothing for two bytes or less.
std::optional<QByteArray> BinaryPush(kiv::rudiv::IJob* pJob)
{
    const unsigned char* lpData = nullptr;
    unsigned nLength = 0;
    pJob->Get("PushTQL", &lpData, &nLength);
    if (!lpData || nLength <= 2)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(lpData) + 2, static_cast<qsizetype>(nLength - 2));
}

// Binary quote pushes (111 views, 113 and 114 streams) go out as data, any other kind as text to the view target.
void DeliverQuotePush(const SessionMgrBridge::SessionEvent& event, const std::optional<PushNotifyParam>& hqCB,
                      const std::optional<PushNotifyParam>& streamCB,
                      bool (*deliver)(const std::optional<PushNotifyParam>&, const QVariantMap&))
{
    int32_t nPushType = 0;
    event.pJob->Get("PushType", &nPushType);
    if (nPushType != 111 && nPushType != 113 && nPushType != 114) {
        deliver(hqCB, SessionMgrBridge::PushDict(event, true));
        return;
    }
    const std::optional<QByteArray> data = BinaryPush(event.pJob);
    if (!data)
        return;
    QVariantMap push{{QStringLiteral("PUSH_DATA"), *data},
                     {QStringLiteral("PUSH_TYPE"), nPushType},
                     {QStringLiteral("KEY_SESSIONID"), event.nType}};
    if (nPushType != 111) {
        deliver(streamCB, push);
        return;
    }
    if (const std::optional<QByteArray> view = event.Text("JobDataString")) {
        if (const std::optional<QString> viewID = decodeGb18030(*view))
            push.insert(QStringLiteral("PUSH_VIEWID"), *viewID);
    }
    deliver(hqCB, push);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Notices of the quote services.

bool SessionMgrBridge::DeliverQuoteNotice(const SessionEvent& event, const QVariantMap& dict)
{
    const QByteArray name = event.Text("Name").value_or(QByteArray());
    const std::shared_ptr<HQCacheNotifyProtocol> cache = m_hqcacheCB ? m_hqcacheCB->notify.lock() : nullptr;
    if (name == "Local:CacheNotify") {
        const std::optional<QVariant> json = NoticeContent(dict);
        if (!json || !cache)
            return true;
        const QString operType = Member(*json, "OperType").toString();
        const int64_t nPage = IntegerValue(Member(*json, "PageID"));
        // Only the page the target registered for.
        if (static_cast<uint64_t>(nPage) != m_hqcacheCB->pageID)
            return true;
        const QVariant param = m_hqcacheCB->Param;
        if (operType == QLatin1String("ViewRefresh")) {
            HQCacheReqParam page;
            page.pageID = static_cast<uint64_t>(nPage);
            page.viewID = static_cast<uint64_t>(IntegerValue(Member(*json, "ViewID")));
            page.batchID = static_cast<uint64_t>(IntegerValue(Member(*json, "BatchID")));
            cache->OnHQViewRefresh(page, param);
        } else if (operType == QLatin1String("UpdateTime")) {
            cache->OnHQUpdateTime(Member(*json, "UpdateTime"), nPage, param);
        }
        return true;
    }
    if (name == "Local:HQDataNotify") {
        const std::optional<QVariant> json = NoticeContent(dict);
        if (!json || !cache)
            return true;
        using Update = void (HQCacheNotifyProtocol::*)(const QVariant&, int, const QVariant&);
        const QString operType = Member(*json, "OperType").toString();
        Update update = nullptr;
        if (operType == QLatin1String("TickUpdate"))
            update = &HQCacheNotifyProtocol::OnTickUpdate;
        else if (operType == QLatin1String("ZSTUpdate"))
            update = &HQCacheNotifyProtocol::OnZSTUpdate;
        else if (operType == QLatin1String("CombHQUpdate"))
            update = &HQCacheNotifyProtocol::OnCombHQUpdate;
        else if (operType == QLatin1String("HQINFOUpdate"))
            update = &HQCacheNotifyProtocol::OnHQInfoUpdate;
        else if (operType == QLatin1String("QueueUpdate"))
            update = &HQCacheNotifyProtocol::OnQueueUpdate;
        if (update) {
            const QVariant param = m_hqcacheCB->Param;
            (cache.get()->*update)(Member(*json, "Code"), IntValue(Member(*json, "SetCode")), param);
        }
        return true;
    }
    if (name == "Local:ConnectOk") {
        if (m_msgNotifyCB) {
            const QVariant param = m_msgNotifyCB->Param;
            if (const std::shared_ptr<SessionMsgNotifyProtocol> target = m_msgNotifyCB->notify.lock())
                target->OnSessionMsgLevel2ConnectOK(QVariantMap(), param);
        }
        return true;
    }
    if (name == "Local:ProtocolSZSDK2KIVSrc") {
        const std::optional<QVariant> json = NoticeContent(dict);
        if (json) {
            if (const std::shared_ptr<KivSZCloudeSDKProtocol> delegate = m_szcloudesdkNotify.lock())
                delegate->DelegateCall(*json);
        }
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------------------------
// The handlers.

// "HQSession" with every quote feature, "ZXSession" with the general notices only; both test the job type first.
void SessionMgrBridge::QuoteEvents(int nType)
{
    const bool bHQ = nType == kHQSession;
    EventFrame(nType, [this, bHQ](const SessionEvent& event) {
        EventRoute route = RouteOf(event, EventOrder::JobTypeFirst);
        // A login step's answer reaches its caller as an ordinary answer does, so its record does not stay.
        if (bHQ && route == EventRoute::Ignore && event.nEvent == 16 && event.nJobType == 2)
            route = EventRoute::Answer;
        switch (route) {
        case EventRoute::Kickout:
            DeliverToConnect(event);
            break;
        case EventRoute::Connect:
            if (event.nEvent != 20) {
                LogConnect(bHQ ? "OnHQNotify" : "OnZXNotify", event.nEvent);
                CommitGuestLogin(event);
                // The level-2 source service is made for the quote client now, so it is there when data comes.
                if (bHQ && m_szcloudesdkNotify.lock())
                    m_pMgr->GetSZSDK2Service();
            }
            DeliverToConnect(event);
            break;
        case EventRoute::Push:
            if (bHQ)
                DeliverQuotePushOf(event);
            break;
        case EventRoute::Answer:
            DeliverQuoteAnswer(event, bHQ);
            break;
        default:
            break;
        }
    });
}

void SessionMgrBridge::DeliverQuotePushOf(const SessionEvent& event)
{
    DeliverQuotePush(event, m_hqCB, m_HQStreamCB, &SessionMgrBridge::DeliverPush);
}

void SessionMgrBridge::DeliverQuoteAnswer(const SessionEvent& event, bool bFull)
{
    if (event.className == "CTAJob_InetTQL") {
        // Only the full handler knows the data-call marker and the quote notices.
        const bool bDataCall = bFull && event.Text("JobDataString").value_or(QByteArray()) == "CallINetDataJob";
        QVariantMap dict = AnswerDict(event, bDataCall ? BodyForm::Data : BodyForm::Text);
        if (!DeliverLocalNotice(event, dict) && !(bFull && DeliverQuoteNotice(event, dict)))
            DeliverToJob(event, dict);
    } else if (const std::optional<BodyForm> form = BodyFormOf(event.className);
               form == BodyForm::Data || form == BodyForm::ServerPath) {
        DeliverToJob(event, AnswerDict(event, *form));
    }
}

void SessionMgrBridge::OnHQNotify(int)
{
    QuoteEvents(kHQSession);
}

void SessionMgrBridge::OnZXNotify(int)
{
    QuoteEvents(kZXSession);
}

void SessionMgrBridge::OnHQ2Notify(int)
{
    EventFrame(kHQSession, [this](const SessionEvent& event) {
        switch (RouteOf(event, EventOrder::JobTypeFirst)) {
        case EventRoute::Kickout:
            DeliverToConnect(event);
            break;
        case EventRoute::Connect:
            if (event.nEvent != 20)
                CommitGuestLogin(event);
            DeliverToConnect(event);
            break;
        case EventRoute::Answer:
            // Every named call goes to its caller, notices included; no file transfers.
            if (event.className == "CTAJob_InetTQL")
                DeliverToJob(event, AnswerDict(event, BodyForm::Text));
            else if (BodyFormOf(event.className) == BodyForm::Data)
                DeliverToJob(event, AnswerDict(event, BodyForm::Data));
            break;
        default:
            break;
        }
    });
}
