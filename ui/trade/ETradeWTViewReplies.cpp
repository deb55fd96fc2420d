// The trade answers of the order form: orders (9, 111, 132) and cash repayments (114), maximum quantities (5,
// 112) and holdings (6). An order written to the server whose answer never came may have reached the exchange: it
// is shown as of unknown outcome and the day's orders are opened, never shown as refused. An order the trade
// client never wrote (refused before the wire, held for a session that did not come back, or whose time ran out
// while it waited) is shown as not sent; one the server refused for a lost session waits, as it goes out again once the session is rebuilt.
// An answer that comes after the order was told unknown is shown as that order's answer, and the day's orders asked
// for it are searched for the order as it went on the wire: found (or placed by that late answer, or where the
// search cannot tell), the same order goes again only as a second order the user confirms; not found, the user is
// told so and may place it.

#include "client/protocol/EGetData.h"
#include "platform/AlertService.h"
#include "ui/trade/ETradeWTView.h"
#include "ui/trade/TradeGrid.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>

namespace {

constexpr qint16 kFirmOwnTexts = 16;
constexpr qsizetype kEarlierUnknownKept = 8;
const char kLateAnswer[] = "此前结果未知的委托已有应答:\r%1";
const char kFoundInDayOrders[] = "此前结果未知的委托已在当日委托中:\r合同号是%1,状态:%2";
const char kNotInDayOrders[] = "当日委托中没有此前结果未知的委托,可以重新下单";
const char kUndecidedInDayOrders[] = "当日委托未能确认此前结果未知的委托是否已下达,请核对当日委托,不要重复下单";

bool sameNumber(const QString& a, const QString& b)
{
    bool okA = false;
    bool okB = false;
    const double x = a.trimmed().toDouble(&okA);
    const double y = b.trimmed().toDouble(&okB);
    return okA && okB && std::fabs(x - y) < 0.0005;
}

} // namespace

QString ETradeWTView::orderAnswerText(const ParseRecv& parser, bool repayment) const
{
    const qint16 firm = eGetData && eGetData->clientinfos ? eGetData->clientinfos->m_nQsbs : 0;
    if (parser.bsucflag) {
        const QString own = parser.getFieldData(0, 149);
        if (!own.isEmpty())
            return own;
        const QString number = parser.getFieldData(0, 146);
        return firm == kFirmOwnTexts && !repayment ? QStringLiteral("您的申请已提交,合同号是%1").arg(number)
                                                    : QStringLiteral("委托已提交,合同号是%1").arg(number);
    }
    if (parser.IsTimeOut2())
        return QStringLiteral("委托结果未知,请查询当日委托");
    if (parser.IsTimeOut())
        return QStringLiteral("委托未发送:\r%1").arg(parser.psErrorData);
    // A refusal reads as a failure for every firm.
    return firm == kFirmOwnTexts ? QStringLiteral("您的申请处理失败,原因是:\r%1").arg(parser.psErrorData)
                                 : QStringLiteral("委托失败,证券系统返回的原因:\r%1").arg(parser.psErrorData);
}

