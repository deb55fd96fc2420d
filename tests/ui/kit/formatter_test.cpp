// The input limit of the entry fields: the text test by settings, and what a line edit keeps when the user types
// or pastes through it.

#include "ui/kit/customTextFieldFormatter.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct Settings {
    qint32 maxLength;
    bool showDot;
    bool showalpha;
};

struct FormatterCase {
    Settings settings;
    QString text;
    bool valid;
};

} // namespace

TEST(Formatter, StartsAsDigitsOnlyUpToAHundred)
{
    const customTextFieldFormatter formatter;
    EXPECT_EQ(formatter.maxLength, 100);
    EXPECT_FALSE(formatter.showDot);
    EXPECT_FALSE(formatter.showalpha);
}

TEST(Formatter, TextsBySettings)
{
    const Settings plain{100, false, false}, dot{100, true, false}, alpha{100, false, true}, six{6, false, false};
    const FormatterCase cases[] = {
        {plain, QString(), true},
        {plain, QStringLiteral("0123456789"), true},
        {plain, QStringLiteral("123a"), false},
        {plain, QStringLiteral("12.5"), false},
        {plain, QStringLiteral("-12"), false},
        {plain, QStringLiteral("1,000"), false},
        {plain, QStringLiteral("１２"), false}, // full-width digits are not decimal digits here
        {plain, QString(100, QLatin1Char('9')), true},
        {plain, QString(101, QLatin1Char('9')), false},
        {dot, QStringLiteral("12.5"), true},
        {dot, QStringLiteral("."), true},
        {dot, QStringLiteral(".5"), true},
        {dot, QStringLiteral("5."), true},
        {dot, QStringLiteral("1.2.3"), false},
        {dot, QStringLiteral("1..2"), false},
        {dot, QStringLiteral("1a"), false},
        {alpha, QStringLiteral("Ab12zZ09"), true},
        {alpha, QStringLiteral("ab-12"), false},
        {alpha, QStringLiteral("café"), false},
        {alpha, QStringLiteral("账号1"), false},
        {alpha, QStringLiteral("1.5"), false},
        {six, QStringLiteral("123456"), true},
        {six, QStringLiteral("1234567"), false},
        {plain, QStringLiteral("12 34"), false},
        {alpha, QStringLiteral("ab "), false},
    };
    for (const FormatterCase& c : cases) {
        customTextFieldFormatter formatter;
        formatter.maxLength = c.settings.maxLength;
        formatter.showDot = c.settings.showDot;
        formatter.showalpha = c.settings.showalpha;
        EXPECT_EQ(formatter.isPartialStringValid(c.text), c.valid) << c.text.toStdString();
        // The second test on the same instance starts afresh: a point seen before does not count.
        EXPECT_EQ(formatter.isPartialStringValid(c.text), c.valid) << c.text.toStdString();
    }
}

TEST(Formatter, LineEditKeepsItsTextWhenAnEditIsRefused)
{
    customTextFieldFormatter formatter;
    formatter.maxLength = 6;
    QLineEdit field;
    field.setValidator(&formatter);
    QTest::keyClicks(&field, QStringLiteral("1234567"));
    EXPECT_EQ(field.text(), QStringLiteral("123456"));

    field.clear();
    QTest::keyClicks(&field, QStringLiteral("12a3"));
    EXPECT_EQ(field.text(), QStringLiteral("123"));

    // A paste with a blank is refused as a whole, not filtered.
    QApplication::clipboard()->setText(QStringLiteral("45 6"));
    field.paste();
    EXPECT_EQ(field.text(), QStringLiteral("123"));
    QApplication::clipboard()->setText(QStringLiteral("456"));
    field.paste();
    EXPECT_EQ(field.text(), QStringLiteral("123456"));
}
