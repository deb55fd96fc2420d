#include "client/trade_session/KivT2EEEx.h"

#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "client/trade/ParseRecv.h"
#include "platform/AlertService.h"

namespace {

// The text after the marker, up to the end; nothing when the marker is missing.
std::optional<QString> after(const QString& text, QLatin1StringView marker)
{
    const qsizetype at = text.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    return text.mid(at + marker.size());
}

} // namespace

KivT2EEEx::KivT2EEEx(EGetData* hub) : eGetData(hub)
{
    if (eGetData && eGetData->g_TradeComm)
        windindex = eGetData->g_TradeComm->areceiver()->SetWinobjs(this);
}

void KivT2EEEx::StartSSLShake()
{
    if (!eGetData)
        return;
    eGetData->ResetDesKey();
    // Set before the send: its answer, a refusal too, is matched against the step (handed over from the event loop,
    // once the send has returned).
    m_step = Step::Touch;
    failureTold = false;
    eGetData->sendTradeQueryData(ETradeComm::kTouchIndex, qint16(windindex), 0);
}

void KivT2EEEx::fail(const ParseRecv* answer)
{
    const bool linkTrouble =
        answer && (answer->psErrorNum == QLatin1String("-100") || answer->psErrorNum == QLatin1String("-101"));
    // A site or a proxy that refused the connection is named as such rather than as a time-out.
    const bool unreachable = answer && answer->psErrorSign == QLatin1String("R") &&
                             answer->psErrorNum == QLatin1String("-102") &&
                             (answer->psErrorData == ETradeComm::unreachableText() ||
                              answer->psErrorData.startsWith(ETradeComm::proxyFailedText()));
    // A link the server closed is told as closed: the general text would have it taken for a time-out.
    linkClosed = answer && answer->IsLinkClosed();
    // An answer that could not be read is told as such, not as a time-out.
    const bool unreadable = answer && answer->psErrorSign == QLatin1String("S");
    m_step = Step::Idle;
    failureTold = !linkTrouble || !m_breloginflag;
    if (failureTold)
        platform::showAlert(unreachable || linkClosed || unreadable ? answer->psErrorData : alertText());
    if (mydelegate)
        mydelegate->StartLogin(false);
}

bool KivT2EEEx::OnReceiveData(qint32 reqIndex, ParseRecv* parser)
{
    if (!parser || !eGetData)
        return true;
    // Paired by the trade client with no request waiting (a server's copy of an earlier answer): no step's.
    if (parser->fate() == ParseRecv::Fate::NotThisRequest)
        return true;
    if (reqIndex != ETradeComm::kTouchIndex && reqIndex != ETradeComm::kShakeIndex)
        return true;
    if (m_step != (reqIndex == ETradeComm::kTouchIndex ? Step::Touch : Step::Shake))
        return true;
    const bool information = parser->psErrorSign == QLatin1String("I");
    if (information && reqIndex == ETradeComm::kTouchIndex) {
        const QString& text = parser->psErrorData;
        const std::optional<QString> type = after(text, QLatin1StringView("type="));
        const std::optional<QString> pkey = after(text, QLatin1StringView("&pkey="));
        bool numeric = false;
        const qint32 bits = type ? type->left(type->indexOf(QLatin1Char('&'))).toInt(&numeric) : 0;
        const std::optional<QString> wrapped =
            numeric && pkey ? m_t2ee.GetSecrityKey(bits, *pkey) : std::optional<QString>();
        if (!wrapped) {
            fail(parser);
            return true;
        }
        m_step = Step::Shake;
        eGetData->sendTradeWTData(ETradeComm::kShakeIndex, qint16(windindex), 0, *wrapped);
        return true;
    }
    if (information && reqIndex == ETradeComm::kShakeIndex) {
        const std::optional<QString> wrapped = after(parser->psErrorData, QLatin1StringView("Key="));
        std::optional<QString> key = wrapped ? m_t2ee.GetDeskey(*wrapped) : std::nullopt;
        if (!key) {
            fail(parser);
            return true;
        }
        m_step = Step::Idle;
        eGetData->SetDesKey(*key);
        key->fill(QLatin1Char('\0'));
        if (mydelegate)
            mydelegate->StartLogin(true);
        return true;
    }
    fail(parser);
    return true;
}
