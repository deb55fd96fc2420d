/*
 * Converts QVariant trees to and from the binary property list layout, and packs a list of texts
 * as a keyed archive on top of it. Writer places values in one flat object list, then emits the
 * objects, a table of their file offsets and a fixed-size trailer. Reader starts from that trailer
 * and follows offsets and references back into a tree. StringArrayArchive goes through
 * BinaryPropertyList both ways, using PlistUid values as positions in the archive's own $objects
 * list. Reading reports failure through an empty optional and a message.
 */
#include "platform/BinaryPropertyList.h"

#include <QHash>
#include <QVariantList>
#include <QVariantMap>
#include <QtEndian>

#include <cstring>
#include <vector>

namespace platform {

namespace {

constexpr char kMagic[] = "bplist00";
constexpr int kTrailerSize = 32;

// ---- writing: objects are flattened depth first, each written once (texts shared by value).
class Writer {
public:
    // Flattening has to finish before any byte is laid out: the object count fixes the width of
    // the references, and the references are part of the object bytes whose offsets the table
    // records.
    QByteArray run(const QVariant& root)
    {
        const quint64 top = add(root);
        // The width follows the count, not the highest index, so 256 objects take 2-byte
        // references although index 255 would fit in one byte.
        const int refSize = bytesFor(m_objects.size());
        // The explicit length leaves out the terminating zero of kMagic, so the first object
        // starts at offset 8.
        QByteArray out(kMagic, 8);
        std::vector<quint64> offsets;
        offsets.reserve(m_objects.size());
        for (const Object& object : m_objects) {
            offsets.push_back(quint64(out.size()));
            out += object.head;
            for (quint64 ref : object.refs)
                appendSized(out, ref, refSize);
        }
        // Each object starts before the table does, so a width that holds the table's own offset
        // holds all the entries.
        const quint64 tableOffset = quint64(out.size());
        const int offsetSize = bytesFor(tableOffset);
        for (quint64 offset : offsets)
            appendSized(out, offset, offsetSize);
        // Six zero bytes, two width bytes and three 8-byte numbers make the 32 bytes of
        // kTrailerSize. Reader::parse picks the fields up at 6, 7, 8, 16 and 24, so the order here
        // must match.
        QByteArray trailer(6, '\0');
        trailer += char(offsetSize);
        trailer += char(refSize);
        appendSized(trailer, m_objects.size(), 8);
        appendSized(trailer, top, 8);
        appendSized(trailer, tableOffset, 8);
        return out + trailer;
    }

private:
    struct Object {
        QByteArray head; // marker, length and inline bytes
        std::vector<quint64> refs;
    };

    // Widths are powers of two because an integer's marker can only express those: 0x10000 needs
    // three bytes and gets four.
    static int bytesFor(quint64 value)
    {
        return value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : value <= 0xFFFFFFFFull ? 4 : 8;
    }
    // Writes the highest byte first, the order Reader::sized expects; 300 in two bytes becomes 01
    // 2C.
    static void appendSized(QByteArray& out, quint64 value, int size)
    {
        for (int i = size - 1; i >= 0; --i)
            out += char((value >> (8 * i)) & 0xFF);
    }
    // The marker's low half holds the power of two that gives the byte count, so 300 becomes 11 01
    // 2C: 0x11 announces two bytes.
    static QByteArray integer(quint64 value)
    {
        const int size = bytesFor(value) == 8 ? 8 : bytesFor(value);
        QByteArray out(1, char(0x10 | (size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3)));
        appendSized(out, value, size);
        return out;
    }
    // Counts up to 14 fit in the marker's low half. 15 is the sign that an integer object follows,
    // so it cannot stand for itself: an array of 20 starts AF 10 14, and one of exactly 15 starts
    // AF 10 0F.
    static QByteArray marker(int kind, qsizetype count)
    {
        if (count < 15)
            return QByteArray(1, char((kind << 4) | int(count)));
        return QByteArray(1, char((kind << 4) | 0xF)) + integer(quint64(count));
    }

    quint64 push(Object object)
    {
        m_objects.push_back(std::move(object));
        return m_objects.size() - 1;
    }

