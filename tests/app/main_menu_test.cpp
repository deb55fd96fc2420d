// The main menu: its items and tags, the screen request of every tag, the trade menu by login state and its
// actions, the service and help menus by firm, the marks of the category and ranking menus, and a damaged or
// missing trade function tree.

#include "AppFixture.h"
#include "support/Patience.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <functional>

namespace {

// Every item of a menu tree that carries a tag, depth first.
void collect(QMenu* menu, QList<QAction*>& items)
{
    // An action that opens a submenu is not collected itself, only the leaves beneath it, so 沪深分类
    // never appears in the list. Separators are dropped, but an item without a tag is still kept.
    for (QAction* action : menu->actions()) {
        if (action->menu())
            collect(action->menu(), items);
        else if (!action->isSeparator())
            items << action;
    }
}

QList<QAction*> allItems(QMenuBar* bar)
{
    // Top-level entries without a menu are passed over. The result follows the order of the menu
    // bar, which decides which item itemWithTag finds first.
    QList<QAction*> items;
    for (QAction* top : bar->actions())
        if (top->menu())
            collect(top->menu(), items);
    return items;
}

QAction* itemWithTag(QMenuBar* bar, qint32 tag)
{
    // An unset QVariant converts to 0, so asking for tag 0 could match an untagged item. The text
    // check keeps out entries that show nothing.
    for (QAction* item : allItems(bar))
        if (item->data().toInt() == tag && !item->text().isEmpty())
            return item;
    return nullptr;
}

QList<qint32> tagsOf(QMenu* menu)
{
    // Unlike collect, this does not descend into submenus and keeps one entry per action.
    // Separators and submenu holders that carry no data come out as 0, so positions in the result
    // match those in the menu.
    QList<qint32> tags;
    for (QAction* action : menu->actions())
        tags << action->data().toInt();
    return tags;
}

QMenu* topMenu(QMenuBar* bar, int index)
{
    // QList::value gives a null action for an index out of range, so a missing menu comes back as
    // nullptr instead of stopping the run. The tests use 1 to 3 for functions, quotes and
    // analysis, 4 for trade, and 5 onwards for the menus that depend on the firm.
    return bar->actions().value(index) ? bar->actions().value(index)->menu() : nullptr;
}

// The position of the item a menu shows marked; -1 for none.
int markedItem(const QMenu* menu)
{
    // The first checked action wins, so a second mark further down would go unnoticed. Separators
    // count towards the position.
    const QList<QAction*> items = menu->actions();
    for (int i = 0; i < items.size(); ++i)
        if (items[i]->isChecked())
            return i;
    return -1;
}

} // namespace

using MainMenu = AppFixture;

