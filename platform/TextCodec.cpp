#include "platform/TextCodec.h"

#include <cerrno>
#include <iconv.h>

namespace {

// Converts with iconv; nothing when the input holds an invalid or incomplete sequence.
std::optional<QByteArray> convert(const char* to, const char* from, QByteArrayView input)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    QByteArray output;
    output.resize(input.size() * 4 + 16);
    char* in = const_cast<char*>(input.data());
    size_t inLeft = size_t(input.size());
    char* out = output.data();
    size_t outLeft = size_t(output.size());
    bool ok = true;
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &out, &outLeft) == size_t(-1)) {
            if (errno == E2BIG) {
                const qsizetype used = out - output.data();
                output.resize(output.size() * 2);
                out = output.data() + used;
                outLeft = size_t(output.size() - used);
                continue;
            }
            ok = false;
            break;
        }
    }
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    output.truncate(out - output.data());
    return output;
}

} // namespace

std::optional<QString> decodeGb18030(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return QStringLiteral("");
    const std::optional<QByteArray> utf8 = convert("UTF-8", "GB18030", bytes);
    if (!utf8)
        return std::nullopt;
    return QString::fromUtf8(*utf8);
}

std::optional<QString> decodeGb18030UpToZero(QByteArrayView bytes)
{
    const qsizetype zero = bytes.indexOf('\0');
    return decodeGb18030(zero < 0 ? bytes : bytes.first(zero));
}

QByteArray encodeGb18030(const QString& text)
{
    return convert("GB18030", "UTF-8", text.toUtf8()).value_or(QByteArray());
}
