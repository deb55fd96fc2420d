/*
 * Hands out shared configuration objects and data services, and deletes both in its destructor.
 * CreateCfg picks the class by kind and enters the object in a list and a path map, which must
 * stay in step. RegDataService has to run before a service is asked for, because GetDataService
 * makes a missing instance through the registered factories and then keeps it for that client.
 * Factories run with m_lock held, so it must be re-entrant for GetDataService to call
 * CreateDataService and for a service to request another while being built.
 */
#include "SessionManager/Base/CDataModel.h"

#include "SessionManager/Base/CCfgINI.h"
#include "SessionManager/Base/CCfgJson.h"
#include "SessionManager/Base/CCfgXML.h"
#include "SessionManager/Base/CoreLog.h"
#include "rorezavo/pathfile.h"

#include <cstring>

using namespace kiv::mobile;

CDataModel::CDataModel(IAppCore* pIAppCore) : m_pIAppCore(pIAppCore)
{
    CORE_VERIFY(m_pIAppCore!=NULL);
}

CDataModel::~CDataModel()
{
    // Services are destroyed without the model's lock: their destructors call back into the core and the model.
    // A service that asks for another while it goes gets it, and that one goes in the next round.
    while (true) {
        std::vector<std::pair<IMBClient*, ServiceMap*>> clients;
        {
            CAutoLock hold(&m_lock);
            // The swap leaves the model without registries, so a request from a service's
            // destructor builds a new one instead of touching the maps being deleted.
            clients.swap(m_clients);
        }
        if (clients.empty())
            break;
        for (auto& [pClient, pServices] : clients) {
            for (auto& [name, pService] : *pServices)
                delete pService;
            delete pServices;
        }
    }
    // Configurations go after the services, whose destructors may still look them up.
    CAutoLock hold(&m_lock);
    for (auto& [path, pCfg] : m_cfgs) {
        ILocalCfg* thepILocalCfg = pCfg;
        CORE_VERIFY(thepILocalCfg!=NULL);
        if (!pCfg)
            continue;
        pCfg->RemoveAllCfgHook();
        delete pCfg;
    }
    m_cfgs.clear();
    m_cfgByPath.clear();
}

int CDataModel::SetOpt(const char*, ...)
{
    return 0;
}

int CDataModel::GetOpt(const char*, ...)
{
    return 0;
}

bool CDataModel::IfEncrypt(const char* lpszPath)
{
    if (!lpszPath)
        return false;
    char szExt[8] = {};
    GetFileExt(lpszPath, szExt, sizeof szExt);
    // The comparison is case-sensitive. An extension too long for the buffer cannot become "dax"
    // by being cut to seven characters.
    return strcmp(szExt, "dax") == 0;
}

ILocalCfg* CDataModel::CreateCfg(const char* lpszPath, ILocalCfg::emCfgType nType, bool bReadOnly)
{
    if (!lpszPath)
        return nullptr;
    CAutoLock hold(&m_lock);
    // Paths are compared as plain text, so two spellings of one file give two objects. The lock is
    // held from this search to the insertion, so two threads cannot both create the same path.
    auto found = m_cfgByPath.find(lpszPath);
    if (found != m_cfgByPath.end())
        return found->second;
    bool bEncrypt = IfEncrypt(lpszPath);
    ILocalCfg* pCfg;
    // The order of the enumerators matters: kinds above CfgType_MemCache go to CCfgOther, while
    // MemCache itself and what remains below it go to CCfgJson.
    if (nType == ILocalCfg::CfgType_XML)
        pCfg = new CCfgXML(nType, lpszPath, bEncrypt, bReadOnly);
    else if (nType == ILocalCfg::CfgType_INI)
        pCfg = new CCfgINI(nType, lpszPath, bEncrypt, bReadOnly);
    else if (nType > ILocalCfg::CfgType_MemCache)
        pCfg = new CCfgOther(nType, lpszPath, bEncrypt, bReadOnly);
    else
        pCfg = new CCfgJson(nType, lpszPath, bEncrypt, bReadOnly);
    m_cfgs.emplace_back(lpszPath, pCfg);
    m_cfgByPath.emplace(lpszPath, pCfg);
    CORE_LOG(XLOG_INFO, "创建(%s)配置", lpszPath);
    return pCfg;
}

ILocalCfg* CDataModel::FindCfg(const char* lpszPath)
{
    if (!lpszPath)
        return nullptr;
    CAutoLock hold(&m_lock);
    auto found = m_cfgByPath.find(lpszPath);
    return found == m_cfgByPath.end() ? nullptr : found->second;
}

