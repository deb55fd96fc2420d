// The order form's send path for orders of the main form: the checks in their order, each refusal with the field
// it puts the focus on, the confirmation with its warnings (price beyond the day's limits, quantity above the
// maximum, which never block), and the sending of an ordinary order (9, or 111 for a credit account's
// collateral transfer) or a STAR-market order (132).

#include "client/protocol/EGetData.h"
#include "platform/AlertService.h"
#include "ui/kit/FocusControls.h"
#include "ui/kit/KivKeyboard.h"
#include "ui/kit/NSLabel.h"
#include "ui/trade/ETradeWTView.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>

namespace {

constexpr float kTiny = 0.00001f;
constexpr double kHighestPrice = 9999.99;

const QString kConfirmHead = QStringLiteral("请确认以下信息:\r\r操作类别:   %1\r股票代码:   %2 %3\r");
const QString kConfirmTail =
    QStringLiteral("股东代码:   %1\r\r(如果股东代码有误，请选择正确的股东代码.)\r\r%2\r\r\r\r");
const char kParametersNotYet[] = "证券的市场和交易参数尚未取得,请稍候再下单";
const char kCodeChanged[] = "证券代码已变化,委托未发送,请重新确认";
const char kMarketChanged[] = "证券的市场或交易单位已更新,委托未发送,请重新确认";
const char kMethodNotOffered[] = "该证券的市场不提供报价方式%1,委托未发送,请重新确认";

} // namespace

qint32 ETradeWTView::methodCodeAt(qint32 index) const
{
    if (m_setcode == 0)
        return intOf(m_nszsjwtfsdm.value(index));
    if (m_setcode == 1)
        return intOf(m_nshsjwtfsdm.value(index));
    return 0;
}

void ETradeWTView::refuse(const QString& text, qint32 tag)
{
    handleResult(platform::showAlert(text), tag);
}

void ETradeWTView::doBuySell()
{
    m_nsjfsindex = methodIndexOfTitle();
    const QString code = m_gpcodeText->text();
    if (code.isEmpty())
        return refuse(QStringLiteral("请输入股票代码"), 1);
    if (code.size() <= 4)
        return refuse(QStringLiteral("输入完整的股票代码"), 1);
    // A code whose market and trade parameters have not come would go on a guess of its market, its method list
    // and its unit (a bond's pieces counted as shares).
    // Only the trade server is waited for: "请稍候" while its answer is on its way; none came, the user reads
    // which server did not answer (or why the question did not get through) and it is asked again.
    if (code.size() == 6 && m_knownCode != code) {
        if (!m_parametersLost.isEmpty() && code == m_strzqdm) {
            const QString lost = m_parametersLost;
            askParameters();
            return refuse(lost, 1);
        }
        return refuse(QString::fromUtf8(kParametersNotYet), 1);
    }
    if ((m_tag == 27 || m_tag == 28) && !bkcbflag)
        return refuse(QStringLiteral("请输入科创板证券代码!"), 3);
    if (m_nsjfsindex < 0 || (m_setcode == 0 && m_nsjfsindex >= m_szsjwtfsmc.size()) ||
        (m_setcode == 1 && m_nsjfsindex >= m_shsjwtfsmc.size()))
        return refuse(QStringLiteral("请选择报价方式"), 1);
    const qint32 method = methodCodeAt(m_nsjfsindex);
    const QString price = m_gppriceText->text();
    // Compared in single precision, as the price is sent: 9999.99 reads as 9999.990234375 and is refused.
    const float value = float(numberOf(price));
    const bool validPrice = value > 0 && double(value) <= kHighestPrice;
    const qint32 type = eGetData ? eGetData->tradeType : 0;
    const bool emptyProtectAllowed =
        eGetData && eGetData->clientinfos && eGetData->clientinfos->tradeccf.m_bAllowBjnull != 0;
    if (method == 0 && type != 8) {
        if (price.isEmpty())
            return refuse(QStringLiteral("请输入委托价格!"), 2);
        if (!validPrice)
            return refuse(QStringLiteral("请输入有效的交易价格!"), 2);
    } else if (bkcbflag) {
        if (!price.isEmpty()) {
            if ((method == 0 || method == 10) && !validPrice)
                return refuse(QStringLiteral("请输入有效的交易价格!"), 2);
            if (method > 0 && method != 10 && !validPrice && !emptyProtectAllowed)
                return refuse(QStringLiteral("请输入有效的保护限价!"), 2);
        } else if (method <= 0 || method == 10) {
            return refuse(QStringLiteral("请输入委托价格!"), 2);
        } else if (!emptyProtectAllowed) {
            return refuse(QStringLiteral("请输入科创板保护限价!"), 2);
        }
    }
    const QString quantity = gpnumText->text();
    if (quantity.isEmpty() || int64Of(quantity) == 0)
        return refuse(QStringLiteral("请输入委托数量"), 3);
    if (!m_gdmx)
        return refuse(QStringLiteral("请选择对应的股东!"), 1);

    OrderValue order = makeOrder(bkcbflag);
    if (!guardLetsGo(order))
        return;
    m_order = order;
    restoreTitle(gddmCombobox, order.holderText);
    handleResult(askUser(QStringLiteral("交易确认"), confirmationText(order)), 0);
}

