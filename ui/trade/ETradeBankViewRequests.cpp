// The bank panel's requests and the handling of their answers.

#include "ui/trade/ETradeBankView.h"

#include "client/protocol/EGetData.h"
#include "client/trade/ParseRecv.h"
#include "platform/AlertService.h"
#include "ui/kit/FocusControls.h"

#include <QComboBox>
#include <QLineEdit>

#include <utility>

namespace {

// Request indices of the panel; 1120 is the page of the transfer records, whose answer the panel leaves to the
// grid beside it.
constexpr qint32 kTransfer = 14;
constexpr qint32 kBalance = 16;
constexpr qint32 kSerialBalance = 97;
constexpr qint32 kConsolidation = 117;
constexpr qint32 kBetweenAccounts = 118;
constexpr qint32 kSerialBalanceResult = 126;
constexpr qint32 kTransferRecords = 1120;

const QString kEscapedBreak = QStringLiteral("\\r\\n");

// The server writes its line breaks escaped.
QString withCarriageReturns(const QString& text)
{
    QString out = text;
    return out.replace(kEscapedBreak, QStringLiteral("\r"));
}

QString asLines(const QString& text)
{
    QString out;
    for (const QString& piece : text.split(kEscapedBreak))
        out += piece + QLatin1Char('\n');
    return out;
}

QString framedError(const ParseRecv& answer, const QString& frame, const QString& none)
{
    return answer.psErrorData.isEmpty() ? none : frame.arg(answer.psErrorData);
}

// What the user reads of a request that moves money and did not succeed, by the rule orders and cancels follow: one
// the client never wrote did nothing; one written and not answered, or answered with what cannot be read, may have
// moved the money, so what shows it is named before another try; only the server's own answer is a refusal.
struct MoneyWords {
    const char* unknown;
    const char* notSent;
    const char* refused;
    const char* refusedBare;
    // The answer that comes after the user was told the outcome is unknown: the earlier request's, not the one the
    // panel may be waiting for now.
    const char* late;
};

const MoneyWords kTransferWords{"转账结果未知,请查询资金流水和银行余额,核对后再转账", "转账未发送:\r%1",
                                "转账请求失败,证券系统返回的原因:\r%1", "转账失败",
                                "此前结果未知的转账已有应答:\r%1"};
const MoneyWords kConsolidationWords{"资金归集结果未知,请查询资金流水,核对后再归集", "资金归集未发送:\r%1",
                                     "资金归集请求失败,证券系统返回的原因:\r%1", "资金归集失败",
                                     "此前结果未知的资金归集已有应答:\r%1"};

// What a transfer's answer that the server carried out reads.
QString transferDoneText(const ParseRecv& answer, qint32 firm)
{
    const QString serial = answer.getFieldData(0, 1106);
    if (serial.isEmpty())
        return answer.getFieldData(0, 149);
    return firm == 28 ? QStringLiteral("银行流水号%1,请在转账查询中查看转账结果").arg(serial)
                      : QStringLiteral("转账请求已提交,请在转账查询中查看转账结果!流水号:%1").arg(serial);
}

// Empty for a refusal that asks not to be told (no tip flag); an unknown outcome and one not sent are always told.
QString moneyFailureText(const ParseRecv& answer, const MoneyWords& words)
{
    if (answer.outcomeUnknown())
        return QString::fromUtf8(words.unknown);
    if (answer.notSent())
        return QString::fromUtf8(words.notSent).arg(answer.psErrorData);
    if (!answer.btipflag)
        return QString();
    return framedError(answer, QString::fromUtf8(words.refused), QString::fromUtf8(words.refusedBare));
}

} // namespace

std::optional<Yhxxmx> ETradeBankView::bankComboLink() const
{
    const YhxxInfo* known = links();
    return known ? known->GetYhmxFromYhmc(xzyhComboBox->currentText()) : std::nullopt;
}

qint32 ETradeBankView::currencyIndex(const Yhxxmx& link) const
{
    return m_bselbz ? GetBzIndex(xzbzComboBox->currentText()) : link.nbz;
}

ETradeBankView::MoneyInputs ETradeBankView::shownInputs(qint32 reqIndex) const
{
    return {reqIndex,
            m_tag,
            xzyhComboBox->currentText(),
            zczhComboBox->currentText(),
            zrzhComboBox->currentText(),
            xzbzComboBox->currentText(),
            zzjeText->text()};
}

