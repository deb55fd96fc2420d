// The lock on the user's folders in one process: the same folder named twice is locked once, a start that finds a
// later folder held gives up the locks it took on the earlier ones, one whose holder ends meanwhile runs, and one
// whose holder takes no calls yet (starting) or any more (ending) waits for it.

#include "platform/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cerrno>
#include <functional>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <vector>
#include <unistd.h>

using platform::SingleInstance;

TEST(SingleInstance, TheSameFolderNamedTwiceIsLockedOnce)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString folder = home.filePath(QStringLiteral("qinghe"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::link(folder, home.filePath(QStringLiteral("link"))));
    SingleInstance instance({folder, folder + QStringLiteral("/"), home.filePath(QStringLiteral("link"))}, {});
    EXPECT_EQ(instance.state(), SingleInstance::State::First) << instance.error().toStdString();
    EXPECT_EQ(instance.heldFolders(), QStringList{folder});
}

TEST(SingleInstance, AStartThatEndsGivesUpTheLocksItTook)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString data = home.filePath(QStringLiteral("data"));
    const QString cache = home.filePath(QStringLiteral("cache"));
    SingleInstance holder({cache}, {});
    ASSERT_EQ(holder.state(), SingleInstance::State::First);
    holder.takeCalls();
    {
        // The holder's loop is not running here, so it answers no calls.
        SingleInstance second({data, cache}, {});
        EXPECT_EQ(second.state(), SingleInstance::State::Unreachable);
        EXPECT_EQ(second.folder(), cache);
        EXPECT_TRUE(second.heldFolders().isEmpty());
        SingleInstance third({data}, {});
        EXPECT_EQ(third.state(), SingleInstance::State::First) << "the data folder's lock went with the second start";
    }
}

// A stand-in for a client holding a folder: the folder's lock taken, listening where a client listens. Its
// descriptors are the test's to close.
struct StandInHolder {
    int lock = -1;
    int listening = -1;
    sockaddr_un address{};
    socklen_t size = 0;
};

void holdAsAClientDoes(const QString& folder, int socketFlags, StandInHolder& holder)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray lockPath = QFile::encodeName(folder + QStringLiteral("/qinghe.lock"));
    holder.lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder.lock, 0);
    ASSERT_EQ(::flock(holder.lock, LOCK_EX | LOCK_NB), 0);
    struct stat st{};
    ASSERT_EQ(::fstat(holder.lock, &st), 0);
    holder.address.sun_family = AF_UNIX;
    const int length =
        std::snprintf(holder.address.sun_path + 1, sizeof holder.address.sun_path - 1, "qinghe/%u/%llx/%llx",
                      unsigned(::geteuid()), static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
    holder.size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(length));
    holder.listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | socketFlags, 0);
    ASSERT_GE(holder.listening, 0);
    ASSERT_EQ(::bind(holder.listening, reinterpret_cast<const sockaddr*>(&holder.address), holder.size), 0);
    ASSERT_EQ(::listen(holder.listening, 8), 0);
}

// A holder that ends while a later start calls it (quit at that moment): its lock is free by then, so the later
// start takes it and runs, rather than end saying that a client it cannot reach is using the folder.
TEST(SingleInstance, AStartWhoseHolderEndsWhileCalledTakesTheLock)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString folder = home.filePath(QStringLiteral("qinghe"));
    // The holder listens where a client does; the call it takes finds it quitting: it lets its lock go and hangs up.
    StandInHolder stand;
    ASSERT_NO_FATAL_FAILURE(holdAsAClientDoes(folder, 0, stand));
    const int lock = stand.lock, listening = stand.listening;
    std::thread holder([listening, lock] {
        const int call = ::accept(listening, nullptr, nullptr);
        ::close(lock);
        if (call >= 0)
            ::close(call);
        ::close(listening);
    });

    SingleInstance second({folder}, {});
    holder.join();
    EXPECT_EQ(second.state(), SingleInstance::State::First) << second.error().toStdString();
    EXPECT_EQ(second.heldFolders(), QStringList{folder});
    // Taking calls that its loop, not running here, does not answer.
    second.takeCalls();
    SingleInstance third({folder}, {});
    EXPECT_NE(third.state(), SingleInstance::State::First) << "the second holds the lock now";
}

