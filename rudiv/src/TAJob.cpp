/*
 * Runs the common life of an engine job: keyed access to its fields, binding to a client,
 * connection and completion queue, and the steps from execution to one final outcome. Execute and
 * Cancel post messages to the job, and OnMessage turns them into hook calls or an abort. Answers
 * come back through OnTransactionProcess or OnJobExecuteOnPushing, which end the job by signalling
 * success or an error. IsFinished guards OnMessage and OnTransactionProcess, so a late message or
 * answer does not disturb an outcome already signalled. The queue binding is a counted reference,
 * taken in SetJobQueue and given back after a synchronous call, on replacement or in the
 * destructor.
 */
#include "rudiv/src/TAJob.h"

#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TAClient.h"
#include "rudiv/src/TAPeer.h"
#include "rudiv/src/TAVizuJobQueue.h"
#include "rorezavo/clibdebug.h"
#include "skepsock/vizupeer.h"

#include <cstdio>
#include <cstring>

using kiv::rudiv::CTAVizuJobQueue;

namespace {

// "不允许该操作。", "作业已超时", "连接已经建立", "连接未建立" in GBK.
constexpr char kNotAllowed[] = "\xB2\xBB\xD4\xCA\xD0\xED\xB8\xC3\xB2\xD9\xD7\xF7\xA1\xA3";
constexpr char kTimedOut[] = "\xD7\xF7\xD2\xB5\xD2\xD1\xB3\xAC\xCA\xB1";
constexpr char kNotConnected[] = "\xC1\xAC\xBD\xD3\xCE\xB4\xBD\xA8\xC1\xA2";

// The pointer is set again after each copy because assign may move the vector's storage. The
// source must not lie inside the same buffer, as assign may not be given its own elements.
void CopyInto(std::vector<unsigned char>& buffer, const unsigned char*& lpData, unsigned& nLength,
              const unsigned char* lpSource, unsigned nSource)
{
    if (!lpSource || nSource == 0)
        return;
    buffer.assign(lpSource, lpSource + nSource);
    lpData = buffer.data();
    nLength = nSource;
}

} // namespace

namespace tajobtext {
const char kNoTransaction[] = "\xCA\xC2\xCE\xF1\xC4\xDA\xB4\xE6\xB2\xBB\xD7\xE3\xA1\xA3";
const char kUnpackError[] = "\xCA\xFD\xBE\xDD\xBD\xE2\xB0\xFC\xB4\xED\xCE\xF3\xA1\xA3";
// Used directly as a snprintf format in OnTransactionStateCheck, so it must keep exactly two int
// conversions, the error kind first and then the code.
const char kTransportError[] =
    "\xCD\xA8\xD1\xB6\xB4\xED\xCE\xF3\xBB\xF2\xD5\xDF\xBF\xCD\xBB\xA7\xBB\xFA\xB4\xED\xCE\xF3(%d:%d)\xA1\xA3";
const char kConnected[] = "\xC1\xAC\xBD\xD3\xD2\xD1\xBE\xAD\xBD\xA8\xC1\xA2";
const char kCancelled[] = "\xD7\xF7\xD2\xB5\xD2\xD1\xC8\xA1\xCF\xFB";
} // namespace tajobtext

using namespace tajobtext;

IMPLEMENT_RTCLASS_ABSTRACT(CTAJob, CRTObject)

void CTAJob::DelayConstruct(CRIZaduze* pEngine, CTAClient* pClient, unsigned, unsigned, unsigned long long)
{
    Log(LOG_LV_DEBUG, "CTAJob::DelayConstruct, 0x%p, 0x%p, 0x%p", static_cast<void*>(this),
        static_cast<void*>(pEngine), static_cast<void*>(pClient));
}

// The base binds nothing and takes no reference; CTAOriginJob overrides this with the counted
// binding.
void CTAJob::SetJobQueue(CTAVizuJobQueue* pQueue)
{
    Log(LOG_LV_DEBUG, "CTAJob::SetJobQueue, 0x%p", static_cast<void*>(pQueue));
}

void CTAJob::_release()
{
    Log(LOG_LV_DEBUG, "CTAJob::_release, 0x%p", static_cast<void*>(this));
}

