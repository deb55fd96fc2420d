// The trading job's connection steps: the connections to the sites of the client's group (one chosen by the site
// search, all of them at once, or one directly), the load queries on each fresh connection, the server information
// that precedes every login, and the version and client-location queries.

#include "rudiv/src/applayer-5x/dediz/TcJob.h"

#include "rudiv/src/applayer-5x/dediz/TcClient.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "rudiv/src/applayer-5x/dediz/TcPeer.h"
#include "rudiv/src/applayer-5x/dediz/TcSiteFinder.h"
#include "rudiv/src/applayer-5x/dediz/TcTexts.h"

#include "ix/CPolymer.h"
#include "rorezavo/collection/clibstr.h"
#include "rorezavo/safeformat.h"
#include "security/ByteOrder.h"
#include "skepsock/vizumodel.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Body length for a protocol level 1 peer: the request is cut after the callboard value at bytes
// 68 to 71.
constexpr WORD kServerInfoShort = 72;
// The fixed part ends with the four-byte length of the item image at offset 88, and the image
// follows at 92.
constexpr WORD kServerInfoFixed = 92;
constexpr DWORD kLoadBody = 48;

// The SSL records a connect step fetched, freed on every path.
struct CSSLRecords {
    tagSSLOPTIONS options;
    tagSSLCERT cert;
    tagSSLPARAM param;
    // All three records are zeroed first because the fetch in connect_to_peers can fail half-way,
    // and the destructor then frees records that were never filled.
    CSSLRecords()
    {
        ZeroSSLOptions(&options);
        ZeroSSLCert(&cert);
        ZeroSSLParam(&param);
    }
    ~CSSLRecords()
    {
        FreeSSLOptions(&options);
        FreeSSLCert(&cert);
        FreeSSLParam(&param);
    }
    // A copy would free the same records a second time.
    CSSLRecords(const CSSLRecords&) = delete;
    CSSLRecords& operator=(const CSSLRecords&) = delete;
};

// The load query body of both load requests: the entry point (3010 only), then the connection's tunnel mode.
void WriteLoadBody(tagSKEPTRANSACTION* pTalking, WORD wEntryPoint, int eTunnelMode)
{
    BYTE* p = BodyAfter(pTalking, 0);
    // Only bytes 0 to 1 and 40 to 43 are written below, so the clearing keeps old buffer contents
    // out of the rest.
    std::memset(p, 0, kLoadBody);
    security::writeLe16(p, wEntryPoint);
    security::writeLe32(p + 40, DWORD(eTunnelMode));
    pTalking->m_pReqMsg->m_dwPacker = kLoadBody;
}

} // namespace

// A missing client counts as not connected, so a true result also proves that GetTcClient() is not
// null. The steps rely on this and use the client without a further test. On false the job has
// already been aborted and the caller only has to return.
bool CTcJob::CheckConnecting()
{
    CTcClient* pClient = GetTcClient();
    const DWORD dwState = pClient ? pClient->GetClientState() : TCSTATE_NOCONNECTION;
    if (dwState == TCSTATE_LOGGINGIN || dwState == TCSTATE_RECONNECTING)
        return true;
    SignalJobAbortOnAppError(10014, "%s", tctexts::kNotConnectingText);
    return false;
}

// Returns null only after aborting the job, so a caller just returns. A non-null result also
// proves that pPeer is not null. The request gets a small buffer, no option bytes ahead of its
// body and no talk encryption; the login steps that need those allocate through AllocLoginTalking
// or directly.
tagSKEPTRANSACTION* CTcJob::AllocStepTalking(CTcPeer* pPeer, DWORD dwKind, WORD wReqNo, const char* lpszStep)
{
    SetJobStep(lpszStep);
    if (!pPeer) {
        SignalJobAbortOnAppError(10000, "%s", tctexts::kNoPeerText);
        return nullptr;
    }
    tagSKEPTRANSACTION* pTalking = pPeer->DbgAllocTcTalking(dwKind, wReqNo, SPREADBUF_SMALL, 0, 0, __FILE__, __LINE__);
    if (!pTalking)
        SignalJobAbortOnAppError(10000, "%s", tctexts::kNoPeerText);
    return pTalking;
}

