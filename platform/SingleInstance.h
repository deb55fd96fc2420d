#pragma once
// One client per set of user folders: two clients on the same files would each write their own list over the
// other's, and each start's sweep would remove the side files of the other's saves. The first start holds a lock on
// a file in every folder it writes for as long as it runs, and takes later starts' calls while its event loop runs;
// a second start finds a lock taken, asks the client holding it to come forward and ends. A holder that takes no
// calls yet (still starting) or any more (ending) is waited for: it holds the lock, so it is alive. Clients on other
// folders (tests, the tour) each hold their own.

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <sys/stat.h>

class QSocketNotifier;

namespace platform {

class SingleInstance {
public:
    enum class State {
        First,        // every folder's lock is held: this client runs
        Raised,       // another client holds a lock, was asked to come forward and said it did
        Unreachable,  // another client holds a lock but did not answer in time (stopped, hung, or another user's)
        Refused,      // a lock cannot be taken for another reason (something other than a lockable file at its name,
                      // another user's file, a file system without locks): nothing runs on these folders
    };

    // How a holder keeps a later start waiting.
    enum class Wait {
        Starting,     // it takes no calls (yet or any more) and is not found stopped: it may be starting or ending
        NotAnswering, // it is stopped, or does not answer a call (or take one) in the time it is given
    };

    // Takes the lock of each folder (created 0700 when missing; a folder named twice is locked once). raise runs on
    // the main thread whenever a later start asks this one to come forward, once takeCalls() has been called.
    // waiting runs once, with the held folder, before this start waits for a holder that takes no calls (yet or any
    // more). waitOn, when given, is asked at each turn of a wait (a few times a second) once the holder has kept the
    // start waiting longer than a running client takes to answer: while it says so the start waits on, and goes on
    // by itself as the holder answers (Raised) or ends (First); false ends the wait (Unreachable). Without it a
    // holder that does not answer ends the wait, and one that takes no calls is given two minutes. answerWithin is
    // how long a holder that takes calls is given to answer a call, and one found stopped before it takes them to go
    // on, before the start asks waitOn or gives up.
    SingleInstance(const QStringList& folders, std::function<void()> raise,
                   std::function<void(const QString& folder)> waiting = {},
                   std::function<bool(const QString& folder, Wait why)> waitOn = {},
                   std::chrono::milliseconds answerWithin = kAnswerWithin);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    State state() const { return m_state; }

    // Takes later starts' calls from now on: called once the event loop that answers them runs (and the window they
    // bring forward is up). Until then a later start waits, as it does again after stopTakingCalls().
    void takeCalls();
    // When the event loop has ended: a later start waits for the locks to go rather than call a client that can no
    // longer answer.
    void stopTakingCalls();
    // The folders whose lock this client holds: only their contents are its own to tidy.
    const QStringList& heldFolders() const { return m_held; }
    // Which folder another client holds (Raised, Unreachable), or whose lock could not be taken or was refused.
    const QString& folder() const { return m_folder; }
    // Why, for Unreachable and Refused: English for Unreachable (the log's language), the user's Chinese, naming the
    // lock, for Refused (which is shown in an alert).
    const QString& error() const { return m_error; }

    static constexpr char kLockName[] = "qinghe.lock";
    // How long a second start gives a first that takes calls to answer: its event loop runs, so it answers at once
    // unless it is stopped or hung, and the user who started the second is waiting for a window meanwhile. A first
    // found stopped while it takes no calls yet is given as long to go on.
    static constexpr std::chrono::milliseconds kAnswerWithin{1000};

private:
    // A folder's lock and the socket later starts call, given up together.
    struct Held {
        Held() = default;
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held();
        int lock = -1;
        int listen = -1;
        std::unique_ptr<QSocketNotifier> notifier;
    };

    bool lockFolder(const QString& folder);
    // Calls the holder of the lock fd could not take; true when the lock was taken after all (the holder ended).
    bool askToComeForward(int fd, const struct stat& lock);
    void listenBeside(Held& held);
    void accept(int listen);

    State m_state = State::First;
    QStringList m_held;
    QString m_folder;
    QString m_error;
    std::function<void()> m_raise;
    std::function<void(const QString&)> m_waiting;
    std::function<bool(const QString&, Wait)> m_waitOn;
    std::chrono::milliseconds m_answerWithin;
    std::vector<std::unique_ptr<Held>> m_locks;
};

} // namespace platform
