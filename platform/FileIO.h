#pragma once
// Whole-file reads and atomic whole-file writes.

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// The file's bytes; nullopt when it cannot be opened or read.
std::optional<QByteArray> readWholeFile(const QString& path);

// Writes the bytes to a temporary file beside the target, flushes it to the disk and renames it over the target, so
// a reader sees the old file or the new one, never half of it, also after a crash. Creates missing parent folders.
// Returns false on any failure (a full disk included), in which case the old file is left as it was.
bool writeFileAtomically(const QString& path, const QByteArray& bytes);

// As writeFileAtomically, for files only the user may read or write: the file is 0600 from its creation as a
// temporary on, and missing parent folders are created 0700.
bool writePrivateFileAtomically(const QString& path, const QByteArray& bytes);

// Creates the folder and any missing parents with mode 0700; folders that exist are left as they are.
bool makePrivateFolder(const QString& path);

} // namespace platform