void CTcJob::connect_to_peers()
{
    SetJobStep("正在连接主站...");
    if (!CheckConnecting())
        return;
    CTcClient* pClient = GetTcClient();
    // The group belongs to the root client, while the certificate below is asked for with the
    // job's own client.
    CTcClient* pRoot = pClient->GetRootClient();
    CTcCliModel* pModel = GetTcCliModel();
    tagSITEGRP group{};
    std::vector<tagSITEINFO> sites;
    if (!pModel || !pModel->GetSitesInfo(pRoot->m_dwGrpId, &group, &sites)) {
        SignalJobAbortOnAppError(10003, "%s", tctexts::kNoGroupText);
        return;
    }
    // Everything that can fail is fetched before the old attempts are closed, so an abort up to
    // that point leaves m_lstAttempts as it was.
    CSSLRecords ssl;
    if (!pModel->GetSSLOptions(group.dwGrpId, &ssl.options) ||
        !pModel->GetSSLCertAndParam(pClient, &ssl.cert, &ssl.param)) {
        SignalJobAbortOnAppError(10018, "%s", tctexts::kTunnelModeText);
        return;
    }
    // The code below takes sites[0] and divides by the number of sites, so an empty list must end
    // here.
    if (sites.empty()) {
        SignalJobAbortOnAppError(10004, "%s", tctexts::kNoServerText);
        return;
    }
    // Each attempt owns one reference to its peer. The peer is closed and that reference given
    // back before the list is cleared, because the list holds the pointer needed for both.
    for (tagTCATTEMPT& attempt : m_lstAttempts) {
        attempt.pPeer->ClosePeer(SKEPEK_TRANSPORT, 6, "", false);
        attempt.pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
    }
    m_lstAttempts.clear();

    // A new attempt on a fresh peer of the site, connected with the job as its caller.
    auto connect = [&](const tagSITEINFO& site, bool bParallel) {
        // A site whose peer cannot be created is left out, and in the parallel case the loop goes
        // on with the remaining sites.
        CTcPeer* pPeer = pModel->CreatePeer(site.nLevel, bParallel);
        if (!pPeer)
            return;
        tagTCATTEMPT attempt;
        attempt.dwSiteId = site.dwSiteId;
        clibSafeSnprintf(attempt.szSite, sizeof(attempt.szSite), "%s(%s:%d)", site.szName, site.szHost, int(site.wPort));
        attempt.dwFactor = site.dwFactor;
        attempt.pPeer = pPeer; // the creation reference
        attempt.tStart = TcNowMs();
        if (bParallel) {
            // The first non-zero setting wins: with a balance timeout of 0 and a connect timeout
            // of 3000 the peer gets 3000, and with both 0 it gets 5000. A single connection keeps
            // the peer's own timeout.
            const DWORD dwTimeout = pModel->m_PeerOpt.m_nBalanceTimeout   ? pModel->m_PeerOpt.m_nBalanceTimeout
                                    : pModel->m_PeerOpt.m_nConnectTimeout ? pModel->m_PeerOpt.m_nConnectTimeout
                                                                         : 5000;
            pPeer->SetConnectTimeout(dwTimeout);
        }
        // The attempt is listed before the connect starts, so it can already be found there when
        // the connect reports back to this job.
        m_lstAttempts.push_back(attempt);
        pPeer->ConnectEx(site.szHost, site.szHost, site.wPort,
                         pModel->GetUsingTCPTunnelMode(site.nTunnelMode, group.nTunnelMode), &ssl.options, &ssl.cert,
                         &ssl.param, TCTALK_CONNECT, this);
    };

    // A site-finding job always searches, a login follows its group's setting, and the other kinds
    // search only in connect mode 1.
    bool bSearch;
    if (m_dwKind == TCJOB_FINDBESTSITE)
        bSearch = true;
    else if (m_dwKind == TCJOB_LOGIN)
        bSearch = group.bLoginSearch;
    else
        bSearch = pModel->m_nConnectMode == 1;

    // The search has two forms. With m_bFindBestSite the finder picks one index and only that site
    // is connected; otherwise every site is connected at once.
    if (bSearch && pModel->m_bFindBestSite) {
        SetJobStep("正在按多线程方式查找最快主站...");
        pModel->JournalRecord(pClient, this, "%s", "开始多线程查找最快主站...\r\n");
        // The finder must live until its status rows have been read below, and is then given up
        // through Delete().
        auto* pFinder = new CTcSiteFinder(pModel);
        pFinder->InitializeFinder(pModel, pClient);
        TClibStr strTrace;
        const int nIndex = pFinder->FindNearSite(strTrace);
        pModel->JournalRecord(pClient, this, "%s", static_cast<const char*>(strTrace));
        std::string table;
        char szLine[1024];
        clibSafeSnprintf(szLine, sizeof(szLine), "最快主站查找完成,站点序号为(%d)...\r\n", nIndex);
        table += szLine;
        clibSafeSnprintf(szLine, sizeof(szLine), "%3s %6s %7s %6s %2s %6s %6s %6s %8s %6s %6s %-40s\r\n", "ID", "DELAY",
                         "IDELAY", "METRIC", "FIN", "ERRNO", "F-EXCP", "B-EXCP", "BE-DELAY", "CUR", "MAX", "STATUS");
        table += szLine;
        for (int i = 0; i < pFinder->m_nSiteNum; ++i) {
            char szStatus[512] = {};
            pFinder->GetSiteFindStatus(i, szStatus, sizeof(szStatus));
            // The status holds at most 511 characters, so a row with its index fits into szLine.
            // The row is never empty, which makes table.back() valid.
            clibSafeSnprintf(szLine, sizeof(szLine), "%3d %s", i, szStatus);
            table += szLine;
            if (table.back() != '\n')
                table += "\r\n";
        }
        table += "\r\n";
        // The table is cut to fit the journal's limit, with one byte left for the terminator.
        if (table.size() > CTcCliModel::kJournalMax - 1)
            table.resize(CTcCliModel::kJournalMax - 1);
        pModel->JournalRecord(pClient, this, "%s", table.c_str());
        pFinder->Delete();
        if (nIndex == -1) {
            SignalJobAbortOnAppError(10005, "%s", tctexts::kNoSiteText);
            return;
        }
        // The finder's index is checked against this job's own list, and one outside it falls back
        // to the first site.
        connect(nIndex >= 0 && size_t(nIndex) < sites.size() ? sites[size_t(nIndex)] : sites[0], false);
    } else if (bSearch) {
        SetJobStep("正在按高速模式查找最快主站...");
        pModel->JournalRecord(pClient, this, "%s", "开始以查找最快主站方式发起连接....\r\n");
        for (const tagSITEINFO& site : sites)
            connect(site, true);
    } else {
        const int nSites = int(sites.size());
        // Stays -1 when the group's focus site is not in the list; the first site then takes its
        // place.
        int nFocus = -1;
        for (int i = 0; i < nSites; ++i)
            if (sites[size_t(i)].dwSiteId == group.dwFocusSite) {
                nFocus = i;
                break;
            }
        char szStep[260];
        clibSafeSnprintf(szStep, sizeof(szStep), "正在连接主站(%s)...", sites[size_t(nFocus < 0 ? 0 : nFocus)].szName);
        SetJobStep(szStep);
        int nAt = nFocus < 0 ? 0 : nFocus;
        if (m_dwKind == TCJOB_RECONNECT) {
            const int nLast = pClient->m_nLastSiteIndex;
            // The remembered index may come from a longer list, so it is used only if it still
            // fits. Otherwise the focus site is taken, then the first.
            nAt = nLast >= 0 && nLast < nSites ? nLast : nFocus >= 0 ? nFocus : 0;
            // At least two sites are needed: with one, the modulo by nSites - 1 would divide by
            // zero. The first reconnect, with no failures yet, stays on the site chosen above.
            if (nSites > 1 && pClient->GetReconnectFailCount() > 0) {
                if (pModel->m_nConnectMode == 2)
                    nAt = (rand() % (nSites - 1) + nAt + 1) % nSites;
                else if (pModel->m_nConnectMode == 3)
                    nAt = (nAt + 1) % nSites;
            }
            // Kept on the client so that the next reconnect goes on from this site.
            pClient->m_nLastSiteIndex = nAt;
        }
        connect(sites[size_t(nAt)], false);
    }
}

