// The trade answers of the order form: orders (9, 111, 132) and cash repayments (114), maximum quantities (5,
// 112) and holdings (6). An order written to the server whose answer never came, or came and cannot be read, may
// have reached the exchange: it is shown as of unknown outcome and the day's orders are opened, never shown as
// refused. An order the trade client never wrote (refused before the wire, held for a session that did not come
// back, or whose time ran out while it waited) is shown as not sent; one the server refused for a lost session waits, as it goes out again once the session is rebuilt.
// An answer that comes after the order was told unknown (the server's loss of the session among them) is shown as that
// order's answer; one the trade client paired with no order (a copy of an earlier answer) is nobody's. The day's orders asked
// for it are searched for the order as it went on the wire: found (or placed by that late answer, or where the
// search cannot tell), the same order goes again only as a second order the user confirms; not found, the user is
// told so and may place it.

#include "client/protocol/EGetData.h"
#include "client/records/TradeConfigRecords.h"
#include "platform/AlertService.h"
#include "ui/trade/ETradeWTView.h"
#include "ui/trade/TradeGrid.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

namespace {

constexpr qint16 kFirmOwnTexts = 16;
const char kLateAnswer[] = "此前结果未知的委托已有应答:\r%1";
const char kFoundInDayOrders[] = "此前结果未知的委托已在当日委托中:\r合同号是%1,状态:%2";
const char kNotInDayOrders[] = "当日委托中没有此前结果未知的委托,可以重新下单";
const char kUndecidedInDayOrders[] = "当日委托未能确认此前结果未知的委托是否已下达,请核对当日委托,不要重复下单";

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
    if (parser.outcomeUnknown())
        return QStringLiteral("委托结果未知,请查询当日委托");
    if (parser.notSent())
        return QStringLiteral("委托未发送:\r%1").arg(parser.psErrorData);
    // A refusal reads as a failure for every firm.
    return firm == kFirmOwnTexts ? QStringLiteral("您的申请处理失败,原因是:\r%1").arg(parser.psErrorData)
                                 : QStringLiteral("委托失败,证券系统返回的原因:\r%1").arg(parser.psErrorData);
}

