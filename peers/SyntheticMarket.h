#pragma once
// A small made-up market the loopback quote server serves: a few hundred Shanghai and Shenzhen codes (or as many
// as asked, for measuring a full market), each stock with a name no other security of the market has and its pinyin
// initials, the host base data with the server clock, the paged code lists and the version check.

#include "peers/ExchangeClock.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

namespace peers {

class QuoteServer;

struct MarketStock {
    qint16 setcode = 0; // 0 Shenzhen, 1 Shanghai
    QByteArray code;    // six ASCII digits
    QString name;       // at most four Chinese characters
    QByteArray pinyin;  // initials, at most four letters
    bool index = false; // an index: priced in thousands of points
    bool other = false; // B share, bond, fund, warrant or depositary receipt
    qint32 decimals = 2;
    // Waits for its first trade of the session: no price, no volume, no minutes, ticks or bar of the day, only the
    // opening auction's matched price (the previous close) on both sides of the book.
    bool untraded = false;
    // An index listed under a second code: the market and code of its first, whose price series it shows.
    qint16 seriesSetcode = 0;
    QByteArray seriesCode;
    // An index whose turnover is its market's whole: the indices of the same market whose turnover it adds up
    // (its A shares' and its B shares').
    QList<QByteArray> turnoverParts;
};

class SyntheticMarket {
public:
    // The codes served unless asked otherwise, and the most that can be asked for.
    static constexpr int kDefaultCodes = 700;
    static constexpr int kMaxCodes = 8000;

    // The same market every time for the same count: the codes are split over the Shanghai main and STAR boards
    // and the Shenzhen main and ChiNext boards in fixed shares, each board's codes in a row from its first.
    // A count outside 1..kMaxCodes is taken as kDefaultCodes.
    explicit SyntheticMarket(int codes = kDefaultCodes);

    const QList<MarketStock>& stocks(qint16 setcode) const { return setcode == 0 ? m_shenzhen : m_shanghai; }
    // The indices and the other securities that the quote lists and charts serve beyond the stocks: the indices
    // first, then the others; each is priced, charted and described as a stock is.
    const QList<MarketStock>& beyond() const { return m_beyond; }
    // The code list of a market as the server pages it out (4210) and counts it (4200): its stocks, then the
    // indices and other securities of that market, so that a client's code table holds every security the lists
    // and charts serve.
    const QList<MarketStock>& codeList(qint16 setcode) const
    {
        return setcode == 0 ? m_shenzhenCodes : m_shanghaiCodes;
    }
    // A stock or a security beyond the stocks of that market; null for none.
    const MarketStock* find(qint16 setcode, const QByteArray& code) const;

    // The version the server announces.
    qint16 majorVersion = 1;
    qint16 minorVersion = 0;
    qint8 quitFlag = 0;
    // The server's clock, a moment of Beijing time, the exchange's: the wall clock's unless a test or the command
    // line fixes it.
    std::function<QDateTime()> clock = exchangeNow;

    // Reply bodies (without the 16-byte reply header) of the functions the market answers.
    QByteArray hostBaseData() const;                 // 4200
    QByteArray hostBaseDataShort() const;            // 4600
    QByteArray codePage(const QByteArray& request) const; // 4210
    QByteArray softwareVersion() const;              // 4622

    // Installs the handlers on the server; the market must outlive it.
    void serveOn(QuoteServer& server) const;

private:
    QList<MarketStock> m_shanghai;
    QList<MarketStock> m_shenzhen;
    QList<MarketStock> m_beyond;
    QList<MarketStock> m_shanghaiCodes;
    QList<MarketStock> m_shenzhenCodes;
};

} // namespace peers
