/*
 * Copies broker and client settings and moves them in and out of a keyed archive, correcting a few
 * values on the way. Keys carry a prefix for their record, which keeps equal member names apart,
 * and encoder and decoder have to spell them alike. Encoders write the members as they stand;
 * corrections come on decoding or copying, where the trade lock span is raised to at least 1 and a
 * decoded site's times are set to 0. YybRange has no archiving here, just index-checked access to
 * its two arrays.
 */
#include "client/records/BrokerConfig.h"

#include <algorithm>

using platform::KeyedArchiver;
using platform::KeyedUnarchiver;

// ---- TradeSite

TradeSite TradeSite::deepcopy() const
{
    // The fields are copied by name, so a new member has to be added here to reach the copy. ntime
    // and stime are left out: the copy keeps the values a fresh TradeSite starts with, not the
    // times of this one.
    TradeSite site;
    site.nport = nport;
    site.weight = weight;
    site.hosttype = hosttype;
    site.tradever = tradever;
    site.sname = sname;
    site.ip = ip;
    site.yybids = yybids;
    return site;
}

// ntime and stime are not written, so times found in one run do not come back from the archive.
void TradeSite::encodeWithCoder(KeyedArchiver& coder) const
{
    coder.encodeInt32(QStringLiteral("TradeSitenport"), nport);
    coder.encodeInt32(QStringLiteral("TradeSiteweight"), weight);
    coder.encodeInt32(QStringLiteral("TradeSitehosttype"), hosttype);
    coder.encodeBool(QStringLiteral("TradeSitetradever"), tradever);
    coder.encodeObject(QStringLiteral("TradeSitesname"), sname);
    coder.encodeObject(QStringLiteral("TradeSiteip"), ip);
    coder.encodeObject(QStringLiteral("TradeSiteyybids"), yybids);
}

TradeSite TradeSite::initWithCoder(const KeyedUnarchiver& coder)
{
    TradeSite site;
    // Decoding starts from a zeroed record, so the unarchived search times are 0, not "not measured".
    site.ntime = 0;
    site.stime = 0;
    site.nport = coder.decodeInt32(QStringLiteral("TradeSitenport"));
    site.weight = coder.decodeInt32(QStringLiteral("TradeSiteweight"));
    site.hosttype = coder.decodeInt32(QStringLiteral("TradeSitehosttype"));
    site.tradever = coder.decodeBool(QStringLiteral("TradeSitetradever"));
    site.sname = coder.decodeString(QStringLiteral("TradeSitesname"));
    site.ip = coder.decodeString(QStringLiteral("TradeSiteip"));
    site.yybids = coder.decodeString(QStringLiteral("TradeSiteyybids"));
    return site;
}

// ---- YybRange

namespace {

// The cast lets one comparison reject both ends: -1 becomes 4294967295 and fails like an index
// that is too large. kMaxRanges itself is already out of range.
bool validRangeIndex(qint32 index)
{
    return static_cast<quint32>(index) < YybRange::kMaxRanges;
}

} // namespace

// An index out of range is ignored without notice. Start and end are set by separate calls and not
// compared, so their order is up to the caller.
void YybRange::SetStartRange(qint32 index, qint32 value)
{
    if (validRangeIndex(index))
        nstart[size_t(index)] = value;
}

void YybRange::SetEndRange(qint32 index, qint32 value)
{
    if (validRangeIndex(index))
        nend[size_t(index)] = value;
}

// The 0 for a bad index looks the same as a stored 0; a caller that must tell them apart has to
// check the index itself.
qint32 YybRange::GetStartRange(qint32 index) const
{
    return validRangeIndex(index) ? nstart[size_t(index)] : 0;
}

qint32 YybRange::GetEndRange(qint32 index) const
{
    return validRangeIndex(index) ? nend[size_t(index)] : 0;
}

// ---- HqParamInfo

HqParamInfo HqParamInfo::deepcopy() const
{
    // Copies the whole record, then applies the lower bound that decoding applies too: a span of 0
    // or -5 becomes 1, and 10 stays 10. The source object keeps its value, so copy and original
    // can differ.
    HqParamInfo copy = *this;
    copy.njylockspan = std::max(copy.njylockspan, 1);
    return copy;
}

void HqParamInfo::encodeWithCoder(KeyedArchiver& coder) const
{
    coder.encodeBool(QStringLiteral("HqParamInfobautocheckfast"), bautocheckfast);
    coder.encodeBool(QStringLiteral("HqParamInfobautorefreshhq"), bautorefreshhq);
    coder.encodeInt32(QStringLiteral("HqParamInfonhqrefreshspan"), nhqrefreshspan);
    coder.encodeInt32(QStringLiteral("HqParamInfonsortrefreshspan"), nsortrefreshspan);
    coder.encodeInt32(QStringLiteral("HqParamInfonfontsize"), nfontsize);
    // Written without the lower bound: a 0 in memory is archived as 0 and becomes 1 when it is
    // read back.
    coder.encodeInt32(QStringLiteral("HqParamInfonjylockspan"), njylockspan);
}

HqParamInfo HqParamInfo::initWithCoder(const KeyedUnarchiver& coder)
{
    HqParamInfo info;
    info.bautocheckfast = coder.decodeBool(QStringLiteral("HqParamInfobautocheckfast"));
    info.bautorefreshhq = coder.decodeBool(QStringLiteral("HqParamInfobautorefreshhq"));
    info.nhqrefreshspan = coder.decodeInt32(QStringLiteral("HqParamInfonhqrefreshspan"));
    info.nsortrefreshspan = coder.decodeInt32(QStringLiteral("HqParamInfonsortrefreshspan"));
    info.nfontsize = coder.decodeInt32(QStringLiteral("HqParamInfonfontsize"));
    info.njylockspan = std::max(coder.decodeInt32(QStringLiteral("HqParamInfonjylockspan")), 1);
    return info;
}

