#include "platform/SingleInstance.h"

#include "platform/FileIO.h"
#include "rorezavo/userfile.h"

#include <QFile>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// How long a second start waits for a first that holds the lock but takes no calls yet (starting on a busy machine,
// or showing an alert of its start) or any more (ending): it is alive, so only one that stays so far beyond any
// start is taken for hung.
constexpr std::chrono::minutes kStartingWithin{2};
constexpr auto kCallAgainAfter = std::chrono::milliseconds(50);
// How often a start waiting on a holder past its time looks again whether the wait goes on: a screen that says the
// start waits stays drawn meanwhile.
constexpr std::chrono::milliseconds kCallSlice{200};
constexpr char kRaise[] = "raise\n";
constexpr char kRaised[] = "raised\n";

// Where the holder of a lock listens: a name in the abstract namespace, made of the user and the lock file's device
// and inode. A path beside the lock would not fit a socket's address under a deep folder, and an abstract name
// leaves nothing behind when the client is killed. Any user may bind such a name, so both ends check the other's
// user before they trust it.
socklen_t addressOf(const struct stat& lock, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const int length = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "qinghe/%u/%llx/%llx",
                                     unsigned(geteuid()), static_cast<unsigned long long>(lock.st_dev),
                                     static_cast<unsigned long long>(lock.st_ino));
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(length));
}

bool peerIsThisUser(int socket)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

// What stands at a name that could not be opened as a lockable file, in the user's words; empty when nothing odd
// does (the file could not be made or opened for another reason: a read-only folder, a full disk).
QString oddThingAt(const QByteArray& path, int openError)
{
    struct stat link{};
    const bool isLink = lstat(path.constData(), &link) == 0 && S_ISLNK(link.st_mode);
    struct stat target{};
    if (stat(path.constData(), &target) != 0) {
        if (errno == ELOOP)
            return QStringLiteral("一个循环的链接");
        // A file made through it would lie wherever it leads, or nowhere.
        return isLink && errno == ENOENT ? QStringLiteral("一个指向不存在的文件的链接") : QString();
    }
    QString kind;
    if (S_ISDIR(target.st_mode))
        kind = QStringLiteral("文件夹");
    else if (S_ISFIFO(target.st_mode))
        kind = QStringLiteral("管道");
    else if (S_ISCHR(target.st_mode) || S_ISBLK(target.st_mode))
        kind = QStringLiteral("设备");
    else if (S_ISSOCK(target.st_mode))
        kind = QStringLiteral("套接字");
    else if (S_ISREG(target.st_mode) && isLink && openError == EACCES && target.st_uid != geteuid())
        return QStringLiteral("一个指向其他用户文件的链接");
    else
        return QString();
    return isLink ? QStringLiteral("一个指向%1的链接").arg(kind) : QStringLiteral("一个%1").arg(kind);
}

// Whether the process holding the lock on the file is stopped (job control, a debugger), from the kernel's table of
// locks and the process's status. Where that cannot be read (no /proc, another pid namespace) it counts as not
// stopped: a later start then waits for it rather than tell the user that a client that may be starting is hung.
bool holderStopped(const struct stat& lock)
{
    FILE* locks = std::fopen("/proc/locks", "re");
    if (!locks)
        return false;
    int holder = 0;
    char line[256];
    // One line a lock; a table beyond any real machine's is not read to its end.
    for (int n = 0; holder <= 0 && n < 1'000'000 && std::fgets(line, sizeof line, locks); ++n) {
        char kind[16] = {};
        int pid = 0;
        unsigned deviceMajor = 0, deviceMinor = 0;
        unsigned long long inode = 0;
        // "1: FLOCK  ADVISORY  WRITE 4711 fe:00:1234 0 EOF"; a waiter's line has "->" in the kind's place.
        if (std::sscanf(line, "%*d: %15s %*s %*s %d %x:%x:%llu", kind, &pid, &deviceMajor, &deviceMinor, &inode) == 5 &&
            std::strcmp(kind, "FLOCK") == 0 && deviceMajor == major(lock.st_dev) &&
            deviceMinor == minor(lock.st_dev) && inode == static_cast<unsigned long long>(lock.st_ino))
            holder = pid;
    }
    std::fclose(locks);
    if (holder <= 0)
        return false;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", holder);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char status[512];
    const ssize_t got = read(fd, status, sizeof status - 1);
    close(fd);
    if (got <= 0)
        return false;
    status[got] = '\0';
    // "4711 (qinghe) T …": the name may hold anything, the state follows its last ')'.
    const char* end = std::strrchr(status, ')');
    return end && end[1] == ' ' && (end[2] == 'T' || end[2] == 't');
}

