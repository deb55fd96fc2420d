/*
 * Checks how fonts are sized and how text is measured and drawn, by painting on a white image and
 * searching it for exact colours. Measuring is the yardstick for drawing: returned sizes are
 * compared with it, and the height of one measured line tells where the next line must appear. The
 * glyphs depend on the machine's fonts, so the measuring and drawing tests compare sizes with each
 * other or with the box instead of expecting fixed glyph sizes. Each drawing test lets its painter
 * end before it reads the image.
 */
#include "platform/KivFont.h"
#include "ui/kit/KivStringDrawing.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// Holds blanks to wrap at, and is long enough both to exceed the measuring width and to need
// truncation in a narrow rectangle.
const QString kLongText = QStringLiteral("上证指数 深证成指 创业板指 科创50 沪深300 中证500 "
                                         "上证指数 深证成指 创业板指 科创50 沪深300 中证500 "
                                         "a rather long line of plain words that cannot fit in one row");

// Opaque white on 32-bit pixels: a colour found later was painted by the test, and it reads back
// exactly.
QImage canvas()
{
    QImage image(600, 300, QImage::Format_ARGB32);
    image.fill(Qt::white);
    return image;
}

// Only an exact match counts, so the blended edges of antialiased glyphs are passed over and a
// fully covered pixel is needed. The area must lie inside the image. QRect's right and bottom are
// its last column and row, hence the inclusive loops: a width of 600 from 0 ends at 599.
bool hasPixelOf(const QImage& image, QRgb colour, const QRect& area)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixel(x, y) == colour) {
                return true;
            }
        }
    }
    return false;
}

