#include "ui/kit/KivBundleImage.h"

#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "ui/kit/KivPackedImage.h"

#include <QBuffer>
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
        const QByteArray png = platform::readWholeFile(path).value_or(QByteArray());
        // The pixels unpacked at build time, when they are those of this very file: any image read, even with
        // its format given, first loads the list of every image plugin, which the first window would wait for.
        const QString packPath = platform::Bundle::pathForResource(name, QStringLiteral("qhpx"));
        std::optional<QImage> packed;
        if (!packPath.isEmpty())
            packed = kivUnpackImage(platform::readWholeFile(packPath).value_or(QByteArray()), png);
        if (packed) {
            image = *packed;
        } else {
            QBuffer buffer;
            buffer.setData(png);
            QImageReader reader(&buffer, "png");
            reader.setAutoDetectImageFormat(false);
            image = reader.read();
        }
    }
    cache.insert(name, image);
    return image;
}
