/*
 * Answers stock quote requests from an in-memory table of made-up stocks. ServeOn installs a
 * script per function number, and each script goes through Answer, which looks up the stock named
 * in the request, hands a copy of it to the builder for that function and counts the answer.
 * Builders append fields and pad up to the next fixed offset, so the order of the writes is the
 * format. The table, the clock and the counters share m_lock, which is not recursive: Find, Quote
 * and the builders that read the clock take it themselves and must be called without it held.
 */
#include "peers/transport/InetQuoteMarket.h"

#include <algorithm>
#include <cstring>

namespace loopkit {

namespace {

// With the 2-byte market number before it, this makes the 24-byte stock entry that requests and
// answers share and that Combined steps by.
constexpr size_t kCodeField = 22;
constexpr int kMaxLevels = 10;
// Bars caps its count with this too, which keeps its answer at 240 * 36 bytes plus the head, well
// below the 65,535 bytes a frame body can hold.
constexpr int kMaxUnits = 240; // minutes of a trading day

// Reads a little-endian number of up to 4 bytes: 2B 12 gives 0x122B, or 4651. Bytes past the end
// count as zero, so an optional field missing from a short request reads as "not asked for".
uint32_t Le(const std::string& bytes, size_t nAt, size_t nSize)
{
    uint32_t nValue = 0;
    for (size_t i = nSize; i-- > 0;)
        nValue = nValue << 8 | (nAt + i < bytes.size() ? (unsigned char)bytes[nAt + i] : 0u);
    return nValue;
}

// Appends the low nSize bytes, lowest first: 1000 in 4 bytes is E8 03 00 00. Higher bytes are
// dropped, so the caller picks a width that fits the value.
void Put(std::string& bytes, uint64_t nValue, size_t nSize)
{
    for (size_t i = 0; i < nSize; ++i)
        bytes += char((nValue >> (8 * i)) & 0xFF);
}

void PutFloat(std::string& bytes, float fValue)
{
    uint32_t nBits = 0;
    // The bit pattern is copied rather than the value converted, so 1.0f goes out as 00 00 80 3F.
    memcpy(&nBits, &fValue, sizeof nBits);
    Put(bytes, nBits, 4);
}

// A fixed-width text field, cut or NUL-padded.
void PutText(std::string& bytes, const std::string& text, size_t nWidth)
{
    std::string field = text.substr(0, nWidth);
    // A text of exactly nWidth bytes fills the field and leaves no NUL, so readers must stop at
    // the field's width as CodeAt does.
    field.resize(nWidth, '\0');
    bytes += field;
}

// The code field read bounded: up to its first NUL within the field.
std::string CodeAt(const std::string& bytes, size_t nAt)
{
    // substr throws when it starts past the end, hence the check before it.
    if (nAt >= bytes.size())
        return {};
    std::string field = bytes.substr(nAt, kCodeField);
    return field.substr(0, field.find('\0'));
}

void PutStock(std::string& bytes, const tagMARKETQUOTE& quote)
{
    Put(bytes, uint16_t(quote.nSetcode), 2);
    PutText(bytes, quote.strCode, kCodeField);
}

// The day's figures as snapshots and pushes carry them: trade count, close, open, high, low, price, last price and
// volume.
void PutDay(std::string& bytes, const tagMARKETQUOTE& quote)
{
    Put(bytes, uint32_t(quote.nTicks), 4);
    PutFloat(bytes, quote.fClose);
    PutFloat(bytes, quote.fClose + 0.1f);
    // The open, high and low are derived so that they always enclose the price and the close: a
    // close of 10.0 and a price of 10.2 give open 10.1, high 10.3 and low 9.9.
    PutFloat(bytes, std::max(quote.fNow, quote.fClose + 0.1f) + 0.1f);
    PutFloat(bytes, std::min(quote.fNow, quote.fClose) - 0.1f);
    PutFloat(bytes, quote.fNow);
    PutFloat(bytes, quote.fNow);
    Put(bytes, quote.dwVolume, 4);
}

// Buy and sell levels around the price, one cent apart.
void PutLevels(std::string& bytes, const tagMARKETQUOTE& quote, int nLevels)
{
    // Each level takes 20 bytes, the buy half first. At a price of 10.20 the first level buys 100
    // at 10.19 and sells 200 at 10.21; the next has volumes 101 and 201.
    for (int i = 0; i < nLevels; ++i) {
        PutFloat(bytes, quote.fNow - 0.01f * float(i + 1));
        Put(bytes, 100u + unsigned(i), 4);
        Put(bytes, 1, 2);
        PutFloat(bytes, quote.fNow + 0.01f * float(i + 1));
        Put(bytes, 200u + unsigned(i), 4);
        Put(bytes, 1, 2);
    }
}

// The snapshot carried by minute and tick answers: date at 56, close at 64, price at 80, volume at 88.
std::string Attachment(const tagMARKETQUOTE& quote, uint32_t dwDate)
{
    // Each resize pads with zeros up to the next field's offset. It would cut data instead if a
    // field were widened past that offset, so offsets and widths must change together.
    std::string bytes(56, '\0');
    Put(bytes, dwDate, 4);
    bytes.resize(64, '\0');
    PutFloat(bytes, quote.fClose);
    bytes.resize(80, '\0');
    PutFloat(bytes, quote.fNow);
    bytes.resize(88, '\0');
    Put(bytes, quote.dwVolume, 4);
    bytes.resize(120, '\0');
    return bytes;
}

// Six-digit codes from nFirst on, named by the same rule as the client's synthetic market.
void AddRange(std::map<std::pair<int16_t, std::string>, tagMARKETQUOTE>& quotes, int16_t nSetcode, int nFirst,
              int nCount)
{
    static const char* const kLeading[] = {"DF", "HX", "CJ", "ZX", "HT", "JS", "NF", "BC", "QH", "YD"};
    static const char* const kTrailing[] = {"KJ", "YH", "YY", "DZ", "NY", "DC", "ZQ", "QC", "SP", "CL"};
    for (int i = 0; i < nCount; ++i) {
        tagMARKETQUOTE quote;
        quote.nSetcode = nSetcode;
        quote.strCode = std::to_string(nFirst + i);
        // Pads to six digits: 1 becomes "000001". The min keeps the unsigned subtraction from
        // wrapping should a number have more than six digits.
        quote.strCode.insert(0, 6 - std::min<size_t>(6, quote.strCode.size()), '0');
        // Both halves depend on the last digit of i, so names repeat every ten codes. For i = 3
        // the parts are "ZX" and entry 21 % 10 = 1, "YH", which gives "ZXYH".
        quote.strName = std::string(kLeading[i % 10]) + kTrailing[(i * 7) % 10];
        // Closes run from 10.0 to 14.9 in steps of 0.1 and then start over: i = 57 gives 10.7. The
        // price is 0.2 above the close.
        quote.fClose = 10.0f + float(i % 50) / 10.0f;
        quote.fNow = quote.fClose + 0.2f;
        quotes[{nSetcode, quote.strCode}] = quote;
    }
}

} // namespace

CInetQuoteMarket::CInetQuoteMarket()
{
    // The ranges are 600000 to 600259, 688001 to 688060, 000001 to 000240 and 300001 to 300140. No
    // lock is needed here, as no other thread can hold the object yet.
    AddRange(m_quotes, 1, 600000, 260);
    AddRange(m_quotes, 1, 688001, 60);
    AddRange(m_quotes, 0, 1, 240);
    AddRange(m_quotes, 0, 300001, 140);
    // Indices: Shanghai's composite, Shenzhen's component and growth boards, a block index.
    for (const auto& index : {std::pair<int16_t, const char*>{1, "999999"}, {0, "399001"}, {0, "399006"},
                              {1, "880001"}}) {
        // The tick count is not set, so an index keeps the default of 10 from the struct.
        tagMARKETQUOTE quote;
        quote.nSetcode = index.first;
        quote.strCode = index.second;
        quote.strName = "ZS";
        quote.fClose = 3000.0f;
        quote.fNow = 3012.5f;
        quote.dwVolume = 900000;
        m_quotes[{quote.nSetcode, quote.strCode}] = quote;
    }
}

bool CInetQuoteMarket::SetQuote(int16_t nSetcode, const std::string& strCode, float fNow, uint32_t dwVolume,
                                int nTicks)
{
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_quotes.find({nSetcode, strCode});
    if (found == m_quotes.end())
        return false;
    found->second.fNow = fNow;
    found->second.dwVolume = dwVolume;
    // A negative count is raised to zero because Minutes and Ticks use it as a loop bound and
    // Ticks subtracts from it. SetDay keeps the same rule.
    found->second.nTicks = std::max(0, nTicks);
    return true;
}

bool CInetQuoteMarket::SetDay(const tagMARKETQUOTE& quote)
{
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_quotes.find({quote.nSetcode, quote.strCode});
    if (found == m_quotes.end())
        return false;
    found->second.fClose = quote.fClose;
    found->second.fNow = quote.fNow;
    found->second.dwVolume = quote.dwVolume;
    found->second.nTicks = std::max(0, quote.nTicks);
    return true;
}

bool CInetQuoteMarket::Find(int16_t nSetcode, const std::string& strCode, tagMARKETQUOTE& quote) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_quotes.find({nSetcode, strCode});
    if (found == m_quotes.end())
        return false;
    // The copy is made under the lock, so the builders can work on it afterwards while another
    // thread changes the table.
    quote = found->second;
    return true;
}

