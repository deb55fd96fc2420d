#pragma once
// Typing into a window's controls as a user does, one table row per control: the keyboard is put into the control
// by a click on it or by Tab (Shift+Tab) from where it was until it gets there, then keys, an input method's commit and a paste go to
// the application's focus widget (ui/kit/KivUserTyping.h), never to a widget inside the control; the row then
// says what the control holds. The control's old text is cleared first, as a setting-up step.

#include "ui/kit/KivUserTyping.h"
#include "support/Patience.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QInputMethodQueryEvent>
#include <QLineEdit>
#include <QTest>
#include <QTextEdit>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <vector>

namespace usertyping {

enum class Reach { Click, Tab, BackTab, Kept };

struct Row {
    const char* name;  // the control, as the test knows it
    QWidget* control;
    Reach reach;
    QString keys;      // typed key by key
    QString commit;    // then committed through an input method
    QString paste;     // then pasted with Ctrl+V
    QString holds;     // what the control then holds
};

// What a text control holds: a field's text, a combo box's edit text, a text view's plain text.
inline QString heldText(const QWidget* control)
{
    if (const auto* box = qobject_cast<const QComboBox*>(control))
        return box->currentText();
    if (const auto* field = qobject_cast<const QLineEdit*>(control))
        return field->text();
    if (const auto* view = qobject_cast<const QTextEdit*>(control))
        return view->toPlainText();
    return QString();
}

inline void clearText(QWidget* control)
{
    if (auto* box = qobject_cast<QComboBox*>(control); box && box->isEditable())
        box->setEditText(QString());
    else if (auto* field = qobject_cast<QLineEdit*>(control))
        field->clear();
    else if (auto* view = qobject_cast<QTextEdit*>(control))
        view->clear();
}

// The window shown and active, so that it has the keyboard.
inline void activate(QWidget* window)
{
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, support::kPatienceMs));
}

// A left click at a point of the window, as the window system gives it.
inline void clickAt(QWidget* window, const QPoint& point)
{
    ASSERT_TRUE(window->windowHandle());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, point);
}

// A left click in the middle of the control, given to its window as the window system gives it: whatever lies
// there (the line edit of an editable box) gets it.
inline void clickOn(QWidget* control)
{
    QWidget* window = control->window();
    clickAt(window, control->mapTo(window, control->rect().center()));
}

inline void reach(QWidget* control, Reach how)
{
    switch (how) {
    case Reach::Click:
        clickOn(control);
        break;
    case Reach::Tab:
    case Reach::BackTab:
        // As a user does: Tab (or Shift+Tab) until the control has the keyboard, over the buttons between.
        for (int presses = 0; presses < 12 && QApplication::focusWidget() != control; ++presses) {
            if (how == Reach::Tab)
                ASSERT_TRUE(kivtyping::pressKey(Qt::Key_Tab));
            else
                ASSERT_TRUE(kivtyping::pressKey(Qt::Key_Backtab, Qt::ShiftModifier));
        }
        break;
    case Reach::Kept:
        break;
    }
}

// Whether the widget with the keyboard takes an input method's text now (a page's field says so once focused).
inline bool takesInputMethodText()
{
    QWidget* target = QApplication::focusWidget();
    if (!target)
        return false;
    QInputMethodQueryEvent query(Qt::ImEnabled);
    QCoreApplication::sendEvent(target, &query);
    return query.value(Qt::ImEnabled).toBool();
}

// Runs the rows in order: Tab moves on from where the row before left the keyboard.
inline void typeRows(const std::vector<Row>& rows)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(row.control);
        clearText(row.control);
        reach(row.control, row.reach);
        ASSERT_EQ(QApplication::focusWidget(), row.control) << "the keyboard is not in " << row.name;
        EXPECT_TRUE(kivtyping::typeText(row.keys));
        if (!row.commit.isEmpty())
            kivtyping::commitText(row.commit);
        if (!row.paste.isEmpty()) {
            QGuiApplication::clipboard()->setText(row.paste);
            EXPECT_TRUE(kivtyping::pressKey(Qt::Key_V, Qt::ControlModifier));
        }
        EXPECT_EQ(heldText(row.control).toStdString(), row.holds.toStdString()) << row.name;
        EXPECT_EQ(QApplication::focusWidget(), row.control) << "typing moved the keyboard out of " << row.name;
    }
}

} // namespace usertyping
