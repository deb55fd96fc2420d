/*
 * Builds the menus that follow the application's own one and links their items, by integer tags,
 * to the main view. The tables of categories, rankings and indices drive both directions:
 * initFuncMenu creates items from them in table order and screenRequestForTag turns a tag back
 * into view arguments, while dealSortSelect looks up a table position and marks the item at the
 * same position in the menu. initFuncMenu has to run before dealTradeMenu and dealSortSelect can
 * have any effect. A click carries only its QAction to the handler, which reads the tag or the
 * service position from the action's data.
 */
#include "ui/shell/KivMainMenu.h"

#include "ui/kit/KivMenu.h"

#include <QActionGroup>
#include <QMenuBar>

#include <array>
#include <utility>

const QString KivMainMenu::kFunctionTitle = QStringLiteral("功能");
const QString KivMainMenu::kQuoteTitle = QStringLiteral("报价");
const QString KivMainMenu::kAnalysisTitle = QStringLiteral("分析");
const QString KivMainMenu::kTradeTitle = QStringLiteral("交易");
const QString KivMainMenu::kServiceTitle = QStringLiteral("鹤鸣远航服务");
const QString KivMainMenu::kHelpTitle = QStringLiteral("帮助");

namespace {

// The firm's web pages of tags 7106 to 7109.
const QString kFirmPages = QStringLiteral("http://127.0.0.1:8978/public/common/html/");

// Category menu: title, tag, market domain.
struct Category {
    const char16_t* title;
    qint32 tag;
    qint32 domain;
};
// The order here is the order of the menu, and a position is not a domain: domain 8 stands last,
// at position 14, and domain 9 at position 8. A separator or an extra item in that submenu would
// shift the positions that domainPositionFor gives.
constexpr std::array<Category, 15> kCategories{{
    {u"上证A股\t\t1", 7011, 0},   {u"上证B股\t\t2", 7012, 1},   {u"深证A股\t\t3", 7013, 2},
    {u"深证B股\t\t4", 7014, 3},   {u"上证债券\t5", 7015, 4},    {u"深证债券\t6", 7016, 5},
    {u"沪深A股\t\t7", 7017, 6},   {u"沪深B股\t\t8", 7018, 7},   {u"沪深基金", 7026, 9},
    {u"所有股票", 7019, 10},      {u"所有指数", 7020, 11},      {u"中小企业\t9", 7021, 12},
    {u"沪深权证\t11", 7022, 13},  {u"创业板\t\t12", 7023, 14},  {u"科创板        13", 7027, 8},
}};

// Ranking menu: title, tag, sort column type.
struct Ranking {
    const char16_t* title;
    qint32 tag;
    qint32 sortType;
};
// Each sort type occurs once, since sortPositionFor stops at the first match. The menu positions
// follow this order too, so a new row needs no other change to be shown and marked.
constexpr std::array<Ranking, 10> kRankings{{
    {u"分类行情显示", 7078, 0}, {u"涨幅排名", 7061, 14},     {u"现价排名", 7062, 6},   {u"成交量排名", 7065, 9},
    {u"换手率排名", 7067, 36},  {u"成交金额排名", 7071, 10}, {u"振幅排名", 7072, 15}, {u"流通股本排名", 7073, 37},
    {u"总市值排名", 7074, 39},  {u"市盈率排名", 7075, 17},
}};

// Index menu: title, tag, code, market (empty title: a separator).
struct IndexItem {
    const char16_t* title;
    qint32 tag;
    const char16_t* code;
    qint32 setcode;
};
constexpr std::array<IndexItem, 13> kIndices{{
    {u"上证180走势", 7030, u"000010", 1},
    {u"上证综指走势\tF3", 7031, u"999999", 1},
    {u"上证A股走势", 7032, u"999998", 1},
    {u"上证B股走势", 7033, u"999997", 1},
    {u"", 0, u"", 0},
    {u"深证100走势", 7034, u"399004", 0},
    {u"深证成份走势\tF4", 7035, u"399001", 0},
    {u"深证A股走势", 7036, u"399002", 0},
    {u"深证B股走势", 7037, u"399003", 0},
    {u"", 0, u"", 0},
    {u"创业板指数", 7038, u"399006", 0},
    {u"中小企业指数", 7039, u"399005", 0},
    {u"沪深300指数", 7040, u"399300", 0},
}};

QString text(const char16_t* s)
{
    return QString::fromUtf16(s);
}

} // namespace

