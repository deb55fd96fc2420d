// Configuration of the session core as the user interface sets and reads it: OEM data, folders, network status,
// default connections, system and engine configuration, and the addresses of the engine's clusters.
#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"

#include "SessionManager/AppCore/CAppCore.h"
#include "platform/TextCodec.h"
#include "util/KivUtil.h"
#include "platform/FileIO.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QXmlStreamReader>

#include <cstdlib>
#include <vector>

using kiv::mobile::IMBClient;

// Passes settings between the user interface and the session core, and looks up server addresses
// in the engine's XML configuration. Most methods fetch the core or one of its configurations
// first and do nothing, or return an empty result, when it is absent. The address lookups go
// through EngineDoc, which parses the XML on first need and keeps the result in m_taapidoc. XmlDoc
// reduces that XML to clusters and their hosts, comparing ids as numbers through atoi, so text
// without leading digits counts as 0.
int SessionMgrBridge::XmlDoc::IntOf(const QString& text)
{
    return atoi(text.toLatin1().constData());
}

// Reads the XML as a stream, with a stack showing which element encloses the current one. Clusters
// are collected at any depth, but hosts only as direct children of a cluster. The caller gets the
// complete result or null.
std::unique_ptr<SessionMgrBridge::XmlDoc> SessionMgrBridge::XmlDoc::Parse(const QString& text)
{
    auto doc = std::make_unique<XmlDoc>();
    QXmlStreamReader reader(text);
    std::vector<int> open; // per open element: its cluster's index when it is a cluster, else -1
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isEndElement() && !open.empty()) {
            // Each start element pushes one entry and each end element pops one. A self-closing
            // tag is reported as both, so the stack stays in step with the nesting.
            open.pop_back();
        } else if (reader.isStartElement()) {
            const QXmlStreamAttributes a = reader.attributes();
            const int parent = open.empty() ? -1 : open.back();
            if (reader.name() == QLatin1String("Cluster")) {
                doc->clusters.push_back({IntOf(a.value(QLatin1String("ID")).toString()), {}});
                // An index is kept instead of a pointer, because adding a later cluster may move
                // the vector's elements.
                open.push_back(static_cast<int>(doc->clusters.size()) - 1);
                continue;
            }
            if (parent >= 0 && reader.name() == QLatin1String("Host")) // hosts directly inside a cluster
                doc->clusters[static_cast<size_t>(parent)].hosts.push_back(
                    {a.value(QLatin1String("ID")).toString(), a.value(QLatin1String("Addr")).toString(),
                     a.value(QLatin1String("Port")).toString(), a.value(QLatin1String("Name")).toString()});
            // Any other element hides the cluster around it: a Host inside a Group inside a
            // Cluster sees -1 as its parent and is skipped.
            open.push_back(-1);
        }
    }
    // Malformed or prematurely ended XML also ends the loop, so the clusters gathered up to that
    // point are discarded here.
    if (reader.hasError())
        return nullptr;
    return doc;
}

// Replaces the stored data as a whole. The update flag is only ever switched on here: later data
// without the key, or with 0, leaves m_nUseOldUpdate as it was.
void SessionMgrBridge::SetOEMData(const QVariantMap& data)
{
    m_OEMDataDict = data;
    const QVariant flag = data.value(QStringLiteral("OEM_KEY_USE_OLD_UPDATE_FLAG"));
    if (flag.isValid() && flag.toInt() > 0)
        m_pMgr->m_nUseOldUpdate = 1;
}

void SessionMgrBridge::SetVOVUseDocumentDir(bool bUse)
{
    m_pMgr->AppInfo().SetUseDocumentsDir(bUse);
}

void SessionMgrBridge::SetTlzqFxcpflag(uint8_t flag)
{
    // The field belongs to the concrete CAppCore, not to the interface. A null core or one of
    // another type makes the cast null, and the call then does nothing.
    if (auto* pCore = dynamic_cast<CAppCore*>(m_pMgr->AppCore()))
        pCore->m_bHomeInCaches = flag != 0;
}

void SessionMgrBridge::SetCloudSyncType(int nType)
{
    m_cloudSyncType = nType;
    m_pMgr->SetCloudSyncType(nType);
}

