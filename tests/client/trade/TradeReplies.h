#pragma once
// Trade replies for the hub's and the session objects' handlers, decoded by the real parser from plain texts.

#include "client/trade/ParseRecv.h"
#include "peers/TradeSessionPeer.h"
#include "platform/TextCodec.h"

#include <QtEndian>

// The reply whose text is given (GB 18030, neither deflated nor enciphered), carrying the session id.
inline ParseRecv replyOf(const QString& text, quint64 sessionId = 0)
{
    QByteArray body(20, '\0');
    qToLittleEndian<quint64>(sessionId, body.data() + 9);
    body += encodeGb18030(text);
    ParseRecv reply;
    reply.parseit(body);
    return reply;
}

// A link-failure record as the trade client makes it: its "R" records are for requests it never wrote.
inline ParseRecv failureRecord(const char* sign, const char* number, const QString& text = QString())
{
    ParseRecv record;
    record.bsucflag = false;
    record.notWritten = QLatin1String(sign) == QLatin1String("R");
    record.psErrorSign = QString::fromLatin1(sign);
    record.psErrorNum = QString::fromLatin1(number);
    record.psErrorData = text;
    return record;
}

// A table answer of the field ids' columns: each row lists its cells in the header's order.
inline QString fieldTable(const QList<qint32>& fields, const QList<QStringList>& rows)
{
    QList<QPair<qint32, QString>> columns;
    for (const qint32 field : fields)
        columns.append({field, QStringLiteral("t")});
    return peers::tradeTable(columns, rows);
}