// ---- ZxLinks, ZxLinkInfo

void ZxLinks::encodeWithCoder(KeyedArchiver& coder) const
{
    coder.encodeObject(QStringLiteral("ZxLinksname"), zxname);
    coder.encodeObject(QStringLiteral("ZxLinksurl"), url);
}

ZxLinks ZxLinks::initWithCoder(const KeyedUnarchiver& coder)
{
    // The braces fill the members by position, name first and then address. Both are strings, so
    // swapping the members in the struct would still compile and would exchange the two values.
    return ZxLinks{coder.decodeString(QStringLiteral("ZxLinksname")), coder.decodeString(QStringLiteral("ZxLinksurl"))};
}

void ZxLinkInfo::encodeWithCoder(KeyedArchiver& coder) const
{
    coder.encodeObject(QStringLiteral("ZxLinkInfomainlink"), mainlink);
    coder.encodeObject(QStringLiteral("ZxLinkInfolinkItems"), linkItems);
}

ZxLinkInfo ZxLinkInfo::initWithCoder(const KeyedUnarchiver& coder)
{
    ZxLinkInfo info;
    // The main link is a single record and linkItems a list, so they need different decode calls,
    // matching how they were written.
    info.mainlink = coder.decodeRecord<ZxLinks>(QStringLiteral("ZxLinkInfomainlink"));
    info.linkItems = coder.decodeRecordList<ZxLinks>(QStringLiteral("ZxLinkInfolinkItems"));
    return info;
}

// ---- JyParamInfo
// The lock span is kept under the key of a refresh span; the local cache files rely on that spelling.

void JyParamInfo::encodeWithCoder(KeyedArchiver& coder) const
{
    coder.encodeInt32(QStringLiteral("JyParamInfonhqrefreshspan"), nlockscreenspan);
}

JyParamInfo JyParamInfo::initWithCoder(const KeyedUnarchiver& coder)
{
    JyParamInfo info;
    // Taken as stored: unlike njylockspan above, this span gets no lower bound, and a stored 0
    // stays 0.
    info.nlockscreenspan = coder.decodeInt32(QStringLiteral("JyParamInfonhqrefreshspan"));
    return info;
}

// ---- VersionParam

void VersionParam::encodeWithCoder(KeyedArchiver& coder) const
{
    // StyleParams has members blzdone and blzdtwo too; the prefix makes "VersionParamblzdone" and
    // "StyleParamblzdone" separate entries.
    coder.encodeInt32(QStringLiteral("VersionParamversionID"), versionID);
    coder.encodeInt32(QStringLiteral("VersionParamhostUpdate"), hostUpdate);
    coder.encodeInt32(QStringLiteral("VersionParamriskUpdate"), riskUpdate);
    coder.encodeInt32(QStringLiteral("VersionParamserviceUpdate"), serviceUpdate);
    coder.encodeInt32(QStringLiteral("VersionParamzxUpdate"), zxUpdate);
    coder.encodeInt32(QStringLiteral("VersionParamblzdone"), blzdone);
    coder.encodeInt32(QStringLiteral("VersionParamblzdtwo"), blzdtwo);
}

VersionParam VersionParam::initWithCoder(const KeyedUnarchiver& coder)
{
    VersionParam param;
    param.versionID = coder.decodeInt32(QStringLiteral("VersionParamversionID"));
    param.hostUpdate = coder.decodeInt32(QStringLiteral("VersionParamhostUpdate"));
    param.riskUpdate = coder.decodeInt32(QStringLiteral("VersionParamriskUpdate"));
    param.serviceUpdate = coder.decodeInt32(QStringLiteral("VersionParamserviceUpdate"));
    param.zxUpdate = coder.decodeInt32(QStringLiteral("VersionParamzxUpdate"));
    param.blzdone = coder.decodeInt32(QStringLiteral("VersionParamblzdone"));
    param.blzdtwo = coder.decodeInt32(QStringLiteral("VersionParamblzdtwo"));
    return param;
}

// ---- StyleParams (keys begin with "StyleParam", without the final s)

void StyleParams::encodeWithCoder(KeyedArchiver& coder) const
{
    coder.encodeInt32(QStringLiteral("StyleParamcolorStyle"), colorStyle);
    coder.encodeInt32(QStringLiteral("StyleParampaomaStyle"), paomaStyle);
    coder.encodeInt32(QStringLiteral("StyleParamlanStyle"), lanStyle);
    coder.encodeInt32(QStringLiteral("StyleParambackStyle"), backStyle);
    coder.encodeInt32(QStringLiteral("StyleParamblzdone"), blzdone);
    coder.encodeInt32(QStringLiteral("StyleParamblzdtwo"), blzdtwo);
}

// The short prefix has to be kept here as well: asking for "StyleParamscolorStyle" would not find
// the entry that the encoder wrote.
StyleParams StyleParams::initWithCoder(const KeyedUnarchiver& coder)
{
    StyleParams params;
    params.colorStyle = coder.decodeInt32(QStringLiteral("StyleParamcolorStyle"));
    params.paomaStyle = coder.decodeInt32(QStringLiteral("StyleParampaomaStyle"));
    params.lanStyle = coder.decodeInt32(QStringLiteral("StyleParamlanStyle"));
    params.backStyle = coder.decodeInt32(QStringLiteral("StyleParambackStyle"));
    params.blzdone = coder.decodeInt32(QStringLiteral("StyleParamblzdone"));
    params.blzdtwo = coder.decodeInt32(QStringLiteral("StyleParamblzdtwo"));
    return params;
}