qint32 ETradeWTView::askUser(const QString& message, const QString& text)
{
    platform::AlertChoice alert;
    alert.message = message;
    alert.defaultButton = QStringLiteral("确定");
    alert.alternateButton = QStringLiteral("取消");
    alert.informativeText = text;
    return platform::showAlertChoice(alert);
}

QString ETradeWTView::confirmationText(const OrderValue& order)
{
    const qint32 method = order.methodCode;
    const float p = float(numberOf(order.priceText));
    const qint64 n = int64Of(order.quantityText);
    // The maximum is compared with only once its answer came: an empty field is a maximum not known, not 0.
    const std::optional<qint64> m =
        maxbuysellLabel->text().isEmpty() ? std::nullopt : std::optional(int64Of(maxbuysellLabel->text()));
    const bool buy = order.wire.buy;
    const bool pledge = buy ? m_bzyck : m_bzyrk;
    const QString word = !m_bolhg ? (buy ? QStringLiteral("买入") : QStringLiteral("卖出"))
                         : pledge ? (buy ? QStringLiteral("出库") : QStringLiteral("入库"))
                                  : (buy ? QStringLiteral("融资") : QStringLiteral("融券"));
    const QString most = !m_bolhg ? (buy ? QStringLiteral("买") : QStringLiteral("卖"))
                         : pledge ? (buy ? QStringLiteral("出") : QStringLiteral("入"))
                                  : QStringLiteral("融");
    QString label = word;
    QString priceWarning;
    const bool starPath = order.star && m_tag != 27 && m_tag != 28 && method != 10;
    const bool marketOrder = order.market;
    if (!(m_bolhg && pledge) && (starPath || !marketOrder) && !(m_bolhg && marketOrder)) {
        const QString subject = starPath && marketOrder ? QStringLiteral("保护限价") : word + QStringLiteral("价格");
        if (p > fztjg && fztjg > kTiny)
            priceWarning = subject + QStringLiteral("高于涨停价,");
        else if (fdtjg > p && fdtjg > kTiny)
            priceWarning = subject + QStringLiteral("低于跌停价,");
    }
    const QString quantityWarning =
        m && n > *m ? QStringLiteral("%1数量大于最大可%2,").arg(word, most) : QString();

    const qint32 type = order.tradeType;
    if (eGetData && eGetData->clientinfos && eGetData->clientinfos->m_bxyjyflag) {
        static const QMap<qint32, QString> names = {
            {0, QStringLiteral("买入")},       {1, QStringLiteral("卖出")},       {2, QStringLiteral("融资买入")},
            {3, QStringLiteral("融券卖出")},   {8, QStringLiteral("担保品划转")}, {20, QStringLiteral("卖券还款")},
            {21, QStringLiteral("买券还券")},  {22, QStringLiteral("现金还款")},  {23, QStringLiteral("现券还券")},
            {25, QStringLiteral("科创板买入")}, {26, QStringLiteral("科创板卖出")}};
        label = names.value(type, label);
    }
    const QString warning = priceWarning.isEmpty() && quantityWarning.isEmpty()
                                ? QString()
                                : priceWarning + quantityWarning + QStringLiteral("\r\n交易可能不会成功!");
    const QString unit = !m_bolzq ? QStringLiteral("股") : order.unit == 2 ? QStringLiteral("张") : QStringLiteral("手");
    QString holder = order.holderText;
    const QString head = kConfirmHead.arg(label, order.wire.code, order.name);
    const QString quantityLine = QStringLiteral("委托数量:   %1%2\r").arg(order.quantityText, unit);
    if (order.star) {
        const QString priceTitle = method == 0 || method == 10 ? QStringLiteral("委托价格") : QStringLiteral("保护限价");
        return head + QStringLiteral("报价方式:   %1\r%2:   %3\r").arg(order.methodName, priceTitle, order.priceText) +
               quantityLine + kConfirmTail.arg(holder, warning);
    }
    if (marketOrder)
        return head + QStringLiteral("报价方式:   %1\r").arg(order.methodName) + quantityLine +
               kConfirmTail.arg(holder, warning);
    if (type == 8 || type == 23) {
        // The transfer names its holder by code: the order's, which goes on the wire.
        if (type == 8)
            holder = order.wire.holder;
        return head + quantityLine + kConfirmTail.arg(holder, warning);
    }
    return head + QStringLiteral("报价方式:   限价委托\r委托价格:   %1\r").arg(order.priceText) + quantityLine +
           kConfirmTail.arg(holder, warning);
}

