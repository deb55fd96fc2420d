#include "client/records/localCache.h"

#include "platform/AlertService.h"
#include "platform/FileIO.h"
#include "platform/KeyStore.h"
#include "platform/UserFolders.h"

#include <QCborMap>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <utility>

namespace {
// Debug lines, off unless QT_LOGGING_RULES turns "qh.records.debug" on.
Q_LOGGING_CATEGORY(lcRecords, "qh.records", QtInfoMsg)
} // namespace

using platform::KeyedArchiver;
using platform::KeyedUnarchiver;

namespace {

const QString kCacheBase = QStringLiteral("/Library/Caches/rorudur");
const QString kWtdata = QStringLiteral("/T0002/wtdata");
const QString kHqdata = QStringLiteral("/T0002/hqdata");
const QString kZxdata = QStringLiteral("/T0002/zxdata");

// What the proxy record keeps, for the user told that it was lost.
const QString kProxyRecordLost = QStringLiteral("代理服务器的地址、端口和用户名");
const QString kHqParamsLost = QStringLiteral("行情参数（刷新间隔、字号和交易锁定时间）");
const QString kLoginLost = QStringLiteral("记住的登录账号（账号类型、账号和营业部）");
const QString kMultiloginLost = QStringLiteral("保存的多个登录账号");
const QString kHqSitesLost = QStringLiteral("行情站点列表和上次选用的站点");
const QString kGridCellsLost = QStringLiteral("行情列表的栏目设置（显示、宽度和顺序）");

// The record map stored under the root key; nothing when the bytes hold no such map.
std::optional<QCborMap> rootRecord(const QByteArray& bytes, const QString& rootKey)
{
    const std::optional<QCborValue> root = platform::decodeCbor(bytes);
    if (!root || !root->isMap())
        return std::nullopt;
    const QCborValue record = root->toMap().value(rootKey);
    if (!record.isMap())
        return std::nullopt;
    return record.toMap();
}

// The file's archive bytes when they hold the record; empty when the path is unset or the file is missing or cannot
// be opened. A file that does not hold the record (cut, emptied, garbled) is set aside for the user (and reads as
// none) before anything falls back to defaults or replaces it; for a setting of the user's, lost names what the
// file kept, and the user is told so.
QByteArray recordBytes(const QString& path, const QString& rootKey, const QString& lost = {})
{
    if (path.isEmpty())
        return {};
    const std::optional<QByteArray> bytes = platform::readWholeFile(path);
    // A save never leaves an empty file: an empty one is as cut as one whose record does not decode.
    if (!bytes || (!bytes->isEmpty() && rootRecord(*bytes, rootKey)))
        return bytes.value_or(QByteArray());
    const QString aside = platform::setFileAside(path);
    qWarning().noquote() << "unreadable record file" << path
                         << (aside.isEmpty() ? QStringLiteral("could not be set aside") : QStringLiteral("set aside as ") + aside);
    if (!lost.isEmpty())
        platform::showAlert(QStringLiteral("设置文件 %1 不完整，无法读出，其中的%2已丢失，请重新设置。%3")
                                .arg(path, lost,
                                     aside.isEmpty() ? QString() : QStringLiteral("原文件已移到 %1。").arg(aside)));
    return aside.isEmpty() ? *bytes : QByteArray();
}

template <platform::Archivable T>
std::optional<T> loadRecord(const QString& path, const QString& rootKey, const QString& lost = {})
{
    const QByteArray bytes = recordBytes(path, rootKey, lost);
    if (bytes.isEmpty())
        return std::nullopt;
    const std::optional<QCborMap> record = rootRecord(bytes, rootKey);
    if (!record)
        return std::nullopt;
    return T::initWithCoder(KeyedUnarchiver(*record));
}

// The archive of a record under the root key, reserving the size of the file it is to replace.
template <typename T>
QByteArray archiveBytes(const QString& rootKey, T& record, qsizetype sizeHint)
{
    return KeyedArchiver::archiveRootBytes(rootKey, record, sizeHint);
}

template <typename T>
    requires platform::Archivable<std::remove_const_t<T>>
void saveRecord(const localCache& cache, const QString& path, const QString& rootKey, T* record,
                const QString& lost = {})
{
    if (!record || path.isEmpty())
        return;
    const QByteArray old = recordBytes(path, rootKey, lost);
    // Each write is a sync to disk, and at start-up most records are what the last run saved: a file that already
    // holds the bytes is left as it is.
    const QByteArray bytes = archiveBytes(rootKey, *record, old.size());
    if (bytes != old)
        cache.writeRecordFile(path, bytes);
}

// Saves a dated record: stamped for the write, unstamped again on the caller's record. A file saved earlier the
// same day with the same record is not rewritten: loads look only at the day of the stamp, so rewriting it would
// change nothing but the time of day. The archive is made once, with the new stamp; the old file then holds the
// same record exactly when the two byte strings differ in the stamp's encoding alone, and that stamp, read on its
// own, falls on the same day.
template <typename T>
void saveDated(const localCache& cache, const QString& path, const QString& rootKey, T* record, const QDateTime& now)
{
    if (!record)
        return;
    if (path.isEmpty()) {
        record->savedate = QDateTime();
        return;
    }
    const QByteArray old = recordBytes(path, rootKey);
    record->savedate = now;
    const QByteArray bytes = archiveBytes(rootKey, *record, old.size());
    record->savedate = QDateTime();
    if (bytes == old)
        return;
    const QByteArray stamp = QCborValue(now).toCbor();
    const qsizetype at = bytes.lastIndexOf(stamp); // records keep their date last, and lists come before it
    if (at >= 0 && old.size() == bytes.size() && QByteArrayView(old).first(at) == QByteArrayView(bytes).first(at) &&
        QByteArrayView(old).sliced(at + stamp.size()) == QByteArrayView(bytes).sliced(at + stamp.size())) {
        const QDateTime kept = QCborValue::fromCbor(old.mid(at, stamp.size())).toDateTime();
        const QString day = QStringLiteral("yyyyMMdd");
        if (kept.isValid() && kept.toLocalTime().toString(day) == now.toLocalTime().toString(day))
            return;
    }
    cache.writeRecordFile(path, bytes);
}

// A file-name component made of the token: letters and digits stay, everything else is escaped as %XX, so a
// token can never name another folder.
QString fileComponent(const QString& token)
{
    // The URL rules would keep "-._~" as they are; a token of dots must not name the folder above.
    return QString::fromLatin1(token.toUtf8().toPercentEncoding(QByteArray(), "-._~"));
}

bool deleteFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    if (!QFileInfo::exists(path))
        return true;
    return QFile::remove(path);
}

} // namespace

