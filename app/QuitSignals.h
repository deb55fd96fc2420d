#pragma once
// SIGTERM, SIGINT and SIGHUP (the terminal closed) end the application through its own quit, as its 退出 item does
// (trade logout where logged in, windows closed, settings and lists written on the way out), not by the default
// kill. A SIGHUP ignored when the process started (nohup) stays ignored. The signal handler only
// writes the signal's number into a pipe; a socket notifier on the main thread reads it and runs the quit there.
// A second signal of the same kind, while the first quit is still under way, ends the process the default way.

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

class QuitSignals : public QObject {
public:
    // Installs the handlers for SIGTERM, SIGINT and SIGHUP (unless ignored); one object at a time. quit runs on this
    // object's thread, once for each signal caught, with the signal's number; from the first on, a write to a pipe
    // nobody reads any more fails instead of ending the process (SIGPIPE is ignored).
    explicit QuitSignals(std::function<void(int signal)> quit, QObject* parent = nullptr);
    // Puts back the handlers that were there before.
    ~QuitSignals() override;

    // False when the pipe or a handler could not be set up (the default kill then stays).
    bool installed() const { return m_installed; }

private:
    void readSignals();

    std::function<void(int)> m_quit;
    int m_pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_installed = false;
};
