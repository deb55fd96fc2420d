/*
 * Resets, copies and fills the fixed-size records that callers hold. The four copy functions share
 * one template, which differs between them only in the record type and the reset function passed
 * in. The setters change neither the size field nor, in general, prepare a record, so a record
 * needs its reset before it is set and then copied, since copying relies on the size stored in the
 * source.
 */
#include "rorezavo/ssloptions.h"

#include <cstring>

namespace {

// Copying always starts from the defaults, so no value of an earlier copy survives beyond a shorter source.
template <typename Record>
void CopyRecord(Record* lpTarget, const Record* lpSource, void (*zero)(Record*))
{
    // Without this test the reset below would wipe the source too.
    if (lpTarget == lpSource)
        return;
    zero(lpTarget);
    if (!lpSource || !lpTarget)
        return;
    uint32_t size = 0;
    // Only the size is read first, because a shorter source may end before the record's full
    // length.
    memcpy(&size, lpSource, sizeof size);
    if (size > sizeof(Record))
        size = sizeof(Record);
    // A tagSSLPARAM source of size 9 gives its size, flag and device type; the device mode at
    // offset 9 keeps its default.
    memcpy(static_cast<void*>(lpTarget), lpSource, size);
    // The copy brought the source's own size along: a tagSSLCERT claiming 600 is cut to 517, and
    // 517 must be stored.
    memcpy(static_cast<void*>(lpTarget), &size, sizeof size);
}

} // namespace

void ZeroSSLOptions(tagSSLOPTIONS* lpOptions)
{
    if (!lpOptions)
        return;
    // Also clears m_szOptions, which no assignment below touches.
    memset(static_cast<void*>(lpOptions), 0, sizeof *lpOptions);
    lpOptions->m_cbSize = sizeof *lpOptions;
    lpOptions->m_bDefault = 1;
    lpOptions->m_nOptionA = 102;
    lpOptions->m_nOptionB = 0;
    lpOptions->m_nOptionC = 15;
    lpOptions->m_nOptionD = ~uint64_t{0};
    lpOptions->m_nOptionE = ~uint64_t{0};
}

void ZeroSSLCert(tagSSLCERT* lpCert)
{
    if (!lpCert)
        return;
    memset(static_cast<void*>(lpCert), 0, sizeof *lpCert);
    lpCert->m_cbSize = sizeof *lpCert;
    lpCert->m_bDefault = 1;
}

void ZeroSSLParam(tagSSLPARAM* lpParam)
{
    if (!lpParam)
        return;
    lpParam->m_cbSize = sizeof *lpParam;
    lpParam->m_bDefault = 1;
    lpParam->m_nDeviceType = SSLDEVICETYPE_DEFAULT;
    lpParam->m_nDeviceMode = SSLDEVICEMODE_DEFAULT;
}

void ZeroCertMgtOptions(tagCERTMGROPTIONS* lpOptions)
{
    if (!lpOptions)
        return;
    lpOptions->m_cbSize = sizeof *lpOptions;
    lpOptions->m_bDefault = 1;
    lpOptions->m_nFirstOption = ~uint64_t{0};
    lpOptions->m_nSecondOption = ~uint64_t{0};
}

void FreeSSLOptions(tagSSLOPTIONS* lpOptions)
{
    ZeroSSLOptions(lpOptions);
}

void FreeSSLCert(tagSSLCERT* lpCert)
{
    ZeroSSLCert(lpCert);
}

void FreeSSLParam(tagSSLPARAM* lpParam)
{
    ZeroSSLParam(lpParam);
}

void FreeCertMgtOptions(tagCERTMGROPTIONS* lpOptions)
{
    ZeroCertMgtOptions(lpOptions);
}

void CopySSLOptions(tagSSLOPTIONS* lpTarget, const tagSSLOPTIONS* lpSource)
{
    CopyRecord(lpTarget, lpSource, ZeroSSLOptions);
}

void CopySSLCert(tagSSLCERT* lpTarget, const tagSSLCERT* lpSource)
{
    CopyRecord(lpTarget, lpSource, ZeroSSLCert);
}

void CopySSLParam(tagSSLPARAM* lpTarget, const tagSSLPARAM* lpSource)
{
    CopyRecord(lpTarget, lpSource, ZeroSSLParam);
}

void CopyCertMgtOptions(tagCERTMGROPTIONS* lpTarget, const tagCERTMGROPTIONS* lpSource)
{
    CopyRecord(lpTarget, lpSource, ZeroCertMgtOptions);
}

void MakeSSLCertByCredentialSID(tagSSLCERT* lpCert, const char* lpszCredentialId)
{
    if (!lpCert)
        return;
    lpCert->m_bDefault = 0;
    memset(lpCert->m_szCertName, 0, sizeof lpCert->m_szCertName);
    // At most 511 characters are taken, so the last zero from the memset stays as terminator; a
    // null or empty id leaves the name empty with the flag still cleared.
    if (lpszCredentialId && *lpszCredentialId)
        memcpy(lpCert->m_szCertName, lpszCredentialId,
               strnlen(lpszCredentialId, sizeof lpCert->m_szCertName - 1));
}

void SetSSLParam(tagSSLPARAM* lpParam, enumSSLDEVICETYPE nType, enumSSLDEVICEMODE nMode)
{
    if (!lpParam)
        return;
    lpParam->m_bDefault = 0;
    lpParam->m_nDeviceType = nType;
    lpParam->m_nDeviceMode = nMode;
}

void SetCertMgtOptions(tagCERTMGROPTIONS* lpOptions, uint64_t nFirstOption, uint64_t nSecondOption)
{
    if (!lpOptions)
        return;
    lpOptions->m_bDefault = 0;
    lpOptions->m_nFirstOption = nFirstOption;
    lpOptions->m_nSecondOption = nSecondOption;
}
