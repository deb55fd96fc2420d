/*
 * Shows a security's company information as a strip of tabs over a text pane, fetched in two
 * steps. getF10Data empties the view and asks for the section list; the reply fills titleValue,
 * lays out the tabs and asks for section 0, whose reply goes to the text pane. A click or key then
 * moves selectIndex and asks for that section, so titleValue and selectIndex tie together the
 * layout, the colours and the requests. The tab geometry in layoutTitle and the hit test in
 * sectionAt describe the same grid and must change together.
 */
#include "ui/quotes/EUF10.h"

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "platform/KivFont.h"
#include "ui/kit/FocusControls.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace {

// Both requests carry this one index; OnReceiveData tells their replies apart by function id.
constexpr qint32 kRequestIndex = 1;
// Two tab rows of 35 points each. The text starts below it, and sectionAt takes clicks only above
// it.
constexpr int kStripHeight = 70;

// The whole Unicode Box Drawing block. It lies in the basic plane, so testing single QChars is
// enough.
bool isBoxDrawing(QChar c)
{
    return c.unicode() >= 0x2500 && c.unicode() <= 0x257F;
}

// The sections rule their tables with box-drawing characters, written for a font that draws them as wide as a Han
// character (two columns, as the text's other double-width characters). The fonts here draw them about 0.6 of
// that, so a table's rules stopped short of the text they rule; each run of them is stretched to the Han width.
void widenRules(QTextDocument& document, const QFont& font)
{
    const QFontMetricsF metrics(font);
    const qreal box = metrics.horizontalAdvance(QChar(0x2500));
    const qreal han = metrics.horizontalAdvance(QChar(0x4E00));
    // The first test also keeps the division below from a zero width; a difference under half a
    // unit needs no stretching.
    if (!(box > 0) || std::abs(han - box) < 0.5)
        return;
    QTextCharFormat wide;
    // With a box width of 9 and a Han width of 15 this gives 167 per cent. The clamp holds the
    // value in the range QFont accepts.
    wide.setFontStretch(std::clamp(qRound(100 * han / box), 1, 4000));
    const QString text = document.toPlainText(); // one character per document position, blocks by '\n'
    QTextCursor cursor(&document);
    // One change for the whole text: a change for each run laid its line out again, a long line of them hundreds
    // of times over.
    cursor.beginEditBlock();
    for (qsizetype i = 0; i < text.size();) {
        if (!isBoxDrawing(text[i])) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && isBoxDrawing(text[end]))
            ++end;
        cursor.setPosition(int(i));
        cursor.setPosition(int(end), QTextCursor::KeepAnchor);
        // Merging sets only the stretch and leaves the text's length alone, so positions taken
        // from the copy in text stay valid for later runs.
        cursor.mergeCharFormat(wide);
        i = end;
    }
    cursor.endEditBlock();
}

} // namespace

EUF10::EUF10(const QRect& frame, EGetData* theData, QWidget* parent)
    : EUBase(frame, theData, parent), viewRect(frame)
{
    for (int i = 0; i < kTabs; ++i) {
        auto* label = new QLabel(this);
        // Left to itself, QLabel would render a title that looks like markup as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setAutoFillBackground(true);
        QPalette palette = label->palette();
        palette.setColor(QPalette::Window, Qt::black);
        label->setPalette(palette);
        label->setFont(kivFontOfSize(15, false));
        label->setObjectName(QStringLiteral("titleArray"));
        label->setGeometry(QRect());
        // Clicks on a tab are the view's to place.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        titleArray.append(label);
    }
    textView = new CustonTextView(this);
    textView->setObjectName(QStringLiteral("textView"));
    textView->setReadOnly(true);
    textView->setAcceptRichText(false);
    textView->setFont(kivFontOfSize(15, false));
    textView->setFrameShape(QFrame::NoFrame);
    textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QPalette text = textView->palette();
    text.setColor(QPalette::Base, Qt::black);
    text.setColor(QPalette::Text, QColor::fromRgbF(192.0f / 255, 192.0f / 255, 0));
    textView->setPalette(text);
    textView->setFocusDelegate(this);
    // Comes last because it places the text pane and the tabs, which must exist by then.
    setFrame(frame);
}

