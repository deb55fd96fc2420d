/*
 * Shows the tree of trade functions at the side and turns a chosen row into a request for the
 * screen or web page behind it. A property list gives the functions, which become a tree of nodes;
 * the outline's items mirror that tree and point back into it. Clicks and keys meet in openRow,
 * which folds a group or passes a function to OnSelNode; there the node's name, compared exactly,
 * picks the trade type and screen from a table, or else a web address. Hosts that know only a
 * function number use dealSelect to move the selection without opening anything. Row numbers count
 * just the rows in unfolded groups, while node indexes count the whole tree.
 */
#include "ui/trade/ETradeFuncListView.h"

#include "client/protocol/EGetData.h"
#include "client/records/ClientInfo.h"
#include "platform/Bundle.h"
#include "platform/PropertyList.h"
#include "ui/kit/KivBundleImage.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QSettings>
#include <QTreeWidget>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

#include <array>
#include <functional>
#include <vector>

namespace {

// The outline's keys: the arrows move through the rows and open each function row they reach, as a click does;
// Return and Space open the current row, a group folding or unfolding. Opening is the list's (opened).
class FuncTree : public QTreeWidget {
public:
    // The flag given to opened is true for Return, Enter and Space and false for a row reached by
    // moving, so the owner can treat the two differently.
    FuncTree(QWidget* parent, std::function<void(QTreeWidgetItem*, bool)> opened)
        : QTreeWidget(parent), m_opened(std::move(opened))
    {
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // The keypad flag is dropped so that the keypad's Enter and arrow keys pass the test for
        // no modifiers; Qt also sets that flag on the ordinary arrows on macOS.
        const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
        if (modifiers == Qt::NoModifier) {
            switch (event->key()) {
            case Qt::Key_Return: case Qt::Key_Enter: case Qt::Key_Space:
                if (QTreeWidgetItem* item = currentItem())
                    m_opened(item, true);
                // Accepted even with no current row, so these keys do not travel on to the parent
                // widget.
                event->accept();
                return;
            case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_PageUp: case Qt::Key_PageDown: case Qt::Key_Home:
            case Qt::Key_End: {
                // Remembered because the base class does the moving: at the first or last row the
                // current item stays the same, and the function already open must not be opened
                // again.
                QTreeWidgetItem* before = currentItem();
                QTreeWidget::keyPressEvent(event);
                // A group reached by the arrows stays as it is: folding it would move the rows under the keys.
                if (QTreeWidgetItem* item = currentItem(); item && item != before)
                    m_opened(item, false);
                return;
            }
            default:
                break;
            }
        }
        // A key that types (a code's digit, a name's letter, with Shift or not) is the keyboard wizard's, as on
        // every other screen: the outline's own search through its rows' names kept it from the main view.
        if ((modifiers & ~Qt::ShiftModifier) == Qt::NoModifier && !event->text().isEmpty() &&
            event->text().front().isPrint()) {
            // An ignored key event goes on to the parent widget. Combinations with Ctrl, Alt or
            // Meta do not come this way and still reach the base class below.
            event->ignore();
            return;
        }
        QTreeWidget::keyPressEvent(event);
    }

private:
    // Runs inside the key handler, after the base class has moved the current row.
    std::function<void(QTreeWidgetItem*, bool)> m_opened;
};

// The rows own their names: clang ends the array behind a braced list held by a row of these tables with the
// tables' initialisation, which would leave the names dangling.
struct NameRow {
    std::vector<const char16_t*> names;
    // Not unique: 融资买入 and 股东查询 both carry 2, so going back from a number to a node depends on the
    // order of the tree.
    qint32 gnid;
};

// Display names to function numbers; the first equal row counts. Leading blanks are part of a name.
const std::array kNameTable = {
    NameRow{{u"买入", u"担保品买入"}, 0},
    NameRow{{u"卖出", u"担保品卖出"}, 1},
    NameRow{{u"科创板盘后定价买入", u"盘后定价买入"}, 27},
    NameRow{{u"科创板盘后定价卖出", u"盘后定价卖出"}, 28},
    NameRow{{u"融资买入"}, 2},
    NameRow{{u"融券卖出"}, 3},
    NameRow{{u"担保品划转"}, 8},
    NameRow{{u"担保品划转撤单"}, 119},
    NameRow{{u"担保品划转查询"}, 120},
    NameRow{{u"卖券还款"}, 20},
    NameRow{{u"买券还券"}, 21},
    NameRow{{u"现金还款"}, 22},
    NameRow{{u"现券还券"}, 23},
    NameRow{{u"撤单"}, 7},
    NameRow{{u"盘后委托撤单"}, 138},
    NameRow{{u"资金股份"}, 6},
    NameRow{{u"当日委托"}, 12},
    NameRow{{u"当日成交"}, 211},
    NameRow{{u"历史委托"}, 57},
    NameRow{{u"盘后当日委托"}, 135},
    NameRow{{u"盘后当日成交"}, 134},
    NameRow{{u"盘后历史委托"}, 137},
    NameRow{{u"盘后历史成交"}, 136},
    NameRow{{u"历史成交"}, 58},
    NameRow{{u"成交汇总"}, 59},
    NameRow{{u"资金流水"}, 60},
    NameRow{{u"    交割单", u"交割单"}, 142},
    NameRow{{u"新股申购"}, 24},
    NameRow{{u"    可申购新股查询"}, 124},
    NameRow{{u"配号查询"}, 61},
    NameRow{{u"中签查询"}, 15},
    NameRow{{u"    中签待缴款查询", u"    待缴款查询"}, 122},
    NameRow{{u"    新股申购额度查询"}, 100},
    NameRow{{u"股东查询", u"股东列表"}, 2},
    NameRow{{u"    信用资产查询", u"    综合信用查询"}, 102},
    NameRow{{u"    信用融资合约查询", u"    信用合约查询"}, 103},
    NameRow{{u"    信用融券合约查询"}, 104},
    NameRow{{u"    信用负债查询"}, 105},
    NameRow{{u"    信用上限查询"}, 121},
    NameRow{{u"    标的证券查询"}, 106},
    NameRow{{u"    担保品证券查询"}, 107},
    NameRow{{u"银证转账"}, 14},
    NameRow{{u"银行余额"}, 50},
    NameRow{{u"资金转账"}, 115},
    NameRow{{u"转账查询"}, 143},
    NameRow{{u"修改密码"}, 13},
};

// Marks the rows that must leave the hub's trade type alone. It cannot be 0, which is the real
// type of 买入.
constexpr qint32 kKeepTradeType = -1;

// One target for one or more names. A name has to be spelled here as in the property list, leading
// blanks included, or its row opens nothing. The function number is not part of the row, as it
// comes from the node: 卖券还款 sets trade type 20 and asks for screen 6101 with 110 as the second
// parameter, and its node supplies number 20.
struct DispatchRow {
    std::vector<const char16_t*> names;
    bool creditOnly;
    // Can differ from the function number: 信用负债查询 has number 105 but trade type 10.
    qint32 tradeType; // kKeepTradeType: left as it is
    qint32 typeID;
    qint32 paraTwo;
};

// What a function row opens; the first row naming the node counts.
const std::array kDispatchTable = {
    DispatchRow{{u"买入"}, false, 0, 6101, 1},
    DispatchRow{{u"卖出"}, false, 1, 6101, 1},
    DispatchRow{{u"科创板盘后定价买入", u"盘后定价买入"}, false, 0, 6101, 1},
    DispatchRow{{u"科创板盘后定价卖出", u"盘后定价卖出"}, false, 1, 6101, 1},
    DispatchRow{{u"担保品买入"}, true, 0, 6101, 1},
    DispatchRow{{u"担保品卖出"}, true, 1, 6101, 1},
    DispatchRow{{u"融资买入"}, false, 2, 6101, 1},
    DispatchRow{{u"融券卖出"}, false, 3, 6101, 1},
    DispatchRow{{u"担保品划转"}, false, 8, 6101, 1},
    DispatchRow{{u"担保品划转撤单", u"担保品划转查询"}, false, 0, 6102, 1},
    DispatchRow{{u"卖券还款"}, false, 20, 6101, 110},
    DispatchRow{{u"买券还券"}, false, 21, 6101, 112},
    DispatchRow{{u"现金还款"}, false, 22, 6101, 113},
    DispatchRow{{u"现券还券"}, false, 23, 6101, 114},
    DispatchRow{{u"撤单", u"盘后委托撤单"}, false, kKeepTradeType, 6104, 1},
    DispatchRow{{u"资金股份"}, false, 0, 6102, 1},
    DispatchRow{{u"当日委托"}, false, 0, 6104, 1},
    DispatchRow{{u"当日成交", u"盘后当日委托", u"盘后当日成交", u"盘后历史委托", u"盘后历史成交", u"历史委托",
                 u"历史成交", u"成交汇总", u"资金流水", u"交割单", u"    交割单"},
                false, 0, 6102, 1},
    DispatchRow{{u"新股申购"}, false, 0, 6101, 123},
    DispatchRow{{u"    可申购新股查询", u"配号查询"}, false, 0, 6102, 1},
    DispatchRow{{u"中签查询"}, false, 15, 6102, 108},
    DispatchRow{{u"    中签待缴款查询", u"    新股申购额度查询", u"股东查询"}, false, 0, 6102, 1},
    DispatchRow{{u"    信用资产查询", u"    综合信用查询"}, false, 9, 6102, 1},
    DispatchRow{{u"    信用融资合约查询", u"    信用合约查询"}, false, 12, 6102, 1},
    DispatchRow{{u"    信用融券合约查询"}, false, 13, 6102, 1},
    DispatchRow{{u"    信用负债查询"}, false, 10, 6102, 1},
    DispatchRow{{u"    信用上限查询"}, false, 11, 6102, 1},
    DispatchRow{{u"    标的证券查询"}, false, 2, 6102, 1},
    DispatchRow{{u"    担保品证券查询"}, false, 14, 6102, 1},
    DispatchRow{{u"    待缴款查询"}, false, 0, 6102, 1},
    DispatchRow{{u"银证转账", u"银行余额", u"资金转账", u"转账查询"}, false, 0, 6103, 1},
    DispatchRow{{u"股东列表"}, false, 0, 6102, 1},
    DispatchRow{{u"修改密码"}, false, kKeepTradeType, 6107, 1},
};

// The setting is a QSettings key whose value, when present, replaces the address given here.
struct WebLink {
    const char16_t* name;
    const char* setting;
    const char* address;
    bool carriesAccount; // the account goes along as khh
};

// The rows that open a page of the firm's site; the addresses can be changed in the settings.
const std::array kWebLinks = {
    WebLink{u"专家在线", "tradeLinks/expertOnline", "https://127.0.0.1:8978/public/service/zjzx.html", true},
    WebLink{u"我的投资顾问", "tradeLinks/myAdviser", "https://127.0.0.1:8978/public/service/tzgw.html", true},
    WebLink{u"软件操作向导", "tradeLinks/guide", "https://127.0.0.1:8978/public/service/czxd.html", false},
    WebLink{u"汀兰资讯", "tradeLinks/news", "https://127.0.0.1:8978/public/service/zx.html", false},
    WebLink{u"汀兰理财", "tradeLinks/wealth", "https://127.0.0.1:8978/public/service/lc.html", false},
    WebLink{u"汀兰商城", "tradeLinks/mall", "https://127.0.0.1:8978/public/service/sc.html", false},
};

// An exact comparison with no trimming: "交割单" and "    交割单" are two different names, which is why
// some rows list both.
template <class Names>
bool named(const Names& names, const QString& name)
{
    for (const char16_t* candidate : names)
        if (name == QStringView(candidate))
            return true;
    return false;
}

// The item holds the node's address as an integer. Nodes are owned through unique_ptr, so their
// addresses stay put while the vectors grow, but an item must not outlive its node. A null item,
// or one without that data, gives null.
const Node* nodeOf(const QTreeWidgetItem* item)
{
    return item ? reinterpret_cast<const Node*>(item->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

// Missing keys give empty strings. Index, function number and group flag are left to the caller,
// which knows the node's place in the tree.
std::unique_ptr<Node> makeNode(const QVariantMap& entry, qint32 level)
{
    auto node = std::make_unique<Node>();
    node->name = entry.value(QStringLiteral("Name")).toString();
    node->image = entry.value(QStringLiteral("Image")).toString();
    node->level = level;
    return node;
}

} // namespace

// Returns -1 for an unknown name, since 0 is the number of 买入. The web page rows are not in the
// table and so get -1.
qint32 ETradeFuncListView::GetGnIDFromName(const QString& name)
{
    for (const NameRow& row : kNameTable)
        if (named(row.names, name))
            return row.gnid;
    return -1;
}

ETradeFuncListView::ETradeFuncListView(const QRect& frame, EGetData* theData, QWidget* parent)
    : EUBase(frame, theData, parent)
{
    drawFlag = false;
    // Settled once, before load, because it chooses the section of the property list; OnSelNode
    // later uses it to hold back the credit-only rows. Without a hub or client record the list is
    // the ordinary stock one.
    m_credit = theData && theData->clientinfos && theData->clientinfos->m_bxyjyflag;
    const int W = frame.width();
    m_segment = new QPushButton(m_credit ? QStringLiteral("    信  用    ") : QStringLiteral("    股  票    "), this);
    m_segment->setCheckable(true);
    m_segment->setChecked(true);
    m_segment->setGeometry(0, 0, W - 5, 26);
    connect(m_segment, &QPushButton::clicked, this, [this] {
        m_segment->setChecked(true); // the one segment stays selected
        segmentClick();
    });

    // Must come before buildOutline, which makes its items from the nodes loaded here.
    load();

    m_tree = new FuncTree(this, [this](QTreeWidgetItem* item, bool byReturn) {
        // Arrows that land on a top-level group do nothing here, while Return passes the group on
        // to openRow, which folds or unfolds it. The item is turned into its present row number
        // because openRow works by row.
        const Node* node = nodeOf(item);
        if (node && (byReturn || !(node->level == 1 && node->isGroup))) {
            openRow(qint32(shownItems().indexOf(item)));
            // A screen the arrows walk past (the order form) leaves the keyboard in the outline: the next arrow
            // goes on through the functions. Return gives it to the screen's field.
            if (byReturn)
                keepKeyboard();
            else
                m_tree->setFocus(Qt::OtherFocusReason);
        }
    });
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(1);
    m_tree->setIndentation(10);
    m_tree->setRootIsDecorated(false);
    m_tree->setItemsExpandable(false); // rows fold by their own click only
    m_tree->setExpandsOnDoubleClick(false);
    m_tree->setUniformRowHeights(true);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setFocusPolicy(Qt::StrongFocus); // Tab reaches it, and a panel opened by keys gives it them
    m_tree->setFrameShape(QFrame::NoFrame);
    m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_tree->setStyleSheet(QStringLiteral("QTreeWidget { background: transparent; } "
                                         "QTreeWidget::item { height: 20px; }"));
    connect(m_tree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        openRow(qint32(shownItems().indexOf(item)));
        keepKeyboard();
    });
    buildOutline();
    // The same 25 pixels are kept free in resizeEvent; change both together. The height is held at
    // 0 or more for a frame shorter than the strip.
    m_tree->setGeometry(0, 25, W, qMax(0, frame.height() - 25));
}

ETradeFuncListView::~ETradeFuncListView() = default;

// Fills the node trees once. On any failure it warns and leaves them empty, so the view still
// comes up, with no rows, and the look-ups give their values for "not found".
void ETradeFuncListView::load()
{
    const QString path = platform::Bundle::pathForResource(QStringLiteral("tradeFuncInfo"), QStringLiteral("plist"));
    if (path.isEmpty()) {
        qWarning("tradeFuncInfo.plist: not among the application's resources; the trade function tree is empty");
        return;
    }
    QString error;
    const std::optional<QVariant> tree = platform::PropertyList::readFile(path, &error);
    const QString key = m_credit ? QStringLiteral("xy") : QStringLiteral("gp");
    const QVariant functions = tree ? tree->toMap().value(key) : QVariant();
    if (!tree || functions.typeId() != QMetaType::QVariantList) {
        // Two failures share this message: an unreadable file gives the reader's error, and a
        // readable one without the wanted array names the missing key.
        qWarning("%s: %s; the trade function tree is empty", qUtf8Printable(path),
                 tree ? qUtf8Printable(QStringLiteral("no \"%1\" array").arg(key)) : qUtf8Printable(error));
        return;
    }
    funcInfoArray = functions.toList();
    serviceInfoArray = tree->toMap().value(QStringLiteral("service")).toList();

    // Numbers the nodes in reading order, a group before its children. A first group with three
    // children takes 0 and its children 1 to 3, so the next top-level node is 4. With every group
    // open, the index is therefore also the row number, and dealSelect builds on that.
    qint32 counter = 0;
    for (const QVariant& value : funcInfoArray) {
        const QVariantMap entry = value.toMap();
        auto node = makeNode(entry, 1);
        const QVariantList children = entry.value(QStringLiteral("Children")).toList();
        node->isGroup = !children.isEmpty();
        // A group gets no function number even if its name is in the table; its children are
        // looked up by their own names.
        node->ngnid = node->isGroup ? -1 : GetGnIDFromName(node->name);
        node->nnodeindex = counter++;
        for (const QVariant& childValue : children) {
            auto child = makeNode(childValue.toMap(), 2);
            child->nnodeindex = counter++;
            child->nParentNodeindex = node->nnodeindex;
            child->ngnid = GetGnIDFromName(child->name);
            node->children.push_back(std::move(child));
        }
        m_root.children.push_back(std::move(node));
    }
    // Service entries are kept in a tree of their own, without index or function number; those
    // without a name are dropped. They take no part in the numbering above.
    for (const QVariant& value : serviceInfoArray) {
        const QVariantMap entry = value.toMap();
        auto node = makeNode(entry, 1);
        if (node->name.isEmpty())
            continue;
        node->isGroup = !entry.value(QStringLiteral("Children")).toList().isEmpty();
        m_service.children.push_back(std::move(node));
    }
}

// Throws away the old items and makes new ones, so every group comes back folded and the selection
// is lost. The nodes themselves are not touched.
void ETradeFuncListView::buildOutline()
{
    m_tree->clear();
    auto addItem = [this](const Node& node, QTreeWidgetItem* parent) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
        item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(&node)));
        item->setSizeHint(0, QSize(0, 20));
        if (!node.image.isEmpty()) {
            // A picture that cannot be loaded leaves the row without an icon; its text is still
            // shown.
            const QImage image = kivBundleImage(node.image);
            if (!image.isNull())
                item->setIcon(0, QIcon(QPixmap::fromImage(image)));
        }
        return item;
    };
    for (const auto& top : m_root.children) {
        QTreeWidgetItem* item = addItem(*top, nullptr);
        for (const auto& child : top->children)
            refreshRowText(addItem(*child, item));
        refreshRowText(item);
    }
}

