/*
 * Supplies the engine tests with a polled wait, requests that already carry their body, and the
 * start and stop of an engine with one client and one queue. Start keeps each object in the struct
 * as soon as it exists and gives up at the first failure, so Stop must cope with a half-built set.
 * Stop first takes the peer from the client, then releases queue and client, and shuts the engine
 * down last.
 */
#include "tests/rudiv/engine/LoaderKit.h"

#include "support/Patience.h"

#include <chrono>
#include <thread>

namespace loaderkit {

IMPLEMENT_RTCLASS(CLoaderClient, CTAClient)

bool WaitFor(const std::function<bool()>& condition)
{
    const auto tEnd = std::chrono::steady_clock::now() + support::kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > tEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

tagSKEPTRANSACTION* Request(CTAPeer* pPeer, unsigned short wReqNo, const std::string& body, unsigned short wCallerValue)
{
    tagSKEPTRANSACTION* pTrans =
        pPeer ? pPeer->DbgAllocTATransaction(0, wReqNo, SPREADBUF_MEDIUM, 0, 0, __FILE__, __LINE__) : nullptr;
    unsigned char* lpOptions = nullptr;
    unsigned char* lpBody = nullptr;
    unsigned int nOptions = 0, nRoom = 0;
    // A null peer leaves pTrans null, and the check stops there before the peer is used.
    if (!pTrans || !pPeer->TransactionReqInfo(pTrans->m_pReqMsg, lpOptions, nOptions, lpBody, nRoom) ||
        nRoom < body.size()) {
        // The caller gets only null back, so the transaction has to be discarded here or it would
        // be lost.
        if (pTrans)
            pPeer->DbgDiscardTATransaction(pTrans, __FILE__, __LINE__);
        return nullptr;
    }
    if (!body.empty())
        memcpy(lpBody, body.data(), body.size());
    pTrans->m_pReqMsg->m_dwPacker = static_cast<DWORD>(body.size());
    pTrans->m_dwCallerValue = wCallerValue;
    return pTrans;
}

bool tagLOADERENGINE::Start(const std::string& xml, const std::string& home, unsigned nCluster)
{
    pIEngine = RuDiv_CreateInstanceEx(xml.data(), static_cast<unsigned>(xml.size()), home.c_str(), "");
    if (!pIEngine)
        return false;
    pEngine = static_cast<kiv::rudiv::Engine*>(pIEngine)->GetEngine();
    char szError[128] = {};
    // The client kind is registered before CreateClient asks for "CT_INET" by name.
    if (!pEngine->SetClientKind("CT_INET", RTCLASS(CLoaderClient), nullptr) ||
        !pIEngine->StartupEx(szError, sizeof szError))
        return false;
    pClient = pIEngine->CreateClient("CT_INET", nCluster);
    pQueue = pIEngine->CreateJobQueue("calls", nullptr, nullptr, false, true);
    return pClient && pQueue;
}

void tagLOADERENGINE::Stop()
{
    // The client gives its connection back under its own lock before the engine goes, as a session does when it
    // closes; the engine's own clear-up would take the peer's lock under the model's.
    if (CLoaderClient* pLoader = Client())
        pLoader->BindPeer(nullptr, &pLoader->m_propertyLock);
    if (pQueue)
        pQueue->Release();
    if (pClient)
        pClient->Release();
    if (pIEngine) {
        pIEngine->ShutdownEx(0);
        pIEngine->Release();
    }
    // Cleared pointers make a second Stop do nothing.
    pQueue = nullptr;
    pClient = nullptr;
    pIEngine = nullptr;
    pEngine = nullptr;
}

} // namespace loaderkit
