// The four panels of the order functions that do not fit the main form: collateral transfer (8), securities
// repayment (23), cash repayment (22) and new-share subscription (24). Each covers the form's left 230 points with
// its own titles, fields and send button; the arrangement step moves the main form's holder, code, maximum and
// quantity controls into it. Also the checks and sending of the cash repayment and the subscription, and the
// query-grid rows a panel takes over on its first appearance.

#include "client/protocol/EGetData.h"
#include "platform/KivFont.h"
#include "ui/kit/FocusControls.h"
#include "ui/kit/NSLabel.h"
#include "ui/kit/customTextFieldFormatter.h"
#include "ui/trade/ETradeWTView.h"
#include "ui/trade/KivStepper.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

#include <algorithm>

namespace {

// Marks the ordinary-holder list in two places: as the combo's tag property and as the first
// argument handed to comboBoxSelectionDidChange.
constexpr qint32 kTagOrdinaryHolder = 7;

// Builds a field that shows a figure but takes neither typing nor the keyboard focus; code can
// still set its text. The panel is the parent and so the owner, and the caller still has to place
// it.
QLineEdit* readOnlyField(QWidget* panel, const QString& text, qreal fontSize)
{
    auto* field = new QLineEdit(text, panel);
    field->setReadOnly(true);
    field->setFrame(false);
    field->setFocusPolicy(Qt::NoFocus);
    field->setFont(kivFontOfSize(fontSize, false));
    field->setStyleSheet(QStringLiteral("background: rgb(218, 218, 218); color: black;"));
    return field;
}

QLabel* unitLabel(QWidget* panel, const QString& text)
{
    auto* label = new QLabel(text, panel);
    label->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
    return label;
}

QComboBox* panelCombo(QWidget* panel, const QStringList& items)
{
    auto* combo = new QComboBox(panel);
    combo->setEditable(false);
    combo->addItems(items);
    return combo;
}

} // namespace

