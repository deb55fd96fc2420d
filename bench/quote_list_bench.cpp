// Reading a 5,000-row quote-list reply (157-byte records with a GB 18030 name each), and decoding one GB 18030
// field: the client's decoder against a converter opened for every field and against Qt's own decoder.

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "platform/TextCodec.h"

#include <QStringDecoder>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <iconv.h>

namespace {

template <typename T>
void put(QByteArray& bytes, T value)
{
    char raw[sizeof(T)];
    qToLittleEndian<T>(value, raw);
    bytes.append(raw, sizeof(T));
}

void putText(QByteArray& bytes, const QByteArray& text, qsizetype width)
{
    bytes.append(text.left(width));
    bytes.append(QByteArray(width - std::min(width, text.size()), '\0'));
}

// A 4603 reply: the 16-byte header, the count, then the records.
QByteArray bookListReply(int rows)
{
    QByteArray reply(16, '\0');
    put<qint16>(reply, qint16(rows));
    const QByteArray names[] = {encodeGb18030(QStringLiteral("浦发银行")), encodeGb18030(QStringLiteral("平安银行")),
                                encodeGb18030(QStringLiteral("万科Ａ")), encodeGb18030(QStringLiteral("中国石化"))};
    for (int i = 0; i < rows; ++i) {
        put<qint16>(reply, qint16(i % 2));
        putText(reply, QByteArray::number(600000 + i), 6);
        putText(reply, names[i % 4], 8);
        for (float v : {10.0f, 10.1f, 10.5f, 9.8f, 10.2f})
            put<float>(reply, v);
        put<qint32>(reply, 12345);
        put<float>(reply, 1.5f);
        put<float>(reply, 1.0e6f);
        put<qint32>(reply, 6000);
        put<qint32>(reply, 6345);
        for (int level = 0; level < 5; ++level)
            put<float>(reply, 10.2f - 0.01f * float(level));
        for (int level = 0; level < 5; ++level)
            put<qint32>(reply, 100 * (level + 1));
        for (int level = 0; level < 5; ++level)
            put<float>(reply, 10.21f + 0.01f * float(level));
        for (int level = 0; level < 5; ++level)
            put<qint32>(reply, 100 * (level + 1));
        put<qint8>(reply, 0);
        put<float>(reply, 1.0e9f);
        put<float>(reply, 8.0e8f);
        put<qint16>(reply, 7);
        put<qint16>(reply, 9);
        put<float>(reply, 1.0e10f);
        put<float>(reply, 12.5f);
    }
    return reply;
}

void BM_BookListReply5000(benchmark::State& state)
{
    EComm quote;
    ETradeComm trade;
    EGetData hub{&quote, &trade};
    const QByteArray reply = bookListReply(5000);
    const HqResultData result{qint32(reply.size()), 1, reply};
    QList<SinHqInfo> rows;
    for (auto _ : state) {
        hub.getCombHQAns(rows, result);
        benchmark::DoNotOptimize(rows.size());
    }
}
BENCHMARK(BM_BookListReply5000)->Unit(benchmark::kMillisecond);

// Reference: a converter opened and closed for every field.
std::optional<QString> decodeOpeningEachTime(QByteArrayView bytes)
{
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    QByteArray out(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = size_t(bytes.size());
    char* o = out.data();
    size_t outLeft = size_t(out.size());
    const bool ok = iconv(cd, &in, &inLeft, &o, &outLeft) != size_t(-1);
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    out.truncate(o - out.data());
    return QString::fromUtf8(out);
}

const QByteArray& sampleField()
{
    static const QByteArray field = encodeGb18030(QStringLiteral("浦发银行"));
    return field;
}

void BM_DecodeField_Client(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeGb18030(sampleField()));
}
BENCHMARK(BM_DecodeField_Client);

void BM_DecodeField_RefOpenEachTime(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeOpeningEachTime(sampleField()));
}
BENCHMARK(BM_DecodeField_RefOpenEachTime);

void BM_DecodeField_RefQtDecoder(benchmark::State& state)
{
    for (auto _ : state) {
        auto decoder = QStringDecoder("GB18030");
        benchmark::DoNotOptimize(decoder.decode(sampleField()));
    }
}
BENCHMARK(BM_DecodeField_RefQtDecoder);

} // namespace
