/*
 * Cuts separated text into fields, either in place, with NULs written into the caller's buffer and
 * pointers handed out into it, or by copying one field into an output buffer. The strict,
 * non-strict and bracket-aware splitters share SplitFields, which gets the separator test as a
 * lambda, and ParseNLabelFieldsEx cuts the resulting fields once more into label and value. The
 * key lookups share FindKeyValue, which asks GetStr or GetStrEx for pair 1, 2, 3 and so on until
 * one comes back empty. Nothing is kept between calls: GetSubLong's position lives in the caller's
 * cursor.
 */
#include "rorezavo/fieldparse.h"

#include "rorezavo/clibdebug.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace {

// Size of the scratch buffers for pairs, key names and tokens. CopyCut keeps 259 characters, so
// whatever lies beyond that in a pair or token is neither compared nor returned.
constexpr int kFieldBuffer = 260;

bool IsBlank(char ch)
{
    return ch == ' ' || ch == '\t';
}

// Trims a field in place: the pointer moves over leading blanks, trailing blanks become NULs.
char* TrimField(char* lpszField)
{
    // For a field of blanks only, this loop stops on the terminator, the length is 0 and the
    // result is an empty string.
    while (IsBlank(*lpszField))
        ++lpszField;
    size_t length = strlen(lpszField);
    while (length > 0 && IsBlank(lpszField[length - 1]))
        lpszField[--length] = '\0';
    return lpszField;
}

// Skips a bracket group that opens at p; returns its closing bracket, or null when it is never closed.
char* SkipGroup(char* p)
{
    // Counts nesting so that inner brackets do not end the group: in "[a[b]c]" the depth runs 1,
    // 2, 1, 0 and the last bracket is returned.
    int depth = 0;
    for (; *p; ++p) {
        if (*p == '[') {
            ++depth;
        } else if (*p == ']' && --depth == 0) {
            return p;
        }
    }
    return nullptr;
}

// The walk shared by the single-character and the string form. `matchLength` tells how long a separator starts at
// a position (0 for none).
template <typename Match>
int SplitFields(char* lpszText, Match matchLength, bool bBracket, bool bStrict, char** lpFields, int nCount)
{
    if (!lpszText || !lpFields)
        return -1;
    int stored = 0;
    char* start = lpszText;
    char* p = lpszText;
    for (;;) {
        // Both outer brackets become blanks and the walk jumps behind the group, so separators
        // inside it are never tested. With ',' the text "[a,b],c" turns into " a,b ,c" and gives
        // the fields "a,b" and "c". Inner brackets stay in the field.
        if (bBracket && *p == '[') {
            char* close = SkipGroup(p);
            if (!close)
                return -1;
            *p = ' ';
            *close = ' ';
            p = close + 1;
            continue;
        }
        // The terminator gets length 0 without asking the matcher and falls through to the code
        // that ends a field. An empty text therefore still gives one empty field.
        const size_t separator = *p ? matchLength(p) : 0;
        if (separator == 0 && *p) {
            ++p;
            continue;
        }
        // A separator or the terminator ends a field.
        if (stored >= nCount) {
            // Reached only when one more field ends after the array is full, so exactly nCount
            // fields pass. With "a,b,c" and room for 2, the strict form returns -1 at "c" and the
            // other returns 2 with "a" and "b".
            if (bStrict)
                return -1;
            break;
        }
        // Must be read before the NUL is written over the separator, or each field would look like
        // the last one.
        const bool end = *p == '\0';
        lpFields[stored++] = start;
        *p = '\0';
        if (end)
            break;
        p += separator;
        start = p;
    }
    // Trimming also removes the blanks that replaced brackets at the edges of a field.
    for (int i = 0; i < stored; ++i)
        lpFields[i] = TrimField(lpFields[i]);
    return stored;
}

// Copies at most nSize - 1 characters of [lpText, lpText + nLength) and terminates.
void CopyCut(char* lpszDest, int nSize, const char* lpText, size_t nLength)
{
    // nSize must be at least 1, because 0 would wrap to a huge room. The callers either check this
    // first or pass kFieldBuffer.
    const size_t room = static_cast<size_t>(nSize - 1);
    if (nLength > room)
        nLength = room;
    memcpy(lpszDest, lpText, nLength);
    lpszDest[nLength] = '\0';
}

} // namespace

