#include "SessionManager/DataService_FW/SelfStockLists.h"

#include "SessionManager/Base/JsonRef.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unordered_set>

namespace {

constexpr size_t kMergeKeyBytes = 16; // a line of up to 14 characters with its "\r\n"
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
    char line[kStockLineMax + 3]; // with "\r\n" and the terminating zero
    const int nLength =
        std::snprintf(line, sizeof(line), static_cast<unsigned>(nMarket) > 1 ? "%d#%s\r\n" : "%d%s\r\n", nMarket,
                      lpszCode ? lpszCode : "");
    // A line cut short would lose its line end and run into the entry after it: too long is no line at all.
    if (nLength < 0 || static_cast<size_t>(nLength) >= sizeof(line))
        return {};
    return line;
}

ListInsert InsertStockLineFront(std::string& list, const std::string& line)
{
    if (list.find(line) != std::string::npos)
        return ListInsert::Present;
    if (list.size() > kStockListLimit)
        return ListInsert::Full;
    list.insert(0, line);
    return ListInsert::Added;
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

bool ReadStockLine(std::string_view line, std::pair<std::string, std::string>& pair)
{
    // Longer than any line the lists write: read whole or not at all, never cut into another entry.
    if (line.size() > kStockLineMax)
        return false;
    std::string kept;
    kept.reserve(line.size());
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == ' ' || c == '\t')
            continue;
        // No list writes these: a line holding one would be read as a stock no market has.
        if (byte < 0x20 || byte >= 0x7F)
            return false;
        kept += c;
    }
    if (kept.empty())
        return false;
    const size_t hash = kept.find('#');
    if (hash != std::string::npos)
        pair = {kept.substr(0, hash), kept.substr(hash + 1)};
    else
        pair = {kept.substr(0, 1), kept.substr(1)};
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
        std::pair<std::string, std::string> pair;
        if (line.find_first_not_of(" \t") == std::string_view::npos)
            continue; // an empty line holds no entry
        if (!(bEnded ? ReadStockLine(line, pair) : IsWholeStockLine(line))) {
            bDropped = true;
            continue;
        }
        kept.append(line);
        kept += "\r\n";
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
        const CoreJsonRef& market = ElementAt(items, 0);
        list += market.String();
        if (market.Int() > 1)
            list += "#";
        list += ElementAt(items, 1).String();
        list += "\r\n";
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

    std::unordered_set<std::string> keys;
    ForEachLine(localText, [&keys](std::string_view line) {
        keys.insert(std::string(line).append("\r\n").substr(0, kMergeKeyBytes));
    });
    bool bAdded = false;
    ForEachLine(server, [&](std::string_view line) {
        if (line.size() > kMergeLineMax)
            return;
        std::string withEnd = std::string(line) + "\r\n";
        if (keys.count(withEnd))
            return;
        local += withEnd;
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