TEST_F(MainMenu, EveryScreenTagGivesItsRequest)
{
    launchToMainWindow();
    QMenuBar* bar = delegate->kivwindow->menuBar();
    // After the title, the fields follow the order of ScreenRequest behind its leading flag. An
    // empty code or a -1 is itself an expected value, not a field left out of the comparison.
    struct Case {
        qint32 tag;
        const char16_t* title; // the item that carries it, or none for tags of no item here
        QString code;
        qint32 setcode, typeID, one, two;
    };
    const QString pages = QStringLiteral("http://127.0.0.1:8978/public/common/html/");
    // Category rows put their number in the first parameter and ranking rows in the second: 7027
    // expects 8 and -1, while 7061 expects -1 and 14. Index rows carry a code and setcode as well,
    // so 7031 expects 999999 on setcode 1 with screen 6001.
    const Case cases[] = {
        {7000, u"报价分析", {}, -1, 6004, -1, -1},
        {7001, u"即时分析", {}, -1, 6001, 1, -1},
        {7002, u"技术分析", {}, -1, 6001, 2, -1},
        {7003, u"基本资料      F10", {}, -1, 6006, -1, -1},
        {7010, u"自选股\t\t F6", {}, -1, 6004, 100, -1},
        {7011, u"上证A股\t\t1", {}, -1, 6004, 0, -1},
        {7012, u"上证B股\t\t2", {}, -1, 6004, 1, -1},
        {7013, u"深证A股\t\t3", {}, -1, 6004, 2, -1},
        {7014, u"深证B股\t\t4", {}, -1, 6004, 3, -1},
        {7015, u"上证债券\t5", {}, -1, 6004, 4, -1},
        {7016, u"深证债券\t6", {}, -1, 6004, 5, -1},
        {7017, u"沪深A股\t\t7", {}, -1, 6004, 6, -1},
        {7018, u"沪深B股\t\t8", {}, -1, 6004, 7, -1},
        {7019, u"所有股票", {}, -1, 6004, 10, -1},
        {7020, u"所有指数", {}, -1, 6004, 11, -1},
        {7021, u"中小企业\t9", {}, -1, 6004, 12, -1},
        {7022, u"沪深权证\t11", {}, -1, 6004, 13, -1},
        {7023, u"创业板\t\t12", {}, -1, 6004, 14, -1},
        {7026, u"沪深基金", {}, -1, 6004, 9, -1},
        {7027, u"科创板        13", {}, -1, 6004, 8, -1},
        {7030, u"上证180走势", QStringLiteral("000010"), 1, 6001, 1, -1},
        {7031, u"上证综指走势\tF3", QStringLiteral("999999"), 1, 6001, 1, -1},
        {7032, u"上证A股走势", QStringLiteral("999998"), 1, 6001, 1, -1},
        {7033, u"上证B股走势", QStringLiteral("999997"), 1, 6001, 1, -1},
        {7034, u"深证100走势", QStringLiteral("399004"), 0, 6001, 1, -1},
        {7035, u"深证成份走势\tF4", QStringLiteral("399001"), 0, 6001, 1, -1},
        {7036, u"深证A股走势", QStringLiteral("399002"), 0, 6001, 1, -1},
        {7037, u"深证B股走势", QStringLiteral("399003"), 0, 6001, 1, -1},
        {7038, u"创业板指数", QStringLiteral("399006"), 0, 6001, 1, -1},
        {7039, u"中小企业指数", QStringLiteral("399005"), 0, 6001, 1, -1},
        {7040, u"沪深300指数", QStringLiteral("399300"), 0, 6001, 1, -1},
        {7061, u"涨幅排名", {}, -1, 6004, -1, 14},
        {7062, u"现价排名", {}, -1, 6004, -1, 6},
        {7065, u"成交量排名", {}, -1, 6004, -1, 9},
        {7067, u"换手率排名", {}, -1, 6004, -1, 36},
        {7071, u"成交金额排名", {}, -1, 6004, -1, 10},
        {7072, u"振幅排名", {}, -1, 6004, -1, 15},
        {7073, u"流通股本排名", {}, -1, 6004, -1, 37},
        {7074, u"总市值排名", {}, -1, 6004, -1, 39},
        {7075, u"市盈率排名", {}, -1, 6004, -1, 17},
        {7078, u"分类行情显示", {}, -1, 6004, -1, 0},
        {7106, nullptr, pages + QStringLiteral("czxd.html"), -1, 6007, -1, -1},
        {7107, nullptr, pages + QStringLiteral("mzsm.html"), -1, 6007, -1, -1},
        {7108, nullptr, pages + QStringLiteral("ffffwz.html"), -1, 6007, -1, -1},
        {7109, nullptr, pages + QStringLiteral("mmts.html"), -1, 6007, -1, -1},
    };
    for (const Case& c : cases) {
        // Clearing before each tag lets the size check below prove that this tag alone made
        // exactly one request.
        requests.clear();
        if (c.title) {
            // Triggering the item tests its connection as well as the tag handling, which a direct
            // menuClickTag call would skip. The assertion has to stop the test here because the
            // pointer is used next.
            QAction* item = itemWithTag(bar, c.tag);
            ASSERT_NE(item, nullptr) << c.tag;
            EXPECT_EQ(item->text(), QString::fromUtf16(c.title)) << c.tag;
            item->trigger();
        } else {
            // These tags still have to work without an item in this launch; 7106, for one, gets
            // its item in the help menu of firm 16.
            EXPECT_EQ(itemWithTag(bar, c.tag), nullptr) << c.tag;
            delegate->menuClickTag(c.tag);
        }
        // The size is asserted first because the next check reads element 0.
        ASSERT_EQ(requests.size(), 1) << c.tag;
        EXPECT_EQ(requests[0], (ScreenRequest{false, c.code, c.setcode, c.typeID, c.one,
                                                                       c.two, QString()}))
            << c.tag;
    }
    // Tags that mean nothing do nothing.
    requests.clear();
    // One comparison after the loop covers all the tags, since requests and opened pages pile up
    // in their lists. The tags tried are gaps between valid ones, the neighbours just past a range
    // such as 7079 and 7110, and the negative of a valid tag.
    const QString title = delegate->kivwindow->windowTitle();
    for (const qint32 tag : {0, 6999, 7004, 7024, 7050, 7079, 7110, -7000})
        delegate->menuClickTag(tag);
    EXPECT_TRUE(requests.isEmpty());
    EXPECT_EQ(delegate->kivwindow->windowTitle(), title);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(terminations, 0);
}

