#include "app/tour/TourCore.h"

#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"
#include "app/SessionCore.h"

#include <QJsonDocument>

namespace tour {

QString CoreRoad::guestIdentity() const
{
    kiv::mobile::IAppCore* pCore = m_core.manager().AppCore();
    kiv::mobile::IMBClient* pClient = pCore ? pCore->FindIMBClientByName("TPSerSession") : nullptr;
    const char* lpszID = pClient ? pClient->GetKIVID() : nullptr;
    return lpszID ? QString::fromUtf8(lpszID) : QString();
}

bool CoreRoad::connectQuoteSession()
{
    connected = false;
    connectAnswered = false;
    auto record = std::make_shared<SessionCallParam>();
    std::weak_ptr<bool> alive = m_alive;
    record->ConnectSel = [this, alive](const QVariant& value) {
        if (alive.expired())
            return;
        connectAnswered = true;
        connected = !value.isValid();
        connectError = value.toString();
    };
    return m_core.bridge().ConnectSession(0, record);
}

bool CoreRoad::askQuote(const QString& code, qint32 setcode)
{
    quoteAnswered = false;
    auto record = std::make_shared<SessionCallParam>();
    std::weak_ptr<bool> alive = m_alive;
    record->Sel = [this, alive](const QVariantMap& event, const QVariant&) {
        if (alive.expired())
            return;
        quoteAnswered = true;
        quoteError = event.value(QStringLiteral("ERR_TYPE")).toInt();
        const QVariantMap hq =
            event.value(QStringLiteral("KEY_DATA")).toMap().value(QStringLiteral("HQInfo")).toMap();
        now = hq.value(QStringLiteral("Now")).toFloat();
        close = hq.value(QStringLiteral("Close")).toFloat();
        volume = hq.value(QStringLiteral("Volume")).toLongLong();
    };
    const QVariantMap request{{QStringLiteral("ZQSETCODE"), setcode},
                              {QStringLiteral("ZQCODE"), code},
                              {QStringLiteral("HasHQinfo"), 1}};
    return m_core.bridge().GetHQInfo(request, 0, 0, 0, record) == 1;
}

QString CoreRoad::groupWithStock(const QString& group, const QString& code, qint32 setcode)
{
    SessionMgrBridge& bridge = m_core.bridge();
    bridge.OperateVOV({{QStringLiteral("MSGTYPE"), QStringLiteral("CreateGroup")}, {QStringLiteral("GroupName"), group}});
    bridge.OperateVOV({{QStringLiteral("MSGTYPE"), QStringLiteral("AddVOV")},
                       {QStringLiteral("GroupName"), group},
                       {QStringLiteral("ZQCODE"), code},
                       {QStringLiteral("ZQSETCODE"), setcode}});
    const QVariant stocks =
        bridge.OperateVOV({{QStringLiteral("MSGTYPE"), QStringLiteral("GetAllVOV")}, {QStringLiteral("GroupName"), group}});
    return QString::fromUtf8(QJsonDocument::fromVariant(stocks).toJson(QJsonDocument::Compact));
}

} // namespace tour
