/*
 * Reads the market-structure table from a text of numbered entries and archives it. loadScInfos
 * fetches the bundle file and passes its bytes to loadScInfosFromText, which clears the old table,
 * reads the entry count and cuts the text at the numbered keys. Each piece goes to parseEntry,
 * which splits it at the commas and lets setColumn store the values one by one. Archiving works on
 * the finished list and does not involve the text.
 */
#include "client/records/ScInfo.h"

#include "client/records/NumberText.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"

#include <algorithm>

using platform::KeyedArchiver;
using platform::KeyedUnarchiver;

namespace {

// Must agree with the cases of setColumn, which run from 0 to 16; parseEntry demands this many
// commas.
constexpr int kColumns = 17;

// Fills the field of one file column; columns 1, 4 and 8 are texts, 15 and 16 floats.
void setColumn(ScStrucInfo& entry, int column, const QString& value)
{
    switch (column) {
    // Number columns are not validated: a text that does not begin with a number is stored as 0
    // and the entry is still kept.
    case 0: entry.setcode = leadingInt32(value); break;
    case 1: entry.zqdm = value; break;
    case 2: entry.ntype = leadingInt32(value); break;
    case 3: entry.nzhlb = leadingInt32(value); break;
    case 4: entry.lbname = value; break;
    case 5: entry.nxsflag = leadingInt32(value); break;
    case 6: entry.nbz = leadingInt32(value); break;
    case 7: entry.ngzbz = leadingInt32(value); break;
    case 8: entry.jldw = value; break;
    case 9: entry.nxsdw = leadingInt32(value); break;
    case 10: entry.nzsdw = leadingInt32(value); break;
    case 11: entry.nkcdw = leadingInt32(value); break;
    case 12: entry.nsbdw = leadingInt32(value); break;
    case 13: entry.nsbxx = leadingInt32(value); break;
    case 14: entry.nsbsx = leadingInt32(value); break;
    case 15: entry.fyj = float(leadingDouble(value)); break;
    case 16: entry.fqbj = float(leadingDouble(value)); break;
    default: break;
    }
}

QString entryKey(qint64 k)
{
    // Padded to at least four digits: 7 gives "SC_0007=", 12345 gives "SC_12345=". The closing "="
    // keeps the key of 1234 from matching inside that of 12345.
    return QStringLiteral("SC_%1=").arg(k, 4, 10, QLatin1Char('0'));
}

// The 17 comma-terminated values of one entry text, blanks removed; nothing when a comma is missing.
std::optional<ScStrucInfo> parseEntry(QStringView text)
{
    ScStrucInfo entry;
    // Start of the current value. For "1,60,2," it goes 0, 2, 5 while the values "1", "60" and "2"
    // are taken. What follows the seventeenth comma, such as the line break before the next key,
    // is ignored.
    qsizetype from = 0;
    for (int column = 0; column < kColumns; ++column) {
        const qsizetype comma = text.indexOf(u',', from);
        if (comma < 0)
            return std::nullopt;
        QString value = text.mid(from, comma - from).toString();
        // Removes blanks inside a value too, so "A B" becomes "AB"; tabs and line breaks stay.
        value.remove(QLatin1Char(' '));
        setColumn(entry, column, value);
        from = comma + 1;
    }
    return entry;
}

} // namespace

void ScStrucInfo::encodeWithCoder(KeyedArchiver& coder) const
{
    // Each key is "ScStrucInfo" followed by the field name and is part of the archive format;
    // initWithCoder must use the same spelling and type.
    coder.encodeInt32(QStringLiteral("ScStrucInfosetcode"), setcode);
    coder.encodeInt32(QStringLiteral("ScStrucInfontype"), ntype);
    coder.encodeInt32(QStringLiteral("ScStrucInfonzhlb"), nzhlb);
    coder.encodeInt32(QStringLiteral("ScStrucInfonxsflag"), nxsflag);
    coder.encodeInt32(QStringLiteral("ScStrucInfonbz"), nbz);
    coder.encodeInt32(QStringLiteral("ScStrucInfongzbz"), ngzbz);
    coder.encodeInt32(QStringLiteral("ScStrucInfonxsdw"), nxsdw);
    coder.encodeInt32(QStringLiteral("ScStrucInfonzsdw"), nzsdw);
    coder.encodeInt32(QStringLiteral("ScStrucInfonkcdw"), nkcdw);
    coder.encodeInt32(QStringLiteral("ScStrucInfonsbdw"), nsbdw);
    coder.encodeInt32(QStringLiteral("ScStrucInfonsbxx"), nsbxx);
    coder.encodeInt32(QStringLiteral("ScStrucInfonsbsx"), nsbsx);
    coder.encodeFloat(QStringLiteral("ScStrucInfofyj"), fyj);
    coder.encodeFloat(QStringLiteral("ScStrucInfofqbj"), fqbj);
    coder.encodeObject(QStringLiteral("ScStrucInfozqdm"), zqdm);
    coder.encodeObject(QStringLiteral("ScStrucInfolbname"), lbname);
    coder.encodeObject(QStringLiteral("ScStrucInfojldw"), jldw);
}

