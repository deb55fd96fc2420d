#pragma once
// The client half's data hub: one instance for the life of the process, over the quote and the trade socket
// client. It holds the trade client model, the kept login input, the quote code tables and parser results, the
// keyboard wizard's command table, the trading-session boundaries of the intraday axis, the network flag, the
// quote server's clock offset and the state of the fastest-site searches; it builds the quote request bodies and
// parses their replies, and it answers what the socket clients ask of their delegate.
//
// Everything runs on the main thread except the probe and collector threads of the fastest-site searches, which
// only measure and report back to the main thread.

#include "client/protocol/CommDelegate.h"
#include "client/protocol/CommRecords.h"
#include "client/protocol/OrderGuard.h"
#include "client/records/ChartRecords.h"
#include "client/records/ClientInfo.h"
#include "client/records/HolderRecords.h"
#include "client/records/QuoteScreenRecords.h"
#include "client/records/SinHqInfo.h"
#include "client/records/StockRecords.h"
#include "client/records/TradeSessionRecords.h"
#include "client/trade/ParseRecv.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QVariantList>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class EComm;
class ETradeComm;
class QTimer;
class QXmlStreamReader;

// The login view, told on the main thread when a fastest-site search has ended.
class asynclogindelegate {
public:
    virtual ~asynclogindelegate() = default;
    virtual void DoAfterFindHqBest() = 0; // ask the chosen quote site for its host base data
    virtual void DoAfterFindBest() = 0;   // start the trade login
};

// What a trade request builder did: sent the request to the trade client, built nothing (a request index it does
// not know), or refused it because a value would have changed the request's pairs (the receiver under the window
// index then gets an "R" -105 record naming the field, and nothing is queued).
enum class TradeSend { Sent, NotBuilt, Refused };

class TradeRequestText;

// What refreshAllData tells: refresh everything shown.
class RefreshDelegate {
public:
    virtual ~RefreshDelegate() = default;
    virtual void doAllRefresh() = 0;
};

// A condition lock: a mutex and the condition waited on under it.
struct DataCondition {
    QMutex mutex;
    QWaitCondition condition;
};

// One command of the keyboard wizard: "showcode", "gpcode", "setcode", "gpname", "sign", "typeid", "paraone",
// "paratwo", all texts.
using WizardCommand = QMap<QString, QString>;

class EGetData : public QObject, public QuoteCommDelegate, public TradeCommDelegate {
    Q_OBJECT
public:
    // initWithComm:tradeComm: — neither client is owned; both outlive the hub.
    EGetData(EComm* comm, ETradeComm* tradeComm, QObject* parent = nullptr);
    ~EGetData() override;

    // ---- connections and delegates
    EComm* g_pEComm = nullptr;
    ETradeComm* g_TradeComm = nullptr;
    asynclogindelegate* myjyasyncdelegate = nullptr; // not owned
    RefreshDelegate* refreshdelegate = nullptr;      // not owned; none unless an owner sets one
    // Work queue lent to the session-key exchange: at most 200 operations run at once.
    QThreadPool operationQueue;
    DataCondition& dataCondition() { return m_dataCondition; }

    // ---- trade client model and trade session
    std::shared_ptr<ClientInfo> clientinfos; // none until InitHqInfo or InitClientInfo
    InputSave inputSave;
    DateSave saveDate;
    ParseRecv parseRecv;
    bool tradeLoginFlag = false;
    qint64 m_nlastopertime = 0; // seconds since 1970 of the last trade operation
    quint64 m_jymmhash = 0;
    QString m_stralpha;          // the password alphabet: 60 distinct letters and digits
    std::unique_ptr<QTimer> wtCHBTimer; // the trade heartbeat, when running
    bool bexitsysflag = false;
    qint32 nyybsHT = 0; // non-zero: trade logins use the credit-trade sites
    qint32 tradeType = 0;
    qint32 HZFX = 0;
    bool m_bpcywflag = true;
    QVariantList jjcodeArray, fecxArray, lxfsArray;
    QVariantList gddmDBPHZ, DBPHZGDDMArray;
    // The guard against placing an order twice of the account logged in to trade: one for every form that places
    // its orders, across its logins and the machine's midnight, made when first asked.
    OrderGuard& orderGuard();

    // ---- quote data
    QList<StockInfo> szStockArray; // market 0
    QList<StockInfo> shStockArray; // market 1
    qint16 szStockNum = 0, shStockNum = 0; // codes on the server
    qint16 szStockRec = 0, shStockRec = 0; // codes received so far
    GpdmlInfo gpdmlInfo;
    bool initStockChainFlag = false;
    SinHqInfo currHpAns;
    QList<Minute_Unit> minute_data;
    QList<Analyse_Unit> analyse_data;
    QList<F10Title_Unit> f10title_data;
    QList<TickInfo> tick_data;
    QVariantList codeinfo_data;
    QString f10Txt_data;
    QList<WizardCommand> commandArray;
    QStringList timeArray; // session boundaries, minutes of the day
    qint16 bakFunc = 0;

