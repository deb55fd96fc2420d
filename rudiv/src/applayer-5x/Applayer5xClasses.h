#pragma once
// Hands the trading client kind "CT_5X" and its trading-protocol jobs to the engine's class catalogue; call before
// creating an engine.

void Register5xClasses();
