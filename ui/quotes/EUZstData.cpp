// The single-stock screen's requests and the routing of their replies to the panel, the ticks and the charts.

#include "ui/quotes/EUZst.h"

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "platform/SaturatedCast.h"
#include "ui/charts/DataFxtComponent.h"
#include "ui/charts/DataZstComponent.h"
#include "ui/quotes/DataHqComponent.h"
#include "ui/quotes/DataTickComponent.h"

#include <QTimer>

namespace {

// The snapshot's request indexes for a code asked in any market (-1), beside 10 (opening) and 11 (refresh) for a
// code asked in its market: an answer to them may name a market of its own.
constexpr qint32 kAnyMarketOpen = 20;
constexpr qint32 kAnyMarketRefresh = 21;

qint32 intOf(const QVariantMap& values, const QString& key)
{
    return saturatedCast<qint32>(values.value(key).toString().toDouble());
}

} // namespace

qint32 EUZst::periodIndex() const
{
    return m_fxt->periodIndex;
}

void EUZst::send(const QByteArray& body, qint32 reqIndex)
{
    if (eGetData && eGetData->g_pEComm)
        eGetData->g_pEComm->AsyncSendData(body, qint32(body.size()), windindex, reqIndex);
}

void EUZst::getHqData(const QString& code, qint32 market, bool /*reload: the chart stays drawn until the answer*/)
{
    hideCrosses();
    const bool another = code != gpcode || market != setcode;
    if (showFlag == 2) {
        m_fxt->dataFlag = false;
        m_fxt->m_ReadNum = 0;
        m_fxt->update();
    } else if (showFlag == 1 && another) {
        // A reload of the same stock keeps the chart drawn until its answer replaces it: an answer that fails
        // must not leave it blank.
        m_zst->dataFlag = false;
        m_zst->update();
    }
    if (another) {
        // The previous stock's day goes with it: until the new one's answer the chart shows its grid alone, not
        // the old name, prices and percentages over an empty pane.
        m_zst->m_MinuteData.clear();
        m_zst->update();
        m_hq->setShowFlag(false);
        m_hq->update();
        m_tick->setShowFlag(false);
        m_tick->reloadData();
    }
    gpcode = code;
    setcode = market;
    send(EGetData::getCombHQReq3(gpcode, setcode, 1), setcode == -1 ? kAnyMarketOpen : 10);
}

void EUZst::getRefreshData()
{
    if (reloadFlag) {
        reloadFlag = false;
        getHqData(gpcode, setcode, true);
        return;
    }
    send(EGetData::getCombHQReq3(gpcode, setcode, 1), setcode == -1 ? kAnyMarketRefresh : 11);
}

void EUZst::GetZstFxtHqData()
{
    ResetFrame();
    qint32 flags = 11;
    if (showFlag == 2) {
        m_fxt->moreFxtFlag = false;
        flags = 13;
    } else if (!m_zst->currInfo || m_zst->currInfo->gpcode != gpcode || m_zst->currInfo->setcode != setcode) {
        // Another stock's day goes; the shown stock's stays until its answer replaces it, so that a failed answer
        // leaves the chart and its volume as they were.
        m_zst->haveMineFlag = false;
        m_zst->m_MinuteData.clear();
    }
    if (financeShowFlag)
        flags |= 0x20;
    send(barsRequest(flags), periodIndex() * 100 + 1);
}

void EUZst::GetZstFxtHqData2()
{
    if (setcode > 0)
        ResetFrame();
    send(EGetData::getCombDataReq(gpcode, setcode, 9, periodIndex(), 1, m_fxt->m_ReadNum, m_fxt->m_PerReadNum, -1,
                                  m_tick->showNum),
         periodIndex() * 100 + 4);
}

QByteArray EUZst::barsRequest(qint32 flags) const
{
    return EGetData::getCombDataReqEx(gpcode, setcode, flags, periodIndex(), 1, m_fxt->m_ReadNum,
                                      m_fxt->m_PerReadNum, -1, m_tick->showNum, m_fxt->fqFlag, 0);
}

void EUZst::changeFXTPara()
{
    hideFxtCross();
    m_fxt->moreFxtFlag = false;
    m_barsCode = gpcode;
    send(barsRequest(4), periodIndex() * 100 + 2);
}

void EUZst::getMoreFXTData()
{
    m_fxt->moreFxtFlag = true;
    m_barsCode = gpcode;
    send(barsRequest(4), periodIndex() * 100 + 3);
}

