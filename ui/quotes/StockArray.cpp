#include "ui/quotes/StockArray.h"

#include "platform/AlertService.h"
#include "platform/BinaryPropertyList.h"
#include "platform/FileIO.h"
#include "platform/UserFolders.h"
#include "rorezavo/userfile.h"

#include <QFile>
#include <QSet>
#include <QStringView>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

StockArray::StockArray()
    : theFilePath(platform::UserFolders::applicationSupportDirectory() + QStringLiteral("/mwpd_macosx"))
{
    platform::makePrivateFolder(theFilePath);
}

StockArray::~StockArray()
{
    // Alerts an edit still holds were never shown: their bytes stay marked, for the next start to tell.
    settleTold();
}

QString StockArray::filePath() const
{
    return theFilePath + QLatin1Char('/') + QLatin1String(kFileName);
}

QString StockArray::entryFor(qint32 market, const QString& code)
{
    return market <= 2 ? QStringLiteral("%1%2").arg(market).arg(code) : QStringLiteral("%1#%2").arg(market).arg(code);
}

std::pair<qint32, QString> StockArray::readEntry(const QString& entry)
{
    // A blank, tab or line end in an entry (a list edited by hand) is none of its market or code.
    QString text = entry;
    text.removeIf([](QChar c) { return c.isSpace(); });
    const qsizetype hash = text.indexOf(QLatin1Char('#'));
    const qsizetype cut = hash >= 0 ? hash : 1;
    // A market is decimal digits alone: one that is no number (a byte order mark, a letter, a zero character after
    // its digit) is no market, and read as 0 or as its digits it would be another stock. None before a "#" is
    // market 0.
    const QStringView digits = QStringView(text).left(cut);
    bool ok = hash == 0 || (!digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](QChar c) {
                                return c >= QLatin1Char('0') && c <= QLatin1Char('9');
                            }));
    const qint32 market = hash == 0 || !ok ? 0 : digits.toInt(&ok);
    return {ok ? market : -1, text.mid(hash >= 0 ? hash + 1 : 1)};
}

namespace {

tagFileStamp stampOf(const QString& path)
{
    return clibFileStamp(QFile::encodeName(path).constData());
}

} // namespace

std::optional<QByteArray> StockArray::fileBytes(const tagFileStamp& stamp, QString* error, int* cause)
{
    if (stamp.exists && m_stamp == stamp)
        return m_bytes;
    m_stamp = {};
    std::optional<QByteArray> bytes = platform::readWholeFile(filePath(), error);
    if (!bytes) {
        if (cause)
            *cause = errno;
        return std::nullopt;
    }
    // Kept under the state seen before the read: a file changed meanwhile is read again next time.
    m_stamp = stamp;
    m_bytes = *bytes;
    return bytes;
}