void CInetQuoteMarket::SetClock(uint32_t dwDate, uint32_t dwTime)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_dwDate = dwDate;
    m_dwTime = dwTime;
}

int CInetQuoteMarket::Answered(uint16_t wFunction) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_answered.find(wFunction);
    // Looked up with find rather than [], which would add an entry and could not be used in a
    // const method.
    return found == m_answered.end() ? 0 : found->second;
}

bool CInetQuoteMarket::Quote(const std::string& request, size_t nSetcodeAt, tagMARKETQUOTE& quote) const
{
    // The whole 24-byte entry must be there. Without this check the zeros that Le supplies for
    // missing bytes would be taken for market 0.
    if (request.size() < nSetcodeAt + 2 + kCodeField)
        return false;
    return Find(int16_t(Le(request, nSetcodeAt, 2)), CodeAt(request, nSetcodeAt + 2), quote);
}

bool CInetQuoteMarket::Answer(uint16_t wFunction, const std::string& request, std::string& answer)
{
    tagMARKETQUOTE quote;
    // The default text covers both a request too short for a stock and a code the table does not
    // hold.
    std::string error = "unknown stock";
    bool bDone = false;
    // This function names several stocks and checks each one itself; the others carry a single
    // stock at offset 2. Since the error text starts out non-empty, only Combined's clearing it
    // counts as success.
    if (wFunction == 4651) {
        answer = Combined(request, error);
        bDone = error.empty();
    } else if (Quote(request, 2, quote)) {
        bDone = true;
        switch (wFunction) {
        case 4650: answer = Snapshot(request, quote); break;
        case 4653: answer = Minutes(request, quote); break;
        case 4654: answer = Bars(request, quote); break;
        case 4655: answer = Ticks(request, quote); break;
        case 4671: answer = Queue(quote); break;
        case 4680: answer = Push(request, quote); break;
        default:
            // The stock was found, so the flag was already true and has to be taken back for a
            // function number without a builder.
            bDone = false;
            error = "unknown function";
        }
    }
    if (!bDone) {
        // On failure the answer carries the error text, which ServeOn sends on as the body of an
        // error record.
        answer = error;
        return false;
    }
    // The lock is taken only now because the calls above lock the same mutex. Refused requests
    // returned earlier and are not counted.
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_answered[wFunction];
    return true;
}

