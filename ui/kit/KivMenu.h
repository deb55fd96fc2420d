#pragma once
// The client's menus: the main menu's, their submenus and the screens' row menus.
//
// Qt drops a menu's platform window when the menu hides and makes a new one at its next showing, while the widget
// keeps its drawing buffer. On the frame-buffer platforms (the VNC one among them) that buffer stays tied to the
// dropped window: from its second showing on the menu took keys and clicks but was never drawn, and a click where
// an item seemed to be chose it. A KivMenu lets go of window and buffer together once it has hidden, so that every
// showing starts whole.
//
// Menu titles carry the key a user may press for the item at their end, after one or two tabs or a run of blanks
// ("上证A股\t\t1", "科创板        13", "基本资料       F10"); the key binds nothing (the views handle the keys). Drawn
// as typed, the hints started wherever the tabs or blanks ended. A KivMenu draws each hint in its column for key
// names, all starting at one place; the items' texts stay the titles as they are.

#include <QMenu>
#include <QString>

#include <utility>

class KivMenu : public QMenu {
    Q_OBJECT
public:
    explicit KivMenu(QWidget* parent = nullptr);
    KivMenu(const QString& title, QWidget* parent);

protected:
    void hideEvent(QHideEvent* event) override;
};

// The title's name and its key hint (empty when the title has none): the hint is what follows the first tab, or
// the last run of two or more blanks, with the tabs and blanks around it taken off.
std::pair<QString, QString> kivSplitMenuHint(const QString& title);
