#include "ui/kit/KivPackedImage.h"

#include <QColorSpace>
#include <QCryptographicHash>
#include <QtEndian>

#include <cstring>

namespace {

// "QHPX", the version, the PNG's SHA-1, then width, height, pixel format, bytes per line and the dots per metre
// across and down (zero when the PNG states none), each a little-endian 32-bit number; the rows follow.
constexpr char kMagic[4] = {'Q', 'H', 'P', 'X'};
constexpr quint32 kVersion = 1;
constexpr qsizetype kDigestSize = 20;
constexpr qsizetype kHeaderSize = 4 + 4 + kDigestSize + 6 * 4;
// Far above any picture the client ships; a larger header is damage.
constexpr qint32 kMaxSide = 8192;

QByteArray digestOf(const QByteArray& png)
{
    return QCryptographicHash::hash(png, QCryptographicHash::Sha1);
}

void put32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

qint32 get32(const char* at)
{
    return qint32(qFromLittleEndian<quint32>(at));
}

// Whether the PNG states its resolution in dots per metre (a "pHYs" chunk of unit 1, which comes before the image
// data). Otherwise the reader leaves the image at the default resolution of the process that reads it, which the
// pack must not fix.
bool statesResolution(QByteArrayView png)
{
    qsizetype at = 8; // the signature
    while (at + 12 <= png.size()) {
        const qsizetype length = qFromBigEndian<quint32>(png.data() + at);
        const QByteArrayView type = png.sliced(at + 4, 4);
        if (type == "IDAT" || length > png.size() - at - 12)
            return false;
        if (type == "pHYs")
            return length == 9 && png[at + 8 + 8] == 1;
        at += 12 + length;
    }
    return false;
}

} // namespace

QByteArray kivPackImage(const QImage& image, const QByteArray& png)
{
    if (image.isNull() || image.colorCount() > 0 || image.format() <= QImage::Format_Indexed8 ||
        image.colorSpace().isValid() || !image.textKeys().isEmpty() || image.width() > kMaxSide ||
        image.height() > kMaxSide)
        return {};
    QByteArray out;
    out.reserve(kHeaderSize + image.sizeInBytes());
    out.append(kMagic, 4);
    put32(out, kVersion);
    out.append(digestOf(png));
    const bool resolution = statesResolution(png);
    for (const qint32 value : {image.width(), image.height(), qint32(image.format()), qint32(image.bytesPerLine()),
                               resolution ? image.dotsPerMeterX() : 0, resolution ? image.dotsPerMeterY() : 0})
        put32(out, quint32(value));
    out.append(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    return out;
}

std::optional<QImage> kivUnpackImage(const QByteArray& pack, const QByteArray& png)
{
    if (pack.size() < kHeaderSize || std::memcmp(pack.constData(), kMagic, 4) != 0 ||
        get32(pack.constData() + 4) != qint32(kVersion) ||
        QByteArrayView(pack).sliced(8, kDigestSize) != QByteArrayView(digestOf(png)))
        return std::nullopt;
    const char* field = pack.constData() + 8 + kDigestSize;
    const qint32 width = get32(field);
    const qint32 height = get32(field + 4);
    const qint32 format = get32(field + 8);
    const qint32 bytesPerLine = get32(field + 12);
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || format <= QImage::Format_Indexed8 ||
        format >= QImage::NImageFormats)
        return std::nullopt;
    QImage image(width, height, QImage::Format(format));
    if (image.isNull() || image.bytesPerLine() != bytesPerLine ||
        pack.size() - kHeaderSize != image.sizeInBytes())
        return std::nullopt;
    std::memcpy(image.bits(), pack.constData() + kHeaderSize, size_t(image.sizeInBytes()));
    // Zero: the PNG states no resolution, and the image keeps this process's default, as the reader would leave it.
    if (const qint32 x = get32(field + 16), y = get32(field + 20); x > 0 && y > 0) {
        image.setDotsPerMeterX(x);
        image.setDotsPerMeterY(y);
    }
    return image;
}
