#pragma once
// Reader of XML property lists, the format of the application's small resource files: dict → QVariantMap,
// array → QVariantList, string → QString, integer → qint64, real → double, true/false → bool, date → QDateTime
// (UTC), data → QByteArray (Base64 in the file). Anything else, or a malformed file, is an error with a message.

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

namespace platform {

class PropertyList {
public:
    // Files larger than this are refused before they are read.
    static constexpr qint64 kMaxFileSize = 4 * 1024 * 1024;
    // Deeper nesting of dicts and arrays is refused.
    static constexpr int kMaxDepth = 64;

    // The top-level value, or nothing with the reason in error.
    static std::optional<QVariant> read(const QByteArray& xml, QString* error = nullptr);
    static std::optional<QVariant> readFile(const QString& path, QString* error = nullptr);
};

} // namespace platform
