// What the order form does with the user's input: typing a code or a price, the steppers and "全部", Return and
// Esc, the holder and quote-method combos, the send button, and the quote table with the click that takes a
// price.

#include "client/protocol/EGetData.h"
#include "client/records/NumberText.h"
#include "platform/AlertService.h"
#include "ui/kit/FocusControls.h"
#include "ui/kit/KivKeyboard.h"
#include "ui/kit/KivTableColumns.h"
#include "ui/trade/ETradeWTView.h"
#include "ui/trade/KivStepper.h"
#include "ui/trade/myTableView2.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace {

// Turns input on the order form into field values, queries and orders, and feeds the quote table.
// The table's model keeps no quotes of its own: it asks the form for text and colour by column id
// and row, so code that changes the quote members has to call reloadQuoteTable afterwards. The
// handlers share the text fields, the maximum in maxbuysellLabel and the flags for the quote
// method in force, and ask for that maximum again when the price, holder or method it rests on
// moves. Return walks from code to price to quantity and ends in doneButtonClick, which picks the
// order routine by trade type.
constexpr float kTiny = 0.00001f;

// The quote table's rows and cells, asked of the form.
class QuoteTableModel : public QAbstractTableModel {
public:
    explicit QuoteTableModel(ETradeWTView* form) : QAbstractTableModel(form), m_form(form) {}

    // Maps a column number to the id that the form's cell methods compare against; a number
    // outside 0 to 2 gives an empty id.
    static QString columnId(int column)
    {
        static const QString ids[] = {QStringLiteral("name"), QStringLiteral("price"), QStringLiteral("vol")};
        return column >= 0 && column < 3 ? ids[column] : QString();
    }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        // The table is flat, so a valid parent, meaning a cell asked for its children, has no
        // rows.
        return parent.isValid() ? 0 : m_form->numberOfRowsInTableView();
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid())
            return {};
        if (role == Qt::DisplayRole)
            return m_form->tableObjectValue(columnId(index.column()), index.row());
        if (role == Qt::ForegroundRole)
            return m_form->tableCellColor(columnId(index.column()), index.row());
        if (role == Qt::TextAlignmentRole)
            return int(index.column() == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }
    void reload()
    {
        // Nothing here knows which cells changed, so a full reset is announced and the view asks
        // for rows, texts and colours afresh.
        beginResetModel();
        endResetModel();
    }

private:
    ETradeWTView* m_form;
};

} // namespace

void ETradeWTView::buildQuoteTable()
{
    myTableView = new myTableView2(flipped(232, 0, viewRect.width() - 234, 240), this);
    m_quoteModel = new QuoteTableModel(this);
    // The model is set before the widths and heights below, because the headers have no sections
    // to size until there is one.
    myTableView->setModel(m_quoteModel);
    myTableView->horizontalHeader()->hide();
    myTableView->verticalHeader()->hide();
    myTableView->setShowGrid(false);
    myTableView->setFrameShape(QFrame::NoFrame);
    myTableView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    myTableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    myTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    myTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    myTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A click must not pull the keyboard into the table; singleClick decides where it goes.
    myTableView->setFocusPolicy(Qt::NoFocus);
    myTableView->setStyleSheet(QStringLiteral("QTableView { background: transparent; }"));
    myTableView->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    myTableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A style's own minimum could exceed the 17 points a row gets in reloadQuoteTable; 1 lets
    // those heights through.
    myTableView->verticalHeader()->setMinimumSectionSize(1);
    const int widths[] = {40, 65, 75};
    for (int c = 0; c < 3; ++c)
        myTableView->setColumnWidth(c, widths[c]);
    // The columns are wider than the table: the volumes would be cut at its edge.
    kivFitLastColumn(myTableView);
    reloadQuoteTable();
    connect(myTableView, &QTableView::clicked, this, [this](const QModelIndex& index) { singleClick(index.row()); });
}

