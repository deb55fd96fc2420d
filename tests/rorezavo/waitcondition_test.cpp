#include "rorezavo/waitcondition.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Long enough never to pass on a loaded machine; a lost wake-up fails the test instead of hanging it.
constexpr auto kLimit = std::chrono::seconds(20);

} // namespace

TEST(WaitCondition, TwoThreadsTakingTurnsLoseNoWakeUp)
{
    // Each side waits for its turn and hands it over: notified under the lock on even turns, after it on odd ones.
    std::mutex lock;
    CWaitCondition turnChanged;
    int nTurn = 0;
    bool bLost = false;
    constexpr int kTurns = 20000;
    auto play = [&](int nSide) {
        for (;;) {
            std::unique_lock<std::mutex> guard(lock);
            const auto deadline = Clock::now() + kLimit;
            while (nTurn < kTurns && nTurn % 2 != nSide) {
                if (!turnChanged.WaitUntil(guard, deadline) && nTurn % 2 != nSide) {
                    bLost = true;
                    nTurn = kTurns; // ends the other side too
                    turnChanged.NotifyAll();
                }
            }
            if (nTurn >= kTurns)
                return;
            const bool bUnderLock = nTurn % 4 < 2;
            ++nTurn;
            if (bUnderLock) {
                turnChanged.NotifyOne();
            } else {
                guard.unlock();
                turnChanged.NotifyOne();
            }
        }
    };
    std::thread other(play, 1);
    play(0);
    other.join();
    EXPECT_FALSE(bLost);
    EXPECT_EQ(nTurn, kTurns);
}

TEST(WaitCondition, NotifyAllWakesEveryWaiter)
{
    std::mutex lock;
    CWaitCondition opened;
    bool bOpen = false;
    int nWaiting = 0;
    CWaitCondition arrived;
    std::vector<std::thread> waiters;
    std::vector<char> passed(6, 0);
    for (size_t i = 0; i < passed.size(); ++i) {
        waiters.emplace_back([&, i] {
            std::unique_lock<std::mutex> guard(lock);
            ++nWaiting;
            arrived.NotifyOne();
            const auto deadline = Clock::now() + kLimit;
            while (!bOpen && opened.WaitUntil(guard, deadline)) {
            }
            passed[i] = bOpen ? 1 : 0;
        });
    }
    {
        std::unique_lock<std::mutex> guard(lock);
        const auto deadline = Clock::now() + kLimit;
        while (nWaiting < int(passed.size()) && arrived.WaitUntil(guard, deadline)) {
        }
        ASSERT_EQ(nWaiting, int(passed.size()));
        bOpen = true;
    }
    opened.NotifyAll();
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(passed, std::vector<char>(passed.size(), 1));
}

TEST(WaitCondition, DeadlinesEndTheWait)
{
    std::mutex lock;
    CWaitCondition never;
    std::unique_lock<std::mutex> guard(lock);
    // One already passed returns at once; a near one returns once it has passed, with the lock held again.
    EXPECT_FALSE(never.WaitUntil(guard, Clock::now() - std::chrono::seconds(1)));
    EXPECT_TRUE(guard.owns_lock());
    const auto deadline = Clock::now() + std::chrono::milliseconds(30);
    bool bInTime = true;
    while (bInTime)
        bInTime = never.WaitUntil(guard, deadline); // a spurious wake-up before it comes back true
    EXPECT_GE(Clock::now(), deadline);
    EXPECT_TRUE(guard.owns_lock());
}