// The four panels, PTgddmCombobox and viewRect must be ready before this runs, since they are used
// here and not created. A second call would put a second set of titles and controls on the same
// panels.
void ETradeWTView::buildPanels()
{
    HZFXArray = {QStringLiteral("划入信用账户"), QStringLiteral("划出信用账户")};
    BZArray = {QStringLiteral("人民币")};
    const auto titles = [this](QWidget* panel, const QStringList& rows) {
        // A palette, not a style sheet: the grey must not reach the panel's input fields.
        QPalette grey = panel->palette();
        grey.setColor(QPalette::Window, QColor(231, 231, 231));
        panel->setPalette(grey);
        // A child widget does not paint its palette's Window colour by itself; without this the
        // grey would not appear.
        panel->setAutoFillBackground(true);
        // Rows count from 1, as band and field expect, hence the row - 1 for the list.
        for (qint32 row = 1; row <= rows.size(); ++row) {
            auto* label = new QLabel(rows.at(row - 1), panel);
            label->setFont(kivFontOfSize(14, false));
            label->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
            // Tags start again on each panel, so they are unique only within one: the third title
            // of every panel is kTagFirstTitle + 2.
            label->setProperty("tag", kTagFirstTitle + row - 1);
            label->setGeometry(band(row, leftBlankWidth, 70));
        }
    };
    // The y passed in follows the number of title rows, 29 + 26 per row: 133 for four rows, 185
    // for six, 237 for eight. A panel that gains a row needs its button 26 further on.
    const auto sendButton = [this](QWidget* panel, const QString& text, double y) {
        auto* button = new QPushButton(text, panel);
        button->setGeometry(flipped(140, viewRect.height() - y, 70, 22));
        // All four buttons end in the same slot and say nothing of the function they belong to.
        connect(button, &QPushButton::clicked, this, &ETradeWTView::doneButtonClick);
        return button;
    };

    // The order of the titles fixes the row numbers used below: the direction list sits in row 1
    // and the ordinary holders in row 3.
    titles(dbphzView, {QStringLiteral("划转方向:"), QStringLiteral("信用股东:"), QStringLiteral("普通股东:"),
                       QStringLiteral("证券代码:"), QStringLiteral("最大可划:"), QStringLiteral("划转数量:")});
    HZFXCombobox = panelCombo(dbphzView, HZFXArray);
    HZFXCombobox->setGeometry(band(1, 70, 140));
    restoreTitle(HZFXCombobox, HZFXArray.at(0));
    // activated comes only from a user's choice, also when the same item is picked again; setting
    // the index in code does not start HZFXChoose.
    connect(HZFXCombobox, &QComboBox::activated, this, [this](int index) { HZFXChoose(index); });
    PTgddmCombobox->setProperty("tag", kTagOrdinaryHolder);
    PTgddmCombobox->setGeometry(band(3, 70, 140));
    connect(PTgddmCombobox, &QComboBox::activated, this,
            [this](int index) { comboBoxSelectionDidChange(kTagOrdinaryHolder, index); });
    sendButton(dbphzView, QStringLiteral("下  单"), 185);

    titles(xqhqView, {QStringLiteral("股东代码:"), QStringLiteral("证券代码:"), QStringLiteral("最大可还:"),
                      QStringLiteral("还券数量:")});
    sendButton(xqhqView, QStringLiteral("下  单"), 133);

    titles(xjhkView, {QStringLiteral("币    种:"), QStringLiteral("可用金额:"), QStringLiteral("需还款额:"),
                      QStringLiteral("还款金额:")});
    BZCombobox = panelCombo(xjhkView, BZArray);
    BZCombobox->setGeometry(band(1, 70, 140));
    restoreTitle(BZCombobox, BZArray.at(0));
    kyjeLabel = readOnlyField(xjhkView, QStringLiteral("0.00"), 15);
    kyjeLabel->setGeometry(band(2, 70, 140));
    xhkeLabel = readOnlyField(xjhkView, QString(), 14);
    // Row 3 is filled edge to edge: the amount from 70 to 170, the button to 210 and the unit to
    // 230, the panel's full width.
    xhkeLabel->setGeometry(field(3, 70, 100));
    xhkeAllMoneyButton = new QPushButton(QStringLiteral("全部"), xjhkView);
    xhkeAllMoneyButton->setGeometry(field(3, 170, 40));
    connect(xhkeAllMoneyButton, &QPushButton::clicked, this, &ETradeWTView::xjhkAllMoneyButton);
    unitLabel(xjhkView, QStringLiteral("元"))->setGeometry(field(3, 210, 20));
    auto* amountFormatter = new customTextFieldFormatter(this);
    amountFormatter->maxLength = 9;
    amountFormatter->showDot = true;
    xjhkpriceText = new CustonTextField(xjhkView);
    xjhkpriceText->setTag(kTagPrice);
    xjhkpriceText->setFocusDelegate(this);
    xjhkpriceText->setValidator(amountFormatter);
    xjhkpriceText->setGeometry(field(4, 70, 120));
    xjhkpriceStepper = new KivStepper(xjhkView);
    // The stepper's number is never an amount; xjhkpriceChange looks only at the way it moved. It
    // is set before the connection, so this start value does not reach that slot.
    xjhkpriceStepper->setValue(50);
    xjhkpriceStepper->setGeometry(field(4, 190, 20));
    connect(xjhkpriceStepper, &KivStepper::changed, this, &ETradeWTView::xjhkpriceChange);
    QLabel* yuan = unitLabel(xjhkView, QStringLiteral("元"));
    yuan->setProperty("tag", kTagUnitYuan);
    yuan->setGeometry(field(4, 210, 20));
    sendButton(xjhkView, QStringLiteral("确定"), 133);

    titles(xgsgView, {QStringLiteral("股东代码:"), QStringLiteral("新股代码:"), QStringLiteral("申购价格:"),
                      QStringLiteral("申购下限:"), QStringLiteral("申购上限:"), QStringLiteral("可用资金:"),
                      QStringLiteral("最大可申:"), QStringLiteral("申购数量:")});
    sgjgLabel = readOnlyField(xgsgView, QStringLiteral("0"), 15);
    sgjgLabel->setGeometry(band(3, 70, 140));
    sgxxLabel = readOnlyField(xgsgView, QString(), 14);
    sgxxLabel->setGeometry(field(4, 70, 140));
    sgsxLabel = readOnlyField(xgsgView, QString(), 14);
    sgsxLabel->setGeometry(field(5, 70, 140));
    sendButton(xgsgView, QStringLiteral("申  购"), 237);
}

// The position in HZFXArray is itself the stored direction, 0 into the credit account and 1 out of
// it, so reordering that list would change what is stored.
void ETradeWTView::HZFXChoose(qint32 index)
{
    if (!eGetData || index < 0 || index >= HZFXArray.size())
        return;
    eGetData->HZFX = index;
    cleanscreen();
    HZFXChange();
}

void ETradeWTView::HZFXChange()
{
    if (OperProcessDelegate* d = operProcessDelegate())
        d->getTradeProcess(QString(), -1, 6101, 8, 1, QString());
}

// The index counts in gddmDBPHZ, whose order getDBPHZGDDMData keeps when it fills the combo. All
// three values come from one entry, so they belong to the same holder.
void ETradeWTView::chooseOrdinaryHolder(qint32 index)
{
    // A choice only among two or more ordinary holders; with a single one the transfer names none.
    if (!eGetData || eGetData->gddmDBPHZ.size() < 2 || index < 0 || index >= eGetData->gddmDBPHZ.size())
        return;
    const QVariantMap holder = eGetData->gddmDBPHZ.at(index).toMap();
    eGetData->saveDate.DBPHZ_ptgddm = holder.value(QStringLiteral("gddm")).toString();
    eGetData->saveDate.DBPHZ_xw = holder.value(QStringLiteral("xw")).toString();
    eGetData->saveDate.DBPHZ_zhlb = holder.value(QStringLiteral("zhlb")).toString();
}

