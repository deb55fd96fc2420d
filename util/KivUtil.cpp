/*
 * Gathers the client's shared helpers as static functions: paths under the home folder, cache
 * removal, GBK conversion, device naming, skin records, market tests and string wrappers around
 * the ciphers. Most calls convert a QString to the bytes a lower-level function takes and turn its
 * answer back into a QString or nothing. The skin scheme, the skin list and the cache clearers are
 * process-wide and share one mutex, while the traditional-character flag is a separate atomic.
 * InitJTFTDict loads the character map and readies the market names, so it belongs before calls
 * that need converted text or the names of markets other than 0 and 1.
 */
#include "util/KivUtil.h"

#include "client/protocol/MachineInfo.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/PropertyList.h"
#include "platform/TextCodec.h"
#include "platform/UserFolders.h"
#include "util/BridgeText.h"
#include "util/MarketType.h"
#include "util/TraditionalChars.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <sys/utsname.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <climits>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// Not recursive: a function holding it must not call another that takes it, which is why
// GetKivSkinImg2 holds no lock itself.
std::mutex g_lock; // the skin state and the clearers
// Used as an index into g_skins, so until SetSkinScheme is called the second record is the current
// one.
int32_t g_skinScheme = 1;
// Empty optional until SetSkinCfg runs, which callers of GetAllSkinCfg can tell apart from a list
// without entries.
std::optional<QList<KivColorCfg>> g_skins;
// Indexed by the value of CacheClearer; another enumerator needs a larger array here and in
// deleteCache.
std::array<std::function<void()>, 3> g_clearers;

// The table is built once, on the first call, and is read-only afterwards; the language guarantees
// that concurrent first calls build it once, so readers need no lock.
const QHash<QString, QString>& DeviceNames()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        // Lets several hardware identifiers share one name: "iPhone9,1" and "iPhone9,3" both
        // become "iPhone7".
        auto add = [&t](std::initializer_list<const char*> ids, const char* name) {
            for (const char* id : ids)
                t.insert(QString::fromLatin1(id), QString::fromLatin1(name));
        };
        add({"iPhone1,1"}, "iPhone2G");
        add({"iPhone1,2"}, "iPhone3G");
        add({"iPhone2,1"}, "iPhone3GS");
        add({"iPhone3,1", "iPhone3,2", "iPhone3,3"}, "iPhone4");
        add({"iPhone4,1"}, "iPhone4S");
        add({"iPhone5,1", "iPhone5,2"}, "iPhone5");
        add({"iPhone5,3", "iPhone5,4"}, "iPhone5c");
        add({"iPhone6,1", "iPhone6,2"}, "iPhone5s");
        add({"iPhone7,1"}, "iPhone6Plus");
        add({"iPhone7,2"}, "iPhone6");
        add({"iPhone8,1"}, "iPhone6s");
        add({"iPhone8,2"}, "iPhone6sPlus");
        add({"iPhone8,4"}, "iPhoneSE");
        add({"iPhone9,1", "iPhone9,3"}, "iPhone7");
        add({"iPhone9,2", "iPhone9,4"}, "iPhone7Plus");
        add({"iPhone10,1", "iPhone10,4"}, "iPhone8");
        add({"iPhone10,2", "iPhone10,5"}, "iPhone8Plus");
        add({"iPhone10,3", "iPhone10,6"}, "iPhoneX");
        add({"iPhone11,2"}, "iPhoneXS");
        add({"iPhone11,4", "iPhone11,6"}, "iPhoneXSMax");
        add({"iPhone11,8"}, "iPhoneXR");
        add({"iPod1,1"}, "iPodTouch1G");
        add({"iPod2,1"}, "iPodTouch2G");
        add({"iPod3,1"}, "iPodTouch3G");
        add({"iPod4,1"}, "iPodTouch4G");
        add({"iPod5,1"}, "iPodTouch5G");
        add({"iPad1,1"}, "iPad1G");
        add({"iPad2,1", "iPad2,2", "iPad2,3", "iPad2,4"}, "iPad2");
        add({"iPad2,5", "iPad2,6", "iPad2,7"}, "iPadMini1G");
        add({"iPad3,1", "iPad3,2", "iPad3,3"}, "iPad3");
        add({"iPad3,4", "iPad3,5", "iPad3,6"}, "iPad4");
        add({"iPad4,1", "iPad4,2", "iPad4,3"}, "iPadAir");
        add({"iPad4,4", "iPad4,5", "iPad4,6"}, "iPadMini2G");
        add({"iPad4,7", "iPad4,8", "iPad4,9"}, "iPadMini3");
        add({"iPad5,1"}, "iPadMini4(WiFi)");
        add({"iPad5,2"}, "iPadMini4(LTE)");
        add({"iPad5,3", "iPad5,4"}, "iPadAir2");
        add({"iPad6,3", "iPad6,4"}, "iPadPro9.7");
        add({"iPad6,7", "iPad6,8"}, "iPadPro12.9");
        add({"iPad6,11"}, "iPad5(WiFi)");
        add({"iPad6,12"}, "iPad5(Cellular)");
        add({"iPad7,1"}, "iPadPro12.9inch2ndgen(WiFi)");
        add({"iPad7,2"}, "iPadPro12.9inch2ndgen(Cellular)");
        add({"iPad7,3"}, "iPadPro10.5inch(WiFi)");
        add({"iPad7,4"}, "iPadPro10.5inch(Cellular)");
        // What uname reports on Intel machines. An identifier outside the table, such as "arm64",
        // is answered by DeviceNameOf as itself.
        add({"i386", "x86_64"}, "iMac");
        return t;
    }();
    return table;
}

