#include "SessionManager/DataService_FW/SelfStockLists.h"

#include "SessionManager/Base/JsonRef.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unordered_set>

namespace {

constexpr size_t kMergeLineMax = 14;
constexpr size_t kCappedTailSearch = 18;
constexpr size_t kBuildSlack = 12;

bool EqualsNoCase(const char* lpszText, const char* lpszOther)
{
    return lpszText && strcasecmp(lpszText, lpszOther) == 0;
}

// The text of a zero-terminated field of at most nMax bytes.
std::string FieldText(const std::string& file, size_t nOffset, size_t nMax)
{
    if (nOffset >= file.size())
        return {};
    const char* lpStart = file.data() + nOffset;
    const size_t nRoom = std::min(nMax, file.size() - nOffset);
    return std::string(lpStart, strnlen(lpStart, nRoom));
}

void PutField(std::string& file, size_t nOffset, const std::string& text)
{
    std::fill(file.begin() + static_cast<long>(nOffset),
              file.begin() + static_cast<long>(nOffset + kGroupCodeOffset), '\0');
    const size_t nLength = std::min({text.size(), kGroupFieldMax, strnlen(text.c_str(), text.size())});
    std::memcpy(&file[nOffset], text.data(), nLength);
}

// Calls visit for each "\r\n"-terminated line of the text (without its line end).
template <typename Visit>
void ForEachLine(const std::string& text, Visit visit)
{
    size_t start = 0;
    for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
        visit(std::string_view(text).substr(start, end - start));
        start = end + 2;
    }
}

std::string StripLineEnds(std::string text)
{
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }), text.end());
    return text;
}

// The elements of an array (nothing for any other node).
std::vector<CoreJsonRef> Elements(const CoreJsonRef& node)
{
    std::vector<CoreJsonRef> elements;
    if (node.Type() == JT_ARRAY)
        node.ForEach([&elements](CoreJsonRef& child) { elements.push_back(std::move(child)); });
    return elements;
}

// The pair's element at the index, or a null node.
const CoreJsonRef& ElementAt(const std::vector<CoreJsonRef>& elements, size_t nIndex)
{
    static const CoreJsonRef s_null;
    return nIndex < elements.size() ? elements[nIndex] : s_null;
}

std::string CutAtZero(const std::string& bytes)
{
    return bytes.substr(0, strnlen(bytes.data(), bytes.size()));
}

// A stock line without its line end as the lists read it: blanks and tabs out, split at "#" or after the first
// character. False for a line longer than any the lists write, or one holding a byte no list writes: it would be
// read as a stock no market has.
bool SplitStockLine(std::string_view line, std::string& market, std::string& code)
{
    if (line.size() > kStockLineMax)
        return false;
    std::string kept;
    kept.reserve(line.size());
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == ' ' || c == '\t')
            continue;
        if (byte < 0x20 || byte >= 0x7F)
            return false;
        kept += c;
    }
    if (kept.empty())
        return false;
    const size_t hash = kept.find('#');
    const size_t cut = hash != std::string::npos ? hash : 1;
    market = kept.substr(0, cut);
    code = kept.substr(hash != std::string::npos ? hash + 1 : 1);
    return true;
}

