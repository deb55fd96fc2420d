#include "clibmisc/mt.h"

#include "clibmisc/Watchdog.h"
#include "rorezavo/DebugCapture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// Long enough never to run out on a loaded machine; a wait that is meant to succeed returns much earlier.
constexpr int kLongMs = 30000;

// How many waits of 0 ms succeed on event i of a multi-event, taking its count down to 0.
int Drain(CMultiEvent& events, int nIndex)
{
    int nTaken = 0;
    while (events.WaitForSingleSignal(nIndex, 0))
        ++nTaken;
    return nTaken;
}

} // namespace

TEST(SingleEvent, CountsSignalsAndWaits)
{
    CSingleEvent event;
    EXPECT_TRUE(event.Signal(FALSE, 3));
    EXPECT_TRUE(event.WaitForSignal(0));
    EXPECT_TRUE(event.WaitForSignal(0));
    EXPECT_TRUE(event.WaitForSignal(0));
    EXPECT_FALSE(event.WaitForSignal(0));
    EXPECT_FALSE(event.WaitForSignal(20)); // a time-out ends the wait with failure

    event.Signal(FALSE, 0); // a count below 1 adds 1
    EXPECT_TRUE(event.WaitForSignal(0));
    EXPECT_FALSE(event.WaitForSignal(0));

    event.Signal(TRUE, 5);
    event.Reset();
    EXPECT_FALSE(event.WaitForSignal(0));
}

TEST(SingleEvent, IsSignaledLooksWithoutTaking)
{
    CSingleEvent event;
    event.Signal();
    EXPECT_FALSE(event.IsSignaled(0));
    EXPECT_FALSE(event.IsSignaled(-1));
    EXPECT_TRUE(event.IsSignaled(100));
    EXPECT_TRUE(event.WaitForSignal(0)); // the count is still there
    EXPECT_FALSE(event.IsSignaled(100));
}

TEST(SingleEvent, WakesWaitersOnOtherThreads)
{
    Watchdog watchdog;
    CSingleEvent event;
    std::atomic<int> nWoken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (event.WaitForSignal(kLongMs))
                ++nWoken;
        });
    event.Signal(TRUE, 3);
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(nWoken.load(), 3);

    // A signal nobody waits for stays until a wait takes it; an unlimited wait then returns at once.
    std::thread late([&] { event.Signal(); });
    late.join();
    EXPECT_TRUE(event.WaitForSignal(-1));
}

TEST(MultiEvent, ClampsTheNumberOfEvents)
{
    CMultiEvent many(100, FALSE);
    EXPECT_EQ(many.GetEventCount(), 63);
    EXPECT_FALSE(many.Signal(63));
    EXPECT_TRUE(many.Signal(62));
    EXPECT_FALSE(many.Signal(-1));
    EXPECT_FALSE(many.IsSignaled(63, 100));

    CMultiEvent none(-5, TRUE);
    EXPECT_EQ(none.GetEventCount(), 0);
    const int list[] = {0};
    EXPECT_EQ(none.WaitForSingleSignal(0), -1);
    EXPECT_FALSE(none.WaitForSingleSignal(0, 0));
    EXPECT_FALSE(none.WaitForAllSignal(0));
    EXPECT_EQ(none.WaitForMultiSignal(list, 1, 0), -1);
}

TEST(MultiEvent, WaitForAnyTakesTheLowestIndex)
{
    CMultiEvent events(8, FALSE);
    events.Signal(5);
    events.Signal(2);
    EXPECT_EQ(events.WaitForSingleSignal(0), 2);
    EXPECT_EQ(events.WaitForSingleSignal(0), 5);
    EXPECT_EQ(events.WaitForSingleSignal(0), -1);
}

TEST(MultiEvent, WaitForAllTakesFromEveryEventOrFromNone)
{
    CMultiEvent events(3, FALSE);
    events.Signal(0, FALSE, 2);
    events.Signal(2);
    EXPECT_FALSE(events.WaitForAllSignal(20));
    EXPECT_EQ(Drain(events, 0), 2);
    EXPECT_EQ(Drain(events, 2), 1);

    for (int i = 0; i < 3; ++i)
        events.Signal(i, FALSE, 2);
    EXPECT_TRUE(events.WaitForAllSignal(0));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Drain(events, i), 1) << i;
}

TEST(MultiEvent, WaitForMultiFollowsTheListOrder)
{
    CMultiEvent events(8, FALSE);
    events.Signal(5);
    events.Signal(2);
    const int list[] = {5, 2};
    EXPECT_EQ(events.WaitForMultiSignal(list, 2, 0), 5);
    EXPECT_EQ(events.WaitForMultiSignal(list, 2, 0), 2);
    EXPECT_EQ(events.WaitForMultiSignal(list, 2, 0), -1);

    events.Signal(7);
    const int withBadIndexes[] = {70, -1, 7};
    EXPECT_EQ(events.WaitForMultiSignal(withBadIndexes, 3, 0), 7);

    events.Signal(1);
    EXPECT_EQ(events.WaitForMultiSignal(list, 0, 20), -1); // an empty list only waits out its time
    EXPECT_EQ(Drain(events, 1), 1);
}

