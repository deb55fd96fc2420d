/*
 * Translates between the fixed-layout quote records and the JSON of the level-2 source. On the way
 * out BuildL2LocalRequest turns a binary request into JSON that carries the job's number; on the
 * way back ParseL2AnsData recovers that number, and BuildL2Answer uses the function number in the
 * stored request copy to pick the builder of the record. The request copy is needed again at that
 * point, because stock, level count and attachment flag are taken from it and not from the answer.
 * Nothing is shared between calls.
 */
#include "SessionManager/ProtocolSZSDK2KIV/L2Translate.h"

#include "SessionManager/HQDataMaintain/HQRecords.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace JsonApi;

namespace {

// The tick count is stored in a 16-bit field of the answer head, so longer lists are cut to this.
constexpr int kMaxTicks = INT16_MAX;
// Bids and asks share these slots in one array.
constexpr int kQueueSlots = 101;

bool Starts(const char* lpszCode, const char* lpszPrefix)
{
    return std::strncmp(lpszCode, lpszPrefix, std::strlen(lpszPrefix)) == 0;
}

// Like Float and Text below, turns a missing member into a neutral value, so an incomplete answer
// still gives a record with zeros in it.
int Int(const IXJsonRef& item)
{
    return item.HasValue() ? JsonVariantGetIntegerValue(item.Get()) : 0;
}

double Float(const IXJsonRef& item)
{
    return item.HasValue() ? JsonVariantGetFloatValue(item.Get()) : 0.0;
}

std::string Text(const IXJsonRef& item)
{
    return item.HasValue() ? JsonVariantGetStringValue(item.Get(), true) : "";
}

// The elements of an array (an object counts as one element; anything else as none).
std::vector<IXJsonRef> Elements(const IXJsonRef& item)
{
    std::vector<IXJsonRef> out;
    if (!item.HasValue())
        return out;
    enumJSONTYPE type = JsonVariantGetType(item.Get());
    if (type == JT_OBJECT) {
        // IXJsonRef takes over the reference it is given, so a borrowed pointer needs one of its
        // own first.
        JsonVariantAddRef(item.Get());
        out.emplace_back(item.Get());
    } else if (type == JT_ARRAY) {
        int n = item.Count();
        out.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            out.push_back(item.At(i));
    }
    return out;
}

// Splits the decimal digits: 93015 gives 9 * 3600 + 30 * 60 + 15 = 34215. Negative input counts as
// 0.
int SecondsOfHHMMSS(long value)
{
    if (value < 0)
        return 0;
    return static_cast<int>(value / 10000 * 3600 + value / 100 % 100 * 60 + value % 100);
}

// The code field of a request is 22 bytes and need not end in a zero; the 23rd byte holds the
// terminator.
struct RequestStock {
    int16_t setcode;
    char code[23];
};

// Requests start with a 2-byte function number, then 2 bytes of setcode and 22 of code. nMin must
// therefore be at least 26, or the copies would read past the end.
bool ReadStock(const std::string& req, size_t nMin, RequestStock& stock)
{
    if (req.size() < nMin)
        return false;
    std::memcpy(&stock.setcode, req.data() + 2, 2);
    std::memcpy(stock.code, req.data() + 4, 22);
    stock.code[22] = 0;
    return true;
}

} // namespace

bool IsABZs(const char* lpszCode, short nSetcode)
{
    const char* code = lpszCode ? lpszCode : "";
    // The unsigned cast checks both ends of the range at once: 000001 gives -999, which wraps to a
    // huge value and counts as an index, 600000 gives 599000 and does not, 990001 gives 989001 and
    // does. An empty code reads as 0 and so counts as an index here.
    if (nSetcode == 1)
        return code[0] == '8' || static_cast<unsigned long>(std::atol(code) - 1000) >= 989000UL;
    if (nSetcode == 0)
        return Starts(code, "39");
    return false;
}

int GetXSFlag(short nSetcode, const char* lpszCode)
{
    if (!lpszCode || !*lpszCode)
        return 0;
    // Must come before the prefix rules: Shanghai 995000 is an index and gets 2, though the rule
    // for a leading 9 below would give it 3.
    if (IsABZs(lpszCode, nSetcode))
        return 2;
    if (nSetcode == 0 && Starts(lpszCode, "131"))
        return 3;
    if (nSetcode == 1 && ((lpszCode[0] == '9' && std::atoi(lpszCode) <= 998999) || Starts(lpszCode, "201") ||
                          Starts(lpszCode, "202")))
        return 3;
    // These prefixes hold for every setcode; 510050 matches "5" and gets 3, while 600000 matches
    // none and gets 2.
    for (const char* prefix : {"42", "15", "16", "17", "18", "5", "03", "08"})
        if (Starts(lpszCode, prefix))
            return 3;
    return 2;
}

