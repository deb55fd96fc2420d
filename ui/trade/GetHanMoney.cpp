#include "ui/trade/GetHanMoney.h"

#include <QRegularExpression>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

const char16_t* const kDigits[] = {u"", u"壹", u"贰", u"叁", u"肆", u"伍", u"陆", u"柒", u"捌", u"玖"};
const char16_t* const kPlaces[] = {u"", u"拾", u"佰", u"仟"};  // by digits to the group's right end, less one
const char16_t* const kGroups[] = {u"", u"万", u"亿", u"兆"};  // by group from the right, less one
const char16_t* const kFractions[] = {u"角", u"分", u"厘"};
// Four named groups. A longer amount would have to be written without the names of its higher groups, so that
// 10000000000000000 would read as 壹元: a wrong amount beside a transfer is worse than none, and it shows none.
constexpr int kMaxIntegerDigits = 16;

// One fixed-point conversion and nothing else to read: the amount is always handed over as a double.
bool isFixedPointFormat(const QString& format)
{
    static const QRegularExpression pattern(QStringLiteral("^(?:[^%]|%%)*%[-+ #0]*\\d*(?:\\.\\d+)?[fF](?:[^%]|%%)*$"));
    return pattern.match(format).hasMatch();
}

std::string formatted(double amount, const QByteArray& format)
{
    const int length = std::snprintf(nullptr, 0, format.constData(), amount);
    if (length <= 0)
        return {};
    std::string text(size_t(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format.constData(), amount);
    text.resize(size_t(length));
    return text;
}

bool allDigits(const std::string& text)
{
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

QString GetHanMoney(double amount, const QString& format, bool bflag)
{
    if (!std::isfinite(amount) || amount < 0 || !isFixedPointFormat(format))
        return {};
    const std::string text = formatted(amount, format.toLatin1());
    // The digits run from the first digit to the first point; the text around the conversion is not read.
    const size_t first = text.find_first_of("0123456789");
    const size_t point = text.find('.', first == std::string::npos ? 0 : first);
    if (first == std::string::npos || point == std::string::npos)
        return {};
    const std::string integer = text.substr(first, point - first);
    size_t fractionEnd = point + 1;
    while (fractionEnd < text.size() && text[fractionEnd] >= '0' && text[fractionEnd] <= '9')
        ++fractionEnd;
    const std::string fraction = text.substr(point + 1, fractionEnd - point - 1);
    if (integer.empty() || !allDigits(integer) || integer.size() > size_t(kMaxIntegerDigits))
        return {};

    QString out;
    int last = -1; // the last digit read; runs on across groups
    const int groups = int((integer.size() + 3) / 4);
    size_t at = 0;
    for (int group = groups; group >= 1; --group) {
        const size_t width = group == groups ? integer.size() - size_t(groups - 1) * 4 : 4;
        bool anyDigit = false;
        for (size_t i = 0; i < width; ++i, ++at) {
            const int digit = integer[at] - '0';
            if (digit != 0) {
                if (last == 0)
                    out += QStringView(u"零");
                out += QStringView(kDigits[digit]);
                out += QStringView(kPlaces[width - i - 1]);
                anyDigit = true;
            }
            last = digit;
        }
        if (anyDigit && group >= 2 && group <= 4)
            out += QStringView(kGroups[group - 1]);
    }

    const auto fractionDigit = [&fraction](size_t i) { return i < fraction.size() ? fraction[i] - '0' : 0; };
    if (bflag) {
        if (!out.isEmpty())
            out += QStringView(u"元");
        for (size_t i = 0; i < 3; ++i) {
            const int digit = fractionDigit(i);
            if (digit == 0)
                continue;
            if (i > 0 && fractionDigit(i - 1) == 0)
                out += QStringView(u"零");
            out += QStringView(kDigits[digit]);
            out += QStringView(kFractions[i]);
        }
    } else {
        if (fraction.find_first_not_of('0') != std::string::npos) {
            out += QStringView(u"又零点");
            for (const char c : fraction)
                out += c == '0' ? QStringView(u"零") : QStringView(kDigits[c - '0']);
        }
        out += QStringView(u"份");
    }
    return out.isEmpty() ? QString() : QStringLiteral("(%1)").arg(out);
}
