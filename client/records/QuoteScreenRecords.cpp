/*
 * Stores a quote grid column in a keyed archive and restores it; the two methods mirror each other
 * field by field.
 */
#include "client/records/QuoteScreenRecords.h"

void GridCellInfo::encodeWithCoder(platform::KeyedArchiver& coder) const
{
    // The key strings are the archive format and must be the same in both methods. Changing one
    // makes columns archived earlier lose that field on reading.
    coder.encodeInt32(QStringLiteral("GridCellInfoCellID"), cellID);
    coder.encodeObject(QStringLiteral("GridCellInfoCellName"), cellName);
    coder.encodeInt32(QStringLiteral("GridCellInfoCellWidth"), cellWidth);
    coder.encodeInt32(QStringLiteral("GridCellInfoCellSortID"), cellSortID);
    coder.encodeBool(QStringLiteral("GridCellInfoCellShowFlag"), cellShowFlag);
    coder.encodeBool(QStringLiteral("GridCellInfoCellFixFlag"), cellFixFlag);
    coder.encodeInt32(QStringLiteral("GridCellInfoCellMarket"), cellMarktet);
}

GridCellInfo GridCellInfo::initWithCoder(const platform::KeyedUnarchiver& coder)
{
    // Values are found by key, not by position, so the order of these lines is free.
    GridCellInfo info;
    info.cellID = coder.decodeInt32(QStringLiteral("GridCellInfoCellID"));
    info.cellName = coder.decodeString(QStringLiteral("GridCellInfoCellName"));
    info.cellWidth = coder.decodeInt32(QStringLiteral("GridCellInfoCellWidth"));
    info.cellSortID = coder.decodeInt32(QStringLiteral("GridCellInfoCellSortID"));
    info.cellShowFlag = coder.decodeBool(QStringLiteral("GridCellInfoCellShowFlag"));
    info.cellFixFlag = coder.decodeBool(QStringLiteral("GridCellInfoCellFixFlag"));
    info.cellMarktet = coder.decodeInt32(QStringLiteral("GridCellInfoCellMarket"));
    return info;
}