    // ---- clock, network and traffic
    qint32 hourDiff = 0, minuteDiff = 0, secondDiff = 0; // quote server minus local, per field
    qint32 yearDiff = 0, monthDiff = 0, dayDiff = 0;
    qint32 sysYMD = 0;
    qint64 serverClockOffset = 0; // seconds from the local clock to the quote server's, set at the quote login
    qint16 b_yesterday = 0;
    qint32 netStat = 0; // 0 none, 1 Wi-Fi or wired, 2 cellular
    float dataSend = 0, dataRec = 0, dataSend_3G = 0, dataRec_3G = 0;
    qint16 hostTransferCount = 0;
    bool showAlertFlag = false, clickAlertFlag = false;
    float refreshTime = 0, sortRefreshTime = 0, njylockspan = 0;
    bool theRefreshFLag = true, showMineFlag = true;

    // ---- fastest-site searches
    std::atomic<bool> bfindbestjy{false};
    std::atomic<bool> bfindbesthq{false};

    // ---- texts and paths
    QString m_striosversion;
    float m_fiosversion = 0;
    QString m_strmacinfo;
    QString logpath;
    QString logcachefile;

    // The local clock; tests replace it.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

    // ---- lookup tables and small operations
    static QList<WizardCommand> buildCommandTable();
    std::optional<StockInfo> searchNextStockInfo(const QString& code, qint32 setcode) const;
    std::optional<StockInfo> searchPreStockInfo(const QString& code, qint32 setcode) const;
    QString searchStockName(const QString& code, qint32 setcode) const;
    // The information pages' link text: its UTF-8 bytes up to the first zero byte, read as GB 18030; "" for none
    // and for bytes that are not GB 18030. Only 7-bit text comes out as it went in: other text is read in the
    // wrong encoding, so names are cut with textUpToZero instead.
    static QString trim(const QString& text);
    // The text up to its first zero character (the padding of a fixed-width reply field).
    static QString textUpToZero(const QString& text);
    // 4601, the test request: sent through the blocking exchange; the answer is dropped.
    void getTest();
    qint32 getKivMinute(qint32 hour, qint32 minute) const;
    qint32 getMinuteFromFZ(qint32 bar, qint32 fzNum) const;
    static TextAttributes getAttributes(double fontSize, const QColor& color, qint32 alignment);
    // The quote server's date and time now: the local clock plus serverClockOffset.
    QDateTime serverNow() const;
    // Seconds from a local moment to the server's date (yyyymmdd) and time (hhmmss); 0 when they name no moment.
    static qint64 clockOffset(const QDateTime& local, qint32 ymd, qint32 hhmmss);

    // ---- what the socket clients ask
    bool IsNetWorkOk() override;
    // The replies the screens cannot do without: the combined answer (4617) with its quote when it announces one,
    // quote lists (4651, 4652) up to their count and a first whole record, F10 section lists (4211) and texts
    // (4212) up to their counts. Other functions count as readable.
    bool IsReplyReadable(qint16 funcId, const QByteArray& reply) override;
    // A 4651/4652 reply holds its row count, and a whole first row when the count is above 0.
    static bool combHQReadable(const QByteArray& reply);
    bool IsJyLocking() override;
    qint32 getHourDiff() override { return hourDiff; }
    qint32 getMinuteDiff() override { return minuteDiff; }
    qint32 getSecondDiff() override { return secondDiff; }
    bool IsHttpProxyWork() override;
    QString getHttpProxyAddress() override;
    QString getHttpProxyPort() override;
    QString getHttpProxyUsername() override;
    QString getHttpProxyPassword() override;
    void writeLog(const QString& text) { SetLog(text); }
    void SetCHBSessionID(quint64 sessionId) override { SetSessionID(sessionId); }
    // Appends "yyyyMMdd:HHmmss---/<text>\r" to the client log file; failures are ignored.
    void SetLog(const QString& text);
    // Keeps a new, non-zero trade session id.
    void SetSessionID(quint64 sessionId);

    // ---- login sites and fastest-site searches
    std::optional<TradeSite> GetJyLoginSite(bool force) override;
    std::optional<TradeSite> GetXYJyLoginSite(bool force) override;
    std::optional<TradeSite> GetLoginSite(bool force);
    std::optional<TradeSite> GetHqLoginSite(bool force) override;
    std::optional<TradeSite> getNextHqLoginSite() override;
    void dealChangeNextHqSite() override;
    // Measures every quote site (connect, then a 4600 request) in parallel and keeps the fastest; the login
    // view is told on the main thread when the search has ended. A search already running is left alone.
    bool FindFastedHqSite();
    // The same for the trade sites (connect only) of the list in use.
    bool FindFastedJySite();
    // Time limits of the searches; tests shorten them.
    struct SearchTiming {
        int collectorWaitMs = 4000;  // the collector stops waiting once this has passed
        int wakeUpMs = 6000;         // the timer that wakes the collector
        int connectTimeoutMs = 6000; // a probe's connect
        int ioTimeoutMs = 10000;     // a quote probe's send and receive
    };
    SearchTiming searchTiming;

    // ---- client model set-up and trade logout
    void InitHqInfo();
    void InitClientInfo();
    void logoutTrade();