void ETradeWTView::dealOrderAnswer(ParseRecv& parser, bool repayment)
{
    // An answer, neither late nor awaited (the form waits for an order's answer from the send to it), is the server
    // writing an answer again: no new order, nor a new refusal. An awaited one is its order's, whatever contract
    // number it carries: numbers come again on another day, and in another market at some firms.
    if (!m_bbusy && !parser.lateAnswer && (parser.bsucflag || parser.btipflag) && !parser.IsTimeOut())
        return;
    const QString number = parser.bsucflag ? parser.getFieldData(0, 146) : QString();
    if (parser.lateAnswer && (parser.bsucflag || parser.btipflag)) {
        // The answer to the order told unknown: shown as its answer, and the inputs, which may hold the user's next
        // order by now, stay. Placed, it stands at the exchange as if the day's orders had shown it, whatever
        // fields its answer carries.
        if (parser.bsucflag) {
            m_unknownStands = true;
            m_unknownFound = number;
        } else {
            m_unknownOrder.clear();
            m_unknownStands = false;
        }
        platform::showAlert(QString::fromUtf8(kLateAnswer).arg(orderAnswerText(parser, repayment)));
        if (parser.bsucflag) {
            if (BodyDelegate* d = bDelegates())
                d->OnWtSuccess();
        }
        return;
    }
    if (parser.bsucflag) {
        const QString text = orderAnswerText(parser, repayment);
        if (!repayment)
            m_strzqdm.clear();
        handleResult(platform::showAlert(text), 4);
        if (!repayment) {
            cleanscreen();
            if (BodyDelegate* d = bDelegates())
                d->OnWtSuccess();
        }
    } else if (parser.IsTimeOut2()) {
        // The order may stand at the exchange: the day's orders are looked at before it can go again. Another
        // order told unknown before it keeps its guard, as placed.
        if (!m_unknownOrder.isEmpty() && m_unknownOrder != m_sentOrder) {
            m_earlierUnknown.append({m_unknownOrder, m_unknownFound});
            if (m_earlierUnknown.size() > kEarlierUnknownKept)
                m_earlierUnknown.removeFirst();
        }
        m_unknownOrder = m_sentOrder;
        m_unknownWire = m_sentWire;
        m_unknownStands = false;
        m_unknownFound.clear();
        m_asksBeforeUnknown = m_dayOrderAsks;
        askDayOrders();
        platform::showAlert(orderAnswerText(parser, repayment));
        if (showType == 0) {
            if (showBodyDelegate* d = showDelegate())
                d->closeFastWT();
        }
        if (OperProcessDelegate* d = operProcessDelegate()) {
            d->openDayOrdersFollowingUnknown();
            // The panel's own form tells its body too, where no main window stands over the panel.
            if (BodyDelegate* body = bDelegates())
                body->dayOrdersOpenedByTheForm();
        }
    } else if (parser.IsHeldForRelogin()) {
        // Held by the trade client and written again after the relogin: its own answer is still to come. (The
        // server's own 423 answer, once the relogins for it are spent, is the answer and is shown below.)
        return;
    } else if (parser.IsTimeOut()) {
        // Never written: nothing stands at the exchange, and the inputs stay for another try.
        handleResult(platform::showAlert(orderAnswerText(parser, repayment)), 4);
    } else if (parser.btipflag) {
        // The inputs stay for a corrected order.
        handleResult(platform::showAlert(orderAnswerText(parser, repayment)), 4);
    }
    stopanimate();
}

void ETradeWTView::startanimate()
{
    m_bbusy = true;
    colourDoneButton(IsBuyGn());
}

void ETradeWTView::stopanimate()
{
    m_bbusy = false;
    colourDoneButton(IsBuyGn());
}

void ETradeWTView::colourDoneButton(bool buy)
{
    // The button shows that an order waits (a click meanwhile is ignored) by its title drawn as a disabled one
    // is, also when the form turns to the other side meanwhile. It is not disabled: Qt would move the keyboard off
    // a disabled button, and the keyboard stays on the button that sent the order.
    if (m_bbusy)
        doneButton->setStyleSheet(QStringLiteral("color: gray;"));
    else
        setSideColor(doneButton, buy);
}

void ETradeWTView::askDayOrders()
{
    if (!eGetData)
        return;
    // Counted first: a refusal comes back before the send returns. The whole day's orders, not only those that
    // can still be cancelled: an order of unknown outcome may have been filled at once.
    ++m_dayOrderAsks;
    eGetData->sendTradeQueryData(kDayOrdersQuery, kDayOrdersCheck, qint16(tradeindex), eGetData->inputSave.sessionID,
                                 eGetData->GetStartIndex(), TradeGridPaging::kPageRows, TradeGridPaging::kFirstPageTotal,
                                 QString(), TradeRequestKind::FollowUp);
}

void ETradeWTView::dealHoldings(const ParseRecv& parser)
{
    m_pGFCXParsers = parser;
    const QString code = m_gpcodeText->text();
    const QString holding = EGetData::GetGfGddm(&parser, code);
    const ClientInfo* model = eGetData ? eGetData->clientinfos.get() : nullptr;
    if (model && !holding.isEmpty() && (!m_gdmx || holding != m_gdmx->gddm)) {
        if (GdmxInfoRef found = model->gdinfos.GetGddm(holding)) {
            m_gdmx = found;
            if (!found->GetGdDescribe().isEmpty())
                restoreTitle(gddmCombobox, found->GetGdDescribe());
        }
    }
    if (eGetData && eGetData->tradeType == 24)
        return;
    const QString sellable = m_gdmx ? EGetData::GetKmsl(&parser, code, m_gdmx->gddm, m_gdmx->xwdm, m_gdmx->zjzh)
                                    : QStringLiteral("0");
    maxbuysellLabel->setText(QString::number(int64Of(sellable)));
}

