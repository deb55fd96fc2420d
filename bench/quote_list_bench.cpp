// Reading a combined quote-list reply (157-byte records with a GB 18030 name and a five-level order book each)
// into its records, against a plain parser in this file that fills the same records; and the client's GB 18030
// decoder and encoder, on one short field and on 20 MB of text, against iconv with one descriptor kept for the
// whole run and against Qt's own codec.

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "client/protocol/QuoteChange.h"
#include "client/protocol/QuoteListRecord.h"
#include "client/records/ClientInfo.h"
#include "platform/TextCodec.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <charconv>
#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace {

// Appends at the end, so the order of the calls is the layout of the record. The bytes are
// little-endian on every host, matching at() in the plain parser.
template <typename T>
void put(QByteArray& bytes, T value)
{
    char raw[sizeof(T)];
    qToLittleEndian<T>(value, raw);
    bytes.append(raw, sizeof(T));
}

// Gives a field of exactly width bytes: a longer text is cut, a shorter one padded with zeros. The
// min keeps the padding from going negative: 6 bytes in a field of 8 get 2 zeros, 10 bytes are cut
// to 8 and get none.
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
        // Even rows get codes such as 000003 with market 0, odd rows such as 600001 with market 1.
        // Up to kListRows every code therefore begins with a prefix that twoDecimalModel knows for
        // its market.
        putText(reply, QByteArray::number(i % 2 ? 600000 + i : 1 + i).rightJustified(6, '0'), 6);
        putText(reply, names[i % 4], 8);
        // Prices that differ from row to row, so that formatting them is not one case over and over.
        const float base = 5.0f + float(i % 997) * 0.03f;
        // Previous close, open, high, low and current price, in the order the plain parser reads
        // them from offset 16. The first row has 5.0, 5.1, 5.5, 4.8 and 5.2.
        for (float v : {base, base + 0.1f, base + 0.5f, base - 0.2f, base + 0.2f})
            put<float>(reply, v);
        put<qint32>(reply, 12345);
        put<float>(reply, 1.5f);
        put<float>(reply, 1.0e6f);
        put<qint32>(reply, 6000);
        put<qint32>(reply, 6345);
        // The order book is four arrays of five and not five levels in turn: buy prices at 56, buy
        // volumes at 76, sell prices at 96, sell volumes at 116. Buy prices fall from the current
        // price by 0.01 a level, and sell prices rise from 0.01 above it.
        for (int level = 0; level < 5; ++level)
            put<float>(reply, base + 0.2f - 0.01f * float(level));
        for (int level = 0; level < 5; ++level)
            put<qint32>(reply, 100 * (level + 1));
        for (int level = 0; level < 5; ++level)
            put<float>(reply, base + 0.21f + 0.01f * float(level));
        for (int level = 0; level < 5; ++level)
            put<qint32>(reply, 100 * (level + 1));
        // This single byte at 136 puts all fields after it at odd offsets, 137 onwards. The plain
        // parser skips it.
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

// Two-decimal prices for the Shenzhen codes beginning 00 and the Shanghai codes beginning 60.
std::shared_ptr<ClientInfo> twoDecimalModel()
{
    auto model = std::make_shared<ClientInfo>();
    for (const auto& [setcode, prefix] : {std::pair{0, "00"}, std::pair{1, "60"}}) {
        ScStrucInfo entry;
        entry.setcode = setcode;
        entry.zqdm = QString::fromLatin1(prefix);
        // The number of decimals: the plain parser takes it into dataPre and formats the order
        // book's prices with it.
        entry.nxsflag = 2;
        model->scinfos.m_scinfos.append(entry);
    }
    model->scinfos.m_bHasSCStruc = true;
    return model;
}

// The count must fit the 16-bit field of the reply. 5,300 records of 157 bytes and the 18 bytes
// before them make 832,118 bytes.
constexpr int kListRows = 5300;

void BookListReply_ours(benchmark::State& state)
{
    // The hub is built with the addresses of these two, so they are declared first and destroyed
    // after it.
    EComm quote;
    ETradeComm trade;
    EGetData hub{&quote, &trade};
    hub.clientinfos = twoDecimalModel();
    const QByteArray reply = bookListReply(kListRows);
    const HqResultData result{qint32(reply.size()), 1, reply};
    QList<SinHqInfo> rows;
    for (auto _ : state) {
        hub.getCombHQAns(rows, result);
        benchmark::DoNotOptimize(rows.size());
    }
}

// The plain reference parser: fixed offsets read with memcpy, one iconv descriptor for the whole reply, prices
// formatted straight into a character buffer.
template <typename T>
T at(const char* p)
{
    T value;
    // A cast pointer would not do here, since half of the record's last fields lie at odd
    // addresses; memcpy reads them from anywhere.
    std::memcpy(&value, p, sizeof value);
    return qFromLittleEndian(value);
}

