/*
 * Turns a set of host attributes into engine clients and hands them out by load or in turn.
 * SetRPCClient makes a client per connection slot, each bound to a one-host cluster that the
 * channel owns in m_clusters, while SetINetClient makes a single client on a cluster of the
 * engine. Both fill m_clients, which the other methods walk without taking a lock here, so filling
 * or releasing must not overlap with them.
 */
#include "rudiv/src/TAChannel.h"

#include "rorezavo/valuestr.h"
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TAClient.h"
#include "rudiv/src/TAIdentity.h"

#include <cstdlib>
#include <string>

namespace {

// The attribute's text, or null when it is not given.
const char* Attr(const RudivAttributes& host, const char* lpszName)
{
    // The pointer is into the map entry, so it lasts only while that entry does; an attribute
    // given as empty text returns an empty string, not null.
    auto found = host.find(lpszName);
    return found == host.end() ? nullptr : found->second.c_str();
}

uint32_t Number(const RudivAttributes& host, const char* lpszName, uint32_t nDefault)
{
    const char* lpszText = Attr(host, lpszName);
    // The default applies only when the attribute is absent. Text that does not start with a
    // number gives 0, and "12ab" gives 12.
    return lpszText ? static_cast<uint32_t>(strtoul(lpszText, nullptr, 10)) : nDefault;
}

void ApplyCommonIdentity(CTAIdentity* pIdentity, const RudivAttributes& host)
{
    if (const char* lpszText = Attr(host, "Device"))
        pIdentity->SetDevice(lpszText);
    if (const char* lpszText = Attr(host, "BuildName"))
        pIdentity->SetBuildName(lpszText);
    const char* lpszVersion = Attr(host, "ClientVer");
    pIdentity->SetClientVer(VersionString2Dword(lpszVersion ? lpszVersion : CTAChannel::kStrClientDefVer));
}

} // namespace

CTAChannel::CTAChannel(CRIZaduze* pEngine, int64_t tNow) : m_pEngine(pEngine), m_tLastCheck(tNow)
{
}

CTAChannel::~CTAChannel()
{
    Release();
}

CTACluster* CTAChannel::FindCluster(const RudivAttributes& host)
{
    // A missing ClusterID looks for 0; an id that is not found falls back to the first cluster
    // instead of failing.
    CTACluster* pCluster = m_pEngine->SearchCluster(Number(host, "ClusterID", 0));
    return pCluster ? pCluster : m_pEngine->GetFirstCluster();
}

void CTAChannel::SetRPCClient(const RudivAttributes& host)
{
    CTACluster* pCluster = FindCluster(host);
    if (!pCluster)
        return;
    CTAClient* pFirst = m_pEngine->CreateClient(m_pEngine->GetClientRTClass("CT_RPC"));
    if (!pFirst || !pFirst->m_pIdentity) {
        if (pFirst)
            pFirst->ToIClient()->Release();
        return;
    }
    // pFirst is both the first client and the pattern for the rest, so its identity and settings
    // are completed before the loop.
    CTAIdentity* pIdentity = pFirst->m_pIdentity;
    ApplyCommonIdentity(pIdentity, host);
    if (const char* lpszText = Attr(host, "Username"))
        pIdentity->SetLoginID(lpszText);
    if (const char* lpszText = Attr(host, "Password"))
        pIdentity->SetLoginPass(lpszText);
    pIdentity->SetClientType(knRpcClientType);
    const char* lpszDomain = Attr(host, "Domain");
    pFirst->SetChannelSettings(Number(host, "ServerID", 0), lpszDomain ? lpszDomain : "Intranet",
                               static_cast<uint8_t>(Number(host, "FromExtern", 1)),
                               static_cast<uint8_t>(Number(host, "Partition", 0)),
                               static_cast<uint8_t>(Number(host, "MSFlag", 0)));
    const uint32_t nMode = Number(host, "BalanceMode", 0);
    m_nBalanceMode = nMode == 1 ? kLeastLoaded : kRoundRobin;
    bool bFirstUsed = false;
    for (const CTAHost& slot : pCluster->Hosts) {
        // Two hosts with nCN 2 and 3 give two clusters and up to five clients, pFirst being the
        // first. pSingle stays valid while m_clusters grows, because only the unique_ptr moves,
        // not the cluster.
        tagRUDIVCLUSTER single;
        single.Hosts.push_back(slot);
        m_clusters.push_back(std::make_unique<CTACluster>(single));
        CTACluster* pSingle = m_clusters.back().get();
        for (uint32_t n = 0; n < slot.nCN; ++n) {
            CTAClient* pClient = pFirst;
            if (bFirstUsed) {
                pClient = m_pEngine->CreateClient(pFirst);
                if (!pClient)
                    continue; // a slot that cannot have its client is skipped
                pClient->CopyChannelSettings(pFirst);
            }
            bFirstUsed = true;
            pClient->SetCluster(pSingle);
            m_clients.push_back(pClient);
        }
    }
    // With no host, or nCN 0 on each, pFirst never entered m_clients, so the channel's Release
    // would not reach it.
    if (!bFirstUsed)
        pFirst->ToIClient()->Release();
    m_nKind = kKindRPC;
}

