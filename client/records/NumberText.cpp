#include "client/records/NumberText.h"

#include <QByteArray>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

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
        const int digit = c.digitValue();
        // Checked before the step, so that a cap near the type's end cannot overflow.
        if (value > (cap - digit) / 10)
            return cap;
        value = value * 10 + digit;
        if (value >= cap)
            return cap;
    }
    return value;
}

namespace {

// Whether the number lies exactly half-way between two texts of that many decimals. A double is an odd integer
// times 2^-k (k > 0 for a fraction), and such a number has exactly k decimals, the last of them a 5: a tie at
// `decimals` is k == decimals + 1.
bool halfWay(double value, int decimals)
{
    int exponent = 0;
    const double mantissa = std::frexp(std::fabs(value), &exponent);
    auto bits = static_cast<std::uint64_t>(std::ldexp(mantissa, 53));
    if (bits == 0)
        return false;
    const int zeros = std::countr_zero(bits);
    return -(exponent - 53 + zeros) == decimals + 1;
}

} // namespace

QString fixedText(double value, int decimals)
{
    // Qt's printf, whose texts these replace, writes no sign on a negative zero and rounds a number half-way
    // between two texts away from zero, where std::to_chars rounds to the even digit. The widest number and
    // precision handled here fit the buffer; anything else (and "nan", "inf") goes through Qt's printf itself.
    char text[64];
    if (decimals < 0 || decimals > 20 || !(std::fabs(value) < 1e17))
        return QString::asprintf("%.*f", decimals, value);
    if (value == 0)
        value = 0; // drops the sign of a negative zero
    if (!halfWay(value, decimals)) {
        const std::to_chars_result result =
            std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
        return QString::fromLatin1(text, result.ptr - text);
    }
    // One more decimal gives the exact number, ending in its 5: drop it and carry one into the digits before.
    const std::to_chars_result result =
        std::to_chars(text + 1, text + sizeof text, value, std::chars_format::fixed, decimals + 1);
    char* end = result.ptr - (decimals == 0 ? 2 : 1);
    char* first = text + 1 + (text[1] == '-' ? 1 : 0);
    char* digit = end - 1;
    for (;; --digit) {
        if (*digit == '.')
            continue;
        if (digit < first || *digit != '9')
            break;
        *digit = '0';
    }
    if (digit >= first) {
        ++*digit;
    } else {
        // All nines: one more digit in front, after the sign.
        std::memmove(first + 1, first, size_t(end - first));
        *first = '1';
        ++end;
    }
    return QString::fromLatin1(text + 1, end - (text + 1));
}

int priceDecimals(qint64 decimals)
{
    return int(std::clamp<qint64>(decimals, 0, 6));
}

QString formatPrice(double value, qint64 decimals)
{
    return fixedText(value, priceDecimals(decimals));
}

int priceAgainst(double price, float reference)
{
    // At the quotes' own precision: "12.34" read back is a double a hair off the float 12.34 it was written from.
    const float p = float(price);
    return p > reference ? 1 : (p < reference ? -1 : 0);
}
