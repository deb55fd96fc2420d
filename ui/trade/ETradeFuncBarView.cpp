#include "ui/trade/ETradeFuncBarView.h"

#include "client/protocol/EGetData.h"
#include "platform/KivFont.h"
#include "ui/kit/ControlNames.h"
#include "ui/kit/KivKeyboardAccess.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPaintEvent>
#include <QPushButton>

#include <algorithm>
#include <utility>

namespace {

constexpr qint32 kCurrencyComboTag = 100000;

qint32 ymdOf(const QDate& date)
{
    return date.year() * 10000 + date.month() * 100 + date.day();
}

// Width of the page text in the system font at 18 points, as the bar measures it.
// Between the page text and what the bar shows left of it.
constexpr int kPageTextGap = 8;

int pageTextWidth(const QString& text)
{
    const QFont font = kivFontOfSize(18, false);
    return QFontMetrics(font).horizontalAdvance(text);
}

} // namespace

ETradeFuncBarView::ETradeFuncBarView(EGetData* theData, const QRect& frame, QWidget* parentView)
    : EUBase(frame, theData, parentView), viewRect(frame)
{
    m_zjlsbz = {QStringLiteral("所有币种"), QStringLiteral("人民币"), QStringLiteral("美元"), QStringLiteral("港币")};
    m_zjlsbzdm = {QStringLiteral("3"), QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")};
    nextPageButton = makeButton(QStringLiteral("下页"), 2);
    prePageButton = makeButton(QStringLiteral("上页"), 3);
    firstPageButton = makeButton(QStringLiteral("首页"), 1);
    lastPageButton = makeButton(QStringLiteral("尾页"), 4);
    refreshButton = makeButton(QStringLiteral("刷新"), 5);
    chedanButton = makeButton(QStringLiteral("撤单"), 6);
    pageInfoLabel = makeLabel(QString());
    QFont small = pageInfoLabel->font();
    kivSetFontSize(small, 13);
    pageInfoLabel->setFont(small);
    pageInfoLabel->setAlignment(Qt::AlignCenter);
    // It may read the server's words: shown as they are, never as markup.
    pageInfoLabel->setTextFormat(Qt::PlainText);
    rmbInfoLabel = makeLabel(QString());
    gbInfoLabel = makeLabel(QString());
    myInfoLabel = makeLabel(QString());
    sDate = makeDate();
    eDate = makeDate();
    connect(sDate, &QDateEdit::dateChanged, this, [this] { sDateChange(); });
    connect(eDate, &QDateEdit::dateChanged, this, [this] { eDateChange(); });
    sDateLabel = makeLabel(QStringLiteral("起始日期:"));
    eDateLabel = makeLabel(QStringLiteral("终止日期:"));
    zjlsBzLabel = makeLabel(QStringLiteral("币种:"));
    bankComboBox = new QComboBox(this);
    bzComboBox = new QComboBox(this);
    bzComboBox->setProperty("tag", kCurrencyComboTag);
    for (qint32 i = 0; i < numberOfItemsInComboBox(bzComboBox); ++i)
        bzComboBox->addItem(comboBoxObjectValueForItemAtIndex(bzComboBox, i));
    connect(bzComboBox, &QComboBox::activated, this, [this](int i) { comboBoxSelectionDidChange(bzComboBox, i); });
    connect(bankComboBox, &QComboBox::activated, this,
            [this](int i) { comboBoxSelectionDidChange(bankComboBox, i); });
    m_bzdm = 3;
    if (eGetData)
        eGetData->saveDate.nzjlsBZ = 3;
    nameControls();
    clearAllView();
}

ETradeFuncBarView::~ETradeFuncBarView() = default;

void ETradeFuncBarView::nameControls()
{
    ::nameControls({
        {nextPageButton, "nextPageButton"},
        {prePageButton, "prePageButton"},
        {firstPageButton, "firstPageButton"},
        {lastPageButton, "lastPageButton"},
        {refreshButton, "refreshButton"},
        {chedanButton, "chedanButton"},
        {pageInfoLabel, "pageInfoLabel"},
        {rmbInfoLabel, "rmbInfoLabel"},
        {gbInfoLabel, "gbInfoLabel"},
        {myInfoLabel, "myInfoLabel"},
        {sDate, "sDate"},
        {eDate, "eDate"},
        {sDateLabel, "sDateLabel"},
        {eDateLabel, "eDateLabel"},
        {zjlsBzLabel, "zjlsBzLabel"},
        {bankComboBox, "bankComboBox"},
        {bzComboBox, "bzComboBox"},
    });
}

QPushButton* ETradeFuncBarView::makeButton(const QString& title, qint32 tag)
{
    auto* button = new QPushButton(title, this);
    button->setProperty("tag", tag);
    button->setFocusPolicy(Qt::TabFocus); // reached by Tab and pressed by Space; a click leaves the keys in the list
    // Page buttons act on the host; refresh and cancel on the bar, which tells the host.
    if (tag >= 1 && tag <= 4)
        connect(button, &QPushButton::clicked, this, [this, tag] {
            if (m_barViewDelegate)
                m_barViewDelegate->buttonClick(tag);
        });
    else
        connect(button, &QPushButton::clicked, this, [this, button] { buttonClick(button); });
    return button;
}

QLabel* ETradeFuncBarView::makeLabel(const QString& text)
{
    auto* label = new QLabel(text, this);
    label->setAutoFillBackground(false);
    label->setStyleSheet(QStringLiteral("QLabel { color: black; background: transparent; border: none; }"));
    return label;
}

QDateEdit* ETradeFuncBarView::makeDate()
{
    auto* date = new QDateEdit(this);
    date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    date->setCalendarPopup(true);
    date->setMaximumDate(eGetData ? eGetData->now().date() : QDate::currentDate());
    return date;
}

void ETradeFuncBarView::placeFromBottom(QWidget* child, const QRect& fromBottom, int parentHeight)
{
    if (fromBottom.width() <= 0 || fromBottom.height() <= 0) {
        child->setGeometry(QRect());
        child->hide();
        return;
    }
    child->setGeometry(fromBottom.x(), parentHeight - fromBottom.y() - fromBottom.height(), fromBottom.width(),
                       fromBottom.height());
    child->show();
}

QRect ETradeFuncBarView::frameFromBottom(const QWidget* child) const
{
    if (child->isHidden())
        return QRect();
    const QRect g = child->geometry();
    return QRect(g.x(), viewRect.height() - g.y() - g.height(), g.width(), g.height());
}

void ETradeFuncBarView::clearAllView()
{
    for (QWidget* w : std::initializer_list<QWidget*>{
             nextPageButton, prePageButton, firstPageButton, lastPageButton, refreshButton, chedanButton,
             pageInfoLabel, rmbInfoLabel, gbInfoLabel, myInfoLabel, sDateLabel, eDateLabel, sDate, eDate,
             zjlsBzLabel, bankComboBox, bzComboBox})
        place(w, QRect());
}

void ETradeFuncBarView::setFrame(const QRect& frame)
{
    viewRect = frame;
    setGeometry(frame);
}

void ETradeFuncBarView::setShowType(qint32 type)
{
    showType = type;
    clearAllView();
    const int h = viewRect.height();
    bool range = false;
    qint64 startBack = -1, endBack = -1;
    switch (type) {
    case 57: case 61: case 119: case 137: case 143:
        refreshButton->setText(QStringLiteral("查询"));
        range = m_barViewDelegate && m_barViewDelegate->IsLscxFlag();
        startBack = 604800, endBack = 0;
        break;
    case 58: case 122: case 136:
        refreshButton->setText(QStringLiteral("查询"));
        range = m_barViewDelegate && m_barViewDelegate->IsLscxFlag();
        startBack = 691200, endBack = 86400;
        break;
    case 60: case 108: case 142:
        refreshButton->setText(QStringLiteral("查询"));
        range = (m_barViewDelegate && m_barViewDelegate->IsLscxFlag()) || (eGetData && eGetData->tradeType == 15);
        startBack = 604800, endBack = 0;
        break;
    default:
        // A layout without dates: its button refreshes the list. The title the previous screen gave it ("查询"
        // after a history) would say otherwise.
        refreshButton->setText(QStringLiteral("刷新"));
        break;
    }
    if (range) {
        // A date field of 105 cuts its date ("2026-12-0") once the frame and the calendar button take their room:
        // it takes the width its date needs, and the end date moves along.
        const int dateWidth = std::max(105, sDate->sizeHint().width());
        place(sDateLabel, QRect(0, 2, 70, h - 8));
        place(sDate, QRect(70, 2, dateWidth, h - 4));
        place(eDateLabel, QRect(80 + dateWidth, 2, 70, h - 8));
        place(eDate, QRect(150 + dateWidth, 2, dateWidth, h - 4));
    }
    if (type == 143)
        settleBank();
    if (startBack >= 0)
        setDefaultDates(startBack, endBack);
}

void ETradeFuncBarView::settleBank()
{
    if (m_pyhmx || !eGetData || !eGetData->clientinfos || eGetData->clientinfos->yhxxs.yhmxs.isEmpty())
        return;
    m_pyhmx = eGetData->clientinfos->yhxxs.yhmxs.first();
    bankComboBox->clear();
    for (qint32 i = 0; i < numberOfItemsInComboBox(bankComboBox); ++i)
        bankComboBox->addItem(comboBoxObjectValueForItemAtIndex(bankComboBox, i));
    bankComboBox->setCurrentText(QStringLiteral("%1  %2").arg(m_pyhmx->yhdm, m_pyhmx->yhmc));
    eGetData->inputSave.yhdm = m_pyhmx->yhdm;
}

void ETradeFuncBarView::setDefaultDates(qint64 startBack, qint64 endBack)
{
    const QDateTime now = eGetData ? eGetData->now() : QDateTime::currentDateTime();
    const QDate start = now.addSecs(-startBack).date(), end = now.addSecs(-endBack).date();
    {
        const QSignalBlocker a(sDate), b(eDate);
        sDate->setDate(start);
        eDate->setDate(end);
    }
    if (eGetData) {
        eGetData->saveDate.nStartDate = ymdOf(start);
        eGetData->saveDate.nEndDate = ymdOf(end);
    }
}

QString ETradeFuncBarView::pageText(qint32 maxPage, qint32 page, qint32 total)
{
    if (maxPage == -1)
        return QString();
    if (maxPage == 0)
        return QStringLiteral("共0条");
    return QStringLiteral("%1/%2页,共%3条").arg(page + 1).arg(maxPage).arg(total);
}

void ETradeFuncBarView::placePaging(int& cursor, int y, int h)
{
    auto slot = [&](QWidget* w) {
        place(w, QRect(cursor, y, 40, h));
        cursor -= 40;
    };
    if (nmaxpage == 2) {
        // One slot: back from the second page, forward from the first.
        if (pageIndex == 1) {
            slot(prePageButton);
            place(nextPageButton, QRect());
        } else {
            slot(nextPageButton);
            place(prePageButton, QRect());
        }
    } else if (nmaxpage > 2) {
        if (pageIndex >= nmaxpage - 1)
            place(nextPageButton, QRect()), cursor -= 40;
        else
            slot(nextPageButton);
        if (pageIndex == 0)
            place(prePageButton, QRect()), cursor -= 40;
        else
            slot(prePageButton);
    }
}

int ETradeFuncBarView::placePageText(int cursor, int y, int h)
{
    return placePageLabel(cursor + 40, y, h);
}

int ETradeFuncBarView::placePageLabel(int right, int y, int h)
{
    // An empty list's reason may be the server's words, of any length and on several lines: they read on one line
    // in the room the bar's other controls leave on that row, cut short with the whole text on the tip, rather than
    // run under the dates or over the funds figures.
    const QString text =
        (emptyReason.isEmpty() ? pageText(nmaxpage, pageIndex, ntotalline) : emptyReason).simplified();
    const int top = viewRect.height() - y - h;
    int left = 0;
    for (const QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // The keyboard's ring round a control of the bar (a button reached by Tab) is no control of its own: it
        // takes none of the row's room, or the count would be hidden while a button of the bar has the keyboard.
        if (child == pageInfoLabel || child->isHidden() || qobject_cast<const QPushButton*>(child) ||
            qobject_cast<const KivFocusRing*>(child))
            continue;
        QRect drawn = child->geometry();
        // A label draws its text from its left edge, as far as the text reaches.
        if (const auto* label = qobject_cast<const QLabel*>(child))
            drawn.setWidth(std::min(drawn.width(), label->fontMetrics().horizontalAdvance(label->text())));
        if (drawn.left() < right && drawn.top() < top + h && drawn.bottom() >= top)
            left = std::max(left, drawn.right() + 1 + kPageTextGap);
    }
    const int room = std::max(right - left, 0);
    int width = pageTextWidth(text);
    if (width <= room) {
        pageInfoLabel->setText(text);
        pageInfoLabel->setToolTip(QString());
    } else {
        width = room;
        pageInfoLabel->setText(pageInfoLabel->fontMetrics().elidedText(text, Qt::ElideRight, width));
        pageInfoLabel->setToolTip(text);
    }
    place(pageInfoLabel, QRect(right - width, y, width, h));
    // Over the funds lines, whose boxes reach under it past their text: its tip answers over all of it.
    pageInfoLabel->raise();
    return width;
}

void ETradeFuncBarView::resetbarView()
{
    const int w = viewRect.width(), h = viewRect.height();
    place(refreshButton, QRect(w - 40, 2, 40, h - 4));
    int cursor = w - 80;
    if (showType != 6 && (showType == 7 || showType == 120 || showType == 138)) {
        place(chedanButton, QRect(cursor, 2, 40, h - 4));
        cursor -= 40;
    }
    placePaging(cursor, 2, h - 4);
    placePageText(cursor, 2, h - 4);
    if (showType == 6)
        placeFundLines(cursor);
}

bool ETradeFuncBarView::fundLineShown(const st_zjgfinfo& funds, int currency)
{
    // A total no answer gave (its funds row came, the positions' value or the cash did not) may hide a currency in
    // use; with no cash figure of a funds row and no positions' value either, nothing says the currency is in use.
    return funds.zzc[currency] > 0 ||
           (!st_zjgfinfo::known(funds.zzc[currency]) &&
            (st_zjgfinfo::known(funds.ye[currency]) || st_zjgfinfo::known(funds.keyong[currency]) ||
             st_zjgfinfo::known(funds.kqzj[currency]) || funds.zsz[currency] > 0));
}

void ETradeFuncBarView::placeFundLines(int cursor)
{
    if (!eGetData || !eGetData->clientinfos)
        return;
    const st_zjgfinfo& f = eGetData->clientinfos->stzjgf;
    const int w = viewRect.width();
    auto line = [&](const char* format, int c, int decimals) {
        const auto n = [&](double v) {
            return st_zjgfinfo::known(v) ? QString::number(v, 'f', decimals) : st_zjgfinfo::unknownText();
        };
        return QString::fromUtf8(format)
            .arg(n(f.ye[c]), n(f.keyong[c]), n(f.kqzj[c]), n(f.zsz[c]), n(f.zzc[c]), n(f.fdyk[c]));
    };
    struct Line {
        QLabel* label;
        int currency;
        QString text;
    };
    const QList<Line> lines = {
        {rmbInfoLabel, 0, line("人民币: 余额:%1  可用:%2  可取:%3  股票市值:%4  资产:%5  盈亏:%6", 0, 2)},
        {myInfoLabel, 1, line("美  元 : 余额:%1  可用:%2  可取:%3  股票市值:%4  资产:%5  盈亏:%6", 1, 3)},
        {gbInfoLabel, 2, line("港  币 : 余额:%1  可用:%2  可取:%3  股票市值:%4  资产:%5  盈亏:%6", 2, 2)}};
    int y = viewRect.height() - 25;
    int lastRow = y;
    const auto show = [&](QLabel* label, const QString& text) {
        label->setText(text);
        place(label, QRect(0, y, w - 200, 25));
        // A line the bar is too narrow for reads whole on its tip.
        label->setToolTip(label->fontMetrics().horizontalAdvance(text) > label->width() ? text : QString());
        lastRow = y;
    };
    bool any = false;
    for (const Line& l : lines) {
        if (fundLineShown(f, l.currency)) {
            show(l.label, l.text);
            y -= 25;
            any = true;
        }
    }
    if (!any)
        show(rmbInfoLabel, lines[0].text);
    place(refreshButton, QRect(w - 40, lastRow + 2, 40, 25));
    placePageLabel(cursor + 40, lastRow, 25);
}

void ETradeFuncBarView::buttonClick(QPushButton* button)
{
    if (m_barViewDelegate)
        m_barViewDelegate->getButtonClick(button->property("tag").toInt());
}

void ETradeFuncBarView::clickSXButton()
{
    if (m_barViewDelegate)
        m_barViewDelegate->getButtonClick(5);
}

void ETradeFuncBarView::sDateChange()
{
    if (eGetData)
        eGetData->saveDate.nStartDate = ymdOf(sDate->date());
}

void ETradeFuncBarView::eDateChange()
{
    if (eGetData)
        eGetData->saveDate.nEndDate = ymdOf(eDate->date());
}

qint32 ETradeFuncBarView::numberOfItemsInComboBox(const QComboBox* combo) const
{
    if (combo == bzComboBox)
        return qint32(m_zjlsbz.size());
    if (eGetData && eGetData->clientinfos)
        return qint32(eGetData->clientinfos->yhxxs.yhmxs.size());
    return 0;
}

QString ETradeFuncBarView::comboBoxObjectValueForItemAtIndex(const QComboBox* combo, qint32 index) const
{
    if (combo == bzComboBox)
        return m_zjlsbz.value(index);
    if (!eGetData || !eGetData->clientinfos || index < 0 || index >= eGetData->clientinfos->yhxxs.yhmxs.size())
        return QString();
    const Yhxxmx& link = eGetData->clientinfos->yhxxs.yhmxs[index];
    return QStringLiteral("%1  %2").arg(link.yhdm, link.yhmc);
}

void ETradeFuncBarView::comboBoxSelectionDidChange(QComboBox* combo, qint32 index)
{
    if (combo == bzComboBox) {
        if (index < 0 || index >= m_zjlsbzdm.size())
            return;
        m_bzdm = m_zjlsbzdm[index].toInt();
        if (eGetData)
            eGetData->saveDate.nzjlsBZ = m_bzdm;
        return;
    }
    m_pyhmx.reset();
    if (eGetData && eGetData->clientinfos && index >= 0 && index < eGetData->clientinfos->yhxxs.yhmxs.size())
        m_pyhmx = eGetData->clientinfos->yhxxs.yhmxs[index];
    if (m_pyhmx && eGetData)
        eGetData->inputSave.yhdm = m_pyhmx->yhdm;
    if (m_barViewDelegate)
        m_barViewDelegate->getButtonClick(5);
}

void ETradeFuncBarView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), QColor(218, 218, 218));
}
