#pragma once
// Market and security types of a (market code, code) pair: the Chinese type name, index and A/B share answers, the
// breed code, the market class and the two-letter market abbreviation. Everything answers by value, so any thread
// may call.

#include <cstdint>
#include <optional>
#include <string>

void InitTypeMap(); // turns on the type names of the markets other than 0 and 1
// The text itself when it has at most n characters, else its first n; empty for null.
std::string GetLeft(const char* lpszText, int n);
// Empty for a negative market; nothing for a market without a type name.
std::optional<std::string> GetKeyGuyTypeStr(int32_t setcode, const char* lpszCode);
bool IsABzs(int32_t setcode, const char* lpszCode);
bool IsZs(int32_t setcode, const char* lpszCode);
bool IsSHZSAg(int32_t setcode, const char* lpszCode);
bool IsSHZSBg(int32_t setcode, const char* lpszCode);
std::string GetBreedTypeStr(int16_t setcode, const char* lpszCode);
int64_t GetBigSCType(int16_t setcode); // 0 outside 0 to 76
std::string GetSCJc(int16_t setcode);  // "NONE" for a market without one
