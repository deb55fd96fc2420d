// The pictures' packs: a pack holds exactly the pixels Qt's PNG reader gives for the PNG it was made from, is used
// only beside that PNG, and damage of any kind sends the reader back to the PNG.

#include "ui/kit/KivBundleImage.h"
#include "ui/kit/KivPackedImage.h"

#include "platform/Bundle.h"
#include "platform/FileIO.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

QImage decodePng(const QByteArray& png)
{
    // QImageReader opens the buffer itself when it is not open yet. Bytes that do not decode leave
    // a null image, which the caller has to check.
    QBuffer buffer;
    buffer.setData(png);
    QImageReader reader(&buffer, "png");
    return reader.read();
}

// Same pixels, pixel format and resolution.
void expectSameImage(const QImage& actual, const QImage& expected, const QString& what)
{
    EXPECT_EQ(actual.format(), expected.format()) << what.toStdString();
    EXPECT_EQ(actual.size(), expected.size()) << what.toStdString();
    // QImage's equality does not look at the resolution, so it is compared on its own here.
    EXPECT_EQ(actual.dotsPerMeterX(), expected.dotsPerMeterX()) << what.toStdString();
    EXPECT_EQ(actual.dotsPerMeterY(), expected.dotsPerMeterY()) << what.toStdString();
    EXPECT_TRUE(actual == expected) << what.toStdString();
}

QStringList shippedPictures()
{
    return QDir(QStringLiteral(QH_RESOURCES)).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
}

QByteArray shipped(const QString& file)
{
    // A file that cannot be read becomes an empty array, which shows up later as a null image or
    // an empty pack.
    return platform::readWholeFile(QDir(QStringLiteral(QH_RESOURCES)).filePath(file)).value_or(QByteArray());
}

} // namespace

TEST(PackedImage, EveryShippedPictureRoundTripsToTheReadersPixels)
{
    const QStringList pictures = shippedPictures();
    // Without a name that must be there, a wrong directory would give an empty list and the loop
    // would pass without testing a picture.
    ASSERT_TRUE(pictures.contains(QStringLiteral("logo.png")));
    for (const QString& file : pictures) {
        const QByteArray png = shipped(file);
        const QImage decoded = decodePng(png);
        ASSERT_FALSE(decoded.isNull()) << file.toStdString();
        // The PNG's own bytes go in beside the pixels, and unpacking needs the same bytes again:
        // that ties a pack to its picture.
        const QByteArray pack = kivPackImage(decoded, png);
        ASSERT_FALSE(pack.isEmpty()) << file.toStdString();
        const std::optional<QImage> unpacked = kivUnpackImage(pack, png);
        ASSERT_TRUE(unpacked) << file.toStdString();
        expectSameImage(*unpacked, decoded, file);
        // The build's own pack of the picture is that same pack.
        const QString built = QDir(QStringLiteral(QH_PACKS)).filePath(QFileInfo(file).completeBaseName() + ".qhpx");
        // The comparison is byte for byte, so packing must be repeatable: a change of the pack's
        // layout also needs the packs built anew. A missing built file reads as empty and fails
        // too, since the pack was checked to be non-empty.
        EXPECT_EQ(platform::readWholeFile(built).value_or(QByteArray()), pack) << file.toStdString();
    }
}

