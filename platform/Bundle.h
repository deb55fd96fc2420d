#pragma once
// Look-up of the files that come with the application (the repository's resources/ folder).

#include <QString>
#include <QStringList>

namespace platform {

class Bundle {
public:
    // The folder resources are looked up in: the one set with setResourceRoot, else "resources" beside the
    // executable, else the source tree's resources folder.
    static QString resourceRoot();

    // Tests point the look-up at a folder of their own; an empty root restores the default.
    static void setResourceRoot(const QString& root);

    // Path of the resource "<name>.<type>" (or "<name>" for an empty type); empty when there is no such file.
    // Names that would leave the resource folder are refused.
    static QString pathForResource(const QString& name, const QString& type);

    // Where a module loaded at run time is looked for, in order: beside the executable (as installed), then where
    // the build made it (tests and tools run from the build tree).
    static QStringList moduleFiles(const QString& fileName, const QString& builtFile);
};

} // namespace platform
