// Rows of the trade query tables built from the cached holder, fund and wealth-product lists.

#include "client/records/ClientInfo.h"

#include "client/records/NumberText.h"
#include "client/records/TextFormat.h"

#include <QFontMetricsF>

#include <cmath>

namespace {

// Widens each column's maxwidth to the width of the row's text in it; widths only grow.
void widenColumns(QList<RecvField>* columns, const QStringList& cells)
{
    if (!columns)
        return;
    // Only the font matters for measuring. getAttributes ignores the font name, so the size of 20
    // is what decides the widths; colour and alignment play no part.
    const TextAttributes attributes =
        ClientInfo::getAttributes(QStringLiteral("Arial"), 20.0, QColor(Qt::white), 2);
    const QFontMetricsF metrics(attributes.font);
    // Cells and columns are paired by position. Surplus cells or columns on either side are left
    // alone, so a field list of another length does no harm to the indexing.
    const qsizetype count = std::min(columns->size(), cells.size());
    for (qsizetype i = 0; i < count; ++i) {
        const QString& text = cells.at(i);
        const qreal width = text.isEmpty() ? 0.0 : metrics.boundingRect(text).width();
        RecvField& column = (*columns)[i];
        // The stored width is cut to whole units: 57.8 is kept as 57. Measuring the same text
        // again stores 57 once more, so repeated pages do not make the column creep wider.
        if (width > column.maxwidth)
            column.maxwidth = qint32(std::trunc(width));
    }
}

// One page of a list: entries from StartIndex (counted from 1), at most ReqLines rows.
template <typename Entry, typename MakeRow>
void buildPage(const QList<Entry>& source, QList<QueryRow>& rows, QList<RecvField>* columns, qint32 StartIndex,
               qint32 ReqLines, qint32& rownum, bool& sucflag, MakeRow makeRow)
{
    const qint32 total = qint32(source.size());
    // Set before the early return, so the caller learns the full list size, not the number of rows
    // in this page, even when the page is empty.
    rownum = total;
    sucflag = true;
    // With 25 entries, StartIndex 26 ends here, while StartIndex 21 with ReqLines 10 goes on to
    // append positions 20 to 24, five rows.
    if (ReqLines < 1 || total < StartIndex)
        return;
    qint32 appended = 0;
    // A StartIndex of 0 or below is treated as 1, which keeps the position from going negative.
    for (qint32 position = std::max(StartIndex - 1, 0); position < total && appended < ReqLines; ++position) {
        QueryRow row = makeRow(source.at(position));
        // Only rows of the requested page are measured, so columns may widen further as later
        // pages are built. Rows already in the list are kept, as nothing here clears it.
        widenColumns(columns, row.cells);
        rows.append(row);
        ++appended;
    }
}

QueryRow companyRow(const JjgsInfo& company)
{
    return {{describeText(company.jjgsdm), describeText(company.jjgsmc)},
            ClientInfo::GetUIColorFromJjbs(company.njjbs)};
}

QueryRow accountRow(const JjZhInfo& account)
{
    return {{describeText(account.jjgsdm), describeText(account.jjgsmc), describeText(account.jjzh),
             describeText(account.khmc), describeText(account.zjhm)},
            QColor(Qt::white)};
}

// The cell order is the column order, because widenColumns matches them by index; a cell moved
// here needs its field moved in the column list too.
QueryRow codeRow(const JjdmInfo& code)
{
    return {{describeText(code.jjdm), describeText(code.jjmc), describeText(code.jjgsdm), fixedText(code.jjjz, 3),
             describeText(code.jjjyzt), fixedText(code.grzdsgje, 3), fixedText(code.frzdsgje, 3),
             fixedText(code.zdcyfe, 3), fixedText(code.zgshfe, 2)},
            ClientInfo::GetUIColorFromJjbs(code.njjbs)};
}

} // namespace