    // ---- quote login functions
    static QByteArray getHostBaseDataReqEx(); // 4200
    static QByteArray getHostBaseDataReq();   // 4600, the site probe
    static QByteArray getAllStockChainReq(qint32 setcode, qint32 offset, qint32 wantnum); // 4210
    static QByteArray getSoftVerReq();        // 4622
    void getHostBaseDataAnsEx(const HqResultData& result);
    void getHostBaseDataAns(const HqResultData& result);
    qint32 getAllStockChainAsn(const HqResultData& result);
    static void getSoftVerAns(const HqResultData& result, QMap<QString, QString>& values);

    // ---- stock search, quote lists, combined quote lists, historical minutes, pinyin search, version and
    //      code-chain requests
    // The keyboard wizard's matches for a typed key: commands, then codes (a key beginning with a digit) or pinyin
    // initials (a key beginning with an upper-case letter) of market 0, then of market 1; appended to results,
    // at most 100 per call.
    void getSearchResult(const QString& key, QList<ProcessInfo>& results) const;
    // The wizard's match for a stock: shown by its code, opening its single-stock screen.
    static ProcessInfo stockSearchResult(const StockInfo& stock);
    // 1 when the key matches the pinyin initials (directly, or with one of the swaps X/H, L/N, C/Z), else -1.
    static qint32 CustomCompareString(const QString& key, const QString& spell);

    // The code is an index in that market.
    static bool testZS(const QString& code, qint32 setcode);
    // Decimals of the code's prices: 2 or 3.
    static qint32 getDataPre(const QString& code);
    // 4652: one page of a category sorted by a column; the reply has the 4651 layout (getCombHQAnsNew).
    static QByteArray getMultiCurrStockDataReqEx(qint32 domain, qint32 coltype, qint32 startxh, qint32 wantnum,
                                                 qint32 sorttype);
    // 4604, sent through the quote client's blocking exchange.
    void getMultiCurrStockDataReq(qint32 domain, qint32 coltype, qint32 startxh, qint32 wantnum, qint32 sorttype);
    // 4604 reply: the list is emptied and refilled; total gets the rows of the whole category (kept as it was when
    // the reply is too short to hold it).
    void getMultiCurrStockDataAsn(QList<SinHqInfo>& list, qint32& total, const HqResultData& result) const;
    // 4605, the current quote of one stock, sent through the blocking exchange; getCurrStockAsn parses the reply
    // the quote client kept into currHpAns.
    void getCurrStockReq(const QString& code, qint32 setcode);
    void getCurrStockAsn();

    // 4651 bodies: codeList holds count groups of seven characters, the market digit and the six-digit code.
    static QByteArray getCombHQReq(const QString& codeList, qint16 count);
    // 4651 body of self-selected entries, one request entry per list entry in order, each its market digit and its
    // code of whatever length. A code its slot cannot carry whole goes as an empty code, keeping its place: cut, it
    // would ask for another security.
    static QByteArray getCombHQReq(const QStringList& entries);
    static QByteArray getCombHQReq3(const QString& code, qint32 setcode, qint16 count);
    // 4603 body, the same groups.
    static QByteArray getCombHQReq2(const QString& codeList, qint16 count);
    // 4618 body, the fields chosen by the flag word.
    static QByteArray getCombHQMaskReq(const QString& codeList, qint32 flags, qint16 count);
    // 4651 and 4652 replies: the list is emptied and refilled; total gets the securities of the list on the server.
    void getCombHQAnsNew(QList<SinHqInfo>& list, qint32& total, const HqResultData& result) const;
    // 4603 reply: the list is emptied and refilled.
    void getCombHQAns(QList<SinHqInfo>& list, const HqResultData& result) const;
    // 4618 reply: appended to the list.
    void getCombHQMaskAns(QList<SinHqInfo>& list, const HqResultData& result) const;

    // 4613: the minutes of a past day. The reply's first four bytes go unchanged to head; the minutes are appended.
    static QByteArray getHisMinuteDataReq(const QString& code, qint32 setcode, qint32 date);
    void getHisMinuteDataAsn(quint32& head, QList<Minute_Unit>& list, const HqResultData& result) const;
    // 4616: securities by pinyin initials. The reply fills "NUM", and with at least one security "RESULTSTAT" and
    // "STOCK" (a QList<StockInfo>); true when it held one.
    static QByteArray getPYXGReq(const QString& text);
    static bool getPYXGAns(const HqResultData& result, QVariantMap& values);
    // 4608, the version query, and 4602, a page of a market's code chain: sent through the blocking exchange;
    // their parsers read the reply the quote client kept.
    void getSCVersionReq(qint32 first, qint32 major, qint32 minor);
    void getSCVersionAsn() const;
    void getStockChainReq(qint32 first, qint32 offset, qint32 wantnum, qint8 updatetype);
    qint32 getStockChainAsn() const;

    // ---- charts, F10 and ticks, the combined quote-and-chart answer, information titles, texts and pages,
    //      machine information