// The arguments are read in the order data pointer, then unsigned length, and the caller must pass
// exactly those types. An unknown key is logged with its arguments left unread, since their types
// are not known.
void CTAJob::_set(const char* lpszKey, va_list args)
{
    const char* lpszName = lpszKey ? lpszKey : "";
    if (strcmp(lpszName, "Option") == 0 || strcmp(lpszName, "Body") == 0) {
        auto lpData = va_arg(args, const unsigned char*);
        const unsigned nLength = va_arg(args, unsigned);
        // Just two names get this far, so the first letter is enough to tell them apart.
        if (lpszName[0] == 'O')
            SetOption(lpData, nLength);
        else
            SetBody(lpData, nLength);
        return;
    }
    Log(LOG_LV_DEBUG, "CTAJob::_set, 0x%p, %s", static_cast<void*>(this), lpszName);
}

// Hands out the job's own pointers, not copies: a later SetOption or SetBody can make them
// invalid. The length is written through an int pointer although it is held unsigned.
void CTAJob::_get(const char* lpszKey, va_list args)
{
    const char* lpszName = lpszKey ? lpszKey : "";
    if (strcmp(lpszName, "Option") == 0 || strcmp(lpszName, "Body") == 0) {
        const bool bOption = lpszName[0] == 'O';
        *va_arg(args, const unsigned char**) = bOption ? m_pOption : m_pBody;
        *va_arg(args, int*) = static_cast<int>(bOption ? m_nOption : m_nBody);
        return;
    }
    if (strcmp(lpszName, "FragNo") == 0) {
        *va_arg(args, int*) = m_nFragNo;
        return;
    }
    Log(LOG_LV_DEBUG, "CTAJob::_get, 0x%p, %s", static_cast<void*>(this), lpszName);
}

void CTAJob::Execute()
{
    Log(LOG_LV_DEBUG, "CTAJob::Execute, 0x%p", static_cast<void*>(this));
}

void CTAJob::Cancel()
{
    Log(LOG_LV_DEBUG, "CTAJob::Cancel, 0x%p", static_cast<void*>(this));
}

void CTAJob::SetOption(const unsigned char* lpData, unsigned nLength)
{
    CopyInto(m_OptionBuffer, m_pOption, m_nOption, lpData, nLength);
}

void CTAJob::SetBody(const unsigned char* lpData, unsigned nLength)
{
    CopyInto(m_BodyBuffer, m_pBody, m_nBody, lpData, nLength);
}

IMPLEMENT_RTCLASS_ABSTRACT(CTAOriginJob, CTAJob)

CTAOriginJob::CTAOriginJob() : CVizuJob(nullptr, 0, 0, 0)
{
}

// Gives back the reference SetJobQueue took, if one is still held. After a completed synchronous
// call Execute has already cleared the pointer, so nothing is released here.
CTAOriginJob::~CTAOriginJob()
{
    if (CTAVizuJobQueue* pQueue = m_pJobQueue.load())
        pQueue->DelRef();
}

std::string CTAOriginJob::DescribeJob() const
{
    char szText[32];
    snprintf(szText, sizeof szText, "0x%p", static_cast<const void*>(this));
    return szText;
}

// The engine pointer decides where the memory goes: it is set in DelayConstruct, so a job that
// never got an engine deletes itself through its run-time class instead of going to a pool. The
// job must not be touched afterwards.
void CTAOriginJob::DeleteSelf()
{
    if (m_pEngine)
        m_pEngine->DeletePoolObject(this);
    else
        DeleteSelfRT();
}

void CTAOriginJob::DelayConstruct(CRIZaduze* pEngine, CTAClient* pClient, unsigned nJobType, unsigned nJobFlags,
                                  unsigned long long nJobData)
{
    CTAJob::DelayConstruct(pEngine, pClient, nJobType, nJobFlags, nJobData);
    m_pEngine = pEngine;
    m_nJobType = static_cast<int>(nJobType);
    CVizuJob::DelayConstruct(pEngine, 0, nJobFlags, nJobData);
    // The query hands back a counted peer, which is released below once SetOwner has been given
    // it. Without both a client and an engine the job starts with no peer, and
    // FollowConnectionOrAbort looks for one later.
    CVizuPeer* pPeer = pClient && pEngine ? pClient->QueryPeerOfClient(nullptr) : nullptr;
    SetOwner(pClient, pPeer);
    if (pPeer)
        pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
    // Without a client the default of 10000 stays.
    if (pClient)
        m_dwJobTimeOut = pClient->m_dwJobTimeOut;
}