// The peer is a parameter because several attempts can be open at once, each wanting its own load
// query. The entry point goes out as 0.
void CTcJob::send_get_loader(CTcPeer* pPeer)
{
    tagSKEPTRANSACTION* pTalking = AllocStepTalking(pPeer, TCTALK_LOADER, 3000, "获取主站负载");
    if (!pTalking)
        return;
    WriteLoadBody(pTalking, 0, pPeer->m_eTunnelMode);
    SendTalkingByPeer(pTalking, pPeer);
}

void CTcJob::send_get_branch_loader(CTcPeer* pPeer)
{
    SetJobStep("获取营业部负载");
    // The entry point is read from the client below, so the client must be known to exist;
    // send_get_loader needs no such check.
    if (!CheckConnecting())
        return;
    tagSKEPTRANSACTION* pTalking = AllocStepTalking(pPeer, TCTALK_BRANCHLOADER, 3010, "获取营业部负载");
    if (!pTalking)
        return;
    WriteLoadBody(pTalking, GetTcClient()->GetEffectiveEntryPointID(), pPeer->m_eTunnelMode);
    SendTalkingByPeer(pTalking, pPeer);
}

// Sends a fixed part of 92 bytes and an image of numbered items behind it. The result is 0 on
// success as well as on failure, so a caller cannot tell them apart by it.
int CTcJob::send_get_server_info(WORD wClientType, DWORD dwClientFlags)
{
    SetJobStep("获取服务器信息");
    if (!CheckConnecting())
        return 0;
    CTcPeer* pPeer = GetTcPeer();
    tagSKEPTRANSACTION* pTalking = AllocStepTalking(pPeer, TCTALK_SERVERINFO, 3002, "获取服务器信息");
    if (!pTalking)
        return 0;
    CTcCliModel* pModel = GetTcCliModel();
    CTcClient* pClient = GetTcClient();
    CTcClient* pRoot = pClient->GetRootClient();
    // Both start at 0, so items 4 and 5 go out as 0 if the host's cache leaves them alone.
    DWORD dwValue4 = 0, dwValue5 = 0;
    pPeer->LoadCacheOfHost(dwValue4, dwValue5);

    // The value 27 fills the low five bits and the 16-bit client type takes bits 5 to 20, so the
    // two cannot collide. Type 3 gives 3 * 32 + 27 = 123.
    DWORD dwWord = 27;
    dwWord |= DWORD(wClientType) << 5;
    // This bit is inverted: it is set when the caller's lowest flag is clear.
    dwWord |= (dwClientFlags & 1) ? 0 : 1u << 21;
    if (pModel->m_bSrvInfoOptA && m_dwKind == TCJOB_LOGIN && (dwClientFlags & 2))
        dwWord |= 1u << 23;
    dwWord |= 1u << 24;
    dwWord |= ((dwClientFlags >> 2) & 1) << 25;
    dwWord |= 3u << 26;
    dwWord |= DWORD(pModel->m_nServerInfoMode & 3) << 28;
    dwWord |= DWORD(pModel->m_bNoClientToken ? 1 : 0) << 30;
    dwWord |= DWORD(pModel->m_bSrvInfoOptB ? 1 : 0) << 31;

    BYTE* p = BodyAfter(pTalking, 0);
    const DWORD cbRoom = pTalking->m_pReqMsg->m_nBufSize - TC_REQ_HEAD;
    // Bytes 52 to 67 are not written below and go out as zeros.
    std::memset(p, 0, kServerInfoFixed);
    security::writeLe32(p, dwWord);
    std::memcpy(p + 4, &pPeer->m_md5TableA, 16);
    std::memcpy(p + 20, &pPeer->m_md5TableB, 16);
    const tagMD5BIN serverKey = pPeer->GetServerKeyMD5();
    std::memcpy(p + 36, serverKey.m_cbDigest, 16);
    security::writeLe32(p + 68, pPeer->m_dwCallboard1);
    std::memcpy(p + 72, &pPeer->m_md5OptionBlock, 16);

    CPolymer image;
    DWORD cbExt = 0;
    // The image is built in place behind the fixed part. If it cannot be created, cbExt stays 0
    // and the request goes out without items.
    if (image.Create(p + kServerInfoFixed, cbRoom - kServerInfoFixed, 0)) {
        auto dword = [&image](BYTE cKey, DWORD dwValue) {
            BYTE ab[4];
            security::writeLe32(ab, dwValue);
            image.SetData(cKey, ab, 4, nullptr);
        };
        dword(4, dwValue4);
        dword(5, dwValue5);
        BYTE cSecure = pPeer->m_nProtocolLevel >= 2 && !(dwClientFlags & 0x10) ? 3 : 0;
        image.SetData(6, &cSecure, 1, nullptr);
        dword(7, 57);
        image.SetString(8, 0, pModel->m_szSrvInfoText, -1);
        image.SetString(14, 0, ",,", -1);
        dword(15, pModel->m_dwServerInfoTag);
        BYTE abType[2];
        security::writeLe16(abType, pClient->GetClientType());
        image.SetData(9, abType, 2, nullptr);
        // The release goes into the high word and the version into the low one: release 2 with
        // version 5 gives 0x00020005.
        dword(10, DWORD(pClient->GetReleaseVer()) << 16 | pClient->GetClientVer());
        image.SetString(11, 0, pRoot->m_szClientLong2, -1);
        image.SetString(12, 0, pRoot->m_szClientLong3, -1);
        image.SetString(13, 0, pRoot->m_szClientLong4, -1);
        cbExt = image.GetUsedLength();
    }
    security::writeLe32(p + 88, cbExt);
    // A level 1 peer gets the first 72 bytes only, without the image. For other levels an image of
    // 40 bytes makes a body of 132.
    pTalking->m_pReqMsg->m_dwPacker = pPeer->m_nProtocolLevel == 1 ? kServerInfoShort : kServerInfoFixed + cbExt;
    SendTalkingByPeer(pTalking, pPeer);
    return 0;
}

