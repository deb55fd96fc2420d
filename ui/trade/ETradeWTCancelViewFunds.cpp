// The cancel grid's fund, wealth-product and plan cancels: their confirmation texts, their requests and the
// answer to a plan cancel.

#include "ui/trade/ETradeWTCancelView.h"

#include "client/protocol/EGetData.h"
#include "client/trade/ParseRecv.h"
#include "platform/AlertService.h"

// Words the question for a fund, wealth-product or plan cancel, sends the confirmed cancel and
// tells the trader what became of a plan cancel. myWtCancel stores the chosen row in m_singleRow
// and shows the text from fundConfirmText or planConfirmText. After a yes, handleResult sets
// m_bcancelrunning and DoWtCancel hands fund kinds to DoFundCancel, which reads that stored row
// and not the grid. onPlanReply takes an answer only while m_bcancelrunning is set, then ends the
// wait and queries again where the plans may have changed.
QString ETradeWTCancelView::fundConfirmText(const QStringList& row) const
{
    const QString kind = GetCdTitlestr();
    const QString text =
        GetQueryindexFromTag() == 76
            ? QStringLiteral("请确认以下信息:\r\r操作类别: 理财撤单\r买卖方向: %1\r%2代码: %3\r%2名称: %4\r合同编号: "
                             "%5\r\r\r\r\r\r\r\r\r")
            : QStringLiteral("请确认以下信息:\r\r操作类别: 基金撤单\r买卖方向: %1\r%2代码: %3\r%2名称: %4\r合同编号: %5\r");
    // All five values go into one arg call, so a percent sign followed by a digit inside a fund
    // name is not taken for a placeholder. %2 stands twice in the text, and kind fills both
    // places.
    return text.arg(cell(row, m_nywmcindex), kind, cell(row, m_jjcodeindex), cell(row, m_nnameindex),
                    cell(row, m_wtbhindex));
}

// The day cell means different things by period: under period 0 it is a day number, so 15 gives
// "15号"; under period 3 it is a weekday from 1 to 5. Other periods, and weekdays outside that
// range, give an empty text.
QString ETradeWTCancelView::planSendDay(const QStringList& row) const
{
    const qint32 period = cell(row, m_nkkzqbhindex).toInt();
    const qint32 day = cell(row, m_nmykkrqindex).toInt();
    if (period == 0)
        return QStringLiteral("%1号").arg(day);
    // Weekdays count from 1 and the name list from 0, so day 1 reads entry 0 and day 5 reads entry
    // 4.
    if (period == 3 && day >= 1 && day <= 5)
        return m_kkweekarr.value(day - 1);
    return QString();
}

// The m_bjjzndtex setting is asked first and overrides the firm's own wording; the firm number
// decides only when it is off or the client data is absent. planConfirmText, planAnswerText and
// onLateCancelAnswer share these names, so a change here shows in questions and answers alike.
QString ETradeWTCancelView::planOperationName() const
{
    if (eGetData && eGetData->clientinfos && eGetData->clientinfos->tradeccf.m_bjjzndtex)
        return QStringLiteral("新版定时定额撤销");
    switch (firm()) {
    case 18: case 48: return QStringLiteral("新版定时定额撤销");
    case 36: return QStringLiteral("新版定时定投撤销");
    case 76: return QStringLiteral("撤销定时定额");
    case 71: return GetQueryindexFromTag() == 84 ? QStringLiteral("撤销基金定投") : QStringLiteral("撤销李柴定投");
    default: return QStringLiteral("撤销智能定投");
    }
}