ScStrucInfo ScStrucInfo::initWithCoder(const KeyedUnarchiver& coder)
{
    ScStrucInfo entry;
    entry.setcode = coder.decodeInt32(QStringLiteral("ScStrucInfosetcode"));
    entry.ntype = coder.decodeInt32(QStringLiteral("ScStrucInfontype"));
    entry.nzhlb = coder.decodeInt32(QStringLiteral("ScStrucInfonzhlb"));
    entry.nxsflag = coder.decodeInt32(QStringLiteral("ScStrucInfonxsflag"));
    entry.nbz = coder.decodeInt32(QStringLiteral("ScStrucInfonbz"));
    entry.ngzbz = coder.decodeInt32(QStringLiteral("ScStrucInfongzbz"));
    entry.nxsdw = coder.decodeInt32(QStringLiteral("ScStrucInfonxsdw"));
    entry.nzsdw = coder.decodeInt32(QStringLiteral("ScStrucInfonzsdw"));
    entry.nkcdw = coder.decodeInt32(QStringLiteral("ScStrucInfonkcdw"));
    entry.nsbdw = coder.decodeInt32(QStringLiteral("ScStrucInfonsbdw"));
    entry.nsbxx = coder.decodeInt32(QStringLiteral("ScStrucInfonsbxx"));
    entry.nsbsx = coder.decodeInt32(QStringLiteral("ScStrucInfonsbsx"));
    entry.fyj = coder.decodeFloat(QStringLiteral("ScStrucInfofyj"));
    entry.fqbj = coder.decodeFloat(QStringLiteral("ScStrucInfofqbj"));
    entry.zqdm = coder.decodeString(QStringLiteral("ScStrucInfozqdm"));
    entry.lbname = coder.decodeString(QStringLiteral("ScStrucInfolbname"));
    entry.jldw = coder.decodeString(QStringLiteral("ScStrucInfojldw"));
    return entry;
}

void ScInfo::loadScInfos()
{
    const QString path = platform::Bundle::pathForResource(QStringLiteral("scinfo2"), QStringLiteral("ini"));
    // A missing or unreadable file goes on as an empty text, which clears the table instead of
    // keeping the old one.
    const std::optional<QByteArray> bytes = path.isEmpty() ? std::nullopt : platform::readWholeFile(path);
    loadScInfosFromText(bytes.value_or(QByteArray()));
}

// The old table is gone before the first check, so a rejected text leaves an empty one. Once the
// count is accepted, a break in the keys ends the reading but keeps the entries already added.
void ScInfo::loadScInfosFromText(const QByteArray& bytes)
{
    releasescinfos();
    // The table is 7-bit text; anything else is not a table we can read.
    for (const char c : bytes) {
        // Without the cast, a platform with signed char would see bytes from 0x80 up as negative
        // and let them pass.
        if (static_cast<unsigned char>(c) > 0x7f)
            return;
    }
    const QString text = QString::fromLatin1(bytes);
    const QString countKey = QStringLiteral("SC_NUM=");
    const qsizetype countAt = text.indexOf(countKey);
    if (countAt < 0 || text.indexOf(entryKey(1)) < 0)
        return;
    const qint32 count = leadingInt32(QStringView(text).mid(countAt + countKey.size()));
    if (count <= 0)
        return;

    // Set before any entry is parsed, so it can be true while m_scinfos is empty, when each entry
    // lacks a comma.
    m_bHasSCStruc = true;
    // The count is the file's word; the entries it can hold are bounded by the keys actually in the text.
    const qsizetype keysPresent = text.count(QLatin1String("SC_"));
    // For "SC_NUM=1000000" with three entries, "SC_" is found four times, the count line included,
    // and room for five is reserved.
    m_scinfos.reserve(std::min<qsizetype>(count, keysPresent) + 1);
    qsizetype searchFrom = 0;
    // k is 64 bits wide because count may be the largest 32-bit value, where k + 1 would overflow
    // a 32-bit counter.
    for (qint64 k = 1; k <= count; ++k) {
        const QString key = entryKey(k);
        // The search goes forward only, so the keys must stand in ascending order.
        const qsizetype keyAt = text.indexOf(key, searchFrom);
        if (keyAt < 0)
            return;
        const qsizetype entryStart = keyAt + key.size();
        qsizetype entryEnd = text.size();
        // An entry ends where the next key begins, and only the last one runs to the end of the
        // text. With a count of 3 and only keys 1 and 2 present, entry 1 is added, and entry 2 is
        // not, because its end is never found.
        if (k < count) {
            entryEnd = text.indexOf(entryKey(k + 1), entryStart);
            if (entryEnd < 0)
                return;
        }
        // A malformed entry is skipped and the loop goes on, so a list index need not be the key
        // number less one.
        if (std::optional<ScStrucInfo> entry = parseEntry(QStringView(text).mid(entryStart, entryEnd - entryStart)))
            m_scinfos.append(*entry);
        searchFrom = keyAt;
    }
}

// savedate is left as it was.
void ScInfo::releasescinfos()
{
    m_scinfos.clear();
    m_bHasSCStruc = false;
}

void ScInfo::encodeWithCoder(KeyedArchiver& coder) const
{
    coder.encodeObject(QStringLiteral("ScInfom_scinfos"), m_scinfos);
    coder.encodeObject(QStringLiteral("ScInfosavedate"), savedate);
}

ScInfo ScInfo::initWithCoder(const KeyedUnarchiver& coder)
{
    // m_bHasSCStruc stays false here even when entries are restored; only loading from text sets
    // it.
    ScInfo info;
    info.m_scinfos = coder.decodeRecordList<ScStrucInfo>(QStringLiteral("ScInfom_scinfos"));
    info.savedate = coder.decodeDate(QStringLiteral("ScInfosavedate"));
    return info;
}