// A null queue is ignored, so this cannot unbind a job. The new queue is counted before the old
// one is released; setting the same queue twice therefore cannot drop its last reference in
// between.
void CTAOriginJob::SetJobQueue(CTAVizuJobQueue* pQueue)
{
    if (!pQueue)
        return;
    pQueue->AddRef();
    if (CTAVizuJobQueue* pOld = m_pJobQueue.exchange(pQueue))
        pOld->DelRef();
}

// Null when the job has no owner or the owner is not a CTAClient, so callers test the result.
CTAClient* CTAOriginJob::GetTAClient() const
{
    return dynamic_cast<CTAClient*>(m_pOwnerClient);
}

void CTAOriginJob::_release()
{
    // Logged before the release, because the release may delete the job; the count shown is the
    // one before it drops.
    Log(LOG_LV_DEBUG, "%s::_release() 0x%p, refcount=%u", GetClassName(), static_cast<void*>(this),
        static_cast<unsigned>(m_nRefs.load()));
    DbgReleaseJobInstance(__FILE__, __LINE__);
}

// Each key fixes the type of the one argument read after it: int for ErrCode and ErrType, unsigned
// for JobType and JobTimeOut, text for the switches. A caller passing another type breaks the
// reading of the list.
void CTAOriginJob::_set(const char* lpszKey, va_list args)
{
    const char* lpszName = lpszKey ? lpszKey : "";
    // Switches given as text are on only with a leading capital 'Y'.
    auto yes = [&args] {
        // The list is captured by reference so that the read advances the function's own
        // arguments. "Yes" and "Y" switch on; "yes", "1" and null switch off.
        const char* lpszText = va_arg(args, const char*);
        return lpszText && lpszText[0] == 'Y';
    };
    if (strcmp(lpszName, "ErrCode") == 0) {
        m_nErrCode = va_arg(args, int);
    } else if (strcmp(lpszName, "ErrType") == 0) {
        m_nErrType = va_arg(args, int);
    } else if (strcmp(lpszName, "ErrInfo") == 0) {
        const char* lpszText = va_arg(args, const char*);
        // A text longer than the field is cut and still terminated; null is stored as an empty
        // text.
        snprintf(m_szErrInfo, sizeof m_szErrInfo, "%s", lpszText ? lpszText : "");
    } else if (strcmp(lpszName, "JobType") == 0) {
        m_nJobType = static_cast<int>(va_arg(args, unsigned));
    } else if (strcmp(lpszName, "JobDataString") == 0) {
        SetJobDataString(va_arg(args, const char*));
    } else if (strcmp(lpszName, "Composite") == 0) {
        m_bComposite = yes();
    } else if (strcmp(lpszName, "Oneway") == 0) {
        m_bOneway = yes();
    } else if (strcmp(lpszName, "Compress") == 0) {
        m_bCompress = yes();
    } else if (strcmp(lpszName, "NoEncrypt") == 0) {
        m_bNoEncrypt = yes();
    } else if (strcmp(lpszName, "AddRef") == 0) {
        // Takes a real reference, which the caller must give back, for instance through _release.
        const LONG nRefs = DbgQueryJobInstance(__FILE__, __LINE__);
        Log(LOG_LV_DEBUG, "%s::AddRefJobInstance() 0x%p, refcount=%u", GetClassName(), static_cast<void*>(this),
            static_cast<unsigned>(nRefs));
    } else if (strcmp(lpszName, "JobTimeOut") == 0) {
        m_dwJobTimeOut = va_arg(args, unsigned);
    } else {
        // No argument has been read on this path, so the base can still take the pointer and
        // length of Option or Body.
        CTAJob::_set(lpszKey, args);
    }
}

// The argument is a pointer to the result, of the type that fits the key. Texts such as ErrInfo
// and JobDataString point into the job and last no longer than it does.
void CTAOriginJob::_get(const char* lpszKey, va_list args)
{
    const char* lpszName = lpszKey ? lpszKey : "";
    if (strcmp(lpszName, "ObjClsName") == 0) {
        *va_arg(args, const char**) = GetClassName();
    } else if (strcmp(lpszName, "ErrType") == 0) {
        *va_arg(args, int*) = m_nErrType;
    } else if (strcmp(lpszName, "ErrCode") == 0) {
        *va_arg(args, int*) = m_nErrCode;
    } else if (strcmp(lpszName, "ErrInfo") == 0) {
        *va_arg(args, const char**) = m_szErrInfo;
    } else if (strcmp(lpszName, "JobType") == 0) {
        *va_arg(args, int*) = m_nJobType;
    } else if (strcmp(lpszName, "JobFlag") == 0) {
        *va_arg(args, int*) = static_cast<int>(m_dwFlags.load());
    } else if (strcmp(lpszName, "JobData") == 0) {
        *va_arg(args, unsigned long long*) = m_nData;
    } else if (strcmp(lpszName, "JobDataString") == 0) {
        *va_arg(args, const char**) = GetJobDataString();
    } else if (strcmp(lpszName, "Engine") == 0) {
        *va_arg(args, kiv::rudiv::IEngine**) = m_pEngine ? m_pEngine->GetWrapper() : nullptr;
    } else if (strcmp(lpszName, "Client") == 0) {
        CTAClient* pClient = GetTAClient();
        *va_arg(args, kiv::rudiv::IClient**) = pClient ? pClient->ToIClient() : nullptr;
    } else {
        CTAJob::_get(lpszKey, args);
    }
}