// The text at 0 (zero-ended, at most 50 bytes), the wanted count at 55 (0: 10). Entries: market, code, name and an
// empty third text, each zero-ended, then 4 bytes; the head holds the count and the body's size.
std::string CInetQuoteMarket::Symbols(const std::string& request)
{
    // Going through c_str() ends the text at its first NUL.
    const std::string text = request.substr(0, std::min<size_t>(request.size(), 50)).c_str();
    // The count is a single unsigned byte, so at most 255 entries are found and their number fits
    // the one-byte count in the answer's head.
    const size_t nWanted = request.size() > 55 && request[55] != 0 ? (unsigned char)request[55] : 10;
    std::string body;
    size_t nFound = 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (const auto& [key, quote] : m_quotes) {
            // An empty text would match every code, since comparing zero characters succeeds, so
            // it ends the search with nothing found. The map is sorted by market and then code, so
            // market 0 comes first.
            if (nFound == nWanted || text.empty())
                break;
            if (quote.strCode.compare(0, text.size(), text) != 0 && quote.strName.find(text) == std::string::npos)
                continue;
            body += char(quote.nSetcode);
            // Appending '\0' as a char keeps the zero bytes in the string. With a four-letter name
            // the whole entry is 18 bytes, so even 255 entries stay within the 2-byte body size.
            body += quote.strCode + '\0' + quote.strName + '\0' + '\0';
            body += std::string(4, '\0');
            ++nFound;
        }
        // A search is counted even when it finds nothing.
        ++m_answered[10003];
    }
    std::string answer;
    answer += char(nFound);
    answer += char(0);
    Put(answer, body.size(), 2);
    return answer + body;
}

