#pragma once
// The engine's host finder: a site finder whose probe is the client kind's own loader request, sent as one bare
// frame of the client's packet family over a blocking socket, and whose answer the client kind judges. The probes
// run on the finder's threads, each with its own buffer; they read the client's settings without locks and hold
// a reference on the client until the finder is gone.

#include "skepsock/sitefinder.h"

#include <cstddef>
#include <vector>

class CRIZaduze;
class CTAClient;
class CTACluster;

class CTAHostFinder : public CSiteFinder
{
public:
    static constexpr int kProbeBuffer = 16384;

    CTAHostFinder();
    ~CTAHostFinder() override;

    // The engine's proxy hops, then one site per listed host of the cluster, in order (site i is host
    // hostIndices[i]), with the tunnel mode the engine gives for host and cluster.
    void InitializeFinder(CRIZaduze* pEngine, CTAClient* pClient, const CTACluster& cluster,
                          const std::vector<size_t>& hostIndices);
    // Good answers the search waits for out of n sites.
    static int WantAckNum(int nSites);
    int GetWantAckNum() override { return WantAckNum(m_nSiteNum); }
    // A probe answer of the family (its frame's nFrame bytes at the front of the kProbeBuffer-byte buffer) made
    // plain behind header and options, where its nRaw body bytes then start (nBodyAt). False when its header does
    // not read, it is encrypted or compressed other than by zlib, or its raw length does not fit the buffer; a zlib
    // body that does not inflate stays as it came.
    static bool ReadProbeAnswer(int nFamily, unsigned char* lpBuffer, unsigned int nFrame, unsigned int& nBodyAt,
                                unsigned int& nRaw);

protected:
    void DeleteSelf() override { delete this; }
    bool DoDetectSiteFactor(const tagIPV6& localAddr, const tagMAC& localMac, tagFINDINFO* pInfo) override;
    DWORD DoCalcSiteWeight(const tagSITEADDR* pSite, const tagFINDINFO* pInfo) override;
    int SendReq(tagSOCKETINFO* pSocket, const BYTE* lpData, int nLength, DWORD& nError) override;
    // Exactly one frame of the client's family; -1 (21019 unless the read set another code) when it does not
    // come whole or does not fit the buffer.
    int RecvAns(tagSOCKETINFO* pSocket, BYTE* lpBuffer, int nCapacity, DWORD& nError) override;

private:
    CRIZaduze* m_pEngine = nullptr;
    CTAClient* m_pClient = nullptr; // one reference
};
