/*
 * Builds one-row IX requests in a buffer of fixed size and reads IX answers from a private copy of
 * the received body, handing results out as strings of their own.
 */
#include "SessionManager/DataService_FW/SelfStockIx.h"

#include <cstring>

CSelfStockRequest::CSelfStockRequest(const char* lpszName, size_t nBufferSize)
    : m_buffer(nBufferSize), m_ds(nullptr, static_cast<CWtCache*>(nullptr))
{
    // The steps run in this order and stop at the first failure; m_bOpen then stays false, so both
    // setters return false and Finish gives an empty string.
    m_bOpen = m_ds.CreateStructToNodeWrite(lpszName, m_buffer.data(), static_cast<unsigned>(m_buffer.size())) &&
              m_ds.ModifyPkgOpt(IXPKGOPT_FIELDNAMES, 0) && m_ds.InitBuffer();
}

bool CSelfStockRequest::Set(const char* lpszKey, const std::string& value)
{
    return m_bOpen && m_ds.SetItemValue(lpszKey, value.c_str());
}

bool CSelfStockRequest::SetLong(const char* lpszKey, int nValue)
{
    return m_bOpen && m_ds.SetItemLongValue(lpszKey, nValue);
}

std::string CSelfStockRequest::Finish()
{
    if (!m_bOpen || !m_ds.AddEOL() || !m_ds.SetEOR())
        return {};
    return std::string(reinterpret_cast<const char*>(m_ds.GetBuffer()), m_ds.GetUsedBufferLen());
}

bool CSelfStockAnswer::Open(const char* lpszName, const char* lpBody, unsigned nLength)
{
    if (!lpBody || nLength == 0)
        return false;
    // Reading works on this copy, so the caller may release its body once Open returns.
    m_bytes.assign(lpBody, lpBody + nLength);
    return m_ds.CreateStructToNodeRead(lpszName, m_bytes.data(), static_cast<unsigned>(m_bytes.size()));
}

int CSelfStockAnswer::ReturnNo()
{
    return m_ds.GetReturnNo();
}

std::string CSelfStockAnswer::ErrMsg()
{
    // Zero-filled, so the text is empty if the call writes nothing.
    char text[128] = {};
    m_ds.GetErrmsg(text, sizeof text);
    return text;
}

int CSelfStockAnswer::Rows()
{
    return m_ds.GetTotalReturn();
}

bool CSelfStockAnswer::Row(unsigned nRow)
{
    return m_ds.MoveToLine(nRow);
}

std::string CSelfStockAnswer::Text(const char* lpszKey, uint16_t nSize)
{
    // An nSize of 0 still gets one zeroed byte.
    std::vector<char> text(nSize ? nSize : 1, '\0');
    m_ds.GetItemValueFromKey(lpszKey, text.data(), static_cast<unsigned short>(text.size()));
    // The bounded length keeps the read inside the buffer even without a terminating zero.
    return std::string(text.data(), strnlen(text.data(), text.size()));
}

int CSelfStockAnswer::Long(const char* lpszKey)
{
    return m_ds.GetItemLongValueFromKey(lpszKey);
}