void CDataModel::FreeCfg(const char* lpszPath)
{
    ILocalCfg* pCfg = FindCfg(lpszPath);
    if (!pCfg)
        return;
    // Called without the model's lock; the pointer stays valid because configurations are deleted
    // only in the destructor.
    pCfg->FreeCfg();
    CORE_LOG(XLOG_INFO, "释放(%s)配置", lpszPath);
}

void CDataModel::RegDataService(tagReflexClass* pClass)
{
    if (!pClass)
        return;
    // A later registration under the same name replaces the earlier one. Only the pointer is kept,
    // so pClass must outlive its use here.
    if (pClass->lpszClassName)
        m_byClassName[pClass->lpszClassName] = pClass;
    if (pClass->lpszServiceName)
        m_byServiceName[pClass->lpszServiceName] = pClass;
}

IDataService* CDataModel::CreateDataService(IMBClient* pClient, const char* lpszName)
{
    if (!lpszName)
        return nullptr;
    CAutoLock hold(&m_lock);
    auto byService = m_byServiceName.find(lpszName);
    // The service name wins; the class name is tried when there is no such service, no factory, or
    // the factory returns null. The result is not recorded here, so the model deletes only what
    // GetDataService stores.
    if (byService != m_byServiceName.end() && byService->second->CreateReflexObject) {
        if (IDataService* pService = byService->second->CreateReflexObject(pClient, m_pIAppCore))
            return pService;
    }
    auto byClass = m_byClassName.find(lpszName);
    if (byClass != m_byClassName.end() && byClass->second->CreateReflexObject)
        return byClass->second->CreateReflexObject(pClient, m_pIAppCore);
    return nullptr;
}

IDataService* CDataModel::GetDataService(IMBClient* pClient, const char* lpszName)
{
    if (!lpszName)
        return nullptr;
    CAutoLock hold(&m_lock);
    ServiceMap* pServices = nullptr;
    for (auto& [pOwner, pMap] : m_clients)
        if (pOwner == pClient)
            pServices = pMap;
    if (!pServices) {
        CORE_LOG(XLOG_INFO, "添加(%p)数据模型管理", static_cast<void*>(pClient));
        // The map lives on the heap, so a factory that requests a service for another client may
        // grow m_clients without moving the map in use here.
        pServices = new ServiceMap();
        m_clients.emplace_back(pClient, pServices);
    }
    auto found = pServices->find(lpszName);
    if (found != pServices->end())
        return found->second;
    IDataService* pService = CreateDataService(pClient, lpszName);
    // A failure is not remembered, so the next request tries the factories again.
    if (!pService) {
        CORE_LOG(XLOG_NOTICE, "创建数据服务(%s)失败", lpszName);
        return nullptr;
    }
    pServices->emplace(lpszName, pService);
    CORE_LOG(XLOG_INFO, "创建(%p)数据服务(%s)", static_cast<void*>(pClient), lpszName);
    return pService;
}

IDataService* CDataModel::GetDataService(ISession* pSession, const char* lpszName)
{
    // The cast selects the client overload. A session for which no client is found also ends up
    // with the global instance, as its client is null.
    if (!pSession || !m_pIAppCore)
        return GetDataService(static_cast<IMBClient*>(nullptr), lpszName);
    // The extra reference keeps the session alive until the service has been found.
    pSession->AddRef();
    IMBClient* pClient = m_pIAppCore->FindIMBClientBySession(pSession);
    IDataService* pService = GetDataService(pClient, lpszName);
    pSession->Release();
    return pService;
}

bool CDataModel::HasClientRegistry(IMBClient* pClient)
{
    // True even when no service could be made, since GetDataService adds the registry before it
    // tries.
    CAutoLock hold(&m_lock);
    for (auto& entry : m_clients)
        if (entry.first == pClient)
            return true;
    return false;
}

void CDataModel::ForEachCfg(void (ILocalCfg::*pOperation)(ICfgHook*), ICfgHook* pHook)
{
    // Takes the model's lock first and each configuration's own lock inside the operation; code
    // that needs both must keep that order.
    CAutoLock hold(&m_lock);
    for (auto& [path, thepILocalCfg] : m_cfgs) {
        CORE_VERIFY(thepILocalCfg!=NULL);
        if (thepILocalCfg)
            (thepILocalCfg->*pOperation)(pHook);
    }
}

int CDataModel::AddGlobalCfgHook(ICfgHook* pHook)
{
    ForEachCfg(&ILocalCfg::AddCfgHook, pHook);
    return 0;
}

int CDataModel::RemoveGlobalCfgHook(ICfgHook* pHook)
{
    ForEachCfg(&ILocalCfg::RemoveCfgHook, pHook);
    return 0;
}
