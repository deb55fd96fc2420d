#include "platform/KeyedArchive.h"

#include <QCborStreamWriter>

#include <QCborStreamReader>

#include <limits>

namespace platform {

namespace {

QCborValue textValue(const QString& text)
{
    return text.isNull() ? QCborValue(QCborValue::Null) : QCborValue(text);
}

// Integers that do not fit the asked width read as 0, like any other value of the wrong kind.
template <typename Int>
Int integerValue(const QCborValue& value)
{
    if (!value.isInteger())
        return 0;
    const qint64 wide = value.toInteger();
    if (wide < std::numeric_limits<Int>::min() || wide > std::numeric_limits<Int>::max())
        return 0;
    return static_cast<Int>(wide);
}

} // namespace

void KeyedArchiver::encodeInt32(const QString& key, qint32 value) { m_map.insert(key, qint64(value)); }
void KeyedArchiver::encodeInt64(const QString& key, qint64 value) { m_map.insert(key, value); }
void KeyedArchiver::encodeBool(const QString& key, bool value) { m_map.insert(key, value); }
void KeyedArchiver::encodeFloat(const QString& key, float value) { m_map.insert(key, double(value)); }
void KeyedArchiver::encodeDouble(const QString& key, double value) { m_map.insert(key, value); }
void KeyedArchiver::encodeObject(const QString& key, const QString& text) { m_map.insert(key, textValue(text)); }

void KeyedArchiver::encodeObject(const QString& key, const QByteArray& data)
{
    m_map.insert(key, data.isNull() ? QCborValue(QCborValue::Null) : QCborValue(data));
}

void KeyedArchiver::encodeObject(const QString& key, const QDateTime& date)
{
    m_map.insert(key, date.isValid() ? QCborValue(date) : QCborValue(QCborValue::Null));
}

void KeyedArchiver::encodeObject(const QString& key, const QStringList& texts)
{
    QCborArray array;
    for (const QString& text : texts)
        array.append(textValue(text));
    m_map.insert(key, array);
}

void KeyedArchiver::encodeObject(const QString& key, const QVariantMap& dictionary)
{
    m_map.insert(key, QCborMap::fromVariantMap(dictionary));
}

qint32 KeyedUnarchiver::decodeInt32(const QString& key) const { return integerValue<qint32>(m_map.value(key)); }
qint64 KeyedUnarchiver::decodeInt64(const QString& key) const { return integerValue<qint64>(m_map.value(key)); }

bool KeyedUnarchiver::decodeBool(const QString& key) const
{
    return m_map.value(key).toBool(false);
}

float KeyedUnarchiver::decodeFloat(const QString& key) const { return float(decodeDouble(key)); }

double KeyedUnarchiver::decodeDouble(const QString& key) const
{
    const QCborValue value = m_map.value(key);
    if (value.isDouble())
        return value.toDouble();
    if (value.isInteger())
        return double(value.toInteger());
    return 0;
}

QString KeyedUnarchiver::decodeString(const QString& key) const
{
    const QCborValue value = m_map.value(key);
    if (!value.isString())
        return {};
    QString text = value.toString();
    // An empty CBOR text must stay distinguishable from an absent one.
    if (text.isNull())
        text = QString::fromLatin1("");
    return text;
}

QByteArray KeyedUnarchiver::decodeData(const QString& key) const
{
    const QCborValue value = m_map.value(key);
    if (!value.isByteArray())
        return {};
    QByteArray data = value.toByteArray();
    if (data.isNull())
        data = QByteArray("");
    return data;
}

QDateTime KeyedUnarchiver::decodeDate(const QString& key) const
{
    return m_map.value(key).toDateTime();
}

QStringList KeyedUnarchiver::decodeStringList(const QString& key) const
{
    QStringList texts;
    for (const QCborValue& element : m_map.value(key).toArray()) {
        if (element.isString()) {
            QString text = element.toString();
            texts.append(text.isNull() ? QString::fromLatin1("") : text);
        } else {
            texts.append(QString());
        }
    }
    return texts;
}

QVariantMap KeyedUnarchiver::decodeDictionary(const QString& key) const
{
    return m_map.value(key).toMap().toVariantMap();
}

QByteArray encodeCbor(const QCborValue& root, qsizetype sizeHint)
{
    QByteArray bytes;
    bytes.reserve(sizeHint + 64);
    QCborStreamWriter writer(&bytes);
    root.toCbor(writer);
    return bytes;
}

std::optional<QCborValue> decodeCbor(const QByteArray& bytes)
{
    QCborStreamReader reader(bytes);
    QCborValue root = QCborValue::fromCbor(reader);
    if (reader.lastError() != QCborError::NoError)
        return std::nullopt;
    // Trailing bytes mean the file is not what we wrote.
    if (reader.currentOffset() != bytes.size())
        return std::nullopt;
    return root;
}

} // namespace platform
