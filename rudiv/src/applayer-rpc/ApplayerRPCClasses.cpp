/*
 * Enters the RPC jobs and the X7 push jobs in the class catalogue one by one, then ties "CT_RPC"
 * to its client and identity classes. A new job class has to be added to the list.
 */
#include "rudiv/src/applayer-rpc/ApplayerRPCClasses.h"

#include "rudiv/src/RudivClassCatalog.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/applayer-rpc/PushParseX7.h"
#include "rudiv/src/applayer-rpc/TAClientRPC.h"
#include "rudiv/src/applayer-rpc/TAJobRPC.h"

void RegisterApplayerRPCClasses()
{
    for (const CRTClass* pClass :
         {RTCLASS(CTAJob_RPCTouch), RTCLASS(CTAJob_RPCSessionKey), RTCLASS(CTAJob_RPCLogin),
          RTCLASS(CTAJob_RPCInvoke), RTCLASS(CTAJob_PushingX7ByRoute), RTCLASS(CTAJob_PushingX7ByRoam),
          RTCLASS(CTAJob_PushingX7ByChain)})
        RegisterRudivClass(pClass);
    RegisterRudivClientKind("CT_RPC", RTCLASS(CTAClientRPC), RTCLASS(CTAIdentityRPC));
}
