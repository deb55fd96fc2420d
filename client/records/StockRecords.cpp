/*
 * Writes a stock entry to a keyed archive and rebuilds it from one, field by field under fixed key
 * names.
 */
#include "client/records/StockRecords.h"

void StockInfo::encodeWithCoder(platform::KeyedArchiver& coder) const
{
    // These keys must match the ones initWithCoder reads; renaming them on both sides would still
    // miss the fields of lists already saved.
    coder.encodeInt32(QStringLiteral("StockInfoSetcode"), setcode);
    coder.encodeObject(QStringLiteral("StockInfoGpcode"), gpcode);
    coder.encodeObject(QStringLiteral("StockInfoGpname"), gpname);
    coder.encodeObject(QStringLiteral("StockInfoGpspell"), gpspell);
}

StockInfo StockInfo::initWithCoder(const platform::KeyedUnarchiver& coder)
{
    StockInfo info;
    info.setcode = coder.decodeInt32(QStringLiteral("StockInfoSetcode"));
    info.gpcode = coder.decodeString(QStringLiteral("StockInfoGpcode"));
    info.gpname = coder.decodeString(QStringLiteral("StockInfoGpname"));
    info.gpspell = coder.decodeString(QStringLiteral("StockInfoGpspell"));
    return info;
}
