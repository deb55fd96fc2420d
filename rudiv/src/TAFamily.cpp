/*
 * Writes and reads the message headers of three wire formats, chosen on each call by the family
 * number, and keeps no state of its own. For sending, TransactionInit lays out the header,
 * TransactionPrePack reports the packing it asks for, and TransactionPostPack enters the final
 * codes and lengths. For receiving, TransactionSeparate gives the frame's length,
 * TransactionPreUnpack and TransactionPostUnpack surround the unpacking, and the check and info
 * functions then read the result. HTTP messages carry no such header, so their packing steps do
 * nothing and their reading goes through ReadHttpFrame. The Buffer functions do similar work on
 * plain memory.
 */
#include "rudiv/src/TAFamily.h"

#include "rorezavo/clibdebug.h"
#include "security/ByteOrder.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <strings.h>

using security::readLe16;
using security::readLe32;
using security::writeLe16;
using security::writeLe32;

namespace {

// Family 11 uses one layout both ways: byte 0 holds the type (bits 0 to 3), compression (4 and 5)
// and encryption (6 and 7). Then follow the transaction id at 1, options length at 5, sent body
// length at 6, raw body length at 8, request number at 10, message type at 12 and level at 13.
constexpr unsigned kHead11 = 14;
// A family 14 request matches family 11 up to byte 11 and ends there, except that byte 0 has one
// compression bit (4) and three encryption bits (5 to 7).
constexpr unsigned kReqHead14 = 12;
// A family 14 answer is laid out differently from its request: compression and encryption at byte
// 4, transaction id at 5, request number at 10, sent length at 12, raw length at 14, and no
// options.
constexpr unsigned kAnsHead14 = 16;
// The header at the start of a binary HTTP body; the compression code is read from its byte 2 and
// the transaction id from byte 5.
constexpr unsigned kInnerHead = 20;
// A length named after this many lines is not seen, and the message then counts as having no body.
constexpr unsigned kMaxHttpLines = 260;
// These request numbers mark an answer that carries an error code and text instead of the expected
// reply.
constexpr unsigned short kErrorReq11 = 100;
constexpr unsigned short kErrorReq14 = 4200;

// "处理错误,架构版本太高。" and "处理错误,协议版本太高。" in GBK.
constexpr char kFamilyText[] = "\xB4\xA6\xC0\xED\xB4\xED\xCE\xF3,\xBC\xDC\xB9\xB9\xB0\xE6\xB1\xBE\xCC\xAB\xB8\xDF\xA1\xA3";
constexpr char kRequestText[] = "\xB4\xA6\xC0\xED\xB4\xED\xCE\xF3,\xD0\xAD\xD2\xE9\xB0\xE6\xB1\xBE\xCC\xAB\xB8\xDF\xA1\xA3";

// Incomplete means that the blank line has not arrived and more data may complete the head; Bad
// means that more data cannot help.
enum class HttpHead
{
    Incomplete,
    Bad,
    Good,
};

// A Content-Length value: blanks around decimal digits, nothing else, at most the cap.
bool ParseContentLength(std::string_view value, unsigned int& nContent)
{
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    if (value.empty())
        return false;
    uint64_t nValue = 0;
    for (char ch : value) {
        if (ch < '0' || ch > '9')
            return false;
        nValue = nValue * 10 + static_cast<unsigned>(ch - '0');
        // Checking after each digit stops a long number as soon as it passes the cap, before it
        // could grow far enough to wrap. The value " 42 " gives 42, while "4 2", "+42" and a blank
        // value are refused.
        if (nValue > TAFAMILY_MAX_CONTENT)
            return false;
    }
    nContent = static_cast<unsigned int>(nValue);
    return true;
}

// The two lengths are written only when the result is Good.
HttpHead ReadHttpHead(const unsigned char* lpBuffer, unsigned int nLength, unsigned int& nHeader,
                      unsigned int& nContent)
{
    if (!lpBuffer || nLength < 4)
        return HttpHead::Incomplete;
    const std::string_view all(reinterpret_cast<const char*>(lpBuffer), nLength);
    const size_t nEnd = all.find("\r\n\r\n");
    if (nEnd == std::string_view::npos)
        return HttpHead::Incomplete;
    // The head is cut before the blank line, so its last line has no break after it; the loop ends
    // there.
    std::string_view head = all.substr(0, nEnd);
    unsigned int nFound = 0;
    bool bFound = false;
    for (unsigned nLine = 0; nLine < kMaxHttpLines && !bFound; ++nLine) {
        const size_t nBreak = head.find("\r\n");
        const std::string_view line = head.substr(0, nBreak);
        // Only a line of exactly two ':'-separated fields names a length.
        const size_t nColon = line.find(':');
        // The colon at index 14 proves that the name has the 14 characters the comparison reads.
        // Letter case does not matter, and the first matching line ends the search.
        if (nColon != std::string_view::npos && line.find(':', nColon + 1) == std::string_view::npos &&
            nColon == 14 && strncasecmp(line.data(), "Content-Length", 14) == 0) {
            if (!ParseContentLength(line.substr(nColon + 1), nFound))
                return HttpHead::Bad;
            bFound = true;
        }
        if (nBreak == std::string_view::npos)
            break;
        head.remove_prefix(nBreak + 2);
    }
    // The four bytes of the blank line belong to the head. "HTTP/1.1 200 OK" and "Content-Length:
    // 5" put the blank line's start at 34, so the head is 38 bytes and the frame 43.
    nHeader = static_cast<unsigned int>(nEnd + 4);
    nContent = bFound ? nFound : 0;
    return HttpHead::Good;
}

bool Known(int nFamily)
{
    return nFamily == TAFAMILY_11 || nFamily == TAFAMILY_14 || nFamily == TAFAMILY_HTTP;
}

bool HasBytes(const tagSKEPMSG* pMsg, unsigned int nBytes)
{
    // The filled length and the buffer size both have to cover the bytes, so a wrong value in one
    // of them alone does not allow a read.
    return pMsg && pMsg->m_pBuf && pMsg->m_cbData >= nBytes && pMsg->m_nBufSize >= nBytes;
}

// The HTTP message's head and, for a body with an inner header, its compression code and transaction id.
struct tagHTTPFRAME
{
    unsigned int nHeader = 0;
    unsigned int nContent = 0;
    bool bText = true;
    unsigned char cCompression = 0;
    unsigned int dwTransId = 0;
};

bool ReadHttpFrame(const tagSKEPMSG* pMsg, tagHTTPFRAME& frame)
{
    if (!pMsg || !pMsg->m_pBuf)
        return false;
    const unsigned int nFilled = std::min<unsigned int>(pMsg->m_cbData, pMsg->m_nBufSize);
    if (ReadHttpHead(pMsg->m_pBuf, nFilled, frame.nHeader, frame.nContent) != HttpHead::Good)
        return false;
    const unsigned char* lpBody = pMsg->m_pBuf + frame.nHeader;
    const unsigned int nBody = nFilled - frame.nHeader;
    // A first byte above 31 marks a text body, such as one starting with '{' (123); a lower one
    // marks an inner header. If a body is announced but none of it is there, this is not text and
    // the check below refuses it.
    frame.bText = frame.nContent == 0 || (nBody > 0 && lpBody[0] > 31);
    if (frame.bText)
        return true;
    // An inner header has to be there whole.
    if (frame.nContent < kInnerHead || nBody < kInnerHead)
        return false;
    frame.cCompression = lpBody[2];
    frame.dwTransId = readLe32(lpBody + 5);
    return true;
}

// A text from the frame: up to its NUL or the frame's end, cut to the buffer.
void CopyFrameText(const tagSKEPMSG* pMsg, unsigned int nAt, char* lpszText, unsigned int nTextSize)
{
    if (!lpszText || nTextSize == 0)
        return;
    size_t nCopy = 0;
    if (nAt < pMsg->m_cbData) {
        const char* lpSource = reinterpret_cast<const char*>(pMsg->m_pBuf + nAt);
        // The search for the NUL stops at the frame's end, so an unterminated text is not read
        // past it. A start beyond the frame gives an empty text.
        nCopy = strnlen(lpSource, pMsg->m_cbData - nAt);
    }
    nCopy = std::min<size_t>(nCopy, nTextSize - 1);
    if (nCopy)
        memcpy(lpszText, pMsg->m_pBuf + nAt, nCopy);
    lpszText[nCopy] = 0;
}

void CopyLocalText(const char* lpszSource, char* lpszText, unsigned int nTextSize)
{
    if (!lpszText || nTextSize == 0)
        return;
    // 23 bytes is the full length of either text above (8 + 1 + 12 + 2), so only a small buffer
    // shortens them.
    const size_t nCopy = std::min<size_t>({strlen(lpszSource), nTextSize - 1, 23});
    memcpy(lpszText, lpszSource, nCopy);
    lpszText[nCopy] = 0;
}

// The request header of a message being built in family 11 or 14, or null when the family or buffer cannot hold one.
unsigned char* RequestHead(int nFamily, tagSKEPMSG* pMsg)
{
    // An unknown family gets the family 14 size here, but the next check refuses it.
    const unsigned nHead = nFamily == TAFAMILY_11 ? kHead11 : kReqHead14;
    if ((nFamily != TAFAMILY_11 && nFamily != TAFAMILY_14) || !pMsg || !pMsg->m_pBuf || pMsg->m_nBufSize < nHead)
        return nullptr;
    return pMsg->m_pBuf;
}

} // namespace

