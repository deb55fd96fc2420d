#pragma once
// Work that can wait until a window's first frame is on screen, so that it never holds that frame back. A call
// runs in the event loop turn after the window's first paint; at once for a window that is not shown or whose
// first frame is already out; in the next turn when the window is hidden or goes before painting; and after
// fallbackMs when no frame comes (a window the platform never exposes). Calls still waiting when the application
// ends are dropped.

#include <QWidget>

#include <functional>

// Starts watching a shown window, so that calls made after its first frame know it is out. Watching twice is
// watching once.
void watchFirstFrame(QWidget* window, int fallbackMs = 1000);

void afterFirstFrame(QWidget* window, std::function<void()> call, int fallbackMs = 1000);