void ETradeWTView::reloadQuoteTable()
{
    // Callers such as setFrame may come before buildQuoteTable has made the model.
    if (!m_quoteModel)
        return;
    static_cast<QuoteTableModel*>(m_quoteModel)->reload();
    // Twelve rows share the 205 points of the table.
    for (qint32 row = 0; row < kQuoteRows; ++row) {
        // Both edges are cut to whole points and the height is their difference, so the rounding
        // never adds up: eleven rows get 17 points and the last, from 187 to 205, gets 18.
        const int top = int(kTableHeight * row / kQuoteRows);
        const int bottom = int(kTableHeight * (row + 1) / kQuoteRows);
        myTableView->setRowHeight(row, bottom - top);
    }
}

void ETradeWTView::controlTextDidChange(qint32 fieldTag)
{
    // Any field other than code and price is reported as null.
    traderTyped(fieldTag == kTagCode ? m_gpcodeText : fieldTag == kTagPrice ? m_gppriceText : nullptr);
    if (fieldTag == kTagCode) {
        const QString code = m_gpcodeText->text();
        if (eGetData && eGetData->tradeType == 8) {
            // A collateral transfer's code comes from the query grid; a typed one is not taken.
            if (code.size() >= 6) {
                maxbuysellLabel->clear();
                m_gpcodeText->clear();
            }
            return;
        }
        m_bkeepcodeflag = false;
        // The query starts at exactly six characters. The old price goes first, since it belonged
        // to the previous code.
        if (code.size() == 6) {
            m_gppriceText->clear();
            m_brefreshflag = false;
            m_bdoublequeryflag = false;
            QueryGpInfo();
        }
        return;
    }
    if (fieldTag == kTagPrice) {
        const QString text = m_gppriceText->text();
        const qsizetype dot = text.indexOf(QLatin1Char('.'));
        // Extra decimals are cut, not rounded: with m_xsflag at 2, "12.3456" has its dot at 2 and
        // four decimals, so the first five characters stay, "12.34". The clamp keeps the cut
        // length sensible whatever m_xsflag holds.
        const qint32 decimals = std::clamp(m_xsflag, 0, 6);
        if (dot >= 0 && text.size() - dot - 1 > decimals)
            m_gppriceText->setText(text.left(dot + 1 + decimals));
    }
}

void ETradeWTView::controlTextDidEndEditing(qint32 fieldTag)
{
    // The maximum is asked when the price field is left, not at each keystroke, and just for the
    // sides whose maximum is asked by price here: buys, and both sides under bkcbflag.
    if (fieldTag == kTagPrice && (IsBuyGn() || bkcbflag))
        OnGpMaxBuySell();
}

void ETradeWTView::getEnter(qint32 tag)
{
    switch (tag) {
    case kTagCode:
        makeFirstResponder(m_gppriceText);
        break;
    case kTagPrice:
        makeFirstResponder(gpnumText);
        break;
    case kTagQuantity:
        // The keyboard leaves the quantity field before the order is sent, so whatever hangs on
        // the end of editing comes first.
        makeFirstResponder(doneButton);
        doneButtonClick();
        break;
    default:
        break;
    }
}

void ETradeWTView::getEsc(qint32)
{
    // Esc closes the form through its delegate only when showType is 0; elsewhere it does nothing.
    if (showType != 0)
        return;
    if (showBodyDelegate* d = showDelegate())
        d->closeFastWT();
}

void ETradeWTView::priceChange()
{
    // The stepper's value serves only to tell the direction; the amount is added to the text in
    // the field. priceValue has to follow on every call, or the next direction would be judged
    // against a stale value.
    const bool rose = priceStepper->value() > priceValue;
    priceValue = priceStepper->value();
    // With m_xsflag at 2 a step takes 12.34 to 12.35; with any other setting it is a thousandth,
    // 1.234 to 1.235. Stepping down stops at 0.
    const double step = m_xsflag == 2 ? 0.01 : 0.001;
    double price = numberOf(m_gppriceText->text()) + (rose ? step : -step);
    if (price < 0)
        price = 0;
    m_gppriceText->setText(priceText(price));
    // The maximum shown was the old price's and is gone: the new price's is asked, as a price typed is when its
    // field is left (the stepper never takes the keyboard from where it is).
    if (IsBuyGn() || bkcbflag)
        OnGpMaxBuySell();
}

