#pragma once
// The Inet client ("CT_INET", family 11). Once its channel starts it, it keeps its own connection: connect,
// touch, key handshake and account check run one after another as engine jobs, each started by the completion of
// the one before, and those completions are swallowed so that the caller never sees them. A failed step closes
// the connection; the next question whether the client is ready starts the sequence again. It also builds the
// family-11 loader (9900), keep-alive (9905) and logout (9906) requests.

#include "rudiv/src/TAClientSequence.h"

#include <cstdint>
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

    CTAClientMC();
    ~CTAClientMC() override;

    // No keys of its own; both run under the property lock.
    void _set(const char* lpszKey, va_list args) override;
    void _get(const char* lpszKey, va_list args) override;

    // Sends the close job and leaves the client unusable until the next AutoStart.
    bool Shutdown() override;

    // The account texts of the channel configuration, or of the last extended open that asked for the check.
    void SetAccountTexts(const char* lpszBType, const char* lpszAType, const char* lpszSID, const char* lpszRYYB,
                         const char* lpszLYYB) override;
    void GetAccountTexts(std::string& strBType, std::string& strAType, std::string& strSID, std::string& strRYYB,
                         std::string& strLYYB) override;

protected:
    const tagSTEP* HandshakeSteps() const override;
    const char* ConnectLog() const override { return "Execute INet::StepConnect CTAJob_Open"; }
    unsigned short KeepAliveReqNo() const override { return 9905; }
    // The account check, run only without a login id; with one the client is ready at once.
    bool RunOwnStep(uint32_t nState, bool& bResult) override;

private:
    std::string m_strBType, m_strAType, m_strSID, m_strRYYB, m_strLYYB;
};