bool IsL2Eligible(int nTarget, int nSetcode, const char* lpszCode)
{
    // The same wrap-around as in IsABZs keeps out numbers below 1000, including text without
    // digits, which reads as 0. Unlike there, a leading 8 does not matter.
    return nTarget == 4 && nSetcode == 1 && lpszCode &&
           static_cast<unsigned>(std::atoi(lpszCode) - 1000) < 989000U;
}

std::string BuildL2LocalRequest(uint16_t nFunc, uint64_t nJobID, const std::string& req)
{
    RequestStock stock;
    IXJsonRef root(JsonVariantNew(nullptr, nullptr, JT_OBJECT));
    IXJsonRef data(JsonVariantNew(nullptr, nullptr, JT_OBJECT));
    // Takes over the reference of the value passed in and drops it once the value is attached to
    // the object, so callers pass new values without releasing them.
    auto put = [](const IXJsonRef& obj, const char* key, __JSONVARIANT* value) {
        IXJsonRef held(value);
        JsonVariantChildSetByName(obj.Get(), key, held.Get());
    };
    if (nFunc == HQ_FUNC_TICK) {
        mp_tick_req tick;
        if (!ReadRecord(req.data(), static_cast<int>(req.size()), 0, tick) || !ReadStock(req, sizeof(tick), stock))
            return "";
        put(data, "setcode", JsonVariantNewInteger(stock.setcode));
        put(data, "code", JsonVariantNewString(stock.code));
        put(data, "ldate", JsonVariantNewInteger(tick.ldate));
        put(data, "startxh", JsonVariantNewInteger(tick.startxh));
        put(data, "wantnum", JsonVariantNewInteger(tick.wantnum));
        put(data, "has_attachinfo", JsonVariantNewInteger(tick.has_attachinfo));
    } else if (nFunc == HQ_FUNC_QUEUE) {
        if (!ReadStock(req, 26, stock))
            return "";
        put(data, "setcode", JsonVariantNewInteger(stock.setcode));
        put(data, "code", JsonVariantNewString(stock.code));
    } else if (nFunc == HQ_FUNC_PUSHHQ) {
        if (!ReadStock(req, sizeof(mp_hqpush_req), stock))
            return "";
        put(data, "setcode", JsonVariantNewInteger(stock.setcode));
        put(data, "code", JsonVariantNewString(stock.code));
        // Byte 26, right after the code, is the number of price levels wanted; BuildL2PushAns
        // reads the same byte when the answer comes.
        put(data, "has_bspnum", JsonVariantNewInteger(static_cast<uint8_t>(req[26])));
    } else {
        return "";
    }
    put(root, "FuncID", JsonVariantNewInteger(nFunc));
    // data keeps its own reference to the end of the function, and put drops one, so an extra one
    // is needed here.
    JsonVariantAddRef(data.Get());
    put(root, "Data", data.Get());
    // Written as unsigned, because ParseL2AnsData refuses a number with a minus sign.
    put(root, "JobID", JsonVariantNewUnsignedInteger64(nJobID));
    TClibStr text;
    JsonVariantToBuffer(root.Get(), text);
    return text.c_str();
}

bool ParseL2AnsData(const char* lpszText, tagL2AnsData& out)
{
    if (!lpszText)
        return false;
    IXJsonRef root(JsonVariantFromBuffer(lpszText, 936, 936));
    if (!root || JsonVariantGetType(root.Get()) != JT_OBJECT)
        return false;
    IXJsonRef job = root.Member("JobID");
    // Read as text because Int would cut a 64-bit number down to an int.
    std::string id = Text(job);
    char* end = nullptr;
    unsigned long long value = std::strtoull(id.c_str(), &end, 10);
    // The whole text must be a number, so "12x" is refused. strtoull accepts a minus sign and
    // wraps the value, hence the separate test. A bad number does not fail the call; callers must
    // look at bHasJobID.
    out.bHasJobID = !id.empty() && end && *end == 0 && id[0] != '-';
    out.nJobID = out.bHasJobID ? value : 0;
    out.nFuncID = Int(root.Member("FuncID"));
    out.data = root.Member("Data");
    return true;
}

