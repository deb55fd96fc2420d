#pragma once
// Text helpers shared by the XML library's sources.

#include "rorezavo/wintypes.h"

#include <string>

namespace litexml {

// Text of one code page in another through UTF-16 (copied unchanged when the two are the same); false when
// nothing comes out.
bool ConvertThroughUtf16(const char* lpText, int nLength, UINT nFrom, UINT nTo, std::string& out);

bool IsGbkPage(UINT nCodePage);

} // namespace litexml
