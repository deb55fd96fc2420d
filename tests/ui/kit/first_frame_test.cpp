// Work held until a window's first frame: after that frame's paint even when other posted work comes first; at
// once for a hidden window or once the frame is out; when the window is hidden or goes before painting; and after
// the fallback when no frame comes.

#include "support/PaintLog.h"
#include "support/Patience.h"
#include "ui/kit/FirstFrame.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

std::unique_ptr<QWidget> shownWindow(PaintLog& paints)
{
    auto window = std::make_unique<QWidget>();
    window->resize(120, 80);
    window->installEventFilter(&paints);
    window->show();
    return window;
}

TEST(FirstFrame, TheCallWaitsForTheFirstPaintThenLaterCallsRunAtOnce)
{
    QStringList log;
    PaintLog paints(log);
    std::unique_ptr<QWidget> window = shownWindow(paints);
    watchFirstFrame(window.get());
    // Work posted at the usual priority is taken before the paint, which Qt posts at a low one: without the wait
    // the call would run first.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] { afterFirstFrame(window.get(), [&] { log << QStringLiteral("call"); }); }, Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains(QStringLiteral("call")); }, support::kPatienceMs));
    EXPECT_EQ(log.first(), QStringLiteral("paint"));
    EXPECT_GT(log.indexOf(QStringLiteral("call")), log.indexOf(QStringLiteral("paint")));

    afterFirstFrame(window.get(), [&] { log << QStringLiteral("later"); });
    EXPECT_EQ(log.last(), QStringLiteral("later"));
}

TEST(FirstFrame, AWindowNotShownOrHiddenBeforeItsFrameHoldsNothingBack)
{
    QStringList log;
    QWidget never;
    afterFirstFrame(&never, [&] { log << QStringLiteral("hidden window"); });
    afterFirstFrame(nullptr, [&] { log << QStringLiteral("no window"); });
    EXPECT_EQ(log, (QStringList{QStringLiteral("hidden window"), QStringLiteral("no window")}));

    // Hidden, or destroyed, before any paint: the call runs in a later turn, never from inside the hide.
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "hidden");
        log.clear();
        auto window = std::make_unique<QWidget>();
        window->show();
        afterFirstFrame(window.get(), [&] { log << QStringLiteral("call"); }, 60000);
        if (destroy)
            window.reset();
        else
            window->hide();
        EXPECT_TRUE(log.isEmpty());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !log.isEmpty(); }, support::kPatienceMs));
        EXPECT_EQ(log, QStringList{QStringLiteral("call")});
    }
}

TEST(FirstFrame, NoFrameMeansTheFallback)
{
    QStringList log;
    QWidget window;
    window.resize(120, 80);
    // Shown, but nothing is painted while updates are off.
    window.setUpdatesEnabled(false);
    window.show();
    afterFirstFrame(&window, [&] { log << QStringLiteral("call"); }, 50);
    QTest::qWait(20);
    EXPECT_TRUE(log.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log.isEmpty(); }, support::kPatienceMs));
    EXPECT_EQ(log, QStringList{QStringLiteral("call")});
}

} // namespace