bool CTAFamily::TransactionInit(int nFamily, tagSKEPMSG* pMsg, unsigned char cTypeMark, unsigned char cEncryption,
                                unsigned int dwTransId, unsigned char cOptions, unsigned short wReqNo)
{
    if (nFamily == TAFAMILY_HTTP)
        return true;
    unsigned char* p = RequestHead(nFamily, pMsg);
    if (!p)
        return false;
    // Clearing the header leaves the compression bits and both lengths at zero until
    // TransactionPostPack fills them.
    memset(p, 0, nFamily == TAFAMILY_11 ? kHead11 : kReqHead14);
    // The encryption code sits one bit lower in family 14. Type 1 with encryption 2 gives 0x81 in
    // family 11 and 0x41 in family 14.
    p[0] = static_cast<unsigned char>((cTypeMark & 0x0F) | (cEncryption << (nFamily == TAFAMILY_11 ? 6 : 5)));
    writeLe32(p + 1, dwTransId);
    p[5] = cOptions;
    writeLe16(p + 10, wReqNo);
    // This is the initial level; TransactionPostPack replaces it with the message's own.
    if (nFamily == TAFAMILY_11)
        p[13] = 100;
    return true;
}

bool CTAFamily::TransactionPrePack(int nFamily, tagSKEPMSG* pMsg, unsigned char& cCompression,
                                   unsigned char& cEncryption, unsigned int& nHeader, unsigned int& nOptions)
{
    if (nFamily == TAFAMILY_HTTP) {
        cCompression = cEncryption = 0;
        nHeader = nOptions = 0;
        return true;
    }
    // Only bytes 0 and 5 are read here, so six bytes are enough.
    if ((nFamily != TAFAMILY_11 && nFamily != TAFAMILY_14) || !pMsg || !pMsg->m_pBuf || pMsg->m_nBufSize < 6)
        return false;
    const unsigned char cByte = pMsg->m_pBuf[0];
    if (nFamily == TAFAMILY_11) {
        cCompression = (cByte >> 4) & 0x03;
        cEncryption = (cByte >> 6) & 0x03;
        nHeader = kHead11;
    } else {
        // One bit cannot keep the compression code: a nonzero code sets it, and it always reads
        // back as 3.
        cCompression = (cByte & 0x10) ? 3 : 0;
        cEncryption = (cByte >> 5) & 0x07;
        nHeader = kReqHead14;
    }
    nOptions = pMsg->m_pBuf[5];
    return true;
}

