#pragma once
// The network module, loaded at the first real use of the network (a connection, a host name to look up, an HTTP
// get): beside the program (as installed), else where the build put it. When it is missing or does not load, every
// such use fails with networkModuleError() as its reason; nothing crashes. The outcome is kept for the process.
// Any thread.

#include "client/protocol/NetworkModule.h"

#include <QString>
#include <QStringList>

// The module, loading it on the first call; null when it could not be loaded.
NetworkModule* networkModule();
// Why the module could not be loaded (empty while it loaded or was not asked for).
QString networkModuleError();

// The files tried, in order, for the module (tests point it elsewhere). Setting them forgets the last outcome, so
// that the next networkModule() tries again; a module once loaded stays in the process.
QStringList networkModuleFiles();
void setNetworkModuleFiles(const QStringList& files);
