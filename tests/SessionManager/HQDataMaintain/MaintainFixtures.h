/*
 * Lets maintainer records run against values a test sets by hand, and builds the binary requests
 * and answers they parse. FakeOwner answers time, mode and connection questions from its fields
 * and files away timers, sends, subscriptions and notices for later checks. The builders zero a
 * protocol struct, fill the fields that matter and copy its raw bytes into a string; answers put
 * the head first, then the blocks or units, then any attachment. Time stands still until a test
 * changes the owner's clock field.
 */
#pragma once
// A maintainer service stand-in on an injected clock that records what its records send, register and post, and
// builders of the server's quote answers.

#include "SessionManager/HQDataMaintain/CMaintainData.h"
#include "rorezavo/timedate.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace hqtest {

// The records' local clock is China time, as on the machines the quotes are meant for.
inline void UseChinaTime()
{
    // POSIX counts offsets westward, so the minus sign means eight hours ahead of UTC. Without
    // tzset the C library could go on using the zone it had read before.
    setenv("TZ", "CST-8", 1);
    tzset();
}

struct SentJob {
    uint16_t func;
    std::string body;
    int target;
    bool selfSend;
};

class FakeOwner : public IMaintainOwner {
public:
    time_t now = 0;
    int offset = 0;
    int serverType = 0;
    int modeCfg = 0;
    bool sessionDown = false;
    bool sendOk = true;
    uint32_t nextTimer = 1;
    std::map<uint32_t, unsigned> timers; // id -> seconds
    std::vector<SentJob> sent;
    std::vector<std::string> subscribeBodies;
    std::vector<std::string> notices;     // OperType in order
    std::vector<std::string> noticeTexts; // their texts, as handed up

    time_t GetLocalTime() override { return now; }
    int GetTimeOffset() override { return offset; }
    int GetServerType() override { return serverType; }
    int GetMaintainModeCfg() override { return modeCfg; }
    uint32_t RegisterTimer(unsigned nSeconds, kiv::mobile::IMBTimer*) override
    {
        // Ids start at 1, which leaves 0 free as the "none" answer of TimerOf. The timer object
        // itself is not kept, so registering has no effect beyond this entry.
        timers[nextTimer] = nSeconds;
        return nextTimer++;
    }
    void UnRegisterTimer(uint32_t nTimerID) override { timers.erase(nTimerID); }
    bool IsSessionDown() override { return sessionDown; }
    bool SendRedirect(uint16_t nFunc, const void* lpBody, int nLength, int nTarget, bool bSelfSend) override
    {
        // A refused send leaves no trace, so the recorded lists hold accepted sends only. Bodies
        // are copied by length, which keeps the zero bytes of binary requests.
        if (!sendOk)
            return false;
        sent.push_back({nFunc, std::string(static_cast<const char*>(lpBody), static_cast<size_t>(nLength)), nTarget,
                        bSelfSend});
        return true;
    }
    bool SendSubscribe(const char*, const char* lpszBody, int nLength) override
    {
        if (!sendOk)
            return false;
        subscribeBodies.emplace_back(lpszBody, static_cast<size_t>(nLength));
        return true;
    }
    void PostNotify(const char* lpszOperType, const char* lpszText, const char*, int) override
    {
        // Both lists grow together, so the same index gives a notice and its text. A null text
        // becomes an empty string to keep them in step; the type must not be null.
        notices.emplace_back(lpszOperType);
        noticeTexts.emplace_back(lpszText ? lpszText : "");
    }
    // The id of the timer registered with these seconds (the first one), 0 when none.
    uint32_t TimerOf(unsigned seconds) const
    {
        // The map is ordered by id, so among timers with equal seconds the earliest one still
        // registered wins.
        for (const auto& [id, s] : timers)
            if (s == seconds)
                return id;
        return 0;
    }
    int Count(uint16_t func) const
    {
        int n = 0;
        for (const auto& job : sent)
            n += job.func == func;
        return n;
    }
};

// A record with one reference, released at the end of the scope.
struct Record {
    // The AddRef is matched by the single Release in the destructor. A copy of this struct would
    // share that one reference, so pass it by reference.
    Record(FakeOwner& owner, const char* code, int setcode) : p(new CMaintainData(&owner, code, setcode)) { p->AddRef(); }
    ~Record() { p->Release(); }
    CMaintainData* operator->() const { return p; }
    CMaintainData* p;
};

// The time is written as one number, 93500 for 09:35:00; a leading zero would turn the literal
// octal.
inline time_t Clock(int date, int hhmmss)
{
    return MakeTime(date, hhmmss);
}

// A snapshot answer with the snapshot block, optionally the extension block, and `levels` bid/ask levels.
struct Snapshot {
    mp_hqinfo_ans_head head{};
    mp_hqinfo hq{};
    mp_hqinfo_ext ext{};
    bool withExt = true;
    int levels = 5;

