/*
 * Hands the classes of five application layers to the engine's catalogue by calling each layer's
 * own registration function in turn.
 */
#include "rudiv/src/all/RudivAllClasses.h"

#include "rudiv/src/applayer-5x/Applayer5xClasses.h"
#include "rudiv/src/applayer-5xh/Applayer5xhClasses.h"
#include "rudiv/src/applayer-mc/ApplayerMCClasses.h"
#include "rudiv/src/applayer-rpc/ApplayerRPCClasses.h"
#include "rudiv/src/applayer/ApplayerClasses.h"

void RegisterAllRudivClasses()
{
    RegisterApplayerClasses();
    Register5xClasses();
    Register5xhClasses();
    RegisterApplayerMCClasses();
    RegisterApplayerRPCClasses();
}
