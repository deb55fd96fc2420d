#pragma once
// The table of the trade views (order book, query and cancel grids): a plain table, except that selected rows are
// painted an opaque grey (187/255) in the regular highlight style, whatever the focus. In the source-list style the
// style's own highlight is left in place. With the focus, the arrow, page, Home and End
// keys move the selection; Return, Enter, Delete and Backspace are the table's and do nothing; every other key
// goes on to the view (a typed code to the keyboard wizard, the function keys to the main view).

#include <QColor>
#include <QTableView>

class myTableView2 : public QTableView {
    Q_OBJECT
public:
    enum class SelectionHighlightStyle { Regular, SourceList };

    // initWithFrame:
    explicit myTableView2(const QRect& frame = QRect(), QWidget* parent = nullptr);

    SelectionHighlightStyle selectionHighlightStyle() const { return m_style; }
    void setSelectionHighlightStyle(SelectionHighlightStyle style);
    // _highlightColorForCell: none (invalid) in the source-list style.
    QColor highlightColor() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Given the keyboard (Tab, or a screen opened by keys), the list shows its current row selected, the first one
    // where none is, so that the arrows move from the row the user sees and a button acts on it.
    void focusInEvent(QFocusEvent* event) override;

private:
    void applyHighlight();

    SelectionHighlightStyle m_style = SelectionHighlightStyle::Regular;
    QPalette m_platformPalette;
};
