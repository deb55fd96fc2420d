/*
 * Binds one named session to a user's folder and the configuration files in it. The constructor
 * creates the session and hooks this object into it; SetNeedInfo later supplies the identity from
 * which GetUserHomePath derives the folder. The configuration getters append a file name to that
 * folder and ask the core's data model for the object. Once its own session is logged in,
 * OnSendBefore answers 1 until SetNeedInfo has been called.
 */
#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/Base/DataServiceBase.h"
#include "rorezavo/pathfile.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

using namespace kiv::mobile;

namespace {

// The user folder is recomputed by every caller; this keeps the shared text from being written while read.
std::mutex g_userPathLock;

} // namespace

CMBClient::CMBClient(IAppCore* pCore, emConnOption nConnOption, const char* lpszName)
    : CEventHookBase(pCore, lpszName), m_pIAPPCore(pCore), m_nConnOption(nConnOption)
{
    snprintf(m_szName, sizeof m_szName, "%s", lpszName ? lpszName : "");
    CORE_VERIFY(m_pIAPPCore!=NULL);
    ISessionManager* pManager = m_pIAPPCore ? m_pIAPPCore->GetSessionManager() : nullptr;
    m_pISession = pManager ? pManager->CreateSession(m_szName) : nullptr;
    CORE_VERIFY(m_pISession!=NULL);
    if (!m_pISession)
        return;
    // The client's own reference; the destructor gives it back as its last step.
    m_pISession->AddRef();
    m_pISession->AddSessionEventHook(this);
}

CMBClient::~CMBClient()
{
    if (!m_pISession)
        return;
    // The session may outlive this client (a caller still holds it): it must not call a hook that is gone.
    m_pISession->RemoveSessionEventHook(this);
    ISessionManager* pManager = m_pIAPPCore ? m_pIAPPCore->GetSessionManager() : nullptr;
    // The name is read from the session, so this has to come before the client's reference is
    // released.
    if (pManager)
        pManager->DestroySession(m_pISession->GetSessionName());
    m_pISession->Release();
}

long CMBClient::AddRef()
{
    return ++m_nRefs;
}

bool CMBClient::Release()
{
    // Tests the result of the decrement itself, because no member may be touched after the delete.
    // True tells the caller that the object is gone.
    if (--m_nRefs != 0)
        return false;
    delete this;
    return true;
}

// Adds no reference: a caller that keeps the session takes its own, as CDataServiceBase does.
ISession* CMBClient::GetSession()
{
    CORE_VERIFY(m_pISession!=NULL);
    return m_pISession;
}

const char* CMBClient::GetClientName()
{
    return m_pISession ? m_pISession->GetSessionName() : m_szName;
}

// Makes one path component of the id by writing separators and control characters as % and two hex
// digits: "a/b" becomes "a%2Fb".
void CMBClient::UserFolderName(const char* lpszKIVID, char* lpszOut, size_t nSize)
{
    if (!lpszOut || nSize == 0)
        return;
    size_t nUsed = 0;
    lpszOut[0] = 0;
    for (const char* p = lpszKIVID ? lpszKIVID : ""; *p; ++p) {
        const auto ch = static_cast<unsigned char>(*p);
        char szPiece[4] = {static_cast<char>(ch), 0};
        if (ch == '/' || ch == '\\' || ch < 0x20 || ch == 0x7F)
            snprintf(szPiece, sizeof szPiece, "%%%02X", ch);
        const size_t nPiece = strlen(szPiece);
        // Stops before a piece that would not fit with its terminator, so an escape is not cut in
        // half: with nSize 4, "ab/" gives "ab", since 2 + 3 >= 4.
        if (nUsed + nPiece >= nSize)
            break;
        memcpy(lpszOut + nUsed, szPiece, nPiece + 1);
        nUsed += nPiece;
    }
}

const char* CMBClient::GetUserHomePath()
{
    CORE_VERIFY(m_szKIVID[0]!=0);
    // An escape turns one byte into three characters, so 31 escaped bytes and the terminator need
    // 94 of these 96.
    char szFolder[32 * 3] = {};
    UserFolderName(m_szKIVID, szFolder, sizeof szFolder);
    const char* lpszUsers = m_pIAPPCore ? m_pIAPPCore->GetUsersPath() : "";
    char szPath[sizeof m_szUserPath];
    snprintf(szPath, sizeof szPath, "%suser_%s/", lpszUsers ? lpszUsers : "", szFolder);
    std::lock_guard<std::mutex> hold(g_userPathLock);
    // The member is rewritten only when the path differs, so pointers handed out earlier keep
    // reading undisturbed text while the id stays the same.
    if (strcmp(szPath, m_szUserPath) != 0)
        memcpy(m_szUserPath, szPath, sizeof m_szUserPath);
    return m_szUserPath;
}

