// What the server says of the account at login: identity, login information, sub-accounts, further tables and the
// session, kept in the client and rendered into its "ClientConfig" document.

#include "rorezavo/clibdebug.h"
#include "rorezavo/safeformat.h"
#include "rorezavo/timedate.h"
#include "rudiv/src/applayer-5x/dediz/TcClient.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "rudiv/src/applayer-5x/dediz/TcPeer.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The structure number decides the layout: in 101 the identity text sits in the error message and
// sub-accounts start at row 2; in other answers it sits in the cookies and they start at row 1.
constexpr int kLoginStruct = 101;
constexpr unsigned kMaxColumns = 260;
// Columns the "UID" and "SubUID" sections name themselves or never show: the session text (1248) and login field
// 110 stay out of the document, which callers may log or store.
constexpr WORD kNotAsColumns[] = {110, 120, 122, 149, 220, 221, 1212, 1215, 1248};

// N is deduced from the array, so this works only on real arrays, not pointers; longer text is cut
// to N - 1 characters.
template <size_t N>
void CopyCut(char (&text)[N], const std::string& source)
{
    clibSafeSnprintf(text, int(N), "%s", source.c_str());
}

// A name that isn't a number gives 0 and so counts as an answer other than the login structure.
int StructOf(CIXCommon* pDs)
{
    return atoi(pDs->GetStructName());
}

// The value on the current row of the field (by id) or of the column (by index), at most nMax characters.
std::string Value(CIXCommon* pDs, WORD wKey, bool bById, size_t nMax)
{
    // One byte more than nMax, zeroed, so a field that writes nothing reads as an empty string.
    std::vector<char> buffer(nMax + 1, 0);
    // The size is passed as a WORD; without the cap, an nMax of 65,535 would turn into a size of
    // 0.
    const WORD wSize = WORD(std::min<size_t>(nMax + 1, 0xFFFF));
    if (bById)
        pDs->GetItemValueFromID(wKey, buffer.data(), wSize);
    else
        pDs->GetItemValue(wKey, buffer.data(), wSize);
    // Ends the text even if the value filled the whole buffer.
    buffer[nMax] = 0;
    return buffer.data();
}

std::string Field(CIXCommon* pDs, WORD wId, size_t nMax)
{
    return Value(pDs, wId, true, nMax);
}

// Comma-separated fields of the identity text: branch, account, user name.
std::vector<std::string> IdentityFields(const char* lpszText)
{
    // There are always three entries, so callers can index them unchecked; missing ones are empty.
    // "12,345,abc,x" gives "12", "345" and "abc", since the third comma ends the loop. Characters
    // beyond 63 in a field are dropped.
    std::vector<std::string> fields(3);
    size_t n = 0;
    for (const char* p = lpszText; *p && n < 3; ++p) {
        if (*p == ',')
            ++n;
        else if (fields[n].size() < 63)
            fields[n] += *p;
    }
    return fields;
}

// Every column of the current row as "F<id>", but those the section names otherwise.
void WriteColumns(CXMLProfileSection& section, CIXCommon* pDs, const WORD* lpSkip, size_t nSkip, size_t nMax)
{
    // The cap bounds the attributes written for one row, whatever column count the answer states.
    const unsigned nColumns = std::min<unsigned>(pDs->GetFieldNum(), kMaxColumns);
    for (unsigned i = 0; i < nColumns; ++i) {
        const WORD wId = pDs->GetFieldIDAt(WORD(i));
        if (std::find(lpSkip, lpSkip + nSkip, wId) != lpSkip + nSkip)
            continue;
        char name[16];
        clibSafeSnprintf(name, sizeof(name), "F%d", int(wId));
        // Read by column index rather than by id, so the value comes from the very column whose id
        // forms the name; id 1218 becomes "F1218".
        section.WriteAttrib(name, Value(pDs, WORD(i), false, nMax).c_str());
    }
}

std::string IpText(const tagIPV6& address)
{
    char text[64];
    return IPv6ToString(address, text, sizeof(text));
}

} // namespace

