#pragma once
// The debug allocation names of the core: the platform's allocation functions; file and line are not kept.

#include <cstddef>

void* dbg_malloc(size_t nSize, const char* lpszFile, int nLine);
void* dbg_realloc(void* lp, size_t nSize, const char* lpszFile, int nLine);
void dbg_free(void* lp, const char* lpszFile, int nLine);
char* dbg_strdup(const char* lpsz, const char* lpszFile, int nLine);