void ETradeWTView::numChange()
{
    const bool rose = numStepper->value() > numValue;
    numValue = numStepper->value();
    const qint64 current = qint64(numberOf(gpnumText->text()));
    const bool subscription = eGetData && eGetData->tradeType == 24;
    qint64 result = 0;
    if (bkcbflag) {
        // Under bkcbflag the step depends on the side, and m_fzdsl is the smallest quantity other
        // than 0. With m_fzdsl 200 and a step of 1, going up from 0 gives 200, and going down from
        // 200 gives 199, which drops to 0. Subscriptions skip that floor.
        const qint32 step = subscription ? xgsgMSGS : IsBuyGn() ? iVolSpinBuy : iVolSpinSell;
        result = current + (rose ? step : -step);
        if (subscription) {
            result = std::max<qint64>(result, 0);
        } else if (rose) {
            result = std::max<qint64>(result, m_fzdsl);
        } else if (result < m_fzdsl) {
            result = 0;
        }
    } else {
        // The step is added without rounding to a multiple: 250 goes down to 150, 50 and then 0,
        // as -50 is raised to 0.
        const qint32 step = m_ngzdw == 0 ? (subscription ? xgsgMSGS : 100) : m_ngzdw == 1 ? 1 : 10;
        result = std::max<qint64>(current + (rose ? step : -step), 0);
    }
    const qint32 maximum = intOf(maxbuysellLabel->text());
    // A maximum of 0 or less counts as not known and does not cap. With 350 shown, a step from 300
    // to 400 ends at 350.
    if (maximum > 0 && result > maximum)
        result = maximum;
    gpnumText->setText(QString::number(std::clamp<qint64>(result, 0, std::numeric_limits<qint32>::max())));
}

void ETradeWTView::allNumClick()
{
    const qint32 maximum = intOf(maxbuysellLabel->text());
    // Without a positive maximum the quantity typed stays as it is.
    if (maximum > 0)
        gpnumText->setText(QString::number(maximum));
}

void ETradeWTView::AutoCheckWtsl()
{
    const qint64 quantity = int64Of(gpnumText->text());
    // The number read is written back, so the field shows what the order routines will read;
    // anything below 1 leaves it empty.
    if (quantity < 1)
        gpnumText->clear();
    else
        gpnumText->setText(QString::number(quantity));
}

void ETradeWTView::doneButtonClick()
{
    // This call comes before the check below, so it happens even when the click then goes no
    // further.
    if (eGetData && eGetData->clientinfos)
        eGetData->clientinfos->jyhasoper();
    if (!IsCanQueryOther())
        return;
    m_sentFrom = m_lastField->field();
    AutoCheckWtsl();
    // Each check operation makes the order anew from the form; the guard of orders of unknown outcome looks at
    // that order before its confirmation.
    m_order.reset();
    // Without a data hub the type counts as 0 and takes the ordinary route.
    const qint32 type = eGetData ? eGetData->tradeType : 0;
    if (type == 22)
        xjhkdoBuySell();
    else if (type == 24)
        xgsgdoBuySell();
    else
        doBuySell();
}

qint32 ETradeWTView::numberOfItemsInComboBox(qint32 comboTag) const
{
    if (comboTag == kTagHolder) {
        const ClientInfo* model = eGetData ? eGetData->clientinfos.get() : nullptr;
        return model ? qint32(model->gdinfos.gddms.size()) : 0;
    }
    if (comboTag == kTagMethod) {
        // These conditions outrank m_setcode, so the first list applies even where m_setcode is 0.
        // For a market that is neither 0 nor 1 and meets none of them, the combo has no items.
        if (bkcbflag || m_tag == 27 || m_tag == 28 || m_setcode == 1)
            return qint32(m_shsjwtfsmc.size());
        if (m_setcode == 0)
            return qint32(m_szsjwtfsmc.size());
    }
    return 0;
}