// Takes only the identity from an answer. An answer without identity text leaves the present
// identity as it is.
void CTcClient::UpdateClientInfo1(CIXCommon* pAnswer)
{
    if (!pAnswer)
        return;
    char text[1024] = {};
    if (StructOf(pAnswer) == kLoginStruct)
        pAnswer->GetErrmsg(text, sizeof(text));
    else
        pAnswer->GetCookies(text, sizeof(text));
    if (!text[0])
        return;
    const std::vector<std::string> fields = IdentityFields(text);
    // Text that doesn't begin with a number gives branch 0.
    m_dwBranchId = DWORD(strtoul(fields[0].c_str(), nullptr, 10));
    CopyCut(m_szServerUID, fields[1]);
    CopyCut(m_szUserName, fields[2]);
    // 255 means that the type wasn't told, as the identity text has no field for it; UpdateUIDInfo
    // uses the same value for an empty field.
    m_cServerUIDType = 255;
}

// Takes the whole login result: identity, message and, from the login structure, the account row
// and sub-accounts. It then loads the caches that belong to the identity found.
void CTcClient::UpdateClientInfo2(CIXCommon* pAnswer)
{
    if (!pAnswer)
        return;
    const bool bLogin = StructOf(pAnswer) == kLoginStruct;
    char text[1024] = {};
    if (bLogin)
        pAnswer->GetErrmsg(text, sizeof(text));
    else
        pAnswer->GetCookies(text, sizeof(text));
    const std::vector<std::string> fields = IdentityFields(text);
    m_dwBranchId = DWORD(strtoul(fields[0].c_str(), nullptr, 10));
    CopyCut(m_szServerUID, fields[1]);
    CopyCut(m_szUserName, fields[2]);
    m_cServerUIDType = 255;
    if (bLogin) {
        // Row 1 describes the account itself, and field values are read from the current row.
        pAnswer->MoveToLine(1);
        CopyCut(m_szLoginMessage, Field(pAnswer, 149, sizeof(m_szLoginMessage) - 1));
        // For a login structure the identity is read again from fields of row 1. This has to
        // precede the sub-accounts, which fall back on the branch and user name set here.
        UpdateUIDInfo(pAnswer, true);
        UpdateSubUIDsInfo(pAnswer);
    } else {
        char message[4096] = {};
        // In this layout the identity came from the cookies, so the error message is free to carry
        // the login message.
        pAnswer->GetErrmsg(message, sizeof(message));
        CopyCut(m_szLoginMessage, message);
    }
    // The caches come last because they are looked up by m_dwBranchId and m_szServerUID, which are
    // final only now.
    LoadCacheOfBranch();
    LoadCacheOfUID();
}

