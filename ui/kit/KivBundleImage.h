#pragma once
// The application's images by name ("<name>.png" among the resources), read once and shared; a missing file
// gives the null image. Every file is read as PNG.

#include <QImage>
#include <QString>

QImage kivBundleImage(const QString& name);
