// The K-line chart's keys (crosshair, scrolling, zoom, period), mouse (crosshair, the price-axis double click)
// and the actions of its period, indicator and adjustment menus.

#include "ui/charts/DataFxtComponent.h"

#include "platform/AlertService.h"
#include "ui/charts/CrossView.h"
#include "ui/charts/DataFxtDetailComponent.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

// Moves the crosshair to pixel x and to the height of the cursor bar's close, so the key and mouse
// handlers all end here. At least one bar must be held: with none the upper bound of the clamp
// would be -1, below its lower bound. The callers check for an empty list first.
void DataFxtComponent::placeCrossOnCursor(float x)
{
    cursor = std::clamp(cursor, 0, qint32(m_AnalyseData.size()) - 1);
    m_fxtCross->setXPos(x);
    m_fxtCross->setYPos(getYPos(m_AnalyseData.at(cursor).closep, 1));
    m_fxtCross->refreshShow();
    drawCaption();
    update();
}

void DataFxtComponent::placeCrossOnBar()
{
    // Clamped here as well, because x is worked out from the cursor before placeCrossOnCursor gets
    // to clamp it.
    cursor = std::clamp(cursor, 0, qint32(m_AnalyseData.size()) - 1);
    // The middle of the bar's body: cursor 105 in a window from 100, with dPer 8 and m_dWidth 6,
    // gives 5 * 8 + 3 = 43.
    placeCrossOnCursor(float(cursor - m_LeftNum) * dPer + m_dWidth * 0.5f);
}

void DataFxtComponent::showFxtDetail()
{
    if (m_detailView) {
        m_detailView->show();
        m_detailView->raise();
    }
}

float DataFxtComponent::distanceBetweenTwoPoints(QPointF from, QPointF to)
{
    const float dx = float(to.x()) - float(from.x());
    const float dy = float(to.y()) - float(from.y());
    return std::sqrt(dx * dx + dy * dy);
}

void DataFxtComponent::hideFxtDetail()
{
    if (m_detailView)
        m_detailView->hide();
}

void DataFxtComponent::dealKeyBoardEvent(QKeyEvent* event)
{
    // A window reaching past the held bars is cut to them: from 180, 40 bars wide, with 200 read,
    // it becomes 20 wide.
    if (m_LeftNum + m_DrawNum > m_ReadNum)
        m_DrawNum = m_ReadNum - m_LeftNum;
    const int key = event->key();
    if (key == Qt::Key_BracketRight || key == Qt::Key_F8 || key == Qt::Key_BracketLeft) {
        const bool next = key != Qt::Key_BracketLeft;
        // The seven periods 0 to 6 form a ring: next from 6 is 0, and previous from 0 is 6.
        periodIndex = next ? (periodIndex >= 6 ? 0 : periodIndex + 1) : (periodIndex <= 0 ? 6 : periodIndex - 1);
        m_ReadNum = 0;
        if (myDelegate)
            myDelegate->changeFXTPara();
        return;
    }
    if (key != Qt::Key_Left && key != Qt::Key_Right && key != Qt::Key_Down && key != Qt::Key_Up)
        return;
    // No bars, no crosshair: the arrows have nothing to act on.
    if (moreFxtFlag || !m_fxtCross || m_AnalyseData.isEmpty())
        return;
    const qint32 last = qint32(m_AnalyseData.size()) - 1;
    // Zooming out adds 20 bars on the left: from 100 with 60 bars becomes from 80 with 80, still
    // ending before bar 160. Near the start the left edge stops at 0 and the end moves right
    // instead.
    if (key == Qt::Key_Down) {
        m_DrawNum += 20;
        m_nLeftPos = qint16(std::max(0, m_LeftNum - 20));
        m_LeftNum = m_nLeftPos;
        if (m_LeftNum <= 40 && !isAllData) {
            if (myDelegate)
                myDelegate->getMoreFXTData(); // the merge of the older bars refits the window
            return;
        }
        calDataEx();
        calIt();
        DisplayIt();
        return;
    }
    if (key == Qt::Key_Up) {
        const qint32 end = m_LeftNum + m_DrawNum; // the window keeps its last bar
        // Zooming in drops bars on the left, down to 20: from 100 with 60 bars becomes from 120
        // with 40.
        m_DrawNum = std::max(20, m_DrawNum - 20);
        m_LeftNum = std::max(0, end - m_DrawNum);
        calDataEx();
        calIt();
        DisplayIt();
        return;
    }
    // The first Left or Right only brings the crosshair up, on the window's last bar; the next
    // press moves it.
    if (!m_fxtCross->showFlag) {
        cursor = std::min(m_LeftNum + m_DrawNum - 1, last);
        m_fxtCross->setShowFlag(true);
        placeCrossOnBar();
        showFxtDetail();
        return;
    }
    cursor = std::clamp(cursor, 0, last);
    if (key == Qt::Key_Left) {
        if (cursor == 0)
            return;
        // One step past the left edge is let through so that the window scrolls; a cursor further
        // out jumps to the first visible bar. With the window from 100, cursor 100 becomes 99 and
        // scrolls, while 98 becomes 100.
        cursor = cursor - 1 < m_LeftNum - 2 ? m_LeftNum : cursor - 1;
        if (cursor < m_LeftNum) {
            // Cannot fall below 0: the cursor is at least 0 here and the left edge was above it.
            m_LeftNum -= 1;
            // Asked for also when every bar is held.
            if (m_LeftNum <= 30 && myDelegate)
                myDelegate->getMoreFXTData();
            calIt();
            DisplayIt();
            return;
        }
        placeCrossOnBar();
        return;
    }
    if (cursor == last)
        return;
    cursor = cursor + 1 < m_LeftNum - 2 ? m_LeftNum : cursor + 1;
    // The window follows only while bars remain to its right: from 100 with 60 bars, cursor 160
    // moves the left edge to 101 if bar 160 exists.
    if (cursor > m_LeftNum + m_DrawNum - 1 && m_LeftNum + m_DrawNum < m_AnalyseData.size()) {
        m_LeftNum += 1;
        calIt();
        DisplayIt();
    }
    placeCrossOnBar();
}