// Rebuilds the login sections of the document from row 1, the root client and the peer. With
// bIdentity false the identity members keep their values, and only the session, field 110 and the
// document change.
void CTcClient::UpdateUIDInfo(CIXCommon* pAnswer, bool bIdentity)
{
    if (!pAnswer)
        return;
    pAnswer->MoveToLine(1);
    if (bIdentity) {
        m_dwBranchId = DWORD(strtoul(Field(pAnswer, 1212, 63).c_str(), nullptr, 10));
        CopyCut(m_szServerUID, Field(pAnswer, 120, 63));
        const std::string type = Field(pAnswer, 125, 15);
        // An empty field gives 255, which keeps "not told" apart from a real type 0.
        m_cServerUIDType = type.empty() ? 255 : BYTE(atoi(type.c_str()));
        CopyCut(m_szUserName, Field(pAnswer, 122, 63));
    }
    std::string session = Field(pAnswer, 1248, sizeof(m_szSession) - 1);
    CopyCut(m_szSession, session);
    // The local string is wiped once its text is in m_szSession. OPENSSL_cleanse is used because a
    // compiler may drop a plain memset on memory about to be freed.
    OPENSSL_cleanse(session.data(), session.size());
    CopyCut(m_szLoginField110, Field(pAnswer, 110, sizeof(m_szLoginField110) - 1));

    // Held to the end of the method, so readers of the document under this lock don't meet
    // half-written sections.
    CAutoLock lock(&m_lock);
    CXMLProfile& config = *m_pConfig;
    char time[32];
    CXMLProfileSection login = config.GetSection("LoginInfo", 0);
    login.ResetSection();
    login.WriteAttrib("CreateTime", TimeToString(m_tCreate, time, sizeof(time)));
    login.WriteDWord("Qsid", GetRootClient()->m_dwQsid);
    // "Branch" here is the root client's entry-point id, and "UID" below is the id held by the
    // root client; "Summary" further down carries the branch and id given by the server.
    login.WriteWord("Branch", GetRootClient()->m_wEntryPointId);
    login.WriteAttrib("UID", GetRootClient()->m_szUID);
    login.WriteByte("UIDType", GetRootClient()->m_cUIDType);

    // Null without a peer or with one of another class. The sections are reset all the same, so
    // the values of an earlier connection disappear.
    CTcPeer* pPeer = dynamic_cast<CTcPeer*>(m_pPeer);
    CXMLProfileSection connect = config.GetSection("ConnectInfo", 0);
    connect.ResetSection();
    connect.WriteAttrib("CreateTime", TimeToString(::time(nullptr), time, sizeof(time)));
    CXMLProfileSection proxy = config.GetSection("ProxyInfo", 0);
    proxy.ResetSection();
    CXMLProfileSection qos = config.GetSection("Qos", 0);
    qos.ResetSection();
    // Matched to m_adwQos by position, so the names must stay in the order of that array.
    static const char* const kQosNames[6] = {"BestSite", "NetworkDelay", "BackEndDelay", "ConnectNum",
                                             "MaxConnectNum", "QosWeight"};
    for (int i = 0; i < 6; ++i)
        qos.WriteDWord(kQosNames[i], m_adwQos[i]);
    CXMLProfileSection status = config.GetSection("ServerStatus", 0);
    status.ResetSection();
    status.WriteAttrib("StartupTime", TimeToString(time_t(m_dwStartupTime), time, sizeof(time)));
    status.WriteAttrib("Status", Field(pAnswer, 1215, 255).c_str());
    CXMLProfileSection options = config.GetSection("ServerOption", 0);
    options.ResetSection();
    CXMLProfileSection modes = config.GetSection("SecurityMode", 0);
    modes.ResetSection();
    if (pPeer) {
        // The peer's lock is taken inside the client's. Code that needs both must keep this order,
        // or two threads can block each other.
        CAutoLock peerLock(&pPeer->m_lock);
        connect.WriteAttrib("InetIp", IpText(pPeer->m_InetIp).c_str());
        connect.WriteAttrib("LocalIp", IpText(pPeer->m_LocalAddr).c_str());
        char mac[32];
        connect.WriteAttrib("LocalMac", MacToString(pPeer->m_LocalMac, mac, sizeof(mac)));
        connect.WriteAttrib("DestName", pPeer->m_szHost);
        connect.WriteAttrib("DestHost", pPeer->m_szAddress);
        connect.WriteWord("DestPort", pPeer->m_nPort);
        connect.WriteAttrib("OemQstag", pPeer->m_szServerCode);
        connect.WriteAttrib("ServDesc", pPeer->m_szDisplayName);
        const bool bGatewayA = pPeer->m_baGatewayFlags[0], bGatewayB = pPeer->m_baGatewayFlags[1];
        const bool bStd = pPeer->m_eUsedTunnelMode == 3;
        char security[64];
        const char* lpszTunnel;
        // A non-empty tunnel text selects the KIVGW forms. With it, mode 3, flag B set and flag A
        // clear, the result is "(KIVGW,T-STDSSL+)" and "TRANS|STDSSL+". Each branch sets both
        // texts, so neither is written uninitialised.
        if (pPeer->m_szTunnelInfo[0]) {
            if (bStd && bGatewayB) {
                lpszTunnel = "(KIVGW,T-STDSSL+)";
                clibSafeSnprintf(security, sizeof(security), "TRANS|%s", bGatewayA ? "STDSSL+,KIVSSL" : "STDSSL+");
            } else if (bStd) {
                lpszTunnel = "(KIVGW,STDSSL+)";
                clibSafeSnprintf(security, sizeof(security), "STDSSL+|%s", bGatewayA ? "KIVSSL" : "CLEAR");
            } else {
                lpszTunnel = "(KIVGW,T-KIVSSL)";
                clibSafeSnprintf(security, sizeof(security), "TRANS|%s", bGatewayA ? "KIVSSL" : "CLEAR");
            }
        } else if (bStd && bGatewayB) {
            lpszTunnel = "DIRECT(STDSSL+)";
            clibSafeSnprintf(security, sizeof(security), "%s", bGatewayA ? "STDSSL+,KIVSSL" : "STDSSL+");
        } else if (bStd) {
            lpszTunnel = "REDIRECT(STDGW,STDSSL)";
            clibSafeSnprintf(security, sizeof(security), "%s|%s", "STDSSL", bGatewayA ? "KIVSSL" : "CLEAR");
        } else {
            lpszTunnel = "DIRECT(KIVSSL)";
            // Without either layer the security text is plain "CLEAR".
            clibSafeSnprintf(security, sizeof(security), "%s", bGatewayA ? "KIVSSL" : "CLEAR");
        }
        connect.WriteAttrib("TCPTunnelInfo", lpszTunnel);
        connect.WriteAttrib("SSLSecurityInfo", security);
        // Only the first entry of each proxy array is shown, and of its authorization only whether
        // it is on.
        proxy.WriteDWord("Type", pPeer->m_PeerOpt.m_naProxyType[0]);
        proxy.WriteAttrib("Server", pPeer->m_PeerOpt.m_szProxyHost[0]);
        proxy.WriteWord("Port", pPeer->m_PeerOpt.m_naProxyPort[0]);
        proxy.WriteBool("Authorization", pPeer->m_PeerOpt.m_baProxyAuth[0]);
        qos.WriteDWord("ConnectUsed", pPeer->m_nConnectDuration);
        qos.WriteDWord("SSLUsed", DWORD(pPeer->GetTCPTunnelUsed()));
        status.WriteBool("VipHost", pPeer->m_bVipHost);
        status.WriteBool("ScntrSupported", pPeer->m_bScntrSupported);
        status.WriteBool("ScntrErrCtlOn", pPeer->m_bScntrErrCtlOn);
        options.WriteBool("IsHasScntr", pPeer->m_bIsHasScntr);
        options.WriteBool("IsHasIcntr", pPeer->m_bIsHasIcntr);
        options.WriteBool("IsHasCcntr", pPeer->m_bIsHasCcntr);
        options.WriteBool("Is4XStyle", pPeer->m_bIs4XStyle);
        for (int i = 0; i < 8; ++i) {
            // Builds the names "T0" to "T7"; one digit is all the three-byte array has room for.
            const char name[3] = {'T', char('0' + i), 0};
            modes.WriteBool(name, pPeer->m_abSecurityModes[i]);
        }
    }

    CXMLProfileSection summary = config.GetSection("Summary", 0);
    // This also removes the name that UpdateBranchName wrote, so that method has to be called
    // after this one.
    summary.ResetSection();
    summary.WriteDWord("Branch", m_dwBranchId);
    summary.WriteAttrib("UID", m_szServerUID);
    summary.WriteByte("UIDType", m_cServerUIDType);
    summary.WriteAttrib("Name", m_szUserName);
    summary.WriteAttrib("BranchName", "");
    summary.WriteAttrib("QXDM", Field(pAnswer, 220, 15).c_str());
    summary.WriteAttrib("QXMC", Field(pAnswer, 221, 15).c_str());
    summary.WriteAttrib("XXQX", Field(pAnswer, 1218, 1023).c_str());
    summary.WriteAttrib("GTLB", Field(pAnswer, 1234, 15).c_str());
    summary.WriteAttrib("L2USER", "");
    summary.WriteAttrib("L2PASS", "");

    CXMLProfileSection uid = config.GetSection("UID", 0);
    uid.ResetSection();
    uid.WriteAttrib("Branch", Field(pAnswer, 1212, 259).c_str());
    uid.WriteAttrib("UID", Field(pAnswer, 120, 259).c_str());
    uid.WriteAttrib("UName", Field(pAnswer, 122, 259).c_str());
    // The fields written by name just above are in the skip list and so don't appear a second time
    // as "F120" and the like.
    WriteColumns(uid, pAnswer, kNotAsColumns, std::size(kNotAsColumns), 259);
}

