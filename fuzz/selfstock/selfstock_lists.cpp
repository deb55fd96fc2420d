// The self-selected lists' one search, add and delete ("ExistVOV", "AddVOV", "AddVovArr", "DelVOV" on a list's
// bytes) over any list and any entry. The first byte chooses how the market is read, then come the market, the
// code's length and the code; the rest is the list.
//
// What must hold: an entry has a line only when that line reads back as it alone; the search answers yes exactly
// when the reader reads the entry from the list, and then at the start of a whole line that reads as it; a delete
// removes exactly that whole line and nothing else; an addition adds exactly the one entry, or nothing when it is
// listed; the cleaner keeps every line in the writer's form.

#include "SessionManager/DataService_FW/SelfStockLists.h"

#include "fuzz/FuzzInput.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The entry's lines, markets 0 to 79 most of the time: those whose numbers end in another's.
int Market(fuzz::Input& in, std::uint8_t mode)
{
    return mode & 0x80 ? static_cast<int>(in.u32()) : in.byte() % 80;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const std::uint8_t mode = in.byte();
    const int market = Market(in, mode);
    std::string code;
    for (std::uint8_t n = in.byte() % 24; n > 0 && in.restSize() > 0; --n)
        code += static_cast<char>(in.byte());
    code = std::string(code.c_str()); // as the options pass it
    const std::string list = in.restText();

    const std::string line = FormatStockLine(market, code.c_str());
    if (!line.empty()) {
        int nRead = -1;
        std::string read;
        FUZZ_CHECK(line.find("\r\n") == line.size() - 2);
        FUZZ_CHECK(ReadStockEntry(std::string_view(line).substr(0, line.size() - 2), nRead, read));
        FUZZ_CHECK(nRead == market && read == code);
    }
    const std::pair<std::string, std::string> entry{std::to_string(market), code};
    const Pairs pairs = ListStockPairs(list);
    const auto listedAt = std::find(pairs.begin(), pairs.end(), entry);
    const bool listed = !line.empty() && listedAt != pairs.end();

    // Exists: a whole line that reads as the entry, and only when the reader reads it.
    const size_t at = FindStockLine(list, line);
    FUZZ_CHECK((at != std::string::npos) == listed);
    size_t end = std::string::npos;
    if (listed) {
        FUZZ_CHECK(at == 0 || list[at - 1] == '\n');
        end = list.find("\r\n", at);
        std::pair<std::string, std::string> found;
        FUZZ_CHECK(end != std::string::npos && ReadStockLine(std::string_view(list).substr(at, end - at), found));
        FUZZ_CHECK(found == entry);
    }

    // Delete: exactly that whole line, nothing else.
    std::string deleted = list;
    FUZZ_CHECK(DeleteStockLine(deleted, line) == listed);
    if (listed) {
        FUZZ_CHECK(deleted == list.substr(0, at) + list.substr(end + 2));
        Pairs left = pairs;
        left.erase(left.begin() + (listedAt - pairs.begin()));
        FUZZ_CHECK(ListStockPairs(deleted) == left);
    } else {
        FUZZ_CHECK(deleted == list);
    }

    // The cleaner keeps lines in the writer's form only: each one is the line of the entry it reads as.
    std::string clean = list;
    const bool bDropped = KeepWholeListLines(clean);
    size_t start = 0;
    for (size_t lineEnd = clean.find("\r\n"); lineEnd != std::string::npos; lineEnd = clean.find("\r\n", start)) {
        int nMarket = 0;
        std::string stock;
        FUZZ_CHECK(ReadStockEntry(std::string_view(clean).substr(start, lineEnd - start), nMarket, stock));
        FUZZ_CHECK(FormatStockLine(nMarket, stock.c_str()) == clean.substr(start, lineEnd + 2 - start));
        start = lineEnd + 2;
    }
    FUZZ_CHECK(start == clean.size());

    if (line.empty())
        return 0;
    // Add at the front: the one entry, or nothing.
    std::string front = list;
    const ListInsert inserted = InsertStockLineFront(front, line);
    if (listed) {
        FUZZ_CHECK(inserted == ListInsert::Present && front == list);
    } else if (list.size() > kStockListLimit) {
        FUZZ_CHECK(inserted == ListInsert::Full && front == list);
    } else {
        FUZZ_CHECK(inserted == ListInsert::Added && front == line + list);
        Pairs more{entry};
        more.insert(more.end(), pairs.begin(), pairs.end());
        FUZZ_CHECK(ListStockPairs(front) == more);
    }
    // Add at the end of a list of whole lines, as the service keeps them.
    if (!bDropped && clean == list) {
        std::string back = list;
        FUZZ_CHECK(AppendStockLine(back, line) == !listed);
        Pairs more = pairs;
        if (!listed)
            more.push_back(entry);
        FUZZ_CHECK(back == (listed ? list : list + line));
        FUZZ_CHECK(ListStockPairs(back) == more);
    }
    return 0;
}
