// Zip packages as the resource resolver and the upgrade service open them. The first byte chooses preloading; the
// rest is the archive, written to a private file.
//
// What must hold: no read or write outside the buffers; a member never gives more bytes than its announced length;
// a name found once is found again; a miss after a complete walk stays a miss.

#include "SessionManager/LocalServices/CUnzipFileEx.h"

#include "fuzz/FuzzInput.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

const std::string& ArchivePath()
{
    static const std::string path = fuzz::ownFolder("fuzz_zip_reader") + "package.zip";
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const bool preload = in.byte() & 1;
    FILE* file = fopen(ArchivePath().c_str(), "wb");
    if (!file)
        return 0;
    fwrite(in.rest(), 1, in.restSize(), file);
    fclose(file);

    CUnzipFileEx zip;
    if (!zip.Open(ArchivePath().c_str(), preload))
        return 0;
    char comment[64];
    zip.GetGlobalComment(comment, sizeof comment);

    std::vector<std::string> names;
    std::vector<char> buffer(16384);
    int entries = 0;
    for (bool more = zip.GoToFirstFile(); more && entries < 64; more = zip.GoToNextFile(), ++entries) {
        char name[300];
        if (!zip.GetCurrentFileInfo(nullptr, name, sizeof name))
            break;
        names.emplace_back(name);
        if (!zip.OpenCurrentFile())
            continue;
        const uint64_t announced = zip.GetCurrentFileLen();
        uint64_t total = 0;
        int n;
        // A bounded read: packages in the wild are small, and a bomb must not stall the fuzzer.
        while (total < (1u << 22) && (n = zip.ReadCurrentFile(buffer.data(), static_cast<uint32_t>(buffer.size()))) > 0)
            total += static_cast<uint64_t>(n);
        FUZZ_CHECK(total <= announced);
        zip.IsEOF();
        zip.Tell();
        zip.CloseCurrentFile();
    }

    CUnzipFileEx again;
    if (!again.Open(ArchivePath().c_str(), !preload))
        return 0;
    for (const std::string& name : names)
        if (again.LocateFile(name.c_str()))
            FUZZ_CHECK(again.LocateFile(name.c_str()));
    if (!again.LocateFile("\x01missing")) {
        FUZZ_CHECK(!again.LocateFile("\x01missing"));
    }
    again.create_map_file_info();
    return 0;
}
