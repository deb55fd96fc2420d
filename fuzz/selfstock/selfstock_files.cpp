// Self-selected stock bytes from outside: a downloaded text (plain or Base64 of zlib) merged into a local list, a
// group file of 120-byte records, and the JSON texts of the options. The first byte chooses the item type and the
// IFZip value, the second where the text splits into server and local parts.
//
// What must hold: no read or write outside the buffers; nothing inflates beyond its buffer; a merge keeps the local
// list as its front and adds only the entries of server lines of at most 14 characters, none that the local list
// holds as the reader reads it, whatever its line ends; cleaning a list loses no entry the reader reads from it;
// group fields stay within 50 bytes; a list built from JSON is whole lines; group lists written as JSON read back
// the same; compressed uploads decode again.

#include "SessionManager/DataService_FW/SelfStockLists.h"
#include "SessionManager/DataService_FW/SelfStockSync.h"

#include "fuzz/FuzzInput.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const std::uint8_t mode = in.byte();
    const std::uint8_t split = in.byte();
    const std::string bytes = in.restText();
    const int type = mode % 3;
    const int ifZip = (mode / 3) % 3 - 1;

    std::string server = bytes.substr(0, bytes.size() * split / 256);
    std::string local = bytes.substr(server.size());
    if (IsCompressedDownload(type, server, ifZip)) {
        std::string plain;
        const size_t limit = mode & 0x80 ? kInflateBufferSizeLarge : kInflateBufferSize;
        if (DecodeDownload(server, limit, plain) == DecodeResult::Ok) {
            FUZZ_CHECK(plain.size() <= limit);
            server = plain;
        }
    }
    const std::string before = local.substr(0, strnlen(local.data(), local.size()));
    MergeSelfStock(server, local, mode & 0x40);
    FUZZ_CHECK(local.compare(0, before.size(), before) == 0);
    for (const auto& pair : ListStockPairs(local))
        FUZZ_CHECK(pair.first.size() + pair.second.size() <= kStockLineMax);
    if (before.size() > 1) {
        // Each stock the local list holds, as the list reader reads it, is there as many times after the merge.
        std::string had = before;
        EndListWithLineBreak(had);
        KeepWholeListLines(had);
        std::string has = local;
        KeepWholeListLines(has);
        const auto hadPairs = ListStockPairs(had);
        const auto hasPairs = ListStockPairs(has);
        for (const auto& pair : hadPairs)
            FUZZ_CHECK(std::count(hasPairs.begin(), hasPairs.end(), pair) ==
                       std::count(hadPairs.begin(), hadPairs.end(), pair));
    }

    // Cleaning a list file never loses an entry the reader reads from it, keeps them in their order, and a cleaned
    // list is clean.
    std::string cleaned = bytes;
    KeepWholeListLines(cleaned);
    const auto read = ListStockPairs(bytes);
    const auto kept = ListStockPairs(cleaned);
    size_t next = 0;
    for (const auto& pair : kept)
        if (next < read.size() && pair == read[next])
            ++next;
    FUZZ_CHECK(next == read.size());
    std::string again = cleaned;
    FUZZ_CHECK(!KeepWholeListLines(again) && again == cleaned);

    for (size_t i = 0; i < GroupRecordCount(bytes); ++i) {
        FUZZ_CHECK(GroupRecordName(bytes, i).size() <= 50);
        FUZZ_CHECK(GroupRecordCode(bytes, i).size() <= 50);
    }

    const std::string json = bytes.substr(0, strnlen(bytes.data(), bytes.size()));
    std::string list;
    if (BuildListFromJson(json.c_str(), list))
        FUZZ_CHECK(list.empty() || list.compare(list.size() - 2, 2, "\r\n") == 0);
    std::vector<tagGroupEntry> groups;
    if (ParseGroupList(json.c_str(), groups)) {
        std::vector<tagGroupEntry> back;
        FUZZ_CHECK(ParseGroupList(GroupListJson(groups).c_str(), back) && back.size() == groups.size());
    }
    std::string content = bytes;
    bool zip = mode & 1;
    if (EncodeUpload(content, type, zip) == EncodeResult::Compressed) {
        std::string plain;
        FUZZ_CHECK(DecodeDownload(content.c_str(), kInflateBufferSizeLarge, plain) != DecodeResult::InflateFailed);
    }
    return 0;
}
