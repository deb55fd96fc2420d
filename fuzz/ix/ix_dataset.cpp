// A received dataset text: any bytes are opened in one of the read modes (with or without a dictionary, in
// hex-escape mode or not); the return line is read and every row and value walked and decoded under every switch.
// Nothing may be read outside the text, and every offset a reader gives must lie inside the used bytes.
#include "fuzz/FuzzInput.h"
#include "ix/CIXCommon.h"

#include <vector>

namespace {

CIXDict& Dictionary()
{
    static CIXDict dict;
    static bool filled = [] {
        tagFIELDINFO fields[3] = {};
        for (int i = 0; i < 3; ++i) {
            fields[i].FieldID = static_cast<uint16_t>(i + 1);
            fields[i].DataType = 10;
        }
        dict.RegisterFieldInfos(fields, 3, false);
        const unsigned short ids[] = {1, 2, 3};
        dict.RegisterStruct(10, ids, 3, false);
        return true;
    }();
    (void)filled;
    return dict;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input(data, size);
    const std::uint8_t selector = input.byte();
    // An exact-size copy, so that the address sanitizer sees any read past the text.
    std::vector<unsigned char> text(input.rest(), input.rest() + input.restSize());
    unsigned char* bytes = text.empty() ? nullptr : text.data();
    const unsigned int length = static_cast<unsigned int>(text.size());

    CIXCommon ds((selector & 1) ? &Dictionary() : nullptr, static_cast<CWtCache*>(nullptr));
    bool opened = false;
    switch ((selector >> 1) & 3) {
    case 0:
        opened = ds.CreateStructToNodeRead(static_cast<unsigned short>(10), bytes, length);
        break;
    case 1:
        opened = ds.CreateStructToHostRead(static_cast<unsigned short>(10), bytes, length);
        break;
    case 2:
        opened = ds.CreateStructNaked(bytes, length);
        break;
    default:
        opened = ds.CreateStructAs("10", bytes, length, length, IXTODO_READ | IXTODO_HEXESCAPE, 0x20);
        break;
    }
    if (!opened)
        return 0;

    char field[300];
    ds.GetReturnNo();
    ds.GetTotalReturn();
    ds.GetErrmsg(field, sizeof(field));
    ds.GetCookies(field, sizeof(field));
    ds.GetNextPageId(field, sizeof(field));
    const unsigned int used = ds.GetUsedBufferLenNoNil();
    FUZZ_CHECK(used <= length);
    FUZZ_CHECK(ds.OffsetOfEndOfContent() <= used);
    if (const unsigned char* attach = ds.GetAttachPtr())
        FUZZ_CHECK(attach > bytes && attach + ds.GetAttachLen() <= bytes + used);
    ds.GetContentPtr();
    FUZZ_CHECK(ds.GetContentLen() <= used);
    ds.GetContentLineNum();

    const unsigned short fields = ds.GetFieldNum();
    std::vector<unsigned char> value(65535);
    int rows = 0;
    for (bool more = ds.MoveToLine(1); more && rows < 4096; more = ds.MoveNext(), ++rows) {
        for (unsigned short p = 0; p <= fields && p < 130; ++p) {
            unsigned int start = 0;
            unsigned int end = 0;
            if (!ds.FindFieldByPhyIndex(p, &start, &end, IX_NOLINE))
                continue;
            FUZZ_CHECK(start <= end && end < used);
            for (int mask = 0; mask < 8; ++mask) {
                unsigned short out = 0;
                ds.IXDecode(reinterpret_cast<const char*>(bytes + start), end - start, mask & 1, mask & 2, mask & 4,
                            value.data(), static_cast<unsigned short>(value.size()), out);
            }
        }
    }
    return 0;
}