// The open or folded mark is part of the row's text, so this has to follow each setExpanded call.
// Only the item's text is padded: the node keeps its raw name, which the tables are searched with.
void ETradeFuncListView::refreshRowText(QTreeWidgetItem* item)
{
    const Node* node = nodeOf(item);
    if (!node)
        return;
    QString text;
    // Every group shows whether it is open: one without the mark (服务) read as a function that opened nothing.
    // Every child's text starts seven blanks in, its own leading blanks counted, so that names of other lengths
    // than four (the 盘后 rows, 我的投资顾问) line up with their siblings instead of standing left of them.
    if (node->level == 1) {
        if (node->isGroup)
            text = (item->isExpanded() ? QStringLiteral("－ %1") : QStringLiteral("＋ %1")).arg(node->name);
        else
            text = QStringLiteral("    %1").arg(node->name);
    } else {
        qsizetype ownBlanks = 0;
        while (ownBlanks < node->name.size() && node->name[ownBlanks] == QLatin1Char(' '))
            ++ownBlanks;
        // 买入 has no blanks of its own and gets seven, while "    交割单" has four and gets three
        // more. A name with more than seven keeps them all, as the count is held at 0.
        text = QString(std::max<qsizetype>(0, 7 - ownBlanks), QLatin1Char(' ')) + node->name;
    }
    item->setText(0, text);
}