void ETradeWTView::doBuySellFjB()
{
    // The order confirmed is the one warned of and sent.
    const QString code = m_order ? m_order->wire.code : m_gpcodeText->text();
    const QString name = m_order ? m_order->name : gpnameLabel->text();
    const QString list = eGetData && eGetData->clientinfos ? eGetData->clientinfos->m_straxinfo : QString();
    for (const QString& entry : list.split(QLatin1Char('#'), Qt::SkipEmptyParts)) {
        const QStringList fields = entry.split(QLatin1Char('@'));
        const QStringList codes = fields.value(0).split(QLatin1Char(','), Qt::SkipEmptyParts);
        const QStringList names = fields.value(1).split(QLatin1Char(','), Qt::SkipEmptyParts);
        const bool named = std::any_of(names.begin(), names.end(),
                                       [&name](const QString& part) { return name.contains(part); });
        if (codes.contains(code) || named) {
            const QString warning = fields.value(2);
            QTimer::singleShot(0, this, [this, warning] { doBuySellFjB1(warning); });
            return;
        }
    }
    doBuySell2();
}

void ETradeWTView::doBuySellFjB1(const QString& warning)
{
    handleResult(askUser(QStringLiteral("提示"), warning.isEmpty() ? QStringLiteral("您正在交易的产品存在风险!") : warning),
                 18);
}