// Has its own loop instead of buildPage because some holders are skipped. StartIndex still counts
// list positions, skipped ones included, and rownum is the holder count, so it can exceed the
// number of rows that can be shown.
QString ClientInfo::GetGdCacheInfo(QList<QueryRow>& rows, QList<RecvField>* columns, qint32 StartIndex,
                                   qint32 ReqLines, qint32& rownum, bool& sucflag)
{
    rownum = gdinfos.m_gdcount;
    sucflag = true;
    if (ReqLines < 1 || gdinfos.m_gdcount < StartIndex)
        return QStringLiteral("");
    qint32 appended = 0;
    // The bound is the computed count, read again at each step, and never past the list itself.
    for (qint32 position = std::max(StartIndex - 1, 0);
         position < gdinfos.m_gdcount && position < gdinfos.gddms.size(); ++position) {
        const GdmxInfoRef& holder = gdinfos.gddms.at(position);
        // A null reference is passed over before anything is read from it, and it does not use up
        // one of the ReqLines rows.
        if (!holder)
            continue;
        // Types without a market name are not shown.
        if (holder->GetWtTypeStr().isEmpty())
            continue;
        // A holder with no fund account of its own, stored as empty or "0", shows the account in
        // use. GetZjzh may reset an out-of-range m_nrealIndex to 0, so building rows can change
        // the client state.
        const QString account =
            holder->zjzh.isEmpty() || holder->zjzh == QLatin1String("0") ? GetZjzh() : holder->zjzh;
        // The text from GetMainGdStr becomes part of the first cell, so it counts towards that
        // column's width.
        QueryRow row{{describeText(holder->gddm) + gdinfos.GetMainGdStr(holder->gddm), describeText(holder->gdmc),
                      holder->GetWtTypeStrGDLB(), account},
                     QColor(Qt::black)};
        widenColumns(columns, row.cells);
        rows.append(row);
        // Counted only after a row is appended. Testing at the end is enough because ReqLines is
        // at least 1 by now.
        if (++appended >= ReqLines)
            break;
    }
    return QStringLiteral("");
}

QString ClientInfo::GetJjgsCacheInfo(QList<QueryRow>& rows, QList<RecvField>* columns, qint32 StartIndex,
                                     qint32 ReqLines, qint32& rownum, bool& sucflag)
{
    // Company rows are red when njjbs is 1 and white otherwise, as companyRow takes the colour
    // from GetUIColorFromJjbs.
    buildPage(jjinfos.jjgsinfo, rows, columns, StartIndex, ReqLines, rownum, sucflag, companyRow);
    return QStringLiteral("");
}

QString ClientInfo::GetJjzhCacheInfo(QList<QueryRow>& rows, QList<RecvField>* columns, qint32 StartIndex,
                                     qint32 ReqLines, qint32& rownum, bool& sucflag)
{
    buildPage(jjinfos.jjzhinfo, rows, columns, StartIndex, ReqLines, rownum, sucflag, accountRow);
    return QStringLiteral("");
}

QString ClientInfo::GetJjdmCacheInfo(QList<QueryRow>& rows, QList<RecvField>* columns, qint32 StartIndex,
                                     qint32 ReqLines, qint32& rownum, bool& sucflag)
{
    buildPage(jjinfos.jjdminfo, rows, columns, StartIndex, ReqLines, rownum, sucflag, codeRow);
    return QStringLiteral("");
}

QString ClientInfo::GetLcgsCacheInfo(QList<QueryRow>& rows, QList<RecvField>* columns, qint32 StartIndex,
                                     qint32 ReqLines, qint32& rownum, bool& sucflag)
{
    // Wealth products sit in a JjInfo just as funds do, so the same row makers serve both; a
    // change to companyRow, accountRow or codeRow alters the fund and the wealth-product tables
    // together.
    buildPage(lcinfos.jjgsinfo, rows, columns, StartIndex, ReqLines, rownum, sucflag, companyRow);
    return QStringLiteral("");
}

QString ClientInfo::GetLczhCacheInfo(QList<QueryRow>& rows, QList<RecvField>* columns, qint32 StartIndex,
                                     qint32 ReqLines, qint32& rownum, bool& sucflag)
{
    buildPage(lcinfos.jjzhinfo, rows, columns, StartIndex, ReqLines, rownum, sucflag, accountRow);
    return QStringLiteral("");
}

QString ClientInfo::GetLcdmCacheInfo(QList<QueryRow>& rows, QList<RecvField>* columns, qint32 StartIndex,
                                     qint32 ReqLines, qint32& rownum, bool& sucflag)
{
    // Reads lcinfos, where GetJjdmCacheInfo reads jjinfos; the source list is the only difference
    // between the two.
    buildPage(lcinfos.jjdminfo, rows, columns, StartIndex, ReqLines, rownum, sucflag, codeRow);
    return QStringLiteral("");
}
