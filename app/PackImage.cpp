// Build step: decodes a PNG of the resources with Qt's own reader and writes its pixels as a pack beside it (see
// ui/kit/KivPackedImage.h). An image that cannot be packed gets no pack, and is read from its PNG at run time.
// usage: qh_pack_image IN.png OUT.qhpx

#include "platform/FileIO.h"
#include "ui/kit/KivPackedImage.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QTextStream>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QTextStream err(stderr);
    if (args.size() != 3) {
        err << "usage: qh_pack_image IN.png OUT.qhpx\n";
        return 2;
    }
    const std::optional<QByteArray> png = platform::readWholeFile(args[1]);
    if (!png) {
        err << args[1] << ": cannot be read\n";
        return 1;
    }
    QBuffer buffer;
    buffer.setData(*png);
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    const QByteArray pack = kivPackImage(reader.read(), *png);
    if (pack.isEmpty()) {
        // No stale pack may stay behind; the PNG is read instead.
        QFile::remove(args[2]);
        return 0;
    }
    if (!platform::writeFileAtomically(args[2], pack)) {
        err << args[2] << ": cannot be written\n";
        return 1;
    }
    return 0;
}