    // Appends the value and whatever it contains, and returns the index that a parent stores as
    // its reference. The recursion has no depth limit of its own, whereas Reader refuses nesting
    // beyond kMaxDepth.
    quint64 add(const QVariant& value)
    {
        // Tested apart from the switch because the id of a type registered at run time cannot be a
        // case label.
        if (value.typeId() == qMetaTypeId<PlistUid>()) {
            const quint32 uid = value.value<PlistUid>().value;
            Object object;
            const int size = uid <= 0xFF ? 1 : uid <= 0xFFFF ? 2 : 4;
            // The low half holds the byte count less one, unlike the power of two used for
            // integers: 1, 2 and 4 bytes give 80, 81 and 83.
            object.head = QByteArray(1, char(0x80 | (size - 1)));
            appendSized(object.head, uid, size);
            return push(object);
        }
        switch (value.typeId()) {
        case QMetaType::QVariantMap: {
            const QVariantMap map = value.toMap();
            // The slot is taken before the children are added, so the root gets index 0 and a
            // container precedes the objects it adds.
            const quint64 index = push({marker(0xD, map.size()), {}});
            std::vector<quint64> keys, values;
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                keys.push_back(add(it.key()));
                values.push_back(add(it.value()));
            }
            // Looked up by index again because the nested add calls grow m_objects, which can move
            // its elements and leave an earlier reference dangling. Two pairs give key0, key1,
            // value0, value1, the order Reader::collection relies on.
            m_objects[index].refs = keys;
            m_objects[index].refs.insert(m_objects[index].refs.end(), values.begin(), values.end());
            return index;
        }
        case QMetaType::QVariantList:
        case QMetaType::QStringList: {
            const QVariantList list = value.toList();
            const quint64 index = push({marker(0xA, list.size()), {}});
            std::vector<quint64> refs;
            for (const QVariant& element : list)
                refs.push_back(add(element));
            m_objects[index].refs = refs;
            return index;
        }
        case QMetaType::Bool:
            return push({QByteArray(1, value.toBool() ? char(0x09) : char(0x08)), {}});
        case QMetaType::Double:
        case QMetaType::Float: {
            // Floats are widened, so reals are written in 8 bytes only. The bit pattern is copied
            // out as an integer so that appendSized can put it in big-endian order.
            QByteArray head(1, char(0x23));
            quint64 bits = 0;
            const double number = value.toDouble();
            std::memcpy(&bits, &number, sizeof bits);
            appendSized(head, bits, 8);
            return push({head, {}});
        }
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            return push({marker(0x4, bytes.size()) + bytes, {}});
        }
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong: {
            const qint64 number = value.toLongLong();
            // Negative numbers take the full 8 bytes because Reader does not extend the sign of
            // shorter ones: a single FF reads back as 255, eight of them as -1.
            if (number < 0) {
                QByteArray head(1, char(0x13));
                appendSized(head, quint64(number), 8);
                return push({head, {}});
            }
            return push({integer(quint64(number)), {}});
        }
        default:
            break;
        }
        // Texts arrive here, and so does any type without a case above, written as whatever
        // toString gives; an invalid QVariant becomes an empty text.
        return addText(value.toString());
    }

    // Returns the index of an equal text already written, be it a key or a value, or adds a new
    // object. Pure ASCII takes one byte per character. Other text is stored as big-endian UTF-16,
    // with the count in code units, so a character outside the basic plane counts as two; "é"
    // becomes 61 00 E9.
    quint64 addText(const QString& text)
    {
        const auto known = m_texts.constFind(text);
        if (known != m_texts.constEnd())
            return *known;
        bool ascii = true;
        for (QChar c : text)
            ascii = ascii && c.unicode() < 0x80;
        QByteArray head;
        if (ascii) {
            head = marker(0x5, text.size()) + text.toLatin1();
        } else {
            head = marker(0x6, text.size());
            for (QChar c : text)
                appendSized(head, c.unicode(), 2);
        }
        const quint64 index = push({head, {}});
        m_texts.insert(text, index);
        return index;
    }

    // An object's position here is its reference number in the file, so entries are never removed
    // or reordered.
    std::vector<Object> m_objects;
    QHash<QString, quint64> m_texts;
};

// ---- reading
class Reader {
public:
    // Only a reference to the data is kept, so the byte array must outlive the reader.
    explicit Reader(const QByteArray& data) : m_data(data) {}

