/*
 * Builds the outgoing pieces of the HTTP-carried protocol (request head, binary inner header, call
 * parameters, key text) and parses the server's replies. Most text replies share one shape, a
 * status character, a code and a remainder parted by a separator, which ReadStatusLine splits
 * before the specific reader handles the remainder; ReadTouch does its own splitting. The
 * functions keep no state between calls. Text is read only up to its first NUL.
 */
#include "rudiv/src/applayer-5xh/Http5xhCodec.h"

#include "rorezavo/textcodec.h"
#include "security/ByteOrder.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace http5xh {

namespace {

// INT_MAX has ten digits. Leading zeros count too, so an eleven-digit 00000000001 is refused.
constexpr int kMaxDigits = 10;

bool IsSpace(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

// A reader over a text that ends at its length or its first NUL.
class CTextReader
{
public:
    explicit CTextReader(std::string_view text) : m_text(text.substr(0, text.find('\0'))) {}

    bool AtEnd() const { return m_nAt >= m_text.size(); }
    size_t Position() const { return m_nAt; }
    // "%c": any one character.
    bool Char(char& ch)
    {
        if (AtEnd())
            return false;
        ch = m_text[m_nAt++];
        return true;
    }
    // A literal text, byte for byte.
    bool Literal(std::string_view literal)
    {
        if (m_text.substr(m_nAt, literal.size()) != literal)
            return false;
        m_nAt += literal.size();
        return true;
    }
    bool Literal(char ch) { return Literal(std::string_view(&ch, 1)); }
    // "%d": blanks, a sign, one to ten digits inside int; a longer or larger number is not read.
    bool Int(int& nValue)
    {
        size_t n = m_nAt;
        while (n < m_text.size() && IsSpace(m_text[n]))
            ++n;
        bool bNegative = false;
        if (n < m_text.size() && (m_text[n] == '+' || m_text[n] == '-'))
            bNegative = m_text[n++] == '-';
        // Ten digits always fit in long long, so the sum can't overflow and the int range is
        // tested once, after the sign is applied. On failure nValue is left untouched.
        long long nRead = 0;
        int nDigits = 0;
        while (n < m_text.size() && m_text[n] >= '0' && m_text[n] <= '9') {
            if (++nDigits > kMaxDigits)
                return false;
            nRead = nRead * 10 + (m_text[n++] - '0');
        }
        if (nDigits == 0)
            return false;
        nRead = bNegative ? -nRead : nRead;
        if (nRead < INT_MIN || nRead > INT_MAX)
            return false;
        nValue = static_cast<int>(nRead);
        m_nAt = n;
        return true;
    }
    // "%s": blanks, then the word up to the next blank or the end; false when there is none.
    bool Word(std::string& word)
    {
        size_t n = m_nAt;
        while (n < m_text.size() && IsSpace(m_text[n]))
            ++n;
        const size_t nStart = n;
        while (n < m_text.size() && !IsSpace(m_text[n]))
            ++n;
        if (n == nStart)
            return false;
        word.assign(m_text.substr(nStart, n - nStart));
        m_nAt = n;
        return true;
    }
    std::string_view Rest() const { return AtEnd() ? std::string_view() : m_text.substr(m_nAt); }

private:
    std::string_view m_text;
    size_t m_nAt = 0;
};

// A decimal number at the start of the text as atoi reads it, or false when it has no digits or does not fit.
bool LeadingInt(std::string_view text, int& nValue)
{
    CTextReader reader(text);
    return reader.Int(nValue);
}

} // namespace

unsigned MakeHttpHead(char* lpBuffer, unsigned nCapacity, const char* lpszHost, unsigned nPort, const char* lpszPath,
                      bool bKeepAlive, unsigned nContentLength)
{
    if (!lpBuffer || nCapacity == 0 || !lpszHost || !lpszPath)
        return 0;
    const int n = snprintf(lpBuffer, nCapacity, "POST %s HTTP/1.1\r\nHOST:%s:%u\r\nConnection:%s\r\nContent-Length:%u\r\n\r\n",
                           lpszPath, lpszHost, nPort, bKeepAlive ? "Keep-Alive" : "Close", nContentLength);
    // snprintf returns the length it needed, so a value equal to the capacity already means the
    // head was cut. The caller then gets 0, never the length of a partial head; on success the NUL
    // is not counted.
    return n > 0 && static_cast<unsigned>(n) < nCapacity ? static_cast<unsigned>(n) : 0;
}

void InitInnerHeader(unsigned char* lpHeader, uint32_t dwSerial, uint64_t nSessionId, char cSeparator)
{
    // The buffer must hold kInnerHeader bytes. Byte 0 stays zero, which is what IsBinaryBody looks
    // for, and the 1 in byte 3 is what IsEncryptedBody looks for. The serial fills bytes 5 to 8
    // and the session id bytes 9 to 16, both lowest byte first.
    memset(lpHeader, 0, kInnerHeader);
    lpHeader[1] = 1;
    lpHeader[3] = 1;
    security::writeLe32(lpHeader + 5, dwSerial);
    for (int i = 0; i < 8; ++i)
        lpHeader[9 + i] = static_cast<unsigned char>(nSessionId >> (8 * i));
    lpHeader[17] = static_cast<unsigned char>(cSeparator);
}

bool IsBinaryBody(const unsigned char* lpBody, size_t nBody)
{
    return lpBody && nBody > 0 && lpBody[0] == 0;
}

bool IsEncryptedBody(const unsigned char* lpBody, size_t nBody)
{
    // Looks at byte 3 alone and not at byte 0, so it doesn't establish that the body is binary.
    return lpBody && nBody > 3 && lpBody[3] == 1;
}

uint64_t ReadSessionId(const unsigned char* lpBody, size_t nBody)
{
    // A body too short for the inner header gives 0, the same as a header whose id is 0;
    // ReadSerial does likewise.
    if (!lpBody || nBody < kInnerHeader)
        return 0;
    uint64_t nId = 0;
    for (int i = 0; i < 8; ++i)
        nId |= static_cast<uint64_t>(lpBody[9 + i]) << (8 * i);
    return nId;
}

uint32_t ReadSerial(const unsigned char* lpBody, size_t nBody)
{
    return lpBody && nBody >= kInnerHeader ? security::readLe32(lpBody + 5) : 0;
}

std::string_view TextPart(const unsigned char* lpData, size_t nLength)
{
    if (!lpData)
        return {};
    // The result points into lpData and is valid only as long as that buffer; ServerText makes a
    // copy.
    const std::string_view all(reinterpret_cast<const char*>(lpData), nLength);
    return all.substr(0, all.find('\0'));
}

std::string ServerText(std::string_view text)
{
    text = text.substr(0, text.find('\0'));
    return std::string(text.substr(0, kMaxServerText));
}

tagSTATUSLINE ReadStatusLine(std::string_view text, char cSeparator)
{
    // nFields tells how far the parse got: 1 for the status, 2 with the code, 3 once the second
    // separator was seen. "I|0|now=5" gives status 'I', code 0, three fields and nRest 4, the
    // offset of "now".
    tagSTATUSLINE line;
    CTextReader reader(text);
    if (!reader.Char(line.cStatus))
        return line;
    line.nFields = 1;
    if (!reader.Literal(cSeparator) || !reader.Int(line.nCode))
        return line;
    line.nFields = 2;
    if (!reader.Literal(cSeparator))
        return line;
    line.nFields = 3;
    line.nRest = reader.Position();
    return line;
}

bool ReadBalance(std::string_view text, char cSeparator, tagBALANCE& balance)
{
    const tagSTATUSLINE line = ReadStatusLine(text, cSeparator);
    if (line.nFields < 3)
        return false;
    CTextReader reader(text.substr(line.nRest));
    int nNow = 0, nMax = 0;
    if (!reader.Literal("now=") || !reader.Int(nNow) || !reader.Literal("&max=") || !reader.Int(nMax))
        return false;
    // Needs status 'I' and code 0 besides well-formed numbers, as in "I|0|now=12&max=500". The
    // caller's balance is written only after everything has passed, and negative loads become 0.
    if (line.cStatus != 'I' || line.nCode != 0)
        return false;
    balance.nLoadNow = static_cast<uint32_t>(std::max(nNow, 0));
    balance.nLoadMax = static_cast<uint32_t>(std::max(nMax, 0));
    return true;
}

tagALIVE ReadKeepAlive(std::string_view text)
{
    tagALIVE alive;
    const tagSTATUSLINE line = ReadStatusLine(text, '|');
    if (line.nFields >= 2)
        alive.nCode = line.nCode;
    if (line.nFields == 3) {
        CTextReader reader(text.substr(line.nRest));
        // Takes only the first word, so "E|5|busy now" yields "busy".
        if (reader.Word(alive.strText))
            alive.strText.resize(std::min<size_t>(alive.strText.size(), kMaxServerText));
    }
    alive.bAlive = line.nFields >= 2 && line.cStatus == 'I' && line.nCode == 0;
    if (alive.bAlive)
        alive.strText.clear();
    return alive;
}

tagTOUCH ReadTouch(std::string_view text)
{
    tagTOUCH touch;
    text = text.substr(0, text.find('\0'));
    if (text.empty())
        return touch;
    const char cStatus = text[0];
    int nCode = 0;
    // The code is read from the third character on, whatever the second one is. Without a readable
    // code the result is 1 and not good, so a garbled reply can't pass for success.
    const bool bCode = text.size() > 2 && LeadingInt(text.substr(2), nCode);
    touch.nCode = bCode ? nCode : 1;
    touch.bGood = cStatus == 'I' && bCode && nCode == 0;
    // The pairs follow the vertical bar behind the code.
    const size_t nFirst = text.find('|');
    // The pairs are read whatever the status and code say. In "I|0|type=1" the bars are at 1 and
    // 3, so they start at 4.
    const size_t nSecond = nFirst == std::string_view::npos ? nFirst : text.find('|', nFirst + 1);
    if (nSecond == std::string_view::npos)
        return touch;
    std::string_view pairs = text.substr(nSecond + 1);
    while (!pairs.empty()) {
        const size_t nEnd = pairs.find('&');
        const std::string_view pair = pairs.substr(0, nEnd);
        pairs = nEnd == std::string_view::npos ? std::string_view() : pairs.substr(nEnd + 1);
        const size_t nEqual = pair.find('=');
        // The four names handled below all have four letters, so the first '=' must be at index 4;
        // other pairs are skipped. This also guarantees that substr(5) is in range, and a later
        // '=' stays part of the value. If a name repeats, the last one wins.
        if (nEqual != 4)
            continue;
        const std::string_view name = pair.substr(0, 4);
        const std::string_view value = pair.substr(5);
        int nValue = 0;
        if (name == "type")
            touch.nKeyBits = LeadingInt(value, nValue) ? nValue : 0;
        else if (name == "spki")
            touch.nPKIType = LeadingInt(value, nValue) ? nValue : 0;
        else if (name == "pkey" || name == "sign") {
            // Blanks end the text as they end a word.
            size_t nLength = 0;
            while (nLength < value.size() && !IsSpace(value[nLength]))
                ++nLength;
            (name == "pkey" ? touch.strKey : touch.strSign).assign(value.substr(0, nLength));
        }
    }
    return touch;
}

tagSHAKE ReadShake(std::string_view text, char cSeparator)
{
    tagSHAKE shake;
    const tagSTATUSLINE line = ReadStatusLine(text, cSeparator);
    if (line.nFields >= 2)
        shake.nCode = line.nCode;
    if (line.nFields < 3)
        return shake;
    CTextReader reader(text.substr(line.nRest));
    if (line.cStatus == 'I' && line.nCode == 0) {
        // An accepted reply must still carry "Key=" and a word. bKeyMissing tells an acceptance
        // without a key apart from a refusal, whose first word goes into strText.
        CTextReader keyReader(text.substr(line.nRest));
        if (keyReader.Literal("Key=") && keyReader.Word(shake.strKey)) {
            shake.bGood = true;
            return shake;
        }
        shake.bKeyMissing = true;
        return shake;
    }
    if (reader.Word(shake.strText))
        shake.strText.resize(std::min<size_t>(shake.strText.size(), kMaxServerText));
    return shake;
}

bool ReadCallError(std::string_view text, char cSeparator, tagCALLERROR& error)
{
    text = text.substr(0, text.find('\0'));
    const tagSTATUSLINE line = ReadStatusLine(text, cSeparator);
    // True means only that a code could be read. The status character is not examined, so a reply
    // with code 0 also returns true and the caller has to judge nCode.
    if (line.nFields < 2)
        return false;
    error.nCode = line.nCode;
    // The text is what follows the second separator, the one the status line was read with: looking for a literal
    // vertical bar instead would give a client with another separator no text, or a wrong one.
    error.strText = line.nFields == 3 ? ServerText(text.substr(line.nRest)) : std::string();
    return true;
}

std::string CallParameters(uint16_t wFuncType, uint16_t wFuncID, int32_t nBranchID, std::string_view ip,
                           std::string_view mac)
{
    // The longest head is 48 characters (27 of names, two five-digit numbers and an
    // eleven-character branch), so it fits.
    char szHead[64];
    const int n = snprintf(szHead, sizeof szHead, "FUNCTYPE=%d&FUNCID=%d&BRANCHID=%d", int(wFuncType), int(wFuncID),
                           nBranchID);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof szHead)
        return {};
    std::string params(szHead, static_cast<size_t>(n));
    // Both are appended as given, without a name in front, and skipped when empty. The '&' at the
    // end is always there: 1, 2 and 3 alone give "FUNCTYPE=1&FUNCID=2&BRANCHID=3&".
    if (!ip.empty())
        params.append("&").append(ip);
    if (!mac.empty())
        params.append("&").append(mac);
    params += '&';
    // Parameters that don't fit are dropped whole, so an empty result means failure.
    if (params.size() >= kParamArea)
        return {};
    return params;
}