void ETradeFuncListView::resizeEvent(QResizeEvent* event)
{
    EUBase::resizeEvent(event);
    // The strip keeps the place it got at creation; the outline fills the rest.
    m_tree->setGeometry(0, 25, width(), qMax(0, height() - 25));
}

// ---- look-ups

const Node* ETradeFuncListView::firstNode(qint32 gnid, const Node** parent) const
{
    // The first match in tree order wins, a top-level node before its children. When nothing
    // matches, parent is not written, so callers must set it to null beforehand.
    for (const auto& top : m_root.children) {
        if (top->ngnid == gnid) {
            *parent = nullptr;
            return top.get();
        }
        for (const auto& child : top->children)
            if (child->ngnid == gnid) {
                *parent = top.get();
                return child.get();
            }
    }
    return nullptr;
}

// Gives the trimmed name for a screen and function number together. The first node with that
// number whose name is in the dispatch table decides: if its screen is another one, the answer is
// empty and later nodes are not tried.
QString ETradeFuncListView::functionName(qint32 typeID, qint32 gnid) const
{
    for (const auto& top : m_root.children) {
        std::vector<const Node*> nodes{top.get()};
        for (const auto& child : top->children)
            nodes.push_back(child.get());
        for (const Node* node : nodes) {
            if (node->isGroup || node->ngnid != gnid)
                continue;
            for (const DispatchRow& row : kDispatchTable)
                if (named(row.names, node->name))
                    return row.typeID == typeID ? node->name.trimmed() : QString();
        }
    }
    return QString();
}