std::optional<QStringList> StockArray::readData()
{
    settleTold();
    // Damaged bytes kept aside by a replacement that a kill cut short before the user was told: told now, and only
    // then no longer marked, so that a kill meanwhile leaves them to be told again.
    if (!std::exchange(m_keptAsideSettled, true)) {
        for (const QString& aside : platform::settleKeptAside(filePath()))
            tell(QStringLiteral("自选股文件无法读取, 已另存为 %1").arg(aside), aside);
    }
    std::optional<QStringList> read;
    QStringList entries;
    bool damaged = false;
    bool notAFile = false;
    QString what;
    tagFileStamp stamp = stampOf(filePath());
    // A second name given to it and taken back again (a replacement that failed half way) moves only its status
    // time: it is still the file known.
    const bool known = stamp.exists && clibSameBytes(stamp, m_unreadable);
    if (known) {
        // Known and left as it is: neither read nor replaced again until it changes on disk or a save manages to
        // replace it; the entries that stood for it are still the list.
        entries = m_unreadableEntries;
        if (!entries.isEmpty())
            read = entries;
    } else if (stamp.exists) {
        QString error;
        int cause = 0;
        qsizetype dropped = 0;
        const auto look = [&] {
            read.reset();
            error.clear();
            cause = 0;
            dropped = 0;
            if (const std::optional<QByteArray> bytes = fileBytes(stamp, &error, &cause))
                read = platform::StringArrayArchive::unarchive(*bytes, &error, &dropped);
            // An entry that names no stock would be gone at the next save: it cannot be read, as an empty one
            // cannot. Blanks alone name nothing, and "null" stands for no stock.
            if (read) {
                dropped += read->removeIf([](const QString& entry) {
                    qint32 market = 0;
                    return keptEntry(entry, market).isEmpty() && !entry.trimmed().isEmpty() &&
                           readEntry(entry).second != QLatin1String("null");
                });
            }
            // A pipe, a device or a folder in its place is no list: it is left where it is, and nothing is written
            // over it.
            notAFile = cause == CLIB_ENOTREGULAR || cause == EISDIR;
            return !read || dropped > 0;
        };
        damaged = look();
        if (damaged && !notAFile && !m_beingWritten) {
            // Another program caught half way through rewriting the file in place reads as damaged: it is read once
            // more after a moment, and read anew even where its stamp did not move. Only a second chance: what keeps
            // a change of that program's is the file's stamp, looked at again before anything takes its place.
            m_stamp = {};
            std::this_thread::sleep_for(kSecondLookAfter);
            const tagFileStamp first = stamp;
            stamp = stampOf(filePath());
            damaged = stamp.exists && look();
            // Changed meanwhile and half read still: that program is at work.
            m_beingWritten = damaged && !notAFile && !clibSameBytes(stamp, first);
        }
        // Read whole (or gone): no program is at work on it any longer.
        if (!damaged)
            m_beingWritten = false;
        if (damaged) {
            m_stamp = {};
            what = read ? QStringLiteral("自选股文件有%1个条目无法读取").arg(dropped)
                        : QStringLiteral("自选股文件无法读取(%1)").arg(error);
        }
        // One with a few bad entries keeps the others. One read not at all (another program's edit this client
        // cannot read) takes nothing away: the list stays what the file held when last read or written (none at
        // start); so does one removed meanwhile, which is written again below.
        if (!stamp.exists)
            read.reset();
        entries = read ? *read : m_base;
    } else {
        // A list file removed while the client runs (by hand, by another program) takes nothing away either: the
        // list is written again from what the client holds. At start it holds none, and the file is written empty.
        entries = m_base;
    }
    rebuild(entries);
    nCount = qint32(stockCodeArray.size());
    // What the file held: a save finds out from it what another program changed since.
    m_readStamp = stamp;
    m_base = stockCodeArray;
    QString alert;
    QString keptAside;
    if (damaged) {
        // The damaged file stays in place until the list takes its place whole, its bytes kept aside for the
        // user in the same step; a full disk or a kill meanwhile leaves it where it was, to be read again.
        m_unreadable = stamp;
        m_unreadableIsFile = !notAFile;
        m_unreadableEntries = stockCodeArray;
        int cause = CLIB_ENOTREGULAR;
        if (m_beingWritten) {
            // Another program's file, still being written: left as it makes it, and read at the next look without
            // the wait (the views ask at every paint). A save still replaces it only as its bytes are kept aside.
        } else if (!notAFile && replaceUnreadable(&cause)) {
            alert = QStringLiteral("%1, 已另存为 %2").arg(what, m_setAside);
            keptAside = m_setAside;
        } else if (cause == EAGAIN) {
            // Changed while the list's bytes were flushed: another program's file, still being written, left as it
            // made it and read at the next look. Nothing of it is set aside, nor anything to tell.
        } else if (!std::exchange(m_unreadableShown, true)) {
            alert = QStringLiteral("%1, 已原样保留: %2").arg(what, filePath());
            if (!notAFile)
                alert += QLatin1Char('\n') + platform::saveFailureText(QStringLiteral("自选股"), cause);
        }
    } else if (!known && (!read || read->isEmpty())) {
        saveData();
    }
    // Told only once the list stands in the file's place: a client ended while the alert is up has lost nothing, and
    // the bytes set aside are marked untold until the alert was shown, for the next start to tell after a kill.
    if (!alert.isEmpty())
        tell(alert, keptAside);
    return read;
}

void StockArray::tell(const QString& text, const QString& keptAside)
{
    if (m_holding) {
        m_held.append(text);
        if (!keptAside.isEmpty())
            m_untold.append(keptAside);
        return;
    }
    platform::showAlert(text);
    if (!keptAside.isEmpty())
        toldOfKeptAside(keptAside);
}

void StockArray::toldOfKeptAside(const QString& aside)
{
    const QString now = platform::keptAsideTold(aside);
    if (m_setAside == aside)
        m_setAside = now;
}

void StockArray::settleTold()
{
    if (m_holding)
        return;
    for (const QString& aside : std::exchange(m_untold, {}))
        toldOfKeptAside(aside);
}

void StockArray::holdAlerts()
{
    m_holding = true;
}

QStringList StockArray::releaseAlerts()
{
    m_holding = false;
    return std::exchange(m_held, {});
}