QString ETradeWTCancelView::planConfirmText(const QStringList& row) const
{
    const bool fund = GetQueryindexFromTag() == 84;
    const qint32 period = cell(row, m_nkkzqbhindex).toInt();
    // A period outside 0 to 3 leaves the name blank in the question; the cancel can still be
    // confirmed.
    const QString periodName = period >= 0 && period <= 3 ? m_kkzqarr.value(period) : QString();
    const QString number = cell(row, m_wtbhindex), code = cell(row, m_jjcodeindex), name = cell(row, m_nnameindex),
                  account = cell(row, m_jjzhdmindex);
    const bool newStyle = eGetData && eGetData->clientinfos && eGetData->clientinfos->tradeccf.m_bjjzndtex;
    // The new style has its own shorter text and returns here: it shows neither the amount per
    // period nor the end condition worked out below.
    if (newStyle) {
        const QString text =
            fund ? QStringLiteral("请确认以下信息:\r\r操作类别: 新版定时定额撤销\r合  同  号: %1\r基金代码: %2\r基金名称: "
                                  "%3\r基金账号: %4\r扣款周期: %5\r周期发送日: %6\r\r\r\r\r\r")
                 : QStringLiteral("请确认以下信息:\r\r操作类别: 新版定时定额撤销\r合  同  号: %1\r产品代码: %2\r产品名称: "
                                  "%3\r理财账号: %4\r扣款周期: %5\r周期发送日: %6\r\r\r\r\r\r");
        return text.arg(number, code, name, account, periodName, planSendDay(row));
    }
    const qint32 f = firm();
    // The type picks the end condition: 0 an end date, 1 a number of deductions, 2 a total amount.
    // toInt gives 0 for an empty or non-numeric cell, so such a row takes the date form.
    const qint32 type = cell(row, m_nlxindex).toInt();
    // yyyyMMdd in three parts; a shorter date gives empty parts.
    const auto parts = [](const QString& date) {
        return date.size() < 8 ? QStringList{QString(), QString(), QString()}
                               : QStringList{date.mid(0, 4), date.mid(4, 2), date.mid(6, 2)};
    };
    QString condition;
    if (type == 0) {
        const QStringList start = parts(cell(row, m_nksrqindex)), end = parts(cell(row, m_nzzrqindex));
        const QString form = f == 71 ? QStringLiteral("下一扣款日: %1年%2月%3日\r协议期限: %4年%5月%6日\r")
                                     : QStringLiteral("开始日期: %1年%2月%3日\r结束日期: %4年%5月%6日\r");
        // parts returns three entries even for a short date, so these fixed indexes stay in range
        // and a missing date shows as blanks between the units.
        condition = form.arg(start[0], start[1], start[2], end[0], end[1], end[2]);
    } else if (type == 1) {
        // Types 1 and 2 read the same cell, m_ndqtjindex; only the type tells whether its number
        // is a count or money.
        condition = QStringLiteral("到期次数: %1次\r").arg(cell(row, m_ndqtjindex));
    } else if (type == 2) {
        condition = QStringLiteral("到期金额: %1元\r").arg(cell(row, m_ndqtjindex));
    }
    const QString conditionName = type >= 0 && type <= 2 ? m_qmtjarr.value(type) : QString();
    const QString operation = planOperationName();
    QString amount = cell(row, m_njyjeindex);
    if (amount.isEmpty())
        amount = cell(row, m_noccurjeindex);
    const QString text =
        fund ? QStringLiteral("请确认以下信息:\r\r操作类别: %1\r合同号: %2\r基金代码: %3\r基金名称: %4\r基金账号: "
                              "%5\r扣款周期: %6\r周期发送日: %7\r每期投资金额: %8元\r期满条件: %9\r")
             : QStringLiteral("请确认以下信息:\r\r操作类别: %1\r合同号: %2\r产品代码: %3\r产品名称: %4\r理财账号: "
                              "%5\r扣款周期: %6\r周期发送日: %7\r每期投资金额: %8元\r期满条件: %9\r");
    // Ten values: the condition goes on after the ninth with its own blank lines.
    return text.arg(operation, number, code, name, account, periodName, planSendDay(row), amount, conditionName) +
           condition + QStringLiteral("\r\r\r\r\r\r\r\r");
}

