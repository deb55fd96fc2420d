#pragma once
// The keyboard wizard: a small list over the current screen with the typed text on its top line and below it the
// commands and stocks the text matches (searched locally through the data hub). Return, keypad Enter or a
// double click opens the chosen entry through the main view: a trade command (function 6100 and above) through
// the trade process, anything else through the quote process; a stock opens with 6001 and -1, -1. The main view
// owns the wizard, collects the typed characters and shows and hides it.

#include "client/records/StockRecords.h"
#include "ui/kit/EUBase.h"

#include <QAbstractTableModel>
#include <QList>

class QLineEdit;
class QTableView;

class EUKey : public EUBase {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 20;

    EUKey(const QRect& frame, EGetData* theData, QWidget* parent = nullptr);

    // The typed text, which the main view reads and writes.
    QLineEdit* myTextField() const { return m_myTextField; }
    QList<ProcessInfo> m_keyData;
    qint32 selectIndex = -1;

    void setSelectIndex(qint32 index);
    // Searches for the typed text; an empty text leaves the list as it is.
    void searchTheStock();
    void dealKeyBoardEvent(QKeyEvent* event) override;
    void singleClick(int row);
    void doubleClick(int row);
    // Where the band of the chosen row is drawn, in the wizard's coordinates; empty for none.
    QRect selectionBand() const;
    // A pinyin search answer (function 4616): its stocks become the results, as stocks found locally do. Other
    // functions and failed answers change nothing.
    void OnReceiveData(qint32 funcId, qint32 reqIndex, const HqResultData& result) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLineEdit* m_myTextField = nullptr;
    QTableView* myTableView = nullptr; // the results, named "myTableView"

    void open(const ProcessInfo& result);
    void resultsChanged();

    class Results;
    Results* m_model = nullptr;
};
