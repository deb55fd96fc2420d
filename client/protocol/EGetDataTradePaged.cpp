// The paged trade query builder: one fixed text per handled query index, each beginning with the account block in
// its paged order (MAC before BranchID).

#include "client/protocol/EGetData.h"

#include "client/protocol/TradeRequestText.h"

#include <optional>

namespace {

using L = QLatin1StringView;

// One handled query: the function-number key's spelling, the number, the constant piece after it, and the
// variable pieces after that, in order, one letter each:
//   c channel "F110", d kept dates "F126"/"F127", t today's date in both, p paging "F1286".."F1289",
//   b fund-flow currency "F132", k bank code "F1101", x / y the account pieces of queries 109 / 111,
//   h transfer direction "F166", g holder account "F123".
struct PagedQuery {
    bool upperKey; // "FUNCID" instead of "FuncID"
    qint32 number;
    const char* fixed;
    const char* pieces;
};

constexpr const char* kTodayOrders = "F1207=0&F110=0&";

std::optional<PagedQuery> pagedQuery(qint16 index)
{
    switch (index) {
    // Lists: the channel and paging.
    case 17: return PagedQuery{true, 546, "", "cp"};
    case 19: case 70: return PagedQuery{true, 542, "", "cp"};
    case 20: return PagedQuery{true, 540, "", "cp"};
    case 21: return PagedQuery{true, 544, "", "cp"};
    case 23: return PagedQuery{true, 536, "", "cp"};
    case 27: case 87: return PagedQuery{true, 532, "", "cp"};
    case 71: return PagedQuery{true, 2210, "", "cp"};
    case 72: return PagedQuery{true, 2208, "", "cp"};
    case 73: return PagedQuery{true, 2200, "", "cp"};
    case 76: return PagedQuery{true, 2206, "", "cp"};
    case 84: return PagedQuery{true, 2160, "", "cp"};
    case 85: return PagedQuery{true, 2212, "", "cp"};
    case 86: return PagedQuery{true, 2144, "F234=0&", "cp"};
    case 91: return PagedQuery{true, 2164, "", "cp"};
    case 6: return PagedQuery{false, 1114, "", "cp"};
    // Lists over a period: the channel, the dates and paging.
    case 18: return PagedQuery{true, 534, "", "cdp"};
    case 33: return PagedQuery{true, 1104, "", "cdp"};
    case 34: return PagedQuery{true, 1110, "", "cdp"};
    case 35: return PagedQuery{true, 1132, "", "cdp"};
    case 36: return PagedQuery{true, 1118, "", "cdp"};
    case 37: return PagedQuery{true, 1156, "", "cdp"};
    case 38: return PagedQuery{true, 1116, "", "cdp"};
    case 74: return PagedQuery{true, 2202, "", "cdp"};
    case 75: return PagedQuery{true, 2204, "", "cdp"};
    case 90: return PagedQuery{true, 538, "", "cdp"};
    case 92: return PagedQuery{true, 2162, "", "cdp"};
    case 102: return PagedQuery{true, 3200, "", "cdp"};
    case 103: return PagedQuery{true, 3204, "", "cdp"};
    case 104: return PagedQuery{true, 3276, "", "cdp"};
    case 105: return PagedQuery{true, 3210, "", "cdp"};
    case 106: return PagedQuery{true, 3216, "", "cdp"};
    case 107: return PagedQuery{true, 3220, "", "cdp"};
    case 108: return PagedQuery{true, 1126, "", "cdp"};
    case 110: case 112: case 114: return PagedQuery{true, 3234, "", "cdp"};
    // History and other queries on the ordinary channel.
    case 57: return PagedQuery{false, 1104, kTodayOrders, "dp"};
    case 58: return PagedQuery{false, 1110, kTodayOrders, "dp"};
    case 59: return PagedQuery{false, 1138, kTodayOrders, "dp"};
    case 60: return PagedQuery{false, 1118, kTodayOrders, "bdp"};
    case 61: return PagedQuery{false, 1116, kTodayOrders, "dp"};
    case 100: case 131: return PagedQuery{false, 1340, kTodayOrders, "dp"};
    case 122: return PagedQuery{false, 1370, kTodayOrders, "dp"};
    case 123: case 124: return PagedQuery{false, 1116, kTodayOrders, "tp"};
    case 142: return PagedQuery{false, 1120, kTodayOrders, "bdp"};
    case 143: return PagedQuery{false, 902, kTodayOrders, "dkp"};
    case 211: return PagedQuery{false, 1108, kTodayOrders, "p"};
    // Today's and after-hours orders and trades.
    case 7: return PagedQuery{false, 1100, kTodayOrders, "p"};
    case 12: return PagedQuery{false, 1102, kTodayOrders, "p"};
    case 134: return PagedQuery{false, 1548, kTodayOrders, "p"};
    case 135: return PagedQuery{false, 1544, kTodayOrders, "p"};
    case 136: return PagedQuery{false, 1550, kTodayOrders, "pd"};
    case 137: return PagedQuery{false, 1546, kTodayOrders, "pd"};
    case 138: return PagedQuery{false, 1544, "F1207=0&F362=PC.Stock.KCB_wtcd&F110=0&", "p"};
    // Single rows.
    case 2: return PagedQuery{false, 1122, "F110=0&", ""};
    case 10: return PagedQuery{false, 104, "F110=0&F132=-1&", "p"};
    case 109: return PagedQuery{true, 3232, "F1207=P&F110=7&F130=70&", "xdp"};
    case 111: return PagedQuery{true, 3240, "F1207=P&F110=7&", "yhgcdp"};
    case 116: return PagedQuery{false, 1176, "", "p"};
    case 120: return PagedQuery{false, 3260, "F1207=P&", "p"};
    case 121: return PagedQuery{true, 3208, "F1207=P&F110=WSWT&", "p"};
    default: return std::nullopt;
    }
}

} // namespace