bool BuildL2TickAns(const std::string& req, const IXJsonRef& data, std::string& out)
{
    mp_tick_req tick;
    if (!ReadRecord(req.data(), static_cast<int>(req.size()), 0, tick))
        return false;
    std::vector<IXJsonRef> items = Elements(data);
    // The newest ticks come first in the source's list, so the cut drops the oldest.
    int n = static_cast<int>(std::min<size_t>(items.size(), kMaxTicks));
    bool attach = tick.has_attachinfo != 0;
    // One tick slot is reserved even when there are no ticks, and the attachment comes after it.
    // The same size expression gives the attachment's offset below, so the two must change
    // together.
    out.assign(sizeof(mp_tick_ans_head) + sizeof(mp_tick) * std::max(n, 1) + (attach ? sizeof(AttachInfo) : 0), '\0');
    mp_tick_ans_head head{};
    head.setcode = tick.setcode;
    std::memcpy(head.code, tick.code, sizeof(head.code));
    head.has_attachinfo = tick.has_attachinfo;
    head.num = static_cast<int16_t>(n);
    head.startxh = tick.startxh;
    head.num2 = n;
    WriteRecord(out.data(), 0, head);
    for (int k = 0; k < n; ++k) {
        // Turns the order round so that the record runs from oldest to newest: with 3 items, k = 0
        // takes item 2.
        const IXJsonRef& src = items[static_cast<size_t>(n - 1 - k)]; // the source lists the newest first
        mp_tick t{};
        // The last two digits are below the second and are cut first: 9301500 becomes 93015, which
        // is 34215 seconds.
        t.Time = SecondsOfHHMMSS(Int(src.Member("transactionTime")) / 100);
        t.Price = static_cast<float>(Float(src.Member("transactionPrice")));
        t.Volume = FloatToInt32(Float(src.Member("singleVolume")));
        std::string status = Text(src.Member("transactionStatus"));
        // 0 marks "B", 1 marks "S", and -1 stands for any other or missing status.
        t.Flag = static_cast<int16_t>(status == "B" ? 0 : status == "S" ? 1 : -1);
        WriteRecord(out.data(), static_cast<int>(sizeof(mp_tick_ans_head) + sizeof(mp_tick) * k), t);
    }
    if (attach) {
        // One byte longer than the field, which leaves room for a terminator before the text
        // functions use it.
        char code[sizeof(tick.code) + 1];
        FieldText(tick.code, code);
        size_t at = sizeof(mp_tick_ans_head) + sizeof(mp_tick) * std::max(n, 1);
        out[at + offsetof(AttachInfo, XSFlag)] = static_cast<char>(GetXSFlag(static_cast<short>(tick.setcode), code));
        out[at + offsetof(AttachInfo, AmountVolume)] = IsABZs(code, static_cast<short>(tick.setcode)) ? 0 : 1;
    }
    return true;
}

// Bids first, asks in the room that is left; the counts say what was stored.
bool BuildL2QueueAns(const std::string& req, const IXJsonRef& data, std::string& out)
{
    RequestStock stock;
    if (!ReadStock(req, 26, stock))
        return false;
    mp_queue_ans queue{};
    queue.setcode = stock.setcode;
    std::memcpy(queue.code, stock.code, sizeof(queue.code));
    IXJsonRef buyList = data.Member("buyList");
    IXJsonRef sellList = data.Member("sellList");
    std::vector<IXJsonRef> bidLists = Elements(buyList);
    std::vector<IXJsonRef> askLists = Elements(sellList);
    // The bids come from the first entry of buyList and the asks from the last entry of sellList.
    // Each list is tested first because front and back are undefined on an empty vector.
    std::vector<IXJsonRef> bids, asks;
    if (!bidLists.empty())
        bids = Elements(bidLists.front().Member("QUANTITY_"));
    if (!askLists.empty())
        asks = Elements(askLists.back().Member("QUANTITY_"));
    int nb = static_cast<int>(std::min<size_t>(bids.size(), kQueueSlots));
    // Bids take their slots first: 80 bids and 60 asks store 80 and 21, and 101 or more bids leave
    // no room for asks.
    int ns = static_cast<int>(std::min<size_t>(asks.size(), static_cast<size_t>(kQueueSlots - nb)));
    for (int i = 0; i < nb; ++i)
        queue.quantity[i] = static_cast<uint16_t>(Int(bids[static_cast<size_t>(i)]) / 100);
    // Asks follow directly after the last bid, so a reader finds the first one at index buy1num.
    for (int i = 0; i < ns; ++i)
        queue.quantity[nb + i] = static_cast<uint16_t>(Int(asks[static_cast<size_t>(i)]) / 100);
    queue.buy1num = static_cast<uint16_t>(nb);
    queue.sell1num = static_cast<uint16_t>(ns);
    out.assign(reinterpret_cast<const char*>(&queue), sizeof(queue));
    return true;
}

