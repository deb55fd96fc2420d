/*
 * Answers configuration reads and writes for other code through the service's options, and
 * registers the utility services with the data model. "SetUserCfg" and "GetUserCfg" work on one
 * file, UserSetCfg.json in the user's folder, with plain arguments. "CfgData" takes a JSON request
 * that names the file, the item and the operation, and finds the file under the home or an
 * account's folder. The service keeps no configuration pointer of its own: each call asks the core
 * or the account's client for it again.
 */
#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/Base/JsonRef.h"
#include "SessionManager/DataService_Util/CCacheUserInfo.h"
#include "SessionManager/DataService_Util/CHQRightCtrl.h"
#include "SessionManager/DataService_Util/CUpgradeService.h"
#include "SessionManager/DataService_Util/CNoticeCryptoServices.h"
#include "SessionManager/DataService_Util/RegDataServiceUtil.h"
#include "SessionManager/LocalServices/CDataCache.h"
#include "SessionManager/LocalServices/LocalDataServices.h"
#include "rorezavo/pathfile.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace kiv::mobile;

namespace {

tagReflexClass g_cfgServiceClass = {"CCfgService", "CfgService", static_cast<int32_t>(sizeof(CCfgService)), 0,
                                    &CCfgService::CreateReflexObject};

// Lets callers pass null for any text argument; std::string and strcmp must not be given a null
// pointer.
const char* Text(const char* lpszText)
{
    return lpszText ? lpszText : "";
}

// Root "ui" and item "chart" give "ui/chart"; a null root leaves a leading slash, "/chart".
std::string ItemPath(const char* lpszRoot, const char* lpszItemPath)
{
    return std::string(Text(lpszRoot)) + "/" + Text(lpszItemPath);
}

// A buffer size as the configuration reads take it (16 bits).
uint16_t ReadSize(int nSize)
{
    // Clamped, not just cast: 70000 would wrap to 4464 in 16 bits, while here it becomes 65535.
    // Negative sizes become 0.
    return static_cast<uint16_t>(nSize <= 0 ? 0 : nSize > 0xFFFF ? 0xFFFF : nSize);
}

// Used where no configuration can be read, so the caller still finds a terminated default in its
// buffer, cut to its size.
void CopyDefault(char* lpszOut, int nSize, const char* lpszDefault)
{
    if (lpszOut && nSize > 0)
        snprintf(lpszOut, static_cast<size_t>(nSize), "%s", Text(lpszDefault));
}

} // namespace

CCfgService::CCfgService(IMBClient* pClient, IAppCore* pCore) : CDataServiceBase(pClient, pCore, "CfgService")
{
}

IDataService* CCfgService::CreateReflexObject(IMBClient* pClient, IAppCore* pCore)
{
    return new CCfgService(pClient, pCore);
}

tagReflexClass* CCfgService::GetReflexClass()
{
    return &g_cfgServiceClass;
}

// Gives null without a core or when the core returns no configuration; both callers test for it.
ILocalCfg* CCfgService::UserSetCfg()
{
    IAppInfo* pAppInfo = m_pIAppCore ? m_pIAppCore->GetAppInfo() : nullptr;
    const std::string folder = pAppInfo ? Text(pAppInfo->GetUserDir()) : "";
    ILocalCfg* thepDataCfg =
        m_pIAppCore ? m_pIAppCore->GetMoreCfg("UserSetCfg.json", ILocalCfg::CfgType_Json, folder.c_str(), false)
                    : nullptr;
    CORE_VERIFY(thepDataCfg != NULL);
    return thepDataCfg;
}

int32_t CCfgService::SetOptEx(const char* lpszKey, va_list args)
{
    if (!lpszKey || strcmp(lpszKey, "SetUserCfg") != 0)
        return CDataServiceBase::SetOptEx(lpszKey, args);
    // The arguments carry no types, so they must be read in just this order: item path, key,
    // value, root. Changing it breaks every caller without a compile error.
    const char* lpszItemPath = va_arg(args, const char*);
    const char* lpszKeyName = va_arg(args, const char*);
    const char* lpszValue = va_arg(args, const char*);
    const char* lpszRoot = va_arg(args, const char*);
    if (ILocalCfg* pCfg = UserSetCfg())
        pCfg->SetItemAttribute(ItemPath(lpszRoot, lpszItemPath).c_str(), Text(lpszKeyName), Text(lpszValue), -1,
                               true);
    // Also 0 when there was no configuration to write to, so the result doesn't tell the caller
    // whether the value was stored.
    return 0;
}

int32_t CCfgService::GetOptEx(const char* lpszKey, va_list args)
{
    const char* lpszName = Text(lpszKey);
    if (strcmp(lpszName, "GetUserCfg") == 0) {
        // Here the root comes last, after the buffer and its size. All six arguments are read
        // before anything is checked, since the root can't be reached otherwise.
        const char* lpszItemPath = va_arg(args, const char*);
        const char* lpszKeyName = va_arg(args, const char*);
        const char* lpszDefault = va_arg(args, const char*);
        char* lpszOut = va_arg(args, char*);
        const int nSize = va_arg(args, int);
        const char* lpszRoot = va_arg(args, const char*);
        ILocalCfg* pCfg = UserSetCfg();
        if (!pCfg || !lpszOut || nSize <= 0) {
            CopyDefault(lpszOut, nSize, lpszDefault);
            return 0;
        }
        pCfg->GetItemAttributeEx(ItemPath(lpszRoot, lpszItemPath).c_str(), Text(lpszKeyName), Text(lpszDefault),
                                 lpszOut, ReadSize(nSize), -1, false);
        return 0;
    }
    if (strcmp(lpszName, "CfgData") == 0) {
        const char* lpszRequest = va_arg(args, const char*);
        const int nCodePage = va_arg(args, int);
        char* lpszOut = va_arg(args, char*);
        const int nSize = va_arg(args, int);
        return CfgData(lpszRequest, nCodePage, lpszOut, nSize);
    }
    CORE_LOG(XLOG_WARN, "不支持Key-->%s", lpszName);
    return 1;
}

