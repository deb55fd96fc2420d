#include "platform/FileIO.h"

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
    return QString::fromLocal8Bit(std::strerror(error ? error : EIO));
}

bool openUserFile(QFile& file, QIODevice::OpenMode mode, QString* error)
{
    const bool append = mode & QIODevice::Append;
    const int flags = (mode & QIODevice::WriteOnly) ? (O_WRONLY | O_CREAT | (append ? O_APPEND : 0)) : O_RDONLY;
    const int fd = clibOpenUserFile(QFile::encodeName(file.fileName()).constData(), flags, CLIB_FILE_MODE);
    if (fd < 0) {
        const int cause = errno;
        if (error)
            *error = fileErrorText(cause);
        errno = cause; // callers tell a pipe from a missing file by it
        return false;
    }
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        if (error)
            *error = file.errorString();
        close(fd);
        return false;
    }
    return true;
}

std::optional<QByteArray> readWholeFile(const QString& path, QString* error)
{
    QFile file(path);
    if (!openUserFile(file, QIODevice::ReadOnly, error))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    return bytes;
}

// Both halves replace files the one way the runtime does: side file, flush, rename, folder flush.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, int* error)
{
    const QFileInfo info(path);
    bool written = makePrivateFolder(info.absolutePath());
    written = written && clibReplaceFile(QFile::encodeName(info.absoluteFilePath()).constData(), bytes.constData(),
                                         size_t(bytes.size()));
    if (error)
        *error = written ? 0 : (errno ? errno : EIO);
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

QString replaceFileKeepingAside(const QString& path, const QByteArray& bytes, int* error)
{
    const std::string aside =
        clibReplaceKeepingAside(QFile::encodeName(path).constData(), bytes.constData(), size_t(bytes.size()));
    if (error)
        *error = aside.empty() ? (errno ? errno : EIO) : 0;
    return QFile::decodeName(aside.c_str());
}

QString saveFailureText(const QString& what, int error)
{
    if (error == ENOSPC || error == EDQUOT)
        return QStringLiteral("磁盘已满, %1未能保存").arg(what);
    return QStringLiteral("%1未能保存: %2").arg(what, fileErrorText(error));
}

} // namespace platform
