// Server records handed to a maintained stock's stores in any order: snapshot answers, pushes, ticks, minutes,
// K-lines, combined quotes and queues, each followed by the answers handed back out. The first byte chooses the
// store, the second how many bytes of the rest it gets; later records follow.
//
// What must hold: no read or write outside the buffers; a held answer is handed out whole; a cut tick answer is
// exactly 57 + 18 n bytes (+ 120 with the attachment).

#include "SessionManager/HQDataMaintain/CMaintainData.h"
#include "SessionManager/HQDataMaintain/MarketTime.h"

#include "fuzz/FuzzInput.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

class Owner : public IMaintainOwner {
public:
    time_t now = 1'797'000'000; // a trading morning
    int mode = 0;
    time_t GetLocalTime() override { return now; }
    int GetTimeOffset() override { return 0; }
    int GetServerType() override { return 1; }
    int GetMaintainModeCfg() override { return mode; }
    uint32_t RegisterTimer(unsigned, kiv::mobile::IMBTimer*) override { return ++timers; }
    void UnRegisterTimer(uint32_t) override {}
    bool IsSessionDown() override { return false; }
    bool SendRedirect(uint16_t, const void*, int, int, bool) override { return true; }
    bool SendSubscribe(const char*, const char*, int) override { return true; }
    void PostNotify(const char*, const char*, const char*, int) override {}
    uint32_t timers = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    Owner owner;
    owner.mode = (in.byte() % 4) - 1;
    int setcode = in.byte() % 3;
    auto* rec = new CMaintainData(&owner, setcode == 1 ? "688001" : "000001", setcode);
    rec->AddRef();
    std::string rest(reinterpret_cast<const char*>(in.rest()), in.restSize());
    size_t at = 0;
    while (at + 2 <= rest.size()) {
        int which = static_cast<unsigned char>(rest[at]) % 9;
        size_t length = static_cast<unsigned char>(rest[at + 1]) * 8u;
        at += 2;
        length = std::min(length, rest.size() - at);
        std::string record = rest.substr(at, length); // its own buffer, so reads past it are caught
        at += length;
        const char* p = record.data();
        int n = static_cast<int>(record.size());
        switch (which) {
        case 0: rec->SetHQInfo(nullptr, 0, p, n, HQ_FUNC_HQINFO); break;
        case 1: rec->SetPushHQ(p, n, HQ_PUSH_QUOTE); break;
        case 2: rec->SetPushHQ(p, n, HQ_FUNC_PUSHHQ); break;
        case 3: rec->SetTick(p, n, p, n); break;
        case 4: rec->SetZST(p, n, p, n); break;
        case 5: rec->SetFXT(p, n, p, n); break;
        case 6: rec->SetCombHQ(p, n, p, n); break;
        case 7: rec->SetQueue(p, n); break;
        case 8:
            rec->ReSetFlag();
            owner.now += 3;
            break;
        }
        rec->MakeZST(false);
        rec->ChangeKLine();
        std::string out;
        int whole = rec->GetHQInfo(nullptr, out);
        FUZZ_CHECK(whole == static_cast<int>(out.size()));
        rec->GetZST(nullptr, out);
        rec->GetLastFXT(nullptr, out);
        rec->GetCombHQ(nullptr, out);
        rec->GetQueue(out);
        int16_t want = static_cast<int16_t>(n % 300 - 10);
        mp_tick_req req{};
        req.wantnum = want;
        req.has_attachinfo = static_cast<uint8_t>(n & 1);
        std::string all;
        int stored = rec->GetTick(nullptr, 0, all);
        int cut = rec->GetTick(&req, sizeof(req), out);
        if (stored > 0 && cut != stored)
            FUZZ_CHECK(cut == 57 + 18 * want + (req.has_attachinfo ? 120 : 0));
    }
    rec->Release();
    return 0;
}