// A market text as the writer writes markets: decimal digits, a "-" allowed, within int's range.
bool MarketNumber(const std::string& text, int& nMarket)
{
    const size_t nDigits = text.size() - (!text.empty() && text[0] == '-' ? 1 : 0);
    if (nDigits == 0 || !std::all_of(text.end() - static_cast<long>(nDigits), text.end(),
                                     [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return false;
    nMarket = static_cast<int>(value);
    return true;
}

// The market and code a stock line reads as, before the writer's checks: the one place a line is split and its
// market read.
bool SplitStockEntry(std::string_view line, int& nMarket, std::string& code)
{
    std::string market;
    return SplitStockLine(line, market, code) && MarketNumber(market, nMarket);
}

// The writer's line (with its line end) of the entry a line reads as; empty when it reads as none.
std::string WriterLine(std::string_view line)
{
    std::string code;
    int nMarket = 0;
    return SplitStockEntry(line, nMarket, code) ? FormatStockLine(nMarket, code.c_str()) : std::string();
}

// Whether the line, blanks and tabs aside, ends with the code, as every line that reads as an entry of that code
// does: a cheap test that spares the reading of nearly every other line.
bool EndsWithCode(std::string_view line, const std::string& code)
{
    size_t nLeft = code.size();
    for (size_t at = line.size(); at > 0 && nLeft > 0; --at) {
        const char c = line[at - 1];
        if (c == ' ' || c == '\t')
            continue;
        if (c != code[nLeft - 1])
            return false;
        --nLeft;
    }
    return nLeft == 0;
}

// Calls visit(line) for each "\r\n"-terminated line before the text's first zero byte, without its line end,
// until visit answers true: the offset of that line, or npos.
template <typename Visit>
size_t FindLine(std::string_view text, Visit visit)
{
    text = text.substr(0, strnlen(text.data(), text.size()));
    size_t start = 0;
    for (size_t end = text.find("\r\n"); end != std::string_view::npos; end = text.find("\r\n", start)) {
        if (visit(text.substr(start, end - start)))
            return start;
        start = end + 2;
    }
    return std::string::npos;
}

} // namespace

bool IsBareName(const char* lpszName)
{
    if (!lpszName || !*lpszName || std::strstr(lpszName, ".."))
        return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(lpszName); *p; ++p)
        if (*p < 0x20 || *p == 0x7F || *p == '/' || *p == '\\' || *p == '*' || *p == '?')
            return false;
    return true;
}

bool IsReservedGroupCode(const char* lpszCode)
{
    return EqualsNoCase(lpszCode, "VOV") || EqualsNoCase(lpszCode, "zjll") || EqualsNoCase(lpszCode, "JY_WDCC") ||
           EqualsNoCase(lpszCode, "hqggzjll");
}

bool IsCappedListCode(const char* lpszCode)
{
    return EqualsNoCase(lpszCode, "zjll") || EqualsNoCase(lpszCode, "hqggzjll");
}

bool IsUnmarkedListCode(const char* lpszCode)
{
    return IsCappedListCode(lpszCode) || EqualsNoCase(lpszCode, "JY_WDCC");
}

size_t GroupRecordCount(const std::string& file)
{
    return file.size() / kGroupRecordSize;
}

std::string GroupRecordName(const std::string& file, size_t nIndex)
{
    return FieldText(file, nIndex * kGroupRecordSize, kGroupCodeOffset);
}

std::string GroupRecordCode(const std::string& file, size_t nIndex)
{
    return FieldText(file, nIndex * kGroupRecordSize + kGroupCodeOffset, kGroupCodeOffset);
}

void SetGroupRecord(std::string& file, size_t nIndex, const std::string& name, const std::string& code)
{
    const size_t nOffset = nIndex * kGroupRecordSize;
    if (file.size() < nOffset + kGroupRecordSize)
        file.resize(nOffset + kGroupRecordSize, '\0');
    PutField(file, nOffset, name);
    PutField(file, nOffset + kGroupCodeOffset, code);
}

long FindGroupRecord(const std::string& file, const std::string& code)
{
    for (size_t i = 0; i < GroupRecordCount(file); ++i)
        if (strcasecmp(GroupRecordCode(file, i).c_str(), code.c_str()) == 0)
            return static_cast<long>(i);
    return -1;
}

std::string FormatStockLine(int nMarket, const char* lpszCode)
{
    const std::string code = lpszCode ? lpszCode : "";
    char line[kStockLineMax + 3]; // with "\r\n" and the terminating zero
    const int nLength = std::snprintf(line, sizeof(line), static_cast<unsigned>(nMarket) > 1 ? "%d#%s\r\n" : "%d%s\r\n",
                                      nMarket, code.c_str());
    // A line cut short would lose its line end and run into the entry after it: too long is no line at all.
    if (nLength < 0 || static_cast<size_t>(nLength) >= sizeof(line))
        return {};
    // What the reader would take from the line must be this entry and no other: a code with a line end in it
    // would be two, one with a blank another code, one with a "#" another market.
    std::string read;
    int nRead = 0;
    if (!SplitStockEntry(std::string_view(line, static_cast<size_t>(nLength) - 2), nRead, read) ||
        nRead != nMarket || read.empty() || read != code)
        return {};
    return line;
}

size_t FindStockLine(const std::string& list, const std::string& line)
{
    if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0)
        return std::string::npos;
    int nMarket = 0;
    std::string code;
    if (!ReadStockEntry(std::string_view(line).substr(0, line.size() - 2), nMarket, code))
        return std::string::npos;
    // By whole entry as the reader reads each line, never by text: "2#600000" is not in "12#600000", and
    // "1 600000" is "1600000".
    return FindLine(list, [&](std::string_view candidate) {
        std::string candidateCode;
        int nCandidate = 0;
        return EndsWithCode(candidate, code) && SplitStockEntry(candidate, nCandidate, candidateCode) &&
               candidateCode == code && nCandidate == nMarket;
    });
}

ListInsert InsertStockLineFront(std::string& list, const std::string& line)
{
    if (FindStockLine(list, line) != std::string::npos)
        return ListInsert::Present;
    if (list.size() > kStockListLimit)
        return ListInsert::Full;
    list.insert(0, line);
    return ListInsert::Added;
}

