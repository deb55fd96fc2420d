// The cancel grid's stock cancels: choosing and confirming, one request at a time over the orders the batch was
// confirmed for, the replies, the batch's summary and the fresh query after it.

#include "ui/trade/ETradeWTCancelView.h"

#include "client/protocol/EGetData.h"
#include "client/trade/ParseRecv.h"
#include "platform/AlertService.h"
#include "ui/trade/myTableView2.h"

#include <QItemSelectionModel>
#include <QTimer>

namespace {

const QString kCallAuctionTip = QStringLiteral("\r\r温馨提示：如属于集合竞价时段或委托已成交，\r交易所将不允许撤单");
// A cancel whose answer never came, or came and cannot be read, may or may not have been done: the orders are
// queried again.
const QString kUnknownOutcome = QStringLiteral("撤单结果未知,已重新查询当日委托,请核对!");
const char kLateCancelAnswer[] = "此前结果未知的撤单已有应答:\r%1";

QString failed(const QString& reason)
{
    return QStringLiteral("撤单失败!\r\r证券系统返回的原因:\r%1").arg(reason);
}

// The trade client's reason for a cancel it did not send, without the status it appends for diagnosis: a batch
// names one reason for the cancels it could not send.
QString notSentReason(const ParseRecv& answer)
{
    const qsizetype status = answer.psErrorData.indexOf(QStringLiteral("状态码"));
    return (status < 0 ? answer.psErrorData : answer.psErrorData.left(status)).trimmed();
}

} // namespace

void ETradeWTCancelView::confirm(const QString& message, const QString& text)
{
    platform::AlertChoice alert;
    alert.message = message;
    alert.defaultButton = QStringLiteral("确定");
    alert.alternateButton = QStringLiteral("取消");
    alert.informativeText = text;
    handleResult(platform::showAlertChoice(alert));
}

ETradeWTCancelView::CancelOrder ETradeWTCancelView::orderOf(const QStringList& row) const
{
    return {cell(row, m_gpcodeindex), cell(row, m_wtbhindex),  cell(row, m_scflagindex),
            cell(row, m_nzhlbindex),  cell(row, m_ngddmindex), cell(row, m_bsflagindex)};
}

qint32 ETradeWTCancelView::cancelIndex(qint32 ordinary) const
{
    if (tag != kAfterHoursTag)
        return ordinary;
    switch (ordinary) {
    case 8: return 140;
    case 95: return 141;
    case 55: return 139;
    default: return ordinary;
    }
}

void ETradeWTCancelView::myWtCancel()
{
    const QList<qint32> rows = selectedRows();
    if (rows.isEmpty() || rows.first() >= showDataArray.size()) {
        platform::AlertChoice hint;
        hint.message = QStringLiteral("撤单确认");
        hint.defaultButton = QStringLiteral("确定");
        hint.informativeText = QStringLiteral(
            "请选择您要撤销的交易单,用Command或者Shift键可以选中多条一起撤销！\r您可以在此页面双击记录进行撤单，"
            "也可以在当日委托查询界面双击记录进行撤单!");
        platform::showAlertChoice(hint);
        return;
    }
    m_ncdflag = 2;
    const QStringList row = showDataArray[rows.first()].cells;
    m_singleRow = row;
    m_bsinglerow = true;
    m_batch.clear();
    QString text;
    switch (const qint32 q = GetQueryindexFromTag()) {
    case 12:
        if (row.size() >= 14 && row[13] == QStringLiteral("已撤单")) {
            platform::showAlert(QStringLiteral("该记录不允许撤单!"));
            return;
        }
        [[fallthrough]];
    case 7: case 120: case 138:
        if (rows.size() > 1 && q != 12) {
            m_ncdflag = 5;
            multiSelectCount = qint32(rows.size());
            for (const qint32 r : rows)
                if (r < showDataArray.size())
                    m_batch.append(orderOf(showDataArray[r].cells));
            text = QStringLiteral("共有%1笔委托需要撤单,请确认").arg(multiSelectCount);
        } else {
            text = QStringLiteral("请确认以下信息:\r\r操作类别:   股票撤单\r买卖方向:   %1\r%2代码:   %3\r%2名称:   "
                                  "%4\r合同编号:   %5\r")
                       .arg(cell(row, m_nywmcindex), GetCdTitlestr(), cell(row, m_gpcodeindex),
                            cell(row, m_nnameindex), cell(row, m_wtbhindex));
        }
        break;
    case 27: case 87: case 76:
        text = fundConfirmText(row);
        break;
    case 84: case 85:
        text = planConfirmText(row);
        break;
    default:
        break;
    }
    confirm(QStringLiteral("撤单确认"), text);
}

void ETradeWTCancelView::handleResult(qint32 answer)
{
    // Declined, or answered once the trade screen has locked (the idle lock came while the question was up): no
    // cancel goes out, and the next cancel or batch can be asked.
    if (answer != 1 || (eGetData && eGetData->IsJyLocking())) {
        m_ncdflag = 0;
        return;
    }
    if (eGetData && eGetData->clientinfos)
        eGetData->clientinfos->jyhasoper();
    startanimate();
    m_bcancelrunning = true;
    QTimer::singleShot(0, this, [this] { DoWtCancel(); });
}

