#pragma once
// Charts, company information and news of the made-up market: the combined quote-and-chart answer (4617: quote,
// minutes of the day so far, daily and intraday K-lines, ticks, finance figures, capital changes), the F10 section
// lists and texts (4211, 4212) and the information titles and texts (4630, 4631). Every figure follows from the
// stock's code and the date, so the same request on the same day gets the same answer: one price series a
// security, minute by minute, whose minutes add up to the quote and to the day's bar, and whose days add up to the
// bars of the longer periods.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <array>
#include <functional>

namespace peers {

class QuoteServer;
class SyntheticMarket;
struct MarketStock;

class MarketCharts {
public:
    // The market must outlive this object.
    explicit MarketCharts(const SyntheticMarket& market);

    // The server's clock: the market's unless a test gives it one of its own.
    std::function<QDateTime()> clock;

    // Reply bodies (without the 16-byte reply header) for request bodies.
    QByteArray combinedData(const QByteArray& request) const; // 4617
    QByteArray f10Sections(const QByteArray& request) const;  // 4211
    QByteArray f10Text(const QByteArray& request) const;      // 4212
    QByteArray infoTitles(const QByteArray& request) const;   // 4630
    QByteArray infoText(const QByteArray& request) const;     // 4631
    // 4643: the after-hours fixed-price ticks of a STAR stock (codes 688, 689) so far, every 30 seconds from
    // 15:05:10 to 15:30 on the server's clock, seconds of the day; other codes get none.
    QByteArray afterHoursTicks(const QByteArray& request) const;

    // The whole company-information file of a code; the sections are ranges of it.
    QString f10File(qint16 setcode, const QByteArray& code) const;

    // Minutes of the session that have passed at the given time of day: 0 before 09:30, 240 from 15:00.
    static int minutesSoFar(const QTime& time);
    // Whether the exchange matches orders at that moment: a weekday's 09:30-11:30 and 13:00-15:00.
    static bool continuousTrading(const QDateTime& now);
    // The exchange's trading phase at that moment, by the quotes' phase codes: 1 before the opening auction, 2 the
    // opening auction, 3 continuous trading, 13 the midday break, 4 the closing auction, 5 closed; for a STAR share
    // (star) 7 in its after-hours fixed-price trading, 15:05 to 15:30.
    static qint32 tradingPhase(const QDateTime& now, bool star);
    // A stock's quote at a time: the session so far (before the open and at weekends the last whole session), its
    // last price and a five-level book around it. Every answer that carries a stock's price takes it from here, the
    // quote lists and the trade site's quote included, so that price, book, ticks and charts agree.
    struct SessionQuote {
        float previous = 0, open = 0, high = 0, low = 0, last = 0;
        qint32 volume = 0, lastVolume = 0; // lots
        float amount = 0;
        std::array<float, 5> bidP{}, askP{};
        std::array<qint32, 5> bidV{}, askV{};
    };
    static SessionQuote sessionQuote(const MarketStock& stock, const QDateTime& now);
    // The market's own time at a time of the host: the time itself on a session day from its open on, else the
    // close (15:00) of the last whole session, the one the quotes then show. What the trade site records is
    // stamped with it.
    static QDateTime marketTime(const QDateTime& now);
    // The minutes of a day of the market's past, the session day's so far: each minute's price and lots. None for a
    // day that is no trading day or later than the session day.
    struct Minute {
        float price = 0;
        qint32 volume = 0;
    };
    static QList<Minute> dayMinutes(const MarketStock& stock, const QDate& date, const QDateTime& now);
    // What a security's price does not move: its shares, region, industry and price-earnings ratio. The quote
    // lists, the combined answer and the company information all take them from here.
    struct Profile {
        float totalShares = 0, activeShares = 0;
        qint16 region = 0, industry = 0;
        float pe = 0;
    };
    static Profile profile(const MarketStock& stock);
    // A market's rising and falling shares, as its indices' quotes count them (in the first bid's and the first
    // ask's volume, where the index panel reads them): its A and B shares (Shanghai's codes from 6 and 900,
    // Shenzhen's from 00, 30 and 20), the quote lists' share categories, against their previous close.
    static bool countsInBreadth(const MarketStock& stock);
    struct Breadth {
        qint32 rising = 0, falling = 0;
    };
    static Breadth breadth(const SyntheticMarket& market, qint16 setcode, const QDateTime& now);
    // The market whose shares an index counts: its own, or its first's for an index listed again under a second
    // code, so that one index counts alike under both.
    static qint16 breadthMarket(const MarketStock& index);

    // Installs the handlers on the server; this object must outlive it.
    void serveOn(QuoteServer& server) const;

private:
    const MarketStock* find(qint16 setcode, const QByteArray& code) const;

    const SyntheticMarket& m_market;
};

} // namespace peers
