// The status sheet against the loopback quote and trade servers: what it shows before any login, while
// connected and for a credit login with the link down; the keys that close it; every opening reads afresh.

#include "SheetFixture.h"
#include "support/NamedControl.h"
#include "support/Patience.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableView>

namespace {

// Opens the status sheet through the fixture and compares its table, as text, with the state of
// the quote and trade links. The tests first bring the fixture's hub, quote and trade objects into
// a state, then call openStatus(), then read the rows, because the texts are expected to follow
// the state at opening. The key test instead counts close requests in the fixture's recorder.
class StatusWindow : public SheetFixture {
protected:
    // Reads the model's column 1, not painted cells. The order is fixed: 0 program, 1 quote site,
    // 2 quote address, 3 trade site, 4 trade address.
    static QStringList values(const EUSysStat& view)
    {
        QStringList out;
        const QAbstractItemModel* rows = namedControl<QTableView>(view, "myTableView")->model();
        for (int row = 0; row < rows->rowCount(); ++row)
            out.append(rows->index(row, 1).data().toString());
        return out;
    }
};

TEST_F(StatusWindow, RowsFollowTheLinksEachTimeTheSheetOpens)
{
    EUSysStat& view = openStatus();
    EXPECT_EQ(view.objectValue(QStringLiteral("name"), 2), QStringLiteral("行情地址"));
    EXPECT_EQ(values(view), (QStringList{QStringLiteral("青禾远达Mac版"), QStringLiteral("未连接行情主站"), QString(),
                                         QStringLiteral("未连接交易主站"), QString()}));

    // Connected to the second quote site and the first trade site.
    hub.clientinfos->localhqsites.nlastindex = 1;
    // The index set above must come before this call: the list counts from 0, so 1 selects site1,
    // and the address row must then carry quoteB's port.
    ASSERT_EQ(quote.connectToServer(), 1);
    // A return of 1 is not yet a link. The wait runs the event loop until the flag rises; without
    // it the sheet could still read as unconnected.
    ASSERT_TRUE(QTest::qWaitFor([this] { return quote.connFlag(); }, support::kPatienceMs));
    ASSERT_EQ(trade.connect(false, false, 0), 1);
    ASSERT_TRUE(QTest::qWaitFor([this] { return trade.m_bconokflag; }, support::kPatienceMs));
    recorder.statCloses = 0;
    // The returned reference is dropped: the values are read through the first one, so reopening
    // must refresh the same sheet object.
    openStatus();
    EXPECT_EQ(values(view), (QStringList{QStringLiteral("青禾远达Mac版"), QStringLiteral("site1"),
                                         QStringLiteral("127.0.0.1(%1)").arg(quoteB.serverPort()),
                                         QStringLiteral("site0"),
                                         QStringLiteral("127.0.0.1(%1)").arg(tradeA.serverPort())}));
    saveOverMain(*statWindow, QStringLiteral("status_sheet.png"));

    // A credit-branch login whose link is down.
    tradeA.closeConnections();
    // The client learns of the close only through events, so the sheet must not be opened before
    // the flag falls.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !trade.m_bconokflag; }, support::kPatienceMs));
    hub.nyybsHT = 1;
    openStatus();
    EXPECT_EQ(values(view)[3], QStringLiteral("未连接信用主站"));
    EXPECT_EQ(values(view)[4], QString());
}

TEST_F(StatusWindow, AddressShowsTheSiteInUseAsListed)
{
    ASSERT_EQ(quote.connectToServer(), 1);
    ASSERT_TRUE(QTest::qWaitFor([this] { return quote.connFlag(); }, support::kPatienceMs));
    // The rows name the site of the list in use, as the list has it.
    TradeSite& site = hub.clientinfos->localhqsites.tradesites[0];
    // Changed after connecting, while the real peer stays on 127.0.0.1. Reading N and A(7709)
    // therefore shows that the rows come from the list entry, not the socket.
    site.sname = QStringLiteral("N");
    site.ip = QStringLiteral("A");
    site.nport = 7709;
    EUSysStat& view = openStatus();
    EXPECT_EQ(values(view)[1], QStringLiteral("N"));
    EXPECT_EQ(values(view)[2], QStringLiteral("A(7709)"));
}

TEST_F(StatusWindow, TableIsFixedAndHeaderless)
{
    EUSysStat& view = openStatus();
    QTableView* table = namedControl<QTableView>(view, "myTableView");
    EXPECT_TRUE(table->horizontalHeader()->isHidden());
    EXPECT_TRUE(table->verticalHeader()->isHidden());
    EXPECT_EQ(table->columnWidth(0), 70);
    EXPECT_EQ(table->columnWidth(1), 220);
    EXPECT_EQ(table->rowHeight(0), 20);
    EXPECT_EQ(table->horizontalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    EXPECT_FALSE(table->horizontalHeader()->sectionsMovable());
    EXPECT_EQ(table->selectionMode(), QAbstractItemView::NoSelection);
    // The role may also hold vertical flags; the mask leaves only the horizontal part to compare.
    EXPECT_EQ(table->model()->index(0, 0).data(Qt::TextAlignmentRole).toInt() & Qt::AlignHorizontal_Mask,
              int(Qt::AlignLeft));
    EXPECT_EQ(table->model()->index(0, 1).data(Qt::TextAlignmentRole).toInt() & Qt::AlignHorizontal_Mask,
              int(Qt::AlignRight));
    const QPushButton* cancelButton = namedControl<QPushButton>(view, "cancelButton");
    EXPECT_EQ(cancelButton->text(), QStringLiteral("关 闭"));
    // In a 300 by 200 sheet this is x 230, y 170: a 10 pixel gap at the right, none at the bottom.
    EXPECT_EQ(cancelButton->geometry(), QRect(view.width() - 70, view.height() - 30, 60, 30));
    // Rows end at 4, so index 5 is just past the last; it and an unknown column name both give an
    // empty string.
    EXPECT_EQ(view.objectValue(QStringLiteral("value"), 5), QString());
    EXPECT_EQ(view.objectValue(QStringLiteral("other"), 0), QString());
}

TEST_F(StatusWindow, KeysCloseTheSheetWhenReleased)
{
    EUSysStat& view = openStatus();
    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool closes;
    };
    const Key keys[] = {{Qt::Key_Return, Qt::NoModifier, true},
                        {Qt::Key_Escape, Qt::NoModifier, true},
                        {Qt::Key_Enter, Qt::KeypadModifier, true},
                        {Qt::Key_Space, Qt::NoModifier, false},
                        {Qt::Key_A, Qt::NoModifier, false}};
    for (const Key& k : keys) {
        // Reset for each key, so the count belongs to that key alone. The sheet is not reopened in
        // between and must still take keys after a close was counted.
        recorder.statCloses = 0;
        QTest::keyPress(&view, k.key, k.modifiers);
        EXPECT_EQ(recorder.statCloses, 0) << "nothing on the press of " << k.key;
        QTest::keyRelease(&view, k.key, k.modifiers);
        EXPECT_EQ(recorder.statCloses, k.closes ? 1 : 0) << k.key;
    }
    recorder.statCloses = 0;
    QTest::mouseClick(namedControl<QPushButton>(view, "cancelButton"), Qt::LeftButton);
    EXPECT_EQ(recorder.statCloses, 1);
}

} // namespace
