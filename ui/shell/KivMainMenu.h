#pragma once
// The client's part of the main menu: "功能", "报价" (with the category and ranking submenus), "分析", "交易"
// (by the trade login state), the service menu for firm 22 and "帮助" for firm 16. Items with a tag from 7000 to
// 7109 call the click handler with the tag; service items call the service handler with their entry's position.
// The category and ranking submenus also show which item matches the quote grid's domain and sort column.

#include <QMenu>
#include <QMenuBar>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>

class QAction;
class QActionGroup;


// A menu whose items can be marked as the selected one, like a pop-up button that carries it.
class KivPopUpButton {
public:
    QMenu* menu() const { return m_menu; }
    void setMenu(QMenu* menu);
    void selectItemAtIndex(int index);
    // No item marked.
    void clearSelection();

private:
    QPointer<QMenu> m_menu;
    QActionGroup* m_group = nullptr;
};

class KivMainMenu : public QObject {
    Q_OBJECT
public:
    static const QString kFunctionTitle, kQuoteTitle, kAnalysisTitle, kTradeTitle, kServiceTitle, kHelpTitle;

    // What an item's tag asks of the main view: getHQProcess with these arguments.
    struct ScreenRequest {
        QString gpcode;
        qint32 setcode;
        qint32 typeID;
        qint32 pareOne;
        qint32 paraTwo;
        bool operator==(const ScreenRequest&) const = default;
    };
    // The screen request of a tag; none for the tags that act on windows or the trade login, and for tags that
    // mean nothing.
    static std::optional<ScreenRequest> screenRequestForTag(qint32 tag);
    // The ranking menu's position for a sort column type, and the category menu's for a market domain.
    static std::optional<int> sortPositionFor(qint32 sortType);
    static std::optional<int> domainPositionFor(qint32 domain);

    using TagHandler = std::function<void(QAction* item)>;
    KivMainMenu(QMenuBar* bar, TagHandler menuClick, TagHandler serviceClick, QObject* parent = nullptr);

    // Inserts the menus after the application's own menu (index 0), once.
    void initFuncMenu(qint16 firmId, const QVariantList& services, bool tradeLogin);
    // Replaces the content of the "交易" menu (index 4) for the trade login state.
    void dealTradeMenu(bool tradeLogin);
    void dealSortSelect(qint32 domain, qint32 sortType);

    QMenuBar* menuBar() const { return m_bar; }
    QMenu* coltMenu() const { return coltButton.menu(); }
    QMenu* sortMenu() const { return sortButton.menu(); }

private:
    KivPopUpButton coltButton;
    KivPopUpButton sortButton;

    QMenu* topMenu(const QString& title);
    QAction* item(QMenu* menu, const QString& title, qint32 tag);
    void fillTradeMenu(QMenu* menu, bool tradeLogin);

    QPointer<QMenuBar> m_bar;
    TagHandler m_menuClick;
    TagHandler m_serviceClick;
    bool m_built = false;
};