// Makes the plain items of a filled menu checkable and mutually exclusive. It walks the actions
// present at the time of the call, so items added later could not be marked. The menu is the
// group's parent and deletes it with itself.
void KivPopUpButton::setMenu(QMenu* menu)
{
    m_menu = menu;
    m_group = new QActionGroup(menu);
    m_group->setExclusive(true);
    for (QAction* action : menu->actions()) {
        // Separators and items that open a submenu cannot be a selection, but they still count in
        // the index that selectItemAtIndex takes.
        if (action->isSeparator() || action->menu())
            continue;
        action->setCheckable(true);
        m_group->addAction(action);
    }
}

void KivPopUpButton::selectItemAtIndex(int index)
{
    if (!m_menu || index < 0 || index >= m_menu->actions().size())
        return;
    // The exclusive group unchecks the item marked before. setChecked does not emit triggered, so
    // marking an item to follow the grid does not call the click handler.
    m_menu->actions().at(index)->setChecked(true);
}

// An exclusive group keeps a click from unchecking its current item, but setChecked(false) from
// code does leave the group with none.
void KivPopUpButton::clearSelection()
{
    if (m_group && m_group->checkedAction())
        m_group->checkedAction()->setChecked(false);
}

// Fixed tags are tried first, then the three tables. Arguments a tag does not set are -1: 7011
// gives type 6004 with pareOne 0, 7061 gives type 6004 with paraTwo 14, and 7035 gives code
// 399001, setcode 0, type 6001 and pareOne 1. The trade tags 7100 to 7104 match nothing and give
// nullopt.
std::optional<KivMainMenu::ScreenRequest> KivMainMenu::screenRequestForTag(qint32 tag)
{
    switch (tag) {
    case 7000:
        return ScreenRequest{QString(), -1, 6004, -1, -1};
    case 7001:
        return ScreenRequest{QString(), -1, 6001, 1, -1};
    case 7002:
        return ScreenRequest{QString(), -1, 6001, 2, -1};
    case 7003:
        return ScreenRequest{QString(), -1, 6006, -1, -1};
    case 7010:
        return ScreenRequest{QString(), -1, 6004, 100, -1};
    case 7106:
        return ScreenRequest{kFirmPages + QStringLiteral("czxd.html"), -1, 6007, -1, -1};
    case 7107:
        return ScreenRequest{kFirmPages + QStringLiteral("mzsm.html"), -1, 6007, -1, -1};
    case 7108:
        return ScreenRequest{kFirmPages + QStringLiteral("ffffwz.html"), -1, 6007, -1, -1};
    case 7109:
        return ScreenRequest{kFirmPages + QStringLiteral("mmts.html"), -1, 6007, -1, -1};
    default:
        break;
    }
    for (const Category& c : kCategories)
        if (c.tag == tag)
            return ScreenRequest{QString(), -1, 6004, c.domain, -1};
    for (const Ranking& r : kRankings)
        if (r.tag == tag)
            return ScreenRequest{QString(), -1, 6004, -1, r.sortType};
    // Separator rows have tag 0; without the first test, tag 0 would yield a request with an empty
    // code.
    for (const IndexItem& i : kIndices)
        if (i.tag != 0 && i.tag == tag)
            return ScreenRequest{text(i.code), i.setcode, 6001, 1, -1};
    return std::nullopt;
}

// The result is a row of kRankings and, as the submenu is filled row by row, also the item's index
// there: sort type 14 gives 1. A sort type of -1 has no row and gives nullopt.
std::optional<int> KivMainMenu::sortPositionFor(qint32 sortType)
{
    for (size_t i = 0; i < kRankings.size(); ++i)
        if (kRankings[i].sortType == sortType)
            return int(i);
    return std::nullopt;
}

std::optional<int> KivMainMenu::domainPositionFor(qint32 domain)
{
    for (size_t i = 0; i < kCategories.size(); ++i)
        if (kCategories[i].domain == domain)
            return int(i);
    return std::nullopt;
}

KivMainMenu::KivMainMenu(QMenuBar* bar, TagHandler menuClick, TagHandler serviceClick, QObject* parent)
    : QObject(parent), m_bar(bar), m_menuClick(std::move(menuClick)), m_serviceClick(std::move(serviceClick))
{
}

QMenu* KivMainMenu::topMenu(const QString& title)
{
    // QMenuBar::addMenu does not take ownership of a menu, so the bar is made its parent here.
    QMenu* menu = new KivMenu(title, m_bar);
    m_bar->addMenu(menu);
    menu->menuAction()->setEnabled(true);
    return menu;
}

QAction* KivMainMenu::item(QMenu* menu, const QString& title, qint32 tag)
{
    // Key names after a tab are part of the title and bind no key: the main view handles the keys.
    QAction* action = menu->addAction(title);
    // The tag has to travel in the action's data because the handler receives nothing else.
    action->setData(tag);
    connect(action, &QAction::triggered, this, [this, action] {
        if (m_menuClick)
            m_menuClick(action);
    });
    return action;
}

