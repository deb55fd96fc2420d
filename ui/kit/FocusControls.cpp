#include "ui/kit/FocusControls.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QTextCursor>

namespace {

// A field the program gives the keyboard to has its whole text selected, so that what the user types replaces it;
// Qt selects it only for Tab and shortcuts and leaves the caret where it was. A click, and a window made active
// again (after an alert), keep Qt's way.
void selectWhenGiven(QLineEdit* field, const QFocusEvent* event)
{
    if (field && event->reason() == Qt::OtherFocusReason)
        field->selectAll();
}

} // namespace

void kivSelectForRetyping(QWidget* control)
{
    if (auto* box = qobject_cast<QComboBox*>(control))
        control = box->lineEdit();
    if (auto* field = qobject_cast<QLineEdit*>(control); field && field->hasFocus())
        field->selectAll();
}

void kivSendKeyWithText(QObject* receiver, const QKeyEvent& key, const QString& text)
{
    QKeyEvent again(key.type(), key.key(), key.modifiers(), key.nativeScanCode(), key.nativeVirtualKey(),
                    key.nativeModifiers(), text, key.isAutoRepeat(), quint16(key.count()));
    QCoreApplication::sendEvent(receiver, &again);
}

void KivFocusReporter::reportFocus() const
{
    if (getFocusDelegate* delegate = focusDelegate())
        delegate->getFocus(tag32());
}

bool KivFocusReporter::reportEnterOrEsc(int key, bool watchEscape) const
{
    getFocusDelegate* delegate = focusDelegate();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (delegate)
            delegate->getEnter(tag32());
        return true;
    }
    if (watchEscape && key == Qt::Key_Escape) {
        if (delegate)
            delegate->getEsc(tag32());
        return true;
    }
    return false;
}

CustonTextField::CustonTextField(QWidget* parent) : QLineEdit(parent) {}

void CustonTextField::focusInEvent(QFocusEvent* event)
{
    reportFocus();
    QLineEdit::focusInEvent(event);
    selectWhenGiven(this, event);
}

void CustonTextField::keyPressEvent(QKeyEvent* event)
{
    // Return, Enter and a watched Escape are the field's on their press: a QLineEdit would let the press go on to
    // the views above, and a release may land here from a key pressed in a window that has since closed.
    if (reportEnterOrEsc(event->key(), m_reportsEscape)) {
        event->accept();
        return;
    }
    const QString text = event->text();
    const bool types = !isReadOnly() && !text.isEmpty() && text.front().isPrint();
    const QString before = QLineEdit::text();
    const QString selected = selectedText();
    const int caret = cursorPosition();
    QLineEdit::keyPressEvent(event);
    // A typed character the field refuses (its validator, or its owner cutting the text back) leaves the field as
    // it was, a selection too, for the next key to replace; it is heard rather than lost without a sound.
    const bool refused = QLineEdit::text() == before && selected != text &&
                         (!selected.isEmpty() || cursorPosition() == caret);
    if (types && refused)
        QApplication::beep();
}

CustomSecureTextField::CustomSecureTextField(QWidget* parent) : CustonTextField(parent)
{
    setEchoMode(QLineEdit::Password);
    m_reportsEscape = false;
}

CustonComboBox::CustonComboBox(QWidget* parent) : QComboBox(parent) {}

void CustonComboBox::setEditable(bool editable)
{
    QComboBox::setEditable(editable);
    if (editable)
        setCompleter(nullptr);
}

void CustonComboBox::focusInEvent(QFocusEvent* event)
{
    reportFocus();
    QComboBox::focusInEvent(event);
    selectWhenGiven(lineEdit(), event);
}

void CustonComboBox::keyPressEvent(QKeyEvent* event)
{
    // Return, keypad Enter and Escape are the box's own and go no further. Every other key is the base class's:
    // an editable box hands it to its line edit, which holds the focus through the box, so it is what the user
    // types (or pastes, or the arrows through the list).
    const int key = event->key();
    if (key == Qt::Key_Escape || reportEnterOrEsc(key, false)) {
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}

CustonTextView::CustonTextView(QWidget* parent) : QTextEdit(parent)
{
    connect(this, &QTextEdit::selectionChanged, this, &CustonTextView::selectionMoved);
}

void CustonTextView::keyReleaseEvent(QKeyEvent* event)
{
    event->accept();
    if (getFocusDelegate* delegate = focusDelegate())
        delegate->getKeyUp(event);
}

void CustonTextView::selectionMoved()
{
    const QTextCursor cursor = textCursor();
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    if (start == m_selStart && end == m_selEnd)
        return;
    // The selection being left keeps an olive mark; the new one shows in blue.
    addMark(m_selStart, m_selEnd, earlierSelectionColor());
    addMark(start, end, currentSelectionColor());
    m_selStart = start;
    m_selEnd = end;
    applyMarks();
}

void CustonTextView::addMark(int start, int end, const QColor& color)
{
    if (end <= start)
        return;
    // Marks wholly under the new one can no longer be seen.
    m_marks.removeIf([start, end](const Mark& mark) { return mark.start() >= start && mark.end() <= end; });
    QTextCursor range(document());
    range.setPosition(start);
    range.setPosition(end, QTextCursor::KeepAnchor);
    m_marks.append({range, color});
}

void CustonTextView::applyMarks()
{
    QList<QTextEdit::ExtraSelection> selections;
    for (const Mark& mark : m_marks) {
        QTextEdit::ExtraSelection selection;
        selection.cursor = mark.range;
        selection.format.setForeground(mark.color);
        selections.append(selection);
    }
    setExtraSelections(selections);
}
