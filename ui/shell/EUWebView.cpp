#include "ui/shell/EUWebView.h"

#include "platform/KivFont.h"

#include <QPainter>

void EUWebView::showWeb(const QString& address)
{
    m_address = address;
    update();
}

void EUWebView::paintEvent(QPaintEvent* event)
{
    EUBase::paintEvent(event);
    QPainter painter(this);
    painter.setPen(QColor(200, 200, 200));
    painter.setFont(kivFontOfSize(13, false));
    painter.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWrapAnywhere, m_address);
}