bool ETradeWTCancelView::qualifies(const QStringList& row, qint32 mode) const
{
    if (m_bsflagindex < 0 || m_bsflagindex >= row.size())
        return false;
    switch (mode) {
    case 1: return true;
    case 3: return row[m_bsflagindex].toInt() == 0;
    case 4: return row[m_bsflagindex].toInt() == 1;
    default: return false;
    }
}

void ETradeWTCancelView::startBatch(qint32 mode)
{
    if (m_ncdflag != 0)
        return;
    m_ncdflag = mode;
    m_bsinglerow = false;
    m_batch.clear();
    bool skipped = false;
    for (const QueryRow& row : showDataArray) {
        if (qualifies(row.cells, mode))
            m_batch.append(orderOf(row.cells));
        skipped = skipped || m_bsflagindex < 0 || m_bsflagindex >= row.cells.size();
    }
    m_bskipped = skipped;
    const QString text = mode == 1   ? QStringLiteral("你确定要撤掉本页显示的全部委托吗?")
                         : mode == 3 ? QStringLiteral("你确定要撤掉本页显示的全部买入委托吗?")
                                     : QStringLiteral("你确定要撤掉本页显示的全部卖出委托吗?");
    confirm(QStringLiteral("提示"), text);
}

void ETradeWTCancelView::OnWtCancelAll()
{
    startBatch(1);
}

void ETradeWTCancelView::DoCancelBuy()
{
    startBatch(3);
}

void ETradeWTCancelView::DoCancelSell()
{
    startBatch(4);
}

void ETradeWTCancelView::sendCancel(qint32 ordinary, const CancelOrder& order)
{
    if (!eGetData)
        return;
    eGetData->sendTradeWTData(qint16(cancelIndex(ordinary)), qint16(tradeindex), session(), order.code,
                              order.number, order.market, order.accountType, order.holder, order.side);
}

void ETradeWTCancelView::finishCancel()
{
    m_bcancelrunning = false;
    stopanimate();
}

void ETradeWTCancelView::DoWtCancel()
{
    const bool skipped = m_bskipped;
    m_ntotal = 0;
    m_nsuc = 0;
    m_nfail = 0;
    m_nunknown = 0;
    m_nnotsent = 0;
    m_notSentReason.clear();
    m_ncurindex = 0;
    m_errinfo.clear(); // a batch gives its own reason, never an earlier batch's
    if (isFundKind()) {
        DoFundCancel();
        return;
    }
    switch (m_ncdflag) {
    case 2: {
        // The order confirmed must still be on show; a refreshed grid without it sends nothing.
        const CancelOrder order = orderOf(m_singleRow);
        const bool shown = m_bsinglerow && std::any_of(showDataArray.begin(), showDataArray.end(), [&](const QueryRow& r) {
            return orderOf(r.cells).number == order.number && orderOf(r.cells).code == order.code;
        });
        if (!shown) {
            m_ncdflag = 0;
            finishCancel();
            return;
        }
        sendCancel(8, order);
        return;
    }
    case 5:
        if (m_batch.isEmpty()) {
            m_ncdflag = 0;
            finishCancel();
            return;
        }
        m_ntotal = 1;
        sendCancel(95, m_batch.first());
        return;
    case 1: case 3: case 4:
        if (m_batch.isEmpty()) {
            m_ncdflag = 0;
            platform::showAlert(QStringLiteral("未找到对应类型的委托单!"));
            finishCancel();
            return;
        }
        if (skipped)
            m_errinfo = QStringLiteral("未找到委托单!");
        m_ntotal = 1;
        sendCancel(55, m_batch.first());
        return;
    default:
        finishCancel();
        return;
    }
}

