// The packed field dictionary as the server sends it: any bytes are imported in both forms; what imports in a
// form of version 3 or above is exported again, and that export must import and export to the same bytes. Every
// structure is then read as the XML dictionary target reads it.
#include "fuzz/FuzzInput.h"
#include "fuzz/ix/IxFuzzRead.h"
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

    IxFuzzReadEveryStructure(dict);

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
