// The query grid's columns (from the answer, or the fixed credit layouts), its sorting and its cells.

#include "ui/trade/ETradeUserInfoView.h"

#include "client/protocol/EGetData.h"
#include "client/trade/ParseRecv.h"
#include "ui/kit/iTableColumnHeaderCell.h"
#include "ui/trade/QueryRowOrder.h"
#include "ui/trade/myTableView2.h"

#include <QTimer>

namespace {

// A credit layout: the query it sends and its column titles.
struct CreditLayout {
    qint32 query = 0;
    QStringList titles;
};

// Types without a case here (4 to 7, for instance) give nullopt, which XYCXTitle takes as nothing
// to send. Types 2 and 3 share their titles and differ only in the query, 106 against 109.
std::optional<CreditLayout> creditLayout(qint32 tradeType)
{
    auto list = [](std::initializer_list<const char*> titles) {
        QStringList out;
        for (const char* t : titles)
            out.append(QString::fromUtf8(t));
        return out;
    };
    switch (tradeType) {
    case 2: return CreditLayout{106, list({"证券代码", "证券名称", "交易所名称"})};
    case 3: return CreditLayout{109, list({"证券代码", "证券名称", "交易所名称"})};
    case 8:
        return CreditLayout{111, list({"证券代码", "证券名称", "股份余额", "可用股份", "股东代码", "对方席位",
                                       "资金账号", "交易所名称"})};
    case 9:
        // Three name and value pairs kept apart by two "--" columns. With creditWidth that makes 6
        // * 130 + 2 * 70 = 920.
        return CreditLayout{102, list({"信用资产信息", "数值", "--", "融资信息", "数值", "--", "融券信息", "数值"})};
    case 10:
        return CreditLayout{105, list({"资金账号", "币种", "总资产", "总负债", "融资负债", "融券市值", "可用资金",
                                       "负债比例"})};
    case 11: return CreditLayout{121, list({"序号", "信用上限", "融资保证金比例", "融券保证金比例", "担保比例"})};
    case 12:
        return CreditLayout{103, list({"开仓日期", "归还截止日", "证券代码", "证券名称", "合约类型", "未还数量",
                                       "未还本金", "未还数量", "未还利息", "合约状态", "合约性质", "合约年利率",
                                       "合约编号", "展期次数", "展期状态"})};
    case 13:
        return CreditLayout{104, list({"资金账号", "币种", "委托编号", "证券代码", "证券名称", "委托日期",
                                       "交易所名称", "委托数量", "成交数量", "委托金额", "委托冻结金额", "成交金额",
                                       "清算金额", "合约状态", "负载截止日期", "原始的负债截止日期", "应偿还数量",
                                       "融券负债", "融券本金", "融券其它费合计"})};
    case 14: return CreditLayout{107, list({"交易所名称", "证券代码", "证券名称", "担保品折算率"})};
    case 15:
        return CreditLayout{108, list({"中签日期", "证券代码", "证券名称", "成交价格", "成交数量", "股东代码",
                                       "状态说明"})};
    default: return std::nullopt;
    }
}

// The title is tested before the position, so last counts only for titles not named here. In
// layout 105 the first column gets 130, the second 100 and the last 150, while the last column of
// layout 102 stays at 130 because its title is in the wide list.
qint32 creditWidth(const QString& title, bool last)
{
    static const QStringList wide = {QStringLiteral("数值"), QStringLiteral("融券信息"), QStringLiteral("融资信息"),
                                     QStringLiteral("信用资产信息"), QStringLiteral("资产信息"),
                                     QStringLiteral("资金账号")};
    if (wide.contains(title))
        return 130;
    if (title == QStringLiteral("备注"))
        return 120;
    if (title == QStringLiteral("--"))
        return 70;
    return last ? 150 : 100;
}

} // namespace

void ETradeUserInfoView::removeAllColumns()
{
    // The model reads m_columns through the view, so the list changes first and the reset then
    // makes the table read it again.
    m_columns.clear();
    m_model->reset();
}

// Appends one column at the right end. A currency column gets 10 more than the width asked for, so
// 100 becomes 110.
void ETradeUserInfoView::addColumn(const QString& identifier, const QString& title, qint32 width, qint32 coltype,
                                   qint32 colindex)
{
    Column c{MyNSTableColumn(identifier, tableHeadView, int(m_columns.size())), title,
             title == QStringLiteral("币种") ? width + 10 : width};
    c.column.ncoltype = coltype;
    c.column.ncolindex = colindex;
    m_columns.append(c);
    m_model->reset();
    // Widths follow the reset because the table learns of the new column only through it, and a
    // width set for a column it does not know yet is lost.
    for (qsizetype i = 0; i < m_columns.size(); ++i)
        myTableView->setColumnWidth(int(i), m_columns[i].width);
}