TEST(KivFont, SystemFontAtTheSizeRegularOrBold)
{
    // Sizes are the layout's points, one to a pixel, whatever the screen's resolution.
    const QFont regular = kivFontOfSize(12, false);
    EXPECT_EQ(regular.family(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    EXPECT_EQ(regular.pixelSize(), 12);
    EXPECT_FALSE(regular.bold());
    const QFont bold = kivFontOfSize(13.5, true);
    // Pixel sizes are whole numbers: 13.5 is rounded up to 14, not cut to 13.
    EXPECT_EQ(bold.pixelSize(), 14);
    EXPECT_TRUE(bold.bold());
    // A size of 0 keeps the system font's own; an existing font takes a size the same way.
    EXPECT_EQ(kivFontOfSize(0, false).pointSizeF(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).pointSizeF());
    QFont named = kivFontOfSize(QStringLiteral("Arial"), 20, false);
    EXPECT_EQ(named.pixelSize(), 20);
    // Changes the font in place, replacing the 20 it was made with.
    kivSetFontSize(named, 11);
    EXPECT_EQ(named.pixelSize(), 11);
    // Two Chinese characters of a 12-point font fit the 30 points the bottom bar lays out for them.
    EXPECT_LE(QFontMetricsF(kivFontOfSize(12, false)).horizontalAdvance(QStringLiteral("上证")), 30.0);
}

TEST(KivMeasure, EmptyTextMeasuresAndDrawsAsZero)
{
    const QFont font = kivFontOfSize(14, false);
    EXPECT_EQ(sizeWithMyFont(QString(), font, 10.15f), QSizeF(0, 0));
    EXPECT_EQ(sizeWithMyFont2(QString(), font, 10.15f), QSizeF(0, 0));
    QImage image = canvas();
    QPainter painter(&image);
    // The size returned is the text's, not the rectangle's: 100 by 20 is offered and zero comes
    // back.
    EXPECT_EQ(drawInMyRect(painter, QString(), QRectF(0, 0, 100, 20), font, 10.15f, Qt::red), QSizeF(0, 0));
    EXPECT_EQ(drawAtMyPoint2(painter, QString(), QPointF(0, 0), font, 10.15f, Qt::red, Qt::blue), QSizeF(0, 0));
}

TEST(KivMeasure, ShortTextIsOneLineAndLongTextWrapsAt310Points)
{
    const QFont font = kivFontOfSize(14, false);
    // The height of this one line is the measure for the wrapped texts below.
    const QSizeF oneLine = sizeWithMyFont(QStringLiteral("600000"), font, 10.15f);
    EXPECT_GT(oneLine.width(), 0);
    EXPECT_LT(oneLine.width(), kKivMeasureWidth);
    EXPECT_GT(oneLine.height(), 0);

    const QSizeF wrapped = sizeWithMyFont(kLongText, font, 10.15f);
    EXPECT_LE(wrapped.width(), kKivMeasureWidth);
    // Half a line of slack leaves room for line spacing: if one line is 20 high, anything above 30
    // must be at least two lines.
    EXPECT_GT(wrapped.height(), 1.5 * oneLine.height());

    // A word too long for the box still breaks inside the box.
    const QSizeF unbroken = sizeWithMyFont(QString(200, QLatin1Char('W')), font, 10.15f);
    EXPECT_LE(unbroken.width(), kKivMeasureWidth);
    EXPECT_GT(unbroken.height(), 1.5 * oneLine.height());
}

// "\n", and the client's own "\r" and "\r\n" alike: each one break.
TEST(KivMeasure, ALineBreakStartsANewLineInBothForms)
{
    const QFont font = kivFontOfSize(12, true);
    // The two lines are measured apart first: the broken text must be as wide as the wider one and
    // as high as both together.
    const QSizeF first = sizeWithMyFont(QStringLiteral("600000 浦发银行"), font, 11.0f);
    const QSizeF second = sizeWithMyFont(QStringLiteral("000001"), font, 11.0f);
    // If "\r\n" counted as two breaks, an empty line would add its height and the sum would no
    // longer match.
    for (const char* lineBreak : {"\n", "\r", "\r\n"}) {
        const QString text = QStringLiteral("600000 浦发银行") + QLatin1String(lineBreak) + QStringLiteral("000001");
        for (const QSizeF& broken : {sizeWithMyFont(text, font, 11.0f), sizeWithMyFont2(text, font, 11.0f)}) {
            EXPECT_DOUBLE_EQ(broken.width(), std::max(first.width(), second.width())) << text.toStdString();
            EXPECT_DOUBLE_EQ(broken.height(), first.height() + second.height()) << text.toStdString();
        }
    }
}

TEST(KivDraw, EveryDrawingFormReturnsItsSetsMeasurementAndPaintsInItsColour)
{
    const QFont font = kivFontOfSize(16, false);
    const QString text = QStringLiteral("浦发银行 10.25");
    const QSizeF measured = sizeWithMyFont(text, font, 10.15f);
    const QRectF wide(10, 10, 500, 40); // wider than the measuring box: the result is still the measurement
    const QColor colour(200, 0, 0);

    using Draw = std::function<QSizeF(QPainter&)>;
    // One entry for each drawing call, with its name for the failure message. The text fits on one
    // line, so the break mode and the alignment must not change the size returned. Some calls pass
    // 11.0 where the measurement passed 10.15, and must still return the same size.
    const std::vector<std::pair<const char*, Draw>> forms = {
        {"rect", [&](QPainter& p) { return drawInMyRect(p, text, wide, font, 10.15f, colour); }},
        {"rect+mode",
         [&](QPainter& p) {
             return drawInMyRect(p, text, wide, font, KivLineBreakMode::TruncatingTail, 10.15f, colour);
         }},
        {"rect+mode+align",
         [&](QPainter& p) {
             return drawInMyRect(p, text, wide, font, KivLineBreakMode::Clipping, KivTextAlignment::Center, 10.15f,
                                 colour);
         }},
        {"rect2", [&](QPainter& p) { return drawInMyRect2(p, text, wide, font, 11.0f, colour); }},
        {"rect2+mode",
         [&](QPainter& p) {
             return drawInMyRect2(p, text, wide, font, KivLineBreakMode::CharWrapping, 11.0f, colour);
         }},
        {"rect2+mode+align",
         [&](QPainter& p) {
             return drawInMyRect2(p, text, wide, font, KivLineBreakMode::WordWrapping, KivTextAlignment::Right,
                                  11.0f, colour);
         }},
        {"point", [&](QPainter& p) { return drawAtMyPoint(p, text, wide.topLeft(), font, 11.0f, colour); }},
        {"point2",
         [&](QPainter& p) { return drawAtMyPoint2(p, text, wide.topLeft(), font, 11.0f, colour, Qt::yellow); }},
    };
    for (const auto& [name, draw] : forms) {
        SCOPED_TRACE(name);
        QImage image = canvas();
        QSizeF returned;
        {
            // The painter has to be gone before the image is searched, so it lives in a block of
            // its own.
            QPainter painter(&image);
            returned = draw(painter);
        }
        EXPECT_EQ(returned, measured);
        EXPECT_TRUE(hasPixelOf(image, colour.rgb(), wide.toRect()));
        // Nothing is drawn outside the rectangle.
        EXPECT_FALSE(hasPixelOf(image, colour.rgb(), QRect(0, 60, 600, 240)));
    }
}

TEST(KivDraw, PointFormWithBackgroundFillsBehindTheText)
{
    const QFont font = kivFontOfSize(16, false);
    QImage image = canvas();
    {
        QPainter painter(&image);
        drawAtMyPoint2(painter, QStringLiteral("涨停"), QPointF(20, 20), font, 11.0f, Qt::black, Qt::yellow);
    }
    // The point is the top left corner of the text, not its baseline, so the background must begin
    // right there.
    EXPECT_TRUE(hasPixelOf(image, QColor(Qt::yellow).rgb(), QRect(20, 20, 10, 10)));
    // Rows 0 to 18, all above the point: the background must not reach up into them.
    EXPECT_FALSE(hasPixelOf(image, QColor(Qt::yellow).rgb(), QRect(0, 0, 600, 19)));
}

TEST(KivDraw, TailTruncationKeepsTheTextInsideANarrowRectangle)
{
    const QFont font = kivFontOfSize(16, false);
    const QColor colour(0, 0, 200);
    QImage image = canvas();
    {
        QPainter painter(&image);
        // At 200 high the rectangle has room for several lines, so only the truncation can keep
        // the text to one.
        drawInMyRect(painter, kLongText, QRectF(0, 0, 120, 200), font, KivLineBreakMode::TruncatingTail, 10.15f,
                     colour);
    }
    EXPECT_TRUE(hasPixelOf(image, colour.rgb(), QRect(0, 0, 120, 30)));
    // One truncated line: nothing on the lines below it.
    EXPECT_FALSE(hasPixelOf(image, colour.rgb(), QRect(0, 40, 600, 160)));
}

// A text broken with "\r" draws its second line below the first, truncated or not; a "\r" is never drawn as
// a blank that runs the lines together.
TEST(KivDraw, CarriageReturnsBreakTheDrawnLines)
{
    const QFont font = kivFontOfSize(16, false);
    const QColor colour(0, 120, 0);
    // The height of one line places both searches below.
    const qreal line = sizeWithMyFont(QStringLiteral("委托价格"), font, 11.0f).height();
    for (const KivLineBreakMode mode : {KivLineBreakMode::WordWrapping, KivLineBreakMode::TruncatingTail}) {
        QImage image = canvas();
        {
            QPainter painter(&image);
            drawInMyRect(painter, QStringLiteral("股票代码\r委托价格"), QRectF(0, 0, 500, 200), font, mode, 11.0f,
                         colour);
        }
        // A few rows are left out at both ends, so that ink of a neighbouring line does not count:
        // with a line height of 20 this covers rows 22 to 37.
        EXPECT_TRUE(hasPixelOf(image, colour.rgb(), QRect(0, int(line) + 2, 500, int(line) - 4)))
            << "mode " << int(mode) << ": no second line";
        // The first line holds the first word alone.
        const int firstWord = int(sizeWithMyFont(QStringLiteral("股票代码"), font, 11.0f).width());
        // Had the "\r" been drawn as a blank, the second word would stand here, to the right of
        // the first on the same line.
        EXPECT_FALSE(hasPixelOf(image, colour.rgb(), QRect(firstWord + 4, 0, 400, int(line) - 2)))
            << "mode " << int(mode);
    }
}

} // namespace
