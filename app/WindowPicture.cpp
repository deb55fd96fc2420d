#include "app/WindowPicture.h"

#include <QBackingStore>
#include <QWidget>

QImage windowPicture(QWidget* window)
{
    if (!window)
        return {};
    if (window->isVisible() && window->isWindow()) {
        // Pending updates are painted now, so the buffer holds what a repaint would show.
        window->repaint();
        if (QBackingStore* store = window->backingStore()) {
            if (const auto* buffer = dynamic_cast<const QImage*>(store->paintDevice());
                buffer && buffer->size() == window->size() * window->devicePixelRatio())
                return *buffer;
        }
    }
    return window->grab().toImage();
}
