#include "peers/SyntheticMarket.h"

#include "client/wire/QuoteBody.h"
#include "peers/QuoteServer.h"
#include "platform/TextCodec.h"

namespace peers {
namespace {

using quotebody::append;
using quotebody::appendFixed;
using quotebody::appendU16;
using quotebody::field;

// Name parts with their pinyin initials. A name is two characters and an industry; the market's n-th stock takes
// the industry n mod 14, the first character n mod 25 and the second ((n div 350) + n) mod 23, so that no two of
// the first 14 x 25 x 23 stocks (more than the largest market) share a name: the industry and the first character
// tell n mod 350, and the second character then tells n div 350.
struct Part {
    const char* text;
    const char* initials;
};

constexpr Part kFirst[] = {{"东", "D"}, {"华", "H"}, {"长", "C"}, {"中", "Z"}, {"海", "H"}, {"金", "J"}, {"南", "N"},
                           {"北", "B"}, {"青", "Q"}, {"远", "Y"}, {"新", "X"}, {"天", "T"}, {"宏", "H"}, {"瑞", "R"},
                           {"恒", "H"}, {"安", "A"}, {"永", "Y"}, {"嘉", "J"}, {"富", "F"}, {"鑫", "X"}, {"泰", "T"},
                           {"康", "K"}, {"顺", "S"}, {"德", "D"}, {"光", "G"}};
constexpr Part kSecond[] = {{"方", "F"}, {"夏", "X"}, {"江", "J"}, {"兴", "X"}, {"天", "T"}, {"山", "S"},
                            {"辰", "C"}, {"禾", "H"}, {"达", "D"}, {"华", "H"}, {"成", "C"}, {"远", "Y"},
                            {"丰", "F"}, {"信", "X"}, {"源", "Y"}, {"通", "T"}, {"润", "R"}, {"和", "H"},
                            {"泽", "Z"}, {"阳", "Y"}, {"明", "M"}, {"星", "X"}, {"盛", "S"}};
constexpr Part kTrailing[] = {{"科技", "KJ"}, {"银行", "YH"}, {"医药", "YY"}, {"电子", "DZ"}, {"能源", "NY"},
                              {"地产", "DC"}, {"证券", "ZQ"}, {"汽车", "QC"}, {"食品", "SP"}, {"材料", "CL"},
                              {"物流", "WL"}, {"传媒", "CM"}, {"环保", "HB"}, {"通信", "TX"}};
constexpr int kFirsts = int(std::size(kFirst));
constexpr int kSeconds = int(std::size(kSecond));
constexpr int kTrailings = int(std::size(kTrailing));
static_assert(kFirsts * kTrailings * kSeconds >= SyntheticMarket::kMaxCodes, "every stock has a name of its own");

// The stocks the demo trade account holds keep the names the trade site knows them by.
struct Named {
    qint16 setcode;
    const char* code;
    const char* name;
    const char* initials;
};
constexpr Named kNamed[] = {{1, "600000", "浦发银行", "PFYH"}, {0, "000001", "平安银行", "PAYH"}};

// Adds a board's codes; serial counts the market's stocks so far.
void addRange(QList<MarketStock>& list, qint16 setcode, int first, int count, int& serial)
{
    for (int i = 0; i < count; ++i, ++serial) {
        const int n = serial;
        const Part& one = kFirst[n % kFirsts];
        const Part& two = kSecond[(n / (kFirsts * kTrailings) + n) % kSeconds];
        const Part& trail = kTrailing[n % kTrailings];
        MarketStock stock;
        stock.setcode = setcode;
        stock.code = QByteArray::number(first + i).rightJustified(6, '0');
        stock.name = QString::fromUtf8(one.text) + QString::fromUtf8(two.text) + QString::fromUtf8(trail.text);
        stock.pinyin = QByteArray(one.initials) + two.initials + trail.initials;
        for (const Named& named : kNamed) {
            if (named.setcode == setcode && stock.code == named.code) {
                stock.name = QString::fromUtf8(named.name);
                stock.pinyin = named.initials;
            }
        }
        list.append(stock);
    }
}

void addBeyond(QList<MarketStock>& list)
{
    struct Index {
        qint16 setcode;
        const char* code;
        const char* name;
        const char* pinyin;
        const char* sameAs = nullptr; // the code, in the first market listed, of the index it is listed again as
        qint16 sameIn = 0;
    };
    // The indices of the bottom bar and of the index menu, under the codes the quote screens ask for. An index the
    // screens know by two codes (上证指数, 沪深300) is one index under both: one series, one name.
    const Index indices[] = {
        {1, "000001", "上证指数", "SZZS"},           {1, "000300", "沪深300", "HS"},  {1, "000688", "科创50", "KC"},
        {0, "399001", "深证成指", "SZCZ"},           {0, "399005", "中小100", "ZX"},  {0, "399006", "创业板指", "CYBZ"},
        {1, "999999", "上证指数", "SZZS", "000001", 1}, {1, "999998", "A股指数", "AGZS"}, {1, "999997", "B股指数", "BGZS"},
        {0, "399002", "深成指R", "SCZR"},            {0, "399003", "成份B指", "CFBZ"}, {1, "000010", "上证180", "SZ18"},
        {0, "399004", "深证100", "SZ10"},            {0, "399300", "沪深300", "HS3", "000300", 1},
    };
    for (const Index& i : indices) {
        MarketStock index;
        index.setcode = i.setcode;
        index.code = i.code;
        index.name = QString::fromUtf8(i.name);
        index.pinyin = i.pinyin;
        index.index = true;
        if (i.sameAs) {
            index.seriesSetcode = i.sameIn;
            index.seriesCode = i.sameAs;
        }
        // A market's composite index trades what its A-share and B-share indices trade together, as the index
        // panel lists them: 上证指数 of 999998 and 999997, 深证成指 of 399002 and 399003.
        const QByteArray first = i.sameAs ? QByteArray(i.sameAs) : QByteArray(i.code);
        if (first == "000001" && i.setcode == 1)
            index.turnoverParts = {"999998", "999997"};
        else if (first == "399001")
            index.turnoverParts = {"399002", "399003"};
        list.append(index);
    }
    // The other securities, so that every category of the quote grid has pages.
    struct Group {
        qint16 setcode;
        int first, count;
        const char* prefix;
        const char* pinyin;
        qint32 decimals;
    };
    const Group groups[] = {
        {0, 2001, 6, "中小", "XQ", 2},     {1, 900901, 6, "沪B", "HB", 3},   {0, 200011, 6, "深B", "SB", 2},  {1, 10107, 5, "国债", "GZ", 3},
        {0, 127001, 5, "转债", "ZZ", 3},  {1, 510010, 5, "沪基", "HJ", 3}, {0, 159901, 5, "深基", "SJ", 3},
        {1, 580001, 3, "沪权", "HQ", 3},  {0, 31001, 3, "深权", "SQ", 3},  {1, 689001, 4, "存托", "CT", 2},
    };
    for (const Group& g : groups) {
        for (int i = 0; i < g.count; ++i) {
            MarketStock other;
            other.setcode = g.setcode;
            other.code = QByteArray::number(g.first + i).rightJustified(6, '0');
            other.name = QString::fromUtf8(g.prefix) + QString::number(i + 1);
            other.pinyin = QByteArray(g.pinyin) + char('A' + i);
            other.other = true;
            other.decimals = g.decimals;
            list.append(other);
        }
    }
}

qint32 dateOf(const QDateTime& t)
{
    return t.date().year() * 10000 + t.date().month() * 100 + t.date().day();
}

qint32 timeOf(const QDateTime& t)
{
    return t.time().hour() * 10000 + t.time().minute() * 100 + t.time().second();
}

} // namespace

SyntheticMarket::SyntheticMarket(int codes)
{
    if (codes < 1 || codes > kMaxCodes)
        codes = kDefaultCodes;
    // Shares of the default market (260, 60, 240 and 140 of 700); what rounding leaves goes to the first board. Every
    // board stays within its own code range at kMaxCodes.
    const auto share = [codes](int part) { return int(qint64(codes) * part / kDefaultCodes); };
    const int star = share(60), shenzhen = share(240), chinext = share(140);
    int serial = 0;
    addRange(m_shanghai, 1, 600000, codes - star - shenzhen - chinext, serial);
    addRange(m_shanghai, 1, 688001, star, serial);
    addRange(m_shenzhen, 0, 1, shenzhen, serial);
    addRange(m_shenzhen, 0, 300001, chinext, serial);
    // One stock waits for its first trade (the first ChiNext code), on every screen alike.
    for (MarketStock& stock : m_shenzhen)
        stock.untraded = stock.code == "300001";
    addBeyond(m_beyond);
    m_shanghaiCodes = m_shanghai;
    m_shenzhenCodes = m_shenzhen;
    for (const MarketStock& security : std::as_const(m_beyond)) {
        QList<MarketStock>& codes = security.setcode == 0 ? m_shenzhenCodes : m_shanghaiCodes;
        // A large market's main board may reach a code of the others: the stock keeps it.
        const bool taken = std::any_of(codes.cbegin(), codes.cend(),
                                       [&security](const MarketStock& s) { return s.code == security.code; });
        if (!taken)
            codes.append(security);
    }
}

const MarketStock* SyntheticMarket::find(qint16 setcode, const QByteArray& code) const
{
    for (const QList<MarketStock>* list : {&stocks(setcode), &m_beyond})
        for (const MarketStock& stock : *list)
            if (stock.setcode == setcode && stock.code == code)
                return &stock;
    return nullptr;
}

// The reply body starts at offset 16 of the reply: date at 21, time at 25, yesterday flag at 61, the Shenzhen and
// Shanghai counts at 79 and 81.
QByteArray SyntheticMarket::hostBaseData() const
{
    const QDateTime now = clock();
    QByteArray body(5, '\0'); // reply offsets 16-20
    append<qint32>(body, dateOf(now));
    append<qint32>(body, timeOf(now));
    body.append(QByteArray(61 - 29, '\0'));
    body.append(char(0)); // yesterday flag
    body.append(QByteArray(79 - 62, '\0'));
    appendU16(body, qint32(m_shenzhenCodes.size()));
    appendU16(body, qint32(m_shanghaiCodes.size()));
    return body;
}

QByteArray SyntheticMarket::hostBaseDataShort() const
{
    const QDateTime now = clock();
    QByteArray body(5, '\0');
    append<qint32>(body, dateOf(now));
    append<qint32>(body, timeOf(now));
    body.append(char(0));
    return body;
}

QByteArray SyntheticMarket::codePage(const QByteArray& request) const
{
    const auto u16 = [&request](qsizetype at) { return field<quint16>(request, at); };
    const qint16 setcode = qint16(u16(2));
    const int first = u16(4);
    const int wanted = u16(6);
    const QList<MarketStock>& list = codeList(setcode);
    const int count = std::max(0, std::min(wanted, int(list.size()) - first));
    QByteArray body;
    appendU16(body, count);
    for (int i = 0; i < count; ++i) {
        const MarketStock& stock = list.at(first + i);
        appendU16(body, stock.setcode);
        appendFixed(body, stock.code, 6);
        body.append(QByteArray(2, '\0'));
        appendFixed(body, encodeGb18030(stock.name), 8);
        body.append(QByteArray(8, '\0'));
        appendFixed(body, stock.pinyin, 4);
    }
    return body;
}

QByteArray SyntheticMarket::softwareVersion() const
{
    QByteArray body;
    appendU16(body, majorVersion);
    appendU16(body, minorVersion);
    body.append(char(quitFlag));
    return body;
}

void SyntheticMarket::serveOn(QuoteServer& server) const
{
    server.setHandler(4200, [this](const QuoteRequest&) { return hostBaseData(); });
    server.setHandler(4600, [this](const QuoteRequest&) { return hostBaseDataShort(); });
    server.setHandler(4210, [this](const QuoteRequest& request) { return codePage(request.body); });
    server.setHandler(4622, [this](const QuoteRequest&) { return softwareVersion(); });
}

} // namespace peers