void CInetQuoteMarket::ServeOn(CInetServer& server)
{
    server.SetRaw(10003, [this](const std::string& request, std::string& answer) {
        answer = Symbols(request);
        // A positive verdict makes the server send the answer; zero would send nothing and a
        // negative one would end the connection.
        return 1;
    });
    for (uint16_t wFunction : {4650, 4651, 4653, 4654, 4655, 4671, 4680})
        server.SetFunction(wFunction, [this, wFunction](const std::string& request) {
            // wFunction is captured by value, so each installed script keeps its own number. An
            // error code of -1 turns the text from Answer into an error record.
            std::string answer;
            const bool bAnswered = Answer(wFunction, request, answer);
            return std::vector<tagINETFRAME>{{answer, "", bAnswered ? 0 : -1}};
        });
}

// Blocks asked for at 26 (quote) and 27 (extension), levels at 31: the quote block always comes, and a request
// without a level count gets five levels.
std::string CInetQuoteMarket::Snapshot(const std::string& request, const tagMARKETQUOTE& quote) const
{
    const bool bExt = Le(request, 27, 1) != 0;
    const int nAsked = int(Le(request, 31, 1));
    const int nLevels = nAsked == 0 ? 5 : std::min(nAsked, kMaxLevels);
    uint32_t dwDate = 0, dwTime = 0;
    {
        // Date and time are copied under one lock, so a SetClock in between cannot mix an old date
        // with a new time.
        std::lock_guard<std::mutex> hold(m_lock);
        dwDate = m_dwDate;
        dwTime = m_dwTime;
    }
    std::string bytes;
    bytes += char(1);
    bytes += char(bExt ? 1 : 0);
    bytes += std::string(3, '\0'); // statistics, finance, more
    bytes += char(nLevels);
    bytes += std::string(2, '\0');
    PutStock(bytes, quote);
    PutText(bytes, quote.strName, 44);
    bytes += char(2); // decimals
    PutFloat(bytes, 100.0f);
    // These 15 zero bytes bring the head to 96: 8 flag bytes, 24 of stock, 44 of name, 1, 4 and
    // 15. The resizes below count from there.
    bytes += std::string(4 + 1 + 1 + 9, '\0');
    // The quote block.
    Put(bytes, dwDate, 4);
    Put(bytes, dwTime, 4);
    PutDay(bytes, quote);
    PutFloat(bytes, float(quote.dwVolume) * 100.0f * quote.fNow);
    Put(bytes, quote.dwVolume / 2, 4);
    // Taken as the remainder so that the two halves add up for odd volumes: 1001 splits into 500
    // and 501.
    Put(bytes, quote.dwVolume - quote.dwVolume / 2, 4);
    // The quote block is always 120 bytes, so the levels start at 216, or at 296 when the 80-byte
    // extension lies between.
    bytes.resize(96 + 120, '\0');
    if (bExt) {
        PutFloat(bytes, quote.fClose * 1.1f);
        PutFloat(bytes, quote.fClose * 0.9f);
        bytes.resize(96 + 120 + 80, '\0');
    }
    PutLevels(bytes, quote, nLevels);
    return bytes;
}