TEST_F(MainMenu, LayoutOfTheMenus)
{
    launchToMainWindow();
    QMenuBar* bar = delegate->kivwindow->menuBar();
    QMenu* functions = topMenu(bar, 1);
    QMenu* quotes = topMenu(bar, 2);
    QMenu* analysis = topMenu(bar, 3);
    // The pointers are used right after this, so a missing menu must end the test here.
    ASSERT_TRUE(functions && quotes && analysis);
    EXPECT_EQ(tagsOf(functions), (QList<qint32>{7000, 7001, 7002, 7003}));
    ASSERT_EQ(quotes->actions().size(), 3);
    EXPECT_EQ(quotes->actions()[1]->text(), QStringLiteral("沪深分类"));
    // The check is for the same menu object, not an equal one: marks set through coltMenu() and
    // sortMenu() are visible to the user only if those very menus hang in the bar.
    EXPECT_EQ(quotes->actions()[1]->menu(), delegate->mainMenu->coltMenu());
    EXPECT_EQ(quotes->actions()[2]->text(), QStringLiteral("栏目排名"));
    EXPECT_EQ(quotes->actions()[2]->menu(), delegate->mainMenu->sortMenu());
    // The order matters as well as the content. 7026 stands ninth and 7027 last, so a position
    // cannot be worked out from the tag, and the marks test relies on these positions.
    EXPECT_EQ(tagsOf(delegate->mainMenu->coltMenu()),
              (QList<qint32>{7011, 7012, 7013, 7014, 7015, 7016, 7017, 7018, 7026, 7019, 7020, 7021, 7022, 7023, 7027}));
    EXPECT_EQ(tagsOf(delegate->mainMenu->sortMenu()),
              (QList<qint32>{7078, 7061, 7062, 7065, 7067, 7071, 7072, 7073, 7074, 7075}));
    ASSERT_EQ(analysis->actions().size(), 3);
    QMenu* indices = analysis->actions()[0]->menu();
    ASSERT_NE(indices, nullptr);
    EXPECT_EQ(analysis->actions()[0]->text(), QStringLiteral("大盘走势"));
    EXPECT_TRUE(indices->actions()[4]->isSeparator());
    EXPECT_TRUE(indices->actions()[9]->isSeparator());
    // The two separators and eleven other entries make 13, and eleven is also the number of index
    // rows, 7030 to 7040, in the request table.
    EXPECT_EQ(indices->actions().size(), 13);
    // The first entry is the holder of the index submenu and not a screen item, so it is cut off
    // before comparing.
    EXPECT_EQ(tagsOf(analysis).mid(1), (QList<qint32>{7001, 7002}));
    // The key names in the titles bind no key.
    for (QAction* item : allItems(bar))
        EXPECT_TRUE(item->shortcut().isEmpty()) << item->text().toStdString();
}