// Rebuilds the columns for the current trade type. Query 134 or 211 takes them from the answer
// whatever the type is, and so do the listed types, 15 included although it also lies within 2 to
// 19. The other types from 2 to 19 use a fixed layout, and that branch sends a query as well. With
// neither, as for type 22, the grid is left without columns.
void ETradeUserInfoView::initGridFrame(const ParseRecv& parse)
{
    removeAllColumns();
    m_zqdmindex = parse.getKivIdIndex(140);
    const qint32 type = eGetData ? eGetData->tradeType : 0;
    const qint32 n = GetQueryindexFromTag(tag);
    static const QList<qint32> answerColumns = {0, 1, 15, 20, 21, 23, 24, 27, 28};
    if (answerColumns.contains(type) || n == 134 || n == 211) {
        qint32 k = 0;
        for (const RecvField& field : parse.sFieldColstr) {
            // k counts visible fields only: with the second of three fields hidden, the first and
            // third become columns 0 and 1.
            if (!field.m_bvisible)
                continue;
            addColumn(QString::number(k), field.m_sFieldName, field.maxwidth, field.m_cFieldType, k);
            ++k;
        }
    } else if (type >= 2 && type <= 19) {
        XYCXTitle();
    }
    if (n == 123)
        sendXGSGZDKS();
}

void ETradeUserInfoView::XYCXTitle()
{
    removeAllColumns();
    const std::optional<CreditLayout> layout = creditLayout(eGetData ? eGetData->tradeType : 0);
    if (!layout) {
        // Nothing goes out, so nothing will answer: the grid must not stay busy.
        stopanimate();
        return;
    }
    // Columns are appended directly instead of through addColumn, so the model resets once for the
    // whole layout and creditWidth alone decides the widths.
    for (qsizetype i = 0; i < layout->titles.size(); ++i) {
        Column c{MyNSTableColumn(QString::number(i), tableHeadView, int(i)), layout->titles[i],
                 creditWidth(layout->titles[i], i + 1 == layout->titles.size())};
        c.column.ncolindex = qint32(i);
        m_columns.append(c);
    }
    m_model->reset();
    for (qsizetype i = 0; i < m_columns.size(); ++i)
        myTableView->setColumnWidth(int(i), m_columns[i].width);
    // eGetData cannot be null here: without it the type reads as 0, which has no layout, and the
    // method has returned above.
    if (eGetData->tradeType == 8)
        eGetData->inputSave.wtfs = QStringLiteral("7");
    awaitAnswer(sendPage(layout->query, layout->query + kFirstPage, kFirstPageTotal, QString()));
}

// Leaves the grid without columns unless number is 100 and the client's m_bxyjyflag is set.
void ETradeUserInfoView::OtherTitle(qint32 number)
{
    removeAllColumns();
    const bool credit = eGetData && eGetData->clientinfos && eGetData->clientinfos->m_bxyjyflag;
    if (number != 100 || !credit)
        return;
    const QStringList titles = {QStringLiteral("可申购额度(股)"), QStringLiteral("市场"), QStringLiteral("股东代码"),
                                QStringLiteral("股东姓名")};
    for (qsizetype i = 0; i < titles.size(); ++i)
        addColumn(QString::number(i), titles[i], i + 1 == titles.size() ? 150 : 100, 0, qint32(i));
}

// Adds to whatever columns the grid already holds, with colindex starting at 0 again, so a caller
// that wants just these four clears the grid first. Both arguments are ignored, and only the
// fourth column gets type 1.
void ETradeUserInfoView::TitleIPOSGED(qint32, const ParseRecv*)
{
    const QStringList titles = {QStringLiteral("市场"), QStringLiteral("股东代码"), QStringLiteral("股东姓名"),
                                QStringLiteral("可申购额度(股)")};
    for (qsizetype i = 0; i < titles.size(); ++i)
        addColumn(QString::number(i), titles[i], 120, i == 3 ? 1 : 0, qint32(i));
}

void ETradeUserInfoView::tableViewDidClickTableColumn(qint32 section)
{
    if (m_bclickcolflag || section < 0 || section >= m_columns.size())
        return;
    // Further header clicks are dropped from here until ResortData clears the flag, so one click's
    // sort finishes before the next changes the sort state. With this as the timer's context, a
    // view destroyed in the meantime is not called.
    m_bclickcolflag = true;
    clickTradeGridColumn(m_columns, section, m_nsortcol, m_nsorttype);
    QTimer::singleShot(21, this, [this] { ResortData(); });
}

void ETradeUserInfoView::ResortData()
{
    SortDataArray();
    reloadData();
    m_bclickcolflag = false;
}

// Sorts from rawDataArray into showDataArray and leaves the raw rows in their order, which is how
// sort type 0 can bring that order back. Type 1 sorts with direction 1, any other non-zero type
// with -1.
void ETradeUserInfoView::SortDataArray()
{
    if (m_nsorttype == 0) {
        showDataArray = rawDataArray;
        return;
    }
    s_sortColumn = m_nsortcol;
    showDataArray = sortedQueryRows(rawDataArray, s_sortColumn, m_nsorttype == 1 ? 1 : -1);
}

QString ETradeUserInfoView::objectValue(qint32 section, qint32 row) const
{
    // row is a position in the sorted showDataArray, not in rawDataArray.
    return tradeGridCell(m_columns, showDataArray, section, row);
}

QColor ETradeUserInfoView::rowColor(qint32 row) const
{
    if (row < 0 || row >= showDataArray.size())
        return Qt::black;
    const QColor c = showDataArray[row].color;
    // White counts as no colour: a white row and one without a valid colour are both drawn black,
    // any other colour is kept.
    return !c.isValid() || c == QColor(Qt::white) ? QColor(Qt::black) : c;
}
