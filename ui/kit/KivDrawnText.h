#pragma once
// What the views draw as text, told to a recorder that a check installs to see whether every text fits the box
// it is drawn in. Without a recorder nothing is kept and the drawing helpers only pay a null test.

#include <QRectF>
#include <QString>

#include <functional>

class QPainter;
class QWidget;

struct KivDrawnText {
    const QWidget* widget = nullptr; // the widget painted on, or null when painting on something else
    QString text;                    // the text asked for
    QString shown;                   // the text drawn: differs when it was elided
    QRectF box;                      // the box it was given, in the widget's coordinates
    QRectF extent;                   // what the drawn text covers before clipping, in the widget's coordinates
};

using KivDrawnTextRecorder = std::function<void(const KivDrawnText&)>;

// Installs the recorder (an empty one stops recording).
void setKivDrawnTextRecorder(KivDrawnTextRecorder recorder);

// Tells the recorder, if any, of a text drawn with the painter; box and extent are in the painter's coordinates.
void kivNoteDrawnText(const QPainter& painter, const QString& text, const QString& shown, const QRectF& box,
                      const QRectF& extent);
