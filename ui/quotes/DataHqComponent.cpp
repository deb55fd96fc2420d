/*
 * Shows the quote panel of one instrument, either a stock with its ten-row order book and field
 * grid, or an index with a fourteen-row table. A snapshot enters through takeOver, which sets
 * currInfo and the breed text, and the tables and the painting then read from it. The two tables
 * are child widgets whose cells come from bookCell and indexCell, while title, rules, fields and
 * counts are painted by the panel itself. Layout rectangles measure y up from the bottom edge and
 * chart::flip turns them for Qt. Clicks on the book set the row from which rightMenu takes an
 * order price.
 */
#include "ui/quotes/DataHqComponent.h"

#include "client/protocol/EGetData.h"
#include "platform/SaturatedCast.h"
#include "client/records/NumberText.h"
#include "platform/AlertService.h"
#include "platform/KivFont.h"
#include "platform/KivTextMeasure.h"
#include "ui/charts/ChartCoords.h"
#include "ui/charts/ChartPaint.h"
#include "ui/kit/KivMenu.h"
#include "ui/kit/CustonTableView.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTableView>

#include <cmath>

namespace {

constexpr int kRowPitch = 23; // 21-point rows, 2 points apart
const QColor kSelfSelected{2, 226, 244};
constexpr Qt::Alignment kRight = Qt::AlignRight | Qt::AlignVCenter;

double numberOf(const QString& text) { return leadingDouble(text); }

// Entry i of a list of texts, empty past its end.
QString entry(const QStringList& list, qsizetype i) { return i >= 0 && i < list.size() ? list[i] : QString(); }

} // namespace

DataHqComponent::DataHqComponent(const QRect& frame, EGetData* theData, QWidget* parent)
    : EUBase(frame, theData, parent), viewRect(frame)
{
    drawFlag = false; // the host's black shows through
    zsCellArray.reserve(16);
    const int w = frame.width();
    const int h = frame.height();

    // The callbacks read the panel's state at the time of the call, so a new snapshot needs no
    // copying into the model, only a reload.
    m_bookModel = new QuoteCellModel(
        {QStringLiteral("name"), QStringLiteral("price"), QStringLiteral("vol")},
        [this] { return int(isIndex() ? zsTitleArray.size() : titleArray.size()); },
        [this](int row, const QString& column) { return bookCell(row, column); }, this);
    myTableView = new CustonTableView(this);
    myTableView->setObjectName(QStringLiteral("myTableView"));
    setUpQuoteTable(myTableView, m_bookModel, {70, 60, 75}, kRowPitch, Qt::transparent);
    myTableView->setClickDelegate(this);
    myTableView->setGeometry(chart::flip(QRectF(1, 168, w - 10, h - 187), h).toRect());
    connect(myTableView, &QTableView::pressed, this, [this](const QModelIndex& index) { singleClick(index.row()); });

    // Fourteen rows match cases 0 to 13 in indexCell; a new row needs a case there and a title in
    // zsTitleArray.
    m_indexModel = new QuoteCellModel(
        {QStringLiteral("zsname"), QStringLiteral("zsprice")}, [] { return 14; },
        [this](int row, const QString& column) { return indexCell(row, column); }, this);
    myTableViewforZS = new QTableView(this);
    myTableViewforZS->setObjectName(QStringLiteral("myTableViewforZS"));
    setUpQuoteTable(myTableViewforZS, m_indexModel, {90, 110}, kRowPitch, Qt::black);
    myTableViewforZS->setGeometry(chart::flip(QRectF(1, 21, w - 10, h - 61), h).toRect());
    myTableViewforZS->hide();

    hqMenu = new KivMenu(this);
    hqMenu->setObjectName(QStringLiteral("hqMenu"));
    // The position in this array is the tag rightMenu receives, so the order carries meaning: even
    // tags buy and odd ones sell among the first four, and 4 opens the cancel query. Qt shows the
    // part after the tab in the menu's shortcut column.
    const char* titles[] = {"闪电买入\t21", "闪电卖出\t23", "普通买入\t221", "普通卖出\t223", "撤单查询\t22"};
    for (int tag = 0; tag < 5; ++tag) {
        QAction* item = hqMenu->addAction(QString::fromUtf8(titles[tag]));
        connect(item, &QAction::triggered, this, [this, tag] { rightMenu(tag); });
    }
}

