// The keyboard wizard's search: the command table, then the code tables of both markets, matched by code or by
// pinyin initials. No request goes to the server.

#include "client/protocol/EGetData.h"

#include "client/records/NumberText.h"

namespace {

// One limit for a whole search, commands and both markets together. Entries the caller's list
// already held do not count.
constexpr qsizetype kMaxResults = 100;

// The initials swaps users make when they are unsure of a sound: each pair is tried on its own.
constexpr char kSwaps[][2] = {{'X', 'H'}, {'H', 'X'}, {'L', 'N'}, {'N', 'L'}, {'C', 'Z'}, {'Z', 'C'}};

// Only a missing key becomes "(null)"; a key with an empty value gives the empty text.
QString textOrNull(const WizardCommand& command, const QString& key)
{
    const auto it = command.constFind(key);
    return it == command.constEnd() ? QStringLiteral("(null)") : it.value();
}

qint32 intOf(const WizardCommand& command, const QString& key)
{
    return leadingInt32(command.value(key));
}

} // namespace

// Returns 1 for a match and -1 for none. The key as typed may start the spelling in either case,
// or stand anywhere in it in the same case.
qint32 EGetData::CustomCompareString(const QString& key, const QString& spell)
{
    if (spell.startsWith(key, Qt::CaseInsensitive) || spell.contains(key, Qt::CaseSensitive))
        return 1;
    // Each round swaps all occurrences of one letter in the original key: XA also finds HAGF.
    // Swaps do not add up, so LC does not find NZAB, because it is tried only as NC and LZ.
    for (const auto& swap : kSwaps) {
        const QChar from = QLatin1Char(swap[0]);
        if (!key.contains(from, Qt::CaseSensitive))
            continue;
        QString swapped = key;
        swapped.replace(from, QLatin1Char(swap[1]), Qt::CaseSensitive);
        // A swapped key has to start the spelling; inside it only the key as typed is looked for.
        if (spell.startsWith(swapped, Qt::CaseInsensitive))
            return 1;
    }
    return -1;
}

// Stock hits share one typeID and have -1 for both parameters, whereas a command brings its own
// from the table.
ProcessInfo EGetData::stockSearchResult(const StockInfo& stock)
{
    ProcessInfo info;
    info.showcode = stock.gpcode;
    info.gpcode = stock.gpcode;
    info.gpname = stock.gpname;
    info.setcode = stock.setcode;
    info.typeID = 6001;
    info.paraOne = -1;
    info.paraTwo = -1;
    return info;
}

// Appends to the results without clearing them. Commands come first, so enough of them fill the
// limit before a stock is looked at.
void EGetData::getSearchResult(const QString& key, QList<ProcessInfo>& results) const
{
    const QByteArray utf8 = key.toUtf8();
    const char first = utf8.isEmpty() ? '\0' : utf8.at(0);
    qsizetype added = 0;
    const auto add = [&results, &added](ProcessInfo info) {
        results.append(std::move(info));
        // True tells the caller to stop: the hit just added was the hundredth.
        return ++added >= kMaxResults;
    };

    for (const WizardCommand& command : commandArray) {
        // An empty key matches each command here, and the search then ends before the code tables.
        if (!command.value(QStringLiteral("sign")).startsWith(key, Qt::CaseInsensitive))
            continue;
        ProcessInfo info;
        info.showcode = textOrNull(command, QStringLiteral("showcode"));
        info.gpcode = textOrNull(command, QStringLiteral("gpcode"));
        info.gpname = textOrNull(command, QStringLiteral("gpname"));
        info.setcode = intOf(command, QStringLiteral("setcode"));
        info.typeID = intOf(command, QStringLiteral("typeid"));
        info.paraOne = intOf(command, QStringLiteral("paraone"));
        info.paraTwo = intOf(command, QStringLiteral("paratwo"));
        if (add(std::move(info)))
            return;
    }

    // Decided by the first byte alone. A key that starts with a lower-case or non-ASCII letter has
    // been compared with the commands only.
    const bool byCode = first >= '0' && first <= '9';
    const bool bySpell = first >= 'A' && first <= 'Z';
    if (!byCode && !bySpell)
        return;
    const auto matches = [&key, byCode](const StockInfo& stock) {
        if (byCode)
            return stock.gpcode.startsWith(key, Qt::CaseInsensitive) || stock.gpcode.contains(key);
        return CustomCompareString(key, stock.gpspell) > 0;
    };
    // The tables are held by reference, so the code lists are not copied for a search.
    const struct {
        const QList<StockInfo>& table;
        qint16 count;
    } markets[] = {{szStockArray, szStockNum}, {shStockArray, shStockNum}};
    for (const auto& market : markets) {
        // Bounded by the announced count and by the rows loaded: 2800 announced with 1000 loaded
        // visits 1000, and a negative count visits none.
        const qsizetype visit = std::min<qsizetype>(std::max<qint16>(market.count, 0), market.table.size());
        for (qsizetype i = 0; i < visit; ++i) {
            const StockInfo& stock = market.table.at(i);
            if (matches(stock) && add(stockSearchResult(stock)))
                return;
        }
    }
}