bool BuildL2PushAns(const std::string& req, const IXJsonRef& data, std::string& out, IXJsonRef& parsedData)
{
    RequestStock stock;
    if (!ReadStock(req, sizeof(mp_hqpush_req), stock))
        return false;
    // Read as unsigned so that counts above 127 do not turn negative and spoil the size computed
    // below.
    int wanted = static_cast<uint8_t>(req[26]);
    if (data.HasValue() && JsonVariantGetType(data.Get()) == JT_STRING)
        parsedData = IXJsonRef(JsonVariantFromBuffer(JsonVariantGetStringValue(data.Get(), true), 936, 936));
    else if (data.HasValue()) {
        JsonVariantAddRef(data.Get());
        parsedData = IXJsonRef(data.Get());
    }
    const IXJsonRef& snap = parsedData;

    // Sized for the levels wanted, not those found; unused ones stay zero at the end.
    out.assign(sizeof(mp_hqpush_ans) + sizeof(mp_bsp_level) * static_cast<size_t>(wanted), '\0');
    mp_hqpush_ans push{};
    push.setcode = stock.setcode;
    std::memcpy(push.code, stock.code, sizeof(push.code));
    std::string datetime = Text(snap.Member("datetime"));
    // The last six characters are the time: a text ending in "093015" gives 34215. A shorter text
    // leaves the time at 0.
    if (datetime.size() >= 6)
        push.TimeOfDay = SecondsOfHHMMSS(std::atol(datetime.substr(datetime.size() - 6).c_str()));
    push.Close = static_cast<float>(Float(snap.Member("preClosePrice")));
    push.Open = static_cast<float>(Float(snap.Member("openPrice")));
    push.Max = static_cast<float>(Float(snap.Member("highPrice")));
    push.Min = static_cast<float>(Float(snap.Member("lowPrice")));
    push.Now = static_cast<float>(Float(snap.Member("lastPrice")));
    push.Volume = static_cast<uint32_t>(FloatToInt32(Float(snap.Member("volume"))));
    push.RestVol = 0;
    push.Amount = static_cast<float>(Float(snap.Member("amount")));
    push.OpenInterest = FloatToInt32(Float(snap.Member("openInterest")));
    push.AfterHoursVolume = static_cast<float>(Float(snap.Member("afterHoursVolume")));

    std::vector<IXJsonRef> buyPrices = Elements(snap.Member("buyPrices"));
    std::vector<IXJsonRef> buyVolumes = Elements(snap.Member("buyVolumes"));
    std::vector<IXJsonRef> sellPrices = Elements(snap.Member("sellPrices"));
    std::vector<IXJsonRef> sellVolumes = Elements(snap.Member("sellVolumes"));
    int nb = static_cast<int>(buyPrices.size());
    int ns = static_cast<int>(sellPrices.size());
    int levels = 0;
    // The deeper side decides, up to the number wanted: 10 wanted with 3 bids and 5 asks gives 5
    // levels, the last two with a zero bid.
    if (wanted && nb > 0)
        levels = std::min(wanted, std::max(nb, ns));
    // Gives 0 outside the list, so a volume list shorter than its price list does no harm.
    auto at = [](const std::vector<IXJsonRef>& v, int i) { return i >= 0 && i < static_cast<int>(v.size()) ? Float(v[static_cast<size_t>(i)]) : 0.0; };
    for (int k = 0; k < levels; ++k) {
        mp_bsp_level level{};
        if (k < nb) { // the source lists bids from the farthest to the best
            level.BuyP = static_cast<float>(at(buyPrices, nb - 1 - k));
            level.BuyV = static_cast<uint32_t>(FloatToInt32(at(buyVolumes, nb - 1 - k)));
        }
        if (k < ns) {
            level.SellP = static_cast<float>(at(sellPrices, k));
            level.SellV = static_cast<uint32_t>(FloatToInt32(at(sellVolumes, k)));
        }
        WriteRecord(out.data(), static_cast<int>(sizeof(mp_hqpush_ans) + sizeof(mp_bsp_level) * k), level);
    }
    // The count says what was filled, not what was wanted, because L2ResetHQInfoByPushHQ copies
    // levels by it. The head is written last, once this is known.
    push.has_bspnum = static_cast<uint8_t>(levels);
    WriteRecord(out.data(), 0, push);
    return true;
}

bool BuildL2Answer(int nFuncID, const std::string& req, const IXJsonRef& data, std::string& out,
                   IXJsonRef& parsedData)
{
    uint16_t func = 0;
    if (req.size() < sizeof(func))
        return false;
    // Copied out because the bytes of a string need not be aligned for a 16-bit read.
    std::memcpy(&func, req.data(), sizeof(func));
    if (func != nFuncID)
        return false;
    switch (func) {
    case HQ_FUNC_TICK: return BuildL2TickAns(req, data, out);
    case HQ_FUNC_QUEUE: return BuildL2QueueAns(req, data, out);
    // Only this builder sets parsedData; for the other two functions it stays as the caller passed
    // it.
    case HQ_FUNC_PUSHHQ: return BuildL2PushAns(req, data, out, parsedData);
    default: return false;
    }
}
