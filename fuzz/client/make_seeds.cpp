// Writes the client targets' seed inputs: the loopback market's replies to the data hub's own requests, the
// loopback trade server's replies, the shipped resources, and archives of the records the cache keeps.
//
//   fuzz_make_seeds <source folder>      (writes into <source folder>/fuzz/corpus/<target>/)

#include "client/protocol/EGetData.h"
#include "client/records/HolderRecords.h"
#include "client/records/LoginSiteRecords.h"
#include "client/records/StockRecords.h"
#include "client/wire/BodyCipherKey.h"
#include "client/wire/ProtoCipher.h"
#include "peers/MarketCharts.h"
#include "peers/MarketQuotes.h"
#include "peers/QuoteServer.h"
#include "peers/SyntheticMarket.h"
#include "peers/TradeServer.h"
#include "platform/KeyedArchive.h"
#include "platform/TextCodec.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <cstring>
#include <functional>

namespace {

// Set once by main before the seed functions run. Paths add their own leading slash after it, so
// it is given without one at the end.
QString g_root;

// The file is named by the SHA-1 of its content, so the same bytes written twice for a target land
// in one file and a repeated run adds no copies. A seed whose bytes change gets a new name, and
// the old file stays beside it. Missing folders are made first; a file that cannot be opened is
// passed over.
void write(const char* target, const QByteArray& bytes)
{
    const QString dir = g_root + QStringLiteral("/fuzz/corpus/") + QLatin1String(target);
    QDir().mkpath(dir);
    const QString name = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
    QFile file(dir + QLatin1Char('/') + name);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// A file that cannot be opened reads as empty, so a seed built from it holds only its leading
// choice byte.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A quote reply as the server frames it, optionally compressed.
QByteArray quoteReply(const QByteArray& requestBody, const QByteArray& replyBody, bool compress)
{
    peers::QuoteRequest request;
    request.body = requestBody;
    // Both indexes are the same for every quote seed; replies differ only in request body, answer
    // and compression.
    request.objIndex = 2;
    request.reqIndex = 7;
    peers::ReplyPlan plan;
    plan.compress = compress;
    return peers::buildQuoteReply(request, replyBody, plan);
}

// Each request comes from the data hub's own builder and is answered by the synthetic market, so
// request and answer belong together. The answer is then framed in three ways for two targets.
void quoteSeeds()
{
    peers::SyntheticMarket market;
    peers::MarketQuotes quotes(market);
    peers::MarketCharts charts(market);
    const QString code = QStringLiteral("600000");
    struct Seed {
        // Becomes the first byte of the quote_replies seed. It is not the row's position in the
        // list: the numbers have gaps, such as 4 followed by 6.
        int selector;
        QByteArray request;
        // The lambdas hold market, quotes and charts by reference, so they may be called only
        // while this function runs.
        std::function<QByteArray(const QByteArray&)> answer;
    };
    const QList<Seed> seeds = {
        {0, EGetData::getHostBaseDataReqEx(), [&](const QByteArray&) { return market.hostBaseData(); }},
        {1, EGetData::getHostBaseDataReq(), [&](const QByteArray&) { return market.hostBaseDataShort(); }},
        {2, EGetData::getAllStockChainReq(1, 0, 20), [&](const QByteArray& r) { return market.codePage(r); }},
        {3, EGetData::getSoftVerReq(), [&](const QByteArray&) { return market.softwareVersion(); }},
        {4, EGetData::getMultiCurrStockDataReqEx(6, 14, 0, 10, 1),
         [&](const QByteArray& r) { return quotes.oldListPage(r); }},
        {6, EGetData::getCombHQReq(QStringLiteral("1600000,0000001"), 2),
         [&](const QByteArray& r) { return quotes.combined(r); }},
        {7, EGetData::getCombHQReq2(QStringLiteral("1600000,0000001"), 2),
         [&](const QByteArray& r) { return quotes.combinedBook(r); }},
        {8, EGetData::getCombHQMaskReq(QStringLiteral("1600000,0000001"), 0x7fff, 2),
         [&](const QByteArray& r) { return quotes.combinedMask(r); }},
        {9, EGetData::getHisMinuteDataReq(code, 1, 20240105),
         [&](const QByteArray& r) { return quotes.pastMinutes(r); }},
        {10, EGetData::getPYXGReq(QStringLiteral("PF")), [&](const QByteArray& r) { return quotes.pinyinSearch(r); }},
        {15, EGetData::getF10CFGReq_ALL(code, 1), [&](const QByteArray& r) { return charts.f10Sections(r); }},
        {17, EGetData::getF10TxtReqEx(code, 1, 1, QStringLiteral("600000.txt"), 0, 400),
         [&](const QByteArray& r) { return charts.f10Text(r); }},
        {21, EGetData::getCombDataReq(code, 1, 0xff, 4, 1, 0, 30, -1, 20),
         [&](const QByteArray& r) { return charts.combinedData(r); }},
        {22, EGetData::getInfoTitleDataReq(3, 1, 5, code, 1, QString(), QString()),
         [&](const QByteArray& r) { return charts.infoTitles(r); }},
        {23, EGetData::getInfoTextDataReq(0, 0, 1, QStringLiteral("info/600000/1.txt")),
         [&](const QByteArray& r) { return charts.infoText(r); }},
    };
    QByteArray stream;
    for (const Seed& seed : seeds) {
        const QByteArray body = seed.answer(seed.request);
        const QByteArray reply = quoteReply(seed.request, body, false);
        write("quote_replies", QByteArray(1, char(seed.selector)) + reply);
        // The stream mixes both forms: even selectors such as 0, 2 and 22 go in compressed, odd
        // ones such as 1, 3 and 23 plain.
        stream += quoteReply(seed.request, body, seed.selector % 2 == 0);
        write("quote_assembly", quoteReply(seed.request, body, true));
    }
    write("quote_assembly", stream);
}

void tradeSeeds()
{
    ProtoCipher cipher;
    // The local cipher enciphers the replies and the block below. The one from processProtoCipher
    // gets the same key, so that the two agree.
    cipher.setKey(bodyCipherDefaultKeyText().toUtf8());
    processProtoCipher().setKey(bodyCipherDefaultKeyText().toUtf8());
    const QString texts[] = {
        QStringLiteral("0\r\nF120|名称|0|F121|代码|1|F125|类别|0|\r\n浦发银行|600000|A|\r\n平安银行|000001|A|\r\n"),
        QStringLiteral("F|423|SESSION无效"),
        QStringLiteral("I|0|1234567890ABCDEF"),
        QStringLiteral("0\r\n"),
        // The day's orders listing a limit buy of 600000 at 9.50: under its header, and with the row where the
        // header stands (none, on the status line, lines ended by LF or CR alone).
        QStringLiteral("0|ok\r\nF146|合同编号|0|F140|证券代码|0|F130|买卖标志|0|F145|委托价格|0|F144|委托数量|0|"
                       "F147|状态说明|0|\r\n1001|600000|0|9.50|100|已报|\r\n"),
        QStringLiteral("0|ok\r\n1001|600000|0|9.50|100|已报|\r\n"),
        QStringLiteral("0|ok|F146|t|0|F140|t|0|F130|t|0|F145|t|0|F144|t|0|\r\n1001|600000|0|9.50|100|\r\n"),
        QStringLiteral("0|ok\r\nF146|t|0|F140|t|0|F130|t|0|F145|t|0|F144|t|0|\n1001|600000|0|9.50|100|\r\n"),
        QStringLiteral("0|ok\r\nF146|t|0|F140|t|0|F130|t|0|F145|t|0|F144|t|0|\r1001|600000|0|9.50|100|\r\n"),
    };
    QByteArray stream;
    int n = 0;
    for (const QString& text : texts) {
        for (const bool compress : {false, true}) {
            // Nine texts, each plain or compressed and each clear or enciphered, give 36 replies.
            for (const bool encrypt : {false, true}) {
                peers::TradeReplyPlan plan;
                plan.compress = compress;
                plan.encrypt = encrypt;
                // The high half stays 1 and the low half counts from 5 to 40, so each reply has
                // its own number, the first being 65541. The increment happens here, so n is
                // already 1 when the first seed below is written.
                const QByteArray response =
                    peers::buildTradeReply(quint32(1) << 16 | quint32(5 + n++), 7, text, plan, cipher);
                stream += response;
                // The first byte runs from 7 to 252 in steps of 7, so it still fits one byte at
                // the 36th reply. A further text would push it past 255 and make it wrap.
                for (const char bodyLimit : {'\0', '\7'})
                    write("trade_stream", QByteArray(1, char(n * 7)) + bodyLimit + response);
                // The body starts after the first blank line; 4 is the length of that marker.
                const qsizetype bodyAt = response.indexOf("\r\n\r\n") + 4;
                const QByteArray body = response.mid(bodyAt);
                // Five bytes in the layout hub_reply.cpp reads: flags, then the plain length.
                // Enciphered sets bit 0 and compressed bit 2, so a reply with both has 5.
                QByteArray form(5, '\0');
                form[0] = char((encrypt ? 1 : 0) | (compress ? 4 : 0));
                // The length counts GB 18030 bytes, not characters: a name of four Chinese
                // characters counts 8. It is copied in the machine's own byte order.
                const qint32 raw = qint32(encodeGb18030(text).size());
                std::memcpy(form.data() + 1, &raw, 4);
                write("trade_reply", form + body);
            }
        }
    }
    // All 36 replies end to end, behind the same two leading bytes as the single ones.
    write("trade_stream", QByteArray(1, '\0') + '\7' + stream);

    QByteArray key = bodyCipherDefaultKeyText().toUtf8();
    // 48 bytes are two of the 24-byte units hub_reply.cpp pads to; body_cipher.cpp expects other
    // than whole blocks to be refused. The header takes 41 bytes, so the cut falls inside the
    // fourth character of the first name, which does not matter to a cipher working on bytes.
    QByteArray block = encodeGb18030(texts[0]).left(48);
    cipher.encrypt(block);
    // Key length, key, enciphered bytes, as body_cipher.cpp reads them. It takes the length modulo
    // 40, so the key comes back whole only while it is shorter than 40 bytes.
    write("body_cipher", QByteArray(1, char(key.size())) + key + block);
}

void fileSeeds()
{
    const QString resources = g_root + QStringLiteral("/resources/");
    // broker_config.cpp reads an even first byte as the XML configuration and an odd one as the
    // market table.
    write("broker_config", QByteArray(1, '\0') + readFile(resources + QStringLiteral("eTrade.xml")));
    write("broker_config", QByteArray(1, '\1') + readFile(resources + QStringLiteral("scinfo2.ini")));

    // QStringLiteral keeps the zero inside the third text, which is five characters long, so the
    // zero-terminated read and the whole read differ there.
    for (const QString& text : {QStringLiteral("浦发银行"), QStringLiteral("万科Ａ €·"), QStringLiteral("ab\0cd")})
        write("gb18030", encodeGb18030(text));
    // The first character lies outside the 16-bit range: two units in a QString and four bytes in
    // GB 18030.
    write("gb18030", encodeGb18030(QString::fromUcs4(U"\U0001F600 股票")));

    LoginInfo login;
    login.m_rawzjzh = QStringLiteral("10086");
    login.m_rawbranchid = QStringLiteral("0001");
    // The leading byte must match the case in keyed_archive.cpp: 0 is LoginInfo.
    write("keyed_archive", QByteArray(1, '\0') + platform::archivedData(login));
    QList<StockInfo> stocks{StockInfo{1, QStringLiteral("600000"), QStringLiteral("浦发银行"), QStringLiteral("PFYH")},
                            StockInfo{0, QStringLiteral("000001"), QStringLiteral("平安银行"), QStringLiteral("PAYH")}};
    // 15 is the one case there that reads a list instead of a single record.
    write("keyed_archive", QByteArray(1, '\x0f') + platform::archivedData(stocks));
    TradeSiteInfo sites;
    TradeSite site;
    site.sname = QStringLiteral("站点");
    site.ip = QStringLiteral("127.0.0.1");
    site.nport = 7708;
    sites.tradesites.append(site);
    // 7 is TradeSiteInfo, here with one site in its list.
    write("keyed_archive", QByteArray(1, '\x07') + platform::archivedData(sites));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Without a folder the run ends with 2 before anything is written.
    if (argc < 2) {
        qWarning("usage: fuzz_make_seeds <source folder>");
        return 2;
    }
    g_root = QString::fromLocal8Bit(argv[1]);
    quoteSeeds();
    tradeSeeds();
    fileSeeds();
    return 0;
}
