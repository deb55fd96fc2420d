// The quote panel's status texts: trading phase, depositary-receipt and voting-right notes, and the transfer type
// and status of NEEQ shares.

#include "ui/quotes/DataHqComponent.h"

namespace {

// Prices are floats and a missing one counts as zero, so anything up to 0.00001 is treated as
// absent.
bool aboveZero(float v) { return v > 0.00001f; }

} // namespace

// Phase codes start at 1, and the market picks the table: status 5 is 闭市阶段 on market 1 but 盘中休市 on
// a market other than 0 and 1. A code outside the chosen table gives an empty string, which the
// callers take as no phase to show.
QString DataHqComponent::getOpenStatus(qint32 market, qint32 status)
{
    static const char* const mainland[] = {"开盘前", "开盘集合竞价", "连续竞价", "收盘集合竞价", "闭市阶段",
                                           "连续竞价闭市", "盘后连续撮合", "停牌/临时停牌", "可恢复熔断",
                                           "不可恢复熔断", "盘后停牌", "波动中断", "盘中休市"};
    static const char* const others[] = {"未开盘", "已收盘", "盘前竞价/美股盘前交易", "收盘竞价/美股盘后交易",
                                         "盘中休市", "休市", "停牌"};
    if (market == 0 || market == 1)
        return status >= 1 && status <= 13 ? QString::fromUtf8(mainland[status - 1]) : QString();
    return status >= 1 && status <= 7 ? QString::fromUtf8(others[status - 1]) : QString();
}

bool DataHqComponent::isHuShenStock(long market)
{
    switch (market) {
    case 0: case 1: case 33: case 34: case 56: case 57: case 58:
        return true;
    default:
        return false;
    }
}

QString DataHqComponent::GetGDRDesByFlag(qint32 flags)
{
    return flags & 0x4000 ? QStringLiteral("含GDR") : QString();
}

// The type packs three notes into its decimal digits: 10000 to 19999 marks a CDR, the hundreds
// give the profit note and the last two digits the voting note. So 10102 reads CDR, 已盈利, 投票权有差异.
QString DataHqComponent::GetSpecCDRStr(quint32 type)
{
    const QString a = type >= 10000 && type < 20000 ? QStringLiteral("CDR") : QString();
    const quint32 u = type % 10000;
    const QString b = u >= 100 && u < 200 ? QStringLiteral("已盈利")
                      : u >= 200 && u < 300 ? QStringLiteral("尚未盈利")
                                             : QString();
    const QString c = u % 100 == 1 ? QStringLiteral("投票权无差异")
                      : u % 100 == 2 ? QStringLiteral("投票权有差异")
                                      : QString();
    // Without this return a type with no known part would yield only separator blanks, and
    // GetGgDesc, which tests for an empty string, would show them as a note.
    if (a.isEmpty() && b.isEmpty() && c.isEmpty())
        return QString();
    QString text = a + QStringLiteral("   ") + b + QStringLiteral("   ") + c;
    // When there is no CDR part the text begins with its separator. Type 201 thus starts directly
    // with 尚未盈利.
    if (text.startsWith(QStringLiteral("   ")))
        text.remove(0, 3);
    return text;
}

QString DataHqComponent::GetSpecStr2(quint32 type)
{
    static const char* const names[] = {"创新-协议转让", "创新-做市转让", "基础-协议转让", "基础-做市转让",
                                        "创新-竞价转让", "基础-竞价转让", "优先股转让", "两网及退市(A)",
                                        "两网及退市(B)", "新增挂牌和首日转让", "其他转让"};
    return type >= 1 && type <= 11 ? QString::fromUtf8(names[type - 1]) : QString();
}

