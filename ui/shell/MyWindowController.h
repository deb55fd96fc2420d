#pragma once
// The main window's controller: builds the main view (1024 x 680 at first; the window sizes it), reports every
// new size to it, switches it in and out of full screen, counts every key, click and mouse movement the user gives
// the client's windows as trade activity (the idle lock's clock starts again), and turns the closing of the window
// into a logout from trading and the end of the application.

#include "ui/kit/KivWindow.h"
#include "ui/shell/EUMainView.h"

#include <QPointer>

class MyWindowController : public KivWindowController {
    Q_OBJECT
public:
    // initWithMyWindow:eGetData:
    MyWindowController(KivWindow* window, EGetData* hub, QObject* parent = nullptr);

    EUMainView* mainView() const { return m_mainView; }
    bool fullScreenFlag = false;

    void initPara();
    void dealFullScreen();
    bool getFullScreenFlag() const { return fullScreenFlag; }

    // The report for the window's frame: its width, and its height less 20; (0, -20) without a window.
    QSizeF windowSizeReport() const;

    void windowWillClose() override;
    void windowDidResize() override;
    void mouseMoved(QMouseEvent* event) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reportSize(const QSizeF& size);

    QPointer<EUMainView> m_mainView;
};

// The main screen's frame; the zero rectangle when there is no screen.
QRect kivMainScreenFrame();
