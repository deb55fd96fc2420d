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

    // The XDG folders are named by environment variables whose bytes become a QString as UTF-8: bytes that are not
    // UTF-8 (a folder named in GBK) would turn into replacement characters and name another folder beside the
    // user's. The first variable behind the application-support or caches folder that cannot be read exactly, as
    // "NAME=value" with every byte beyond ASCII written \xHH; empty when both are named exactly (or a root is set).
    static QString inexactFolderName();

    // Tests put all three under one root of their own ("<root>/ApplicationSupport", "<root>/Caches",
    // "<root>/Documents"); an empty root restores the XDG folders.
    static void setRoot(const QString& root);
};

} // namespace platform
