// Building the trade client model from the broker configuration and the local cache, and trade logout.

#include "client/protocol/EGetData.h"

#include "client/protocol/ETradeComm.h"
#include "platform/UserFolders.h"

#include <QRandomGenerator>
#include <QTimer>

const JyConfig* EGetData::configuration() const
{
    if (!clientinfos || !clientinfos->qsconfigs || clientinfos->qsconfigs->jyconfigs.isEmpty())
        return nullptr;
    return &clientinfos->qsconfigs->jyconfigs.first();
}

void EGetData::refreshSites(TradeSiteInfo& list, const QList<TradeSite>* configured, bool findBest, qint32 saved,
                            bool keepAnySaved, void (localCache::*saver)(const TradeSiteInfo*) const)
{
    if (!configured)
        return;
    list.releaseSiteinfos();
    const qint32 n = qint32(configured->size());
    if (n == 0)
        return;
    // A saved position equal to the count stays; the site choice then starts at the first site.
    if (saved != -1 && (keepAnySaved || saved <= n))
        list.nlastindex = saved;
    else
        list.nlastindex = qint32(QRandomGenerator::global()->bounded(n));
    list.bfindbest = findBest;
    for (const TradeSite& site : *configured)
        list.tradesites.append(site.deepcopy());
    (clientinfos->caches.get()->*saver)(&list);
}

void EGetData::loadLoginRecords()
{
    ClientInfo& model = *clientinfos;
    model.logininfos = model.caches->loadLoginInfo();
    // Only a missing list is rebuilt from the last login: a list the user emptied stays empty.
    const bool stored = model.caches->loadMultiloginInfo(model.multilogininfos);
    if (!stored && model.multilogininfos.zhinfos.isEmpty() && model.logininfos &&
        !model.logininfos->m_rawzjzh.isEmpty()) {
        model.multilogininfos.zhinfos = {model.logininfos->deepcopy()};
        model.caches->SaveMultiloginInfo(&model.multilogininfos);
    }
    if (!model.logininfos)
        model.logininfos = LoginInfo();
}

void EGetData::setTradeJobTimeout(const JyConfig& config)
{
    if (g_TradeComm && config.network)
        g_TradeComm->setNjobtimeout(config.network->njobtimeout);
}

void EGetData::InitHqInfo()
{
    if (clientinfos)
        return;
    clientinfos = std::make_shared<ClientInfo>();
    ClientInfo& model = *clientinfos;
    model.m_bonlyinithqinfo = true;
    model.qsconfigs = std::make_shared<QsConfig>();
    const JyConfig* config = configuration();
    model.caches = std::make_shared<localCache>(config ? config->qsjc : QStringLiteral("KIV"));
    if (config)
        model.m_nQsbs = qint16(config->qsid);
    logcachefile = platform::UserFolders::applicationSupportDirectory() +
                   QStringLiteral("/mwpd_macosx/Library/Caches/rorudur/RVKM/T0002/wtdata/log.txt");

    localCache& cache = *model.caches;
    const qint32 hqSaved = cache.loadLocalHqSite(model.localhqsites) ? model.localhqsites.nlastindex : -1;
    refreshSites(model.localhqsites, config ? &config->hqsite : nullptr, config && config->bfindbesthqSite, hqSaved,
                 true, &localCache::SaveLocalHqSite);
    const qint32 jySaved = cache.loadLocalJySite(model.localjysites) ? model.localjysites.nlastindex : -1;
    const qint32 xySaved = cache.loadLocalXYJySite(model.localxyjysites) ? model.localxyjysites.nlastindex : -1;
    refreshSites(model.localjysites, config ? &config->tradesite : nullptr, config && config->bfindbestSite, jySaved,
                 false, &localCache::SaveLocalJySite);
    refreshSites(model.localxyjysites, config ? &config->xytradesite : nullptr, config && config->bfindbestSite,
                 xySaved, false, &localCache::SaveLocalXYJySite);

    model.hqParams = cache.loadHqParamInfo();
    if (!model.hqParams && config && config->hqParams) {
        model.hqParams = config->hqParams->deepcopy();
        cache.SaveHqParamInfo(&*model.hqParams);
    }

    model.dataLltjs = cache.loadDataLltjInfo();
    if (!model.dataLltjs)
        model.dataLltjs = DataLitj();

    if (!cache.loadZxLinkInfo(model.zxLinks) && config && config->zxLinks) {
        model.zxLinks.mainlink = config->zxLinks->mainlink;
        if (!config->zxLinks->linkItems.isEmpty()) {
            model.zxLinks.linkItems.clear();
            for (const ZxLinks& link : config->zxLinks->linkItems)
                model.zxLinks.linkItems.append(link.deepcopy());
        }
        cache.SaveZxLinkInfo(&model.zxLinks);
    }

    model.styleParams = cache.loadStyleParam();
    if (!model.styleParams && config && config->styleParams) {
        model.styleParams = config->styleParams->deepcopy();
        cache.SaveStyleParam(&*model.styleParams);
    }

    // The password waits in the key store until a proxy login or the settings sheet needs it.
    model.httpProxyInfo = cache.loadHttpProxyInfoWithoutPassword();
    if (!model.httpProxyInfo) {
        // A new record holds no password of the user's: the key store keeps whatever it has (a record lost with
        // its file leaves its password there) and is not even opened, so that a first launch asks no keyring.
        model.httpProxyInfo = HttpProxyInfo();
        model.httpProxyInfo->passwordUnread = true;
        cache.SaveHttpProxyInfo(&*model.httpProxyInfo);
    }

    if (!cache.loadGridcCellInfo(model.gridCellCache) && config) {
        model.gridCellCache.releaseSiteinfos();
        if (!config->gridCellInfoArray.isEmpty()) {
            for (const GridCellInfo& cell : config->gridCellInfoArray)
                model.gridCellCache.gridCellInfoArray.append(cell.deepcopy());
            cache.SaveGridCellInfo(&model.gridCellCache);
        }
    }
}

