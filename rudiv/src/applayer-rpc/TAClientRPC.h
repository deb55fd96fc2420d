#pragma once
// The RPC client ("CT_RPC", family 11). Once its channel starts it, it keeps its own connection: connect, RPC
// touch, session key and login run one after another as engine jobs, each started by the completion of the one
// before, and those completions are swallowed. It carries remote calls for the engine's virtual users; the number
// of calls in flight is its load figure, by which a balancing channel picks the least busy client. A finished call
// gives back its user and its transaction entry here, on its way to the caller.

#include "rudiv/src/TAClientSequence.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class CTAClientRPC : public CTAClientSequence
{
    DECLARE_RTCLASS(CTAClientRPC)
    enum : uint32_t
    {
        kTouching = kStep1,
        kSessionKey = kStep2,
        kLogin = kStep3,
    };

    CTAClientRPC();
    ~CTAClientRPC() override;

    // "ServerID" and "Domain" here, the rest to the client base; both under the property lock.
    void _set(const char* lpszKey, va_list args) override;
    void _get(const char* lpszKey, va_list args) override;

    // Marks the client shutting down; sends nothing and leaves the connection as it is.
    bool Shutdown() override;
    int GetLoadFigure() override { return m_nCallsInFlight.load(); }
    // The client keeps the cluster object itself: a channel gives it one of its own that the engine does not list.
    void SetCluster(CTACluster* pCluster) override;
    CTACluster* GetCluster() override;
    // The sequence's completions, then every finished call: its user and transaction entry are given back.
    bool FilterCompletionJobEx(CTAOriginJob* pJob) override;


    void SetChannelSettings(uint32_t dwServerId, const char* lpszDomain, uint8_t cFromExtern, uint8_t cPartition,
                            uint8_t cMSFlag) override;
    void CopyChannelSettings(CTAClient* pFrom) override;

    uint32_t GetServerID() const { return m_dwServerId.load(); }
    std::string GetDomain();
    uint8_t GetFromExtern() const { return m_cFromExtern.load(); }
    uint8_t GetPartition() const { return m_cPartition.load(); }
    uint8_t GetMSFlag() const { return m_cMSFlag.load(); }
    // A call has been sent / has ended.
    void CallStarted() { m_nCallsInFlight.fetch_add(1); }
    void CallEnded() { m_nCallsInFlight.fetch_sub(1); }

protected:
    const tagSTEP* HandshakeSteps() const override;
    const char* ConnectLog() const override { return "Execute RCP::StepConnect CTAJob_Open"; }
    unsigned short KeepAliveReqNo() const override { return 4560; }

private:
    std::string m_strDomain = "Intranet"; // under the property lock
    std::atomic<uint8_t> m_cPartition{0};
    std::atomic<uint8_t> m_cMSFlag{0};
    std::atomic<uint8_t> m_cFromExtern{1};
    std::atomic<uint32_t> m_dwServerId{0};
    std::atomic<int32_t> m_nCallsInFlight{0};
    std::atomic<CTACluster*> m_pCluster{nullptr};
};
