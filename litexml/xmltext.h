#pragma once
// Text helpers shared by the XML library's sources.

#include "rorezavo/wintypes.h"

#include <string>

namespace litexml {

// Text of one code page in another through UTF-16 (copied unchanged when the two are the same); false when
// nothing comes out.
bool ConvertThroughUtf16(const char* lpText, int nLength, UINT nFrom, UINT nTo, std::string& out);

bool IsGbkPage(UINT nCodePage);

// Appends one character in the code page (UTF-8 for 65001, GBK for the GBK pages, ASCII elsewhere); a character the
// page cannot hold, a surrogate, 0 or one beyond U+10FFFF adds nothing.
void AppendCodePoint(std::string& out, unsigned long nCodePoint, UINT nCodePage);

} // namespace litexml
