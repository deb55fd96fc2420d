// The hub's answers that become lists and grid rows: the bank links, and the paged query answers with the cells,
// filters and funds summaries of their query kinds.

#include "client/protocol/EGetData.h"

#include "platform/AlertService.h"

#include <QRegularExpression>

bool EGetData::getYHXXInfo(const ParseRecv* answer)
{
    if (!answer || !answer->bsucflag)
        return false;
    if (answer->nrownum <= 0 || !clientinfos)
        return true;
    YhxxInfo& banks = clientinfos->yhxxs;
    banks.releaseyhmxs();
    banks.yhmxs.reserve(answer->nrownum + 1);
    for (qint32 row = 0; row < answer->nrownum; ++row) {
        Yhxxmx link;
        link.yhdm = answer->getFieldData(row, 1101);
        link.yhmc = answer->getFieldData(row, 1102);
        link.yhzh = answer->getFieldData(row, 1103);
        link.nbz = answer->getFieldData(row, 132).toInt();
        link.zjzh = answer->getFieldData(row, 121);
        link.nzrmmflag = answer->getFieldData(row, 1120).toInt();
        link.nzcmmflag = answer->getFieldData(row, 1121).toInt();
        link.nyemmflag = answer->getFieldData(row, 1123).toInt();
        banks.yhmxs.append(link);
    }
    return true;
}

void EGetData::showQueryError(const ParseRecv& answer)
{
    if (!answer.btipflag || showAlertFlag)
        return;
    showAlertFlag = true;
    platform::showAlert(QStringLiteral("错误信息:%1,%2").arg(answer.psErrorNum, answer.psErrorData));
    // The alert is modal: it has closed now, whatever closed it, and a later failure may show its own.
    showAlertFlag = false;
}

st_zjgfinfo* EGetData::rawSummary(qint32 queryIndex)
{
    if (!clientinfos)
        return nullptr;
    if (queryIndex == 69)
        return &clientinfos->strawzjgfjj;
    return queryIndex == 81 ? &clientinfos->strawzjgflc : &clientinfos->strawzjgf;
}

st_zjgfinfo* EGetData::shownSummary(qint32 queryIndex)
{
    if (!clientinfos)
        return nullptr;
    if (queryIndex == 69)
        return &clientinfos->stzjgfjj;
    return queryIndex == 81 ? &clientinfos->stzjgflc : &clientinfos->stzjgf;
}

namespace {

// The row's cell of the field's column; nothing when the answer has no such column or the row no such cell.
std::optional<QString> cellOf(const ParseRecv& answer, qint32 row, qint32 field)
{
    const auto found = answer.coldict.constFind(QString::number(field));
    if (found == answer.coldict.cend())
        return std::nullopt;
    const qint32 index = answer.sFieldColstr.at(*found).index;
    const QStringList& cells = answer.sData.at(row);
    return index >= 0 && index < cells.size() ? std::optional(cells.at(index)) : std::nullopt;
}

// The summary a funds answer's rows start from: the positions' figures as they stand, the cash of every currency
// unknown until the answer's row of that currency gives it (a currency the answer lists no row for has no cash
// figure from it, nor a total).
st_zjgfinfo withoutCash(st_zjgfinfo summary, qint32 queryIndex)
{
    if (queryIndex == 10)
        summary.forgetCash();
    return summary;
}

} // namespace

bool EGetData::queryRow(ParseRecv& answer, qint32 row, qint32 queryIndex, QueryRow& out)
{
    const QStringList& cells = answer.sData.at(row);
    // The filters read their field's own cell. Its place among the visible columns would name another field's
    // cell as soon as a hidden column stands before it, and the filter would then judge the row by that field.
    if (queryIndex == 211) {
        if (cells.size() >= 6 && (cells.at(5) == QStringLiteral("撤卖") || cells.at(5) == QStringLiteral("撤买")))
            return false;
        const std::optional<QString> number = cellOf(answer, row, 146);
        if (number && number->toInt() < 0)
            return false;
    }
    bool passes = true;
    if (queryIndex == 60 && saveDate.nzjlsBZ != 3) {
        const std::optional<QString> currency = cellOf(answer, row, 132);
        passes = !currency || currency->toInt() == saveDate.nzjlsBZ;
    }
    static const QRegularExpression escapedBlank(QStringLiteral("\\\\s"), QRegularExpression::CaseInsensitiveOption);
    const bool credit = clientinfos && clientinfos->m_bxyjyflag;
    qint32 walked = 0;
    for (RecvField& column : answer.sFieldColstr) {
        if (column.index < 0 || column.index >= cells.size())
            break;
        ++walked;
        if (!column.m_bvisible)
            continue;
        const QString& cell = cells.at(column.index);
        const qint32 field = column.m_dwFieldId;
        if (queryIndex == 27 || queryIndex == 211) {
            out.cells.append(cell);
        } else if (queryIndex == 60) {
            out.cells.append(!passes ? QString() : field == 132 ? ParseRecv::fundCurrencyName(cell.toInt()) : cell);
        } else if (field == 132) {
            const QString name = GetBzStr(cell.toInt());
            column.maxwidth = std::max(column.maxwidth, ParseRecv::cellWidth(name));
            out.cells.append(name);
        } else if (field == 1217) {
            out.cells.append(QString(cell).replace(escapedBlank, QStringLiteral(" ")));
        } else if (queryIndex == 100 && field == 173 && credit) {
            // The seat is left out for a credit account.
        } else {
            out.cells.append(cell);
        }
    }
    if (walked == 0)
        return false;
    if (queryIndex == 27) {
        bool today = true;
        answer.getItemData1(out, row, 27, today);
        return today;
    }
    // A trade of the day is shown only when the answer numbers it: without the number column no row is kept.
    if (queryIndex == 211) {
        const qint32 number = answer.getKivIdIndex(146);
        if (number < 0 || number >= out.cells.size())
            return false;
    }
    answer.getItemData(out, row, queryIndex);
    return true;
}

