#pragma once
// Hands the HTTP-carried client kind "CT_5XH" and its jobs to the engine's class catalogue; call before creating
// an engine.

void Register5xhClasses();
