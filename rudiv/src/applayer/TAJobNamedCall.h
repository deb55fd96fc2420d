#pragma once
// Named calls (request 9803): the call name and the routing ("RI") options travel in the option area, the
// caller's body as the body; the answer may come in several frames, whose bodies are joined. The account check
// is a named call "checkacc" with a fixed body text; the redirect (9908, or 9918 without touch) sends a body to a
// server function chosen by number.

#include "litejson/json.h"
#include "rudiv/src/TABinaryJob.h"

#include <cstdint>
#include <string>
#include <vector>

class CTAJob_InetTQL : public CTABinaryJob
{
    DECLARE_RTCLASS(CTAJob_InetTQL)
    CTAJob_InetTQL();
    ~CTAJob_InetTQL() override;

    // "Name" (text; the client fills the routing options for it), "OptionRIJS" (member, value; an empty member
    // loads the whole object).
    void _set(const char* lpszKey, va_list args) override;
    // "Name" (const char**), "OptionRIJS" (member, buffer, size).
    void _get(const char* lpszKey, va_list args) override;
    void OnJobStart(bool bResume) override;
    // The answer bodies are joined; "Option" keeps the first frame's options.
    void OnJobAfterStart() override;
    void OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans) override;
    // "ReqNO=<request number>,Name=<call name>".
    std::string DescribeJob() const override;

    void SetCallName(const char* lpszName) { m_strName = lpszName ? lpszName : ""; }
    const std::string& GetCallName() const { return m_strName; }
    // The option bytes: name, NUL, the routing object's compact text (or nothing), NUL; false over 254 bytes.
    bool BuildOptions(std::string& options);
    // Sends the named call with the given body; false when it could not be sent (the job has failed).
    bool StartNamedCall(const unsigned char* lpBody, unsigned nBody);

    static constexpr unsigned kMaxOptions = 254;

    uint16_t m_wReqNo = 9803;
    std::string m_strName;
    CJson m_RI;

protected:
    // The joined answer so far (NUL behind it), shown as "Body".
    std::vector<unsigned char> m_Answer;
    std::vector<unsigned char> m_FirstOptions;
    bool m_bHaveFirstOptions = false;
};

class CTAJob_InetTJS : public CTAJob_InetTQL
{
    DECLARE_RTCLASS(CTAJob_InetTJS)
    CTAJob_InetTJS();
    ~CTAJob_InetTJS() override;
};

class CTAJob_IX : public CTAJob_InetTQL
{
    DECLARE_RTCLASS(CTAJob_IX)
    CTAJob_IX();
    ~CTAJob_IX() override;
};

class CTAJob_CheckACC : public CTAJob_InetTQL
{
    DECLARE_RTCLASS(CTAJob_CheckACC)
    CTAJob_CheckACC();
    ~CTAJob_CheckACC() override;

    // The body "{'BTYPE':%s ,'ATYPE':%s,'AID':'%s','SID':'%s','PSWD':'%s','RYYB':'%s','LYYB':'%s'}" with quote and
    // backslash characters escaped in the quoted values. BTYPE and ATYPE must be digits, or the job refuses to start.
    void SetBody(const char* lpszBType, const char* lpszAType, const char* lpszAID, const char* lpszSID,
                 const char* lpszPassword, const char* lpszRYYB, const char* lpszLYYB);
    void OnJobStart(bool bResume) override;
    void OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans) override;

    // 0 when the answer body passes; else the failing code (10014) with its text.
    static int CheckAnswer(const unsigned char* lpBody, unsigned nLength, const char*& lpszText);

private:
    bool m_bBadTypes = false;
};

class CTAJob_Redirect : public CTABinaryJob
{
    DECLARE_RTCLASS(CTAJob_Redirect)
    CTAJob_Redirect();
    ~CTAJob_Redirect() override;

    // "ReqNo", "Target", "UseBridge" (int) to set and read; "NoTouch" (int) to set.
    void _set(const char* lpszKey, va_list args) override;
    void _get(const char* lpszKey, va_list args) override;
    void OnJobStart(bool bResume) override;
    // "ReqNO=<function>,Target=<target>,bUseBridge=<0 or 1>".
    std::string DescribeJob() const override;

    uint16_t m_wFunction = 0;
    uint8_t m_cTarget = 0;
    bool m_bUseBridge = false;
    bool m_bNoTouch = false;
};
