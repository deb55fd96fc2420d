/*
 * Runs the life of the transaction engine and of the sessions that use it, and passes finished
 * jobs from one to the other. Init starts the engine, sets the completion call and fetches the
 * queues; from then on JobQueueNotify takes one job per call, finds the session by the job's
 * client and hands the job over. Two maps, by name and by pointer, each hold one reference to a
 * session, which is released when the entry goes. TakeSessions gives referenced snapshots, so that
 * sessions can be called after the lock is left. Exit stops the sessions before the engine.
 */
#include "SessionManager/SessionManager/CKIVSSManager.h"

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/SessionManager/CKIVSession.h"
#include "mlang/mlang.h"
#include "rudiv/src/RudivEngine.h"
#include "rudiv/src/interface/RudivInterfaces.h"
#include "rudiv/src/all/RudivAllClasses.h"

#include <cstring>
#include <exception>

using kiv::mobile::IEventHook;
using kiv::mobile::ISession;
using kiv::mobile::tagEventInfo;

CKIVSSManager::CKIVSSManager(kiv::mobile::IAppCore* pAppCore)
    : m_pLang(std::make_unique<CMLangMngr>()), m_pAppCore(pAppCore)
{
}

// After Exit the queue and both maps are empty and nothing is left to release here. The engine is
// not shut down by this destructor, so Exit has to come first.
CKIVSSManager::~CKIVSSManager()
{
    // Whatever Exit did not take: the queued jobs and the manager's session references.
    ReleaseEvents();
    for (auto& [pSession, name] : m_namesBySession)
        pSession->Release();
    for (auto& [name, pSession] : m_sessionsByName)
        pSession->Release();
}

int64_t CKIVSSManager::Now() const
{
    return m_clock ? m_clock() : static_cast<int64_t>(time(nullptr));
}

void CKIVSSManager::SetClock(std::function<int64_t()> clock)
{
    // Now reads the clock without the lock, so it has to be set before other threads use the
    // manager.
    m_clock = std::move(clock);
}

int CKIVSSManager::SetOpt(const char* lpszKey, ...)
{
    // Takes effect only with a running engine and needs an int after the key; other keys are
    // ignored, and the answer is 0 either way.
    if (lpszKey && strcmp(lpszKey, "SetLogLevel") == 0 && m_pEngine) {
        va_list args;
        va_start(args, lpszKey);
        const int nLevel = va_arg(args, int);
        va_end(args);
        m_pEngine->Set("LogLv", nLevel);
    }
    return 0;
}

int CKIVSSManager::GetOpt(const char* lpszKey, ...)
{
    if (lpszKey && strcmp(lpszKey, "RSManager") == 0) {
        va_list args;
        va_start(args, lpszKey);
        void** ppOut = va_arg(args, void**);
        va_end(args);
        if (ppOut && m_pEngine)
            m_pEngine->Get("RSManager", ppOut);
    }
    return 0;
}

int32_t CKIVSSManager::Init(const char* lpszEngineXml)
{
    _mlangInitializeStatic(m_pLang.get(), nullptr, "dediz", 10240);
    const char* lpszXml = lpszEngineXml ? lpszEngineXml : "";
    const char* lpszHome = m_pAppCore ? m_pAppCore->GetHomePath() : "";
    // The engine's log goes into the core's log folder: it keeps a configured file name inside the folder it is
    // given and refuses any other path.
    const char* lpszLogDir = m_pAppCore ? m_pAppCore->GetLogPath() : "";
    // The engine knows the client kinds and jobs of its application layers only through their catalogue.
    RegisterAllRudivClasses();
    m_pEngine = RuDiv_CreateInstanceEx(lpszXml, static_cast<unsigned>(strlen(lpszXml)), lpszHome ? lpszHome : "",
                                       lpszLogDir ? lpszLogDir : "");
    // 10 means that the engine could not be created; 11 covers a failed start or a missing queue,
    // where Cleanup first takes down what was built.
    if (!m_pEngine) {
        m_nLastError = 10;
        return 10;
    }
    char szError[128] = {};
    if (!m_pEngine->StartupEx(szError, sizeof szError)) {
        Cleanup();
        m_nLastError = 11;
        return 11;
    }
    m_pEngine->Set("JobNotify", &CKIVSSManager::JobQueueNotifyDummy, static_cast<void*>(this));
    m_pJobQueue = m_pEngine->QueryJobQueue(nullptr);
    if (!m_pJobQueue) {
        Cleanup();
        m_nLastError = 11;
        return 11;
    }
    m_pSyncQueue = m_pEngine->CreateJobQueue("Sync", nullptr, nullptr, false, true);
    if (!m_pSyncQueue) {
        Cleanup();
        m_nLastError = 11;
        return 11;
    }
    LoadBestHost();
    return 0;
}

