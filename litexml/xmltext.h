#pragma once
// Text helpers shared by the XML library's sources.

#include "rorezavo/wintypes.h"

#include <string>
#include <vector>

namespace litexml {

// Text of one code page in another through UTF-16 (copied unchanged when the two are the same); false when
// nothing comes out.
bool ConvertThroughUtf16(const char* lpText, int nLength, UINT nFrom, UINT nTo, std::string& out);

bool IsGbkPage(UINT nCodePage);

// UTF-16 units read from bytes in either order (an odd last byte is left out), and units into a code page; false
// when nothing comes out.
std::vector<WCHAR> UnitsFromBytes(const unsigned char* lpBytes, size_t nBytes, bool bBigEndian);
bool UnitsToCodePage(const std::vector<WCHAR>& units, UINT nCodePage, std::string& out);

// The next step of a path at p: blanks (space, tab) and empty steps skipped, trailing blanks cut; false at the end.
bool NextPathStep(const char*& p, std::string& step);

// Appends one character in the code page (UTF-8 for 65001, GBK for the GBK pages, ASCII elsewhere); a character the
// page cannot hold, a surrogate, 0 or one beyond U+10FFFF adds nothing.
void AppendCodePoint(std::string& out, unsigned long nCodePoint, UINT nCodePage);

} // namespace litexml