void ETradeWTCancelView::deselectOrder(const CancelOrder& order)
{
    for (qsizetype r = 0; r < showDataArray.size(); ++r) {
        const CancelOrder shown = orderOf(showDataArray[r].cells);
        if (shown.number == order.number && shown.code == order.code) {
            m_ncurindex = qint32(r);
            myTableView->selectionModel()->select(myTableView->model()->index(int(r), 0),
                                                  QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
            return;
        }
    }
}

void ETradeWTCancelView::onBatchReply(ParseRecv* parser)
{
    if (!m_bcancelrunning || m_ntotal <= 0 || m_ntotal > m_batch.size())
        return; // no batch is waiting for this answer
    // Each cancel counts as what became of it: done, refused by the server, of unknown outcome (written, and no
    // answer or none that can be read), or not sent, which the trade client knows.
    if (parser->bsucflag) {
        ++m_nsuc;
    } else if (parser->outcomeUnknown()) {
        ++m_nunknown;
    } else if (parser->notSent()) {
        if (m_nnotsent++ == 0)
            m_notSentReason = notSentReason(*parser);
    } else {
        ++m_nfail;
        if (parser->btipflag)
            m_errinfo = parser->psErrorData;
    }
    deselectOrder(m_batch[m_ntotal - 1]);
    if (m_ntotal < m_batch.size()) {
        sendCancel(m_ncdflag == 5 ? 95 : 55, m_batch[m_ntotal]);
        ++m_ntotal;
        return;
    }
    endBatch();
}

void ETradeWTCancelView::endBatch()
{
    m_ncdflag = 0;
    const qint32 f = firm();
    QString text;
    // What the server answered first, then the cancels whose outcome is unknown, then those that never left.
    if (m_nsuc + m_nfail == 0) {
        // The server answered none: the lines below say it all.
    } else if (f == 16) {
        text = m_nfail == 0         ? QStringLiteral("您的申请已提交!")
               : m_nsuc == 0        ? QStringLiteral("您的申请处理失败,原因是:\r%1").arg(m_errinfo)
                                    : QStringLiteral("您的申请已提交,部分申请处理失败,原因是:\r%1").arg(m_errinfo);
    } else if (m_nfail == 0) {
        text = f == 51 ? QStringLiteral("撤单已提交!") + kCallAuctionTip : QStringLiteral("撤单已提交!");
    } else if (f == 40 || m_nsuc == 0) {
        text = failed(m_errinfo);
    } else if (f == 51) {
        text = QStringLiteral("撤单已提交!\r\r证券系统返回的原因:\r%1").arg(m_errinfo) + kCallAuctionTip;
    } else {
        text = QStringLiteral("撤单已提交!\r\r证券系统返回的原因:\r%1").arg(m_errinfo);
    }
    const auto add = [&text](const QString& more) {
        text += (text.isEmpty() ? QString() : QStringLiteral("\r\r")) + more;
    };
    if (m_nunknown > 0)
        add(kUnknownOutcome);
    if (m_nnotsent > 0)
        add(QStringLiteral("%1笔撤单未发送:\r%2").arg(m_nnotsent).arg(m_notSentReason));
    platform::showAlert(text);
    finishCancel();
    if (m_nunknown > 0)
        refreshFollowingUnknown();
    else if (m_nsuc > 0)
        refreshQuietly();
}

void ETradeWTCancelView::onLateCancelAnswer(qint32 reqIndex, ParseRecv* parser)
{
    // The cancel was told unknown and finished (or its batch went on): its answer is shown as its own, and the
    // orders are asked again to show what it did.
    if (reqIndex == 93) {
        platform::showAlert(
            QStringLiteral("此前结果未知的%1已有应答:\r%2").arg(planOperationName(), planAnswerText(*parser)));
        if (parser->bsucflag && IsCanQueryOther())
            refreshQuietly();
        return;
    }
    const bool single = reqIndex == 8 || reqIndex == 140 || reqIndex == 54;
    const QString text = single ? singleAnswerText(reqIndex, *parser)
                         : parser->bsucflag ? QStringLiteral("撤单已提交!")
                                            : failed(parser->psErrorData);
    platform::showAlert(QString::fromUtf8(kLateCancelAnswer).arg(text));
    if (parser->bsucflag && IsCanQueryOther())
        refreshQuietly();
}

void ETradeWTCancelView::onSingleReply(qint32 reqIndex, ParseRecv* parser)
{
    if (!m_bcancelrunning)
        return;
    m_ncdflag = 0;
    const QString text = singleAnswerText(reqIndex, *parser);
    if (!text.isEmpty())
        platform::showAlert(text);
    finishCancel();
    if (parser->outcomeUnknown())
        refreshFollowingUnknown();
    else if (parser->bsucflag)
        refreshQuietly();
}

QString ETradeWTCancelView::singleAnswerText(qint32 reqIndex, const ParseRecv& answer) const
{
    const ParseRecv* parser = &answer;
    const qint32 f = firm();
    const bool weak = eGetData && eGetData->clientinfos && eGetData->clientinfos->tradeccf.bweaktip;
    const QString& reason = parser->psErrorData;
    QString text;
    if (parser->bsucflag) {
        text = reqIndex == 8 && f == 16   ? QStringLiteral("您的申请已提交!")
               : reqIndex == 8 && f == 51 ? QStringLiteral("撤单已提交!") + kCallAuctionTip
                                          : QStringLiteral("撤单已提交!");
    } else if (parser->outcomeUnknown()) {
        text = kUnknownOutcome;
    } else if (parser->notSent()) {
        text = QStringLiteral("撤单未发送:\r%1").arg(reason);
    } else if (parser->btipflag) {
        if (f == 16)
            text = QStringLiteral("您的申请处理失败,原因是:\r%1").arg(reason);
        else if (f == 40 && reqIndex == 54)
            text = QStringLiteral("基金撤单请求处理失败!\r\r证券系统返回的原因是:\r%1").arg(reason);
        else if (reqIndex == 54 && !weak)
            text = QStringLiteral("错误种类:%1 错误代码:%2 错误信息:%3")
                       .arg(parser->psErrorSign, parser->psErrorNum, reason);
        else if (reqIndex == 8 && f == 51)
            text = failed(reason) + kCallAuctionTip;
        else
            text = failed(reason);
    }
    return text;
}
