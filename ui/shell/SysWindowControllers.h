#pragma once
// The controllers of the status window and the settings window: each makes its view for its window's content
// and becomes the window's delegate. The application delegate opens the windows as sheets and is the views' show
// delegate.

#include "ui/kit/KivWindow.h"
#include "ui/shell/EUSysConfig.h"
#include "ui/shell/EUSysStat.h"

#include <QPointer>

class SysStatWindowController : public KivWindowController {
    Q_OBJECT
public:
    // initWithMyWindow:eGetData: then initPara.
    SysStatWindowController(KivWindow* window, EGetData* hub, QObject* parent = nullptr);
    EUSysStat* mainView() const { return m_mainView; }
    void windowWillClose() override;

private:
    void initPara();
    QPointer<EUSysStat> m_mainView;
};

class SysConfigWindowController : public KivWindowController {
    Q_OBJECT
public:
    SysConfigWindowController(KivWindow* window, EGetData* hub, QObject* parent = nullptr);
    EUSysConfig* mainView() const { return m_mainView; }

private:
    void initPara();
    QPointer<EUSysConfig> m_mainView;
};
