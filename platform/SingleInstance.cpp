#include "platform/SingleInstance.h"

#include "platform/FileIO.h"
#include "rorezavo/userfile.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

// The socket's address, when its path fits one.
bool addressOf(const QByteArray& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return true;
}

} // namespace

SingleInstance::SingleInstance(const QString& folder, std::function<void()> raise) : m_raise(std::move(raise))
{
    makePrivateFolder(folder);
    const QByteArray lockPath = QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(kLockName));
    const QByteArray socketPath = QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(kSocketName));
    const int fd = clibOpenUserFile(lockPath.constData(), O_RDWR | O_CREAT, 0600);
    if (fd < 0) {
        m_error = QStringLiteral("%1: %2").arg(QFile::decodeName(lockPath), fileErrorText(errno));
        return;
    }
    // Released by the kernel when the process ends, however it ends: a crash leaves no stale lock.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int cause = errno;
        close(fd);
        if (cause != EWOULDBLOCK) {
            m_error = QStringLiteral("%1: %2").arg(QFile::decodeName(lockPath), fileErrorText(cause));
            return;
        }
        m_otherRunning = true;
        m_error = QStringLiteral("程序已在运行");
        sockaddr_un address{};
        const int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (peer >= 0 && addressOf(socketPath, address) &&
            ::connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            (void)!::send(peer, "raise\n", 6, MSG_NOSIGNAL); // the first may have closed it already
        if (peer >= 0)
            close(peer);
        return;
    }
    m_lock = fd;
    // The socket of an earlier run that ended without removing it goes: the lock says none listens now.
    sockaddr_un address{};
    if (!addressOf(socketPath, address))
        return; // a folder too deep for a socket: the lock alone still keeps a second client out
    unlink(socketPath.constData());
    m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen, 4) != 0) {
        if (m_listen >= 0)
            close(m_listen);
        m_listen = -1;
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_listen, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { accept(); });
}

SingleInstance::~SingleInstance()
{
    m_notifier.reset();
    if (m_listen >= 0)
        close(m_listen);
    if (m_lock >= 0)
        close(m_lock);
}

void SingleInstance::accept()
{
    // Any connection is a request to come forward; what it says is not read.
    bool asked = false;
    for (int peer; (peer = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        close(peer);
        asked = true;
    }
    if (asked && m_raise)
        m_raise();
}

} // namespace platform
