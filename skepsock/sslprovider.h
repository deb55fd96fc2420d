/*
 * Declares both directions of the provider boundary and the class that fills it. Calls into a
 * provider go through ISSLProviderAPI; a provider reports events through ISSLProviderSPI and asks
 * its owner for sites and connections through ISSLProviderCore. CSSLProviderAPI answers the first
 * of these without keeping any state, so its calls need no order and Startup changes nothing. Its
 * answers come in two kinds, an error code from operations and a plain 0 from counts and the
 * revision, and callers have to tell them apart by method.
 */
#pragma once
// The SSL provider seam of the transport. No provider is part of this system: the provider API object is a null
// provider whose operations fail with error 3 and the text "ssl not support", and no tunnel is ever made.

#include "rorezavo/ssloptions.h"
#include "rorezavo/wintypes.h"

#include <cstdint>

// Tunnel modes of a connect; their meanings belong to the proxy and connect layers.
enum enumTCPTUNNELMODE : int32_t {};

// A tunnel a provider made for one connection.
class IVizuTCPTunnel {
public:
    // The only way for a holder to dispose of a tunnel: the destructor is protected, so deleting
    // through this interface does not compile and the implementation decides how its memory is
    // released.
    virtual void DeleteSelf() = 0;

protected:
    virtual ~IVizuTCPTunnel() = default;
};

// Call-backs of a provider, forwarded by the model to a registered sink.
class ISSLProviderSPI {
public:
    // Every call-back has a default body, so a sink overrides just the events it cares about. A
    // new event should get a default as well, or existing sinks stop compiling.
    virtual int GetSPIRevsion() { return 0; }
    virtual void OnDevicesReady() {}
    virtual void OnDeviceAttached(const char* lpszName) { (void)lpszName; }
    virtual void OnDeviceDetached(const char* lpszName) { (void)lpszName; }
    virtual void OnCredentialOnline(const char* lpszName) { (void)lpszName; }
    virtual void OnCredentialOffline(const char* lpszName) { (void)lpszName; }
    virtual void OnCredentialStateChanged(const char* lpszName) { (void)lpszName; }
    // Public, unlike the destructors of the tunnel and the core, so a sink may be deleted through
    // this interface.
    virtual ~ISSLProviderSPI() = default;
};

// What a provider may ask of the model that owns it: the sites of a group, and HTTP requests over secure
// connections bound to a group and a certificate. A connection is the owning model's own object, opaque here.
// The transport model answers as a model with no groups; the models above implement the operations.
class ISSLProviderCore {
public:
#pragma pack(push, 1)
    // Packed to single bytes, so the first pointer sits at offset 4; with 8-byte pointers the
    // struct takes 4 + 4 * 8 = 36 bytes. Both sides must be built with the same packing and field
    // order.
    struct tagSSLREQUEST {
        uint32_t m_dwReserved;
        const char* m_lpszMethod;  // null: unchanged
        const char* m_lpszPath;    // null: unchanged
        const char* m_lpszHeaders; // null: unchanged
        const char* m_lpszBody;    // null: no body
    };
    // Packed like the request: with an 8-byte pointer it takes 4 + 8 + 4 + 4 + 64 + 4 = 88 bytes.
    // The status text is stored inside the struct, whereas the body lies in separate memory that
    // has to outlive the call.
    struct tagSSLRESPONSE {
        uint32_t m_dwReserved;
        uint8_t* m_lpBody; // the caller's buffer
        uint32_t m_cbCapacity;
        uint32_t m_nStatus;
        char m_szStatus[64];
        uint32_t m_cbBody;
    };
#pragma pack(pop)
    // A plain void pointer, so the compiler accepts any object pointer as a connection; pass only
    // what OpenSSLConnect of the same core returned.
    typedef void* HSSLCONNECT;

    virtual int QueryProviderCore() { return 0; }
    virtual int GetGrpCount(uint64_t nGrpId) = 0;
    // The port comes back through the reference and the host through the buffer, so both are
    // meaningful only when the call returns true.
    virtual bool GetGrpInfo(uint64_t nGrpId, int nIndex, char* lpszHost, uint32_t nLength, uint16_t& nPort) = 0;
    virtual HSSLCONNECT OpenSSLConnect() = 0;
    virtual void SetSSLConnectProps(HSSLCONNECT hConnect, bool bKeepAlive) = 0;
    virtual void ResetSSLConnectContext(HSSLCONNECT hConnect) = 0;
    virtual bool SetSSLConnectContext(HSSLCONNECT hConnect, uint64_t nGrpId, const tagSSLCERT* pCert,
                                      const tagSSLPARAM* pParam) = 0;
    // Differs from the overload above by argument count: three arguments select this one, four the
    // certificate form. Its data pointer is untyped, so the compiler cannot check what is passed.
    virtual bool SetSSLConnectContext(HSSLCONNECT hConnect, uint64_t nGrpId, void* pData) = 0;
    virtual bool CallSSLConnect(HSSLCONNECT hConnect, tagSSLREQUEST* pRequest, tagSSLRESPONSE* pResponse,
                                char* lpszError, uint32_t nErrorLength) = 0;
    virtual void ShutdownSSLConnect(HSSLCONNECT hConnect) = 0;
    virtual void CloseSSLConnect(HSSLCONNECT hConnect) = 0;

protected:
    // Protected, so a provider can use the model that owns it but cannot delete it through this
    // interface.
    virtual ~ISSLProviderCore() = default;
};

