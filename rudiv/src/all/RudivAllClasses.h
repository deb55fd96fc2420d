#pragma once
// Every application layer's classes into the engine's class catalogue, once; whoever assembles an engine (the
// session manager, tests) calls this before creating it.

void RegisterAllRudivClasses();
