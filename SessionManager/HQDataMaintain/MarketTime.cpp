/*
 * Parses comma-separated trading hours into a fixed table and finds the record for a market number
 * and code. A usable line goes through SplitFields and ReadLine into the next slot from 1 upward,
 * while slot 0 gets built-in hours as the fallback. Times are minutes after midnight in open and
 * close pairs. Look-ups return pointers into the shared table and take no lock, so loading must be
 * over before they start.
 */
#include "SessionManager/HQDataMaintain/MarketTime.h"

#include "rorezavo/sidefile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

tagMARKETDEF g_aMarketDefSvr[MARKETDEF_COUNT];

namespace {

constexpr int kLineLimit = 1024;
// ReadLine stores two values per range, so Ranges needs room for ten.
constexpr int kMaxRanges = 5;
// A range time beyond two days is no trading time: the line's ranges end there.
constexpr int kMaxMinute = 2 * 1440;

void SetDefaultRecord(tagMARKETDEF& def)
{
    std::memset(&def, 0, sizeof(def));
    // 570 is 9 * 60 + 30; the two ranges last 120 minutes each, which gives the total of 240.
    def.Ranges[0] = 570;
    def.Ranges[1] = 690;
    def.Ranges[2] = 780;
    def.Ranges[3] = 900;
    def.RangeNum = 2;
    def.TotalMinutes = 240;
}

// Fields separated by ','; runs of separators count as one, so no field is empty.
std::vector<std::string> SplitFields(const char* lpszLine)
{
    std::vector<std::string> fields;
    std::string field;
    for (const char* p = lpszLine;; ++p) {
        // The terminator is handled like a comma, so the last field is stored before the loop
        // ends.
        if (*p == ',' || *p == 0) {
            if (!field.empty())
                fields.push_back(field);
            field.clear();
            if (*p == 0)
                break;
        } else {
            field += *p;
        }
    }
    return fields;
}

// Takes the number as hours * 100 + minutes: "0930" gives 9 * 60 + 30 = 570. Hours above 23 are
// accepted up to 4800, and nMinutes is untouched on failure.
bool ParseHHMM(const std::string& field, int& nMinutes)
{
    char* end = nullptr;
    long value = std::strtol(field.c_str(), &end, 10);
    if (end == field.c_str() || value < 0 || value % 100 >= 60)
        return false;
    long minutes = value / 100 * 60 + value % 100;
    if (minutes > kMaxMinute)
        return false;
    nMinutes = static_cast<int>(minutes);
    return true;
}

void ReadLine(const char* lpszLine, tagMARKETDEF& def)
{
    std::vector<std::string> fields = SplitFields(lpszLine);
    // Copying one byte less than the array keeps a terminator, because the caller hands in a
    // zeroed record.
    std::strncpy(def.Name, fields[0].c_str(), sizeof(def.Name) - 1);
    size_t at = 1;
    if (at < fields.size()) {
        std::strncpy(def.CodePattern, fields[at].c_str(), sizeof(def.CodePattern) - 1);
        for (char& ch : def.CodePattern)
            if (ch == '?')
                ch = 0;
        ++at;
    }
    int total = 0;
    int count = 0;
    int lastClose = 0;
    // Counting fields from 0, the first range reads 2 and 3, the second 6 and 7, the third 8 and
    // 9.
    for (int range = 0; range < kMaxRanges; ++range) {
        if (range == 1)
            at += 2; // two fields of the line stand between the first and the second range
        int open = 0;
        int close = 0;
        // The first missing or unreadable time ends the list; ranges stored before it still count.
        if (at + 1 >= fields.size() || !ParseHHMM(fields[at], open) || !ParseHHMM(fields[at + 1], close))
            break;
        at += 2;
        if (range == 0)
            def.FirstOpen = open;
        def.Ranges[range * 2] = static_cast<short>(open);
        def.Ranges[range * 2 + 1] = static_cast<short>(close);
        // A session past midnight needs its close written beyond 2400: 2100 to 2630 is 1260 to
        // 1590 and adds 330.
        total += close - open;
        lastClose = close;
        ++count;
    }
    def.RangeNum = static_cast<short>(count);
    def.TotalMinutes = static_cast<short>(total);
    def.LastClose = lastClose;
}

} // namespace