QString localCache::rootFolder()
{
    return platform::UserFolders::applicationSupportDirectory() + QStringLiteral("/mwpd_macosx");
}

localCache::localCache(const QString& qsjc) : m_qsjc(qsjc)
{
    const QString root = rootFolder();
    qCDebug(lcRecords).noquote() << root;
    const QString firm = root + kCacheBase + QLatin1Char('/') + qsjc;
    // Errors are ignored: a folder that cannot be made shows up as saves that do nothing and loads that find
    // nothing.
    for (const QString& sub : {QString(), kWtdata, kHqdata, kZxdata, QStringLiteral("/T0002/wtcache"),
                               QStringLiteral("/T0002/hqcache"), QStringLiteral("/T0002/zxcache")})
        platform::makePrivateFolder(firm + sub);

    const auto path = [&firm](const QString& folder, const char* name) {
        return firm + folder + QLatin1Char('/') + QLatin1String(name);
    };
    logincachefile = path(kWtdata, "login.arch");
    multilogincachefile = path(kWtdata, "multilogin.arch");
    scinfocachefile = path(kWtdata, "scinfo.arch");
    localjysitecachefile = path(kWtdata, "localjysite.arch");
    localxyjysitecachefile = path(kWtdata, "localxyjysite.arch");
    localhqsitecachefile = path(kHqdata, "localhqsite.arch");
    localhqparamcachefile = path(kHqdata, "hqparam.arch");
    locallltjcachefile = path(kHqdata, "datalitj.arch");
    localzxlinkcachefile = path(kZxdata, "zxlinks.arch");
    gpdmlcachefile = path(kHqdata, "gpdml.arch");
    versionparamcachefile = path(kHqdata, "versionparam.arch");
    styleparamcachefile = path(kHqdata, "styleparam.arch");
    gridcellparamcachefile = path(kHqdata, "gridcellparam.arch");
    httpproxyinfoparamcachefile = path(kHqdata, "httpproxyparam.arch");
}

void localCache::initWithtoken(const QString& token)
{
    // The per-account files share the per-user trade folder, which exists.
    const QString base = rootFolder() + kCacheBase + QLatin1Char('/') + m_qsjc + kWtdata + QLatin1Char('/') +
                         fileComponent(token);
    gddmcachefile = base + QStringLiteral("gddm.arch");
    yhxxcachefile = base + QStringLiteral("yhxx.arch");
    jjxxcachefile = base + QStringLiteral("jjxx.arch");
    lcxxcachefile = base + QStringLiteral("lcxx.arch");
    localjyparamcachefile = base + QStringLiteral("jyparam.arch");
}

