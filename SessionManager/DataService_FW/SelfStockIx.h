#pragma once
// The IX datasets of the self-stock requests and answers: a request of one row whose field tags carry the names,
// written into a fixed buffer, and an answer read row by row.

#include "ix/CIXCommon.h"

#include <cstdint>
#include <string>
#include <vector>

class CSelfStockRequest {
public:
    CSelfStockRequest(const char* lpszName, size_t nBufferSize);
    // False when the value does not fit; the request can still be finished and sent.
    bool Set(const char* lpszKey, const std::string& value);
    bool SetLong(const char* lpszKey, int nValue);
    // The dataset's bytes with their terminating zero; empty when it could not be finished.
    std::string Finish();

private:
    std::vector<unsigned char> m_buffer;
    CIXCommon m_ds;
    bool m_bOpen = false;
};

class CSelfStockAnswer {
public:
    // False when the body is no dataset of the named structure.
    bool Open(const char* lpszName, const char* lpBody, unsigned nLength);
    int ReturnNo();
    std::string ErrMsg();
    int Rows();
    bool Row(unsigned nRow);
    // The field of the current row, at most nSize - 1 bytes.
    std::string Text(const char* lpszKey, uint16_t nSize);
    int Long(const char* lpszKey); // -1 when absent

private:
    std::vector<unsigned char> m_bytes;
    CIXCommon m_ds{nullptr, static_cast<CWtCache*>(nullptr)};
};
