// The JSON writer: measuring an upper bound, then writing once into a buffer of that size.

#include "litejson/jsonvariant.h"

#include "rorezavo/textcodec.h"

#include <cstring>

namespace JsonParserApi {

// A null lpBuffer selects measuring: nothing is written and nPos only grows. With a buffer the
// same call appends at nPos and returns false when the text does not fit.
bool MeasureOrWriteJsonItem(const char* lpszText, bool bEscape, unsigned char* lpBuffer, int nSize, int& nPos)
{
    if (!lpszText)
        lpszText = "";
    int nLength = static_cast<int>(strlen(lpszText));
    if (!lpBuffer) {
        // Escaping is counted as four bytes per byte of text: 5 bytes count as 20, or as 5 when
        // copied plain.
        nPos += bEscape ? nLength * 4 : nLength;
        return true;
    }
    if (nPos < 0 || nPos > nSize)
        return false;
    if (bEscape) {
        // An empty text is settled here as zero bytes written; a negative result of JsonEncode
        // means failure.
        int n = nLength == 0 ? 0 : JsonEncode(lpszText, reinterpret_cast<char*>(lpBuffer) + nPos, nSize - nPos);
        if (n < 0)
            return false;
        nPos += n;
        return true;
    }
    // Comparing with the space left, after nPos was checked, avoids the overflow that nPos +
    // nLength could run into.
    if (nLength > nSize - nPos)
        return false;
    memcpy(lpBuffer + nPos, lpszText, static_cast<size_t>(nLength));
    nPos += nLength;
    return true;
}

bool MeasureOrWriteJsonItem(char ch, int nCount, unsigned char* lpBuffer, int nSize, int& nPos)
{
    // A count of zero is normal: the closing bracket at depth 0 is indented by 0 spaces.
    if (nCount <= 0)
        return true;
    if (!lpBuffer) {
        nPos += nCount;
        return true;
    }
    if (nPos < 0 || nCount > nSize - nPos)
        return false;
    memset(lpBuffer + nPos, ch, static_cast<size_t>(nCount));
    nPos += nCount;
    return true;
}

namespace {

// A line break: CR LF when writing, a generous bound when measuring.
bool LineBreak(unsigned char* lpBuffer, int nSize, int& nPos)
{
    if (!lpBuffer) {
        nPos += 8;
        return true;
    }
    return MeasureOrWriteJsonItem("\r\n", false, lpBuffer, nSize, nPos);
}

// Both passes run this same code, so each piece written was counted before. When not compact, an
// empty object still gets a line break between its brackets.
bool WriteContainer(__JSONVARIANT* v, bool bObject, int nDepth, bool bCompact, unsigned char* lpBuffer, int nSize,
                    int& nPos)
{
    if (!MeasureOrWriteJsonItem(bObject ? '{' : '[', 1, lpBuffer, nSize, nPos))
        return false;
    if (!bCompact && !LineBreak(lpBuffer, nSize, nPos))
        return false;
    int nCount = JsonApi::JsonVariantChildCount(v);
    int nIndex = 0;
    POSITION pos = JsonApi::JsonVariantChildHead(v);
    while (pos) {
        __JSONVARIANT* pChild = JsonApi::JsonVariantChildNext(v, pos);
        // Members stand two spaces deeper than their container's closing bracket: at depth 1 they
        // get 4 spaces, the bracket 2.
        bool bOk = bCompact || MeasureOrWriteJsonItem(' ', 2 * nDepth + 2, lpBuffer, nSize, nPos);
        if (bOk && bObject) {
            bOk = MeasureOrWriteJsonItem('"', 1, lpBuffer, nSize, nPos) &&
                  MeasureOrWriteJsonItem(JsonApi::JsonVariantGetName(pChild), true, lpBuffer, nSize, nPos) &&
                  MeasureOrWriteJsonItem("\": ", false, lpBuffer, nSize, nPos);
        }
        bOk = bOk && MeasureOrWriteJsonItems(pChild, nDepth + 1, bCompact, lpBuffer, nSize, nPos);
        // Released before bOk is examined, so that the early return below leaves no reference
        // behind.
        JsonApi::JsonVariantRelease(pChild);
        // Commas go between children only: with three children they follow the first and the
        // second.
        if (bOk && ++nIndex < nCount)
            bOk = MeasureOrWriteJsonItem(',', 1, lpBuffer, nSize, nPos);
        if (bOk && !bCompact)
            bOk = LineBreak(lpBuffer, nSize, nPos);
        if (!bOk)
            return false;
    }
    return (bCompact || MeasureOrWriteJsonItem(' ', 2 * nDepth, lpBuffer, nSize, nPos)) &&
           MeasureOrWriteJsonItem(bObject ? '}' : ']', 1, lpBuffer, nSize, nPos);
}

} // namespace

bool MeasureOrWriteJsonItems(__JSONVARIANT* hVariant, int nDepth, bool bCompact, unsigned char* lpBuffer, int nSize,
                             int& nPos)
{
    switch (JsonApi::JsonVariantGetType(hVariant)) {
    case JT_OBJECT:
        return WriteContainer(hVariant, true, nDepth, bCompact, lpBuffer, nSize, nPos);
    case JT_ARRAY:
        return WriteContainer(hVariant, false, nDepth, bCompact, lpBuffer, nSize, nPos);
    case JT_STRING:
        return MeasureOrWriteJsonItem('"', 1, lpBuffer, nSize, nPos) &&
               MeasureOrWriteJsonItem(hVariant->m_strValue, true, lpBuffer, nSize, nPos) &&
               MeasureOrWriteJsonItem('"', 1, lpBuffer, nSize, nPos);
    case JT_BOOLEAN:
    case JT_NUMBER:
        // Measuring counts the text as if escaped, writing copies it verbatim: "12.5" is measured
        // as 16 bytes and takes 4.
        return MeasureOrWriteJsonItem(hVariant->m_strValue, !lpBuffer, lpBuffer, nSize, nPos);
    default:
        if (!lpBuffer) {
            nPos += 16;
            return true;
        }
        return MeasureOrWriteJsonItem("null", false, lpBuffer, nSize, nPos);
    }
}

bool JsonToString(__JSONVARIANT* hVariant, bool bCompact, TClibStr& strOut)
{
    strOut.Empty();
    int nMeasured = 0;
    // The result can be ignored, because without a buffer each path returns true.
    MeasureOrWriteJsonItems(hVariant, 0, bCompact, nullptr, 0, nMeasured);
    // The extra byte leaves room for a terminator; the writing pass is limited to nMeasured and
    // cannot use it.
    char* lpBuffer = strOut.GetBuffer(nMeasured + 1);
    if (!lpBuffer)
        return false;
    int nPos = 0;
    bool bOk = MeasureOrWriteJsonItems(hVariant, 0, bCompact, reinterpret_cast<unsigned char*>(lpBuffer), nMeasured,
                                       nPos);
    // After a failed write the length is set to 0, so the caller gets no partial JSON.
    strOut.ReleaseBuffer(bOk ? nPos : 0);
    return bOk;
}

} // namespace JsonParserApi