void CTAChannel::SetINetClient(const RudivAttributes& host)
{
    CTACluster* pCluster = FindCluster(host);
    if (!pCluster)
        return;
    CTAClient* pClient = m_pEngine->CreateClient(m_pEngine->GetClientRTClass("CT_INET"));
    if (!pClient || !pClient->m_pIdentity) {
        if (pClient)
            pClient->ToIClient()->Release();
        return;
    }
    CTAIdentity* pIdentity = pClient->m_pIdentity;
    ApplyCommonIdentity(pIdentity, host);
    pIdentity->SetClientType(static_cast<uint16_t>(Number(host, "ClientType", knClientDefType)));
    pIdentity->SetEntryPointID(static_cast<uint16_t>(Number(host, "EntryPointID", 0)));
    pIdentity->SetPersistentFlag(static_cast<uint8_t>(Number(host, "PersistentFlag", 0)));
    // The default is the identity's present value, so a missing attribute leaves it unchanged.
    pIdentity->SetEncryptLv(static_cast<uint8_t>(Number(host, "EncryptLv", pIdentity->GetEncryptLv())));
    pIdentity->SetIdealPKIType(static_cast<uint8_t>(Number(host, "IdealPKIType", pIdentity->GetIdealPKIType())));
    const char* lpszWeak = Attr(host, "WeakAlgoRirm");
    pIdentity->SetWeakAlgoRirm(lpszWeak && std::string(lpszWeak) == "YES");
    const char* lpszOEM = Attr(host, "OEMName");
    pIdentity->SetOEMName(lpszOEM ? lpszOEM : kStrClientDefOEM);
    // The later key wins: with both LoginID and AID given, AID stays, and below PSWD likewise
    // replaces LoginPass.
    for (const char* lpszKey : {"LoginID", "AID"})
        if (const char* lpszText = Attr(host, lpszKey))
            pIdentity->SetLoginID(lpszText);
    for (const char* lpszKey : {"LoginPass", "PSWD"})
        if (const char* lpszText = Attr(host, lpszKey))
            pIdentity->SetLoginPass(lpszText);
    auto text = [&host](const char* lpszName) {
        const char* lpszText = Attr(host, lpszName);
        return lpszText ? lpszText : "";
    };
    pClient->SetAccountTexts(text("BTYPE"), text("ATYPE"), text("SID"), text("RYYB"), text("LYYB"));
    if (const char* lpszUID = Attr(host, "UID"))
        pClient->ToIClient()->Set("UID", lpszUID);
    pClient->SetCluster(pCluster);
    m_clients.push_back(pClient);
    m_nKind = kKindINet;
}

void CTAChannel::Start()
{
    for (CTAClient* pClient : m_clients)
        pClient->AutoStart();
}

void CTAChannel::Shutdown()
{
    for (CTAClient* pClient : m_clients)
        pClient->Shutdown();
}

void CTAChannel::CheckClient(int64_t tNow, uint32_t nInterval)
{
    // With a last check at 1000 and an interval of 500, a call at 1499 returns and one at 1500
    // goes on. If several threads pass the time test with the same last value, the exchange lets
    // one through to run the round.
    int64_t tLast = m_tLastCheck.load();
    if (tNow < tLast + static_cast<int64_t>(nInterval) || !m_tLastCheck.compare_exchange_strong(tLast, tNow))
        return;
    for (CTAClient* pClient : m_clients)
        pClient->IsReady();
}

CTAClient* CTAChannel::QueryClient()
{
    if (m_clients.empty())
        return nullptr;
    if (m_nBalanceMode == kLeastLoaded) {
        CTAClient* pKept = nullptr;
        int nKept = 0;
        for (CTAClient* pClient : m_clients) {
            if (!pClient->IsReady())
                continue;
            const int nLoad = pClient->GetLoadFigure();
            if (nLoad == 0)
                return pClient;
            // The comparison is strict, so on a tie the earlier client is kept: loads 5, 3, 3 give
            // the second.
            if (!pKept || nLoad < nKept) {
                pKept = pClient;
                nKept = nLoad;
            }
        }
        return pKept;
    }
    if (m_nBalanceMode != kRoundRobin)
        return nullptr;
    const int32_t n = m_nCounter.fetch_add(1) + 1;
    const size_t nCount = m_clients.size();
    // k lies between 1 and nCount, and the last ready client among the first k is returned. With
    // three clients and n = 4, k is 2: the second client if ready, otherwise the first, and null
    // when neither is.
    const size_t k = static_cast<size_t>(static_cast<uint32_t>(n) % nCount) + 1;
    CTAClient* pFound = nullptr;
    for (size_t i = 0; i < k; ++i)
        if (m_clients[i]->IsReady())
            pFound = m_clients[i];
    return pFound;
}

void CTAChannel::Release()
{
    for (CTAClient* pClient : m_clients) {
        // The connection refers to its client: without the link the client can go back to its pool.
        pClient->BindPeer(nullptr, &pClient->m_propertyLock);
        pClient->ToIClient()->Release();
    }
    // Clients were given raw pointers to clusters held in m_clusters, so the clusters go only
    // after the clients have been released.
    m_clients.clear();
    m_clusters.clear();
}
