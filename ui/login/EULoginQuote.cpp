// The quote login of the login form: the fastest quote site when the list asks for a search, the host base data
// with the server clock (4200), the code lists page by page (4210: Shenzhen, then Shanghai, 500 codes a page),
// then the version check (4622); it ends in the application delegate's afterInit.

#include "client/protocol/EComm.h"
#include "client/records/NumberText.h"
#include "ui/login/EULogin.h"

#include <QPushButton>

#include <algorithm>

namespace {
constexpr qint32 kRequestIndex = 1;
} // namespace

void EULogin::initHQPara()
{
    if (initHQFlag) {
        hqButton->setChecked(false);
        return;
    }
    tradeButtonnew->setChecked(false);
    hqButton->setChecked(true);
    if (eGetData->clientinfos)
        eGetData->clientinfos->scinfos.loadScInfos();
    disableAllbutton();
    const TradeSiteInfo* sites = eGetData->clientinfos ? &eGetData->clientinfos->localhqsites : nullptr;
    if (sites && sites->bfindbest && sites->tradesites.size() > 1) {
        setTip(QStringLiteral("正在查找最快行情主站......"));
        eGetData->myjyasyncdelegate = this;
        eGetData->FindFastedHqSite();
        return;
    }
    getBaseInfo();
}

void EULogin::initTradePara()
{
    tradeButtonnew->setChecked(true);
    hqButton->setChecked(false);
    enableAllButton();
}

void EULogin::DoAfterFindHqBest()
{
    getBaseInfo();
}

void EULogin::getBaseInfo()
{
    const QByteArray body = EGetData::getHostBaseDataReqEx();
    if (eGetData->g_pEComm &&
        eGetData->g_pEComm->AsyncSendData(body, qint32(body.size()), windindex, kRequestIndex)) {
        setTip(QStringLiteral("正在获取服务器信息......"));
        return;
    }
    enableAllButton();
    tradeButtonnew->setChecked(true);
    hqButton->setChecked(false);
    setTip(unreachableText());
}

QString EULogin::unreachableText() const
{
    const std::optional<TradeSite>& site = eGetData->g_pEComm ? eGetData->g_pEComm->unreachableSite() : std::nullopt;
    if (!site)
        return QStringLiteral("连接行情主站失败......");
    // Which site could not be reached, so that the user can tell a wrong address from a server that is down.
    return QStringLiteral("连接行情主站失败......%1(%2:%3)").arg(site->sname, site->ip).arg(site->nport);
}

void EULogin::getSoftVerInfo()
{
    const QByteArray body = EGetData::getSoftVerReq();
    eGetData->g_pEComm->AsyncSendData(body, qint32(body.size()), windindex, kRequestIndex);
    setTip(QStringLiteral("正在检查版本信息......"));
}

void EULogin::requestCodePage(qint32 setcode, qint32 offset)
{
    const QByteArray body = EGetData::getAllStockChainReq(setcode, offset, kPageSize);
    eGetData->g_pEComm->AsyncSendData(body, qint32(body.size()), windindex, kRequestIndex);
}

void EULogin::OnReceiveData(qint32 funcId, qint32, const HqResultData& result)
{
    if (result.resultStat < 1) {
        quoteFailure(result.resultStat);
        return;
    }
    if (!m_bLoginFlag)
        return;
    switch (funcId) {
    case 4622:
        onVersion(result);
        break;
    case 4210:
        onCodePage(result);
        break;
    case 4200: {
        eGetData->getHostBaseDataAnsEx(result);
        setTip(QStringLiteral("正在获取股票信息......"));
        m_emptyPages = 0;
        if (eGetData->clientinfos && eGetData->clientinfos->caches &&
            eGetData->clientinfos->caches->loadGpdml(eGetData->gpdmlInfo)) {
            eGetData->szStockArray = eGetData->gpdmlInfo.szGPArray;
            eGetData->shStockArray = eGetData->gpdmlInfo.shGPArray;
            if (eGetData->szStockArray.size() == eGetData->szStockNum &&
                eGetData->shStockArray.size() == eGetData->shStockNum) {
                getSoftVerInfo();
                return;
            }
            eGetData->szStockArray.clear();
            eGetData->shStockArray.clear();
        }
        // A market that announces no codes has no pages: asking for one would get an answer that no step takes.
        if (eGetData->szStockRec < eGetData->szStockNum)
            requestCodePage(0, eGetData->szStockRec);
        else if (eGetData->shStockRec < eGetData->shStockNum)
            requestCodePage(1, eGetData->shStockRec);
        else
            getSoftVerInfo();
        break;
    }
    default:
        break;
    }
}