void ETradeBankView::doYzzz2()
{
    const std::optional<Yhxxmx> link = bankComboLink();
    if (!link || !eGetData) {
        showMessage(QStringLiteral("没有对应的银行信息"), 1);
        stopanimate();
        return;
    }
    startanimate();
    m_sentMove = shownInputs(kTransfer);
    eGetData->sendTradeBankData(qint16(kTransfer), qint16(tradeindex), eGetData->inputSave.sessionID,
                                zjmmText->text(), m_tag == kBankToSecurities ? 0 : 1, link->yhdm, yhmmText->text(),
                                zzjeText->text(), link->yhzh, currencyIndex(*link));
}

void ETradeBankView::sendBalanceQuery()
{
    startanimate();
    const std::optional<Yhxxmx> link = bankComboLink();
    if (!link || !eGetData) {
        // The link went away between the two steps: nothing is sent, so nothing would end the wait.
        stopanimate();
        showMessage(QStringLiteral("没有对应的银行信息"), 1);
        return;
    }
    eGetData->sendTradeBankData(qint16(kBalance), qint16(tradeindex), eGetData->inputSave.sessionID,
                                zjmmText->text(), 0, link->yhdm, yhmmText->text(), QString(), link->yhzh,
                                currencyIndex(*link));
}

void ETradeBankView::doYzzz4()
{
    const YhxxInfo* known = links();
    const std::optional<Yhxxmx> source = known ? known->GetYhmxFromzjzh(zczhComboBox->currentText()) : std::nullopt;
    const std::optional<Yhxxmx> destination =
        known ? known->GetYhmxFromzjzh(zrzhComboBox->currentText()) : std::nullopt;
    if (!source || !eGetData || (nZJZZ != 11 && !destination)) {
        showMessage(QStringLiteral("没有对应的账号信息"), 1);
        stopanimate();
        return;
    }
    startanimate();
    const bool consolidation = nZJZZ == 11;
    m_sentMove = shownInputs(consolidation ? kConsolidation : kBetweenAccounts);
    eGetData->sendTradeBankData(qint16(consolidation ? kConsolidation : kBetweenAccounts), qint16(tradeindex),
                                eGetData->inputSave.sessionID, QString(), 1, zczhComboBox->currentText(),
                                zrzhComboBox->currentText(), consolidation ? QString() : zzjeText->text(), QString(),
                                currencyIndex(*source));
}

void ETradeBankView::QueryYhye()
{
    sendSerialBalance(kSerialBalance);
}

void ETradeBankView::QueryYhye2()
{
    sendSerialBalance(kSerialBalanceResult);
}

void ETradeBankView::sendSerialBalance(qint32 reqIndex)
{
    const std::optional<Yhxxmx> link = bankComboLink();
    if (!link || !eGetData)
        return;
    eGetData->sendTradeBankData2(qint16(reqIndex), qint16(tradeindex), eGetData->inputSave.sessionID,
                                 zjmmText->text(), 0, link->yhdm, yhmmText->text(), QString(), link->yhzh,
                                 currencyIndex(*link), 1, stryhlsh);
}

void ETradeBankView::refreshpage2()
{
    if (!eGetData)
        return;
    eGetData->sendTradeQueryData(116, qint16(kTransferRecords), qint16(tradeindex), eGetData->inputSave.sessionID,
                                 eGetData->GetStartIndex(), 600, 1800000, QString());
}

