/*
 * Forwards each call to the C allocator, so memory from here and from plain malloc or free can
 * mix.
 */
#include "rorezavo/dbgmalloc.h"

#include <cstdlib>
#include <cstring>

void* dbg_malloc(size_t nSize, const char*, int)
{
    return malloc(nSize);
}

void* dbg_realloc(void* lp, size_t nSize, const char*, int)
{
    return realloc(lp, nSize);
}

void dbg_free(void* lp, const char*, int)
{
    free(lp);
}

char* dbg_strdup(const char* lpsz, const char*, int)
{
    return strdup(lpsz);
}