QString ETradeWTView::comboBoxObjectValueForItemAtIndex(qint32 comboTag, qint32 index) const
{
    // The count is 0 without a client model, so this check also covers the pointers followed
    // below.
    if (index < 0 || index >= numberOfItemsInComboBox(comboTag))
        return QString();
    if (comboTag == kTagHolder) {
        const GdmxInfoRef& holder = eGetData->clientinfos->gdinfos.gddms.at(index);
        return holder ? holder->GetGdDescribe() : QString();
    }
    // Must stay the same test as in numberOfItemsInComboBox, or the index would be checked against
    // one list and read from the other.
    const bool shanghai = bkcbflag || m_tag == 27 || m_tag == 28 || m_setcode == 1;
    return shanghai ? m_shsjwtfsmc.value(index) : m_szsjwtfsmc.value(index);
}

bool ETradeWTView::isMarketMethod(qint32 code) const
{
    // Code 0 is the limit order. Code 10 counts as a market method except under bkcbflag, where it
    // is the after-hours fixed-price order and keeps its price.
    return code > 0 && !(code == 10 && bkcbflag);
}

void ETradeWTView::comboBoxSelectionDidChange(qint32 comboTag, qint32 index)
{
    // Tag -1 is no selection but a request to refill the method combo; the index is ignored. The
    // title is read first because clearing the combo loses it.
    if (comboTag == -1) {
        // The items follow the lists of the market in force.
        const QString shown = bjfsCombobox->currentText();
        bjfsCombobox->clear();
        for (qint32 i = 0; i < numberOfItemsInComboBox(kTagMethod); ++i)
            bjfsCombobox->addItem(comboBoxObjectValueForItemAtIndex(kTagMethod, i));
        restoreTitle(bjfsCombobox, shown);
        return;
    }
    if (comboTag == kTagHolder) {
        const ClientInfo* model = eGetData ? eGetData->clientinfos.get() : nullptr;
        if (!model || index < 0 || index >= model->gdinfos.gddms.size() || !model->gdinfos.gddms.at(index)) {
            restoreTitle(gddmCombobox, QString());
            return;
        }
        // The index, the holder record and the hub's saved input move together, so that later
        // queries and orders name the same holder.
        ngdIndex = index;
        m_gdmx = model->gdinfos.gddms.at(index);
        eGetData->inputSave.gddm = m_gdmx->gddm;
        eGetData->inputSave.accoutType = qint16(m_gdmx->wttype);
        // A sale's maximum is what the holder picked may sell, read from the holdings the form has. Any other
        // maximum (a buy's, a credit or STAR-market sale's, a transfer's) is the server's answer to a question that
        // names the holder: one shown for the holder before is gone, and it is asked for the one picked.
        if (asksHoldings()) {
            if (m_pGFCXParsers)
                maxbuysellLabel->setText(QString::number(int64Of(EGetData::GetKmsl(
                    &*m_pGFCXParsers, m_gpcodeText->text(), m_gdmx->gddm, m_gdmx->xwdm, m_gdmx->zjzh))));
        } else {
            maximumQuestionMoved();
            OnGpMaxBuySell();
        }
        return;
    }
    if (comboTag == 7) {
        chooseOrdinaryHolder(index);
        return;
    }
    if (comboTag != kTagMethod)
        return;
    const QStringList& names = methodNames();
    const QStringList& codes = methodCodes();
    // Names and codes are parallel lists, so the index must fit both.
    if (index < 0 || index >= names.size() || index >= codes.size())
        return;
    m_nsjfsindex = index;
    restoreTitle(bjfsCombobox, names.at(index));
    m_nsjwtfsdm = intOf(codes.at(index));
    const bool market = isMarketMethod(m_nsjwtfsdm);
    // The typed price survives only a change from one limit method to another. The test needs the
    // old m_bsjwtflag, so it stands before the assignment.
    if (market || market != m_bsjwtflag)
        m_gppriceText->clear();
    m_bsjwtflag = market;
    maxbuysellLabel->clear();
    // Under bkcbflag a market order still carries a protective limit price, so the price entry
    // stays.
    showPriceRow(!m_bsjwtflag || bkcbflag);
    if (bkcbflag) {
        labelWithTag(567)->setText(m_bsjwtflag ? QStringLiteral("保护限价:")
                                   : (m_tag == 0 || m_tag == 27) ? QStringLiteral("买入价格:")
                                                                 : QStringLiteral("卖出价格:"));
    }
    nlastsjwtflag = m_bsjwtflag ? 0 : 1;
    if (m_bsjwtflag) {
        OnGpMaxBuySell();
        return;
    }
    m_bOnlyRunOne = true;
    // The form is the timer's context object, so the call is dropped if the form is destroyed
    // first.
    QTimer::singleShot(21, this, &ETradeWTView::OnQueryHq);
}

