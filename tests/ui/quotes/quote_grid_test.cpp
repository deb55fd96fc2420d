// The quote-list grid against the loopback quote server through the real quote client: pages of every category,
// every sort column, header clicks with their sort images, paging and its wrapping, the page size, cell texts and
// colours, keys, wheel and clicks, and the self-selected stocks through the main view's list file, a failed save
// included; and a grab of a page checked for what it shows.

#include "ui/quotes/EUGrid.h"

#include "MainViewRecorder.h"
#include "support/LoopbackQuoteSite.h"
#include "support/MarketMoment.h"
#include "support/FullDisk.h"
#include "support/NamedControl.h"
#include "support/Patience.h"

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "peers/MarketQuotes.h"
#include "peers/QuoteServer.h"
#include "peers/SyntheticMarket.h"
#include "platform/AlertService.h"
#include "platform/BinaryPropertyList.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/UserFolders.h"
#include "rorezavo/userfile.h"
#include "ui/kit/KivBundleImage.h"
#include "ui/kit/iTableColumnHeaderCell.h"
#include "ui/quotes/StockArray.h"
#include "ui/shell/EUMainView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>

namespace {

const QString kDash = QStringLiteral("－");

// The fields of a 4652 request body.
struct ListRequest {
    qint32 domain, coltype, start, wanted, sorttype;
};

ListRequest listRequest(const QByteArray& body)
{
    const auto u16 = [&body](int at) { return qint32(qFromLittleEndian<quint16>(body.constData() + at)); };
    return {u16(2), u16(15), qint32(qFromLittleEndian<quint32>(body.constData() + 17)), u16(21), u16(23)};
}

class QuoteGrid : public ::testing::Test {
protected:
    void SetUp() override
    {
        market.clock = [] { return support::tradingMorning(); };
        market.serveOn(server);
        quotes.serveOn(server);
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        platform::UserFolders::setRoot(dir.filePath(QStringLiteral("home")));
        platform::Bundle::setResourceRoot(dir.filePath(QStringLiteral("bundle")));
        ASSERT_TRUE(writeLoopbackQuoteSiteBundle(dir.filePath(QStringLiteral("bundle")), server.serverPort()));
        // The sort images of the application's resources.
        for (const char* image : {"sortUp.png", "sortDown.png", "titleBg.png"})
            QFile::copy(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../../../resources/") + QLatin1String(image),
                        dir.filePath(QStringLiteral("bundle/")) + QLatin1String(image));
        platform::setAlertHandler([this](const QString& text) {
            alerts << text;
            return 1;
        });
        platform::setAlertChoiceHandler([this](const platform::AlertChoice& alert) {
            alerts << alert.message;
            return answer;
        });
        hub.netStat = 1;
        hub.InitHqInfo();
        hub.InitClientInfo();
        mainView = new CountingMainView(QRect(0, 0, 1000, 600), &hub);
        grid = new EUGrid(QRect(0, 0, 1000, 600), &hub, &host);
        grid->setOperProcessDelegate(&process);
        grid->setOperVOVDelegate(mainView);
    }
    void TearDown() override
    {
        delete grid;
        delete mainView;
        platform::setAlertHandler({});
        platform::setAlertChoiceHandler({});
        platform::UserFolders::setRoot(QString());
        platform::Bundle::setResourceRoot(QString());
    }

    // Sends a page request through the grid and waits for its reply.
    void load(qint32 domain, qint32 coltype)
    {
        const qsizetype before = server.requests().size();
        grid->getTheData(domain, coltype);
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() > before; }, support::kPatienceMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !grid->gridArray.isEmpty(); }, support::kPatienceMs));
    }
    QStringList pageCodes() const
    {
        QStringList codes;
        for (const SinHqInfo& hq : grid->gridArray)
            codes << hq.gpcode;
        return codes;
    }
    QStringList serverCodes(qint32 domain, qint32 coltype, qint32 sorttype, qint32 from, qint32 count) const
    {
        QStringList codes;
        const QList<const peers::MarketQuote*> list = quotes.category(domain, coltype, sorttype);
        for (qsizetype i = from; i < list.size() && i < from + count; ++i)
            codes << QString::fromLatin1(list[i]->code);
        return codes;
    }
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        grid->dealKeyBoardEvent(&event);
    }
    SinHqInfo stock(const QString& code, qint32 market = 1) const
    {
        SinHqInfo hq;
        hq.gpcode = code;
        hq.gpname = QStringLiteral("股") + code;
        hq.setcode = market;
        return hq;
    }
    void fakePage(int rows)
    {
        grid->gridArray.clear();
        for (int i = 0; i < rows; ++i)
            grid->gridArray << stock(QStringLiteral("6000%1").arg(i + 10));
    }

    QTemporaryDir dir;
    peers::SyntheticMarket market;
    peers::MarketQuotes quotes{market};
    peers::QuoteServer server;
    EComm quote;
    ETradeComm trade;
    EGetData hub{&quote, &trade};
    QWidget host;
    // The main view's self-selected list, with its refresh requests counted.
    struct CountingMainView : EUMainView {
        using EUMainView::EUMainView;
        int vovRefreshes = 0;
        void refreshVovData() override { ++vovRefreshes; }
    };
    CountingMainView* mainView = nullptr;
    EUGrid* grid = nullptr;
    // The grid's two tables, its category pop-up and its row menu, found by the names the grid gives them.
    EuTableView* scrollingTable() const { return namedControl<EuTableView>(*grid, "tableView"); }
    EuTableView* fixedTable() const { return namedControl<EuTableView>(*grid, "fixTableView"); }
    QComboBox* categoryBox() const { return namedControl<QComboBox>(*grid, "sortButton"); }
    QMenu* rowMenu() const { return namedControl<QMenu>(*grid, "rowMenu"); }
    MainViewRecorder process;
    QStringList alerts;
    qint32 answer = 1;
};

} // namespace

