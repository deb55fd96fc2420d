#pragma once
// In-memory form of the broker configuration: the firm, its server sites, login choices, branch map, time-outs,
// parameters, information links and styles. The archived classes are also kept in the user's local cache.

#include "client/records/QuoteScreenRecords.h"
#include "platform/KeyedArchive.h"

#include <QList>
#include <QString>

#include <array>
#include <optional>

// One server site: trade, second trade host, VIP trade or quote.
struct TradeSite {
    qint32 nport = 0;
    qint32 weight = 0;
    qint32 hosttype = 0; // 0 ordinary trade host; any other value: second trade host
    bool tradever = false;
    bool bfindbest = false; // probed by the fastest-site search
    double ntime = -1.0;    // seconds measured by the fastest-site search; -1 = not measured
    double stime = -1.0;    // second measured time of quote sites; -1 = not measured
    QString sname;
    QString ip;
    QString yybids;

    // The archived fields only: the search results start afresh.
    TradeSite deepcopy() const;

    // The search results (bfindbest, ntime, stime) are not archived and decode as NO and 0.
    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    static TradeSite initWithCoder(const platform::KeyedUnarchiver& coder);
};

// One account type offered at login.
struct LoginMode {
    qint32 zhlx = 8;
    qint32 hosttype = 0;
    QString zhdesc;
};

// One branch offered at login.
struct Yybs {
    qint32 autofill = 0;
    qint32 noprefix = 0;
    qint32 hosttype = 0;
    QString yybid;
    QString yybname;
    QString yybprefix;
};

// One security mode offered at login.
struct SecureMode {
    qint32 ntype = 0;
    QString sname;
};

// Login-window options.
struct Misc {
    qint32 swapcombo = 0;
    qint32 coloryzm = 0;
    qint32 zjzhmaxlen = 0;
    qint32 mustdigitpwd = 0;
    qint32 mustaccountlen = 0;
    qint32 maxaccountlen = 0;
    qint32 aqfscombo = 0;
    qint32 hascxmode = 0;
    qint32 nyybweight = 0;
    qint32 vipxmb = 0;
    bool bsupportlimitmode = false;
    QString urlapplyAuthpass;
    QString urlmodifyAuthpass;
};

// One branch of the branch map with up to ten inclusive account-number ranges.
struct YybRange {
    static constexpr int kMaxRanges = 10;

    qint32 id = 0;
    qint32 nRealNum = 0; // ranges in use
    std::array<qint32, kMaxRanges> nstart{};
    std::array<qint32, kMaxRanges> nend{};

    // Indexes outside 0..9 are ignored on set and read as 0.
    void SetStartRange(qint32 index, qint32 value);
    void SetEndRange(qint32 index, qint32 value);
    qint32 GetStartRange(qint32 index) const;
    qint32 GetEndRange(qint32 index) const;
};

// The branch map: the leading headlen characters of an account pick the branch.
struct Vyyb {
    qint32 maxaccountlen = 0;
    qint32 mustaccountlen = 0;
    qint32 headlen = 0;
    QList<YybRange> yybrange;
};

struct LoginSet {
    qint32 buse = 0;
    qint32 pwdmaxlength = 0;
    qint32 pwdtype = 0;
    qint32 authmaxlength = 0;
    qint32 authtype = 0;
    qint32 maxzhlen = 0;
};

struct NetWorkConfig {
    qint32 njobtimeout = 0; // seconds a trade request may wait for its answer
    qint32 nconnecttimeout = 0;
};

// Quote parameters. The trade lock span never drops below one minute once decoded or copied.
struct HqParamInfo {
    bool bautocheckfast = true;
    bool bautorefreshhq = true;
    qint32 nhqrefreshspan = 10;
    qint32 nsortrefreshspan = 10;
    qint32 nfontsize = 16;
    qint32 njylockspan = 30; // minutes

    HqParamInfo deepcopy() const;

    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    static HqParamInfo initWithCoder(const platform::KeyedUnarchiver& coder);
};

// One information link.
struct ZxLinks {
    QString zxname;
    QString url;

    ZxLinks deepcopy() const { return *this; }

    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    static ZxLinks initWithCoder(const platform::KeyedUnarchiver& coder);
};

// The information links: a main link and further links.
struct ZxLinkInfo {
    std::optional<ZxLinks> mainlink;
    QList<ZxLinks> linkItems;

    void releaselinks() { linkItems.clear(); }

    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    static ZxLinkInfo initWithCoder(const platform::KeyedUnarchiver& coder);
};

// Trade parameters.
struct JyParamInfo {
    qint32 nlockscreenspan = 30; // minutes without trade activity before the trade screen locks

    JyParamInfo deepcopy() const { return *this; }

    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    static JyParamInfo initWithCoder(const platform::KeyedUnarchiver& coder);
};

struct VersionParam {
    qint32 versionID = 0;
    qint32 hostUpdate = 0;
    qint32 riskUpdate = 0;
    qint32 serviceUpdate = 0;
    qint32 zxUpdate = 0;
    qint32 blzdone = 0;
    qint32 blzdtwo = 0;

    VersionParam deepcopy() const { return *this; }

    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    static VersionParam initWithCoder(const platform::KeyedUnarchiver& coder);
};

struct StyleParams {
    qint32 colorStyle = 0;
    qint32 paomaStyle = 0;
    qint32 lanStyle = 0;
    qint32 backStyle = 0;
    qint32 blzdone = 0;
    qint32 blzdtwo = 0;

    StyleParams deepcopy() const { return *this; }

    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    static StyleParams initWithCoder(const platform::KeyedUnarchiver& coder);
};

// One broker classification with everything the client needs to serve that firm. Record fields stay absent
// when the configuration has no element for them.
struct JyConfig {
    qint32 qsid = 0; // firm number
    bool bfindbesthqSite = true;
    bool bfindbestSite = true;
    bool bfindbestVipSite = true;
    QString qsmc;
    QString classfication;
    QString qsjc; // firm short name; names the user's cache folder
    QList<TradeSite> tradesite; // host type 0
    QList<LoginMode> loginmode;
    QList<TradeSite> viptradesite;
    QList<Yybs> yybs;
    QList<SecureMode> secure;
    std::optional<Misc> pmisc;
    std::optional<Vyyb> vyybs;
    std::optional<LoginSet> loginsets;
    std::optional<NetWorkConfig> network;
    QList<TradeSite> hqsite;
    QString fversion;
    QString updatetag;
    QList<TradeSite> xytradesite; // host types other than 0
    std::optional<HqParamInfo> hqParams;
    std::optional<ZxLinkInfo> zxLinks;
    std::optional<JyParamInfo> jyParams;
    QString assversion;
    std::optional<VersionParam> versionParams;
    std::optional<StyleParams> styleParams;
    QList<GridCellInfo> gridCellInfoArray;
    QString fversion_mac;
    QString assversion_mac;
};