TradeSend EGetData::sendTradeQueryData(qint16 queryIndex, qint16 pageIndex, qint16 objIndex, quint64 session,
                                       qint32 StartIndex, qint32 ReqLines, qint32 TotleLine,
                                       const QString& positionstr, std::optional<TradeRequestKind> kind)
{
    const std::optional<PagedQuery> query = pagedQuery(queryIndex);
    if (!query)
        return TradeSend::NotBuilt;
    TradeRequestText text;
    appendAccountBlock(text, AccountBlock::Paged);
    text.field(query->upperKey ? L("FUNCID") : L("FuncID"), query->number).piece(L(query->fixed));
    for (const char* p = query->pieces; *p != '\0'; ++p) {
        switch (*p) {
        case 'c':
            text.field(L("F110"), inputSave.wtfs);
            break;
        case 'd':
            text.field(L("F126"), saveDate.nStartDate).field(L("F127"), saveDate.nEndDate);
            break;
        case 't': {
            const qint64 today = todayText().toLongLong();
            text.field(L("F126"), today).field(L("F127"), today);
            break;
        }
        case 'p':
            text.field(L("F1286"), positionstr).field(L("F1287"), StartIndex);
            text.field(L("F1288"), ReqLines).field(L("F1289"), TotleLine);
            break;
        case 'b':
            text.field(L("F132"), saveDate.nzjlsBZ);
            break;
        case 'k':
            text.field(L("F1101"), inputSave.yhdm);
            break;
        case 'x':
            text.field(L("F5250"), inputSave.accout).piece(L("F5260=0&F5251=1&F5265=XYJY&"));
            break;
        case 'y':
            text.field(L("F5250"), inputSave.accout).piece(L("F5260=0&F5251=1&F5251=XYJY&"));
            break;
        case 'h':
            text.field(L("F166"), HZFX != 0 ? 1 : 0);
            break;
        case 'g':
            text.field(L("F123"), inputSave.gddm);
            break;
        default:
            break;
        }
    }
    return sendTradeText(pageIndex, objIndex, session, text, kind, true);
}
