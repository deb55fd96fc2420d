#pragma once
// Keeps client records on disk between runs: one file per record, holding one archive under a root key. The
// per-user files lie under the firm's folder; the per-account files are named with the cache token (firm
// number and fund account) and hold the records of one day only.

#include "client/records/BankFundRecords.h"
#include "client/records/BrokerConfig.h"
#include "client/records/HolderRecords.h"
#include "client/records/LoginSiteRecords.h"
#include "client/records/ScInfo.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

class localCache {
public:
    // Creates the firm's folders (private to the user) under the user's application-support folder and sets
    // the fourteen per-user file paths. qsjc is the firm short name.
    explicit localCache(const QString& qsjc);

    // Sets the five per-account file paths for the token. Characters other than ASCII letters and digits are
    // escaped in the file name, so no account text can reach another folder.
    void initWithtoken(const QString& token);

    QString gddmcachefile;
    QString yhxxcachefile;
    QString jjxxcachefile;
    QString lcxxcachefile;
    QString logincachefile;
    QString scinfocachefile;
    QString multilogincachefile;
    QString localjysitecachefile;
    QString localxyjysitecachefile;
    QString localhqsitecachefile;
    QString localhqparamcachefile;
    QString locallltjcachefile;
    QString localzxlinkcachefile;
    QString localjyparamcachefile;
    QString m_qsjc;
    QString gpdmlcachefile;
    QString versionparamcachefile;
    QString styleparamcachefile;
    QString gridcellparamcachefile;
    QString httpproxyinfoparamcachefile;

    // The clock that stamps and checks the save dates; tests replace it.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

    // Replaces a record file with the bytes; on failure the old file stays, the user is told why (once, until a
    // save succeeds again) and false is answered.
    bool writeRecordFile(const QString& path, const QByteArray& bytes) const;

    // The key-store key of the proxy password.
    QString proxyPasswordKey() const;

    // The user's folder all cache folders lie under.
    static QString rootFolder();

    // Saving: an absent record writes nothing. Dated saves stamp savedate for the write and clear it on the
    // caller's record afterwards; the traffic counters keep their stamp.
    void SaveLoginInfo(const LoginInfo* info) const;
    void SaveMultiloginInfo(const MultizhLogininfo* info) const;
    void SaveScInfo(ScInfo* info) const;
    void SaveLocalJySite(const TradeSiteInfo* info) const;
    void SaveLocalXYJySite(const TradeSiteInfo* info) const;
    void SaveLocalHqSite(const TradeSiteInfo* info) const;
    void SaveHqParamInfo(const HqParamInfo* info) const;
    void SaveDataLltjInfo(DataLitj* info) const;
    void SaveZxLinkInfo(const ZxLinkInfo* info) const;
    void SaveGpdml(GpdmlInfo* info) const;
    void SaveVersionParam(const VersionParam* info) const;
    void SaveStyleParam(const StyleParams* info) const;
    void SaveGridCellInfo(const gridCellInfoForCache* info) const;
    // Tidies the record's empty texts, as encoding does; the password goes to the key store, not the archive. A
    // record whose password is unread leaves the stored password as it is.
    void SaveHttpProxyInfo(HttpProxyInfo* info) const;
    void SaveGddm(GdInfo* info) const;
    void SaveYhxx(YhxxInfo* info) const;
    void SaveJjxx(JjInfo* info) const;
    void SaveLcxx(JjInfo* info) const;
    void SaveJyParamInfo(const JyParamInfo* info) const;

    // Loading a single record: a copy of the archived one, or nothing.
    std::optional<LoginInfo> loadLoginInfo() const;
    std::optional<StyleParams> loadStyleParam() const;
    std::optional<HttpProxyInfo> loadHttpProxyInfo() const;
    // The same record with its password left in the key store (passwordUnread); readHttpProxyPassword fills it in
    // when it is needed.
    std::optional<HttpProxyInfo> loadHttpProxyInfoWithoutPassword() const;
    void readHttpProxyPassword(HttpProxyInfo& info) const;
    std::optional<HqParamInfo> loadHqParamInfo() const;
    std::optional<DataLitj> loadDataLltjInfo() const;
    std::optional<JyParamInfo> loadJyParamInfo() const;

    // Loading into the caller's record, which is left untouched on NO. Dated records load only on the day
    // they were saved.
    bool loadMultiloginInfo(MultizhLogininfo& info) const;
    bool loadLocalJySite(TradeSiteInfo& info) const;
    bool loadLocalXYJySite(TradeSiteInfo& info) const;
    bool loadLocalHqSite(TradeSiteInfo& info) const;
    bool loadZxLinkInfo(ZxLinkInfo& info) const;
    bool loadGridcCellInfo(gridCellInfoForCache& info) const;
    bool loadVersionParam(VersionParam& info) const;
    bool loadScInfo(ScInfo& info) const;
    bool loadGddm(GdInfo& info) const;
    bool loadYhxx(YhxxInfo& info) const;
    bool loadJjxx(JjInfo& info) const;
    bool loadLcxx(JjInfo& info) const;
    bool loadGpdml(GpdmlInfo& info) const; // always NO: the saved code lists are never read back

    bool DeleteLoginInfo() const;
    bool DeleteMultiloginInfo() const;

private:
    bool savedToday(const QDateTime& savedate) const;
    // lost names what a file that cannot be read whole kept, for the user's alert; empty for a file the client
    // makes anew from the servers alone.
    bool loadSites(const QString& path, const QString& rootKey, TradeSiteInfo& info, const QString& lost = {}) const;
    bool loadFunds(const QString& path, const QString& rootKey, JjInfo& info) const;

    mutable bool m_saveFailureShown = false;
};
