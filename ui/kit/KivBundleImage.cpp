#include "ui/kit/KivBundleImage.h"

#include "platform/Bundle.h"

#include <QHash>

QImage kivBundleImage(const QString& name)
{
    static QHash<QString, QImage> cache;
    const auto found = cache.constFind(name);
    if (found != cache.constEnd())
        return *found;
    const QString path = platform::Bundle::pathForResource(name, QStringLiteral("png"));
    const QImage image = path.isEmpty() ? QImage() : QImage(path);
    cache.insert(name, image);
    return image;
}
