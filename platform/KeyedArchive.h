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
#include <vector>

namespace platform {

class KeyedArchiver;
class KeyedUnarchiver;

// Serialised form of a root record or list of records, as stored in archive files. sizeHint, when known (the size
// of the file the bytes will replace), is reserved up front, so that a large archive is not grown step by step.
QByteArray encodeCbor(const QCborValue& root, qsizetype sizeHint = 0);

// A record that writes itself with encodeWithCoder and is rebuilt, from an empty record, by initWithCoder. A record
// whose encoding also tidies the record itself has a non-const encodeWithCoder and is archived from a mutable
// record only.
template <typename T>
concept Archivable = requires(T& record, KeyedArchiver& archiver, const KeyedUnarchiver& unarchiver) {
    record.encodeWithCoder(archiver);
    { T::initWithCoder(unarchiver) } -> std::same_as<T>;
};

// Writes a record's fields either into a CBOR map (archive) or, for whole archives, straight into the serialised
// bytes (archivedData): the bytes are the same either way, and the second form builds no map of values first,
// which is what makes saving a large list cheap.
class KeyedArchiver {
public:
    KeyedArchiver() = default;
    KeyedArchiver(const KeyedArchiver&) = delete;
    KeyedArchiver& operator=(const KeyedArchiver&) = delete;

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
    void encodeObject(const QString& key, const T& record)
    {
        if (!m_out)
            m_map.insert(key, archive(record));
        else if (beginEntry(key))
            writeRecord(record);
    }

    template <Archivable T>
    void encodeObject(const QString& key, const QList<T>& records)
    {
        if (!m_out) {
            m_map.insert(key, archiveList(records));
        } else if (beginEntry(key)) {
            writeArrayHead(records.size());
            for (const T& record : records)
                writeRecord(record);
        }
    }

    // An absent record is written as CBOR null.
    template <Archivable T>
    void encodeObject(const QString& key, const std::optional<T>& record)
    {
        if (!m_out)
            m_map.insert(key, record ? QCborValue(archive(*record)) : QCborValue(QCborValue::Null));
        else if (beginEntry(key))
            record ? writeRecord(*record) : writeNull();
    }

    // Records shared by identity; absent elements are written as CBOR null.
    template <Archivable T>
    void encodeObject(const QString& key, const QList<std::shared_ptr<T>>& records)
    {
        if (!m_out) {
            QCborArray array;
            for (const std::shared_ptr<T>& record : records)
                array.append(record ? QCborValue(archive(*record)) : QCborValue(QCborValue::Null));
            m_map.insert(key, array);
        } else if (beginEntry(key)) {
            writeArrayHead(records.size());
            for (const std::shared_ptr<T>& record : records)
                record ? writeRecord(*record) : writeNull();
        }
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

    // The serialised bytes of archive(record), written straight from the record; sizeHint as for encodeCbor.
    template <typename R>
        requires Archivable<std::remove_cvref_t<R>>
    static QByteArray archiveBytes(R&& record, qsizetype sizeHint = 0)
    {
        QByteArray bytes;
        KeyedArchiver archiver(&bytes, sizeHint);
        archiver.writeRecord(record);
        if (archiver.m_repeatedKey) // a key written twice keeps its first place and its last value, as in a map
            return encodeCbor(archive(record), sizeHint);
        return archiver.finish();
    }

    // The serialised bytes of archiveList(records), written straight from the records.
    template <Archivable T>
    static QByteArray archiveListBytes(const QList<T>& records, qsizetype sizeHint = 0)
    {
        QByteArray bytes;
        KeyedArchiver archiver(&bytes, sizeHint);
        archiver.writeArrayHead(records.size());
        for (const T& record : records)
            archiver.writeRecord(record);
        if (archiver.m_repeatedKey)
            return encodeCbor(archiveList(records), sizeHint);
        return archiver.finish();
    }

    // The serialised bytes of a map that holds the record under one key, as the cache files store records.
    template <typename R>
        requires Archivable<std::remove_cvref_t<R>>
    static QByteArray archiveRootBytes(const QString& rootKey, R&& record, qsizetype sizeHint = 0)
    {
        QByteArray bytes;
        KeyedArchiver archiver(&bytes, sizeHint);
        archiver.openMap();
        archiver.beginEntry(rootKey);
        archiver.writeRecord(record);
        archiver.closeMap();
        if (archiver.m_repeatedKey) {
            QCborMap root;
            root.insert(rootKey, archive(record));
            return encodeCbor(root, sizeHint);
        }
        return archiver.finish();
    }

private:
    // An open map of the byte stream: where its head byte is, and where its keys start in m_keys.
    struct OpenMap {
        qsizetype headAt = 0;
        size_t firstKey = 0;
    };
    // A key already written: its UTF-8 bytes in the output (equal texts have equal bytes), and a digest of them
    // that tells most keys apart without comparing the bytes.
    struct WrittenKey {
        qsizetype at = 0;
        qsizetype length = 0;
        quint64 digest = 0;
    };

    // Writes into *out, which is sized ahead of the writing and cut to what was written by finish().
    KeyedArchiver(QByteArray* out, qsizetype sizeHint);
    QByteArray finish();

    template <typename R>
    void writeRecord(R&& record)
    {
        openMap();
        record.encodeWithCoder(*this);
        closeMap();
    }

    // Starts an entry of the innermost open map by writing its key; false once a key has repeated, after which the
    // stream is given up (the caller falls back to building the map).
    bool beginEntry(const QString& key);
    void openMap();
    void closeMap();
    void writeArrayHead(qsizetype count);
    void writeNull();
    void writeValue(const QCborValue& value); // kinds that are rare in archives go through Qt's own encoder
    void writeHead(quint8 major, quint64 argument);
    void writeInteger(qint64 value);
    void writeText(QStringView text);
    void writeBytes(const char* bytes, qsizetype length);
    // Room for length more bytes at the end of what is written: the place to write them.
    char* room(qsizetype length)
    {
        if (m_length + length > m_capacity)
            grow(length);
        char* to = m_base + m_length;
        m_length += length;
        return to;
    }
    void grow(qsizetype length);

    QCborMap m_map;
    QByteArray* m_out = nullptr;
    char* m_base = nullptr; // m_out's bytes, of which m_capacity are sized and m_length written
    qsizetype m_capacity = 0;
    qsizetype m_length = 0;
    std::vector<OpenMap> m_open;
    std::vector<WrittenKey> m_keys;
    bool m_repeatedKey = false;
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

// The root value of serialised bytes; nullopt when the bytes are not one well-formed CBOR item, nest arrays, maps
// or tags deeper than kMaxCborDepth, or declare more elements or bytes than they hold.
constexpr int kMaxCborDepth = 64;
std::optional<QCborValue> decodeCbor(const QByteArray& bytes);

template <Archivable T>
QByteArray archivedData(const T& record)
{
    return KeyedArchiver::archiveBytes(record);
}

template <Archivable T>
QByteArray archivedData(const QList<T>& records)
{
    return KeyedArchiver::archiveListBytes(records);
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
