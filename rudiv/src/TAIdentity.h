#pragma once
// A client's identity: device and build names, client type and version, entry point, security preferences, OEM
// name, login id, unique name and the login password, which is held enciphered in memory. Clients that share an
// identity each hold one reference.

#include "rudiv/src/RTClass.h"
#include "security/CDes3.h"

#include <cstdint>
#include <string>

class CRIZaduze;

// The engine's own secrets. The memory key enciphers passwords while they are held; empty means a key drawn from
// the system's generator once per process. An application may set it once at start-up; never log it.
struct tagRUDIVSETTINGS
{
    std::string strSafeMemoryKey;
};
tagRUDIVSETTINGS GetRudivSettings();
void SetRudivSettings(const tagRUDIVSETTINGS& settings);

// A short secret kept enciphered (triple DES, zero-padded to whole 24-byte units) so that it never sits in
// memory in the clear.
class SafeMemoryString
{
public:
    static constexpr int kBufferSize = 1024;
    static constexpr int kUnit = 24;
    static constexpr int kMaxText = 1008; // the longest text whose padding still fits the buffer

    SafeMemoryString();
    ~SafeMemoryString();
    SafeMemoryString(const SafeMemoryString&) = delete;
    SafeMemoryString& operator=(const SafeMemoryString&) = delete;

    // Null or empty clears; a text over kMaxText bytes is refused (logged) and clears too. False when nothing is
    // kept for a non-empty text.
    bool SetData(const char* lpszText);
    // Nothing happens for a null buffer, nothing stored, or a length below the stored (padded) length; otherwise
    // the text is deciphered into the buffer and the length becomes the text's length. No terminator is added.
    void GetData(char* lpBuffer, unsigned* pnLength);
    int GetStoredLength() const { return m_nLength; }

private:
    CDes3 m_des;
    int m_nLength = 0;
    unsigned char m_buffer[kBufferSize] = {};
};

class CTAIdentity : public CRTObject
{
    DECLARE_RTCLASS(CTAIdentity)
    static constexpr int kShortText = 16; // device and build names: 15 bytes kept
    static constexpr int kLongText = 64;  // OEM name, login id, unique name: 63 bytes kept

    CTAIdentity();
    ~CTAIdentity() override;
    void DelayConstruct(CRIZaduze* pEngine) { m_pEngine = pEngine; }

    virtual void SetDevice(const char* lpszText);
    virtual void SetBuildName(const char* lpszText);
    virtual void SetClientType(uint16_t wType) { m_wClientType = wType; }
    virtual void SetClientVer(uint32_t dwVersion) { m_dwClientVer = dwVersion; }
    virtual void SetEntryPointID(uint16_t wId) { m_wEntryPointID = wId; }
    virtual void SetPersistentFlag(uint8_t cFlag) { m_cPersistentFlag = cFlag; }
    virtual void SetEncryptLv(uint8_t cLevel) { m_cEncryptLv = cLevel; }
    virtual void SetWeakAlgoRirm(bool bPermitted) { m_bWeakAlgoRirm = bPermitted; }
    virtual void SetIdealPKIType(uint8_t cType) { m_cIdealPKIType = cType; }
    virtual void SetOEMName(const char* lpszText);
    virtual void SetLoginID(const char* lpszText);
    virtual const char* GetDevice() const { return m_szDevice; }
    virtual const char* GetBuildName() const { return m_szBuildName; }
    virtual uint16_t GetClientType() const { return m_wClientType; }
    virtual uint32_t GetClientVer() const { return m_dwClientVer; }
    virtual uint16_t GetEntryPointID() const { return m_wEntryPointID; }
    virtual uint8_t GetPersistentFlag() const { return m_cPersistentFlag; }
    virtual uint8_t GetEncryptLv() const { return m_cEncryptLv; }
    virtual bool GetWeakAlgoRirm() const { return m_bWeakAlgoRirm; }
    virtual uint8_t GetIdealPKIType() const { return m_cIdealPKIType; }
    virtual const char* GetOEMName() const { return m_szOEMName; }
    virtual const char* GetLoginID() const { return m_szLoginID; }
    virtual void SetUniqueName(const char* lpszText);
    virtual const char* GetUniqueName() const { return m_szUniqueName; }
    virtual void SetLoginPass(const char* lpszText) { m_Password.SetData(lpszText); }
    virtual void GetLoginPass(char* lpBuffer, unsigned* pnLength) { m_Password.GetData(lpBuffer, pnLength); }

    CRIZaduze* m_pEngine = nullptr;
    int32_t m_nRefCount = 1;

private:
    char m_szDevice[kShortText] = {};
    char m_szBuildName[kShortText] = {};
    uint16_t m_wClientType = 0;
    uint32_t m_dwClientVer = 0;
    uint16_t m_wEntryPointID = 0;
    uint8_t m_cPersistentFlag = 1;
    uint8_t m_cEncryptLv = 2;
    bool m_bWeakAlgoRirm = true;
    uint8_t m_cIdealPKIType = 0;
    char m_szOEMName[kLongText] = {};
    char m_szLoginID[kLongText] = {};
    SafeMemoryString m_Password;
    char m_szUniqueName[kLongText] = {};
};

// The identity kinds of the client kinds; they differ only in their run-time class.
class CTAIdentityMC : public CTAIdentity
{
    DECLARE_RTCLASS(CTAIdentityMC)
    CTAIdentityMC();
    ~CTAIdentityMC() override;
};
class CTAIdentityRPC : public CTAIdentity
{
    DECLARE_RTCLASS(CTAIdentityRPC)
    CTAIdentityRPC();
    ~CTAIdentityRPC() override;
};
class CTAIdentity5X : public CTAIdentity
{
    DECLARE_RTCLASS(CTAIdentity5X)
    CTAIdentity5X();
    ~CTAIdentity5X() override;
};
class CTAIdentity5XH : public CTAIdentity
{
    DECLARE_RTCLASS(CTAIdentity5XH)
    CTAIdentity5XH();
    ~CTAIdentity5XH() override;
};