// Everything but the destructor is pure, so a new operation here must also be added to
// CSSLProviderAPI, or that class becomes abstract and can no longer be created.
class ISSLProviderAPI {
public:
    // The methods return plain int rather than this type, so the compiler does not separate error
    // codes from counts.
    enum enumSSLAPIERR : int32_t { SSLAPIERR_NONE = 0, SSLAPIERR_NOTSUPPORT = 3 };
    // The same layout as tagCREDENTIALINFO but a distinct type, which keeps the two output
    // pointers of FindCredential from being swapped unnoticed. The arrays hold at most 63 and 127
    // characters plus the terminator.
    struct tagDEVICEINFO {
        char m_szId[64];
        char m_szName[128];
    };
    struct tagCREDENTIALINFO {
        char m_szId[64];
        char m_szName[128];
    };

    virtual int GetRevision() = 0;
    virtual int SetOptions(uint64_t nOptions, const char* lpszText) = 0;
    virtual int Startup() = 0;
    // Returns a count, not an error code; the same goes for GetCredentialNum.
    virtual int GetDeviceNum() = 0;
    virtual int GetDeviceInfoByIndex(int nIndex, tagDEVICEINFO* pDevice) = 0;
    virtual int GetDeviceInfoById(const char* lpszId, tagDEVICEINFO* pDevice) = 0;
    virtual int FindCredential(const char* lpszId, tagDEVICEINFO* pDevice, tagCREDENTIALINFO* pCredential) = 0;
    virtual int CheckAndUpdateBind(const char* lpsz1, const char* lpsz2, const char* lpsz3) = 0;
    virtual int GetCredentialNum() = 0;
    virtual int GetCredentialByIndex(int nIndex, tagDEVICEINFO* pDevice, tagCREDENTIALINFO* pCredential) = 0;
    virtual int GetCredentialById(const char* lpszId, tagDEVICEINFO* pDevice, tagCREDENTIALINFO* pCredential) = 0;
    virtual int OpenCredential(const char* lpsz1, const char* lpsz2, const char* lpsz3, char* lpszOut, int nSize) = 0;
    virtual int CloseCredential(char* lpszOut) = 0;
    // The capacity is the size of the output buffer and the length is returned separately, because
    // the int result is already taken by the error code.
    virtual int GetSignatureP12(const char* lpsz1, const char* lpsz2, const tagSSLOPTIONS* pOptions,
                                const tagSSLPARAM* pParam, BYTE* lpOut, int nCapacity, int* pLength) = 0;
    virtual int GetEncryptP12(const char* lpsz1, const char* lpsz2, const tagSSLOPTIONS* pOptions,
                              const tagSSLPARAM* pParam, BYTE* lpOut, int nCapacity, int* pLength) = 0;
    virtual int GetP7(const char* lpsz1, const char* lpsz2, const char* lpsz3, BYTE* lpOut, int nCapacity,
                      int* pLength) = 0;
    virtual int ChangePwd(const char* lpsz1, const char* lpsz2, const char* lpsz3) = 0;
    virtual int Apply(const tagCERTMGROPTIONS* pOptions, const tagSSLPARAM* pParam, const char* lpsz1,
                      const char* lpsz2, const char* lpsz3) = 0;
    virtual int CommitApply(const tagCERTMGROPTIONS* pOptions, const tagSSLPARAM* pParam, const char* lpsz1,
                            const char* lpsz2, const char* lpsz3) = 0;
    virtual int Renewal(const tagCERTMGROPTIONS* pOptions, const tagSSLPARAM* pParam, const char* lpsz1,
                        const char* lpsz2) = 0;
    virtual int CommitRenewal(const tagCERTMGROPTIONS* pOptions, const tagSSLPARAM* pParam, const char* lpsz1,
                              const char* lpsz2) = 0;
    virtual int Revoke(const tagCERTMGROPTIONS* pOptions, const tagSSLPARAM* pParam, const char* lpsz1,
                       const char* lpsz2) = 0;
    virtual int ImportX509(const char* lpsz1, const char* lpsz2, const char* lpsz3) = 0;
    virtual int ImportP12(const char* lpsz1, const char* lpsz2, const char* lpsz3) = 0;
    virtual int ExportP12(const char* lpsz1, const char* lpsz2, const char* lpsz3) = 0;
    virtual int ResetDevice(const char* lpsz1, const char* lpsz2) = 0;
    // Takes the code from the caller, while GetLastErrInfo hands one back through its pointer.
    virtual int GetErrInfo(enumSSLAPIERR eError, char* lpszBuffer, int nSize) = 0;
    virtual int GetLastErrInfo(enumSSLAPIERR* pError, char* lpszBuffer, int nSize) = 0;
    virtual ~ISSLProviderAPI() = default;
};

