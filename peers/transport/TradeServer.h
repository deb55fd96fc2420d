#pragma once
// A scripted trading server of family-14 frames on 127.0.0.1: it reads each request (12-byte header, options,
// body), records it and sends what the script returns for it; pushes go to every open connection on cue. Frames
// are built by the helpers below; ciphers and compression are the test's business. A second small server answers
// the quote request that asks for the client's internet address.

#include "peers/transport/LoopServer.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace loopkit {

struct tagTRADEREQUEST {
    uint8_t m_cHead;       // family, compressed bit and encryption mode
    uint32_t m_dwTransId;
    uint16_t m_wSent;
    uint16_t m_wRaw;
    uint16_t m_wReqNo;
    std::string m_strOptions;
    std::string m_strBody; // as sent
    int m_nConnection;     // which connection, counted from 0
};

struct tagTRADEREPLY {
    std::string m_strBytes;
    bool m_bClose = false; // close after these bytes
};

// A 16-byte answer header and the body. The raw length defaults to the body's; cFlags goes to header byte 4.
std::string TradeAnswer(uint32_t dwTransId, uint16_t wReqNo, const std::string& body, uint8_t cFlags = 0,
                        int nRawLength = -1);
// The body of a load answer: current and maximum connections and the third word (back-end delay or flags).
std::string TradeLoadBody(uint32_t nCur, uint32_t nMax, uint32_t nThird);

class CTradeServer : public CLoopServer {
public:
    using Script = std::function<std::vector<tagTRADEREPLY>(const tagTRADEREQUEST& request)>;
    explicit CTradeServer(Script script = Script()) : m_script(std::move(script)) {}
    ~CTradeServer() override { Stop(); }

    // Sends the bytes on every open connection; the number of connections reached.
    int Push(const std::string& bytes);
    std::vector<tagTRADEREQUEST> Received();
    // Waits until that many requests have come (false after the wait).
    bool WaitReceived(size_t nCount, int nWaitMs = 10000);
    // Waits until that many connections are open.
    bool WaitConnections(int nCount, int nWaitMs = 10000);
    // Waits until at most that many connections are still open (the client has closed the others).
    bool WaitOpenAtMost(int nCount, int nWaitMs = 10000);

protected:
    void Serve(int hSocket) override;

private:
    Script m_script;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<tagTRADEREQUEST> m_received;
    std::vector<int> m_open;
    int m_nConnections = 0;
};

// What a trading site answers through a whole login and the calls after it. Bodies are given as they go out
// (the server information already enciphered, the key negotiation's answer made by the test, which owns the keys);
// the site itself cuts dictionaries into chunks, pages call answers and frames every answer.
struct tagTRADECALLANSWER {
    int32_t m_nCode = 0;    // the interface code
    std::string m_strText;  // the answer dataset as text
};

struct tagTRADESITE {
    std::string m_strLoad = TradeLoadBody(1, 100, 0); // 3000 and 3010
    std::string m_strServerInfo;                       // 3002
    std::function<std::string(const tagTRADEREQUEST&)> m_prepare; // 3005
    std::string m_strScout;     // 3016: u32 0, then the image length and image
    std::string m_strXGuard;    // 3015: the same layout
    std::string m_strLoginInfo; // 3007
    std::string m_strAlive = std::string(8, '\0'); // 3001
    std::string m_strCallboard; // 3008
    std::string m_strUrgent;    // 3009
    // The dictionaries of function types 0 to 2 that 3014 hands out, each with its digest, in chunks.
    std::string m_astrDict[3];
    std::string m_astrDictMd5[3];
    uint32_t m_nChunk = 4000;
    // Every call (login, simple, function; told by request number) gets the answer of its function id and the
    // number of earlier calls of that function on this connection (the page).
    std::function<tagTRADECALLANSWER(uint16_t wFuncId, int nPage, const tagTRADEREQUEST&)> m_call;
    // Turns a request body into what the site reads (the session cipher and compression are the test's); the
    // body as sent without one.
    std::function<std::string(const tagTRADEREQUEST&)> m_decipher;
    // What any other request number gets (a raw call's answer); none when empty.
    std::string m_strOther;
    // Changes an answer body before it goes (bad answers of the tests); the n-th answer of its number, from 0.
    std::function<std::string(const tagTRADEREQUEST&, int nIndex, std::string body)> m_edit;
    uint32_t m_dwStartup = 0; // the login answer's server start-up time
    uint32_t m_dwToken = 0;   // framed answers carry this token word (flag bit 0) when not 0
};

// The call's function id from its option bytes (0 for a request that is no call).
uint16_t TradeCallFunction(const tagTRADEREQUEST& request);

class CTradeSite : public CTradeServer {
public:
    explicit CTradeSite(tagTRADESITE site);
    ~CTradeSite() override { Stop(); }
    // Numbers pages and edited answers from the first again.
    void ResetPages();

private:
    std::vector<tagTRADEREPLY> Answer(const tagTRADEREQUEST& request);
    std::string DictChunk(const tagTRADEREQUEST& request) const;
    std::string CallAnswer(const tagTRADEREQUEST& request);

    tagTRADESITE m_site;
    std::mutex m_pageMutex;
    std::map<std::pair<int, uint16_t>, int> m_pages; // (connection, function) -> calls so far
    std::map<uint16_t, int> m_answers;               // request number -> answers so far
};

// Answers the 26-byte quote request with a 16-byte header whose word at 12 is the text's length, then the text.
class CQuoteAddressServer : public CLoopServer {
public:
    explicit CQuoteAddressServer(std::string text, int nClaimedLength = -1)
        : m_text(std::move(text)), m_nClaimed(nClaimedLength)
    {
    }
    ~CQuoteAddressServer() override { Stop(); }
    std::string Request();

protected:
    void Serve(int hSocket) override;

private:
    std::string m_text;
    int m_nClaimed;
    std::mutex m_mutex;
    std::string m_request;
};

} // namespace loopkit