DataHqComponent::~DataHqComponent() = default;

void DataHqComponent::setFrame(const QRect& frame)
{
    setGeometry(frame);
    // The painting code measures everything from viewRect, so it has to change together with the
    // widget's geometry.
    viewRect = frame;
    // The book fills the space from bookBottom up to 40 below the top edge, where the rule under
    // the title runs.
    const float b = bookBottom();
    const qreal h = frame.height();
    myTableView->setGeometry(chart::flip(QRectF(1, b, frame.width() - 10, h - 40 - b), h).toRect());
    // The index table stays between the title and the counts' row above the bottom rule: held at the height of the
    // panel it was built in (a stock's), it hid the counts and the rule of the lower index panel, all but a red stub
    // past its right edge.
    myTableViewforZS->setGeometry(chart::flip(QRectF(1, 21, frame.width() - 10, h - 61), h).toRect());
    update();
}

void DataHqComponent::takeOver(const SinHqInfo& info)
{
    // The panel works on its own deep copy, and the breed text is derived anew from the same
    // snapshot so that the two always agree.
    currInfo = info.deepCopy();
    m_strgglb = EGetData::GetBreedTypeStr2(qint16(info.setcode), info.gpcode);
}

void DataHqComponent::showBase(const SinHqInfo& info)
{
    // The snapshot goes in before isIndex() is asked, so the choice of table is made for the new
    // instrument and not the previous one.
    takeOver(info);
    myTableView->setVisible(!isIndex());
    myTableViewforZS->setVisible(isIndex());
    showFlag = true;
    update();
    showTable();
}

// Replaces the snapshot without repainting or reloading a table; the caller does that.
void DataHqComponent::ResetInfo(const SinHqInfo& info)
{
    takeOver(info);
    const bool starCode = info.gpcode.size() == 6 &&
                          (info.gpcode.startsWith(QStringLiteral("688")) || info.gpcode.startsWith(QStringLiteral("689")));
    // A code such as 688001 that comes with setcode -1 is marked KCB here; with another setcode
    // the breed text from takeOver stands.
    if (info.setcode == -1 && starCode)
        m_strgglb = QStringLiteral("KCB");
}

void DataHqComponent::ResetInfo2(const SinHqInfo& info)
{
    const QString before = m_strgglb;
    ResetInfo(info);
    // A different breed can need a different layout, so the tables are placed again. With the same
    // breed the geometry is left alone.
    if (m_strgglb != before)
        setFrame(geometry());
}

void DataHqComponent::showTable()
{
    showFlag = true;
    // The selected row belonged to the earlier contents, so it is dropped before the repaint;
    // otherwise the bar would stay and rightMenu could take its price from that row.
    selectIndex = -1;
    update();
    reloadTables();
}

void DataHqComponent::reloadTables()
{
    if (isIndex())
        m_indexModel->reloadData();
    else
        m_bookModel->reloadData();
}

// ---- numbers

QString DataHqComponent::priceText(double value) const
{
    // The quote page's own rule: two decimals for dataPre 2, three for any other count.
    return formatPrice(value, chart::shownDecimals(currInfo ? currInfo->dataPre : 0));
}

QColor DataHqComponent::quoteColor(double value) const
{
    // The previous close is the reference: above it red, below it green, level white. Without a
    // snapshot the reference is 0.
    const int side = priceAgainst(value, currInfo ? currInfo->closeP : 0);
    return side > 0 ? chart::kRed : (side < 0 ? chart::kGreen : chart::kWhite);
}

// Scales a plain number with four decimals: 123450000 gives 1.2345亿 and 12345 gives 1.2345万, while
// 9999 stays whole. NaN and infinity give an empty text.
QString DataHqComponent::bigNumberText(double value)
{
    if (!std::isfinite(value))
        return QString();
    if (value >= 100000000)
        return fixedText(value / 100000000, 4) + QStringLiteral("亿");
    if (value >= 10000)
        return fixedText(value / 10000, 4) + QStringLiteral("万");
    return fixedText(value, 0);
}

