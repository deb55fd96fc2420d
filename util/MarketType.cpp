/*
 * Classifies a security by its market number and code into a display name, a breed tag, a class
 * number or a market abbreviation. Markets 0 (Shenzhen) and 1 (Shanghai) are split by ordered
 * tests on the code, where the first match wins; other markets mostly depend on the number alone,
 * through tables or a switch. InitTypeMap has to run before GetKeyGuyTypeStr can name those other
 * markets, while the remaining functions do not need it for their answers. The A and B stock tests
 * compare the display names, so rewording a name changes their result.
 */
#include "util/MarketType.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Set by InitTypeMap and not cleared again; atomic so that lookups on other threads may read it
// without a lock.
std::atomic<bool> g_typeMapReady{false};

struct TypeName {
    int setcode;
    const char* name;
};
// Looked up by number, so the order is free. Names repeat (12 and 37 share one) and cannot serve
// as keys. Gaps such as 21 or 72 give no name; 0 and 1 are absent because GetKeyGuyTypeStr settles
// them earlier.
constexpr TypeName kTypeNames[] = {
    {4, "郑州期权"},     {5, "大连期权"},     {6, "上海期权"},       {7, "中金所期权"},     {8, "上证期权"},
    {9, "深证期权"},     {10, "基准外汇"},    {11, "交叉外汇"},      {12, "全球指数"},      {13, "国际贵金属"},
    {14, "伦敦金属"},    {15, "伦敦石油"},    {16, "纽约商品"},      {17, "纽约石油"},      {18, "芝加哥谷"},
    {19, "东京工业品"},  {20, "纽约期货"},    {22, "香港债券"},      {23, "香港股指期货"},  {24, "香港金融期货"},
    {25, "香港股票期货"}, {26, "香港期权"},   {27, "香港指数"},      {28, "郑州商品"},      {29, "大连商品"},
    {30, "上海商品"},    {31, "香港主板"},    {32, "香港权证"},      {33, "开放式基金"},    {34, "货币型基金"},
    {35, "券商理财产品"}, {36, "券商货币产品"}, {37, "全球指数"},    {38, "宏观指标"},      {39, "马来期货"},
    {40, "中国概念股"},  {41, "美股知名公司"}, {42, "商品指数"},     {43, "B股转H股"},      {44, "股转系统"},
    {45, "OTC品种"},     {46, "上海黄金"},    {47, "中金所期货"},    {48, "香港创业板"},    {49, "香港基金"},
    {50, "渤海商品"},    {51, "大宗品种"},    {52, "大宗品种"},      {53, "大宗连续"},      {54, "国债预发行"},
    {55, "上海黄金"},    {56, "私募基金"},    {57, "券商理财产品"},  {58, "券商货币产品"},  {59, "私募基金"},
    {60, "主力期货合约"}, {61, "套利品种"},   {62, "中证指数"},      {63, "期权产品"},      {64, "期权产品"},
    {70, "扩展板块指数"}, {71, "港股通品种"}, {74, "美国股票"},      {76, "齐鲁商品"},
};

// Market classes of the codes 0 to 76.
constexpr std::array<int8_t, 77> kBigType = {
    1, 1, 0, 0, 12, 12, 12, 12, 12, 12, // 0-9
    4, 4, 5, 3, 3, 3, 3, 3, 3, 3,       // 10-19
    3, 0, 2, 0, 0, 0, 0, 5, 3, 3,       // 20-29
    3, 2, 2, 8, 9, 0, 0, 11, 10, 3,     // 30-39
    11, 11, 3, 2, 1, 0, 11, 3, 2, 2,    // 40-49
    3, 0, 0, 0, 0, 0, 8, 8, 9, 0,       // 50-59
    3, 0, 5, 0, 0, 0, 0, 0, 0, 0,       // 60-69
    5, 2, 0, 0, 13, 0, 3,               // 70-76
};

struct Abbreviation {
    int setcode;
    const char* text;
};
// Markets without an entry, among them 0, 1 and 26, get "NONE" from GetSCJc.
constexpr Abbreviation kAbbreviations[] = {
    {4, "OZ"},  {5, "OD"},  {6, "OS"},  {7, "OJ"},  {8, "QQ"},  {9, "SQ"},  {10, "FE"}, {11, "FX"}, {12, "WI"},
    {13, "GO"}, {14, "LM"}, {15, "IP"}, {16, "CO"}, {17, "NY"}, {18, "CB"}, {19, "TO"}, {20, "NB"}, {22, "KB"},
    {27, "FH"}, {28, "QZ"}, {29, "QD"}, {30, "QS"}, {31, "KH"}, {32, "KR"}, {33, "FU"}, {34, "FB"}, {37, "FW"},
    {38, "HG"}, {39, "ML"}, {40, "CH"}, {41, "MG"}, {42, "TI"}, {43, "HB"}, {44, "SB"}, {46, "SG"}, {47, "CZ"},
    {48, "KG"}, {49, "KT"}, {50, "BH"}, {55, "HJ"}, {56, "TA"}, {57, "TB"}, {58, "TC"}, {60, "MA"}, {62, "ZZ"},
    {70, "UZ"}, {71, "GH"}, {74, "US"}, {76, "QL"},
};