TEST_F(QuoteGrid, EveryCategoryHasPagesFromTheServer)
{
    EXPECT_EQ(grid->gridInfo.wantnum, 21); // trunc(574 / 27)
    for (const EUGrid::Category& category : EUGrid::categories()) {
        if (category.domain == EUGrid::kSelfSelected)
            continue;
        SCOPED_TRACE(category.title);
        load(category.domain, 0); // code column: the server's own order
        const ListRequest sent = listRequest(server.requests().last().body);
        EXPECT_EQ(sent.domain, category.domain);
        EXPECT_EQ(sent.wanted, 21);
        EXPECT_EQ(sent.sorttype, 0);
        EXPECT_EQ(grid->totalNum, quotes.category(category.domain, 0, 0).size());
        EXPECT_EQ(pageCodes(), serverCodes(category.domain, 0, 0, 0, 21));
        EXPECT_EQ(process.titles.last(), QString::fromUtf8(category.title));
        EXPECT_EQ(categoryBox()->currentText(), QString::fromUtf8(category.title));
        // Exactly the category's button is on.
        for (QAbstractButton* button : namedControls<QAbstractButton>(*grid, "categoryButtons"))
            EXPECT_EQ(button->isChecked(), button->property("tag").toInt() == category.domain) << button->text().toStdString();
    }
}

TEST_F(QuoteGrid, EverySortColumnIsServedInOrder)
{
    load(6, 0);
    for (int column = 1; column <= 22; ++column) {
        const qint32 type = EUGrid::columns()[column].sortType;
        SCOPED_TRACE(column);
        for (qint32 direction : {1, 2}) {
            const qsizetype before = server.requests().size();
            grid->tableViewDidClickTableColumn(column);
            ASSERT_EQ(grid->gridInfo.sorttype, direction);
            ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() > before && !grid->gridArray.isEmpty(); },
                                        support::kPatienceMs));
            const ListRequest sent = listRequest(server.requests().last().body);
            EXPECT_EQ(sent.coltype, type);
            EXPECT_EQ(sent.sorttype, direction);
            // The server sorted the page it answered; no step of the walk since.
            EXPECT_EQ(pageCodes(), serverCodes(6, type, direction, 0, 21));
        }
    }
}

TEST_F(QuoteGrid, HeaderClicksChooseTypesFlipDirectionsAndMarkTheColumn)
{
    KivTableHeaderView* fixed = fixedTable()->header();
    KivTableHeaderView* scrolling = scrollingTable()->header();
    const QImage up = kivBundleImage(QStringLiteral("sortUp"));
    const QImage down = kivBundleImage(QStringLiteral("sortDown"));
    ASSERT_FALSE(up.isNull());
    ASSERT_FALSE(down.isNull());
    grid->gridInfo.startxh = 40;
    struct Step {
        int column;
        qint32 startBefore;
        qint32 coltype, sorttype, startxh;
    };
    const Step steps[] = {
        {17, 40, 37, 1, 0},  // a new type starts with 1 on the first page
        {18, 21, 37, 2, 21}, // "流通股本" shares type 37: only the direction flips
        {0, 21, 37, 1, 21},  // "序号" keeps the type
        {23, 21, 37, 2, 21}, // so does the empty last column
        {2, 21, 1, 1, 0},    // "名称"
        {1, 0, 0, 1, 0},     // "代码": type 0
    };
    for (const Step& s : steps) {
        grid->gridInfo.startxh = s.startBefore;
        grid->tableViewDidClickTableColumn(s.column);
        EXPECT_EQ(grid->gridInfo.coltype, s.coltype) << s.column;
        EXPECT_EQ(grid->gridInfo.sorttype, s.sorttype) << s.column;
        EXPECT_EQ(grid->gridInfo.startxh, s.startxh) << s.column;
        EXPECT_EQ(grid->lastColumn, s.column);
    }
    // Only the last clicked column, "代码" in the fixed table, shows its image, the one of sort type 1.
    EXPECT_EQ(fixed->indicatorImage(1), up);
    for (int section = 0; section < 21; ++section)
        EXPECT_TRUE(scrolling->indicatorImage(section).isNull()) << section;
    grid->tableViewDidClickTableColumn(1);
    EXPECT_EQ(fixed->indicatorImage(1), down);
    // A real click on a header section reaches the grid.
    grid->resize(1000, 600);
    host.show();
    QTest::mouseClick(scrolling->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(scrolling->sectionViewportPosition(0) + 5, 5));
    EXPECT_EQ(grid->gridInfo.coltype, 14);
    EXPECT_EQ(scrolling->indicatorImage(0), up);
    EXPECT_TRUE(fixed->indicatorImage(1).isNull());
    // The self-selected page is never sorted.
    grid->gridInfo.grid_domain = EUGrid::kSelfSelected;
    grid->tableViewDidClickTableColumn(5);
    EXPECT_EQ(grid->gridInfo.coltype, 14);
    EXPECT_EQ(grid->lastColumn, 3);
}

TEST_F(QuoteGrid, MarketPagesWrapAtBothEnds)
{
    struct Case {
        qint32 total, wantnum, start;
        bool next;
        qint32 expected;
        bool sent;
    };
    const Case cases[] = {
        {100, 25, 75, true, 0, true},  {100, 25, 0, false, 75, true}, {90, 25, 0, false, 75, true},
        {90, 25, 75, true, 0, true},   {90, 25, 50, true, 75, true},  {90, 25, 10, false, 0, true},
        {20, 25, 0, false, 0, false},  {25, 25, 0, false, 0, false},  {20, 25, 0, true, 0, true},
    };
    for (const Case& c : cases) {
        fakePage(3);
        grid->totalNum = c.total;
        grid->gridInfo.wantnum = c.wantnum;
        grid->gridInfo.startxh = c.start;
        c.next ? grid->showNextPage() : grid->showPrePage();
        EXPECT_EQ(grid->gridInfo.startxh, c.expected) << c.total << " " << c.start << " " << c.next;
        // A request empties the page first.
        EXPECT_EQ(grid->gridArray.isEmpty(), c.sent) << c.total << " " << c.start << " " << c.next;
    }
}