QString SessionMgrBridge::GetCloudLastSyncTime()
{
    kiv::mobile::IAppCore* pCore = m_pMgr->AppCore();
    kiv::mobile::IDataService* pCloud = pCore ? pCore->GetDataService(static_cast<IMBClient*>(nullptr), "CloudSvc")
                                              : nullptr;
    if (!pCloud)
        return QString();
    // The extra zeroed byte beyond the 32 offered to the service keeps the text terminated even if
    // all 32 are filled.
    char szTime[33] = {};
    pCloud->GetOpt("LastSyncTime", szTime, 32);
    return QString::fromUtf8(szTime);
}

void SessionMgrBridge::InvalidVOVCacheData()
{
    kiv::mobile::IAppCore* pCore = m_pMgr->AppCore();
    if (kiv::mobile::IDataService* pStocks =
            pCore ? pCore->GetDataService(static_cast<IMBClient*>(nullptr), "SelfStockDS") : nullptr)
        pStocks->SetOpt("InvalidVOVCacheData");
}

// Turns a status into the code and name the core expects. Status 1 keeps its code and takes the
// Wi-Fi name; status 2 has its code replaced by the telecom operator's; other values pass through
// unchanged. When no name is found, "Unknow" is sent.
void SessionMgrBridge::KIVSetNetworkStatus(int nStatus)
{
    int nCode = nStatus;
    QString name;
    if (nStatus == 1) {
        name = KivUtil::getWifiName();
    } else if (nStatus == 2) {
        nCode = getTelecomOperators();
        name = QStringLiteral("ReachableViaWWAN");
    }
    if (name.isEmpty())
        name = QStringLiteral("Unknow");
    if (kiv::mobile::IAppCore* pCore = m_pMgr->AppCore())
        pCore->SetOpt("SetNetworkStatus", nCode, name.toUtf8().constData());
}

void SessionMgrBridge::SetSessionPolicy(const QString& clusterID, bool bBalance, const QString& defHost)
{
    // The core takes the default host before the balance flag, the reverse of this method's own
    // parameters. The UTF-8 temporaries live only until the call returns.
    if (kiv::mobile::IAppCore* pCore = m_pMgr->AppCore())
        pCore->SetDefConParam(clusterID.toUtf8().constData(), defHost.toUtf8().constData(),
                              static_cast<signed char>(bBalance ? 1 : 0));
}

// An item that is missing and one that is set to an empty text both come back as nullopt, because
// only the first byte of the buffer is tested.
std::optional<QString> SessionMgrBridge::GetSystemCfg(const QString& section, const QString& key)
{
    if (section.isEmpty() || key.isEmpty())
        return std::nullopt;
    kiv::mobile::IAppCore* pCore = m_pMgr->AppCore();
    kiv::mobile::ILocalCfg* pCfg = pCore ? pCore->GetSystemCfg() : nullptr;
    if (!pCfg)
        return std::nullopt;
    char szValue[1024] = {};
    pCfg->GetItemAttribute(section.toUtf8().constData(), key.toUtf8().constData(), szValue, sizeof szValue - 1, -1,
                           false);
    if (!szValue[0])
        return std::nullopt;
    return QString::fromUtf8(szValue);
}

QString SessionMgrBridge::GetRudivXML()
{
    kiv::mobile::IAppCore* pCore = m_pMgr->AppCore();
    kiv::mobile::ILocalCfg* pCfg = pCore ? pCore->GetRUDIVCfg() : nullptr;
    if (!pCfg)
        return QString();
    constexpr qsizetype kMaxText = 131072;
    const TClibStr text = pCfg->GetAllCfg();
    // The length is passed explicitly, so the copy does not depend on finding a terminator. The
    // limit of 131072 counts bytes, not characters, and is applied before decoding.
    QByteArray bytes(text.c_str(), text.GetLength());
    if (bytes.size() > kMaxText)
        bytes.truncate(kMaxText);
    return QString::fromUtf8(bytes);
}