void DataFxtComponent::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        event->ignore(); // the screen's context menu
        return;
    }
    if (parentWidget())
        parentWidget()->setFocus();
    // Each press clears the flag and each move sets it, so a double click can tell whether the
    // pointer moved since the press.
    moveFlag = false;
    m_nStartPosX = qint16(event->position().x());
}

// The bar's offset from the window's left edge, not its index: with dPer 8, x 43 gives 5.
// Positions left of the chart count as 0, and so does everything while dPer is not yet positive.
qint32 DataFxtComponent::barUnder(float x) const
{
    return dPer > 0 ? qint32(std::max(0.0f, x) / dPer) : 0;
}

void DataFxtComponent::mouseMoveEvent(QMouseEvent* event)
{
    moveFlag = true;
    if (!m_fxtCross || !m_fxtCross->showFlag || moreFxtFlag || m_AnalyseData.isEmpty())
        return;
    const float x = std::min(float(event->position().x()), drawWidth - 1);
    cursor = std::min(m_LeftNum + barUnder(x), qint32(m_AnalyseData.size()) - 1);
    placeCrossOnCursor(x); // the crosshair follows the pointer, not the bar's centre
}

void DataFxtComponent::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_fxtCross)
        return;
    const float x = float(event->position().x());
    if (x > drawWidth && x < viewWidth) {
        if (operProcessDelegate())
            operProcessDelegate()->getHQProcess(QString(), -1, 6010, -1, -1);
        return;
    }
    if (m_fxtCross->showFlag) {
        if (!moveFlag)
            m_fxtCross->setShowFlag(false);
        m_fxtCross->refreshShow();
        hideFxtDetail();
    } else if (!moveFlag && !m_AnalyseData.isEmpty()) {
        // The crosshair snaps to the bar's centre here, while a later move lets it follow the
        // pointer.
        const qint32 k = barUnder(x);
        cursor = std::min(m_LeftNum + k, qint32(m_AnalyseData.size()) - 1);
        m_fxtCross->setShowFlag(true);
        placeCrossOnCursor(float(k) * dPer + m_dWidth * 0.5f);
        showFxtDetail();
    }
    moveFlag = false;
}

void DataFxtComponent::periodClickAction(qint32 tag)
{
    // The tag is taken as it comes. refreshAnalyse treats 0 to 3 as minute bars, 4 as the day and
    // 5 and 6 as the longer periods.
    periodIndex = tag;
    m_ReadNum = 0;
    if (myDelegate)
        myDelegate->changeFXTPara();
}

void DataFxtComponent::zbClickAction(qint32 tag)
{
    zbIndex = tag;
    DisplayIt();
}

// Choosing the mode already in use does nothing, which saves a reload. Mode 2 also makes
// refreshAnalyse leave the bars alone, and the alert tells the user so.
void DataFxtComponent::fqClickAction(qint32 tag)
{
    if (tag == fqFlag)
        return;
    fqFlag = tag;
    m_ReadNum = 0;
    if (myDelegate)
        myDelegate->changeFXTPara();
    if (tag == 2)
        platform::showAlert(QStringLiteral("注意：当前操作将进行后复权（不推荐后复权，推荐使用前复权）。"
                                           "后复权时，最后的分析数据不进行盘中动态维护"));
}

// Applies the indicator remembered in nSelectIndex only when the answer is 1; other answers change
// nothing.
void DataFxtComponent::OnActionOk(qint32 value)
{
    if (value == 1)
        changeZb(nSelectIndex);
}
