// The level-2 source's answers as "SetAnsData" hands them in, built into tick, order-queue and push records for a
// request chosen by the first bytes, then overlaid on a stored snapshot and mask.
//
// What must hold: no read or write outside the buffers; the records have the sizes their requests fix.

#include "SessionManager/HQDataMaintain/HQRecords.h"
#include "SessionManager/ProtocolSZSDK2KIV/L2StockCache.h"
#include "SessionManager/ProtocolSZSDK2KIV/L2Translate.h"

#include "fuzz/FuzzInput.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    uint8_t levels = in.byte();
    uint8_t attach = in.byte() & 1;
    int16_t want = static_cast<int16_t>(in.byte());
    std::string text = in.restText();
    text = text.substr(0, strnlen(text.c_str(), text.size()));

    tagL2AnsData ans;
    if (!ParseL2AnsData(text.c_str(), ans))
        return 0;

    mp_tick_req tick{};
    tick.function = HQ_FUNC_TICK;
    tick.setcode = 1;
    std::strcpy(tick.code, "600000");
    tick.wantnum = want;
    tick.has_attachinfo = attach;
    std::string out;
    std::string tickReq(reinterpret_cast<const char*>(&tick), sizeof(tick));
    if (BuildL2TickAns(tickReq, ans.data, out)) {
        int16_t n;
        std::memcpy(&n, out.data() + 29, 2);
        FUZZ_CHECK(out.size() == 39u + 18u * (n > 0 ? n : 1) + (attach ? 120u : 0u));
    }
    FUZZ_CHECK(BuildL2QueueAns(tickReq, ans.data, out) && out.size() == 242);

    mp_hqpush_req push{};
    push.function = HQ_FUNC_PUSHHQ;
    push.setcode = 1;
    std::strcpy(push.code, "600000");
    push.bspnum = levels;
    std::string pushReq(reinterpret_cast<const char*>(&push), sizeof(push));
    IXJsonRef parsed;
    std::string record;
    FUZZ_CHECK(BuildL2PushAns(pushReq, ans.data, record, parsed) && record.size() == 99u + 20u * levels);

    std::string snapshot(96 + 120 + 80 + 20 * (levels % 12), '\0');
    snapshot[0] = 1;
    snapshot[1] = 1;
    snapshot[5] = static_cast<char>(levels % 12);
    std::string mask(94 + 4 * 5, '\0');
    uint32_t bits = 0xFFu << (levels % 24);
    std::memcpy(mask.data(), &bits, 4);
    L2ResetHQInfoByPushHQ(snapshot, record, parsed);
    L2ResetMarkHQ(mask, record, snapshot);
    FUZZ_CHECK(mask.size() == 94 + 4 * 5);
    return 0;
}
