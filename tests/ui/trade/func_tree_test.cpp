// The trade function tree over a fixture list: the name table with its exact blanks, the tree and strip of each
// session kind, selecting a function from outside with folded groups, what clicks open (groups fold, function
// rows dispatch, a selected row opens again), the web-link rows, and an unreadable list.

#include "TradeFrameFixture.h"

#include "platform/FileIO.h"
#include "ui/trade/ETradeFuncListView.h"

#include <QPushButton>
#include <QSettings>
#include <QTreeWidget>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

namespace {

// Keeps one view at a time over the hub and the recording process delegate. The tests compare
// process.calls and hub.tradeType after each action.
class FuncTreeTest : public TradeFrameFixture {
protected:
    // The session flag is set before the view is constructed, so the new view already shows the
    // tree of that session kind. Each call replaces the previous view, which leaves references
    // from earlier calls dangling. A new view starts with all its groups folded.
    ETradeFuncListView& build(bool credit)
    {
        hub.clientinfos->m_bxyjyflag = credit;
        view = std::make_unique<ETradeFuncListView>(QRect(0, 0, 200, 285), &hub);
        view->setOperProcessDelegate(&process);
        view->show();
        return *view;
    }
    // A real click on a shown row.
    void click(int row)
    {
        QTreeWidget* tree = view->funcList();
        QTreeWidgetItem* item = nullptr;
        // The iterator visits every item in pre-order, folded ones too, so rows have to be counted
        // by hand. Looking at the direct parent is enough for a tree of groups and their
        // functions. With 查询 folded its five children are skipped, and row 2 is 修改密码.
        QTreeWidgetItemIterator it(tree);
        for (int shown = 0; *it; ++it) {
            if ((*it)->parent() && !(*it)->parent()->isExpanded())
                continue;
            if (shown++ == row) {
                item = *it;
                break;
            }
        }
        // A failed assertion here leaves only this helper; the calling test carries on.
        ASSERT_TRUE(item) << row;
        // The item rectangle is in viewport coordinates, so the click has to go to the viewport
        // and not to the tree widget itself.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
    }
    std::unique_ptr<ETradeFuncListView> view;
};

TEST(FuncTreeNames, NameTableIsExact)
{
    struct Case {
        const char* name;
        qint32 gnid;
    };
    // Leading blanks are part of a name. 交割单 is known with no blanks or with four, but not with
    // three or five, while 综合信用查询 is known only with four. A name outside the table gives -1,
    // which keeps it apart from 买入, whose number is 0.
    const Case cases[] = {
        {"买入", 0},          {"担保品买入", 0},     {"盘后定价卖出", 28},      {"融券卖出", 3},
        {"担保品划转", 8},    {"撤单", 7},           {"盘后委托撤单", 138},     {"当日成交", 211},
        {"盘后当日成交", 134}, {"    交割单", 142},  {"交割单", 142},           {"中签查询", 15},
        {"    待缴款查询", 122}, {"股东列表", 2},    {"    综合信用查询", 102}, {"    担保品证券查询", 107},
        {"资金转账", 115},    {"修改密码", 13},
        // one blank too many or too few, a trailing blank, and names only the web links know
        {"     交割单", -1},  {"   交割单", -1},     {"综合信用查询", -1},      {"买入 ", -1},
        {"专家在线", -1},     {"", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ETradeFuncListView::GetGnIDFromName(QString::fromUtf8(c.name)), c.gnid) << c.name;
}

TEST_F(FuncTreeTest, EachSessionKindReadsItsOwnTree)
{
    ETradeFuncListView& stock = build(false);
    EXPECT_EQ(stock.segment()->text(), QStringLiteral("    股  票    "));
    EXPECT_EQ(stock.shownRows(), (QStringList{QStringLiteral("    买入"), QStringLiteral("＋ 查询"),
                                              QStringLiteral("    修改密码"), QStringLiteral("＋ 新股申购 "),
                                              QStringLiteral("    担保品买入"), QStringLiteral("＋ 服务")}))
        << "every group shows its fold mark, 服务 too";
    // Numbers in pre-order; groups and unknown names get -1, an entry with no children is a leaf.
    const Node& root = stock.rootNode();
    // Stops the test before the children are indexed, as a shorter tree would be read past its
    // end.
    ASSERT_EQ(root.children.size(), 6u);
    const Node& query = *root.children[1];
    EXPECT_TRUE(query.isGroup);
    EXPECT_EQ(query.ngnid, -1);
    ASSERT_EQ(query.children.size(), 5u);
    // Pairs of pre-order index and function number. The group itself has index 1, its children
    // take 2 to 6, and so 修改密码 follows with 7 and the next group with 8. The last two children
    // have names that the table does not know.
    const std::vector<std::pair<qint32, qint32>> queryChildren = {{2, 6}, {3, 12}, {4, 142}, {5, -1}, {6, -1}};
    for (size_t i = 0; i < queryChildren.size(); ++i) {
        EXPECT_EQ(query.children[i]->nnodeindex, queryChildren[i].first) << i;
        EXPECT_EQ(query.children[i]->ngnid, queryChildren[i].second) << i;
        EXPECT_EQ(query.children[i]->nParentNodeindex, 1) << i;
        EXPECT_EQ(query.children[i]->level, 2) << i;
    }
    const Node& password = *root.children[2];
    EXPECT_FALSE(password.isGroup);
    EXPECT_EQ(password.nnodeindex, 7);
    EXPECT_EQ(password.ngnid, 13);
    EXPECT_EQ(root.children[3]->nnodeindex, 8);
    // Function 15 is the second child of the group at 8, so its own index is 8 + 2 = 10, while
    // GetGnIndex2 and GetParentIndex both answer with the group's 8. A top-level leaf has parent
    // index 0.
    EXPECT_EQ(stock.GetGnIndex(15), 10);
    EXPECT_EQ(stock.GetGnIndex2(15), 8);
    EXPECT_EQ(stock.GetParentIndex(15), 8);
    EXPECT_EQ(stock.GetParentIndex(13), 0);
    // A number no node has also gives 0, as does an unknown name in GetGnID below. Callers cannot
    // tell such a miss from a real 0.
    EXPECT_EQ(stock.GetGnIndex(999), 0);
    EXPECT_EQ(stock.GetGnID(QStringLiteral("当日委托")), 12);
    EXPECT_EQ(stock.GetGnID(QStringLiteral("没有")), 0);
    // The service entries with a name; one with children is a group.
    ASSERT_EQ(stock.serviceNode().children.size(), 2u);
    EXPECT_EQ(stock.serviceNode().children[0]->image, QStringLiteral("https://127.0.0.1:8978/khzn.html"));
    EXPECT_TRUE(stock.serviceNode().children[1]->isGroup);

    // This destroys the view behind stock, so stock must not be used from here on.
    ETradeFuncListView& credit = build(true);
    EXPECT_EQ(credit.segment()->text(), QStringLiteral("    信  用    "));
    EXPECT_EQ(credit.shownRows(), (QStringList{QStringLiteral("    担保品买入"), QStringLiteral("    融资买入"),
                                               QStringLiteral("＋ 查询")}));
    // A click on the strip unfolds the group: the three top rows stay and its children follow,
    // hence mid(3). The split literal below joins to seven leading blanks, four of which belong to
    // the name in the table.
    credit.segmentClick();
    EXPECT_EQ(credit.shownRows().mid(3), (QStringList{QStringLiteral("       中签查询"),
                                                      QStringLiteral("   " "    综合信用查询")}));
    EXPECT_EQ(credit.rootNode().children[2]->children[0]->ngnid, 15) << "the one table serves both trees";
}

TEST_F(FuncTreeTest, SelectingFromOutsideOpensTheGroupAndCountsFoldedRows)
{
    struct Case {
        const char* name;
        bool queryOpen; // the 查询 group unfolded beforehand
        qint32 typeID;
        qint32 gnid;
        qint32 row;
        const char* rowName;
        qint32 tradeType; // what the hub's trade type is afterwards (it starts at 77)
    };
    // Folded, the rows are 买入 0, 查询 1, 修改密码 2 and 新股申购 3. Selecting 12 opens 查询 and lands on its
    // second child, row 3. Selecting 24 opens only the lower group, so its first child is row 4.
    // With 查询 already open, five more rows lie above, and 15 is at row 10 instead of 5. Only type
    // 6101 writes the trade type.
    const Case cases[] = {
        {"function in a folded group", false, 6104, 12, 3, "当日委托", 77},
        {"folded group above it", false, 6101, 24, 4, "新股申购", 24},
        {"unfolded group above it", true, 6102, 15, 10, "中签查询", 77},
        {"top-level leaf below a folded group", false, 6107, 13, 2, "修改密码", 77},
        {"number no node has", false, 6101, 999, 0, "买入", 999},
    };
    for (const Case& c : cases) {
        ETradeFuncListView& tree = build(false);
        // A new view has 查询 folded at row 1, so this click unfolds it before the selection is
        // tried.
        if (c.queryOpen)
            click(1);
        process.calls.clear();
        hub.tradeType = 77;
        tree.dealSelect(c.typeID, c.gnid);
        EXPECT_EQ(tree.selectedRow(), c.row) << c.name;
        // The node is dereferenced right after, so a missing row has to end the test here.
        ASSERT_TRUE(tree.nodeAtRow(c.row)) << c.name;
        EXPECT_EQ(tree.nodeAtRow(c.row)->name, QString::fromUtf8(c.rowName)) << c.name;
        EXPECT_EQ(hub.tradeType, c.tradeType) << c.name;
        EXPECT_TRUE(process.calls.isEmpty()) << c.name << ": selecting opens nothing";
    }
    // A negative number leaves the selection alone and, for order entry, still sets the trade type.
    ETradeFuncListView& tree = build(false);
    tree.dealSelect(6102, 12);
    tree.dealSelect(6101, -1);
    // Row 3 is where the selection of 12 put it; the call with -1 has not moved it.
    EXPECT_EQ(tree.selectedRow(), 3);
    EXPECT_EQ(hub.tradeType, -1);
}

TEST_F(FuncTreeTest, ClicksFoldGroupsAndOpenFunctions)
{
    ETradeFuncListView& tree = build(false);
    hub.inputSave.accout = QStringLiteral("12 34&x=1");
    struct Step {
        int row;
        const char* expected; // the request, or "" for none
        qint32 tradeType;     // afterwards; starts at 55 before each step
    };
    // The steps build on each other, since each fold or unfold shifts the rows below. While 查询 is
    // open, row 3 is 当日委托; once it is folded again, row 3 is the 新股申购 group, and unfolding that
    // puts its functions at rows 4 and 5 and 担保品买入 at 6.
    const Step steps[] = {
        {1, "", 55},              // 查询 unfolds
        {2, "trade 6102 6 1", 0}, // 资金股份
        {2, "trade 6102 6 1", 0}, // clicked again while selected: opens again
        {3, "trade 6104 12 1", 0},
        {5, "", 55},              // one blank too many: nothing
        {1, "", 55},              // 查询 folds again
        {3, "", 55},              // 新股申购 group unfolds
        {4, "trade 6101 24 123", 0},
        {5, "trade 6102 15 108", 15},
        {6, "", 55},              // 担保品买入 opens nothing outside a credit session
        {0, "trade 6101 0 1", 0},
    };
    for (const Step& s : steps) {
        process.calls.clear();
        // 55 is a marker that no step produces, so finding it again proves that the click did not
        // touch the trade type.
        hub.tradeType = 55;
        hub.saveDate.xwdm = QStringLiteral("123456");
        // Taken before the click, because a click on a group changes the fold mark in its row
        // text.
        const QString before = view->shownRows().value(s.row);
        click(s.row);
        EXPECT_EQ(process.calls, s.expected[0] ? QStringList{QString::fromUtf8(s.expected)} : QStringList())
            << qPrintable(before);
        EXPECT_EQ(hub.tradeType, s.tradeType) << qPrintable(before);
        const Node* node = tree.nodeAtRow(s.row);
        const bool dispatches = node && !(node->level == 1 && node->isGroup);
        // The seat code is cleared for every function row, even one that opens nothing, such as
        // the unknown name at row 5. A click on a top-level group keeps it.
        EXPECT_EQ(hub.saveDate.xwdm.isEmpty(), dispatches) << qPrintable(before) << ": the seat code";
    }
    EXPECT_EQ(tree.shownRows().value(1), QStringLiteral("＋ 查询"));
    EXPECT_EQ(tree.shownRows().value(3), QStringLiteral("－ 新股申购 "));
}

TEST_F(FuncTreeTest, DispatchTable)
{
    struct Case {
        const char* name;
        bool credit;
        const char* request; // "" for none
        qint32 tradeType;    // afterwards; 66 before
    };
    // The trade type afterwards often differs from the function number: 盘后定价买入 asks for function
    // 27 but sets 0, and 信用资产查询 asks for 102 and sets 9. Cancelling, the password page, web links
    // and refused rows leave the 66. 担保品卖出 appears twice because it opens only in a credit
    // session.
    const Case cases[] = {
        {"卖出", false, "trade 6101 1 1", 1},
        {"盘后定价买入", false, "trade 6101 27 1", 0},
        {"科创板盘后定价卖出", false, "trade 6101 28 1", 1},
        {"担保品卖出", true, "trade 6101 1 1", 1},
        {"担保品卖出", false, "", 66},
        {"融券卖出", false, "trade 6101 3 1", 3},
        {"担保品划转", true, "trade 6101 8 1", 8},
        {"担保品划转查询", true, "trade 6102 120 1", 0},
        {"卖券还款", true, "trade 6101 20 110", 20},
        {"买券还券", true, "trade 6101 21 112", 21},
        {"现金还款", true, "trade 6101 22 113", 22},
        {"现券还券", true, "trade 6101 23 114", 23},
        {"撤单", false, "trade 6104 7 1", 66},
        {"盘后委托撤单", false, "trade 6104 138 1", 66},
        {"盘后历史成交", false, "trade 6102 136 1", 0},
        {"交割单", false, "trade 6102 142 1", 0},
        {"    可申购新股查询", false, "trade 6102 124 1", 0},
        {"    中签待缴款查询", false, "trade 6102 122 1", 0},
        {"    信用资产查询", true, "trade 6102 102 1", 9},
        {"    信用合约查询", true, "trade 6102 103 1", 12},
        {"    信用融券合约查询", true, "trade 6102 104 1", 13},
        {"    信用负债查询", true, "trade 6102 105 1", 10},
        {"    信用上限查询", true, "trade 6102 121 1", 11},
        {"    标的证券查询", true, "trade 6102 106 1", 2},
        {"    担保品证券查询", true, "trade 6102 107 1", 14},
        {"    待缴款查询", true, "trade 6102 122 1", 0},
        {"银行余额", false, "trade 6103 50 1", 0},
        {"转账查询", false, "trade 6103 143 1", 0},
        {"股东列表", false, "trade 6102 2 1", 0},
        {"修改密码", false, "trade 6107 13 1", 66},
        {"我的投资顾问", false, "hq https://127.0.0.1:8978/public/service/tzgw.html?khh=12345678 6007 -1", 66},
        {"汀兰商城", true, "hq https://127.0.0.1:8978/public/service/sc.html 6007 -1", 66},
        {"未知功能", false, "", 66},
    };
    // Stored links would take the place of the built-in addresses expected in the table.
    QSettings().remove(QStringLiteral("tradeLinks"));
    hub.inputSave.accout = QStringLiteral("12345678");
    // One view is built for each session kind, and only the rows meant for that kind run against
    // it.
    for (bool credit : {false, true}) {
        ETradeFuncListView& tree = build(credit);
        for (const Case& c : cases) {
            if (c.credit != credit)
                continue;
            // A node made by hand lets the table cover names that the fixture list does not
            // contain. Level 2 marks it as a function inside a group, and its number comes from
            // the same name table the tree uses, so web links and the unknown name carry -1.
            Node node;
            node.level = 2;
            node.name = QString::fromUtf8(c.name);
            node.ngnid = ETradeFuncListView::GetGnIDFromName(node.name);
            process.calls.clear();
            hub.tradeType = 66;
            tree.OnSelNode(&node);
            EXPECT_EQ(process.calls, c.request[0] ? QStringList{QString::fromUtf8(c.request)} : QStringList())
                << c.name;
            EXPECT_EQ(hub.tradeType, c.tradeType) << c.name;
        }
    }
}

TEST_F(FuncTreeTest, CreditSessionOpensCollateralBuying)
{
    ETradeFuncListView& tree = build(true);
    // Starts at 9 so that the 0 expected after the first click can only come from that click.
    hub.tradeType = 9;
    click(0);
    EXPECT_EQ(process.calls, QStringList{QStringLiteral("trade 6101 0 1")});
    EXPECT_EQ(hub.tradeType, 0);
    click(1);
    EXPECT_EQ(process.calls.last(), QStringLiteral("trade 6101 2 1"));
    EXPECT_EQ(hub.tradeType, 2);
    (void)tree;
}

TEST_F(FuncTreeTest, WebLinkRowsOpenTheirPagesWithTheAccountEncoded)
{
    QSettings().remove(QStringLiteral("tradeLinks"));
    ETradeFuncListView& tree = build(false);
    hub.inputSave.accout = QStringLiteral("12 34&x=1");
    // Row 5 is the last row of the folded tree, so the two service entries appear at 6 and 7
    // without moving anything above them.
    click(5); // 服务 unfolds
    click(6);
    click(7);
    ASSERT_EQ(process.calls.size(), 2) << qPrintable(process.calls.join('|'));
    // The blank, the & and the = of the account must be escaped: left as they are, "&x=1" would
    // become a parameter of its own. The second page is opened without an account.
    EXPECT_EQ(process.calls[0],
              QStringLiteral("hq https://127.0.0.1:8978/public/service/zjzx.html?khh=12%2034%26x%3D1 6007 -1"));
    EXPECT_EQ(process.calls[1], QStringLiteral("hq https://127.0.0.1:8978/public/service/czxd.html 6007 -1"));
    // An address from the settings keeps its own query; khh is the account's alone.
    QSettings().setValue(QStringLiteral("tradeLinks/expertOnline"),
                         QStringLiteral("https://example.test/p?a=1&khh=evil"));
    const QUrl url(tree.webLinkAddress(QStringLiteral("专家在线")));
    // Removed as soon as the address has been read, so a failing check below cannot leave the link
    // behind for other tests.
    QSettings().remove(QStringLiteral("tradeLinks"));
    EXPECT_EQ(url.scheme(), QStringLiteral("https"));
    const QUrlQuery query(url);
    // Asks for all values of khh, because a second one appended after the stored value would go
    // unnoticed if only the first were read.
    EXPECT_EQ(query.allQueryItemValues(QStringLiteral("khh"), QUrl::FullyDecoded),
              QStringList{QStringLiteral("12 34&x=1")});
    EXPECT_EQ(query.queryItemValue(QStringLiteral("a")), QStringLiteral("1"));
}

TEST_F(FuncTreeTest, AnUnreadableListGivesAnEmptyTree)
{
    const QString bundle = dir.filePath(QStringLiteral("bundle"));
    QDir().mkpath(bundle);
    // Points the resource lookup at a directory of the test's own, where it alone decides what the
    // list file holds.
    platform::Bundle::setResourceRoot(bundle);
    // Three ways to fail: XML that breaks off, no file at all, and well-formed XML with a string
    // under gp where the first sample begins an array.
    for (const QByteArray& content : {QByteArray("<plist><dict><key>gp</key><array>"), QByteArray(),
                                      QByteArray("<plist version=\"1.0\"><dict><key>gp</key><string>x</string>"
                                                 "</dict></plist>")}) {
        // Removed on each round, otherwise the second round would still find the broken file of
        // the first.
        QFile::remove(bundle + QStringLiteral("/tradeFuncInfo.plist"));
        // A default QByteArray is null, and that stands for the missing file: nothing is written
        // in that round.
        if (!content.isNull()) {
            ASSERT_TRUE(platform::writeFileAtomically(bundle + QStringLiteral("/tradeFuncInfo.plist"), content));
        }
        ETradeFuncListView& tree = build(false);
        EXPECT_TRUE(tree.shownRows().isEmpty()) << content.constData();
        tree.dealSelect(6101, 0);
        // With no rows there is nothing to fall back on, so the selection stays at -1, whereas a
        // filled tree goes to row 0 for a number it does not have.
        EXPECT_EQ(tree.selectedRow(), -1);
    }
}

} // namespace
