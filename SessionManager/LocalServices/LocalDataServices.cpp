// The connection test, file-package and push-receipt services.

#include "SessionManager/LocalServices/LocalDataServices.h"

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/Base/JsonRef.h"
#include "SessionManager/Base/ServiceHelpers.h"
#include "SessionManager/Base/LocalText.h"
#include "rudiv/src/interface/RudivInterfaces.h"

#include <cstring>
#include <vector>

using namespace kiv::mobile;
using kiv::rudiv::IJob;

// Three services built on CDataServiceBase, each made through a registration record that carries
// its names, object size and factory. The connection test works with a client of its own: Commit
// creates and connects the session, OnTime connects again while the test runs, and Notify ends it
// at the login event. m_testLock guards the client, the cluster and the timer data, while the
// running state is an atomic flag. The file service does its setup in its constructor and then
// answers GetOptEx. The push service hooks itself in globally and sends receipts from OnRecvAfter.
kiv::mobile::tagReflexClass g_tpConTestSvcClass = {"CTPConTestSvc", "TPConTestSvc",
                                                  static_cast<int32_t>(sizeof(CTPConTestSvc)), 0,
                                                  &CTPConTestSvc::CreateReflexObject};
kiv::mobile::tagReflexClass g_fileSecurityMagSvcClass = {"CFileSecurityMagSvc", "FileSecurityMagSvc",
                                                         static_cast<int32_t>(sizeof(CFileSecurityMagSvc)), 0,
                                                         &CFileSecurityMagSvc::CreateReflexObject};
kiv::mobile::tagReflexClass g_pushMsgBackSvcClass = {"CPushMsgBackSvc", "PushMsgBackSvc",
                                                     static_cast<int32_t>(sizeof(CPushMsgBackSvc)), 0,
                                                     &CPushMsgBackSvc::CreateReflexObject};

namespace {

// Goes both to CreateMBClient and to the session's Init, so the client and its session get the
// same option.
constexpr emConnOption kTestConnOption = static_cast<emConnOption>(64);
constexpr int32_t kEventPush = 23;
constexpr int kPushWantsReceipt = 105;

// Turns null into an empty text, since neither a std::string nor a %s format may be given a null
// pointer.
const char* Text(const char* lpszText)
{
    return lpszText ? lpszText : "";
}

// Field nIndex (from 0) of a ";"-separated text.
std::string Field(const std::string& text, size_t nIndex)
{
    size_t nStart = 0;
    // Skips one separator per round: in "a;b;c" with nIndex 1, nStart becomes 2. A text with too
    // few fields gives an empty result.
    for (size_t i = 0; i < nIndex; i++) {
        const size_t nNext = text.find(';', nStart);
        if (nNext == std::string::npos)
            return std::string();
        nStart = nNext + 1;
    }
    // For the last field find returns npos, and substr cuts the huge count to what is left:
    // "a;b;c" with nIndex 2 starts at 4 and gives "c".
    return text.substr(nStart, text.find(';', nStart) - nStart);
}

// Reads a value of the "Public" section through a buffer of nSize bytes. A missing configuration
// and a failed read both give an empty text, so callers can't tell them from an empty value.
std::string SystemText(ILocalCfg* pSystemCfg, const char* lpszKey, uint16_t nSize)
{
    std::vector<char> text(nSize, '\0');
    if (!pSystemCfg || !pSystemCfg->GetItemAttribute("Public", lpszKey, text.data(), nSize, -1, false))
        return std::string();
    return text.data();
}

} // namespace

// ---- connection test ----

CTPConTestSvc::CTPConTestSvc(IMBClient* pClient, IAppCore* pCore) : CDataServiceBase(pClient, pCore, "TPConTestSvc")
{
}

IDataService* CTPConTestSvc::CreateReflexObject(IMBClient* pClient, IAppCore* pCore)
{
    return new CTPConTestSvc(pClient, pCore);
}

tagReflexClass* CTPConTestSvc::GetReflexClass()
{
    return &g_tpConTestSvcClass;
}

// The argument is taken from args only when the key matches, so the base gets the list untouched.
// Commit hands the cluster to Init only when it creates the session, so set it before that call.
int32_t CTPConTestSvc::SetOptEx(const char* lpszKey, va_list args)
{
    if (lpszKey && strcmp(lpszKey, "ClusterID") == 0) {
        const char* lpszCluster = va_arg(args, const char*);
        CAutoLock hold(&m_testLock);
        m_strClusterID = Text(lpszCluster);
        return 0;
    }
    return CDataServiceBase::SetOptEx(lpszKey, args);
}

// Holds the lock only while the pointer is read; callers use the session after it is released.
ISession* CTPConTestSvc::TestSession()
{
    CAutoLock hold(&m_testLock);
    return m_pTestClient ? m_pTestClient->GetSession() : nullptr;
}