TEST(MultiEvent, ResetTakesOneSignal)
{
    CMultiEvent events(4, FALSE);
    events.Signal(3, FALSE, 5);
    events.Reset(3);
    events.Reset(9); // a bad index does nothing
    EXPECT_EQ(Drain(events, 3), 4);
    events.Reset(3); // nothing to take
    EXPECT_EQ(Drain(events, 3), 0);
}

TEST(MultiEvent, WaitForAllWakesWhenTheLastEventArrives)
{
    Watchdog watchdog;
    CMultiEvent events(3, FALSE);
    events.Signal(0);
    events.Signal(1);
    std::atomic<bool> bAll{false};
    std::thread waiter([&] { bAll = events.WaitForAllSignal(kLongMs); });
    std::thread signaller([&] { events.Signal(2, TRUE); });
    signaller.join();
    waiter.join();
    EXPECT_TRUE(bAll.load());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Drain(events, i), 0) << i;
}

TEST(ParallelLock, AnswersAtOnceWhenItCannotWait)
{
    CParallelLock noWait(3, 1, 0);
    EXPECT_EQ(noWait.WaitForParallelEnter(), 0);
    EXPECT_EQ(noWait.WaitForParallelEnter(), 1);
    EXPECT_EQ(noWait.WaitForParallelRelease(), 1);
    noWait.ReleaseParallel();
    EXPECT_EQ(noWait.WaitForParallelEnter(), 0);

    CParallelLock single(1, 1, 500);
    EXPECT_EQ(single.WaitForParallelEnter(), 0);
    EXPECT_EQ(single.WaitForParallelEnter(), 4);
    single.ReleaseParallel();
    EXPECT_EQ(single.WaitForParallelEnter(), 0);
}

TEST(ParallelLock, AWaiterTakesTheReleasedPlace)
{
    Watchdog watchdog;
    CParallelLock lock(2, 1, kLongMs);
    ASSERT_EQ(lock.WaitForParallelEnter(), 0);
    std::atomic<int> nWaiterResult{-1};
    std::thread waiter([&] {
        nWaiterResult = lock.WaitForParallelEnter();
        lock.ReleaseParallel();
    });
    lock.ReleaseParallel();
    waiter.join();
    EXPECT_EQ(nWaiterResult.load(), 0);

    // Both have left: the lock admits a holder again.
    EXPECT_EQ(lock.WaitForParallelEnter(), 0);
    lock.ReleaseParallel();
}

TEST(ParallelLock, AbortSendsTheWaitersAway)
{
    Watchdog watchdog;
    CParallelLock lock(4, 1, kLongMs);
    ASSERT_EQ(lock.WaitForParallelEnter(), 0);
    std::atomic<int> nWaiterResult{-1};
    std::thread waiter([&] { nWaiterResult = lock.WaitForParallelEnter(); });
    lock.AbortAllParallelWaitings();
    waiter.join();
    EXPECT_EQ(nWaiterResult.load(), 2);
}

TEST(RWLock, ReadersShareAndAWriterWaitsForThem)
{
    Watchdog watchdog;
    CRWLock rw;
    CSingleEvent readerHolds;
    CSingleEvent readerMayLeave;
    std::thread reader([&] {
        rw.Lock(FALSE);
        readerHolds.Signal();
        readerMayLeave.WaitForSignal(kLongMs);
        rw.Unlock(FALSE);
    });
    ASSERT_TRUE(readerHolds.WaitForSignal(kLongMs));

    rw.Lock(FALSE); // a second reader is admitted while the first reads
    rw.Unlock(FALSE);

    std::atomic<bool> bWriting{false};
    CSingleEvent writerDone;
    std::thread writer([&] {
        rw.Lock(TRUE);
        bWriting = true;
        rw.Unlock(TRUE);
        writerDone.Signal();
    });
    EXPECT_FALSE(writerDone.WaitForSignal(200));
    EXPECT_FALSE(bWriting.load());
    readerMayLeave.Signal();
    EXPECT_TRUE(writerDone.WaitForSignal(kLongMs));
    reader.join();
    writer.join();
    EXPECT_TRUE(bWriting.load());
}

TEST(RWLock, AWriterKeepsReadersAndWritersOut)
{
    Watchdog watchdog;
    CRWLock rw;
    rw.Lock(TRUE);
    CSingleEvent readerDone;
    std::thread reader([&] {
        rw.Lock(FALSE);
        rw.Unlock(FALSE);
        readerDone.Signal();
    });
    EXPECT_FALSE(readerDone.WaitForSignal(200));
    rw.Unlock(TRUE);
    EXPECT_TRUE(readerDone.WaitForSignal(kLongMs));
    reader.join();
}