TEST_F(MainMenu, TradeMenuFollowsTheTradeLogin)
{
    launchToMainWindow();
    QMenuBar* bar = delegate->kivwindow->menuBar();
    EXPECT_EQ(tagsOf(topMenu(bar, 4)), QList<qint32>{7100});
    EXPECT_EQ(topMenu(bar, 4)->actions()[0]->text(), QStringLiteral("交易登录\tF2"));

    // Not logged in: 7104 does nothing, 7005 shows the login window.
    delegate->menuClickTag(7104);
    // Hiding or showing the panel needs a trade login, and 7104 must not open the login window in
    // its place as 7005 does.
    EXPECT_FALSE(mainView()->tradeShowFlag);
    EXPECT_FALSE(delegate->loginWin->isVisible());
    delegate->menuClickTag(7005);
    EXPECT_TRUE(delegate->loginWin->isVisible());
    // The window is closed again so that its being visible at the end of the test can only come
    // from 7102.
    delegate->closeLogin();

    // The flag is set by hand, with no trade server involved; afterLogin then refills the menu and
    // shows the panel.
    hub().tradeLoginFlag = true;
    delegate->afterLogin();
    QMenu* trade = topMenu(bar, 4);
    EXPECT_EQ(tagsOf(trade), (QList<qint32>{7104, 7103, 7102, 7101}));
    QStringList titles;
    for (QAction* item : trade->actions())
        titles << item->text();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("显示/隐藏\tF2"), QStringLiteral("交易锁定"),
                                   QStringLiteral("切换用户"), QStringLiteral("退出交易")}));

    // 7104 and 7005 toggle the panel; 7103 locks.
    EXPECT_TRUE(mainView()->tradeShowFlag);
    // The panel is showing after the login, so the first toggle hides it and the 7005 that follows
    // brings it back.
    itemWithTag(bar, 7104)->trigger();
    EXPECT_FALSE(mainView()->tradeShowFlag);
    EXPECT_FALSE(mainView()->tradeView()->isVisible());
    delegate->menuClickTag(7005);
    EXPECT_TRUE(mainView()->tradeView()->isVisible());
    itemWithTag(bar, 7103)->trigger();
    EXPECT_TRUE(hub().clientinfos->m_blocking);

    // 7101 asks first: "取消" leaves the trade session alone, "确定" logs out and the menu goes back.
    alertAnswer = 0;
    itemWithTag(bar, 7101)->trigger();
    // Comparing the whole list also proves that 7104, 7005 and 7103 asked nothing before this.
    EXPECT_EQ(alerts, QStringList{QStringLiteral("你确定要退出交易系统吗？")});
    EXPECT_TRUE(hub().tradeLoginFlag);
    alertAnswer = 1;
    // The item is looked up afresh for each click, because the menu's contents are replaced when
    // the login state changes.
    itemWithTag(bar, 7101)->trigger();
    EXPECT_FALSE(hub().tradeLoginFlag);
    EXPECT_EQ(tagsOf(topMenu(bar, 4)), QList<qint32>{7100});

    // 7102: log out, then the login window.
    hub().tradeLoginFlag = true;
    // The logout above emptied the trade menu of its logged-in items, so it has to be rebuilt
    // before 7102 can be found. The alert answer is still 1, so a question raised on the way would
    // be confirmed.
    delegate->dealTradeMenu();
    itemWithTag(bar, 7102)->trigger();
    EXPECT_FALSE(hub().tradeLoginFlag);
    EXPECT_TRUE(delegate->loginWin->isVisible());
    EXPECT_EQ(delegate->modalSession, delegate->loginWin.get());
    EXPECT_EQ(terminations, 0);
}

// The trade menu used with the mouse as a user uses it: 退出交易 chosen from the open menu and confirmed, then the
// menu opened again draws its one item, and chosen again opens the trade login.
TEST_F(MainMenu, TheTradeMenuDrawsItsItemsAfterLeavingTradingFromIt)
{
    launchToMainWindow();
    QMenuBar* bar = delegate->kivwindow->menuBar();
    hub().tradeLoginFlag = true;
    delegate->afterLogin();
    delegate->kivwindow->activateWindow();
    QAction* top = bar->actions().value(4);
    ASSERT_TRUE(top && top->menu());
    // This pointer is used again after the logout, so the test also requires the same QMenu to be
    // refilled and not replaced by a new one.
    QMenu* trade = top->menu();
    // The click position is computed on every call, and the wait result is returned so that each
    // caller can assert that the menu really opened.
    const auto openTradeMenu = [&] {
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(top).center());
        return QTest::qWaitFor([&] { return trade->isVisible(); }, support::kPatienceMs);
    };
    ASSERT_TRUE(openTradeMenu());
    // value(3) gives null if the menu is too short, and the text check makes sure that the click
    // below lands on the leave item and no other.
    QAction* leave = trade->actions().value(3);
    ASSERT_TRUE(leave && leave->text() == QStringLiteral("退出交易"));
    // The answer must be in place before the click, since the question comes up while the click is
    // being handled.
    alertAnswer = 1;
    QTest::mouseClick(trade, Qt::LeftButton, {}, trade->actionGeometry(leave).center());
    // Both conditions are needed: the logout must have happened and the old popup must be gone, or
    // the next click on the bar would meet a menu that is still open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hub().tradeLoginFlag && !trade->isVisible(); }, support::kPatienceMs));
    QCoreApplication::processEvents();

    ASSERT_TRUE(openTradeMenu());
    ASSERT_EQ(tagsOf(trade), QList<qint32>{7100});
    const QRect item = trade->actionGeometry(trade->actions().first());
    // An empty rectangle would make the pixel loop count nothing and the click below miss, so it
    // is ruled out first.
    ASSERT_FALSE(item.isEmpty());
    // The item's text is drawn: dark pixels in its row.
    const QImage picture = trade->grab().toImage();
    // Each pixel with a grey value below 100, on a scale of 0 to 255, adds one. QRect::bottom()
    // and right() are the last row and column inside the rectangle, hence the inclusive bounds.
    int dark = 0;
    for (int y = item.top(); y <= item.bottom(); ++y)
        for (int x = item.left(); x <= item.right(); ++x)
            dark += qGray(picture.pixel(x, y)) < 100;
    // The threshold leaves room for a few stray dark pixels, while a row drawn without its text
    // should stay below it.
    EXPECT_GT(dark, 20);
    QTest::mouseClick(trade, Qt::LeftButton, {}, item.center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return delegate->loginWin->isVisible(); }, support::kPatienceMs));
}

