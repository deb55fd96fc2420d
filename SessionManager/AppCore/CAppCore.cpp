#include "SessionManager/AppCore/CAppCore.h"

#include "rorezavo/userfile.h"

#include "SessionManager/Base/CDataModel.h"
#include "SessionManager/Base/CLocalCfgBase.h"
#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/Base/DataServiceBase.h"
#include "SessionManager/Base/JsonRef.h"
#include "SessionManager/DataService_FW/CSelfStockDS.h"
#include "SessionManager/DataService_HQ/RegDataServiceHQ.h"
#include "SessionManager/DataService_Util/RegDataServiceUtil.h"
#include "SessionManager/SessionManager/CKIVSSManager.h"
#include "SessionManager/SessionManager/CKIVSession.h"
#include "rudiv/src/interface/RudivInterfaces.h"
#include "rorezavo/clibdebug.h"
#include "rorezavo/pathfile.h"
#include "rorezavo/profile.h"
#include "rorezavo/sidefile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

using namespace kiv::mobile;

namespace {

const char* Text(const char* lpszText)
{
    return lpszText ? lpszText : "";
}

// A failed check of start-up: logged, and reported whatever the log level.
#define INIT_VERIFY(cond)                                          \
    do {                                                           \
        if (!(cond)) {                                             \
            CORE_VERIFY(cond);                                     \
            clibReportVerify(__FILE__, __LINE__, #cond);           \
        }                                                          \
    } while (0)

} // namespace

CAppCore::CAppCore() : m_thread(THDKIND_TIMER, "Timer")
{
    m_pIDataModel = new CDataModel(this);
}

CAppCore::~CAppCore()
{
    // What Exit did not take (a core never started or never ended) goes now.
    ReleaseOwned();
}

const char* CAppCore::Intern(const char* lpszText)
{
    std::lock_guard<std::mutex> hold(m_internLock);
    return m_interned.emplace(Text(lpszText)).first->c_str();
}

// --- options -------------------------------------------------------------------------------------------------

int CAppCore::SetOpt(const char* lpszKey, ...)
{
    const char* lpszName = Text(lpszKey);
    CORE_LOG(XLOG_INFO, "CAppCore SetOpt Key=%s", lpszName);
    CAutoLock hold(&m_lock);
    va_list args;
    va_start(args, lpszKey);
    if (strcmp(lpszName, "SetNetworkStatus") == 0) {
        const int nType = va_arg(args, int);
        const char* lpszNetName = va_arg(args, const char*);
        {
            std::lock_guard<std::mutex> net(m_netLock);
            m_strNetName = nType == 3   ? "ChinaMobile"
                           : nType == 4 ? "ChinaUnicom"
                           : nType == 5 ? "ChinaTelecom"
                                        : Text(lpszNetName);
            CORE_LOG(XLOG_INFO, "SetNetworkStatus NetType=%d, NetName=%s", nType, m_strNetName.c_str());
        }
        hold.PauseLock(&m_lock);
        SetNetworkStatus(static_cast<NetworkStatus>(nType));
    } else if (strcmp(lpszName, "SetLogLevel") == 0) {
        const int nLevel = va_arg(args, int);
        XLog::GlobalSetLogLevel(static_cast<emLogLevel>(nLevel));
        if (m_pISessionMag)
            m_pISessionMag->SetOpt("SetLogLevel", nLevel < 2 ? 0 : 4);
    } else {
        CORE_LOG(XLOG_WARN, "无效Key=%s", lpszName);
    }
    va_end(args);
    return 0;
}

int CAppCore::GetOpt(const char* lpszKey, ...)
{
    const char* lpszName = Text(lpszKey);
    CORE_LOG(XLOG_INFO, "CAppCore GetOpt Key=%s", lpszName);
    std::lock_guard<std::mutex> net(m_netLock);
    if (strcmp(lpszName, "GetNetworkStatus") != 0) {
        CORE_LOG(XLOG_WARN, "无效Key=%s", lpszName);
        return 0;
    }
    va_list args;
    va_start(args, lpszKey);
    int* pnType = va_arg(args, int*);
    char* lpszNetName = va_arg(args, char*);
    const int nSize = va_arg(args, int);
    va_end(args);
    if (pnType)
        *pnType = m_nNetType.load();
    if (lpszNetName && nSize > 0)
        snprintf(lpszNetName, static_cast<size_t>(nSize), "%s", m_strNetName.c_str());
    CORE_LOG(XLOG_INFO, "GetNetworkStatus NetType=%d, NetName=%s", static_cast<int>(m_nNetType.load()),
             m_strNetName.c_str());
    return 0;
}

// --- start and end -------------------------------------------------------------------------------------------

int32_t CAppCore::Init(IAppInfo* pAppInfo)
{
    std::lock_guard<std::mutex> initHold(m_initLock);
    {
        CAutoLock hold(&m_lock);
        m_pAppInfo = pAppInfo;
        if (!m_pIDataModel)
            m_pIDataModel = new CDataModel(this); // a second Init after a failed one starts from a new model
    }
    m_bQuit = false;
    clibSetHomeDir(GetHomePath()); // the recursive deletes of the cache stay inside it
    RegDataServiceUtil(this);
    RegDataServiceFW(this);
    RegDataServiceHQ(this);
    XLog::GlobalLogInit(XLOG_ERR, GetLogPath(), "DataModule.log", false);
    LoadSystemCfg();
    m_bCfgEncrypt = m_pSystemCfg && m_pSystemCfg->GetItemAttribute("Public", "CfgEncrypt", -1, false) == 1;
    m_pRUDIVCfg = LoadHomeCfg(EngineCfgName(), ILocalCfg::CfgType_XML);
    INIT_VERIFY(m_pRUDIVCfg!=NULL);
    SetEngineLog(g_globallog.GetLogLevel());
    if (!m_pISessionMag)
        m_pISessionMag = new CKIVSSManager(this);
    std::string engineText = m_pAppInfo ? Text(m_pAppInfo->GetEngineCfgText()) : "";
    if (engineText.empty() && m_pRUDIVCfg)
        engineText = static_cast<const char*>(m_pRUDIVCfg->GetAllCfg());
    const int32_t nRet = m_pISessionMag->Init(engineText.c_str());
    if (nRet != 0) {
        CoreLogLine(XLOG_ERR, nRet, __LINE__, __FILE__, "回话管理器初始化失败");
        Exit();
        return nRet;
    }
    CreateGlobalServices();
    SetDefConfig();
    m_pISessionMag->GetOpt("RSManager", &m_pRSManager);
    m_bRunThread = m_pSystemCfg && m_pSystemCfg->GetItemAttribute("Public", "RunThreadTime", -1, false) == 1;
    if (m_bRunThread) {
        IDataService* pIDataService = GetDataService(static_cast<IMBClient*>(nullptr), "CacheUserInfo");
        INIT_VERIFY(pIDataService!=NULL);
        if (!StartTimerThread()) {
            CORE_LOG(XLOG_ERR, "定时器线程启动失败");
            Exit();
            return -1;
        }
    }
    m_bInit = true;
    return 0;
}

// "syscfg.json" in the home folder, else "syscfg/qscfg.ini"; its "Public"/"LogLevel" becomes the log's level.
void CAppCore::LoadSystemCfg()
{
    const std::string home = Text(GetHomePath());
    const std::string path = home + "syscfg.json";
    if (IsPathExist(path.c_str())) {
        // The level is set before the object is made, so that its making logs at the configured level, and read
        // again afterwards from what the file holds then: a file that did not load has been restored or set aside.
        ReadSystemJson(path);
        m_pSystemCfg = LoadHomeCfg("syscfg.json", ILocalCfg::CfgType_Json);
        ReadSystemJson(path);
    } else {
        const std::string ini = home + "syscfg/qscfg.ini";
        m_bHasHQRightCtrl = false;
        XLog::GlobalSetLogLevel(
            static_cast<emLogLevel>(clibGetPrivateProfileInt("Public", "LogLevel", 0, ini.c_str())));
        m_pSystemCfg = LoadHomeCfg("syscfg/qscfg.ini", ILocalCfg::CfgType_INI);
        XLog::GlobalSetLogLevel(
            static_cast<emLogLevel>(clibGetPrivateProfileInt("Public", "LogLevel", 0, ini.c_str())));
    }
    INIT_VERIFY(m_pSystemCfg!=NULL);
}

void CAppCore::ReadSystemJson(const std::string& path)
{
    std::string text;
    clibReadUserFile(path.c_str(), text);
    CoreJsonRef doc = CoreJsonRef::Parse(text);
    CoreJsonRef level = doc.Member("Public").Member("LogLevel");
    m_bHasHQRightCtrl = !doc.Member("HQRightCtrl").IsNull();
    XLog::GlobalSetLogLevel(static_cast<emLogLevel>(level.IsNull() ? 0 : level.Int()));
}

// A configuration file of the home that does not load (bytes its kind cannot parse, or nothing at all) would leave
// the core on defaults, or without its engine's sites, on this start and every later one: it is set aside, so that
// the user keeps its bytes, and the host puts back the copy the application brought, which is loaded in its place.
ILocalCfg* CAppCore::LoadHomeCfg(const char* lpszName, ILocalCfg::emCfgType nType)
{
    if (!m_pIDataModel)
        return nullptr;
    const std::string path = CfgPath(lpszName, nullptr);
    struct stat st{};
    const bool bEmpty = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
    ILocalCfg* pCfg = m_pIDataModel->CreateCfg(path.c_str(), nType, false);
    auto* pBase = dynamic_cast<CLocalCfgBase*>(pCfg);
    if (!pBase || !(bEmpty || pBase->IsUnreadable()))
        return pCfg;
    // A JSON object moves its unreadable file aside itself, as it does for every JSON file of the core.
    std::string aside = pBase->AsidePath();
    if (aside.empty()) {
        aside = clibSetFileAside(path.c_str());
        if (aside.empty()) {
            CORE_LOG(XLOG_ERR, "配置文件(%s)无法读取, 也无法另存", path.c_str());
            return pCfg;
        }
        CORE_LOG(XLOG_ERR, "配置文件(%s)无法读取, 已另存为 %s", path.c_str(), aside.c_str());
    }
    if (!m_pAppInfo || !m_pAppInfo->RestoreHomeFile(GetHomePath(), lpszName, aside.c_str())) {
        CORE_LOG(XLOG_ERR, "配置文件(%s)没有可恢复的副本", path.c_str());
        return pCfg;
    }
    if (pCfg->ReloadCfg(true) == 0)
        CORE_LOG(XLOG_ERR, "配置文件(%s)已恢复", path.c_str());
    else
        CORE_LOG(XLOG_ERR, "恢复的配置文件(%s)仍无法读取", path.c_str());
    return pCfg;
}

// The engine logs next to the core's log; the file itself is not rewritten. Item paths start below the root
// element, so the engine's "Log" element is "Log" (a "RIZaduze/Log" made a second, nested root the engine never
// read). The engine takes the core's log folder as its own and keeps the file's name inside it: the name is bare.
void CAppCore::SetEngineLog(int nLogLevel)
{
    if (!m_pRUDIVCfg)
        return;
    m_pRUDIVCfg->SetItemAttribute("Log", "Path", "rudiv.log", -1, false);
    m_pRUDIVCfg->SetItemAttribute("Log", "On", "1", -1, false);
    m_pRUDIVCfg->SetItemAttribute("Log", "Level", "0", -1, false);
    m_pRUDIVCfg->SetItemAttribute("Log", "Flush", "YES", -1, false);
    if (nLogLevel >= 2)
        m_pRUDIVCfg->SetItemAttribute("Log", "Level", "4", -1, false);
}

void CAppCore::CreateGlobalServices()
{
    std::vector<const char*> names = {"HQDataMaintainSvr", "ExchangeRateSvc", "PushMsgBackSvc"};
    if (m_bHasHQRightCtrl)
        names.push_back("HQRightCtrl");
    names.push_back("DataCache");
    for (const char* lpszName : names) {
        IDataService* pIDataService = GetDataService(static_cast<IMBClient*>(nullptr), lpszName);
        INIT_VERIFY(pIDataService!=NULL);
    }
}

void CAppCore::Exit()
{
    ReleaseOwned();
    m_bInit = false;
}

void CAppCore::ReleaseOwned()
{
    m_bQuit = true;
    StopTimerThread();
    std::vector<IMBClient*> clients;
    IMBClient* pActive = nullptr;
    {
        CAutoLock hold(&m_lock);
        clients.swap(m_clients);
        std::swap(pActive, m_pCurActiveClient);
    }
    ReleaseClients(clients);
    if (pActive)
        pActive->Release();
    // Without the core lock: the engine's threads, which stopping waits for, may be asking the core for a client.
    StopSessions();
    // Services go next: the clients and sessions they hold go with them while the engine still exists.
    delete m_pIDataModel;
    m_pIDataModel = nullptr;
    m_pSystemCfg = nullptr;
    m_pRUDIVCfg = nullptr;
    if (m_pISessionMag)
        m_pISessionMag->Exit();
    delete static_cast<CKIVSSManager*>(m_pISessionMag);
    m_pISessionMag = nullptr;
    m_pRSManager = nullptr;
}

// Every session ends and drops its hooks, and the engine's threads stop, so that no hook runs any more; the engine
// itself stays until the session manager's exit, for the sessions that the services still hold.
void CAppCore::StopSessions()
{
    auto* pManager = static_cast<CKIVSSManager*>(m_pISessionMag);
    if (!pManager)
        return;
    for (ISession* pSession : pManager->TakeSessions()) {
        if (pSession->GetState() != CKIVSession::SS_Exit)
            pSession->Exit(false);
        pSession->RemoveAllEventHook();
        pSession->Release();
    }
    if (kiv::rudiv::IEngine* pEngine = pManager->GetEngine())
        pEngine->ShutdownEx(5);
}

// --- paths and values read once ------------------------------------------------------------------------------

const char* CAppCore::GetHomePath()
{
    if (!m_pAppInfo)
        return "";
    return Intern(m_bHomeInCaches ? m_pAppInfo->GetCachesHomeDir() : m_pAppInfo->GetHomeDir());
}

const char* CAppCore::GetCachePath()
{
    return m_pAppInfo ? Intern(m_pAppInfo->GetTmpDir()) : "";
}

const char* CAppCore::GetResPath()
{
    return m_pAppInfo ? Intern(m_pAppInfo->GetResDir()) : "";
}

const char* CAppCore::GetLogPath()
{
    return m_pAppInfo ? Intern(m_pAppInfo->GetLogDir()) : "";
}

const char* CAppCore::OnceValue(char* lpszValue, size_t nSize, const char* lpszKey, bool bPath)
{
    std::lock_guard<std::mutex> hold(m_onceLock);
    if (lpszValue[0] || !m_pSystemCfg)
        return lpszValue;
    char szItem[128] = {};
    // Paths are read into 48 bytes, as the configuration has always been laid out.
    m_pSystemCfg->GetItemAttribute("Public", lpszKey, szItem, static_cast<uint16_t>(bPath ? 48 : nSize), -1, false);
    if (!bPath) {
        snprintf(lpszValue, nSize, "%s", szItem);
        return lpszValue;
    }
    // The core makes and writes folders below these paths: a value that would lead out of the home (an absolute
    // path, a ".." segment, or a link planted in the home that leads elsewhere) is refused and the home itself
    // used, as when the item is absent.
    const char* lpszHome = GetHomePath();
    char szJoined[256] = {};
    if (szItem[0] && JoinPathConfined(lpszHome, szItem, szJoined, sizeof szJoined) &&
        IsPathResolvedInside(lpszHome, szJoined)) {
        snprintf(lpszValue, nSize, "%s%s", szJoined, szJoined[strlen(szJoined) - 1] == '/' ? "" : "/");
        return lpszValue;
    }
    if (szItem[0])
        CORE_LOG(XLOG_ERR, "配置项Public/%s(%s)不是主目录之内的路径, 已改用主目录", lpszKey, szItem);
    snprintf(lpszValue, nSize, "%s/", lpszHome);
    return lpszValue;
}

const char* CAppCore::GetUsersPath()
{
    return OnceValue(m_szUsersPath, sizeof m_szUsersPath, "UserPath", true);
}

const char* CAppCore::GetHQPath()
{
    return OnceValue(m_szHQPath, sizeof m_szHQPath, "hqcfg", true);
}

const char* CAppCore::GetSysFilePath()
{
    return OnceValue(m_szSysFilePath, sizeof m_szSysFilePath, "SystemFilePath", true);
}

const char* CAppCore::GetAppTitle()
{
    return OnceValue(m_szAppTitle, sizeof m_szAppTitle, "AppTitle", false);
}

const char* CAppCore::GetAppName()
{
    return OnceValue(m_szAppName, sizeof m_szAppName, "AppName", false);
}

int32_t CAppCore::GetQSID()
{
    return static_cast<int32_t>(atol(OnceValue(m_szQSID, sizeof m_szQSID, "QSID", false)));
}

const char* CAppCore::GetDeviceName()
{
    std::lock_guard<std::mutex> hold(m_onceLock);
    if (m_szDeviceName[0] || !m_pSystemCfg)
        return m_szDeviceName;
    const std::string machine = m_pAppInfo ? Text(m_pAppInfo->GetMachineInfo()) : "";
    const char* lpszKey = "DeviceName";
    if (machine.find(';') != std::string::npos) {
        char szType[8] = {};
        snprintf(szType, sizeof szType, "%s", machine.substr(0, machine.find(';')).c_str());
        const int nType = atoi(szType);
        if (nType == 1 || nType == 2)
            lpszKey = "DeviceName_IOS";
        else if (nType == 3 || nType == 4)
            lpszKey = "DeviceName_Android";
    } else {
        if (machine.find("IOS") != std::string::npos)
            lpszKey = "DeviceName_IOS";
        if (machine.find("Android") != std::string::npos)
            lpszKey = "DeviceName_Android";
    }
    m_pSystemCfg->GetItemAttribute("Public", lpszKey, m_szDeviceName, sizeof m_szDeviceName, -1, false);
    if (!m_szDeviceName[0])
        m_pSystemCfg->GetItemAttribute("Public", "DeviceName", m_szDeviceName, sizeof m_szDeviceName, -1, false);
    return m_szDeviceName;
}

// --- configurations ------------------------------------------------------------------------------------------

ILocalCfg* CAppCore::GetSystemCfg()
{
    CORE_VERIFY(m_pSystemCfg!=NULL);
    return m_pSystemCfg;
}

std::string CAppCore::CfgPath(const char* lpszName, const char* lpszFolder)
{
    return std::string(lpszFolder ? lpszFolder : GetHomePath()) + Text(lpszName);
}

ILocalCfg* CAppCore::GetMoreCfg(const char* lpszName, ILocalCfg::emCfgType nType, const char* lpszFolder,
                                bool bReadOnly)
{
    CORE_VERIFY(m_pIDataModel!=NULL);
    if (!m_pIDataModel)
        return nullptr;
    return m_pIDataModel->CreateCfg(CfgPath(lpszName, lpszFolder).c_str(), nType, bReadOnly);
}

void CAppCore::FreeCfg(const char* lpszName, const char* lpszFolder)
{
    CORE_VERIFY(m_pIDataModel!=NULL);
    if (m_pIDataModel)
        m_pIDataModel->FreeCfg(CfgPath(lpszName, lpszFolder).c_str());
}

const char* CAppCore::EngineCfgName() const
{
    return m_bCfgEncrypt ? "syscfg/rudiv.dax" : "syscfg/rudiv.xml";
}

ILocalCfg* CAppCore::GetRUDIVCfg()
{
    return GetMoreCfg(EngineCfgName(), ILocalCfg::CfgType_XML, nullptr, false);
}

ILocalCfg* CAppCore::GetGlobalMemCache()
{
    return GetMoreCfg("memcache.json", ILocalCfg::CfgType_MemCache, nullptr, false);
}

ISessionManager* CAppCore::GetSessionManager()
{
    CORE_VERIFY(m_pISessionMag!=NULL);
    return m_pISessionMag;
}

IDataModel* CAppCore::GetDataModel()
{
    CORE_VERIFY(m_pIDataModel!=NULL);
    return m_pIDataModel;
}

// --- hooks and services --------------------------------------------------------------------------------------

int32_t CAppCore::AddGlobalEventHook(IEventHook* pIEventHook)
{
    CAutoLock hold(&m_lock);
    CORE_VERIFY(m_pISessionMag!=NULL&&pIEventHook!=NULL);
    if (m_pISessionMag && pIEventHook)
        m_pISessionMag->AddGlobalEventHook(pIEventHook);
    return 0;
}

// The removals run without the core lock: they wait for the session threads inside the hook, which may be asking
// the core for a client meanwhile.
int32_t CAppCore::RemoveGlobalEventHook(IEventHook* pIEventHook)
{
    ISessionManager* pManager = nullptr;
    {
        CAutoLock hold(&m_lock);
        pManager = m_pISessionMag;
    }
    CORE_VERIFY(pManager!=NULL&&pIEventHook!=NULL);
    if (pManager && pIEventHook)
        pManager->RemoveGlobalEventHook(pIEventHook);
    return 0;
}

int32_t CAppCore::AddClientEventHook(IEventHook* pIEventHook, IMBClient* pIMBClient)
{
    CORE_VERIFY(m_pISessionMag!=NULL&&pIEventHook!=NULL&&pIMBClient!=NULL);
    if (m_pISessionMag && pIEventHook && pIMBClient)
        pIMBClient->AddClientEventHook(pIEventHook);
    return 0;
}

int32_t CAppCore::RemoveClientEventHook(IEventHook* pIEventHook, IMBClient* pIMBClient)
{
    CORE_VERIFY(m_pISessionMag!=NULL&&pIEventHook!=NULL&&pIMBClient!=NULL);
    if (m_pISessionMag && pIEventHook && pIMBClient)
        pIMBClient->RemoveClientEventHook(pIEventHook);
    return 0;
}

int32_t CAppCore::AddGlobalCfgHook(ICfgHook* pICfgHook)
{
    CORE_VERIFY(m_pIDataModel!=NULL&&pICfgHook!=NULL);
    return m_pIDataModel && pICfgHook ? m_pIDataModel->AddGlobalCfgHook(pICfgHook) : 0;
}

int32_t CAppCore::RemoveGlobalCfgHook(ICfgHook* pICfgHook)
{
    CORE_VERIFY(m_pIDataModel!=NULL&&pICfgHook!=NULL);
    return m_pIDataModel && pICfgHook ? m_pIDataModel->RemoveGlobalCfgHook(pICfgHook) : 0;
}

IDataService* CAppCore::GetDataService(IMBClient* pClient, const char* lpszName)
{
    CORE_VERIFY(m_pIDataModel!=NULL);
    return m_pIDataModel ? m_pIDataModel->GetDataService(pClient, lpszName) : nullptr;
}

IDataService* CAppCore::GetDataService(ISession* pSession, const char* lpszName)
{
    CORE_VERIFY(m_pIDataModel!=NULL);
    return m_pIDataModel ? m_pIDataModel->GetDataService(pSession, lpszName) : nullptr;
}

// --- clients -------------------------------------------------------------------------------------------------

IMBClient* CAppCore::CreateMBClient(emConnOption nConnOption, const char* lpszName)
{
    // Made outside the core lock: making the client hooks its session under the session's lock, and sessions
    // reach the data model's lock (configuration), under which a new service takes the core lock to add its hook.
    auto* pClient = new CMBClient(this, nConnOption, lpszName);
    pClient->AddRef();
    CAutoLock hold(&m_lock);
    m_clients.push_back(pClient);
    return pClient;
}

void CAppCore::DestroyMBClient(const char* lpszName)
{
    IMBClient* pFound = nullptr;
    {
        CAutoLock hold(&m_lock);
        auto it = std::find_if(m_clients.begin(), m_clients.end(), [lpszName](IMBClient* pClient) {
            return strcmp(Text(pClient->GetClientName()), Text(lpszName)) == 0;
        });
        if (it == m_clients.end())
            return;
        pFound = *it;
        m_clients.erase(it);
    }
    // Released outside the lock: the client's session goes with it.
    pFound->Release();
}

IMBClient* CAppCore::FindClient(const std::function<bool(IMBClient*)>& match)
{
    CAutoLock hold(&m_lock);
    for (IMBClient* pClient : m_clients)
        if (match(pClient))
            return pClient;
    return nullptr;
}

IMBClient* CAppCore::FindIMBClientByUID(const char* lpszUID)
{
    return FindClient([lpszUID](IMBClient* p) { return strcmp(Text(p->GetUID()), Text(lpszUID)) == 0; });
}

IMBClient* CAppCore::FindIMBClientByKIVID(const char* lpszKIVID)
{
    return FindClient([lpszKIVID](IMBClient* p) { return strcmp(Text(p->GetKIVID()), Text(lpszKIVID)) == 0; });
}

IMBClient* CAppCore::FindIMBClientByName(const char* lpszName)
{
    return FindClient([lpszName](IMBClient* p) { return strcmp(Text(p->GetClientName()), Text(lpszName)) == 0; });
}

IMBClient* CAppCore::FindIMBClientBySession(ISession* pSession)
{
    if (!pSession)
        return nullptr;
    pSession->AddRef();
    IMBClient* pFound = FindClient([pSession](IMBClient* p) { return p->GetSession() == pSession; });
    pSession->Release();
    return pFound;
}

int32_t CAppCore::EnumIMBClient(IMBClient** ppClients, int32_t nCapacity)
{
    CAutoLock hold(&m_lock);
    const auto nCount = static_cast<int32_t>(m_clients.size());
    for (int32_t i = 0; ppClients && i < std::min(nCount, nCapacity); i++)
        ppClients[i] = m_clients[static_cast<size_t>(i)];
    return nCount;
}

void CAppCore::SetCurAtcionKIVID(const char* lpszKIVID)
{
    CAutoLock hold(&m_lock);
    CORE_VERIFY(lpszKIVID!=NULL&&lpszKIVID[0]!=0);
    snprintf(m_szCurKIVID, sizeof m_szCurKIVID, "%s", Text(lpszKIVID));
    IMBClient* pClient = FindIMBClientByKIVID(m_szCurKIVID);
    if (pClient)
        pClient->AddRef();
    if (m_pCurActiveClient)
        m_pCurActiveClient->Release();
    m_pCurActiveClient = pClient;
    CORE_VERIFY(m_pCurActiveClient!=NULL);
}

IMBClient* CAppCore::GetCurActiveClient()
{
    CAutoLock hold(&m_lock);
    CORE_VERIFY(m_pCurActiveClient!=NULL);
    return m_pCurActiveClient;
}

std::vector<IMBClient*> CAppCore::TakeClients()
{
    CAutoLock hold(&m_lock);
    for (IMBClient* pClient : m_clients)
        pClient->AddRef();
    return m_clients;
}

void CAppCore::ReleaseClients(std::vector<IMBClient*>& clients)
{
    for (IMBClient* pClient : clients)
        pClient->Release();
    clients.clear();
}

void CAppCore::SetNetworkStatus(NetworkStatus nStatus)
{
    m_nNetType = nStatus;
    std::vector<IMBClient*> clients = TakeClients();
    for (IMBClient* pClient : clients)
        if (ISession* pSession = pClient->GetSession())
            pSession->SetOpt("ChangeNet", static_cast<int>(nStatus));
    ReleaseClients(clients);
}