void CKIVSSManager::Cleanup()
{
    // Init calls this when it fails, and Exit may call it again later; the null engine makes the
    // second call do nothing.
    if (!m_pEngine)
        return;
    m_pEngine->ShutdownEx(5);
    // The engine's threads have stopped, so no completion call can reach for the queues any more.
    ReleaseQueues();
    // A completion queued while Exit was stopping the sessions holds a job from the engine's heap:
    // it is let go now, before the engine and its heap are.
    ReleaseEvents();
    m_pEngine->ClearupEx();
    m_pEngine->Release();
    m_pEngine = nullptr;
}

void CKIVSSManager::ReleaseQueues()
{
    if (kiv::rudiv::IJobQueue* pSync = m_pSyncQueue.exchange(nullptr))
        pSync->Release();
    // The default queue is the engine's own, handed out without a reference: it is only forgotten.
    m_pJobQueue.store(nullptr);
}

void CKIVSSManager::ReleaseEvents()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    for (tagEventInfo& event : m_events)
        if (event.pJob)
            event.pJob->Release();
    m_events.clear();
}

// Walks the pointer map, which has each session once. The caller must release every session it
// gets.
std::vector<ISession*> CKIVSSManager::TakeSessions()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    std::vector<ISession*> sessions;
    for (auto& [pSession, name] : m_namesBySession) {
        pSession->AddRef();
        sessions.push_back(pSession);
    }
    return sessions;
}

void CKIVSSManager::Exit()
{
    // The snapshot keeps the sessions alive after the maps let go of them, and it stays valid even
    // if an exiting session is taken out through RemoveInst.
    std::vector<ISession*> sessions = TakeSessions();
    for (ISession* pSession : sessions)
        if (pSession->GetState() != CKIVSession::SS_Exit)
            pSession->Exit(false);
    {
        ReleaseEvents();
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        for (auto& [name, pSession] : m_sessionsByName)
            pSession->Release();
        for (auto& [pSession, name] : m_namesBySession)
            pSession->Release();
        m_sessionsByName.clear();
        m_namesBySession.clear();
    }
    for (ISession* pSession : sessions) {
        pSession->RemoveAllEventHook();
        pSession->Release();
    }
    Cleanup();
    _mlangInitializeStatic(nullptr, nullptr, nullptr, 10240);
}

tagOpenPace CKIVSSManager::GetOpenPace(const std::string& key)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    auto found = m_openPaces.find(key);
    return found == m_openPaces.end() ? tagOpenPace{} : found->second;
}

void CKIVSSManager::SetOpenPace(const std::string& key, const tagOpenPace& pace)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // A pace without failures is erased together with its tLastOpen, so GetOpenPace then answers
    // time 0, not the time just passed in.
    if (pace.nFailed == 0)
        m_openPaces.erase(key);
    else
        m_openPaces[key] = pace;
}

