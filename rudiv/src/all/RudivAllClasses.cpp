#include "rudiv/src/all/RudivAllClasses.h"

#include "rudiv/src/applayer-5xh/Applayer5xhClasses.h"
#include "rudiv/src/applayer-mc/ApplayerMCClasses.h"
#include "rudiv/src/applayer/ApplayerClasses.h"

void RegisterAllRudivClasses()
{
    RegisterApplayerClasses();
    Register5xhClasses();
    RegisterApplayerMCClasses();
}