// The request names its file relative to a folder of the home (or to an account's folder); a name that would leave
// that folder is treated as a file that cannot be had.
int32_t CCfgService::CfgData(const char* lpszRequest, int nCodePage, char* lpszOut, int nOutSize)
{
    // An empty request, or one that is not a JSON object, ends with 0 and leaves the buffer
    // untouched; 1 is kept for a file that can't be had.
    if (!lpszRequest || !*lpszRequest)
        return 0;
    // A code page of zero or less means 936 (GBK).
    CoreJsonRef request = CoreJsonRef::Parse(lpszRequest, nCodePage > 0 ? static_cast<unsigned>(nCodePage) : 936u);
    if (request.Type() != JT_OBJECT)
        return 0;
    const auto nType = static_cast<ILocalCfg::emCfgType>(request.Member("CfgType").Int());
    const std::string kivId = request.Member("KIVID").String();
    const std::string operation = request.Member("OperActive").String();
    const std::string homeType = request.Member("CfgHomeType").String();
    const std::string relativeName = request.Member("RelativeName").String();
    ILocalCfg* pCfg = nullptr;
    char szFolder[260] = {};
    char szPath[260] = {};
    // Without an account id the file lies under the home, or under its subfolder named by
    // "CfgHomeType". Both joins must succeed: the first confines the subfolder to the home, the
    // second the file to that subfolder.
    if (kivId.empty()) {
        const char* lpszHome = m_pIAppCore ? m_pIAppCore->GetHomePath() : nullptr;
        const bool bConfined = lpszHome && (homeType.empty() ? snprintf(szFolder, sizeof szFolder, "%s", lpszHome) > 0
                                                             : JoinPathConfined(lpszHome, homeType.c_str(), szFolder,
                                                                                sizeof szFolder)) &&
                               JoinPathConfined(szFolder, relativeName.c_str(), szPath, sizeof szPath);
        if (bConfined)
            pCfg = m_pIAppCore->GetMoreCfg(szPath, nType, "", false);
    } else {
        IMBClient* thepIMBClient = m_pIAppCore ? m_pIAppCore->FindIMBClientByKIVID(kivId.c_str()) : nullptr;
        CORE_VERIFY(thepIMBClient != NULL);
        if (thepIMBClient) {
            const std::string userFolder = Text(thepIMBClient->GetUserHomePath());
            // The client's GetMoreCfg is given the name without the user folder. With the folder
            // "/h/u1" and the joined path "/h/u1/a.json", "/a.json" is passed on. The comparison
            // makes sure the joined path really starts with the folder before that many characters
            // are skipped.
            if (JoinPathConfined(userFolder.c_str(), relativeName.c_str(), szPath, sizeof szPath) &&
                strncmp(szPath, userFolder.c_str(), userFolder.size()) == 0)
                pCfg = thepIMBClient->GetMoreCfg(szPath + userFolder.size(), nType, false);
        }
    }
    // A file that is not there cannot be read; writing one creates it.
    const bool bRead = operation != "Set";
    // A memory cache is exempt because it need not have a file on disk.
    if (pCfg && bRead && nType != ILocalCfg::CfgType_MemCache && !IsPathExist(pCfg->GetCfgPath()))
        pCfg = nullptr;
    if (!pCfg) {
        CORE_LOG(XLOG_WARN, "配置查找失败(RelativeName=%s)", relativeName.c_str());
        return 1;
    }
    const std::string path = request.Member("Path").String();
    const std::string key = request.Member("Key").String();
    // Without an "Index" the request uses -1, the same value the user settings above pass.
    const int nIndex = request.Member("Index").Int(-1);
    if (!bRead) {
        const std::string value = request.Member("Value").String();
        // A write is flushed unless the request says "Flush": false; a read, in turn, reloads the
        // file only when "Reload" is true.
        pCfg->SetItemAttribute(path.c_str(), key.c_str(), value.c_str(), nIndex, request.Member("Flush").Bool(true));
    } else if (lpszOut && nOutSize > 0) {
        pCfg->GetItemAttribute(path.c_str(), key.c_str(), lpszOut, ReadSize(nOutSize), nIndex,
                               request.Member("Reload").Bool(false));
    }
    return 0;
}

void RegDataServiceUtil(IAppCore* pCore)
{
    IDataModel* pModel = pCore ? pCore->GetDataModel() : nullptr;
    if (!pModel)
        return;
    // In this order: configuration, upgrade, crypto, error, connection test, file security, answer cache, push
    // acknowledgement, user information cache, quote rights. Classes not built yet are left out.
    static tagReflexClass* const kClasses[] = {
        &g_cfgServiceClass,
        &g_upgradeServiceClass,
        &g_cryptoServiceClass,
        &g_errorServiceClass,
        &g_tpConTestSvcClass,
        &g_fileSecurityMagSvcClass,
        &g_dataCacheClass,
        &g_pushMsgBackSvcClass,
        &g_cacheUserInfoClass,
        &g_hqRightCtrlClass,
    };
    for (tagReflexClass* pClass : kClasses)
        pModel->RegDataService(pClass);
}
