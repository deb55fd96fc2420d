// The HTTP answer reader.

#include "plexsock/webanswer.h"

#include <strings.h>

#include <cstring>

namespace {

// A chunk-size line: at most this many bytes before its CRLF.
constexpr int kMaxSizeLine = 64;

bool IsBlank(char ch)
{
    return ch == ' ' || ch == '\t';
}

std::string Trim(const std::string& text)
{
    size_t nBegin = 0, nEnd = text.size();
    while (nBegin < nEnd && IsBlank(text[nBegin]))
        ++nBegin;
    while (nEnd > nBegin && IsBlank(text[nEnd - 1]))
        --nEnd;
    return text.substr(nBegin, nEnd - nBegin);
}

// Calls visit(name, value) for every head line after the first with a ':'; stops when it returns true.
template <class Visit>
bool ForEachHeader(const std::string& head, Visit visit)
{
    // Starting at the first CRLF skips the status line.
    size_t nAt = head.find("\r\n");
    while (nAt != std::string::npos) {
        nAt += 2;
        size_t nEnd = head.find("\r\n", nAt);
        const std::string line = head.substr(nAt, nEnd == std::string::npos ? std::string::npos : nEnd - nAt);
        const size_t nColon = line.find(':');
        // Splits at the first colon only, so "Host: a:80" gives the value " a:80", still
        // untrimmed. The empty piece after the final CRLF has no colon and is passed over.
        if (nColon != std::string::npos && visit(line.substr(0, nColon), line.substr(nColon + 1)))
            return true;
        nAt = nEnd;
    }
    return false;
}

int HexDigit(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

} // namespace

int WebStatusCode(const std::string& head)
{
    const size_t nEnd = head.find_first_of("\r\n");
    const std::string line = head.substr(0, nEnd);
    const size_t nSpace = line.find(' ');
    if (nSpace == std::string::npos)
        return 0;
    long nCode = 0;
    // The bound stops the number at six digits, so a long run of digits cannot overflow it. No
    // digit after the space gives 0.
    for (size_t i = nSpace + 1; i < line.size() && line[i] >= '0' && line[i] <= '9' && nCode < 100000; ++i)
        nCode = nCode * 10 + (line[i] - '0');
    return int(nCode);
}

// The first matching line ends the search; without a match, value keeps what it held.
bool WebFindHeader(const std::string& head, const char* lpszName, std::string& value)
{
    return ForEachHeader(head, [&](const std::string& name, const std::string& rest) {
        if (strcasecmp(Trim(name).c_str(), lpszName) != 0)
            return false;
        value = Trim(rest);
        return true;
    });
}

// The pointer holds only until the buffer grows again, since resizing may move it. Ask for room
// anew before each receive and report the bytes through Commit.
BYTE* CWebAnswerReader::GetRoom(int& nFree)
{
    if (m_nFree == 0) {
        const size_t nSize = m_buffer.size();
        // The size is tested before growing: at 16711680 bytes one more step is allowed, to
        // 16777216, and only then is room refused.
        if (nSize > size_t(kMaxAnswer)) {
            nFree = 0;
            return nullptr;
        }
        m_buffer.resize(nSize + kGrowBy);
        m_nFree = kGrowBy;
    }
    nFree = m_nFree;
    return m_buffer.data() + (m_buffer.size() - size_t(m_nFree));
}

int CWebAnswerReader::Commit(int nBytes)
{
    if (nBytes <= 0)
        return READ_MORE;
    if (nBytes > m_nFree)
        nBytes = m_nFree;
    m_nFree -= nBytes;
    if (Received() > kMaxAnswer)
        return WEB_ERR_TOOLARGE;
    if (!m_bHeadDone) {
        const int nResult = ParseHead();
        // When the head has just ended, control falls through, because the same receive may
        // already hold body bytes, or the whole body.
        if (nResult != READ_MORE || !m_bHeadDone)
            return nResult;
    }
    // The announced total includes the head: a head of 100 bytes and a length of 50 are done at
    // 150. A length of 0 is done as soon as the head is.
    if (m_nExpected >= 0)
        return Received() >= m_nExpected ? READ_DONE : READ_MORE;
    if (m_bChunked)
        return ParseChunks();
    // With neither a length nor chunks, only the end of the connection ends the body.
    return READ_MORE;
}

int CWebAnswerReader::ParseHead()
{
    const char* lpData = Data();
    const int nReceived = Received();
    // The blank line may straddle two receives: the search starts three bytes before the new ones.
    const int nFrom = m_nHeadScan > 3 ? m_nHeadScan - 3 : 0;
    m_nHeadScan = nReceived;
    const char* lpEnd =
        static_cast<const char*>(memmem(lpData + nFrom, size_t(nReceived - nFrom), "\r\n\r\n", 4));
    if (!lpEnd)
        return READ_MORE;
    m_bHeadDone = true;
    m_nHeadLength = int(lpEnd - lpData) + 4;
    // Drops the CRLF of the blank line: "HTTP/1.1 200 OK" with its blank line is 19 bytes, of
    // which 17 are kept.
    m_head.assign(lpData, size_t(m_nHeadLength - 2));

    bool bLength = false;
    ForEachHeader(m_head, [&](const std::string& name, const std::string& rest) {
        const std::string field = Trim(name);
        if (strcasecmp(field.c_str(), "Content-Length") == 0 && !bLength) {
            bLength = true;
            long long nLength = 0;
            const std::string value = Trim(rest);
            for (size_t i = 0; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
                // Leaving the loop just above the cap keeps the sum from overflowing. Such a total
                // is never reached, as Commit answers WEB_ERR_TOOLARGE first.
                nLength = nLength * 10 + (value[i] - '0');
                if (nLength > kMaxAnswer)
                    break; // more than can ever be taken: the cap ends the answer
            }
            m_nExpected = nLength + m_nHeadLength;
        } else if (strcasecmp(field.c_str(), "Transfer-Encoding") == 0) {
            m_bChunked = true;
        }
        return false;
    });
    if (bLength)
        m_bChunked = false;
    m_nParse = m_nHeadLength;
    return READ_MORE;
}

// Resumes at m_nParse, which moves only past complete chunks. A partial chunk is read again from
// its size line on the next Commit, so nothing is appended twice.
int CWebAnswerReader::ParseChunks()
{
    const char* lpData = Data();
    const int nReceived = Received();
    while (!m_bLastChunk) {
        const int nLineEnd = [&] {
            const void* lpAt = memmem(lpData + m_nParse, size_t(nReceived - m_nParse), "\r\n", 2);
            return lpAt ? int(static_cast<const char*>(lpAt) - lpData) : -1;
        }();
        if (nLineEnd < 0) {
            // A CR at the end may be the start of the line's CRLF, not part of the line.
            const int nPending = nReceived - m_nParse;
            const bool bCrLast = nPending > 0 && lpData[nReceived - 1] == '\r';
            // 64 bytes without a CRLF may still become a valid line, 65 may not, unless the last
            // one is a CR.
            return nPending - (bCrLast ? 1 : 0) > kMaxSizeLine ? WEB_ERR_CHUNK : READ_MORE;
        }
        if (nLineEnd == m_nParse || nLineEnd - m_nParse > kMaxSizeLine)
            return WEB_ERR_CHUNK;
        long long nSize = 0;
        for (int i = m_nParse; i < nLineEnd; ++i) {
            const int nDigit = HexDigit(lpData[i]);
            if (nDigit < 0)
                return WEB_ERR_CHUNK;
            nSize = nSize * 16 + nDigit;
            // Checked at each digit, so nSize cannot overflow and fits the int cast below.
            if (nSize > kMaxAnswer)
                return WEB_ERR_TOOLARGE;
        }
        // Size line with CRLF, data, and closing CRLF: "5", CRLF, "hello", CRLF needs 3 + 5 + 2 =
        // 10 bytes. The final chunk needs 3 + 0 + 2 = 5.
        const long long nNeeded = (nLineEnd + 2 - m_nParse) + nSize + 2;
        if (nReceived - m_nParse < nNeeded)
            return READ_MORE;
        const int nDataAt = nLineEnd + 2;
        const int nDataEnd = nDataAt + int(nSize);
        if (lpData[nDataEnd] != '\r' || lpData[nDataEnd + 1] != '\n')
            return WEB_ERR_CHUNK;
        m_body.append(lpData + nDataAt, size_t(nSize));
        m_nParse = nDataEnd + 2;
        if (nSize == 0)
            m_bLastChunk = true;
    }
    return READ_DONE;
}

int CWebAnswerReader::Finish()
{
    if (!m_bHeadDone)
        return WEB_ERR_NOHEAD;
    // ParseChunks has already gathered a chunked body; the other kinds are copied out of the
    // buffer below.
    if (m_bChunked)
        return m_bLastChunk ? 0 : WEB_ERR_CHUNK;
    m_body.assign(Data() + m_nHeadLength, size_t(Received() - m_nHeadLength));
    return 0;
}
