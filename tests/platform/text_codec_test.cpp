#include "platform/TextCodec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(TextCodec, Gb18030RoundTripsEveryPlane)
{
    // Two-byte Chinese, ASCII, and characters that take four bytes in GB 18030 (outside the BMP too).
    const QString text = QStringLiteral("浦发银行 600000 €·") + QString::fromUcs4(U"\U0001F600");
    const QByteArray bytes = encodeGb18030(text);
    EXPECT_EQ(bytes.left(8), QByteArray("\xc6\xd6\xb7\xa2\xd2\xf8\xd0\xd0"));
    EXPECT_EQ(decodeGb18030(bytes), text);
    EXPECT_EQ(decodeGb18030(QByteArray()), QString(""));
}

TEST(TextCodec, BrokenOrCutCharactersAreNotText)
{
    EXPECT_FALSE(decodeGb18030(QByteArray("\xc6")));          // cut after the lead byte
    EXPECT_FALSE(decodeGb18030(QByteArray("a\xff" "b")));     // never a lead byte
    EXPECT_FALSE(decodeGb18030(QByteArray("\x81\x30\x81")));  // four-byte form cut short
}

TEST(TextCodec, AFailedDecodeLeavesNothingBehind)
{
    // Each thread keeps its converter between calls: a sequence cut short must not run on into the next text, and
    // threads decoding at once each get their own text.
    const QString text = QStringLiteral("平安银行");
    const QByteArray bytes = encodeGb18030(text);
    EXPECT_FALSE(decodeGb18030(bytes.left(3)));
    EXPECT_EQ(decodeGb18030(bytes), text);

    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const QString own = QStringLiteral("股票%1代码").arg(t);
            const QByteArray ownBytes = encodeGb18030(own);
            for (int i = 0; i < 500; ++i)
                if (decodeGb18030(ownBytes) != own || decodeGb18030(ownBytes.left(ownBytes.size() - 1)))
                    ++wrong;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

TEST(TextCodec, ZeroTerminatedRead)
{
    EXPECT_EQ(decodeGb18030UpToZero(QByteArray("ab\0\xff", 4)), QString("ab"));
    EXPECT_EQ(decodeGb18030UpToZero(QByteArray("ab")), QString("ab"));
}
