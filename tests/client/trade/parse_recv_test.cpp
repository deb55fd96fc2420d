// Decoding trade replies: tables, error lines, the four payload forms, broken characters.

#include "client/trade/ParseRecv.h"
#include "client/wire/ProtoCipher.h"
#include "platform/TextCodec.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <functional>

namespace {

QByteArray head(quint64 sessionId = 0x1122334455667788ULL)
{
    QByteArray bytes(20, '\0');
    std::memcpy(bytes.data() + 9, &sessionId, sizeof sessionId);
    return bytes;
}

QByteArray zlibStream(const QByteArray& plain, bool gzip = false)
{
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&stream, uLong(plain.size()))) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.constData()));
    stream.avail_in = uInt(plain.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

QByteArray enciphered(QByteArray bytes)
{
    bytes.append(QByteArray((24 - bytes.size() % 24) % 24, '\0'));
    processProtoCipher().encrypt(bytes);
    return bytes;
}

// A parsed plain reply.
ParseRecv parsePlain(const QString& text)
{
    ParseRecv reply;
    reply.parseit(head() + encodeGb18030(text));
    return reply;
}

} // namespace

TEST(ParseRecv, StatusLineOnly)
{
    const ParseRecv reply = parsePlain(QStringLiteral("0\r\n"));
    EXPECT_TRUE(reply.bsucflag);
    EXPECT_TRUE(reply.sFieldColstr.isEmpty());
    EXPECT_TRUE(reply.coldict.isEmpty());
    EXPECT_EQ(reply.nrownum, 0);
    EXPECT_EQ(reply.sessionID, 0x1122334455667788ULL);
    EXPECT_FALSE(reply.IsTimeOut());
}

TEST(ParseRecv, TableWithVisibleAndHiddenColumns)
{
    const ParseRecv reply = parsePlain(QStringLiteral("0\r\nF120|名称|0|F121|代码|1|\r\na|b|\r\n"));
    ASSERT_TRUE(reply.bsucflag);
    ASSERT_EQ(reply.ncolnum, 2);
    ASSERT_EQ(reply.sFieldColstr.size(), 2);
    EXPECT_EQ(reply.sFieldColstr[0].m_dwFieldId, 120);
    EXPECT_EQ(reply.sFieldColstr[0].m_sFieldName, "名称");
    EXPECT_TRUE(reply.sFieldColstr[0].m_bvisible);
    EXPECT_FALSE(reply.sFieldColstr[1].m_bvisible);
    EXPECT_GT(reply.sFieldColstr[0].maxwidth, 0);
    ASSERT_EQ(reply.nrownum, 1);
    EXPECT_EQ(reply.sData[0], (QStringList{"a", "b"}));
    EXPECT_EQ(reply.getFieldData(0, 121), "b");
    EXPECT_EQ(reply.getFieldData(0, 999), "");
    EXPECT_EQ(reply.getFieldData(1, 120), "");
    EXPECT_EQ(reply.getFieldData(-1, 120), "");
    EXPECT_EQ(reply.getKivIdIndex(120), 0);
    EXPECT_EQ(reply.getKivIdIndex(121), 0);
    EXPECT_EQ(reply.getKivIdIndex(999), -1);
}

