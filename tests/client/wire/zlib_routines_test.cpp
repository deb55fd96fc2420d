#include "client/wire/ZlibRoutines.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace {

QByteArray sample()
{
    QByteArray text;
    for (int i = 0; i < 200; ++i) {
        text += "600000 浦发银行 10.25 10.31 10.18 " + QByteArray::number(i) + "\n";
    }
    return text;
}

// windowBits 15 zlib, 31 gzip, -15 raw.
QByteArray deflateWith(const QByteArray& data, int windowBits)
{
    z_stream s{};
    deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<qsizetype>(deflateBound(&s, static_cast<uLong>(data.size())) + 32), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(static_cast<qsizetype>(s.total_out));
    deflateEnd(&s);
    return out;
}

using Inflate = int (*)(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t*);

int inflateInto(Inflate fn, const QByteArray& in, QByteArray& out, std::size_t capacity)
{
    out = QByteArray(static_cast<qsizetype>(capacity), '\0');
    std::size_t length = capacity;
    const int r = fn(reinterpret_cast<const std::uint8_t*>(in.constData()), static_cast<std::size_t>(in.size()),
                     reinterpret_cast<std::uint8_t*>(out.data()), &length);
    out.resize(static_cast<qsizetype>(length));
    return r;
}

TEST(AutoInflate, AcceptsZlibAndGzipStreams)
{
    const QByteArray text = sample();
    for (int bits : {15, 31}) {
        QByteArray out;
        EXPECT_EQ(inflateInto(&autoInflate, deflateWith(text, bits), out, 65536), 0) << bits;
        EXPECT_EQ(out, text) << bits;
    }
}

TEST(AutoInflate, AFullDestinationStopsEarlyWithSuccess)
{
    const QByteArray text = sample();
    QByteArray out;
    EXPECT_EQ(inflateInto(&autoInflate, deflateWith(text, 15), out, 100), 0);
    EXPECT_EQ(out, text.left(100));
}

TEST(AutoInflate, DamagedInputFails)
{
    QByteArray damaged = deflateWith(sample(), 15);
    damaged[0] = 0x12; // not a zlib or gzip header
    QByteArray out;
    EXPECT_EQ(inflateInto(&autoInflate, damaged, out, 65536), -1);

    QByteArray badBlock = deflateWith(sample(), 15);
    badBlock[2] = static_cast<char>(0xFF); // an invalid block type right after the header
    EXPECT_EQ(inflateInto(&autoInflate, badBlock, out, 65536), -1);

    EXPECT_EQ(inflateInto(&autoInflate, QByteArray("plain text, not compressed"), out, 65536), -1);
}

// A stream that stops before its end mark (and, zlib or gzip, its check value) fails, wherever it stops: what it
// held up to there is not the whole text. A destination that fills up first is another matter: it asked for no more.
TEST(AutoInflate, AStreamCutBeforeItsEndFails)
{
    const QByteArray text = sample();
    struct Form {
        const char* name;
        Inflate inflate;
        int windowBits;
    };
    const Form forms[] = {{"zlib", &autoInflate, 15}, {"gzip", &autoInflate, 31}, {"raw", &rawInflate, -15}};
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        const QByteArray packed = deflateWith(text, form.windowBits);
        QByteArray out;
        for (qsizetype cut = 0; cut < packed.size(); ++cut)
            EXPECT_EQ(inflateInto(form.inflate, packed.left(cut), out, 65536), -1) << cut << " of " << packed.size();
        ASSERT_EQ(inflateInto(form.inflate, packed, out, 65536), 0);
        EXPECT_EQ(out, text);
        // Filled before the cut: the part asked for is there.
        EXPECT_EQ(inflateInto(form.inflate, packed.left(packed.size() - 1), out, 100), 0);
        EXPECT_EQ(out, text.left(100));
        // A room of exactly the text's length takes the whole text.
        EXPECT_EQ(inflateInto(form.inflate, packed, out, std::size_t(text.size())), 0);
        EXPECT_EQ(out, text);
    }
}

