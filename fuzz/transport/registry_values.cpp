// The registry's readers on a registry file made from the input, and key selection by a selector taken from
// the input. The input is the file's text up to the first NUL byte, then a selector text, then a script of
// reads (entry number, wanted length).
//
// What must hold: every read stays within a buffer of exactly its size; a byte value that decodes re-encodes to the
// stored text (upper case); a structure read either decodes to exactly its length or yields the zero default; a
// text array joins back to the stored text; key selection writes nothing past its capacity and returns sorted keys.

#include "clibmiscadv/fileadv.h"
#include "clibmiscadv/registry.h"
#include "rorezavo/clibdebug.h"

#include "fuzz/core/CoreFuzz.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string Upper(std::string text)
{
    for (char& ch : text)
        ch = char(toupper(static_cast<unsigned char>(ch)));
    return text;
}

std::string Hex(const BYTE* p, size_t n)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        text += kDigits[p[i] >> 4];
        text += kDigits[p[i] & 0xF];
    }
    return text;
}

void CheckKeys(const std::string& spec, fuzz::Input& in)
{
    std::vector<DWORD> keys;
    for (int i = 0; i < 8; ++i)
        keys.push_back(in.byte() % 40);
    const int nCapacity = in.byte() % 10;
    std::vector<DWORD> output(size_t(nCapacity) + 1, 0xDEADBEEF);
    const int nResult = EnumDwordKeyToArray(spec.c_str(), 'T', keys.data(), int(keys.size()), output.data(), nCapacity);
    FUZZ_CHECK(nResult >= -1 && nResult <= nCapacity);
    FUZZ_CHECK(output[size_t(nCapacity)] == 0xDEADBEEF);
    if (nResult > 0 && spec.rfind('*', 0) != 0)
        FUZZ_CHECK(std::is_sorted(output.begin(), output.begin() + nResult));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const std::string file = fuzz::takeText(in, 65536);
    const std::string spec = fuzz::takeText(in, 4096);
    fuzz::ScratchFolder folder;
    if (!folder.valid())
        return 0;
    clibSetSwapDir(folder.dir().c_str());
    CRegistry registry;
    registry.SetRegistryKey("Fuzz/Registry");
    std::ofstream(std::string(registry.GetRegistryFile()), std::ios::binary) << file;

    CheckKeys(spec, in);
    static const char* const kEntries[] = {"a", "b", "c", "SKEY-1-2", "list"};
    while (in.restSize() >= 2) {
        const char* lpszEntry = kEntries[in.byte() % 5];
        const UINT nWanted = in.byte() % 64;
        const std::string stored = registry.clibGetProfileString("S", lpszEntry, "").c_str();
        FUZZ_CHECK(stored.size() < 16384);

        TArrayByte bytes;
        if (registry.GetProfileBinary("S", lpszEntry, bytes))
            FUZZ_CHECK(Hex(bytes.GetData(), size_t(bytes.GetSize())) == Upper(stored));
        std::vector<BYTE> buffer(nWanted);
        const UINT nGot = registry.GetProfileBinary("S", lpszEntry, buffer.data(), nWanted);
        FUZZ_CHECK(nGot <= nWanted);
        if (nGot > 0)
            FUZZ_CHECK(Hex(buffer.data(), nGot) == Upper(stored));
        std::vector<BYTE> structure(nWanted, 0x77);
        if (registry.GetProfileStruct("S", lpszEntry, structure.data(), nWanted, nullptr))
            FUZZ_CHECK(Hex(structure.data(), nWanted) == Upper(stored));
        else
            FUZZ_CHECK(std::all_of(structure.begin(), structure.end(), [](BYTE b) { return b == 0; }));

        TArrayStr texts;
        registry.GetProfileStringArray("S", lpszEntry, texts);
        std::string joined;
        for (int i = 0; i < texts.GetSize(); ++i)
            joined += (i ? ";" : "") + std::string(texts[i].c_str());
        FUZZ_CHECK(joined == stored);
    }
    return 0;
}
