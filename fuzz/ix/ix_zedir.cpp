// ZEDIR texts from the trading jobs: any bytes are loaded as a request or an answer; what loads is read back row
// by row, written out again in the same form and loaded once more.
#include "fuzz/FuzzInput.h"
#include "fuzz/ix/IxFuzzRead.h"
#include "ix/CIXCommon.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input(data, size);
    const bool request = input.byte() & 1;
    const std::string text = input.restText();

    CIXCommon ds(nullptr, static_cast<CWtCache*>(nullptr));
    if (!ds.LoadFromZEDIR(request, "Z", text.data(), static_cast<unsigned>(text.size())))
        return 0;
    IxFuzzReadAll(ds);
    std::vector<char> out(text.size() * 4 + 4096);
    unsigned int length = static_cast<unsigned>(out.size());
    if (!ds.SaveToZEDIR(request, nullptr, out.data(), length))
        return 0;
    FUZZ_CHECK(length < out.size() && out[length] == 0);
    CIXCommon again(nullptr, static_cast<CWtCache*>(nullptr));
    if (again.LoadFromZEDIR(request, "Z", out.data(), length))
        IxFuzzReadAll(again);
    return 0;
}
