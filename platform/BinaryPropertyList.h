#pragma once
// Binary property lists ("bplist00") and the keyed archives kept in them, in the layout the client's settings files
// have. The reader trusts nothing in the file: the trailer's sizes, every offset, object reference and count
// are checked against the data, nesting is bounded and cycles are refused; a damaged file is an error with a
// reason.
//
// Values: dict → QVariantMap (text keys), array → QVariantList, text → QString, integer → qint64, real →
// double, bool, data → QByteArray, and the archive's object references → PlistUid.

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace platform {

struct PlistUid {
    quint32 value = 0;
    bool operator==(const PlistUid&) const = default;
};

class BinaryPropertyList {
public:
    static constexpr int kMaxDepth = 64;
    static constexpr qint64 kMaxObjects = 1'000'000;

    static QByteArray write(const QVariant& root);
    static std::optional<QVariant> read(const QByteArray& data, QString* error = nullptr);
};

// A keyed archive whose root object is a mutable array of texts: the form of the self-selected stock file.
class StringArrayArchive {
public:
    static QByteArray archive(const QStringList& entries);
    // The entries, or nothing (with the reason) unless the data is a keyed archive whose root is an array. An
    // element that is not a non-empty text is left out and counted in dropped (when given); the others stay, in
    // their order.
    static std::optional<QStringList> unarchive(const QByteArray& data, QString* error = nullptr,
                                                qsizetype* dropped = nullptr);
};

} // namespace platform

Q_DECLARE_METATYPE(platform::PlistUid)
