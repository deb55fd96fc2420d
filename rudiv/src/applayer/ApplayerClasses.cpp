/*
 * Walks a fixed list of run-time class records and passes them one by one to RegisterRudivClass,
 * so that a single call makes the job classes named here known.
 */
#include "rudiv/src/applayer/ApplayerClasses.h"

#include "rudiv/src/RudivClassCatalog.h"
#include "rudiv/src/applayer/TAJobInet.h"
#include "rudiv/src/applayer/TAJobNamedCall.h"
#include "rudiv/src/applayer/TAJobOpenEx.h"
#include "rudiv/src/applayer/TAJobTFS.h"
#include "rudiv/src/applayer/TAJobTime.h"
#include "rudiv/src/applayer/TAJobVersion.h"

void RegisterApplayerClasses()
{
    // The list holds class records, so no job is constructed here. A new job class needs its own
    // entry.
    for (const CRTClass* pClass :
         {RTCLASS(CTAJob_Time), RTCLASS(CTAJob_Null), RTCLASS(CTAJob_InetTouch), RTCLASS(CTAJob_InetSSLShake),
          RTCLASS(CTAJob_InetTQL), RTCLASS(CTAJob_InetTJS), RTCLASS(CTAJob_IX), RTCLASS(CTAJob_CheckACC),
          RTCLASS(CTAJob_Redirect), RTCLASS(CTAJob_Version), RTCLASS(CTAJob_TFSDelete),
          RTCLASS(CTAJob_TFSDownLoad), RTCLASS(CTAJob_TFSDownLoadEx), RTCLASS(CTAJob_TFSUpLoadEx),
          RTCLASS(CTAJob_TFSUpLoad), RTCLASS(CTAJob_OpenEx), RTCLASS(CTAJob_OpenRPCEx)})
        RegisterRudivClass(pClass);
}
