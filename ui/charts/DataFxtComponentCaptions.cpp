// The K-line chart's captions (title, averages, volumes, indicator lines), its price marks, its period, indicator
// and adjustment pop-ups, and the placing of the detail panel beside the crosshair.

#include "ui/charts/DataFxtComponent.h"

#include "client/protocol/EGetData.h"
#include "ui/charts/ChartCoords.h"
#include "ui/charts/ChartPaint.h"
#include "ui/charts/CrossView.h"
#include "ui/charts/DataFxtDetailComponent.h"

#include <QComboBox>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace {

const QColor kPurple{128, 0, 128};
const QColor kCaptionGreen{0, 255, 0};

// The measured width of a caption's text: one line in the 15-point system font.
qreal measured(const QString& text)
{
    // The size is that of nameField. The other captions are drawn at 13, so their boxes come out
    // somewhat wider than their text.
    return QFontMetricsF(EGetData::getAttributes(15, Qt::white, 0).font).horizontalAdvance(text);
}

// The parent owns the box and is also the connection's context, so the action is not called once
// the parent is gone. activated reports the user's choice, even of the item already selected, and
// stays silent when code sets the index.
QComboBox* popUp(QWidget* parent, const QStringList& items, const std::function<void(qint32)>& action)
{
    auto* box = new QComboBox(parent);
    box->addItems(items);
    QObject::connect(box, &QComboBox::activated, parent, [action](int index) { action(index); });
    return box;
}

} // namespace

// drawCaption clears and drawCaptions paints through this list, so a caption left out of it would
// be neither cleared nor painted. Its order is the painting order: a later caption's black ground
// covers an earlier one where they overlap.
QList<DataFxtComponent::Caption*> DataFxtComponent::captions()
{
    return {&nameField, &pMA5, &pMA10, &pMA20, &vol1, &vol2, &vol3, &zb1, &zb2, &zb3, &zb4};
}

// Sets up the captions with colours and sizes and creates the pop-ups. Each call makes new
// pop-ups, so a later change of layout has to go through placeCaptions, which only moves what
// exists.
void DataFxtComponent::layoutLabel()
{
    const float h = viewHeight, t = titleHeight, u = m_fPerUnitHeight;
    // Reads the frame of the caption before, so a caption has to be placed after the one it
    // follows.
    const auto after = [](const Caption& c) { return c.frame.x() + c.frame.width(); };
    // Centres a strip of one and a half rows in the two title rows: with h 600 and t 20 it runs
    // from 565 to 595, within 560 to 600.
    nameField = {QString(), QRectF(0, h - 1.75f * t, 120, 1.5f * t), chart::kWhite, 15};
    pMA5 = {QString(), QRectF(after(nameField), h - 1.75f * t, 100, 1.5f * t), chart::kWhite, 13};
    pMA10 = {QString(), QRectF(after(pMA5), h - 1.75f * t, 100, 1.5f * t), chart::kYellow, 13};
    pMA20 = {QString(), QRectF(0, h - 3 * t - 6 * u, 100, t), kPurple, 13};
    vol1 = {QString(), QRectF(after(nameField), h - 3 * t - 6 * u, 100, t), chart::kWhite, 13};
    vol2 = {QString(), QRectF(after(vol1), h - 3 * t - 6 * u, 100, t), chart::kYellow, 13};
    vol3 = {QString(), QRectF(after(vol2), h - 1.75f * t, 100, t), kPurple, 13};
    zb1 = {QString(), QRectF(0, 2 * u + t, 100, t), chart::kWhite, 13};
    zb2 = {QString(), QRectF(after(zb1), 2 * u + t, 100, t), chart::kYellow, 13};
    zb3 = {QString(), QRectF(after(zb2), 2 * u + t, 100, t), kPurple, 13};
    zb4 = {QString(), QRectF(after(zb3), 2 * u + t, 100, t), kCaptionGreen, 13};

    // The item's position is the tag, so the order has to match zbArray and the rows of specs in
    // drawCaption.
    zbButton = popUp(this,
                     {"MACD", "KDJ", "RSI", "BIAS", "DMA", "OBV", "ROC", "MTM", "CR", "DMI", "BRAR",
                      "VR", "TRIX", "EMV", "WR", "CCI", "PSY", "DPO", "BOLL", "ASI", "SAR"},
                     [this](qint32 tag) { zbClickAction(tag); });
    zqButton = popUp(this,
                     {QStringLiteral("5分钟线"), QStringLiteral("15分钟线"), QStringLiteral("30分钟线"),
                      QStringLiteral("60分钟线"), QStringLiteral("日线"), QStringLiteral("周线"), QStringLiteral("月线")},
                     [this](qint32 tag) { periodClickAction(tag); });
    zqButton->setToolTip(QStringLiteral("周期"));
    // The order gives the values of the adjustment mode: 0 none, 1 forward, 2 backward.
    fqButton = popUp(this, {QStringLiteral("不复权"), QStringLiteral("前复权"), QStringLiteral("后复权")},
                     [this](qint32 tag) { fqClickAction(tag); });
    zbButton->setObjectName(QStringLiteral("zbButton"));
    zqButton->setObjectName(QStringLiteral("zqButton"));
    fqButton->setObjectName(QStringLiteral("fqButton"));
    placeButtons();
}