ISession* CKIVSSManager::CreateSession(const char* lpszName)
{
    const std::string name = lpszName ? lpszName : "";
    ISession* pSession = nullptr;
    std::vector<IEventHook*> hooks;
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        auto found = m_sessionsByName.find(name);
        if (found != m_sessionsByName.end()) {
            pSession = found->second;
        } else {
            pSession = new CKIVSession(this, name.c_str(), m_pAppCore);
            // One reference for the entry in each map, matched by the two releases in
            // DestroySession, RemoveInst, Exit or the destructor.
            pSession->AddRef();
            pSession->AddRef();
            m_sessionsByName[name] = pSession;
            m_namesBySession[pSession] = name;
        }
        pSession->AddRef(); // held while the hooks are added outside the lock
        hooks = m_hooks;
    }
    for (IEventHook* pHook : hooks)
        pSession->AddSessionEventHook(pHook);
    CORE_LOG(XLOG_INFO, "CreateSession Session=%p,SessionName=%s; Client=%p", static_cast<void*>(pSession),
             name.c_str(), static_cast<void*>(pSession->GetClient()));
    // A session destroyed meanwhile by another thread is not handed out.
    if (pSession->Release())
        return nullptr;
    return pSession;
}

void CKIVSSManager::DestroySession(const char* lpszName)
{
    const std::string name = lpszName ? lpszName : "";
    CORE_LOG(XLOG_INFO, "DestroySession SessionName=%s", name.c_str());
    ISession* pSession = nullptr;
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        auto found = m_sessionsByName.find(name);
        if (found == m_sessionsByName.end())
            return;
        pSession = found->second;
        // Both entries go before the session is stopped, so no other thread can look it up while
        // it exits, and PopEvent answers false for its events still in the global queue.
        m_sessionsByName.erase(found);
        // The name entry's reference becomes the temporary one.
        auto reverse = m_namesBySession.find(pSession);
        if (reverse != m_namesBySession.end()) {
            m_namesBySession.erase(reverse);
            pSession->Release();
        }
    }
    if (pSession->GetState() != CKIVSession::SS_Exit)
        pSession->Exit(true);
    // Events left in the session's own queue are taken out so that their jobs are released while
    // the session still exists.
    tagEventInfo event{};
    while (pSession->PopEvent(event))
        if (event.pJob)
            event.pJob->Release();
    CORE_LOG(XLOG_INFO, "DestroySession Session=%p,SessionName=%s; Client=%p", static_cast<void*>(pSession),
             name.c_str(), static_cast<void*>(pSession->GetClient()));
    pSession->Release();
}

void CKIVSSManager::RemoveInst(ISession* pSession)
{
    std::vector<ISession*> dropped;
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        // A session already taken out by DestroySession or Exit is not found here, so its
        // references are not released twice.
        auto reverse = m_namesBySession.find(pSession);
        if (reverse == m_namesBySession.end())
            return;
        auto found = m_sessionsByName.find(reverse->second);
        if (found != m_sessionsByName.end() && found->second == pSession) {
            m_sessionsByName.erase(found);
            dropped.push_back(pSession);
        }
        m_namesBySession.erase(reverse);
        dropped.push_back(pSession);
    }
    // The caller holds its own reference; these are the manager's.
    for (ISession* p : dropped)
        p->Release();
}

ISession* CKIVSSManager::FindSession(const char* lpszName)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    auto found = m_sessionsByName.find(lpszName ? lpszName : "");
    return found == m_sessionsByName.end() ? nullptr : found->second;
}

// No reference is taken. Code that needs the session to last must hold the lock across this call
// and its own AddRef, as JobQueueNotify does.
ISession* CKIVSSManager::FindSession(kiv::rudiv::IClient* pClient)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    for (auto& [pSession, name] : m_namesBySession)
        if (pSession->GetClient() == pClient)
            return pSession;
    return nullptr;
}

void CKIVSSManager::PushEvent(tagEventInfo& event)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // The queue needs a job reference of its own, because JobQueueNotify releases the one it holds
    // as soon as the session returns. Whoever pops the event owes the release.
    if (event.pJob)
        event.pJob->Set("AddRef");
    m_events.push_back(event);
}