void CTAOriginJob::Execute()
{
    CTAClient* pClient = GetTAClient();
    Log(LOG_LV_DEBUG, "%s::Execute() 0x%p, 0x%p", GetClassName(),
        static_cast<void*>(pClient ? pClient->ToIClient() : nullptr), static_cast<void*>(ToIJob()));
    // No routine thread would start the job or complete it: a synchronous caller would wait for ever.
    if (m_pEngine && !m_pEngine->IsRunning()) {
        SignalJobAbortOnAppError(TAJOB_ERR_CANCELLED, "%s", kCancelled);
        return;
    }
    CTAVizuJobQueue* pQueue = m_pJobQueue.load();
    if (pQueue) {
        // Just a claimed slot goes on to the post below. The other answers return with nothing
        // posted, so OnJobStart does not run for this call.
        switch (pQueue->BeginSyncCall(this)) {
        case CTAVizuJobQueue::SyncCall::Claimed:
            break;
        case CTAVizuJobQueue::SyncCall::Busy:
            SignalJobAbortOnAppError(TAJOB_ERR_NOT_ALLOWED, "%s", kNotAllowed);
            return;
        case CTAVizuJobQueue::SyncCall::Finished:
            return; // its outcome stands
        case CTAVizuJobQueue::SyncCall::Stopped:
            SignalJobAbortOnAppError(TAJOB_ERR_CANCELLED, "%s", kCancelled);
            return;
        }
    }
    // Posted after the claim, because from here on the start may run and complete on another
    // thread, and the slot must be held by then.
    PostExecMessage(TAJOB_MSG_EXECUTE, 0, 0);
    if (!pQueue || !pQueue->IsSync())
        return;
    Log(LOG_LV_DEBUG, "%s::Execute() SYNC CALL", GetClassName());
    if (!pQueue->WaitSyncCall(this)) {
        // The engine stopped first: the start, if it is still queued, will not run. The job stays bound to its
        // queue while a late completion may still be routed there; the reference goes with the job.
        SignalJobAbortOnAppError(TAJOB_ERR_CANCELLED, "%s", kCancelled);
        return;
    }
    // The completion has been handed back; the job no longer needs its queue.
    m_pJobQueue.store(nullptr);
    // The pointer is cleared before this release; otherwise the destructor would find it and
    // release the same reference again.
    pQueue->DelRef();
}

// Ends nothing by itself: the cancel takes effect when OnMessage handles it, and is ignored if the
// job has finished by then.
void CTAOriginJob::Cancel()
{
    PostUserMessage(TAJOB_MSG_CANCEL, 0, 0);
}

void CTAOriginJob::OnExecuteTimeout()
{
    PostUserMessage(TAJOB_MSG_QUEUE_TIMEOUT, 0, 0);
}

// True lets the caller go on; false means the job has already been ended here. OnMessage passes
// true for bAskConnectOnly, so a client in its connect-only state may proceed without a peer,
// while OnTransactionProcess passes false and gets no such exception.
bool CTAOriginJob::FollowConnectionOrAbort(bool bAskConnectOnly)
{
    CTAClient* pClient = GetTAClient();
    if (pClient) {
        // The client may have reconnected since the job was made: follow its current connection.
        CVizuPeer* pPeer = pClient->QueryPeerOfClient(nullptr);
        // When the client has no current peer the previous owner peer stays, so the checks below
        // may still see the old one.
        if (pPeer && pPeer != m_pOwnerPeer)
            SetOwner(pClient, pPeer);
        if (pPeer)
            pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
    }
    if (m_bConnectionOptional)
        return true;
    // For a job that must run unconnected, a peer alone is no obstacle; it is refused with 10004
    // when the client's link state is connected as well.
    if (!m_bNeedConnection && m_pOwnerPeer && pClient && pClient->GetLinkState() == TACLIENT_LINK_CONNECTED) {
        SignalJobAbortOnAppError(TAJOB_ERR_CONNECTED, "%s", kConnected);
        return false;
    }
    if (m_bNeedConnection && !m_pOwnerPeer && !(bAskConnectOnly && pClient && pClient->QueryConnectOnly())) {
        SignalJobAbortOnAppError(TAJOB_ERR_NOT_CONNECTED, "%s", kNotConnected);
        return false;
    }
    return true;
}