void CTcClient::UpdateSubUIDsInfo(CIXCommon* pAnswer)
{
    if (!pAnswer)
        return;
    const unsigned nLines = pAnswer->GetContentLineNum();
    // In the login structure row 1 is the account itself, so its sub-accounts start at row 2.
    const unsigned nFirst = StructOf(pAnswer) == kLoginStruct ? 2 : 1;
    // Five rows of a login structure give 5 - 2 + 1 = 4 sub-accounts. The comparison comes first
    // because the unsigned subtraction would wrap for an answer with no rows.
    const int nRows = nLines >= nFirst ? int(nLines - nFirst + 1) : 0;
    CAutoLock lock(&m_lock);
    CXMLProfileSection subs = m_pConfig->GetSection("SubUIDs", 0);
    subs.ResetSection();
    CXMLProfileEnumerator rows = subs.GetEnumerator("SubUID", nRows);
    POSITION pos = rows.GetPosition();
    char branch[16];
    for (unsigned nLine = nFirst; pos && nLine <= nLines; ++nLine) {
        CXMLProfileSection sub = rows.GetNext(pos);
        if (!pAnswer->MoveToLine(nLine))
            break;
        std::string value = Field(pAnswer, 1212, 259);
        // A sub-account without its own branch takes the client's, and below one without a name
        // takes the client's user name.
        clibSafeSnprintf(branch, sizeof(branch), "%d", int(m_dwBranchId));
        sub.WriteAttrib("Branch", value.empty() ? branch : value.c_str());
        sub.WriteAttrib("UID", Field(pAnswer, 120, 259).c_str());
        value = Field(pAnswer, 122, 259);
        sub.WriteAttrib("UName", value.empty() ? m_szUserName : value.c_str());
        WriteColumns(sub, pAnswer, kNotAsColumns, std::size(kNotAsColumns), 259);
    }
}