// A code shorter than a prefix does not match it: "88" fails against "880". GetLeft turns a null
// code into an empty text, so null matches none of the prefixes used here.
bool StartsWith(const char* code, std::initializer_list<const char*> prefixes)
{
    for (const char* prefix : prefixes) {
        if (GetLeft(code, static_cast<int>(std::strlen(prefix))) == prefix)
            return true;
    }
    return false;
}

// The code's leading decimal number, capped so a long run of digits cannot overflow.
long NumericValue(const char* code)
{
    // Stays 0 for a null or empty code and for one that does not begin with a digit.
    long value = 0;
    for (const char* p = code ? code : ""; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Stopping early loses nothing, as the one caller just asks whether the number is below
        // 1000 or above 989999.
        if (value > 1000000000L)
            break;
    }
    return value;
}

bool ShanghaiIndexValue(const char* code)
{
    // "000001" reads as 1 and "999999" lies above the range, so both are indexes; "600000" is not.
    // A code without leading digits reads as 0 and counts as an index too.
    const long value = NumericValue(code);
    return value < 1000 || value > 989999;
}

bool In(int value, std::initializer_list<int> set)
{
    for (int v : set) {
        if (v == value)
            return true;
    }
    return false;
}

} // namespace

void InitTypeMap()
{
    // The tables are constants, so raising the flag is all there is to do, and repeated calls
    // change nothing.
    g_typeMapReady = true;
}

std::string GetLeft(const char* lpszText, int n)
{
    if (!lpszText)
        return {};
    const size_t length = std::strlen(lpszText);
    // A negative length would become a huge one in the cast below and return the whole text.
    if (n < 0)
        n = 0;
    // Counts bytes, and a length beyond the end gives the whole text.
    return std::string(lpszText, std::min(length, static_cast<size_t>(n)));
}

std::optional<std::string> GetKeyGuyTypeStr(int32_t setcode, const char* lpszCode)
{
    const char* code = lpszCode ? lpszCode : "";
    if (setcode == 1) {
        if (StartsWith(code, {"880"}))
            return "板块指数";
        // Must come before the prefix tests, or "999999" would be named a B stock by its 9.
        if (ShanghaiIndexValue(code))
            return "上海指数";
        if (StartsWith(code, {"6"}))
            return "上海A股";
        if (StartsWith(code, {"9"}))
            return "上海B股";
        if (StartsWith(code, {"58"}))
            return "上海权证";
        if (StartsWith(code, {"50", "51"}))
            return "上海基金";
        if (StartsWith(code, {"01", "02", "1", "20"}))
            return "上海债券";
        // Reached by codes such as "700001", which is inside the number range but has none of the
        // prefixes.
        return "上海其它";
    }
    if (setcode == 0) {
        if (StartsWith(code, {"39"}))
            return "深圳指数";
        if (StartsWith(code, {"4", "8"}))
            return "股转系统";
        if (StartsWith(code, {"30"}))
            return "创业板";
        // Has to precede the test for "00", which would take these codes as well: "002415" belongs
        // here, "000001" to the next test.
        if (StartsWith(code, {"002", "003", "004"}))
            return "中小板";
        if (StartsWith(code, {"00"}))
            return "深圳A股";
        if (StartsWith(code, {"2"}))
            return "深圳B股";
        if (StartsWith(code, {"03"}))
            return "深圳权证";
        if (StartsWith(code, {"15", "16", "17", "18"}))
            return "深圳基金";
        if (StartsWith(code, {"10", "11", "12", "13", "14"}))
            return "深圳债券";
        return "深圳其它";
    }
    // An empty name, as opposed to nothing for an unknown market; GetMarketDes treats both alike.
    if (setcode < 0)
        return std::string();
    if (g_typeMapReady) {
        for (const auto& entry : kTypeNames) {
            if (entry.setcode == setcode)
                return entry.name;
        }
    }
    return std::nullopt;
}

bool IsABzs(int32_t setcode, const char* lpszCode)
{
    // The same two tests that GetKeyGuyTypeStr uses for its Shanghai board and index names.
    if (setcode == 1)
        return StartsWith(lpszCode, {"880"}) || ShanghaiIndexValue(lpszCode);
    if (setcode == 0)
        return StartsWith(lpszCode, {"39"});
    return false;
}