void EUZst::OnReceiveData(qint32 funcId, qint32 reqIndex, const HqResultData& result)
{
    // A failed reply changes nothing; the next refresh asks again.
    if (result.resultStat <= 0 || !eGetData)
        return;
    switch (funcId) {
    case 4651: onSnapshot(reqIndex, result); break;
    case 4617: onCombined(reqIndex, result); break;
    case 4630: onTitles(result); break;
    default: break;
    }
}

void EUZst::onSnapshot(qint32 reqIndex, const HqResultData& result)
{
    const bool anyMarket = reqIndex == kAnyMarketOpen || reqIndex == kAnyMarketRefresh;
    if (reqIndex != 10 && reqIndex != 11 && !anyMarket)
        return;
    QList<SinHqInfo> list;
    qint32 total = 0;
    eGetData->getCombHQAnsNew(list, total, result);
    if (!list.isEmpty()) {
        const SinHqInfo& first = list.first();
        // A late answer for the stock shown before: the user has moved on. A code asked for in any market (-1,
        // as the trade grids ask) is answered in its own, which the screen takes; only from an ask in any market,
        // so that a late answer for the same code asked in a market (an index beside a stock) is not taken.
        if (first.gpcode != gpcode || (first.setcode != setcode && !(setcode == -1 && anyMarket)))
            return;
        setcode = first.setcode;
        // The snapshot names the best bid and ask only: they replace the book's first level, and the deeper levels
        // of the stock shown stay until the combined answer brings a new book, so that a failed answer neither cuts
        // the book to one level nor leaves stale best prices beside the new last price.
        const bool sameStock = currInfo && currInfo->gpcode == first.gpcode && currInfo->setcode == first.setcode;
        std::optional<SinHqInfo> book = sameStock && currInfo->buyP.size() > first.buyP.size()
                                            ? std::optional<SinHqInfo>(currInfo->deepCopy())
                                            : std::nullopt;
        currInfo = first.deepCopy();
        if (book) {
            const auto deeper = [](const auto& fresh, auto levels) {
                for (qsizetype i = 0; i < fresh.size() && i < levels.size(); ++i)
                    levels[i] = fresh[i];
                return levels;
            };
            currInfo->buyP = deeper(first.buyP, book->buyP);
            currInfo->sellP = deeper(first.sellP, book->sellP);
            currInfo->buyV = deeper(first.buyV, book->buyV);
            currInfo->sellV = deeper(first.sellV, book->sellV);
        }
        ResetFrame();
        gpname = currInfo->gpname;
        if (OperProcessDelegate* process = operProcessDelegate())
            process->getTheTitleName(gpname);
    }
    if (reqIndex == 10 || reqIndex == kAnyMarketOpen)
        QTimer::singleShot(0, this, &EUZst::GetZstFxtHqData);
    else
        QTimer::singleShot(0, this, &EUZst::GetZstFxtHqData2);
}

EUZst::Merge EUZst::mergeBook(const QVariantMap& values)
{
    const QVariant quote = values.value(QStringLiteral("GGHQ"));
    if (quote.metaType() != QMetaType::fromType<SinHqInfo>())
        return Merge::NoQuote;
    const SinHqInfo gghq = quote.value<SinHqInfo>();
    // A late answer for the stock shown before: its book and blocks are not this stock's.
    if (gghq.gpcode != gpcode)
        return Merge::OtherStock;
    if (!currInfo) {
        currInfo = gghq.deepCopy();
        return Merge::Merged;
    }
    currInfo->buyP = gghq.buyP.mid(0, 5);
    currInfo->sellP = gghq.sellP.mid(0, 5);
    currInfo->buyV = gghq.buyV.mid(0, 5);
    currInfo->sellV = gghq.sellV.mid(0, 5);
    return Merge::Merged;
}

void EUZst::deliver(const QVariantMap& values, bool fullLoad)
{
    const qint32 flags = intOf(values, QStringLiteral("FLAG"));
    if (fullLoad) {
        m_hq->showBase(*currInfo);
    } else if (!m_hq->currInfo || m_hq->currInfo->gpcode != currInfo->gpcode) {
        reloadFlag = true;
        return;
    } else {
        m_hq->showBase(*currInfo);
    }
    if (fullLoad && (flags & 2))
        m_zst->showMinute(values.value(QStringLiteral("ZST")).value<QList<Minute_Unit>>(), *currInfo);
    if (fullLoad && (flags & 4)) {
        m_fxt->theOffset = intOf(values, QStringLiteral("FXTOFFSET"));
        m_fxt->showAnalyse(values.value(QStringLiteral("FXT")).value<QList<Analyse_Unit>>(), *currInfo);
    }
    if (flags & 8) {
        m_tick->setZsFlag(currInfo->zsflag != 0);
        m_tick->setClosep(currInfo->closeP);
        m_tick->setDataPre(currInfo->dataPre);
        m_tick->showTable(values.value(QStringLiteral("TICK")).value<QList<TickInfo>>());
    }
}

