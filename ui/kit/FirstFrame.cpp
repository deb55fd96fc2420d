#include "ui/kit/FirstFrame.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QVariant>

#include <vector>

namespace {

// Set on a window once its first frame is out (or will not come).
const char* const kFrameOut = "qh.firstFrameOut";
const char* const kWatch = "qh.firstFrameWatch";

// Watches one window; runs the waiting calls once, in a later turn of the event loop than what set them off, so
// never from inside a paint or a window's destruction.
class FirstFrameWatch : public QObject {
public:
    FirstFrameWatch(QWidget* window, int fallbackMs) : QObject(QCoreApplication::instance()), m_window(window)
    {
        window->setProperty(kWatch, QVariant::fromValue<QObject*>(this));
        window->installEventFilter(this);
        QTimer::singleShot(fallbackMs, this, [this] { fire(); });
    }

    void add(std::function<void()> call) { m_calls.push_back(std::move(call)); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The paint and the flush of a frame finish within the turn that painted it.
        if (watched == m_window && (event->type() == QEvent::Paint || event->type() == QEvent::Hide)) {
            m_window->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] { fire(); });
        }
        return false;
    }

private:
    void fire()
    {
        if (m_fired)
            return;
        m_fired = true;
        if (m_window) {
            m_window->removeEventFilter(this);
            m_window->setProperty(kWatch, QVariant());
            m_window->setProperty(kFrameOut, true);
        }
        deleteLater();
        // A call may ask for another window's frame, or this one's (then out, so at once).
        const std::vector<std::function<void()>> calls = std::move(m_calls);
        for (const std::function<void()>& call : calls)
            call();
    }

    QPointer<QWidget> m_window;
    std::vector<std::function<void()>> m_calls;
    bool m_fired = false;
};

FirstFrameWatch* watchOf(QWidget* window)
{
    return static_cast<FirstFrameWatch*>(window->property(kWatch).value<QObject*>());
}

bool frameOut(QWidget* window)
{
    return !window->isVisible() || window->property(kFrameOut).toBool() || !QCoreApplication::instance();
}

} // namespace

void watchFirstFrame(QWidget* window, int fallbackMs)
{
    if (window && !frameOut(window) && !watchOf(window))
        new FirstFrameWatch(window, fallbackMs);
}

void afterFirstFrame(QWidget* window, std::function<void()> call, int fallbackMs)
{
    if (!window || frameOut(window)) {
        call();
        return;
    }
    watchFirstFrame(window, fallbackMs);
    watchOf(window)->add(std::move(call));
}
