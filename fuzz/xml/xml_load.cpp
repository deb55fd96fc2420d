// The XML document reader, and the INI and JSON imports into a node. The first byte chooses the reader and the
// code page the tree is held in; the rest is the text.
//
// What must hold: no read or write outside the input and the tree; a failed load leaves exactly one empty root
// element; a loaded tree saves (measured, then written into a buffer of exactly the measured size, which the
// written length must fit) and the saved text loads again without harm.

#include "litexml/xml.h"

#include "fuzz/FuzzInput.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr UINT kCodePages[] = {936, 65001, 950, 0};

void saveAndReload(CXML& doc, UINT nCodePage, UINT nConv)
{
    int nNeeded = 0;
    FUZZ_CHECK(doc.SaveXmlMem(nullptr, 0, nNeeded, nCodePage, nConv));
    std::vector<char> buffer(static_cast<size_t>(nNeeded));
    int nLength = 0;
    if (!doc.SaveXmlMem(buffer.data(), nNeeded, nLength, nCodePage, nConv))
        return; // a Unicode conversion that gives nothing
    FUZZ_CHECK(nLength >= 0 && nLength < nNeeded);
    CXML again(nullptr, nCodePage);
    again.LoadXmlMem(buffer.data(), nLength, nCodePage);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const std::uint8_t selector = in.byte();
    const UINT nCodePage = kCodePages[(selector >> 2) % std::size(kCodePages)];
    const std::string text = in.restText();
    CXML doc(nullptr, nCodePage);
    switch (selector % 3) {
    case 0:
        if (!doc.LoadXmlMem(text.data(), static_cast<int>(text.size()), nCodePage)) {
            __HXMLNODE hRoot = doc.GetFirstChildXmlNode(nullptr);
            FUZZ_CHECK(hRoot && !doc.GetNextXmlNode(hRoot) && !doc.GetFirstChildXmlNode(hRoot) &&
                       !doc.GetFirstXmlAttrib(hRoot));
            return 0;
        }
        break;
    case 1:
        doc.LoadFeatureFromJsonMem(doc.GetRoot(), text.data(), static_cast<int>(text.size()));
        break;
    default:
        doc.LoadFeatureFromIniMem(doc.GetRoot(), text.data(), static_cast<int>(text.size()), nCodePage);
        break;
    }
    saveAndReload(doc, nCodePage, (selector & 0x40) ? 65001 : nCodePage);
    return 0;
}
