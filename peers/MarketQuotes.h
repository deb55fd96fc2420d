#pragma once
// The quotes of the made-up market: a snapshot per security with a five-level order book. Every security, the
// indices and the other securities beyond the stocks too, takes its figures from the charts' session at the
// market's clock (MarketCharts::sessionQuote), the one price source of the loopback market, so that a quote, the
// bottom bar and a chart agree. And the quote-list functions that serve them: list pages sorted by a column (4652, 4604), combined lists (4651,
// 4603, 4618), the current quote (4605), minutes of a past day (4613), pinyin search (4616), the version query
// (4608, the 8-byte body) and pages of a market's code chain (4602).

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <random>

namespace peers {

class QuoteServer;
class SyntheticMarket;
struct MarketStock;

struct MarketQuote {
    qint16 setcode = 0;
    QByteArray code;
    QString name;
    QByteArray pinyin;
    bool index = false;
    bool auction = false; // not traded yet: only the opening auction's matched price, on both sides of the book
    bool other = false;   // B share, bond, fund, warrant or depositary receipt
    const MarketStock* stock = nullptr; // the market's security: priced by the charts' session
    qint32 zqflag = 0;    // security flags: 0x2 the shares carry different voting rights, 0x800 newly listed
    qint32 decimals = 2;
    float close = 0, open = 0, high = 0, low = 0, now = 0;
    float limitUp = 0, limitDown = 0;
    qint64 volume = 0; // shares
    double amount = 0;
    qint64 inside = 0, outside = 0;
    qint32 nowVol = 0;
    float liangbi = 1;
    float totalCapital = 0, activeCapital = 0; // shares
    float netProfit = 0, netAssets = 0, pe = 0;
    qint16 region = 0, industry = 0;
    std::array<float, 5> bidP{}, askP{};
    std::array<qint32, 5> bidV{}, askV{};

    float zad() const;
    float zaf() const;
};

class MarketQuotes {
public:
    // The same quotes, and the same walk, for the same seed.
    explicit MarketQuotes(const SyntheticMarket& market, quint32 seed = 8);

    const QList<MarketQuote>& quotes() const { return m_quotes; }
    // Market -1: the security of that code in any market, one that trades before an index.
    const MarketQuote* find(qint16 setcode, const QByteArray& code) const;
    // Every security takes its session's figures anew, at the market's clock.
    void step();

    // Reply bodies (without the 16-byte reply header) for request bodies; each moves the prices one step first.
    QByteArray listPage(const QByteArray& request);      // 4652
    QByteArray oldListPage(const QByteArray& request);   // 4604
    QByteArray combined(const QByteArray& request);      // 4651
    QByteArray combinedBook(const QByteArray& request);  // 4603
    QByteArray combinedMask(const QByteArray& request);  // 4618
    QByteArray currentQuote(const QByteArray& request);  // 4605
    QByteArray pastMinutes(const QByteArray& request) const; // 4613
    QByteArray pinyinSearch(const QByteArray& request) const; // 4616
    QByteArray version(const QByteArray& request) const;  // 4608
    QByteArray codeChain(const QByteArray& request) const; // 4602

    // Installs the handlers; this object must outlive the server.
    void serveOn(QuoteServer& server);

    // The securities of a category (the quote grid's categories), sorted by a column type; sort type 1 descending,
    // 2 ascending, anything else the market's own order.
    QList<const MarketQuote*> category(qint32 domain, qint32 coltype, qint32 sorttype) const;

private:
    void add(const MarketStock& stock);
    // Indices, other securities and stocks draw their figures from generators of their own.
    std::mt19937& rngFor(bool index, bool other) { return index ? m_indexRng : (other ? m_otherRng : m_rng); }
    // A stock's figures from the charts' session at the market's clock.
    void followSession(MarketQuote& quote) const;
    // Each index's count of its market's rising and falling shares, from the quotes as they stand.
    void countBreadth();
    QByteArray combRecord(const MarketQuote& quote, quint32 first, quint32 second) const;

    const SyntheticMarket& m_market;
    QList<MarketQuote> m_quotes;
    std::mt19937 m_rng;
    std::mt19937 m_otherRng;
    std::mt19937 m_indexRng;
};

} // namespace peers