bool CTAFamily::TransactionPostPack(int nFamily, tagSKEPMSG* pMsg, unsigned char cCompression,
                                    unsigned char cEncryption, unsigned short wSent, unsigned short wRaw)
{
    if (nFamily == TAFAMILY_HTTP)
        return true;
    unsigned char* p = RequestHead(nFamily, pMsg);
    if (!p)
        return false;
    if (nFamily == TAFAMILY_11) {
        // The type bits stay while both codes are replaced: type 1, compression 3 and encryption 2
        // give 0xB1.
        p[0] = static_cast<unsigned char>((p[0] & 0x0F) | ((cCompression & 0x03) << 4) | ((cEncryption & 0x03) << 6));
        p[12] = static_cast<unsigned char>(pMsg->m_eMsgType);
        p[13] = static_cast<unsigned char>(pMsg->m_dwLevel);
    } else {
        p[0] = static_cast<unsigned char>((p[0] & 0x0F) | (cCompression ? 0x10 : 0) | ((cEncryption & 0x07) << 5));
    }
    // The sent length must not include the options, because BufferSeparate adds their length from
    // byte 5 separately.
    writeLe16(p + 6, wSent);
    writeLe16(p + 8, wRaw);
    return true;
}

unsigned int CTAFamily::TransactionSeparate(int nFamily, unsigned int nCapacity, const unsigned char* lpBuffer,
                                            unsigned int nReceived)
{
    if (nFamily == TAFAMILY_HTTP) {
        unsigned int nHeader = 0, nContent = 0;
        switch (ReadHttpHead(lpBuffer, nReceived, nHeader, nContent)) {
        case HttpHead::Incomplete:
            // The frame's length is unknown until the head is complete, so the whole capacity is
            // returned in its place.
            return nCapacity;
        case HttpHead::Bad:
            return TAFAMILY_BAD_FRAME;
        case HttpHead::Good:
            return nHeader + nContent;
        }
    }
    if (nFamily != TAFAMILY_11 && nFamily != TAFAMILY_14)
        return TAFAMILY_BAD_FRAME;
    return BufferSeparate(nFamily, lpBuffer, TAFAMILY_BAD_FRAME, nReceived);
}