void ETradeWTView::xjhkpriceChange()
{
    const qint32 now = xjhkpriceStepper->value();
    const bool up = now > xjhkpriceValue;
    xjhkpriceValue = now;
    // One step is a cent and the amount stops at zero: 10.00 goes up to 10.01, while 0.00 stepped
    // down stays 0.00. Further typed decimals are rounded away, 5.126 stepped up giving 5.14.
    const double amount = std::max(0.0, numberOf(xjhkpriceText->text()) + (up ? 0.01 : -0.01));
    xjhkpriceText->setText(QString::asprintf("%.2f", amount));
}

// Copies the required amount's text as it stands, even an empty one; xjhkdoBuySell checks the
// amount before anything is sent.
void ETradeWTView::xjhkAllMoneyButton()
{
    if (numberOf(kyjeLabel->text()) >= 0)
        xjhkpriceText->setText(xhkeLabel->text());
}

// Each saved row is used once and then cleared, so a later call does not fill the panel from it
// again. Types other than 24 and 8 take nothing over.
void ETradeWTView::takeOverGridRow()
{
    if (!eGetData)
        return;
    DateSave& saved = eGetData->saveDate;
    const qint32 type = eGetData->tradeType;
    if (type == 24) {
        if (saved.arrayData.isEmpty()) {
            gpnameLabel->setText(QString());
            sgjgLabel->clear();
            sgxxLabel->clear();
            sgsxLabel->clear();
            xgsgMSGS = 100;
            return;
        }
        const QStringList row = saved.arrayData;
        // Cleared before the length check, so a row too short to use is dropped as well, leaving
        // the fields as they were.
        saved.arrayData.clear();
        if (row.size() < 6)
            return;
        gpnameLabel->setText(row.at(0));
        sgjgLabel->setText(row.at(2));
        sgxxLabel->setText(row.at(3));
        sgsxLabel->setText(row.at(4));
        xgsgMSGS = intOf(row.at(3));
        const qint64 upper = int64Of(row.at(4));
        const qint64 funds = int64Of(row.at(5));
        // The smaller of the two limits is shown: with an upper limit of 10000 and 7500 in the
        // last column, 7500.
        maxbuysellLabel->setText(QString::number(funds < upper ? funds : upper));
    } else if (type == 8) {
        if (saved.arrayDataDBPHZ.isEmpty()) {
            maxbuysellLabel->clear();
            return;
        }
        if (saved.arrayDataDBPHZ.size() > 5)
            maxbuysellLabel->setText(saved.arrayDataDBPHZ.at(3));
        saved.arrayDataDBPHZ.clear();
    }
}

void ETradeWTView::xjhkdoBuySell()
{
    // Read in single precision as the amount is sent: 0.001 reads just above 0.001 and passes.
    const double amount = double(float(numberOf(xjhkpriceText->text())));
    // Written as a negation, so a value that is not a number is refused too.
    if (!(amount > 0.001))
        return refuse(QStringLiteral("请输入正确的还款金额"), kTagRepayment);
    OrderValue order = makeRepayment();
    if (!guardLetsGo(order))
        return;
    // Kept before the question is put, because xjhkdoBuySell2 sends this copy and not what the
    // field holds by then.
    m_order = order;
    const QString text = QStringLiteral("请确认以下信息:\r\r操作类别:   %1\r还款金额:   %2 %3")
                             .arg(QStringLiteral("现金还款"), order.wire.price, QStringLiteral("元"));
    handleResult(askUser(QStringLiteral("交易确认"), text), 0);
}

ETradeWTView::OrderValue ETradeWTView::makeRepayment() const
{
    // A repayment has no row in the day's orders: no check can find it.
    OrderValue order;
    order.tradeType = eGetData ? eGetData->tradeType : 0;
    // xjhkdoBuySell2 recognises a repayment by this number; the two must stay the same.
    order.wire.request = 114;
    order.wire.price = xjhkpriceText->text();
    order.priceText = order.wire.price;
    return order;
}

void ETradeWTView::xjhkdoBuySell2()
{
    if (!eGetData)
        return;
    // Only the repayment confirmed goes.
    if (!m_order || m_order->wire.request != 114)
        return;
    const OrderValue order = *m_order;
    // Emptied before sending, so a second call finds no order and cannot send the repayment twice.
    m_order.reset();
    sendOrder(order);
}

void ETradeWTView::xgsgdoBuySell()
{
    // The quantity is at fault, so the focus goes to it (tag 3), not to the code field.
    if (intOf(gpnumText->text()) < 1)
        return refuse(QStringLiteral("请输入申购数量"), 3);
    OrderValue order = makeOrder(bkcbflag);
    if (!guardLetsGo(order))
        return;
    m_order = order;
    // The texts come from the order, not from the panel's fields. They go in through one arg call,
    // which replaces in a single pass; chained calls could take a percent sign and digit inside a
    // name for a place marker.
    const QString text =
        QStringLiteral("请确认以下信息:\r\r操作类别:   %1\r股票代码:   %2 %3\r申购价格:   %4 %5\r申购数量:   %6 %7\r")
            .arg(QStringLiteral("新股申购"), order.wire.code, order.name, order.wire.price, QStringLiteral("元"),
                 order.quantityText, QStringLiteral("股"));
    handleResult(askUser(QStringLiteral("交易确认"), text), 0);
}