bool localCache::writeRecordFile(const QString& path, const QByteArray& bytes) const
{
    int error = 0;
    if (platform::writeFileAtomically(path, bytes, &error)) {
        m_saveFailureShown = false;
        return true;
    }
    // The old file stays as it was and the record stays pending: the next save compares with the old file and
    // writes again. The user is told once, not at every record of a login.
    const QString text = platform::saveFailureText(QStringLiteral("本地设置"), error);
    qWarning().noquote() << text << path;
    if (!std::exchange(m_saveFailureShown, true))
        platform::showAlert(text);
    return false;
}

bool localCache::savedToday(const QDateTime& savedate) const
{
    if (!savedate.isValid())
        return false;
    const QString format = QStringLiteral("yyyyMMdd");
    return savedate.toLocalTime().toString(format) == now().toLocalTime().toString(format);
}

// ---- saving

void localCache::SaveLoginInfo(const LoginInfo* info) const
{
    saveRecord(*this, logincachefile, QStringLiteral("ClientLoginInfo"), info, kLoginLost);
}

void localCache::SaveMultiloginInfo(const MultizhLogininfo* info) const
{
    saveRecord(*this, multilogincachefile, QStringLiteral("ClientMultizhLogininfo"), info, kMultiloginLost);
}

void localCache::SaveScInfo(ScInfo* info) const
{
    saveDated(*this, scinfocachefile, QStringLiteral("ClientScInfo"), info, now());
}

void localCache::SaveLocalJySite(const TradeSiteInfo* info) const
{
    saveRecord(*this, localjysitecachefile, QStringLiteral("ClientTradeSiteInfo"), info);
}

void localCache::SaveLocalXYJySite(const TradeSiteInfo* info) const
{
    saveRecord(*this, localxyjysitecachefile, QStringLiteral("ClientXYTradeSiteInfo"), info);
}

void localCache::SaveLocalHqSite(const TradeSiteInfo* info) const
{
    saveRecord(*this, localhqsitecachefile, QStringLiteral("ClientHqSiteInfo"), info, kHqSitesLost);
}

void localCache::SaveHqParamInfo(const HqParamInfo* info) const
{
    saveRecord(*this, localhqparamcachefile, QStringLiteral("ClientHqParamInfo"), info, kHqParamsLost);
}

void localCache::SaveDataLltjInfo(DataLitj* info) const
{
    if (!info)
        return;
    info->savedate = now();
    saveRecord(*this, locallltjcachefile, QStringLiteral("ClientDataLitj"), info);
}

void localCache::SaveZxLinkInfo(const ZxLinkInfo* info) const
{
    saveRecord(*this, localzxlinkcachefile, QStringLiteral("ClientZxLinkInfo"), info);
}

void localCache::SaveGpdml(GpdmlInfo* info) const
{
    saveDated(*this, gpdmlcachefile, QStringLiteral("ClientGpdmlinfo"), info, now());
}

void localCache::SaveVersionParam(const VersionParam* info) const
{
    saveRecord(*this, versionparamcachefile, QStringLiteral("ClientVersioninfo"), info);
}

void localCache::SaveStyleParam(const StyleParams* info) const
{
    saveRecord(*this, styleparamcachefile, QStringLiteral("ClientStyleinfo"), info);
}

void localCache::SaveGridCellInfo(const gridCellInfoForCache* info) const
{
    saveRecord(*this, gridcellparamcachefile, QStringLiteral("ClientGridCellInfo"), info, kGridCellsLost);
}

QString localCache::proxyPasswordKey() const
{
    return m_qsjc + QStringLiteral("/HttpProxyPassword");
}

void localCache::SaveHttpProxyInfo(HttpProxyInfo* info) const
{
    // The archive keeps an empty password entry; the password itself, tidied by the save, goes to the key store.
    saveRecord(*this, httpproxyinfoparamcachefile, QStringLiteral("HttpProxyInfoCache"), info, kProxyRecordLost);
    // An unread password is no answer from the user: it must not replace the stored one.
    if (info && !info->passwordUnread &&
        !platform::keyStore().writePassword(proxyPasswordKey(), info->httpProxyPassword))
        qWarning() << "the proxy password could not be kept in the key store";
}

void localCache::SaveGddm(GdInfo* info) const
{
    saveDated(*this, gddmcachefile, QStringLiteral("ClientGdinfo"), info, now());
}