void CTAOriginJob::OnMessage(bool bDiscarded, DWORD dwMsgId, uint64_t nParam1, uint64_t nParam2)
{
    // A cancel or time-out may still be waiting when the answer ends the job; it is dropped here
    // and the first outcome stands.
    if (IsFinished())
        return;
    // None of the hooks run for a discarded message. A discarded 1000, 1001 or 1002 ends the job
    // as cancelled, while another, such as 1102, is ignored.
    if (bDiscarded) {
        if (EndsJobWhenDiscarded(dwMsgId))
            SignalJobAbortOnAppError(TAJOB_ERR_CANCELLED, "%s", kCancelled);
        return;
    }
    // This check precedes every message kind. A cancel for a job that needs a connection and has
    // none, outside the connect-only case, thus ends with 10005 and not 10000.
    if (!FollowConnectionOrAbort(true))
        return;
    switch (dwMsgId) {
    case TAJOB_MSG_QUEUE_TIMEOUT:
        // The hook runs before the abort, while the job is still unfinished; the cancel case keeps
        // the same order.
        OnJobTimeout();
        SignalJobAbortOnAppError(TAJOB_ERR_TIMEOUT, "%s", kTimedOut);
        break;
    case TAJOB_MSG_CANCEL:
        OnJobCancel();
        SignalJobAbortOnAppError(TAJOB_ERR_CANCELLED, "%s", kCancelled);
        break;
    case TAJOB_MSG_EXECUTE:
        m_tStart = static_cast<int64_t>(m_pModel->NowMilliseconds());
        // OnJobStart may already end the job, for example when no request could be built;
        // OnJobAfterStart is called even then.
        OnJobStart(false);
        OnJobAfterStart();
        break;
    default:
        OnJobOtherMessage(dwMsgId, nParam1, nParam2);
        break;
    }
}

void CTAOriginJob::OnTransactionProcess(CVizuPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    if (IsFinished() || !FollowConnectionOrAbort(false))
        return;
    OnJobTransactionProcess(dynamic_cast<CTAPeer*>(pPeer), pTrans);
    // The answer step sets the flag and the success is signalled after it returns, so the step can
    // first free its messages or close the peer. A step that aborted the job leaves the flag
    // unset.
    if (m_bCompleteWhenProcessed)
        SignalJobSuccessCompleted("%s", "");
}

// The transaction goes to the peer in the last call; the earlier failures return FALSE without
// handing it over.
BOOL CTAOriginJob::SendTransactionByPeer(tagSKEPTRANSACTION* pTrans, CTAPeer* pPeer)
{
    if (!pPeer) {
        clibReportVerify(__FILE__, __LINE__, "pPeer!=NULL");
        return FALSE;
    }
    CTAClient* pClient = GetTAClient();
    Log(LOG_LV_DEBUG, "\xB7\xA2\xCB\xCD\xD7\xF7\xD2\xB5 %s, 0x%p, 0x%p, tid:%u", GetClassName(),
        static_cast<void*>(pClient ? pClient->ToIClient() : nullptr), static_cast<void*>(ToIJob()),
        pTrans ? static_cast<unsigned>(pTrans->m_dwTransId) : 0u);
    if (!pTrans || !pTrans->m_pReqMsg) {
        Log(LOG_LV_ERROR, "pTransaction or m_pReqMsg is NULL, pTransaction=0x%p", static_cast<void*>(pTrans));
        return FALSE;
    }
    LogRequestData();
    WORD wFlags = 0;
    if (m_bComposite)
        wFlags |= SKEPTF_COMPOSITE;
    if (m_bOneway)
        wFlags |= SKEPTF_ONEWAY;
    if (m_bCompress)
        wFlags |= SKEPTF_COMPRESS;
    if (m_bNoEncrypt)
        wFlags |= SKEPTF_NOENCRYPT;
    // Flags are added to those the transaction already carries and none is cleared. A CTAJob_RAW,
    // by its constructor, adds composite and no-encrypt.
    pTrans->m_wFlags = static_cast<WORD>(pTrans->m_wFlags | wFlags);
    // The job's reference goes with this call, so pTrans must not be used after it.
    return pPeer->PackSendAndReleaseTransaction(pTrans, this);
}