TEST(PackedImage, ImagesThatAreNotPlainPixelsAreNotPacked)
{
    // Pixels of this format are indexes into a colour table, so rows alone could not give the
    // colours back.
    QImage indexed(4, 4, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    indexed.fill(1);
    QImage described(4, 4, QImage::Format_RGB32);
    described.fill(Qt::red);
    // The format is plain here; the text alone must make the packer refuse, as the colour space
    // alone must for the next image.
    described.setText(QStringLiteral("Title"), QStringLiteral("x"));
    QImage managed(4, 4, QImage::Format_RGB32);
    managed.fill(Qt::red);
    managed.setColorSpace(QColorSpace::SRgb);
    for (const QImage& image : {QImage(), indexed, described, managed})
        EXPECT_TRUE(kivPackImage(image, QByteArray("png")).isEmpty());
}

TEST(PackedImage, DamagedOrForeignPacksAreRefused)
{
    const QByteArray png = shipped(QStringLiteral("logo.png"));
    const QByteArray pack = kivPackImage(decodePng(png), png);
    ASSERT_FALSE(pack.isEmpty());
    // 28 bytes come before the 32-bit fields, so field 2, the format, begins at 28 + 4 * 2 = 36.
    constexpr qsizetype fields = 4 + 4 + 20;
    // Returns a copy of the good pack with one little-endian field replaced: 0 is the width, 1 the
    // height, 2 the format, 3 the line length. The rest stays intact, so a refusal can only come
    // from that field.
    const auto withField = [&pack](int index, qint32 value) {
        QByteArray damaged = pack;
        qToLittleEndian(quint32(value), damaged.data() + fields + 4 * index);
        return damaged;
    };
    struct Case {
        const char* name;
        QByteArray pack;
        QByteArray png;
    };
    // The copy shares its bytes with the pack until the write below detaches it, so the good pack
    // stays good for the other cases.
    QByteArray magic = pack;
    magic[0] = 'X';
    QByteArray version = pack;
    version[4] = 2;
    // Each case spoils one thing. The short header keeps 36 bytes: width and height are there,
    // format and line length are not. The line length of 2004 is four bytes more than 500 pixels
    // of 4 bytes take.
    const Case cases[] = {
        {"another picture's pack", pack, shipped(QStringLiteral("qinghe.png"))},
        {"empty", QByteArray(), png},
        {"header cut short", pack.left(fields + 8), png},
        {"rows cut short", pack.chopped(1), png},
        {"bytes past the rows", pack + QByteArray(1, '\0'), png},
        {"magic", magic, png},
        {"version", version, png},
        {"zero width", withField(0, 0), png},
        {"negative height", withField(1, -40), png},
        {"huge width", withField(0, 1 << 30), png},
        {"indexed format", withField(2, QImage::Format_Indexed8), png},
        {"unknown format", withField(2, QImage::NImageFormats), png},
        {"line length", withField(3, 500 * 4 + 4), png},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(kivUnpackImage(c.pack, c.png)) << c.name;
}

TEST(PackedImage, BundleImagesUseOnlyThePackOfTheirOwnPng)
{
    const QByteArray logo = shipped(QStringLiteral("logo.png"));
    const QByteArray icon = shipped(QStringLiteral("qinghe.png"));
    const QImage logoPixels = decodePng(logo);
    // A pack for the logo with its pixels inverted: were it used, it would show.
    QImage marked = logoPixels;
    marked.invertPixels();
    struct Case {
        const char* name;
        QByteArray pack; // empty: no pack file
        QImage expected;
    };
    // Only the second case may show the inverted pixels. In the third the pack itself is whole but
    // was made with the icon's bytes, while the file beside it is the logo.
    const Case cases[] = {
        {"no pack", {}, logoPixels},
        {"its own pack", kivPackImage(marked, logo), marked},
        {"the pack of another png", kivPackImage(marked, icon), logoPixels},
        {"a damaged pack", kivPackImage(marked, logo).chopped(3), logoPixels},
    };
    QTemporaryDir resources;
    ASSERT_TRUE(resources.isValid());
    // The resource root is shared by the whole process, so it is put back at the end of the test.
    platform::Bundle::setResourceRoot(resources.path());
    int n = 0;
    for (const Case& c : cases) {
        // Each case its own name: the images are kept by name for the life of the process.
        const QString name = QStringLiteral("picture%1").arg(n++);
        const QDir dir(resources.path());
        // Both files have to be in place before the image is first asked for, because the answer
        // for a name is kept.
        ASSERT_TRUE(platform::writeFileAtomically(dir.filePath(name + ".png"), logo));
        if (!c.pack.isEmpty())
            ASSERT_TRUE(platform::writeFileAtomically(dir.filePath(name + ".qhpx"), c.pack));
        expectSameImage(kivBundleImage(name), c.expected, QString::fromUtf8(c.name));
    }
    platform::Bundle::setResourceRoot(QString());
}
