#pragma once
// What the client remembers between runs besides account data: trade logins, site lists, traffic counters,
// proxy settings and the quote-grid columns.

#include "client/records/BrokerConfig.h"
#include "client/records/QuoteScreenRecords.h"
#include "platform/KeyedArchive.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The choices of one trade login.
struct LoginInfo {
    bool bsavezh = true;
    qint32 naqfs = 0;          // security mode chosen, 0 when none
    qint32 m_loginWtType = 8;  // holder account type, 8 fund account, 9 customer number
    QString m_rawzjzh;         // the account as typed
    QString m_rawbranchid;
    QString m_strzhlx;

    // Absent texts become "(null)" in the copy, as formatting them does.
    LoginInfo deepcopy() const;
    void releasecontent() {}
    // The account labelled with its login type; variant 16 labels a customer number as a card number.
    QString GetZhDescribe(qint32 variant) const;

    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    static LoginInfo initWithCoder(const platform::KeyedUnarchiver& coder);
};

// The remembered logins.
struct MultizhLogininfo {
    QList<LoginInfo> zhinfos;

    void releasezhinfos() { zhinfos.clear(); }
    void releasezhinfos2() { zhinfos.clear(); }
    // Position of the first login with the probe's type and account; 0 also when nothing matches.
    qint32 getIndex(const std::optional<LoginInfo>& probe) const;
    // Position of the first login with that account (and the mode's account type when a mode is given);
    // 0 also when nothing matches.
    qint32 getIndex(const QString& account, const std::optional<LoginMode>& mode) const;

    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    static MultizhLogininfo initWithCoder(const platform::KeyedUnarchiver& coder);
};

// One server site list with the site used last.
struct TradeSiteInfo {
    bool bfindbest = false; // run the fastest-site search before connecting
    qint32 nlastindex = 0;
    QList<TradeSite> tradesites;

    void releaseSiteinfos() { tradesites.clear(); }

    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    static TradeSiteInfo initWithCoder(const platform::KeyedUnarchiver& coder);
};

// Traffic counters in bytes.
struct DataLitj {
    float Wifisndlen = 0;
    float Wifircvlen = 0;
    float g3sndlen = 0;
    float g3rcvlen = 0;
    QDateTime savedate;
    QDateTime cleandate;

    // The counters and cleandate; the copy's savedate is the copying time.
    DataLitj deepcopy() const;
    // Resets the counters and stamps cleandate.
    void clean();

    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    static DataLitj initWithCoder(const platform::KeyedUnarchiver& coder);
};

// HTTP proxy settings. A text that is absent, empty or "(null)" counts as empty: decoding gives "" for it, and
// encoding writes the texts as held and then replaces such texts of the record by "".
// The password is never written to an archive: it stays in memory (the archive's password entry is empty).
struct HttpProxyInfo {
    bool beUsedFlag = false;
    QString httpProxyAddress = QStringLiteral("");
    QString httpProxyPort = QStringLiteral(""); // held as text
    QString httpProxyUsername = QStringLiteral("");
    QString httpProxyPassword = QStringLiteral("");
    // The password is still in the key store, unread: the record was loaded without it (reading the store at
    // launch would hold up the first window) and the password above is not the stored one. Never archived.
    bool passwordUnread = false;

    HttpProxyInfo deepcopy() const;

    void encodeWithCoder(platform::KeyedArchiver& coder);
    static HttpProxyInfo initWithCoder(const platform::KeyedUnarchiver& coder);
};

// The quote-grid column settings.
struct gridCellInfoForCache {
    QList<GridCellInfo> gridCellInfoArray;

    void releaseSiteinfos() { gridCellInfoArray.clear(); }

    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    static gridCellInfoForCache initWithCoder(const platform::KeyedUnarchiver& coder);
};
