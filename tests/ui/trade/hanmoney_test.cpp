// Amounts in Chinese capital numerals: the money table, three fraction digits, shares, and the input the panel
// must not turn into a wrong text.

#include "ui/trade/GetHanMoney.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

struct Case {
    double amount;
    const char* format;
    bool money;
    const char16_t* expected;
};

TEST(GetHanMoney, WritesMoneySharesAndRefusesWhatItCannotWrite)
{
    const Case cases[] = {
        {0, "%.2f", true, u""},
        {0.5, "%.2f", true, u"(伍角)"},
        {0.05, "%.2f", true, u"(零伍分)"},
        {1, "%.2f", true, u"(壹元)"},
        {12, "%.2f", true, u"(壹拾贰元)"},
        {100.05, "%.2f", true, u"(壹佰元零伍分)"},
        {1001, "%.2f", true, u"(壹仟零壹元)"},
        {1010, "%.2f", true, u"(壹仟零壹拾元)"},
        {10000, "%.2f", true, u"(壹万元)"},
        {20000.3, "%.2f", true, u"(贰万元叁角)"},
        {1000000, "%.2f", true, u"(壹佰万元)"},
        {100000000, "%.2f", true, u"(壹亿元)"},
        {100000001, "%.2f", true, u"(壹亿零壹元)"},
        {10000000001, "%.2f", true, u"(壹佰亿零壹元)"},
        {123456789.12, "%.2f", true, u"(壹亿贰仟叁佰肆拾伍万陆仟柒佰捌拾玖元壹角贰分)"},
        {1234.567, "%.3f", true, u"(壹仟贰佰叁拾肆元伍角陆分柒厘)"},
        {1000000000000000, "%.2f", true, u"(壹仟兆元)"},    // sixteen digits: the fourth group is named
        {1000100010001000, "%.2f", true, u"(壹仟兆零壹仟亿零壹仟万零壹仟元)"},
        {0.105, "%.3f", true, u"(壹角零伍厘)"},
        {12.3456, "%.4f", true, u"(壹拾贰元叁角肆分伍厘)"}, // a fourth fraction digit is not written
        {12.5, "%.2f", false, u"(壹拾贰又零点伍零份)"},
        {0, "%.2f", false, u"(份)"},
        {100, "%.2f", false, u"(壹佰份)"},
        // Left open by the form: shown as nothing rather than as a wrong or cut text.
        {12345678901234567.0, "%.2f", true, u""}, // seventeen integer digits: no group name, a wrong amount
        {10000000000000000.0, "%.2f", true, u""}, // would read 壹元
        {-5, "%.2f", true, u""},
        {12, "%.0f", true, u""},   // no point
        {12, "%d", true, u""},     // not a conversion of a double
        {12, "%.2f%s", true, u""}, // a second conversion
        {std::numeric_limits<double>::infinity(), "%.2f", true, u""},
        {std::numeric_limits<double>::quiet_NaN(), "%.2f", true, u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetHanMoney(c.amount, QString::fromLatin1(c.format), c.money), QString::fromUtf16(c.expected))
            << c.amount << " " << c.format << (c.money ? " money" : " shares");
}

TEST(GetHanMoney, TextAroundTheConversionIsNotReadAsDigits)
{
    EXPECT_EQ(GetHanMoney(12, QStringLiteral("RMB %.2f yuan"), true), QStringLiteral("(壹拾贰元)"));
    EXPECT_EQ(GetHanMoney(12, QStringLiteral("%%%.2f"), true), QStringLiteral("(壹拾贰元)"));
}

} // namespace