    std::optional<QVariant> run(QString* error)
    {
        std::optional<QVariant> result = parse();
        if (!result && error)
            *error = m_error;
        return result;
    }

private:
    std::optional<QVariant> parse()
    {
        const qsizetype size = m_data.size();
        if (size < 8 + kTrailerSize || !m_data.startsWith(kMagic))
            return fail(QStringLiteral("not a binary property list"));
        const auto* trailer = reinterpret_cast<const uchar*>(m_data.constData()) + size - kTrailerSize;
        m_offsetSize = trailer[6];
        m_refSize = trailer[7];
        m_count = qFromBigEndian<quint64>(trailer + 8);
        const quint64 top = qFromBigEndian<quint64>(trailer + 16);
        m_tableOffset = qFromBigEndian<quint64>(trailer + 24);
        const quint64 objectsEnd = quint64(size - kTrailerSize);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
            return fail(QStringLiteral("bad integer sizes in the trailer"));
        // The count is bounded before m_onPath is sized from it, so a damaged trailer cannot ask
        // for a huge allocation.
        if (m_count < 1 || m_count > quint64(BinaryPropertyList::kMaxObjects) || top >= m_count)
            return fail(QStringLiteral("bad object count or top object"));
        // The division needs the check above that m_offsetSize is not zero. With 10 bytes between
        // table and trailer and 4-byte offsets, 10 / 4 leaves room for 2 entries, so a count of 3
        // is refused.
        if (m_tableOffset < 8 || m_tableOffset > objectsEnd || (objectsEnd - m_tableOffset) / m_offsetSize < m_count)
            return fail(QStringLiteral("the offset table lies outside the file"));
        // Objects must end where the table begins, so no object can take table or trailer bytes as
        // its contents.
        m_objectsEnd = m_tableOffset;
        m_onPath.assign(m_count, false);
        return object(top, 0);
    }

    // Keeps the first message, which names the actual cause. The nullopt it returns converts to
    // whichever optional the caller returns.
    std::nullopt_t fail(const QString& message)
    {
        if (m_error.isEmpty())
            m_error = message;
        return std::nullopt;
    }

    // Reads a big-endian number without checking bounds; callers must first have established that
    // the bytes exist. More than 8 bytes would push the high ones out of the value.
    quint64 sized(quint64 at, int bytes) const
    {
        quint64 value = 0;
        for (int i = 0; i < bytes; ++i)
            value = (value << 8) | uchar(m_data[qsizetype(at + i)]);
        return value;
    }

    // True when bytes [at, at + n) lie among the objects.
    bool inside(quint64 at, quint64 n) const { return at <= m_objectsEnd && n <= m_objectsEnd - at; }

    // The count of an object whose marker's low half is 0xF: an integer object follows.
    std::optional<quint64> count(quint64& at, int low)
    {
        // On return, at points to the first byte of the contents: for the bytes 10 14 after the
        // marker it moves on by 2 and the count is 20. The value itself is not limited here, so
        // callers must bound it before multiplying.
        if (low != 0xF)
            return quint64(low);
        if (!inside(at, 1))
            return fail(QStringLiteral("a count runs past the objects"));
        const int marker = uchar(m_data[qsizetype(at)]);
        const int bytes = 1 << (marker & 0x3);
        if ((marker & 0xF0) != 0x10 || bytes > 8 || !inside(at + 1, quint64(bytes)))
            return fail(QStringLiteral("a bad count"));
        const quint64 value = sized(at + 1, bytes);
        at += 1 + quint64(bytes);
        return value;
    }