void SessionMgrBridge::SetRudivXML(const QString& xml)
{
    kiv::mobile::IAppCore* pCore = m_pMgr->AppCore();
    kiv::mobile::ILocalCfg* pCfg = pCore ? pCore->GetRUDIVCfg() : nullptr;
    if (!pCfg)
        return;
    pCfg->SetAllCfg(xml.toUtf8().constData());
    pCfg->FlushCfg(true);
}

// Reads the "RudivSet" member of datacache.json in the core's cache folder. Both the folder name
// and the file's content are GB18030; the content is re-encoded as UTF-8 because QJsonDocument
// accepts only that. Failure at any step gives nullopt.
std::optional<QVariant> SessionMgrBridge::GetRudivSetJson()
{
    kiv::mobile::IAppCore* pCore = m_pMgr->AppCore();
    const char* lpszCache = pCore ? pCore->GetCachePath() : nullptr;
    if (!lpszCache)
        return std::nullopt;
    const std::optional<QString> folder = decodeGb18030UpToZero(QByteArrayView(lpszCache));
    if (!folder)
        return std::nullopt;
    QString path = *folder;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    QFile file(path + QStringLiteral("datacache.json"));
    if (!platform::openUserFile(file, QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<QString> text = decodeGb18030(file.readAll());
    if (!text || text->isEmpty())
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonValue value = doc.object().value(QStringLiteral("RudivSet"));
    // Only an absent member counts as missing; one that is present with the value null still
    // yields a QVariant.
    if (value.isUndefined())
        return std::nullopt;
    return value.toVariant();
}

// The returned document remains owned by m_taapidoc, so callers must not delete it. Null means
// that the configuration is missing, empty or not well-formed.
SessionMgrBridge::XmlDoc* SessionMgrBridge::EngineDoc()
{
    if (m_taapidoc)
        return m_taapidoc.get();
    QString text = GetRudivXML();
    text.replace(QStringLiteral("gb2312"), QStringLiteral("UTF-8"));
    text.replace(QStringLiteral("GB2312"), QStringLiteral("UTF-8"));
    if (text.isEmpty())
        return nullptr;
    m_taapidoc = XmlDoc::Parse(text); // a failed parse keeps nothing, so the next call tries again
    return m_taapidoc.get();
}

// Finds the host in use for nType by matching the cluster and host numbers the manager reports. A
// matching host with an empty address, port, name or id is passed over and the search goes on,
// also into later clusters with the same id.
std::optional<QVariantMap> SessionMgrBridge::GetCurentConnectAddr(int nType)
{
    int nCluster = 0;
    int nHost = 0;
    m_pMgr->GetCurentConnectInfo(nType, nCluster, nHost);
    const XmlDoc* pDoc = EngineDoc();
    if (!pDoc)
        return std::nullopt;
    for (const XmlDoc::Cluster& cluster : pDoc->clusters) {
        if (cluster.id != nCluster)
            continue;
        for (const XmlDoc::Host& host : cluster.hosts) {
            if (XmlDoc::IntOf(host.id) != nHost)
                continue;
            if (!host.addr.isEmpty() && !host.port.isEmpty() && !host.name.isEmpty() && !host.id.isEmpty())
                return QVariantMap{{QStringLiteral("ip"), host.addr},
                                   {QStringLiteral("port"), host.port},
                                   {QStringLiteral("name"), host.name},
                                   {QStringLiteral("id"), host.id}};
        }
    }
    return std::nullopt;
}

// The first cluster with the wanted id decides the answer. An empty list means that it has no host
// with both address and port, while nullopt means that no such cluster or no document was found. A
// value that is not a number converts to 0 and so looks for cluster 0.
std::optional<QVariantList> SessionMgrBridge::GetCfgAddr(const QVariant& cluster)
{
    const XmlDoc* pDoc = EngineDoc();
    if (!pDoc)
        return std::nullopt;
    const int nCluster = cluster.toInt();
    for (const XmlDoc::Cluster& each : pDoc->clusters) {
        if (each.id != nCluster)
            continue;
        QVariantList list;
        for (const XmlDoc::Host& host : each.hosts) {
            if (!host.addr.isEmpty() && !host.port.isEmpty())
                list.append(QVariantMap{{QStringLiteral("ip"), host.addr}, {QStringLiteral("port"), host.port}});
        }
        return list;
    }
    return std::nullopt;
}