void EUF10::setFrame(const QRect& frame)
{
    setGeometry(frame);
    viewRect = frame;
    offset_X = float(frame.x());
    offset_Y = float(frame.y());
    textView->setGeometry(0, kStripHeight, frame.width(), std::max(frame.height() - kStripHeight, 0));
    layoutTitle();
}

// Catches a resize that did not come through setFrame. Only the size is taken over; viewRect keeps
// its origin.
void EUF10::resizeEvent(QResizeEvent* event)
{
    EUBase::resizeEvent(event);
    if (QRectF(viewRect).size() != QSizeF(size())) {
        viewRect.setSize(size());
        textView->setGeometry(0, kStripHeight, width(), std::max(height() - kStripHeight, 0));
        layoutTitle();
    }
}

void EUF10::layoutTitle()
{
    const double w = viewRect.width();
    // Empties every tab first, so those beyond the new section count vanish and paintEvent draws
    // no border for them.
    for (QLabel* label : titleArray)
        label->setGeometry(QRect());
    for (qsizetype i = 0; i < titleValue.size() && i < kTabs; ++i) {
        // In a view 800 wide, tab 0 starts at 121, tab 4 at 401, just right of the centre line,
        // and tab 9 at 191 in the second row.
        const int x = int(w / 2 - 280 + 70 * (i % 8) + 1);
        titleArray[i]->setGeometry(x, i < 8 ? 3 : 33, 68, 28);
        titleArray[i]->setText(titleValue[i].sTitle);
    }
    colourTabs();
    update();
}

void EUF10::colourTabs()
{
    for (int i = 0; i < kTabs; ++i) {
        QPalette palette = titleArray[i]->palette();
        palette.setColor(QPalette::WindowText, i == selectIndex ? chosenColor() : tabColor());
        titleArray[i]->setPalette(palette);
    }
}

// Each replacement of the text needs its rules widened again, so new text should go through here
// and not straight to the pane.
void EUF10::showText(const QString& text)
{
    textView->setPlainText(text);
    widenRules(*textView->document(), textView->font());
}

void EUF10::getF10Data(const QString& code, qint32 market, bool)
{
    gpcode = code;
    setcode = market;
    selectIndex = 0;
    // No section of the previous security may show under this one's title.
    titleValue.clear();
    textValue.clear();
    // The blank pane is also what OnReceiveData looks for when an empty section list arrives.
    showText(QString());
    layoutTitle();
    if (OperProcessDelegate* d = operProcessDelegate())
        d->getTheTitleName(eGetData ? eGetData->searchStockName(code, market) : QString());
    if (eGetData && eGetData->g_pEComm) {
        const QByteArray body = EGetData::getF10CFGReq_ALL(code, market);
        eGetData->g_pEComm->AsyncSendData(body, qint32(body.size()), windindex, kRequestIndex);
    }
}

void EUF10::OnReceiveData(qint32 funcId, qint32, const HqResultData& result)
{
    // Failures leave the tabs and titleValue as they were. A negative status other than -1 and -2
    // changes nothing on screen.
    if (result.resultStat < 1) {
        if (result.resultStat == 0)
            showText(QStringLiteral("接收超时"));
        else if (result.resultStat == -2)
            showText(QStringLiteral("行情连接异常"));
        else if (result.resultStat == -1)
            showText(QStringLiteral("网络异常,没有收到应答"));
        return;
    }
    if (funcId == 4211) {
        QList<F10Title_Unit> sections;
        EGetData::getF10CFGAsn_ALL(result, sections);
        titleValue = sections;
        if (titleValue.isEmpty()) {
            // An empty list changes nothing on screen, but where the previous security's sections went when this
            // one was asked for it says so rather than leave a bare screen.
            if (textView->toPlainText().isEmpty())
                showText(QStringLiteral("暂无数据"));
            return;
        }
        selectIndex = 0;
        layoutTitle();
        // Asked for directly, since dealSelectedTitleChange returns early for the index already
        // selected.
        requestSection(0);
    } else if (funcId == 4212) {
        textValue = EGetData::getF10TxtAsnEx(result);
        showText(textValue.isEmpty() ? QStringLiteral("暂无数据") : textValue);
    }
}

