#pragma once
// The quote panel of the single-stock screen's right column: the code and name, then the five-level order book
// (or, for an index, fourteen rows of market statistics), then fourteen quote fields (or the counts of rising and
// falling stocks), and on the STAR board two status lines. The host hands it every snapshot and sets its height;
// the panel sends no requests. A context menu on the order book opens the trade functions at the clicked level's
// price. Geometry is in bottom-left coordinates (y grows upwards), as the charts lay out. Main thread only.

#include "client/records/SinHqInfo.h"
#include "ui/kit/ControlDelegates.h"
#include "ui/kit/EUBase.h"
#include "ui/kit/KivWeak.h"
#include "ui/quotes/QuoteCellTable.h"

#include <QColor>
#include <QRectF>
#include <QStringList>

#include <optional>
#include <utility>

class CustonTableView;
class QMenu;
class FastWTDelegate;
class QTableView;

class DataHqComponent : public EUBase, public getTableClickDelegate {
    Q_OBJECT
public:
    DataHqComponent(const QRect& frame, EGetData* theData, QWidget* parent = nullptr);
    ~DataHqComponent() override;

    QStringList titleArray;
    QStringList zsTitleArray;
    bool showFlag = false;
    bool addFlag = false; // the stock shown is not in the self-selected list
    std::optional<SinHqInfo> currInfo;
    QRectF viewRect;
    qint32 selectIndex = -1; // highlighted order-book row 0..9
    QString m_strgglb; // kind of the security shown ("KCB", "ABGG", "SBGG", ...)
    QList<QuoteCell> zsCellArray; // room for 16, filled by nothing: the index table draws from its model
    FastWTDelegate* myDelegate = nullptr; // kept for the host; the panel never calls it. Not owned

    // The index table and the labels are laid out by setFrame and the table models: nothing more to do here.
    void dealTheZS() {}
    void layoutLabel() {}

    OperVOVDelegate* vovDelegate() const { return m_vovDelegate.get(); }
    void setVovDelegate(OperVOVDelegate* delegate) { m_vovDelegate = delegate; }
    void setTitleArray(const QStringList& titles) { titleArray = titles; }
    void setZsTitleArray(const QStringList& titles) { zsTitleArray = titles; }
    void setShowFlag(bool shown) { showFlag = shown; }

    void setFrame(const QRect& frame);
    void showBase(const SinHqInfo& info);
    // Take the snapshot over without redrawing: after the host changed the panel's height, or without a change.
    void ResetInfo(const SinHqInfo& info);
    void ResetInfo2(const SinHqInfo& info);
    void showTable();
    // Reloads the table on show.
    void reloadTables();

    // ---- mouse and orders
    void singleClick(qint32 row);
    void getClick(QMouseEvent* event) override;
    // The order of the menu item with that tag at the clicked row's price (the highlighted row's when no row was
    // clicked).
    void rightMenu(qint32 tag);
    void checkIsInVOV();
    void checkIsInVOVAfterDelete(const QString& code, qint32 market);
    void addVOVClick();

    // ---- cells and texts
    bool isIndex() const { return currInfo && currInfo->zsflag != 0; }
    bool onKcb() const { return m_strgglb == QStringLiteral("KCB"); }
    // The bottom of the order book: 189 on the STAR board, else 147.
    float bookBottom() const { return onKcb() ? 189 : 147; }
    QuoteCell bookCell(qint32 row, const QString& column) const;
    QuoteCell indexCell(qint32 row, const QString& column) const;
    // An index's 涨家数 and 跌家数 as drawn: the first bid's and the first ask's volume, blank for none or 0.
    std::pair<QString, QString> indexCountTexts() const;
    // The fourteen quote fields of a stock, row by row, left then right.
    struct Field {
        QString label;
        QuoteCell value;
    };
    QList<Field> stockFields() const;
    // The title line ("%@  %@" and its marks).
    QString titleText() const;

    // Number texts.
    QString priceText(double value) const;
    QColor quoteColor(double value) const;
    static QString bigNumberText(double value);
    static QString shareCapitalText(double tenThousands);
    static QString circulatingText(double tenThousands);
    static QString volumeText(double volume);
    static QString amountText(double amount);

    // ---- status texts
    static QString getOpenStatus(qint32 market, qint32 status);
    static bool isHuShenStock(long market);
    static QString GetGDRDesByFlag(qint32 flags);
    static QString GetSpecCDRStr(quint32 type);
    static QString GetSpecStr2(quint32 type);
    static QString GetSpecStr(quint32 type, quint32 status, const SinHqInfo& info);
    QString GetCDRInfo() const;
    QString GetJyZtInfo() const;
    QString GetGgDesc() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // Each control carries its member's name as its object name.
    CustonTableView* myTableView = nullptr; // the order book, tag 100
    QTableView* myTableViewforZS = nullptr; // the index table, tag 101
    QMenu* hqMenu = nullptr;

    void takeOver(const SinHqInfo& info);
    void drawRules(QPainter& painter) const;
    void drawIndexCounts(QPainter& painter) const;
    void drawStockFields(QPainter& painter) const;
    // The level of an order-book row: its price and volume texts, empty when the book is shorter.
    std::pair<QString, QString> level(qint32 row) const;
    const SinHqInfo* indexSnapshot(qint32 entry) const;

    QuoteCellModel* m_bookModel = nullptr;
    QuoteCellModel* m_indexModel = nullptr;
    KivWeak<OperVOVDelegate> m_vovDelegate;
    qint32 m_clickedRow = -1;
};
