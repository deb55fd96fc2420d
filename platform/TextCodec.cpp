#include "platform/TextCodec.h"

#include <QtEndian>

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

    // Converts the whole input into the buffer, growing it when it is too small; the bytes written, or -1 when
    // the input holds an invalid or incomplete sequence.
    qsizetype convert(QByteArrayView input, QByteArray& output)
    {
        // A conversion that failed half-way must not leave its shift state to the next one.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(input.data());
        size_t inLeft = size_t(input.size());
        char* out = output.data();
        size_t outLeft = size_t(output.size());
        while (inLeft > 0) {
            if (iconv(m_cd, &in, &inLeft, &out, &outLeft) != size_t(-1))
                continue;
            if (errno != E2BIG)
                return -1;
            const qsizetype used = out - output.data();
            output.resize(output.size() * 2 + 16);
            out = output.data() + used;
            outLeft = size_t(output.size() - used);
        }
        return out - output.data();
    }

private:
    iconv_t m_cd;
};

Converter& decoder()
{
    // QChar's own byte order, so that the output is a QString's storage as it stands.
    thread_local Converter converter(Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? "UTF-16LE" : "UTF-16BE", "GB18030");
    return converter;
}

Converter& encoder()
{
    thread_local Converter converter("GB18030", "UTF-8");
    return converter;
}

bool isAscii(QByteArrayView bytes)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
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
    // No GB 18030 sequence gives more UTF-16 units than it has bytes.
    QByteArray utf16(bytes.size() * 2, Qt::Uninitialized);
    const qsizetype written = converter.convert(bytes, utf16);
    if (written < 0)
        return std::nullopt;
    return QString(reinterpret_cast<const QChar*>(utf16.constData()), written / 2);
}

std::optional<QString> decodeGb18030UpToZero(QByteArrayView bytes)
{
    const qsizetype zero = bytes.indexOf('\0');
    return decodeGb18030(zero < 0 ? bytes : bytes.first(zero));
}

QByteArray encodeGb18030(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty())
        return QByteArray();
    Converter& converter = encoder();
    if (!converter.valid())
        return QByteArray();
    QByteArray output(utf8.size() * 2 + 16, Qt::Uninitialized);
    const qsizetype written = converter.convert(utf8, output);
    if (written < 0)
        return QByteArray();
    output.truncate(written);
    return output;
}