// Decrypts the answer in place, lets the peer take its contents, then copies the session values to
// the client. Returns 2 when the step is done and 0 when the login cannot go on.
int CTcJob::recv_get_server_info(tagSKEPTRANSACTION* pTrans)
{
    CTcPeer* pPeer = GetTcPeer();
    tagSKEPMSG* pAns = pTrans->m_pAnsMsg;
    BYTE* lpBody = pAns->m_pBuf + TC_ANS_HEAD;
    const DWORD cbBody = pAns->m_dwPacker;
    // Blowfish works on blocks of 8 bytes, so only whole blocks are decrypted: of 100 bytes, 96
    // are, and the last 4 are taken as they came.
    const DWORD cbCipher = cbBody & ~DWORD(7);
    if (!pPeer || (cbCipher && !pPeer->BlowfishDecrypt(lpBody, int(cbCipher)))) {
        SignalJobAbortOnAppError(10006, "%s", tctexts::kDecryptText);
        return 0;
    }
    if (!pPeer->UpdateServerInfo(this, reinterpret_cast<const za50_get_server_info_ans*>(lpBody), cbBody)) {
        // An answer too short for its own parts is refused here; a refused key has already ended the job.
        SignalJobAbortOnAppError(10006, "%s", tctexts::kUnpackText);
        return 0;
    }
    CTcClient* pClient = GetTcClient();
    if (!pClient)
        return 2;
    // This read must follow UpdateServerInfo, which refuses a body that is too short.
    pClient->SetDefEntryPointID(security::readLe16(lpBody + 4));
    const DWORD* v = pPeer->m_adwServerValues; // items 31, 32, 45, 46, 47
    // The arguments are not in storage order: the client gets items 31, 46, 32, 45 and 47.
    pClient->SetLastSessionInfo(v[0], v[3], v[1], v[2], v[4]);
    return 2;
}