// Runs one ICU transliterator over the text; an unknown transform leaves it as it is.
void Transliterate(icu::UnicodeString& text, const char* id, UTransDirection direction)
{
    // ICU functions do nothing when handed a status that already holds an error, so it must start
    // as U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> t(
        icu::Transliterator::createInstance(icu::UnicodeString::fromUTF8(id), direction, status));
    if (U_SUCCESS(status) && t)
        t->transliterate(text);
}

} // namespace

QString KivUtil::GetUnZipPath()
{
    return platform::UserFolders::applicationSupportDirectory();
}

QString KivUtil::GetHomePath()
{
    // Both parts go into one arg call, so a "%2" inside the folder path is kept as text and not
    // replaced.
    return QStringLiteral("%1/%2").arg(GetUnZipPath(), QStringLiteral("home"));
}

QString KivUtil::GetHomeArchivePath()
{
    return platform::Bundle::pathForResource(QStringLiteral("home"), QStringLiteral("zip"));
}

bool KivUtil::CreatePath(const QString& path)
{
    // False therefore also means "already there"; a caller that just needs the folder must not
    // take it for a failure.
    if (path.isEmpty() || QFileInfo::exists(path))
        return false;
    // The home's folders are the user's alone.
    return platform::makePrivateFolder(path);
}

void KivUtil::SetCacheClearer(CacheClearer which, std::function<void()> clearer)
{
    std::lock_guard lock(g_lock);
    // Replaces the clearer registered before in that slot; an empty function takes it out again.
    g_clearers[static_cast<size_t>(which)] = std::move(clearer);
}

void KivUtil::deleteCache()
{
    // The result is ignored, so the clearers below run even when part of "tmp" could not be
    // removed.
    QDir(GetHomePath() + QStringLiteral("/tmp")).removeRecursively();
    std::array<std::function<void()>, 3> clearers;
    {
        // The clearers are copied under the lock and run without it. A clearer that calls
        // SetCacheClearer or a skin function would otherwise wait for a lock its own thread holds.
        std::lock_guard lock(g_lock);
        clearers = g_clearers;
    }
    for (const auto& clear : clearers) {
        // A slot nobody registered holds an empty function, and calling that would throw.
        if (clear)
            clear();
    }
}

