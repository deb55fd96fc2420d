#pragma once
// A condition variable over a std::mutex that enters the kernel only to sleep and to wake a sleeper. glibc's own
// takes its mutex back as contended after every wait, so the unlock that follows always makes a wake-up system
// call, whether anyone waits or not: on a path that sleeps once per request, one system call in every round trip.
// Here a sleeper waits on a futex word that each notification moves on, and a notifier calls the kernel only when
// a sleeper is counted.
//
// Used as std::condition_variable is: the waiter holds the mutex while it checks its state and calls a wait; a
// notifier changes that state under the same mutex and notifies while holding it or after. Wake-ups may be
// spurious.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

class CWaitCondition {
public:
    CWaitCondition() = default;
    CWaitCondition(const CWaitCondition&) = delete;
    CWaitCondition& operator=(const CWaitCondition&) = delete;

    // With the lock held: sleeps until notified (or woken spuriously); the lock is held again on return.
    void Wait(std::unique_lock<std::mutex>& lock) { Sleep(lock, nullptr); }
    template <typename Predicate>
    void Wait(std::unique_lock<std::mutex>& lock, Predicate ready)
    {
        while (!ready())
            Sleep(lock, nullptr);
    }
    // The same with a deadline; false when it has passed.
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline)
    {
        return Sleep(lock, &deadline);
    }
    void NotifyOne() { Wake(1); }
    void NotifyAll() { Wake(0x7FFFFFFF); }

private:
    bool Sleep(std::unique_lock<std::mutex>& lock, const std::chrono::steady_clock::time_point* pDeadline);
    void Wake(int nWaiters);

    std::atomic<uint32_t> m_nWord{0};
    std::atomic<uint32_t> m_nSleepers{0};
};
