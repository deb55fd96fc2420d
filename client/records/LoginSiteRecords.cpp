/*
 * Archives the settings kept between runs and supplies the operations on them, such as labelling a
 * login, finding one among those remembered and restamping traffic counters. Each record's
 * encodeWithCoder and initWithCoder are joined only by their key texts, which therefore have to
 * change together. Absent texts are handled in two ways: describeText serves labels and copies,
 * while the proxy record runs proxyText over its texts after encoding and during decoding, so they
 * end up empty.
 */
#include "client/records/LoginSiteRecords.h"

#include "client/records/TextFormat.h"

using platform::KeyedArchiver;
using platform::KeyedUnarchiver;

// ---- LoginInfo

LoginInfo LoginInfo::deepcopy() const
{
    // Built field by field because the texts pass through describeText; a new member has to be
    // added here or the copy keeps its default.
    LoginInfo copy;
    copy.bsavezh = bsavezh;
    copy.naqfs = naqfs;
    copy.m_loginWtType = m_loginWtType;
    copy.m_rawzjzh = describeText(m_rawzjzh);
    copy.m_rawbranchid = describeText(m_rawbranchid);
    copy.m_strzhlx = describeText(m_strzhlx);
    return copy;
}

// Only type 9 reads variant: account 123 becomes 卡号 123 for variant 16 and 客户号 123 for other
// values. A type without a case, such as 15, gives the account with no label.
QString LoginInfo::GetZhDescribe(qint32 variant) const
{
    const QString account = describeText(m_rawzjzh);
    switch (m_loginWtType) {
    case 0:
        return QStringLiteral("深A ") + account;
    case 1:
        return QStringLiteral("沪A ") + account;
    case 2:
        return QStringLiteral("深B ") + account;
    case 3:
        return QStringLiteral("沪B ") + account;
    case 8:
        return QStringLiteral("资金账号 ") + account;
    case 9:
        return (variant == 16 ? QStringLiteral("卡号 ") : QStringLiteral("客户号 ")) + account;
    case 12:
        return QStringLiteral("三板A ") + account;
    case 13:
        return QStringLiteral("三板B ") + account;
    case 14:
        return QStringLiteral("三板G ") + account;
    default:
        return account;
    }
}

void LoginInfo::encodeWithCoder(KeyedArchiver& coder) const
{
    coder.encodeBool(QStringLiteral("LoginInfobsavezh"), bsavezh);
    coder.encodeInt32(QStringLiteral("LoginInfonaqfs"), naqfs);
    coder.encodeInt32(QStringLiteral("LoginInfom_loginWtType"), m_loginWtType);
    coder.encodeObject(QStringLiteral("LoginInfom_rawzjzh"), m_rawzjzh);
    coder.encodeObject(QStringLiteral("LoginInfom_rawbranchid"), m_rawbranchid);
    coder.encodeObject(QStringLiteral("LoginInfom_strzhlx"), m_strzhlx);
}

LoginInfo LoginInfo::initWithCoder(const KeyedUnarchiver& coder)
{
    LoginInfo info;
    info.bsavezh = coder.decodeBool(QStringLiteral("LoginInfobsavezh"));
    info.naqfs = coder.decodeInt32(QStringLiteral("LoginInfonaqfs"));
    info.m_loginWtType = coder.decodeInt32(QStringLiteral("LoginInfom_loginWtType"));
    info.m_rawzjzh = coder.decodeString(QStringLiteral("LoginInfom_rawzjzh"));
    info.m_rawbranchid = coder.decodeString(QStringLiteral("LoginInfom_rawbranchid"));
    info.m_strzhlx = coder.decodeString(QStringLiteral("LoginInfom_strzhlx"));
    return info;
}

// ---- MultizhLogininfo

