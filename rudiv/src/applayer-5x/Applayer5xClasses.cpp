/*
 * Registers the client kind "CT_5X" with its client and identity classes, then hands the layer's
 * six job classes to the class catalogue one by one.
 */
#include "rudiv/src/applayer-5x/Applayer5xClasses.h"

#include "rudiv/src/RudivClassCatalog.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/applayer-5x/TAClient5X.h"
#include "rudiv/src/applayer-5x/TAJobZA50.h"

void Register5xClasses()
{
    RegisterRudivClientKind("CT_5X", RTCLASS(CTAClient5X), RTCLASS(CTAIdentity5X));
    for (const CRTClass* pClass :
         {RTCLASS(CTAJob_ZA50_Login), RTCLASS(CTAJob_ZA50_RawCall), RTCLASS(CTAJob_ZA50_SimpCall),
          RTCLASS(CTAJob_ZA50_FuncCall), RTCLASS(CTAJob_ZA50_Login_ZEDIR), RTCLASS(CTAJob_ZA50_ZEDIR)})
        RegisterRudivClass(pClass);
}
