/*
 * Ties the client kind to its client and identity classes in one call, then adds the four job
 * classes to the catalogue one at a time.
 */
#include "rudiv/src/applayer-5xh/Applayer5xhClasses.h"

#include "rudiv/src/RudivClassCatalog.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/applayer-5xh/TAClient5XH.h"
#include "rudiv/src/applayer-5xh/TAJob5XH.h"

void Register5xhClasses()
{
    RegisterRudivClientKind("CT_5XH", RTCLASS(CTAClient5XH), RTCLASS(CTAIdentity5XH));
    for (const CRTClass* pClass : {RTCLASS(CTAJob_5xhSSLTouch), RTCLASS(CTAJob_5xhSSLShake), RTCLASS(CTAJob_5xHttp),
                                   RTCLASS(CTAJob_5xhKeepAlive)})
        RegisterRudivClass(pClass);
}
