/*
 * Lays a widget that lets mouse events through over the K-line chart and maps values to positions
 * with the scales of the chart in m_pparent; both mappings give 0 while that pointer is null.
 */
#include "ui/charts/DataFxtDrawView.h"

#include "ui/charts/DataFxtComponent.h"

#include <QPainter>

DataFxtDrawView::DataFxtDrawView(const QRect& frame, QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(frame);
}

float DataFxtDrawView::getYPos(float value, qint32 secNum) const
{
    if (!m_pparent)
        return 0;
    const DataFxtComponent& c = *m_pparent;
    // Higher prices get a smaller y: with the pane's bottom at 300, 20 pixels per unit and a
    // lowest price of 10, a price of 12 lands at 260.
    if (secNum >= 1)
        return float(c.kLineRect.y() + c.kLineRect.height()) - c.m_PricePerUnit * (value - c.m_MinPrice);
    return c.m_fPerUnitHeight * 2 * value / float(c.m_MaxVol);
}

float DataFxtDrawView::getZBYPos(float value, qint32 secNum) const
{
    if (!m_pparent)
        return 0;
    const DataFxtComponent& c = *m_pparent;
    const float u = c.m_fPerUnitHeight;
    const float r = c.m_MaxZb - c.m_MinZb;
    if (secNum == 2)
        return u * 2 * (value - c.m_MinZb) / r;
    if (secNum == 1)
        return u + u * 2 * value / r;
    return 0;
}

void DataFxtDrawView::paintEvent(QPaintEvent*)
{
    if (!dataFlag)
        return;
    QPainter painter(this);
    drawKLine(painter);
    drawVol(painter);
    drawZb(painter);
}
