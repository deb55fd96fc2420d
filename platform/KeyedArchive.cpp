/*
 * Turns values named by keys into the bytes of a CBOR map and reads them back. Given an output
 * array, the archiver writes straight into it: openMap() comes before the first entry, each encode
 * call puts a key and then its value, closeMap() settles the entry count and finish() hands the
 * bytes over. Without one, the same calls fill the Qt map m_map instead. On the way back,
 * decodeCbor() has CborBounds walk the bytes before Qt builds anything, and the decode methods
 * look keys up in a map, answering a missing key or a value of the wrong kind with a zero, false,
 * empty or invalid value.
 */
#include "platform/KeyedArchive.h"

#include <QCborStreamReader>
#include <QCborStreamWriter>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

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
    // Compared at full width before the cast, so that nothing is truncated: 3000000000 asked for
    // as qint32 gives 0, not -1294967296.
    if (wide < std::numeric_limits<Int>::min() || wide > std::numeric_limits<Int>::max())
        return 0;
    return static_cast<Int>(wide);
}

constexpr quint8 kUnsigned = 0, kNegative = 1, kBytes = 2, kText = 3, kArray = 4, kMap = 5;
constexpr char kFalse = char(0xf4), kTrue = char(0xf5), kNull = char(0xf6);

// The bytes after the first of a CBOR head: 0 up to 23, then 1, 2, 4 or 8.
int headExtra(quint64 argument)
{
    return argument < 24 ? 0 : argument <= 0xff ? 1 : argument <= 0xffff ? 2 : argument <= 0xffffffffu ? 4 : 8;
}

// A CBOR head at `to`: the major type in the top three bits, the argument in the shortest form that holds it.
void putHead(char* to, quint8 major, quint64 argument)
{
    const int extra = headExtra(argument);
    const char type = char(major << 5);
    if (extra == 0) {
        *to = char(type | char(argument));
        return;
    }
    *to++ = char(type | char(extra == 1 ? 24 : extra == 2 ? 25 : extra == 4 ? 26 : 27));
    // Most significant byte first, as CBOR orders them: a text of 300 bytes has extra 2, so 0x79
    // is followed by 0x01 and 0x2c.
    for (int shift = (extra - 1) * 8; shift >= 0; shift -= 8)
        *to++ = char((argument >> shift) & 0xff);
}

// The first and last eight bytes of a key (or all of a shorter one) with its length: keys of a record mostly
// share a prefix, so the ends tell them apart.
quint64 keyDigest(const char* bytes, qsizetype length)
{
    quint64 first = 0, last = 0;
    if (length >= 8) {
        memcpy(&first, bytes, 8);
        memcpy(&last, bytes + length - 8, 8);
    } else {
        memcpy(&first, bytes, size_t(length));
    }
    // In a key of exactly eight bytes first and last are equal; the multiplication keeps them from
    // cancelling out. The digest follows the machine's byte order and different keys can share
    // one, so it serves only to compare keys in memory, with the bytes themselves deciding.
    return first ^ (last * 0x9e3779b97f4a7c15ULL) ^ quint64(length);
}

// Walks the heads of one CBOR item without building anything, before Qt's decoder sees it: that decoder trusts
// declared counts, so a few bytes declaring billions of nested elements would take it seconds. Every count and
// length is held against the bytes left (an element takes at least one byte), and nesting is bounded.
class CborBounds {
public:
    // Keeps pointers into the array, not a copy: the array must stay alive and unchanged during
    // the walk.
    explicit CborBounds(const QByteArray& bytes)
        : m_at(reinterpret_cast<const uchar*>(bytes.constData())), m_end(m_at + bytes.size())
    {
    }