// Asks the holder on the call peer to come forward: true when it said it did by the deadline, or past it while goOn
// (asked a few times a second) says to wait on. The call stays open meanwhile: a holder that goes on answers it, one
// that ends closes it.
bool askedAndAnswered(int peer, std::chrono::steady_clock::time_point deadline, const std::function<bool()>& goOn)
{
    using Clock = std::chrono::steady_clock;
    // Any connection is the request; the first answers once it has come forward.
    (void)!::send(peer, kRaise, sizeof kRaise - 1, MSG_NOSIGNAL);
    pollfd answer{peer, POLLIN, 0};
    char said[sizeof kRaised] = {};
    ssize_t got = 0;
    while (got < ssize_t(sizeof kRaised - 1)) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            if (!goOn || !goOn())
                break;
            deadline = now + kCallSlice;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        const int ready = poll(&answer, 1, int(std::max<long>(0, long(left.count()))));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            continue;
        if (ready < 0)
            break;
        const ssize_t n = ::recv(peer, said + got, sizeof kRaised - 1 - size_t(got), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    return got == ssize_t(sizeof kRaised - 1) && std::memcmp(said, kRaised, sizeof kRaised - 1) == 0;
}

QString systemReason(int error)
{
    return QString::fromLatin1(std::strerror(error ? error : EIO));
}

// Why no client may run on the folder whose lock at path cannot be had for a reason other than another client
// holding it, in the user's words, naming the lock: two clients would otherwise run on the same files unlocked.
QString refusal(const QByteArray& path, int error)
{
    const QString lock = QFile::decodeName(path);
    const QString keepOut = QStringLiteral("为免两个客户端同时写同一批文件，程序不能启动：");
    if (const QString odd = oddThingAt(path, error); !odd.isEmpty())
        return QStringLiteral("%1 是%2，不是可以加锁的文件。%3请把它移走后再启动。").arg(lock, odd, keepOut);
    struct stat st{};
    if (stat(path.constData(), &st) == 0 && st.st_uid != geteuid())
        return QStringLiteral("%1 属于另一个用户（uid %2），无法加锁。%3请把它移走或改归本用户后再启动。")
            .arg(lock)
            .arg(st.st_uid)
            .arg(keepOut);
    return QStringLiteral("%1 无法加锁（%2）。%3请解决后再启动。").arg(lock, fileErrorText(error), keepOut);
}

} // namespace