std::optional<QString> EGetData::startQueryAnswer(const ParseRecv* answer, qint32& rownum, bool& sucflag)
{
    sucflag = false;
    rownum = 0;
    if (!answer)
        return std::nullopt;
    if (!answer->bsucflag) {
        showQueryError(*answer);
        return std::nullopt;
    }
    sucflag = true;
    if (answer->nrownum <= 0)
        return std::nullopt;
    return answer->getFieldData(0, 1286);
}

QString EGetData::getCXInfo(ParseRecv* answer, QList<QueryRow>& rows, qint32 queryIndex, qint32& rownum,
                            bool& sucflag)
{
    const std::optional<QString> started = startQueryAnswer(answer, rownum, sucflag);
    if (!started)
        return QString();
    const QString position = *started;
    const bool funds = queryIndex == 10 || queryIndex == 69 || queryIndex == 81;
    ZjgfInfoClass summary;
    if (funds && rawSummary(queryIndex))
        summary.setStzjgf(withoutCash(*rawSummary(queryIndex), queryIndex));
    const qsizetype before = rows.size();
    for (qint32 i = 0; i < answer->sData.size() && i < answer->nrownum; ++i) {
        if (queryIndex == 131) {
            const QStringList& cells = answer->sData.at(i);
            (cells.value(2).toInt() != 0 ? saveDate.xgsg_ed_sh : saveDate.xgsg_ed_sz) = cells.value(0);
            continue;
        }
        QueryRow row;
        if (queryIndex == 2 || funds) {
            answer->m_nqsid = clientinfos ? clientinfos->m_nQsbs : 0;
            rows.append(answer->getItemData2(row, i, queryIndex, clientinfos.get(), funds ? &summary : nullptr));
        } else if (queryRow(*answer, i, queryIndex, row)) {
            rows.append(row);
        }
    }
    if (funds && shownSummary(queryIndex)) {
        *shownSummary(queryIndex) = summary.stzjgf();
        if (queryIndex == 10)
            clientinfos->fundsAnswered = true;
    }
    rownum = qint32(rows.size() - before);
    return position;
}

QString EGetData::getCXInfo(ParseRecv* answer, ParseRecv* columns, QList<QueryRow>& rows, qint32 queryIndex,
                            qint32& rownum, bool& sucflag)
{
    const std::optional<QString> started = startQueryAnswer(answer, rownum, sucflag);
    if (!started)
        return QString();
    const QString position = *started;
    if (queryIndex != 10)
        return position;
    ZjgfInfoClass summary;
    if (clientinfos)
        summary.setStzjgf(withoutCash(clientinfos->strawzjgf, 10));
    const qsizetype before = rows.size();
    for (qint32 i = 0; i < answer->sData.size() && i < answer->nrownum; ++i) {
        answer->m_nqsid = clientinfos ? clientinfos->m_nQsbs : 0;
        QueryRow row;
        answer->getItemData2(row, i, 10, clientinfos.get(), &summary);
        if (columns) {
            for (qsizetype k = 0; k < columns->sFieldColstr.size() && k < row.cells.size(); ++k) {
                RecvField& column = columns->sFieldColstr[k];
                column.maxwidth = std::max(column.maxwidth, ParseRecv::cellWidth(row.cells.at(k)));
            }
        }
        rows.append(row);
    }
    if (clientinfos) {
        clientinfos->stzjgf = summary.stzjgf();
        clientinfos->fundsAnswered = true;
    }
    rownum = qint32(rows.size() - before);
    return position;
}