// Stores any answer as a table under the given path: "Fields" describes the columns and "Values"
// holds the rows. Earlier content of that section is dropped first.
void CTcClient::UpdateMoreInfos(CIXCommon* pAnswer, const char* lpszPath)
{
    if (!pAnswer || !lpszPath)
        return;
    CAutoLock lock(&m_lock);
    CXMLProfileSection section = m_pConfig->GetSectionEx(lpszPath, 0);
    section.ResetSection();
    section.WriteTime("TimeStamp", time(nullptr));
    const unsigned nColumns = std::min<unsigned>(pAnswer->GetFieldNum(), kMaxColumns);
    CXMLProfileSection fieldsSection = section.GetSection("Fields", 0);
    CXMLProfileEnumerator fields = fieldsSection.GetEnumerator("Field", int(nColumns));
    POSITION pos = fields.GetPosition();
    for (unsigned i = 0; pos && i < nColumns; ++i) {
        CXMLProfileSection field = fields.GetNext(pos);
        const tagFIELDINFO* pInfo = pAnswer->GetFieldInfoAt(WORD(i));
        // The entry has already been taken from the enumerator, so it stays blank and later
        // entries still line up with their columns.
        if (!pInfo) {
            clibReportVerify(__FILE__, __LINE__, "pFieldInfo!=NULL");
            continue;
        }
        field.WriteWord("ID", pInfo->FieldID);
        field.WriteByte("Type", pInfo->DataType);
        field.WriteByte("Align", pInfo->DispFlag);
        field.WriteWord("Width", pInfo->ExpType);
        // The name may fill its array without a terminator, so its length is bounded by the array
        // size.
        field.WriteAttrib("Name", std::string(pInfo->FieldName, strnlen(pInfo->FieldName, sizeof(pInfo->FieldName))).c_str());
        field.WriteByte("Hiden", pInfo->Showflag);
    }
    CXMLProfileSection valuesSection = section.GetSection("Values", 0);
    // A negative return number marks a failed answer; the columns are still described, but
    // "Values" stays without rows.
    if (pAnswer->GetReturnNo() >= 0) {
        const unsigned nLines = pAnswer->GetContentLineNum();
        CXMLProfileEnumerator values = valuesSection.GetEnumerator("Value", int(nLines));
        POSITION at = values.GetPosition();
        for (unsigned nLine = 1; at && nLine <= nLines; ++nLine) {
            CXMLProfileSection value = values.GetNext(at);
            if (!pAnswer->MoveToLine(nLine))
                break;
            WriteColumns(value, pAnswer, nullptr, 0, 2047);
        }
    }
    // Puts the answer back on its first row for whoever reads it next.
    pAnswer->MoveToLine(1);
}