TEST(ParseRecv, TableShapes)
{
    struct Case {
        const char* name;
        QString text;
        qint16 columns;
        QList<QStringList> rows;
    };
    const Case cases[] = {
        {"row without final bar", QStringLiteral("0\r\nF1|x|0|\r\na|b|c\r\n"), 1, {{"a", "b"}}},
        {"last row without line break", QStringLiteral("0\r\nF1|x|0|\r\na|\r\nb|c|"), 1, {{"a"}, {"b", "c"}}},
        {"header without line break is a row", QStringLiteral("0\r\nF120|名称|0|"), 0, {{"F120", "名称", "0"}}},
        {"line without bars adds nothing", QStringLiteral("0\r\nF1|x|0|\r\nnothing\r\n|\r\n"), 1, {{""}}},
        // The column dropped with its unclosed title is not counted.
        {"unclosed title ends the header", QStringLiteral("0\r\nF1|x|0|F2|y\r\na|b|\r\n"), 1, {{"a", "b"}}},
        {"column without a flag's bar is dropped", QStringLiteral("0\r\nF1|x|0|F2|y|0\r\na|\r\n"), 1, {{"a"}}},
        {"column without a next id is dropped", QStringLiteral("0\r\nF1|x|0|F2|y|0|z\r\na|\r\n"), 1, {{"a"}}},
    };
    for (const Case& c : cases) {
        const ParseRecv reply = parsePlain(c.text);
        EXPECT_TRUE(reply.bsucflag) << c.name;
        EXPECT_EQ(reply.ncolnum, c.columns) << c.name;
        EXPECT_EQ(reply.sFieldColstr.size(), reply.ncolnum) << c.name;
        for (qsizetype i = 0; i < reply.sFieldColstr.size(); ++i)
            EXPECT_EQ(reply.sFieldColstr[i].index, i) << c.name;
        EXPECT_EQ(reply.sData, c.rows) << c.name;
        EXPECT_EQ(reply.nrownum, c.rows.size()) << c.name;
    }
}