// Sends request 54 for an ordinary fund or wealth-product cancel and 93 for a plan. Values go by
// position, so their order in each call is part of the request.
void ETradeWTCancelView::DoFundCancel()
{
    // Only a single confirmed row can be sent from here. Without one, finishCancel must still run,
    // or the animation and m_bcancelrunning set by handleResult would stay on.
    if (m_ncdflag != 2 || !m_bsinglerow || !eGetData) {
        finishCancel();
        return;
    }
    const QStringList& row = m_singleRow;
    const auto at = [this, &row](qint32 position) { return cell(row, position); };
    if (!planMode()) {
        eGetData->sendTradeWTData(54, qint16(tradeindex), session(), at(m_jjcodeindex), at(m_jjgsdmindex),
                                  at(m_jjzhdmindex), at(m_wtdateindex), at(m_wtnumindex), at(m_wtvalueindex),
                                  at(m_wtbhindex));
        return;
    }
    // The same fallback as in planConfirmText, so the amount sent is the one the question showed;
    // change both together.
    QString amount = at(m_njyjeindex);
    if (amount.isEmpty())
        amount = at(m_noccurjeindex);
    eGetData->sendTradeWTData(93, qint16(tradeindex), session(), at(m_jjcodeindex), at(m_jjgsdmindex),
                              at(m_jjzhdmindex), at(m_wtbhindex), at(m_nlxindex), at(m_nmykkrqindex),
                              at(m_nksrqindex), at(m_nzzrqindex), amount, at(m_nlshindex), at(m_ndqtjindex),
                              at(m_nkkzqbhindex), at(m_nwtrqindex));
}

// Success is tested first, then an unknown outcome, then a cancel that was not sent, then the
// server's refusal. A failure that matches none of them gives an empty text, for which onPlanReply
// shows no alert.
QString ETradeWTCancelView::planAnswerText(const ParseRecv& answer) const
{
    const ParseRecv* parser = &answer;
    const qint32 f = firm();
    QString text;
    if (parser->bsucflag) {
        // The order number is read from field 146 of the first row. It may be empty, and the firms
        // whose text can carry it have a wording without it.
        const QString number = parser->getFieldData(0, 146);
        const bool has = !number.isEmpty();
        if (f == 18 || f == 48)
            text = QStringLiteral("新版定时定额撤销请求已提交");
        else if (f == 26)
            text = has ? QStringLiteral("撤销新版定时定额申请已提交,委托编号为: %1").arg(number)
                       : QStringLiteral("撤销新版定时定额申请已提交");
        else if (f == 71)
            text = has ? QStringLiteral("撤销基金定投已提交,委托编号为: %1").arg(number)
                       : QStringLiteral("撤销基金定投已提交");
        else if (has)
            text = QStringLiteral("撤销智能定投已提交,委托编号为: %1").arg(number);
        else
            text = f == 76 ? QStringLiteral("撤销定时定额已提交") : QStringLiteral("撤销智能定投已提交");
    } else if (parser->outcomeUnknown()) {
        // Written and not answered, or answered unreadably: the server may have cancelled the plan; the plans are
        // asked again.
        text = QStringLiteral("%1结果未知,已重新查询,请核对!").arg(planOperationName());
    } else if (parser->notSent()) {
        text = QStringLiteral("%1未发送:\r%2").arg(planOperationName(), parser->psErrorData);
    } else if (parser->btipflag) {
        const bool weak = eGetData && eGetData->clientinfos && eGetData->clientinfos->tradeccf.bweaktip;
        // With bweaktip on, the trader sees only the server's message; otherwise its kind and code
        // stand before it.
        text = weak ? parser->psErrorData
                    : QStringLiteral("错误种类:%1 错误代码:%2 错误信息:%3")
                          .arg(parser->psErrorSign, parser->psErrorNum, parser->psErrorData);
    }
    return text;
}

void ETradeWTCancelView::onPlanReply(ParseRecv* parser)
{
    if (!m_bcancelrunning)
        return;
    // startBatch does nothing while m_ncdflag is not 0, so every accepted answer, success or not,
    // has to clear it.
    m_ncdflag = 0;
    const QString text = planAnswerText(*parser);
    if (!text.isEmpty())
        platform::showAlert(text);
    finishCancel();
    // An unknown outcome may have changed the plans, so it queries again just as a success does. A
    // refused or unsent cancel leaves the grid as it is.
    if (parser->outcomeUnknown())
        refreshFollowingUnknown();
    else if (parser->bsucflag)
        refreshQuietly();
}
