/*
 * Gives Qt callers the runtime's clib file operations, encoding paths to the file system's bytes
 * on the way in and decoding them on the way out. Reading goes through openUserFile; plain
 * replacement goes through FileReplacement, where write prepares and flushes the new bytes and
 * commit puts them in place. Two process-wide hooks can step in, one before a file is read and one
 * between flush and commit. Failures come back as errno values or as texts made from them.
 */
#include "platform/FileIO.h"

#include "rorezavo/filestamp.h"
#include "rorezavo/sidefile.h"
#include "rorezavo/userfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

QString fileErrorText(int error)
{
    if (error == CLIB_ENOTREGULAR)
        return QStringLiteral("不是普通文件");
    // An error of 0 would be described as success, so an unknown cause is told as an input/output
    // error.
    return QString::fromLocal8Bit(std::strerror(error ? error : EIO));
}

bool openUserFile(QFile& file, QIODevice::OpenMode mode, QString* error)
{
    const bool append = mode & QIODevice::Append;
    const int flags = (mode & QIODevice::WriteOnly) ? (O_WRONLY | O_CREAT | (append ? O_APPEND : 0)) : O_RDONLY;
    const int fd = clibOpenUserFile(QFile::encodeName(file.fileName()).constData(), flags, CLIB_FILE_MODE);
    if (fd < 0) {
        // Saved at once, because building the message may itself change errno.
        const int cause = errno;
        if (error)
            *error = fileErrorText(cause);
        errno = cause; // callers tell a pipe from a missing file by it
        return false;
    }
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        if (error)
            *error = file.errorString();
        // QFile did not take the descriptor over, so it must be closed here; after a successful
        // open AutoCloseHandle leaves that to the file.
        close(fd);
        return false;
    }
    return true;
}

namespace {

std::function<void(const QString&)>& beforeFileRead()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

} // namespace

void setBeforeFileRead(std::function<void(const QString& path)> hook)
{
    beforeFileRead() = std::move(hook);
}

std::optional<QByteArray> readWholeFile(const QString& path, QString* error)
{
    if (const auto& hook = beforeFileRead())
        hook(path);
    QFile file(path);
    if (!openUserFile(file, QIODevice::ReadOnly, error))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    // readAll returns what it got before an error, so without this check a partial read would pass
    // for the whole file.
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    return bytes;
}

namespace {

std::function<void(const QString&)>& afterReplacementFlush()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

// The runtime's hook is a plain function pointer and cannot carry captured state, so this adapter
// fetches the stored function.
void afterKeepingAsideFlush(const char* path)
{
    if (const auto& hook = afterReplacementFlush())
        hook(QFile::decodeName(path));
}

} // namespace

void setAfterReplacementFlush(std::function<void(const QString& path)> hook)
{
    // Must come before the move below, which would leave hook unfit for the test.
    g_clibSideFileHooks.AfterKeepingAsideFlush = hook ? afterKeepingAsideFlush : nullptr;
    afterReplacementFlush() = std::move(hook);
}

// The path is made absolute once, so a change of working directory between write and commit does
// not redirect the replacement.
FileReplacement::FileReplacement(const QString& path) : m_path(QFileInfo(path).absoluteFilePath()) {}

bool FileReplacement::fail()
{
    // Taken before Abort, whose own calls may overwrite errno.
    m_error = errno ? errno : EIO;
    m_side.Abort();
    return false;
}

// Both halves replace files the one way the runtime does: side file, flush, rename, folder flush.
bool FileReplacement::write(const QByteArray& bytes)
{
    m_error = 0;
    // Cleared so that a step failing without setting errno is reported as EIO and not with a stale
    // code.
    errno = 0;
    // The chain stops at the first failure, so fail sees the errno of that step.
    if (!makePrivateFolder(QFileInfo(m_path).absolutePath()) || !m_side.Open(QFile::encodeName(m_path).constData()) ||
        !m_side.Write(bytes.constData(), size_t(bytes.size())) || !m_side.Flush())
        return fail();
    if (const auto& hook = afterReplacementFlush())
        hook(m_path);
    return true;
}

bool FileReplacement::commit()
{
    errno = 0;
    // If Commit fails, m_stamp keeps this flushed stamp; on success the written one replaces it.
    m_stamp = m_side.FlushedStamp();
    if (!m_side.Commit())
        return fail();
    m_stamp = m_side.WrittenStamp();
    return true;
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, int* error)
{
    FileReplacement replacement(path);
    const bool written = replacement.write(bytes) && replacement.commit();
    if (error)
        *error = replacement.error();
    return written;
}

bool makePrivateFolder(const QString& path)
{
    return clibMakePrivateFolder(QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath())).constData());
}

QString setFileAside(const QString& path)
{
    return QFile::decodeName(clibSetFileAside(QFile::encodeName(path).constData()).c_str());
}

QString replaceFileKeepingAside(const QString& path, const QByteArray& bytes, const tagFileStamp& read,
                                tagFileStamp* written, int* error)
{
    const std::string aside = clibReplaceKeepingAside(QFile::encodeName(path).constData(), bytes.constData(),
                                                      size_t(bytes.size()), CLIB_FILE_MODE, &read, written);
    // An empty name means the replacement failed, and the fallback to EIO keeps a failure from
    // being reported as 0.
    if (error)
        *error = aside.empty() ? (errno ? errno : EIO) : 0;
    return QFile::decodeName(aside.c_str());
}

QStringList settleKeptAside(const QString& path)
{
    QStringList told;
    for (const std::string& aside : clibSettleKeptAside(QFile::encodeName(path).constData()))
        told << QFile::decodeName(aside.c_str());
    return told;
}

QString keptAsideTold(const QString& aside)
{
    return QFile::decodeName(clibKeptAsideTold(QFile::encodeName(aside).constData()).c_str());
}

QString saveFailureText(const QString& what, int error)
{
    // A used-up quota is told as a full disk.
    if (error == ENOSPC || error == EDQUOT)
        return QStringLiteral("磁盘已满, %1未能保存").arg(what);
    // Passing both texts in one arg call keeps a "%2" inside what from being taken as a
    // placeholder.
    return QStringLiteral("%1未能保存: %2").arg(what, fileErrorText(error));
}

} // namespace platform
