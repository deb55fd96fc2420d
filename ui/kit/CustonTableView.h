#pragma once
// A table that reports every mouse-down to its owner 0.1 s after the table has handled it (selection first), and
// a column record that numbers a column and shows its sort mark.

#include "ui/kit/ControlDelegates.h"
#include "ui/kit/KivWeak.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QTableView>

class KivTableHeaderView;

class CustonTableView : public QTableView {
    Q_OBJECT
public:
    static constexpr int kClickDelayMs = 100;

    explicit CustonTableView(QWidget* parent = nullptr);

    getTableClickDelegate* clickDelegate() const { return m_clickDelegate.get(); }
    void setClickDelegate(getTableClickDelegate* delegate) { m_clickDelegate = delegate; }
    // Sends the delayed report of one mouse-down.
    void test(QMouseEvent* event);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void reportLater(const QMouseEvent& event);

    KivWeak<getTableClickDelegate> m_clickDelegate;
    bool m_inDoubleClick = false;
};

// One column of a table with a KivTableHeaderView: its number and type for the owner, and the sort mark shown in
// its header section ("up_quick" for state -1, "down_quick" for 1, none for 0).
class MyNSTableColumn {
public:
    // initWithIdentifier: the column of the header's section; the header is held weakly.
    MyNSTableColumn(const QString& identifier, KivTableHeaderView* header = nullptr, int section = 0);

    void InitSort();
    // -1 up, 1 down, 0 none; any other state leaves the mark as it is.
    void ShowSortInfo(qint32 state);

    QString identifier;
    QImage psortUp;
    QImage psortDown;
    qint32 ncoltype = 0;
    qint32 nsorttype = 0;
    qint32 ncolindex = 0;

private:
    QPointer<KivTableHeaderView> m_header;
    int m_section = 0;
};