    // Checks one item with everything nested in it and leaves m_at just behind it. After false,
    // m_at stands wherever the walk stopped. Bytes following the item are not looked at here.
    bool item(int depth)
    {
        quint8 major = 0;
        bool indefinite = false;
        quint64 argument = 0;
        if (!head(major, indefinite, argument))
            return false;
        switch (major) {
        case kUnsigned:
        case kNegative:
            return !indefinite;
        case kBytes:
        case kText:
            if (!indefinite)
                return skip(argument);
            // Missing the break cannot make this loop endless: at the end of the bytes atBreak()
            // is false and head() then fails.
            while (!atBreak()) { // definite pieces of the same type
                quint8 pieceMajor = 0;
                bool pieceIndefinite = false;
                if (!head(pieceMajor, pieceIndefinite, argument) || pieceMajor != major || pieceIndefinite ||
                    !skip(argument))
                    return false;
            }
            return takeBreak();
        case kArray:
        case kMap: {
            // The outermost item has depth 0. Arrays, maps and tags each add a level, which bounds
            // the recursion of this method too.
            if (depth >= kMaxCborDepth)
                return false;
            const quint64 perEntry = major == kMap ? 2 : 1;
            if (indefinite) {
                // The break is looked for only between entries. One standing where a map's value
                // should be is read by item() as a head and refused, so a key without a value
                // fails.
                while (!atBreak())
                    for (quint64 i = 0; i < perEntry; ++i)
                        if (!item(depth + 1))
                            return false;
                return takeBreak();
            }
            // Dividing the bytes left, rather than multiplying the declared count, cannot
            // overflow: with 10 bytes left a map of 6 entries is refused, as 10 / 2 is 5. It also
            // keeps the product in the loop below within the bytes left.
            if (argument > left() / perEntry)
                return false;
            for (quint64 i = 0; i < argument * perEntry; ++i)
                if (!item(depth + 1))
                    return false;
            return true;
        }
        case 6: // a tag and the item it tags
            return !indefinite && depth < kMaxCborDepth && item(depth + 1);
        // The bytes of a float were already taken by head() as its argument, so there is nothing
        // more to skip.
        default: // simple values and floats; a break outside an indefinite item is an error
            return !indefinite;
        }
    }

private:
    quint64 left() const { return quint64(m_end - m_at); }
    bool skip(quint64 count)
    {
        // Tested before the pointer moves, as a declared length can be far larger than the array.
        if (count > left())
            return false;
        m_at += count;
        return true;
    }
    bool atBreak() const { return m_at < m_end && *m_at == 0xff; }
    bool takeBreak()
    {
        if (!atBreak())
            return false;
        ++m_at;
        return true;
    }
    // Reads the first byte and the argument behind it. With an indefinite length the argument is 0
    // and means nothing.
    bool head(quint8& major, bool& indefinite, quint64& argument)
    {
        if (m_at == m_end)
            return false;
        const quint8 first = *m_at++;
        major = first >> 5;
        const quint8 info = first & 0x1f;
        indefinite = info == 31;
        argument = info < 24 ? info : 0;
        // This test lets a tag with the indefinite mark through; item() refuses it.
        if (info < 24 || indefinite)
            return !indefinite || major >= kBytes; // integers and tags have no indefinite form
        // The values 28 to 30 are reserved in CBOR.
        if (info > 27)
            return false;
        // 24, 25, 26 and 27 announce 1, 2, 4 and 8 bytes.
        const int extra = 1 << (info - 24);
        if (quint64(extra) > left())
            return false;
        for (int i = 0; i < extra; ++i)
            argument = (argument << 8) | *m_at++;
        return true;
    }

    const uchar* m_at;
    const uchar* m_end;
};

} // namespace

KeyedArchiver::KeyedArchiver(QByteArray* out, qsizetype sizeHint) : m_out(out)
{
    // The array is resized, not just reserved, because the writing goes through m_base and must
    // stay within the array's size. Its size is thus the capacity, while m_length counts the bytes
    // really written.
    m_out->resize(std::max<qsizetype>(sizeHint, 0) + 64);
    m_base = m_out->data();
    m_capacity = m_out->size();
}

// For an archiver with an output array, once each map is closed. Cuts the spare capacity off and
// moves the bytes out, after which m_base no longer belongs to the archiver's array: nothing may
// be encoded afterwards.
QByteArray KeyedArchiver::finish()
{
    m_out->resize(m_length);
    return std::move(*m_out);
}

// Doubles the room, or takes what is needed when that is more: with 100 bytes of capacity, 90 used
// and 500 asked for, it becomes 590. The bytes can move, so pointers taken earlier are stale; keys
// and map heads are therefore remembered as offsets.
void KeyedArchiver::grow(qsizetype length)
{
    m_out->resize(std::max(m_capacity * 2, m_length + length));
    m_base = m_out->data();
    m_capacity = m_out->size();
}

void KeyedArchiver::writeHead(quint8 major, quint64 argument)
{
    putHead(room(1 + headExtra(argument)), major, argument);
}

void KeyedArchiver::writeInteger(qint64 value)
{
    // CBOR stores a negative number as -1 minus it: -500 is written as 499. Flipping the bits
    // gives that without overflow, also for the smallest qint64.
    if (value >= 0)
        writeHead(kUnsigned, quint64(value));
    else
        writeHead(kNegative, ~quint64(value)); // -1 - value
}