void ETradeWTView::handleResult(qint32 result, qint32 tag)
{
    if (result != 1) {
        if (tag == 0 || tag == 18)
            m_order.reset(); // cancelled: nothing goes, and the next send makes its order anew
        if (tag == 0 || tag == 18)
            backToSentField();
        return;
    }
    // A question answered once the trade screen has locked (the idle lock came while it was up) sends nothing: the
    // order stays in the form for after the unlock.
    if ((tag == 0 || tag == 18) && eGetData && eGetData->IsJyLocking())
        return;
    if (tag == 0) {
        if (!m_order)
            return; // nothing was confirmed
        // What the form learnt while the box was open may leave the confirmed order unable to go as confirmed: it
        // does not go, the user reads why and is asked again, from the form as it stands now.
        const QString why = whyNoLongerValid(*m_order);
        if (!why.isEmpty()) {
            m_order.reset();
            platform::showAlert(why);
            doneButtonClick();
            return;
        }
        // The guard is the account's: another form's same order may have been told unknown while the box was up.
        // It goes only as the guard lets it now, asked again from the form.
        if (const OrderGuard* guard = orderGuard()) {
            const OrderGuard::Standing now = guard->standingOf(m_order->wire.signature());
            if (now.guarded && (!m_order->second || now.checkFirst)) {
                m_order.reset();
                doneButtonClick();
                return;
            }
        }
        startanimate();
        const qint32 type = eGetData ? eGetData->tradeType : 0;
        if (type == 22)
            xjhkdoBuySell2();
        else if (m_order->star)
            doBuySell_Kcb();
        else
            doBuySell2();
        return;
    }
    if (tag == 18) {
        doBuySell2();
        return;
    }
    QTimer::singleShot(100, this, [this, tag] { dealErrorFocus(QString::number(tag)); });
}

void ETradeWTView::backToSentField()
{
    // The question or the alert gave the keyboard back to 下单, where a digit typed to correct the quantity would pass
    // on to the code wizard of the window behind. Sent from no field, the quantity is the field to correct.
    kivHandOnKeyboard(this, m_sentFrom ? m_sentFrom.data() : gpnumText);
}

void ETradeWTView::dealErrorFocus(const QString& tag)
{
    dealErrorFocusStep(tag);
    kivSelectForRetyping(m_firstResponder);
}

void ETradeWTView::dealErrorFocusStep(const QString& tag)
{
    switch (tag.toInt()) {
    case 2:
        makeFirstResponder(m_gppriceText);
        break;
    case 3:
        makeFirstResponder(gpnumText);
        break;
    case 1:
        // A refused input keeps the fast-order window open with what was typed; only the order's answer (tag 4)
        // moves on to the day's orders.
        makeFirstResponder(m_gpcodeText);
        break;
    case kTagRepayment:
        makeFirstResponder(xjhkpriceText);
        break;
    case 4:
        // Only an order's answer ends the fast-order window; a refused input keeps the window and what was typed.
        makeFirstResponder(m_gpcodeText);
        if (showType == 0) {
            if (showBodyDelegate* d = showDelegate())
                d->closeFastWT();
            if (OperProcessDelegate* d = operProcessDelegate())
                d->openDayOrders();
        }
        break;
    default:
        break;
    }
}

qint32 ETradeWTView::sentQuantity() const
{
    const qint64 n = int64Of(gpnumText->text());
    const qint64 sent = m_ngzdw == 1 ? n * 10 : n; // a bond counted in lots of ten pieces
    return qint32(std::clamp<qint64>(sent, 0, std::numeric_limits<qint32>::max()));
}