bool CTAFamily::TransactionPreUnpack(int nFamily, tagSKEPMSG* pMsg, unsigned char& cCompression,
                                     unsigned char& cEncryption, unsigned int& nHeader, unsigned int& nOptions,
                                     unsigned short& wSent, unsigned short& wRaw)
{
    if (nFamily != TAFAMILY_HTTP) {
        if (!pMsg || !pMsg->m_pBuf)
            return false;
        return BufferPreUnpack(nFamily, pMsg->m_pBuf, std::min<unsigned int>(pMsg->m_cbData, pMsg->m_nBufSize),
                               cCompression, cEncryption, nHeader, nOptions, wSent, wRaw);
    }
    tagHTTPFRAME frame;
    // The lengths travel in 16 bits: a larger message cannot be described to the unpacker.
    if (!ReadHttpFrame(pMsg, frame) || frame.nHeader + frame.nContent > 0xFFFF)
        return false;
    cEncryption = 0;
    nHeader = 0;
    nOptions = 0;
    // With a header length of 0, the sent length covers the whole message, HTTP head included.
    wSent = static_cast<unsigned short>(frame.nHeader + frame.nContent);
    cCompression = frame.bText ? 0 : frame.cCompression;
    // A binary body of 120 bytes has a raw length of 100 without its inner header. The subtraction
    // cannot go below zero, since ReadHttpFrame refuses a binary body shorter than that header.
    wRaw = static_cast<unsigned short>(frame.bText ? frame.nContent : frame.nContent - kInnerHead);
    return true;
}

