#pragma once
// What the quote-list parsers of the data hub share: the text fields of the replies, the 157-byte quote-list
// record of the 4603 and 4604 replies, and the figures derived from a snapshot.

#include "client/records/SinHqInfo.h"
#include "client/wire/QuoteBody.h"

#include <QByteArray>
#include <QString>

class ClientInfo;

namespace quotelist {

using quotebody::kReplyHeader;
constexpr qsizetype kListRecord = 157;

// A fixed-width UTF-8 or GB 18030 field decoded whole, zero padding included; the empty text when the field
// does not lie wholly inside the reply or is not valid in its encoding.
QString utf8Field(const QByteArray& reply, qsizetype at, qsizetype width);
QString gbField(const QByteArray& reply, qsizetype at, qsizetype width);
// A GB 18030 field read up to its first zero byte.
QString gbFieldUpToZero(const QByteArray& reply, qsizetype at, qsizetype width);

// The price decimals the market-structure table gives the code; 0 without a model or an entry.
qint32 structDecimals(const ClientInfo* model, const QString& code, qint32 setcode);

// How a list record's prices go into the order book.
enum class BookPrices { PlainF, DataPre };

// Fills the snapshot from the 157-byte record at offset at (which must lie wholly inside the reply): market,
// code, name, zsflag and dataPre (from the model's market-structure table), prices, volumes, the order book and
// the fundamentals. The derived figures are left to the caller.
void readListRecord(const QByteArray& reply, qsizetype at, SinHqInfo& hq, const ClientInfo* model, BookPrices prices);

// Turnover in per cent: 0 for an index or without tradable capital.
void setExchange(SinHqInfo& hq);

// The change from the previous close to the current price, and the change and the day's range in per cent of
// that close (0 without one).
void setTradeChanges(SinHqInfo& hq);

// As setTradeChanges for a security that has traded today; before its first trade, equal best bid and ask are
// the opening auction's matched price and stand for the current price (no range), else there is no change.
void setListChanges(SinHqInfo& hq);

// The change figures of the combined lists: nothing traded yet takes the first bid; a previous close of 0 (or
// near it) gives 0 for all three.
void setCombinedChanges(SinHqInfo& hq);

} // namespace quotelist
