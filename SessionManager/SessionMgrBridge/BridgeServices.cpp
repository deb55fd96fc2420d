// The bridge's requests to the core's data services: self-stock synchronisation, the upgrade check, the level-2
// source, quote stream and maintainer subscriptions, batch numbers, the exchange rate and price limits.
#include "SessionManager/SessionMgrBridge/BridgeJson.h"
#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"

#include "SessionManager/ProtocolTrans/PriceLimit.h"
#include "util/BridgeText.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// Asks the core for a service without naming a client. The answer is null while there is no core,
// so callers test it before use.
kiv::mobile::IDataService* GlobalService(SessionMgr& mgr, const char* lpszName)
{
    kiv::mobile::IAppCore* pCore = mgr.AppCore();
    return pCore ? pCore->GetDataService(static_cast<kiv::mobile::IMBClient*>(nullptr), lpszName) : nullptr;
}

// The client that owns the session of the type code; null without either.
kiv::mobile::IMBClient* ClientOfSession(SessionMgr& mgr, int nType)
{
    kiv::mobile::ISession* pSession = mgr.FindSession(nType);
    kiv::mobile::IAppCore* pCore = mgr.AppCore();
    return pSession && pCore ? pCore->FindIMBClientBySession(pSession) : nullptr;
}

// Keeps the low 32 bits and lets the top one of them be the sign: 4294967295 becomes -1, and
// 4294967297 becomes 1.
int32_t Low32(int64_t nValue)
{
    return static_cast<int32_t>(static_cast<uint32_t>(nValue));
}

// The JSON text of a subscription array: nothing given counts as an empty array.
std::optional<QByteArray> ArrayText(const QVariant& array)
{
    // An empty answer can therefore come only from the conversion of a given value, and callers
    // then send nothing.
    if (!array.isValid() || array.isNull())
        return QByteArray("[]");
    return bridgejson::Text(array);
}

// The common road of synchronising and merging: it needs a session, its client and the service,
// and answers false before any option is set when one is lacking.
bool SyncSelfStock(SessionMgr& mgr, int nType, int nChanged, int nForceUp, int nMergeDown, const QString& userID)
{
    if (!mgr.FindSession(nType))
        return false;
    kiv::mobile::IMBClient* pClient = ClientOfSession(mgr, nType);
    if (!pClient)
        return false;
    kiv::mobile::IDataService* pService = GlobalService(mgr, "SelfStockDS");
    if (!pService)
        return false;
    const QByteArray user = userID.toUtf8();
    // The service was fetched without a client, so the session's client is handed over as an
    // option. All options go in before Commit, which starts the request with what is set by then.
    pService->SetOpt("SetCurClient", pClient);
    pService->SetOpt("GroupName", "vov", nChanged);
    pService->SetOpt("FroceUp", nForceUp);
    pService->SetOpt("MergeDown", nMergeDown);
    pService->SetOpt("UserID", user.constData());
    pService->Commit(0, "", 0);
    // True means that the request was committed, not that the stocks are already synchronised.
    return true;
}

// Here the service comes from the session's own client, not from the core as in the self-stock
// request, so no client option is needed. An empty module name is refused before anything is
// looked up on the client.
bool RequestUpgrade(SessionMgr& mgr, int nType, int nKind, const std::string& module)
{
    if (!mgr.FindSession(nType) || module.empty())
        return false;
    kiv::mobile::IMBClient* pClient = ClientOfSession(mgr, nType);
    kiv::mobile::IDataService* pService = pClient ? pClient->GetDataService("UpgradeService") : nullptr;
    if (!pService)
        return false;
    // The bytes are kept in a named variable because SetOpt below takes a bare pointer into them.
    const QByteArray version =
        SessionMgrBridge::UpgradeVersionText(QCoreApplication::applicationVersion()).toLatin1();
    pService->SetOpt("Param", nKind, module.c_str(), version.constData());
    // The switch is turned round: a nonzero m_nUseOldUpdate sends 0, and zero sends 1.
    pService->SetOpt("ExpandParam", mgr.m_nUseOldUpdate != 0 ? 0 : 1, 0);
    pService->Commit(0, "", 0);
    return true;
}

} // namespace

