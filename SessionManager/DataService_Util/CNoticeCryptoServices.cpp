/*
 * Holds back repeated error notices and keeps trade passwords as records, in two services built
 * without a client of their own. The error service is driven by answers: its global hook leads to
 * OnRecvAfter, which filters by job class, checks the text against m_lastNotice under m_mapLock
 * and posts outside the lock. The password service is driven by option calls: SetOptEx builds a
 * record and stores its bytes under the client id, and GetOptEx opens a copy of them to read the
 * password back. Both read their settings once, in the constructor, so a later configuration
 * change does not reach a running object.
 */
#include "SessionManager/DataService_Util/CNoticeCryptoServices.h"

#include "SessionManager/Base/CoreLog.h"
#include "ix/CIXCommon.h"
#include "rorezavo/textcodec.h"
#include "rorezavo/valuestr.h"
#include "rudiv/src/interface/RudivInterfaces.h"
#include "security/CBlowfish.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

using namespace kiv::mobile;

kiv::mobile::tagReflexClass g_errorServiceClass = {"CErrorService", "ErrorSvc",
                                                   static_cast<int32_t>(sizeof(CErrorService)), 0,
                                                   &CErrorService::CreateReflexObject};
kiv::mobile::tagReflexClass g_cryptoServiceClass = {"CCryptoService", "CryptoSvr",
                                                    static_cast<int32_t>(sizeof(CCryptoService)), 0,
                                                    &CCryptoService::CreateReflexObject};

namespace {

// Gives a null text as an empty one and ends the result within nSize: with nSize 4, "abcdef"
// arrives as "abc". A null buffer or a size below 1 writes nothing.
void CopyOut(char* lpszOut, int nSize, const char* lpszText)
{
    if (lpszOut && nSize > 0)
        snprintf(lpszOut, static_cast<size_t>(nSize), "%s", lpszText ? lpszText : "");
}

void ReportMissingJob()
{
    CoreLogLine(XLOG_ERR, -1, __LINE__, __FILE__, "%s %s", "pEvent->pIJob != NULL", "Must be True");
}

} // namespace

// ---- error notices

CErrorService::CErrorService(IMBClient*, IAppCore* pCore) : CDataServiceBase(nullptr, pCore, "ErrorSvc")
{
    ILocalCfg* pCfg = m_pIAppCore ? m_pIAppCore->GetSystemCfg() : nullptr;
    const int nTime = pCfg ? pCfg->GetItemAttributeEx("Public", "ErrReNotifyTime", 0, -1, false) : 0;
    // A missing or zero setting becomes 4 seconds. A negative one is kept and lets every failure
    // through while the clock does not run backwards, since the elapsed time is then above it.
    m_nReNotifyTime = nTime == 0 ? 4 : nTime;
    // Hooking comes last because answers can arrive on session threads from here on, and
    // OnRecvAfter reads the interval set above.
    HookGlobal();
}

IDataService* CErrorService::CreateReflexObject(IMBClient* pClient, IAppCore* pCore)
{
    return new CErrorService(pClient, pCore);
}

tagReflexClass* CErrorService::GetReflexClass()
{
    return &g_errorServiceClass;
}

void CErrorService::SetClock(std::function<int64_t()> clock)
{
    std::lock_guard<std::mutex> hold(m_mapLock);
    m_clock = std::move(clock);
}

// Reads m_clock without locking, so the caller holds m_mapLock, as OnRecvAfter does; SetClock
// replaces the function under the same lock.
int64_t CErrorService::Now()
{
    return m_clock ? m_clock() : static_cast<int64_t>(time(nullptr));
}

