// The picture --screenshot saves: the window's drawing buffer as shown, brought up to date and shared rather than
// copied, against the same window drawn afresh.

#include "app/WindowPicture.h"
#include "support/Patience.h"

#include <gtest/gtest.h>

#include <QBackingStore>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// Both pictures in one format, so that pixels compare.
QImage comparable(const QImage& picture)
{
    return picture.convertToFormat(QImage::Format_RGB32);
}

struct ShownWindow {
    QWidget window;
    QLabel* title = nullptr;

    ShownWindow()
    {
        auto* layout = new QVBoxLayout(&window);
        title = new QLabel(QStringLiteral("上证A股 600000"), &window);
        layout->addWidget(title);
        layout->addWidget(new QLabel(QStringLiteral("浦发银行 10.25 +0.12"), &window));
        window.setStyleSheet(QStringLiteral("background: #101820; color: #e8c547;"));
        window.resize(320, 160);
    }
};

} // namespace

TEST(WindowPicture, AShownWindowGivesItsBufferUpToDateWithoutACopy)
{
    ShownWindow shown;
    shown.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown.window, support::kPatienceMs));
    // A change not painted yet: the picture still shows it.
    shown.title->setText(QStringLiteral("深证成指 000001"));

    const QImage picture = windowPicture(&shown.window);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(comparable(picture), comparable(shown.window.grab().toImage()))
        << "the buffer as shown is what drawing the window afresh gives";
    const auto* buffer = dynamic_cast<const QImage*>(shown.window.backingStore()->paintDevice());
    ASSERT_NE(buffer, nullptr) << "the offscreen window system keeps a drawing buffer";
    EXPECT_EQ(picture.constBits(), buffer->constBits()) << "the buffer's pixels are shared, not copied";
}

TEST(WindowPicture, AWindowNotShownIsDrawnAfresh)
{
    ShownWindow hidden;
    const QImage picture = windowPicture(&hidden.window);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), hidden.window.size());
    EXPECT_EQ(comparable(picture), comparable(hidden.window.grab().toImage()));
    EXPECT_TRUE(windowPicture(nullptr).isNull());
}
