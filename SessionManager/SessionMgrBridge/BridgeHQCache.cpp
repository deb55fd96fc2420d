// Cached quote answers: a stored answer of the session core's answer cache, handed to the caller as if the server
// had sent it, always on a later turn of the main loop.
#include "SessionManager/SessionMgrBridge/QuoteReply.h"

#include <QTimer>

#include <cstdio>

using namespace quoteroad;

std::optional<QByteArray> SessionMgr::GetHQCacheData(const char* lpszCode, int nSetcode, int nTarget, int nFuncID)
{
    kiv::mobile::IDataService* pCache =
        m_pCore ? m_pCore->GetDataService(static_cast<kiv::mobile::IMBClient*>(nullptr), "DataCache") : nullptr;
    if (!pCache || m_szCacheAnsBuf.size() < kCacheAnsSize)
        return std::nullopt;
    char szKey[64];
    snprintf(szKey, sizeof szKey, "%s,%d,%d", lpszCode ? lpszCode : "", nSetcode, nTarget);
    // The service sets the length only when a stored answer fits: an untouched capacity means none.
    unsigned nLength = kCacheAnsSize;
    pCache->GetOpt("GetHQCacheData", static_cast<unsigned>(nFuncID), szKey, m_szCacheAnsBuf.data(), &nLength);
    if (nLength < 1 || nLength >= kCacheAnsSize)
        return std::nullopt;
    return QByteArray(m_szCacheAnsBuf.data(), static_cast<qsizetype>(nLength));
}

int64_t SessionMgrBridge::GetHQCacheData(const QVariantMap& req, const SessionCallParamPtr& cb)
{
    // Without a caller there is nobody to hand the answer to.
    if (!cb)
        return 0;
    const QByteArray code = req.value(QStringLiteral("ZQCODE")).toString().toUtf8();
    const std::optional<QByteArray> answer =
        m_pMgr->GetHQCacheData(code.constData(), IntValue(req.value(QStringLiteral("ZQSETCODE"))),
                               IntValue(req.value(QStringLiteral("TARGET"))),
                               IntValue(req.value(QStringLiteral("FUNCID"))));
    QVariantMap event;
    if (answer) {
        event.insert(QStringLiteral("ERR_TYPE"), 0);
        event.insert(QStringLiteral("ERR_CODE"), 0);
        event.insert(QStringLiteral("KEY_DATA"), *answer);
    } else {
        event.insert(QStringLiteral("ERR_TYPE"), 100);
        event.insert(QStringLiteral("ERR_CODE"), 100);
        event.insert(QStringLiteral("ERR_INFO"), QStringLiteral("取缓存数据失败"));
    }
    const QVariantList delivery{QVariant::fromValue(cb), event};
    QTimer::singleShot(0, this, [this, delivery] { OnGetOptionInfoReceive(delivery); });
    return 1;
}

void SessionMgrBridge::OnGetOptionInfoReceive(const QVariantList& delivery)
{
    if (delivery.size() > 1)
        CallCaller(delivery[0].value<SessionCallParamPtr>(), delivery[1].toMap());
}
