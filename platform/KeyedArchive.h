#pragma once
// Keyed archiving of records: each record writes its fields under fixed keys into a CBOR map.
//
// Integers are 32-bit (or 64-bit where asked), flags booleans, floats and doubles as such; texts, data, dates,
// lists and dictionaries are objects. An absent (null) text is written as CBOR null and reads back absent; an
// empty text reads back empty. Decoding never fails on a single field: a missing key or a value of the wrong
// kind reads as 0, false, or an absent text / empty list.

#include <QByteArray>
#include <QCborArray>
#include <QCborMap>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <concepts>
#include <memory>
#include <optional>
#include <type_traits>

namespace platform {

class KeyedArchiver;
class KeyedUnarchiver;

// A record that writes itself with encodeWithCoder and is rebuilt, from an empty record, by initWithCoder. A record
// whose encoding also tidies the record itself has a non-const encodeWithCoder and is archived from a mutable
// record only.
template <typename T>
concept Archivable = requires(T& record, KeyedArchiver& archiver, const KeyedUnarchiver& unarchiver) {
    record.encodeWithCoder(archiver);
    { T::initWithCoder(unarchiver) } -> std::same_as<T>;
};

class KeyedArchiver {
public:
    void encodeInt32(const QString& key, qint32 value);
    void encodeInt64(const QString& key, qint64 value);
    void encodeBool(const QString& key, bool value);
    void encodeFloat(const QString& key, float value);
    void encodeDouble(const QString& key, double value);
    void encodeObject(const QString& key, const QString& text);
    void encodeObject(const QString& key, const QByteArray& data);
    void encodeObject(const QString& key, const QDateTime& date);
    void encodeObject(const QString& key, const QStringList& texts);
    void encodeObject(const QString& key, const QVariantMap& dictionary);

    template <Archivable T>
    void encodeObject(const QString& key, const T& record) { m_map.insert(key, archive(record)); }

    template <Archivable T>
    void encodeObject(const QString& key, const QList<T>& records) { m_map.insert(key, archiveList(records)); }

    // An absent record is written as CBOR null.
    template <Archivable T>
    void encodeObject(const QString& key, const std::optional<T>& record)
    {
        m_map.insert(key, record ? QCborValue(archive(*record)) : QCborValue(QCborValue::Null));
    }

    // Records shared by identity; absent elements are written as CBOR null.
    template <Archivable T>
    void encodeObject(const QString& key, const QList<std::shared_ptr<T>>& records)
    {
        QCborArray array;
        for (const std::shared_ptr<T>& record : records)
            array.append(record ? QCborValue(archive(*record)) : QCborValue(QCborValue::Null));
        m_map.insert(key, array);
    }

    const QCborMap& map() const { return m_map; }

    template <typename R>
        requires Archivable<std::remove_cvref_t<R>>
    static QCborMap archive(R&& record)
    {
        KeyedArchiver archiver;
        record.encodeWithCoder(archiver);
        return archiver.m_map;
    }

    template <Archivable T>
    static QCborArray archiveList(const QList<T>& records)
    {
        QCborArray array;
        for (const T& record : records)
            array.append(archive(record));
        return array;
    }

private:
    QCborMap m_map;
};

class KeyedUnarchiver {
public:
    explicit KeyedUnarchiver(QCborMap map) : m_map(std::move(map)) {}

    bool containsValueForKey(const QString& key) const { return m_map.contains(key); }

    qint32 decodeInt32(const QString& key) const;
    qint64 decodeInt64(const QString& key) const;
    bool decodeBool(const QString& key) const;
    float decodeFloat(const QString& key) const;
    double decodeDouble(const QString& key) const;
    QString decodeString(const QString& key) const;
    QByteArray decodeData(const QString& key) const;
    QDateTime decodeDate(const QString& key) const;
    QStringList decodeStringList(const QString& key) const;
    QVariantMap decodeDictionary(const QString& key) const;

    // A nested record; absent when the key is missing or holds no map.
    template <Archivable T>
    std::optional<T> decodeRecord(const QString& key) const
    {
        const QCborValue value = m_map.value(key);
        if (!value.isMap())
            return std::nullopt;
        return T::initWithCoder(KeyedUnarchiver(value.toMap()));
    }

    // A list of records; elements that are not maps are skipped.
    template <Archivable T>
    QList<T> decodeRecordList(const QString& key) const
    {
        return unarchiveList<T>(m_map.value(key).toArray());
    }

    // A list of shared records; elements that are not maps are skipped.
    template <Archivable T>
    QList<std::shared_ptr<T>> decodeSharedRecordList(const QString& key) const
    {
        QList<std::shared_ptr<T>> records;
        for (const QCborValue& element : m_map.value(key).toArray()) {
            if (element.isMap())
                records.append(std::make_shared<T>(T::initWithCoder(KeyedUnarchiver(element.toMap()))));
        }
        return records;
    }

    template <Archivable T>
    static QList<T> unarchiveList(const QCborArray& array)
    {
        QList<T> records;
        for (const QCborValue& element : array) {
            if (element.isMap())
                records.append(T::initWithCoder(KeyedUnarchiver(element.toMap())));
        }
        return records;
    }

private:
    QCborMap m_map;
};

// Serialised form of a root record or list of records, as stored in archive files. sizeHint, when known (the size
// of the file the bytes will replace), is reserved up front, so that a large archive is not grown step by step.
QByteArray encodeCbor(const QCborValue& root, qsizetype sizeHint = 0);
// The root value of serialised bytes; nullopt when the bytes are not one well-formed CBOR item.
std::optional<QCborValue> decodeCbor(const QByteArray& bytes);

template <Archivable T>
QByteArray archivedData(const T& record)
{
    return encodeCbor(KeyedArchiver::archive(record));
}

template <Archivable T>
QByteArray archivedData(const QList<T>& records)
{
    return encodeCbor(KeyedArchiver::archiveList(records));
}

// The record stored by archivedData; nullopt when the bytes are malformed or hold no record.
template <Archivable T>
std::optional<T> unarchiveRecord(const QByteArray& bytes)
{
    const std::optional<QCborValue> root = decodeCbor(bytes);
    if (!root || !root->isMap())
        return std::nullopt;
    return T::initWithCoder(KeyedUnarchiver(root->toMap()));
}

// The list stored by archivedData; nullopt when the bytes are malformed or hold no list.
template <Archivable T>
std::optional<QList<T>> unarchiveList(const QByteArray& bytes)
{
    const std::optional<QCborValue> root = decodeCbor(bytes);
    if (!root || !root->isArray())
        return std::nullopt;
    return KeyedUnarchiver::unarchiveList<T>(root->toArray());
}

} // namespace platform