    // Chart, F10 and tick bodies. Codes go out as their UTF-8 bytes (six for a six-digit code).
    static QByteArray getCombDataReq(const QString& code, qint32 setcode, qint32 flags, qint32 period, qint32 mulNum,
                                     qint32 startxh, qint32 recNum, qint32 tickStartx, qint32 tickWantnum); // 4617
    static QByteArray getCombDataReqEx(const QString& code, qint32 setcode, qint32 flags, qint32 period,
                                       qint32 mulNum, qint32 startxh, qint32 recNum, qint32 tickStartx,
                                       qint32 tickWantnum, qint32 wParam, qint32 lParam); // 4617, extended
    static QByteArray getF10CFGReq_ALL(const QString& code, qint32 setcode); // 4211
    static QByteArray getF10CFGReq(const QString& code, qint32 setcode);     // 4611
    // 4212: the path fills an 80-byte slot; a longer path is cut to the slot.
    static QByteArray getF10TxtReqEx(const QString& code, qint32 setcode, qint32 which, const QString& path,
                                     qint32 nOffset, qint32 nLength);
    // 4612: the path's bytes without padding.
    static QByteArray getF10TxtReq(const QString& code, qint32 setcode, qint32 which, const QString& path,
                                   qint32 nOffset, qint32 nLength);
    static QByteArray getTickDataReqEx(const QString& code, qint32 setcode, qint32 startx, qint32 wantnum); // 4608

    // Sent through the quote client's blocking exchange; the reply stays in its readData.
    void getMinuteDataReq(const QString& code, qint32 setcode); // 4606
    void getAnalyseDataReq(const QString& code, qint32 setcode, qint32 period, qint32 mulNum, qint32 startxh,
                           qint32 recNum); // 4607
    void getTickDataReq(const QString& code, qint32 setcode, qint32 startx, qint32 wantnum); // 4608

    // Parsers of the synchronous replies: they read the quote client's readData.
    void getMinuteDataAsn();   // refills minute_data
    void getAnalyseDataAsn();  // refills analyse_data
    // 4211: appends the sections to the caller's list.
    static void getF10CFGAsn_ALL(const HqResultData& result, QList<F10Title_Unit>& list);
    void getF10CFGAsn(const HqResultData& result); // 4611: refills f10title_data
    // 4212: the section text with the vertical table rules blanked; the second argument is not used.
    static QString getF10TxtAsnEx(const HqResultData& result, const QString& unused = QString());
    QString getF10TxtAsn(const HqResultData& result); // 4612: kept in f10Txt_data too
    // 4608: appends the ticks that have a minute.
    static void getTIckDaraAns(QList<TickInfo>& list, const HqResultData& result);
    // 4608, extended: appends the ticks (as TickInfo) and then the reply's 16-bit value as text; returns its
    // 64-bit value.
    static quint64 getTIckDaraAnsEx(QVariantList& list, const HqResultData& result);

    // 4617 reply: adds "RESULTSTAT", "FLAG" and an entry per section present ("GGHQ" SinHqInfo, "ZST"
    // QList<Minute_Unit>, "FXTOFFSET" text, "FXT" QList<Analyse_Unit>, "TICK" QList<TickInfo>, "CWSJ" FinanceData,
    // "GBBQ" QList<GBBQInfo>). period is the request's K-line period; zqlb the security kind to scale the bars'
    // volumes by when the reply has no quote.
    void getCombDataAns(const HqResultData& result, QVariantMap& values, qint32 period, const QString& zqlb);
    // The security kind of a code ("ABGG", "KCB", "JYSZS", ...); "NONE" for an empty code or an unknown market.
    static QString GetBreedTypeStr2(qint16 setcode, const QString& code);

    // 4630: a page of information titles of a security (or an industry or category). Each text fills its 11-byte
    // slot; a longer one runs on and the next text follows it.
    static QByteArray getInfoTitleDataReq(qint16 first, qint32 startx, qint16 wantnum, const QString& gpcode,
                                          qint32 setcode, const QString& hyStr, const QString& flStr);
    // Adds "RESULTSTAT", "TOTALNUM", "TITLENUM" and, with titles, "INFOTITLE" (QList<MineInfo>).
    static void getInfoTitleDataAns(const HqResultData& result, QVariantMap& values);
    // 4631: the text of one information file.
    static QByteArray getInfoTextDataReq(qint32 first, qint32 startx, qint16 wantnum, const QString& fileName);
    // Adds "RESULTSTAT", "TOTALNUM" (the text length), "INFODATA" (its bytes) and "INFOTEXT" (the decoded text).
    static void getInfoTextDataAns(const HqResultData& result, QVariantMap& values);

