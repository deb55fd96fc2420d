#pragma once
// The X7 pushes of family 11 (route 200, roam 201, chain 202) and their parsers. The engine makes a push job for
// each such frame; the job keeps the frame's body, and before the completion reaches the client's filter the
// parser reads the header, the routing section (for clients of type 99 and above) and the part of the push type.
// On an RPC client it applies user-management pushes to the virtual users and tells the relation module. Every
// field is read through the sequence reader's length checks: a short push stops at its first missing field and
// is delivered with what was read. The parser's texts point into the job's body and live as long as the job.

#include "rorezavo/netaddr.h"
#include "rudiv/src/TAJobBasic.h"

#include <cstdarg>
#include <cstdint>
#include <string>

class CSequence;
class CTAJob_PushingX7;

class CPushParse
{
public:
    virtual ~CPushParse() = default;
    // "PushCmdDesc" (text, copied), "PushTQL" (data, length: the remainder), "PushType"; false for other keys.
    virtual bool _set(const char* lpszKey, va_list args);
    // The keys of the fields; false for unknown keys, which then consume no argument.
    virtual bool _get(const char* lpszKey, va_list args);
    // Parses the whole push body.
    virtual void Set(unsigned char* lpBody, unsigned int nLength) = 0;
    // The part of the push type, from the payload's cursor on.
    void ParsePush(const unsigned char* lpBody, unsigned int nLength, CSequence& payload);

    CTAJob_PushingX7* m_pOriginJob = nullptr;
    uint32_t m_dwPushType = 0;
    uint32_t m_dwPushOption = 0;
    uint32_t m_dwOrgID = 0;
    const char* m_lpszUID = nullptr;
    uint32_t m_dwVUserID = 0;
    const char* m_lpszMsg = nullptr;
    const char* m_lpszKickOutFrom = nullptr;
    tagIPV6 m_KickOutAddr{};
    uint64_t m_nKickOutValue = 0;
    char m_szKickOutAddr[96] = {};
    uint8_t m_cIXFuncType = 0;
    uint16_t m_wIXFuncID = 0;
    uint32_t m_dwIXOrgID = 0;
    const unsigned char* m_lpIXData = nullptr;
    uint32_t m_nIXData = 0;
    const unsigned char* m_lpRemainder = nullptr;
    uint32_t m_nRemainder = 0;
    uint32_t m_dwFallDownID = 0;
    uint16_t m_wFallDownType = 0;
    const char* m_lpszFallDownName = nullptr;
    std::string m_strCmdDesc;
    uint32_t m_dwAPNode = 0;
    uint32_t m_dwAPSession = 0;

protected:
    // True when the origin job's client reads routing sections (client type 99 or more, or unknown); lpszName
    // names the parser in the log.
    bool HasRoutingSection(const char* lpszName) const;
};

class CPushParse_X7Route : public CPushParse
{
public:
    bool _get(const char* lpszKey, va_list args) override;
    void Set(unsigned char* lpBody, unsigned int nLength) override;
    // The AP text's server id (four characters) and VUID (the next eight).
    static void DecodeAP(const char* lpszAP, uint32_t& dwServerId, uint32_t& dwVUID);

    const char* m_lpszAP = nullptr;
    const char* m_lpszDesc = nullptr;

private:
    bool ReadRouting(CSequence& payload);
};

class CPushParse_X7Roam : public CPushParse
{
public:
    bool _get(const char* lpszKey, va_list args) override;
    void Set(unsigned char* lpBody, unsigned int nLength) override;
};

class CPushParse_X7Chain : public CPushParse
{
public:
    bool _get(const char* lpszKey, va_list args) override;
    void Set(unsigned char* lpBody, unsigned int nLength) override;

    uint32_t m_dwLinkAsyncID = 0;
};

// A push job with a parser; not creatable by name.
class CTAJob_PushingX7 : public CTAJob_Pushing
{
    DECLARE_RTCLASS(CTAJob_PushingX7)
    CTAJob_PushingX7();
    ~CTAJob_PushingX7() override;

    // The parser's keys first, then the binary job's.
    void _set(const char* lpszKey, va_list args) override;
    void _get(const char* lpszKey, va_list args) override;
    // Keeps a copy of the frame's body and completes; an unpacking or checking error completes with that error.
    void OnJobExecuteOnPushing(tagSKEPTRANSACTION* pTrans, tagSKEPMSG* pMsg) override;
    void ParseJob() override;

protected:
    CPushParse* m_pParser = nullptr;
};

class CTAJob_PushingX7ByRoute : public CTAJob_PushingX7
{
    DECLARE_RTCLASS(CTAJob_PushingX7ByRoute)
    CTAJob_PushingX7ByRoute();
    CPushParse_X7Route m_Parser;
};

class CTAJob_PushingX7ByRoam : public CTAJob_PushingX7
{
    DECLARE_RTCLASS(CTAJob_PushingX7ByRoam)
    CTAJob_PushingX7ByRoam();
    CPushParse_X7Roam m_Parser;
};

class CTAJob_PushingX7ByChain : public CTAJob_PushingX7
{
    DECLARE_RTCLASS(CTAJob_PushingX7ByChain)
    CTAJob_PushingX7ByChain();
    CPushParse_X7Chain m_Parser;
};
