#include "rorezavo/waitcondition.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the futex word is the atomic itself");

namespace {

uint32_t* FutexWord(std::atomic<uint32_t>& word)
{
    return reinterpret_cast<uint32_t*>(&word);
}

} // namespace

bool CWaitCondition::Sleep(std::unique_lock<std::mutex>& lock, const std::chrono::steady_clock::time_point* pDeadline)
{
    // Read and counted while the lock is held: a notifier changes the state under the lock, so one that comes
    // after the state was checked finds this sleeper counted and moves the word on, and the futex wait below
    // returns at once if that happened before it sleeps.
    const uint32_t nWord = m_nWord.load();
    m_nSleepers.fetch_add(1);
    lock.unlock();
    if (pDeadline) {
        // The steady clock is CLOCK_MONOTONIC, which an absolute FUTEX_WAIT_BITSET measures by default.
        const auto since = pDeadline->time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        timespec until{};
        until.tv_sec = static_cast<time_t>(seconds.count());
        until.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
        syscall(SYS_futex, FutexWord(m_nWord), FUTEX_WAIT_BITSET_PRIVATE, nWord, &until, nullptr,
                FUTEX_BITSET_MATCH_ANY);
    } else {
        syscall(SYS_futex, FutexWord(m_nWord), FUTEX_WAIT_PRIVATE, nWord, nullptr, nullptr, 0);
    }
    m_nSleepers.fetch_sub(1);
    lock.lock();
    return !pDeadline || std::chrono::steady_clock::now() < *pDeadline;
}

void CWaitCondition::Wake(int nWaiters)
{
    if (m_nSleepers.load() == 0)
        return;
    m_nWord.fetch_add(1);
    syscall(SYS_futex, FutexWord(m_nWord), FUTEX_WAKE_PRIVATE, nWaiters, nullptr, nullptr, 0);
}
