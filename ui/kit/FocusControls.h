#pragma once
// Text entry controls that tell their owner when they are given the focus (before they handle it themselves) and
// when Return or keypad Enter is pressed (on the press, which the control keeps); the plain field also reports
// Escape, the text view every key-up. Each replaces its base class's handling of the key event it watches, the
// combo box only for the keys it keeps (its base class hands what the user types to its line edit). The owner is
// held weakly.

#include "ui/kit/ControlDelegates.h"
#include "ui/kit/KivWeak.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>

class QKeyEvent;

// After a refusal the program gives a field the keyboard with its whole text selected, so that what the user
// types next replaces what was refused. The end of the refusal's alert may have given the field the keyboard back
// already, and a field that keeps the keyboard hears of no focus: its text is selected here. A field's own, or an
// editable combo box's; other controls are left as they are.
void kivSelectForRetyping(QWidget* control);

// The key again, as it came (press or release, modifiers, the platform's codes, repeat and count), with another
// text, sent to the receiver: a key whose text the platform gave wrong, or one passed on to another control.
void kivSendKeyWithText(QObject* receiver, const QKeyEvent& key, const QString& text);

// The part the four controls share: the owner and the tag they report.
class KivFocusReporter {
public:
    getFocusDelegate* focusDelegate() const { return m_focusDelegate.get(); }
    void setFocusDelegate(getFocusDelegate* delegate) { m_focusDelegate = delegate; }
    qint64 tag() const { return m_tag; }
    void setTag(qint64 tag) { m_tag = tag; }

protected:
    void reportFocus() const;
    // Return and keypad Enter: getEnter with the tag; Escape, when watched: getEsc. True when reported.
    bool reportEnterOrEsc(int key, bool watchEscape) const;
    qint32 tag32() const { return static_cast<qint32>(m_tag); }

private:
    KivWeak<getFocusDelegate> m_focusDelegate;
    qint64 m_tag = 0;
};

class CustonTextField : public QLineEdit, public KivFocusReporter {
    Q_OBJECT
public:
    explicit CustonTextField(QWidget* parent = nullptr);

    // Not reported, Escape goes on to the views above as a key no field edits with.
    void setReportsEscape(bool reports) { m_reportsEscape = reports; }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool m_reportsEscape = true;
};

// The password field: typed text is hidden, and Escape is not reported.
class CustomSecureTextField : public CustonTextField {
    Q_OBJECT
public:
    explicit CustomSecureTextField(QWidget* parent = nullptr);
};

// Return and keypad Enter are reported on key-down and, with Escape, kept from the line edit and the parents;
// every other key, the input method's text and paste go to the box's line edit as the base class hands them on.
class CustonComboBox : public QComboBox, public KivFocusReporter {
    Q_OBJECT
public:
    explicit CustonComboBox(QWidget* parent = nullptr);

    // Editable as the base class makes it, but completing nothing: the box holds what the user types, not a longer
    // entry of its list that the typed text begins.
    void setEditable(bool editable);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// Reports every key-up, and marks text selected earlier in olive yellow and the current selection in blue; the
// marks are display-only and never enter the text.
class CustonTextView : public QTextEdit, public KivFocusReporter {
    Q_OBJECT
public:
    explicit CustonTextView(QWidget* parent = nullptr);

    // The colour marks in painting order: a later mark covers an earlier one. Each follows its text through
    // later edits.
    struct Mark {
        QTextCursor range;
        QColor color;
        int start() const { return range.selectionStart(); }
        int end() const { return range.selectionEnd(); }
    };
    const QList<Mark>& marks() const { return m_marks; }
    static QColor earlierSelectionColor() { return QColor::fromRgbF(192.0f / 255, 192.0f / 255, 0, 1); }
    static QColor currentSelectionColor() { return QColor(Qt::blue); }

protected:
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void selectionMoved();
    void addMark(int start, int end, const QColor& color);
    void applyMarks();

    QList<Mark> m_marks;
    int m_selStart = 0;
    int m_selEnd = 0;
};

class CustomButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;
};