// Returns 0 for a number not in the tree, which is also the index of the first node, so callers
// cannot tell the two apart.
qint32 ETradeFuncListView::GetGnIndex(qint32 gnid) const
{
    const Node* parent = nullptr;
    const Node* node = firstNode(gnid, &parent);
    return node ? node->nnodeindex : 0;
}

// The index of the top-level node that holds the function: its group's for a child, its own for a
// function at the top level, and 0 when not found.
qint32 ETradeFuncListView::GetGnIndex2(qint32 gnid) const
{
    const Node* parent = nullptr;
    const Node* node = firstNode(gnid, &parent);
    return node ? (parent ? parent->nnodeindex : node->nnodeindex) : 0;
}

// Here 0 can mean a top-level function, an unknown number, or a child of the very first group.
qint32 ETradeFuncListView::GetParentIndex(qint32 gnid) const
{
    const Node* parent = nullptr;
    firstNode(gnid, &parent);
    return parent ? parent->nnodeindex : 0;
}

// Searches the loaded tree, not the name table, so a function absent from this account's section
// is not found. That gives 0, the same as 买入, while a group's name gives -1.
qint32 ETradeFuncListView::GetGnID(const QString& name) const
{
    for (const auto& top : m_root.children) {
        if (top->name == name)
            return top->ngnid;
        for (const auto& child : top->children)
            if (child->name == name)
                return child->ngnid;
    }
    return 0;
}