// Texts, colours and font sizes survive; the widths return to their starting values until
// drawCaption fits them to the texts again.
void DataFxtComponent::placeCaptions()
{
    const float h = viewHeight, t = titleHeight, u = m_fPerUnitHeight;
    const auto after = [](const Caption& c) { return c.frame.x() + c.frame.width(); };
    nameField.frame = QRectF(0, h - 2 * t + 0.25f * t, 120, 1.5f * t);
    pMA5.frame = QRectF(after(nameField), h - 2 * t + 0.25f * t, 100, 1.5f * t);
    pMA10.frame = QRectF(after(pMA5), h - 2 * t + 0.25f * t, 100, 1.5f * t);
    pMA20.frame = QRectF(0, h - 3 * t - 6 * u, 100, t);
    vol1.frame = QRectF(after(nameField), h - 3 * t - 6 * u, 100, t);
    vol2.frame = QRectF(after(vol1), h - 3 * t - 6 * u, 100, t);
    vol3.frame = QRectF(after(vol2), h - 2 * t + 0.25f * t, 100, t);
    zb1.frame = QRectF(0, 2 * u + t, 100, t);
    zb2.frame = QRectF(after(zb1), 2 * u + t, 100, t);
    zb3.frame = QRectF(after(zb2), 2 * u + t, 100, t);
    zb4.frame = QRectF(after(zb3), 2 * u + t, 100, t);
    placeButtons();
}

void DataFxtComponent::placeButtons()
{
    // layoutLabel creates all three pop-ups before it calls here, so testing one is enough. A
    // chart built without a layout has none.
    if (!zbButton)
        return;
    const float h = viewHeight, t = titleHeight, u = m_fPerUnitHeight, d = dateHeight;
    // The widgets need Qt's top-left coordinates, so the bottom-left rectangle is turned over
    // first.
    const auto place = [this](QWidget* w, const QRectF& r) { w->setGeometry(chart::flip(r, height()).toRect()); };
    place(zbButton, QRectF(zbRect.width() - 100, 2 * u + d, 100, 20));
    place(zqButton, QRectF(kLineRect.width() - 100, h - 2 * t + 0.25f * t, 100, 1.5f * t));
    place(fqButton, QRectF(volRect.width() - 100, d + t + 4 * u, 100, 20));
}

