#pragma once
// A transport peer with the loopback frame server's framing: 2 length bytes (high first), then the payload:
// the transaction id (4 bytes, low first), a kind byte ('F' final answer, 'I' intermediate, anything else an
// unsolicited frame when the id is 0) and the body. A recorder caller collects what each delivery carried.

#include "skepsock/vizumodel.h"
#include "skepsock/vizupeer.h"
#include "support/Patience.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace framepeer {

inline std::string Payload(DWORD dwId, char chKind, const std::string& body)
{
    std::string payload(4, '\0');
    for (int i = 0; i < 4; ++i)
        payload[size_t(i)] = char(dwId >> (8 * i));
    return payload + chKind + body;
}

inline DWORD IdOf(const std::string& payload)
{
    DWORD dwId = 0;
    for (int i = 0; i < 4 && size_t(i) < payload.size(); ++i)
        dwId |= DWORD((unsigned char)payload[size_t(i)]) << (8 * i);
    return dwId;
}

struct Delivery {
    DWORD type = 0, id = 0, state = 0, kind = 0, code = 0;
    std::vector<std::string> bodies; // the complete answers taken out by this delivery
    std::vector<DWORD> levels;
    std::string text;
};

class Recorder : public CVizuCaller {
public:
    void CallerAddRef() override { ++m_nRefs; }
    void CallerRelease() override { --m_nRefs; }
    void OnTransactionProcess(CVizuPeer* pPeer, tagSKEPTRANSACTION* pTrans) override
    {
        Delivery d;
        d.type = pTrans->m_eType;
        d.id = pTrans->m_dwTransId;
        d.state = pTrans->m_eFuncState;
        d.kind = pTrans->m_eErrKind;
        d.code = pTrans->m_dwErrCode;
        d.text = pTrans->m_pszErrText ? pTrans->m_pszErrText : "";
        tagSKEPMSG* pChain = pPeer->PumpMsgFromTransaction(pTrans, false);
        for (tagSKEPMSG* p = pChain; p; p = p->m_pNext) {
            d.bodies.push_back(p->m_cbData >= 7 ? std::string(reinterpret_cast<char*>(p->m_pBuf) + 7, p->m_cbData - 7)
                                                : std::string());
            d.levels.push_back(p->m_dwLevel);
        }
        pPeer->m_pModel->FreeMsgLink(pChain);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deliveries.push_back(d);
        m_cond.notify_all();
    }
    // Waits until n deliveries are in.
    bool WaitFor(size_t n)
    {
        return WaitUntil([&] { return m_deliveries.size() >= n; });
    }
    // Waits until the deliveries have carried n answers between them, however many deliveries that took.
    bool WaitForBodies(size_t n)
    {
        return WaitUntil([&] {
            size_t nBodies = 0;
            for (const Delivery& d : m_deliveries)
                nBodies += d.bodies.size();
            return nBodies >= n;
        });
    }
    std::vector<Delivery> Deliveries()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deliveries;
    }
    std::atomic<int> m_nRefs{0};

private:
    // Waits at most a generous while, so that a fault fails instead of hanging.
    template <typename Ready>
    bool WaitUntil(Ready ready)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, support::kPatience, ready);
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Delivery> m_deliveries;
};

class FramePeer : public CVizuPeer {
public:
    explicit FramePeer(CVizuCliModel* pModel) : CVizuPeer(pModel) {}

    // Queues a request with the body; its id, or 0 when none could be made.
    DWORD Send(CVizuCaller* pCaller, const std::string& body, WORD wFlags = 0, DWORD dwTimeout = 0)
    {
        tagSKEPTRANSACTION* pTrans = DbgAllocRawTransaction(0, __FILE__, __LINE__);
        if (!pTrans)
            return 0;
        pTrans->m_wFlags = wFlags;
        pTrans->m_dwTimeout = dwTimeout;
        const DWORD dwId = pTrans->m_dwTransId;
        {
            std::lock_guard<std::mutex> lock(m_bodyMutex);
            m_bodies[dwId] = body;
        }
        PackSendAndReleaseTransaction(pTrans, pCaller);
        return dwId;
    }

    BOOL PackTransaction(tagSKEPTRANSACTION* pTrans, tagSKEPMSG* pMsg) override
    {
        std::string body;
        {
            std::lock_guard<std::mutex> lock(m_bodyMutex);
            auto it = m_bodies.find(pTrans->m_dwTransId);
            if (it == m_bodies.end())
                return FALSE;
            body = it->second;
            m_bodies.erase(it);
        }
        const std::string payload = Payload(pTrans->m_dwTransId, 'R', body);
        const DWORD cbFrame = DWORD(payload.size() + 2);
        if (!m_pModel->ResizeMsgBufEx(pMsg, cbFrame, 0))
            return FALSE;
        pMsg->m_pBuf[0] = BYTE(payload.size() >> 8);
        pMsg->m_pBuf[1] = BYTE(payload.size());
        std::memcpy(pMsg->m_pBuf + 2, payload.data(), payload.size());
        pMsg->m_cbData = cbFrame;
        return TRUE;
    }
    DWORD OnTransactionSeparate(DWORD, const BYTE* lpBuffer, DWORD cbReady) override
    {
        if (cbReady < 2)
            return 2;
        const DWORD cbPayload = DWORD(lpBuffer[0]) << 8 | lpBuffer[1];
        return cbPayload == 0 ? 0 : cbPayload + 2; // an empty frame declares the stream broken
    }
    BOOL OnTransactionMatchAndPump(tagSKEPTRANSACTION* pRecv, tagSKEPTRANSACTION** ppMatched, WORD*, DWORD*,
                                   DWORD* pLevel) override
    {
        const tagSKEPMSG* pBuf = pRecv->m_pAnsMsg;
        if (pBuf->m_cbReady < 7)
            return FALSE;
        const std::string head(reinterpret_cast<const char*>(pBuf->m_pBuf) + 2, 5);
        const DWORD dwId = IdOf(head);
        const bool bFinal = head[4] != 'I';
        if (!bFinal)
            *pLevel = 50;
        if (dwId != 0)
            *ppMatched = MatchAndPumpTransactionReq(dwId, bFinal);
        return TRUE;
    }
    void OnTransactionProcess(CVizuPeer* pPeer, tagSKEPTRANSACTION* pTrans) override
    {
        m_own.OnTransactionProcess(pPeer, pTrans);
    }

    Recorder m_own; // unmatched frames and the link

private:
    std::mutex m_bodyMutex;
    std::map<DWORD, std::string> m_bodies;
};

} // namespace framepeer
