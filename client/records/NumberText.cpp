#include "client/records/NumberText.h"

#include <QByteArray>

#include <cstdlib>
#include <limits>

qint32 leadingInt32(QStringView text)
{
    const QByteArray bytes = text.toLatin1();
    const long long value = std::strtoll(bytes.constData(), nullptr, 10);
    if (value > std::numeric_limits<qint32>::max())
        return std::numeric_limits<qint32>::max();
    if (value < std::numeric_limits<qint32>::min())
        return std::numeric_limits<qint32>::min();
    return qint32(value);
}

double leadingDouble(QStringView text)
{
    // The number's extent is found by hand and converted by Qt, so the locale never changes the decimal point.
    qsizetype i = 0;
    const auto digitAt = [&text](qsizetype at) { return at < text.size() && text[at].isDigit(); };
    while (i < text.size() && text[i].isSpace())
        ++i;
    const qsizetype start = i;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    qsizetype digits = 0;
    for (; digitAt(i); ++i)
        ++digits;
    if (i < text.size() && text[i] == u'.') {
        ++i;
        for (; digitAt(i); ++i)
            ++digits;
    }
    if (digits == 0)
        return 0.0;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        qsizetype exponent = i + 1;
        if (exponent < text.size() && (text[exponent] == u'+' || text[exponent] == u'-'))
            ++exponent;
        if (digitAt(exponent)) {
            i = exponent;
            while (digitAt(i))
                ++i;
        }
    }
    return text.mid(start, i - start).toDouble();
}

qint64 leadingDigitsValue(QStringView text, qint64 cap)
{
    qint64 value = 0;
    for (const QChar c : text) {
        if (!c.isDigit())
            break;
        value = value * 10 + c.digitValue();
        if (value >= cap)
            return cap;
    }
    return value;
}