ETradeWTView::OrderValue ETradeWTView::makeOrder(bool star)
{
    OrderValue order;
    const qint32 type = eGetData ? eGetData->tradeType : 0;
    const bool credit = eGetData && eGetData->clientinfos && eGetData->clientinfos->m_bxyjyflag;
    order.tradeType = type;
    order.star = star;
    order.market = m_bsjwtflag;
    order.unit = m_ngzdw;
    order.methodCode = methodCodeAt(m_nsjfsindex);
    order.methodName = star || m_setcode == 1 ? m_shsjwtfsmc.value(m_nsjfsindex)
                       : m_setcode == 0      ? m_szsjwtfsmc.value(m_nsjfsindex)
                                             : QString();
    order.name = gpnameLabel->text();
    order.priceText = m_gppriceText->text();
    order.quantityText = gpnumText->text();
    order.holderText = m_gdmx ? m_gdmx->GetGdDescribe() : QString();

    WireOrder& wire = order.wire;
    wire.code = m_gpcodeText->text();
    wire.market = m_setcode;
    wire.quantity = sentQuantity();
    wire.bond = m_bolzq || m_bolhg;
    wire.holder = m_gdmx ? m_gdmx->gddm : QString();
    wire.accountType = m_gdmx ? m_gdmx->wttype : 0;
    wire.buy = IsBuyGn();
    // A price the user did not type is no limit the server keeps: a market method's, a pledge's fixed one, the
    // hidden price field's of a collateral transfer or a return of securities in kind.
    const bool hiddenPrice = type == 8 || type == 23;
    if (star) {
        const qint32 method = order.methodCode;
        qint32 flag = wire.buy ? (m_bsjwtflag ? 67 : 0) : (m_bsjwtflag ? 68 : 1);
        if (method == 10)
            flag = m_tag == 0 ? 0 : m_tag == 27 ? 102 : m_tag == 28 ? 103 : 1;
        wire.request = 132;
        wire.flag = flag;
        wire.method = method;
        wire.feature = m_tag == 0 || m_tag == 24 ? QStringLiteral("Stock.Buy")
                       : m_tag == 27             ? QStringLiteral("Stock.Kcb_phdjmr")
                       : m_tag == 28             ? QStringLiteral("Stock.Kcb_phdjmc")
                                                 : QStringLiteral("Stock.Sell");
        // A subscription on the STAR market sends its subscription price, as every other subscription does; the
        // price field of the main form is hidden in its panel and would send nothing or a stale price.
        wire.price = type == 24 ? sgjgLabel->text() : m_gppriceText->text();
        // A market method's price is its protection, which the server may list as the price it dealt at.
        wire.pricePlaceholder = type != 24 && ((method != 0 && method != 10) || hiddenPrice);
        return order;
    }
    qint32 flag = 0;
    if (m_tag == 0 || m_tag == 27)
        flag = m_bsjwtflag ? 67 : 0;
    else if (m_tag == 1 || m_tag == 28)
        flag = m_bsjwtflag ? 68 : 1;
    const qint32 method = m_bsjwtflag ? methodCodeAt(m_nsjfsindex) : 0;
    wire.price = type == 24                             ? sgjgLabel->text()
                 : m_bzyck || m_bzyrk || m_bsjwtflag ? QStringLiteral("1.000")
                                                     : m_gppriceText->text();
    wire.pricePlaceholder = type != 24 && (m_bzyck || m_bzyrk || m_bsjwtflag || hiddenPrice);
    // A collateral transfer goes out as neither side (its direction apart): the server may list it as either.
    wire.sided = !(credit && type == 8);
    if (credit && type == 8) {
        wire.request = 111;
        wire.flag = 74;
        wire.method = m_nsjfsindex;
        // Its direction and ordinary-account counterpart as chosen now, confirmed and sent with it.
        if (eGetData) {
            wire.direction = eGetData->HZFX;
            wire.counterpart = eGetData->saveDate.DBPHZ_ptgddm;
            wire.counterpartSeat = eGetData->saveDate.DBPHZ_xw;
            wire.counterpartType = eGetData->saveDate.DBPHZ_zhlb;
        }
    } else if (type == 24) {
        wire.flag = 0;
        wire.method = method;
    } else if (credit) {
        // A credit order names the method by its place in the market's list, not by its code.
        getMRMCFlag();
        wire.flag = m_strMRMCFlag;
        wire.method = m_nsjfsindex;
        wire.creditMethodCode = order.methodCode;
    } else {
        wire.flag = flag;
        wire.method = method;
    }
    return order;
}

