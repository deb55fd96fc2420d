#pragma once
// Records that describe how a connection is to be secured. Each is packed, little-endian, and begins with its own
// size and a defaults flag (1 while it holds its defaults, 0 once a caller has set values), so that a record from
// an older or newer build copies safely: a copy starts from the defaults and takes at most the target's own size.
// The values are carried, copied and reset only; nothing here interprets them. The records own no memory.

#include <cstddef>
#include <cstdint>

enum enumSSLDEVICETYPE : int32_t {
    SSLDEVICETYPE_DEFAULT = 1,
};

enum enumSSLDEVICEMODE : int32_t {
    SSLDEVICEMODE_DEFAULT = 1,
};

#pragma pack(push, 1)

struct tagSSLOPTIONS {
    uint32_t m_cbSize;     // 166
    uint8_t m_bDefault;    // 1
    uint32_t m_nOptionA;   // 102
    uint32_t m_nOptionB;   // 0
    uint64_t m_nOptionC;   // 15
    uint64_t m_nOptionD;   // all bits set
    uint64_t m_nOptionE;   // all bits set
    char m_szOptions[129]; // all zero
};

struct tagSSLCERT {
    uint32_t m_cbSize;  // 517
    uint8_t m_bDefault; // 1
    char m_szCertName[512]; // the certificate's credential id, at most 511 characters
};

struct tagSSLPARAM {
    uint32_t m_cbSize;  // 13
    uint8_t m_bDefault; // 1
    enumSSLDEVICETYPE m_nDeviceType;
    enumSSLDEVICEMODE m_nDeviceMode;
};

struct tagCERTMGROPTIONS {
    uint32_t m_cbSize;  // 21
    uint8_t m_bDefault; // 1
    uint64_t m_nFirstOption;  // all bits set
    uint64_t m_nSecondOption; // all bits set
};

#pragma pack(pop)

static_assert(sizeof(tagSSLOPTIONS) == 166 && offsetof(tagSSLOPTIONS, m_szOptions) == 37);
static_assert(sizeof(tagSSLCERT) == 517);
static_assert(sizeof(tagSSLPARAM) == 13);
static_assert(sizeof(tagCERTMGROPTIONS) == 21);

// Write every field's default, the size included; a null record does nothing. The Free forms are the same.
void ZeroSSLOptions(tagSSLOPTIONS* lpOptions);
void ZeroSSLCert(tagSSLCERT* lpCert);
void ZeroSSLParam(tagSSLPARAM* lpParam);
void ZeroCertMgtOptions(tagCERTMGROPTIONS* lpOptions);
void FreeSSLOptions(tagSSLOPTIONS* lpOptions);
void FreeSSLCert(tagSSLCERT* lpCert);
void FreeSSLParam(tagSSLPARAM* lpParam);
void FreeCertMgtOptions(tagCERTMGROPTIONS* lpOptions);

// The target is reset, then takes the first n bytes of the source, n being the source's size limited to the
// record's own; its size becomes n. Copying a record onto itself does nothing; a null source only resets.
void CopySSLOptions(tagSSLOPTIONS* lpTarget, const tagSSLOPTIONS* lpSource);
void CopySSLCert(tagSSLCERT* lpTarget, const tagSSLCERT* lpSource);
void CopySSLParam(tagSSLPARAM* lpTarget, const tagSSLPARAM* lpSource);
void CopyCertMgtOptions(tagCERTMGROPTIONS* lpTarget, const tagCERTMGROPTIONS* lpSource);

// Clear the defaults flag and set values; the size stays as it is.
void MakeSSLCertByCredentialSID(tagSSLCERT* lpCert, const char* lpszCredentialId);
void SetSSLParam(tagSSLPARAM* lpParam, enumSSLDEVICETYPE nType, enumSSLDEVICEMODE nMode);
void SetCertMgtOptions(tagCERTMGROPTIONS* lpOptions, uint64_t nFirstOption, uint64_t nSecondOption);
