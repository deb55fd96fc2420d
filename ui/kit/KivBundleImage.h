#pragma once
// The application's images by name ("<name>.png" among the resources), read once and shared; a missing file
// gives the null image.

#include <QImage>
#include <QString>

QImage kivBundleImage(const QString& name);