bool CTAFamily::TransactionPostUnpack(int nFamily, tagSKEPMSG* pMsg, unsigned short wBody)
{
    if (nFamily == TAFAMILY_HTTP)
        return true;
    const unsigned nHead = nFamily == TAFAMILY_11 ? kHead11 : kAnsHead14;
    if ((nFamily != TAFAMILY_11 && nFamily != TAFAMILY_14) || !pMsg || !pMsg->m_pBuf || pMsg->m_nBufSize < nHead)
        return false;
    const unsigned nSentAt = nFamily == TAFAMILY_11 ? 6 : 12;
    // The length of the body as it now stands replaces the sent length, which is at 6 in family 11
    // and at 12 in a family 14 answer.
    writeLe16(pMsg->m_pBuf + nSentAt, wBody);
    // The raw body length stays in the header; the record takes it for the readers of the body.
    pMsg->m_dwPacker = readLe16(pMsg->m_pBuf + nSentAt + 2);
    return true;
}

// True means that the answer may be used. On false the error type, code and text are set: type 4
// for an error the answer itself reports, type 7 for one found here.
bool CTAFamily::TransactionErrorCheck(int nFamily, unsigned short wExpectedReq, const tagSKEPMSG* pMsg,
                                      int& nErrType, int& nErrCode, char* lpszText, unsigned int nTextSize)
{
    if (nFamily == TAFAMILY_HTTP)
        return true;
    if (!Known(nFamily)) {
        nErrType = 7;
        nErrCode = kErrFamily;
        CopyLocalText(kFamilyText, lpszText, nTextSize);
        return false;
    }
    const bool b11 = nFamily == TAFAMILY_11;
    if (HasBytes(pMsg, b11 ? kHead11 : kAnsHead14)) {
        const unsigned char* p = pMsg->m_pBuf;
        const unsigned short wReqNo = readLe16(p + 10);
        // A transaction id of zero passes whatever the request number is; otherwise the number has
        // to be the expected one.
        if (readLe32(p + (b11 ? 1 : 5)) == 0 || wReqNo == wExpectedReq)
            return true;
        if (wReqNo == (b11 ? kErrorReq11 : kErrorReq14)) {
            // In family 11 the code lies 6 bytes into the body, after the 14 header bytes and the
            // options: with 4 bytes of options it is at 24 and the text at 30. In family 14 it is
            // 16 bytes after the header.
            const unsigned nCodeAt = b11 ? 20u + p[5] : 32u;
            nErrType = 4;
            // A frame too short for the code reports 0, but the check still fails with type 4.
            nErrCode = nCodeAt + 4 <= pMsg->m_cbData ? static_cast<int>(readLe32(p + nCodeAt)) : 0;
            CopyFrameText(pMsg, nCodeAt + 6, lpszText, nTextSize);
            return false;
        }
    }
    // A frame too short for its header ends here too, as does any other unexpected request number.
    nErrType = 7;
    nErrCode = kErrRequest;
    CopyLocalText(kRequestText, lpszText, nTextSize);
    return false;
}

bool CTAFamily::TransactionInfo(int nFamily, const tagSKEPMSG* pMsg, unsigned int& dwTransId, unsigned short& wReqNo,
                                enumMSGTYPE& eMsgType, unsigned int& nLevel)
{
    if (nFamily == TAFAMILY_HTTP) {
        tagHTTPFRAME frame;
        if (!ReadHttpFrame(pMsg, frame))
            return false;
        // A text body has no transaction id and reports 0, the value that TransactionErrorCheck
        // lets pass in the other families.
        dwTransId = frame.bText ? 0 : frame.dwTransId;
        wReqNo = 0;
        eMsgType = MSGTYPE_NORMAL;
        nLevel = 100;
        return true;
    }
    const bool b11 = nFamily == TAFAMILY_11;
    if ((!b11 && nFamily != TAFAMILY_14) || !HasBytes(pMsg, b11 ? kHead11 : kAnsHead14))
        return false;
    const unsigned char* p = pMsg->m_pBuf;
    dwTransId = readLe32(p + (b11 ? 1 : 5));
    wReqNo = readLe16(p + 10);
    // Only family 11 carries a type and a level; family 14 gets the same fixed values as HTTP.
    eMsgType = b11 ? static_cast<enumMSGTYPE>(p[12]) : MSGTYPE_NORMAL;
    nLevel = b11 ? p[13] : 100;
    return true;
}