int ParseStrFields(char* lpszText, char chSeparator, bool bBracket, char** lpFields, int nCount)
{
    return SplitFields(
        lpszText, [chSeparator](const char* p) -> size_t { return *p == chSeparator ? 1 : 0; }, bBracket, true,
        lpFields, nCount);
}

int ParseStrFieldsEx(char* lpszText, const char* lpszSeparator, bool bBracket, char** lpFields, int nCount)
{
    return ParseNStrFieldsEx(lpszText, lpszSeparator, bBracket, true, lpFields, nCount);
}

int ParseNStrFieldsEx(char* lpszText, const char* lpszSeparator, bool bBracket, bool bStrict, char** lpFields,
                      int nCount)
{
    // Comes before the null checks in SplitFields, so an empty separator gives 0 even for a null
    // text, where a real separator gives -1.
    if (!lpszSeparator || !*lpszSeparator)
        return 0;
    const size_t length = strlen(lpszSeparator);
    return SplitFields(
        lpszText,
        [lpszSeparator, length](const char* p) -> size_t {
            // strncmp stops at the text's terminator, so a separator longer than the rest of the
            // text is compared without reading past the end.
            return strncmp(p, lpszSeparator, length) == 0 ? length : 0;
        },
        bBracket, bStrict, lpFields, nCount);
}

int ParseTextFields(char* lpszText, const char* lpszSeparator, int nCount, char** lpFields)
{
    if (nCount < 1 || !lpszText || !lpFields)
        return -1;
    // A null or empty separator is never found, so such a call succeeds only with nCount 1, where
    // the whole text is the single field.
    const size_t length = lpszSeparator ? strlen(lpszSeparator) : 0;
    char* start = lpszText;
    for (int i = 0; i < nCount - 1; ++i) {
        char* found = length ? strstr(start, lpszSeparator) : nullptr;
        if (!found)
            return -1;
        // With "a=b=c", "=" and nCount 2 the fields are "a" and "b=c". When a later separator is
        // missing, the cuts already made stay in the text.
        lpFields[i] = start;
        *found = '\0';
        start = found + length;
    }
    lpFields[nCount - 1] = start;
    return nCount;
}

int FindStrFields(const char* lpszText, char** lpFields, int nCount)
{
    if (!lpszText || !lpFields)
        return -1;
    // Null entries in the array are skipped, and the lowest index wins among equal fields.
    for (int i = 0; i < nCount; ++i)
        if (lpFields[i] && strcasecmp(lpFields[i], lpszText) == 0)
            return i;
    return -1;
}

int ParseLabelFields(char* lpszText, int nCount, char** lpLabels, char** lpValues)
{
    if (!lpszText || !lpLabels || !lpValues || nCount < 1)
        return 0;
    // The colon must stand right before the line end, so "a:b" within a value line starts no
    // label. "To:\r\nBob\r\nCc:\r\nAnn" gives the labels "To" and "Cc" with the values "Bob\r" and
    // "Ann".
    static const char kMarker[] = ":\r\n";
    int stored = 0;
    char* region = lpszText; // where the current label may begin: the start, or the previous value
    char* search = lpszText;
    while (char* colon = strstr(search, kMarker)) {
        // The label's line starts after the last line feed between the region's start and the colon.
        char* label = region;
        // Without a line feed in the region the label begins at the region itself, as for the
        // first line of the text or a label right behind another one.
        for (char* q = colon; q > region; --q) {
            if (q[-1] == '\n') {
                label = q;
                break;
            }
        }
        if (stored > 0) {
            if (label > region) {
                label[-1] = '\0'; // ends the previous value
            } else {
                // Two label lines in a row leave no byte between them for a terminator, so the
                // empty value points at the NUL that already ends the earlier label.
                lpValues[stored - 1] = lpLabels[stored - 1] + strlen(lpLabels[stored - 1]); // an empty value
            }
        }
        // Tested only after the previous value was ended, so the last stored value still stops
        // before the next label's line instead of running to the end of the text.
        if (stored == nCount)
            break; // the rest of the text belongs to no block
        *colon = '\0';
        lpLabels[stored] = label;
        // Steps over the three characters of the marker.
        lpValues[stored] = colon + 3;
        ++stored;
        region = colon + 3;
        search = region;
    }
    return stored;
}

