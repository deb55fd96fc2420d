#pragma once
// Reads one HTTP/1.1 answer as it arrives: the head through its blank line, then a body delimited by
// Content-Length, by chunks, or by the end of the connection. The reader owns the receive buffer, which grows in
// steps of 64 KiB up to the cap; the caller receives straight into the room it hands out.

#include "rorezavo/wintypes.h"

#include <string>
#include <vector>

constexpr int WEB_ERR_EXCEPTION = -10080;
constexpr int WEB_ERR_TOOLARGE = -10081;
constexpr int WEB_ERR_NOHEAD = -10082;
constexpr int WEB_ERR_EMPTY = -10083;
constexpr int WEB_ERR_CHUNK = -10084;
constexpr int WEB_ERR_SCHEME = -10085;
constexpr int WEB_ERR_NOLOCATION = -10086;
constexpr int WEB_ERR_REDIRECTS = -10087;

class CWebAnswerReader {
public:
    enum { READ_MORE = 0, READ_DONE = 1 };
    static constexpr int kMaxAnswer = 16777215;
    static constexpr int kGrowBy = 65536;

    // Room for the next receive: grows the buffer when it is full. Null when the cap is reached.
    BYTE* GetRoom(int& nFree);
    // Takes the bytes just written into the room: READ_MORE, READ_DONE (the announced length or the final chunk
    // was reached), or WEB_ERR_TOOLARGE, or WEB_ERR_CHUNK (a chunk line or its CRLF is wrong).
    int Commit(int nBytes);
    // Whether a failed receive now is an error rather than the end of the body.
    bool NeedsMore() const { return !m_bHeadDone || m_nExpected >= 0 || m_bChunked; }
    // After the last receive: 0, WEB_ERR_NOHEAD (the head never ended) or WEB_ERR_CHUNK (no final chunk).
    int Finish();

    bool HeadDone() const { return m_bHeadDone; }
    bool IsChunked() const { return m_bChunked; }
    int Received() const { return int(m_buffer.size()) - m_nFree; }
    // The head without its blank line (the last line keeps its CRLF), and the body.
    const std::string& Head() const { return m_head; }
    const std::string& Body() const { return m_body; }

private:
    int ParseHead();
    int ParseChunks();
    const char* Data() const { return reinterpret_cast<const char*>(m_buffer.data()); }

    std::vector<BYTE> m_buffer;
    int m_nFree = 0;          // unused bytes at the end of the buffer
    bool m_bHeadDone = false;
    int m_nHeadScan = 0;      // bytes already searched for the blank line
    int m_nHeadLength = 0;    // through the blank line
    long long m_nExpected = -1; // head and announced body, or -1
    bool m_bChunked = false;
    bool m_bLastChunk = false;
    int m_nParse = 0;         // the next unparsed byte of a chunked body
    std::string m_head;
    std::string m_body;
};

// The status code of the head's first line ("HTTP/1.1 302 Found" gives 302); 0 when there is none.
int WebStatusCode(const std::string& head);
// The value of the first head line with this name (any case), trimmed; false when there is none.
bool WebFindHeader(const std::string& head, const char* lpszName, std::string& value);