void KeyedArchiver::writeBytes(const char* bytes, qsizetype length)
{
    if (length > 0)
        memcpy(room(length), bytes, size_t(length));
}

// A text as UTF-8, as Qt's encoder writes it. ASCII is written in one pass; other texts are measured first. Texts
// with surrogates (rare) take Qt's own conversion, so that a lone one is replaced exactly as Qt replaces it.
void KeyedArchiver::writeText(QStringView text)
{
    const qsizetype start = m_length;
    const qsizetype size = text.size();
    // Sized as if the text were all ASCII, where UTF-16 units and UTF-8 bytes are equal in number.
    char* to = room(1 + headExtra(quint64(size)) + size);
    putHead(to, kText, quint64(size));
    to += 1 + headExtra(quint64(size));
    const char16_t* from = text.utf16();
    qsizetype i = 0;
    while (i < size && from[i] < 0x80)
        *to++ = char(from[i++]);
    if (i == size)
        return;

    // A unit beyond ASCII turned up, so the head already written holds too small a length. Going
    // back to the start lets the second attempt overwrite it: "é1" has 2 units but 3 bytes, and
    // its head changes from 0x62 to 0x63.
    m_length = start;
    qsizetype length = 0;
    // Only measures; nothing is written until the length is known, so the surrogate branch can
    // still begin at the same place.
    for (const char16_t unit : std::u16string_view(from, size_t(size))) {
        if (unit >= 0xd800 && unit < 0xe000) {
            const QByteArray utf8 = text.toUtf8();
            writeHead(kText, quint64(utf8.size()));
            writeBytes(utf8.constData(), utf8.size());
            return;
        }
        length += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
    }
    writeHead(kText, quint64(length));
    to = room(length);
    // Must produce exactly the bytes measured above, with the same limits. The unit 0x4e2d, for
    // instance, takes the last branch and becomes e4 b8 ad.
    for (const char16_t unit : std::u16string_view(from, size_t(size))) {
        if (unit < 0x80) {
            *to++ = char(unit);
        } else if (unit < 0x800) {
            *to++ = char(0xc0 | (unit >> 6));
            *to++ = char(0x80 | (unit & 0x3f));
        } else {
            *to++ = char(0xe0 | (unit >> 12));
            *to++ = char(0x80 | ((unit >> 6) & 0x3f));
            *to++ = char(0x80 | (unit & 0x3f));
        }
    }
}

// Writes the key and tells whether its value may follow. A key repeated within the same map sets
// m_repeatedKey, and from then on each entry is refused, since the repeated key already stands in
// the output without a value. The form that fills m_map instead replaces the earlier value.
bool KeyedArchiver::beginEntry(const QString& key)
{
    if (m_repeatedKey)
        return false;
    const qsizetype at = m_length;
    writeText(key);
    // Digest and length cover the encoded key, head included. m_base is read only after
    // writeText(), which may have moved the buffer.
    const WrittenKey written{at, m_length - at, keyDigest(m_base + at, m_length - at)};
    // Only the keys of the innermost open map are compared, so a nested map may use its parent's
    // keys again.
    for (size_t i = m_open.back().firstKey; i < m_keys.size(); ++i) {
        const WrittenKey& earlier = m_keys[i];
        if (earlier.digest == written.digest && earlier.length == written.length &&
            memcmp(m_base + earlier.at, m_base + at, size_t(written.length)) == 0) {
            m_repeatedKey = true;
            return false;
        }
    }
    m_keys.push_back(written);
    return true;
}

// The head is written as one byte and widened when the map closes with 24 entries or more.
void KeyedArchiver::openMap()
{
    // Remembers where the head lies and where this map's keys begin in m_keys, which all open maps
    // share as one stack.
    m_open.push_back(OpenMap{m_length, m_keys.size()});
    *room(1) = char(kMap << 5);
}

void KeyedArchiver::closeMap()
{
    // Maps close innermost first. Dropping this map's keys leaves its parent's at the end of
    // m_keys again.
    const OpenMap map = m_open.back();
    m_open.pop_back();
    const quint64 count = m_keys.size() - map.firstKey;
    m_keys.resize(map.firstKey);
    const int extra = headExtra(count);
    // With 30 entries the content moves up by one byte and the head becomes 0xb8 0x1e. The offsets
    // kept for outer maps stay right, because their heads and keys all lie before this one.
    if (extra > 0) {
        const qsizetype end = m_length;
        room(extra);
        memmove(m_base + map.headAt + 1 + extra, m_base + map.headAt + 1, size_t(end - map.headAt - 1));
    }
    putHead(m_base + map.headAt, kMap, count);
}

