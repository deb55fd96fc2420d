#pragma once
// The web engine module, loaded when the first page is shown: beside the program (as installed), else where the
// build put it. A module that is missing or does not load leaves the pages without an engine; they then show
// engineMissingText() in place of the page. The outcome is kept for the process. Main thread only.

#include <QString>
#include <QStringList>

class KivWebEngine;

namespace kivweb {

// Before the application object is made: the engine, loaded later, draws through OpenGL contexts shared with the
// windows', which Qt sets up only when asked before the application starts (without it the engine fails).
void prepareApplication();

// The engine, loading it on the first call; null when the module could not be loaded.
KivWebEngine* engine();
// Why the engine could not be loaded (empty while it loaded or was not asked for).
QString engineError();
// What a page shows in its place when there is no engine.
QString engineMissingText();

// The files tried, in order, for the module (tests point it elsewhere). Setting them forgets the last outcome, so
// that the next engine() tries again; a module once loaded stays in the process.
QStringList engineModuleFiles();
void setEngineModuleFiles(const QStringList& files);

} // namespace kivweb