void ETradeWTView::dealOrderAnswer(ParseRecv& parser, bool repayment)
{
    const ParseRecv::Fate fate = parser.fate();
    // An answer the trade client paired with no order (a copy of an earlier answer, one no order waited for) is
    // not the answer of the order the form waits for: no new order, nor a new refusal. Neither is an answer, not
    // late, that comes while the form waits for none (it waits for an order's answer from the send to it).
    if (fate == ParseRecv::Fate::NotThisRequest ||
        (!m_bbusy && !parser.lateAnswer && (parser.bsucflag || parser.btipflag) && !parser.IsTimeOut()))
        return;
    OrderGuard* guard = orderGuard();
    const QString number = parser.bsucflag ? parser.getFieldData(0, 146) : QString();
    // A number the server gave for an order is that order's: a row with it never stands for another one.
    if (guard && parser.bsucflag)
        guard->numberGiven(number);
    switch (fate) {
    case ParseRecv::Fate::LateUnread:
        // A late answer that cannot be read tells nothing of the order told unknown: it stays unknown, guarded
        // until the day's orders tell.
        return;
    case ParseRecv::Fate::Late:
        // The answer to the order told unknown: shown as its answer, and the inputs, which may hold the user's next
        // order by now, stay. Placed, it stands at the exchange as if the day's orders had shown it, whatever
        // fields its answer carries; refused by the server, it does not. The server's loss of the session says
        // only that the order was not taken on that session: it stays guarded until the day's orders tell.
        if (guard && !parser.notSent())
            guard->lateAnswer(m_unknownHere, parser.bsucflag, number);
        platform::showAlert(QString::fromUtf8(kLateAnswer).arg(orderAnswerText(parser, repayment)));
        if (parser.bsucflag) {
            if (BodyDelegate* d = bDelegates())
                d->OnWtSuccess();
        }
        return;
    case ParseRecv::Fate::HeldForRelogin:
        // Held by the trade client and written again after the relogin: its own answer is still to come. (The
        // server's own 423 answer, once the relogins for it are spent, is the answer and is shown below.)
        return;
    default:
        break;
    }
    // A second order lifts the guard of the same order only once it went on the wire, by the rule the words below
    // follow too: the trade client's own refusals (a link being rebuilt, the network down, not logged in, held
    // past its time), which come later from the event loop, and a session lost for good say nothing went out.
    if (!m_liftOnWire.isEmpty()) {
        if (fate != ParseRecv::Fate::NotSent && guard)
            guard->lift(m_liftOnWire);
        m_liftOnWire.clear();
    }
    switch (fate) {
    case ParseRecv::Fate::Done: {
        const QString text = orderAnswerText(parser, repayment);
        if (!repayment)
            m_strzqdm.clear();
        handleResult(platform::showAlert(text), 4);
        if (!repayment) {
            cleanscreen();
            if (BodyDelegate* d = bDelegates())
                d->OnWtSuccess();
        }
        break;
    }
    case ParseRecv::Fate::Unknown:
        // The order may stand at the exchange: the day's orders are looked at before it can go again, from this form
        // or any other of the account. Another order told unknown before it keeps its guard, as placed.
        if (guard)
            guard->toldUnknown(m_sentWire);
        m_unknownHere = m_sentOrder;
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
        break;
    case ParseRecv::Fate::NotSent:
        // Never written: nothing stands at the exchange, and the inputs stay for another try.
    case ParseRecv::Fate::Refused:
        // The inputs stay for a corrected order.
        handleResult(platform::showAlert(orderAnswerText(parser, repayment)), 4);
        break;
    default:
        break;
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
    // Ticketed first: a refusal comes back before the send returns. The whole day's orders, not only those that
    // can still be cancelled: an order of unknown outcome may have been filled at once.
    m_dayOrderTickets.append(eGetData->orderGuard().askTicket());
    eGetData->sendTradeQueryData(kDayOrdersQuery, kDayOrdersCheck, qint16(tradeindex), eGetData->inputSave.sessionID,
                                 eGetData->GetStartIndex(), TradeGridPaging::kPageRows, TradeGridPaging::kFirstPageTotal,
                                 QString(), TradeRequestKind::FollowUp);
}

void ETradeWTView::dealHoldings(const ParseRecv& parser)
{
    if (!parser.bsucflag) {
        // Refused or unreadable: what may be sold is unknown, not 0, also for another holder chosen next.
        m_pGFCXParsers.reset();
        if (asksHoldings())
            maxbuysellLabel->clear();
        return;
    }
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
    // Nor once the form asks another maximum (a buy's, turned to from the sale with this answer on its way).
    if ((eGetData && eGetData->tradeType == 24) || !asksHoldings())
        return;
    const QString sellable = m_gdmx ? EGetData::GetKmsl(&parser, code, m_gdmx->gddm, m_gdmx->xwdm, m_gdmx->zjzh)
                                    : QStringLiteral("0");
    maxbuysellLabel->setText(QString::number(int64Of(sellable)));
}

void ETradeWTView::judgeUnknownOrder(const ParseRecv& orders)
{
    OrderGuard* guard = orderGuard();
    if (!guard)
        return;
    const OrderGuard::Judgement judgement = guard->judge(orders, TradeGridPaging::kPageRows);
    switch (judgement.verdict) {
    case OrderGuard::Verdict::Found:
        platform::showAlert(QString::fromUtf8(kFoundInDayOrders).arg(judgement.number, judgement.status));
        break;
    case OrderGuard::Verdict::Undecided:
        platform::showAlert(QString::fromUtf8(kUndecidedInDayOrders));
        break;
    case OrderGuard::Verdict::NotFound:
        platform::showAlert(QString::fromUtf8(kNotInDayOrders));
        break;
    }
}

bool ETradeWTView::OnReceiveData(qint32 reqIndex, ParseRecv* parser)
{
    if (!parser)
        return true;
    // Paired by the trade client with no question (a server's copy of an earlier answer): no question of the form
    // takes it, and it shows no figure, no order's fate and no day's orders.
    if (parser->fate() == ParseRecv::Fate::NotThisRequest)
        return true;
    const bool link = parser->IsTimeOut();
    switch (reqIndex) {
    case 5:
        if (parser->IsHeldForRelogin())
            break;
        // Not while the form is a collateral transfer: its maximum is 112's.
        if (maximumRecordIsCurrent(*parser) && !asksTransferMaximum() && baddflag && !link && parser->bsucflag) {
            // A figure the answer does not give (no cell, or one of no number such as "--") is unknown, not 0.
            const QString most = parser->getFieldData(0, 201);
            if (m_strzqdm.size() == 6 && st_zjgfinfo::known(st_zjgfinfo::numberOrUnknown(most))) {
                m_maximumShownFigure = QString::number(int64Of(most));
                m_maximumShownFor = maximumQuestion();
                maxbuysellLabel->setText(m_maximumShownFigure);
            } else {
                maxbuysellLabel->clear();
            }
        }
        break;
    case 6:
        if (baddflag && !link)
            dealHoldings(*parser);
        break;
    case 112:
        if (parser->IsHeldForRelogin())
            break;
        // Only while the form is still a collateral transfer: a buy or sale of the same code asks its own maximum.
        if (recordIsCurrent(m_transferMaximumAsked, *parser) && asksTransferMaximum() && parser->bsucflag) {
            const QString most = parser->getFieldData(0, 201);
            if (st_zjgfinfo::known(st_zjgfinfo::numberOrUnknown(most)))
                maxbuysellLabel->setText(most);
            else
                maxbuysellLabel->clear();
        }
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
        const quint64 ticket = m_dayOrderTickets.isEmpty() ? 0 : m_dayOrderTickets.takeFirst();
        OrderGuard* guard = orderGuard();
        if (!link && parser->bsucflag && guard && guard->judges(ticket))
            judgeUnknownOrder(*parser);
        else if (!parser->bsucflag && guard && guard->judges(ticket))
            platform::showAlert(tradeGridEmptyReason(*parser) + QStringLiteral("\r") +
                                QString::fromUtf8(kUndecidedInDayOrders)); // a check not made leaves it unknown
        break;
    }
    case 133:
        // Held for a relogin, its answer is still on its way.
        if (!parser->IsHeldForRelogin())
            dealParametersRecord(*parser, link);
        break;
    case 51:
        if (parser->IsHeldForRelogin())
            break;
        if (recordIsCurrent(m_fundsAsked, *parser) && baddflag && !link)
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
