#pragma once
// The trade function tree on the left of the trade panel: a one-column outline of the session's trade functions,
// read from the resource "tradeFuncInfo" ("gp" for stock sessions, "xy" for credit sessions), under a strip that
// names the kind of session. A click on a function row sends its trade id and function number to the main view,
// which opens the view and calls back into dealSelect to select the row and set the trade type. The name table
// here is where the tree, the panel's top buttons and the main view agree on function numbers. Frames given in
// comments have their origin at the lower left. Main thread only.

#include "ui/kit/EUBase.h"

#include <QList>
#include <QString>
#include <QVariantList>

#include <memory>
#include <vector>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// One entry of the tree: a top-level entry (level 1, a group when it has children) or a child (level 2).
struct Node {
    bool isGroup = false;
    bool bkcbflag = false;
    bool bxyflag = false;
    qint32 level = 0;
    qint32 nnodeindex = 0;       // position in the fully expanded tree, pre-order from 0
    qint32 ngnid = 0;            // trade function number; -1 for groups and unknown names
    qint32 nParentNodeindex = 0; // a child's top-level entry; 0 for a top-level entry
    QString name;
    QString image;
    std::vector<std::unique_ptr<Node>> children;
};

class ETradeFuncListView : public EUBase {
    Q_OBJECT
public:
    // Reads the tree of the session kind the client model has now; it is not rebuilt afterwards.
    ETradeFuncListView(const QRect& frame, EGetData* theData, QWidget* parent = nullptr);
    ~ETradeFuncListView() override;

    // The function number of a display name; -1 for a name the table does not know (blanks count).
    static qint32 GetGnIDFromName(const QString& name);

    // The name of the tree's entry that opens the trade function (typeID) under the function number, without its
    // leading blanks; the empty text when no entry does.
    QString functionName(qint32 typeID, qint32 gnid) const;

    qint32 GetGnIndex(qint32 gnid) const;
    qint32 GetGnIndex2(qint32 gnid) const;
    qint32 GetParentIndex(qint32 gnid) const;
    qint32 GetGnID(const QString& name) const;

    // Selects the row of the function (opening its group) without opening it; for 6101 sets the trade type.
    void dealSelect(qint32 typeID, qint32 gnid);
    // Opens the function of a row.
    void OnSelNode(const Node* node);
    // A click on a row: a top-level group folds or unfolds, any other row opens.
    void openRow(qint32 row);
    void segmentClick();

    bool creditSession() const { return m_credit; }
    const Node& rootNode() const { return m_root; }
    const Node& serviceNode() const { return m_service; }
    QPushButton* segment() const { return m_segment; }
    QTreeWidget* funcList() const { return m_tree; }
    // The shown rows (what the outline displays, folded groups hiding their children) and the selected one.
    QStringList shownRows() const;
    qint32 selectedRow() const;
    bool isExpanded(const Node* topLevel) const;
    const Node* nodeAtRow(qint32 row) const;

    // The web address a link row opens; the empty text for a name that is no link row.
    QString webLinkAddress(const QString& name) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void load();
    void buildOutline();
    void refreshRowText(QTreeWidgetItem* item);
    // After a row is opened from the outline: the keyboard back in the outline unless the opened screen took it.
    void keepKeyboard();
    QTreeWidgetItem* itemOf(const Node* node) const;
    QList<QTreeWidgetItem*> shownItems() const;
    const Node* firstNode(qint32 gnid, const Node** parent) const;

    bool m_credit = false;
    QVariantList funcInfoArray;
    QVariantList serviceInfoArray;
    Node m_root;
    Node m_service;
    QPushButton* m_segment = nullptr;
    QTreeWidget* m_tree = nullptr;
    qint32 m_selectedSegment = 0;
};
