// Packed texts as the cloud services download them, and GBK texts given to the initials helper. The first byte
// chooses the unpack limit; the rest is the text.
//
// What must hold: no read or write outside the buffers; nothing unpacks beyond the limit; a text that unpacks packs
// and unpacks again to itself; the initials are one per character at most, and the output stays terminated.

#include "SessionManager/Base/ServiceHelpers.h"

#include "fuzz/FuzzInput.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const size_t limit = 1u << (in.byte() % 24);
    std::string text = in.restText();
    text = text.substr(0, strnlen(text.c_str(), text.size()));

    SetZipUnpackLimit(limit);
    TClibStr plain = ChangeZipBase64ToStr(text.c_str());
    FUZZ_CHECK(static_cast<size_t>(plain.GetLength()) <= limit);
    if (!plain.IsEmpty() && strlen(plain) == static_cast<size_t>(plain.GetLength())) {
        SetZipUnpackLimit(static_cast<size_t>(plain.GetLength()));
        TClibStr packed = ChangeStrToZipBase64(plain);
        FUZZ_CHECK(!packed.IsEmpty());
        FUZZ_CHECK(strcmp(ChangeZipBase64ToStr(packed), plain) == 0);
    }

    std::string out(text.size() + 2, 'x');
    GetFirstLetter(text.c_str(), out.data(), static_cast<int64_t>(out.size()));
    FUZZ_CHECK(strlen(out.c_str()) <= text.size());
    return 0;
}
