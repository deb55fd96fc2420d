#pragma once
// The client's top-level window and the base of its window controllers. A window is made with a fixed content
// rectangle and reports to its delegate (the controller) when it closes, resizes and when the mouse moves over
// it. Windows are closed, never destroyed, while the application runs. Main thread only.

#include "ui/kit/KivWeak.h"
#include "ui/kit/showBodyDelegate.h"

#include <QMainWindow>
#include <QPointer>
#include <QRect>

class EGetData;
class KivFocusRing;
class QMouseEvent;


class KivWindowDelegate {
public:
    virtual ~KivWindowDelegate() = default;
    virtual void windowWillClose() {}
    virtual void windowDidResize() {}
    virtual void mouseMoved(QMouseEvent*) {}
};

class KivWindow : public QMainWindow {
    Q_OBJECT
public:
    // Titled and closable; resizable adds the minimise button and a free size.
    KivWindow(const QRect& contentRect, bool resizable, QWidget* parent = nullptr);
    ~KivWindow() override;

    KivWindowDelegate* delegate() const { return m_delegate.get(); }
    void setDelegate(KivWindowDelegate* delegate) { m_delegate = delegate; }
    // The window takes the view and sizes it to its content.
    void setContentView(QWidget* view);
    QWidget* contentView() const { return centralWidget(); }
    // The window's frame, title bar and borders included.
    QRect frame() const { return frameGeometry(); }
    void makeKeyAndOrderFront();
    // A closed window gives back its window-system surface and the buffer it is drawn into (width × height × 4
    // bytes); showing it again makes them afresh. For a window that stays closed a long while.
    void releaseSurface();

    // A modal session keeps the rest of the application from input while the window is up; the event loop
    // goes on.
    void beginModalSession();
    void endModalSession();
    bool inModalSession() const { return m_modal; }

    // This window shown as a sheet over another: modal to that window alone until it ends.
    void beginSheetOver(KivWindow* parent);
    void endSheet();
    bool isSheet() const { return m_sheetParent != nullptr; }

    // Shown after a close, the window makes its platform window and drawing buffer afresh (see the source).
    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    // Tab and Shift+Tab stop only at controls the user can see, which show that they hold the keyboard.
    bool focusNextPrevChild(bool next) override;

private:
    void dropStaleSurface();

    QPointer<KivFocusRing> m_focusRing;
    KivWeak<KivWindowDelegate> m_delegate;
    bool m_modal = false;
    bool m_closing = false;
    QPointer<KivWindow> m_sheetParent;
};

// What every window controller holds: its window (of which it is the delegate), the data hub and the application
// delegate it reports to. The window and the hub outlive the controller's use of them.
class KivWindowController : public QObject, public KivWindowDelegate {
    Q_OBJECT
public:
    KivWindowController(KivWindow* window, EGetData* hub, QObject* parent = nullptr);

    KivWindow* window() const { return m_window; }
    EGetData* mainGetdata() const { return m_hub; }
    showBodyDelegate* showDelegate() const { return m_showDelegate.get(); }
    void setShowDelegate(showBodyDelegate* delegate) { m_showDelegate = delegate; }

private:
    QPointer<KivWindow> m_window;
    EGetData* m_hub;
    KivWeak<showBodyDelegate> m_showDelegate;
};
