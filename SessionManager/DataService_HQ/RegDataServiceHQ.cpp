/*
 * Hands the reflection records of the quote-side services to the core's data model, one after
 * another; without a core or a data model it returns and registers nothing.
 */
#include "SessionManager/DataService_HQ/RegDataServiceHQ.h"

#include "SessionManager/DataService_HQ/CHQDataService.h"
#include "SessionManager/HQDataMaintain/CExchangeRateSvc.h"
#include "SessionManager/HQDataMaintain/CHQDataMaintainSvr.h"
#include "SessionManager/HQDataMaintain/CHQFileSvc.h"
#include "SessionManager/ProtocolSZSDK2KIV/CProtocolSZSDK2KIVSrc.h"

void RegDataServiceHQ(kiv::mobile::IAppCore* pCore)
{
    kiv::mobile::IDataModel* pModel = pCore ? pCore->GetDataModel() : nullptr;
    if (!pModel)
        return;
    // Not static: the ReflexClass() calls run on every call, after the model is known to exist.
    kiv::mobile::tagReflexClass* const classes[] = {
        CHQDataService::ReflexClass(),
        CHQDataMaintainSvr::ReflexClass(),
        CExchangeRateSvc::ReflexClass(),
        CHQFileSvc::ReflexClass(),
        CProtocolSZSDK2KIVSrc::ReflexClass(),
    };
    for (kiv::mobile::tagReflexClass* pClass : classes)
        pModel->RegDataService(pClass);
}