void EULogin::onCodePage(const HqResultData& result)
{
    EGetData& hub = *eGetData;
    const bool shenzhen = hub.szStockRec < hub.szStockNum;
    if (!shenzhen && hub.shStockRec >= hub.shStockNum)
        return; // both markets complete: a late page
    // The codes the page really brought: the count it announces is not trusted past the records it holds.
    const qsizetype before = hub.szStockArray.size() + hub.shStockArray.size();
    hub.getAllStockChainAsn(result);
    const qsizetype added = hub.szStockArray.size() + hub.shStockArray.size() - before;
    qint16& received = shenzhen ? hub.szStockRec : hub.shStockRec;
    const qint16 announced = shenzhen ? hub.szStockNum : hub.shStockNum;
    if (added <= 0) {
        // The same page again, a few times at most.
        if (++m_emptyPages > kEmptyPageRetries) {
            failQuoteLogin(QStringLiteral("未知错误"));
            return;
        }
        requestCodePage(shenzhen ? 0 : 1, received);
        return;
    }
    m_emptyPages = 0;
    received = qint16(std::min<qint64>(qint64(received) + added, announced));
    const qint64 total = qint64(hub.szStockNum) + hub.shStockNum;
    const qint64 progress = total > 0 ? (qint64(hub.szStockRec) + hub.shStockRec) * 100 / total : 100;
    setTip((shenzhen ? QStringLiteral("正在获取深市股票信息%1％") : QStringLiteral("正在获取沪市股票信息%1％"))
               .arg(progress));
    if (hub.szStockRec < hub.szStockNum) {
        requestCodePage(0, hub.szStockRec);
    } else if (hub.shStockRec < hub.shStockNum) {
        requestCodePage(1, hub.shStockRec);
    } else {
        hub.gpdmlInfo.szGPArray = hub.szStockArray;
        hub.gpdmlInfo.shGPArray = hub.shStockArray;
        if (hub.clientinfos && hub.clientinfos->caches)
            hub.clientinfos->caches->SaveGpdml(&hub.gpdmlInfo);
        getSoftVerInfo();
    }
}

void EULogin::onVersion(const HqResultData& result)
{
    QMap<QString, QString> values;
    EGetData::getSoftVerAns(result, values);
    const qint32 major = values.value(QStringLiteral("MAJORVER")).toInt();
    const qint32 minor = values.value(QStringLiteral("MINORVER")).toInt();
    const qint32 quit = values.value(QStringLiteral("QUITFLAG")).toInt();
    const JyConfig* config = brokerConfig();
    const qint32 fversion = config ? leadingInt32(config->fversion) : 0;
    const qint32 assversion = config ? leadingInt32(config->assversion) : 0;
    // Each number on its own: 3.1 against 2.5 is behind on the sub-version.
    if (fversion >= major && (fversion == 0 || assversion >= minor)) {
        finishQuoteLogin();
        return;
    }
    if (quit <= 0)
        showFormAlert(QStringLiteral("检测到新版本,请到券商官网下载新版本,谢谢!"), 11);
    else
        showFormAlert(QStringLiteral("您的版本需要更新,请到券商官网下载新版本,谢谢!"), 10);
}

void EULogin::finishQuoteLogin()
{
    initHQFlag = true;
    if (showBodyDelegate* d = showDelegate())
        d->afterInit();
}

qint32 EULogin::serverMinuteOfDay() const
{
    const QTime local = eGetData->now().time();
    qint32 hours = local.hour() + eGetData->hourDiff;
    qint32 minutes = local.minute() + eGetData->minuteDiff;
    if (local.second() + eGetData->secondDiff > 59)
        ++minutes;
    return hours * 60 + minutes;
}

void EULogin::quoteFailure(qint32 status)
{
    const qint32 minute = serverMinuteOfDay();
    if (minute >= 511 && minute <= 539)
        failQuoteLogin(QStringLiteral("行情主站正在进行初始化,请稍后再连接!"));
    else if (status == EComm::kLinkDropped && eGetData->g_pEComm && eGetData->g_pEComm->unreachableSite())
        failQuoteLogin(unreachableText()); // a site refused or silent to the connect is no unknown error
    else
        failQuoteLogin(status < 0 ? QStringLiteral("未知错误") : QStringLiteral("接收行情主站信息超时"));
}

void EULogin::failQuoteLogin(const QString& text)
{
    tradeButtonnew->setChecked(true);
    hqButton->setChecked(false);
    enableAllButton();
    if (eGetData->tradeLoginFlag) {
        // The trade side logged in first: the user starts over from the saved choices.
        eGetData->logoutTrade();
        eGetData->InitHqInfo();
        eGetData->InitClientInfo();
        onViewWillAppear();
    }
    // Last, so that the focus given back to a field does not hide why the login failed.
    setTip(text);
}
