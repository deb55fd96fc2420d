// What a server says of itself: the server-information answer, its copy in the host cache, the callboard and the
// security-class table.

#include "ix/CPolymer.h"
#include "rorezavo/clibdebug.h"
#include "rorezavo/codepage.h"
#include "rorezavo/safeformat.h"
#include "rudiv/src/applayer-5x/dediz/TcClient.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "rudiv/src/applayer-5x/dediz/TcJob.h"
#include "rudiv/src/applayer-5x/dediz/TcLog.h"
#include "rudiv/src/applayer-5x/dediz/TcPeer.h"
#include "rudiv/src/applayer-5x/dediz/TcTexts.h"
#include "rudiv/src/applayer-5x/dediz/TcSiteFinder.h"
#include "security/Md5.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The alarm text of item 22 is cut to this many characters before its buffer is sized, so that
// buffer is at most 2 * 4095 + 2 = 8192 bytes.
constexpr unsigned int kAlarmMax = 4095;

// Cache tags of the host cache.
enum : BYTE {
    // These numbers are the storage format: UpdateServerInfo and UpdateCallboard write under them
    // and LoadCacheOfHost reads them back. They are not the item numbers of the answer; item 4,
    // for example, is stored under tag 0. Renumbering one would make data already cached be read
    // as something else.
    kTagTableA = 0,
    kTagTableB = 1,
    kTagScInfos = 2,
    kTagCallboard1 = 4,
    kTagCallboard2 = 5,
    // The first of three consecutive tags, addressed as kTagCallboardText + i with i from 0 to 2,
    // so 7 and 8 must stay free for it.
    kTagCallboardText = 6, // 6, 7, 8
    kTagServerKey = 9,
    kTagOptionBlock = 10,
    // Read on load with the neutral code page as fallback; the first one decides how the cached
    // texts are converted.
    kTagCodePage1 = 224,
    kTagCodePage2 = 225,
};

// Items of the extension image of a server-information answer.
class CExtItems {
public:
    // The polymer is created over a private copy of the bytes, so m_bytes must stay declared
    // before m_polymer to be built first and destroyed last. An empty image is normal and leaves
    // the object without items; an image that Create rejects is reported and afterwards also
    // answers as if it had no items.
    CExtItems(const BYTE* lpData, DWORD cbData) : m_bytes(lpData, lpData + cbData)
    {
        if (cbData == 0)
            return;
        m_bValid = m_polymer.Create(m_bytes.data(), cbData, cbData);
        if (!m_bValid)
            clibReportVerify(__FILE__, __LINE__, "server information extension image");
    }
    bool Has(BYTE cTag) const { return m_bValid && m_polymer.IsDataExist(cTag); }
    const BYTE* Data(BYTE cTag) const { return Has(cTag) ? m_polymer.GetDataAddr(cTag) : nullptr; }
    // An absent item and an empty one both give 0 here; callers that must tell them apart ask Has.
    // A negative length from the polymer is raised to 0 before it becomes unsigned.
    DWORD Length(BYTE cTag) const { return Has(cTag) ? DWORD(std::max(m_polymer.GetDataLength(cTag), 0)) : 0; }
    // Leaves dwValue untouched when the item is absent or shorter than four bytes, so a caller
    // presets its default and may ignore the result. Of a longer item only the first four bytes
    // count.
    bool Dword(BYTE cTag, DWORD& dwValue) const
    {
        if (Length(cTag) < 4)
            return false;
        std::memcpy(&dwValue, Data(cTag), 4);
        return true;
    }
    bool Int64(BYTE cTag, int64_t& nValue) const
    {
        if (Length(cTag) < 8)
            return false;
        std::memcpy(&nValue, Data(cTag), 8);
        return true;
    }
    // The item as a text: up to its first NUL or its end, at most nMax characters.
    std::string Text(BYTE cTag, size_t nMax) const
    {
        // The length is bounded by the item as well as by nMax, because an item need not end in a
        // NUL: a 10-byte item without one, read with nMax 4, gives 4 characters.
        const auto* p = reinterpret_cast<const char*>(Data(cTag));
        if (!p)
            return std::string();
        return std::string(p, strnlen(p, std::min<size_t>(Length(cTag), nMax)));
    }

private:
    std::vector<BYTE> m_bytes;
    CPolymer m_polymer;
    bool m_bValid = false;
};

