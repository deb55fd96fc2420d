/*
 * Turns account type numbers into names and works out which holder account stands for each market.
 * The list gddms is the source: CalcGdInfo derives flags, counts and main accounts from it through
 * a table of member pointers, so it has to run again after the list changes. Main accounts and
 * look-up results share the list's own entries. The group look-ups walk the list directly, while
 * IsMainGd and GetMainGdStr need the results of CalcGdInfo. The stock code lists are only cleared
 * and archived.
 */
#include "client/records/HolderRecords.h"

#include "client/records/TextFormat.h"

#include <array>

using platform::KeyedArchiver;
using platform::KeyedUnarchiver;

// ---- name tables

namespace {

struct TypeNames {
    qint32 type;
    const char* market;   // GetWtTypeStr
    const char* category; // GetWtTypeStrGDLB
    const char* holder;   // GetWtTypeStr2
};

// The share-transfer currencies are listed in a different order in the second and third columns.
constexpr std::array<TypeNames, 18> kTypeNames{{
    {0, "深A", "深Ａ股东", "深A股东"},
    {1, "沪A", "沪A股东", "沪A股东"},
    {2, "深B", "深B股东", "深B股东"},
    {3, "沪B", "沪B股东", "沪B股东"},
    {12, "三板A", "股转人民币", "三板人民币"},
    {13, "三板B", "股转美元", "三板港币"},
    {14, "三板港", "股转港币", "三板美元"},
    {15, "", "开放式基金", ""},
    {16, "", "深圳回购账号", ""},
    {17, "", "上海回购账号", ""},
    {21, "郑交所", "", "郑交所"},
    {22, "上交所", "", "上交所"},
    {23, "大交所", "", "大交所"},
    {26, "中金所", "", "中金所"},
    {38, "新三板A股", "", "新三板A股"},
    {39, "新三板B股", "", "新三板B股"},
    {40, "沪港通", "沪港通", "沪港通"},
    {41, "深港通", "深港通", "深港通"},
}};

// The same empty text comes back for an unlisted type and for a listed one without a name in that
// column: type 15 has no market name but gives 开放式基金 as category.
QString typeName(qint32 type, const char* TypeNames::*column)
{
    for (const TypeNames& names : kTypeNames) {
        if (names.type == type)
            return QString::fromUtf8(names.*column);
    }
    return QStringLiteral("");
}

} // namespace

// ---- GdmxInfo

QString GdmxInfo::GetWtTypeStr() const { return typeName(wttype, &TypeNames::market); }
QString GdmxInfo::GetWtTypeStrGDLB() const { return typeName(wttype, &TypeNames::category); }
QString GdmxInfo::GetWtTypeStr2(qint32 type) { return typeName(type, &TypeNames::holder); }

QString GdmxInfo::GetGdDescribe() const
{
    return GetWtTypeStr() + QLatin1Char(' ') + describeText(gddm);
}

void GdmxInfo::encodeWithCoder(KeyedArchiver& coder) const
{
    coder.encodeInt32(QStringLiteral("GdmxInfowttype"), wttype);
    coder.encodeInt32(QStringLiteral("GdmxInfospecTrade"), specTrade);
    coder.encodeBool(QStringLiteral("GdmxInfobxyjygd"), bxyjygd);
    coder.encodeObject(QStringLiteral("GdmxInfogdmc"), gdmc);
    coder.encodeObject(QStringLiteral("GdmxInfogddm"), gddm);
    coder.encodeObject(QStringLiteral("GdmxInfozjzh"), zjzh);
    coder.encodeObject(QStringLiteral("GdmxInfoxwdm"), xwdm);
    coder.encodeObject(QStringLiteral("GdmxInfomemo"), memo);
}

GdmxInfo GdmxInfo::initWithCoder(const KeyedUnarchiver& coder)
{
    GdmxInfo info;
    info.wttype = coder.decodeInt32(QStringLiteral("GdmxInfowttype"));
    info.specTrade = coder.decodeInt32(QStringLiteral("GdmxInfospecTrade"));
    info.bxyjygd = coder.decodeBool(QStringLiteral("GdmxInfobxyjygd"));
    info.gdmc = coder.decodeString(QStringLiteral("GdmxInfogdmc"));
    info.gddm = coder.decodeString(QStringLiteral("GdmxInfogddm"));
    info.zjzh = coder.decodeString(QStringLiteral("GdmxInfozjzh"));
    info.xwdm = coder.decodeString(QStringLiteral("GdmxInfoxwdm"));
    info.memo = coder.decodeString(QStringLiteral("GdmxInfomemo"));
    return info;
}

// ---- GdInfo