// Operations with nothing to write are answered inline; those that clear a buffer, a length or an
// error code are defined in the source file.
class CSSLProviderAPI : public ISSLProviderAPI {
public:
    int GetRevision() override { return 0; }
    int SetOptions(uint64_t, const char*) override { return SSLAPIERR_NOTSUPPORT; }
    int Startup() override { return SSLAPIERR_NOTSUPPORT; }
    // Has to be 0 and not SSLAPIERR_NOTSUPPORT, whose value 3 a caller would take for three
    // devices.
    int GetDeviceNum() override { return 0; }
    // Leaves the device record untouched, as do the other lookups here, so the result must be
    // checked before the record is read.
    int GetDeviceInfoByIndex(int, tagDEVICEINFO*) override { return SSLAPIERR_NOTSUPPORT; }
    int GetDeviceInfoById(const char*, tagDEVICEINFO*) override { return SSLAPIERR_NOTSUPPORT; }
    int FindCredential(const char*, tagDEVICEINFO*, tagCREDENTIALINFO*) override { return SSLAPIERR_NOTSUPPORT; }
    int CheckAndUpdateBind(const char*, const char*, const char*) override { return SSLAPIERR_NOTSUPPORT; }
    // With a count of 0, a loop over the credentials never reaches GetCredentialByIndex.
    int GetCredentialNum() override { return 0; }
    int GetCredentialByIndex(int, tagDEVICEINFO*, tagCREDENTIALINFO*) override { return SSLAPIERR_NOTSUPPORT; }
    int GetCredentialById(const char*, tagDEVICEINFO*, tagCREDENTIALINFO*) override { return SSLAPIERR_NOTSUPPORT; }
    int OpenCredential(const char*, const char*, const char*, char* lpszOut, int nSize) override;
    int CloseCredential(char* lpszOut) override;
    int GetSignatureP12(const char*, const char*, const tagSSLOPTIONS*, const tagSSLPARAM*, BYTE*, int,
                        int* pLength) override;
    int GetEncryptP12(const char*, const char*, const tagSSLOPTIONS*, const tagSSLPARAM*, BYTE*, int,
                      int* pLength) override;
    int GetP7(const char*, const char*, const char*, BYTE*, int, int* pLength) override;
    int ChangePwd(const char*, const char*, const char*) override { return SSLAPIERR_NOTSUPPORT; }
    // Ignores its arguments, so null options or parameters are accepted; the certificate
    // operations below do the same.
    int Apply(const tagCERTMGROPTIONS*, const tagSSLPARAM*, const char*, const char*, const char*) override
    {
        return SSLAPIERR_NOTSUPPORT;
    }
    int CommitApply(const tagCERTMGROPTIONS*, const tagSSLPARAM*, const char*, const char*, const char*) override
    {
        return SSLAPIERR_NOTSUPPORT;
    }
    int Renewal(const tagCERTMGROPTIONS*, const tagSSLPARAM*, const char*, const char*) override
    {
        return SSLAPIERR_NOTSUPPORT;
    }
    int CommitRenewal(const tagCERTMGROPTIONS*, const tagSSLPARAM*, const char*, const char*) override
    {
        return SSLAPIERR_NOTSUPPORT;
    }
    int Revoke(const tagCERTMGROPTIONS*, const tagSSLPARAM*, const char*, const char*) override
    {
        return SSLAPIERR_NOTSUPPORT;
    }
    int ImportX509(const char*, const char*, const char*) override { return SSLAPIERR_NOTSUPPORT; }
    int ImportP12(const char*, const char*, const char*) override { return SSLAPIERR_NOTSUPPORT; }
    int ExportP12(const char*, const char*, const char*) override { return SSLAPIERR_NOTSUPPORT; }
    int ResetDevice(const char*, const char*) override { return SSLAPIERR_NOTSUPPORT; }
    // Returns 0 even though the operations fail, because fetching the text itself succeeds.
    int GetErrInfo(enumSSLAPIERR eError, char* lpszBuffer, int nSize) override;
    int GetLastErrInfo(enumSSLAPIERR* pError, char* lpszBuffer, int nSize) override;

    // Not part of ISSLProviderAPI, so these two can be called only through the concrete class.
    // They drop the pointer and return 0, the value of SSLAPIERR_NONE, so a caller gets no sign
    // that nothing was registered.
    int SetSSLProviderCoreForward(void*) { return 0; }
    int SetSSLProviderSPIForward(void*) { return 0; }
};