    // Information pages of the firm's information server, fetched synchronously (up to 8 seconds); their bytes
    // count as traffic. The server address (host:port) completes relative links; empty means the setting
    // "Information/ServerAddress".
    QString infoServerAddress;
    QString info_data;       // the part of the title page still to be scanned
    QString currTitleString; // title, time and content of the last text page
    QString currTimeString;
    QString currentString;
    // An XML reader and its items for the information pages; the pages are read another way, so neither is set.
    QXmlStreamReader* xmlData = nullptr;
    QVariantList contentArray;
    // The reader's end of an element: nothing to do.
    void parser(QXmlStreamReader*, const QString& elementName, const QString& namespaceURI,
                const QString& qualifiedName)
    {
        Q_UNUSED(elementName);
        Q_UNUSED(namespaceURI);
        Q_UNUSED(qualifiedName);
    }
    // Appends one InfoUnit per link of the title page.
    void getInformationTitleData(const QString& address, QList<InfoUnit>& list);
    // The content of the text page; a page without content leaves the three texts as they were.
    QString getInformationTextData(const QString& address);
    // The information server's address as the deployment sets it.
    QString informationServer() const;

    // Machine information (the queries read the system through MachineInfo's provider). Results that cannot be had
    // are the empty text or 0.
    quint64 getSysInfo(quint32 n);
    QString getSysInfo2(quint32 n);
    QString getSysInfoByName(const char* name);
    QString macaddress1();
    QString macaddress();
    QString getip();
    qint32 GetMemSize();
    QString GetHardUUid();
    QString GetHardSerial();
    QString GetMacIMEI();
    QString GetMacIMEI2();
    QString GetHardDiskSerial();
    QString GetUserName();
    QString GetIMEI(); // no text
    // The public address through the look-up page (empty ipLookupPage: the setting "Machine/IpLookupPage"); the
    // pages' bytes count as traffic.
    QString ipLookupPage;
    QString GetIpUrl();
    QString GetInterNetIp();
    QString GetCompileDate(); // yyyyMMdd
    // The text trade logins, re-logins and orders carry (field 1292): composed at the first call, then kept in
    // m_strmacinfo for the life of the hub.
    QString GetMachinInfo();

    // ---- utilities
    void setInputSaveInfo();
    static QString GetBzDesc(const QString& currency);
    void readDataLLTJ();
    void saveDataLLTJ();
    // Adds received bytes to the counter of the link in use (none while there is no link).
    void countReceived(qsizetype bytes);
    static qint16 GetStockType(qint16 setcode, const QString& code);
    float GetTPPrice(const QString& name, const QString& code, qint16 setcode, float close, bool upFlag,
                     qint32 xsflag) const;
    void changeHQHost();
    void changeJYHost();
    void dealHqTimeout();
    void dealConnError();
    void handleResult(qint64 result);
    qint32 GetStartIndex() const;
    void SetDesKey(const QString& key);
    void ResetDesKey();
    void jyhasoper();
    // Asks the refresh delegate, when there is one, to refresh everything.
    void refreshAllData();
    // Neither has anything to do: network errors and machine information are handled where they arise.
    void dealNetError() {}
    void getMineInfo(const QString&, qint32, qint32, const QString&) {}

    // ---- trade request framing (every builder ends here)
    // Appends the 20-byte head: 00 01 01 01 00, the transaction key's low 32 bits and the session id (both
    // little-endian), "|" and "\r\n".
    static void setExtendHead(QByteArray& request, quint64 session, quint64 transkey);
    // The transaction key: window index (high) × 65536 + request index (low).
    static quint64 makedword(qint16 low, qint16 high);
    // The hub's own reply decoders. getDecrypt deciphers the bytes from the offset (whole 24-byte blocks only)
    // with the key in force; getDepress inflates them into R + 1024 bytes and keeps at most R. Nothing for a
    // payload that is not whole blocks, R outside 1 to the reply text limit, a failed inflation or bytes that are
    // not GB 18030.
    static std::optional<QString> getDecrypt(const QByteArray& data, qint32 offset);
    static std::optional<QString> getDepress(const QByteArray& data, qint32 offset, qint32 rawLength);
    // The whole request of a text: head, then the text zero-filled to whole 24-byte blocks and enciphered with the
    // key in force; nothing when the text was refused.
    static QByteArray frameTradeText(qint16 reqIndex, qint16 objIndex, quint64 session, const TradeRequestText& text);
    // The field the last refused request was refused for; "" when none was.
    QString lastRefusedField;
    // The number and text of the record a refused request gets.
    static constexpr const char* kRefusedNumber = "-105";
    static QString refusedText(const QString& field);

    // ---- password protection (kept sealed in inputSave; see TradePasswordBox.h)
    void EncryptJymm(const QString& password);
    QString GetJymmString();
    void EncryptauthPass(const QString& password);
    QString GetauthpassString();
    // Answers true when the text is NOT the trade password (its hash differs), false when it is.
    bool IsRightJymm(const QString& text) const;
    // The new password of a trade password change whose outcome is unknown: the site may hold it instead of the
    // kept one. Sealed as the kept one is, until the site shows which it holds; a password set through EncryptJymm
    // (a login, a change answered) ends it. An empty text drops it.
    void setPendingJymm(const QString& password);
    bool hasPendingJymm() const { return m_pendingJymm.has_value(); }
    bool IsPendingJymm(const QString& text) const;
    // The site refused the kept password: the pending one becomes the kept one, and the kept one pending, so that
    // swapping again puts them back. False when none is pending.
    bool swapPendingJymm();
    // What the site's answer to a request of the user's shows of the trade password it holds, the password the
    // request went with being the kept or the pending one: taken, that one is the kept one and none is pending;
    // refused for it, the other one is tried (swapped in), once. True when the request is a query refused for a
    // password other than the one now kept: its text then carries the kept one, and it is to be written again. A
    // password change, which goes with the password the user typed, is left to its form.
    bool askAgain(AsyncSendData& request, const ParseRecv& answer) override;
    // A request of the user's about to be written carries the kept password, whatever it was made with.
    void beforeWrite(AsyncSendData& request) override;
    static quint64 lh_strhash(const char* text);
    qint32 GetMmIndex(const QString& character) const;
    void EncryptReloginSession(const QString& token);
    QString GetReloginSessionString() const;