// Whole records of the given size.
void TakeRecords(std::vector<BYTE>& target, tagMD5BIN& digest, const BYTE* lpData, DWORD cbData, DWORD cbRecord)
{
    // Rounds down to whole records: 120 bytes with records of 50 keep 100, and the last 20 are
    // dropped. A null source counts as empty. cbRecord is a divisor and must not be 0.
    const DWORD cbWhole = lpData ? cbData / cbRecord * cbRecord : 0;
    target.assign(lpData, lpData + cbWhole);
    // An empty table keeps this zero digest instead of the MD5 of no data. Otherwise the digest
    // covers the bytes as passed in, so it has to be taken before any text in them is converted.
    digest = tagMD5BIN{};
    if (cbWhole)
        kiv::MD5Bin_Buffer(target.data(), cbWhole, &digest);
}

} // namespace

// Converts in place from dwCodePage to the model's language code page; nSize is the capacity of
// the buffer, not the length of the text. Empty text and text already in the target code page are
// left alone.
void CTcPeer::ToLanguage(char* lpszText, int nSize, DWORD dwCodePage)
{
    const DWORD dwLang = m_pTcModel->m_dwLangCodePage;
    if (nSize > 0 && lpszText[0] && dwCodePage != dwLang)
        ConvertCodePage(lpszText, nSize, dwCodePage, dwLang, false);
    // Done even without a conversion, so a fixed field filled to its last byte loses that byte and
    // becomes a proper C string.
    if (nSize > 0)
        lpszText[nSize - 1] = 0;
}

// Rewrites the texts inside the raw records: 41 bytes at offset 2 of each table B record and the
// 17-byte name of each class record. Table A is not touched. Both callers take the digests first,
// so those still describe the server's bytes.
void CTcPeer::ConvertTableTexts(DWORD dwCodePage)
{
    for (size_t at = 0; at + TC_TABLEB_SIZE <= m_TableB.size(); at += TC_TABLEB_SIZE)
        ToLanguage(reinterpret_cast<char*>(m_TableB.data() + at + 2), 41, dwCodePage);
    for (size_t at = 0; at + TC_SCINFO_SIZE <= m_ScInfos.size(); at += TC_SCINFO_SIZE)
        ToLanguage(reinterpret_cast<tagSCINFO1*>(m_ScInfos.data() + at)->m_szName, 17, dwCodePage);
}

