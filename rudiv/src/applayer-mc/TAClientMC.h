#pragma once
// The Inet client ("CT_INET", family 11). Once its channel starts it, it keeps its own connection: connect,
// touch, key handshake and account check run one after another as engine jobs, each started by the completion of
// the one before, and those completions are swallowed so that the caller never sees them. A failed step closes
// the connection; the next question whether the client is ready starts the sequence again. It also builds the
// family-11 loader (9900), keep-alive (9905) and logout (9906) requests.

#include "rudiv/src/TAClientSequence.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class CTAClientMC : public CTAClientSequence
{
    DECLARE_RTCLASS(CTAClientMC)
    enum : uint32_t
    {
        kTouching = kStep1,
        kShaking = kStep2,
        kCheckingAccount = kStep3,
    };
    static constexpr unsigned kLoaderBody = 30;

    CTAClientMC();
    ~CTAClientMC() override;

    // No keys of its own; both run under the property lock.
    void _set(const char* lpszKey, va_list args) override;
    void _get(const char* lpszKey, va_list args) override;

    // Sends the close job and leaves the client unusable until the next AutoStart.
    bool Shutdown() override;

    bool LoaderRequestBuilderMT(const tagIPV6& localAddr, const tagMAC& localMac, unsigned char* lpBuffer,
                                unsigned int nSize, unsigned short& wReqNo, unsigned short& wLength) override;
    bool LoaderResponseHandlerMT(unsigned char* lpBody, unsigned int nLength, void* pFindInfo) override;
    tagSKEPTRANSACTION* LoaderRequestBuilderAS(CTAPeer* pPeer, unsigned short wCallerValue) override;
    // An answer shorter than its two load values is no usable load (10013).
    void LoaderResponseHandlerAS(CTAPeer* pPeer, tagSKEPMSG* pMsg, tagTAOPTIONALPEER* pRecord) override;
    tagSKEPTRANSACTION* HeartBeatRequestBuilder(CTAPeer* pPeer, unsigned short wCallerValue) override;
    void HeartBeatResponseHandler(CTAPeer*, tagSKEPMSG*) override {}
    tagSKEPTRANSACTION* LogoutRequestBuilder(CTAPeer* pPeer, unsigned short wCallerValue) override;
    void LogoutResponseHandler(CTAPeer*, tagSKEPMSG*) override {}

    // The account texts of the channel configuration.
    void SetAccountTexts(const char* lpszBType, const char* lpszAType, const char* lpszSID, const char* lpszRYYB,
                         const char* lpszLYYB) override;

    // Writes the 30-byte loader body.
    void WriteLoaderBody(unsigned char* lpBody, const tagIPV6& addr, const tagMAC& mac);

protected:
    const tagSTEP* HandshakeSteps() const override;
    const char* ConnectLog() const override { return "Execute INet::StepConnect CTAJob_Open"; }
    // The account check, run only without a login id; with one the client is ready at once.
    bool RunOwnStep(uint32_t nState, bool& bResult) override;

private:
    std::string m_strBType, m_strAType, m_strSID, m_strRYYB, m_strLYYB;
};
