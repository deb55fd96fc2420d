#pragma once
// The system status view: a two-column table of the program name and the quote and trade sites the client is
// connected to, read from the data hub each time the table asks, and the "关 闭" button. Return, Escape and the
// keypad's Enter close the sheet when released. Main thread only.

#include "ui/kit/EUBase.h"
#include "ui/kit/KivWeak.h"
#include "ui/kit/showBodyDelegate.h"

#include <QStringList>

class QPushButton;
class QTableView;

class EUSysStat : public EUBase {
    Q_OBJECT
public:
    EUSysStat(const QRect& frame, EGetData* theData, QWidget* parent = nullptr);
    ~EUSysStat() override;

    QStringList titleArray;

    showBodyDelegate* showDelegate() const { return m_showDelegate.get(); }
    void setShowDelegate(showBodyDelegate* delegate) { m_showDelegate = delegate; }

    // The table's data source.
    qint32 numberOfRowsInTableView() const { return qint32(titleArray.size()); }
    static qint32 heightOfRow() { return 20; }
    // "name" or "value" of a row; the empty text beyond the rows or for another column.
    QString objectValue(const QString& column, qint32 row) const;
    // Reads every value afresh.
    void reloadData();
    void cancelButtonClick();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    // Each control carries its member's name as its object name.
    QTableView* myTableView = nullptr;
    QPushButton* cancelButton = nullptr;

    void addColumn(const QString& identifier, const QString& title, qint32 width);
    void layOut();

    class Model;
    Model* m_model = nullptr;
    QStringList m_columns;
    KivWeak<showBodyDelegate> m_showDelegate;
};