// The last bytes of a stream can hold several symbols, more than one byte of room takes at once: what they hold
// is all given, also where no check value follows (raw).
TEST(RawRoutines, AWholeStreamGivesAllOfItsLastBytes)
{
    const QByteArray text = sample();
    for (int windowBits : {-15, 15, 31}) {
        Inflate inflate = windowBits < 0 ? &rawInflate : &autoInflate;
        for (qsizetype length = 1; length <= 300; ++length) {
            QByteArray out;
            ASSERT_EQ(inflateInto(inflate, deflateWith(text.left(length), windowBits), out, 65536), 0)
                << windowBits << " " << length;
            ASSERT_EQ(out, text.left(length)) << windowBits << " " << length;
        }
    }
}

TEST(RawRoutines, DeflateAndInflateRoundTrip)
{
    const QByteArray text = sample();
    QByteArray packed(8192, '\0');
    std::size_t packedLength = static_cast<std::size_t>(packed.size());
    ASSERT_EQ(rawDeflate(reinterpret_cast<const std::uint8_t*>(text.constData()), static_cast<std::size_t>(text.size()),
                         reinterpret_cast<std::uint8_t*>(packed.data()), &packedLength),
              0);
    packed.resize(static_cast<qsizetype>(packedLength));
    EXPECT_LT(packed.size(), text.size());

    QByteArray out;
    EXPECT_EQ(inflateInto(&rawInflate, packed, out, 65536), 0);
    EXPECT_EQ(out, text);
    // A raw stream is not a zlib one.
    EXPECT_EQ(inflateInto(&rawInflate, deflateWith(text, 15), out, 65536), -1);
}

TEST(RawRoutines, DeflateRefusesEmptyInputAndReportsWhatDidNotFit)
{
    std::uint8_t dest[64];
    std::size_t length = sizeof dest;
    EXPECT_EQ(rawDeflate(nullptr, 0, dest, &length), -1);
    const std::uint8_t one = 'x';
    EXPECT_EQ(rawDeflate(&one, 0, dest, &length), -1);

    // Incompressible input far larger than the destination: the unconsumed rest is reported, or the finish fails.
    std::string noise;
    unsigned seed = 1;
    for (int i = 0; i < 100000; ++i) {
        seed = seed * 1103515245U + 12345U;
        noise.push_back(static_cast<char>(seed >> 16));
    }
    length = sizeof dest;
    const long r = rawDeflate(reinterpret_cast<const std::uint8_t*>(noise.data()), noise.size(), dest, &length);
    EXPECT_TRUE(r == -1 || (r > 0 && r < static_cast<long>(noise.size()))) << r;
}

TEST(InflateWhole, TheAnnouncedLengthIsOnlyAHint)
{
    const QByteArray text = sample();
    const QByteArray packed = deflateWith(text, 15);
    const auto size = static_cast<std::size_t>(text.size());
    // The announced length is only a hint: a whole stream gives what it holds, whatever was announced.
    for (const std::size_t hint : {size, size - 1, size + 1, std::size_t(0), size * 3}) {
        const std::optional<QByteArray> inflated = inflateWhole(packed, hint, 1 << 20);
        ASSERT_TRUE(inflated.has_value()) << hint;
        EXPECT_EQ(*inflated, text) << hint;
    }
    EXPECT_EQ(inflateWhole(deflateWith(QByteArray(), 15), 10, 100), QByteArray());
    // Damaged, cut short, or holding more than the limit: nothing.
    EXPECT_FALSE(inflateWhole(packed.left(packed.size() / 2), size, 1 << 20).has_value());
    EXPECT_FALSE(inflateWhole(packed.left(packed.size() - 1), size, 1 << 20).has_value());
    EXPECT_FALSE(inflateWhole(QByteArray("garbage"), 7, 100).has_value());
    EXPECT_EQ(inflateWhole(packed, 0, size), text);
    EXPECT_FALSE(inflateWhole(packed, 0, size - 1).has_value());
    EXPECT_FALSE(inflateWhole(packed, size, size - 1).has_value());
}

} // namespace