TEST_F(MainMenu, WindowAndBrowserTags)
{
    launchToMainWindow();
    // The same tag enters and leaves full screen, so it is sent twice and the flag checked after
    // each.
    delegate->menuClickTag(7105);
    EXPECT_TRUE(delegate->myWindowsController->getFullScreenFlag());
    delegate->menuClickTag(7105);
    EXPECT_FALSE(delegate->myWindowsController->getFullScreenFlag());
    delegate->menuClickTag(7007);
    // Equality with a list of one also shows that the full-screen tag opened no page.
    EXPECT_EQ(opened, QList<QUrl>{kivMacAppDelegate::kOtcPage});
    delegate->menuClickTag(7100);
    EXPECT_TRUE(delegate->loginWin->isVisible());
    EXPECT_TRUE(requests.isEmpty()); // no screen request
}

TEST_F(MainMenu, ServiceAndHelpMenusByFirm)
{
    struct Case {
        qint16 firm;
        QStringList extra; // titles of the menus after 交易
    };
    const Case cases[] = {
        {22, {QStringLiteral("鹤鸣远航服务")}},
        {16, {QStringLiteral("帮助")}},
        {77, {}},
    };
    for (const Case& c : cases) {
        // The firm's menus are built once per start, so each firm needs a fresh application.
        // GoogleTest has already run SetUp before the body and runs TearDown after it, so this
        // pair keeps the calls balanced.
        TearDown();
        SetUp();
        launch();
        // The firm has to be set between launch and afterInit, because afterInit builds the menu
        // bar from it.
        hub().clientinfos->m_nQsbs = c.firm;
        delegate->afterInit();
        followRequests();
        QMenuBar* bar = delegate->kivwindow->menuBar();
        QStringList extra;
        // The first five entries, up to the trade menu at index 4, are common to all firms; what
        // remains is the firm's own, and nothing for 77.
        for (QAction* top : bar->actions().mid(5))
            extra << top->text();
        EXPECT_EQ(extra, c.extra) << c.firm;
        if (c.firm == 22) {
            QMenu* service = topMenu(bar, 5);
            ASSERT_EQ(service->actions().size(), 4);
            EXPECT_TRUE(service->actions()[2]->isSeparator());
            QAction* last = service->actions()[3];
            EXPECT_EQ(last->text(), QStringLiteral("客户服务"));
            EXPECT_EQ(last->data().toInt(), 3); // its own position in the list, past the separator
            last->trigger();
            EXPECT_EQ(requests.last(),
                      (ScreenRequest{false, QStringLiteral("http://127.0.0.1:8978/public/common/html/khfw.html"),
                                                 -1, 6007, -1, -1, QString()}));
            // An item whose entry is gone does nothing.
            const qsizetype before = requests.size();
            // The built item still carries 3, but the shortened list now ends at index 2, so the
            // handler has to check the position before reading the entry.
            delegate->serviceInfoArray.removeLast();
            last->trigger();
            EXPECT_EQ(requests.size(), before);
        }
        if (c.firm == 16) {
            QMenu* help = topMenu(bar, 5);
            EXPECT_EQ(tagsOf(help), QList<qint32>{7106});
            EXPECT_EQ(help->actions()[0]->text(), QStringLiteral("软件操作向导"));
        }
    }
}

