// Look-ups over holdings answers for the order entry, and the raw funds summaries the holdings make.

#include "client/protocol/EGetData.h"

namespace {

// The fullwidth hyphen stands for "none" like an empty cell.
bool isNone(const QString& text)
{
    return text.isEmpty() || text == QStringView(u"－");
}

bool usable(const ParseRecv* answer)
{
    return answer && answer->bsucflag && answer->nrownum > 0;
}

// The fund and wealth-product holdings: totals of currency 0 only.
st_zjgfinfo productSummary(const ParseRecv& answer, const QString& account, bool funds)
{
    double value = 0;
    double profit = 0;
    for (qint32 row = 0; row < answer.nrownum; ++row) {
        const QString owner = answer.getFieldData(row, 121);
        if (!isNone(owner) && owner != account)
            continue;
        // A row without its figure leaves the sum unknown: counted as 0 it would understate the holdings.
        value += st_zjgfinfo::numberOrUnknown(answer.getFieldData(row, 205));
        profit += st_zjgfinfo::numberOrUnknown(answer.getFieldData(row, 204));
    }
    st_zjgfinfo summary;
    (funds ? summary.jjzzc : summary.lczzc)[0] = value;
    (funds ? summary.jjfdyk : summary.lcfdyk)[0] = profit;
    (funds ? summary.jjzsz : summary.lczsz)[0] = value;
    return summary;
}

} // namespace

QString EGetData::GetBzStr(qint32 currency)
{
    return ClientInfo::GetBzStr(currency);
}

QString EGetData::GetKmsl(const ParseRecv* answer, const QString& zqdm, const QString& gddm, const QString& xwdm,
                          const QString& zjzh)
{
    if (!usable(answer))
        return QStringLiteral("0");
    for (qint32 row = 0; row < answer->nrownum; ++row) {
        const auto cell = [&](qint32 field) { return answer->getFieldData(row, field); };
        const QString account = cell(121);
        const QString seat = cell(173);
        const bool fits = cell(140) == zqdm && cell(123) == gddm && (isNone(account) || zjzh.isEmpty() ||
                                                                      account == zjzh) &&
                          (isNone(seat) || xwdm.isEmpty() || seat == xwdm);
        if (fits) {
            const QString quantity = cell(201);
            return isNone(quantity) ? QStringLiteral("0") : quantity;
        }
    }
    return QStringLiteral("0");
}

QString EGetData::GetGfGddm(const ParseRecv* answer, const QString& zqdm)
{
    if (!usable(answer))
        return QStringLiteral("");
    for (qint32 row = 0; row < answer->nrownum; ++row) {
        const QString quantity = answer->getFieldData(row, 201);
        if (answer->getFieldData(row, 140) == zqdm && !isNone(quantity) && quantity.toLongLong() > 0)
            return answer->getFieldData(row, 123);
    }
    return QStringLiteral("");
}

void EGetData::GetGfcxInfo(const ParseRecv* answer)
{
    if (!usable(answer))
        return;
    st_zjgfinfo s = clientinfos ? clientinfos->strawzjgf : st_zjgfinfo{};
    // Positions no answer had counted yet are counted from none now that one came.
    for (st_zjgfinfo::PerCurrency* figures : {&s.zsz, &s.fdyk})
        for (double& figure : *figures)
            if (!st_zjgfinfo::known(figure))
                figure = 0;
    // The market value the previous holdings answer added is taken out again.
    for (qsizetype c = 0; c < 3; ++c)
        s.zzc[c] -= s.lastzsz[c];
    const QString account = clientinfos ? clientinfos->GetZjzh() : QString();
    const bool firm53 = clientinfos && clientinfos->m_nQsbs == 53;
    st_zjgfinfo::PerCurrency totals{};
    for (qint32 row = 0; row < answer->nrownum; ++row) {
        const auto cell = [&](qint32 field) { return answer->getFieldData(row, field); };
        const QString owner = cell(121);
        if (!isNone(owner) && owner != account)
            continue;
        // A row without its market value or profit leaves the sum it enters, and the total, unknown: counted as 0
        // it would read as the user's assets. A cell sent as 0 is a real 0.
        const double value = st_zjgfinfo::numberOrUnknown(cell(205));
        const double profit = st_zjgfinfo::numberOrUnknown(cell(firm53 ? 327 : 204));
        const QString category = cell(125);
        const qint32 kind = !category.isEmpty() ? category.toInt()
                            : clientinfos       ? clientinfos->gdinfos.GetZhlbFromGddm(cell(123))
                                                : 0;
        const qsizetype c = ClientInfo::GetBzFromZhlb(kind);
        s.fdyk[c] += profit;
        s.zsz[c] += value;
        totals[c] += cell(213).toInt() == 10 ? -value : value;
        if (firm53)
            totals[c] += cell(632).toDouble() - cell(630).toDouble();
    }
    for (qsizetype c = 0; c < 3; ++c) {
        s.zzc[c] += totals[c];
        s.lastzsz[c] = totals[c];
    }
    if (clientinfos)
        clientinfos->strawzjgf = s;
}

void EGetData::GetFecxInfo2(const ParseRecv* answer)
{
    if (usable(answer) && clientinfos)
        clientinfos->strawzjgfjj = productSummary(*answer, clientinfos->m_zjzh, true);
}

void EGetData::GetLcFecxInfo2(const ParseRecv* answer)
{
    if (usable(answer) && clientinfos)
        clientinfos->strawzjgflc = productSummary(*answer, clientinfos->m_zjzh, false);
}