QString plainPrice(float price, int decimals)
{
    char text[64];
    // The 64 characters are enough for any float: sign, 39 digits, point and the 20 decimals the
    // caller allows at most make 61. With two decimals, 5.2f becomes "5.20".
    const auto end = std::to_chars(text, text + sizeof text, double(price), std::chars_format::fixed, decimals).ptr;
    return QString::fromLatin1(text, end - text);
}

// The descriptor must convert GB 18030 to UTF-16 in the host's byte order, because its output is
// used as QChar data. The reply must hold at least the 18 bytes of header and count, which are
// read before the loop's bounds check.
void plainParse(const QByteArray& reply, const ClientInfo& model, iconv_t cd, QList<SinHqInfo>& list)
{
    list.clear();
    const char* p = reply.constData() + 16;
    const int count = at<qint16>(p);
    p += 2;
    // Stops at the announced count or before the first record that is not there in full, whichever
    // comes first, so a short reply gives fewer rows.
    for (int i = 0; i < count && p + 157 <= reply.constData() + reply.size(); ++i, p += 157) {
        SinHqInfo hq;
        hq.setcode = at<qint16>(p);
        hq.gpcode = QString::fromLatin1(p + 2, 6);
        // Eight bytes of GB 18030 give at most eight UTF-16 units, the case of eight single-byte
        // characters, so the output cannot run out of room.
        char16_t name[8];
        char* in = const_cast<char*>(p + 8);
        size_t inLeft = 8;
        char* out = reinterpret_cast<char*>(name);
        size_t outLeft = sizeof name;
        // The null call returns the descriptor to its initial state, so that a name which failed
        // to convert cannot affect the next one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // When the conversion fails, gpname keeps its default. Otherwise the bytes written are
        // halved into characters: 浦发银行 writes 8 bytes, which makes 4.
        if (iconv(cd, &in, &inLeft, &out, &outLeft) != size_t(-1))
            hq.gpname = QString(reinterpret_cast<const QChar*>(name), (out - reinterpret_cast<char*>(name)) / 2);
        hq.zsflag = EGetData::testZS(hq.gpcode, hq.setcode) ? 1 : 0;
        if (const std::optional<ScStrucInfo> entry = model.GetScStructInfo(hq.gpcode, hq.setcode))
            hq.dataPre = entry->nxsflag;
        hq.closeP = at<float>(p + 16);
        hq.openP = at<float>(p + 20);
        hq.maxP = at<float>(p + 24);
        hq.minP = at<float>(p + 28);
        hq.nowP = at<float>(p + 32);
        hq.volume = float(at<qint32>(p + 36));
        hq.liangbi = at<float>(p + 40);
        hq.amount = at<float>(p + 44);
        hq.inside = float(at<qint32>(p + 48));
        hq.outside = float(at<qint32>(p + 52));
        // The upper bound of 20 is what keeps plainPrice inside its buffer; a negative value would
        // not mean fixed decimals at all.
        const int decimals = std::clamp(hq.dataPre, 0, 20);
        for (int level = 0; level < 5; ++level) {
            hq.buyP.append(plainPrice(at<float>(p + 56 + 4 * level), decimals));
            hq.buyV.append(QString::number(at<qint32>(p + 76 + 4 * level)));
            hq.sellP.append(plainPrice(at<float>(p + 96 + 4 * level), decimals));
            hq.sellV.append(QString::number(at<qint32>(p + 116 + 4 * level)));
        }
        hq.J_zgb = at<float>(p + 137);
        hq.ActiveCapital = at<float>(p + 141);
        hq.J_addr = at<qint16>(p + 145);
        hq.J_hy = at<qint16>(p + 147);
        hq.J_zsz = at<float>(p + 149);
        hq.J_syl = at<float>(p + 153);
        // The factors cancel, leaving volume divided by ActiveCapital: 12345 / 8.0e8 is about
        // 0.0000154 for these records. The test comes first because a zero capital would divide by
        // zero, and rows flagged by testZS get 0 as well.
        hq.exchange = hq.ActiveCapital <= 0 || hq.zsflag ? 0.0f
                                                          : hq.volume * 100.0f * 100.0f / (hq.ActiveCapital * 10000.0f);
        // Both prices must exceed kMinClose, or the three change fields keep their defaults. In
        // the first row the change is 5.2 - 5.0 = 0.2, and the range measured against the close is
        // 5.5 - 4.8 = 0.7.
        if (hq.closeP > kMinClose && hq.nowP > kMinClose) {
            hq.zad = hq.nowP - hq.closeP;
            hq.zaf = percentOfClose(hq.nowP - hq.closeP, hq.closeP);
            hq.zef = percentOfClose(hq.maxP - hq.minP, hq.closeP);
        }
        list.append(std::move(hq));
    }
}

