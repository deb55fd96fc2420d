#include "platform/TextCodec.h"

#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <iconv.h>

namespace {

// One converter per direction and thread: opening one costs more than decoding a short field, and replies are
// decoded field by field. A converter is used by one thread only, so it needs no lock.
class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (valid())
            iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts the whole input, growing the output when it runs out of room (the output's size on entry is the
    // room there is); the bytes written, or -1 when the input holds an invalid or incomplete sequence (with
    // bKeepPrefix: the bytes written for what came before that sequence).
    template <typename Buffer>
    qsizetype convert(const char* input, size_t length, Buffer& output, qsizetype unit, bool bKeepPrefix = false)
    {
        // A conversion that failed half-way must not leave its shift state to the next one.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(input);
        char* start = reinterpret_cast<char*>(output.data());
        char* out = start;
        size_t room = size_t(output.size() * unit);
        while (length > 0) {
            if (iconv(m_cd, &in, &length, &out, &room) != size_t(-1))
                continue;
            if (errno != E2BIG)
                return bKeepPrefix ? out - start : -1;
            const qsizetype used = out - start;
            output.resize(output.size() * 2 + 16);
            start = reinterpret_cast<char*>(output.data());
            out = start + used;
            room = size_t(output.size() * unit - used);
        }
        return out - start;
    }

private:
    iconv_t m_cd;
};

// QChar's own byte order, so that the converter writes and reads a QString's storage as it stands.
const char* const kUtf16 = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? "UTF-16LE" : "UTF-16BE";

Converter& decoder()
{
    thread_local Converter converter(kUtf16, "GB18030");
    return converter;
}

Converter& encoder()
{
    thread_local Converter converter("GB18030", kUtf16);
    return converter;
}

Converter& encoderFromUtf8()
{
    thread_local Converter converter("GB18030", "UTF-8");
    return converter;
}

Converter& gbkEncoderFromUtf8()
{
    thread_local Converter converter("GBK", "UTF-8");
    return converter;
}

// Scans of the whole input without an early exit, which the compiler turns into wide operations.
bool isAscii(QByteArrayView bytes)
{
    unsigned char all = 0;
    for (const char c : bytes)
        all |= static_cast<unsigned char>(c);
    return all < 0x80;
}

bool isAscii(QStringView text)
{
    char16_t all = 0;
    for (const QChar c : text)
        all |= c.unicode();
    return all < 0x80;
}

// Through UTF-8, which stands a replacement character in for a half of a surrogate pair that has no other half.
QByteArray encodeThroughUtf8(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    Converter& converter = encoderFromUtf8();
    if (!converter.valid())
        return QByteArray();
    QByteArray output(utf8.size() * 2 + 16, Qt::Uninitialized);
    const qsizetype written = converter.convert(utf8.constData(), size_t(utf8.size()), output, 1);
    if (written < 0)
        return QByteArray();
    output.truncate(written);
    return output;
}

} // namespace

std::optional<QString> decodeGb18030(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return QStringLiteral("");
    // GB 18030 leaves the 7-bit range as it is; codes and numbers need no converter.
    if (isAscii(bytes))
        return QString::fromLatin1(bytes.data(), bytes.size());
    Converter& converter = decoder();
    if (!converter.valid())
        return std::nullopt;
    // No GB 18030 sequence gives more UTF-16 units than it has bytes, so the text's own storage is room enough.
    QString text(bytes.size(), Qt::Uninitialized);
    const qsizetype written = converter.convert(bytes.data(), size_t(bytes.size()), text, 2);
    if (written < 0)
        return std::nullopt;
    text.truncate(written / 2);
    return text;
}

std::optional<QString> decodeGb18030UpToZero(QByteArrayView bytes)
{
    const qsizetype zero = bytes.indexOf('\0');
    return decodeGb18030(zero < 0 ? bytes : bytes.first(zero));
}

std::optional<QString> decodeNamed(QByteArrayView bytes, const char* encoding)
{
    // Rarely used and of many kinds: a converter of its own each time.
    Converter converter(kUtf16, encoding);
    if (!converter.valid())
        return std::nullopt;
    QString text(bytes.size() + 1, Qt::Uninitialized);
    const qsizetype written = converter.convert(bytes.data(), size_t(bytes.size()), text, 2);
    if (written < 0)
        return std::nullopt;
    text.truncate(written / 2);
    return text;
}

QByteArray encodeGb18030(const QString& text)
{
    if (text.isEmpty())
        return QByteArray();
    if (isAscii(QStringView(text)))
        return text.toLatin1();
    Converter& converter = encoder();
    if (!converter.valid())
        return encodeThroughUtf8(text);
    // Most characters take two bytes; the buffer grows for those that take four.
    QByteArray output(text.size() * 2 + 16, Qt::Uninitialized);
    const qsizetype written =
        converter.convert(reinterpret_cast<const char*>(text.constData()), size_t(text.size()) * 2, output, 1);
    if (written < 0)
        return encodeThroughUtf8(text);
    output.truncate(written);
    return output;
}

std::optional<std::string> encodeGbkFromUtf8(QByteArrayView utf8)
{
    if (utf8.isEmpty())
        return std::string();
    Converter& converter = gbkEncoderFromUtf8();
    if (!converter.valid())
        return std::nullopt;
    // No character takes more bytes in GBK than in UTF-8.
    std::string output(size_t(utf8.size()), '\0');
    const qsizetype written = converter.convert(utf8.data(), size_t(utf8.size()), output, 1);
    if (written < 0)
        return std::nullopt;
    output.resize(size_t(written));
    return output;
}

std::string encodeGbkPrefixFromUtf8(QByteArrayView utf8)
{
    if (utf8.isEmpty())
        return std::string();
    Converter& converter = gbkEncoderFromUtf8();
    if (!converter.valid())
        return std::string();
    std::string output(size_t(utf8.size()), '\0');
    const qsizetype written = converter.convert(utf8.data(), size_t(utf8.size()), output, 1, true);
    output.resize(size_t(std::max<qsizetype>(written, 0)));
    return output;
}