// The tab lights up at once, while the previous section's text stays until the new reply arrives.
// The index is not checked here; requestSection ignores one out of range.
void EUF10::dealSelectedTitleChange(qint32 index)
{
    if (index == selectIndex)
        return;
    selectIndex = index;
    colourTabs();
    requestSection(index);
}

void EUF10::requestSection(qint32 index)
{
    if (index < 0 || index >= titleValue.size() || !eGetData || !eGetData->g_pEComm)
        return;
    // A section is a slice of a server file, given by the path, offset and length from the list.
    const F10Title_Unit& section = titleValue[index];
    const QByteArray body =
        EGetData::getF10TxtReqEx(gpcode, setcode, 0, section.sFilePath, section.nOffset, section.nLength);
    eGetData->g_pEComm->AsyncSendData(body, qint32(body.size()), windindex, kRequestIndex);
}

// Space and Backspace wrap round: with five sections, Space goes from 4 to 0 and Backspace from 0
// to 4. They count sections, not tabs, so they also reach one beyond the sixteenth, where no tab
// is lit.
void EUF10::dealKeyBoardEvent(QKeyEvent* event)
{
    const qint32 count = qint32(titleValue.size());
    switch (event->key()) {
    case Qt::Key_Space:
        if (count > 0)
            dealSelectedTitleChange(selectIndex + 1 >= count ? 0 : selectIndex + 1);
        break;
    case Qt::Key_Backspace:
        if (count > 0)
            dealSelectedTitleChange(selectIndex <= 0 ? count - 1 : selectIndex - 1);
        break;
    case Qt::Key_Escape:
        if (OperProcessDelegate* d = operProcessDelegate())
            d->getHQProcess(gpcode, setcode, eGetData ? eGetData->bakFunc : 0, -1, -1);
        break;
    case Qt::Key_F5:
        if (OperProcessDelegate* d = operProcessDelegate())
            d->getHQProcess(gpcode, setcode, 6001, -1, -1);
        break;
    default:
        break;
    }
}

std::optional<qint32> EUF10::sectionAt(const QPointF& point) const
{
    const double x = point.x();
    const double y = point.y(); // from the top of the view
    const double c = viewRect.width() / 2;
    if (!(c - 279 < x && x < c + 281 && 0 < y && y < kStripHeight))
        return std::nullopt;
    // The rows meet at 35, so the gaps around the tabs count as part of the nearer row.
    const bool upper = y < 35;
    if (x >= c) {
        const qint32 k = qint32((x - c) / 70);
        return upper ? k + 4 : k + 12;
    }
    // Left of the centre the quotient counts outwards, hence the subtraction. With the centre at
    // 400, a click at x 150, y 40 gives j = 3 and section 8.
    const qint32 j = qint32((c - x) / 70);
    return upper ? 3 - j : 11 - j;
}

void EUF10::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    const std::optional<qint32> section = sectionAt(event->position());
    // sectionAt knows only the grid, so a place without a section is turned away here.
    if (section && *section < titleValue.size())
        dealSelectedTitleChange(*section);
}

void EUF10::paintEvent(QPaintEvent* event)
{
    EUBase::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(tabColor(), 1));
    for (QLabel* label : titleArray) {
        const QRect frame = label->geometry();
        if (frame.width() > 0 && frame.height() > 0)
            painter.drawRect(frame.adjusted(-1, -1, 1, 1));
    }
}