bool StockArray::replaceUnreadable(int* error)
{
    const QByteArray bytes = platform::StringArrayArchive::archive(stockCodeArray);
    tagFileStamp written;
    const QString aside = platform::replaceFileKeepingAside(filePath(), bytes, m_unreadable, &written, error);
    if (aside.isEmpty()) {
        // Changed since it was read: no longer the unreadable file, and read again at the next look. Only then:
        // the unreadable file itself is never written over but as its bytes are kept aside.
        if (*error == EAGAIN && !clibSameBytes(stampOf(filePath()), m_unreadable)) {
            m_unreadable = {};
            m_beingWritten = true;
        }
        return false;
    }
    m_beingWritten = false;
    m_setAside = aside;
    m_unreadable = {};
    m_unreadableEntries.clear();
    // The file as written, its stamp from before its rename: a change landing after it, also while the folder was
    // flushed, is another program's, and the next read or save takes it.
    m_stamp = m_readStamp = written;
    m_bytes = bytes;
    m_base = stockCodeArray;
    return true;
}

void StockArray::takeChangesOnDisk()
{
    const QStringList base = m_base;
    const QStringList mine = stockCodeArray;
    readData();
    const QSet<QString> before(base.cbegin(), base.cend());
    const QSet<QString> after(mine.cbegin(), mine.cend());
    QStringList merged;
    merged.reserve(stockCodeArray.size() + mine.size());
    // The file's entries but those this list removed, then those it added.
    for (const QString& entry : std::as_const(stockCodeArray)) {
        if (!before.contains(entry) || after.contains(entry))
            merged.append(entry);
    }
    for (const QString& entry : mine) {
        if (!before.contains(entry))
            merged.append(entry);
    }
    rebuild(merged);
    nCount = qint32(stockCodeArray.size());
    bIsEmpty = nCount == 0;
}

bool StockArray::saveData()
{
    settleTold();
    m_saveError = 0;
    // The file is looked at once more after the new bytes are flushed, just before they take its place: another
    // program's change made meanwhile (a flush can take seconds on a slow disk) is merged and written with this
    // list's, rather than written over, and only the rename is left without a look. A few merges at most, never a
    // loop: a file that changed again after the last of them is left as the other program made it, and the save
    // fails, rather than write over what it did not read.
    for (int pass = 0;; ++pass) {
        tagFileStamp stamp = stampOf(filePath());
        // Another program changed the file since it was read (an entry added or removed by hand, another copy of the
        // list put in its place): this list's own change is made to what the file holds now, rather than written
        // over it. A file that cannot be read is kept aside and told, as at start, and takes nothing from the list.
        // One that stands where none was read (written while this save flushed, or after a read that found none and
        // a save that failed) is another program's too.
        if (stamp.exists && stamp != m_readStamp) {
            takeChangesOnDisk();
            // The file as the merge read it: a change landing after that read differs from it, and is merged in
            // turn rather than taken for what was read.
            stamp = m_readStamp;
        }
        if (stamp.exists && clibSameBytes(stamp, m_unreadable)) {
            // The unreadable file holds the only copy of its bytes: it is replaced only as its bytes are kept aside,
            // as the core's lists are. One more try per save, never a loop (but for the merges of a file changed
            // meanwhile); what is not a file is not touched at all.
            if (!m_unreadableIsFile) {
                m_saveError = CLIB_ENOTREGULAR;
                return false;
            }
            if (!replaceUnreadable(&m_saveError)) {
                // Changed while the list's bytes were flushed: merged at the next look, as any change then is.
                if (m_saveError == EAGAIN && pass < kMergesPerSave) {
                    m_saveError = 0;
                    continue;
                }
                return false;
            }
            tell(QStringLiteral("自选股文件无法读取, 已另存为 %1").arg(m_setAside), m_setAside);
            return true;
        }
        const QByteArray bytes = platform::StringArrayArchive::archive(stockCodeArray);
        // Every write is a flush to the disk, and most saves change nothing (each read of an empty list saves it).
        if (stamp.exists && fileBytes(stamp, nullptr) == bytes) {
            m_readStamp = stamp;
            m_base = stockCodeArray;
            return true;
        }
        platform::FileReplacement replacement(filePath());
        if (!replacement.write(bytes)) {
            m_saveError = replacement.error();
            return false;
        }
        // The file changed while the bytes were flushed: they are dropped (the side file goes) and the next look
        // merges what the file holds now; past the last merge, the file stays as the other program left it.
        if (stampOf(filePath()) != stamp) {
            if (pass < kMergesPerSave)
                continue;
            m_saveError = EAGAIN;
            return false;
        }
        if (!replacement.commit()) {
            m_saveError = replacement.error();
            return false;
        }
        // The file as written: its stamp from before the rename unless the file is still those bytes after it, so
        // that a change landing right after the rename has another stamp, and the next read or save takes it.
        m_stamp = m_readStamp = replacement.stamp();
        m_bytes = bytes;
        m_base = stockCodeArray;
        return true;
    }
}

