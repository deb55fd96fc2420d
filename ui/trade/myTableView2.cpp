#include "ui/trade/myTableView2.h"

myTableView2::myTableView2(const QRect& frame, QWidget* parent) : QTableView(parent), m_platformPalette(palette())
{
    if (!frame.isNull())
        setGeometry(frame);
    applyHighlight();
}

void myTableView2::setSelectionHighlightStyle(SelectionHighlightStyle style)
{
    m_style = style;
    applyHighlight();
}

QColor myTableView2::highlightColor() const
{
    if (m_style == SelectionHighlightStyle::SourceList)
        return QColor();
    return QColor::fromRgbF(187.0f / 255, 187.0f / 255, 187.0f / 255, 1.0f);
}

void myTableView2::applyHighlight()
{
    QPalette shown = m_platformPalette;
    const QColor grey = highlightColor();
    if (grey.isValid()) {
        // Focused or not, the same grey.
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
            shown.setColor(group, QPalette::Highlight, grey);
    }
    setPalette(shown);
}
