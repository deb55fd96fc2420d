#include "ui/kit/KivDrawnText.h"

#include <QPainter>
#include <QWidget>

namespace {

KivDrawnTextRecorder& recorder()
{
    static KivDrawnTextRecorder installed;
    return installed;
}

} // namespace

void setKivDrawnTextRecorder(KivDrawnTextRecorder recorder_)
{
    recorder() = std::move(recorder_);
}

void kivNoteDrawnText(const QPainter& painter, const QString& text, const QString& shown, const QRectF& box,
                      const QRectF& extent)
{
    if (!recorder())
        return;
    // While a widget paints, the painter's device is that widget, even when its painting is redirected into a
    // picture of its window; the world transform leads from the caller's coordinates to the widget's.
    const QWidget* widget = dynamic_cast<const QWidget*>(painter.device());
    const QTransform& toWidget = painter.worldTransform();
    recorder()(KivDrawnText{widget, text, shown, toWidget.mapRect(box), toWidget.mapRect(extent)});
}
