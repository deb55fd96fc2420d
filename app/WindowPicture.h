#pragma once
// A picture of a top-level window as it is on screen now.

#include <QImage>

class QWidget;

// The window's pixels as shown: its window-system drawing buffer, brought up to date first and shared rather than
// copied (a main window's picture would otherwise cost another few megabytes while it is saved). A window without
// such a buffer (not shown, or a window system that keeps none) is drawn afresh. Main thread only.
QImage windowPicture(QWidget* window);