QString ETradeWTView::tableObjectValue(const QString& column, qint32 row) const
{
    const bool haveCode = m_strzqdm.size() == 6;
    // Quote levels fill the upper rows. A price not above kTiny or a volume not above 0 shows as
    // blank instead of a zero.
    if (row >= 0 && row < pkShowArray.size()) {
        if (!haveCode)
            return QString();
        const PkRow& r = pkShowArray.at(row);
        if (column == QLatin1String("name"))
            return r.name;
        if (column == QLatin1String("price"))
            return numberOf(r.price) > kTiny ? r.price : QString();
        if (column == QLatin1String("vol"))
            return intOf(r.vol) > 0 ? r.vol : QString();
        return QString();
    }
    // With no levels loaded the first ten rows still show their titles.
    if (row >= 0 && row < 10)
        return column == QLatin1String("name") ? pkTitleArray.value(row) : QString();
    if (row == 10 || row == 11) {
        if (column == QLatin1String("name"))
            return row == 10 ? QStringLiteral("涨停") : QStringLiteral("跌停");
        const float limit = row == 10 ? fztjg : fdtjg;
        if (column == QLatin1String("price") && haveCode && limit > kTiny)
            return priceText(limit);
    }
    return QString();
}

QColor ETradeWTView::tableCellColor(const QString& column, qint32 row) const
{
    const QColor green(0, 192, 0);
    if (column == QLatin1String("name"))
        return Qt::black;
    if (row >= 0 && row < pkShowArray.size()) {
        if (column == QLatin1String("price")) {
            // The level's text read back against the float close, at the close's precision: equal is no change.
            const int side = priceAgainst(numberOf(pkShowArray.at(row).price), currClose);
            return side > 0 ? QColor(Qt::red) : side < 0 ? green : QColor(Qt::black);
        }
        // Volumes are blue in rows 0 to 4 and red in the level rows below.
        return row < 5 ? QColor(Qt::blue) : QColor(Qt::red);
    }
    if (column == QLatin1String("price") && (row == 10 || row == 11))
        return row == 10 ? QColor(Qt::red) : green;
    return Qt::black;
}

void ETradeWTView::singleClick(qint32 row)
{
    if (row >= 0 && row < pkShowArray.size()) {
        // The price is taken as the table shows it, so a blank level leaves the field alone. The
        // keyboard moves to the price field in either case.
        const QString price = tableObjectValue(QStringLiteral("price"), row);
        if (!price.isEmpty())
            m_gppriceText->setText(price);
    } else if (row == 10 || row == 11) {
        const float limit = row == 10 ? fztjg : fdtjg;
        if (limit > kTiny)
            m_gppriceText->setText(priceText(limit));
    }
    makeFirstResponder(m_gppriceText);
}
