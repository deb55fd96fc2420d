#pragma once
// The RPC client kind ("CT_RPC"), its jobs and the X7 push jobs into the engine's class catalogue.

void RegisterApplayerRPCClasses();