SingleInstance::SingleInstance(const QStringList& folders, std::function<void()> raise,
                               std::function<void(const QString&)> waiting,
                               std::function<bool(const QString&, Wait)> waitOn,
                               std::chrono::milliseconds answerWithin)
    : m_raise(std::move(raise)), m_waiting(std::move(waiting)), m_waitOn(std::move(waitOn)),
      m_answerWithin(answerWithin)
{
    for (const QString& folder : folders) {
        if (!lockFolder(folder)) {
            // Locks taken on the folders before go with the start that ends.
            m_locks.clear();
            m_held.clear();
            return;
        }
    }
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Held::~Held()
{
    notifier.reset();
    if (listen >= 0)
        close(listen);
    if (lock >= 0)
        close(lock);
}

bool SingleInstance::lockFolder(const QString& folder)
{
    makePrivateFolder(folder);
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(kLockName));
    // Whatever keeps the lock from being taken would leave this folder to every client at once; moving it aside
    // could take the lock file of a client starting at the same moment, so it is left to the user.
    const auto refused = [&](int error) {
        m_state = State::Refused;
        m_folder = folder;
        m_error = refusal(path, error);
        return false;
    };

    // A lock file that is there (or a link to one of the user's) is opened as it is; a missing one is made here,
    // never through a link: a link to nothing would have the file made wherever it leads.
    int fd = clibOpenUserFile(path.constData(), O_RDWR);
    if (fd < 0 && errno == ENOENT) {
        fd = clibOpenUserFile(path.constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
        // Made by a client starting at the same moment, or a link to nothing: opened as it now is, or refused.
        if (fd < 0 && errno == EEXIST)
            fd = clibOpenUserFile(path.constData(), O_RDWR);
    }
    if (fd < 0) {
        const int cause = errno;
        // A lock file the user may read but not write (in a read-only folder) still takes a lock.
        if ((cause == EACCES || cause == EROFS) && oddThingAt(path, cause).isEmpty())
            fd = clibOpenUserFile(path.constData(), O_RDONLY);
        if (fd < 0)
            return refused(cause);
    }
    struct stat lock{};
    if (fstat(fd, &lock) != 0) {
        const int cause = errno;
        close(fd);
        return refused(cause);
    }
    // The same folder named twice: a second lock on it would conflict with the first.
    for (const std::unique_ptr<Held>& held : m_locks) {
        struct stat other{};
        if (fstat(held->lock, &other) == 0 && other.st_dev == lock.st_dev && other.st_ino == lock.st_ino) {
            close(fd);
            return true;
        }
    }
    // Released by the kernel when the process ends, however it ends: a crash leaves no stale lock.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int cause = errno;
        if (cause != EWOULDBLOCK) {
            close(fd);
            return refused(cause); // a file system without locks
        }
        m_folder = folder;
        if (!askToComeForward(fd, lock)) {
            close(fd);
            return false;
        }
        // The holder ended while it was called: nothing runs on the folder any more, and its lock is now this one's.
        m_folder.clear();
    }
    auto held = std::make_unique<Held>();
    held->lock = fd;
    m_locks.push_back(std::move(held));
    m_held << folder;
    // Earlier versions listened at a socket file beside the lock; nothing does any more.
    const QByteArray oldSocket = QFile::encodeName(folder + QStringLiteral("/qinghe.sock"));
    struct stat old{};
    if (lstat(oldSocket.constData(), &old) == 0 && S_ISSOCK(old.st_mode))
        unlink(oldSocket.constData());
    return true;
}

void SingleInstance::takeCalls()
{
    for (const std::unique_ptr<Held>& held : m_locks)
        if (held->listen < 0)
            listenBeside(*held);
}

void SingleInstance::stopTakingCalls()
{
    for (const std::unique_ptr<Held>& held : m_locks) {
        held->notifier.reset();
        if (held->listen >= 0)
            close(held->listen);
        held->listen = -1;
    }
}