// Spreads the answer over the peer, the host cache and the owning client. False means either a
// malformed answer, with nothing changed, or a failed signature demand, where the peer and the
// cache have already taken the new values. The code pages are read first because the later text
// conversions depend on them, and the server key reaches the cache before the signature check
// reads it from there.
bool CTcPeer::UpdateServerInfo(CTcJob* pJob, const za50_get_server_info_ans* pAns, DWORD cbAns)
{
    // The order of the tests matters: once cbAns is known to reach the fixed part, the unsigned
    // subtraction cannot wrap. An answer with 10 bytes after the fixed part and a declared
    // extension of 11 is refused.
    if (!pAns || cbAns < TC_SERVERINFO_FIXED || pAns->m_dwExtSize > cbAns - TC_SERVERINFO_FIXED)
        return false;
    m_dwServerInfoLength = cbAns;
    const CExtItems items(pAns->m_szExtData, pAns->m_dwExtSize);
    CTcClient* pClient = QueryOwnerClient();
    CTcCacheStorage* pHost = m_pTcModel->QueryCacheOfHost(m_szHost, m_nPort);

    DWORD dwCodePage1 = m_pTcModel->m_dwNeutralCodePage, dwCodePage2 = m_pTcModel->m_dwNeutralCodePage;
    items.Dword(33, dwCodePage1);
    items.Dword(34, dwCodePage2);
    if (pClient)
        pClient->SetRemoteCodePage(dwCodePage1, dwCodePage2);

    int64_t tServer = 0;
    // Server time minus local time: a server at 1000 with a local clock at 990 gives 10, to be
    // added to local time. Without item 30 the two clocks count as equal.
    m_nClockOffset = items.Int64(30, tServer) ? tServer - int64_t(time(nullptr)) : 0;
    const BYTE aValueTags[5] = {31, 32, 45, 46, 47};
    for (int i = 0; i < 5; ++i) {
        // Cleared first because Dword leaves its target alone for a missing item; otherwise a
        // value of an earlier answer would survive.
        m_adwServerValues[i] = 0;
        items.Dword(aValueTags[i], m_adwServerValues[i]);
    }

    // The name field may be full without a NUL, so its length is bounded by the field size.
    const std::string name(pAns->m_szServerName, strnlen(pAns->m_szServerName, sizeof(pAns->m_szServerName)));
    clibSafeSnprintf(m_szServerCode, sizeof(m_szServerCode), "%s", name.c_str());
    // The presence of item 24 decides, not its content: an empty item gives an empty display name,
    // and only a missing one falls back to the server name.
    clibSafeSnprintf(m_szDisplayName, sizeof(m_szDisplayName), "%s",
                     items.Has(24) ? items.Text(24, sizeof(m_szDisplayName) - 1).c_str() : name.c_str());
    ToLanguage(m_szServerCode, sizeof(m_szServerCode), dwCodePage1);
    ToLanguage(m_szDisplayName, sizeof(m_szDisplayName), dwCodePage1);

    if (items.Has(3)) {
        const std::string outside = items.Text(3, 1023);
        // A colon is preferred and a comma is used only when the text has no colon. Exactly one
        // separator is accepted: "host:80" sets host and port, while "a:b:80" is ignored and the
        // earlier values stay.
        const char chSeparator = outside.find(':') != std::string::npos ? ':' : ',';
        const size_t at = outside.find(chSeparator);
        if (at != std::string::npos && outside.find(chSeparator, at + 1) == std::string::npos) {
            clibSafeSnprintf(m_szOutsideHost, sizeof(m_szOutsideHost), "%s", outside.substr(0, at).c_str());
            m_wOutsidePort = WORD(strtoul(outside.c_str() + at + 1, nullptr, 10));
        }
    }

    m_cInetIpSource = pAns->m_cInetIpSource;
    tagIPV4 v4{};
    std::memcpy(&v4, pAns->m_acClientIp, std::min(sizeof(v4), sizeof(pAns->m_acClientIp)));
    m_InetIp = IPConvert4To6(v4);
    if (m_cInetIpSource == 2) {
        // Asked at most once for this peer, since it opens a connection and waits for the reply. A
        // failed query is remembered as a zero address and not repeated by later answers.
        std::call_once(m_onceInetIpFrom3rd, [&] {
            tagIPV6 address{};
            if (!GetInetIpFrom3RDServer(m_pTcModel, pClient, m_szOutsideHost, m_wOutsidePort, address))
                address = tagIPV6{};
            m_InetIpFrom3rd = address;
        });
        // The address from outside replaces the one in the answer only if it is an internet
        // address; an IPv4 one is unwrapped from its IPv6 form before that test. Otherwise
        // m_InetIp keeps what the server reported.
        if (IsInternetIPv6(m_InetIpFrom3rd) || (IsIPv4(m_InetIpFrom3rd) && IsInternetIPv4(IPConvert6To4(m_InetIpFrom3rd))))
            m_InetIp = m_InetIpFrom3rd;
    }

    const struct {
        BYTE cItem;
        BYTE cTag;
        DWORD cbRecord;
        std::vector<BYTE>* pTable;
        tagMD5BIN* pDigest;
    } tables[] = {{4, kTagTableA, TC_TABLEA_SIZE, &m_TableA, &m_md5TableA},
                  {5, kTagTableB, TC_TABLEB_SIZE, &m_TableB, &m_md5TableB},
                  {7, kTagScInfos, TC_SCINFO_SIZE, &m_ScInfos, &m_md5ScInfos}};
    for (const auto& table : tables) {
        // A missing item means no change: the table, its digest and the cached copy all stay. An
        // item that is present but empty clears all three.
        if (!items.Has(table.cItem))
            continue;
        TakeRecords(*table.pTable, *table.pDigest, items.Data(table.cItem), items.Length(table.cItem),
                    table.cbRecord);
        // Stored before ConvertTableTexts runs, so the cache holds the server's own bytes.
        // LoadCacheOfHost takes the digest from them again and does its own conversion; storing
        // converted text would give another digest and a second conversion.
        if (pHost)
            pHost->SetData(table.cTag, table.pTable->data(), DWORD(table.pTable->size()));
    }
    // Only reports the combination; the records of item 7 have been taken all the same.
    if (items.Has(7) && (pAns->m_cFlags28 & 0x20))
        clibReportVerify(__FILE__, __LINE__, "!ansp->m_bScInfo2Supported");
    ConvertTableTexts(dwCodePage1);

    if (pClient) {
        std::string alarm = items.Text(22, kAlarmMax);
        // The conversion works in place and may lengthen the text, hence twice the size plus room
        // for the terminator: 10 bytes get a buffer of 22. The zero fill ends the text.
        std::vector<char> text(alarm.size() * 2 + 2, 0);
        std::memcpy(text.data(), alarm.data(), alarm.size());
        ToLanguage(text.data(), int(text.size()), dwCodePage1);
        // Bit 3 of the flags becomes 0 or 1. The text pointer is valid only until the end of this
        // block, and the call is made for an empty alarm too.
        const tagMSGINFO info{pJob, uint64_t((pAns->m_cFlags28 >> 3) & 1), text.data()};
        m_pTcModel->OnClientAlarmMsg(pClient, &info);
        pClient->LoadCacheOfEntryPoint();
    }

    // A missing or empty item 42 means type 0, the first suffix below.
    BYTE cKeyType = 0;
    if (items.Length(42) >= 1)
        cKeyType = items.Data(42)[0];
    m_cKeyType = cKeyType;
    static const char* const kSuffixes[] = {"(RSA-%d)", "(RSA2-%d)", "(ECC1-%d)", "(SM2-%d)", "(ECC2-%d)"};
    // Guards the index into the five suffixes; type 3 appends the SM2 form with the key size, and
    // type 5 or higher appends nothing. The suffix is added after ToLanguage has handled the name.
    if (cKeyType < 5) {
        char suffix[32];
        clibSafeSnprintf(suffix, sizeof(suffix), kSuffixes[cKeyType], int(pAns->m_cKeySize));
        const size_t used = strlen(m_szDisplayName);
        clibSafeSnprintf(m_szDisplayName + used, int(sizeof(m_szDisplayName) - used), "%s", suffix);
    }
    SetPKIOptions(cKeyType, pAns->m_cKeySize, pAns->m_cKeyOption1, pAns->m_cKeyOption2,
                  (pAns->m_cFlags28 & 1) != 0, (pAns->m_cFlags28 & 2) != 0, pAns->m_cKeyOption3, nullptr);
    ExchangeSessionKey(nullptr, 0);
    // Without item 6 neither SetServerPublicKey nor the cache write takes place. An empty item
    // still makes the null call and stores an empty key.
    if (items.Has(6)) {
        SetServerPublicKey(nullptr, 0);
        if (items.Length(6) > 0)
            SetServerPublicKey(items.Data(6), int(items.Length(6)));
        if (pHost)
            pHost->SetData(kTagServerKey, items.Data(6), items.Length(6));
    }
    SetClientPKIKey(nullptr, nullptr);

    m_cProtocolOption = pAns->m_cProtocolOption;
    for (int i = 0; i < 5; ++i)
        m_abSecurityModes[i] = pAns->m_acModes[i] != 0;
    // The last three modes come from single bits, and not in index order: 2, 4 and 1 fill the
    // places 5, 6 and 7.
    m_abSecurityModes[5] = (pAns->m_cModeBits & 2) != 0;
    m_abSecurityModes[6] = (pAns->m_cModeBits & 4) != 0;
    m_abSecurityModes[7] = (pAns->m_cModeBits & 1) != 0;
    // Of this byte, bits 0x01 and 0x02 went to SetPKIOptions, 0x08 to the alarm and 0x20 to the
    // check at item 7; the four others are kept here.
    const BYTE c28 = pAns->m_cFlags28;
    m_bScntrSupported = (c28 & 0x04) != 0;
    m_bScntrErrCtlOn = (c28 & 0x10) != 0;
    m_bOption6 = (c28 & 0x40) != 0;
    m_bOption7 = (c28 & 0x80) != 0;
    const WORD w30 = pAns->m_wFlags30;
    m_bIsHasScntr = (w30 & 0x0002) != 0;
    m_bIsHasIcntr = (w30 & 0x0004) != 0;
    m_bIsHasCcntr = (w30 & 0x0008) != 0;
    m_bIs4XStyle = (w30 & 0x0010) != 0;
    m_bOption5 = (w30 & 0x0020) != 0;
    m_bPrepareOption = (w30 & 0x0040) != 0;
    m_bVipHost = (w30 & 0x0080) != 0;
    m_bLogin98 = (w30 & 0x0100) != 0;
    m_bInfoOption = (w30 & 0x0400) != 0;
    m_bLoginInfoOption = (w30 & 0x0800) != 0;
    if (items.Has(14)) {
        // With a record size of 1 no byte is dropped. Digest and cache both take the block as the
        // server sent it, before the conversion below.
        TakeRecords(m_OptionBlock, m_md5OptionBlock, items.Data(14), items.Length(14), 1);
        if (pHost)
            pHost->SetData(kTagOptionBlock, m_OptionBlock.data(), DWORD(m_OptionBlock.size()));
        if (!m_OptionBlock.empty()) {
            // The block needs a terminator and room to grow: 10 bytes become 11, then 22. After
            // the conversion it is cut to its text length, so the vector holds no NUL and whatever
            // followed a NUL inside the block is gone.
            m_OptionBlock.push_back(0);
            m_OptionBlock.resize(m_OptionBlock.size() * 2, 0);
            ToLanguage(reinterpret_cast<char*>(m_OptionBlock.data()), int(m_OptionBlock.size()), dwCodePage1);
            m_OptionBlock.resize(strlen(reinterpret_cast<char*>(m_OptionBlock.data())));
        }
    }

    // A missing item 8 is passed as null, which tells UpdateCallboard to keep the present texts.
    // The temporary strings live until the call has returned, so the pointers hold for its whole
    // duration.
    UpdateCallboard(pJob, pAns->m_dwCallboard1, pAns->m_dwCallboard2, items.Has(8) ? items.Text(8, 65535).c_str() : nullptr,
                    items.Text(9, 65535).c_str(), items.Text(10, 65535).c_str());

    // A patch would be code written into the program's folder: it is neither saved nor unpacked.
    if (pClient && items.Length(28) > 0)
        TCLOG(XLOG_WARN, "server %s:%u offered a patch of %u bytes; not taken", m_szHost, unsigned(m_nPort),
              unsigned(items.Length(28)));

    bool bResult = true;
    // The model gives the default. A root client whose flag is not 0xFFFFFFFF overrules it in
    // either direction: 0 switches the demand off, any other value switches it on.
    bool bRequired = m_pTcModel->m_bServerKeySignRequired != 0;
    CTcClient* pRoot = pClient ? pClient->GetRootClient() : nullptr;
    if (pRoot && pRoot->m_dwCertificateFlag != 0xFFFFFFFF)
        bRequired = pRoot->m_dwCertificateFlag != 0;
    if (bRequired) {
        if (!items.Has(29)) {
            if (pJob)
                pJob->SignalJobAbortOnAppError(int(TC_ERR_NOSIGN), "%s", tctexts::kNoSignText);
            // No early return here: the cache and the client taken at the top still have to be
            // released below.
            bResult = false;
        } else {
            // The key checked is the one in the cache, which is the key of this answer if item 6
            // came and the earlier one if not. Without a cache a null key of length 0 is passed.
            const BYTE* lpKey = pHost ? pHost->GetDataAddr(kTagServerKey) : nullptr;
            const DWORD cbKey = lpKey ? pHost->GetDataLength(kTagServerKey) : 0;
            // The root named by the firm id, else the one named by the server code of this answer.
            if (!m_pTcModel->VerifySignOfQS(pRoot ? pRoot->m_dwQsid : 0, m_szServerCode, lpKey, cbKey, items.Data(29),
                                            items.Length(29))) {
                if (pJob)
                    pJob->SignalJobAbortOnAppError(int(TC_ERR_BADSIGN), "%s", tctexts::kBadSignText);
                bResult = false;
            }
        }
    } else if (items.Has(6)) {
        TCLOG(XLOG_WARN, "server key of %s:%u taken without a signature check", m_szHost, unsigned(m_nPort));
    }

    // Not earlier, because lpKey above was obtained from this storage.
    if (pHost)
        m_pTcModel->ReleaseCacheStorage(pHost);
    DWORD dwFlags43 = 0;
    items.Dword(43, dwFlags43);
    m_bLoginVariant = (dwFlags43 & 1) != 0;
    m_bCallVariant = (dwFlags43 & 2) != 0;
    m_bExtProtocol = (dwFlags43 & 4) != 0;
    // Either source is enough: bit 0x1000 of the flag word or bit 8 of item 43. A missing item 43
    // counts as 0.
    m_bKeepAliveOption = (w30 & 0x1000) != 0 || (dwFlags43 & 8) != 0;
    // The keep-alive option announces the client token; the scout answer may switch it off again and the token
    // step of the login makes it ready.
    m_bXGuardRequired = m_bKeepAliveOption;
    m_bXGuardOff = false;
    m_bXGuardReady = false;
    AdjustFuncCallProtocol();
    // Pairs with QueryOwnerClient at the top. The only early return lies before that call, so this
    // is the one place that has to release; pRoot was reached through pClient and is not used
    // after it.
    if (pClient)
        pClient->DbgReleaseClientInstance(__FILE__, __LINE__);
    return bResult;
}