bool CKIVSSManager::PopEvent(tagEventInfo& event)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_events.empty())
        return false;
    event = m_events.front();
    m_events.pop_front();
    // Only the pointer value is looked up, so a session already destroyed is not touched. A false
    // here still leaves event filled with a job to release, so false alone does not mean an empty
    // queue.
    return m_namesBySession.count(event.pSession) != 0;
}

kiv::rudiv::IEngine* CKIVSSManager::GetEngine()
{
    return m_pEngine;
}

void* CKIVSSManager::GetJobQueue()
{
    return m_pJobQueue.load();
}

void* CKIVSSManager::GetSyncQueue()
{
    return m_pSyncQueue.load();
}

void CKIVSSManager::AddGlobalEventHook(IEventHook* pHook)
{
    std::vector<ISession*> sessions;
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        for (IEventHook* p : m_hooks)
            if (p == pHook)
                return;
        // Hooks are kept as plain pointers, so a hook has to be removed before it is destroyed.
        m_hooks.push_back(pHook);
        // Storing the hook and taking the snapshot under one lock leaves no gap: a session
        // registered earlier is in the snapshot, and one registered later copies the hook from
        // m_hooks in CreateSession.
        sessions = TakeSessions();
    }
    for (ISession* pSession : sessions) {
        pSession->AddSessionEventHook(pHook);
        pSession->Release();
    }
}

void CKIVSSManager::RemoveGlobalEventHook(IEventHook* pHook)
{
    std::vector<ISession*> sessions;
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        sessions = TakeSessions();
        for (auto it = m_hooks.begin(); it != m_hooks.end(); ++it)
            if (*it == pHook) {
                m_hooks.erase(it);
                break;
            }
    }
    // The sessions are asked even if the hook was not in the global list.
    for (ISession* pSession : sessions) {
        pSession->RemoveSessionEventHook(pHook);
        pSession->Release();
    }
}

void CKIVSSManager::JobQueueNotifyDummy(void* pUser)
{
    if (pUser)
        static_cast<CKIVSSManager*>(pUser)->JobQueueNotify();
}

void CKIVSSManager::JobQueueNotify()
{
    // The engine makes this call, so an exception must not travel back into it; both handlers
    // swallow what is thrown.
    try {
        // Null until Init has stored the queue and again after ReleaseQueues has cleared it.
        kiv::rudiv::IJobQueue* pQueue = m_pJobQueue.load();
        if (!pQueue)
            return;
        unsigned nError = 0;
        kiv::rudiv::IJob* pJob = pQueue->GetCompletionJob(1, nError);
        if (!pJob)
            return;
        kiv::rudiv::IClient* pClient = nullptr;
        const char* lpszClass = "";
        pJob->Get("Client", &pClient);
        pJob->Get("ObjClsName", &lpszClass);
        if (!lpszClass)
            lpszClass = "";
        ISession* pSession = nullptr;
        {
            // The dispatch keeps its own reference so that the session outlives the hand-over.
            std::lock_guard<std::recursive_mutex> hold(m_lock);
            // The lock is recursive, so FindSession can take it again, and no other thread can
            // drop the map entries between the search and AddRef.
            pSession = pClient ? FindSession(pClient) : nullptr;
            if (pSession)
                pSession->AddRef();
        }
        if (strcmp(lpszClass, "CTAJob_Time") != 0)
            CORE_LOG(XLOG_INFO, "MSG KIVSession=%p;Client=%p;ObjClsName=%s", static_cast<void*>(pSession),
                     static_cast<void*>(pClient), lpszClass);
        if (pSession) {
            // The cast holds because CreateSession, the one place that fills the maps, makes
            // CKIVSession objects.
            static_cast<CKIVSession*>(pSession)->JobQueueNotify(pJob);
            pSession->Release();
        }
        // The job is let go whether or not a session was found; a session that needs it longer
        // must have taken its own reference, as PushEvent does.
        pJob->Release();
    } catch (const std::exception&) {
    } catch (...) {
    }
}