    Snapshot(const char* code, int setcode, uint32_t date)
    {
        head.HasHQinfo = 1;
        head.baseinfo.setcode = static_cast<uint16_t>(setcode);
        // The struct starts zeroed and one byte is held back, so the code stays terminated even
        // when it is cut.
        std::strncpy(head.baseinfo.code, code, sizeof(head.baseinfo.code) - 1);
        // The defaults form a consistent quote, with Now 10.2 between Min 9.9 and Max 10.5. Tests
        // change the fields they care about before calling Bytes.
        hq.HQDate = date;
        hq.HQTime = 93000;
        hq.Close = 10;
        hq.Open = 10.1f;
        hq.Max = 10.5f;
        hq.Min = 9.9f;
        hq.Now = 10.2f;
        hq.Volume = 1000;
        hq.Average = 10.15f;
    }
    std::string Bytes() const
    {
        // The flags are set on a copy from withExt and levels at the time of the call, so values
        // put by hand into head.HasExtinfo or head.Bspnum are overridden. Keep levels within 0 to
        // 127 so that the count fits its signed byte.
        mp_hqinfo_ans_head h = head;
        h.HasExtinfo = withExt ? 1 : 0;
        h.Bspnum = static_cast<int8_t>(levels);
        std::string out(reinterpret_cast<const char*>(&h), sizeof(h));
        out.append(reinterpret_cast<const char*>(&hq), sizeof(hq));
        if (withExt)
            out.append(reinterpret_cast<const char*>(&ext), sizeof(ext));
        for (int i = 0; i < levels; ++i) {
            mp_bsp_level level{};
            // Levels move away from the spread: the first is 10.00 bid and 10.30 ask, the fifth
            // 9.96 and 10.34 with volumes 104 and 204.
            level.BuyP = 10.0f - 0.01f * i;
            level.BuyV = 100u + i;
            level.SellP = 10.3f + 0.01f * i;
            level.SellV = 200u + i;
            out.append(reinterpret_cast<const char*>(&level), sizeof(level));
        }
        return out;
    }
};

inline std::string HQReq(const char* code, int setcode)
{
    mp_hqinfo_req req{};
    req.function = HQ_FUNC_HQINFO;
    req.ZQSETCODE = static_cast<uint16_t>(setcode);
    std::strncpy(req.ZQCODE, code, sizeof(req.ZQCODE) - 1);
    req.HasHQinfo = 1;
    return std::string(reinterpret_cast<const char*>(&req), sizeof(req));
}

inline std::string TickReq(const char* code, int setcode, int16_t wantnum, uint8_t attach)
{
    mp_tick_req req{};
    req.function = HQ_FUNC_TICK;
    req.setcode = static_cast<uint16_t>(setcode);
    std::strncpy(req.code, code, sizeof(req.code) - 1);
    req.startxh = 7;
    req.wantnum = wantnum;
    req.has_attachinfo = attach;
    return std::string(reinterpret_cast<const char*>(&req), sizeof(req));
}

// A tick answer of `num` ticks with times 34200 + i and volumes i + 1, and the attachment when asked.
inline std::string TickAns(const char* code, int setcode, int num, bool attach)
{
    mp_tick_ans_head head{};
    head.setcode = static_cast<uint16_t>(setcode);
    std::strncpy(head.code, code, sizeof(head.code) - 1);
    head.has_attachinfo = attach ? 1 : 0;
    // This count is 16 bits wide while num2 carries the full int, so the two agree only up to
    // 32767.
    head.num = static_cast<int16_t>(num);
    head.num2 = num;
    std::string out(reinterpret_cast<const char*>(&head), sizeof(head));
    for (int i = 0; i < num; ++i) {
        mp_tick tick{34200 + i, 10.0f, i + 1, 0, 0};
        out.append(reinterpret_cast<const char*>(&tick), sizeof(tick));
    }
    // The attachment is filled with a nonzero byte, so a test can tell copied bytes from a buffer
    // that was merely zeroed.
    if (attach)
        out.append(sizeof(AttachInfo), '\x5A');
    return out;
}

inline std::string ZSTReq(const char* code, int setcode)
{
    mp_zst_req req{};
    req.function = HQ_FUNC_ZST;
    req.ZQSETCODE = static_cast<uint16_t>(setcode);
    std::strncpy(req.ZQCODE, code, sizeof(req.ZQCODE) - 1);
    return std::string(reinterpret_cast<const char*>(&req), sizeof(req));
}

// A minute answer of `num` units numbered 1..num, price 10 + i/100, volume 10 each.
inline std::string ZSTAns(const char* code, int setcode, int num, bool attach)
{
    mp_zst_ans_head head{};
    head.setcode = static_cast<uint16_t>(setcode);
    std::strncpy(head.code, code, sizeof(head.code) - 1);
    head.has_attachinfo = attach ? 1 : 0;
    head.num = static_cast<int16_t>(num);
    std::string out(reinterpret_cast<const char*>(&head), sizeof(head));
    for (int i = 0; i < num; ++i) {
        // Unit numbers start at 1 but the price step starts at 0, so unit 3 is priced 10.02.
        mp_zst_unit unit{static_cast<uint16_t>(i + 1), 10.0f + i / 100.0f, 10.0f, 10, {1, 2, 3, 4}};
        out.append(reinterpret_cast<const char*>(&unit), sizeof(unit));
    }
    if (attach)
        out.append(sizeof(AttachInfo), '\0');
    return out;
}

// Copying avoids a misaligned read, since fields in the byte string can start anywhere. There is
// no bounds check: offset plus sizeof(T) must lie within the string, and T must be trivially
// copyable.
template <typename T>
T At(const std::string& bytes, size_t offset)
{
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

} // namespace hqtest