bool ETradeBankView::OnReceiveData(qint32 reqIndex, ParseRecv* parser)
{
    if (!parser)
        return true;
    // Paired by the trade client with no request waiting (a copy of an earlier answer, its serial given before): no
    // request's outcome, no balance and no list. The inputs, and the wait for the request on its way, stay.
    if (parser->fate() == ParseRecv::Fate::NotThisRequest)
        return true;
    switch (reqIndex) {
    case kTransfer:
    case kBalance:
    case kSerialBalance:
    case kConsolidation:
    case kBetweenAccounts:
    case kSerialBalanceResult:
    case kTransferRecords:
        break;
    default:
        return true; // nothing the panel asked for
    }
    const ParseRecv& answer = *parser;
    const bool movesMoney = reqIndex == kTransfer || reqIndex == kConsolidation || reqIndex == kBetweenAccounts;
    const ParseRecv::Fate fate = answer.fate();
    if (movesMoney || reqIndex == kBalance) {
        switch (fate) {
        case ParseRecv::Fate::HeldForRelogin:
            // A request the trade client holds over a relogin is written again after it: its own answer is still to
            // come, and the panel waits for it.
        case ParseRecv::Fate::LateUnread:
            // A late answer that cannot be read tells nothing of its request: it stays unknown, as the user was
            // told.
            return true;
        default:
            break;
        }
    }
    const qint32 firm = eGetData && eGetData->clientinfos ? eGetData->clientinfos->m_nQsbs : 0;
    // The answer to a request that moves money, told unknown before: shown as that request's answer. The inputs,
    // which may hold the user's next request by now, and the wait for that one's answer stay.
    if (fate == ParseRecv::Fate::Late && movesMoney) {
        // Done: its amount, still there unchanged and not sent again, would move the money once more at the next
        // press.
        const std::optional<MoneyInputs> unknown = std::exchange(m_unknownMove, std::nullopt);
        if (answer.bsucflag && !m_bbusy && unknown && *unknown == shownInputs(reqIndex))
            zzjeText->clear();
        const MoneyWords& words = reqIndex == kConsolidation ? kConsolidationWords : kTransferWords;
        const QString text = !answer.bsucflag        ? moneyFailureText(answer, words)
                             : reqIndex == kTransfer ? transferDoneText(answer, firm)
                                                     : asLines(answer.getFieldData(0, 149));
        if (!text.isEmpty())
            platform::showAlert(QString::fromUtf8(words.late).arg(text));
        return true;
    }
    // A bank balance told unknown and answered late: the balance is shown, and whatever the panel now waits for
    // keeps its wait and its passwords.
    if (fate == ParseRecv::Fate::Late && reqIndex == kBalance) {
        if (answer.bsucflag) {
            yhyeText->setText(answer.getFieldData(0, 1109));
            const QString message = withCarriageReturns(answer.getFieldData(0, 149));
            if (!message.isEmpty())
                platform::showAlert(message);
        }
        return true;
    }
    // Every request here is one the user made: one the client never wrote is told too, as nothing else says it was
    // not made.
    const bool told = answer.btipflag || answer.notSent();
    if (reqIndex == kTransfer || reqIndex == kConsolidation || reqIndex == kBetweenAccounts) {
        if (answer.outcomeUnknown() && m_sentMove && m_sentMove->reqIndex == reqIndex)
            m_unknownMove = m_sentMove;
        m_sentMove.reset();
    }

    switch (reqIndex) {
    case kTransfer:
        emptyPasswords();
        if (answer.bsucflag) {
            zzjeText->clear();
            showMessage(transferDoneText(answer, firm), 1);
            cleanscreen();
        } else if (const QString text = moneyFailureText(answer, kTransferWords); !text.isEmpty()) {
            // The amount stays: after a refusal for a correction, after an unknown outcome beside its warning.
            showMessage(text, 1);
        }
        stopanimate();
        break;
    case kBalance: {
        emptyPasswords();
        QString message;
        if (answer.bsucflag) {
            yhyeText->setText(answer.getFieldData(0, 1109));
            message = withCarriageReturns(answer.getFieldData(0, 149));
        } else if (told) {
            yhyeText->clear();
            message = withCarriageReturns(answer.psErrorData.isEmpty() ? QStringLiteral("查询失败")
                                                                       : answer.psErrorData);
        }
        if (!message.isEmpty())
            showMessage(message, 1);
        stopanimate();
        break;
    }
    case kSerialBalance:
        if (answer.bsucflag && answer.getFieldData(0, 113).toInt() != 1) {
            emptyPasswords();
            yhyeText->setText(answer.getFieldData(0, 1109));
            stopanimate();
            stryhlsh = QString();
        } else {
            // The next try sends the passwords again, so they stay until the polling ends.
            const qint32 tries = nyhyecount--;
            if (tries > 1) {
                later(2000, [this] { QueryYhye(); });
            } else {
                emptyPasswords();
                stopanimate();
                stryhlsh = QString();
                showMessage(QStringLiteral("银行余额查询超时"), 1);
            }
        }
        break;
    case kConsolidation:
    case kBetweenAccounts:
        emptyPasswords();
        if (answer.bsucflag) {
            zzjeText->clear();
            showMessage(asLines(answer.getFieldData(0, 149)), 1);
            cleanscreen();
            refreshpage2();
        } else if (const QString text =
                       moneyFailureText(answer, reqIndex == kConsolidation ? kConsolidationWords : kTransferWords);
                   !text.isEmpty()) {
            showMessage(text, 1);
        }
        stopanimate();
        break;
    case kSerialBalanceResult:
        emptyPasswords();
        if (answer.bsucflag)
            yhyeText->setText(answer.getFieldData(0, 5549));
        break;
    default:
        break;
    }
    return true;
}