TEST_F(QuoteGrid, SelfSelectedPagesComeFromTheListFile)
{
    for (int i = 0; i < 45; ++i)
        ASSERT_TRUE(mainView->addStock(QString::fromLatin1(market.stocks(i % 2).at(i).code), i % 2));
    grid->gridInfo.wantnum = 20;
    grid->getTheData(EUGrid::kSelfSelected, 0);
    EXPECT_EQ(grid->gridInfo.coltype, 0);
    EXPECT_EQ(grid->gridInfo.sorttype, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid->gridArray.size() == 20; }, support::kPatienceMs));
    EXPECT_EQ(server.requests().last().funcId(), 4651);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(grid->gridArray[i].gpcode, QString::fromLatin1(market.stocks(i % 2).at(i).code)) << i;
    EXPECT_EQ(rowMenu()->actions().last()->text(), QStringLiteral("删除自选\tDel"));

    struct Step {
        qint32 start;
        bool next;
        qint32 expected;
        bool refreshed;
    };
    const Step steps[] = {{0, true, 20, true},   {20, true, 40, true},  {40, true, 0, true},
                          {0, false, 0, false},  {40, false, 20, true}, {10, false, 0, true}};
    for (const Step& s : steps) {
        mainView->vovRefreshes = 0;
        grid->gridInfo.startxh = s.start;
        s.next ? grid->showNextPage() : grid->showPrePage();
        EXPECT_EQ(grid->gridInfo.startxh, s.expected) << s.start << " " << s.next;
        EXPECT_EQ(mainView->vovRefreshes > 0, s.refreshed);
    }
    // The last, partial page.
    grid->gridInfo.startxh = 40;
    grid->refreshTheData();
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid->gridArray.size() == 5; }, support::kPatienceMs));
    EXPECT_EQ(grid->cellText(0, 0), QStringLiteral("41"));
    // Up from the first row goes to the page's last row; header clicks change nothing.
    grid->selectIndex = 0;
    press(Qt::Key_Up);
    EXPECT_EQ(grid->selectIndex, 4);
    press(Qt::Key_Down);
    EXPECT_EQ(grid->selectIndex, 0);
    // A row without a usable record shows its code from the list.
    grid->gridArray[1].gpcode.clear();
    EXPECT_EQ(grid->cellText(1, 1), QString::fromLatin1(market.stocks(1).at(41).code));
    EXPECT_EQ(grid->cellText(1, 4), kDash);
    // One row of the category for the other screens' refresh: a 4652 request, whatever the category.
    const qsizetype before = server.requests().size();
    grid->refreshTheData2();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() > before; }, support::kPatienceMs));
    const ListRequest sent = listRequest(server.requests().last().body);
    EXPECT_EQ(server.requests().last().funcId(), 4652);
    EXPECT_EQ(sent.domain, 100);
    EXPECT_EQ(sent.wanted, 1);
}

// The self-selected page asks for each entry of the list file by its own length, in the file's order, and shows
// the stocks the server knows in that order: an entry of another length than seven (an option's 8-character code,
// a tab, a line end, a leading blank) shifts no entry after it into codes nobody listed, and an empty entry costs
// only itself (the file is set aside, told, and its other entries stay the list).
TEST_F(QuoteGrid, SelfSelectedEntriesOfEveryLengthShowAsTheFileListsThem)
{
    using Asked = QList<QPair<qint32, QByteArray>>;
    struct Case {
        const char* name;
        QStringList file;
        Asked asked;
        QStringList shown;
        bool setAside;
    };
    const Case cases[] = {
        {"an option's code among stocks",
         {QStringLiteral("1600004"), QStringLiteral("110000001"), QStringLiteral("1600195"), QStringLiteral("0000154"),
          QStringLiteral("0300034")},
         {{1, "600004"}, {1, "10000001"}, {1, "600195"}, {0, "000154"}, {0, "300034"}},
         {QStringLiteral("600004"), QStringLiteral("600195"), QStringLiteral("000154"), QStringLiteral("300034")},
         false},
        // Each the entry the user meant: listed, asked for and shown.
        {"tabs, line ends and a leading blank",
         {QStringLiteral("1600004"), QStringLiteral("1\t600011"), QStringLiteral("1600195"),
          QStringLiteral("0000154\r\n"), QStringLiteral(" 0300034"), QStringLiteral("0000001")},
         {{1, "600004"}, {1, "600011"}, {1, "600195"}, {0, "000154"}, {0, "300034"}, {0, "000001"}},
         {QStringLiteral("600004"), QStringLiteral("600011"), QStringLiteral("600195"), QStringLiteral("000154"),
          QStringLiteral("300034"), QStringLiteral("000001")},
         false},
        {"a code no request entry holds whole", {QStringLiteral("1600004"), QStringLiteral("1") + QString(30, QLatin1Char('6')), QStringLiteral("0000154")},
         {{1, "600004"}, {1, ""}, {0, "000154"}},
         {QStringLiteral("600004"), QStringLiteral("000154")},
         false},
        {"one empty entry among eight",
         {QStringLiteral("1600004"), QStringLiteral("1600195"), QStringLiteral("0000154"), QString(),
          QStringLiteral("0300034"), QStringLiteral("1600001"), QStringLiteral("0000002"), QStringLiteral("0300003")},
         {{1, "600004"}, {1, "600195"}, {0, "000154"}, {0, "300034"}, {1, "600001"}, {0, "000002"}, {0, "300003"}},
         {QStringLiteral("600004"), QStringLiteral("600195"), QStringLiteral("000154"), QStringLiteral("300034"),
          QStringLiteral("600001"), QStringLiteral("000002"), QStringLiteral("300003")},
         true},
    };
    const QString path = StockArray().filePath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        QDir(QFileInfo(path).path()).removeRecursively();
        ASSERT_TRUE(platform::makePrivateFolder(QFileInfo(path).path()));
        ASSERT_TRUE(platform::writeFileAtomically(path, platform::StringArrayArchive::archive(c.file)));
        const qsizetype before = server.requests().size();
        grid->getTheData(EUGrid::kSelfSelected, 0);
        // The grid's request among the main view's own (the bottom bar's indexes).
        QByteArray body;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto requests = server.requests();
                for (qsizetype i = before; i < requests.size(); ++i)
                    if (requests[i].funcId() == 4651)
                        body = requests[i].body;
                return !body.isEmpty();
            },
            support::kPatienceMs));
        ASSERT_GE(body.size(), 24);
        const qint32 count = qFromLittleEndian<quint16>(body.constData() + 22);
        Asked asked;
        for (qint32 k = 0; k < count && 24 + 24 * (k + 1) <= body.size(); ++k) {
            const QByteArray entry = body.mid(24 + 24 * k, 24);
            asked.append({qint32(qFromLittleEndian<quint16>(entry.constData())), entry.mid(2).left(entry.mid(2).indexOf('\0'))});
        }
        EXPECT_EQ(asked, c.asked);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !grid->gridArray.isEmpty(); }, support::kPatienceMs));
        EXPECT_EQ(pageCodes(), c.shown);
        for (int row = 0; row < c.shown.size(); ++row)
            EXPECT_EQ(grid->cellText(row, 1), c.shown[row]) << row;
        // What the user reads of a file with a bad entry: where its bytes are, and the other entries still listed.
        EXPECT_EQ(QDir(QFileInfo(path).path()).entryList({QStringLiteral("VOV.rtf.unreadable-*")}).size(), c.setAside ? 1 : 0);
        EXPECT_EQ(alerts.size(), c.setAside ? 1 : 0) << alerts.join(QLatin1Char('\n')).toStdString();
        StockArray again;
        QStringList kept = c.file;
        kept.removeAll(QString());
        if (c.setAside) {
            EXPECT_EQ(again.readData(), kept);
        }
    }
}