// Fills the peer from what earlier answers left in the host cache. It clears the old server data
// and key options first, so nothing of a previous host remains. A host without a cache is no
// failure: both code pages are then the neutral one and the result is still true.
bool CTcPeer::LoadCacheOfHost(DWORD& dwCodePage1, DWORD& dwCodePage2)
{
    const DWORD dwNeutral = m_pTcModel->m_dwNeutralCodePage;
    dwCodePage1 = dwCodePage2 = dwNeutral;
    ResetServerData();
    ResetKeyOptions();
    CTcCacheStorage* pHost = m_pTcModel->QueryCacheOfHost(m_szHost, m_nPort);
    if (!pHost)
        return true;
    dwCodePage1 = pHost->GetData(kTagCodePage1, dwNeutral);
    dwCodePage2 = pHost->GetData(kTagCodePage2, dwNeutral);
    const struct {
        BYTE cTag;
        DWORD cbRecord;
        std::vector<BYTE>* pTable;
        tagMD5BIN* pDigest;
    } tables[] = {{kTagTableA, TC_TABLEA_SIZE, &m_TableA, &m_md5TableA},
                  {kTagTableB, TC_TABLEB_SIZE, &m_TableB, &m_md5TableB},
                  {kTagScInfos, TC_SCINFO_SIZE, &m_ScInfos, &m_md5ScInfos}};
    for (const auto& table : tables) {
        const DWORD cbData = pHost->GetDataLength(table.cTag);
        // Stricter than UpdateServerInfo, which cuts a partial record off: a stored size that is
        // no multiple of the record size makes the whole table be skipped. kAbsent is itself a
        // length value and has to be ruled out first.
        if (cbData != CTcCacheStorage::kAbsent && cbData > 0 && cbData % table.cbRecord == 0)
            TakeRecords(*table.pTable, *table.pDigest, pHost->GetDataAddr(table.cTag), cbData, table.cbRecord);
    }
    ConvertTableTexts(dwCodePage1);
    // The first number stands for the whole callboard, as UpdateCallboard writes both numbers and
    // the three texts together.
    if (pHost->IsDataExist(kTagCallboard1)) {
        m_dwCallboard1 = pHost->GetData(kTagCallboard1, 0);
        m_dwCallboard2 = pHost->GetData(kTagCallboard2, 0);
        for (BYTE i = 0; i < 3; ++i) {
            const BYTE cTag = BYTE(kTagCallboardText + i);
            const char* lpText = reinterpret_cast<const char*>(pHost->GetDataAddr(cTag));
            const DWORD cbText = lpText ? pHost->GetDataLength(cTag) : 0;
            std::vector<char> text(size_t(cbText) * 2 + 2, 0);
            // The stored length includes the terminator, and strnlen keeps the copy inside the
            // stored bytes even if none is there.
            if (cbText)
                std::memcpy(text.data(), lpText, strnlen(lpText, cbText));
            ToLanguage(text.data(), int(text.size()), dwCodePage1);
            m_strCallboard[i] = text.data();
        }
    }
    const DWORD cbKey = pHost->GetDataLength(kTagServerKey);
    if (cbKey != CTcCacheStorage::kAbsent && cbKey > 0)
        SetServerPublicKey(pHost->GetDataAddr(kTagServerKey), int(cbKey));
    const DWORD cbBlock = pHost->GetDataLength(kTagOptionBlock);
    if (cbBlock != CTcCacheStorage::kAbsent && cbBlock > 0) {
        // The digest is taken from the stored bytes before the conversion, so it equals the one
        // UpdateServerInfo computed for the same block.
        TakeRecords(m_OptionBlock, m_md5OptionBlock, pHost->GetDataAddr(kTagOptionBlock), cbBlock, 1);
        m_OptionBlock.push_back(0);
        m_OptionBlock.resize(m_OptionBlock.size() * 2, 0);
        ToLanguage(reinterpret_cast<char*>(m_OptionBlock.data()), int(m_OptionBlock.size()), dwCodePage1);
        m_OptionBlock.resize(strlen(reinterpret_cast<char*>(m_OptionBlock.data())));
    }
    m_pTcModel->ReleaseCacheStorage(pHost);
    return true;
}