// ---- rows

QList<QTreeWidgetItem*> ETradeFuncListView::shownItems() const
{
    // This list defines what a row number is: children count only while their group is open. A row
    // number is therefore stale as soon as any group above it folds or unfolds.
    QList<QTreeWidgetItem*> items;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = m_tree->topLevelItem(i);
        items << top;
        if (top->isExpanded())
            for (int c = 0; c < top->childCount(); ++c)
                items << top->child(c);
    }
    return items;
}

QStringList ETradeFuncListView::shownRows() const
{
    QStringList rows;
    for (const QTreeWidgetItem* item : shownItems())
        rows << item->text(0);
    return rows;
}

qint32 ETradeFuncListView::selectedRow() const
{
    const QList<QTreeWidgetItem*> selected = m_tree->selectedItems();
    // Also -1 when the selected item lies in a folded group, because it is then not among the
    // shown rows.
    return selected.isEmpty() ? -1 : qint32(shownItems().indexOf(selected.first()));
}

const Node* ETradeFuncListView::nodeAtRow(qint32 row) const
{
    const QList<QTreeWidgetItem*> items = shownItems();
    return row >= 0 && row < items.size() ? nodeOf(items[row]) : nullptr;
}

// Searches top-level items only; a child node gives null, and isExpanded then answers false for
// it.
QTreeWidgetItem* ETradeFuncListView::itemOf(const Node* node) const
{
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
        if (nodeOf(m_tree->topLevelItem(i)) == node)
            return m_tree->topLevelItem(i);
    return nullptr;
}

