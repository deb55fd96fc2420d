/*
 * Turns bank and fund records into keyed archive entries and back, and answers look-ups over the
 * lists that hold them. Each encodeWithCoder() is paired with an initWithCoder() that reads the
 * same key strings: a key changed on one side loses the field, and one changed on both sides no
 * longer finds values in archives already written. JjInfo also keeps dictionaries, status lists
 * and counts beside its base lists. Its add methods update these together, so a record appended
 * straight to a base list would be unknown to the look-ups.
 */
#include "client/records/BankFundRecords.h"

#include "client/records/TextFormat.h"

using platform::KeyedArchiver;
using platform::KeyedUnarchiver;

// ---- Yhxxmx

QString Yhxxmx::GetBzStr() const
{
    // The default branch covers 0 and any unknown number as well, so a currency of 7 reads as
    // renminbi.
    switch (nbz) {
    case 2:
        return QStringLiteral("港币");
    case 1:
        return QStringLiteral("美元");
    default:
        return QStringLiteral("人民币");
    }
}

// Some keys differ from the field names: nzrmmflag is stored under "Yhxxmxzrmm" and nyemmflag
// under "Yhxxmxyhyemm". A key built from the member name would miss them.
void Yhxxmx::encodeWithCoder(KeyedArchiver& coder) const
{
    coder.encodeObject(QStringLiteral("Yhxxmxyhdm"), yhdm);
    coder.encodeObject(QStringLiteral("Yhxxmxyhmc"), yhmc);
    coder.encodeObject(QStringLiteral("Yhxxmxyhzh"), yhzh);
    coder.encodeObject(QStringLiteral("Yhxxmxzjzh"), zjzh);
    coder.encodeInt32(QStringLiteral("Yhxxmxbz"), nbz);
    coder.encodeInt32(QStringLiteral("Yhxxmxzrmm"), nzrmmflag);
    coder.encodeInt32(QStringLiteral("Yhxxmxzcmm"), nzcmmflag);
    coder.encodeInt32(QStringLiteral("Yhxxmxyhyemm"), nyemmflag);
}

Yhxxmx Yhxxmx::initWithCoder(const KeyedUnarchiver& coder)
{
    Yhxxmx link;
    link.yhdm = coder.decodeString(QStringLiteral("Yhxxmxyhdm"));
    link.yhmc = coder.decodeString(QStringLiteral("Yhxxmxyhmc"));
    link.yhzh = coder.decodeString(QStringLiteral("Yhxxmxyhzh"));
    link.zjzh = coder.decodeString(QStringLiteral("Yhxxmxzjzh"));
    link.nbz = coder.decodeInt32(QStringLiteral("Yhxxmxbz"));
    link.nzrmmflag = coder.decodeInt32(QStringLiteral("Yhxxmxzrmm"));
    link.nzcmmflag = coder.decodeInt32(QStringLiteral("Yhxxmxzcmm"));
    link.nyemmflag = coder.decodeInt32(QStringLiteral("Yhxxmxyhyemm"));
    return link;
}

// ---- YhxxInfo

std::optional<Yhxxmx> YhxxInfo::GetYhmxFromYhmc(const QString& text) const
{
    // The label is rebuilt for each link and compared whole. If describeText() yields "01" and
    // "ABC", the match is "01  ABC"; one blank instead of two finds nothing. Of links with equal
    // labels the first in the list is returned.
    for (const Yhxxmx& link : yhmxs) {
        if (describeText(link.yhdm) + QStringLiteral("  ") + describeText(link.yhmc) == text)
            return link;
    }
    return std::nullopt;
}

// Compares exactly and stops at the first match, so further bank links with the same zjzh are not
// reported. An empty argument matches a link whose zjzh is empty.
std::optional<Yhxxmx> YhxxInfo::GetYhmxFromzjzh(const QString& zjzh) const
{
    for (const Yhxxmx& link : yhmxs) {
        if (link.zjzh == zjzh)
            return link;
    }
    return std::nullopt;
}

void YhxxInfo::encodeWithCoder(KeyedArchiver& coder) const
{
    coder.encodeObject(QStringLiteral("YhxxInfoyhmxs"), yhmxs);
    coder.encodeObject(QStringLiteral("YhxxInfosavedate"), savedate);
}

// bqueryyhflag keeps its initial false, so a restored list does not pass for one asked for since
// login.
YhxxInfo YhxxInfo::initWithCoder(const KeyedUnarchiver& coder)
{
    YhxxInfo info;
    info.yhmxs = coder.decodeRecordList<Yhxxmx>(QStringLiteral("YhxxInfoyhmxs"));
    info.savedate = coder.decodeDate(QStringLiteral("YhxxInfosavedate"));
    return info;
}