namespace {

// The seven markets with main accounts, in the order SZA, SZB, SHA, SHB, SBA, SBB, SBG.
struct MarketFields {
    qint32 type;
    qint16 GdInfo::*mainFlag;
    GdmxInfoRef GdInfo::*mainGd;
    qint16 GdInfo::*mainxyFlag;
    GdmxInfoRef GdInfo::*mainxyGd;
    qint16 GdInfo::*count;
};

// Positions are not type numbers: type 2 sits at position 1 and type 1 at position 2. marketIndex
// translates, and firstEntry in CalcGdInfo uses the same positions.
const std::array<MarketFields, 7> kMarkets{{
    {0, &GdInfo::m_SZA_MainFlag, &GdInfo::m_SZA_MainGd, &GdInfo::m_SZA_MainxyFlag, &GdInfo::m_SZA_MainxyGd,
     &GdInfo::m_SZAGDNUM},
    {2, &GdInfo::m_SZB_MainFlag, &GdInfo::m_SZB_MainGd, &GdInfo::m_SZB_MainxyFlag, &GdInfo::m_SZB_MainxyGd,
     &GdInfo::m_SZBGDNUM},
    {1, &GdInfo::m_SHA_MainFlag, &GdInfo::m_SHA_MainGd, &GdInfo::m_SHA_MainxyFlag, &GdInfo::m_SHA_MainxyGd,
     &GdInfo::m_SHAGDNUM},
    {3, &GdInfo::m_SHB_MainFlag, &GdInfo::m_SHB_MainGd, &GdInfo::m_SHB_MainxyFlag, &GdInfo::m_SHB_MainxyGd,
     &GdInfo::m_SHBGDNUM},
    {12, &GdInfo::m_SBA_MainFlag, &GdInfo::m_SBA_MainGd, &GdInfo::m_SBA_MainxyFlag, &GdInfo::m_SBA_MainxyGd,
     &GdInfo::m_SBAGDNUM},
    {13, &GdInfo::m_SBB_MainFlag, &GdInfo::m_SBB_MainGd, &GdInfo::m_SBB_MainxyFlag, &GdInfo::m_SBB_MainxyGd,
     &GdInfo::m_SBBGDNUM},
    {14, &GdInfo::m_SBG_MainFlag, &GdInfo::m_SBG_MainGd, &GdInfo::m_SBG_MainxyFlag, &GdInfo::m_SBG_MainxyGd,
     &GdInfo::m_SBGGDNUM},
}};

// Gives -1 for types without main-account fields, such as 15 or 40; the caller must test for it
// before indexing.
int marketIndex(qint32 type)
{
    for (size_t i = 0; i < kMarkets.size(); ++i) {
        if (kMarkets[i].type == type)
            return int(i);
    }
    return -1;
}

// Expects an entry that is not null and a group already checked as 0 or 1. Types such as 12 or 21
// land in group 0 along with Shenzhen's 0 and 2.
bool inGroup(const GdmxInfoRef& entry, qint32 group)
{
    const bool shanghai = entry->wttype == 1 || entry->wttype == 3;
    return group == 1 ? shanghai : !shanghai;
}

} // namespace

// Leaves gddms and savedate alone, since CalcGdInfo calls this just before reading the list.
void GdInfo::clearComputed()
{
    for (const MarketFields& market : kMarkets) {
        this->*market.mainFlag = 0;
        this->*market.mainxyFlag = 0;
        this->*market.count = 0;
        (this->*market.mainGd).reset();
        (this->*market.mainxyGd).reset();
    }
    m_gdcount = 0;
    m_bsfcguser = false;
}

void GdInfo::resetflag()
{
    clearComputed();
    gddms.clear();
    savedate = QDateTime();
}

void GdInfo::releasegdmxs()
{
    resetflag();
}

void GdInfo::CalcGdInfo(qint32 loginType, const QString& rawzjzh)
{
    // An empty list clears the save date as well, unlike a run with entries.
    if (gddms.isEmpty()) {
        resetflag();
        return;
    }
    // Every run starts from scratch, so running it again (after a cache restore, say) never doubles the counts.
    clearComputed();
    // Takes the whole list length, so the market counts need not add up to it: types 0, 0 and 15
    // give m_gdcount 3 and m_SZAGDNUM 2.
    m_gdcount = qint16(gddms.size());

    bool allB = true;
    std::array<GdmxInfoRef, kMarkets.size()> firstEntry;
    for (const GdmxInfoRef& entry : gddms) {
        if (!entry)
            continue;
        if (entry->wttype != 2 && entry->wttype != 3)
            allB = false;
        const int m = marketIndex(entry->wttype);
        if (m < 0)
            continue;
        const MarketFields& market = kMarkets[size_t(m)];
        if (!firstEntry[size_t(m)])
            firstEntry[size_t(m)] = entry;
        // The flag doubles as the found mark, so the first credit entry in list order stays. The
        // same entry may also become the main account below.
        if (entry->bxyjygd && this->*market.mainxyFlag != 1) {
            this->*market.mainxyFlag = 1;
            this->*market.mainxyGd = entry;
        }
        if (this->*market.mainFlag != 1) {
            // QString::contains is true for an empty text, so without the first test an empty
            // typed account would match any entry that has a code.
            const bool matchesLogin =
                !rawzjzh.isEmpty() && !entry->gddm.isEmpty() && entry->gddm.contains(rawzjzh);
            // Other markets take their first entry at once; the login type's market waits for a
            // match. With login type 0, typed account 123 and entries 0/0099, 0/0123 and 1/A55,
            // Shenzhen A gets 0123 and Shanghai A gets A55. Login type 8 equals no market's type,
            // so no market waits.
            if (loginType != market.type || matchesLogin) {
                this->*market.mainFlag = 1;
                this->*market.mainGd = entry;
            }
        }
        ++(this->*market.count);
    }
    m_bsfcguser = allB;

    // The login type's market falls back to its first entry when no code contained the typed account.
    for (size_t m = 0; m < kMarkets.size(); ++m) {
        // With typed account 777 in the example above, neither Shenzhen code matches, so 0099
        // becomes the main account here.
        if (firstEntry[m] && this->*kMarkets[m].mainFlag != 1) {
            this->*kMarkets[m].mainFlag = 1;
            this->*kMarkets[m].mainGd = firstEntry[m];
        }
    }
}