    // Decodes one object and, through collection, everything below it. An object that is
    // referenced from several places is decoded again each time.
    std::optional<QVariant> object(quint64 index, int depth)
    {
        if (depth > BinaryPropertyList::kMaxDepth)
            return fail(QStringLiteral("objects nested too deeply"));
        if (index >= m_count)
            return fail(QStringLiteral("an object reference out of range"));
        if (m_onPath[index])
            return fail(QStringLiteral("an object contains itself"));
        // Stays inside the table because parse checked that m_count entries fit and index is below
        // m_count.
        quint64 at = sized(m_tableOffset + index * quint64(m_offsetSize), m_offsetSize);
        if (at < 8 || !inside(at, 1))
            return fail(QStringLiteral("an object offset outside the objects"));
        const int marker = uchar(m_data[qsizetype(at)]);
        ++at;
        const int kind = marker >> 4;
        const int low = marker & 0xF;
        switch (kind) {
        case 0x0:
            if (low == 0x8 || low == 0x9)
                return QVariant(low == 0x9);
            return fail(QStringLiteral("an unknown simple object"));
        case 0x1: {
            const int bytes = 1 << low;
            if (bytes > 16 || !inside(at, quint64(bytes)))
                return fail(QStringLiteral("a bad integer"));
            // 16-byte integers keep their low 8 bytes.
            return QVariant(qint64(sized(at + quint64(bytes > 8 ? bytes - 8 : 0), bytes > 8 ? 8 : bytes)));
        }
        case 0x2: {
            const int bytes = 1 << low;
            if ((bytes != 4 && bytes != 8) || !inside(at, quint64(bytes)))
                return fail(QStringLiteral("a bad real"));
            const quint64 bits = sized(at, bytes);
            if (bytes == 4) {
                float f = 0;
                const quint32 b = quint32(bits);
                std::memcpy(&f, &b, sizeof f);
                return QVariant(double(f));
            }
            double d = 0;
            std::memcpy(&d, &bits, sizeof d);
            return QVariant(d);
        }
        case 0x4:
        case 0x5:
        case 0x6: {
            const std::optional<quint64> n = count(at, low);
            const quint64 unit = kind == 0x6 ? 2 : 1;
            // Comparing the count with m_objectsEnd first keeps the product from wrapping: a count
            // of 2^63 times 2 would become 0 and pass the inside test.
            if (!n || *n > m_objectsEnd || !inside(at, *n * unit))
                return fail(QStringLiteral("data or text runs past the objects"));
            const QByteArray bytes = m_data.mid(qsizetype(at), qsizetype(*n * unit));
            if (kind == 0x4)
                return QVariant(bytes);
            if (kind == 0x5)
                return QVariant(QString::fromLatin1(bytes));
            QString text;
            text.reserve(qsizetype(*n));
            for (quint64 i = 0; i < *n; ++i)
                text += QChar(char16_t(sized(at + 2 * i, 2)));
            return QVariant(text);
        }
        case 0x8: {
            const int bytes = low + 1;
            if (bytes > 4 || !inside(at, quint64(bytes)))
                return fail(QStringLiteral("a bad object reference"));
            return QVariant::fromValue(PlistUid{quint32(sized(at, bytes))});
        }
        case 0xA:
        case 0xD: {
            const std::optional<quint64> n = count(at, low);
            const quint64 refs = kind == 0xD ? 2 : 1;
            if (!n || *n > m_count || !inside(at, *n * refs * quint64(m_refSize)))
                return fail(QStringLiteral("a collection runs past the objects"));
            // Marked only while its children are being read. Meeting the mark again therefore
            // means a cycle, while two siblings may still share one object. Other kinds hold no
            // references and need no mark.
            m_onPath[index] = true;
            std::optional<QVariant> result = collection(kind == 0xD, at, *n, depth);
            m_onPath[index] = false;
            return result;
        }
        default:
            return fail(QStringLiteral("an unknown object kind %1").arg(kind));
        }
    }

    // Expects at to stand on the first reference and the whole reference block to have been
    // checked by object. One failing child makes the whole collection fail.
    std::optional<QVariant> collection(bool dict, quint64 at, quint64 n, int depth)
    {
        const auto ref = [&](quint64 i) { return sized(at + i * quint64(m_refSize), m_refSize); };
        if (!dict) {
            QVariantList list;
            list.reserve(qsizetype(n));
            for (quint64 i = 0; i < n; ++i) {
                std::optional<QVariant> element = object(ref(i), depth + 1);
                if (!element)
                    return std::nullopt;
                list.append(*element);
            }
            return QVariant(list);
        }
        QVariantMap map;
        // Key i belongs to the reference n places further on: with n = 2, key 0 pairs with
        // reference 2 and key 1 with reference 3. If a key occurs twice, the later value replaces
        // the earlier one.
        for (quint64 i = 0; i < n; ++i) {
            std::optional<QVariant> key = object(ref(i), depth + 1);
            if (!key)
                return std::nullopt;
            if (key->typeId() != QMetaType::QString)
                return fail(QStringLiteral("a dictionary key that is no text"));
            std::optional<QVariant> value = object(ref(n + i), depth + 1);
            if (!value)
                return std::nullopt;
            map.insert(key->toString(), *value);
        }
        return QVariant(map);
    }

    const QByteArray& m_data;
    QString m_error;
    int m_offsetSize = 0;
    int m_refSize = 0;
    quint64 m_count = 0;
    quint64 m_tableOffset = 0;
    // The exclusive end for object bytes, equal to the table's offset; inside measures against it.
    quint64 m_objectsEnd = 0;
    // One flag per object index, set for the containers between the top object and the one being
    // read.
    std::vector<bool> m_onPath;
};

QVariant uid(quint32 value)
{
    return QVariant::fromValue(PlistUid{value});
}

} // namespace

