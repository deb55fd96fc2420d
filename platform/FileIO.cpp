#include "platform/FileIO.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Modes of new files and folders; the umask narrows the shared ones as it does any other file's.
constexpr mode_t kSharedFileMode = 0666;
constexpr mode_t kPrivateFileMode = S_IRUSR | S_IWUSR;
constexpr mode_t kPrivateFolderMode = S_IRWXU;

} // namespace

std::optional<QByteArray> readWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

namespace {

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* at = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, at, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        at += written;
        left -= written;
    }
    return true;
}

// Opens a new file beside the target, exclusively and with the given mode (narrowed by the umask, as any new
// file is), and gives its path in `temporary`.
int createTemporary(const QByteArray& target, mode_t mode, QByteArray& temporary)
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = target + '.';
        for (int i = 0; i < 6; ++i)
            temporary += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))];
        const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool syncFolder(const QByteArray& folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

// The one way this half replaces a file: the bytes go to a new file beside the target, are flushed to the disk,
// and only then take the target's name, and the folder's record of the new name is flushed too. At every moment
// the target holds the old bytes or the new ones, and a full disk or any other failure is reported, with the old
// file left as it was.
bool replaceFile(const QString& path, const QByteArray& bytes, mode_t mode)
{
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    QByteArray temporary;
    const int fd = createTemporary(target, mode, temporary);
    if (fd < 0)
        return false;
    bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return syncFolder(QFile::encodeName(info.absolutePath()));
}

} // namespace

bool writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    return replaceFile(path, bytes, kSharedFileMode);
}

bool writePrivateFileAtomically(const QString& path, const QByteArray& bytes)
{
    if (!makePrivateFolder(QFileInfo(path).absolutePath()))
        return false;
    return replaceFile(path, bytes, kPrivateFileMode);
}

bool makePrivateFolder(const QString& path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    qsizetype slash = 0;
    while (true) {
        slash = clean.indexOf(QLatin1Char('/'), slash + 1);
        const QString part = slash < 0 ? clean : clean.left(slash);
        if (::mkdir(QFile::encodeName(part).constData(), kPrivateFolderMode) != 0 && errno != EEXIST)
            return false;
        if (slash < 0)
            return QFileInfo(clean).isDir();
    }
}

} // namespace platform
