#pragma once
// A file where a loader expects a module but that is no shared object at all, for tests of how a bad module file
// is reported.

#include <QFile>
#include <QString>

// False when the file could not be written.
inline bool writeGarbageModule(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("not a shared object\n") > 0;
}