qint32 MultizhLogininfo::getIndex(const std::optional<LoginInfo>& probe) const
{
    // An absent probe gives 0 like a failed search, and so does an empty list, where 0 is no valid
    // position; callers must check the list before indexing with it.
    if (!probe)
        return 0;
    for (qsizetype i = 0; i < zhinfos.size(); ++i) {
        const LoginInfo& info = zhinfos[i];
        if (info.m_loginWtType == probe->m_loginWtType && info.m_rawzjzh == probe->m_rawzjzh)
            return qint32(i);
    }
    return 0;
}

qint32 MultizhLogininfo::getIndex(const QString& account, const std::optional<LoginMode>& mode) const
{
    // Tests for null, not for empty: Qt treats the two as equal in ==, so a null account would
    // otherwise find a login whose account is empty.
    if (account.isNull())
        return 0;
    for (qsizetype i = 0; i < zhinfos.size(); ++i) {
        const LoginInfo& info = zhinfos[i];
        // With logins (8, 100) and (0, 100), account 100 gives 0 without a mode and 1 with a mode
        // whose zhlx is 0.
        if (info.m_rawzjzh == account && (!mode || info.m_loginWtType == mode->zhlx))
            return qint32(i);
    }
    return 0;
}

void MultizhLogininfo::encodeWithCoder(KeyedArchiver& coder) const
{
    coder.encodeObject(QStringLiteral("MultizhLogininfozhinfos"), zhinfos);
}

MultizhLogininfo MultizhLogininfo::initWithCoder(const KeyedUnarchiver& coder)
{
    return MultizhLogininfo{coder.decodeRecordList<LoginInfo>(QStringLiteral("MultizhLogininfozhinfos"))};
}

// ---- TradeSiteInfo

void TradeSiteInfo::encodeWithCoder(KeyedArchiver& coder) const
{
    coder.encodeBool(QStringLiteral("TradeSiteInfobfindbest"), bfindbest);
    coder.encodeInt32(QStringLiteral("TradeSiteInfonlastindex"), nlastindex);
    coder.encodeObject(QStringLiteral("TradeSiteInfotradesites"), tradesites);
}

TradeSiteInfo TradeSiteInfo::initWithCoder(const KeyedUnarchiver& coder)
{
    TradeSiteInfo info;
    info.bfindbest = coder.decodeBool(QStringLiteral("TradeSiteInfobfindbest"));
    info.nlastindex = coder.decodeInt32(QStringLiteral("TradeSiteInfonlastindex"));
    info.tradesites = coder.decodeRecordList<TradeSite>(QStringLiteral("TradeSiteInfotradesites"));
    return info;
}

// ---- DataLitj

DataLitj DataLitj::deepcopy() const
{
    // The whole record is copied first and then restamped, so the source keeps its own savedate.
    DataLitj copy = *this;
    copy.savedate = QDateTime::currentDateTime();
    return copy;
}

void DataLitj::clean()
{
    Wifisndlen = 0;
    Wifircvlen = 0;
    g3sndlen = 0;
    g3rcvlen = 0;
    cleandate = QDateTime::currentDateTime();
}

void DataLitj::encodeWithCoder(KeyedArchiver& coder) const
{
    coder.encodeFloat(QStringLiteral("DataLitjWifisndlen"), Wifisndlen);
    coder.encodeFloat(QStringLiteral("DataLitjWifircvlen"), Wifircvlen);
    coder.encodeFloat(QStringLiteral("DataLitjg3sndlen"), g3sndlen);
    coder.encodeFloat(QStringLiteral("DataLitjg3rcvlen"), g3rcvlen);
    coder.encodeObject(QStringLiteral("DataLitjsavedate"), savedate);
    coder.encodeObject(QStringLiteral("DataLitjcleandate"), cleandate);
}

