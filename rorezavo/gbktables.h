#pragma once
// The constant GBK tables of the code-page converters (generated; see tools/gbktablegen.cpp).

#include <cstdint>

namespace gbktables {

// GBK to UTF-16: one row of 191 units per lead byte 0x81..0xFE, for the trail bytes 0x40..0xFE.
extern const uint16_t g_GBKToUnicode[126 * 191];

// UTF-16 to GBK, one page per high byte of the unit: codes for the low bytes first..last (high byte first; a code
// below 0x100 is a single byte), 0 where the unit has none. An empty page has first > last.
struct UnicodePage {
    uint8_t first;
    uint8_t last;
    const uint16_t* codes;
};
extern const UnicodePage g_UnicodeToGBK[256];

} // namespace gbktables