bool SessionMgrBridge::SelfStockDS(const SelfStockNotifyParam& cb, int nType, bool bLocalChanged, bool bForceUp,
                                   const QString& userID)
{
    // There is one call-back slot, shared with StockDSMerge, so the latest call replaces the
    // earlier one. It is stored before the request and stays even when false is answered.
    m_selfstockCB = cb;
    return SyncSelfStock(*m_pMgr, nType, bLocalChanged ? 1 : 0, bForceUp ? 1 : 0, 0, userID);
}

bool SessionMgrBridge::StockDSMerge(const SelfStockNotifyParam& cb, int nType, const QString& userID)
{
    m_selfstockCB = cb;
    // A merge is the same request with the changed and force marks at 0 and only the merge mark at
    // 1.
    return SyncSelfStock(*m_pMgr, nType, 0, 0, 1, userID);
}

bool SessionMgrBridge::Update(const UpdateNotifyParam& cb, int nType)
{
    m_updateCB = cb;
    // Kind 0 goes with a fixed module name; the overload with a name of its own uses kind 1.
    return RequestUpgrade(*m_pMgr, nType, 0, "apple");
}

bool SessionMgrBridge::Update(const UpdateNotifyParam& cb, int nType, const QString& moduleName)
{
    m_updateCB = cb;
    // The name is converted before the request, and if its converted text is empty the answer is
    // false, though the call-back is already replaced.
    return RequestUpgrade(*m_pMgr, nType, 1, strUtf8ToGBK(moduleName.toUtf8().constData()));
}

// Takes the first two parts and pads the second to two digits: "7.5.3" gives "7.05" and "7.12"
// stays "7.12". Fewer than two parts give "0.00", and a part that is not a number counts as 0.
QString SessionMgrBridge::UpgradeVersionText(const QString& bundleVersion)
{
    const QStringList parts = bundleVersion.split(QLatin1Char('.'));
    if (parts.size() < 2)
        return QStringLiteral("0.00");
    // Room for the worst case: two numbers of 11 characters with sign, the point and the zero byte
    // take 24.
    char szText[32];
    snprintf(szText, sizeof szText, "%d.%02d", parts[0].toInt(), parts[1].toInt());
    return QString::fromLatin1(szText);
}

void SessionMgrBridge::SetSZClodeData(const QString& text)
{
    // The service is fetched before the text is tested, so an empty text still makes this call but
    // sends nothing.
    kiv::mobile::IDataService* pSource = m_pMgr->GetSZSDK2Service();
    if (pSource && !text.isEmpty())
        pSource->SetOpt("SetAnsData", text.toUtf8().constData());
}

bool SessionMgrBridge::HQStreamSubscribeStock(const QString& code, int64_t nSetcode, uint64_t nTarget, int nType,
                                              const SessionCallParamPtr& cb)
{
    // Only a weak reference is kept; the lock holds the delegate alive until the call returns.
    const std::shared_ptr<KivSZCloudeSDKProtocol> delegate = m_szcloudesdkNotify.lock();
    if (!delegate)
        return false;
    // A delegate that gives no answer counts as a refusal.
    return delegate->DelegateHQStreamSubscribeStock(code, nSetcode, nTarget, nType, cb).value_or(false);
}

bool SessionMgrBridge::HQStreamUnSubscribeStock(const QString& code, int64_t nSetcode, uint64_t nTarget, int nType,
                                                const SessionCallParamPtr& cb)
{
    const std::shared_ptr<KivSZCloudeSDKProtocol> delegate = m_szcloudesdkNotify.lock();
    if (!delegate)
        return false;
    return delegate->DelegateHQStreamUnSubscribeStock(code, nSetcode, nTarget, nType, cb).value_or(false);
}

void SessionMgrBridge::HQDataMaintainSubscribeStock(const QString& code, int64_t nSetcode, int64_t nServerType)
{
    kiv::mobile::IDataService* pMaintainer = GlobalService(*m_pMgr, "HQDataMaintainSvr");
    if (code.isEmpty() || !pMaintainer)
        return;
    // The UTF-8 bytes are a temporary that lives until the end of this statement, so the pointer
    // is good for the call only.
    pMaintainer->SetOpt("SubscribeStock", code.toUtf8().constData(), Low32(nSetcode), Low32(nServerType));
}

void SessionMgrBridge::HQDataMaintainUnSubscribeStock(const QString& code, int64_t nSetcode)
{
    kiv::mobile::IDataService* pMaintainer = GlobalService(*m_pMgr, "HQDataMaintainSvr");
    if (code.isEmpty() || !pMaintainer)
        return;
    pMaintainer->SetOpt("UnSubscribeStock", code.toUtf8().constData(), Low32(nSetcode));
}