int32_t CErrorService::OnRecvAfter(ISession* pSession, tagEventInfo* pEvent)
{
    kiv::rudiv::IJob* pJob = pEvent ? pEvent->pJob : nullptr;
    if (!pJob) {
        ReportMissingJob();
        return 0;
    }
    const char* lpszErrInfo = nullptr;
    const char* lpszClass = nullptr;
    int nErrType = 0;
    pJob->Get("ErrInfo", &lpszErrInfo);
    pJob->Get("ObjClsName", &lpszClass);
    pJob->Get("ErrType", &nErrType);
    if (nErrType == 0 || !lpszClass)
        return 0;
    const bool bRedirect = strcmp(lpszClass, "CTAJob_Redirect") == 0;
    bool bCacheNotify = false;
    if (strcmp(lpszClass, "CTAJob_InetTQL") == 0) {
        const char* lpszName = nullptr;
        pJob->Get("Name", &lpszName);
        bCacheNotify = lpszName && strcmp(lpszName, "Local:CacheNotify") == 0;
    }
    if (!bRedirect && !bCacheNotify)
        return 0;

    // A missing error text counts as the empty text, so all such failures share one entry in the
    // map.
    const std::string text = lpszErrInfo ? lpszErrInfo : "";
    bool bNotify = false;
    {
        std::lock_guard<std::mutex> hold(m_mapLock);
        const int64_t nNow = Now();
        auto found = m_lastNotice.find(text);
        // A text not seen before is measured from time 0 and so is far past the interval. With the
        // interval 4 and a notice at second 100, a repeat at 104 gives 4, which is not above 4 and
        // stays quiet, while one at 105 is noticed. Only a new notice moves the stored time, so a
        // steady stream of failures still gets through every 5 seconds.
        const int64_t nElapsed = nNow - (found == m_lastNotice.end() ? 0 : found->second);
        if (nElapsed > m_nReNotifyTime) {
            bNotify = true;
            m_lastNotice[text] = nNow;
        }
    }
    if (bNotify) {
        // The notice goes to the client whose session failed.
        IMBClient* pClient = m_pIAppCore ? m_pIAppCore->FindIMBClientBySession(pSession) : nullptr;
        SetOpt("SetCurClient", pClient);
        PostLocalAnswer("{}", "ErrorNotify", "0", nErrType, text.c_str(), true);
    }
    return bRedirect ? (bNotify ? 1 : 0) : 1;
}

// ---- password store

CCryptoService::CCryptoService(IMBClient*, IAppCore* pCore) : CDataServiceBase(nullptr, pCore, "CryptoSvr")
{
    char szKey[64] = {};
    ILocalCfg* pCfg = m_pIAppCore ? m_pIAppCore->GetSystemCfg() : nullptr;
    if (pCfg)
        pCfg->GetItemAttributeEx("Public", "CryptoKey", kDefaultKey, szKey, sizeof szKey, -1, false);
    // An entry that is present but empty also falls back to the default, so the cipher does not
    // get an empty key. A configured key is limited by szKey to 63 characters.
    m_key = szKey[0] ? szKey : kDefaultKey;
    OPENSSL_cleanse(szKey, sizeof szKey);
}

// Overwrites the records and the key before the strings free their memory; a plain release would
// leave the bytes behind in the heap.
CCryptoService::~CCryptoService()
{
    for (auto& [id, record] : m_records)
        if (!record.empty())
            OPENSSL_cleanse(record.data(), record.size());
    if (!m_key.empty())
        OPENSSL_cleanse(m_key.data(), m_key.size());
}

IDataService* CCryptoService::CreateReflexObject(IMBClient* pClient, IAppCore* pCore)
{
    return new CCryptoService(pClient, pCore);
}

tagReflexClass* CCryptoService::GetReflexClass()
{
    return &g_cryptoServiceClass;
}

int32_t CCryptoService::SetOptEx(const char* lpszKey, va_list args)
{
    if (!lpszKey)
        return CDataServiceBase::SetOptEx(lpszKey, args);
    if (strcmp(lpszKey, "TradeCrypto") == 0) {
        const char* lpszClientID = va_arg(args, const char*);
        const char* lpszPwd = va_arg(args, const char*);
        unsigned char buffer[512] = {};
        CIXCommon record(nullptr, static_cast<CWtCache*>(nullptr));
        bool bOk = record.CreateStructToNodeWrite("TradeCrypto", buffer, sizeof buffer) &&
                   record.ModifyPkgOpt(IXPKGOPT_FIELDNAMES, 0) && record.InitBuffer();
        if (!bOk || !record.SetItemValue("ClientID", lpszClientID ? lpszClientID : ""))
            record.ReportIXError("%s", "IXReq.SetItemValue(\"ClientID\", pszClientID)");
        if (!bOk || !record.SetItemValue("PWD", lpszPwd ? lpszPwd : "", true))
            record.ReportIXError("%s", "IXReq.SetItemValue(\"PWD\", pszPwd, TRUE)");
        if (!bOk || !record.AddEOL() || !record.SetEOR())
            record.ReportIXError("%s", "IXReq.SetEOR()");
        std::string bytes;
        if (record.GetBuffer())
            bytes.assign(reinterpret_cast<const char*>(record.GetBuffer()), record.GetUsedBufferLen());
        OPENSSL_cleanse(buffer, sizeof buffer);
        std::lock_guard<std::mutex> hold(m_recordLock);
        std::string& slot = m_records[lpszClientID ? lpszClientID : ""];
        // A second password for the same client replaces the first, whose bytes are wiped before
        // the move lets them go.
        if (!slot.empty())
            OPENSSL_cleanse(slot.data(), slot.size());
        slot = std::move(bytes);
        return 0;
    }
    if (strcmp(lpszKey, "BlowfishKey") == 0 || strcmp(lpszKey, "OtherCrypto") == 0)
        return 0;
    return CDataServiceBase::SetOptEx(lpszKey, args);
}