// The argument already counts in units of 万, which is why 10000 of them make one 亿. So 12500 gives
// 1.25亿, 2500 gives 2.5千万, 350 gives 3.5百万 and 80 gives 80万. Decimals shrink as the number grows,
// to keep the text short enough for its column.
QString DataHqComponent::shareCapitalText(double v)
{
    if (!std::isfinite(v))
        return QString();
    if (v >= 1000000)
        return fixedText(v / 10000, 0) + QStringLiteral("亿");
    if (v >= 100000)
        return fixedText(v / 10000, 1) + QStringLiteral("亿");
    if (v >= 10000)
        return fixedText(v / 10000, 2) + QStringLiteral("亿");
    if (v >= 1000)
        return fixedText(v / 1000, 1) + QStringLiteral("千万");
    if (v >= 100)
        return fixedText(v / 100, 1) + QStringLiteral("百万");
    return fixedText(v, 0) + QStringLiteral("万");
}

// Takes units of 万 like shareCapitalText, but has no steps for 千万 and 百万: 2500 stays 2500万 here,
// and 50000 gives 5.00亿.
QString DataHqComponent::circulatingText(double v)
{
    if (!std::isfinite(v))
        return QString();
    if (v > 1000000)
        return fixedText(v / 10000, 0) + QStringLiteral("亿");
    if (v > 100000 && v < 1000000)
        return fixedText(v / 10000, 1) + QStringLiteral("亿");
    if (v > 10000 && v < 100000)
        return fixedText(v / 10000, 2) + QStringLiteral("亿");
    return fixedText(v, 0) + QStringLiteral("万");
}

// Numbers up to and including 100000 are written out whole; 123000 becomes 12.3万.
QString DataHqComponent::volumeText(double volume)
{
    if (volume > 100000)
        return fixedText(volume / 10000, 1) + QStringLiteral("万");
    return fixedText(volume, 0);
}

// There is no plain form for small amounts: 250000000 gives 2.50亿, and whatever is not above
// 100000000 is told in whole 万, so 35000000 gives 3500万.
QString DataHqComponent::amountText(double amount)
{
    if (amount > 100000000)
        return fixedText(amount / 100000000, 2) + QStringLiteral("亿");
    return fixedText(amount / 10000, 0) + QStringLiteral("万");
}

// ---- cells

std::pair<QString, QString> DataHqComponent::level(qint32 row) const
{
    if (!currInfo || row < 0 || row > 9)
        return {};
    // The sell side is read backwards, so that entry 0 of both sides meets in the middle: row 0
    // shows sellP[4], row 4 shows sellP[0], row 5 shows buyP[0] and row 9 shows buyP[4]. rightMenu
    // repeats this mapping and must change with it.
    if (row <= 4)
        return {entry(currInfo->sellP, 4 - row), entry(currInfo->sellV, 4 - row)};
    return {entry(currInfo->buyP, row - 5), entry(currInfo->buyV, row - 5)};
}

QuoteCell DataHqComponent::bookCell(qint32 row, const QString& column) const
{
    QuoteCell cell;
    if (!showFlag || !currInfo || isIndex())
        return cell;
    cell.fontSize = 14;
    const auto [price, vol] = level(row);
    if (column == QStringLiteral("name")) {
        cell.text = entry(titleArray, row);
    } else if (column == QStringLiteral("price")) {
        const double p = numberOf(price);
        // A price of 0.01 or less counts as an empty level and leaves the cell blank.
        if (!price.isEmpty() && p > 0.01)
            cell.text = priceText(p);
        cell.color = quoteColor(p);
    } else if (column == QStringLiteral("vol")) {
        if (!vol.isEmpty() && leadingInt32(vol) >= 1)
            cell.text = vol;
        cell.color = chart::kYellow;
        cell.alignment = kRight;
    }
    return cell;
}

const SinHqInfo* DataHqComponent::indexSnapshot(qint32 entryIndex) const
{
    const QVariantList& list = eGetData ? eGetData->codeinfo_data : QVariantList();
    // The list holds variants of any type, so the stored type is checked before constData is cast.
    // The pointer looks into data held by the hub's list; use it at once and don't keep it.
    if (!eGetData || entryIndex < 0 || entryIndex >= list.size() ||
        list[entryIndex].metaType() != QMetaType::fromType<SinHqInfo>())
        return nullptr;
    return static_cast<const SinHqInfo*>(list[entryIndex].constData());
}

