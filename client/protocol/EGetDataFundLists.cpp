// Fund and wealth-product companies, accounts and codes from their list answers.

#include "client/protocol/EGetData.h"

namespace {

// Turns list answers of companies, accounts and codes into the entries of a JjInfo holder, for
// funds and wealth products alike. The EGetData methods at the end pick the holder, jjinfos or
// lcinfos, and the Business value, which the shared helpers use to choose filters and field
// numbers. A helper first refuses a null or unsuccessful answer and leaves the holder as it was.
// Only then does it empty the old lists and refill them row by row, so a good answer replaces the
// earlier one instead of adding to it.
enum class Business { Funds, WealthProducts };

bool companies(const ParseRecv* answer, JjInfo& holder, const Tradeccf& config, Business business)
{
    if (!answer || !answer->bsucflag)
        return false;
    holder.jjgsinfo.clear();
    holder.jjgsinfo.reserve(answer->nrownum + 1);
    for (qint32 row = 0; row < answer->nrownum; ++row) {
        const QString code = answer->getFieldData(row, 426);
        // The two tests run in opposite senses: a fund company stays unless its code is excepted,
        // a wealth-product company stays only if its code is recognised. Both kinds read the code
        // from field 426 here, while accounts and codes take it from 393 for wealth products.
        const bool keep = business == Business::Funds ? !config.IsExceptLcgsdm(code) : config.Islcgsdm(code);
        if (!keep)
            continue;
        JjgsInfo company;
        company.jjgsdm = code;
        company.jjgsmc = answer->getFieldData(row, 401);
        company.jjgsdesc = company.jjgsdm + QLatin1Char(' ') + company.jjgsmc;
        holder.jjgsinfo.append(company);
    }
    return true;
}

bool accounts(const ParseRecv* answer, JjInfo& holder, Business business)
{
    if (!answer || !answer->bsucflag)
        return false;
    holder.jjzhinfo.clear();
    if (answer->nrownum <= 0)
        return true; // the dictionary keeps its entries
    // Emptied only once rows are known to follow: after an answer without rows the list is empty,
    // but the dictionary still holds the earlier accounts.
    holder.jjzhdict.clear();
    const bool funds = business == Business::Funds;
    for (qint32 row = 0; row < answer->nrownum; ++row) {
        JjZhInfo account;
        account.jjgsdm = answer->getFieldData(row, funds ? 426 : 393);
        account.jjgsmc = answer->getFieldData(row, funds ? 401 : 394);
        account.jjzh = answer->getFieldData(row, funds ? 417 : 390);
        account.khmc = answer->getFieldData(row, 122);
        account.zjhm = answer->getFieldData(row, 454);
        holder.addJjzhInfo(account);
    }
    return true;
}

bool codes(const ParseRecv* answer, JjInfo& holder, Business business)
{
    if (!answer || !answer->bsucflag)
        return false;
    holder.jjsgdminfo.clear();
    holder.jjrgdminfo.clear();
    holder.jjdminfo.clear();
    // The counters go back to 0 together with the three lists, before the check for rows, so an
    // answer without rows leaves no old count behind.
    holder.njjnum = holder.nksgjjnum = holder.nkrgjjnum = 0;
    if (answer->nrownum <= 0)
        return true; // the dictionary keeps its entries
    holder.jjdmdict.clear();
    for (qint32 row = 0; row < answer->nrownum; ++row) {
        const auto cell = [&](qint32 field) { return answer->getFieldData(row, field); };
        JjdmInfo code;
        code.jjgsdm = cell(business == Business::Funds ? 426 : 393);
        code.jjdm = cell(402);
        code.jjmc = cell(403);
        code.jjjyzt = cell(147);
        code.jjjz = cell(406).toFloat();
        code.grzdsgje = cell(419).toFloat();
        code.frzdsgje = cell(420).toFloat();
        code.njjjyzt = cell(425).toInt();
        code.zdcyfe = cell(421).toFloat();
        code.zgshfe = cell(422).toDouble();
        code.njjbs = cell(411).toInt();
        holder.addJjdmInfo(code);
    }
    return true;
}

} // namespace

bool EGetData::getJjgsInfo(const ParseRecv* answer)
{
    // Without clientinfos there is no holder to fill: nothing is stored and the result tells only
    // whether the answer succeeded.
    return clientinfos ? companies(answer, clientinfos->jjinfos, clientinfos->tradeccf, Business::Funds)
                       : answer && answer->bsucflag;
}

bool EGetData::getJjZhInfo(const ParseRecv* answer)
{
    return clientinfos ? accounts(answer, clientinfos->jjinfos, Business::Funds) : answer && answer->bsucflag;
}

bool EGetData::getJjdmInfo(const ParseRecv* answer)
{
    return clientinfos ? codes(answer, clientinfos->jjinfos, Business::Funds) : answer && answer->bsucflag;
}

bool EGetData::getLcgsInfo(const ParseRecv* answer)
{
    return clientinfos
               ? companies(answer, clientinfos->lcinfos, clientinfos->tradeccf, Business::WealthProducts)
               : answer && answer->bsucflag;
}

bool EGetData::getLcZhInfo(const ParseRecv* answer)
{
    return clientinfos ? accounts(answer, clientinfos->lcinfos, Business::WealthProducts) : answer && answer->bsucflag;
}

bool EGetData::getLcdmInfo(const ParseRecv* answer)
{
    return clientinfos ? codes(answer, clientinfos->lcinfos, Business::WealthProducts) : answer && answer->bsucflag;
}