// A holder that holds its lock and takes no calls yet, still starting on a busy machine, for longer than a client
// that takes calls is given to answer: a later start waits for it, and is brought forward once it takes calls, or
// runs once it ends. So too for one that stops taking calls while it is asked (its loop over, ending).
TEST(SingleInstance, AStartWaitsForAHolderThatTakesNoCallsYetOrAnyMore)
{
    enum class Holder { ComesUpAndAnswers, EndsWhileStarting, StopsTakingCallsThenEnds };
    const struct {
        const char* what;
        Holder holder;
        SingleInstance::State state;
    } cases[] = {
        {"comes up and answers", Holder::ComesUpAndAnswers, SingleInstance::State::Raised},
        {"ends while starting", Holder::EndsWhileStarting, SingleInstance::State::First},
        {"stops taking calls while asked, then ends", Holder::StopsTakingCallsThenEnds, SingleInstance::State::First},
    };
    // Longer than a holder that takes calls is given to answer.
    constexpr auto kStillStarting = std::chrono::milliseconds(1500);
    // Only a start that has ended already (which fails the case) keeps these from being met.
    const auto within = [](const std::function<bool()>& met) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!met() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return met();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const QString folder = home.filePath(QStringLiteral("qinghe"));
        StandInHolder stand;
        ASSERT_NO_FATAL_FAILURE(holdAsAClientDoes(folder, SOCK_NONBLOCK, stand));
        // Starting: the lock is held, no call is taken.
        if (c.holder != Holder::StopsTakingCallsThenEnds) {
            ::close(stand.listening);
            stand.listening = -1;
        }
        std::atomic<int> toldWaiting{0};
        std::atomic<bool> startEnded{false};
        std::thread holder([&] {
            if (c.holder == Holder::StopsTakingCallsThenEnds) {
                // The start's call waits in the queue; the loop that would take it is over.
                pollfd call{stand.listening, POLLIN, 0};
                if (!within([&] { return ::poll(&call, 1, 0) > 0 || startEnded; }))
                    return;
                ::close(stand.listening);
                stand.listening = -1;
            }
            if (!within([&] { return toldWaiting > 0 || startEnded; }) || startEnded)
                return;
            std::this_thread::sleep_for(kStillStarting);
            if (c.holder != Holder::ComesUpAndAnswers) {
                ::close(stand.lock);
                stand.lock = -1;
                return;
            }
            stand.listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (stand.listening < 0 ||
                ::bind(stand.listening, reinterpret_cast<const sockaddr*>(&stand.address), stand.size) != 0 ||
                ::listen(stand.listening, 8) != 0)
                return;
            // Answers every call, as a client does once its loop runs, until the start has ended.
            while (!startEnded) {
                pollfd ready{stand.listening, POLLIN, 0};
                if (::poll(&ready, 1, 20) <= 0)
                    continue;
                for (int call; (call = ::accept4(stand.listening, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                    (void)!::send(call, "raised\n", 7, MSG_NOSIGNAL | MSG_DONTWAIT);
                    ::close(call);
                }
            }
        });
        QString waitedFor;
        const SingleInstance start({folder}, {}, [&](const QString& held) {
            waitedFor = held;
            ++toldWaiting;
        });
        startEnded = true;
        holder.join();
        if (stand.listening >= 0)
            ::close(stand.listening);
        if (stand.lock >= 0)
            ::close(stand.lock);
        EXPECT_EQ(start.state(), c.state) << start.error().toStdString();
        EXPECT_EQ(toldWaiting, 1);
        EXPECT_EQ(waitedFor, folder);
        EXPECT_EQ(start.heldFolders().isEmpty(), c.state != SingleInstance::State::First);
    }
}

// A holder whose queue of calls is full when a later start calls (it has been stopped and has just gone on, or is
// busy for a moment): the start calls again until its second is up, so one that empties its queue meanwhile is
// reached, one that ends meanwhile leaves its lock to the start, and only one that stays deaf has the start give up.
TEST(SingleInstance, AStartCallsAHolderWithAFullQueueAgainUntilItsSecondIsUp)
{
    enum class Meanwhile { GoesOnAndAnswers, Ends, StaysDeaf };
    const struct {
        const char* what;
        Meanwhile meanwhile;
        SingleInstance::State state;
    } cases[] = {
        {"goes on and answers", Meanwhile::GoesOnAndAnswers, SingleInstance::State::Raised},
        {"ends", Meanwhile::Ends, SingleInstance::State::First},
        {"stays deaf", Meanwhile::StaysDeaf, SingleInstance::State::Unreachable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const QString folder = home.filePath(QStringLiteral("qinghe"));
        StandInHolder stand;
        ASSERT_NO_FATAL_FAILURE(holdAsAClientDoes(folder, SOCK_NONBLOCK, stand));
        const int lock = stand.lock, listening = stand.listening;
        const sockaddr_un& address = stand.address;
        const socklen_t size = stand.size;
        // Calls nobody takes until the queue refuses one more.
        std::vector<int> waiting;
        for (bool full = false; !full && waiting.size() < 64;) {
            const int call = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ASSERT_GE(call, 0);
            full = ::connect(call, reinterpret_cast<const sockaddr*>(&address), size) != 0;
            if (full) {
                ASSERT_EQ(errno, EAGAIN);
                ::close(call);
            } else {
                waiting.push_back(call);
            }
        }

        std::atomic<bool> done{false};
        std::thread holder([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (c.meanwhile == Meanwhile::Ends) {
                ::close(listening);
                ::close(lock);
                return;
            }
            // Answers every call, as a client does once it has come forward, until the start has ended.
            while (c.meanwhile == Meanwhile::GoesOnAndAnswers && !done) {
                pollfd ready{listening, POLLIN, 0};
                if (::poll(&ready, 1, 20) <= 0)
                    continue;
                for (int call; (call = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                    (void)!::send(call, "raised\n", 7, MSG_NOSIGNAL | MSG_DONTWAIT);
                    ::close(call);
                }
            }
        });
        const SingleInstance start({folder}, {});
        done = true;
        holder.join();
        for (const int call : waiting)
            ::close(call);
        if (c.meanwhile != Meanwhile::Ends) {
            ::close(listening);
            ::close(lock);
        }
        EXPECT_EQ(start.state(), c.state) << start.error().toStdString();
        EXPECT_EQ(start.heldFolders().isEmpty(), c.state != SingleInstance::State::First);
    }
}

// A start told to wait on a holder that keeps it waiting past its time: one that takes calls and leaves them
// unanswered (stopped, busy), or holds the lock and takes none (another program holding it). The start is asked a few
// times a second whether to wait on, with why; it goes on by itself once the holder answers (brought forward) or ends
// (runs in its place), and ends at once when the wait is given up.
TEST(SingleInstance, AStartToldToWaitWaitsUntilTheHolderAnswersOrEndsOrTheWaitIsGivenUp)
{
    enum class Then { Answers, Ends, WaitGivenUp };
    const struct {
        const char* what;
        bool takesCalls; // into its queue, unanswered; else none at all
        Then then;
        SingleInstance::Wait why;
        SingleInstance::State state;
    } cases[] = {
        {"leaves calls unanswered, then answers", true, Then::Answers, SingleInstance::Wait::NotAnswering,
         SingleInstance::State::Raised},
        {"leaves calls unanswered, then ends", true, Then::Ends, SingleInstance::Wait::NotAnswering,
         SingleInstance::State::First},
        {"leaves calls unanswered, the wait given up", true, Then::WaitGivenUp, SingleInstance::Wait::NotAnswering,
         SingleInstance::State::Unreachable},
        {"takes no calls, then answers", false, Then::Answers, SingleInstance::Wait::Starting,
         SingleInstance::State::Raised},
        {"takes no calls, then ends", false, Then::Ends, SingleInstance::Wait::Starting, SingleInstance::State::First},
        {"takes no calls, the wait given up", false, Then::WaitGivenUp, SingleInstance::Wait::Starting,
         SingleInstance::State::Unreachable},
    };
    // Only a start that has ended already (which fails the case) keeps this from being met.
    const auto within = [](const std::function<bool()>& met) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!met() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return met();
    };
    // The turns of the wait the start is asked before the holder acts, or before the wait is given up.
    constexpr int kTurns = 4;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const QString folder = home.filePath(QStringLiteral("qinghe"));
        StandInHolder stand;
        ASSERT_NO_FATAL_FAILURE(holdAsAClientDoes(folder, SOCK_NONBLOCK, stand));
        if (!c.takesCalls) {
            ::close(stand.listening);
            stand.listening = -1;
        }
        std::atomic<int> asked{0};
        std::atomic<bool> startEnded{false};
        std::thread holder([&] {
            if (c.then == Then::WaitGivenUp || !within([&] { return asked >= kTurns || startEnded; }) || startEnded)
                return;
            if (c.then == Then::Ends) {
                // Its lock goes first: the call it then hangs up finds the lock free.
                ::close(stand.lock);
                stand.lock = -1;
                if (stand.listening >= 0)
                    ::close(stand.listening);
                stand.listening = -1;
                return;
            }
            if (stand.listening < 0) {
                stand.listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                if (stand.listening < 0 ||
                    ::bind(stand.listening, reinterpret_cast<const sockaddr*>(&stand.address), stand.size) != 0 ||
                    ::listen(stand.listening, 8) != 0)
                    return;
            }
            // Answers every call, the one waiting in its queue first, until the start has ended.
            while (!startEnded) {
                pollfd ready{stand.listening, POLLIN, 0};
                if (::poll(&ready, 1, 20) <= 0)
                    continue;
                for (int call; (call = ::accept4(stand.listening, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                    (void)!::send(call, "raised\n", 7, MSG_NOSIGNAL | MSG_DONTWAIT);
                    ::close(call);
                }
            }
        });
        std::vector<SingleInstance::Wait> whys;
        QString waitedOn;
        const SingleInstance start({folder}, {}, {}, [&](const QString& held, SingleInstance::Wait why) {
            waitedOn = held;
            whys.push_back(why);
            return !(++asked >= kTurns && c.then == Then::WaitGivenUp);
        });
        startEnded = true;
        holder.join();
        if (stand.listening >= 0)
            ::close(stand.listening);
        if (stand.lock >= 0)
            ::close(stand.lock);
        EXPECT_EQ(start.state(), c.state) << start.error().toStdString();
        EXPECT_EQ(start.heldFolders().isEmpty(), c.state != SingleInstance::State::First);
        ASSERT_GE(whys.size(), std::size_t(kTurns)) << "the start was asked at each turn of its wait";
        for (const SingleInstance::Wait why : whys)
            EXPECT_EQ(why, c.why);
        EXPECT_EQ(waitedOn, folder);
    }
}

// A lock that cannot be taken for a reason other than another client holding it refuses the start, naming the lock
// and why: another user's lock file (as a run under sudo leaves it) or a link to nothing would otherwise let every
// client run on the folders unlocked.
TEST(SingleInstance, ALockThatCannotBeTakenRefusesTheStartByName)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const bool root = ::geteuid() == 0;
    // Root may open any file: the start is made as another user, whose lock file belongs to a third.
    constexpr uid_t kUser = 4243, kOther = 4242;
    const struct {
        const char* what;
        std::function<bool(const QByteArray&)> make;
        QString said;
        bool leadsNowhere = false; // and is left leading nowhere: no file is made where it leads
    } cases[] = {
        {"a link to nothing", [](const QByteArray& p) { return ::symlink("gone/qinghe.lock", p.constData()) == 0; },
         QStringLiteral("是一个指向不存在的文件的链接"), true},
        {"a link to a missing file in a folder that is there",
         [](const QByteArray& p) { return ::symlink("absent.lock", p.constData()) == 0; },
         QStringLiteral("是一个指向不存在的文件的链接"), true},
        {"another user's lock",
         [root](const QByteArray& p) {
             const int fd = ::open(p.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
             const bool made = fd >= 0 && (root ? ::fchown(fd, kOther, kOther) == 0 : ::fchmod(fd, 0) == 0);
             if (fd >= 0)
                 ::close(fd);
             return made;
         },
         root ? QStringLiteral("属于另一个用户（uid %1），无法加锁").arg(kOther) : QStringLiteral("无法加锁")},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = home.filePath(QStringLiteral("qinghe%1").arg(++n));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QByteArray lock = QFile::encodeName(folder + QStringLiteral("/qinghe.lock"));
        ASSERT_TRUE(c.make(lock));
        if (root) {
            ASSERT_EQ(::chmod(QFile::encodeName(home.path()).constData(), 0711), 0);
            ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), kUser, kUser), 0);
            ASSERT_EQ(::seteuid(kUser), 0);
        }
        const SingleInstance start({folder}, {});
        if (root) {
            ASSERT_EQ(::seteuid(0), 0);
        }
        EXPECT_EQ(start.state(), SingleInstance::State::Refused);
        EXPECT_EQ(start.folder(), folder);
        EXPECT_TRUE(start.heldFolders().isEmpty());
        EXPECT_TRUE(start.error().startsWith(QFile::decodeName(lock) + QLatin1Char(' ')))
            << start.error().toStdString();
        EXPECT_TRUE(start.error().contains(c.said)) << start.error().toStdString();
        struct stat st{};
        EXPECT_EQ(::lstat(lock.constData(), &st), 0) << "left where it is";
        if (c.leadsNowhere) {
            EXPECT_NE(::stat(lock.constData(), &st), 0) << "a file was made where it leads";
        }
    }
}
