#pragma once
// The bounded formatters into caller buffers: the result is always terminated and cut at size minus 1.

#include "rorezavo/clibdebug.h"

// Returns the number of characters held in the buffer; a size below 1 writes nothing and gives 0.
int clibSafeSnprintf(char* lpszBuffer, int nSize, const char* lpszFormat, ...) CLIB_PRINTF(3, 4);
// Appends to the text already in the buffer; returns the number of characters appended.
int clibSafeStrCatf(char* lpszBuffer, int nSize, const char* lpszFormat, ...) CLIB_PRINTF(3, 4);