QuoteCell DataHqComponent::indexCell(qint32 row, const QString& column) const
{
    QuoteCell cell;
    // Titles are answered before the snapshot is checked, so the labels stand even while there are
    // no values.
    if (column == QStringLiteral("zsname")) {
        cell.text = entry(zsTitleArray, row);
        return cell;
    }
    if (!showFlag || !currInfo)
        return cell;
    const SinHqInfo& q = *currInfo;
    const bool shanghai = q.setcode == 1;
    cell.alignment = kRight;
    cell.color = chart::kYellow;
    // Rows 0 to 3 don't come from the instrument on show but from the hub's list, where entries 0
    // to 2 serve Shanghai and 3 to 5 the other market. For Shanghai, rows 0 and 1 read the amounts
    // of entries 1 and 2, and rows 2 and 3 read entry 0.
    const auto amountOf = [&](qint32 entryIndex) {
        const SinHqInfo* s = indexSnapshot(entryIndex);
        return s ? bigNumberText(s->amount) : QString();
    };
    // In these entries the bid price texts carry large totals, so they are formatted as big
    // numbers and not as prices.
    const auto bidOf = [&](qint32 entryIndex, qsizetype bid) {
        const SinHqInfo* s = indexSnapshot(entryIndex);
        return s && bid < s->buyP.size() ? bigNumberText(numberOf(s->buyP[bid])) : QString();
    };
    switch (row) {
    case 0: cell.text = amountOf(shanghai ? 1 : 4); break;
    case 1: cell.text = amountOf(shanghai ? 2 : 5); break;
    case 2: cell.text = bidOf(shanghai ? 0 : 3, 2); break;
    case 3: cell.text = bidOf(shanghai ? 0 : 3, 0); break;
    case 4: cell.text = fixedText(q.nowP, 2); cell.color = quoteColor(q.nowP); break;
    case 5: cell.text = fixedText(q.openP, 2); cell.color = quoteColor(q.openP); break;
    case 6: cell.text = fixedText(q.closeP, 2); cell.color = chart::kWhite; break;
    case 7: cell.text = fixedText(double(q.nowP) - double(q.closeP), 2); cell.color = quoteColor(q.nowP); break;
    case 8: cell.text = fixedText(q.zaf, 2) + QLatin1Char('%'); cell.color = quoteColor(q.nowP); break;
    case 9:
        // No previous close, no amplitude.
        cell.text = q.closeP == 0 ? QStringLiteral("-")
                                  : fixedText((double(q.maxP) - double(q.minP)) * 100 / double(q.closeP), 2) +
                                        QLatin1Char('%');
        cell.color = chart::kWhite;
        break;
    case 10: cell.text = bigNumberText(q.volume); break;
    case 11: cell.text = bigNumberText(q.amount); break;
    case 12: cell.text = fixedText(q.maxP, 2); cell.color = quoteColor(q.maxP); break;
    case 13: cell.text = fixedText(q.minP, 2); cell.color = quoteColor(q.minP); break;
    default: break;
    }
    return cell;
}

