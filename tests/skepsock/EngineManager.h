#pragma once
// A resource manager set up as the transaction engine sets up its own: 64 KiB spread buffers, scales 0 and
// 10,000, the spread pools made.

#include "clibmisc/rsmanager.h"

inline bool InitEngineManager(CSysRSManager& manager)
{
    manager.SetSpreadBufSize(65536);
    manager.SetSpreadBufScales(0, 10000);
    return manager.InitializeDaemon();
}