// ---- JjgsInfo, JjZhInfo

void JjgsInfo::encodeWithCoder(KeyedArchiver& coder) const
{
    coder.encodeInt32(QStringLiteral("JjgsInfonjjbs"), njjbs);
    coder.encodeObject(QStringLiteral("JjgsInfojjgsdm"), jjgsdm);
    coder.encodeObject(QStringLiteral("JjgsInfojjgsmc"), jjgsmc);
    coder.encodeObject(QStringLiteral("JjgsInfojjgsdesc"), jjgsdesc);
}

JjgsInfo JjgsInfo::initWithCoder(const KeyedUnarchiver& coder)
{
    JjgsInfo info;
    info.njjbs = coder.decodeInt32(QStringLiteral("JjgsInfonjjbs"));
    info.jjgsdm = coder.decodeString(QStringLiteral("JjgsInfojjgsdm"));
    info.jjgsmc = coder.decodeString(QStringLiteral("JjgsInfojjgsmc"));
    info.jjgsdesc = coder.decodeString(QStringLiteral("JjgsInfojjgsdesc"));
    return info;
}

void JjZhInfo::encodeWithCoder(KeyedArchiver& coder) const
{
    coder.encodeObject(QStringLiteral("JjZhInfojjgsdm"), jjgsdm);
    coder.encodeObject(QStringLiteral("JjZhInfojjgsmc"), jjgsmc);
    coder.encodeObject(QStringLiteral("JjZhInfojjzh"), jjzh);
    coder.encodeObject(QStringLiteral("JjZhInfokhmc"), khmc);
    coder.encodeObject(QStringLiteral("JjZhInfozjhm"), zjhm);
}

JjZhInfo JjZhInfo::initWithCoder(const KeyedUnarchiver& coder)
{
    JjZhInfo info;
    info.jjgsdm = coder.decodeString(QStringLiteral("JjZhInfojjgsdm"));
    info.jjgsmc = coder.decodeString(QStringLiteral("JjZhInfojjgsmc"));
    info.jjzh = coder.decodeString(QStringLiteral("JjZhInfojjzh"));
    info.khmc = coder.decodeString(QStringLiteral("JjZhInfokhmc"));
    info.zjhm = coder.decodeString(QStringLiteral("JjZhInfozjhm"));
    return info;
}

// ---- JjdmInfo

QString JjdmInfo::GetJjDescribe() const
{
    // The part in brackets is the status text jjjyzt, not the number njjjyzt by which
    // addJjdmInfo() files the code.
    return describeText(jjdm) + QLatin1Char(' ') + describeText(jjmc) + QLatin1Char('(') + describeText(jjjyzt) +
           QLatin1Char(')');
}

QString JjdmInfo::GetJjDescribe2() const
{
    return describeText(jjdm) + QLatin1Char(' ') + describeText(jjmc);
}

void JjdmInfo::encodeWithCoder(KeyedArchiver& coder) const
{
    // zgshfe is a double and the other amounts are floats. The decoder asks for the same types, so
    // a field whose type changes needs both calls changed.
    coder.encodeFloat(QStringLiteral("JjdmInfozdcyfe"), zdcyfe);
    coder.encodeDouble(QStringLiteral("JjdmInfozgshfe"), zgshfe);
    coder.encodeFloat(QStringLiteral("JjdmInfojjjz"), jjjz);
    coder.encodeFloat(QStringLiteral("JjdmInfogrzdsgje"), grzdsgje);
    coder.encodeFloat(QStringLiteral("JjdmInfofrzdsgje"), frzdsgje);
    coder.encodeInt32(QStringLiteral("JjdmInfonjjjyzt"), njjjyzt);
    coder.encodeInt32(QStringLiteral("JjdmInfonjjbs"), njjbs);
    coder.encodeObject(QStringLiteral("JjdmInfojjgsdm"), jjgsdm);
    coder.encodeObject(QStringLiteral("JjdmInfojjdm"), jjdm);
    coder.encodeObject(QStringLiteral("JjdmInfojjmc"), jjmc);
    // This key and "JjdmInfonjjjyzt" above differ by one "n": here the status text, there the
    // status number.
    coder.encodeObject(QStringLiteral("JjdmInfojjjyzt"), jjjyzt);
}

