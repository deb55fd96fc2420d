#include "ui/kit/KivMenu.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QMenu>
#include <QPointer>
#include <QProxyStyle>
#include <QRegularExpression>
#include <QStyleOptionMenuItem>
#include <QTimer>

#include <algorithm>

std::pair<QString, QString> kivSplitMenuHint(const QString& title)
{
    const qsizetype tab = title.indexOf(QLatin1Char('\t'));
    if (tab >= 0)
        return {title.left(tab).trimmed(), title.mid(tab + 1).trimmed()};
    static const QRegularExpression lastGap(QStringLiteral("^(.*\\S) {2,}(\\S+)$"));
    const QRegularExpressionMatch match = lastGap.match(title);
    if (match.hasMatch())
        return {match.captured(1), match.captured(2)};
    return {title, QString()};
}

namespace {

// The menu item's text with its hint after one tab, where the style draws key names: in their own column.
class MenuHintStyle : public QProxyStyle {
public:
    MenuHintStyle() : QProxyStyle(nullptr) {}

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        const auto* menu = qobject_cast<const QMenu*>(widget);
        if (element != CE_MenuItem || !item || !menu) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        QStyleOptionMenuItem lined(*item);
        const auto [name, hint] = kivSplitMenuHint(item->text);
        lined.text = hint.isEmpty() ? name : name + QLatin1Char('\t') + hint;
        lined.reservedShortcutWidth = std::max(item->reservedShortcutWidth, widths(menu).hints);
        QProxyStyle::drawControl(element, &lined, painter, widget);
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override
    {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        const auto* menu = qobject_cast<const QMenu*>(widget);
        if (type != CT_MenuItem || !item || !menu || item->menuItemType == QStyleOptionMenuItem::Separator)
            return QProxyStyle::sizeFromContents(type, option, size, widget);
        // The menu measured the title up to its first tab and keeps a column as wide as its widest text after a
        // tab; the text column holds the name alone, and the key column must hold the widest hint.
        const QFontMetrics metrics = menu->fontMetrics();
        const QString raw = item->text.left(item->text.indexOf(QLatin1Char('\t')));
        const auto [name, hint] = kivSplitMenuHint(item->text);
        const Widths w = widths(menu);
        QSize named = size;
        named.setWidth(size.width() - textWidth(metrics, raw) + textWidth(metrics, name));
        // Measured as drawn: the style leaves its gap before a hint only where the text has one.
        QStyleOptionMenuItem lined(*item);
        lined.text = hint.isEmpty() ? name : name + QLatin1Char('\t') + hint;
        lined.reservedShortcutWidth = std::max(item->reservedShortcutWidth, w.hints);
        QSize result = QProxyStyle::sizeFromContents(type, &lined, named, widget);
        result.setWidth(result.width() + std::max(0, w.hints - w.tabbed));
        return result;
    }

private:
    struct Widths {
        int hints = 0;  // the widest hint as this style draws it
        int tabbed = 0; // the widest text after a tab, which the menu adds to its width itself
    };

    static int textWidth(const QFontMetrics& metrics, const QString& text)
    {
        return metrics.boundingRect(QRect(), Qt::TextSingleLine | Qt::TextShowMnemonic, text).width();
    }

    static Widths widths(const QMenu* menu)
    {
        const QFontMetrics metrics = menu->fontMetrics();
        Widths w;
        for (const QAction* action : menu->actions()) {
            if (action->isSeparator() || !action->isVisible())
                continue;
            const QString text = action->text();
            w.hints = std::max(w.hints, metrics.horizontalAdvance(kivSplitMenuHint(text).second));
            const qsizetype tab = text.indexOf(QLatin1Char('\t'));
            if (tab >= 0)
                w.tabbed = std::max(w.tabbed, metrics.horizontalAdvance(text.mid(tab + 1)));
        }
        return w;
    }
};

QStyle* menuHintStyle()
{
    // One style for every menu, living as long as the application does.
    static QPointer<QStyle> style;
    if (!style) {
        style = new MenuHintStyle;
        style->setParent(qApp);
    }
    return style;
}

} // namespace

KivMenu::KivMenu(QWidget* parent) : QMenu(parent)
{
    setStyle(menuHintStyle());
}

KivMenu::KivMenu(const QString& title, QWidget* parent) : QMenu(title, parent)
{
    setStyle(menuHintStyle());
}

void KivMenu::hideEvent(QHideEvent* event)
{
    QMenu::hideEvent(event);
    // Once the hiding is done (the menu may still be choosing its item): a menu shown again by then keeps both.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible())
            destroy();
    });
}
