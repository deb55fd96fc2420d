#pragma once
// The client utility class: the home folder and folder creation, cache clearing, GBK text files, fixed device
// answers, account masking, run parameters, the short keys of market signals, the current skin and its records, and
// the string forms of the bridge's ciphers. Failures show only in the answers (false, nullopt, empty text).

#include <QImage>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <optional>

// One skin: its folder under "skin", its name, the web pages' colour name and the core's scheme number.
struct KivColorCfg {
    QString folderName;
    QString name;
    QString webColor;
    int kivCoreScheme = 0;
};

class KivUtil {
public:
    KivUtil() = delete;

    // Folders and files. The data folder is the application's own (the core builds "home" there).
    static QString GetUnZipPath();
    static QString GetHomePath(); // "<GetUnZipPath>/home"
    // The home archive the application brings ("home.zip" among its resources, entries under "home/"), unpacked into
    // Caches; empty when the application has none.
    static QString GetHomeArchivePath();
    static bool CreatePath(const QString& path); // true only when it did not exist and has been created
    // Removes "tmp" of the home folder, then runs the registered clearers in order: the web cookies, the web
    // cache, the session core's caches (those layers register them; this one links neither).
    static void deleteCache();
    enum class CacheClearer { WebCookies, WebCache, SessionCore };
    static void SetCacheClearer(CacheClearer which, std::function<void()> clearer);
    // False, the file untouched, for a text GBK cannot hold whole.
    static bool WriteFileAsGBK(const QString& path, const QString& content);
    static QString GetBindPhone();

    // Device answers.
    static QString iphoneType();
    static QString DeviceNameOf(const QString& identifier); // the table iphoneType reads
    static QString getSysInfo2(uint32_t n);
    static QString getWifiName() { return QStringLiteral("unknown"); }
    static QString GetUUID() { return QStringLiteral("MACUUID"); }
    static float GetMacOSSystemVersion() { return 10.0f; }

    // Text and records.
    static void GetGBKStr(const QString& text, char* buffer, uint32_t bufSize); // terminated, cut to fit
    static QString FormatAccountTitle(const QString& text, uint32_t firstShow, uint32_t starLength);
    static QString transform(const QString& text, bool reverseMandarinLatin, bool reverseMarks);
    static std::optional<QString> GetRunParamValue(const QString& name, const QString& runParam);
    static void Copy2Dict(const QString& sourceKey, const QString& targetKey, const QVariantMap& source,
                          QVariantMap& target);
    static QVariantList DPYDTransform(const QVariantList& signalList);

    // The current skin.
    static void SetSkinScheme(uint64_t scheme);
    static int64_t GetSkinScheme();
    static void SetSkinCfg(const QList<KivColorCfg>& skins);
    static std::optional<QList<KivColorCfg>> GetAllSkinCfg();
    static std::optional<KivColorCfg> GetSkinCfg(uint64_t index);
    static QImage GetKivSkinImg2(const QString& folder, const QString& name); // null when missing

    // Market types of a code and its market (see MarketType.h).
    static std::optional<QString> GetMarketDes(const QString& code, int64_t setcode); // nothing for an empty name
    static bool IsABzs(const QString& code, int64_t setcode);
    static bool IsZs(const QString& code, int64_t setcode);
    static bool IsSHZSAg(const QString& code, int64_t setcode);
    static bool IsSHZSBg(const QString& code, int64_t setcode);
    static bool IsABGG(const QString& code, int64_t setcode); // a six-character A or B stock code
    static bool IsGgSetCode(int64_t setcode);                 // a Hong Kong market

    // Traditional characters: loads the map (the home's "misc/FT2JT.dat", else the packaged one) and the market
    // type names; converts a text (nothing for an empty one or one GBK cannot hold); F converts while the flag is on.
    static void InitJTFTDict();
    static std::optional<QString> JT2FT(const QString& text);
    static void SetFTFlag(bool traditional);
    static bool GetFTFlag();
    static QString F(const QString& text);

    // String forms of the bridge's ciphers.
    static std::optional<QString> ChangeZipBase64ToStr(const QString& text);
    static std::optional<QString> DesEncrypt(const std::optional<QString>& text, const QString& key);
    static std::optional<QString> DesDecrypt(const std::optional<QString>& text, const QString& key);
    static std::optional<QString> BlowfishCrypto(const QString& text);
};
