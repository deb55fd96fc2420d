#pragma once
// The self-selected stock files as bytes: the group list "blocknew.cfg" (120-byte records: the GBK name at 0, the
// code at 50, each zero-terminated and at most 49 characters), the list files "%s.blk" (one "%d%s\r\n" line per
// stock, "%d#%s\r\n" above market 1), the merge of a server list into a local one and the items' private keys.
// Everything here works on the caller's bytes; the service owns the files, the cache and the lock.

#include "litejson/jsonapi.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

constexpr size_t kGroupRecordSize = 120;
constexpr size_t kGroupCodeOffset = 50;
constexpr size_t kGroupFieldMax = 49;
constexpr size_t kStockListLimit = 6500; // a list longer than this takes no more stocks
constexpr size_t kCappedListSize = 501;  // "zjll" and "hqggzjll" are cut back from this length
constexpr size_t kStockLineMax = 157;    // the longest stock line written or read, without its line end

// Names that become file names are bare: not empty, no "/", "\", "..", "*", "?" and no control byte.
bool IsBareName(const char* lpszName);
// "VOV", "zjll", "JY_WDCC" and "hqggzjll", ignoring case: never created as groups.
bool IsReservedGroupCode(const char* lpszCode);
bool IsCappedListCode(const char* lpszCode);   // "zjll", "hqggzjll": trimmed after additions
bool IsUnmarkedListCode(const char* lpszCode); // the capped ones and "JY_WDCC": additions mark nothing

// Whole records only: a partial record at the end is ignored.
size_t GroupRecordCount(const std::string& file);
std::string GroupRecordName(const std::string& file, size_t nIndex);
std::string GroupRecordCode(const std::string& file, size_t nIndex);
// Writes the name and the code (each cut at 49 characters) over bytes 0-99 of the record; bytes 100-119 stay.
void SetGroupRecord(std::string& file, size_t nIndex, const std::string& name, const std::string& code);
// Index of the first record whose code equals the code ignoring case, -1 when none.
long FindGroupRecord(const std::string& file, const std::string& code);

// "%d%s\r\n", or "%d#%s\r\n" when the market, taken as unsigned, is above 1. Empty when that is more than
// kStockLineMax characters before the line end, or when the line would not read back as this one entry (an empty
// code; a blank, tab, control byte or byte above 0x7E in the code; a "#" in a code of market 0 or 1): no list holds
// such an entry, and a code carrying a line end would add two.
std::string FormatStockLine(int nMarket, const char* lpszCode);

// The one reading of a stock line without its line end, shared by the list reader, the cleaner, the search and the
// merge: blanks and tabs are taken out and the rest split at "#", or after the first character without one. The
// market must be a decimal number (a sign allowed) within int's range and the code not empty, and the entry must
// have the writer's line (FormatStockLine). False for any other line, for one longer than kStockLineMax and for one
// with a byte no list writes (a control byte or one above 0x7E): such a line is no entry, never cut or read as
// another stock.
bool ReadStockEntry(std::string_view line, int& nMarket, std::string& code);
// The same reading as texts: the market's decimal text ("1" for "01#600000") and the code.
bool ReadStockLine(std::string_view line, std::pair<std::string, std::string>& pair);
// A line read by ReadStockLine that also has the whole form of an entry: "%d#%s" (digits, "#", a code), or the
// market 0 or 1 followed by a code of 6 or 8 letters and digits. What a last line that no line end closes must be.
bool IsWholeStockLine(std::string_view line);
// Keeps what a list file holds whole, each entry in the writer's form ("1 600000" becomes "1600000", "2600000"
// becomes "2#600000"): lines ending in "\r\n", in "\n" alone or with the file are read alike and written back with
// "\r\n". A line with its line end stays exactly when ReadStockLine reads it; the last line without one may be cut
// short and stays only when IsWholeStockLine; empty lines go. So a cut entry such as "1600" at the end never turns
// into another stock, and no entry the reader reads is lost. True when a line other than an empty one was dropped
// (one written in the writer's form is the same entry).
bool KeepWholeListLines(std::string& list);

// The lists' one search, by whole entry: the offset of the first "\r\n"-terminated line before the first zero byte
// that reads as the entry of the writer's line (FormatStockLine, with its line end); npos when none does. A line is
// never found inside another ("12#600000" holds no "2#600000"), and "1 600000" is the entry "1600000".
size_t FindStockLine(const std::string& list, const std::string& line);
enum class ListInsert {
    Present, // the entry is in the list already: nothing changes
    Full,    // the list is longer than 6500 bytes: nothing changes
    Added,
};
// "AddVOV" on a list's bytes: the line goes to the front.
ListInsert InsertStockLineFront(std::string& list, const std::string& line);
// "AddVovArr" on a list of whole lines (as the file cache keeps them): the line goes to the end, unless the entry
// is listed; true when it was added.
bool AppendStockLine(std::string& list, const std::string& line);
// "DelVOV" on a list's bytes: the first line of the entry goes whole, with its line end, and nothing else; true
// when one was found.
bool DeleteStockLine(std::string& list, const std::string& line);
// The capped lists' rule: from 501 bytes on, the list is cut after the first "\r\n" at or after 18 bytes before its
// end, which drops the entry at the end.
void TrimCappedList(std::string& list);
// A file of more than one byte that does not end with "\n" gets "\r\n"; true when it was added.
bool EndListWithLineBreak(std::string& list);

// The stocks of a list as (market text, code text): each "\r\n"-terminated line before the first zero byte, read
// by ReadStockLine; the lines it does not read are skipped.
std::vector<std::pair<std::string, std::string>> ListStockPairs(const std::string& list);
// The pairs as a JSON array of two-string arrays.
std::string StockPairsJson(const std::vector<std::pair<std::string, std::string>>& pairs);
// The stocks whose market (atol of the market text) is one of the markets; every stock when the list is empty.
int CountListStocks(const std::string& list, const std::vector<long>& markets);

// GBK JSON texts of the options. False when the text does not parse or is not an array.
bool ParseStockPairs(const char* lpszJson, std::vector<std::pair<int, std::string>>& pairs);
bool ParseMarketList(const char* lpszJson, std::vector<long>& markets);
// The list text that "SetAllVOV" builds from the JSON text: the writer's line of each element's market and code,
// stopping once the text plus 12 reaches the JSON text's length; an element that is no entry (FormatStockLine) is
// left out. False when the text does not parse as an array.
bool BuildListFromJson(const char* lpszJson, std::string& list);
struct tagGroupEntry {
    std::string name;
    std::string code;
};
bool ParseGroupList(const char* lpszJson, std::vector<tagGroupEntry>& groups);
std::string GroupListJson(const std::vector<tagGroupEntry>& groups);

// Appends to local, in the writer's form, every server line of at most 14 characters that reads as an entry local
// lacks (compared by whole entry, local read as KeepWholeListLines reads it, so lines ended by "\n" alone count),
// cuts local at its first zero byte and tells whether the merged list must go back to the server:
// false for an empty local list; with bMergedAfterUp, when the texts differ beyond their line ends or a line was
// added; without it, when a line was added.
bool MergeSelfStock(const std::string& serverText, std::string& local, bool bMergedAfterUp);

// The compact JSON text of a node; empty for none.
std::string JsonCompactText(__JSONVARIANT* hVariant);

// "vov" → "vov_1", "blocknew.cfg" → "blocknew.cfg_2", a name with "_" is its own key, any other name "%s_3".
std::string GetPriKey(const char* lpszName);
