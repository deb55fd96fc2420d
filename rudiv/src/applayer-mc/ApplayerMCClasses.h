#pragma once
// The Inet client kind ("CT_INET") into the engine's class catalogue.

void RegisterApplayerMCClasses();
