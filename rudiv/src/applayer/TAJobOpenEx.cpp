/*
 * Runs an open as a chain: the connect, then one further job after another, until the last step or
 * the first error. OnJobStart puts a filter on the client and starts the connect; jobFilterProc
 * then gets each completion, finds its place in StepNames and has NextJob create the job that
 * follows. m_pLinkPeer remembers the link that the connect made, so that an error closes that link
 * alone. The account texts must be given before the key handshake completes, because m_bCheckACC
 * then decides whether another step follows.
 */
#include "rudiv/src/applayer/TAJobOpenEx.h"

#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/TAPeer.h"
#include "rudiv/src/applayer/TAJobInet.h"
#include "rudiv/src/applayer/TAJobNamedCall.h"

#include <cstring>

IMPLEMENT_RTCLASS(CTAJob_OpenEx, CTAJob_Open)

namespace {

const char kNoClient[] = "Client is NULL";

// The Inet client is known here by its class name: its library sits beside this one.
bool IsInetClient(const CTAClient* pClient)
{
    return pClient && strcmp(pClient->GetClassRT()->m_lpszClassName, "CTAClientMC") == 0;
}

} // namespace

CTAJob_OpenEx::CTAJob_OpenEx()
{
    Log(LOG_LV_DEBUG, "CTAJob_OpenEx()");
}

CTAJob_OpenEx::~CTAJob_OpenEx()
{
    Log(LOG_LV_DEBUG, "~CTAJob_OpenEx()");
    // A failed chain has closed its link already; the client's link now may be a later open's.
    RemoveFilter();
    if (m_pLinkPeer)
        m_pLinkPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
}

void CTAJob_OpenEx::_set(const char* lpszKey, va_list args)
{
    if (!lpszKey || strcmp(lpszKey, "HasCheckACC") != 0) {
        CTAJob_Open::_set(lpszKey, args);
        return;
    }
    const char* texts[7];
    // Seven texts must follow the key, since no count is passed: index 2 becomes the login ID and
    // index 4 its password. Null is taken as empty.
    for (const char*& lpszText : texts) {
        lpszText = va_arg(args, const char*);
        if (!lpszText)
            lpszText = "";
    }
    CTAClient* pClient = GetTAClient();
    if (!IsInetClient(pClient) || !pClient->m_pIdentity) {
        SignalJobAbortOnAppError(TAJOB_ERR_JOB, "%s", kNoClient);
        return;
    }
    // Kept on the client, so that its own later account checks send these too.
    pClient->SetAccountTexts(texts[0], texts[1], texts[3], texts[5], texts[6]);
    pClient->m_pIdentity->SetLoginID(texts[2]);
    pClient->m_pIdentity->SetLoginPass(texts[4]);
    m_bCheckACC = true;
}

void CTAJob_OpenEx::_get(const char* lpszKey, va_list args)
{
    if (lpszKey && strcmp(lpszKey, "ServerNow") == 0) {
        *va_arg(args, int*) = m_nServerNow.load();
        return;
    }
    CTAJob_Open::_get(lpszKey, args);
}

void CTAJob_OpenEx::OnJobStart(bool bResume)
{
    CTAClient* pClient = GetTAClient();
    if (!pClient) {
        SignalJobAbortOnAppError(TAJOB_ERR_JOB, "%s", kNoClient);
        return;
    }
    // Done before the connect starts, so that its completion cannot arrive while the client has no
    // entry for this job.
    InstallFilter(pClient);
    CTAJob_Open::OnJobStart(bResume);
}

void CTAJob_OpenEx::InstallFilter(CTAClient* pClient)
{
    if (m_bFilterInstalled)
        return;
    m_bFilterInstalled = true;
    pClient->AddJobChain(this, &CTAJob_OpenEx::JobFilterProc);
}

int CTAJob_OpenEx::JobFilterProc(void* pUserData, kiv::rudiv::IJob* pJob, kiv::rudiv::IJob** ppNext)
{
    auto* pMain = static_cast<CTAJob_OpenEx*>(pUserData);
    if (!pMain)
        return TAJOB_ERR_JOB;
    const int nResult = pMain->jobFilterProc(pJob, ppNext);
    // Zero and TACLIENT_FILTER_PASS leave the link open; any other result ends the sequence.
    if (nResult != 0 && nResult != TACLIENT_FILTER_PASS)
        pMain->ClosePeerOnError();
    return nResult;
}

const std::vector<std::string>& CTAJob_OpenEx::StepNames() const
{
    static const std::vector<std::string> names = {"CTAJob_OpenEx", "CTAJob_InetTouch", "CTAJob_InetSSLShake",
                                                   "CTAJob_CheckACC"};
    return names;
}

int CTAJob_OpenEx::NextJob(const char* lpszClass, kiv::rudiv::IJob** ppNext)
{
    // Needs a non-null engine, which jobFilterProc has checked. *ppNext is written only on
    // success.
    CTAJob* pNew = m_pEngine->CreateJob(GetTAClient(), m_pEngine->GetJobRTClass(lpszClass), 0, 0, 0);
    kiv::rudiv::IJob* pNext = pNew ? pNew->ToIJob() : nullptr;
    if (!pNext)
        return TAJOB_ERR_NO_TRANSACTION;
    *ppNext = pNext;
    return 0;
}

