#include "ui/kit/KivUserTyping.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QWidget>

namespace kivtyping {

namespace {

// The key of one typed character and the modifiers a user holds for it.
std::pair<int, Qt::KeyboardModifiers> keyOf(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'a' && u <= u'z')
        return {Qt::Key_A + (u - u'a'), Qt::NoModifier};
    if (u >= u'A' && u <= u'Z')
        return {Qt::Key_A + (u - u'A'), Qt::ShiftModifier};
    // Qt names a printable Latin-1 key after the character it types.
    if (u >= 0x20 && u <= 0xff)
        return {int(u), Qt::NoModifier};
    return {Qt::Key_unknown, Qt::NoModifier};
}

} // namespace

QWidget* keyboardWidget()
{
    return QApplication::focusWidget();
}

bool pressKey(int key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    QWidget* target = keyboardWidget();
    if (!target)
        return false;
    QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(target, &down);
    // The press may have moved the keyboard (Tab, Return on to the next field): the release goes where it now is.
    if (QWidget* now = keyboardWidget()) {
        QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
        QCoreApplication::sendEvent(now, &up);
    }
    return true;
}

bool typeText(const QString& text)
{
    for (const QChar c : text) {
        const auto [key, modifiers] = keyOf(c);
        if (!pressKey(key, modifiers, QString(c)))
            return false;
    }
    return true;
}

bool commitText(const QString& text)
{
    QWidget* target = keyboardWidget();
    if (!target)
        return false;
    QInputMethodQueryEvent query(Qt::ImEnabled);
    QCoreApplication::sendEvent(target, &query);
    if (!query.value(Qt::ImEnabled).toBool())
        return false;
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QCoreApplication::sendEvent(target, &commit);
    return true;
}

} // namespace kivtyping