void localCache::SaveYhxx(YhxxInfo* info) const
{
    saveDated(*this, yhxxcachefile, QStringLiteral("ClientYhInfo"), info, now());
}

void localCache::SaveJjxx(JjInfo* info) const
{
    saveDated(*this, jjxxcachefile, QStringLiteral("ClientJjInfo"), info, now());
}

void localCache::SaveLcxx(JjInfo* info) const
{
    saveDated(*this, lcxxcachefile, QStringLiteral("ClientLcInfo"), info, now());
}

void localCache::SaveJyParamInfo(const JyParamInfo* info) const
{
    saveRecord(*this, localjyparamcachefile, QStringLiteral("ClientJyParamInfo"), info);
}

// ---- loading single records

std::optional<LoginInfo> localCache::loadLoginInfo() const
{
    const auto info = loadRecord<LoginInfo>(logincachefile, QStringLiteral("ClientLoginInfo"), kLoginLost);
    return info ? std::optional(info->deepcopy()) : std::nullopt;
}

std::optional<StyleParams> localCache::loadStyleParam() const
{
    const auto info = loadRecord<StyleParams>(styleparamcachefile, QStringLiteral("ClientStyleinfo"));
    return info ? std::optional(info->deepcopy()) : std::nullopt;
}

std::optional<HttpProxyInfo> localCache::loadHttpProxyInfo() const
{
    std::optional<HttpProxyInfo> loaded = loadHttpProxyInfoWithoutPassword();
    if (loaded)
        readHttpProxyPassword(*loaded);
    return loaded;
}

std::optional<HttpProxyInfo> localCache::loadHttpProxyInfoWithoutPassword() const
{
    auto info = loadRecord<HttpProxyInfo>(httpproxyinfoparamcachefile, QStringLiteral("HttpProxyInfoCache"),
                                          kProxyRecordLost);
    if (!info)
        return std::nullopt;
    HttpProxyInfo loaded = info->deepcopy();
    loaded.httpProxyPassword = QString();
    loaded.passwordUnread = true;
    return loaded;
}

void localCache::readHttpProxyPassword(HttpProxyInfo& info) const
{
    if (!info.passwordUnread)
        return;
    QString damaged;
    info.httpProxyPassword = platform::keyStore().readPassword(proxyPasswordKey(), &damaged).value_or(QString());
    info.passwordUnread = false;
    if (!damaged.isEmpty())
        platform::showAlert(
            QStringLiteral("保存的代理服务器密码不完整，无法读出，已丢失，请在设置中重新输入。原文件在 %1。").arg(damaged));
}

std::optional<HqParamInfo> localCache::loadHqParamInfo() const
{
    const auto info =
        loadRecord<HqParamInfo>(localhqparamcachefile, QStringLiteral("ClientHqParamInfo"), kHqParamsLost);
    return info ? std::optional(info->deepcopy()) : std::nullopt;
}

std::optional<DataLitj> localCache::loadDataLltjInfo() const
{
    const auto info = loadRecord<DataLitj>(locallltjcachefile, QStringLiteral("ClientDataLitj"));
    return info ? std::optional(info->deepcopy()) : std::nullopt;
}

std::optional<JyParamInfo> localCache::loadJyParamInfo() const
{
    const auto info = loadRecord<JyParamInfo>(localjyparamcachefile, QStringLiteral("ClientJyParamInfo"));
    return info ? std::optional(info->deepcopy()) : std::nullopt;
}

// ---- loading into live records

bool localCache::loadMultiloginInfo(MultizhLogininfo& info) const
{
    const auto stored =
        loadRecord<MultizhLogininfo>(multilogincachefile, QStringLiteral("ClientMultizhLogininfo"), kMultiloginLost);
    if (!stored)
        return false;
    info.releasezhinfos();
    for (const LoginInfo& login : stored->zhinfos)
        info.zhinfos.append(login.deepcopy());
    return true;
}

bool localCache::loadSites(const QString& path, const QString& rootKey, TradeSiteInfo& info,
                           const QString& lost) const
{
    const auto stored = loadRecord<TradeSiteInfo>(path, rootKey, lost);
    if (!stored)
        return false;
    info.bfindbest = stored->bfindbest;
    info.nlastindex = stored->nlastindex;
    info.releaseSiteinfos();
    for (const TradeSite& site : stored->tradesites)
        info.tradesites.append(site.deepcopy());
    return true;
}

bool localCache::loadLocalJySite(TradeSiteInfo& info) const
{
    return loadSites(localjysitecachefile, QStringLiteral("ClientTradeSiteInfo"), info);
}