void SingleInstance::listenBeside(Held& held)
{
    struct stat lock{};
    sockaddr_un address{};
    if (fstat(held.lock, &lock) != 0) {
        qWarning("later starts cannot ask this client to come forward: %s", std::strerror(errno));
        return;
    }
    const socklen_t size = addressOf(lock, address);
    held.listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (held.listen < 0 || ::bind(held.listen, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
        ::listen(held.listen, 8) != 0) {
        // The lock alone still keeps a second client out; only bringing this one forward is lost.
        qWarning("later starts cannot ask this client to come forward: %s", std::strerror(errno));
        if (held.listen >= 0)
            close(held.listen);
        held.listen = -1;
        return;
    }
    const int listen = held.listen;
    held.notifier = std::make_unique<QSocketNotifier>(listen, QSocketNotifier::Read);
    QObject::connect(held.notifier.get(), &QSocketNotifier::activated, [this, listen] { accept(listen); });
}

bool SingleInstance::askToComeForward(int fd, const struct stat& lock)
{
    // A holder that ends meanwhile (quit, killed) gives its lock up; the start then runs in its place.
    const auto taken = [fd] { return flock(fd, LOCK_EX | LOCK_NB) == 0; };
    const auto unreachable = [this](const QString& why) {
        m_state = State::Unreachable;
        m_error = why;
        return false;
    };
    // Whether to wait on for a holder that does not answer: only where the start was told to.
    const auto waitOn = [this](Wait why) { return m_waitOn && m_waitOn(m_folder, why); };
    using Clock = std::chrono::steady_clock;
    sockaddr_un address{};
    const socklen_t size = addressOf(lock, address);
    const Clock::time_point asked = Clock::now();
    // Set once the holder is found taking calls: from then on it has its time to answer.
    std::optional<Clock::time_point> answerBy;
    // Set while the holder, taking no calls, is found stopped.
    std::optional<Clock::time_point> stoppedSince;
    bool toldWaiting = false;
    for (;;) {
        // Not blocking: with the first stopped or hung its queue fills, and a blocking connect would wait for it.
        const int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (peer < 0)
            return unreachable(systemReason(errno));
        if (::connect(peer, reinterpret_cast<const sockaddr*>(&address), size) == 0) {
            if (!peerIsThisUser(peer)) {
                close(peer);
                return unreachable(QStringLiteral("another user's program listens in its place"));
            }
            if (!answerBy) {
                answerBy = Clock::now() + m_answerWithin;
            } else if (Clock::now() >= *answerBy) {
                if (taken()) {
                    close(peer);
                    return true;
                }
                if (!waitOn(Wait::NotAnswering)) {
                    close(peer);
                    return unreachable(QStringLiteral("it did not answer: it is busy, stopped or hung"));
                }
            }
            // Past its time, the call is waited on while the start is told to wait.
            bool givenUp = false;
            const bool answered = askedAndAnswered(peer, *answerBy, [&] {
                givenUp = !waitOn(Wait::NotAnswering);
                return !givenUp;
            });
            close(peer);
            if (answered) {
                m_state = State::Raised;
                return false;
            }
            if (taken())
                return true;
            if (givenUp)
                return unreachable(QStringLiteral("it did not answer: it is busy, stopped or hung"));
            // Called again: a holder that stopped taking calls meanwhile is ending and is waited for below; one that
            // still takes them has had its time.
            std::this_thread::sleep_for(kCallAgainAfter);
            continue;
        }
        const int cause = errno;
        close(peer);
        // Its queue of calls full: a first that has just gone on (or is busy for a moment) empties it within the
        // time it is given, so the call is made again until then.
        if (cause == EAGAIN) {
            if (!answerBy)
                answerBy = Clock::now() + m_answerWithin;
            if (Clock::now() >= *answerBy) {
                if (taken())
                    return true;
                if (!waitOn(Wait::NotAnswering))
                    return unreachable(QStringLiteral("it takes no calls: it is stopped or hung"));
            }
            std::this_thread::sleep_for(kCallAgainAfter);
            continue;
        }
        if (cause != ECONNREFUSED)
            return unreachable(QStringLiteral("it does not listen: %1").arg(systemReason(cause)));
        // None listens: the holder ended (its lock is free), or holds its lock and takes no calls yet (starting)
        // or any more (ending). It is alive, so it is waited for, unless it is stopped.
        if (taken())
            return true;
        answerBy.reset();
        const Clock::time_point now = Clock::now();
        const bool stopped = holderStopped(lock);
        if (!stopped)
            stoppedSince.reset();
        else if (!stoppedSince)
            stoppedSince = now;
        if (stopped && now - *stoppedSince >= m_answerWithin) {
            if (!waitOn(Wait::NotAnswering))
                return unreachable(QStringLiteral("it is stopped before taking calls"));
        } else if (m_waitOn) {
            if (now - asked >= kAnswerWithin && !m_waitOn(m_folder, Wait::Starting))
                return unreachable(QStringLiteral("it takes no calls, and the wait for it was given up"));
        } else if (now - asked >= kStartingWithin) {
            return unreachable(QStringLiteral("it has taken no calls for %1 minutes").arg(kStartingWithin.count()));
        }
        if (!toldWaiting && m_waiting)
            m_waiting(m_folder);
        toldWaiting = true;
        std::this_thread::sleep_for(kCallAgainAfter);
    }
}

void SingleInstance::accept(int listen)
{
    // Any connection of this user's is a request to come forward; what it says is not read.
    std::vector<int> asking;
    for (int peer; (peer = ::accept4(listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
        if (peerIsThisUser(peer))
            asking.push_back(peer);
        else
            close(peer);
    }
    if (asking.empty())
        return;
    if (m_raise)
        m_raise();
    for (const int peer : asking) {
        (void)!::send(peer, kRaised, sizeof kRaised - 1, MSG_NOSIGNAL | MSG_DONTWAIT); // it may have gone already
        close(peer);
    }
}

} // namespace platform