void BookListReply_plain(benchmark::State& state)
{
    const std::shared_ptr<ClientInfo> model = twoDecimalModel();
    const QByteArray reply = bookListReply(kListRows);
    // iconv_open takes the target first and the source second. Naming the byte order keeps a byte
    // order mark out of the output.
    iconv_t cd = iconv_open("UTF-16LE", "GB18030");
    QList<SinHqInfo> rows;
    for (auto _ : state) {
        plainParse(reply, *model, cd, rows);
        benchmark::DoNotOptimize(rows.size());
    }
    iconv_close(cd);
}

BENCHMARK(BookListReply_ours)->Name("BookListReply5300/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BookListReply_plain)->Name("BookListReply5300/plain")->Unit(benchmark::kMillisecond);

// iconv with one descriptor kept for the whole run: the reference the client's codec is held to.
class KeptConverter {
public:
    // The object owns its descriptor and closes it in the destructor; a copy would close it a
    // second time, so the helpers take it by reference.
    KeptConverter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~KeptConverter() { iconv_close(m_cd); }

    // Converts into out; the bytes written, or -1 when the room runs out.
    ptrdiff_t convert(const char* data, size_t size, char* out, size_t room)
    {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(data);
        char* o = out;
        // iconv also reports -1 for malformed input and for input that ends inside a character, so
        // callers cannot tell those from a lack of room. It counts size and room down, which are
        // this function's own copies.
        if (iconv(m_cd, &in, &size, &o, &room) == size_t(-1))
            return -1;
        return o - out;
    }

private:
    iconv_t m_cd;
};

QString keptDecode(KeptConverter& converter, QByteArrayView bytes)
{
    // One UTF-16 unit per input byte always suffices: one or two bytes give one unit, four bytes
    // at most two. Uninitialized saves filling memory that is overwritten or cut off below.
    QString text(bytes.size(), Qt::Uninitialized);
    const ptrdiff_t written = converter.convert(bytes.data(), size_t(bytes.size()),
                                                reinterpret_cast<char*>(text.data()), size_t(bytes.size()) * 2);
    // A failed conversion returns -1, which max turns into an empty text; the division turns bytes
    // into characters.
    text.truncate(qsizetype(std::max<ptrdiff_t>(written, 0) / 2));
    return text;
}

// Two bytes a character is room enough for the texts of this file.
QByteArray keptEncode(KeptConverter& converter, const QString& text)
{
    // Four characters such as 浦发银行 need exactly these 8 bytes. A single unit that takes four bytes
    // in GB 18030 could exceed the room, and the result would then be empty.
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    const ptrdiff_t written = converter.convert(reinterpret_cast<const char*>(text.constData()),
                                                size_t(text.size()) * 2, bytes.data(), size_t(bytes.size()));
    bytes.truncate(qsizetype(std::max<ptrdiff_t>(written, 0)));
    return bytes;
}

// Reference: a converter opened and closed for every field.
std::optional<QString> decodeOpeningEachTime(QByteArrayView bytes)
{
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    // iconv_open reports failure as -1 cast to its handle type, not as null.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    // UTF-8 never needs more than four bytes for one input byte, so this is ample; the 16 keep the
    // buffer from being empty when the input is.
    QByteArray out(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = size_t(bytes.size());
    char* o = out.data();
    size_t outLeft = size_t(out.size());
    // The result is kept in a flag so that the descriptor is closed on both paths before the
    // function returns.
    const bool ok = iconv(cd, &in, &inLeft, &o, &outLeft) != size_t(-1);
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    out.truncate(o - out.data());
    return QString::fromUtf8(out);
}

const QString& sampleName()
{
    static const QString name = QStringLiteral("浦发银行");
    return name;
}

const QByteArray& sampleField()
{
    static const QByteArray field = encodeGb18030(sampleName());
    return field;
}

// About 20 MB of GB 18030: Chinese text with codes, figures and punctuation between, as the servers send.
const QString& longText()
{
    static const QString text = [] {
        const QString line = QStringLiteral("浦发银行(600000) 收盘 10.25 元，涨幅 1.38%；成交量 123456 手。"
                                            "平安银行 000001 公告：董事会决议，“万科Ａ”停牌。\r\n");
        const qsizetype bytesPerLine = encodeGb18030(line).size();
        QString all;
        all.reserve(line.size() * (20'000'000 / bytesPerLine + 1));
        // Counts whole lines, so the text never ends inside a character and passes 20,000,000
        // encoded bytes by less than one line. The reserve above allows one line for this
        // rounding, which saves reallocations.
        while (all.size() / line.size() * bytesPerLine < 20'000'000)
            all += line;
        return all;
    }();
    return text;
}

const QByteArray& longBytes()
{
    static const QByteArray bytes = encodeGb18030(longText());
    return bytes;
}

// QString holds its units in the host's byte order, so the converter is told that order by name.
const char* const kUtf16 = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? "UTF-16LE" : "UTF-16BE";

void decodeOurs(benchmark::State& state, const QByteArray& bytes)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeGb18030(bytes));
    // Lets the benchmark report bytes per second, which makes the 8-byte field and the long text
    // comparable.
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

void decodeKept(benchmark::State& state, const QByteArray& bytes)
{
    KeptConverter converter(kUtf16, "GB18030");
    for (auto _ : state)
        benchmark::DoNotOptimize(keptDecode(converter, bytes));
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

void decodeQt(benchmark::State& state, const QByteArray& bytes)
{
    QStringDecoder decoder("GB18030");
    // decode returns a proxy that converts only when it is turned into a string, so without the
    // QString around it no text would be made. The decoder carries its state from one iteration to
    // the next, which is harmless while the input ends on a whole character.
    for (auto _ : state)
        benchmark::DoNotOptimize(QString(decoder.decode(bytes)));
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

void encodeOurs(benchmark::State& state, const QString& text)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeGb18030(text));
}

void encodeKept(benchmark::State& state, const QString& text)
{
    KeptConverter converter("GB18030", kUtf16);
    for (auto _ : state)
        benchmark::DoNotOptimize(keptEncode(converter, text));
}

// As in decodeQt, encode only returns a proxy; building the QByteArray is what runs the
// conversion.
void encodeQt(benchmark::State& state, const QString& text)
{
    QStringEncoder encoder("GB18030");
    for (auto _ : state)
        benchmark::DoNotOptimize(QByteArray(encoder.encode(text)));
}

void DecodeField_ours(benchmark::State& state) { decodeOurs(state, sampleField()); }
void DecodeField_iconv(benchmark::State& state) { decodeKept(state, sampleField()); }
void DecodeField_qt(benchmark::State& state) { decodeQt(state, sampleField()); }
// The only decoding case where opening the converter is part of the measured time; decodeKept
// opens its own before the loop.
void DecodeField_openEachTime(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeOpeningEachTime(sampleField()));
}
void EncodeField_ours(benchmark::State& state) { encodeOurs(state, sampleName()); }
void EncodeField_iconv(benchmark::State& state) { encodeKept(state, sampleName()); }
void EncodeField_qt(benchmark::State& state) { encodeQt(state, sampleName()); }
void Decode20MB_ours(benchmark::State& state) { decodeOurs(state, longBytes()); }
void Decode20MB_iconv(benchmark::State& state) { decodeKept(state, longBytes()); }
void Decode20MB_qt(benchmark::State& state) { decodeQt(state, longBytes()); }
void Encode20MB_ours(benchmark::State& state) { encodeOurs(state, longText()); }
void Encode20MB_iconv(benchmark::State& state) { encodeKept(state, longText()); }
void Encode20MB_qt(benchmark::State& state) { encodeQt(state, longText()); }