int CTAJob_OpenEx::jobFilterProc(kiv::rudiv::IJob* pJob, kiv::rudiv::IJob** ppNext)
{
    CTAClient* pClient = GetTAClient();
    auto* pDone = dynamic_cast<CTAOriginJob*>(pJob);
    if (!m_pEngine || !pClient || !pDone)
        return TAJOB_ERR_JOB;
    const std::string name = pDone->GetClassName();
    const std::vector<std::string>& names = StepNames();
    size_t nStep = 0;
    // This job is known by its address, so another open on the client is passed on; steps are
    // looked up by name from index 1.
    if (pDone != this) {
        nStep = 1;
        while (nStep < names.size() && names[nStep] != name)
            ++nStep;
        if (nStep == names.size())
            return TACLIENT_FILTER_PASS;
    }
    if (pDone->m_nErrType != 0)
        return pDone->m_nErrType;
    // Kept from the first success until the destructor; the reference also keeps the address from
    // being reused, which the comparison in ClosePeerOnError relies on.
    if (pDone == this && !m_pLinkPeer)
        m_pLinkPeer = pClient->QueryPeerOfClient(nullptr);
    if (name == "CTAJob_InetTouch") {
        int nNow = 0;
        pJob->Get("ServerNow", &nNow);
        m_nServerNow = nNow;
    }
    // With four names, index 3 is the last. The handshake at index 2 already ends the sequence
    // when no account check was asked for.
    const bool bLast = nStep + 1 >= names.size() || (name == "CTAJob_InetSSLShake" && !m_bCheckACC);
    if (bLast) {
        *ppNext = nullptr;
        return 0;
    }
    if (names[nStep + 1] != "CTAJob_CheckACC")
        return NextJob(names[nStep + 1].c_str(), ppNext);
    if (!IsInetClient(pClient) || !pClient->m_pIdentity) {
        SignalJobAbortOnAppError(TAJOB_ERR_JOB, "%s", kNoClient);
        return TAJOB_ERR_JOB;
    }
    const int nResult = NextJob("CTAJob_CheckACC", ppNext);
    if (nResult != 0)
        return nResult;
    char szPassword[128] = {};
    unsigned nLength = sizeof szPassword - 1;
    pClient->m_pIdentity->GetLoginPass(szPassword, &nLength);
    // At most 127 characters fit before the NUL; a larger reported length is cut to that.
    szPassword[nLength < sizeof szPassword ? nLength : sizeof szPassword - 1] = '\0';
    std::string strBType, strAType, strSID, strRYYB, strLYYB;
    pClient->GetAccountTexts(strBType, strAType, strSID, strRYYB, strLYYB);
    // The static cast holds because NextJob has just created the job from that class name. BTYPE
    // or ATYPE texts that are not digits are refused later, when the step starts.
    static_cast<CTAJob_CheckACC*>(dynamic_cast<CTAOriginJob*>(*ppNext))
        ->SetBody(strBType.c_str(), strAType.c_str(), pClient->m_pIdentity->GetLoginID(), strSID.c_str(), szPassword,
                  strRYYB.c_str(), strLYYB.c_str());
    memset(szPassword, 0, sizeof szPassword);
    return 0;
}

void CTAJob_OpenEx::RemoveFilter()
{
    if (!m_bFilterInstalled)
        return;
    if (CTAClient* pClient = GetTAClient())
        pClient->RemoveJobChain(this);
    m_bFilterInstalled = false;
}

void CTAJob_OpenEx::ClosePeerOnError()
{
    CTAClient* pClient = GetTAClient();
    CVizuPeer* pPeer = pClient && m_pLinkPeer ? pClient->QueryPeerOfClient(nullptr) : nullptr;
    if (!pPeer)
        return;
    // The client may have moved on to another link, which must stay open; the reference from the
    // query is given back in both cases.
    if (pPeer == m_pLinkPeer)
        pPeer->ClosePeer(SKEPEK_TRANSPORT, 6, nullptr);
    pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
}

IMPLEMENT_RTCLASS(CTAJob_OpenRPCEx, CTAJob_OpenEx)

CTAJob_OpenRPCEx::CTAJob_OpenRPCEx()
{
    Log(LOG_LV_DEBUG, "CTAJob_OpenRPCEx()");
}

CTAJob_OpenRPCEx::~CTAJob_OpenRPCEx()
{
    Log(LOG_LV_DEBUG, "~CTAJob_OpenRPCEx()");
}

// Only the names differ, so the inherited filter walks these steps in the same way, ending after
// the login at index 3.
const std::vector<std::string>& CTAJob_OpenRPCEx::StepNames() const
{
    static const std::vector<std::string> names = {"CTAJob_OpenRPCEx", "CTAJob_RPCTouch", "CTAJob_RPCSessionKey",
                                                   "CTAJob_RPCLogin"};
    return names;
}