// Masks at 2 and 6, the count at 22, stocks from 24. The answer repeats the masks, then per stock its code, 44
// bytes of descriptor and one 4-byte value per set mask bit (the price).
std::string CInetQuoteMarket::Combined(const std::string& request, std::string& error) const
{
    const uint32_t dwFirst = Le(request, 2, 4);
    const uint32_t dwSecond = Le(request, 6, 4);
    // Read as signed, so a count above 32,767 turns negative and is refused below.
    const int nCount = int(int16_t(Le(request, 22, 2)));
    // The size is tested first because size() - 24 would wrap for a shorter request. Dividing
    // gives the entries that fit: 72 bytes hold (72 - 24) / 24 = 2.
    if (request.size() < 24 || nCount < 0 || size_t(nCount) > (request.size() - 24) / 24) {
        error = "bad stock count";
        return {};
    }
    // Each set bit asks for one value: masks 0x7 and 0x1 give 3 + 1 = 4 floats per stock.
    const int nValues = __builtin_popcount(dwFirst) + __builtin_popcount(dwSecond);
    std::string bytes;
    Put(bytes, dwFirst, 4);
    Put(bytes, dwSecond, 4);
    bytes.resize(20, '\0');
    Put(bytes, uint32_t(nCount), 4);
    Put(bytes, uint16_t(nCount), 2);
    for (int i = 0; i < nCount; ++i) {
        tagMARKETQUOTE quote;
        // One unknown stock refuses the whole request, and what was built so far is dropped.
        if (!Quote(request, 24 + size_t(i) * 24, quote)) {
            error = "unknown stock";
            return {};
        }
        PutStock(bytes, quote);
        PutText(bytes, quote.strName, 44);
        for (int v = 0; v < nValues; ++v)
            PutFloat(bytes, quote.fNow);
    }
    // The empty text is how Answer learns that this succeeded.
    error.clear();
    return bytes;
}

// The attachment is asked for at 30; one unit per traded minute, up to the tick count.
std::string CInetQuoteMarket::Minutes(const std::string& request, const tagMARKETQUOTE& quote) const
{
    const bool bAttach = Le(request, 30, 1) != 0;
    const int nUnits = std::min(quote.nTicks, kMaxUnits);
    uint32_t dwDate = 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        dwDate = m_dwDate;
    }
    std::string bytes;
    PutStock(bytes, quote);
    Put(bytes, dwDate, 4);
    bytes += char(bAttach ? 1 : 0);
    PutFloat(bytes, quote.fClose);
    Put(bytes, uint16_t(nUnits), 2);
    // Units are 18 bytes and numbered from 1. They start at offset 35, so ten of them put the
    // attachment at 35 + 180 = 215.
    for (int i = 0; i < nUnits; ++i) {
        Put(bytes, uint16_t(i + 1), 2);
        PutFloat(bytes, quote.fNow);
        PutFloat(bytes, quote.fNow);
        Put(bytes, 10, 4);
        Put(bytes, 0, 4);
    }
    if (bAttach)
        bytes += Attachment(quote, dwDate);
    return bytes;
}