void EGetData::InitClientInfo()
{
    if (clientinfos && !clientinfos->m_bonlyinithqinfo)
        return;
    const bool fresh = !clientinfos;
    if (fresh) {
        clientinfos = std::make_shared<ClientInfo>();
        clientinfos->qsconfigs = std::make_shared<QsConfig>();
        const JyConfig* config = configuration();
        clientinfos->caches = std::make_shared<localCache>(config ? config->qsjc : QStringLiteral("KIV"));
        if (config)
            clientinfos->m_nQsbs = qint16(config->qsid);
    }
    ClientInfo& model = *clientinfos;
    model.m_bonlyinithqinfo = false;
    const JyConfig* config = configuration();
    loadLoginRecords();
    if (config)
        setTradeJobTimeout(*config);

    localCache& cache = *model.caches;
    const qint32 jySaved = cache.loadLocalJySite(model.localjysites) ? model.localjysites.nlastindex : -1;
    const qint32 xySaved = cache.loadLocalXYJySite(model.localxyjysites) ? model.localxyjysites.nlastindex : -1;
    refreshSites(model.localjysites, config ? &config->tradesite : nullptr, config && config->bfindbestSite, jySaved,
                 false, &localCache::SaveLocalJySite);
    refreshSites(model.localxyjysites, config ? &config->xytradesite : nullptr, config && config->bfindbestSite,
                 xySaved, false, &localCache::SaveLocalXYJySite);
    if (fresh) {
        const qint32 hqSaved = cache.loadLocalHqSite(model.localhqsites) ? model.localhqsites.nlastindex : -1;
        refreshSites(model.localhqsites, config ? &config->hqsite : nullptr, config && config->bfindbesthqSite,
                     hqSaved, false, &localCache::SaveLocalHqSite);
    }
}

void EGetData::logoutTrade()
{
    tradeLoginFlag = false;
    wtCHBTimer.reset();
    if (g_TradeComm)
        g_TradeComm->logout();
    // The quote screens stay on after a trade logout and price by the market-structure table, which only the
    // logins load: the rebuilt model keeps the one the old model had, or the books would lose their decimals.
    // Ending trading (the exit mark of the trade panel's close) builds the quote half alone: the main window's
    // quotes go on with their settings, and the trade half waits for the next login.
    ScInfo marketStructure = clientinfos ? std::move(clientinfos->scinfos) : ScInfo();
    clientinfos.reset();
    InitHqInfo();
    if (!bexitsysflag)
        InitClientInfo();
    if (clientinfos)
        clientinfos->scinfos = std::move(marketStructure);
    jjcodeArray.clear();
    fecxArray.clear();
    lxfsArray.clear();
    inputSave.gddm = QStringLiteral("");
    inputSave.branchId = QStringLiteral("");
    inputSave.accout = QStringLiteral("");
    inputSave.releasePassword();
    m_jymmhash = 0; // nothing is the trade password any more
    m_pendingJymm.reset();
    m_pendingSwapped = false;
    inputSave.releaseauthPassword();
    inputSave.releasereloginsession();
    inputSave.sessionID = 0;
}