int32_t CTPConTestSvc::Commit(uint64_t, const char*, uint64_t)
{
    // A running test is left alone: no second session and no extra Connect.
    if (m_bTesting.load())
        return 0;
    std::string strCluster;
    bool bNewTimer = false;
    {
        CAutoLock hold(&m_testLock);
        strCluster = m_strClusterID;
        // Testing and setting the flag under one lock lets only one of two concurrent calls add
        // the timer. The flag is never cleared here, so later tests use the same timer.
        bNewTimer = !m_bTimer;
        m_bTimer = true;
    }
    CORE_LOG(XLOG_INFO, "启动链接检查(%s)", strCluster.c_str());
    if (bNewTimer) {
        // AddTimer is called without m_testLock held; the lock is taken afterwards just to store
        // the id that OnTime compares.
        const uint32_t nTimerID = AddTimer(10, this, 1);
        CAutoLock hold(&m_testLock);
        m_nTimerID = nTimerID;
    }
    ISession* pSession = TestSession();
    if (!pSession) {
        IMBClient* pClient = m_pIAppCore ? m_pIAppCore->CreateMBClient(kTestConnOption, "TPConTestSvc") : nullptr;
        if (!pClient)
            return 1;
        {
            CAutoLock hold(&m_testLock);
            m_pTestClient = pClient;
        }
        pSession = pClient->GetSession();
        if (!pSession)
            return 1;
        IAppInfo* pAppInfo = m_pIAppCore->GetAppInfo();
        const std::string machine = pAppInfo ? Text(pAppInfo->GetMachineInfo()) : "";
        // Field counts from 0, so this is the fourteenth field, cut to 31 characters. Machine info
        // with fewer fields gives an empty version.
        const std::string version = Field(machine, 13).substr(0, 31);
        pSession->SetOpt("OpenJobName", "CTAJob_OpenEx");
        pSession->SetOpt("LazyTimeOut", 3);
        pSession->SetOpt("PushQueueTag", 1);
        pSession->SetOpt("ClientInfo", "PhoneTest", "Phone", 37, version.c_str(), 0, "", "", "", 0);
        pSession->Init(this, kTestConnOption, strCluster.c_str());
    }
    // Set before Connect, because Notify may clear the flag as soon as the connection stands. Set
    // afterwards, it could stay true after a success and OnTime would go on connecting.
    m_bTesting = true;
    pSession->Connect();
    return 0;
}

// Connects again only for the service's own timer and only while a test runs. The timer stays
// after a success, and its ticks then do nothing.
int32_t CTPConTestSvc::OnTime(uint32_t nTimerID)
{
    uint32_t nOwnTimer = 0;
    {
        CAutoLock hold(&m_testLock);
        nOwnTimer = m_nTimerID;
    }
    if (nTimerID != nOwnTimer || !m_bTesting.load())
        return 0;
    if (ISession* pSession = TestSession())
        pSession->Connect();
    return 0;
}

// Takes one event per call. An event that carries a job must reach the Release at the end, so add
// no early return after the job check.
void CTPConTestSvc::Notify()
{
    ISession* pSession = TestSession();
    tagEventInfo event = {};
    if (!pSession || !pSession->PopEvent(event))
        return;
    if (!event.pJob)
        return;
    int nJobType = 0;
    event.pJob->Get("JobType", &nJobType);
    if (nJobType == 2 && (event.nEventType == 18 || event.nEventType == 19)) {
        PostLocalAnswer("{}", "ConnectOk", "0", 0, GbkText("服务器链接成功").c_str(), true);
        std::string strCluster;
        IMBClient* pClient = nullptr;
        {
            // Copies both values under the lock so that the calls below run without it.
            CAutoLock hold(&m_testLock);
            strCluster = m_strClusterID;
            pClient = m_pTestClient;
        }
        CORE_LOG(XLOG_INFO, "通知链接成功(%s)", strCluster.c_str());
        if (pClient)
            pClient->SetNeedInfo("ClientTPTest", "ClientTPTest", "0001", 999);
        pSession->CommitLoginSuccess();
        pSession->SetOpt("SetBestHost");
        // From here on OnTime stops connecting, and a new Commit may start another test on the
        // existing session.
        m_bTesting = false;
    }
    event.pJob->Release();
}

// ---- files of the home ----

CFileSecurityMagSvc::CFileSecurityMagSvc(IMBClient* pClient, IAppCore* pCore)
    : CDataServiceBase(pClient, pCore, "FileSecurityMagSvc")
{
    ILocalCfg* pSystemCfg = pCore ? pCore->GetSystemCfg() : nullptr;
    CORE_VERIFY(pSystemCfg != NULL);
    const std::string securityList = SystemText(pSystemCfg, "FileSecurityList", 512);
    const std::string packageList = SystemText(pSystemCfg, "ZipPackageList", 512);
    const std::string keyName = SystemText(pSystemCfg, "PkgSignPubKeyName", 260);
    const std::string home = pCore && pCore->GetHomePath() ? pCore->GetHomePath() : "";
    std::string publicKey;
    // The two parts are joined with no separator added, so the home path must end in one or the
    // name begin with one.
    if (!keyName.empty())
        ReadWholeFile(publicKey, (home + keyName).c_str());
    // The key text ends at its first zero byte, as a text read whole would.
    publicKey = publicKey.c_str();
    m_files.Init(home.c_str(), securityList.c_str(), packageList.c_str(), publicKey.c_str(), nullptr);
}