std::string CMBClient::UserFilePath(const char* lpszName)
{
    return std::string(GetUserHomePath()) + (lpszName ? lpszName : "");
}

// Common path of the getters below, which differ in file name, type and read-only flag. Null when
// there is no core or data model.
ILocalCfg* CMBClient::UserCfg(const char* lpszName, ILocalCfg::emCfgType nType, bool bReadOnly)
{
    IDataModel* pModel = m_pIAPPCore ? m_pIAPPCore->GetDataModel() : nullptr;
    return pModel ? pModel->CreateCfg(UserFilePath(lpszName).c_str(), nType, bReadOnly) : nullptr;
}

ILocalCfg* CMBClient::GetUsersCfg()
{
    return UserCfg("userset.json", ILocalCfg::CfgType_Json, false);
}

ILocalCfg* CMBClient::GetCacheCfg()
{
    return UserCfg("cache.json", ILocalCfg::CfgType_Json, false);
}

ILocalCfg* CMBClient::GetMemCache()
{
    return UserCfg("memcache.json", ILocalCfg::CfgType_MemCache, false);
}

ILocalCfg* CMBClient::GetMoreCfg(const char* lpszName, ILocalCfg::emCfgType nType, bool bReadOnly)
{
    return UserCfg(lpszName, nType, bReadOnly);
}

void CMBClient::FreeCfg(const char* lpszName)
{
    IDataModel* pModel = m_pIAPPCore ? m_pIAPPCore->GetDataModel() : nullptr;
    if (pModel)
        pModel->FreeCfg(UserFilePath(lpszName).c_str());
}

int32_t CMBClient::AddClientEventHook(IEventHook* pHook)
{
    if (!m_pISession || !pHook)
        return 1;
    m_pISession->AddSessionEventHook(pHook);
    return 0;
}

int32_t CMBClient::RemoveClientEventHook(IEventHook* pHook)
{
    if (!m_pISession || !pHook)
        return 1;
    m_pISession->RemoveSessionEventHook(pHook);
    return 0;
}

// The member pointer selects adding or removing, so both share one lookup. The path is used as
// given, without the user folder in front; 1 means that no such configuration was found.
int32_t CMBClient::ChangeCfgHook(const char* lpszPath, ICfgHook* pHook, void (ILocalCfg::*pChange)(ICfgHook*))
{
    IDataModel* pModel = m_pIAPPCore ? m_pIAPPCore->GetDataModel() : nullptr;
    ILocalCfg* pCfg = pModel ? pModel->FindCfg(lpszPath) : nullptr;
    if (!pCfg)
        return 1;
    (pCfg->*pChange)(pHook);
    return 0;
}

int32_t CMBClient::AddClientCfgHook(const char* lpszPath, ICfgHook* pHook)
{
    return ChangeCfgHook(lpszPath, pHook, &ILocalCfg::AddCfgHook);
}

int32_t CMBClient::RemoveClientCfgHook(const char* lpszPath, ICfgHook* pHook)
{
    return ChangeCfgHook(lpszPath, pHook, &ILocalCfg::RemoveCfgHook);
}

IDataService* CMBClient::GetDataService(const char* lpszName)
{
    return m_pIAPPCore ? m_pIAPPCore->GetDataService(static_cast<IMBClient*>(this), lpszName) : nullptr;
}

void CMBClient::SetNeedInfo(const char* lpszKIVID, const char* lpszUID, const char* lpszBranch, int nQSID)
{
    snprintf(m_szKIVID, sizeof m_szKIVID, "%s", lpszKIVID ? lpszKIVID : "");
    snprintf(m_szUID, sizeof m_szUID, "%s", lpszUID ? lpszUID : "");
    snprintf(m_szBranch, sizeof m_szBranch, "%s", lpszBranch ? lpszBranch : "");
    // The id must be stored before this call, because the folder is derived from it.
    const char* lpszFolder = GetUserHomePath();
    if (!IsPathExist(lpszFolder))
        CreateDirs(lpszFolder);
    m_nQSID = nQSID;
    // Set after the identity and the folder are in place, since OnSendBefore takes it as the sign
    // that both are there.
    m_bNeedInfo = true;
    if (m_pIAPPCore)
        m_pIAPPCore->SetCurAtcionKIVID(m_szKIVID);
}

int32_t CMBClient::OnSendBefore(ISession* pSession, tagEventInfo*)
{
    if (!pSession)
        return 0;
    pSession->AddRef();
    int32_t nRet = 0;
    if (pSession == m_pISession && pSession->IsLogin() && !m_bNeedInfo) {
        CORE_LOG(XLOG_WARN, "请设置必须信息");
        CORE_VERIFY(FALSE);
        nRet = 1;
    }
    pSession->Release();
    return nRet;
}
