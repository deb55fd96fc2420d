// The login form's picture check: the check's answers, new digits on a click, and the picture as drawn.

#include "ui/login/CustomCellBackground.h"

#include <QDir>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

TEST(PictureCheck, Answers)
{
    struct Case {
        const char* name;
        bool inUse;
        QString digits;
        QString typed;
        bool valid;
    };
    const Case cases[] = {
        {"right digits", true, QStringLiteral("4821"), QStringLiteral("4821"), true},
        {"check not in use", false, QStringLiteral("4821"), QStringLiteral("4821"), false},
        {"before any digits", true, QString(), QString(), false},
        {"before any digits, empty answer", true, QString(), QStringLiteral(""), false},
        {"nothing typed", true, QStringLiteral("4821"), QString(), false},
        {"leading zero kept", true, QStringLiteral("0123"), QStringLiteral("0123"), true},
        {"leading zero left out", true, QStringLiteral("0123"), QStringLiteral("123"), false},
        {"trailing blank", true, QStringLiteral("0123"), QStringLiteral("0123 "), false},
        {"leading blank", true, QStringLiteral("0123"), QStringLiteral(" 0123"), false},
        {"one digit wrong", true, QStringLiteral("0123"), QStringLiteral("0124"), false},
    };
    for (const Case& c : cases) {
        CustomCellBackground picture;
        picture.bshowyzm = c.inUse;
        picture.setM_yzmstr(c.digits);
        EXPECT_EQ(picture.IsValidYzm(c.typed), c.valid) << c.name;
        EXPECT_EQ(picture.m_yzmstr(), c.digits) << c.name << ": the check makes no new digits";
    }
}

TEST(PictureCheck, GenerationMakesFourDigitsAndAClickReplacesThem)
{
    CustomCellBackground picture;
    picture.bshowyzm = true;
    EXPECT_TRUE(picture.m_yzmstr().isEmpty());
    picture.GenYzm();
    ASSERT_EQ(picture.m_yzmstr().size(), 4);
    for (const QChar c : picture.m_yzmstr())
        EXPECT_TRUE(c.isDigit());
    EXPECT_TRUE(picture.IsValidYzm(picture.m_yzmstr()));

    // Generations within one second repeat the digits, so the click is seen on digits that no generation makes.
    picture.resize(80, 26);
    picture.setM_yzmstr(QStringLiteral("none"));
    QTest::mouseClick(&picture, Qt::LeftButton, {}, QPoint(40, 13));
    EXPECT_NE(picture.m_yzmstr(), QStringLiteral("none"));
    EXPECT_EQ(picture.m_yzmstr().size(), 4);
}

TEST(PictureCheck, DrawsTheDigitsOnTheGradient)
{
    CustomCellBackground picture;
    picture.resize(80, 26);
    picture.bshowyzm = true;
    // A first drawing without digits makes them; the next shows them.
    (void)picture.grab();
    EXPECT_EQ(picture.m_yzmstr().size(), 4);
    picture.setM_yzmstr(QStringLiteral("8888"));
    const QImage image = picture.grab().toImage();
    image.save(QDir::current().filePath(QStringLiteral("picture_check.png")));

    // Light cyan at the top, white at the bottom, away from the digits.
    const QColor top = image.pixelColor(75, 2);
    const QColor bottom = image.pixelColor(75, 24);
    EXPECT_LT(top.red(), 160);
    EXPECT_GT(top.green(), 220);
    EXPECT_GT(bottom.red(), 240);
    // Each digit box (x 15 + 15 i to 25 + 15 i) holds dark ink; the gap after the last one holds none.
    const auto darkIn = [&image](int x0, int x1) {
        int dark = 0;
        for (int x = x0; x < x1; ++x)
            for (int y = 0; y < image.height(); ++y)
                dark += qGray(image.pixel(x, y)) < 100;
        return dark;
    };
    for (int i = 0; i < 4; ++i)
        EXPECT_GT(darkIn(15 + 15 * i, 25 + 15 * i), 5) << "digit " << i;
    EXPECT_EQ(darkIn(72, 80), 0);
}
