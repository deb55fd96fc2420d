#pragma once
// Allocation helpers of the core. Everything they return is released with clibInternalFree.

void* clibMalloc(int nSize);        // null for a size below 1
int clibInternalFree(void* lp);     // frees a non-null pointer; returns 0
void* DupBuffer(const void* lp, int nLength); // null for a length below 1
char* DupString(const char* lpsz);  // a null text gives a new empty text