int LoadTimeCfgFile(const char* lpszPath)
{
    FILE* file = lpszPath ? clibOpenPrivateFile(lpszPath, "rb") : nullptr;
    if (!file)
        return -1;
    std::memset(g_aMarketDefSvr, 0, sizeof(g_aMarketDefSvr));
    int next = 1;
    char line[kLineLimit];
    while (std::fgets(line, sizeof(line), file)) {
        size_t length = std::strlen(line);
        bool whole = length > 0 && line[length - 1] == '\n';
        // A last line without a newline also lacks the mark, so feof tells it from an overlong
        // one.
        if (!whole && !std::feof(file)) {
            // An overlong line is read up to the limit; its remainder is no line of its own.
            int ch;
            while ((ch = std::fgetc(file)) != EOF && ch != '\n') {
            }
        }
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
            line[--length] = 0;
        if (length < 6 || next >= MARKETDEF_COUNT)
            continue;
        // A line of commas alone passes the length test but has no fields, and ReadLine reads
        // fields[0] unchecked.
        if (SplitFields(line).empty())
            continue;
        ReadLine(line, g_aMarketDefSvr[next++]);
    }
    SetDefaultRecord(g_aMarketDefSvr[0]);
    std::fclose(file);
    return 1;
}

int LoadTimeCfg(const char* lpszHomePath)
{
    std::string path = std::string(lpszHomePath ? lpszHomePath : "") + "syscfg/timecfg.ini";
    return LoadTimeCfgFile(path.c_str());
}

const char* GetSCJcSvr(short nSetcode)
{
    // Market codes 4..74; "NONE" marks the codes without an abbreviation.
    static const char* const kNames[] = {
        "OZ", "OD", "OS", "OJ", "QQ", "SQ", "FE", "FX", "WI", "GO", "LM", "IP", "CO", "NY", "CB", "TO", "NB",
        "NONE", "KB", "NONE", "NONE", "NONE", "NONE", "FH", "QZ", "QD", "QS", "KH", "KR", "FU", "FB", "NONE",
        "NONE", "FW", "HG", "ML", "CH", "MG", "TI", "HB", "SB", "NONE", "SG", "CZ", "KG", "KT", "BH", "NONE",
        "NONE", "NONE", "NONE", "HJ", "TA", "TB", "TC", "NONE", "MA", "NONE", "ZZ", "NONE", "NONE", "NONE",
        "NONE", "NONE", "NONE", "NONE", "NONE", "GH", "NONE", "NONE", "US"};
    // Codes 4 to 74 make 71 entries; a name added or lost would shift the ones after it.
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == 71);
    if (nSetcode < 4 || nSetcode > 74)
        return "NONE";
    return kNames[nSetcode - 4];
}

tagMARKETDEF* GetMarketDefSvr(int nSetcode, const char* lpszCode)
{
    const char* jc = GetSCJcSvr(static_cast<short>(nSetcode));
    const char* code = lpszCode ? lpszCode : "";
    tagMARKETDEF* candidate = nullptr;
    for (int i = 1; i < MARKETDEF_COUNT; ++i) {
        tagMARKETDEF& def = g_aMarketDefSvr[i];
        char name[sizeof(def.Name) + 1];
        char pattern[sizeof(def.CodePattern) + 1];
        FieldText(def.Name, name);
        FieldText(def.CodePattern, pattern);
        // A name match is only remembered, and a later one replaces it, since a code pattern
        // further down takes precedence.
        if (std::strstr(name, jc))
            candidate = &def;
        // An empty pattern must be skipped because strstr finds it in any code.
        if (pattern[0] && std::strstr(code, pattern))
            return &def;
    }
    return candidate ? candidate : &g_aMarketDefSvr[0];
}

short* GetMarketTimeSvr(int nSetcode, const char* lpszCode)
{
    // This is the record's own array, so writing through it changes the shared table.
    return GetMarketDefSvr(nSetcode, lpszCode)->Ranges;
}

void TimeInf2Fz(const tagMARKETDEF* pDef, short* pOut)
{
    if (!pDef || !pOut)
        return;
    // Six values are copied whatever RangeNum is, so pOut needs room for six.
    for (int i = 0; i < 6; ++i)
        pOut[i] = pDef->Ranges[i];
}

int DSGetMarketXH(int)
{
    return 0;
}