std::string EncodeKeyText(const unsigned char* lpBytes, size_t nBytes)
{
    // Half of INT_MAX leaves room for Base64's growth by a third, so the size still fits the int
    // casts below.
    if (!lpBytes || nBytes == 0 || nBytes > INT_MAX / 2)
        return {};
    // Four characters for every three bytes begun, plus the NUL: 16 bytes need 6 * 4 + 1 = 25.
    std::vector<char> base64((nBytes + 2) / 3 * 4 + 1);
    if (Base64Encode(lpBytes, static_cast<int>(nBytes), base64.data(), static_cast<int>(base64.size())) <= 0)
        return {};
    // Every character but letters and digits may become three.
    std::vector<char> url(base64.size() * 3 + 1);
    const int nUrl = UrlEncode(base64.data(), url.data(), static_cast<long>(url.size()));
    return nUrl > 0 ? std::string(url.data(), static_cast<size_t>(nUrl)) : std::string();
}

std::string DecodeKeyText(std::string_view text, size_t nMaxText, size_t nMaxBytes)
{
    text = text.substr(0, text.find('\0'));
    if (text.empty() || text.size() > nMaxText)
        return {};
    const std::string encoded(text);
    // Percent decoding never lengthens the text, so its own size plus a NUL is enough.
    std::vector<char> base64(encoded.size() + 1);
    // The plain percent decoding: a '+' of Base64 stays a '+'.
    if (URL_Decode(encoded.c_str(), base64.data(), static_cast<long>(base64.size())) <= 0)
        return {};
    std::vector<unsigned char> bytes(nMaxBytes + 1);
    const int nBytes = Base64DecodeBinary(base64.data(), bytes.data(), static_cast<int>(bytes.size()));
    // A key longer than nMaxBytes is refused, not cut. The string is built with an explicit length
    // because the decoded bytes may contain zeros.
    if (nBytes <= 0 || static_cast<size_t>(nBytes) > nMaxBytes)
        return {};
    return std::string(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(nBytes));
}

} // namespace http5xh