int32_t CCryptoService::GetOptEx(const char* lpszKey, va_list args)
{
    if (lpszKey && strcmp(lpszKey, "TradeCrypto") == 0) {
        const char* lpszClientID = va_arg(args, const char*);
        const int nType = va_arg(args, int);
        char* lpszOut = va_arg(args, char*);
        const int nSize = va_arg(args, int);
        std::vector<unsigned char> bytes;
        {
            // The bytes are copied under the lock and decoded outside it, so another thread can
            // replace the record meanwhile.
            std::lock_guard<std::mutex> hold(m_recordLock);
            auto found = m_records.find(lpszClientID ? lpszClientID : "");
            if (found == m_records.end())
                return 1;
            bytes.assign(found->second.begin(), found->second.end());
        }
        CIXCommon record(nullptr, static_cast<CWtCache*>(nullptr));
        const bool bOpen = !bytes.empty() &&
                           record.CreateStructToNodeRead("TradeCrypto", bytes.data(), static_cast<unsigned>(bytes.size())) &&
                           record.MoveToLine(1);
        // The reader takes a 16-bit size. Clamping keeps a large buffer usable: 65,536 cast
        // directly would become 0, while here it becomes 65,535; zero and negative sizes become 0
        // and are refused below.
        const uint16_t nWanted = static_cast<uint16_t>(nSize <= 0 ? 0 : nSize > 0xFFFF ? 0xFFFF : nSize);
        if (!bOpen || !lpszOut || nWanted == 0 || !record.GetItemValueFromKey("PWD", lpszOut, nWanted, nType == 1))
            CoreLogLine(XLOG_ERR, -1, __LINE__, __FILE__, "%s %s",
                        "IX.GetItemValueFromKey(\"PWD\", pszResult, (WORD)cbSize, nType == 1)", "Must be True");
        OPENSSL_cleanse(bytes.data(), bytes.size());
        return 0;
    }
    if (lpszKey && strcmp(lpszKey, "BlowfishCrypto") == 0) {
        const char* lpszPlain = va_arg(args, const char*);
        const int nType = va_arg(args, int);
        char* lpszOut = va_arg(args, char*);
        const int nSize = va_arg(args, int);
        BlowfishCrypto(lpszPlain, nType, lpszOut, nSize);
        return 0;
    }
    if (lpszKey && strcmp(lpszKey, "OtherCrypto") == 0)
        return 0;
    CORE_LOG(XLOG_WARN, "不支持Key-->%s", lpszKey ? lpszKey : "");
    return 0;
}

void CCryptoService::BlowfishCrypto(const char* lpszPlain, int nType, char* lpszOut, int nSize)
{
    // The text and its "_end" mark, padded with zeros to whole blocks: always at least one byte of padding.
    unsigned char buffer[1024] = {};
    snprintf(reinterpret_cast<char*>(buffer), sizeof buffer - 8, "%s_end", lpszPlain ? lpszPlain : "");
    // snprintf ends the text at 1,015 characters at most. Dividing and adding one rounds up past
    // the terminator: "abc_end" has 7 characters and gives 8 bytes, "abcd_end" has 8 and gives 16,
    // and the longest gives 1,016, still inside the buffer.
    const int nLength = (static_cast<int>(strlen(reinterpret_cast<char*>(buffer))) / 8 + 1) * 8;
    CBlowfish cipher(reinterpret_cast<const unsigned char*>(m_key.data()), static_cast<short>(m_key.size()));
    cipher.Encrypt(buffer, nLength);
    char text[2048 + 4] = {};
    if (nType == 0)
        Base64Encode(buffer, nLength, text, sizeof text);
    else
        BinaryToHexStr(buffer, static_cast<unsigned>(nLength), text, sizeof text);
    CopyOut(lpszOut, nSize, text);
    OPENSSL_cleanse(buffer, sizeof buffer);
}