bool CTAFamily::TransactionReqInfo(int nFamily, tagSKEPMSG* pMsg, unsigned int& nHeader, unsigned int& nOptions,
                                   unsigned char*& lpBody)
{
    if (!Known(nFamily)) {
        clibReportVerify("src/tafamily", 547, "family");
        return false;
    }
    if (!pMsg || !pMsg->m_pBuf)
        return false;
    // An HTTP request has no header or options here, so its body starts at the first byte of the
    // buffer.
    nHeader = nFamily == TAFAMILY_11 ? kHead11 : nFamily == TAFAMILY_14 ? kReqHead14 : 0;
    nOptions = nFamily == TAFAMILY_HTTP || pMsg->m_nBufSize < 6 ? 0 : pMsg->m_pBuf[5];
    // The options length comes from the message and has to fit the buffer before the body pointer
    // is formed. An exact fit passes and leaves no room for a body.
    if (nHeader + nOptions > pMsg->m_nBufSize)
        return false;
    lpBody = pMsg->m_pBuf + nHeader + nOptions;
    return true;
}

bool CTAFamily::TransactionAnsInfo(int nFamily, tagSKEPMSG* pMsg, unsigned int& nOptions, unsigned int& nRaw,
                                   unsigned char*& lpOptions, unsigned char*& lpBody)
{
    if (!Known(nFamily)) {
        clibReportVerify("src/tafamily", 601, "family");
        return false;
    }
    if (nFamily == TAFAMILY_HTTP) {
        tagHTTPFRAME frame;
        if (!ReadHttpFrame(pMsg, frame))
            return false;
        // For HTTP the head itself is handed out as the options.
        nOptions = frame.nHeader;
        // An inflated body is longer than the head announces: the message's length counts. A text body is what the
        // head announces, but never more than the message holds.
        const unsigned int nHeld = std::min<unsigned int>(pMsg->m_cbData, pMsg->m_nBufSize) - frame.nHeader;
        nRaw = frame.bText ? std::min(frame.nContent, nHeld) : nHeld;
        lpOptions = pMsg->m_pBuf;
        lpBody = pMsg->m_pBuf + frame.nHeader;
        return true;
    }
    const bool b11 = nFamily == TAFAMILY_11;
    if (!HasBytes(pMsg, b11 ? kHead11 : kAnsHead14))
        return false;
    unsigned char* p = pMsg->m_pBuf;
    if (b11) {
        nOptions = p[5];
        // The options have to lie within the received bytes, since both pointers below depend on
        // their length.
        if (kHead11 + nOptions > pMsg->m_cbData)
            return false;
        nRaw = readLe16(p + 8);
        lpOptions = nOptions ? p + kHead11 : nullptr;
        lpBody = p + kHead11 + nOptions;
    } else {
        nOptions = 0;
        nRaw = readLe16(p + 14);
        lpOptions = nullptr;
        lpBody = p + kAnsHead14;
    }
    return true;
}