qint32 ETradeWTView::matchesUnknown(const ParseRecv& orders, qint32 row) const
{
    const WireOrder& sent = m_unknownWire;
    if (orders.getFieldData(row, 140).trimmed() != sent.code)
        return 0;
    // The side as the server lists it; a flag other than 0 or 1 cannot say it is another order.
    const QString side = orders.getFieldData(row, 130).trimmed();
    if (sent.sided && ((side == QLatin1String("0") && !sent.buy) || (side == QLatin1String("1") && sent.buy)))
        return 0;
    // A quantity or a price the row does not give as a number cannot say it is another order either.
    bool counted = false;
    const double quantity = orders.getFieldData(row, 144).trimmed().toDouble(&counted);
    if (counted && std::fabs(quantity - double(sent.quantity)) > 0.5)
        return 0;
    const QString price = orders.getFieldData(row, 145).trimmed();
    bool priced = false;
    price.toDouble(&priced);
    const bool samePrice = sameNumber(price, sent.price);
    if (counted && samePrice)
        return 1;
    return samePrice || !priced || sent.pricePlaceholder ? -1 : 0;
}

void ETradeWTView::judgeUnknownOrder(const ParseRecv& orders)
{
    if (m_unknownOrder.isEmpty())
        return;
    // The newest matching row: the order placed for the click, if the server carried it out; a row that differs
    // only in the price of an order sent without a limit may be it.
    qint32 found = -1;
    qint32 likely = -1;
    if (!m_unknownWire.code.isEmpty()) {
        for (qint32 row = 0; row < orders.nrownum; ++row) {
            const qint32 match = matchesUnknown(orders, row);
            if (match > 0)
                found = row;
            else if (match < 0)
                likely = row;
        }
    }
    if (found < 0)
        found = likely;
    m_unknownStands = true;
    if (found >= 0) {
        m_unknownFound = orders.getFieldData(found, 146);
        platform::showAlert(QString::fromUtf8(kFoundInDayOrders).arg(m_unknownFound, orders.getFieldData(found, 147)));
        return;
    }
    // A full page may not hold the whole day, and an order without a code cannot be looked for: the check cannot
    // tell, and the order is taken as placed.
    if (m_unknownWire.code.isEmpty() || orders.nrownum >= TradeGridPaging::kPageRows) {
        m_unknownFound.clear();
        platform::showAlert(QString::fromUtf8(kUndecidedInDayOrders));
        return;
    }
    m_unknownStands = false;
    m_unknownOrder.clear();
    platform::showAlert(QString::fromUtf8(kNotInDayOrders));
}

bool ETradeWTView::OnReceiveData(qint32 reqIndex, ParseRecv* parser)
{
    if (!parser)
        return true;
    const bool link = parser->IsTimeOut();
    if (!link && eGetData)
        eGetData->SetSessionID(parser->sessionID);
    switch (reqIndex) {
    case 5:
        if (baddflag && !link && parser->bsucflag) {
            if (m_strzqdm.size() == 6)
                maxbuysellLabel->setText(QString::number(int64Of(parser->getFieldData(0, 201))));
            else
                maxbuysellLabel->clear();
        }
        break;
    case 6:
        if (baddflag && !link)
            dealHoldings(*parser);
        break;
    case 112:
        if (parser->bsucflag)
            maxbuysellLabel->setText(parser->getFieldData(0, 201));
        break;
    case 113:
        if (baddflag && !link && parser->bsucflag) {
            kyjeLabel->setText(parser->getFieldData(0, 301));
            xhkeLabel->setText(parser->getFieldData(0, 201));
        }
        break;
    case 9:
    case 111:
    case 132:
        dealOrderAnswer(*parser, false);
        break;
    case 114:
        dealOrderAnswer(*parser, true);
        break;
    case kDayOrdersCheck: {
        // Held for a relogin, its answer is still to come.
        if (parser->IsHeldForRelogin())
            break;
        // The day's orders asked after the order was told unknown let the user judge it; a failed one, or one
        // asked before, keeps the guard.
        const bool askedAfter = ++m_dayOrderAnswers > m_asksBeforeUnknown;
        if (!link && parser->bsucflag && askedAfter && !m_unknownOrder.isEmpty() && !m_unknownStands)
            judgeUnknownOrder(*parser);
        else if (!parser->bsucflag && askedAfter && !m_unknownOrder.isEmpty() && !m_unknownStands)
            platform::showAlert(tradeGridEmptyReason(*parser) + QStringLiteral("\r") +
                                QString::fromUtf8(kUndecidedInDayOrders)); // a check not made leaves it unknown
        break;
    }
    case 133:
        if (baddflag && !link)
            dealParameters(*parser);
        break;
    case 51:
        if (baddflag && !link)
            dealFundsAndName(*parser);
        break;
    case 4:
        if (baddflag && parser->bsucflag)
            dealTradeQuote(*parser);
        break;
    case 62:
        if (baddflag && !link)
            dealMarketOfCode(*parser);
        break;
    default:
        break;
    }
    return true;
}
