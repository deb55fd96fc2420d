#include "platform/FileIO.h"

#include "rorezavo/sidefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace platform {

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

QString saveFailureText(const QString& what, int error)
{
    if (error == ENOSPC || error == EDQUOT)
        return QStringLiteral("磁盘已满, %1未能保存").arg(what);
    return QStringLiteral("%1未能保存: %2").arg(what, QString::fromLocal8Bit(std::strerror(error ? error : EIO)));
}

} // namespace platform
