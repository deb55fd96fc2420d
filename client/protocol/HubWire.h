#pragma once
// What the data hub's chart, combined-answer and information functions add to the quote body helpers: text
// slots and ranges of a reply. Replies come from a server: nothing here reads past the end of the buffer.

#include "client/records/ChartRecords.h"
#include "client/records/QuoteScreenRecords.h"
#include "client/wire/QuoteBody.h"
#include "platform/TextCodec.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <algorithm>

namespace hubwire {

using quotebody::appendU16;
using quotebody::field;
using quotebody::kReplyHeader;

inline void appendU32(QByteArray& body, quint32 value)
{
    quotebody::append<quint32>(body, value);
}

// Zero bytes until the body reaches the end of a slot; a body already past it gets none.
inline void padTo(QByteArray& body, qsizetype end)
{
    if (body.size() < end)
        body.append(QByteArray(end - body.size(), '\0'));
}

// Whether the range lies wholly inside the reply.
inline bool holds(const QByteArray& reply, qsizetype offset, qsizetype length)
{
    return offset >= 0 && length >= 0 && offset <= reply.size() && length <= reply.size() - offset;
}

// The bytes of the range that the reply holds: a range running past the end is cut there.
inline QByteArray clampedMid(const QByteArray& reply, qsizetype offset, qsizetype length)
{
    if (offset < 0 || length <= 0 || offset >= reply.size())
        return QByteArray();
    return reply.mid(offset, std::min(length, reply.size() - offset));
}

// GB 18030 text of a field, decoded whole; the empty text when it is not valid.
inline QString gbText(const QByteArray& bytes)
{
    return decodeGb18030(bytes).value_or(QString());
}

// GB 18030 text of a field up to its first zero byte; the empty text when it is not valid.
inline QString gbTextUpToZero(const QByteArray& bytes)
{
    return decodeGb18030UpToZero(bytes).value_or(QString());
}

// UTF-8 text of a field (codes); the empty text when it is not valid.
inline QString utf8Text(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    return decoder.hasError() ? QString() : text;
}

// The chart records as the minute, K-line and tick replies and the combined answer carry them. The caller has
// checked that the record lies wholly inside the reply.
inline constexpr qsizetype kMinuteRecord = 14;
inline constexpr qsizetype kBarRecord = 32;
inline constexpr qsizetype kTickRecord = 12;

inline Minute_Unit readMinute(const QByteArray& reply, qsizetype at)
{
    Minute_Unit unit;
    unit.minute = field<qint16>(reply, at);
    unit.now = field<float>(reply, at + 2);
    unit.average = field<float>(reply, at + 6);
    unit.nowvol = field<qint32>(reply, at + 10);
    return unit;
}

inline Analyse_Unit readBar(const QByteArray& reply, qsizetype at)
{
    Analyse_Unit bar;
    bar.date = field<qint32>(reply, at);
    bar.time = field<qint32>(reply, at + 4);
    bar.openp = field<float>(reply, at + 8);
    bar.highp = field<float>(reply, at + 12);
    bar.lowp = field<float>(reply, at + 16);
    bar.closep = field<float>(reply, at + 20);
    bar.amount = field<float>(reply, at + 24);
    bar.volumn = field<qint32>(reply, at + 28);
    return bar;
}

inline TickInfo readTick(const QByteArray& reply, qsizetype at)
{
    TickInfo tick;
    tick.minute = field<qint16>(reply, at);
    tick.nowPrice = field<float>(reply, at + 2);
    tick.nowVol = field<qint32>(reply, at + 6);
    tick.inOutFlag = field<qint16>(reply, at + 10);
    return tick;
}

} // namespace hubwire
