// The packed field dictionary as the server sends it: any bytes are imported in both forms; what imports in a
// form of version 3 or above is exported again, and that export must import and export to the same bytes. Every structure's field list is then taken
// with and without the mapper and put through its extensible rule.
#include "fuzz/FuzzInput.h"
#include "ix/CIXDict.h"

#include <algorithm>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input(data, size);
    const bool headless = input.byte() & 1;
    std::vector<std::uint8_t> bytes(input.rest(), input.rest() + input.restSize());

    CIXDict dict;
    unsigned int used = 0;
    const bool imported = dict.ImportFromBuf(bytes.empty() ? nullptr : bytes.data(),
                                             static_cast<unsigned>(bytes.size()), headless, 0, used);
    FUZZ_CHECK(used <= bytes.size());
    if (!imported)
        return 0;

    tagFIELDREF refs[128];
    unsigned short idxs[128];
    tagFIELDINFO infos[128] = {};
    for (int s = 0; s < dict.m_aStructInfos.m_nCount; ++s) {
        const unsigned short id = dict.m_aStructInfos[s].m_wStructID;
        for (bool mapper : {false, true}) {
            unsigned short count = 0;
            if (dict.GetStructInfoWithMap(id, 128, refs, idxs, count, mapper)) {
                FUZZ_CHECK(count <= 128);
                dict.RemapStructInfo(id, 128, refs, idxs, infos, count);
                FUZZ_CHECK(count <= 128);
            }
        }
    }

    // Versions below 3 flatten structure fields into common ones, which a second import may order differently.
    const unsigned short format = dict.m_wFormat;
    if (headless || (format & 0x0F) < 3)
        return 0;
    std::vector<std::uint8_t> out(bytes.size() + 64);
    unsigned int written = 0;
    if (!dict.ExportToBuf(out.data(), static_cast<unsigned>(out.size()), format, 0, written))
        return 0;
    CIXDict again;
    FUZZ_CHECK(again.ImportFromBuf(out.data(), written, false, 0));
    std::vector<std::uint8_t> second(out.size());
    unsigned int secondWritten = 0;
    FUZZ_CHECK(again.ExportToBuf(second.data(), static_cast<unsigned>(second.size()), format, 0, secondWritten));
    FUZZ_CHECK(secondWritten == written);
    FUZZ_CHECK(std::equal(out.begin(), out.begin() + written, second.begin()));
    return 0;
}