TEST_F(MainMenu, CategoryAndRankingMarksFollowTheGrid)
{
    launchToMainWindow();
    KivMainMenu& menu = *delegate->mainMenu;
    // domain and sortType are the numbers that the category and ranking requests carry; colt and
    // sort are the expected positions in the two menus, with -1 for no mark.
    struct Step {
        qint32 domain, sortType;
        int colt, sort;
    };
    // In the first step, domain 8 belongs to 7027, at position 14 of the category menu, and sort
    // type 14 to 7061, at position 1 of the ranking menu.
    const Step steps[] = {
        {8, 14, 14, 1},   // 科创板, 涨幅
        {0, 0, 0, 0},     //
        {100, 6, -1, 2},  // the self-selected list has no category item: no category is marked
        {9, 99, 8, -1},   // a column without a ranking item: no ranking is marked
        {14, 17, 13, 9},  //
        {-5, 39, -1, 8},  //
        {7, 37, 7, 7},    //
    };
    // The steps share the same menus, so a -1 that follows a marked step also proves that the old
    // mark was taken away.
    for (const Step& s : steps) {
        delegate->dealSortSelect(s.domain, s.sortType);
        EXPECT_EQ(markedItem(menu.coltMenu()), s.colt) << s.domain;
        EXPECT_EQ(markedItem(menu.sortMenu()), s.sort) << s.sortType;
    }
    // Choosing 科创板 asks for domain 8; marking domain 8 marks that item.
    QAction* star = menu.coltMenu()->actions()[14];
    star->trigger();
    EXPECT_EQ(requests.last().pareOne, 8);
    // The mark is moved to another category first, so the final check cannot pass on a mark left
    // over from the click.
    delegate->dealSortSelect(0, -1);
    delegate->dealSortSelect(8, -1);
    EXPECT_TRUE(star->isChecked());
}

TEST_F(MainMenu, DamagedOrMissingTradeFunctionTreeGivesNoServices)
{
    struct Case {
        const char* name;
        QByteArray content; // empty: no file
        const char* logged;
    };
    // The first two cases fail before there is a tree to look into, and the warning names the
    // file; in the other two the file parses but holds no usable array, and the warning names the
    // key.
    const Case cases[] = {
        {"missing", {}, "tradeFuncInfo.plist"},
        {"malformed", "<plist><dict><key>service</key></dict>", "tradeFuncInfo.plist"},
        {"no service", "<plist><dict><key>other</key><array/></dict></plist>", "\"service\""},
        {"service not an array", "<plist><dict><key>service</key><string>x</string></dict></plist>", "\"service\""},
    };
    // qInstallMessageHandler takes a plain function pointer, so the lambda cannot capture
    // anything; a static list can be reached without capturing.
    static QStringList logged;
    for (const Case& c : cases) {
        QTemporaryDir resources;
        // The file object lives only in this block, so its destructor writes out and closes the
        // file before readServiceInfo opens it.
        if (!c.content.isEmpty()) {
            QFile file(QDir(resources.path()).filePath(QStringLiteral("tradeFuncInfo.plist")));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.content);
        }
        platform::Bundle::setResourceRoot(resources.path());
        logged.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext&, const QString& text) {
                if (type == QtWarningMsg)
                    logged << text;
            });
        // A leftover entry shows that a failed read empties the list instead of keeping the
        // previous services.
        delegate->serviceInfoArray = {QStringLiteral("stale")};
        delegate->readServiceInfo();
        // The handler is put back before any check, because a failing ASSERT returns at once and
        // would leave it installed for later tests.
        qInstallMessageHandler(previous);
        EXPECT_TRUE(delegate->serviceInfoArray.isEmpty()) << c.name;
        ASSERT_EQ(logged.size(), 1) << c.name;
        EXPECT_TRUE(logged[0].contains(QString::fromUtf8(c.logged))) << c.name << ": " << logged[0].toStdString();
    }
}
