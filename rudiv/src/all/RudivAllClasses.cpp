#include "rudiv/src/all/RudivAllClasses.h"

#include "rudiv/src/applayer/ApplayerClasses.h"

void RegisterAllRudivClasses()
{
    RegisterApplayerClasses();
}