// The page on show asked again (the refresh after a time-out) stays on screen until the new one comes, and a double
// click on one of its rows meanwhile opens that stock; the new page then takes its place. A request for another
// page, order or category, and a reload that fails, leave none of the rows before.
TEST_F(QuoteGrid, AReloadKeepsThePageOnScreenUntilTheNewOneComes)
{
    host.resize(1000, 600);
    grid->resize(1000, 600);
    host.show();
    ASSERT_NO_FATAL_FAILURE(load(6, 0));
    ASSERT_GE(grid->gridArray.size(), 5);
    const QStringList shown = pageCodes();
    // The rows held are marked, so that the new page is told from them.
    for (SinHqInfo& hq : grid->gridArray)
        hq.gpname = QStringLiteral("旧") + hq.gpname;
    const QString code = grid->gridArray[3].gpcode;
    const qint32 market = grid->gridArray[3].setcode;

    peers::ReplyPlan late;
    late.delayMs = 1500;
    server.planRepliesFor(4652, {late});
    const qsizetype asked = server.requests().size();
    grid->getTheData(-1, -1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() > asked; }, 20000));
    EXPECT_EQ(pageCodes(), shown);
    EuTableView* table = fixedTable();
    ASSERT_EQ(table->model()->rowCount(), shown.size());
    // The row is drawn: its code in the picture of the grid.
    const QRect cell = table->visualRect(table->model()->index(3, 1))
                           .translated(table->viewport()->mapTo(grid, QPoint(0, 0)));
    const QImage picture = grid->grab().toImage();
    int ink = 0;
    for (int x = cell.left(); x <= cell.right(); ++x)
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            ink += qGray(picture.pixel(x, y)) > 128;
    EXPECT_GT(ink, 5) << "row 3 is blank while the page is asked again";
    process.opened.clear();
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center() - table->viewport()->mapTo(grid, QPoint(0, 0)));
    EXPECT_EQ(process.opened, QStringList{QStringLiteral("hq %1 %2 6001 -1 -1").arg(code).arg(market)});
    // The new page replaces the rows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !grid->gridArray.isEmpty() && !grid->gridArray[0].gpname.startsWith(u'旧'); },
                                20000));
    EXPECT_EQ(pageCodes(), shown);

    struct Case {
        const char* name;
        std::function<void()> ask;
    };
    const Case cases[] = {
        {"another category", [&] { grid->getTheData(8, -1); }},
        {"another order", [&] { grid->tableViewDidClickTableColumn(5); }},
        {"the next page", [&] { grid->showNextPage(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(load(6, 0));
        server.planRepliesFor(4652, {late});
        c.ask();
        EXPECT_TRUE(grid->gridArray.isEmpty());
        EXPECT_EQ(fixedTable()->model()->rowCount(), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !grid->gridArray.isEmpty(); }, 20000));
    }
    // A reload answered with a body the client cannot read fails at once: the rows of the page before go.
    ASSERT_NO_FATAL_FAILURE(load(6, 0));
    server.planRepliesFor(4652, {peers::faultPlan(peers::QuoteFault::Unreadable)});
    const qsizetype before = server.requests().size();
    grid->getTheData(-1, -1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() > before && grid->gridArray.isEmpty(); }, 20000))
        << pageCodes().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(fixedTable()->model()->rowCount(), 0);
}

TEST_F(QuoteGrid, PageSizeFollowsTheHeight)
{
    EXPECT_EQ(grid->gridInfo.wantnum, 21);
    fakePage(3);
    grid->gridInfo.startxh = 42;
    grid->setFrame(QRect(0, 0, 1000, 600));
    EXPECT_EQ(grid->gridInfo.wantnum, 20); // trunc(562 / 27)
    EXPECT_EQ(grid->gridInfo.startxh, 42);
    EXPECT_TRUE(grid->gridArray.isEmpty()); // asked again
    fakePage(3);
    grid->setFrame(QRect(0, 0, 1000, 600));
    EXPECT_EQ(grid->gridArray.size(), 3); // the same size: nothing asked
    EXPECT_EQ(scrollingTable()->geometry(), QRect(237, 0, 1000 - 239, 580));
    EXPECT_EQ(fixedTable()->geometry(), QRect(2, 0, 237, 580));
}