bool CTAFamily::BufferPrePack(int nFamily, unsigned char* lpBuffer, unsigned int nCapacity, unsigned char cTypeMark,
                              unsigned int& nHeader, unsigned int& nOptions)
{
    const unsigned nHead = nFamily == TAFAMILY_11 ? kHead11 : kReqHead14;
    if ((nFamily != TAFAMILY_11 && nFamily != TAFAMILY_14) || !lpBuffer || nCapacity < nHead)
        return false;
    memset(lpBuffer, 0, nHead);
    // Only the type bits are set, so a message built this way is marked as neither compressed nor
    // encrypted.
    lpBuffer[0] = cTypeMark & 0x0F;
    if (nFamily == TAFAMILY_11)
        lpBuffer[13] = 100;
    nHeader = nHead;
    nOptions = 0;
    return true;
}

bool CTAFamily::BufferPostPack(int nFamily, unsigned char* lpBuffer, unsigned int nCapacity, unsigned short wReqNo,
                               unsigned short wBody)
{
    const unsigned nHead = nFamily == TAFAMILY_11 ? kHead11 : kReqHead14;
    if ((nFamily != TAFAMILY_11 && nFamily != TAFAMILY_14) || !lpBuffer || nCapacity < nHead)
        return false;
    writeLe16(lpBuffer + 10, wReqNo);
    // The body goes out as it is, so the sent and raw lengths are equal.
    writeLe16(lpBuffer + 6, wBody);
    writeLe16(lpBuffer + 8, wBody);
    return true;
}

unsigned int CTAFamily::BufferSeparate(int nFamily, const unsigned char* lpBuffer, unsigned int nCapacity,
                                       unsigned int nReceived)
{
    const unsigned nHead = nFamily == TAFAMILY_11 ? kHead11 : kAnsHead14;
    if ((nFamily != TAFAMILY_11 && nFamily != TAFAMILY_14) || !lpBuffer || nCapacity < nHead)
        return TAFAMILY_BAD_FRAME;
    // Until the header is complete its own size is the answer; once it is there, the full length
    // can be worked out.
    if (nReceived < nHead)
        return nHead;
    // With 4 bytes of options and a sent length of 100, the frame is 14 + 4 + 100 = 118 bytes; a
    // family 14 answer of that length takes 116.
    if (nFamily == TAFAMILY_11)
        return kHead11 + lpBuffer[5] + readLe16(lpBuffer + 6);
    return kAnsHead14 + readLe16(lpBuffer + 12);
}

bool CTAFamily::BufferPreUnpack(int nFamily, const unsigned char* lpBuffer, unsigned int nLength,
                                unsigned char& cCompression, unsigned char& cEncryption, unsigned int& nHeader,
                                unsigned int& nOptions, unsigned short& wSent, unsigned short& wRaw)
{
    const bool b11 = nFamily == TAFAMILY_11;
    if ((!b11 && nFamily != TAFAMILY_14) || !lpBuffer || nLength < (b11 ? kHead11 : kAnsHead14))
        return false;
    if (b11) {
        cCompression = (lpBuffer[0] >> 4) & 0x03;
        cEncryption = (lpBuffer[0] >> 6) & 0x03;
        nHeader = kHead11;
        nOptions = lpBuffer[5];
        wSent = readLe16(lpBuffer + 6);
        wRaw = readLe16(lpBuffer + 8);
    } else {
        // In an answer these bits are at byte 4, not at byte 0 as in the request that
        // TransactionPrePack reads.
        cCompression = (lpBuffer[4] & 0x10) ? 3 : 0;
        cEncryption = (lpBuffer[4] >> 5) & 0x07;
        nHeader = kAnsHead14;
        nOptions = 0;
        wSent = readLe16(lpBuffer + 12);
        wRaw = readLe16(lpBuffer + 14);
    }
    // The frame must hold what its header announces.
    return nHeader + nOptions + wSent <= nLength;
}

bool CTAFamily::ParseHttp(const unsigned char* lpBuffer, unsigned int nLength, unsigned int& nHeader,
                          unsigned int& nContent)
{
    // False covers both an incomplete and a malformed head; TransactionSeparate tells them apart.
    return ReadHttpHead(lpBuffer, nLength, nHeader, nContent) == HttpHead::Good;
}