bool AppendStockLine(std::string& list, const std::string& line)
{
    if (FindStockLine(list, line) != std::string::npos)
        return false;
    list += line;
    return true;
}

bool DeleteStockLine(std::string& list, const std::string& line)
{
    const size_t found = FindStockLine(list, line);
    if (found == std::string::npos)
        return false;
    list.erase(found, list.find("\r\n", found) + 2 - found);
    return true;
}

void TrimCappedList(std::string& list)
{
    if (list.size() < kCappedListSize)
        return;
    const size_t found = list.find("\r\n", list.size() - kCappedTailSearch);
    if (found != std::string::npos)
        list.resize(found + 2);
}

bool EndListWithLineBreak(std::string& list)
{
    if (list.size() <= 1 || list.back() == '\n')
        return false;
    list += "\r\n";
    return true;
}

bool ReadStockEntry(std::string_view line, int& nMarket, std::string& code)
{
    return SplitStockEntry(line, nMarket, code) && !FormatStockLine(nMarket, code.c_str()).empty();
}

bool ReadStockLine(std::string_view line, std::pair<std::string, std::string>& pair)
{
    int nMarket = 0;
    std::string code;
    if (!ReadStockEntry(line, nMarket, code))
        return false;
    pair = {std::to_string(nMarket), std::move(code)};
    return true;
}

bool IsWholeStockLine(std::string_view line)
{
    std::pair<std::string, std::string> pair;
    if (!ReadStockLine(line, pair))
        return false;
    const auto& [market, code] = pair;
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const bool bDigits = !market.empty() && std::all_of(market.begin(), market.end(), isDigit);
    if (line.find('#') != std::string_view::npos)
        return bDigits && !code.empty();
    // The codes of markets 0 and 1 are 6 characters (8 for options): a shorter one may be cut from either.
    const auto isCodeChar = [&isDigit](char c) { return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    return (market == "0" || market == "1") && (code.size() == 6 || code.size() == 8) &&
           std::all_of(code.begin(), code.end(), isCodeChar);
}

bool KeepWholeListLines(std::string& list)
{
    std::string kept;
    kept.reserve(list.size() + list.size() / 8);
    bool bDropped = false;
    // Lines end with "\r\n" as the lists write them, with "\n" alone as other tools write them, or with the file;
    // each is written back with "\r\n". An ended line stays when the list reader reads it as an entry; the last
    // one, which no line end closes, may be an entry cut short ("1600" of "1600000" is not the stock "600" of
    // market 1) and stays only when it has the whole form of an entry.
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\n', start);
        const bool bEnded = end != std::string::npos;
        if (!bEnded)
            end = list.size();
        std::string_view line = std::string_view(list).substr(start, end - start);
        start = end + 1;
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos)
            continue; // an empty line holds no entry
        // Kept in the writer's form only, so that the search, the delete and the merge find it as it reads.
        const std::string entry = !bEnded && !IsWholeStockLine(line) ? std::string() : WriterLine(line);
        if (entry.empty()) {
            bDropped = true;
            continue;
        }
        kept += entry;
    }
    list.swap(kept);
    return bDropped;
}

std::vector<std::pair<std::string, std::string>> ListStockPairs(const std::string& list)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    ForEachLine(CutAtZero(list), [&pairs](std::string_view line) {
        std::pair<std::string, std::string> pair;
        if (ReadStockLine(line, pair))
            pairs.push_back(std::move(pair));
    });
    return pairs;
}

std::string StockPairsJson(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    CoreJsonRef root(JsonApi::JsonVariantNew(nullptr, nullptr, JT_ARRAY));
    for (const auto& [market, code] : pairs) {
        CoreJsonRef pair(JsonApi::JsonVariantNew(nullptr, nullptr, JT_ARRAY));
        CoreJsonRef first(JsonApi::JsonVariantNewString(market.c_str()));
        CoreJsonRef second(JsonApi::JsonVariantNewString(code.c_str()));
        JsonApi::JsonVariantChildAdd(pair.get(), first.get());
        JsonApi::JsonVariantChildAdd(pair.get(), second.get());
        JsonApi::JsonVariantChildAdd(root.get(), pair.get());
    }
    return JsonCompactText(root.get());
}

int CountListStocks(const std::string& list, const std::vector<long>& markets)
{
    int nCount = 0;
    for (const auto& pair : ListStockPairs(list)) {
        const long market = std::atol(pair.first.c_str());
        if (markets.empty() || std::find(markets.begin(), markets.end(), market) != markets.end())
            ++nCount;
    }
    return nCount;
}