bool ETradeFuncListView::isExpanded(const Node* topLevel) const
{
    const QTreeWidgetItem* item = itemOf(topLevel);
    return item && item->isExpanded();
}

// Common end of clicks and keys. The range check also catches the -1 that indexOf gives for an
// item not shown. A group only changes its fold and never reaches OnSelNode.
void ETradeFuncListView::openRow(qint32 row)
{
    const QList<QTreeWidgetItem*> items = shownItems();
    if (row < 0 || row >= items.size())
        return;
    QTreeWidgetItem* item = items[row];
    const Node* node = nodeOf(item);
    if (!node)
        return;
    if (node->level == 1 && node->isGroup) {
        item->setExpanded(!item->isExpanded());
        refreshRowText(item);
        return;
    }
    OnSelNode(node);
}

// Call it after openRow, since it judges by where the opening has left the keyboard.
void ETradeFuncListView::keepKeyboard()
{
    // Opening a function gives the keyboard to the screen that shows it (the trade body, or the quote area's page
    // panel for a page of the firm's site), and a list to its rows; a screen with a field for it (the order form's
    // code) passes it on. Where no field took it (a list, a page), it comes back here: the arrows and Return go on
    // through the functions, as they did before the row was opened.
    if (!EUBase::keyboardIsTyping())
        m_tree->setFocus(Qt::OtherFocusReason);
}