// The caller must write exactly this many elements next, or the following entries are read as part
// of the array.
void KeyedArchiver::writeArrayHead(qsizetype count) { writeHead(kArray, quint64(count)); }
void KeyedArchiver::writeNull() { *room(1) = kNull; }

void KeyedArchiver::writeValue(const QCborValue& value)
{
    const QByteArray bytes = value.toCbor();
    writeBytes(bytes.constData(), bytes.size());
}

void KeyedArchiver::encodeInt32(const QString& key, qint32 value) { encodeInt64(key, value); }

// Like the other encode methods, it fills m_map when there is no output array, and otherwise
// writes the value only if beginEntry() accepted the key.
void KeyedArchiver::encodeInt64(const QString& key, qint64 value)
{
    if (!m_out)
        m_map.insert(key, value);
    else if (beginEntry(key))
        writeInteger(value);
}

void KeyedArchiver::encodeBool(const QString& key, bool value)
{
    if (!m_out)
        m_map.insert(key, value);
    else if (beginEntry(key))
        *room(1) = value ? kTrue : kFalse;
}

// A float widens to double exactly, so decodeFloat() gets the same number back.
void KeyedArchiver::encodeFloat(const QString& key, float value) { encodeDouble(key, double(value)); }

void KeyedArchiver::encodeDouble(const QString& key, double value)
{
    if (!m_out)
        m_map.insert(key, value);
    else if (beginEntry(key))
        writeValue(value);
}

void KeyedArchiver::encodeObject(const QString& key, const QString& text)
{
    // A null text is stored as CBOR null and an empty one as a text of length 0, so the two stay
    // apart.
    if (!m_out)
        m_map.insert(key, textValue(text));
    else if (beginEntry(key))
        text.isNull() ? writeNull() : writeText(text);
}

void KeyedArchiver::encodeObject(const QString& key, const QByteArray& data)
{
    if (!m_out) {
        m_map.insert(key, data.isNull() ? QCborValue(QCborValue::Null) : QCborValue(data));
    } else if (beginEntry(key)) {
        if (data.isNull()) {
            writeNull();
        } else {
            writeHead(kBytes, quint64(data.size()));
            writeBytes(data.constData(), data.size());
        }
    }
}

void KeyedArchiver::encodeObject(const QString& key, const QDateTime& date)
{
    // An invalid date is stored as null, which decodeDate() reads as an invalid date again.
    const QCborValue value = date.isValid() ? QCborValue(date) : QCborValue(QCborValue::Null);
    if (!m_out)
        m_map.insert(key, value);
    else if (beginEntry(key))
        writeValue(value);
}

void KeyedArchiver::encodeObject(const QString& key, const QStringList& texts)
{
    if (!m_out) {
        QCborArray array;
        for (const QString& text : texts)
            array.append(textValue(text));
        m_map.insert(key, array);
    } else if (beginEntry(key)) {
        // Null texts are counted and written as null, so that the others keep their positions in
        // the list.
        writeArrayHead(texts.size());
        for (const QString& text : texts)
            text.isNull() ? writeNull() : writeText(text);
    }
}

void KeyedArchiver::encodeObject(const QString& key, const QVariantMap& dictionary)
{
    if (!m_out)
        m_map.insert(key, QCborMap::fromVariantMap(dictionary));
    else if (beginEntry(key))
        writeValue(QCborMap::fromVariantMap(dictionary));
}

qint32 KeyedUnarchiver::decodeInt32(const QString& key) const { return integerValue<qint32>(m_map.value(key)); }
qint64 KeyedUnarchiver::decodeInt64(const QString& key) const { return integerValue<qint64>(m_map.value(key)); }

bool KeyedUnarchiver::decodeBool(const QString& key) const
{
    // Only a CBOR boolean counts: an integer 1 reads as false.
    return m_map.value(key).toBool(false);
}

float KeyedUnarchiver::decodeFloat(const QString& key) const { return float(decodeDouble(key)); }

double KeyedUnarchiver::decodeDouble(const QString& key) const
{
    const QCborValue value = m_map.value(key);
    if (value.isDouble())
        return value.toDouble();
    // A number stored as an integer is accepted as well: 5 reads as 5.0.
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
            // An element that is not a text, null included, becomes a null string rather than
            // being left out, so positions are kept.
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
    // Comes first, since Qt's decoder must not meet a count that the bytes cannot hold. Empty
    // input already fails here.
    if (!CborBounds(bytes).item(0))
        return std::nullopt;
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