// Line type at 26, the wanted count at 34; one bar per day back from the market's date.
std::string CInetQuoteMarket::Bars(const std::string& request, const tagMARKETQUOTE& quote) const
{
    // A negative count becomes zero and gives an answer with a head and no bars.
    const int nWanted = std::clamp(int(int16_t(Le(request, 34, 2))), 0, kMaxUnits);
    uint32_t dwDate = 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        dwDate = m_dwDate;
    }
    std::string bytes;
    PutStock(bytes, quote);
    Put(bytes, Le(request, 26, 2), 2);
    bytes += char(0);
    Put(bytes, uint16_t(nWanted), 2);
    Put(bytes, Le(request, 30, 4), 4);
    // The oldest bar is written first, and the last one subtracts zero and carries the market's
    // own date.
    for (int i = 0; i < nWanted; ++i) {
        Put(bytes, dwDate - uint32_t(nWanted - 1 - i), 4);
        Put(bytes, 0, 4);
        PutFloat(bytes, quote.fClose);
        PutFloat(bytes, quote.fNow + 0.1f);
        PutFloat(bytes, quote.fClose - 0.1f);
        PutFloat(bytes, quote.fNow);
        PutFloat(bytes, float(quote.dwVolume) * quote.fNow);
        Put(bytes, quote.dwVolume, 4);
        PutFloat(bytes, 0.0f);
    }
    return bytes;
}

// Start at 30, the wanted count at 34, the attachment asked for at 36; the latest ticks of the day, times from
// 09:30:00 (34,200 s) on, one second apart, volumes 1, 2, ….
std::string CInetQuoteMarket::Ticks(const std::string& request, const tagMARKETQUOTE& quote) const
{
    const int nWanted = std::max(0, int(int16_t(Le(request, 34, 2))));
    const bool bAttach = Le(request, 36, 1) != 0;
    const int nCount = std::min(nWanted, quote.nTicks);
    // With 10 ticks and 4 wanted, nFirst is 6: ticks 6 to 9 go out with times 34206 to 34209 and
    // volumes 7 to 10. Asking for more than there are gives them all.
    const int nFirst = quote.nTicks - nCount;
    uint32_t dwDate = 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        dwDate = m_dwDate;
    }
    std::string bytes;
    PutStock(bytes, quote);
    bytes += std::string(4, '\0');
    bytes += char(bAttach ? 1 : 0);
    Put(bytes, uint16_t(nCount), 2);
    Put(bytes, uint32_t(nFirst), 4);
    Put(bytes, uint32_t(nCount), 4);
    for (int i = nFirst; i < quote.nTicks; ++i) {
        Put(bytes, uint32_t(34200 + i), 4);
        PutFloat(bytes, quote.fNow);
        Put(bytes, uint32_t(i + 1), 4);
        Put(bytes, 0, 4);
        Put(bytes, 0, 2);
    }
    if (bAttach)
        bytes += Attachment(quote, dwDate);
    return bytes;
}

// Only the stock varies here. The fields end at 44 and zeros fill the answer up to its fixed 242
// bytes.
std::string CInetQuoteMarket::Queue(const tagMARKETQUOTE& quote) const
{
    std::string bytes;
    PutStock(bytes, quote);
    bytes += std::string(12, '\0');
    Put(bytes, 1, 2);
    Put(bytes, 1, 2);
    Put(bytes, 100, 2);
    Put(bytes, 200, 2);
    bytes.resize(242, '\0');
    return bytes;
}

// Levels asked for at 26.
std::string CInetQuoteMarket::Push(const std::string& request, const tagMARKETQUOTE& quote) const
{
    // Unlike in Snapshot, a count of zero stays zero and no levels are written.
    const int nLevels = std::min(int(Le(request, 26, 1)), kMaxLevels);
    uint32_t dwTime = 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        dwTime = m_dwTime;
    }
    std::string bytes;
    PutStock(bytes, quote);
    bytes += char(nLevels);
    bytes += std::string(10, '\0');
    // Turns hhmmss into seconds since midnight: 93500 is 9 * 3600 + 35 * 60 + 0 = 34500.
    Put(bytes, dwTime / 10000 * 3600 + dwTime / 100 % 100 * 60 + dwTime % 100, 4);
    PutDay(bytes, quote);
    Put(bytes, 0, 4);
    PutFloat(bytes, float(quote.dwVolume) * 100.0f * quote.fNow);
    // The fields above end at 79; the padding puts the levels at 99 however many were asked for.
    bytes.resize(99, '\0');
    PutLevels(bytes, quote, nLevels);
    return bytes;
}

} // namespace loopkit