int ParseLabelFieldsEx(char* lpszText, int nCount, char** lpLabels, char** lpValues, const char* lpszSeparator,
                       const char* lpszLabelSeparator)
{
    return ParseNLabelFieldsEx(lpszText, nCount, true, lpLabels, lpValues, lpszSeparator, lpszLabelSeparator);
}

int ParseNLabelFieldsEx(char* lpszText, int nCount, bool bStrict, char** lpLabels, char** lpValues,
                        const char* lpszSeparator, const char* lpszLabelSeparator)
{
    if (!lpValues)
        return -1;
    // lpLabels first receives the whole fields, and the loop below then cuts each into its two
    // parts. A result of 0 or -1 skips the loop and is returned as it is.
    const int fields = ParseNStrFieldsEx(lpszText, lpszSeparator, false, bStrict, lpLabels, nCount);
    const size_t labelLength = lpszLabelSeparator ? strlen(lpszLabelSeparator) : 0;
    for (int i = 0; i < fields; ++i) {
        char* field = lpLabels[i];
        // "a = 1;b" with ";" and "=" gives the labels "a" and "b" and the values "1" and "".
        // Further label separators stay in the value.
        char* found = labelLength ? strstr(field, lpszLabelSeparator) : nullptr;
        if (found) {
            *found = '\0';
            lpValues[i] = TrimField(found + labelLength);
        } else {
            lpValues[i] = field + strlen(field);
        }
        lpLabels[i] = TrimField(field);
    }
    return fields;
}

int GetSpliterCount(const char* lpszText, char chSeparator)
{
    // Counts separators, not fields: "a,b" gives 1.
    int count = 0;
    if (lpszText)
        for (const char* p = lpszText; *p; ++p)
            count += *p == chSeparator;
    return count;
}

int GetSpliterCount(const char* lpszText, const char* lpszSeparator)
{
    if (!lpszText || !lpszSeparator || !*lpszSeparator)
        return 0;
    const size_t length = strlen(lpszSeparator);
    int count = 0;
    // The search resumes behind each match, so "aa" is counted twice in "aaaa".
    for (const char* p = strstr(lpszText, lpszSeparator); p; p = strstr(p + length, lpszSeparator))
        ++count;
    return count;
}

char* GetStr(const char* lpszText, char* lpszDest, int nSize, int nField, char chSeparator)
{
    if (!lpszDest || nSize < 1)
        return lpszDest;
    lpszDest[0] = '\0';
    if (!lpszText)
        return lpszDest;
    const char* p = lpszText;
    for (int i = 1; i < nField; ++i) {
        p = strchr(p, chSeparator);
        // strchr finds the terminator when asked for a NUL, so without the second test the step
        // below would leave the text.
        if (!p || chSeparator == '\0')
            return lpszDest;
        ++p;
    }
    const char* end = strchr(p, chSeparator);
    CopyCut(lpszDest, nSize, p, end ? static_cast<size_t>(end - p) : strlen(p));
    return lpszDest;
}

char* GetStrEx(const char* lpszText, char* lpszDest, int nSize, int nField, const char* lpszSeparator)
{
    if (!lpszDest || nSize < 1)
        return lpszDest;
    lpszDest[0] = '\0';
    if (!lpszText)
        return lpszDest;
    // Without a separator the text is one field.
    const size_t length = lpszSeparator ? strlen(lpszSeparator) : 0;
    // Any field number above 1 leaves the output empty here, which also ends the loop in
    // FindKeyValue.
    if (length == 0) {
        if (nField <= 1)
            CopyCut(lpszDest, nSize, lpszText, strlen(lpszText));
        return lpszDest;
    }
    const char* p = lpszText;
    for (int i = 1; i < nField; ++i) {
        p = strstr(p, lpszSeparator);
        if (!p)
            return lpszDest;
        p += length;
        if (!*p)
            return lpszDest;
    }
    const char* end = strstr(p, lpszSeparator);
    CopyCut(lpszDest, nSize, p, end ? static_cast<size_t>(end - p) : strlen(p));
    return lpszDest;
}

