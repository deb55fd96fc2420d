#pragma once
// The quote functions a loopback Inet server answers through redirects (9908, 9918), over a small made-up market:
// the same Shanghai and Shenzhen codes as the client's synthetic market (600000…, 688001…, 000001…, 300001…) and
// a few indices, each with a scripted price, volume and tick count. Answers are written field by field in the
// servers' packed little-endian layout: snapshot (4650), combined values by mask (4651), minutes (4653), bars
// (4654), ticks (4655), the queue (4671) and the pushed quote (4680); the symbol search comes as raw command 10003.
// A request for a code the market does not
// list is refused with a server error record. Plain C++: the session core's tests run without Qt.

#include "peers/transport/InetServer.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace loopkit {

struct tagMARKETQUOTE {
    int16_t nSetcode = 0; // 0 Shenzhen, 1 Shanghai
    std::string strCode;
    std::string strName; // ASCII initials: the market's own names need a codec the core's tests do without
    float fClose = 10.0f;
    float fNow = 10.2f;
    uint32_t dwVolume = 1000;
    int nTicks = 10; // ticks traded so far today
};

class CInetQuoteMarket {
public:
    CInetQuoteMarket();

    // The scripted values of a listed code; false when the market does not list it.
    bool SetQuote(int16_t nSetcode, const std::string& strCode, float fNow, uint32_t dwVolume, int nTicks = 10);
    // The day of a listed code from another market's figures (close, price, volume, ticks); its name stays.
    bool SetDay(const tagMARKETQUOTE& quote);
    bool Find(int16_t nSetcode, const std::string& strCode, tagMARKETQUOTE& quote) const;
    // The trading day and time every answer carries (yyyymmdd, hhmmss).
    void SetClock(uint32_t dwDate, uint32_t dwTime);
    // How many requests each function answered so far.
    int Answered(uint16_t wFunction) const;

    // The answer body for a request body; false (with an error text) when the request is short or names a code
    // the market does not list.
    bool Answer(uint16_t wFunction, const std::string& request, std::string& answer);

    // The symbol search's answer: codes beginning with the search text, or names holding it, in code order.
    std::string Symbols(const std::string& request);

    // Installs the quote functions on the server; the market must outlive it.
    void ServeOn(CInetServer& server);

private:
    using Key = std::pair<int16_t, std::string>;
    bool Quote(const std::string& request, size_t nSetcodeAt, tagMARKETQUOTE& quote) const;
    std::string Snapshot(const std::string& request, const tagMARKETQUOTE& quote) const;
    std::string Combined(const std::string& request, std::string& error) const;
    std::string Minutes(const std::string& request, const tagMARKETQUOTE& quote) const;
    std::string Bars(const std::string& request, const tagMARKETQUOTE& quote) const;
    std::string Ticks(const std::string& request, const tagMARKETQUOTE& quote) const;
    std::string Queue(const tagMARKETQUOTE& quote) const;
    std::string Push(const std::string& request, const tagMARKETQUOTE& quote) const;

    mutable std::mutex m_lock; // guards everything below
    std::map<Key, tagMARKETQUOTE> m_quotes;
    uint32_t m_dwDate = 20240517;
    uint32_t m_dwTime = 93500;
    std::map<uint16_t, int> m_answered;
};

} // namespace loopkit