bool KivUtil::WriteFileAsGBK(const QString& path, const QString& content)
{
    // Empty content is refused, so this cannot be used to blank a file.
    if (path.isEmpty() || content.isEmpty())
        return false;
    // A text GBK cannot hold whole is refused rather than written cut short; the file keeps its old text.
    QByteArray utf8 = content.toUtf8();
    // The text ends at its first NUL character: "ab", NUL, "cd" is written as "ab" and the closing
    // newline.
    utf8.truncate(qstrlen(utf8.constData()));
    const std::optional<std::string> gbk = encodeGbkFromUtf8(utf8);
    if (!gbk)
        return false;
    // The file goes into a folder that is there, replaced whole: a failed write (a full disk) keeps the old text.
    if (!QFileInfo(path).absoluteDir().exists())
        return false;
    // The file is the user's alone, as every file of the home.
    return platform::writeFileAtomically(path, QByteArray(gbk->data(), qsizetype(gbk->size())) + '\n');
}

QString KivUtil::GetBindPhone()
{
    const auto plist = platform::PropertyList::readFile(GetUnZipPath() +
                                                        QStringLiteral("/controllercustomsetting_userdata.plist"));
    if (!plist)
        return QString(""); // empty, not null
    // A property list whose root is not a dictionary converts to an empty map, so it ends in the
    // same empty answer as a missing key.
    const QVariant phone = plist->toMap().value(QStringLiteral("bindphone"));
    // A number stored under the key is turned into its digits by toString.
    return phone.isValid() ? phone.toString() : QString("");
}

QString KivUtil::DeviceNameOf(const QString& identifier)
{
    // iphoneType comes here with an empty identifier when uname fails, so this exact word is also
    // its failure answer.
    if (identifier.isEmpty())
        return QStringLiteral("unknow");
    const auto it = DeviceNames().find(identifier);
    if (it != DeviceNames().end())
        return *it;
    // An unlisted identifier stands for itself without the two separators: "ab|c;d" gives "abcd".
    QString name = identifier;
    return name.remove(QLatin1Char('|')).remove(QLatin1Char(';'));
}

QString KivUtil::iphoneType()
{
    utsname info{};
    if (uname(&info) != 0)
        return DeviceNameOf(QString());
    return DeviceNameOf(QString::fromLatin1(info.machine));
}

QString KivUtil::getSysInfo2(uint32_t n)
{
    return MachineInfo::getSysInfo2(n);
}

void KivUtil::GetGBKStr(const QString& text, char* buffer, uint32_t bufSize)
{
    // The zero size must be caught here, because bufSize - 1 below is unsigned and would wrap to
    // 4294967295.
    if (!buffer || bufSize == 0)
        return;
    // Clearing the whole buffer supplies the terminator for the copy below and leaves no earlier
    // bytes behind a short or empty text.
    std::memset(buffer, 0, bufSize);
    if (text.isEmpty())
        return;
    // Cut one byte short so the text stays terminated.
    const std::string gbk = strUtf8ToGBK(text.toUtf8().constData());
    // The limit counts bytes, not characters: with bufSize 4 at most three bytes are copied and
    // the fourth stays zero.
    std::memcpy(buffer, gbk.data(), std::min<size_t>(gbk.size(), bufSize - 1));
}

QString KivUtil::FormatAccountTitle(const QString& text, uint32_t firstShow, uint32_t starLength)
{
    const qsizetype n = text.size();
    // Widened before they are added, so that on a 64-bit build f + s cannot wrap as two 32-bit
    // values could.
    const qsizetype f = static_cast<qsizetype>(firstShow);
    const qsizetype s = static_cast<qsizetype>(starLength);
    // A text shorter than the part to show is returned without stars.
    if (n < f)
        return text;
    // The stars stand over the characters they replace: "1234567890" with 3 and 4 gives
    // "123****890". The number of stars is fixed, so "12345" with 3 and 4 gives "123****", longer
    // than the text itself.
    QString result = text.left(f) + QString(s, QLatin1Char('*'));
    if (f + s < n)
        result += text.mid(f + s);
    return result;
}

