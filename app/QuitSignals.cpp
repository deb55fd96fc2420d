#include "app/QuitSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Caught {
    int signal;
    bool keptIgnored; // left alone when the process was started with it ignored
};
// SIGHUP is the terminal closing under the client: the quit's own work (trade logout, the cache's last writes) is
// done all the same. Started under nohup, whoever started it asked for the client to outlive its terminal.
constexpr Caught kSignals[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, true}};
// The write end for the handler; -1 while no object is installed. Only async-signal-safe calls use it.
std::atomic<int> g_writeEnd{-1};
struct sigaction g_previous[std::size(kSignals)];
// Which handlers this object put in place, and so puts back.
bool g_caught[std::size(kSignals)];

extern "C" void onQuitSignal(int signal)
{
    const int saved = errno;
    const int fd = g_writeEnd.load();
    if (fd >= 0) {
        const unsigned char number = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
    }
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(std::function<void(int)> quit, QObject* parent) : QObject(parent), m_quit(std::move(quit))
{
    if (g_writeEnd.load() >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_pipe) != 0) {
        qWarning("quit signals: cannot be caught; SIGTERM, SIGINT and SIGHUP end the process at once");
        m_pipe[0] = m_pipe[1] = -1;
        return;
    }
    // A full pipe never blocks the handler: signals beyond what is unread are one quit anyway.
    ::fcntl(m_pipe[1], F_SETFL, ::fcntl(m_pipe[1], F_GETFL) | O_NONBLOCK);
    m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &QuitSignals::readSignals);
    g_writeEnd.store(m_pipe[1]);
    m_installed = true;
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        g_caught[i] = false;
        struct sigaction now {};
        if (::sigaction(kSignals[i].signal, nullptr, &now) != 0) {
            m_installed = false;
            continue;
        }
        if (kSignals[i].keptIgnored && !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = onQuitSignal;
        sigemptyset(&action.sa_mask);
        // Once caught, the next signal of the kind takes its default course: a quit that hangs can still be ended.
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        if (::sigaction(kSignals[i].signal, &action, &g_previous[i]) == 0)
            g_caught[i] = true;
        else
            m_installed = false;
    }
}

QuitSignals::~QuitSignals()
{
    if (m_pipe[1] < 0)
        return;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        if (g_caught[i])
            ::sigaction(kSignals[i].signal, &g_previous[i], nullptr);
    g_writeEnd.store(-1);
    m_notifier.reset();
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void QuitSignals::readSignals()
{
    unsigned char numbers[16];
    const ssize_t count = ::read(m_pipe[0], numbers, sizeof numbers);
    // What reads the process's output in the same terminal (`| tee`) is ended by the same Ctrl-C or hang-up: the
    // quit's lines to it then fail, rather than end the process before the quit is done. For the rest of the process.
    if (count > 0)
        ::signal(SIGPIPE, SIG_IGN);
    for (ssize_t i = 0; i < count; ++i)
        if (m_quit)
            m_quit(numbers[i]);
}