// Replaces just the session text, for an answer that brings a new one outside a login;
// OnJobCompleted calls it after function 106.
void CTcClient::UpdateSession(CIXCommon* pAnswer)
{
    if (!pAnswer)
        return;
    pAnswer->MoveToLine(1);
    std::string session = Field(pAnswer, 1248, sizeof(m_szSession) - 1);
    CopyCut(m_szSession, session);
    OPENSSL_cleanse(session.data(), session.size());
}

void CTcClient::UpdateSessionState()
{
    const uint64_t tNow = m_pTcModel->NowMilliseconds();
    CAutoLock lock(&m_lock);
    CXMLProfileSection session = m_pConfig->GetSection("Session", 0);
    session.ResetSection();
    // A clock reading before m_tQos gives 0; the unsigned subtraction would otherwise wrap to a
    // huge duration.
    session.WriteUint64("SessionUsed", tNow >= m_tQos ? tNow - m_tQos : 0);
}

void CTcClient::UpdateBranchName(const char* lpszName)
{
    CAutoLock lock(&m_lock);
    // A null name clears the stored one.
    clibSafeSnprintf(m_szBranchName, sizeof(m_szBranchName), "%s", lpszName ? lpszName : "");
    CXMLProfileSection summary = m_pConfig->GetSection("Summary", 0);
    summary.WriteAttrib("BRANCHNAME", m_szBranchName);
}

// Returns the number of bytes written, or 0 if saving fails, the buffer is null or it is too
// small; the caller can't tell these apart. The lock covers both passes, so the size measured
// still holds when the text is written.
int CTcClient::GetClientConfig(char* lpszBuffer, int nSize)
{
    CAutoLock lock(&m_lock);
    int nLength = 0;
    const UINT nCodePage = m_pTcModel->m_dwLangCodePage;
    // The first pass has no buffer and only measures. A length equal to nSize is refused too: a
    // document of 100 bytes needs a buffer of at least 101.
    if (!m_pConfig->GetXML()->SaveXmlMemEx(nullptr, nullptr, 0, nLength, nCodePage, nCodePage) || !lpszBuffer ||
        nLength >= nSize)
        return 0;
    int nWritten = 0;
    if (!m_pConfig->GetXML()->SaveXmlMemEx(nullptr, lpszBuffer, nSize, nWritten, nCodePage, nCodePage))
        return 0;
    return nWritten;
}

void CTcClient::FreeClientConfig()
{
    CAutoLock lock(&m_lock);
    // Only the content goes; m_pConfig itself remains for later updates.
    m_pConfig->GetSection().DeleteChildNodes();
}