// An unknown code gives 0, which is also the number of Shenzhen A; use GetGddm where the two must
// be told apart.
qint32 GdInfo::GetZhlbFromGddm(const QString& code) const
{
    const GdmxInfoRef entry = GetGddm(code);
    return entry ? entry->wttype : 0;
}

GdmxInfoRef GdInfo::GetGddm(const QString& code) const
{
    for (const GdmxInfoRef& entry : gddms) {
        if (entry && entry->gddm == code)
            return entry;
    }
    return nullptr;
}

// Looks at the ordinary main accounts, not the credit ones, and finds none until CalcGdInfo has
// run.
bool GdInfo::IsMainGd(const QString& code) const
{
    if (code.isEmpty())
        return false;
    for (const MarketFields& market : kMarkets) {
        const GdmxInfoRef& main = this->*market.mainGd;
        if (main && !main->gddm.isEmpty() && main->gddm == code)
            return true;
    }
    return false;
}

QString GdInfo::GetMainGdStr(const QString& code) const
{
    return IsMainGd(code) ? QStringLiteral("(主)") : QStringLiteral("");
}

// The count bounds the index for GetGdMxByScIndex: list types 0, 1, 12, 3 give 2 for group 1,
// where index 1 is the type 3 entry.
qint32 GdInfo::GetGdCountBySc(qint32 group) const
{
    if (group != 0 && group != 1)
        return 0;
    qint32 count = 0;
    for (const GdmxInfoRef& entry : gddms) {
        if (entry && inGroup(entry, group))
            ++count;
    }
    return count;
}

GdmxInfoRef GdInfo::GetGdMxByScIndex(qint32 group, qint32 index) const
{
    if ((group != 0 && group != 1) || index < 0)
        return nullptr;
    qint32 position = 0;
    for (const GdmxInfoRef& entry : gddms) {
        if (entry && inGroup(entry, group)) {
            if (position == index)
                return entry;
            ++position;
        }
    }
    return nullptr;
}

qint32 GdInfo::GetGdIndexBySc(qint32 group, const GdmxInfoRef& wanted) const
{
    if (!wanted || (group != 0 && group != 1))
        return -1;
    qint32 position = 0;
    for (const GdmxInfoRef& entry : gddms) {
        if (entry && inGroup(entry, group)) {
            // Compares pointers, not contents: a separate entry with the same texts is not found
            // and gives -1.
            if (entry == wanted)
                return position;
            ++position;
        }
    }
    return -1;
}

void GdInfo::encodeWithCoder(KeyedArchiver& coder) const
{
    coder.encodeObject(QStringLiteral("GdInfogddms"), gddms);
    coder.encodeObject(QStringLiteral("GdInfosavedate"), savedate);
}

// The result has its list but zero counts and no main accounts, so CalcGdInfo must follow before
// those are read.
GdInfo GdInfo::initWithCoder(const KeyedUnarchiver& coder)
{
    GdInfo info;
    info.gddms = coder.decodeSharedRecordList<GdmxInfo>(QStringLiteral("GdInfogddms"));
    info.savedate = coder.decodeDate(QStringLiteral("GdInfosavedate"));
    return info;
}

// ---- GpdmlInfo

void GpdmlInfo::releasegpdml()
{
    // Only the lists are emptied; savedate stays, unlike in GdInfo::releasegdmxs.
    szGPArray.clear();
    shGPArray.clear();
}

void GpdmlInfo::encodeWithCoder(KeyedArchiver& coder) const
{
    coder.encodeObject(QStringLiteral("szGpdlm"), szGPArray);
    coder.encodeObject(QStringLiteral("shGpdlm"), shGPArray);
    // The date shares its key text with the holder-account record's.
    coder.encodeObject(QStringLiteral("GdInfosavedate"), savedate);
}

GpdmlInfo GpdmlInfo::initWithCoder(const KeyedUnarchiver& coder)
{
    GpdmlInfo info;
    info.szGPArray = coder.decodeRecordList<StockInfo>(QStringLiteral("szGpdlm"));
    info.shGPArray = coder.decodeRecordList<StockInfo>(QStringLiteral("shGpdlm"));
    info.savedate = coder.decodeDate(QStringLiteral("GdInfosavedate"));
    return info;
}