void SessionMgrBridge::HQDataMaintainMoreSubscribeStock(const QString& code, const QVariant& array)
{
    kiv::mobile::IAppCore* pCore = m_pMgr->AppCore();
    // This subscription goes to the maintainer of the "HQSession" client, while the others here
    // ask the core without a client. Without that client nothing is sent.
    kiv::mobile::IMBClient* pQuote = pCore ? pCore->FindIMBClientByName("HQSession") : nullptr;
    kiv::mobile::IDataService* pMaintainer = pQuote ? pQuote->GetDataService("HQDataMaintainSvr") : nullptr;
    const std::optional<QByteArray> json = ArrayText(array);
    if (code.isEmpty() || !pMaintainer || !json)
        return;
    // A missing array still sends "[]"; only a value without a JSON form drops the call.
    pMaintainer->SetOpt("MoreSubscribeStock", code.toUtf8().constData(), json->constData());
}

void SessionMgrBridge::HQDataMaintainSubscribeStockEx(const QString& code, int64_t nSetcode, int64_t nServerType,
                                                      const QVariant& array)
{
    // Unlike the array-only subscription, this one uses the core's service and sends the set code
    // and server type beside the array.
    kiv::mobile::IDataService* pMaintainer = GlobalService(*m_pMgr, "HQDataMaintainSvr");
    const std::optional<QByteArray> json = ArrayText(array);
    if (code.isEmpty() || !pMaintainer || !json)
        return;
    pMaintainer->SetOpt("SubscribeStockEx", code.toUtf8().constData(), Low32(nSetcode), Low32(nServerType),
                        json->constData());
}

int64_t SessionMgrBridge::GenerateBatchID()
{
    kiv::mobile::IDataService* pCache = GlobalService(*m_pMgr, "DataCache");
    // Zero is the answer when there is no service. The number is unsigned and widened to 64 bits,
    // so it never turns negative.
    unsigned nBatchID = 0;
    if (pCache)
        pCache->GetOpt("GetBatchID", &nBatchID);
    return nBatchID;
}

QString SessionMgrBridge::GetHK2RMBRate()
{
    kiv::mobile::IDataService* pRates = GlobalService(*m_pMgr, "ExchangeRateSvc");
    float fRate = 0.0f;
    if (pRates)
        pRates->GetOpt("GetHK2RMBRate", &fRate);
    // Wide enough for any float: the largest has 39 digits before the point, and with sign, point,
    // four decimals and the zero byte it takes 46 characters.
    char szText[64];
    snprintf(szText, sizeof szText, "%.4f", static_cast<double>(fRate));
    return QString::fromLatin1(szText);
}

QStringList SessionMgrBridge::GetSecuZDT(const QString& code, const QString& name, int64_t nSetcode, double fPrice,
                                         uint64_t nDecimals)
{
    // "%.<decimals>f"; a count beyond what a price can show is held to a sane width.
    const int nPlaces = static_cast<int>(std::min<uint64_t>(nDecimals, 20));
    auto format = [nPlaces](double fValue) { return QString::number(fValue, 'f', nPlaces); };
    // The list has two entries on every path, so a caller may read both without a test. With two
    // decimals an empty code or name gives "0.00" twice.
    QStringList answer{format(0.0), format(0.0)};
    if (code.isEmpty() || name.isEmpty())
        return answer;
    const QByteArray codeBytes = code.toUtf8();
    const QByteArray nameBytes = name.toUtf8();
    const auto nMarket = static_cast<short>(nSetcode);
    // The calculation gets the count as given, cut to 16 bits, not the held one: 25 reaches it as
    // 25 while the text shows 20 places.
    const auto nFlag = static_cast<int16_t>(nDecimals);
    // The two calls differ only in the argument after the market: 1 gives the first entry of the
    // answer, 0 the second. The price is narrowed to float, about seven significant digits.
    const float fUp = CalcDZT(codeBytes.constData(), nameBytes.constData(), static_cast<float>(fPrice), nMarket, 1,
                              nFlag);
    const float fDown = CalcDZT(codeBytes.constData(), nameBytes.constData(), static_cast<float>(fPrice), nMarket, 0,
                                nFlag);
    answer[0] = format(fUp);
    answer[1] = format(fDown);
    return answer;
}
