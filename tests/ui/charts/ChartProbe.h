#pragma once
// Offscreen renders of chart views and probes of their pixels, in the charts' bottom-left coordinates.

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPalette>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>

namespace probe {

// A host view of that size with the black background the charts draw over.
inline void blackHost(QWidget& host, QSize size)
{
    host.resize(size);
    QPalette p = host.palette();
    p.setColor(QPalette::Window, Qt::black);
    host.setPalette(p);
    host.setAutoFillBackground(true);
}

inline QImage render(QWidget& widget)
{
    widget.ensurePolished();
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Saves a render under the build folder for a person to look at.
inline void save(const QImage& image, const QString& name)
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screens");
    QDir().mkpath(dir);
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Whether a pixel matching the test lies in the area, given bottom-left (x, y, w, h) in the image's coordinates.
inline bool anyIn(const QImage& image, QRectF bottomLeft, const std::function<bool(QRgb)>& test)
{
    const QRect area = QRectF(bottomLeft.x(), image.height() - bottomLeft.y() - bottomLeft.height(),
                              bottomLeft.width(), bottomLeft.height())
                           .toAlignedRect()
                           .intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (test(image.pixel(x, y)))
                return true;
    return false;
}

inline bool anyOf(const QImage& image, QRectF bottomLeft, QRgb colour)
{
    return anyIn(image, bottomLeft, [colour](QRgb p) { return (p & 0xffffff) == (colour & 0xffffff); });
}

// A light grey to white pixel: thin white lines may be blended into the black.
inline bool anyLight(const QImage& image, QRectF bottomLeft)
{
    return anyIn(image, bottomLeft,
                 [](QRgb p) { return qRed(p) >= 0x80 && qRed(p) == qGreen(p) && qGreen(p) == qBlue(p); });
}

// Anything but the black background.
inline bool anyDrawn(const QImage& image, QRectF bottomLeft)
{
    return anyIn(image, bottomLeft, [](QRgb p) { return (p & 0xffffff) != 0; });
}

} // namespace probe