QString ETradeWTView::whyNoLongerValid(const OrderValue& order) const
{
    if (order.tradeType != (eGetData ? eGetData->tradeType : 0) || m_gpcodeText->text() != order.wire.code)
        return QString::fromUtf8(kCodeChanged);
    if (order.tradeType == 22)
        return QString();
    if (m_setcode != order.wire.market || m_ngzdw != order.unit)
        return QString::fromUtf8(kMarketChanged);
    if (order.methodCode != 0 && !methodCodes().contains(QString::number(order.methodCode)))
        return QString::fromUtf8(kMethodNotOffered).arg(order.methodName);
    return QString();
}

OrderGuard* ETradeWTView::orderGuard() const
{
    return eGetData ? &eGetData->orderGuard() : nullptr;
}

bool ETradeWTView::guardLetsGo(OrderValue& order)
{
    OrderGuard* guard = orderGuard();
    if (!guard)
        return true;
    const OrderGuard::Standing standing = guard->standingOf(order.wire.signature());
    if (!standing.guarded)
        return true;
    if (standing.checkFirst) {
        // The same order may already stand at the exchange: the day's orders are asked again first.
        platform::showAlert(QStringLiteral("委托结果未知,请查询当日委托"));
        askDayOrders();
        backToSentField();
        return false;
    }
    // It stands there, or may: the same order again only as a second order the user asks for by its own button.
    // Enter (the default) and Escape cancel it.
    platform::AlertChoice second;
    second.message =
        standing.found.isEmpty()
            ? QStringLiteral("相同的委托可能已在当日委托中,请核对当日委托\r确定要再下一笔相同的委托吗?")
            : QStringLiteral("相同的委托已在当日委托中,合同号是%1\r确定要再下一笔相同的委托吗?").arg(standing.found);
    second.defaultButton = QStringLiteral("取消");
    second.otherButton = QStringLiteral("再下一笔");
    if (platform::showAlertChoice(second) != -1) {
        backToSentField();
        return false;
    }
    // The guard goes only once the second order is known to have gone on the wire: one refused by a check,
    // cancelled at its confirmation or refused by the trade client before the wire leaves it for the next click.
    order.second = true;
    return true;
}

void ETradeWTView::sendOrder(const OrderValue& order)
{
    if (!eGetData)
        return;
    const WireOrder& wire = order.wire;
    m_sentOrder = wire.signature();
    m_sentWire = wire;
    m_liftOnWire = order.second ? m_sentOrder : QString();
    const quint64 session = eGetData->inputSave.sessionID;
    const qint16 window = qint16(tradeindex);
    const qint32 quantity = qint32(std::clamp<qint64>(wire.quantity, 0, std::numeric_limits<qint32>::max()));
    if (wire.request == 114) {
        eGetData->sendTradeWTData(114, window, session, wire.code, wire.price, quantity, wire.flag, wire.bond,
                                  wire.method);
        return;
    }
    eGetData->inputSave.gddm = wire.holder;
    eGetData->inputSave.accoutType = qint16(wire.accountType);
    if (OperVOVDelegate* d = operVOVDelegate())
        d->addStock(wire.code, wire.market);
    if (wire.request == 132)
        eGetData->sendTradeWTData(132, window, session, wire.code, wire.price, quantity, wire.flag, wire.bond,
                                  wire.method, wire.feature);
    else if (wire.request == 111)
        eGetData->sendCollateralTransfer(window, session, wire);
    else
        eGetData->sendTradeWTData(wire.request, window, session, wire.code, wire.price, quantity, wire.flag,
                                  wire.bond, wire.method);
}

void ETradeWTView::doBuySell2()
{
    // The order confirmed goes, as it was confirmed, on every path (the risk warning's after its question too),
    // never another reading of the form; without a confirmed order nothing goes.
    if (!eGetData || !m_order)
        return;
    const OrderValue order = *m_order;
    m_order.reset();
    sendOrder(order);
}

void ETradeWTView::doBuySell_Kcb()
{
    doBuySell2();
}
