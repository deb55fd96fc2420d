// The order form's send path for orders of the main form: the checks in their order, each refusal with the field
// it puts the focus on, the confirmation with its warnings (price beyond the day's limits, quantity above the
// maximum, which never block), and the sending of an ordinary order (9, or 111 for a credit account's
// collateral transfer) or a STAR-market order (132).

#include "client/protocol/EGetData.h"
#include "platform/AlertService.h"
#include "ui/kit/FocusControls.h"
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

    handleResult(askUser(QStringLiteral("交易确认"), confirmationText(method)), 0);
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

QString ETradeWTView::confirmationText(qint32 method)
{
    restoreTitle(gddmCombobox, m_gdmx ? m_gdmx->GetGdDescribe() : QString());
    const float p = float(numberOf(m_gppriceText->text()));
    const qint64 n = int64Of(gpnumText->text());
    const qint64 m = int64Of(maxbuysellLabel->text());
    const bool buy = IsBuyGn();
    const bool pledge = buy ? m_bzyck : m_bzyrk;
    const QString word = !m_bolhg ? (buy ? QStringLiteral("买入") : QStringLiteral("卖出"))
                         : pledge ? (buy ? QStringLiteral("出库") : QStringLiteral("入库"))
                                  : (buy ? QStringLiteral("融资") : QStringLiteral("融券"));
    const QString most = !m_bolhg ? (buy ? QStringLiteral("买") : QStringLiteral("卖"))
                         : pledge ? (buy ? QStringLiteral("出") : QStringLiteral("入"))
                                  : QStringLiteral("融");
    QString label = word;
    QString priceWarning;
    const bool starPath = bkcbflag && m_tag != 27 && m_tag != 28 && method != 10;
    if (!(m_bolhg && pledge) && (starPath || !m_bsjwtflag) && !(m_bolhg && m_bsjwtflag)) {
        const QString subject = starPath && m_bsjwtflag ? QStringLiteral("保护限价") : word + QStringLiteral("价格");
        if (p > fztjg && fztjg > kTiny)
            priceWarning = subject + QStringLiteral("高于涨停价,");
        else if (fdtjg > p && fdtjg > kTiny)
            priceWarning = subject + QStringLiteral("低于跌停价,");
    }
    const QString quantityWarning =
        n > m ? QStringLiteral("%1数量大于最大可%2,").arg(word, most) : QString();

    const qint32 type = eGetData ? eGetData->tradeType : 0;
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
    const QString unit = !m_bolzq ? QStringLiteral("股") : m_ngzdw == 2 ? QStringLiteral("张") : QStringLiteral("手");
    QString holder = m_gdmx ? m_gdmx->GetGdDescribe() : QString();
    const QString head = kConfirmHead.arg(label, m_gpcodeText->text(), gpnameLabel->text());
    const QString quantityLine = QStringLiteral("委托数量:   %1%2\r").arg(gpnumText->text(), unit);
    if (bkcbflag) {
        const QString priceTitle = method == 0 || method == 10 ? QStringLiteral("委托价格") : QStringLiteral("保护限价");
        return head + QStringLiteral("报价方式:   %1\r%2:   %3\r").arg(m_shsjwtfsmc.value(m_nsjfsindex), priceTitle,
                                                                        m_gppriceText->text()) +
               quantityLine + kConfirmTail.arg(holder, warning);
    }
    if (m_bsjwtflag) {
        const QString name = m_setcode == 1 ? m_shsjwtfsmc.value(m_nsjfsindex)
                             : m_setcode == 0 ? m_szsjwtfsmc.value(m_nsjfsindex)
                                              : QString();
        return head + QStringLiteral("报价方式:   %1\r").arg(name) + quantityLine + kConfirmTail.arg(holder, warning);
    }
    if (type == 8 || type == 23) {
        if (type == 8 && eGetData)
            holder = eGetData->inputSave.gddm;
        return head + quantityLine + kConfirmTail.arg(holder, warning);
    }
    return head + QStringLiteral("报价方式:   限价委托\r委托价格:   %1\r").arg(m_gppriceText->text()) + quantityLine +
           kConfirmTail.arg(holder, warning);
}

QString ETradeWTView::orderSignature() const
{
    const qint32 type = eGetData ? eGetData->tradeType : 0;
    // The price as the number it sends: "10.5" and "10.50" are one order.
    QString price = (type == 22 && xjhkpriceText ? xjhkpriceText->text() : m_gppriceText->text()).trimmed();
    bool priced = false;
    const double value = price.toDouble(&priced);
    if (priced)
        price = QString::number(value, 'f', 4);
    return QStringList{QString::number(type), QString::number(m_tag), m_gpcodeText->text().trimmed(), price,
                       gpnumText->text(), bjfsCombobox->currentText(), m_gdmx ? m_gdmx->gddm : QString()}
        .join(QLatin1Char('|'));
}