QString KivUtil::transform(const QString& text, bool reverseMandarinLatin, bool reverseMarks)
{
    icu::UnicodeString u(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size()));
    // Both steps run on each call; the flags choose just their direction. Forward, this one writes
    // Chinese characters as pinyin with tone marks, and the next one strips the marks, so the
    // order matters: 北京 becomes "běi jīng", then "bei jing".
    Transliterate(u, "Han-Latin", reverseMandarinLatin ? UTRANS_REVERSE : UTRANS_FORWARD);
    Transliterate(u, "NFD; [:Nonspacing Mark:] Remove; NFC", reverseMarks ? UTRANS_REVERSE : UTRANS_FORWARD);
    // Copied out by length because the buffer belongs to u and ends with it.
    return QString(reinterpret_cast<const QChar*>(u.getBuffer()), u.length());
}

std::optional<QString> KivUtil::GetRunParamValue(const QString& name, const QString& runParam)
{
    // Reads "name:value" pieces parted by semicolons: asking "x:1;y:2" for "y" gives "2". The
    // first matching piece wins.
    for (const QString& piece : runParam.split(QLatin1Char(';'))) {
        const QStringList parts = piece.split(QLatin1Char(':'));
        // Exactly one colon is required, so "t:10:30" splits in three and is passed over. "y:"
        // does match and gives an empty text, which is not the same as nothing.
        if (parts.size() == 2 && parts[0] == name)
            return parts[1];
    }
    return std::nullopt;
}

void KivUtil::Copy2Dict(const QString& sourceKey, const QString& targetKey, const QVariantMap& source,
                        QVariantMap& target)
{
    // A key missing from the source leaves the target untouched; a present one overwrites what the
    // target held under the new key.
    const auto it = source.find(sourceKey);
    if (it != source.end())
        target.insert(targetKey, *it);
}

QVariantList KivUtil::DPYDTransform(const QVariantList& signalList)
{
    // Long signal key to short key. A key that is not listed here is dropped from the result.
    static const std::pair<const char*, const char*> kKeys[] = {
        {"BkType", "BT"},   {"SignalDesc", "SD"}, {"Bkzscode", "BC"}, {"SignalType", "TY"}, {"SignalTime", "TI"},
        {"Name", "N"},      {"Data", "D"},        {"SetCode1", "S1"}, {"Code1", "C1"},      {"Name1", "N1"},
        {"Zaf1", "Z1"},     {"SetCode2", "S2"},   {"Code2", "C2"},    {"Name2", "N2"},      {"Zaf2", "Z2"},
        {"SetCode3", "S3"}, {"Code3", "C3"},      {"Name3", "N3"},    {"Zaf3", "Z3"},
    };
    QVariantList result;
    for (const QVariant& item : signalList) {
        // An item that is not a map converts to an empty one and still adds an entry, so the
        // result keeps the length and order of the input.
        const QVariantMap source = item.toMap();
        QVariantMap shortForm;
        for (const auto& [from, to] : kKeys)
            Copy2Dict(QString::fromLatin1(from), QString::fromLatin1(to), source, shortForm);
        result.append(shortForm);
    }
    return result;
}

void KivUtil::SetSkinScheme(uint64_t scheme)
{
    std::lock_guard lock(g_lock);
    // Keeps the low 32 bits and reads them as signed: 4294967295 is stored as -1.
    g_skinScheme = static_cast<int32_t>(static_cast<uint32_t>(scheme));
}

int64_t KivUtil::GetSkinScheme()
{
    std::lock_guard lock(g_lock);
    return g_skinScheme;
}

void KivUtil::SetSkinCfg(const QList<KivColorCfg>& skins)
{
    std::lock_guard lock(g_lock);
    g_skins = skins;
}

std::optional<QList<KivColorCfg>> KivUtil::GetAllSkinCfg()
{
    std::lock_guard lock(g_lock);
    // Handed out as a copy made under the lock, so a later SetSkinCfg does not change what the
    // caller holds.
    return g_skins;
}

std::optional<KivColorCfg> KivUtil::GetSkinCfg(uint64_t index)
{
    std::lock_guard lock(g_lock);
    // The index is compared unsigned. A negative scheme, cast by GetKivSkinImg2, becomes a huge
    // number and is turned away here.
    if (!g_skins || index >= static_cast<uint64_t>(g_skins->size()))
        return std::nullopt;
    return g_skins->at(static_cast<qsizetype>(index));
}

