#include "platform/TextCodec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iconv.h>
#include <optional>
#include <string>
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

// One character that GBK cannot hold, or one broken sequence, fails the whole text: a prefix would reach the core
// as if it were the whole text (a group name cut short names another group).
TEST(TextCodec, Utf8ToGbkConvertsTheWholeTextOrNothing)
{
    struct Case {
        const char* name;
        QByteArray utf8;
        std::optional<std::string> gbk;
    };
    std::string longGbk;
    for (int i = 0; i < 5000; ++i)
        longGbk += "\xD6\xD0\xCE\xC4";
    const std::vector<Case> cases = {
        {"empty", QByteArray(), std::string()},
        {"ASCII", "plain ASCII 123", std::string("plain ASCII 123")},
        {"Chinese", "中文", std::string("\xD6\xD0\xCE\xC4")},
        {"middle dot", "\xC2\xB7", std::string("\xA1\xA4")},
        {"long text", QByteArray("中文").repeated(5000), longGbk},
        {"emoji has no GBK form", "中\xF0\x9F\x98\x80文", std::nullopt},
        {"byte that starts nothing", "a\xFF" "b", std::nullopt},
        {"sequence cut at the end", "ab\xE4\xB8", std::nullopt},
        {"overlong form", "\xC0\xAF", std::nullopt},
        {"surrogate half", "\xED\xA0\x80", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encodeGbkFromUtf8(c.utf8), c.gbk);
    }
    // A failed text leaves nothing in the kept converter for the next one.
    EXPECT_FALSE(encodeGbkFromUtf8(QByteArray("\xE4\xB8")));
    EXPECT_EQ(encodeGbkFromUtf8(QByteArray("\xAD")), std::nullopt);
    EXPECT_EQ(encodeGbkFromUtf8(QByteArray("文")), std::string("\xCE\xC4"));
}

namespace {

// What the codec gave before it converted UTF-16 directly: the text's UTF-8 form through iconv.
QByteArray encodeThroughUtf8(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    iconv_t cd = iconv_open("GB18030", "UTF-8");
    QByteArray out(utf8.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(utf8.constData());
    size_t inLeft = size_t(utf8.size());
    char* o = out.data();
    size_t outLeft = size_t(out.size());
    const bool ok = iconv(cd, &in, &inLeft, &o, &outLeft) != size_t(-1);
    iconv_close(cd);
    return ok ? out.left(o - out.data()) : QByteArray();
}

} // namespace

// The direct UTF-16 conversion, the 7-bit shortcut and the growing output give the bytes the UTF-8 route gave, for
// texts of every kind, and decode back to the text.
TEST(TextCodec, EncodingGivesTheSameBytesForEveryKindOfText)
{
    const QString four = QString::fromUcs4(U"\U0001F600\U00020000");
    struct Case {
        const char* what;
        QString text;
        bool roundTrips;
    };
    const Case cases[] = {
        {"7-bit", QStringLiteral("600000 ABC xyz ~"), true},
        {"zero character", QString(QChar(0)) + QStringLiteral("a") + QChar(0), true},
        {"Latin-1", QStringLiteral("café ÿ"), true},
        {"two-byte Chinese", QStringLiteral("浦发银行万科Ａ"), true},
        {"four-byte characters only, past the first buffer", four.repeated(300), true},
        {"mixed, long", (QStringLiteral("平安 000001 €·") + four).repeated(500), true},
        {"byte-order mark", QString(QChar(0xFEFF)) + QStringLiteral("文"), true},
        {"private use", QString(QChar(0xE000)) + QString(QChar(0xF8FF)), true},
        {"lone high surrogate", QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b"), false},
        {"lone low surrogate", QString(QChar(0xDC00)), false},
    };
    for (const Case& c : cases) {
        const QByteArray bytes = encodeGb18030(c.text);
        EXPECT_EQ(bytes, encodeThroughUtf8(c.text)) << c.what;
        if (c.roundTrips) {
            EXPECT_EQ(decodeGb18030(bytes), c.text) << c.what;
        }
    }
}
