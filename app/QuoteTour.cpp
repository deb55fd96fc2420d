/*
 * Runs a two-step query against the quote server and reports it as text lines. start() asks for
 * the ranking list; its answer arrives in OnReceiveData, which prints the rows and requests the
 * company sections of the first stock. The answer to that prints the section titles and ends with
 * finished(true), while a failed result at either step ends with finished(false).
 */
#include "app/QuoteTour.h"

#include "client/protocol/EComm.h"

namespace {

// The list page: 沪深A股 (category 6) by 涨幅 (column type 14), highest first.
constexpr qint32 kCategory = 6;
constexpr qint32 kRiseColumn = 14;
constexpr qint32 kRows = 5;

QString price(float value)
{
    return QString::number(double(value), 'f', 2);
}

} // namespace

QuoteTour::QuoteTour(EGetData& hub, QObject* parent) : QObject(parent), m_hub(hub)
{
    // The index returned here goes out with both requests, so registration has to come before
    // start().
    m_windIndex = m_hub.g_pEComm->areceiver()->SetWinobjs(this);
}

void QuoteTour::start()
{
    const QByteArray body = EGetData::getMultiCurrStockDataReqEx(kCategory, kRiseColumn, 0, kRows, 1);
    m_hub.g_pEComm->AsyncSendData(body, qint32(body.size()), m_windIndex, 1);
}

void QuoteTour::OnReceiveData(qint32 funcId, qint32, const HqResultData& result)
{
    // Tested before funcId, so it covers both steps.
    if (result.resultStat <= 0) {
        emit line(QStringLiteral("行情服务器没有应答"));
        emit finished(false);
        return;
    }
    if (funcId == 4652 || funcId == 4651) {
        QList<SinHqInfo> list;
        qint32 total = 0;
        m_hub.getCombHQAnsNew(list, total, result);
        emit line(QStringLiteral("沪深A股 涨幅排名 (共 %1 只):").arg(total));
        for (const SinHqInfo& hq : list) {
            // The multi-argument arg() substitutes in one pass, so a percent sign inside a name is
            // not taken for a placeholder.
            emit line(QStringLiteral("  %1 %2  现价 %3  涨幅 %4%")
                          .arg(hq.gpcode, EGetData::textUpToZero(hq.gpname), price(hq.nowP), price(hq.zaf)));
        }
        // An empty list does not stop the tour: the second step then uses 600000 with setcode 1.
        const QString code = list.isEmpty() ? QStringLiteral("600000") : list.first().gpcode;
        const qint32 setcode = list.isEmpty() ? 1 : list.first().setcode;
        // first() needs a non-empty list, hence the checks on both price lists; value(0) yields a
        // default when a volume is absent.
        if (!list.isEmpty() && !list.first().buyP.isEmpty() && !list.first().sellP.isEmpty()) {
            const SinHqInfo& top = list.first();
            emit line(QStringLiteral("  %1 买一 %2 (%3)  卖一 %4 (%5)")
                          .arg(top.gpcode, top.buyP.first(), top.buyV.value(0), top.sellP.first(),
                               top.sellV.value(0)));
        }
        // Kept for the second answer, whose line is labelled with this code.
        m_code = code;
        const QByteArray body = EGetData::getF10CFGReq_ALL(code, setcode);
        m_hub.g_pEComm->AsyncSendData(body, qint32(body.size()), m_windIndex, 2);
        return;
    }
    if (funcId == 4211) {
        QList<F10Title_Unit> sections;
        EGetData::getF10CFGAsn_ALL(result, sections);
        QStringList titles;
        for (const F10Title_Unit& section : sections)
            titles << section.sTitle;
        emit line(QStringLiteral("%1 公司资料: %2").arg(m_code, titles.join(QStringLiteral(" | "))));
        emit finished(true);
    }
}
