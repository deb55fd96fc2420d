/*
 * Reads and writes single values of profile files by section and key, converting between stored
 * bytes and QString by an encoding number. GetValue and SetValue are the file versions applied to
 * the path from ConfigPath, and the QString reads with a default wrap the optional ones through
 * OrDefault. An absent, overlong or undecodable value comes back as nullopt in each case, so a
 * caller cannot tell these apart. The read into a caller's buffer skips decoding. The last
 * function is a separate bounds-checked byte copy.
 */
#include "util/KivQsCfg.h"

#include "platform/TextCodec.h"
#include "rorezavo/profile.h"
#include "util/BridgeText.h"
#include "util/KivUtil.h"

#include <QStringDecoder>

#include <cstring>
#include <string>

namespace {

// Values of 256 bytes or more count as absent; the read area is larger so that a longer value is seen as such
// rather than cut to a valid-looking 255 bytes.
constexpr size_t kValueLimit = 256;
constexpr size_t kReadArea = 2 * kValueLimit;

// The converter's name of the platform's other string-encoding numbers; none for a number it does not know.
const char* ConverterName(uint64_t encoding)
{
    // Numbers must match exactly. One that is not listed gives a null name, which Decode turns
    // into nullopt instead of trying some other converter.
    static const struct {
        uint64_t number;
        const char* name;
    } kNames[] = {
        {1, "ASCII"},          {3, "EUC-JP"},        {5, "ISO-8859-1"},  {8, "SHIFT_JIS"},    {9, "ISO-8859-2"},
        {10, "UTF-16"},        {11, "CP1251"},       {12, "CP1252"},     {13, "CP1253"},      {14, "CP1254"},
        {15, "CP1250"},        {21, "ISO-2022-JP"},  {30, "MACINTOSH"},  {0x80000421, "CP936"},
        {0x80000631, "GBK"},   {0x8C000100, "UTF-32"}, {0x90000100, "UTF-16BE"}, {0x94000100, "UTF-16LE"},
        {0x98000100, "UTF-32BE"}, {0x9C000100, "UTF-32LE"},
    };
    for (const auto& entry : kNames) {
        if (entry.number == encoding)
            return entry.name;
    }
    return nullptr;
}

std::optional<QString> Decode(const char* bytes, size_t length, uint64_t encoding)
{
    const QByteArrayView view(bytes, static_cast<qsizetype>(length));
    // GB18030 and UTF-8 are handled apart from the table, so ConverterName is asked only about the
    // remaining numbers.
    if (encoding == KivQsCfg::kEncodingGB18030)
        return decodeGb18030(view);
    if (encoding != KivQsCfg::kEncodingUTF8) {
        const char* lpszName = ConverterName(encoding);
        return lpszName ? decodeNamed(view, lpszName) : std::nullopt;
    }
    // Stateless makes a sequence broken off at the end of the bytes an error; a stateful decoder
    // would hold it back for a next call that never comes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(view);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString OrDefault(const std::optional<QString>& value, const std::optional<QString>& defaultText)
{
    // An empty value is treated like a missing one, so the default replaces it; a caller cannot
    // use this path to learn that a key is present but empty.
    if (value && !value->isEmpty())
        return *value;
    return defaultText && !defaultText->isEmpty() ? *defaultText : QString("");
}

} // namespace

KivQsCfg& KivQsCfg::sharedInstance()
{
    static KivQsCfg instance;
    return instance;
}

QString KivQsCfg::ConfigPath()
{
    return QStringLiteral("%1/%2").arg(KivUtil::GetHomePath(), QStringLiteral("syscfg/qscfg.ini"));
}

std::optional<QString> KivQsCfg::GetValue(const QString& section, const QString& key, uint64_t encoding) const
{
    return GetFileValue(ConfigPath(), section, key, encoding);
}

QString KivQsCfg::GetValue(const QString& section, const QString& key, const std::optional<QString>& defaultText,
                           uint64_t encoding) const
{
    // The type of the third argument selects the overload: an encoding number reaches the optional
    // read, while a default text would come back to this method.
    return OrDefault(GetValue(section, key, encoding), defaultText);
}

std::optional<QString> KivQsCfg::GetFileValue(const QString& path, const QString& section, const QString& key,
                                          uint64_t encoding) const
{
    if (path.isEmpty() || section.isEmpty() || key.isEmpty())
        return std::nullopt;
    char buffer[kReadArea] = {};
    clibGetPrivateProfileString(section.toUtf8().constData(), key.toUtf8().constData(), "", buffer,
                                static_cast<DWORD>(sizeof buffer), path.toUtf8().constData());
    const size_t length = strnlen(buffer, sizeof buffer);
    // 255 bytes is the longest value accepted. The limit counts stored bytes before decoding, so a
    // text of multi-byte characters reaches it with fewer characters.
    if (length == 0 || length >= kValueLimit)
        return std::nullopt;
    return Decode(buffer, length, encoding);
}

QString KivQsCfg::GetFileValue(const QString& path, const QString& section, const QString& key,
                           const std::optional<QString>& defaultText, uint64_t encoding) const
{
    return OrDefault(GetFileValue(path, section, key, encoding), defaultText);
}

void KivQsCfg::GetFileValue(const QString& path, const QString& section, const QString& key,
                        const std::optional<QString>& defaultText, char* buffer, uint32_t bufSize) const
{
    if (!buffer || bufSize == 0)
        return;
    // Cleared before the names are checked, so a refused call leaves an empty text and not the
    // buffer's earlier contents.
    std::memset(buffer, 0, bufSize);
    if (path.isEmpty() || section.isEmpty() || key.isEmpty())
        return;
    // The default is converted to GBK because the caller receives bytes, not a QString. It is cut
    // at the first character GBK cannot hold, and the 256-byte limit of the other reads does not
    // apply here.
    const std::string fallback = strUtf8ToGBK(defaultText ? defaultText->toUtf8().constData() : "");
    clibGetPrivateProfileString(section.toUtf8().constData(), key.toUtf8().constData(), fallback.c_str(), buffer,
                                bufSize, path.toUtf8().constData());
}

bool KivQsCfg::SetValue(const QString& section, const QString& key, const std::optional<QString>& value,
                        uint64_t encoding) const
{
    return SetFileValue(ConfigPath(), section, key, value, encoding);
}

bool KivQsCfg::SetFileValue(const QString& path, const QString& section, const QString& key,
                        const std::optional<QString>& value, uint64_t encoding) const
{
    // A missing value is refused, but an empty one is passed on to the writer.
    if (path.isEmpty() || section.isEmpty() || key.isEmpty() || !value)
        return false;
    QByteArray utf8 = value->toUtf8();
    // The writer takes a zero-terminated text, so anything after an embedded zero could not be
    // stored. Cutting here keeps such a tail from causing a refusal in the GBK conversion below.
    utf8.truncate(qstrlen(utf8.constData()));
    // A value GBK cannot hold whole is refused rather than stored cut short.
    const std::optional<std::string> bytes =
        encoding == kEncodingGB18030 ? encodeGbkFromUtf8(utf8) : std::optional<std::string>(utf8.toStdString());
    if (!bytes)
        return false;
    // The writer's own answer is passed on: a file that could not be saved is not reported as written.
    return clibWritePrivateProfileString(section.toUtf8().constData(), key.toUtf8().constData(), bytes->c_str(),
                                         path.toUtf8().constData()) != 0;
}

void kivUtil_getBytes_safe(QByteArrayView data, void* destination, uint64_t location, uint64_t length)
{
    const uint64_t size = static_cast<uint64_t>(data.size());
    // The order of the tests matters: once location is known to be within size, size - location
    // cannot wrap, whereas location + length could. With 10 bytes and location 8, a length of 2 is
    // copied and 3 is refused. A refused range copies nothing, not even the part that exists, and
    // the caller is not told.
    if (!destination || location > size || length > size - location || length == 0)
        return;
    std::memcpy(destination, data.data() + location, static_cast<size_t>(length));
}