bool ParseStockPairs(const char* lpszJson, std::vector<std::pair<int, std::string>>& pairs)
{
    CoreJsonRef root = CoreJsonRef::Parse(lpszJson);
    if (root.Type() != JT_ARRAY)
        return false;
    for (const CoreJsonRef& element : Elements(root)) {
        const auto items = Elements(element);
        pairs.emplace_back(ElementAt(items, 0).Int(), ElementAt(items, 1).String());
    }
    return true;
}

bool ParseMarketList(const char* lpszJson, std::vector<long>& markets)
{
    CoreJsonRef root = CoreJsonRef::Parse(lpszJson);
    if (root.Type() != JT_ARRAY)
        return false;
    for (const CoreJsonRef& element : Elements(root))
        markets.push_back(element.Int());
    return true;
}

bool BuildListFromJson(const char* lpszJson, std::string& list)
{
    CoreJsonRef root = CoreJsonRef::Parse(lpszJson);
    if (root.Type() != JT_ARRAY)
        return false;
    const size_t nJsonLength = std::strlen(lpszJson);
    list.clear();
    for (const CoreJsonRef& element : Elements(root)) {
        const auto items = Elements(element);
        // An element that is no entry is left out: its code could carry a line end, and so a second entry.
        list += FormatStockLine(ElementAt(items, 0).Int(), ElementAt(items, 1).String().c_str());
        if (list.size() + kBuildSlack >= nJsonLength)
            break;
    }
    return true;
}

bool ParseGroupList(const char* lpszJson, std::vector<tagGroupEntry>& groups)
{
    CoreJsonRef root = CoreJsonRef::Parse(lpszJson);
    if (root.Type() != JT_ARRAY)
        return false;
    for (const CoreJsonRef& element : Elements(root)) {
        groups.push_back({element.Member("Name").String(), element.Member("GroupName").String()});
    }
    return true;
}

std::string GroupListJson(const std::vector<tagGroupEntry>& groups)
{
    CoreJsonRef root(JsonApi::JsonVariantNew(nullptr, nullptr, JT_ARRAY));
    for (const auto& group : groups) {
        CoreJsonRef entry(JsonApi::JsonVariantNew(nullptr, nullptr, JT_OBJECT));
        CoreJsonRef name(JsonApi::JsonVariantNewString(group.name.c_str()));
        CoreJsonRef code(JsonApi::JsonVariantNewString(group.code.c_str()));
        JsonApi::JsonVariantChildSetByName(entry.get(), "Name", name.get());
        JsonApi::JsonVariantChildSetByName(entry.get(), "GroupName", code.get());
        JsonApi::JsonVariantChildAdd(root.get(), entry.get());
    }
    return JsonCompactText(root.get());
}

bool MergeSelfStock(const std::string& serverText, std::string& local, bool bMergedAfterUp)
{
    std::string server = CutAtZero(serverText);
    while (!server.empty() && (server.back() == '\r' || server.back() == '\n'))
        server.pop_back();
    server += "\r\n";
    // A zero byte inside the local list would hide the lines appended behind it, so the list is cut there first.
    local = CutAtZero(local);
    EndListWithLineBreak(local);
    std::string localText = local;
    for (size_t at = localText.find("\r\r"); at != std::string::npos; at = localText.find("\r\r", at))
        localText.replace(at, 2, "\r");

    // By whole entry in the writer's form, as the search finds them: "1 600000" from the server is the local
    // "1600000", and a server line that is no entry is not added.
    // The local entries are those the list reader reads: a list edited by hand may end its lines in "\n" alone,
    // and an entry listed there must not be appended a second time.
    std::string localEntries = localText;
    KeepWholeListLines(localEntries);
    std::unordered_set<std::string> keys;
    ForEachLine(localEntries, [&keys](std::string_view line) { keys.insert(std::string(line).append("\r\n")); });
    bool bAdded = false;
    ForEachLine(server, [&](std::string_view line) {
        if (line.size() > kMergeLineMax)
            return;
        const std::string entry = WriterLine(line);
        if (entry.empty() || keys.count(entry))
            return;
        local += entry;
        bAdded = true;
    });
    if (localText.empty())
        return false;
    if (bMergedAfterUp)
        return bAdded || StripLineEnds(localText) != StripLineEnds(server);
    return bAdded;
}

std::string JsonCompactText(__JSONVARIANT* hVariant)
{
    TClibStr text;
    if (!hVariant || !JsonParserApi::JsonToString(hVariant, true, text))
        return {};
    return std::string(static_cast<const char*>(text), static_cast<size_t>(text.GetLength()));
}

std::string GetPriKey(const char* lpszName)
{
    const std::string name = lpszName ? lpszName : "";
    if (name.find('_') != std::string::npos)
        return name;
    if (name == "vov")
        return name + "_1";
    if (name == "blocknew.cfg")
        return name + "_2";
    return name + "_3";
}