JjdmInfo JjdmInfo::initWithCoder(const KeyedUnarchiver& coder)
{
    JjdmInfo info;
    info.zdcyfe = coder.decodeFloat(QStringLiteral("JjdmInfozdcyfe"));
    info.zgshfe = coder.decodeDouble(QStringLiteral("JjdmInfozgshfe"));
    info.jjjz = coder.decodeFloat(QStringLiteral("JjdmInfojjjz"));
    info.grzdsgje = coder.decodeFloat(QStringLiteral("JjdmInfogrzdsgje"));
    info.frzdsgje = coder.decodeFloat(QStringLiteral("JjdmInfofrzdsgje"));
    info.njjjyzt = coder.decodeInt32(QStringLiteral("JjdmInfonjjjyzt"));
    info.njjbs = coder.decodeInt32(QStringLiteral("JjdmInfonjjbs"));
    info.jjgsdm = coder.decodeString(QStringLiteral("JjdmInfojjgsdm"));
    info.jjdm = coder.decodeString(QStringLiteral("JjdmInfojjdm"));
    info.jjmc = coder.decodeString(QStringLiteral("JjdmInfojjmc"));
    info.jjjyzt = coder.decodeString(QStringLiteral("JjdmInfojjjyzt"));
    return info;
}

// ---- JjInfo

void JjInfo::releasejjinfos()
{
    // The lists and their counts have to be reset together, because addJjdmInfo() just increments
    // the counts. The account query flag, njjzhztbz, strjjzhztbz and savedate are left as they
    // are.
    jjdmdict.clear();
    jjzhdict.clear();
    jjsgdminfo.clear();
    jjrgdminfo.clear();
    jjzhinfo.clear();
    jjdminfo.clear();
    jjgsinfo.clear();
    njjnum = 0;
    nkrgjjnum = 0;
    nksgjjnum = 0;
}

// Two accounts at one company give two entries in jjzhinfo but one in jjzhdict, the second
// account.
void JjInfo::addJjzhInfo(const JjZhInfo& account)
{
    jjzhinfo.append(account);
    jjzhdict.insert(account.jjgsdm, account);
}

void JjInfo::addJjdmInfo(const JjdmInfo& code)
{
    jjdminfo.append(code);
    // A code added twice stays twice in the list and in njjnum, while the dictionary holds the
    // later record.
    jjdmdict.insert(code.jjdm, code);
    // Other states go into neither status list. Codes with states 0, 1 and 2 leave njjnum at 3 and
    // the two status counts at 1 each, so the status counts need not add up to njjnum.
    if (code.njjjyzt == 0) {
        ++nksgjjnum;
        jjsgdminfo.append(code);
    } else if (code.njjjyzt == 1) {
        ++nkrgjjnum;
        jjrgdminfo.append(code);
    }
    ++njjnum;
}

// Looks in the dictionary, not in jjdminfo. Right after initWithCoder() the dictionary is empty,
// so the code comes back as it was given.
QString JjInfo::GetJJDescribe(const QString& jjdm) const
{
    const auto found = jjdmdict.constFind(jjdm);
    return found == jjdmdict.cend() ? jjdm : found->GetJjDescribe2();
}

std::optional<JjdmInfo> JjInfo::GetJjdmInfo(const QString& jjdm) const
{
    const auto found = jjdmdict.constFind(jjdm);
    if (found == jjdmdict.cend())
        return std::nullopt;
    // The caller gets a copy; changing it leaves the stored record as it was.
    return *found;
}

void JjInfo::encodeWithCoder(KeyedArchiver& coder) const
{
    coder.encodeObject(QStringLiteral("JjInfojjgsinfo"), jjgsinfo);
    coder.encodeObject(QStringLiteral("JjInfojjzhinfo"), jjzhinfo);
    coder.encodeObject(QStringLiteral("JjInfojjdminfo"), jjdminfo);
    coder.encodeObject(QStringLiteral("JjInfosavedate"), savedate);
}

// Passing the decoded records through addJjzhInfo() and addJjdmInfo() fills the derived members,
// but those methods also append to the base lists. Such a rebuild has to move the decoded lists
// out first, or the records would be doubled.
JjInfo JjInfo::initWithCoder(const KeyedUnarchiver& coder)
{
    JjInfo info;
    info.jjgsinfo = coder.decodeRecordList<JjgsInfo>(QStringLiteral("JjInfojjgsinfo"));
    info.jjzhinfo = coder.decodeRecordList<JjZhInfo>(QStringLiteral("JjInfojjzhinfo"));
    info.jjdminfo = coder.decodeRecordList<JjdmInfo>(QStringLiteral("JjInfojjdminfo"));
    info.savedate = coder.decodeDate(QStringLiteral("JjInfosavedate"));
    return info;
}
