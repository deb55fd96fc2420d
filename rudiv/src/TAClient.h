#pragma once
// The abstract base of the engine's client kinds: a transport client bound to one cluster, with its identity and
// its link state. Clients come only from the engine's client pools and go back there with their last reference.

#include "rudiv/src/RTClass.h"
#include "rudiv/src/RudivInterfaces.h"
#include "skepsock/vizucaller.h"

#include <cstdint>

class CRIZaduze;
class CTAIdentity;
class CTAOriginJob;
struct CTACluster;

// Link states of a client.
constexpr int32_t TACLIENT_LINK_NONE = 1;
constexpr int32_t TACLIENT_LINK_CONNECTING = 2;
constexpr int32_t TACLIENT_LINK_CONNECTED = 3;

class CTAClient : public CVizuClient, public CRTObject, public kiv::rudiv::IClient
{
    DECLARE_RTCLASS(CTAClient)
    CTAClient();
    ~CTAClient() override;

    // Back to the pools: the identity's reference first, then the client's storage.
    void DeleteSelf() override;

    void _release() override;
    void _set(const char* lpszKey, va_list args) override;
    void _get(const char* lpszKey, va_list args) override;

    // Binds the client to the engine's model under its number; jobs start with the engine's job time-out.
    virtual void DelayConstruct(CRIZaduze* pEngine, DWORD dwNumber);
    virtual void SetCluster(CTACluster* pCluster);
    virtual CTACluster* GetCluster();
    // The client's own completion filter; true when it took the job.
    virtual bool FilterCompletionJob(CTAOriginJob* pJob);

    // A connect that failed leaves "connecting" for "no link" (other states stay).
    void ResetConnectingLinkState();
    int32_t GetLinkState();
    void SetLinkState(int32_t nState);

    kiv::rudiv::IClient* ToIClient() { return this; }
    CRIZaduze* GetEngine() const { return m_pEngine; }

    CRIZaduze* m_pEngine = nullptr;
    DWORD m_dwClientNumber = 0;
    const CRTClass* m_pIdentityClass = nullptr; // set by the kind
    CTAIdentity* m_pIdentity = nullptr;
    uint32_t m_dwClusterId = 0;
    uint32_t m_dwHostId = 0;
    CLock m_propertyLock; // guards the link state
    int32_t m_nLinkState = TACLIENT_LINK_NONE;
    uint32_t m_dwJobTimeOut = 10000;
};