// An unknown type gives no text at all. Types 2, 4, 5 and 6 also carry the listing mark and a note
// on negotiated transfer worked out from the prices in info; the other types show just the type
// and its status.
QString DataHqComponent::GetSpecStr(quint32 type, quint32 status, const SinHqInfo& info)
{
    const QString t = GetSpecStr2(type);
    if (t.isEmpty())
        return QString();
    static const char* const statuses[] = {"正常交易", "首日交易", "新增交易", "除权",
                                           "除息", "除权除息", "停牌不可申报", "停牌可申报"};
    QString s = status >= 1 && status <= 8 ? QString::fromUtf8(statuses[status - 1]) : QString();
    if (type == 2 || type == 4 || type == 5 || type == 6) {
        QString p;
        // Statuses 7 and 8 are the two suspensions: they keep their status text and get no
        // transfer note.
        if (status != 7 && status != 8) {
            const bool bothTraded = aboveZero(info.minP) && aboveZero(info.maxP);
            // Types 2 and 4 stay silent when the prices do not allow a negotiated transfer, while
            // types 5 and 6 say so explicitly.
            if (type == 2 || type == 4) {
                if (aboveZero(info.closeP) || bothTraded)
                    p = QStringLiteral("可协议转让");
            } else {
                // With a low price present, either the close or both limits will do; without one,
                // both minP and maxP are needed.
                const bool can = (aboveZero(info.lowP) && (aboveZero(info.closeP) || bothTraded)) ||
                                 (info.lowP < 0.00001f && bothTraded);
                p = can ? QStringLiteral("可协议转让") : QStringLiteral("不可协议转让");
            }
            // A transfer note replaces the plain 正常交易, so type 5 with status 1, lowP 9 and closeP
            // 10 shows 可协议转让 without it. Other statuses stay beside the note.
            if (status == 1 && p.size() >= 2)
                s.clear();
        }
        return t + QLatin1Char(' ') + QStringLiteral("挂牌") + QLatin1Char(' ') + s + QLatin1Char(' ') + p;
    }
    return status == 0 ? t : t + QLatin1Char(' ') + s;
}

QString DataHqComponent::GetCDRInfo() const
{
    if (!currInfo || (m_strgglb != QStringLiteral("ABGG") && m_strgglb != QStringLiteral("KCB")))
        return QString();
    // The receipt flag counts only for the markets isHuShenStock accepts; elsewhere the same bit
    // is ignored.
    const QString g = isHuShenStock(currInfo->setcode) && (currInfo->zqflag & 0x4000)
                          ? GetGDRDesByFlag(currInfo->zqflag)
                          : QString();
    const QString c = currInfo->dspectype != 0 ? GetSpecCDRStr(currInfo->dspectype) : QString();
    return g + c;
}

QString DataHqComponent::GetJyZtInfo() const
{
    if (!currInfo || !onKcb() || currInfo->ksszt < 1)
        return QString();
    const QString phase = getOpenStatus(currInfo->setcode, currInfo->ksszt);
    // An unknown phase drops the prefix too, so the line never shows a label without a value.
    return phase.isEmpty() ? QString() : QStringLiteral("交易状态: ") + phase;
}

QString DataHqComponent::GetGgDesc() const
{
    if (!currInfo)
        return QString();
    if (m_strgglb == QStringLiteral("ABGG") || m_strgglb == QStringLiteral("KCB")) {
        const QString d = GetCDRInfo();
        // ABGG shares this branch for its notes, but the phase is looked up for KCB alone.
        const QString z = onKcb() && currInfo->ksszt >= 1 ? getOpenStatus(currInfo->setcode, currInfo->ksszt)
                                                          : QString();
        if (!z.isEmpty() && !d.isEmpty())
            return QStringLiteral("交易状态: ") + z + QLatin1Char(' ') + d;
        if (!z.isEmpty())
            return QStringLiteral("交易状态: ") + z;
        return d;
    }
    // Here dspectype is read through another table than above: the value 1 means 创新-协议转让 for SBGG,
    // but 投票权无差异 in GetSpecCDRStr.
    if (m_strgglb == QStringLiteral("SBGG"))
        return currInfo->dspectype == 0 ? QString()
                                        : GetSpecStr(currInfo->dspectype, currInfo->dspecstatus, *currInfo);
    return QString();
}