// Builds the labelled values in drawing order: drawStockFields puts even positions on the left and
// odd ones on the right, two to a line, and gives position 2 a box of its own. Inserting a field
// shifts all those after it.
QList<DataHqComponent::Field> DataHqComponent::stockFields() const
{
    QList<Field> fields;
    if (!currInfo)
        return fields;
    const SinHqInfo& q = *currInfo;
    // Open, high, low, volume and amount hang on the latest price too, so before the first trade
    // they are blank together instead of showing zeros.
    const bool traded = q.nowP > 0.01f;
    // The change is hidden only when there is no change figure, no latest price and no first bid.
    // A first bid alone is enough to show it.
    const bool noChange =
        q.zaf == 0 && q.nowP < 0.001f && (q.buyP.isEmpty() || numberOf(q.buyP.first()) < 0.001);
    // The change and its percentage take their colour from the sign of zaf, while the prices are
    // coloured against the previous close.
    const QColor changeColor = q.zaf > 0 ? chart::kRed : (q.zaf < 0 ? chart::kGreen : chart::kWhite);
    const auto value = [](const QString& text, const QColor& color) { return QuoteCell{text, color, kRight, 13}; };
    const auto tradedPrice = [&](float p) { return value(traded ? priceText(p) : QString(), quoteColor(p)); };
    fields << Field{QStringLiteral("现价"), tradedPrice(q.nowP)} << Field{QStringLiteral("今开"), tradedPrice(q.openP)};
    fields << Field{QStringLiteral("涨跌"), value(noChange ? QString() : priceText(q.zad), changeColor)}
           << Field{QStringLiteral("最高"), tradedPrice(q.maxP)};
    fields << Field{QStringLiteral("涨幅"),
                    value(noChange ? QString() : priceText(q.zaf) + QLatin1Char('%'), changeColor)}
           << Field{QStringLiteral("最低"), tradedPrice(q.minP)};
    fields << Field{QStringLiteral("涨停"), value(q.topP < 0.00001f ? QString() : priceText(q.topP), chart::kRed)}
           << Field{QStringLiteral("跌停"), value(q.lowP < 0.00001f ? QString() : priceText(q.lowP), chart::kGreen)};
    fields << Field{QStringLiteral("总量"), value(traded ? volumeText(q.volume) : QString(), chart::kYellow)}
           << Field{QStringLiteral("总额"), value(traded ? amountText(q.amount) : QString(), chart::kWhite)};
    // Without circulating shares there is no turnover.
    fields << Field{QStringLiteral("换手"),
                    value(q.ActiveCapital > 0 ? fixedText(q.exchange, 2) + QLatin1Char('%') : QStringLiteral("－"),
                          chart::kWhite)}
           << Field{QStringLiteral("股本"), value(shareCapitalText(q.J_zgb), chart::kWhite)};
    // A ratio of zero or below is shown as a dash.
    fields << Field{QStringLiteral("PE(动)"), value(q.J_syl <= 0 ? QStringLiteral("-") : fixedText(q.J_syl, 1), chart::kWhite)}
           << Field{QStringLiteral("流通"), value(circulatingText(q.ActiveCapital), chart::kWhite)};
    return fields;
}

QString DataHqComponent::titleText() const
{
    if (!currInfo || currInfo->gpcode.isEmpty())
        return QString();
    const SinHqInfo& q = *currInfo;
    QString mark;
    // This bit is tested first and so wins over 0x2. A name that already starts with N gets no
    // second N: it shows only K on a KCB stock and no mark elsewhere, where other names get KN or
    // N.
    if (q.zqflag & 0x800)
        mark = q.gpname.startsWith(QLatin1Char('N')) ? (onKcb() ? QStringLiteral(" K") : QString())
                                                      : (onKcb() ? QStringLiteral(" KN") : QStringLiteral(" N"));
    else if (q.zqflag & 0x2)
        mark = onKcb() ? QStringLiteral(" KR") : QStringLiteral(" R");
    else if (onKcb())
        mark = QStringLiteral(" K");
    return q.gpcode + QStringLiteral("  ") + q.gpname + mark;
}

// ---- drawing

void DataHqComponent::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The rules are drawn before the snapshot check, so the empty panel already has its frame.
    drawRules(painter);
    const qreal w = viewRect.width();
    const qreal h = viewRect.height();
    // Rows are 23 high and counted up from the bottom of the book: row 9 lies at bookBottom, row 4
    // at 115 above it and row 0 at 207. The bar shows through the book table because that table's
    // background is transparent.
    if (selectIndex >= 0 && !isIndex())
        painter.fillRect(chart::flip(QRectF(0, bookBottom() + 23 * std::abs(selectIndex - 9), w, 23), h), Qt::blue);
    if (!showFlag || !currInfo)
        return;
    const QString title = titleText();
    if (!title.isEmpty()) {
        const bool listed = operVOVDelegate() && operVOVDelegate()->stockIsIn(currInfo->gpcode, currInfo->setcode);
        chart::drawText(painter, title, QRectF(0, h - 50, w, 40), h,
                        EGetData::getAttributes(20, listed ? kSelfSelected : chart::kYellow, 2));
    }
    if (isIndex()) {
        drawIndexCounts(painter);
        return;
    }
    drawStockFields(painter);
    // The two extra lines take the lowest 42 units, which is why drawStockFields starts 42 higher
    // for these stocks.
    if (onKcb()) {
        const TextAttributes label = EGetData::getAttributes(13, chart::kWhite, 0);
        chart::drawText(painter, GetCDRInfo(), QRectF(5, 21, 210, 21), h, label);
        chart::drawText(painter, GetJyZtInfo(), QRectF(5, 0, 210, 21), h, label);
    }
}

