// The tour's check that a web page's picture shows the page: a view left blank, or the toolbar over a blank view,
// fails; the page's background with its heading passes.

#include "app/tour/TourRunner.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

const QColor kPaper(0xfd, 0xf6, 0xe3);

// A window picture of 400 x 300: a grey toolbar of 20 rows with dark buttons, and the web view below it.
QImage windowWith(const std::function<void(QPainter&, const QRect& view)>& paintView)
{
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.fillRect(QRect(0, 0, 400, 20), QColor(230, 230, 230));
    for (int x = 4; x < 200; x += 40)
        painter.fillRect(QRect(x, 6, 24, 8), Qt::black);
    paintView(painter, QRect(0, 20, 400, 280));
    return picture;
}

} // namespace

TEST(TourPicture, AWebPageCountsOnlyOncePainted)
{
    const QRect view(0, 20, 400, 280);
    const struct {
        const char* name;
        std::function<void(QPainter&, const QRect&)> paint;
        bool painted;
    } cases[] = {
        {"the toolbar over a blank view", [](QPainter&, const QRect&) {}, false},
        {"the view in the page's colour without its text",
         [](QPainter& p, const QRect& r) { p.fillRect(r, kPaper); }, false},
        {"the view in another colour with text",
         [](QPainter& p, const QRect& r) {
             p.fillRect(r, QColor(40, 40, 40));
             p.fillRect(QRect(r.left() + 10, r.top() + 10, 200, 30), Qt::black);
         },
         false},
        {"the page with its heading",
         [](QPainter& p, const QRect& r) {
             p.fillRect(r, kPaper);
             p.fillRect(QRect(r.left() + 10, r.top() + 10, 200, 30), Qt::black);
         },
         true},
    };
    for (const auto& c : cases) {
        QImage picture = windowWith(c.paint);
        QString detail;
        EXPECT_EQ(tour::pagePainted(picture, view, kPaper, detail), c.painted) << c.name << ": " << detail.toStdString();
        EXPECT_FALSE(detail.isEmpty()) << c.name;
    }
    // An area outside the picture holds nothing to see.
    QString detail;
    EXPECT_FALSE(tour::pagePainted(windowWith([](QPainter&, const QRect&) {}), QRect(500, 500, 10, 10), kPaper, detail));
}