void EUZst::onCombined(qint32 reqIndex, const HqResultData& result)
{
    const qint32 period = reqIndex / 100;
    const qint32 sub = reqIndex - 100 * period;
    if (sub < 1 || sub > 4)
        return;
    const QString category = currInfo && !currInfo->gpcode.isEmpty()
                                 ? EGetData::GetBreedTypeStr2(qint16(currInfo->setcode), currInfo->gpcode)
                                 : QString();
    QVariantMap values;
    eGetData->getCombDataAns(result, values, period, category);

    if (sub == 2 || sub == 3) {
        // Bars asked for another stock, or for a screen that no longer shows them, are not the chart's.
        if (m_barsCode != gpcode)
            return;
        const qint32 offset = intOf(values, QStringLiteral("FXTOFFSET"));
        const QList<Analyse_Unit> bars = values.value(QStringLiteral("FXT")).value<QList<Analyse_Unit>>();
        if (sub == 2) {
            if (showFlag != 2)
                return;
            m_fxt->theOffset = offset;
            m_fxt->showAnalyse(bars, currInfo ? *currInfo : SinHqInfo());
            return;
        }
        const qint32 before = m_fxt->theOffset;
        if (offset == 0 && bars.isEmpty()) {
            m_fxt->moreFxtFlag = false;
            m_fxt->isAllData = true;
        } else if (before - offset == m_fxt->m_PerReadNum) {
            m_fxt->updateKLine(bars);
            m_fxt->theOffset = offset;
        } else {
            m_fxt->isAllData = true;
            if (before - offset == bars.size()) {
                m_fxt->updateKLine(bars);
                m_fxt->theOffset = offset;
            } else {
                m_fxt->moreFxtFlag = false;
                m_fxt->calDataEx();
                m_fxt->calIt();
                m_fxt->update();
            }
        }
        return;
    }

    // A reply without a whole snapshot is too short to use.
    const Merge merged = mergeBook(values);
    if (merged == Merge::NoQuote)
        return;
    const bool current = merged == Merge::Merged && currInfo && gpcode == currInfo->gpcode;
    if (sub == 1) {
        if (current) {
            setcode = currInfo->setcode;
            ResetFrame();
            deliver(values, true);
        }
        // The information mark is asked for the stock shown, whoever the reply was for.
        send(EGetData::getInfoTitleDataReq(3, 0, 1, gpcode, setcode, QString(), QString()), period * 100 + 1);
        return;
    }
    if (!current || currInfo->closeP <= 0.01f)
        return;
    deliver(values, false);
    if (!reloadFlag)
        refreshCharts();
}

void EUZst::refreshCharts()
{
    // The server's clock: the local one plus the offset the server gave at login.
    const QDateTime server = eGetData->serverNow();
    const QDate day = server.date();
    const qint32 date = day.year() * 10000 + day.month() * 100 + day.day();
    if (date != eGetData->sysYMD)
        return;
    const qint32 h = server.time().hour();
    const qint32 m = server.time().minute();
    if (showFlag == 2) {
        if (!m_fxt->currInfo || m_fxt->currInfo->gpcode != currInfo->gpcode)
            reloadFlag = true;
        else
            reloadFlag = !m_fxt->refreshAnalyse(*currInfo, date, h, m);
        return;
    }
    const qint32 t = h * 60 + m;
    // Before the morning auction the previous day's complete chart stays.
    if (t >= 511 && t <= 569 && m_zst->m_MinuteData.size() >= 240)
        return;
    if (!m_zst->currInfo || m_zst->currInfo->gpcode != currInfo->gpcode)
        reloadFlag = true;
    else
        reloadFlag = !m_zst->refreshMinute(*currInfo, h, m);
}

void EUZst::onTitles(const HqResultData& result)
{
    QVariantMap values;
    EGetData::getInfoTitleDataAns(result, values);
    const qint32 titles = intOf(values, QStringLiteral("TITLENUM"));
    if (titles >= 1 && !m_zst->haveMineFlag) {
        m_zst->haveMineFlag = true;
        m_zst->update();
    } else if (titles < 1 && m_zst->haveMineFlag) {
        m_zst->haveMineFlag = false;
        m_zst->update();
    }
}
