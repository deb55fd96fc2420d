#pragma once
// The base of every screen and panel that exchanges data with the servers. Built with the data hub it registers
// with the quote client's registry and keeps its window index for the life of the process; views that trade also
// register with the trade client and keep that index in tradeindex. Keys the view does not handle go to its
// operProcessDelegate (the main view), as Qt names them (Backspace is the delete key, Key_Enter the keypad's
// Enter); a modifier pressed alone is no key of its own and is not passed on, nor is a key typed into one of the
// view's text fields or combo boxes (it is the control's, even where its Qt class lets it go on) but Escape and the
// function keys, which edit no text, nor Return on a focused push button, which presses the button. A function key
// a platform sends with a control character as its text reaches every widget as the key alone. Main thread only.

#include "client/protocol/AsyncReceiver.h"
#include "ui/kit/KivWeak.h"
#include "ui/kit/OperDelegates.h"

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

class EGetData;

class EUBase : public QWidget, public AsyncReceiver {
    Q_OBJECT
public:
    // initWithFrame: the view alone; no data hub, no registration, no replies.
    explicit EUBase(QWidget* parent = nullptr);
    // initWithData:theData: registers with the hub's quote client; the hub outlives the view.
    EUBase(const QRect& frame, EGetData* theData, QWidget* parent = nullptr);
    ~EUBase() override;

    bool drawFlag = false; // paint the dirty area black before the subclass draws
    qint32 windindex = 0;
    qint32 tradeindex = 0;
    qint32 setcode = 0;
    float offset_X = 0;
    float offset_Y = 0;
    EGetData* eGetData = nullptr;
    QString gpcode;

    OperProcessDelegate* operProcessDelegate() const { return m_operProcessDelegate.get(); }
    void setOperProcessDelegate(OperProcessDelegate* delegate) { m_operProcessDelegate = delegate; }
    OperVOVDelegate* operVOVDelegate() const { return m_operVOVDelegate.get(); }
    void setOperVOVDelegate(OperVOVDelegate* delegate) { m_operVOVDelegate = delegate; }

    // Hooks for the subclasses.
    using AsyncReceiver::OnReceiveData;
    virtual void OnScreenSizeChange(float width, float height);
    virtual void OnReceiveKeyBoardEvent(QKeyEvent* event);
    // A key that the main view routes to the screen on show.
    virtual void dealKeyBoardEvent(QKeyEvent* event);

    // True when no control holds the keyboard: it is with nothing or with a view of this kind, which only hands
    // keys on. A view may then take it without taking it from under the user's keys.
    static bool keyboardIsFree();
    // True when a control the user types text into (a field, an editable box) holds the keyboard.
    static bool keyboardIsTyping();

    // A form the user types into (a trade form) keeps the keys in it: a click on its background, a label or a
    // panel of it leaves the keyboard in the form's control that holds it (gives it back to the one that held it last,
    // once it had left the form, while that one can take it), and of the keys that reach the view only
    // Escape and the function keys go on to operProcessDelegate. Off, the view takes the keyboard on a click and
    // hands the keys on, as the screens need.
    void setKeepsKeysInForm(bool keeps);
    bool keepsKeysInForm() const { return m_keepsKeysInForm; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    // True when the key came up from a control of this view that owns it (Return on a push button presses it).
    bool keyTakenByControl(QKeyEvent* event);

    // The keyboard moved, while the view keeps the keys in its form.
    void followKeyboard(QWidget* now);

    KivWeak<OperProcessDelegate> m_operProcessDelegate;
    bool m_keepsKeysInForm = false;
    QMetaObject::Connection m_keyboardWatch;
    // The form's control that had the keyboard last: a click on the form's background gives it back there.
    QPointer<QWidget> m_lastKeyboard;
    KivWeak<OperVOVDelegate> m_operVOVDelegate;
};