TEST_F(QuoteGrid, CellTexts)
{
    const auto with = [](auto change) {
        SinHqInfo hq;
        hq.gpcode = QStringLiteral("600001");
        hq.gpname = QStringLiteral("青禾科技");
        hq.setcode = 1;
        hq.dataPre = 2;
        change(hq);
        return hq;
    };
    struct Case {
        SinHqInfo hq;
        int column;
        const char* text;
    };
    const Case cases[] = {
        {with([](SinHqInfo& h) { h.dataPre = 3; h.closeP = 1.5f; }), 4, "1.500"},
        {with([](SinHqInfo& h) { h.dataPre = 99; h.closeP = 1.5f; }), 8, "1.500000"}, // clamped to 6
        {with([](SinHqInfo& h) { h.closeP = 0; }), 4, "－"},
        {with([](SinHqInfo&) {}), 3, "－"},
        {with([](SinHqInfo&) {}), 5, "－"},
        {with([](SinHqInfo& h) { h.buyP = {QStringLiteral("10.0")}; }), 3, "0.00%"},
        {with([](SinHqInfo& h) { h.zaf = 1.234f; h.nowP = 10; }), 3, "1.23%"},
        {with([](SinHqInfo& h) { h.volume = 100000; }), 9, "100000"},
        {with([](SinHqInfo& h) { h.volume = 100001; }), 9, "10.0万"},
        {with([](SinHqInfo& h) { h.amount = 100000000; }), 15, "10000.0万"},
        {with([](SinHqInfo& h) { h.amount = 150000000; }), 15, "1.50亿"},
        {with([](SinHqInfo& h) { h.J_zgb = 250000; }), 17, "25.00亿"},
        {with([](SinHqInfo& h) { h.J_zgb = 5000; }), 17, "5000万"},
        {with([](SinHqInfo& h) { h.J_zgb = 0; }), 17, "-"},
        {with([](SinHqInfo& h) { h.ActiveCapital = 8000; h.J_zgb = 250000; }), 18, "8000万"},
        {with([](SinHqInfo& h) { h.J_zsz = 2500000; }), 19, "250亿"},
        {with([](SinHqInfo& h) { h.J_zsz = 250000; }), 19, "25.0亿"},
        {with([](SinHqInfo& h) { h.J_zsz = 25000; }), 19, "2.50亿"},
        {with([](SinHqInfo& h) { h.J_zsz = 500; }), 19, "500万"},
        {with([](SinHqInfo& h) { h.zsflag = 1; h.buyP = {QStringLiteral("9")}; }), 6, "-"},
        {with([](SinHqInfo& h) { h.zsflag = 1; }), 7, "-"},
        {with([](SinHqInfo& h) { h.zsflag = 1; h.inside = 5; }), 21, "-"},
        {with([](SinHqInfo& h) { h.zsflag = 1; }), 22, "-"},
        {with([](SinHqInfo& h) { h.zsflag = 1; h.liangbi = 2; }), 10, "－"},
        {with([](SinHqInfo& h) { h.zsflag = 1; h.ActiveCapital = 9; }), 11, "－"},
        {with([](SinHqInfo& h) { h.zsflag = 1; h.J_syl = 9; }), 20, "－"},
        {with([](SinHqInfo& h) { h.J_syl = 0; }), 20, "-"},
        {with([](SinHqInfo& h) { h.J_syl = 12.34f; }), 20, "12.3"},
        {with([](SinHqInfo& h) { h.buyP = {QStringLiteral("0")}; }), 6, "－"},
        {with([](SinHqInfo& h) { h.sellP = {QStringLiteral("10.5")}; }), 7, "10.50"},
        {with([](SinHqInfo& h) { h.outside = 250000; }), 22, "25.0万"},
        {with([](SinHqInfo& h) { h.inside = 900; }), 21, "900"},
        {with([](SinHqInfo& h) { h.ActiveCapital = 1; h.exchange = 1.5f; }), 11, "1.50%"},
        {with([](SinHqInfo& h) { h.nowP = 10; h.zef = 3.456f; }), 16, "3.46%"},
        {with([](SinHqInfo& h) { h.openP = 9; }), 12, "－"},
        {with([](SinHqInfo& h) { h.nowP = 10; h.maxP = 11; }), 13, "11.00"},
        {with([](SinHqInfo&) {}), 23, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EUGrid::recordText(c.hq, c.column, false), QString::fromUtf8(c.text)) << c.column << " " << c.text;

    // Names with their marks.
    struct Name {
        const char* name;
        qint32 flags;
        bool star;
        const char* shown;
    };
    const Name names[] = {{"科创A", 0x2, true, "科创A K R"}, {"股A", 0x2, false, "股A R"},
                          {"N新股", 0x800, true, "N新股 K"},  {"N新股", 0x800, false, "N新股"},
                          {"新股", 0x802, true, "新股 K N"},  {"新股", 0x800, false, "新股 N"},
                          {"科创B", 0, true, "科创B K"},      {"股B", 0, false, "股B"}};
    for (const Name& n : names) {
        SinHqInfo hq;
        hq.gpname = QString::fromUtf8(n.name);
        hq.zqflag = n.flags;
        EXPECT_EQ(EUGrid::nameWithMarks(hq, n.star), QString::fromUtf8(n.shown));
    }
    // Rows: the number counts from the page start; a STAR code gets its mark from the security kind.
    grid->gridInfo.startxh = 40;
    grid->gridArray = {with([](SinHqInfo& h) { h.gpcode = QStringLiteral("688001"); h.gpname = QStringLiteral("科创"); h.zqflag = 2; })};
    EXPECT_EQ(grid->cellText(0, 0), QStringLiteral("41"));
    EXPECT_EQ(grid->cellText(0, 2), QStringLiteral("科创 K R"));
    EXPECT_EQ(grid->cellText(1, 0), QString());
}

TEST_F(QuoteGrid, CellColours)
{
    const QColor red(Qt::red), white(Qt::white), green = EUGrid::greenColor(), grey = EUGrid::greyColor();
    const auto with = [](auto change) {
        SinHqInfo hq;
        hq.gpcode = QStringLiteral("600001");
        hq.closeP = 10;
        change(hq);
        return hq;
    };
    struct Case {
        SinHqInfo hq;
        int column;
        QColor colour;
    };
    const Case cases[] = {
        {with([](SinHqInfo& h) { h.nowP = 0; h.closeP = 1.5f; }), 4, grey},
        {with([](SinHqInfo& h) { h.nowP = 11; }), 4, red},
        {with([](SinHqInfo& h) { h.nowP = 9; }), 4, green},
        {with([](SinHqInfo& h) { h.nowP = 10; }), 4, white},
        {with([](SinHqInfo&) {}), 3, grey},
        {with([](SinHqInfo&) {}), 5, grey},
        {with([](SinHqInfo& h) { h.buyP = {QStringLiteral("10.0")}; }), 3, white},
        {with([](SinHqInfo& h) { h.nowP = 10; h.zaf = 0.0005f; }), 3, white}, // not above 0.001
        {with([](SinHqInfo& h) { h.nowP = 10; h.zaf = 0.0005f; }), 5, red},   // above 0
        {with([](SinHqInfo& h) { h.nowP = 9; h.zaf = -1; }), 3, green},
        {with([](SinHqInfo& h) { h.buyP = {QStringLiteral("10.5")}; }), 6, red},
        {with([](SinHqInfo& h) { h.sellP = {QStringLiteral("9.5")}; }), 7, green},
        {with([](SinHqInfo& h) { h.sellP = {QStringLiteral("0")}; }), 7, grey},
        {with([](SinHqInfo& h) { h.zsflag = 1; h.buyP = {QStringLiteral("10.5")}; }), 6, grey},
        {with([](SinHqInfo&) {}), 9, EUGrid::volumeColor()},
        {with([](SinHqInfo&) {}), 15, EUGrid::volumeColor()},
        {with([](SinHqInfo& h) { h.liangbi = 0.9f; }), 10, green},
        {with([](SinHqInfo& h) { h.liangbi = 1; }), 10, red},
        {with([](SinHqInfo& h) { h.ActiveCapital = 1; }), 11, white},
        {with([](SinHqInfo&) {}), 11, grey},
        {with([](SinHqInfo& h) { h.nowP = 10; h.openP = 11; }), 12, red},
        {with([](SinHqInfo& h) { h.nowP = 10; h.minP = 9; }), 14, green},
        {with([](SinHqInfo& h) { h.maxP = 11; }), 13, grey},
        {with([](SinHqInfo&) {}), 16, grey},
        {with([](SinHqInfo& h) { h.zsflag = 1; }), 20, grey},
        {with([](SinHqInfo&) {}), 21, green},
        {with([](SinHqInfo&) {}), 22, red},
        {with([](SinHqInfo&) {}), 19, white},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EUGrid::recordColor(c.hq, c.column, false), c.colour) << c.column;
    EXPECT_EQ(EUGrid::recordColor(with([](SinHqInfo&) {}), 2, true), EUGrid::selfSelectedColor());
    // Column 23 keeps the table's own colour.
    grid->gridArray = {with([](SinHqInfo&) {})};
    EXPECT_FALSE(grid->cellColor(0, 23).has_value());
}

TEST_F(QuoteGrid, KeysWheelAndClicks)
{
    fakePage(20);
    grid->gridInfo.wantnum = 20;
    grid->selectIndex = 0;
    press(Qt::Key_Up);
    EXPECT_EQ(grid->selectIndex, 19);
    EXPECT_EQ(grid->gpcode, QStringLiteral("600029"));
    press(Qt::Key_Down);
    EXPECT_EQ(grid->selectIndex, 0);
    press(Qt::Key_Return);
    press(Qt::Key_F10);
    grid->doubleClick(2, 3);
    grid->doubleClick(1, 20); // past the page
    EXPECT_EQ(process.opened, (QStringList{QStringLiteral("hq 600010 1 6001 -1 -1"),
                                           QStringLiteral("hq 600010 1 6006 -1 -1"),
                                           QStringLiteral("hq 600013 1 6001 -1 -1")}));
    // Clicks select; one outside the rows does nothing.
    grid->singleClick(1, 5);
    EXPECT_EQ(grid->selectIndex, 5);
    EXPECT_EQ(grid->selectionBar(), QRect(2, 18 + 5 * 27, 996, 27));
    grid->singleClick(2, -1);
    EXPECT_EQ(grid->selectIndex, 5);

    // The wheel pages beyond half a notch, either way.
    struct Wheel {
        double delta;
        qint32 start;
    };
    grid->totalNum = 100;
    const Wheel wheels[] = {{0.3, 0}, {-0.3, 0}, {0.6, 20}, {-0.6, 0}, {-0.6, 80}};
    grid->gridInfo.startxh = 0;
    for (const Wheel& w : wheels) {
        fakePage(20);
        grid->totalNum = 100;
        scrollingTable()->scrollWheel(w.delta);
        EXPECT_EQ(grid->gridInfo.startxh, w.start) << w.delta;
    }
    // A real notch of the wheel on the fixed table.
    fakePage(20);
    grid->totalNum = 100;
    grid->gridInfo.startxh = 0;
    QWheelEvent notch(QPointF(10, 40), QPointF(10, 40), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(fixedTable()->viewport(), &notch);
    EXPECT_EQ(grid->gridInfo.startxh, 20);

    // Ctrl with the arrows pages; on an empty page nothing happens.
    fakePage(20);
    grid->totalNum = 100;
    grid->gridInfo.startxh = 20;
    press(Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(grid->gridInfo.startxh, 0);
    grid->gridArray.clear();
    grid->gridInfo.startxh = 20;
    press(Qt::Key_Down, Qt::ControlModifier);
    press(Qt::Key_Down);
    EXPECT_EQ(grid->gridInfo.startxh, 20);
    // The bracket keys and the page keys.
    const struct {
        int key;
        qint32 start;
    } pages[] = {{Qt::Key_BracketRight, 40}, {Qt::Key_PageDown, 60}, {Qt::Key_BracketLeft, 40}, {Qt::Key_PageUp, 20}};
    for (const auto& p : pages) {
        fakePage(20);
        grid->totalNum = 100;
        press(p.key);
        EXPECT_EQ(grid->gridInfo.startxh, p.start) << p.key;
    }
}

TEST_F(QuoteGrid, RowMenuAndCategoryControls)
{
    const QStringList titles = [this] {
        QStringList list;
        for (QAction* a : rowMenu()->actions())
            list << (a->isSeparator() ? QStringLiteral("|") : a->text());
        return list;
    }();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("打开\t\tF5"), QStringLiteral("基本资料       F10"),
                                   QStringLiteral("|"), QStringLiteral("上一页\t\tctrl+["),
                                   QStringLiteral("下一页\t\tctrl+]"), QStringLiteral("|"),
                                   QStringLiteral("加入自选\tCtrl+Z")}));
    fakePage(5);
    grid->rightMenu(1); // no row right-clicked: nothing
    EXPECT_TRUE(process.opened.isEmpty());
    fixedTable()->setClickedRow(2);
    grid->rightMenu(1);
    EXPECT_EQ(grid->selectIndex, 2);
    // 基本资料 opens the row right-clicked, not the stock the grid had before.
    grid->gpcode = QStringLiteral("600099");
    grid->setcode = 1;
    grid->rightMenu(2);
    EXPECT_EQ(process.opened,
              (QStringList{QStringLiteral("hq 600012 1 6001 -1 -1"), QStringLiteral("hq 600012 1 6006 -1 -1")}));
    // The category controls ask the main view for the grid with the category.
    process.opened.clear();
    grid->domainMenu(EUGrid::kSelfSelected);
    const QList<QAbstractButton*> categoryButtons = namedControls<QAbstractButton>(*grid, "categoryButtons");
    categoryButtons[3]->click(); // "创业"
    EXPECT_EQ(process.opened, (QStringList{QStringLiteral("hq  1 6004 100 0"), QStringLiteral("hq  1 6004 14 -1")}));
    int on = 0;
    for (QAbstractButton* button : categoryButtons)
        on += button->isChecked();
    EXPECT_EQ(on, 1);
    EXPECT_TRUE(categoryButtons[3]->isChecked());
}