void ETradeWTView::doBuySellFjB()
{
    const QString code = m_gpcodeText->text();
    const QString name = gpnameLabel->text();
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
    if (result != 1)
        return;
    // A question answered once the trade screen has locked (the idle lock came while it was up) sends nothing: the
    // order stays in the form for after the unlock.
    if ((tag == 0 || tag == 18) && eGetData && eGetData->IsJyLocking())
        return;
    if (tag == 0) {
        startanimate();
        const qint32 type = eGetData ? eGetData->tradeType : 0;
        if (type == 22)
            xjhkdoBuySell2();
        else if (bkcbflag)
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

void ETradeWTView::rememberSent(const QString& price, qint64 quantity, bool pricePlaceholder, qint32 method)
{
    m_sentWire = {m_gpcodeText->text().trimmed(), IsBuyGn(), price, quantity, pricePlaceholder, method};
}

void ETradeWTView::holderIntoInput()
{
    if (!eGetData)
        return;
    eGetData->inputSave.gddm = m_gdmx ? m_gdmx->gddm : QString();
    eGetData->inputSave.accoutType = qint16(m_gdmx ? m_gdmx->wttype : 0);
}

void ETradeWTView::doBuySell2()
{
    if (!eGetData)
        return;
    m_sentOrder = orderSignature();
    qint32 flag = 0;
    if (m_tag == 0 || m_tag == 27)
        flag = m_bsjwtflag ? 67 : 0;
    else if (m_tag == 1 || m_tag == 28)
        flag = m_bsjwtflag ? 68 : 1;
    const qint32 method = m_bsjwtflag ? methodCodeAt(m_nsjfsindex) : 0;
    holderIntoInput();
    if (OperVOVDelegate* d = operVOVDelegate())
        d->addStock(m_gpcodeText->text(), m_setcode);
    const qint32 type = eGetData->tradeType;
    const QString price = type == 24                             ? sgjgLabel->text()
                          : m_bzyck || m_bzyrk || m_bsjwtflag ? QStringLiteral("1.000")
                                                              : m_gppriceText->text();
    const bool bond = m_bolzq || m_bolhg;
    const bool credit = eGetData->clientinfos && eGetData->clientinfos->m_bxyjyflag;
    rememberSent(price, sentQuantity(), type != 24 && (m_bzyck || m_bzyrk || m_bsjwtflag || (credit && type == 8)),
                 method);
    // A collateral transfer goes out as neither side (its direction apart): the server may list it as either.
    m_sentWire.sided = !(credit && type == 8);
    const quint64 session = eGetData->inputSave.sessionID;
    const qint16 window = qint16(tradeindex);
    const QString code = m_gpcodeText->text();
    if (credit && type == 8) {
        eGetData->sendTradeWTData(111, window, session, code, price, sentQuantity(), 74, bond, m_nsjfsindex);
    } else if (type == 24) {
        eGetData->sendTradeWTData(9, window, session, code, price, sentQuantity(), 0, bond, method);
    } else if (credit) {
        // A credit order names the method by its place in the market's list, not by its code.
        getMRMCFlag();
        eGetData->sendTradeWTData(9, window, session, code, price, sentQuantity(), m_strMRMCFlag, bond,
                                  m_nsjfsindex);
    } else {
        eGetData->sendTradeWTData(9, window, session, code, price, sentQuantity(), flag, bond, method);
    }
}

void ETradeWTView::doBuySell_Kcb()
{
    if (!eGetData)
        return;
    m_sentOrder = orderSignature();
    const qint32 method = methodCodeAt(m_nsjfsindex);
    qint32 flag = IsBuyGn() ? (m_bsjwtflag ? 67 : 0) : (m_bsjwtflag ? 68 : 1);
    if (method == 10)
        flag = m_tag == 0 ? 0 : m_tag == 27 ? 102 : m_tag == 28 ? 103 : 1;
    holderIntoInput();
    const QString feature = m_tag == 0 || m_tag == 24 ? QStringLiteral("Stock.Buy")
                            : m_tag == 27             ? QStringLiteral("Stock.Kcb_phdjmr")
                            : m_tag == 28             ? QStringLiteral("Stock.Kcb_phdjmc")
                                                      : QStringLiteral("Stock.Sell");
    if (OperVOVDelegate* d = operVOVDelegate())
        d->addStock(m_gpcodeText->text(), m_setcode);
    // A subscription on the STAR market sends its subscription price, as every other subscription does; the price
    // field of the main form is hidden in its panel and would send nothing or a stale price.
    const QString price = eGetData->tradeType == 24 ? sgjgLabel->text() : m_gppriceText->text();
    // A market method's price is its protection, which the server may list as the price it dealt at.
    rememberSent(price, sentQuantity(), eGetData->tradeType != 24 && method != 0 && method != 10, method);
    eGetData->sendTradeWTData(132, qint16(tradeindex), eGetData->inputSave.sessionID, m_gpcodeText->text(), price, sentQuantity(), flag, m_bolzq || m_bolhg, method, feature);
}
