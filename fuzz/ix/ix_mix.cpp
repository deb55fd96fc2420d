// JSONMIX and XMLMIX texts: any bytes are loaded as a request or an answer in either form; what loads is read back
// row by row, written out in both forms (the buffer form of JSON as long as the string form, with its zero) and
// each written text loaded and read again.
#include "fuzz/FuzzInput.h"
#include "fuzz/ix/IxFuzzRead.h"
#include "ix/CIXCommon.h"
#include "rorezavo/collection/clibstr.h"

#include <string>
#include <vector>

namespace {

bool Load(CIXCommon& ds, bool xml, bool request, const std::string& text)
{
    return xml ? ds.LoadFromXMLMIX(request, "M", text.data(), static_cast<unsigned>(text.size()))
               : ds.LoadFromJSONMIX(request, "M", text.data(), static_cast<unsigned>(text.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input(data, size);
    const unsigned char mode = input.byte();
    const bool request = mode & 1;
    const bool xml = mode & 2;
    const std::string text = input.restText();

    CIXCommon ds(nullptr, static_cast<CWtCache*>(nullptr));
    if (!Load(ds, xml, request, text))
        return 0;
    IxFuzzReadAll(ds);

    std::vector<char> out(text.size() * 8 + 65536);
    unsigned int length = static_cast<unsigned>(out.size());
    if (ds.SaveToXMLMIX(request, nullptr, out.data(), length)) {
        FUZZ_CHECK(length < out.size());
        CIXCommon fromXml(nullptr, static_cast<CWtCache*>(nullptr));
        if (fromXml.LoadFromXMLMIX(request, "M", out.data(), length))
            IxFuzzReadAll(fromXml);
    }

    TClibStr json;
    FUZZ_CHECK(ds.SaveToJSONMIX(request, nullptr, json));
    length = static_cast<unsigned>(out.size());
    if (ds.SaveToJSONMIX(request, nullptr, out.data(), length))
        FUZZ_CHECK(length == static_cast<unsigned>(json.GetLength()) && out[length] == 0);
    CIXCommon again(nullptr, static_cast<CWtCache*>(nullptr));
    const std::string first(json.c_str(), static_cast<size_t>(json.GetLength()));
    if (again.LoadFromJSONMIX(request, "M", first.data(), static_cast<unsigned>(first.size())))
        IxFuzzReadAll(again);
    return 0;
}