// A missing transaction counts as no error, and so do the normal and written-without-answer
// states. In other states kind 2 with code 6, for example, puts "(2:6)" in the text, and both
// numbers go back to the caller.
bool CTAOriginJob::OnTransactionStateCheck(tagSKEPTRANSACTION* pTrans, CTAPeer*, int& nErrType, int& nErrCode,
                                           char* lpszText, unsigned int nTextSize)
{
    if (!pTrans || pTrans->m_eFuncState == SKEPFS_NORMAL || pTrans->m_eFuncState == SKEPFS_WRITTEN_NOANSWER)
        return true;
    nErrType = static_cast<int>(pTrans->m_eErrKind);
    nErrCode = static_cast<int>(pTrans->m_dwErrCode);
    if (lpszText && nTextSize)
        snprintf(lpszText, nTextSize, kTransportError, nErrType, nErrCode);
    return false;
}

bool CTAOriginJob::OnMsgUnpackAndCheck(tagSKEPTRANSACTION* pTrans, CTAPeer* pPeer, tagSKEPMSG* pMsg, int& nErrType,
                                       int& nErrCode, char* lpszText, unsigned int nTextSize)
{
    if (!pMsg)
        return true;
    if (!pPeer || !pPeer->UnpackTransaction(pTrans, pMsg)) {
        nErrType = VIZUJOB_ERR_APP;
        nErrCode = TAJOB_ERR_UNPACK;
        if (lpszText && nTextSize)
            snprintf(lpszText, nTextSize, "%s", kUnpackError);
        return false;
    }
    // Runs after unpacking, so the family's check is given an unpacked message; without a
    // transaction it gets request number 0.
    return pPeer->OnTransactionErrorCheck(pTrans ? pTrans->m_wReqNo : 0, pMsg, nErrType, nErrCode, lpszText,
                                          nTextSize);
}

// The transport state is checked first, and a failure there skips the unpacking. With a null
// message just the transport is checked, as CheckedAnswer does before it pumps the answer. Success
// leaves the job running; completing it is the caller's part.
bool CTAOriginJob::CheckAnswerOrAbort(tagSKEPTRANSACTION* pTrans, CTAPeer* pPeer, tagSKEPMSG* pMsg)
{
    int nErrType = 0, nErrCode = 0;
    char szText[sizeof m_szErrInfo] = {};
    if (OnTransactionStateCheck(pTrans, pPeer, nErrType, nErrCode, szText, sizeof szText) &&
        OnMsgUnpackAndCheck(pTrans, pPeer, pMsg, nErrType, nErrCode, szText, sizeof szText))
        return true;
    // The text is passed as an argument and not as the format, so percent signs in it are kept as
    // they are.
    SignalJobAbort(nErrType, nErrCode, "%s", szText);
    return false;
}

// The command number is kept before the check, so it is known for a failed frame too. With neither
// transaction nor message the job succeeds; a message without a transaction has no peer to unpack
// it and ends with 10013.
void CTAOriginJob::OnJobExecuteOnPushing(tagSKEPTRANSACTION* pTrans, tagSKEPMSG* pMsg)
{
    if (pMsg)
        m_wLastCmdNo = pMsg->m_wReqNo;
    if (CheckAnswerOrAbort(pTrans, pTrans ? dynamic_cast<CTAPeer*>(pTrans->m_pPeer) : nullptr, pMsg))
        SignalJobSuccessCompleted("%s", "");
}

void CTAOriginJob::PostQueuedCompletionJob()
{
    if (CTAVizuJobQueue* pQueue = m_pJobQueue.load())
        pQueue->PostQueuedCompletionJob(this);
}

// CVizuJob and IJob are unrelated bases joined in CTAOriginJob, so the cast has to look at the
// object's real type. A null job gives null.
kiv::rudiv::IJob* JobToIJob(CVizuJob* pJob)
{
    return dynamic_cast<kiv::rudiv::IJob*>(pJob);
}
