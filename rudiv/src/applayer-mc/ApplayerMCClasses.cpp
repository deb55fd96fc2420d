/*
 * Registers "CT_INET" by pairing the Inet client class with the identity class that belongs to it.
 */
#include "rudiv/src/applayer-mc/ApplayerMCClasses.h"

#include "rudiv/src/RudivClassCatalog.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/applayer-mc/TAClientMC.h"

void RegisterApplayerMCClasses()
{
    RegisterRudivClientKind("CT_INET", RTCLASS(CTAClientMC), RTCLASS(CTAIdentityMC));
}