// The page refreshed while the row menu is up may be in another order (sorted by a moving column): the menu acts
// on the stock right-clicked where it is now, and on no other when it left the page; paging still pages.
TEST_F(QuoteGrid, TheRowMenuActsOnTheStockRightClickedThoughARefreshMovedIt)
{
    grid->resize(1000, 600);
    host.show();
    ASSERT_NO_FATAL_FAILURE(load(6, 0));
    ASSERT_GE(grid->gridArray.size(), 5);
    const auto rightClick = [&](int row) {
        EuTableView* table = fixedTable();
        const QPoint at(5, table->rowViewportPosition(row) + 2);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, table->viewport()->mapToGlobal(at));
        QApplication::sendEvent(table->viewport(), &event);
        if (QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
            menu->close();
        ASSERT_EQ(table->clickedRow(), row);
    };
    const QString code = grid->gridArray[2].gpcode;
    const qint32 market = grid->gridArray[2].setcode;
    ASSERT_NO_FATAL_FAILURE(rightClick(2));
    std::reverse(grid->gridArray.begin(), grid->gridArray.end());
    process.opened.clear();
    grid->rightMenu(2);
    EXPECT_EQ(process.opened, QStringList{QStringLiteral("hq %1 %2 6006 -1 -1").arg(code).arg(market)});
    EXPECT_EQ(grid->gridArray.value(grid->selectIndex).gpcode, code);

    ASSERT_NO_FATAL_FAILURE(rightClick(1));
    grid->gridArray.removeAt(1);
    process.opened.clear();
    grid->rightMenu(1);
    EXPECT_TRUE(process.opened.isEmpty()) << process.opened.join(QLatin1Char(' ')).toStdString();

    ASSERT_NO_FATAL_FAILURE(rightClick(1));
    grid->gridArray.removeAt(1);
    const qint32 start = grid->gridInfo.startxh;
    grid->totalNum = 1000;
    grid->rightMenu(4);
    EXPECT_GT(grid->gridInfo.startxh, start);
}

