// Market, account type, default holder account and currency of security codes.

#include "client/records/ClientInfo.h"

#include <array>

namespace {

// Built-in code table, used when no market-structure table is loaded or none of its entries fits. Whole codes
// are tested before prefixes, so the exceptions win over the prefix that contains them.
constexpr std::array kShanghaiCodes{"000696", "000896", "009704", "009905", "009908", "100009",
                                    "100087", "100220", "100016", "100177", "100716"};
// Each entry here would get a different answer from the later steps of builtInDomain. 111016 would
// fall to the Shanghai prefix 11, and 126301 fits no prefix, so its leading 1 would give 2 instead
// of 0.
constexpr std::array kShenzhenCodes{"100115", "126301", "100203", "100210", "100213", "100214", "100215",
                                    "100301", "100303", "111016", "111015", "111017", "111018", "111019"};
constexpr std::array kShanghaiPrefixes{"100", "009", "010", "120", "01", "02", "500", "600", "900", "201", "129",
                                       "181", "737", "747", "799", "704", "733", "816", "830", "11", "19"};
// Tested after the Shanghai prefixes, and that order matters: 009 belongs to Shanghai while the
// shorter 00 is listed here, so 009xxx gives 1 and other 00xxxx codes give 0.
constexpr std::array kShenzhenPrefixes{"184", "188", "200", "00", "101", "125", "080", "131", "160", "161", "42"};

template <size_t N>
bool equalsAny(const QString& code, const std::array<const char*, N>& texts)
{
    for (const char* text : texts) {
        if (code == QLatin1String(text))
            return true;
    }
    return false;
}

template <size_t N>
bool startsWithAny(const QString& code, const std::array<const char*, N>& prefixes)
{
    for (const char* prefix : prefixes) {
        if (code.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

// Returns 1 for Shanghai, 0 for Shenzhen and 2 when the leading digit settles neither. The four
// table tests must keep this order, since the first match ends the search.
qint32 builtInDomain(const QString& code)
{
    if (equalsAny(code, kShanghaiCodes))
        return 1;
    if (equalsAny(code, kShenzhenCodes))
        return 0;
    if (startsWithAny(code, kShanghaiPrefixes))
        return 1;
    if (startsWithAny(code, kShenzhenPrefixes))
        return 0;
    // An empty code yields a null QChar, which equals no digit, so it drops through to the final
    // 1.
    const QChar first = code.isEmpty() ? QChar() : code.front();
    // Only codes that no table claimed get here. For example, 150001 fits no prefix and gives 2,
    // which GetScNoZS_FromCode turns into -1.
    if (first == u'0' || first == u'1')
        return 2;
    if (first == u'2')
        return 1;
    if (first == u'3' || first == u'4')
        return 0;
    return 1;
}

} // namespace

// Returns an index into m_scinfos, not a market number, or -1 when nothing fits. The longest
// matching prefix wins: with entries 60 and 600, code 600000 takes 600.
qint32 ClientInfo::GetNowSC(const QString& code, qint32 setcode) const
{
    if (!scinfos.m_bHasSCStruc)
        return -1;
    qint32 best = -1;
    qsizetype bestLength = 0;
    for (qsizetype i = 0; i < scinfos.m_scinfos.size(); ++i) {
        const ScStrucInfo& entry = scinfos.m_scinfos.at(i);
        if (setcode != -1 && setcode != entry.setcode)
            continue;
        if (entry.zqdm.isEmpty() || !code.startsWith(entry.zqdm))
            continue;
        // Strictly greater, so of two entries with equally long prefixes the earlier one in the
        // table is kept.
        if (entry.zqdm.size() > bestLength) {
            best = qint32(i);
            bestLength = entry.zqdm.size();
        }
    }
    return best;
}

std::optional<ScStrucInfo> ClientInfo::GetScStructInfo(const QString& code, qint32 setcode) const
{
    const qint32 position = GetNowSC(code, setcode);
    if (position < 0 || !scinfos.m_bHasSCStruc || position >= scinfos.m_scinfos.size())
        return std::nullopt;
    return scinfos.m_scinfos.at(position);
}

qint32 ClientInfo::GetDomainFromCode(const QString& code, qint32 setcode) const
{
    // The table comes first. With setcode 0 or 1 it can only confirm that market; with -1 it may
    // name whichever market its best entry has.
    if (const std::optional<ScStrucInfo> entry = GetScStructInfo(code, setcode))
        return entry->setcode;
    // A code no table lists (a new listing) whose market a server named: that market, not the built-in guess, which
    // would give it the holder of another market.
    if (setcode == 0 || setcode == 1)
        return setcode;
    return builtInDomain(code);
}

// Without a table entry the type is derived from the market and the leading digits. For example,
// 900901 is Shanghai by prefix 900 and starts with 9, so it gives 3.
qint16 ClientInfo::GetScNoZS_FromCode(const QString& code, qint32 setcode) const
{
    if (const std::optional<ScStrucInfo> entry = GetScStructInfo(code, setcode))
        return qint16(entry->nzhlb);
    switch (GetDomainFromCode(code, setcode)) {
    case 1:
        return code.startsWith(u'9') ? 3 : 1;
    case 0:
        if (code.startsWith(u'2'))
            return 2;
        if (code.startsWith(u'4')) {
            // The length check keeps a lone "4" from being read past its end; it gets 12. Code
            // 420001 gives 13.
            const QChar second = code.size() > 1 ? code.at(1) : QChar();
            if (second == u'2')
                return 13;
            if (second == u'1')
                return 14;
            return 12;
        }
        return 0;
    // Reached for market 2 only: the table has already failed for this code and setcode, so the
    // market is 0, 1 or 2.
    default:
        return -1;
    }
}

// Keeps the given holder account when the code's type is unknown or the account already fits, else
// switches to the main account of that type. The result may be null, so callers must check it.
GdmxInfoRef ClientInfo::AutoChangeGddm(const GdmxInfoRef& gdmx, const QString& zqdm, bool xyflag,
                                       qint32 setcode) const
{
    const qint16 type = GetScNoZS_FromCode(zqdm, setcode);
    if (type == -1)
        return gdmx;
    if (gdmx && gdmx->wttype == type && gdmx->bxyjygd == xyflag)
        return gdmx;
    // Firm 4 keeps no credit holder accounts apart.
    const bool credit = xyflag && m_nQsbs != 4;

    const GdInfo& g = gdinfos;
    const auto pick = [credit](qint16 flag, const GdmxInfoRef& main, qint16 creditFlag,
                               const GdmxInfoRef& creditMain) -> GdmxInfoRef {
        // A credit request does not fall back to the ordinary main account: unless the credit flag
        // is 1, the answer is null.
        if (credit)
            return creditFlag == 1 ? creditMain : nullptr;
        return flag == 1 ? main : nullptr;
    };
    switch (type) {
    case 0:
    // Types 4 and 5 can come only from the market-structure table; the digit rules in
    // GetScNoZS_FromCode do not produce them.
    case 4: return pick(g.m_SZA_MainFlag, g.m_SZA_MainGd, g.m_SZA_MainxyFlag, g.m_SZA_MainxyGd);
    case 1:
    case 5: return pick(g.m_SHA_MainFlag, g.m_SHA_MainGd, g.m_SHA_MainxyFlag, g.m_SHA_MainxyGd);
    case 2: return pick(g.m_SZB_MainFlag, g.m_SZB_MainGd, g.m_SZB_MainxyFlag, g.m_SZB_MainxyGd);
    case 3: return pick(g.m_SHB_MainFlag, g.m_SHB_MainGd, g.m_SHB_MainxyFlag, g.m_SHB_MainxyGd);
    case 12: return pick(g.m_SBA_MainFlag, g.m_SBA_MainGd, g.m_SBA_MainxyFlag, g.m_SBA_MainxyGd);
    case 13: return pick(g.m_SBB_MainFlag, g.m_SBB_MainGd, g.m_SBB_MainxyFlag, g.m_SBB_MainxyGd);
    case 14: return pick(g.m_SBG_MainFlag, g.m_SBG_MainGd, g.m_SBG_MainxyFlag, g.m_SBG_MainxyGd);
    default: return nullptr;
    }
}

// Takes the type numbers that GetScNoZS_FromCode returns and gives the number GetBzStr names: type
// 3 gives 1, US dollars. Unlisted types, -1 included, give 0, the yuan.
qint32 ClientInfo::GetBzFromZhlb(qint32 zhlb)
{
    if (zhlb == 2 || zhlb == 14)
        return 2;
    if (zhlb == 3 || zhlb == 13)
        return 1;
    return 0;
}

QString ClientInfo::GetBzStr(qint32 bz)
{
    if (bz == 2)
        return QStringLiteral("港币");
    if (bz == 1)
        return QStringLiteral("美元");
    return QStringLiteral("人民币");
}
