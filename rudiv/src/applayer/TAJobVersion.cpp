/*
 * Sends the fixed requests through one shared start: OnJobStart allocates a request under the
 * subclass's number, lets BuildBody write the body in place, records the returned length and sends
 * the transaction. Version and Patch write a body; Download and Publish keep the base's empty one.
 */
#include "rudiv/src/applayer/TAJobVersion.h"

#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/TAPeer.h"
#include "rudiv/src/applayer/InetRequest.h"

#include <cstring>

using namespace inetjob;

IMPLEMENT_RTCLASS_ABSTRACT(CTAFixedRequestJob, CTABinaryJob)

void CTAFixedRequestJob::OnJobStart(bool)
{
    tagREQUEST request;
    if (!AllocRequest(*this, RequestNumber(), SPREADBUF_SMALL, 0, 0, request))
        return;
    request.SetBodyLength(BuildBody(request.lpBody, request.nRoom));
    SendTransactionByPeer(request.pTrans, request.pPeer);
}

#define QH_FIXED_JOB_LIFETIME(class_name)                                                                        \
    IMPLEMENT_RTCLASS(class_name, CTAFixedRequestJob)                                                              \
    class_name::class_name() { Log(LOG_LV_DEBUG, #class_name "()"); }                                              \
    class_name::~class_name() { Log(LOG_LV_DEBUG, "~" #class_name "()"); }

QH_FIXED_JOB_LIFETIME(CTAJob_Version)
QH_FIXED_JOB_LIFETIME(CTAJob_Patch)
QH_FIXED_JOB_LIFETIME(CTAJob_Download)
QH_FIXED_JOB_LIFETIME(CTAJob_Publish)

unsigned CTAJob_Version::BuildBody(unsigned char* lpBody, unsigned nRoom)
{
    CTAIdentity* pIdentity = IdentityOf(*this);
    // With too little room the length is 0, and OnJobStart still sends the request, without a
    // body.
    if (nRoom < kBodyLength)
        return 0;
    memset(lpBody, 0, kBodyLength);
    const char* lpszBuild = pIdentity ? pIdentity->GetBuildName() : "";
    // At most 15 bytes go into the zeroed 16-byte field, so a longer name is cut and a zero still
    // ends it.
    memcpy(lpBody, lpszBuild, strnlen(lpszBuild, 15));
    const uint16_t wType = pIdentity ? pIdentity->GetClientType() : 0;
    const uint32_t dwVersion = pIdentity ? pIdentity->GetClientVer() : 0;
    // Low byte first whatever the host's order: type 0x0102 puts 02 at offset 16 and 01 at 17.
    for (unsigned i = 0; i < 2; ++i)
        lpBody[16 + i] = static_cast<unsigned char>(wType >> (8 * i));
    for (unsigned i = 0; i < 4; ++i)
        lpBody[18 + i] = static_cast<unsigned char>(dwVersion >> (8 * i));
    return kBodyLength;
}

unsigned CTAJob_Patch::BuildBody(unsigned char* lpBody, unsigned nRoom)
{
    constexpr unsigned kPatchBody = 42;
    if (nRoom < kPatchBody)
        return 0;
    memset(lpBody, 0, kPatchBody);
    return kPatchBody;
}