DataLitj DataLitj::initWithCoder(const KeyedUnarchiver& coder)
{
    DataLitj counters;
    counters.Wifisndlen = coder.decodeFloat(QStringLiteral("DataLitjWifisndlen"));
    counters.Wifircvlen = coder.decodeFloat(QStringLiteral("DataLitjWifircvlen"));
    counters.g3sndlen = coder.decodeFloat(QStringLiteral("DataLitjg3sndlen"));
    counters.g3rcvlen = coder.decodeFloat(QStringLiteral("DataLitjg3rcvlen"));
    counters.savedate = coder.decodeDate(QStringLiteral("DataLitjsavedate"));
    counters.cleandate = coder.decodeDate(QStringLiteral("DataLitjcleandate"));
    return counters;
}

// ---- HttpProxyInfo

namespace {

// Turns a null, empty or literal "(null)" text into an empty text that is not null. The match is
// exact, so blanks or other spellings pass through unchanged.
QString proxyText(const QString& text)
{
    if (text.isEmpty() || text == QLatin1String("(null)"))
        return QStringLiteral("");
    return text;
}

} // namespace

HttpProxyInfo HttpProxyInfo::deepcopy() const
{
    HttpProxyInfo copy;
    copy.beUsedFlag = beUsedFlag;
    // describeText may put "(null)" into the copy's texts; proxyText takes it out again when the
    // copy is encoded.
    copy.httpProxyAddress = describeText(httpProxyAddress);
    copy.httpProxyPort = describeText(httpProxyPort);
    copy.httpProxyUsername = describeText(httpProxyUsername);
    copy.httpProxyPassword = describeText(httpProxyPassword);
    copy.passwordUnread = passwordUnread;
    return copy;
}

void HttpProxyInfo::encodeWithCoder(KeyedArchiver& coder)
{
    coder.encodeBool(QStringLiteral("HttpProxyUseFlag"), beUsedFlag);
    coder.encodeObject(QStringLiteral("HttpProxyAddress"), httpProxyAddress);
    coder.encodeObject(QStringLiteral("HttpProxyPort"), httpProxyPort);
    coder.encodeObject(QStringLiteral("HttpProxyUsername"), httpProxyUsername);
    // Never on disk in the clear; the key stays so older readers find what they expect.
    coder.encodeObject(QStringLiteral("HttpProxyPassword"), QStringLiteral(""));
    // Comes after the writes, so an address held as "(null)" is archived in that form, becomes
    // empty in memory here, and is emptied again by initWithCoder on loading. The password in
    // memory is tidied too, not erased.
    httpProxyAddress = proxyText(httpProxyAddress);
    httpProxyPort = proxyText(httpProxyPort);
    httpProxyUsername = proxyText(httpProxyUsername);
    httpProxyPassword = proxyText(httpProxyPassword);
}

HttpProxyInfo HttpProxyInfo::initWithCoder(const KeyedUnarchiver& coder)
{
    HttpProxyInfo info;
    info.beUsedFlag = coder.decodeBool(QStringLiteral("HttpProxyUseFlag"));
    info.httpProxyAddress = proxyText(coder.decodeString(QStringLiteral("HttpProxyAddress")));
    info.httpProxyPort = proxyText(coder.decodeString(QStringLiteral("HttpProxyPort")));
    info.httpProxyUsername = proxyText(coder.decodeString(QStringLiteral("HttpProxyUsername")));
    // Gives an empty text for archives written by encodeWithCoder. passwordUnread is not archived
    // and stays false here, so code that leaves the password in the key store has to set it after
    // decoding.
    info.httpProxyPassword = proxyText(coder.decodeString(QStringLiteral("HttpProxyPassword")));
    return info;
}

// ---- gridCellInfoForCache

void gridCellInfoForCache::encodeWithCoder(KeyedArchiver& coder) const
{
    coder.encodeObject(QStringLiteral("gridCellInfoForCacheArray"), gridCellInfoArray);
}

gridCellInfoForCache gridCellInfoForCache::initWithCoder(const KeyedUnarchiver& coder)
{
    // The record has a single data member, so the decoded list fills it by aggregate
    // initialisation; a member added ahead of it would shift that.
    return gridCellInfoForCache{coder.decodeRecordList<GridCellInfo>(QStringLiteral("gridCellInfoForCacheArray"))};
}