bool IsZs(int32_t setcode, const char* lpszCode)
{
    // In these markets each code counts as an index, whatever it looks like.
    return IsABzs(setcode, lpszCode) || In(setcode, {12, 27, 37, 42, 70});
}

bool IsSHZSAg(int32_t setcode, const char* lpszCode)
{
    // A market without a name becomes an empty text, which equals none of the names below.
    const std::string name = GetKeyGuyTypeStr(setcode, lpszCode).value_or(std::string());
    // GetKeyGuyTypeStr names the 30 and 002 to 004 codes apart from the other Shenzhen A stocks,
    // so those two names must be listed for them to count. The texts must match its literals
    // exactly.
    return name == "深圳A股" || name == "上海A股" || name == "创业板" || name == "中小板";
}

bool IsSHZSBg(int32_t setcode, const char* lpszCode)
{
    const std::string name = GetKeyGuyTypeStr(setcode, lpszCode).value_or(std::string());
    return name == "深圳B股" || name == "上海B股";
}

std::string GetBreedTypeStr(int16_t setcode, const char* lpszCode)
{
    const char* code = lpszCode ? lpszCode : "";
    if (setcode == 0) {
        if (StartsWith(code, {"15", "16", "17", "18"}))
            return "JYSJJ";
        if (StartsWith(code, {"39"}))
            return "JYSZS";
        if (StartsWith(code, {"131"}))
            return "ZQHG";
        return "ABGG";
    }
    if (setcode == 1) {
        // For the one-character code "5" the second read meets the terminator, which is not '8',
        // so it is tagged as a fund.
        if (code[0] == '5' && code[1] != '8')
            return "JYSJJ";
        // The longer prefixes come first, since "880" matches them too: "880301" stops here,
        // "880201" at the next test.
        if (StartsWith(code, {"8803", "8804"}))
            return "HYBKZS";
        if (StartsWith(code, {"880"}))
            return "BKZS";
        if (StartsWith(code, {"20"}))
            return "ZQHG";
        if (ShanghaiIndexValue(code))
            return "JYSZS";
        // These codes get a tag of their own here, while KivUtil::IsABGG answers true for them.
        if (StartsWith(code, {"688", "689"}))
            return "KCB";
        return "ABGG";
    }
    const int s = setcode;
    if (s >= 4 && s <= 9)
        return "QQGG";
    if (In(s, {10, 11}))
        return "FEGG";
    if (s == 12)
        return "FOREZS";
    // The range can start at 13 because 4 to 12 have been answered above.
    if ((s >= 13 && s <= 20) || In(s, {39, 50, 76}))
        return "OTHERQH";
    if (In(s, {22, 31, 43, 48, 49, 71, -2}))
        return "HKGG";
    if (s == 27)
        return "HKZS";
    // "L9" may stand anywhere in the code: "RBL9" gives "QHZS", "RB2405" gives "MAINQH".
    if (In(s, {28, 29, 30, 47, 60}))
        return std::strstr(code, "L9") ? "QHZS" : "MAINQH";
    switch (s) {
    case 32: return "HKQZ";
    case 33: return "FUND";
    case 34: return "BFUND";
    case 37: return StartsWith(code, {"899"}) ? "SBZS" : "SIMPLE";
    case 38: return "HGZB";
    case 40:
    case 41: return "SIMPLEMG";
    case 42: return "QHZS";
    case 44: return StartsWith(code, {"899"}) ? "SBZS" : "SBGG";
    case 46: return "SIMPLEQH";
    case 56: return "SMFUND";
    case 57: return "QSFUND";
    case 58: return "QSBFUND";
    case 62: return "SIMPLE";
    case 70: return "BKZS";
    case 74: return "MGGG";
    // The length decides here: "00700" has five characters and gives "HKGG", "600000" gives
    // "ABGG".
    case -1: return std::strlen(code) == 5 ? "HKGG" : "ABGG";
    default: return "NONE";
    }
}

int64_t GetBigSCType(int16_t setcode)
{
    // The table is indexed by the market number itself, so this check guards the read. The 0 given
    // outside it is also a stored class, for instance of market 2, so callers cannot tell the two
    // apart.
    if (setcode < 0 || setcode >= static_cast<int16_t>(kBigType.size()))
        return 0;
    return kBigType[static_cast<size_t>(setcode)];
}

std::string GetSCJc(int16_t setcode)
{
    for (const auto& entry : kAbbreviations) {
        if (entry.setcode == setcode)
            return entry.text;
    }
    return "NONE";
}