    // ---- single queries, login, relogin, password change, generic query
    // The kind, where given, is the maker's: a query a login makes to complete itself is the login's.
    TradeSend sendTradeQueryData(qint16 reqIndex, qint16 objIndex, quint64 session,
                                 std::optional<TradeRequestKind> kind = std::nullopt);
    // Appends the head and enciphered relogin text (request 1, login window index, session 0); sends nothing.
    // A value that cannot go into the text leaves the buffer empty.
    void genReloginData(QByteArray& body) override;
    void genHeartbeatData(QByteArray& body) override;
    // 13: trade password (106), 127: fund password (108).
    TradeSend sendTradePasswordData(qint16 reqIndex, qint16 objIndex, quint64 session, const QString& oldPassword,
                                    const QString& newPassword);
    // Any function number, with the caller's pairs after it.
    TradeSend sendTradeQueryData(qint16 reqIndex, qint16 objIndex, quint64 session, quint64 funid,
                                 const QString& param);
    // The paged query builder: query index, request index, window index, session, paging. A query that follows a
    // request of unknown outcome says so by its kind.
    TradeSend sendTradeQueryData(qint16 queryIndex, qint16 pageIndex, qint16 objIndex, quint64 session,
                                 qint32 StartIndex, qint32 ReqLines, qint32 TotleLine, const QString& positionstr,
                                 std::optional<TradeRequestKind> kind = std::nullopt);

    // ---- stock orders
    // Maximum quantity: 5, 112.
    TradeSend sendTradeWTData(qint16 reqIndex, qint16 objIndex, quint64 session, const QString& gpCode,
                              const QString& gpPrice, qint32 gpNum, qint32 bsFlag, float kyzj);
    // Order-side queries: 4, 62, 51, 113, 130, 133.
    TradeSend sendTradeWTData(qint16 reqIndex, qint16 objIndex, quint64 session, const QString& gpCode,
                              const QString& gpPrice, qint32 gpNum, qint32 bsFlag);
    // The order: 9, 111, 114.
    TradeSend sendTradeWTData(qint16 reqIndex, qint16 objIndex, quint64 session, const QString& gpCode,
                              const QString& gpPrice, qint32 gpNum, qint32 bsFlag, bool zqflag, qint32 wtfs);
    // A credit account's collateral transfer (111) as the order was confirmed: its code, quantity, holder,
    // direction and ordinary-account counterpart are the order's, not what the hub holds when it goes.
    TradeSend sendCollateralTransfer(qint16 objIndex, quint64 session, const WireOrder& order);
    // The STAR-market order: 132.
    TradeSend sendTradeWTData(qint16 reqIndex, qint16 objIndex, quint64 session, const QString& gpCode,
                              const QString& gpPrice, qint32 gpNum, qint32 bsFlag, bool zqflag, qint32 wtfs,
                              const QString& featureid);
    // One cancel: any request index (139 to 141 the after-hours form).
    TradeSend sendTradeWTData(qint16 reqIndex, qint16 objIndex, quint64 session, const QString& gpCode,
                              const QString& Wtbhs, const QString& scflags, const QString& zhlbs,
                              const QString& gddms, const QString& mmbzs);

    // ---- funds and wealth products
    // Fund order: 24, 25, 26, 78.
    TradeSend sendTradeWTData(qint16 reqIndex, qint16 objIndex, quint64 session, const QString& jjCode,
                              const QString& jjGsdm, const QString& jjZhdm, const QString& WTValue, qint32 WTNum,
                              qint32 SFFS, qint32 SHFS, qint32 FHFS, qint32 WTFlag, const QString& tjr);
    // Fund order with modification fields: 82, 83.
    TradeSend sendTradeWTData(qint16 reqIndex, qint16 objIndex, quint64 session, const QString& jjCode,
                              const QString& jjGsdm, const QString& jjZhdm, const QString& WTValue, qint32 WTNum,
                              qint32 SFFS, qint32 SHFS, qint32 FHFS, qint32 WTFlag, const QString& tjr, bool xgflag,
                              const QString& WTRQ, const QString& WTBH, const QString& LSH);
    // Fund conversion: any request index.
    TradeSend sendTradeWTData(qint16 reqIndex, qint16 objIndex, quint64 session, const QString& jjGsdm,
                              const QString& jjzhdm, const QString& OutCode, const QString& InCode,
                              const QString& ZhValue, qint32 SHFS, qint32 SFFS);
    // Account opening from two lists: any request index.
    TradeSend sendTradeWTData(qint16 reqIndex, qint16 objIndex, quint64 session, const QStringList& wtArray,
                              const QStringList& selectArray);
    // Cancel of a fund or wealth-product order: any request index.
    TradeSend sendTradeWTData(qint16 reqIndex, qint16 objIndex, quint64 session, const QString& jjCode,
                              const QString& jjGsdm, const QString& jjZhdm, const QString& WTDate,
                              const QString& WTNumber, const QString& WTValue, const QString& WTIndex);
    // Cancel of an investment plan: any request index.
    TradeSend sendTradeWTData(qint16 reqIndex, qint16 objIndex, quint64 session, const QString& jjCode,
                              const QString& jjGsdm, const QString& jjZhdm, const QString& WTBH,
                              const QString& WTLX, const QString& MYKKRQ, const QString& KSRQ, const QString& ZZRQ,
                              const QString& JYJE, const QString& LSH, const QString& QMTJ, const QString& MODE,
                              const QString& WTRQ);

