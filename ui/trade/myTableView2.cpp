#include "ui/trade/myTableView2.h"

#include <QFocusEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>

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

void myTableView2::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        QTableView::keyPressEvent(event);
        // Taken also where the selection cannot move (Down on the last row): handed on, it would scroll the scroll
        // view around the table, hiding the header, or move the quote screen's selection.
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        // Taken and left alone: on the screen above they would open a chart or drop a self-selected stock.
        event->accept();
        return;
    default:
        // Not searched for in the rows: typed text is the keyboard wizard's.
        event->ignore();
        return;
    }
}

void myTableView2::focusInEvent(QFocusEvent* event)
{
    QTableView::focusInEvent(event);
    // A click selects its own row.
    QItemSelectionModel* selection = selectionModel();
    if (event->reason() == Qt::MouseFocusReason || !selection || !model() || model()->rowCount(rootIndex()) == 0)
        return;
    if (selection->hasSelection()) {
        const QModelIndexList rows = selection->selectedRows();
        if (!rows.isEmpty() && !selection->isRowSelected(currentIndex().row(), rootIndex()))
            selection->setCurrentIndex(rows.first(), QItemSelectionModel::NoUpdate);
        return;
    }
    const QModelIndex current = currentIndex().isValid() ? currentIndex() : model()->index(0, 0, rootIndex());
    selection->setCurrentIndex(current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}
