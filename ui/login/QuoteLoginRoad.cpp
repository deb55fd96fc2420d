/*
 * Runs the quote login as a chain in which each answer sends the next request, so one request is
 * out at a time. The site search reports through DoAfterFindHqBest, and later answers come to
 * OnReceiveData, which picks the step by function number. Answers are written into the shared hub,
 * while m_running and the two announced totals belong to the road. finished() ends a run, with
 * success or through fail().
 */
#include "ui/login/QuoteLoginRoad.h"

#include "client/protocol/EComm.h"

#include <algorithm>
#include <cstdint>

QuoteLoginRoad::QuoteLoginRoad(EGetData& hub, QObject* parent) : QObject(parent), m_hub(hub)
{
    if (m_hub.g_pEComm)
        m_windIndex = m_hub.g_pEComm->areceiver()->SetWinobjs(this);
}

QuoteLoginRoad::~QuoteLoginRoad()
{
    // The hub keeps a plain pointer, so it is cleared here, but only while it still names this
    // object; another delegate set since then stays.
    if (m_hub.myjyasyncdelegate == this)
        m_hub.myjyasyncdelegate = nullptr;
}

void QuoteLoginRoad::start()
{
    // Both are set before the search begins, because DoAfterFindHqBest does nothing while
    // m_running is false.
    m_running = true;
    m_hub.myjyasyncdelegate = this;
    emit step(QStringLiteral("测速: 寻找最快的行情主站"));
    m_hub.FindFastedHqSite();
}

void QuoteLoginRoad::DoAfterFindHqBest()
{
    if (!m_running)
        return;
    const std::optional<TradeSite> site = m_hub.GetHqLoginSite(true);
    if (!site) {
        fail(QStringLiteral("没有可用的行情主站"));
        return;
    }
    emit step(QStringLiteral("行情主站 %1 %2:%3").arg(site->sname, site->ip).arg(site->nport));
    const QByteArray body = EGetData::getHostBaseDataReqEx();
    m_hub.g_pEComm->AsyncSendData(body, qint32(body.size()), m_windIndex, BaseData);
}

// With szStockNum 1200 and pages announcing 500, 500 and 200, the offsets asked for are 0, 500 and
// 1000; the next call finds 1200 and moves on to Shanghai.
void QuoteLoginRoad::requestNextPage()
{
    // A market is complete once the pages have announced at least the count of the base data; the offset
    // asked for is then below that count, which is 16 bits.
    if (m_szAnnounced < m_hub.szStockNum) {
        const QByteArray body = EGetData::getAllStockChainReq(0, qint32(m_szAnnounced), kPageSize);
        m_hub.g_pEComm->AsyncSendData(body, qint32(body.size()), m_windIndex, CodePage);
        return;
    }
    if (m_shAnnounced < m_hub.shStockNum) {
        const QByteArray body = EGetData::getAllStockChainReq(1, qint32(m_shAnnounced), kPageSize);
        m_hub.g_pEComm->AsyncSendData(body, qint32(body.size()), m_windIndex, CodePage);
        return;
    }
    emit step(QStringLiteral("代码表: 深圳 %1 只, 上海 %2 只").arg(m_hub.szStockArray.size()).arg(m_hub.shStockArray.size()));
    m_hub.gpdmlInfo.szGPArray = m_hub.szStockArray;
    m_hub.gpdmlInfo.shGPArray = m_hub.shStockArray;
    if (m_hub.clientinfos && m_hub.clientinfos->caches)
        m_hub.clientinfos->caches->SaveGpdml(&m_hub.gpdmlInfo);
    m_hub.initStockChainFlag = true;
    const QByteArray body = EGetData::getSoftVerReq();
    m_hub.g_pEComm->AsyncSendData(body, qint32(body.size()), m_windIndex, Version);
}

void QuoteLoginRoad::OnReceiveData(qint32 funcId, qint32 reqIndex, const HqResultData& result)
{
    if (!m_running)
        return;
    if (result.resultStat <= 0) {
        fail(QStringLiteral("行情服务器没有应答 (请求 %1)").arg(reqIndex));
        return;
    }
    switch (funcId) {
    case 4200:
        m_hub.getHostBaseDataAnsEx(result);
        m_szAnnounced = 0;
        m_shAnnounced = 0;
        emit step(QStringLiteral("主站日期 %1, 代码数: 深圳 %2, 上海 %3")
                      .arg(m_hub.sysYMD)
                      .arg(m_hub.szStockNum)
                      .arg(m_hub.shStockNum));
        requestNextPage();
        break;
    case 4210: {
        // The market is worked out from the Shenzhen total as it stood when the page was
        // requested, so this must be read before the total grows below.
        const bool shenzhen = m_szAnnounced < m_hub.szStockNum;
        const qsizetype codesBefore = m_hub.szStockArray.size() + m_hub.shStockArray.size();
        const qint32 count = m_hub.getAllStockChainAsn(result);
        if (count <= 0 || m_hub.szStockArray.size() + m_hub.shStockArray.size() == codesBefore) {
            // A page that brings no codes would be asked for again and again.
            fail(QStringLiteral("代码表下载失败"));
            return;
        }
        qint64& announced = shenzhen ? m_szAnnounced : m_shAnnounced;
        announced += count;
        // The hub's counters are 16 bits: they hold the total up to the count announced, which ends the market.
        (shenzhen ? m_hub.szStockRec : m_hub.shStockRec) = qint16(std::min<qint64>(announced, INT16_MAX));
        requestNextPage();
        break;
    }
    case 4622:
        EGetData::getSoftVerAns(result, m_version);
        m_running = false;
        emit step(QStringLiteral("版本 %1.%2").arg(m_version.value(QStringLiteral("MAJORVER")),
                                                  m_version.value(QStringLiteral("MINORVER"))));
        if (m_version.value(QStringLiteral("QUITFLAG")).toInt() != 0)
            emit finished(false, QStringLiteral("版本过低, 请升级"));
        else
            emit finished(true, QStringLiteral("行情登录完成"));
        break;
    default:
        break;
    }
}

void QuoteLoginRoad::fail(const QString& message)
{
    // Cleared before the signal, so a directly connected slot may call start() again without its
    // new run being switched off.
    m_running = false;
    emit finished(false, message);
}