void DataHqComponent::drawRules(QPainter& painter) const
{
    const qreal w = viewRect.width();
    const qreal h = viewRect.height();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(chart::kRed, 1)); // the thin rule, one whole pixel without antialiasing
    // These three frame every panel: top edge, bottom edge and the line under the title.
    QList<qreal> rows{h - 1, 0, h - 40};
    if (currInfo && !isIndex()) {
        // The KCB rules are the ordinary pair raised by 42, so 148.1 becomes 190.1 and 261.5
        // becomes 303.5, plus two that set off the extra lines. They have to move with the text
        // rows of drawStockFields.
        if (onKcb())
            rows << 22 << 43 << 190.1 << 303.5;
        else
            rows << 148.1 << 261.5;
    }
    for (qreal y : rows)
        painter.drawLine(chart::flipPixel(QLineF(2, y, w - 3, y), h));
    painter.restore();
}

void DataHqComponent::drawIndexCounts(QPainter& painter) const
{
    const qreal h = viewRect.height();
    const TextAttributes label = EGetData::getAttributes(13, chart::kWhite, 0);
    chart::drawText(painter, QStringLiteral("涨家数"), QRectF(5, 0, 45, 21), h, label);
    chart::drawText(painter, QStringLiteral("跌家数"), QRectF(110, 0, 45, 21), h, label);
    // The counts start after the measured label, yet their boxes end at fixed edges: d + 10 plus
    // 90 - d is 100 on the left, and d + 115 plus 90 - d is 205 on the right.
    const qreal d = sizeWithMyFont(QStringLiteral("跌家数"), kivFontOfSize(13, false),
                                   eGetData ? eGetData->m_fiosversion : 0)
                        .width();
    const auto [rising, falling] = indexCountTexts();
    chart::drawText(painter, rising, QRectF(d + 10, 0, 90 - d, 21), h, EGetData::getAttributes(13, chart::kRed, 2));
    chart::drawText(painter, falling, QRectF(d + 115, 0, 90 - d, 21), h,
                    EGetData::getAttributes(13, chart::kGreen, 2));
}

std::pair<QString, QString> DataHqComponent::indexCountTexts() const
{
    // For an index the first buy volume holds the number of risers and the first sell volume that
    // of fallers. A missing or zero count is left blank.
    const auto count = [](const QStringList& list) {
        return list.isEmpty() || leadingInt32(list.first()) == 0 ? QString() : list.first();
    };
    return currInfo ? std::pair{count(currInfo->buyV), count(currInfo->sellV)} : std::pair<QString, QString>{};
}

void DataHqComponent::drawStockFields(QPainter& painter) const
{
    const qreal h = viewRect.height();
    const qreal y0 = onKcb() ? 168 : 126;
    const qreal p = sizeWithMyFont(QStringLiteral("PE(动)"), kivFontOfSize(13, false),
                                   eGetData ? eGetData->m_fiosversion : 0)
                        .width();
    const TextAttributes label = EGetData::getAttributes(13, chart::kWhite, 0);
    const QList<Field> fields = stockFields();
    for (qsizetype i = 0; i < fields.size(); ++i) {
        // The integer division puts two fields on one line: positions 4 and 5 both give 2, so an
        // ordinary stock has them at 126 - 42 = 84. The fourteen fields fill seven lines, the last
        // at 0, or at 42 for KCB.
        const qreal y = y0 - 21 * qreal(i / 2);
        const bool left = i % 2 == 0;
        chart::drawText(painter, fields[i].label, QRectF(left ? 5 : 110, y, 45, 21), h, label);
        QRectF box(left ? p + 10 : p + 115, y, 90 - p, 21);
        if (i == 2) // the change sits closer to its label
            box = QRectF(57, y, 45, 21);
        chart::drawText(painter, fields[i].value.text, box, h,
                        EGetData::getAttributes(13, fields[i].value.color, 1));
    }
}

