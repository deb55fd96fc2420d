#pragma once
// The trade client model: what the client knows of the user's trade login and saved choices. One instance lives
// for the whole process; views and the data hub reach it through the data hub.

#include "client/records/BankFundRecords.h"
#include "client/records/BrokerConfig.h"
#include "client/records/HolderRecords.h"
#include "client/records/LoginSiteRecords.h"
#include "client/records/QsConfig.h"
#include "client/records/QueryRow.h"
#include "client/records/ScInfo.h"
#include "client/records/TradeConfigRecords.h"
#include "client/records/TradeSessionRecords.h"
#include "client/records/localCache.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// Text-drawing attributes of the query tables: font, colour, alignment; lines that do not fit lose their tail.
struct TextAttributes {
    QFont font;
    QColor color;
    Qt::Alignment alignment;
    Qt::TextElideMode elideMode = Qt::ElideRight;
};

class ClientInfo {
public:
    ClientInfo();

    bool m_blocking = false;       // the trade screen is locked
    bool m_DBPHZblocking = true;   // the collateral-transfer panel is locked
    qint16 m_nQsbs = 0;            // firm number
    qint16 m_KivRealBranchID = 0;
    qint16 m_nKhqx = 0;
    bool m_bKfsjjflag = true;
    bool m_bggflag = true;
    bool m_bqhflag = true;
    bool m_bgpflag = true;
    bool m_bGetMaxBuy = false;
    bool m_bxyjyflag = false; // credit trading enabled
    bool m_bgtbs = false;
    bool m_bonlyinithqinfo = false;
    bool m_blcflag = true;
    qint16 m_nZhlb = 0;
    qint16 m_nRealZjzhNum = 0;
    qint16 m_nrealIndex = 0;
    qint64 m_nlastjyopertime = 0; // seconds since the epoch of the last trade operation

    GdInfo gdinfos;
    ScInfo scinfos;
    JjInfo jjinfos; // open-end funds
    JjInfo lcinfos; // wealth products
    std::shared_ptr<localCache> caches;
    QString m_zjzh; // fund account logged in with
    YhxxInfo yhxxs;
    std::shared_ptr<QsConfig> qsconfigs;
    std::optional<HqParamInfo> hqParams;
    std::optional<DataLitj> dataLltjs;
    ZxLinkInfo zxLinks;
    Tradeccf tradeccf;
    TradeSiteInfo localjysites;
    TradeSiteInfo localhqsites;
    TradeSiteInfo localxyjysites;
    QStringList m_realzjzh; // every fund account of the customer
    QString m_strKhqxmc;
    QString m_strKivWtfs;
    QString m_username;
    QString m_jjzjzh;
    std::optional<LoginInfo> logininfos;
    MultizhLogininfo multilogininfos;
    std::optional<JyParamInfo> jyParams;
    QString dldzxy;
    std::optional<StyleParams> styleParams;
    VersionParam versionParams;
    gridCellInfoForCache gridCellCache;
    std::optional<HttpProxyInfo> httpProxyInfo;
    QString m_straxinfo = QStringLiteral("");

    // Funds and positions: as displayed, of funds, of wealth products, and the same as accumulated raw.
    st_zjgfinfo stzjgf;
    st_zjgfinfo stzjgfjj;
    st_zjgfinfo stzjgflc;
    st_zjgfinfo strawzjgf;
    st_zjgfinfo strawzjgfjj;
    st_zjgfinfo strawzjgflc;
    // Whether a funds answer filled stzjgf since the login: until one did, its zeros are no answer's figures.
    bool fundsAnswered = false;

    // The clock of the automatic lock, in seconds since the epoch; tests replace it.
    std::function<qint64()> clock;

    // The cache token: firm number followed by the fund account.
    QString cacheToken() const;
    // Points the per-account cache files at the current account; nothing without a cache.
    void initcache();
    // The fund account in use: the selected real account, else the login account, else "".
    QString GetZjzh();
    // Locks the trade screen once the lock span has passed without a trade operation.
    bool IsJyAutoLock();
    // A trade operation: moves the time of the last one forward while the screen is unlocked.
    void jyhasoper();

    static QColor GetUIColorFromJjbs(qint32 flag);
    static QColor GetUIColorFromfdyk(float profit);
    static TextAttributes getAttributes(const QString& fontName, double fontSize, const QColor& color,
                                        qint32 alignment);

    // Row builders of the cached lists. Each appends at most ReqLines rows from entry StartIndex (counted from 1),
    // sets rownum to the list size and sucflag to YES, and widens the maxwidth of the given columns to the
    // widest cell text (columns may be absent). The answer is always "".
    QString GetGdCacheInfo(QList<QueryRow>& rows, QList<RecvField>* columns, qint32 StartIndex, qint32 ReqLines,
                           qint32& rownum, bool& sucflag);
    QString GetJjgsCacheInfo(QList<QueryRow>& rows, QList<RecvField>* columns, qint32 StartIndex, qint32 ReqLines,
                             qint32& rownum, bool& sucflag);
    QString GetJjzhCacheInfo(QList<QueryRow>& rows, QList<RecvField>* columns, qint32 StartIndex, qint32 ReqLines,
                             qint32& rownum, bool& sucflag);
    QString GetJjdmCacheInfo(QList<QueryRow>& rows, QList<RecvField>* columns, qint32 StartIndex, qint32 ReqLines,
                             qint32& rownum, bool& sucflag);
    QString GetLcgsCacheInfo(QList<QueryRow>& rows, QList<RecvField>* columns, qint32 StartIndex, qint32 ReqLines,
                             qint32& rownum, bool& sucflag);
    QString GetLczhCacheInfo(QList<QueryRow>& rows, QList<RecvField>* columns, qint32 StartIndex, qint32 ReqLines,
                             qint32& rownum, bool& sucflag);
    QString GetLcdmCacheInfo(QList<QueryRow>& rows, QList<RecvField>* columns, qint32 StartIndex, qint32 ReqLines,
                             qint32& rownum, bool& sucflag);

    // Market classification of security codes (market -1: any market of the market-structure table). A code the
    // table does not list takes the market given (0 or 1, as a server named it), else the built-in rules' guess.
    qint32 GetNowSC(const QString& code, qint32 setcode) const;
    std::optional<ScStrucInfo> GetScStructInfo(const QString& code, qint32 setcode) const;
    qint32 GetDomainFromCode(const QString& code, qint32 setcode) const;
    qint16 GetScNoZS_FromCode(const QString& code, qint32 setcode) const;
    GdmxInfoRef AutoChangeGddm(const GdmxInfoRef& gdmx, const QString& zqdm, bool xyflag, qint32 setcode) const;
    static qint32 GetBzFromZhlb(qint32 zhlb);
    static QString GetBzStr(qint32 bz);
};
