#pragma once
// Typing as a user does, for the programs that drive the client's windows (the tour): every key goes to the
// widget that has the keyboard, the application's focus widget, pressed and released as the window system hands
// it over, and passes up to the parents while nobody accepts it; text that an input method commits (a Chinese
// word picked from its candidates) goes there as one commit, and only to a widget that takes such text. Nothing
// here knows which control it types into. Main thread only.

#include <QString>
#include <Qt>

class QWidget;

namespace kivtyping {

// The widget the keys go to; null while no window of the application is active.
QWidget* keyboardWidget();

// One key pressed and released, with the text it types. False when no widget has the keyboard.
bool pressKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = QString());

// Each character its own key: a Latin letter or digit by its key (capitals with Shift), any other character by
// the key Qt names after it. False when no widget has the keyboard.
bool typeText(const QString& text);

// The text an input method commits. False when no widget has the keyboard or the one that has it takes no
// input-method text (a password field), as the platform then sends it nothing.
bool commitText(const QString& text);

} // namespace kivtyping
