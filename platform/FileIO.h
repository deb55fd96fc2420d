#pragma once
// Whole-file reads and atomic whole-file writes. Every file this half writes is the user's alone (0600) and every
// folder it makes too (0700): they hold account data, settings and keys.

#include "rorezavo/sidefile.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace platform {

// Opens the file (named by the QFile) through the runtime's one open of the user's files: never waiting, and only
// a regular file (a pipe, a device or a folder in its place is refused and left where it is). ReadOnly, or
// WriteOnly | Append (created 0600 when missing). False, with the reason in error when given and errno telling why
// (CLIB_ENOTREGULAR for a pipe or a device), when it is not open.
bool openUserFile(QFile& file, QIODevice::OpenMode mode, QString* error = nullptr);

// The file's bytes, opened as above; nullopt (and the reason in error when given, errno as above when it could not
// be opened) when it cannot be opened or read.
std::optional<QByteArray> readWholeFile(const QString& path, QString* error = nullptr);

// The reason for an errno value of the runtime's file calls, as a user reads it.
QString fileErrorText(int error);

// Writes the bytes to a temporary file beside the target, flushes it to the disk and renames it over the target, so
// a reader sees the old file or the new one, never half of it, also after a crash. The file is 0600 from its
// creation as a temporary on; missing parent folders are created 0700. Returns false on any failure (a full disk
// included), in which case the old file is left as it was and error, when given, is the errno value of the cause.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, int* error = nullptr);

// A replacement made as writeFileAtomically makes one, in two steps, so that its writer can look at the file once
// more between the flush and the rename: write() puts the bytes in a side file beside the file and flushes them to
// the disk, commit() gives them the file's name. Destroyed without a commit, it leaves the file as it was and
// removes the side file. Each false answer leaves the errno value of the cause in error().
class FileReplacement {
public:
    explicit FileReplacement(const QString& path);
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    bool write(const QByteArray& bytes);
    bool commit();
    int error() const { return m_error; }
    // The stamp of the file as written, for its writer to tell its own write from a later one: once committed, the
    // file's own while it is still the bytes written, the rename's change of its status time aside; else the one
    // taken before the rename, from which whatever landed in the file since differs.
    const tagFileStamp& stamp() const { return m_stamp; }

private:
    bool fail();

    QString m_path;
    CSideFile m_side;
    tagFileStamp m_stamp;
    int m_error = 0;
};

// For tests: called with the file's path once a replacement's bytes are flushed, before write() returns (and once
// replaceFileKeepingAside's are, before it looks at the file again), as a slow disk holds a flush; none when empty.
void setAfterReplacementFlush(std::function<void(const QString& path)> hook);
// For tests: called with the file's path as readWholeFile begins, as another program writing the file at the moment
// it is read; none when empty.
void setBeforeFileRead(std::function<void(const QString& path)> hook);

// Creates the folder and any missing parents with mode 0700; the folder itself, when it exists already and is the
// user's, loses the rights of others (parents that exist are left as they are).
bool makePrivateFolder(const QString& path);

// Moves a file that cannot be read as what it should hold out of the way, to "<path>.unreadable-<yyyyMMddHHmmss>"
// (another suffix when that name is taken), so that it can be replaced while its bytes stay for the user. The new
// path, or empty when it could not be moved.
QString setFileAside(const QString& path);

// Replaces a file that cannot be read as what it should hold with the bytes, its own bytes kept for the user under
// "<path>.unreadable-<yyyyMMddHHmmss>" as setFileAside names them: at every moment, also after a crash, the path
// holds the old file or the new one, whole, and the new bytes are written before anything is set aside. The file
// replaced is the one read (read, its stamp): one another program changed since, also while the new bytes were
// flushed, is left as that program made it (EAGAIN). The path to tell the user the old bytes are kept under, and
// written the stamp of the file as written (as FileReplacement::stamp() gives it); empty when the file was not
// replaced (a change, a full disk, no name free, anything but a regular file in its place), the file then being as
// it was with nothing set aside, and error, when given, the errno value of the cause. Once the user was told of the
// path, keptAsideTold(path) gives the bytes that name: until then they are marked untold (clibReplaceKeepingAside).
QString replaceFileKeepingAside(const QString& path, const QByteArray& bytes, const tagFileStamp& read,
                                tagFileStamp* written, int* error = nullptr);
// The old bytes of replacements keeping aside that a kill cut short before their user was told, under the paths to
// tell (clibSettleKeptAside): each is answered at every look until keptAsideTold is called with it.
QStringList settleKeptAside(const QString& path);
// After the user was told of kept bytes under the path: they take it (clibKeptAsideTold). The path they have after.
QString keptAsideTold(const QString& aside);

// The one text a user reads when something of theirs could not be saved, from the errno value of the cause:
// "磁盘已满, <what>未能保存" for a full disk, else "<what>未能保存: <the system's reason>".
QString saveFailureText(const QString& what, int error);

} // namespace platform
