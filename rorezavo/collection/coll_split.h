#pragma once
// Splitting a text at a separator text into trimmed fields (spaces and tabs at both ends), each cut at 4,095
// characters. The Ex forms split each field once more at the first character of the inner separator into a name
// and a value. Texts and separators are never null; separators are never empty.

#include "rorezavo/collection/coll_array.h"
#include "rorezavo/collection/coll_list.h"

void SplitStrToArray(const char* lpszText, const char* lpszSeparator, TArrayStr& arFields); // "" gives no field
void SplitStrToList(const char* lpszText, const char* lpszSeparator, TListStr& lstFields);  // "" gives one
void SplitStrToArrayEx(const char* lpszText, const char* lpszSeparator, const char* lpszInnerSeparator,
                       TArrayStr& arNames, TArrayStr& arValues);
void SplitStrToListEx(const char* lpszText, const char* lpszSeparator, const char* lpszInnerSeparator,
                      TListStr& lstNames, TListStr& lstValues);