void CTcJob::send_check_update()
{
    SetJobStep("检查最新版本");
    if (!CheckConnecting())
        return;
    CTcPeer* pPeer = GetTcPeer();
    tagSKEPTRANSACTION* pTalking = AllocStepTalking(pPeer, TCTALK_CHECKUPDATE, 3003, "检查最新版本");
    if (!pTalking)
        return;
    CTcClient* pClient = GetTcClient();
    BYTE* p = BodyAfter(pTalking, 0);
    security::writeLe16(p, pClient->GetClientType());
    security::writeLe16(p + 2, pClient->GetClientVer());
    security::writeLe16(p + 4, pClient->GetReleaseVer());
    security::writeLe32(p + 6, 7);
    // Three words and one double word: 2 + 2 + 2 + 4 bytes.
    pTalking->m_pReqMsg->m_dwPacker = 10;
    SendTalkingByPeer(pTalking, pPeer);
}

// Only checks that the answer is well formed; nothing from the image is kept. A malformed answer
// gives 0 without an abort here.
int CTcJob::recv_check_update(CTcPeer*, tagSKEPTRANSACTION* pTrans)
{
    tagSKEPMSG* pAns = pTrans->m_pAnsMsg;
    const BYTE* lpBody = pAns->m_pBuf + TC_ANS_HEAD;
    const DWORD cbBody = pAns->m_dwPacker;
    if (cbBody < 12)
        return 0;
    const DWORD cbImage = security::readLe32(lpBody + 8);
    // Compared by subtraction, which cannot wrap after the check for 12 bytes, whereas adding 12
    // to a huge length could. A body of 40 bytes allows an image of at most 28.
    if (cbImage > cbBody - 12)
        return 0;
    std::vector<BYTE> bytes(lpBody + 12, lpBody + 12 + cbImage);
    CPolymer image;
    if (cbImage && !image.Create(bytes.data(), cbImage, cbImage))
        return 0;
    return 2;
}

void CTcJob::send_get_inet_ip()
{
    CTcPeer* pPeer = GetTcPeer();
    tagSKEPTRANSACTION* pTalking = AllocStepTalking(pPeer, TCTALK_INETIP, 3004, "获取客户端位置信息");
    if (!pTalking)
        return;
    BodyAfter(pTalking, 0)[0] = 0;
    pTalking->m_pReqMsg->m_dwPacker = 1;
    SendTalkingByPeer(pTalking, pPeer);
}

// A missing peer or a short answer still counts as done, so an unknown address does not stop the
// login.
int CTcJob::recv_get_inet_ip(CTcPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    tagSKEPMSG* pAns = pTrans->m_pAnsMsg;
    if (!pPeer || pAns->m_dwPacker < 4)
        return 2;
    tagIPV6 address{};
    const BYTE* lpBody = pAns->m_pBuf + TC_ANS_HEAD;
    BYTE* p = reinterpret_cast<BYTE*>(&address);
    p[10] = p[11] = 0xFF;
    std::memcpy(p + 12, lpBody, 4);
    pPeer->UpdateInternetIpFromHost(address);
    return 2;
}
