/*
 * Shows the latest trades as a table that pulls its contents from the component. The host's
 * showTable call stores the ticks, raises showFlag and reloads the model, which then asks back for
 * the row count and for each cell. Cells also depend on zsFlag, dataPre and closep, whose setters
 * do not reload, so set them before showTable. setFrame sizes the table and works out how many
 * ticks to request.
 */
#include "ui/quotes/DataTickComponent.h"

#include "client/records/NumberText.h"
#include "ui/charts/ChartPaint.h"

#include <QPainter>
#include <QTableView>

namespace {

constexpr int kRowHeight = 20;

} // namespace

DataTickComponent::DataTickComponent(const QRect& frame, EGetData* theData, QWidget* parent)
    : EUBase(frame, theData, parent)
{
    // The column keys must match the strings compared in cell(), or that column stays blank. Both
    // callbacks read m_tickData live, so replacing the list needs a reloadData afterwards.
    m_model = new QuoteCellModel(
        {QStringLiteral("time"), QStringLiteral("price"), QStringLiteral("vol"), QStringLiteral("flag")},
        [this] { return int(m_tickData.size()); }, [this](int row, const QString& column) { return cell(row, column); },
        this);
    myTableView = new QTableView(this);
    myTableView->setObjectName(QStringLiteral("myTableView"));
    setUpQuoteTable(myTableView, m_model, {45, 80, 60, 30}, kRowHeight, Qt::black);
    // A click hands the keyboard back to the screen.
    connect(myTableView, &QTableView::pressed, this, [this] {
        if (parentWidget())
            parentWidget()->setFocus();
    });
    setFrame(frame);
}

DataTickComponent::~DataTickComponent() = default;

void DataTickComponent::setFrame(const QRect& frame)
{
    setGeometry(frame);
    const int w = frame.width();
    const int h = frame.height();
    // The rows run down from the top and stop above the bottom strip.
    myTableView->setGeometry(1, 1, std::max(0, w - 2), std::max(0, h - 20));
    // A height of 222 gives 10 rows and a showNum of 9. Very small heights still give 1, so the
    // host never asks for zero ticks.
    const qint32 n = (h - 22) / kRowHeight;
    showNum = n >= 2 ? n - 1 : 1;
    update();
}

void DataTickComponent::showTable(const QList<TickInfo>& ticks)
{
    m_tickData = ticks;
    showFlag = true;
    reloadData();
}

void DataTickComponent::reloadData()
{
    m_model->reloadData();
}

QString DataTickComponent::timeText(qint32 minute)
{
    return QString::asprintf("%02d:%02d", minute / 60, minute % 60);
}

QString DataTickComponent::indexVolumeText(qint32 nowVol)
{
    const qint64 v = qint64(nowVol) * 100; // no overflow on a large volume
    // v is a multiple of 100, so this bound means anything above 100 million: 2500000 lots become
    // 2.5亿.
    if (v >= 100000001)
        return fixedText(float(v) / 100000000.0f, 1) + QStringLiteral("亿");
    // Whole 万 only, cut off rather than rounded: 1234 lots are 123400 shares and show as 12万.
    if (v >= 10001 && v <= 99999999)
        return QString::number(nowVol / 100) + QStringLiteral("万");
    return QString::number(v);
}

QuoteCell DataTickComponent::cell(qint32 row, const QString& column) const
{
    QuoteCell c;
    // A hidden list or a row out of range gives a blank cell. The row count ignores showFlag, so
    // the rows themselves remain.
    if (!showFlag || row < 0 || row >= m_tickData.size())
        return c;
    const TickInfo& tick = m_tickData[row];
    if (column == QStringLiteral("time")) {
        c.text = timeText(tick.minute);
    } else if (column == QStringLiteral("price")) {
        c.text = fixedText(tick.nowPrice, chart::shownDecimals(dataPre));
        // The sign against the previous close picks the colour: positive red, negative green, zero
        // white.
        const int side = priceAgainst(tick.nowPrice, closep);
        c.color = side > 0 ? chart::kRed : (side < 0 ? chart::kGreen : chart::kWhite);
        c.alignment = Qt::AlignHCenter | Qt::AlignVCenter;
    } else if (column == QStringLiteral("vol")) {
        c.text = zsFlag ? indexVolumeText(tick.nowVol) : QString::number(tick.nowVol);
        c.color = chart::kYellow;
        c.alignment = Qt::AlignRight | Qt::AlignVCenter;
    } else if (column == QStringLiteral("flag") && !zsFlag) {
        // Values other than 0 and 1 leave the mark blank. Index ticks do not get here, so their
        // flag column is empty.
        c.text = tick.inOutFlag == 0 ? QStringLiteral("B") : (tick.inOutFlag == 1 ? QStringLiteral("S") : QString());
        c.color = tick.inOutFlag == 0 ? chart::kRed : (tick.inOutFlag == 1 ? chart::kGreen : chart::kWhite);
    }
    return c;
}

void DataTickComponent::paintEvent(QPaintEvent* event)
{
    EUBase::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(chart::kRed, 1)); // the thin rule, one whole pixel without antialiasing
    // Drawn on the last pixel row, inside the strip setFrame leaves below the table; a child
    // widget would otherwise paint over it.
    painter.drawLine(QLineF(0, height() - 1, width() - 1, height() - 1));
}
