#include "ui/quotes/StockArray.h"

#include "platform/AlertService.h"
#include "platform/BinaryPropertyList.h"
#include "platform/FileIO.h"
#include "platform/UserFolders.h"
#include "rorezavo/userfile.h"

#include <QFile>

#include <cerrno>
#include <utility>

StockArray::StockArray()
    : theFilePath(platform::UserFolders::applicationSupportDirectory() + QStringLiteral("/mwpd_macosx"))
{
    platform::makePrivateFolder(theFilePath);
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
    const qsizetype hash = entry.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        return {entry.left(hash).toInt(), entry.mid(hash + 1)};
    return {entry.left(1).toInt(), entry.mid(1)};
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
    std::optional<QStringList> read;
    bool keepFile = false;
    bool saveRead = false;
    const tagFileStamp stamp = stampOf(filePath());
    if (stamp.exists && stamp == m_unreadable) {
        // Known and left as it is: neither read nor moved again until it changes on disk; its readable entries
        // are still the list.
        keepFile = true;
        if (!m_unreadableEntries.isEmpty())
            read = m_unreadableEntries;
    } else if (stamp.exists) {
        QString error;
        int cause = 0;
        qsizetype dropped = 0;
        if (const std::optional<QByteArray> bytes = fileBytes(stamp, &error, &cause))
            read = platform::StringArrayArchive::unarchive(*bytes, &error, &dropped);
        if (!read || dropped > 0) {
            m_stamp = {};
            // A pipe, a device or a folder in its place is no list: it is left where it is, and nothing is written
            // over it. A file is never overwritten before its bytes are set aside: the user's stocks may still be
            // had from it. One with a few bad entries keeps the others.
            const bool notAFile = cause == CLIB_ENOTREGULAR || cause == EISDIR;
            m_setAside = notAFile ? QString() : platform::setFileAside(filePath());
            // A file that cannot be moved aside either stays where it is, unwritten, and is reported once.
            keepFile = m_setAside.isEmpty();
            if (keepFile) {
                m_unreadable = stamp;
                m_unreadableIsFile = !notAFile;
                m_unreadableEntries = read.value_or(QStringList());
            }
            const QString what = read ? QStringLiteral("自选股文件有%1个条目无法读取").arg(dropped)
                                      : QStringLiteral("自选股文件无法读取(%1)").arg(error);
            if (!keepFile)
                platform::showAlert(QStringLiteral("%1, 已另存为 %2").arg(what, m_setAside));
            else if (!std::exchange(m_unreadableShown, true))
                platform::showAlert(QStringLiteral("%1, 已原样保留: %2").arg(what, filePath()));
            // The entries read whole take the place of the file set aside.
            saveRead = !keepFile && read && !read->isEmpty();
        }
    }
    nCount = read ? qint32(read->size()) : 0;
    stockCodeArray.clear();
    stockArray.clear();
    stockExtArray.clear();
    if (nCount < 1) {
        if (!keepFile)
            saveData();
        nCount = 0;
    } else {
        for (const QString& entry : *read)
            addStockCode(entry);
        if (saveRead)
            saveData();
    }
    return read;
}

bool StockArray::saveData()
{
    const QByteArray bytes = platform::StringArrayArchive::archive(stockCodeArray);
    m_saveError = 0;
    // Every write is a flush to the disk, and most saves change nothing (each read of an empty list saves it).
    const tagFileStamp stamp = stampOf(filePath());
    if (stamp.exists && stamp == m_unreadable) {
        // The unreadable file holds the only copy of its bytes: it is replaced only once it is set aside, as the
        // core's lists are. One more try per save, never a loop; what is not a file is not touched at all.
        if (!m_unreadableIsFile) {
            m_saveError = CLIB_ENOTREGULAR;
            return false;
        }
        m_setAside = platform::setFileAside(filePath());
        if (m_setAside.isEmpty()) {
            m_saveError = errno ? errno : EIO;
            return false;
        }
        m_unreadable = {};
        m_unreadableEntries.clear();
        platform::showAlert(QStringLiteral("自选股文件无法读取, 已另存为 %1").arg(m_setAside));
    } else if (stamp.exists && fileBytes(stamp, nullptr) == bytes) {
        return true;
    }
    if (!platform::writeFileAtomically(filePath(), bytes, &m_saveError))
        return false;
    m_stamp = stampOf(filePath());
    m_bytes = bytes;
    return true;
}

bool StockArray::addStockCode(const QString& code, qint32 market)
{
    if (market < 0)
        return false;
    const QString entry = entryFor(market, code);
    if (stockCodeArray.contains(entry))
        return false;
    stockCodeArray.append(entry);
    (market <= 2 ? stockArray : stockExtArray).append(entry);
    bIsEmpty = false;
    return true;
}

bool StockArray::addStockCode(const QString& entry)
{
    const auto [market, code] = readEntry(entry);
    if (code == QLatin1String("null"))
        return false;
    return addStockCode(code, market);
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

bool StockArray::initWithTheArray(const QStringList& entries)
{
    stockCodeArray.clear();
    stockArray.clear();
    stockExtArray.clear();
    for (const QString& entry : entries)
        addStockCode(entry);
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
