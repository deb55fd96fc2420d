#pragma once
// The status and settings windows, as far as the window flow needs them: stand-ins until those windows arrive.
// Each holds a view that closes its sheet through the application delegate and counts the refreshes it was
// asked for.

#include "ui/shell/EUBase.h"
#include "ui/shell/KivWindow.h"
#include "ui/shell/showBodyDelegate.h"

#include <QPointer>

class QTableWidget;

// The status view: a small table of the program and its servers.
class EUSysStat : public EUBase {
    Q_OBJECT
public:
    EUSysStat(const QRect& frame, EGetData* theData, QWidget* parent = nullptr);

    QTableWidget* myTableView = nullptr;
    showBodyDelegate* showDelegate() const { return m_showDelegate.get(); }
    void setShowDelegate(showBodyDelegate* delegate) { m_showDelegate = delegate; }
    // Reads the values afresh into the table.
    void reloadData();
    int reloads = 0;

private:
    KivWeak<showBodyDelegate> m_showDelegate;
};

class SysStatWindowController : public KivWindowController {
    Q_OBJECT
public:
    SysStatWindowController(KivWindow* window, EGetData* hub, QObject* parent = nullptr);
    EUSysStat* mainView() const { return m_mainView; }

private:
    QPointer<EUSysStat> m_mainView;
};

// The settings view.
class EUSysConfig : public QWidget {
    Q_OBJECT
public:
    explicit EUSysConfig(EGetData* hub, QWidget* parent = nullptr);

    showBodyDelegate* showDelegate() const { return m_showDelegate.get(); }
    void setShowDelegate(showBodyDelegate* delegate) { m_showDelegate = delegate; }
    // Fills the fields from the client model.
    void showInfo();
    int shown = 0;

private:
    EGetData* m_hub;
    KivWeak<showBodyDelegate> m_showDelegate;
};

class SysConfigWindowController : public KivWindowController {
    Q_OBJECT
public:
    SysConfigWindowController(KivWindow* window, EGetData* hub, QObject* parent = nullptr);
    EUSysConfig* mainView() const { return m_mainView; }

private:
    QPointer<EUSysConfig> m_mainView;
};