namespace {

// The search shared by GetKeyStr and GetKeyStrEx; `field` copies the n-th pair into a 260-byte buffer.
template <typename Field>
char* FindKeyValue(char* lpszDest, int nSize, const char* lpszKey, char chKeySeparator, Field field)
{
    if (!lpszDest || nSize < 1) {
        clibReportVerify(__FILE__, __LINE__, "lpszDest!=NULL&&nSize>0");
        return lpszDest;
    }
    lpszDest[0] = '\0';
    if (!lpszKey)
        return lpszDest;
    char szPair[kFieldBuffer];
    // Each round fetches its pair from the start of the text again, so the cost grows with the
    // square of the pair count. In "a=1;;b=2" pair 2 is empty and "b" is not reached.
    for (int n = 1;; ++n) {
        field(szPair, n);
        if (!szPair[0])
            return lpszDest;
        char* separator = strchr(szPair, chKeySeparator);
        char szName[kFieldBuffer];
        CopyCut(szName, kFieldBuffer, szPair, separator ? static_cast<size_t>(separator - szPair) : strlen(szPair));
        // The name is trimmed in its own copy, which leaves szPair intact for the value. The
        // caller's key is compared untrimmed, and the first matching pair decides, even when it
        // has no value.
        if (strcasecmp(TrimField(szName), lpszKey) != 0)
            continue;
        // A NUL key separator matches the pair's terminator, and a value taken behind it would lie
        // outside the pair.
        if (separator && chKeySeparator != '\0') {
            const char* value = separator + 1;
            // For "k=a=b" the value is "a".
            const char* end = strchr(value, chKeySeparator);
            CopyCut(lpszDest, nSize, value, end ? static_cast<size_t>(end - value) : strlen(value));
        }
        return lpszDest;
    }
}

} // namespace

char* GetKeyStr(const char* lpszText, char* lpszDest, int nSize, const char* lpszKey, char chPairSeparator,
                char chKeySeparator)
{
    // The size passed here must stay that of szPair in FindKeyValue, since the lambda writes into
    // that buffer.
    return FindKeyValue(lpszDest, nSize, lpszKey, chKeySeparator, [&](char* lpszPair, int n) {
        GetStr(lpszText, lpszPair, kFieldBuffer, n, chPairSeparator);
    });
}

char* GetKeyStrEx(const char* lpszText, char* lpszDest, int nSize, const char* lpszKey,
                  const char* lpszPairSeparator, char chKeySeparator)
{
    return FindKeyValue(lpszDest, nSize, lpszKey, chKeySeparator, [&](char* lpszPair, int n) {
        GetStrEx(lpszText, lpszPair, kFieldBuffer, n, lpszPairSeparator);
    });
}

bool GetSubLong(const char*& lpszCursor, char chSeparator, int& nValue, const char* const* lpNames, int nNames)
{
    if (!lpszCursor)
        return false;
    while (IsBlank(*lpszCursor))
        ++lpszCursor;
    if (!*lpszCursor)
        return false;
    const char* end = chSeparator ? strchr(lpszCursor, chSeparator) : nullptr;
    // A last token without its separator is not delivered: "1,2" yields 1 and then false, while
    // "1,2," yields both. The cursor lands on the terminator, so later calls return false too.
    if (!end) {
        lpszCursor += strlen(lpszCursor);
        return false;
    }
    char szToken[kFieldBuffer];
    CopyCut(szToken, kFieldBuffer, lpszCursor, static_cast<size_t>(end - lpszCursor));
    // The cursor moves on before the token is judged, so a name that matches nothing is skipped
    // and the next call reads the token behind it.
    lpszCursor = end + 1;
    if (lpNames && nNames > 0) {
        for (int i = 0; i < nNames; ++i) {
            if (lpNames[i] && strcasecmp(lpNames[i], szToken) == 0) {
                nValue = i;
                return true;
            }
        }
        return false;
    }
    // strtol reads the leading digits, so "12x" gives 12, and a token without digits gives 0 and
    // still returns true.
    nValue = static_cast<int>(strtol(szToken, nullptr, 10));
    return true;
}
