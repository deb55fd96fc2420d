#pragma once
// The user's per-application folders (application support, caches, documents) under the XDG locations.

#include <QString>

namespace platform {

class UserFolders {
public:
    // Each answers an absolute path; the folder is not created here.
    static QString applicationSupportDirectory();
    static QString cachesDirectory();
    static QString documentsDirectory();

    // Tests put all three under one root of their own ("<root>/ApplicationSupport", "<root>/Caches",
    // "<root>/Documents"); an empty root restores the XDG folders.
    static void setRoot(const QString& root);
};

} // namespace platform