QByteArray BinaryPropertyList::write(const QVariant& root)
{
    return Writer().run(root);
}

std::optional<QVariant> BinaryPropertyList::read(const QByteArray& data, QString* error)
{
    return Reader(data).run(error);
}

QByteArray StringArrayArchive::archive(const QStringList& entries)
{
    // $objects: "$null", the array, its texts, then the array's class.
    QVariantList objects{QStringLiteral("$null")};
    // These are positions in the $objects list, not the property list's own object references,
    // which Writer assigns separately.
    QVariantList refs;
    // Two entries A and B give $null at 0, the array at 1, A at 2, B at 3 and the class at 4,
    // which is 2 + 2. The appends below must keep this order or the references point to the wrong
    // objects.
    const quint32 classIndex = quint32(2 + entries.size());
    for (int i = 0; i < entries.size(); ++i)
        refs.append(uid(quint32(2 + i)));
    objects.append(QVariantMap{{QStringLiteral("NS.objects"), refs}, {QStringLiteral("$class"), uid(classIndex)}});
    for (const QString& entry : entries)
        objects.append(entry);
    objects.append(QVariantMap{
        {QStringLiteral("$classname"), QStringLiteral("NSMutableArray")},
        {QStringLiteral("$classes"),
         QVariantList{QStringLiteral("NSMutableArray"), QStringLiteral("NSArray"), QStringLiteral("NSObject")}}});
    const QVariantMap archive{{QStringLiteral("$version"), qint64(100000)},
                              {QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
                              {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), uid(1)}}},
                              {QStringLiteral("$objects"), objects}};
    return BinaryPropertyList::write(archive);
}

std::optional<QStringList> StringArrayArchive::unarchive(const QByteArray& data, QString* error, qsizetype* dropped)
{
    // Reset before anything can fail, so the caller never sees a count left over from an earlier
    // call.
    if (dropped)
        *dropped = 0;
    const auto failWith = [error](const QString& message) -> std::optional<QStringList> {
        if (error)
            *error = message;
        return std::nullopt;
    };
    const std::optional<QVariant> plist = BinaryPropertyList::read(data, error);
    // read has already stored the reason in error.
    if (!plist)
        return std::nullopt;
    // A property list that is not a dictionary gives an empty map here, and is then refused by the
    // $archiver test.
    const QVariantMap archive = plist->toMap();
    const QVariantList objects = archive.value(QStringLiteral("$objects")).toList();
    const QVariant root = archive.value(QStringLiteral("$top")).toMap().value(QStringLiteral("root"));
    // Follows one archive reference into $objects; a value that is no reference, or one beyond the
    // list, gives nothing.
    const auto resolve = [&objects](const QVariant& ref) -> std::optional<QVariant> {
        if (ref.typeId() != qMetaTypeId<PlistUid>())
            return std::nullopt;
        const quint32 index = ref.value<PlistUid>().value;
        if (index >= quint32(objects.size()))
            return std::nullopt;
        return objects[qsizetype(index)];
    };
    if (archive.value(QStringLiteral("$archiver")).toString() != QLatin1String("NSKeyedArchiver"))
        return failWith(QStringLiteral("not a keyed archive"));
    const std::optional<QVariant> array = resolve(root);
    if (!array || array->typeId() != QMetaType::QVariantMap)
        return failWith(QStringLiteral("the archive has no root object"));
    const std::optional<QVariant> type = resolve(array->toMap().value(QStringLiteral("$class")));
    // A missing or broken class leaves the name empty, which the test below refuses.
    const QString className = type ? type->toMap().value(QStringLiteral("$classname")).toString() : QString();
    if (className != QLatin1String("NSMutableArray") && className != QLatin1String("NSArray"))
        return failWith(QStringLiteral("the root object is not an array"));
    const QVariant elements = array->toMap().value(QStringLiteral("NS.objects"));
    if (elements.typeId() != QMetaType::QVariantList)
        return failWith(QStringLiteral("the root object is not an array"));
    QStringList entries;
    // One bad element costs only itself: the list's other entries are the user's all the same.
    for (const QVariant& ref : elements.toList()) {
        const std::optional<QVariant> entry = resolve(ref);
        if (!entry || entry->typeId() != QMetaType::QString || entry->toString().isEmpty()) {
            if (dropped)
                ++*dropped;
            continue;
        }
        entries.append(entry->toString());
    }
    // An array without usable entries gives an empty list, which is distinct from the nullopt of a
    // failed read.
    return entries;
}

} // namespace platform
