#pragma once
// The client's INI settings ("syscfg/qscfg.ini" in the home folder, or any INI file by path) as strings of a named
// encoding, over the runtime's INI functions; and the bounded copy out of a reply's bytes.

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

class KivQsCfg {
public:
    // The platform's string-encoding numbers the settings use.
    static constexpr uint64_t kEncodingUTF8 = 4;
    static constexpr uint64_t kEncodingGB18030 = 0x80000632;

    static KivQsCfg& sharedInstance();

    // A stored value of 1 to 255 bytes valid in the encoding; nothing otherwise (absent, empty, too long, invalid,
    // or an encoding number the platform does not have).
    std::optional<QString> GetValue(const QString& section, const QString& key, uint64_t encoding) const;
    QString GetValue(const QString& section, const QString& key, const std::optional<QString>& defaultText,
                     uint64_t encoding) const;
    // The same for the INI file at the path.
    std::optional<QString> GetFileValue(const QString& path, const QString& section, const QString& key,
                                        uint64_t encoding) const;
    QString GetFileValue(const QString& path, const QString& section, const QString& key,
                     const std::optional<QString>& defaultText, uint64_t encoding) const;
    // The stored bytes as they are (or the default in GBK), into the cleared buffer.
    void GetFileValue(const QString& path, const QString& section, const QString& key,
                  const std::optional<QString>& defaultText, char* buffer, uint32_t bufSize) const;

    // Writes GBK for the GB 18030 encoding and UTF-8 otherwise; answers whether the file was written (not when GBK
    // cannot hold the value whole).
    bool SetValue(const QString& section, const QString& key, const std::optional<QString>& value,
                  uint64_t encoding) const;
    bool SetFileValue(const QString& path, const QString& section, const QString& key,
                  const std::optional<QString>& value, uint64_t encoding) const;

    static QString ConfigPath(); // "<home>/syscfg/qscfg.ini"

private:
    KivQsCfg() = default;
};

// Copies [location, location + length) of the data into the destination only when it lies wholly inside the data;
// otherwise the destination keeps its bytes. No sum can wrap.
void kivUtil_getBytes_safe(QByteArrayView data, void* destination, uint64_t location, uint64_t length);