bool localCache::loadLocalXYJySite(TradeSiteInfo& info) const
{
    return loadSites(localxyjysitecachefile, QStringLiteral("ClientXYTradeSiteInfo"), info);
}

bool localCache::loadLocalHqSite(TradeSiteInfo& info) const
{
    return loadSites(localhqsitecachefile, QStringLiteral("ClientHqSiteInfo"), info, kHqSitesLost);
}

bool localCache::loadZxLinkInfo(ZxLinkInfo& info) const
{
    const auto stored = loadRecord<ZxLinkInfo>(localzxlinkcachefile, QStringLiteral("ClientZxLinkInfo"));
    if (!stored)
        return false;
    info.releaselinks();
    info.mainlink = stored->mainlink;
    for (const ZxLinks& link : stored->linkItems)
        info.linkItems.append(link.deepcopy());
    return true;
}

bool localCache::loadGridcCellInfo(gridCellInfoForCache& info) const
{
    const auto stored =
        loadRecord<gridCellInfoForCache>(gridcellparamcachefile, QStringLiteral("ClientGridCellInfo"), kGridCellsLost);
    if (!stored)
        return false;
    info.releaseSiteinfos();
    for (const GridCellInfo& cell : stored->gridCellInfoArray)
        info.gridCellInfoArray.append(cell.deepcopy());
    return true;
}

bool localCache::loadVersionParam(VersionParam& info) const
{
    const QByteArray bytes = platform::readWholeFile(versionparamcachefile).value_or(QByteArray());
    if (bytes.isEmpty())
        return false;
    // A readable file answers YES even when it holds no version record; the caller's record then stays as it is.
    if (const std::optional<QCborMap> record = rootRecord(bytes, QStringLiteral("ClientVersioninfo")))
        info = VersionParam::initWithCoder(KeyedUnarchiver(*record));
    return true;
}

bool localCache::loadScInfo(ScInfo& info) const
{
    const auto stored = loadRecord<ScInfo>(scinfocachefile, QStringLiteral("ClientScInfo"));
    if (!stored || !savedToday(stored->savedate))
        return false;
    info.releasescinfos();
    for (const ScStrucInfo& entry : stored->m_scinfos)
        info.m_scinfos.append(entry.deepcopy());
    if (!info.m_scinfos.isEmpty())
        info.m_bHasSCStruc = true;
    return true;
}

bool localCache::loadGddm(GdInfo& info) const
{
    const auto stored = loadRecord<GdInfo>(gddmcachefile, QStringLiteral("ClientGdinfo"));
    if (!stored || !savedToday(stored->savedate))
        return false;
    info.releasegdmxs();
    for (const GdmxInfoRef& holder : stored->gddms) {
        if (holder)
            info.gddms.append(std::make_shared<GdmxInfo>(holder->deepcopy()));
    }
    return true;
}

bool localCache::loadYhxx(YhxxInfo& info) const
{
    const auto stored = loadRecord<YhxxInfo>(yhxxcachefile, QStringLiteral("ClientYhInfo"));
    if (!stored || !savedToday(stored->savedate))
        return false;
    info.releaseyhmxs();
    for (const Yhxxmx& link : stored->yhmxs)
        info.yhmxs.append(link.deepcopy());
    return true;
}

bool localCache::loadFunds(const QString& path, const QString& rootKey, JjInfo& info) const
{
    const auto stored = loadRecord<JjInfo>(path, rootKey);
    if (!stored || !savedToday(stored->savedate))
        return false;
    info.releasejjinfos();
    for (const JjgsInfo& company : stored->jjgsinfo)
        info.jjgsinfo.append(company.deepcopy());
    for (const JjZhInfo& account : stored->jjzhinfo)
        info.addJjzhInfo(account.deepcopy());
    for (const JjdmInfo& code : stored->jjdminfo)
        info.addJjdmInfo(code.deepcopy());
    return true;
}

bool localCache::loadJjxx(JjInfo& info) const
{
    return loadFunds(jjxxcachefile, QStringLiteral("ClientJjInfo"), info);
}

bool localCache::loadLcxx(JjInfo& info) const
{
    return loadFunds(lcxxcachefile, QStringLiteral("ClientLcInfo"), info);
}

bool localCache::loadGpdml(GpdmlInfo&) const
{
    return false;
}

// ---- deleting

bool localCache::DeleteLoginInfo() const
{
    return deleteFile(logincachefile);
}

bool localCache::DeleteMultiloginInfo() const
{
    return deleteFile(multilogincachefile);
}
