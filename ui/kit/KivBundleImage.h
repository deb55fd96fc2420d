#pragma once
// The application's images by name ("<name>.png" among the resources), read once and shared; a missing file
// gives the null image. Every file is read as PNG, or as the pack of its pixels the build put beside it
// ("<name>.qhpx", KivPackedImage.h) when that pack was made from this very PNG.

#include <QImage>
#include <QString>

QImage kivBundleImage(const QString& name);