// Another program leaves a damaged list and the disk is full: the stock the user adds is refused, and the user reads
// why once: the damaged file kept as it is and the full disk, in one message (the add's read and its save each
// said the full disk before).
TEST_F(QuoteGrid, AnAddThatFailsOnAFullDiskIsToldOnce)
{
    SmallDisk disk(256 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "no small file system can be mounted here";
    platform::UserFolders::setRoot(QString::fromStdString(disk.path("home")));
    CountingMainView view(QRect(0, 0, 1000, 600), &hub);
    grid->setOperVOVDelegate(&view);
    fakePage(3);
    grid->selectIndex = 1;
    press(Qt::Key_Z);
    const QString path = StockArray().filePath();
    ASSERT_EQ(platform::readWholeFile(path), platform::StringArrayArchive::archive({QStringLiteral("1600011")}));
    const QByteArray damaged =
        platform::StringArrayArchive::archive({QStringLiteral("1600011"), QString(), QStringLiteral("0000001")});
    ASSERT_TRUE(platform::writeFileAtomically(path, damaged));
    disk.fill();
    alerts.clear();
    grid->selectIndex = 2;
    press(Qt::Key_Z);
    const QString full = platform::saveFailureText(QStringLiteral("自选股"), ENOSPC);
    ASSERT_EQ(alerts.size(), 1) << alerts.join(u'|').toStdString();
    EXPECT_EQ(alerts[0].count(full), 1) << alerts[0].toStdString();
    EXPECT_TRUE(alerts[0].contains(path) && alerts[0].contains(QStringLiteral("已原样保留"))) << alerts[0].toStdString();
    EXPECT_FALSE(view.stockIsIn(QStringLiteral("600012"), 1));
    EXPECT_EQ(platform::readWholeFile(path), damaged);
    disk.release();
    grid->setOperVOVDelegate(mainView);
}

TEST_F(QuoteGrid, AddingAndDeletingSelfSelectedStocks)
{
    fakePage(3);
    grid->selectIndex = 1;
    press(Qt::Key_Z);
    press(Qt::Key_Z);
    EXPECT_EQ(alerts, (QStringList{QStringLiteral("股600011(600011)已成功加入自选股"),
                                   QStringLiteral("股600011(600011)已存在自选股中")}));
    EXPECT_EQ(grid->cellColor(1, 2), EUGrid::selfSelectedColor());
    StockArray file;
    EXPECT_EQ(StockArray().readData(), QStringList{QStringLiteral("1600011")});

    // A folder put in the list's place meanwhile: the user is told of it as at start, and the save that would
    // replace it fails: the stock is not claimed as added and stays out of the list; the user reads why, in the
    // add's one message.
    const QString path = file.filePath();
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/keep")));
    alerts.clear();
    grid->selectIndex = 2;
    press(Qt::Key_Z);
    ASSERT_EQ(alerts.size(), 1) << alerts.join(u'|').toStdString();
    EXPECT_TRUE(alerts[0].contains(path) && alerts[0].contains(QStringLiteral("已原样保留"))) << alerts[0].toStdString();
    EXPECT_TRUE(alerts[0].endsWith(platform::saveFailureText(QStringLiteral("自选股"), CLIB_ENOTREGULAR)))
        << alerts[0].toStdString();
    EXPECT_FALSE(mainView->stockIsIn(QStringLiteral("600012"), 1));
    ASSERT_TRUE(QDir(path).removeRecursively());
    // The folder took none of the list's stocks, and the list missing now is written again from the one shown: the
    // stock is listed still.
    alerts.clear();
    grid->selectIndex = 1;
    press(Qt::Key_Z);
    EXPECT_EQ(alerts, QStringList{QStringLiteral("股600011(600011)已存在自选股中")});
    EXPECT_EQ(StockArray().readData(), QStringList{QStringLiteral("1600011")});

    // Deleting asks first, on the self-selected page only; a refused question changes nothing.
    grid->gridInfo.grid_domain = EUGrid::kSelfSelected;
    grid->selectIndex = 1;
    alerts.clear();
    answer = 0;
    press(Qt::Key_Delete);
    EXPECT_TRUE(mainView->stockIsIn(QStringLiteral("600011"), 1));
    answer = 1;
    press(Qt::Key_Backspace);
    EXPECT_FALSE(mainView->stockIsIn(QStringLiteral("600011"), 1));
    // A failed deletion says so.
    fakePage(3);
    grid->selectIndex = 1;
    press(Qt::Key_Delete);
    EXPECT_EQ(alerts, (QStringList{QStringLiteral("是否删除自选股股600011(600011)"),
                                   QStringLiteral("是否删除自选股股600011(600011)"),
                                   QStringLiteral("自选股股600011(600011)已成功删除"),
                                   QStringLiteral("是否删除自选股股600011(600011)"),
                                   QStringLiteral("自选股股600011(600011)删除失败")}));
    // On a market page the delete keys do nothing.
    alerts.clear();
    grid->gridInfo.grid_domain = 6;
    press(Qt::Key_Delete);
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(QuoteGrid, RepliesThatChangeNothing)
{
    fakePage(3);
    grid->selectIndex = 2;
    HqResultData failed;
    failed.resultStat = 0;
    failed.resultData = QByteArray(42, '\0');
    grid->OnReceiveData(4652, 1, failed);
    EXPECT_EQ(grid->gridArray.size(), 3);
    // Off screen: ignored.
    grid->setParent(nullptr);
    HqResultData empty;
    empty.resultStat = 1;
    empty.resultData = QByteArray(42, '\0');
    grid->OnReceiveData(4652, 1, empty);
    EXPECT_EQ(grid->gridArray.size(), 3);
    grid->setParent(&host);
    // Cut before its row count: ignored.
    HqResultData cut = empty;
    cut.resultData.chop(1);
    grid->OnReceiveData(4652, 1, cut);
    EXPECT_EQ(grid->gridArray.size(), 3);
    // A short reply: the rows it holds whole; none here, so the page empties and nothing is selected.
    grid->OnReceiveData(4652, 1, empty);
    EXPECT_TRUE(grid->gridArray.isEmpty());
    EXPECT_EQ(grid->selectIndex, -1);
    EXPECT_TRUE(grid->selectionBar().isEmpty());
}

TEST_F(QuoteGrid, PageGrabShowsTheServersQuotes)
{
    host.resize(1000, 600);
    grid->resize(1000, 600);
    host.show();
    load(8, 0); // the STAR board
    // "代码" clicked twice: ascending code order, 688001 first with its voting-rights mark.
    const qsizetype before = server.requests().size();
    grid->tableViewDidClickTableColumn(1);
    grid->tableViewDidClickTableColumn(1);
    EXPECT_EQ(grid->gridInfo.sorttype, 2);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return server.requests().size() >= before + 2 && !grid->gridArray.isEmpty() &&
                   grid->gridArray[0].gpcode == QStringLiteral("688001");
        },
        support::kPatienceMs));
    QTest::qWait(50);
    ASSERT_EQ(grid->cellText(0, 1), QStringLiteral("688001"));
    EXPECT_TRUE(grid->cellText(0, 2).endsWith(QStringLiteral(" K R")));
    const peers::MarketQuote* q = quotes.find(1, "688001");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(grid->cellText(0, 8), QString::asprintf("%.2f", double(q->close)));
    EXPECT_EQ(grid->cellText(0, 4), QString::asprintf("%.2f", double(q->now)));
    grid->selectIndex = 1;
    const QImage picture = grid->grab().toImage();
    ASSERT_TRUE(picture.save(QStringLiteral("quote_grid.png")));

    // What the tables show for the first row: the code and the price in the colour of the change.
    const QModelIndex code = fixedTable()->model()->index(0, 1);
    EXPECT_EQ(code.data().toString(), QStringLiteral("688001"));
    const QModelIndex price = scrollingTable()->model()->index(0, 1);
    const QColor expected = q->now > q->close ? QColor(Qt::red) : q->now < q->close ? EUGrid::greenColor() : QColor(Qt::white);
    EXPECT_EQ(price.data(Qt::ForegroundRole).value<QColor>(), expected);
    // In the picture: black ground, the blue bar behind row 1, the price's colour inside its cell, and the sort
    // image in the "代码" header.
    EXPECT_EQ(picture.pixelColor(3, 18 + 27 * 5 + 13), QColor(Qt::black));
    EXPECT_EQ(picture.pixelColor(236, 18 + 27 + 2), QColor(Qt::blue));
    const QRect cell =
        scrollingTable()->visualRect(price).translated(scrollingTable()->viewport()->mapTo(grid, QPoint(0, 0)));
    int coloured = 0;
    for (int x = cell.left(); x <= cell.right(); ++x)
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            coloured += picture.pixelColor(x, y) == expected;
    EXPECT_GT(coloured, 5);
    EXPECT_EQ(fixedTable()->header()->indicatorImage(1), kivBundleImage(QStringLiteral("sortDown")));
    const QImage header = fixedTable()->header()->grab().toImage();
    const QRect section(fixedTable()->header()->sectionViewportPosition(1), 0, 72, 18);
    const QImage plain = [&] {
        fixedTable()->header()->setIndicatorImage(1, QImage());
        return fixedTable()->header()->grab().toImage();
    }();
    EXPECT_NE(header.copy(section), plain.copy(section));
}