void StockArray::append(const QString& entry, qint32 market)
{
    stockCodeArray.append(entry);
    (market <= 2 ? stockArray : stockExtArray).append(entry);
    bIsEmpty = false;
}

QString StockArray::keptEntry(const QString& text, qint32& market)
{
    const auto [read, code] = readEntry(text);
    market = read;
    // A "#" in a code would split it again at the next read, and a zero or another control character is no code's.
    const bool named = !code.isEmpty() && code != QLatin1String("null") && !code.contains(QLatin1Char('#')) &&
                       std::none_of(code.begin(), code.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
    if (market < 0 || !named)
        return QString();
    return entryFor(market, code);
}

bool StockArray::addStockCode(const QString& code, qint32 market)
{
    if (market < 0)
        return false;
    const QString entry = entryFor(market, code);
    // Only an entry that reads back as itself is listed: one that would not (an empty code, a "#", a blank or a
    // control character in it) would be saved as another stock, or cost the whole file at the next read.
    qint32 read = -1;
    if (keptEntry(entry, read) != entry || read != market || stockCodeArray.contains(entry))
        return false;
    append(entry, market);
    return true;
}

bool StockArray::addStockCode(const QString& entry)
{
    qint32 market = 0;
    const QString kept = keptEntry(entry, market);
    if (kept.isEmpty() || stockCodeArray.contains(kept))
        return false;
    append(kept, market);
    return true;
}

void StockArray::rebuild(const QStringList& entries)
{
    stockCodeArray.clear();
    stockArray.clear();
    stockExtArray.clear();
    // One look-up per entry, not a walk of the list: a list of tens of thousands is read again after every change.
    QSet<QString> listed;
    listed.reserve(entries.size());
    for (const QString& text : entries) {
        qint32 market = 0;
        const QString entry = keptEntry(text, market);
        if (entry.isEmpty() || listed.contains(entry))
            continue;
        listed.insert(entry);
        append(entry, market);
    }
}

bool StockArray::deleteObject(const QString& entry)
{
    const qsizetype at = stockCodeArray.indexOf(entry);
    return at >= 0 && deleteObjectWithIndex(qint32(at));
}

bool StockArray::deleteObjectWithIndex(qint32 position)
{
    if (position < 0 || position >= stockCodeArray.size())
        return false;
    stockCodeArray.removeAt(position);
    nCount = qint32(stockCodeArray.size());
    bIsEmpty = nCount == 0;
    return true;
}

bool StockArray::setObjectFrom(qint32 from, qint32 to)
{
    const qint32 count = qint32(stockCodeArray.size());
    if (from == to || from < 0 || to < 0 || from >= count || to >= count)
        return false;
    const QString entry = stockCodeArray.takeAt(from);
    stockCodeArray.insert(to, entry);
    return true;
}

void StockArray::restoreSaved()
{
    rebuild(m_base);
    nCount = qint32(stockCodeArray.size());
    bIsEmpty = nCount == 0;
}

bool StockArray::initWithTheArray(const QStringList& entries)
{
    rebuild(entries);
    return true;
}

bool StockArray::stockInArray(qint32 market, const QString& code)
{
    if (stockCodeArray.isEmpty())
        readData();
    return stockCodeArray.contains(entryFor(market, code));
}

QStringList StockArray::firstGroupPage(qint32 start, qint32 num) const
{
    if (num <= 0 || start < 0 || start >= stockArray.size())
        return {};
    return stockArray.mid(start, num);
}

QMap<QString, QString> StockArray::getStockCodeString() const
{
    return {{QStringLiteral("0"), stockArray.join(QString())}, {QStringLiteral("1"), stockExtArray.join(QString())}};
}

QMap<QString, QString> StockArray::getStockCodeString2(qint32 start, qint32 num) const
{
    return {{QStringLiteral("0"), firstGroupPage(start, num).join(QString())},
            {QStringLiteral("1"), stockExtArray.join(QString())}};
}

QString StockArray::getStockCode(qint32 start, qint32 num, qint32 index) const
{
    const QStringList page = firstGroupPage(start, num) + stockExtArray;
    return index >= 0 && index < page.size() ? page[index] : QString();
}