// The counts hold at most 32,767 rows and columns: past that the table keeps the first ones and says it is not
// whole, rather than wrapping its count (to a negative one, or to a small one at 65,536 more) and reading short.
TEST(ParseRecv, RowsAndColumnsPastWhatTheCountsHold)
{
    struct Case {
        const char* name;
        qint32 columns, rows;
        qint16 keptColumns, keptRows;
        bool overCount;
    };
    const Case cases[] = {
        {"32,767 rows", 1, 32767, 1, 32767, false},
        {"32,768 rows", 1, 32768, 1, 32767, true},
        {"65,537 rows", 1, 65537, 1, 32767, true},
        {"32,768 columns", 32768, 1, 32767, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString text = QStringLiteral("0\r\n");
        for (qint32 i = 0; i < c.columns; ++i)
            text += QStringLiteral("F%1|t|0|").arg(i + 1);
        text += QStringLiteral("\r\n");
        for (qint32 i = 0; i < c.rows; ++i)
            text += QStringLiteral("%1|\r\n").arg(i);
        const ParseRecv reply = parsePlain(text);
        ASSERT_TRUE(reply.bsucflag);
        EXPECT_EQ(reply.ncolnum, c.keptColumns);
        EXPECT_EQ(reply.sFieldColstr.size(), c.keptColumns);
        EXPECT_EQ(reply.nrownum, c.keptRows);
        EXPECT_EQ(reply.sData.size(), c.keptRows);
        EXPECT_EQ(reply.overCount, c.overCount);
        EXPECT_EQ(reply.getFieldData(reply.nrownum - 1, 1), QString::number(c.keptRows - 1));
    }
    // A later answer read into the same record starts whole again.
    ParseRecv reused = parsePlain(QStringLiteral("0\r\nF1|t|0|\r\n") + QStringLiteral("a|\r\n").repeated(32768));
    ASSERT_TRUE(reused.overCount);
    reused.parseit(QByteArray(20, '\0') + encodeGb18030(QStringLiteral("0\r\nF1|t|0|\r\na|\r\n")));
    EXPECT_FALSE(reused.overCount);
    EXPECT_EQ(reused.nrownum, 1);
}

// A row is read whole when it has one cell for each column of the header.
TEST(ParseRecv, ARowIsWholeWithACellForEachColumn)
{
    const ParseRecv reply = parsePlain(
        QStringLiteral("0\r\nF140|代码|0|F141|名称|0|\r\n600000|浦发|\r\n600000|浦|发|\r\n600000|\r\n600000|浦发"));
    ASSERT_EQ(reply.nrownum, 4);
    EXPECT_TRUE(reply.rowIsWhole(0));
    EXPECT_FALSE(reply.rowIsWhole(1)) << "a cell more";
    EXPECT_FALSE(reply.rowIsWhole(2)) << "a cell fewer";
    EXPECT_FALSE(reply.rowIsWhole(3)) << "the last cell without its bar";
    EXPECT_FALSE(reply.rowIsWhole(4));
    EXPECT_FALSE(reply.rowIsWhole(-1));
}

// A text ends at a zero byte, plain, compressed or enciphered alike (and, in a plain payload, at its first broken
// character): where the server sent more than zeros after that point, the rows after it are not read, and the record says its text was cut short. A
// cipher's zero padding and a half character at the very end cut nothing.
TEST(ParseRecv, ATextEndingBeforeItsBytesSaysItWasCutShort)
{
    protoCipherSetKey("a test key for the reply body");
    const QByteArray whole = encodeGb18030(QStringLiteral("0\r\nF140|代码|0|F147|状态|0|\r\n600036|已报|\r\n"));
    const QByteArray next = encodeGb18030(QStringLiteral("600000|已报|\r\n"));
    struct Case {
        const char* name;
        char encrypted, compressed;
        QByteArray plain; // the text as the server wrote it
        bool cutShort;
    };
    const Case cases[] = {
        {"plain, a broken byte before a row", 0, 0, whole + QByteArray("\xFF") + next, true},
        {"plain, a half character at the very end", 0, 0, whole + QByteArray("\xB0"), false},
        {"plain, a zero before a row", 0, 0, whole + QByteArray(1, '\0') + next, true},
        {"plain, a zero inside a cell", 0, 0, whole + encodeGb18030(QStringLiteral("600")) + QByteArray(1, '\0') +
             encodeGb18030(QStringLiteral("000|已报|\r\n")), true},
        {"plain, zeros only after the text", 0, 0, whole + QByteArray(3, '\0'), false},
        {"enciphered, a zero before a row", 1, 0, whole + QByteArray(1, '\0') + next, true},
        {"enciphered, only its padding after the text", 1, 0, whole, false},
        {"compressed, a zero before a row", 0, 1, whole + QByteArray(1, '\0') + next, true},
        {"enciphered and compressed, a zero before a row", 1, 1, whole + QByteArray(1, '\0') + next, true},
        {"enciphered and compressed, zeros only after the text", 1, 1, whole + QByteArray(3, '\0'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray packed = c.compressed ? zlibStream(c.plain) : c.plain;
        ParseRecv reply;
        reply.bencrypted = c.encrypted;
        reply.bcompressed = c.compressed;
        reply.rawlen = qint32(c.plain.size());
        ASSERT_EQ(reply.parseit(head() + (c.encrypted ? enciphered(packed) : packed)), 0);
        ASSERT_TRUE(reply.bsucflag);
        EXPECT_EQ(reply.getFieldData(0, 140), "600036");
        EXPECT_EQ(reply.cutShort, c.cutShort);
        // What was read is kept as it was, the rows after the cut left out.
        EXPECT_EQ(reply.nrownum, 1);
        // A whole answer read into the same record is whole again.
        reply.bencrypted = 0;
        reply.bcompressed = 0;
        reply.rawlen = qint32((whole + next).size());
        reply.parseit(head() + whole + next);
        EXPECT_FALSE(reply.cutShort);
        EXPECT_EQ(reply.nrownum, 2);
    }
}

// An answer cut on its way: a compressed stream that stops before its end, an enciphered body that stops at a
// block's end short of the length announced, or inside the last block's padding (whose text then deciphers as
// other bytes). Wherever the cut falls (right after a row among them), what came is never read as the whole
// answer: it is undecodable, or its record says it was cut short.
TEST(ParseRecv, AnAnswerCutOnItsWayIsNeverReadWhole)
{
    protoCipherSetKey("a test key for the reply body");
    QString text = QStringLiteral("0\r\nF146|合同|0|F140|代码|0|F147|状态|0|\r\n");
    for (int i = 0; i < 8; ++i)
        text += QStringLiteral("10000%1|60000%1|已报|\r\n").arg(i);
    const QByteArray plain = encodeGb18030(text);
    struct Form {
        const char* name;
        char encrypted, compressed;
        QByteArray payload;
    };
    const Form forms[] = {
        {"compressed", 0, 1, zlibStream(plain)},
        {"compressed gzip", 0, 1, zlibStream(plain, true)},
        {"enciphered", 1, 0, enciphered(plain)},
        {"enciphered and compressed", 1, 1, enciphered(zlibStream(plain))},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        const auto parse = [&](const QByteArray& payload, ParseRecv& reply) {
            reply.bencrypted = form.encrypted;
            reply.bcompressed = form.compressed;
            reply.rawlen = qint32(plain.size());
            return reply.parseit(head() + payload);
        };
        ParseRecv whole;
        ASSERT_EQ(parse(form.payload, whole), 0);
        EXPECT_FALSE(whole.cutShort);
        EXPECT_EQ(whole.nrownum, 8);
        for (qsizetype cut = 0; cut < form.payload.size(); ++cut) {
            ParseRecv reply;
            const int result = parse(form.payload.left(cut), reply);
            EXPECT_TRUE(result == 3 || reply.cutShort) << "cut at " << cut << " of " << form.payload.size();
        }
    }
}

// The server announces the text's length: a payload that yields fewer bytes (a plain or enciphered body shorter
// than that, a whole compressed stream that holds less) was not sent whole. Without an announced length there
// is nothing to compare.
TEST(ParseRecv, APayloadShorterThanItsAnnouncedLengthIsCutShort)
{
    protoCipherSetKey("a test key for the reply body");
    const QByteArray plain = encodeGb18030(QStringLiteral("0\r\nF140|代码|0|F147|状态|0|\r\n600036|已报|\r\n"));
    const qint32 size = qint32(plain.size());
    const qint32 blocks = qint32(enciphered(plain).size());
    ASSERT_NE(size, blocks);
    struct Case {
        const char* name;
        char encrypted, compressed;
        qint32 announced;
        bool cutShort;
    };
    const Case cases[] = {
        {"plain, as long as announced", 0, 0, size, false},
        {"plain, not announced", 0, 0, 0, false},
        {"plain, a byte short", 0, 0, size + 1, true},
        {"compressed, as long as announced", 0, 1, size, false},
        {"compressed, not announced", 0, 1, 0, false},
        {"compressed, a byte short", 0, 1, size + 1, true},
        // The padding of the last block may stand for text: only a body short of the announced length is.
        {"enciphered, as long as its blocks", 1, 0, blocks, false},
        {"enciphered, a byte short of its blocks", 1, 0, blocks + 1, true},
        {"enciphered and compressed, as long as announced", 1, 1, size, false},
        {"enciphered and compressed, a byte short", 1, 1, size + 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray payload = c.compressed ? zlibStream(plain) : plain;
        if (c.encrypted)
            payload = enciphered(payload);
        ParseRecv reply;
        reply.bencrypted = c.encrypted;
        reply.bcompressed = c.compressed;
        reply.rawlen = c.announced;
        ASSERT_EQ(reply.parseit(head() + payload), 0);
        EXPECT_EQ(reply.getFieldData(0, 140), "600036");
        EXPECT_EQ(reply.cutShort, c.cutShort);
    }
}

// A compressed text is read up to its announced length and 2047 bytes more: a stream that holds more than that
// leaves its last rows unread.
TEST(ParseRecv, ACompressedTextPastItsRoomIsCutShort)
{
    QString text = QStringLiteral("0\r\nF140|代码|0|F147|状态|0|\r\n");
    for (int i = 0; i < 300; ++i)
        text += QStringLiteral("%1|已报|\r\n").arg(600000 + i);
    const QByteArray plain = encodeGb18030(text);
    const qint32 size = qint32(plain.size());
    ASSERT_GT(size, 2048);
    struct Case {
        const char* name;
        qint32 announced;
        bool cutShort;
    };
    const Case cases[] = {
        {"announced as long as it is", size, false},
        {"filling the room", size - 2047, false},
        {"a byte past the room", size - 2048, true},
        {"not announced", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParseRecv reply;
        reply.bcompressed = 1;
        reply.rawlen = c.announced;
        ASSERT_EQ(reply.parseit(head() + zlibStream(plain)), 0);
        EXPECT_EQ(reply.cutShort, c.cutShort);
    }
}

TEST(ParseRecv, HiddenIdsAndTitlesAreSkippedInVisibleNumbering)
{
    const ParseRecv reply =
        parsePlain(QStringLiteral("0\r\nF125|类别|0|F7|参数|0|F8|甲|0|F130|乙|0|F9|丙|0|F10|丁|2|\r\n"));
    ASSERT_EQ(reply.sFieldColstr.size(), 6);
    EXPECT_FALSE(reply.sFieldColstr[0].m_bvisible);
    EXPECT_FALSE(reply.sFieldColstr[1].m_bvisible);
    EXPECT_EQ(reply.getKivIdIndex(8), 0);
    EXPECT_FALSE(reply.sFieldColstr[3].m_bvisible);
    EXPECT_EQ(reply.getKivIdIndex(9), 1);
    EXPECT_FALSE(reply.sFieldColstr[5].m_bvisible);
}

TEST(ParseRecv, CellWidthsOnlyGrow)
{
    const ParseRecv reply = parsePlain(QStringLiteral("0\r\nF1|名|0|\r\nmmmmmmmmmmmmmmmm|\r\nm|\r\n"));
    const ParseRecv shortOnly = parsePlain(QStringLiteral("0\r\nF1|名|0|\r\nm|\r\n"));
    EXPECT_GT(reply.sFieldColstr[0].maxwidth, shortOnly.sFieldColstr[0].maxwidth);
}

TEST(ParseRecv, AnEndlessCellOrTitleIsMeasuredByItsStart)
{
    // A cell far wider than any column is measured over its first characters only; shorter cells as they are.
    const auto widthOf = [](const QString& cell) {
        const ParseRecv reply = parsePlain(QStringLiteral("0\r\nF1|x|0|\r\n") + cell + QStringLiteral("|\r\n"));
        return reply.sFieldColstr[0].maxwidth;
    };
    const QString endless(200000, QLatin1Char('m'));
    EXPECT_EQ(widthOf(endless), widthOf(endless.left(256)));
    EXPECT_LT(widthOf(endless.left(100)), widthOf(endless.left(200)));
    const ParseRecv title = parsePlain(QStringLiteral("0\r\nF1|") + endless + QStringLiteral("|0|\r\n"));
    ASSERT_EQ(title.sFieldColstr.size(), 1);
    EXPECT_GT(title.sFieldColstr[0].maxwidth, 0);
    EXPECT_EQ(title.sFieldColstr[0].m_sFieldName.size(), endless.size()); // kept whole, measured by its start
}

TEST(ParseRecv, AttributesAndConstantMembers)
{
    const TextAttributes right = ParseRecv::getAttributes(QStringLiteral("Arial"), 20, Qt::white, 1);
    EXPECT_DOUBLE_EQ(right.font.pixelSize(), 20);
    EXPECT_EQ(right.color, QColor(Qt::white));
    EXPECT_EQ(right.alignment, Qt::AlignRight);
    EXPECT_EQ(right.elideMode, Qt::ElideRight);
    EXPECT_EQ(ParseRecv::getAttributes(QString(), 12, Qt::red, 0).alignment, Qt::AlignLeft);
    EXPECT_EQ(ParseRecv::getAttributes(QString(), 12, Qt::red, 2).alignment, Qt::AlignHCenter);
    EXPECT_EQ(ParseRecv::getRecvJx(nullptr), 0);
    EXPECT_EQ(ParseRecv::setField(), 1);
    EXPECT_STREQ(ParseRecv::GetSFieldColStr(7), "");
}

TEST(ParseRecv, ErrorLines)
{
    struct Case {
        const char* text;
        bool success;
        const char* sign;
        const char* number;
        const char* data;
        bool timeout;
        bool timeout2;
        bool unknown; // a request that changes something may or may not have been carried out
    };
    const Case cases[] = {
        {"F|423|SESSION无效", false, "F", "423", "SESSION无效", true, false, false},
        {"R|-101|x|y", false, "R", "-101", "x", true, false, false},
        {"T|-100|接收应答超时或网络已断开", false, "T", "-100", "接收应答超时或网络已断开", true, true, true},
        {"I|0|key", false, "I", "0", "key", false, false, false},
        {"E|12", false, "S", "-104", "应答包错误信息处理失败", false, false, true},
        {"", false, "S", "-104", "应答包错误信息处理失败", false, false, true},
        // A leading "0" is a success only once its line is read: without a line end or a second bar it cannot be.
        {"0", false, "S", "-104", "应答包错误信息处理失败", false, false, true},
        {"0|ok", false, "S", "-104", "应答包错误信息处理失败", false, false, true},
        {"0ok", false, "S", "-104", "应答包错误信息处理失败", false, false, true},
        {"0|5|ok", true, "0", "5", "ok", false, false, false},
        {"F|-104|x", false, "F", "-104", "x", false, false, false},
    };
    for (const Case& c : cases) {
        const ParseRecv reply = parsePlain(QString::fromUtf8(c.text));
        EXPECT_EQ(reply.bsucflag, c.success) << c.text;
        EXPECT_EQ(reply.psErrorSign, QString::fromUtf8(c.sign)) << c.text;
        EXPECT_EQ(reply.psErrorNum, QString::fromUtf8(c.number)) << c.text;
        EXPECT_EQ(reply.psErrorData, QString::fromUtf8(c.data)) << c.text;
        EXPECT_EQ(reply.IsTimeOut(), c.timeout) << c.text;
        EXPECT_EQ(reply.IsTimeOut2(), c.timeout2) << c.text;
        EXPECT_EQ(reply.outcomeUnknown(), c.unknown) << c.text;
    }
}

TEST(ParseRecv, PayloadForms)
{
    protoCipherSetKey("a test key for the reply body");
    const QString table = QStringLiteral("0\r\nF120|名称|0|\r\n浦发银行|\r\n");
    const QByteArray plain = encodeGb18030(table);

    struct Case {
        const char* name;
        char encrypted;
        char compressed;
        QByteArray payload;
    };
    const Case cases[] = {
        {"compressed", 0, 1, zlibStream(plain)},
        {"compressed gzip", 0, 1, zlibStream(plain, true)},
        {"enciphered and compressed", 1, 1, enciphered(zlibStream(plain))},
        {"enciphered", 1, 0, enciphered(plain)},
        {"unknown encryption flag is plain text", 2, 1, plain},
    };
    for (const Case& c : cases) {
        ParseRecv reply;
        reply.bencrypted = c.encrypted;
        reply.bcompressed = c.compressed;
        reply.rawlen = qint32(plain.size());
        EXPECT_EQ(reply.parseit(head() + c.payload), 0) << c.name;
        EXPECT_TRUE(reply.bsucflag) << c.name;
        EXPECT_EQ(reply.getFieldData(0, 120), "浦发银行") << c.name;
    }
}

TEST(ParseRecv, EncipheredTextIsCutAtTheRawLength)
{
    protoCipherSetKey("another key");
    QByteArray plain = QByteArray("F|1|abcdefghijklmnopqrstuv"); // 26 bytes
    plain.append("XY");                                          // 28: the announced length
    plain.append("ZZ");                                          // 30 bytes of payload before padding
    ParseRecv reply;
    reply.bencrypted = 1;
    reply.rawlen = 28;
    ASSERT_EQ(reply.parseit(head() + enciphered(plain)), 0);
    EXPECT_EQ(reply.psErrorData, "abcdefghijklmnopqrstuvXY");
}

TEST(ParseRecv, UndecodableBodies)
{
    struct Case {
        const char* name;
        char encrypted;
        char compressed;
        qint32 rawlen;
        QByteArray body;
    };
    const Case cases[] = {
        {"shorter than the head", 0, 0, 0, QByteArray(19, 'x')},
        {"corrupt compressed payload", 0, 1, 100, head() + QByteArray("\x78\x9c garbage", 10)},
        {"absurd raw length", 0, 1, 0x7fffffff, head() + zlibStream("0\r\n")},
        {"negative raw length", 0, 1, -5, head() + zlibStream("0\r\n")},
        {"raw length above the text limit", 0, 1, 4097, head() + zlibStream("0\r\n")},
    };
    for (const Case& c : cases) {
        ParseRecv reply;
        reply.maxTextLength = 4096;
        reply.bencrypted = c.encrypted;
        reply.bcompressed = c.compressed;
        reply.rawlen = c.rawlen;
        EXPECT_EQ(reply.parseit(c.body), 3) << c.name;
        EXPECT_FALSE(reply.bsucflag) << c.name;
        EXPECT_EQ(reply.psErrorSign, "S") << c.name;
        EXPECT_EQ(reply.psErrorNum, "-104") << c.name;
        EXPECT_EQ(reply.psErrorData, "应答包处理失败") << c.name;
        EXPECT_FALSE(reply.IsTimeOut()) << c.name;
        EXPECT_TRUE(reply.outcomeUnknown()) << c.name;
    }
}

TEST(ParseRecv, BrokenCharacterEndsAPlainText)
{
    // A lead byte followed by a byte that cannot trail it, in the middle of an error line.
    QByteArray payload = encodeGb18030(QStringLiteral("F|1|前半"));
    payload.append("\x81\x20");
    payload.append(encodeGb18030(QStringLiteral("后半")));
    ParseRecv reply;
    ASSERT_EQ(reply.parseit(head() + payload), 0);
    EXPECT_EQ(reply.psErrorData, "前半");
}

TEST(ParseRecv, CleanHalfCharacter)
{
    struct Case {
        QByteArray in;
        QByteArray out;
    };
    const Case cases[] = {
        {QByteArray("ab"), QByteArray("ab")},
        {QByteArray("\xc4\xe3"), QByteArray("\xc4\xe3")},                  // whole two-byte character
        {QByteArray("a\xc4"), QByteArray("a\0", 2)},                       // lead byte at the end
        {QByteArray("\x80\xff", 2), QByteArray("\0\0", 2)},                // never lead bytes
        {QByteArray("\x81\x30x"), QByteArray("\0\x30x", 3)},               // lead byte, wrong trail
        {QByteArray("\x81\x7f"), QByteArray("\0\x7f", 2)},
        {QByteArray("\xfe\x40\xfe\xfe"), QByteArray("\xfe\x40\xfe\xfe")},
    };
    for (const Case& c : cases) {
        QByteArray bytes = c.in;
        EXPECT_TRUE(ParseRecv::cleanHalfCharacter(bytes.data(), bytes.size()));
        EXPECT_EQ(bytes, c.out) << c.in.toHex().toStdString();
    }
}

TEST(ParseRecv, ErrorRecordsMadeByTheClient)
{
    ParseRecv record;
    EXPECT_TRUE(record.btipflag);
    EXPECT_FALSE(record.bsucflag);
    record.generror();
    EXPECT_EQ(record.psErrorSign, "S");
    EXPECT_EQ(record.psErrorNum, "-104");
    EXPECT_EQ(record.psErrorData, "应答包处理失败");
    EXPECT_FALSE(record.IsTimeOut());
}