QImage KivUtil::GetKivSkinImg2(const QString& folder, const QString& name)
{
    // The scheme number is used as the position in the list; the record's kivCoreScheme plays no
    // part. Each of the two calls locks for itself, so the index is checked against the list as it
    // stands at the second call.
    const auto skin = GetSkinCfg(static_cast<uint64_t>(GetSkinScheme()));
    if (!skin)
        return {};
    // A file that is missing or cannot be decoded gives a null image.
    return QImage(QStringLiteral("%1/skin/%2/%3/%4.png").arg(GetHomePath(), skin->folderName, folder, name));
}

std::optional<QString> KivUtil::ChangeZipBase64ToStr(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    // The UTF-8 temporary lives until the end of this statement, so the pointer must not be kept
    // beyond the call. The bytes that come back are read as GB 18030, unlike those of DesString,
    // which are read as UTF-8.
    const std::string bytes = SessionMgrBridgeChangeZipBase64ToStr(text.toUtf8().constData());
    if (bytes.empty())
        return std::nullopt;
    return decodeGb18030(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

namespace {

// Shared by DesEncrypt, which passes direction 1, and DesDecrypt, which passes 0. No text in gives
// no text out.
std::optional<QString> DesString(const std::optional<QString>& text, const QString& key, int direction)
{
    if (!text)
        return std::nullopt;
    const std::string result = DesOperate(text->toUtf8().constData(), key.toUtf8().constData(), direction);
    // fromUtf8 does not report bad bytes but puts a replacement character in their place. Encoding
    // the text again then yields other bytes than the result held, which is what the comparison
    // below detects.
    const QString decoded = QString::fromUtf8(result.data(), static_cast<qsizetype>(result.size()));
    // Bytes that are not UTF-8 give no text.
    if (decoded.toUtf8() != QByteArray(result.data(), static_cast<qsizetype>(result.size())))
        return std::nullopt;
    return decoded;
}

} // namespace

std::optional<QString> KivUtil::DesEncrypt(const std::optional<QString>& text, const QString& key)
{
    return DesString(text, key, 1);
}

std::optional<QString> KivUtil::DesDecrypt(const std::optional<QString>& text, const QString& key)
{
    return DesString(text, key, 0);
}

std::optional<QString> KivUtil::BlowfishCrypto(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    // Zero-filled, and read back up to the first zero byte. The call below needs its leading "::",
    // since inside the class the plain name finds this member.
    std::array<char, 4096> out{};
    ::BlowfishCrypto(text.toUtf8().constData(), 1, out.data(), static_cast<long>(out.size()));
    return QString::fromUtf8(out.data());
}

namespace {

// Markets beyond 32 bits name no market of ours; they must not wrap onto one.
int32_t Market(int64_t setcode)
{
    return setcode < INT32_MIN || setcode > INT32_MAX ? INT32_MIN : static_cast<int32_t>(setcode);
}

bool StartsWithAny(const QString& code, std::initializer_list<const char*> prefixes)
{
    for (const char* prefix : prefixes) {
        if (code.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

} // namespace

std::optional<QString> KivUtil::GetMarketDes(const QString& code, int64_t setcode)
{
    if (code.isEmpty())
        return std::nullopt;
    const auto name = GetKeyGuyTypeStr(Market(setcode), code.toUtf8().constData());
    // Nothing comes from a market without a name, an empty text from a negative market; both
    // become nothing here.
    if (!name || name->empty())
        return std::nullopt;
    return QString::fromStdString(*name);
}

bool KivUtil::IsABzs(const QString& code, int64_t setcode)
{
    // "::" picks the free function, whose name this member hides; the wrappers below do the same.
    return ::IsABzs(Market(setcode), code.toUtf8().constData());
}

bool KivUtil::IsZs(const QString& code, int64_t setcode)
{
    return ::IsZs(Market(setcode), code.toUtf8().constData());
}

bool KivUtil::IsSHZSAg(const QString& code, int64_t setcode)
{
    return ::IsSHZSAg(Market(setcode), code.toUtf8().constData());
}

bool KivUtil::IsSHZSBg(const QString& code, int64_t setcode)
{
    return ::IsSHZSBg(Market(setcode), code.toUtf8().constData());
}

bool KivUtil::IsABGG(const QString& code, int64_t setcode)
{
    if (code.size() != 6)
        return false;
    // Everything not excluded counts as a stock, by the same prefixes that GetBreedTypeStr sets
    // apart from "ABGG" in market 0.
    if (setcode == 0)
        return !StartsWithAny(code, {"15", "16", "17", "18", "39", "131"});
    if (setcode == 1) {
        // Prefix 5 is excluded except for 58: "510050" is turned away here, "580001" goes on to
        // the range test.
        if ((code.startsWith(QLatin1Char('5')) && !code.startsWith(QLatin1String("58"))) ||
            StartsWithAny(code, {"880", "20"}))
            return false;
        bool ok = false;
        // The leading number; six characters that are not all digits read as their digit prefix.
        qsizetype digits = 0;
        // isDigit also accepts digits of other scripts, hence the limit to ASCII.
        while (digits < code.size() && code[digits].isDigit() && code[digits].unicode() < 128)
            ++digits;
        // "600000" passes, while "000001" reads as 1 and falls below the range. "60A001" reads as
        // 60 and fails too; with no leading digit ok stays false. The range is the complement of
        // ShanghaiIndexValue in MarketType.cpp, so the two must change together.
        const long value = code.left(digits).toLong(&ok);
        return ok && value >= 1000 && value <= 989999;
    }
    return false;
}

bool KivUtil::IsGgSetCode(int64_t setcode)
{
    // Compared at full 64-bit width, so no Market() is needed. Markets 22 to 25 give false
    // although kTypeNames gives them Hong Kong names.
    return setcode == 26 || setcode == 27 || setcode == 31 || setcode == 32 || setcode == 48 || setcode == 49 ||
           setcode == 71;
}

namespace {
// Atomic because it is read and set without g_lock.
std::atomic<bool> g_traditional{false};
} // namespace

void KivUtil::InitJTFTDict()
{
    QString path = QStringLiteral("%1/%2").arg(GetHomePath(), QStringLiteral("misc/FT2JT.dat"));
    // A pipe or a device in the home's place of the map is not read: the shipped map serves instead.
    if (!QFileInfo(path).isFile())
        path = platform::Bundle::pathForResource(QStringLiteral("FT2JT"), QStringLiteral("dat"));
    // The path is passed in the file system's own encoding.
    init_map_array(QFile::encodeName(path).constData());
    // Without this, GetMarketDes has no names for markets other than 0 and 1.
    InitTypeMap();
}

std::optional<QString> KivUtil::JT2FT(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QByteArray utf8 = text.toUtf8();
    const std::string gbk = strUtf8ToGBK(utf8.constData());
    // A character GBK cannot hold would cut the text: refuse it. Checked by going back from the GBK bytes.
    const auto back = decodeGb18030(QByteArrayView(gbk.data(), static_cast<qsizetype>(gbk.size())));
    // The comparison is with the whole original, so a text with an embedded NUL is refused as
    // well: the conversion stops there and the way back comes out shorter.
    if (!back || *back != text)
        return std::nullopt;
    // ::JT2FT is given no buffer size, so this relies on the converted text needing no more bytes
    // than the GBK input; the extra byte is for the terminator.
    std::string traditional(gbk.size() + 1, '\0');
    ::JT2FT(gbk.c_str(), traditional.data());
    // Drops the terminator and unused room, which would otherwise be decoded as NUL characters.
    traditional.resize(std::strlen(traditional.c_str()));
    return decodeGb18030(QByteArrayView(traditional.data(), static_cast<qsizetype>(traditional.size())));
}

void KivUtil::SetFTFlag(bool traditional)
{
    g_traditional = traditional;
}

bool KivUtil::GetFTFlag()
{
    return g_traditional;
}

QString KivUtil::F(const QString& text)
{
    // The flag is read once per call. Texts already handed out do not follow a later change;
    // callers have to ask for them again.
    if (!g_traditional)
        return text;
    // A text the map cannot take (empty, or beyond GBK) is shown as it is rather than lost.
    return JT2FT(text).value_or(text);
}
