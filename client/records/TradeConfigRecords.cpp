/*
 * Fills the built-in company lists and answers lookups against them. Until loadTradeccf or a
 * caller fills the lists, the company lookups find nothing, while the fixed prefixes of IsZyckgpdm
 * already work.
 */
#include "client/records/TradeConfigRecords.h"

void Tradeccf::loadTradeccf()
{
    lcgsdm = {QStringLiteral("88"), QStringLiteral("98")};
    exceptlcgsdm = {QStringLiteral("88")};
    gsdm_selgds = {Gsdm_Selgd{0, QStringLiteral("98")}, Gsdm_Selgd{1, QStringLiteral("99")}};
    bweaktip = false;
    m_bjjzndtex = true;
    m_bAllowBjnull = 0;
}

bool Tradeccf::Islcgsdm(const QString& code) const
{
    return lcgsdm.contains(code);
}

bool Tradeccf::IsExceptLcgsdm(const QString& code) const
{
    return exceptlcgsdm.contains(code);
}

bool Tradeccf::IsZyckgpdm(const QString& code) const
{
    if (code.isEmpty())
        return false;
    const auto matches = [&code](const QString& prefix) {
        // With the prefix 104, the code 1041 matches but 104 alone does not.
        return prefix.size() < code.size() && code.startsWith(prefix);
    };
    for (const char* prefix : {"09", "104", "105", "106", "107"}) {
        if (matches(QString::fromLatin1(prefix)))
            return true;
    }
    for (const QString& prefix : zyckgpdms) {
        if (matches(prefix))
            return true;
    }
    return false;
}

qint32 Tradeccf::GetGsType(const QString& gsdm) const
{
    for (const Gsdm_Selgd& entry : gsdm_selgds) {
        if (entry.gsdm == gsdm)
            return entry.type;
    }
    // After loadTradeccf, 98 gives 0 and 99 gives 1, while 88 has no type and ends here.
    return -1;
}
