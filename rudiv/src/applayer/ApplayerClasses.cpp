#include "rudiv/src/applayer/ApplayerClasses.h"

#include "rudiv/src/RudivClassCatalog.h"
#include "rudiv/src/applayer/TAJobTime.h"

void RegisterApplayerClasses()
{
    for (const CRTClass* pClass : {RTCLASS(CTAJob_Time), RTCLASS(CTAJob_Null)})
        RegisterRudivClass(pClass);
}