// A null first text means that only the numbers are news: the texts and everything in the cache
// stay, and the client is notified with the texts held so far. If the first text is given, a null
// second or third one counts as empty.
void CTcPeer::UpdateCallboard(CTcJob* pJob, DWORD dwFirst, DWORD dwSecond, const char* lpszText1,
                              const char* lpszText2, const char* lpszText3)
{
    m_dwCallboard1 = dwFirst;
    m_dwCallboard2 = dwSecond;
    CTcClient* pClient = QueryOwnerClient();
    if (lpszText1) {
        const char* texts[3] = {lpszText1, lpszText2 ? lpszText2 : "", lpszText3 ? lpszText3 : ""};
        CTcCacheStorage* pHost = m_pTcModel->QueryCacheOfHost(m_szHost, m_nPort);
        if (pHost) {
            pHost->SetData(kTagCallboard1, dwFirst);
            pHost->SetData(kTagCallboard2, dwSecond);
            // Stored unconverted and with the terminator, so an empty text takes one byte instead
            // of none.
            for (BYTE i = 0; i < 3; ++i)
                pHost->SetData(BYTE(kTagCallboardText + i), reinterpret_cast<const BYTE*>(texts[i]),
                               DWORD(strlen(texts[i]) + 1));
            m_pTcModel->ReleaseCacheStorage(pHost);
        }
        const DWORD dwCodePage = pClient ? pClient->m_dwRemoteCodePage : m_pTcModel->m_dwNeutralCodePage;
        for (int i = 0; i < 3; ++i) {
            std::vector<char> text(strlen(texts[i]) * 2 + 2, 0);
            std::memcpy(text.data(), texts[i], strlen(texts[i]));
            ToLanguage(text.data(), int(text.size()), dwCodePage);
            m_strCallboard[i] = text.data();
        }
    }
    if (pClient) {
        // The text pointers refer to the peer's own strings and hold only until the next callboard
        // update. The third field is 1 for a nonzero first number.
        const tagNOTICEINFO notice{pJob, BYTE(dwFirst != 0), dwFirst, dwSecond, m_strCallboard[0].c_str(),
                                   m_strCallboard[1].c_str(), m_strCallboard[2].c_str()};
        m_pTcModel->OnClientCallboard(pClient, &notice);
        pClient->DbgReleaseClientInstance(__FILE__, __LINE__);
    }
}

