#pragma once
// Translation between the JSON form of a few quote requests and answers and their binary records (packed,
// little-endian; texts are zero-terminated GBK cut to fit their field): F10 titles 4611, F10 text 4612, news
// titles 4630, file pieces 4631 and XML blocks 4632.

#include "litejson/jsonapi.h"

class CProtocolTrans {
public:
    // Writes the request record of the function from the JSON object's keys (a missing number is 0, a missing
    // text empty) and answers its length; -1 for an unknown function or an output smaller than the record.
    int Json2Struct(CJsonItemRef json, short nFunc, void* lpOut, unsigned dwSize);
    // Writes the answer record's fields as keys of the JSON object; 0, or -1 for an unknown function. Nothing is
    // read past nLength: list items and texts that would reach beyond it are left out, and a list's count is the
    // number of items written.
    int Struct2Json(short nFunc, const void* lpRecord, unsigned nLength, CJsonItemRef json);
};

// The request of the quote data service's "RedirectData": the JSON text parsed (code page 936), the function taken
// from its "req" (16 bits) when nFunc is 0, and the record built into the buffer. Answers the record's length, or
// -1 for text that is not JSON (or is null) and for a function without a record; nFuncOut gets the function.
int PrepareRedirectRequest(int nFunc, const char* lpszJson, unsigned char* lpBuffer, unsigned nSize, int& nFuncOut);
