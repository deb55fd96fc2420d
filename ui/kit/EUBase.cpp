#include "ui/kit/EUBase.h"

#include "client/protocol/AsyncRecver.h"
#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "ui/kit/FocusControls.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>

namespace {

// A function key as a platform may send it, with a text of a control character (the VNC platform sends a NUL): a
// combo box or a list would search its items for that text and keep the key from the window. It goes on as the
// key alone, without a text, as a keyboard's own function key comes.
class FunctionKeyText final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() < Qt::Key_F1 || key->key() > Qt::Key_F35 || key->text().isEmpty() ||
            key->text().front().isPrint())
            return false;
        kivSendKeyWithText(watched, *key, QString());
        return true;
    }
};

} // namespace

EUBase::EUBase(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    static QPointer<FunctionKeyText> functionKeys;
    if (!functionKeys && qApp) {
        functionKeys = new FunctionKeyText(qApp);
        qApp->installEventFilter(functionKeys);
    }
}

EUBase::EUBase(const QRect& frame, EGetData* theData, QWidget* parent) : EUBase(parent)
{
    setGeometry(frame);
    eGetData = theData;
    drawFlag = true;
    if (theData && theData->g_pEComm)
        windindex = theData->g_pEComm->areceiver()->SetWinobjs(this);
}

EUBase::~EUBase()
{
    // The keyboard moves while the children go, after this part of the view is gone; and Qt takes it from a
    // widget deleted while it holds it through its proxy.
    disconnect(m_keyboardWatch);
    setFocusProxy(nullptr);
}

bool EUBase::keyboardIsFree()
{
    QWidget* focus = QApplication::focusWidget();
    return !focus || qobject_cast<EUBase*>(focus);
}

void EUBase::OnScreenSizeChange(float, float) {}

void EUBase::OnReceiveKeyBoardEvent(QKeyEvent*) {}

void EUBase::dealKeyBoardEvent(QKeyEvent*) {}

void EUBase::paintEvent(QPaintEvent* event)
{
    if (!drawFlag)
        return;
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::black);
}

namespace {

// Modifier keys pressed alone: they change the keys that follow but are no key of their own.
bool isModifierOnly(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return true;
    default:
        return false;
    }
}

bool isReturn(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// Keys that edit no text anywhere: Escape and the function keys are the window's, also from a field.
bool isWindowKey(int key)
{
    return key == Qt::Key_Escape || (key >= Qt::Key_F1 && key <= Qt::Key_F35);
}

// A control the user types text into: the keys that edit its text are its own, also the ones its Qt class lets go
// on to its parents (Return, page keys).
bool takesTypedKeys(const QWidget* widget)
{
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget))
        return !edit->isReadOnly();
    if (const auto* edit = qobject_cast<const QTextEdit*>(widget))
        return !edit->isReadOnly();
    if (const auto* edit = qobject_cast<const QPlainTextEdit*>(widget))
        return !edit->isReadOnly();
    return qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget);
}

} // namespace

bool EUBase::keyboardIsTyping()
{
    const QWidget* focus = QApplication::focusWidget();
    return focus && takesTypedKeys(focus);
}

bool EUBase::keyTakenByControl(QKeyEvent* event)
{
    QWidget* focus = QApplication::focusWidget();
    if (!focus || focus == this || !isAncestorOf(focus))
        return false;
    // The control with the focus, or the one it belongs to (a combo box's own line edit), up to this view.
    for (QWidget* w = focus; w && w != this; w = w->parentWidget()) {
        if (takesTypedKeys(w))
            return !isWindowKey(event->key());
        if (auto* button = qobject_cast<QPushButton*>(w); button && isReturn(event->key())) {
            // Return presses the focused button, as the window's default button would be pressed.
            if (button->isEnabled())
                button->click();
            return true;
        }
    }
    return false;
}

void EUBase::setKeepsKeysInForm(bool keeps)
{
    m_keepsKeysInForm = keeps;
    disconnect(m_keyboardWatch);
    setFocusProxy(nullptr);
    m_lastKeyboard = nullptr;
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()); app && keeps) {
        m_keyboardWatch = connect(app, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            followKeyboard(now);
        });
        followKeyboard(QApplication::focusWidget());
    }
}

void EUBase::followKeyboard(QWidget* now)
{
    // Qt gives the keyboard, on a press, to the first widget up from the one pressed that takes it by a click (the
    // form itself, whose keys went to the main window) and stops, taking nothing, at one whose focus proxy holds it
    // already. The form's control that holds the keyboard is the form's proxy while it holds it; none once the
    // keyboard has left the form, so that the form never hands it to a control that is no longer there to see.
    QWidget* proxy = now && now != this && isAncestorOf(now) ? now : nullptr;
    if (proxy)
        m_lastKeyboard = proxy;
    if (focusProxy() != proxy)
        setFocusProxy(proxy);
}

void EUBase::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // A click on the form's background after the keyboard had left it: back to the control the trader was in, while
    // it can still take it (not hidden, disabled or gone); else the form holds it and keeps the keys.
    if (m_keepsKeysInForm && event->reason() == Qt::MouseFocusReason && hasFocus() && m_lastKeyboard &&
        isAncestorOf(m_lastKeyboard) && m_lastKeyboard->isVisible() && m_lastKeyboard->isEnabled() &&
        (m_lastKeyboard->focusPolicy() & Qt::TabFocus))
        m_lastKeyboard->setFocus(Qt::MouseFocusReason);
}

void EUBase::keyPressEvent(QKeyEvent* event)
{
    if (isModifierOnly(event->key())) {
        QWidget::keyPressEvent(event);
        return;
    }
    // The event goes on unchanged; it never reaches the parent widgets.
    event->accept();
    if (keyTakenByControl(event))
        return;
    // A form's keys are its own: a digit would open the main window's wizard over it, Return or Space act there.
    if (m_keepsKeysInForm && !isWindowKey(event->key()))
        return;
    if (OperProcessDelegate* delegate = operProcessDelegate())
        delegate->getKeyBoardEvent(event);
}