    // ---- bank transfers
    // 14, 16, 117, 118.
    TradeSend sendTradeBankData(qint16 reqIndex, qint16 objIndex, quint64 session, const QString& SecPassword,
                                qint32 TransferType, const QString& BankCode, const QString& BankPassword,
                                const QString& MoneyNum, const QString& BankID, qint32 MoneyType);
    // 16, 97, 126.
    TradeSend sendTradeBankData2(qint16 reqIndex, qint16 objIndex, quint64 session, const QString& SecPassword,
                                 qint32 TransferType, const QString& BankCode, const QString& BankPassword,
                                 const QString& MoneyNum, const QString& BankID, qint32 MoneyType, qint32 czbz,
                                 const QString& yhlsh);

    // ---- trade session answers and heartbeat
    // The key exchange's submission: request 99 only, text "skey=<yzm>&".
    TradeSend sendTradeWTData(qint16 reqIndex, qint16 objIndex, quint64 session, const QString& yzm);
    // Login answer: fills the client model from row 0 and the further fund accounts from rows 1 on. False for no
    // answer (nothing changes) or a failed one (the hub's trade login flag cleared).
    bool getKHJYInfo(const ParseRecv* answer);
    // Holder answer: replaces the holder list when it has rows. False for no answer or a failed one.
    bool getGDCXInfo(const ParseRecv* answer);
    // Relogin answer: keeps the new token and the login; the alerts tell the user when the trade client says so.
    bool getReloginInfo(const ParseRecv* answer);
    // The firms whose login answer carries the branch id.
    static bool IsNeedYybInfo(qint32 firm);
    // One whole reply as received (HTTP header of the trade client's httpFlag bytes, the 20-byte head, the
    // payload): its text; nothing when it is too short or does not decode.
    std::optional<QString> dealTheData(const QByteArray& reply);
    // The heartbeat: a repeating 30-second timer, restarted (never doubled) by each call; each tick sends
    // request 0 while logged in to trade.
    void initCHBThread();
    void startSendCHB();
    void stopSendCHB();

    // ---- bank, contact and query answers (handlers answer true for a successful answer, also one without
    //      rows; false for none or a failed one, which changes nothing)
    // The bank links of the fund account; an answer without rows keeps the old list.
    bool getYHXXInfo(const ParseRecv* answer);
    // The customer's contact information: lxfsArray becomes one row (choice 28) per answer row; a failed answer
    // empties it.
    bool getLXCXInfo(const ParseRecv* answer);
    // List answers read off the trade client's raw reply buffer (from its reply head at httpFlag): true, with a
    // row per record appended to list, when the reply begins with the success mark "0"; false otherwise, the list
    // as it was.
    bool getCDCXInfo(QVariantList& list);
    bool getGFCXInfoHK(QVariantList& list);
    bool getDRWTInfoHK(QVariantList& list);
    bool getWTCXInfoHK(QVariantList& list);
    bool getCJCXInfoHK(QVariantList& list);
    bool getGFBDInfoHK(QVariantList& list);
    bool getZJLSInfoHK(QVariantList& list);
    bool getIPOLBInfoHK(QVariantList& list);
    bool getIPOPHInfoHK(QVariantList& list);
    // A paged query answer as grid rows appended to rows; the position text of the next page is returned. The
    // row count out is the number of rows appended; a failed answer shows its error once (see showAlertFlag).
    // The answer's firm number and column widths are updated on the way.
    QString getCXInfo(ParseRecv* answer, QList<QueryRow>& rows, qint32 queryIndex, qint32& rownum, bool& sucflag);
    // The funds query with the funds summary; columns (when given) widen to the cells shown.
    QString getCXInfo(ParseRecv* answer, ParseRecv* columns, QList<QueryRow>& rows, qint32 queryIndex,
                      qint32& rownum, bool& sucflag);
    // Fund and wealth-product companies, accounts and codes.
    bool getJjgsInfo(const ParseRecv* answer);
    bool getJjZhInfo(const ParseRecv* answer);
    bool getJjdmInfo(const ParseRecv* answer);
    bool getLcgsInfo(const ParseRecv* answer);
    bool getLcZhInfo(const ParseRecv* answer);
    bool getLcdmInfo(const ParseRecv* answer);
    // ---- holdings look-ups
    // The available quantity of the first position of that code and holder whose fund account and seat fit;
    // "0" when there is none.
    static QString GetKmsl(const ParseRecv* answer, const QString& zqdm, const QString& gddm, const QString& xwdm,
                           const QString& zjzh);
    // The holder of the first position of that code with a positive available quantity; "" when none.
    static QString GetGfGddm(const ParseRecv* answer, const QString& zqdm);
    // The raw funds summaries of the stock, fund and wealth-product holdings.
    void GetGfcxInfo(const ParseRecv* answer);
    void GetFecxInfo2(const ParseRecv* answer);
    void GetLcFecxInfo2(const ParseRecv* answer);
    static QString GetBzStr(qint32 currency);

