#pragma once
// Building quote request bodies and reading quote replies: little-endian fields, appended in order; reply fields
// read at their offsets, where a field beyond the end of a short reply reads as 0.

#include "client/wire/SafeBytes.h"

#include <QByteArray>
#include <QString>
#include <QtEndian>

#include <algorithm>

namespace quotebody {

// Every quote reply starts with a 16-byte header (its body length at offset 12, the raw length at 14); the
// reply fields' offsets count from the start of the header.
inline constexpr qsizetype kReplyHeader = 16;

template <typename T>
void append(QByteArray& body, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian<T>(value, bytes);
    body.append(bytes, sizeof(T));
}

// A 16-bit request field: the low 16 bits of the argument.
inline void appendU16(QByteArray& body, qint32 value)
{
    append<quint16>(body, quint16(value));
}

// A fixed-width field: the bytes cut to the width or followed by zero bytes up to it.
inline void appendFixed(QByteArray& body, const QByteArray& bytes, qsizetype width)
{
    body.append(bytes.left(width));
    body.append(QByteArray(width - std::min(width, bytes.size()), '\0'));
}

// The slot a security code takes in a request body: its UTF-8 bytes cut to six or zero-filled up to six, so that
// the fields after it stay where the server reads them, whatever the code's length.
inline constexpr qsizetype kCodeSlot = 6;
inline void appendCode(QByteArray& body, const QString& code)
{
    appendFixed(body, code.toUtf8(), kCodeSlot);
}

// A little-endian field of a reply; 0 when it does not lie wholly inside the reply.
template <typename T>
T field(const QByteArray& reply, qsizetype offset)
{
    T value = 0;
    getKivBytes(reply, &value, KivRange{quint64(offset), sizeof(T)});
    return qFromLittleEndian(value);
}

} // namespace quotebody