BENCHMARK(DecodeField_ours)->Name("GbDecodeField/ours");
BENCHMARK(DecodeField_iconv)->Name("GbDecodeField/iconv-kept");
BENCHMARK(DecodeField_qt)->Name("GbDecodeField/Qt");
BENCHMARK(DecodeField_openEachTime)->Name("GbDecodeField/iconv-opened-per-call");
BENCHMARK(EncodeField_ours)->Name("GbEncodeField/ours");
BENCHMARK(EncodeField_iconv)->Name("GbEncodeField/iconv-kept");
BENCHMARK(EncodeField_qt)->Name("GbEncodeField/Qt");
BENCHMARK(Decode20MB_ours)->Name("GbDecode20MB/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Decode20MB_iconv)->Name("GbDecode20MB/iconv-kept")->Unit(benchmark::kMillisecond);
BENCHMARK(Decode20MB_qt)->Name("GbDecode20MB/Qt")->Unit(benchmark::kMillisecond);
BENCHMARK(Encode20MB_ours)->Name("GbEncode20MB/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Encode20MB_iconv)->Name("GbEncode20MB/iconv-kept")->Unit(benchmark::kMillisecond);
BENCHMARK(Encode20MB_qt)->Name("GbEncode20MB/Qt")->Unit(benchmark::kMillisecond);

} // namespace