void DataFxtComponent::drawCaption()
{
    // The title's box takes its whole text: a name of four characters with "(15分钟)" is wider than the 120
    // points it was given and lost its period. The averages' captions follow it.
    nameField.frame.setWidth(std::max<qreal>(120, measured(nameField.text)));
    // Without bars the title stays, while the price marks and all other captions are emptied.
    if (m_ReadNum <= 0) {
        clearMaxMinPrice();
        for (Caption* c : captions())
            if (c != &nameField)
                c->text.clear();
        return;
    }
    const qint32 c = cursor;
    if (c < 0 || c >= m_AnalyseData.size())
        return;
    const Analyse_Unit& bar = m_AnalyseData.at(c);
    if (m_fxtCross && m_fxtCross->showFlag && m_detailView) {
        // The oldest bar has no predecessor, so the snapshot's closeP serves as the previous
        // close. Without a snapshot the record keeps its initial values.
        Analyse_Unit previous;
        if (c >= 1)
            previous = m_AnalyseData.at(c - 1);
        else if (currInfo)
            previous.closep = currInfo->closeP;
        // The middle of the bar's body decides the side: with slots of 10, bodies of 5.5 and
        // m_LeftNum 230, bar 270 lies at 402.75, right of the middle of a drawWidth of 500, so the
        // panel goes left.
        const float x = float(c - m_LeftNum) * dPer + 0.5f * m_dWidth;
        m_detailView->setGeometry(
            chart::flip(x > 0.5f * drawWidth ? leftDetailRect : rightDetailRect, height()).toRect());
        m_detailView->showDetail(bar, previous);
    }
    const float h = viewHeight, t = titleHeight, u = m_fPerUnitHeight, d = dateHeight;
    const qint32 decimals = chart::shownDecimals(currInfo ? currInfo->dataPre : 0);
    // Fits the frame to the text, and the next caption starts at its end. The calls below
    // therefore run from left to right.
    const auto fill = [](Caption& caption, const QString& text, qreal x, qreal y, qreal height) {
        caption.text = text;
        caption.frame = QRectF(x, y, measured(text), height);
    };
    const auto after = [](const Caption& k, qreal gap) { return k.frame.x() + k.frame.width() + gap; };
    const float titleY = h - 1.75f * t;
    fill(pMA5, QStringLiteral("MA5: ") + chart::fixed(bar.maFive, decimals), after(nameField, 0), titleY, 1.5f * t);
    fill(pMA10, QStringLiteral("MA10:") + chart::fixed(bar.maTen, decimals), after(pMA5, 0), titleY, 1.5f * t);
    fill(pMA20, QStringLiteral("MA20:") + chart::fixed(bar.maTwn, decimals), after(pMA10, 0), titleY, 1.5f * t);

    const float volY = h - 3 * t - 6 * u;
    // fVolUnit starts at 0 and is set by calIt; until then the volume captions show their prefix
    // alone.
    const bool showVolumes = fVolUnit > 0;
    const bool isIndex = currInfo && currInfo->zsflag;
    const auto volume = [&](Caption& caption, const QString& prefix, double value, qreal x) {
        if (showVolumes)
            fill(caption, prefix + chart::fixed(chart::shownBarVolume(value, isIndex), 2), x, volY, t);
        else
            caption.text = prefix; // the frame stays
    };
    volume(vol1, QStringLiteral("VOL:"), double(bar.volumn), volRect.x());
    if (m_ZbData.isEmpty())
        return;
    // The indicator records can be fewer than the bars. The volume averages then fall back to the
    // last record: with 270 records and the cursor on 275, record 269 is shown. The indicator
    // captions below need the cursor's own record and otherwise stay as they were.
    const zb_Unit& z = m_ZbData.at(std::min(c, qint32(m_ZbData.size()) - 1));
    volume(vol2, QStringLiteral("VOL5:"), double(z.vol_Five), after(vol1, 5));
    volume(vol3, QStringLiteral("VOL10:"), double(z.vol_Ten), after(vol2, 5));

    if (c >= m_ZbData.size() || zbIndex < 0 || zbIndex > 20)
        return;
    const zb_Unit& v = m_ZbData.at(c);
    struct Line {
        const char* prefix;
        float value;
    };
    // The lines of each indicator and what becomes of the captions it leaves over: F after the last, Z emptied
    // away, E emptied in place.
    struct Spec {
        QList<Line> lines;
        char rest;
        char second = 0; // SAR leaves its second caption in place and the others away
    };
    // Indexed by zbIndex, so the rows must keep the indicators' numbering. The first four
    // indicators have fields of their own; the others share zb_1 to zb_4, whose meaning depends on
    // the indicator last computed. A row needs one to four lines, as there are four captions and
    // lastUsed takes the last one filled.
    const Spec specs[] = {
        {{{"DIF:", v.macd_DIF}, {"DEA:", v.macd_DEF}, {"MACD:", v.macd_MACD}}, 'F'},
        {{{"K:", v.kdj_K}, {"D:", v.kdj_D}, {"J:", v.kdj_J}}, 'F'},
        {{{"RSI1:", v.rsi_RSI1}, {"RSI2:", v.rsi_RSI2}, {"RSI3:", v.rsi_RSI3}}, 'F'},
        {{{"BIAS1:", v.bias_BIAS1}, {"BIAS2:", v.bias_BIAS2}, {"BIAS3:", v.bias_BIAS3}}, 'F'},
        {{{"DIF:", v.zb_1}, {"AMA:", v.zb_2}}, 'Z'},
        {{{"OBV:", v.zb_1}, {"MAOBV:", v.zb_2}}, 'Z'},
        {{{"ROC:", v.zb_1}, {"MAROC:", v.zb_2}}, 'Z'},
        {{{"MTM:", v.zb_1}, {"MAMTM:", v.zb_2}}, 'Z'},
        {{{"CR:", v.zb_1}, {"MA1:", v.zb_2}, {"MA2:", v.zb_3}}, 'Z'},
        {{{"PDI:", v.zb_1}, {"MDI:", v.zb_2}, {"ADX:", v.zb_3}, {"ADXR:", v.zb_4}}, 'Z'},
        {{{"BR:", v.zb_1}, {"AR:", v.zb_2}}, 'Z'},
        {{{"VR:", v.zb_1}, {"MAVR:", v.zb_2}}, 'E'},
        {{{"TRIX:", v.zb_1}, {"MATRIX:", v.zb_2}}, 'Z'},
        {{{"EMV:", v.zb_1}, {"MAEMV:", v.zb_2}}, 'Z'},
        {{{"WR1:", v.zb_1}, {"WR2:", v.zb_2}}, 'Z'},
        {{{"CCI:", v.zb_1}}, 'Z'},
        {{{"PSY:", v.zb_1}, {"MAPSY:", v.zb_2}}, 'Z'},
        {{{"DPO:", v.zb_1}, {"MADOP:", v.zb_2}}, 'Z'},
        {{{"BOLL:", v.zb_1}, {"UPPER:", v.zb_2}, {"LOWER:", v.zb_3}}, 'F'},
        {{{"ASI:", v.zb_1}, {"MAASI:", v.zb_2}}, 'Z'},
        {{{"SAR:", v.zb_1}}, 'Z', 'E'},
    };
    const Spec& spec = specs[zbIndex];
    Caption* labels[] = {&zb1, &zb2, &zb3, &zb4};
    qreal x = zbRect.x();
    const qreal y = 2 * u + d;
    for (qsizetype k = 0; k < spec.lines.size(); ++k) {
        fill(*labels[k], QString::fromLatin1(spec.lines.at(k).prefix) + chart::fixed(spec.lines.at(k).value, 2), x, y,
             t);
        x = after(*labels[k], 5);
    }
    const Caption& lastUsed = *labels[spec.lines.size() - 1];
    for (qsizetype k = spec.lines.size(); k < 4; ++k) {
        Caption& left = *labels[k];
        left.text.clear();
        // second applies only to the first caption left over. SAR fills zb1, so zb2 follows 'E'
        // and keeps its frame, while zb3 and zb4 follow 'Z' and lose theirs.
        const char rule = k == spec.lines.size() && spec.second ? spec.second : spec.rest;
        // An emptied caption that still has a frame is painted as a black box, whereas one without
        // a frame is skipped by drawCaptions. For MACD, 'F' moves zb4 next to zb3 with zb3's
        // width.
        if (rule == 'F')
            left.frame = QRectF(after(lastUsed, 5), y, lastUsed.frame.width(), t);
        else if (rule == 'Z')
            left.frame = QRectF();
    }
}

void DataFxtComponent::drawCaptions(QPainter& painter) const
{
    const qreal H = height();
    // The cast only allows the shared list to be used from a const method; the captions are read,
    // not changed.
    for (const Caption* c : const_cast<DataFxtComponent*>(this)->captions()) {
        if (c->frame.isEmpty())
            continue;
        // The ground is painted even when the text is empty and covers whatever was drawn there
        // before.
        painter.fillRect(chart::flip(c->frame, H), Qt::black);
        chart::drawText(painter, c->text, c->frame, H, EGetData::getAttributes(c->fontSize, c->color, 0));
    }
    // The price marks come last and get no ground, so the bars stay visible around their digits.
    for (const PriceLabel* mark : {&m_maxpriceLabel, &m_minpriceLabel})
        if (!mark->text.isEmpty())
            chart::drawText(painter, mark->text, mark->frame, H, EGetData::getAttributes(13, chart::kWhite, 2));
}
