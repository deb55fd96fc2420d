#pragma once
// Simplified-to-traditional conversion of GBK text through a character map read once from "FT2JT.dat": each line
// holds a traditional character and then its simplified form, both in GBK.

#include <cstddef>

// Loads the map the first time it is called (later calls do nothing, even when this one found no file).
void init_map_array(const char* lpszPath);
// Converts the text into the output (at least as long as the text, not terminated); answers the text's length.
// A lone lead byte at the end becomes 0.
size_t JT2FT(const char* lpszText, char* lpszOutput);
// One double-byte character through the map; 0 for the pair FF FF (copied as it is), 1 otherwise.
int regular_tranf_simple(const unsigned char* lpPair, unsigned char* lpOutput);
