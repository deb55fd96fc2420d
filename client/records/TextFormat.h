#pragma once
// Text formatting as the client's records do it: an absent text formatted into a message reads "(null)".

#include <QString>

inline QString describeText(const QString& text)
{
    return text.isNull() ? QStringLiteral("(null)") : text;
}