// Opens every folded group and never folds one; a click with all groups open changes nothing.
void ETradeFuncListView::segmentClick()
{
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_tree->topLevelItem(i);
        if (item->childCount() > 0 && !item->isExpanded()) {
            item->setExpanded(true);
            refreshRowText(item);
        }
    }
}

// Brings the selection in line with a function opened elsewhere. It does not go through OnSelNode,
// so no screen is requested from here.
void ETradeFuncListView::dealSelect(qint32 typeID, qint32 gnid)
{
    if (m_selectedSegment != 0) {
        m_selectedSegment = 0;
        buildOutline();
    }
    // A negative number leaves the selection as it is. One that is not in the tree comes back as 0
    // from both look-ups, which selects the first row.
    if (gnid >= 0) {
        const qint32 index = GetGnIndex(gnid);
        const qint32 parentIndex = GetGnIndex2(gnid);
        // Starts from the index, which counts all nodes, and loses the children of each folded
        // group above the target. Index 6 below one folded group of three children becomes row 3.
        qint32 row = index;
        for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = m_tree->topLevelItem(i);
            const Node* node = nodeOf(item);
            if (node->nnodeindex == parentIndex) {
                if (row != parentIndex && !item->isExpanded()) {
                    item->setExpanded(true);
                    refreshRowText(item);
                }
                break;
            }
            if (item->childCount() > 0 && !item->isExpanded())
                row -= item->childCount();
        }
        // The Select flag used below only adds to the selection, so the old row has to be cleared
        // first.
        m_tree->clearSelection();
        const QList<QTreeWidgetItem*> items = shownItems();
        if (row >= 0 && row < items.size()) {
            m_tree->setCurrentItem(items[row], 0, QItemSelectionModel::Select);
            m_tree->scrollToItem(items[row]);
        }
    }
    if (typeID == 6101 && eGetData)
        eGetData->tradeType = gnid;
}

// ---- opening a function

QString ETradeFuncListView::webLinkAddress(const QString& name) const
{
    for (const WebLink& link : kWebLinks) {
        if (name != QStringView(link.name))
            continue;
        QUrl url(QSettings().value(QLatin1String(link.setting), QLatin1String(link.address)).toString());
        if (link.carriesAccount) {
            QUrlQuery query(url);
            // Removed first so that a configured address that already has a khh does not end up
            // with two.
            query.removeAllQueryItems(QStringLiteral("khh"));
            const QString account = eGetData ? eGetData->inputSave.accout : QString();
            // QUrlQuery reads a value as already percent-encoded text, so the account is encoded
            // here; a percent sign in it would otherwise be taken as the start of an escape.
            // Without a hub, khh goes along empty.
            query.addQueryItem(QStringLiteral("khh"), QString::fromLatin1(QUrl::toPercentEncoding(account)));
            url.setQuery(query);
        }
        return url.toString(QUrl::FullyEncoded);
    }
    // An empty answer tells OnSelNode that the name is no web row.
    return QString();
}

void ETradeFuncListView::OnSelNode(const Node* node)
{
    if (!node)
        return;
    // Cleared before anything is opened, so that a value left by the previous function is not
    // still in the hub when the next screen starts.
    if (eGetData)
        eGetData->saveDate.xwdm = QStringLiteral("");
    OperProcessDelegate* process = operProcessDelegate();
    for (const DispatchRow& row : kDispatchTable) {
        if (!named(row.names, node->name))
            continue;
        // Ends the whole search, before the trade type is touched: with an ordinary account 担保品买入
        // changes nothing and asks for no screen.
        if (row.creditOnly && !m_credit)
            return;
        // Set before the request below, so that a screen reading it while opening finds the new
        // type. 撤单 and 修改密码 keep the type that was set before them.
        if (row.tradeType != kKeepTradeType && eGetData)
            eGetData->tradeType = row.tradeType;
        if (process)
            process->getTradeProcess(QString(), -1, row.typeID, node->ngnid, row.paraTwo, QString());
        return;
    }
    // Reached only by names that the dispatch table lacks. A name that is no web link either gives
    // an empty address, and the row does nothing.
    const QString address = webLinkAddress(node->name);
    if (!address.isEmpty() && process)
        process->getHQProcess(address, -1, 6007, node->ngnid, -1);
}
