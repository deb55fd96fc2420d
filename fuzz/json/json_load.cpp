// The JSON document reader. The first byte chooses the source and working code pages; the rest is the text.
//
// What must hold: no read or write outside the input and the tree; a failed load leaves the document empty; a
// loaded tree writes within the size it asks for, and that text loads again; from the second writing on the text
// stays the same (the first may still lose what the reader trims, as spaces around names); and when the documents
// are gone nothing of the variant pool is left in use.

#include "litejson/json.h"

#include "fuzz/FuzzInput.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr unsigned int kCodePages[] = {936, 65001, 1200, 1201};

std::string Save(CJson& doc, bool bCompact, unsigned int nCodePage)
{
    int nNeeded = 0;
    FUZZ_CHECK(doc.SaveJsonMem(bCompact, nullptr, 0, &nNeeded, nCodePage, nCodePage));
    std::vector<unsigned char> buffer(static_cast<size_t>(nNeeded) + 1);
    int nLength = -1;
    FUZZ_CHECK(doc.SaveJsonMem(bCompact, buffer.data(), static_cast<int>(buffer.size()), &nLength, nCodePage, nCodePage));
    FUZZ_CHECK(nLength >= 0 && nLength <= nNeeded);
    return std::string(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(nLength));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const std::uint8_t selector = in.byte();
    const unsigned int nSource = kCodePages[selector % std::size(kCodePages)];
    const unsigned int nWorking = (selector & 0x10) ? 65001 : 936;
    const std::string text = in.restText();
    {
        CJson doc;
        if (!doc.LoadJsonMem(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()),
                             nSource, nWorking)) {
            FUZZ_CHECK(doc.root == nullptr);
        } else {
            const bool bCompact = selector & 0x20;
            std::string saved = Save(doc, bCompact, nWorking);
            CJson again, third;
            FUZZ_CHECK(again.LoadJsonMem(reinterpret_cast<const unsigned char*>(saved.data()),
                                         static_cast<int>(saved.size()), nWorking, nWorking));
            std::string second = Save(again, bCompact, nWorking);
            FUZZ_CHECK(third.LoadJsonMem(reinterpret_cast<const unsigned char*>(second.data()),
                                         static_cast<int>(second.size()), nWorking, nWorking));
            FUZZ_CHECK(Save(third, bCompact, nWorking) == second);
        }
    }
    FUZZ_CHECK(JsonApi::JsonPoolInUse(0) == 0 && JsonApi::JsonPoolInUse(1) == 0 && JsonApi::JsonPoolInUse(2) == 0);
    return 0;
}