void KivMainMenu::initFuncMenu(qint16 firmId, const QVariantList& services, bool tradeLogin)
{
    // With no bar, m_built stays false, so the flag is set only when the menus are really built.
    if (m_built || !m_bar)
        return;
    m_built = true;

    QMenu* functions = topMenu(kFunctionTitle);
    item(functions, QStringLiteral("报价分析"), 7000);
    item(functions, QStringLiteral("即时分析"), 7001);
    item(functions, QStringLiteral("技术分析"), 7002);
    item(functions, QStringLiteral("基本资料      F10"), 7003);

    QMenu* quotes = topMenu(kQuoteTitle);
    item(quotes, QStringLiteral("自选股\t\t F6"), 7010);
    QMenu* categories = new KivMenu(QStringLiteral("沪深分类"), quotes);
    quotes->addMenu(categories);
    for (const Category& c : kCategories)
        item(categories, text(c.title), c.tag);
    // Called after the loop, because setMenu only handles items that already exist.
    coltButton.setMenu(categories);
    QMenu* rankings = new KivMenu(QStringLiteral("栏目排名"), quotes);
    quotes->addMenu(rankings);
    for (const Ranking& r : kRankings)
        item(rankings, text(r.title), r.tag);
    sortButton.setMenu(rankings);

    QMenu* analysis = topMenu(kAnalysisTitle);
    QMenu* indices = new KivMenu(QStringLiteral("大盘走势"), analysis);
    analysis->addMenu(indices);
    for (const IndexItem& i : kIndices) {
        if (i.tag == 0)
            indices->addSeparator();
        else
            item(indices, text(i.title), i.tag);
    }
    item(analysis, QStringLiteral("分时走势图"), 7001);
    item(analysis, QStringLiteral("分析图"), 7002);

    // The trade menu must stay the fourth menu added here: dealTradeMenu finds it by index 4,
    // counting the application's menu as 0. The menus that depend on the firm come after it and so
    // do not move it.
    fillTradeMenu(topMenu(kTradeTitle), tradeLogin);

    if (firmId == 22) {
        QMenu* service = topMenu(kServiceTitle);
        for (int i = 0; i < services.size(); ++i) {
            const QString name = services[i].toMap().value(QStringLiteral("Name")).toString();
            if (name.isEmpty()) {
                service->addSeparator();
                continue;
            }
            QAction* action = service->addAction(name);
            // The position counts nameless entries as well, so it indexes the services list
            // directly: with the second of three names empty, the items carry 0 and 2.
            action->setData(i);
            connect(action, &QAction::triggered, this, [this, action] {
                if (m_serviceClick)
                    m_serviceClick(action);
            });
        }
    }
    if (firmId == 16)
        item(topMenu(kHelpTitle), QStringLiteral("软件操作向导"), 7106);
}

void KivMainMenu::fillTradeMenu(QMenu* menu, bool tradeLogin)
{
    // Clearing deletes the actions the menu owns, and their connections go with them, so refilling
    // leaves no duplicate items or handlers.
    menu->clear();
    if (tradeLogin) {
        item(menu, QStringLiteral("显示/隐藏\tF2"), 7104);
        item(menu, QStringLiteral("交易锁定"), 7103);
        item(menu, QStringLiteral("切换用户"), 7102);
        item(menu, QStringLiteral("退出交易"), 7101);
    } else {
        item(menu, QStringLiteral("交易登录\tF2"), 7100);
    }
}

void KivMainMenu::dealTradeMenu(bool tradeLogin)
{
    if (!m_bar)
        return;
    const QList<QAction*> tops = m_bar->actions();
    // The size test covers a bar whose menus are not built yet; the call then does nothing, and
    // initFuncMenu takes the login state itself.
    if (tops.size() > 4 && tops[4]->menu())
        fillTradeMenu(tops[4]->menu(), tradeLogin);
}

// The two marks are set independently: domain 8 with sort type 14 marks the last category and the
// second ranking, while domain 8 with sort type -1 keeps the category marked and clears the
// ranking.
void KivMainMenu::dealSortSelect(qint32 domain, qint32 sortType)
{
    // A category or column without an item of its own (the self-selected list, 科创板CDR, a column chosen by its
    // header) takes the mark off: kept, it named a list or an order the grid no longer shows.
    if (const std::optional<int> position = sortPositionFor(sortType))
        sortButton.selectItemAtIndex(*position);
    else
        sortButton.clearSelection();
    if (const std::optional<int> position = domainPositionFor(domain))
        coltButton.selectItemAtIndex(*position);
    else
        coltButton.clearSelection();
}
