#pragma once
// Hands the engine jobs of this library to the engine's class catalogue; call before creating an engine.

void RegisterApplayerClasses();