bool CTcPeer::GetScAnsByScInfo1(const char* lpszCode, tagSCINFO1* pRecord)
{
    if (!pRecord)
        return false;
    // Cleared before the search, so an unknown code leaves a zeroed record and not the caller's
    // old content.
    std::memset(pRecord, 0, sizeof(*pRecord));
    const tagSCINFO1* pFound = FindScInfoByCode(m_ScInfos.data(), m_ScInfos.size() / TC_SCINFO_SIZE, lpszCode);
    if (!pFound)
        return false;
    *pRecord = *pFound;
    return true;
}

bool CTcPeer::GetZqxxByZqdm(const char* lpszCode, BYTE& cClass, short& nValue, BYTE& cByte, char& cSigned)
{
    // These defaults (0, 2, 0 and -1) are what a caller sees for an unknown code, even if it
    // ignores the result.
    cClass = 0, nValue = 2, cByte = 0, cSigned = -1;
    const tagSCINFO1* pFound = FindScInfoByCode(m_ScInfos.data(), m_ScInfos.size() / TC_SCINFO_SIZE, lpszCode);
    if (!pFound)
        return false;
    cClass = pFound->m_cClass;
    nValue = pFound->m_nValue;
    cByte = pFound->m_cByte;
    cSigned = char(pFound->m_cSigned);
    return true;
}