IDataService* CFileSecurityMagSvc::CreateReflexObject(IMBClient* pClient, IAppCore* pCore)
{
    return new CFileSecurityMagSvc(pClient, pCore);
}

tagReflexClass* CFileSecurityMagSvc::GetReflexClass()
{
    return &g_fileSecurityMagSvcClass;
}

// The arguments must come as path, buffer and int size, since va_arg reads them in that order and
// by those types. Other keys return 0 without going to the base.
int32_t CFileSecurityMagSvc::GetOptEx(const char* lpszKey, va_list args)
{
    if (!lpszKey || strcmp(lpszKey, "GetFile") != 0)
        return 0;
    const char* lpszPath = va_arg(args, const char*);
    char* lpBuffer = va_arg(args, char*);
    const int nSize = va_arg(args, int);
    CORE_LOG(XLOG_INFO, "加载zip文件(%s)", Text(lpszPath));
    return m_files.GetFile(lpszPath, lpBuffer, nSize);
}

// ---- push receipts ----

CPushMsgBackSvc::CPushMsgBackSvc(IMBClient* pClient, IAppCore* pCore) : CDataServiceBase(pClient, pCore, "PushMsgBackSvc")
{
    // The destructor's Unhook is the counterpart of this call.
    HookGlobal();
}

IDataService* CPushMsgBackSvc::CreateReflexObject(IMBClient* pClient, IAppCore* pCore)
{
    return new CPushMsgBackSvc(pClient, pCore);
}

tagReflexClass* CPushMsgBackSvc::GetReflexClass()
{
    return &g_pushMsgBackSvcClass;
}

// A push with "recv_type" 1 and "content" "42" gives an array holding one object whose "msg_id" is
// "42". An empty result means that no receipt is to be sent.
std::string CPushMsgBackSvc::ReceiptBody(const std::string& pushBody)
{
    const CoreJsonRef push = CoreJsonRef::Parse(pushBody);
    if (push.Type() != JT_OBJECT || push.Member("recv_type").Int() != 1)
        return std::string();
    CoreJsonRef receipt(JsonApi::JsonVariantNew(nullptr, nullptr, JT_ARRAY));
    // The object is created with the array as its parent, while the id is made alone, named and
    // then added. Both local handles are released once attached; receipt keeps the tree.
    __JSONVARIANT* hItem = JsonApi::JsonVariantNew(receipt.get(), nullptr, JT_OBJECT);
    __JSONVARIANT* hId = JsonApi::JsonVariantNewString(push.Member("content").String().c_str());
    JsonApi::JsonVariantSetName(hId, "msg_id");
    JsonApi::JsonVariantChildAdd(hItem, hId);
    JsonApi::JsonVariantRelease(hId);
    JsonApi::JsonVariantRelease(hItem);
    TClibStr text;
    if (!JsonParserApi::JsonToString(receipt.get(), true, text))
        return std::string();
    return static_cast<const char*>(text);
}

int32_t CPushMsgBackSvc::OnRecvAfter(ISession* pSession, tagEventInfo* pEvent)
{
    if (pSession && pEvent && pEvent->nEventType == kEventPush && pEvent->pJob) {
        if (IMBClient* pClient = m_pIAppCore ? m_pIAppCore->FindIMBClientBySession(pSession) : nullptr)
            SetOpt("SetCurClient", pClient);
        IJob* pPush = pEvent->pJob;
        int nPushType = 0;
        pPush->Get("PushType", &nPushType);
        const unsigned char* lpBody = nullptr;
        int nLength = 0;
        pPush->Get("PushBody", &lpBody, &nLength);
        // Copied by length, as the body comes as a pointer and a size. Other push types and empty
        // bodies leave it empty, which skips the receipt.
        const std::string body = nPushType == kPushWantsReceipt && lpBody && nLength > 0
                                     ? std::string(reinterpret_cast<const char*>(lpBody), static_cast<size_t>(nLength))
                                     : std::string();
        const std::string receipt = body.empty() ? std::string() : ReceiptBody(body);
        // The job is created on the session that delivered the push, so the receipt goes back the
        // same way.
        IJob* pJob = receipt.empty() ? nullptr : pSession->CreateJob("CTAJob_InetTQL", m_nJobData.load(), 5);
        if (pJob) {
            pJob->Set("Name", "CMS.1040");
            pJob->Set("Body", reinterpret_cast<const unsigned char*>(receipt.data()),
                      static_cast<unsigned>(receipt.size()));
            SendJob(pJob, 0);
            pJob->Release();
        }
    }
    // Runs for every event, whether or not a receipt was sent.
    return CDataServiceBase::OnRecvAfter(pSession, pEvent);
}