// ---- mouse and orders

void DataHqComponent::singleClick(qint32 row)
{
    selectIndex = row;
    update();
    // Focus goes back to the parent, so key presses keep reaching it after a click in the table.
    if (parentWidget())
        parentWidget()->setFocus();
}

void DataHqComponent::getClick(QMouseEvent* event)
{
    const QModelIndex index = myTableView->indexAt(event->position().toPoint());
    // popup() returns at once, before an item is chosen, so the row under the mouse is kept here
    // for rightMenu. A click below the last row gives -1.
    m_clickedRow = index.isValid() ? index.row() : -1;
    hqMenu->popup(myTableView->viewport()->mapToGlobal(event->position().toPoint()));
}

void DataHqComponent::mousePressEvent(QMouseEvent* event)
{
    if (parentWidget())
        parentWidget()->setFocus();
    // Accepting the press keeps Qt from passing it on to the parent widget.
    event->accept();
}

void DataHqComponent::rightMenu(qint32 tag)
{
    // The row under the menu click goes before the selected one. It is used once and then cleared,
    // so that a later call falls back on the selection.
    const qint32 row = m_clickedRow >= 0 ? m_clickedRow : selectIndex;
    m_clickedRow = -1;
    if (!eGetData || !eGetData->tradeLoginFlag) {
        platform::showAlert(QStringLiteral("交易系统尚未登录!不能使用此功能"));
        return;
    }
    OperProcessDelegate* process = operProcessDelegate();
    if (!process)
        return;
    if (tag == 4) { // the cancel view names no stock
        process->chooseTradeProcess(QString(), -1, 6104, 7, -1, QString());
        return;
    }
    if (tag < 0 || tag > 3)
        return;
    // Before any snapshot the order names no code (the main view then takes the stock on show), market 0 and no
    // price.
    double price = 0;
    // Same mapping as in level(): row 6 takes buyP[1] and row 3 takes sellP[1]. With no row chosen
    // the price stays 0 and an empty text is sent.
    if (currInfo && row > 4)
        price = numberOf(entry(currInfo->buyP, row - 5));
    else if (currInfo && row >= 0)
        price = numberOf(entry(currInfo->sellP, 4 - row));
    const QString priceString = price > 0.01 ? priceText(price) : QString();
    // Tags 0 and 1 go to process 6100, tags 2 and 3 to 6101, and the remainder gives the side, 0
    // to buy and 1 to sell. Tag 3 thus sends 6101 with side 1.
    process->chooseTradeProcess(currInfo ? currInfo->gpcode : QString(), currInfo ? currInfo->setcode : 0,
                                tag < 2 ? 6100 : 6101, tag % 2, -1, priceString);
}

void DataHqComponent::checkIsInVOV()
{
    // addFlag is true when the stock on show is not yet in the list. Without a delegate or a
    // snapshot it keeps its former value.
    if (OperVOVDelegate* vov = vovDelegate(); vov && currInfo)
        addFlag = !vov->stockIsIn(currInfo->gpcode, currInfo->setcode);
}

void DataHqComponent::checkIsInVOVAfterDelete(const QString& code, qint32 market)
{
    // Deleting some other stock can't change the flag of the one on show; code and market must
    // both match.
    if (currInfo && code == currInfo->gpcode && market == currInfo->setcode)
        checkIsInVOV();
}

void DataHqComponent::addVOVClick()
{
    OperVOVDelegate* vov = vovDelegate();
    // When addStock returns true there is nothing more to do. After false, an alert appears only
    // if the delegate has a save failure to tell.
    if (!vov || !addFlag || !currInfo || vov->addStock(currInfo->gpcode, currInfo->setcode))
        return;
    if (const QString failure = vov->vovSaveFailure(); !failure.isEmpty())
        platform::showAlert(failure);
}