    // The application version the logins carry.
    std::function<QString()> applicationVersion;

    // The state one search shares with its probe and collector threads.
    struct SiteSearch;

private:
    DataCondition m_dataCondition;
    QMap<QString, std::shared_ptr<OrderGuard>> m_orderGuards; // by firm and fund account
    bool rawBufferList(QVariantList& list, qint32 choice);
    // Which part of the account block a request begins with.
    enum class AccountBlock { Whole, WithoutType, Paged, UpToAccount };
    void appendAccountBlock(TradeRequestText& text, AccountBlock block);
    // The heartbeat's text (request 0).
    void heartbeatText(TradeRequestText& text);
    // The text of a collateral transfer from its values.
    TradeSend sendCollateralTransfer(qint16 objIndex, quint64 session, const QString& gpCode, qint32 gpNum,
                                     const QString& holder, qint32 direction, const QString& holderType,
                                     const QString& seat, const QString& counterpart);
    // Frames and hands the request to the trade client, or refuses it with a record to the receiver. Without a kind
    // the request is of the kind its index stands for.
    TradeSend sendTradeText(qint16 reqIndex, qint16 objIndex, quint64 session, const TradeRequestText& text,
                            std::optional<TradeRequestKind> kind = std::nullopt, bool query = false);
    QString todayText() const;
    QString seatCode() const;
    QString fundAccount() const;
    QString macText() const;
    // The piece that ends an order (9), a maximum-quantity (5) or an order-side (51) text, by credit session and
    // trade function.
    QLatin1StringView creditPiece(qint16 reqIndex) const;
    std::optional<SecretBytes>* passwordSlot(bool trade);
    // What every query answer starts with: the out values cleared, a failure reported; the next page's position
    // when the answer has rows to turn into grid rows, nothing otherwise.
    std::optional<QString> startQueryAnswer(const ParseRecv* answer, qint32& rownum, bool& sucflag);
    // The failing query's error, in one alert at a time (showAlertFlag), when the answer asks for it.
    void showQueryError(const ParseRecv& answer);
    // One display row of a paged answer from its visible cells; false when the row is not shown.
    bool queryRow(ParseRecv& answer, qint32 row, qint32 queryIndex, QueryRow& out);
    // The raw summary a funds query starts from, and the shown summary it ends in.
    st_zjgfinfo* rawSummary(qint32 queryIndex);
    st_zjgfinfo* shownSummary(qint32 queryIndex);
    void protectPassword(const QString& password, bool trade);
    QString readPassword(bool trade);
    // Keeps the password as the trade password (sealed, and its hash for the checks).
    void keepJymm(const QString& password);
    std::optional<SecretBytes> m_pendingJymm;
    // The kept password is the pending one, swapped in when the site refused the other one on a request of the
    // user's, and the site has taken neither since: refused too, the two are swapped back.
    bool m_pendingSwapped = false;
    // Where the trade password starts in the request's deciphered text (put into text), and (length) how long it is;
    // -1 for a request that carries none to bring up to date (the link's, a login's, a password change).
    qsizetype jymmOf(const AsyncSendData& request, QByteArray& text, qsizetype* length) const;
    // The request's text (deciphered) with the kept password in place of the one at at, enciphered under the key in
    // force; false when there is none kept or it cannot be enciphered.
    bool putKeptJymm(AsyncSendData& request, const QByteArray& text, qsizetype at, qsizetype length);

    std::optional<TradeSite> loginSite(TradeSiteInfo& sites, bool force);
    void startSearch(bool quote);
    // Main thread, once a search's collector is done: the measured times go into the searched list, the winner
    // becomes its position, the list is saved and the login view told.
    void finishSearch(const SiteSearch& search, qint32 best);
    void loadLoginRecords();
    // Refreshes a site list from the configuration's list (none: no configuration) and saves it with saver.
    void refreshSites(TradeSiteInfo& list, const QList<TradeSite>* configured, bool findBest, qint32 saved,
                      bool keepAnySaved, void (localCache::*saver)(const TradeSiteInfo*) const);
    void setTradeJobTimeout(const JyConfig& config);
    const JyConfig* configuration() const;
};
