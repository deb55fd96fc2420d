#pragma once
// Small records of the quote screens: ticks, grid columns and paging, information links and titles.

#include "platform/KeyedArchive.h"

#include <QString>

// One trade of the tick list.
struct TickInfo {
    qint32 minute = 0; // as the server sends it
    float nowPrice = 0;
    qint32 nowVol = 0;
    qint32 inOutFlag = 0; // direction as the server sends it
};

// One column of the quote grid as the broker configuration describes it.
struct GridCellInfo {
    qint32 cellID = 0;
    qint32 cellWidth = 0;
    qint32 cellSortID = 0; // -1 when the configuration gives none
    bool cellShowFlag = false;
    bool cellFixFlag = false;
    qint32 cellMarktet = 0; // archived under "...CellMarket"
    QString cellName;

    GridCellInfo deepcopy() const { return *this; }

    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    static GridCellInfo initWithCoder(const platform::KeyedUnarchiver& coder);
};

// Paging and sort state of one quote grid.
struct GridInfo {
    qint32 startxh = 0; // first row of the page, 0-based
    qint32 wantnum = 0;
    qint32 grid_domain = 0;
    qint32 coltype = 0;
    qint32 sorttype = 0;
    qint32 extype = 0; // not sent in the list request

    GridInfo deepcopy() const { return *this; }
};

// One link of an information web page.
struct InfoUnit {
    qint32 theIndex = 0;
    qint32 unitID = 0;
    QString href;
    QString title;
};

// One information title of a stock.
struct MineInfo {
    qint32 rec_ID = 0;
    qint32 time_ymd = 0; // yyyymmdd
    qint32 theTime = 0;
    qint32 type_id = 0;
    qint8 show_id = 0;
    qint8 proc_id = 0;
    qint8 info_format = 0;
    QString theTitle;
    QString infoSrc;
    QString infoURL;
    QString theContent;
};
