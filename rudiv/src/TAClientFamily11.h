#pragma once
// What the family-11 client kinds (Inet and RPC) share: the loader probe (9900) in both of its forms, and the
// one-byte requests they use as keep-alive and logout.

#include "rorezavo/netaddr.h"

#include <cstdint>

class CTAIdentity;
class CTAPeer;
struct tagSKEPMSG;
struct tagSKEPTRANSACTION;
struct tagTAOPTIONALPEER;

namespace family11 {

constexpr unsigned kLoaderBody = 30;
constexpr unsigned short kLoaderReq = 9900;
constexpr unsigned short kLogoutReq = 9906;

// The identity fields a loader body carries, taken together; all zero without an identity.
struct tagLOADERID
{
    uint16_t wEntryPointID = 0;
    uint16_t wClientType = 0;
    uint32_t dwClientVer = 0;
};
tagLOADERID LoaderIdOf(const CTAIdentity* pIdentity);

// The 30-byte loader body: entry point, local address and MAC, client type and version.
void WriteLoaderBody(const tagLOADERID& id, unsigned char* lpBody, const tagIPV6& addr, const tagMAC& mac);
// The host finder's probe into the buffer and its answer (at least 25 bytes) into its find info.
bool LoaderRequestMT(const tagLOADERID& id, const tagIPV6& addr, const tagMAC& mac, unsigned char* lpBuffer,
                     unsigned int nSize, unsigned short& wReqNo, unsigned short& wLength);
bool LoaderResponseMT(const unsigned char* lpBody, unsigned int nLength, void* pFindInfo);
// The connect job's probe on a candidate peer and its answer (at least 9 bytes, else 10013) into the record.
tagSKEPTRANSACTION* LoaderRequestAS(const tagLOADERID& id, CTAPeer* pPeer, unsigned short wCallerValue);
void LoaderResponseAS(CTAPeer* pPeer, tagSKEPMSG* pMsg, tagTAOPTIONALPEER* pRecord);
// A request with a body of one zero byte; null without a peer or room.
tagSKEPTRANSACTION* OneByteRequest(CTAPeer* pPeer, unsigned short wCallerValue, unsigned short wReqNo);

} // namespace family11