TEST(RWLock, OwnReadLocksNeitherBlockTheWriteLockNorTheWriter)
{
    Watchdog watchdog;
    CRWLock rw;
    rw.Lock(FALSE);
    rw.Lock(TRUE); // only this thread reads
    rw.Lock(FALSE); // the writer may read as well
    rw.Unlock(FALSE);
    rw.Unlock(TRUE);
    rw.Unlock(FALSE);

    // A thread that reads already takes another read lock while a writer waits for it to finish.
    rw.Lock(FALSE);
    CSingleEvent writerDone;
    std::thread writer([&] {
        rw.Lock(TRUE);
        rw.Unlock(TRUE);
        writerDone.Signal();
    });
    EXPECT_FALSE(writerDone.WaitForSignal(200)); // the writer is waiting by now
    rw.Lock(FALSE);
    rw.Unlock(FALSE);
    rw.Unlock(FALSE);
    EXPECT_TRUE(writerDone.WaitForSignal(kLongMs));
    writer.join();
}

TEST(RWLock, AStrayReadUnlockIsReportedAndChangesNothing)
{
    Watchdog watchdog;
    CRWLock rw;
    {
        DebugCapture capture;
        rw.Unlock(FALSE);
        ASSERT_EQ(capture.lines().size(), 1u);
        EXPECT_NE(capture.lines()[0].find("m_mapReadLockCount.Lookup((DWORD_PTR)nThreadId,dwReadLockCount)"),
                  std::string::npos);
    }
    // Counts stayed balanced: another thread still gets the write lock at once.
    std::thread writer([&] {
        rw.Lock(TRUE);
        rw.Unlock(TRUE);
    });
    writer.join();
}

// Another thread gets the lock exactly while the guard does not hold it: after PauseLock, and after the scope.
TEST(AutoLock, HoldsPausesAndContinues)
{
    Watchdog watchdog;
    CLock lock(FALSE);
    std::atomic<int> nEntered{0};
    auto enterOnce = [&] {
        return std::thread([&] {
            CAutoLock other(&lock);
            ++nEntered;
        });
    };
    // A thread that could enter does so well within this wait; one that cannot, never does.
    auto enteredAfterAWhile = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return nEntered.load();
    };
    std::thread last;
    {
        CAutoLock guard(&lock);
        std::thread waiter = enterOnce();
        EXPECT_EQ(enteredAfterAWhile(), 0) << "entered while the guard held the lock";
        guard.PauseLock(&lock);
        waiter.join();
        EXPECT_EQ(nEntered.load(), 1);
        guard.PauseLock(&lock); // nothing more to leave: a second leave would fail on this lock

        guard.ContinueLock(&lock);
        last = enterOnce();
        EXPECT_EQ(enteredAfterAWhile(), 1) << "entered after ContinueLock";
    } // the destructor leaves what ContinueLock entered
    last.join();
    EXPECT_EQ(nEntered.load(), 2);

    CAutoLock none(nullptr);
    none.PauseLock(nullptr);
    none.ContinueLock(nullptr);
}

TEST(AutoLock, ALowAddressIsReportedAndNotEntered)
{
    DebugCapture capture;
    {
        CAutoLock guard(reinterpret_cast<CLock*>(static_cast<uintptr_t>(0x1000)));
    }
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_NE(capture.lines()[0].find("(HIDWORD((DWORD_PTR)m_pLock)|HIWORD((DWORD_PTR)m_pLock))!=0"),
              std::string::npos);
}

TEST(MachineFigures, MeasureWhatThePlatformTells)
{
    EXPECT_EQ(GetCpuNumber(), 0);
    EXPECT_EQ(GetCpuUsage(), 0);
    EXPECT_EQ(GetMemTotal(), 0);
    EXPECT_EQ(GetMemUsed(), 0);
    EXPECT_EQ(GetMemUsage(), 0);
    // Free memory in MiB: some, and no more than the machine has.
    const int64_t nPhysical = static_cast<int64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE) >> 20;
    EXPECT_GT(GetMemFree(), 0);
    EXPECT_LE(GetMemFree(), nPhysical);
    EXPECT_GT(GetMemUsedBySelf(), 0); // a test program with sanitizers is well above 1 MiB

    const int64_t nTotal = GetDiskTotal("/");
    const int64_t nUsed = GetDiskUsed("/");
    EXPECT_GT(nTotal, 0);
    EXPECT_GE(nUsed, 0);
    EXPECT_LE(nUsed, nTotal);

    EXPECT_EQ(GetDiskTotal("/no/such/folder/here"), 0);
    EXPECT_EQ(GetDiskUsed("/no/such/folder/here"), 0);
}
