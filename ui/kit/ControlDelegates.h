#pragma once
// What the shared controls report to their owner. Tags are the control's own tag narrowed to 32 bits; owners tell
// their fields apart by it.

#include <QtGlobal>

class QKeyEvent;
class QMouseEvent;

class getFocusDelegate {
public:
    virtual ~getFocusDelegate() = default;
    virtual void getFocus(qint32 tag) = 0;
    virtual void getEnter(qint32 tag) = 0;
    virtual void getEsc(qint32 tag) = 0;
    virtual void getKeyUp(QKeyEvent* event) = 0;
};

class getTableClickDelegate {
public:
    virtual ~getTableClickDelegate() = default;
    // The mouse-down of the click.
    virtual void getClick(QMouseEvent* event) = 0;
};
