#include "ui/kit/KivBundleImage.h"

#include "platform/Bundle.h"

#include <QHash>
#include <QImageReader>

QImage kivBundleImage(const QString& name)
{
    static QHash<QString, QImage> cache;
    const auto found = cache.constFind(name);
    if (found != cache.constEnd())
        return *found;
    const QString path = platform::Bundle::pathForResource(name, QStringLiteral("png"));
    QImage image;
    if (!path.isEmpty()) {
        // Read as PNG outright: guessing the format first loads every image plugin, which the first window waits for.
        QImageReader reader(path, "png");
        reader.setAutoDetectImageFormat(false);
        image = reader.read();
    }
    cache.insert(name, image);
    return image;
}
