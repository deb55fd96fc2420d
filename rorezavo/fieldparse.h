#pragma once
// Splitters for separated texts. The in-place splitters write NUL characters into the caller's text and fill a
// caller's array of field pointers into it (valid as long as the text); the array holds `nCount` entries and is
// never written beyond. The copying extractors write into an output buffer of nSize bytes, cut at nSize - 1 and
// always terminated. Field numbers count from 1; blanks are the space and the tab.

// Splits at chSeparator; with bBracket a "[...]" group (nested brackets counted) is not split and loses its
// brackets. Fields are trimmed of blanks. Returns the number of fields, or -1 when there are more than nCount
// fields or a bracket is left open (the text may be partly split then).
int ParseStrFields(char* lpszText, char chSeparator, bool bBracket, char** lpFields, int nCount);
// As ParseNStrFieldsEx with bStrict set.
int ParseStrFieldsEx(char* lpszText, const char* lpszSeparator, bool bBracket, char** lpFields, int nCount);
// As ParseStrFields with a separator string (0 for an empty one). With bStrict clear, surplus fields are dropped:
// the first nCount fields are given and the result is nCount.
int ParseNStrFieldsEx(char* lpszText, const char* lpszSeparator, bool bBracket, bool bStrict, char** lpFields,
                      int nCount);
// Splits at the first nCount - 1 occurrences of the separator; the last field keeps the rest. No trimming.
// Returns nCount, or -1 when the text holds too few separators or nCount is below 1.
int ParseTextFields(char* lpszText, const char* lpszSeparator, int nCount, char** lpFields);
// The index of the first field equal to the text without regard to case; -1 when none.
int FindStrFields(const char* lpszText, char** lpFields, int nCount);

// Reads blocks "label:\r\n" followed by value lines. Stores at most nCount blocks; a value ends at the line feed
// that starts the next label's line (its carriage return stays in the value). Returns the number stored.
int ParseLabelFields(char* lpszText, int nCount, char** lpLabels, char** lpValues);
// As ParseNLabelFieldsEx with bStrict set.
int ParseLabelFieldsEx(char* lpszText, int nCount, char** lpLabels, char** lpValues, const char* lpszSeparator,
                       const char* lpszLabelSeparator);
// Splits into fields as ParseNStrFieldsEx (no brackets), then each field at its first label separator into label
// and value (empty without one); both trimmed of blanks. Returns the number of fields or -1.
int ParseNLabelFieldsEx(char* lpszText, int nCount, bool bStrict, char** lpLabels, char** lpValues,
                        const char* lpszSeparator, const char* lpszLabelSeparator);

int GetSpliterCount(const char* lpszText, char chSeparator);
// Non-overlapping occurrences; 0 for a null or empty separator.
int GetSpliterCount(const char* lpszText, const char* lpszSeparator);

// The nField-th field (nField of 1 or less: the first); empty when the text has fewer fields.
char* GetStr(const char* lpszText, char* lpszDest, int nSize, int nField, char chSeparator);
char* GetStrEx(const char* lpszText, char* lpszDest, int nSize, int nField, const char* lpszSeparator);
// The value of a key in "key=value" pairs: keys compared trimmed and without regard to case; the value runs to the
// next key separator, untrimmed. Empty when not found; an empty pair ends the search. A null output or a size
// below 1 is reported as a failed check.
char* GetKeyStr(const char* lpszText, char* lpszDest, int nSize, const char* lpszKey, char chPairSeparator,
                char chKeySeparator);
char* GetKeyStrEx(const char* lpszText, char* lpszDest, int nSize, const char* lpszKey,
                  const char* lpszPairSeparator, char chKeySeparator);

// Reads the next token at the cursor (leading blanks skipped); every token must be followed by the separator,
// behind which the cursor moves. With names, the value is the index of the name equal to the token (case ignored;
// false when none matches, the value unchanged); without, the token read as a decimal number.
bool GetSubLong(const char*& lpszCursor, char chSeparator, int& nValue, const char* const* lpNames, int nNames);
