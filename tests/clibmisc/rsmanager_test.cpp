/*
 * Exercises the resource manager and the thread handles registered with it: indicators, per-tick
 * figures, thread records, suspension, callbacks and the daemon that runs the tick. The indicator
 * tests call OnTimerStatic by hand on one thread, so a tick's effect can be checked exactly; the
 * later tests start real threads. A routine and its handle share the record m_thdinf, which the
 * manager's pooled-thread calls update, and two events. EndThread asks for the end through the
 * quit event and learns of it through m_evEnded, so each routine signals that event last, after
 * its final use of the record.
 */
#include "clibmisc/rsmanager.h"

#include "clibmisc/Watchdog.h"
#include "rorezavo/DebugCapture.h"
#include "rorezavo/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Bound for waits that a signal is expected to end. If the signal is lost, the wait returns after
// 30 seconds instead of blocking the routine for good.
constexpr int kLongMs = 30000;

std::vector<std::string> IndicatorNames(CSysRSManager& manager)
{
    std::vector<std::string> names;
    // GetNextIndic returns the element and also moves pos on, so the loop needs no step of its own
    // and ends when pos becomes null.
    for (POSITION pos = manager.GetFirstIndic(); pos;)
        names.push_back(manager.GetNextIndic(pos)->GetName());
    return names;
}

// Compares addresses only and never reads through pRecord, so it can also be asked about a record
// that has already left the list.
bool IsListed(CSysRSManager& manager, const tagTHDINF* pRecord)
{
    for (POSITION pos = manager.GetFirstThread(); pos;) {
        if (manager.GetNextThread(pos) == pRecord)
            return true;
    }
    return false;
}

// A pooled routine in the usual shape: wait for work or quit, do the work as an activation, signal the end.
struct Worker {
    Worker(CSysRSManager* pManagerIn, CLiteThread* pThreadIn) : pManager(pManagerIn), pThread(pThreadIn) {}

    // Neither pointer is owned. The manager and the handle have to outlive the routine, which uses
    // both until its last statement.
    CSysRSManager* pManager;
    CLiteThread* pThread;
    // Signals add up: the tests raise this event many times ahead of the routine and expect one
    // round of work for each.
    CSingleEvent work;
    // Atomic because the test thread polls it while the routine counts.
    std::atomic<int> nDone{0};

    static void* Routine(void* lpArgument)
    {
        auto* pWorker = static_cast<Worker*>(lpArgument);
        tagTHDINF* pRecord = &pWorker->pThread->m_thdinf;
        // Marks the record as not busy before the first wait.
        pWorker->pManager->AwaitingPooledThread(pRecord);
        for (;;) {
            // Quit is tested before work, so it wins over rounds still queued. A test that wants
            // all its rounds done has to wait for nDone before it calls EndThread.
            if (pWorker->pThread->m_evQuit.WaitForSignal(0))
                break;
            // The routine blocks on the work event alone, so the 20 ms limit is what bounds the
            // time until it notices a quit.
            if (!pWorker->work.WaitForSignal(20)) {
                // A wait that timed out is no activation: the increase counts checked below
                // contain only the rounds that did work.
                pWorker->pManager->MakeIdlePooledThread(pRecord);
                continue;
            }
            pWorker->pManager->ActivatePooledThread(pRecord, 7, "<IO>");
            // Counted while the record is still activated. A test that sees the final nDone may
            // therefore be ahead of the last deactivation, and should read the levels only after
            // EndThread.
            ++pWorker->nDone;
            // Both calls are needed: this one lowers the indicator levels, the next one clears the
            // busy flag.
            pWorker->pManager->DeactivatePooledThread(pRecord);
            pWorker->pManager->AwaitingPooledThread(pRecord);
        }
        pWorker->pThread->m_evEnded.Signal();
        return nullptr;
    }
};

// The threads of this process, as the kernel lists them.
int ThreadCount()
{
    int nCount = 0;
    // Each entry under /proc/self/task is one thread, the calling one included, which ties this
    // helper to Linux. The entry itself is not looked at, hence the attribute.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++nCount;
    return nCount;
}

} // namespace

TEST(ResourceManager, RegistersItsIndicatorsInOrder)
{
    CSysRSManager manager;
    // The whole list is compared, so a further built-in indicator must be added at its place here,
    // and the 16 below, 15 built-in names plus one, grows with it.
    const std::vector<std::string> expected = {
        "CORE:Sockets",    "CORE:Handles",      "CORE:Threads",      "CORE:SThreads",     "CORE:RThreads",
        "CORE:PThreads",   "CORE:AppCall",      "CORE:AppCallRCV",   "CORE:AppCallXMT",   "CORE:AppCallPI",
        "CORE:AppCallPO",  "NIO:E0:RecvdBytes", "NIO:E0:SentBytes",  "NIO:E1:RecvdBytes", "NIO:E1:SentBytes"};
    EXPECT_EQ(IndicatorNames(manager), expected);
    // The lookup ignores case and returns the address of the manager's own member, not of a copy.
    EXPECT_EQ(manager.GetIndic("core:threads"), &manager.m_indicThreads);
    EXPECT_EQ(manager.GetIndic("CORE:Nothing"), nullptr);
    EXPECT_EQ(manager.GetIndic("NIO:E1:SentBytes")->GetType(), INDIC_FLOW);
    EXPECT_EQ(manager.GetManagerVersion(), 4);
    EXPECT_FALSE(manager.IsServerStatOn());

    // The manager hands back this very object later on, so it keeps a pointer. The indicator must
    // stay alive for as long as it is used through the list.
    CIndicatorLV sessions("SERVER:Sessions");
    EXPECT_TRUE(manager.RegisterIndic(&sessions));
    EXPECT_FALSE(manager.RegisterIndic(&sessions));
    EXPECT_EQ(IndicatorNames(manager).size(), 16u);
    EXPECT_EQ(manager.GetIndic("server:sessions"), &sessions);
    EXPECT_TRUE(manager.UnRegisterIndic(&sessions));
    EXPECT_FALSE(manager.UnRegisterIndic(&sessions));
    EXPECT_EQ(manager.GetIndic("SERVER:Sessions"), nullptr);

    CIndicatorLV longName("A:name:that:is:longer:than:thirty-one:characters");
    // The name keeps 31 characters: 27 up to and including "than:" and the 4 of "thir".
    EXPECT_STREQ(longName.GetName(), "A:name:that:is:longer:than:thir");
}

TEST(ResourceManager, ActivationsCountInTheThreadIndicators)
{
    CSysRSManager manager;
    // No thread is started here. The pooled-thread calls work on whatever record they are given,
    // so zeroed records and a single thread make the counts exact.
    tagTHDGROUP group{};
    tagTHDINF first{};
    tagTHDINF second{};
    tagTHDINF other{};
    first.m_nKind = second.m_nKind = THDKIND_S;
    first.m_pGroup = second.m_pGroup = &group;
    other.m_nKind = THDKIND_TIMER;

    // The level goes 1, 2 and back to 1 over these three calls, while the peak and the number of
    // increases stay at 2.
    manager.ActivatePooledThread(&first, 3, "<IO>");
    manager.ActivatePooledThread(&second, 0, nullptr);
    manager.DeactivatePooledThread(&first);
    // An activation counts twice, once in the overall indicator and once in the one for its kind,
    // so both must show the same figures.
    for (const CIndicatorLV* pIndicator : {&manager.m_indicThreads, &manager.m_indicSThreads}) {
        EXPECT_EQ(pIndicator->m_dwLevel, 1u) << pIndicator->GetName();
        EXPECT_EQ(pIndicator->m_dwPeak, 2u) << pIndicator->GetName();
        EXPECT_EQ(pIndicator->m_dwIncreases, 2u) << pIndicator->GetName();
    }
    // The group shared by the two records keeps its own current and peak numbers, which follow the
    // same 1, 2, 1.
    EXPECT_EQ(group.m_nCurrent, 1);
    EXPECT_EQ(group.m_nPeak, 2);
    EXPECT_EQ(manager.m_indicRThreads.m_dwIncreases, 0u);
    EXPECT_EQ(manager.m_indicPThreads.m_dwIncreases, 0u);

    EXPECT_EQ(first.m_bBusy, 1); // deactivation leaves the busy flag to AwaitingPooledThread
    EXPECT_EQ(first.m_wActivity, 3);
    EXPECT_STREQ(first.m_szActivity, "<IO>");
    // A null activity text is stored as an empty string.
    EXPECT_STREQ(second.m_szActivity, "");
    EXPECT_GT(first.m_tmActivate, 0);
    manager.AwaitingPooledThread(&first);
    EXPECT_EQ(first.m_bBusy, 0);

    manager.ActivatePooledThread(&other, 0, "a text much longer than sixty-three characters, so that it has to be cut");
    // The text is cut to 63 characters and still terminated, or strlen would run on.
    EXPECT_EQ(strlen(other.m_szActivity), 63u);
    // The record "second" is still active, and "other" makes it two.
    EXPECT_EQ(manager.m_indicThreads.m_dwLevel, 2u);
    EXPECT_EQ(manager.m_indicSThreads.m_dwLevel, 1u); // kind 2 counts in no kind indicator
}

TEST(ResourceManager, ATickTurnsCountsIntoPerSecondFigures)
{
    CSysRSManager manager;
    CIndicatorPair pair("PAIR");
    CIndicatorCompound compound("COMPOUND");
    // Only registered indicators are reached by the tick, so these two have to be listed before
    // the first OnTimerStatic.
    manager.RegisterIndic(&pair);
    manager.RegisterIndic(&compound);

    CIndicatorFlow& flow = manager.m_indicE0Recvd;
    // The tick works with the growth of the total since the tick before: 100 - 0 gives 100, then
    // 250 - 100 gives 150. The count for the running second starts again at 0.
    flow.Add(100);
    manager.OnTimerStatic();
    EXPECT_EQ(flow.m_dwLastSecond, 100u);
    EXPECT_EQ(flow.m_dwCurrentSecond, 0u);
    flow.Add(150);
    manager.OnTimerStatic();
    EXPECT_EQ(flow.m_dwLastSecond, 150u);
    EXPECT_EQ(flow.m_dwMaxSecond, 150u);
    // The total falls from 250 to 40. An unsigned difference would wrap to a huge figure and spoil
    // the maximum for good, so the result has to be 0.
    flow.m_dwTotal = 40; // a total that went down counts as nothing
    manager.OnTimerStatic();
    EXPECT_EQ(flow.m_dwLastSecond, 0u);
    EXPECT_EQ(flow.m_dwMaxSecond, 150u);

    // Five raises give 5 for the first tick and one more gives 1 for the next. The maximum per
    // second stays 5, and the level, never lowered, takes its peak to 6.
    CIndicatorLV& level = manager.m_indicAppCall;
    for (int i = 0; i < 5; ++i)
        level.Raise();
    manager.OnTimerStatic();
    EXPECT_EQ(level.m_dwIncreasesLastSecond, 5u);
    level.Raise();
    manager.OnTimerStatic();
    EXPECT_EQ(level.m_dwIncreasesLastSecond, 1u);
    EXPECT_EQ(level.m_dwIncreasesMaxSecond, 5u);
    EXPECT_EQ(level.m_dwPeak, 6u);

    // The pair's flag says whether only the first counter grew; it keeps its time while it stays.
    pair.m_dwFirst = 3;
    manager.OnTimerStatic();
    EXPECT_EQ(pair.m_bFlag, 1);
    // Kept so that the next tick, in which the flag is set again with the same value, can be shown
    // not to stamp a new time.
    const int64_t tmChanged = pair.m_tmFlagChanged;
    EXPECT_GT(tmChanged, 0);
    pair.m_dwFirst = 4;
    manager.OnTimerStatic();
    EXPECT_EQ(pair.m_tmFlagChanged, tmChanged);
    // Both counters grow within this tick, 4 to 5 and 0 to 1, so the condition for the flag no
    // longer holds.
    pair.m_dwFirst = 5;
    pair.m_dwSecond = 1;
    manager.OnTimerStatic();
    EXPECT_EQ(pair.m_bFlag, 0);
    manager.OnTimerStatic(); // nothing grew: the flag stays
    EXPECT_EQ(pair.m_bFlag, 0);

    // The flows inside a compound are ticked like a flow registered by itself. The average is
    // taken separately, 600 / 2 = 300.
    compound.m_flows[1].Add(9);
    compound.m_nSamples[1] = 600;
    compound.m_nSampleCount = 2;
    manager.OnTimerStatic();
    EXPECT_EQ(compound.m_flows[1].m_dwLastSecond, 9u);
    EXPECT_EQ(compound.m_nAverage, 300);
    // The expected 100 is 3500 / 35. With the earlier 600 still in the sum it would be 4100 / 35 =
    // 117.
    compound.m_nSamples[29] = 3500;
    compound.m_nSampleCount = 35;
    manager.OnTimerStatic();
    EXPECT_EQ(compound.m_nAverage, 100);
    // Without samples the average is 0; there must be no division by the count.
    compound.m_nSampleCount = 0;
    manager.OnTimerStatic();
    EXPECT_EQ(compound.m_nAverage, 0);
}

TEST(ResourceManager, ATickMeasuresTheDiskOfItsPath)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    CSysRSManager measured(dir.dir().c_str());
    // The disk figures are taken by the tick and only read by GetDiskStatus, so a tick has to come
    // first.
    measured.OnTimerStatic();
    int64_t nTotal = 0;
    int64_t nUsed = 0;
    WORD wPercent = 0;
    measured.GetDiskStatus(&nTotal, &nUsed, &wPercent);
    EXPECT_GT(nTotal, 0);
    EXPECT_LE(nUsed, nTotal);
    // Integer division cuts the percentage: one third used gives 33.
    EXPECT_EQ(wPercent, nUsed * 100 / nTotal);

    CSysRSManager unmeasured;
    unmeasured.OnTimerStatic();
    unmeasured.GetDiskStatus(&nTotal, &nUsed, &wPercent);
    // Without a path the disk is not measured. nTotal still held the positive figure from above,
    // so this 0 was written by the call.
    EXPECT_EQ(nTotal, 0);
    // Preset to 1 so that the zeros checked below are known to come from GetCpuStatus.
    WORD wUsage = 1;
    LONG nChange = 1;
    unmeasured.GetCpuStatus(&wUsage, &nChange);
    EXPECT_EQ(wUsage, 0);
    EXPECT_EQ(nChange, 0);
}

TEST(ResourceManager, ThreadCallbacksByNameIgnoringCase)
{
    CSysRSManager manager;
    std::vector<std::string> calls;
    // Lambdas without captures convert to plain function pointers, so the list they write to has
    // to reach them through the context pointer.
    auto attach = [](void* lpContext) { static_cast<std::vector<std::string>*>(lpContext)->push_back("attach"); };
    auto detach = [](void* lpContext) { static_cast<std::vector<std::string>*>(lpContext)->push_back("detach"); };
    EXPECT_TRUE(manager.InsertThreadCallback("Codec", &calls, attach, detach));
    EXPECT_FALSE(manager.InsertThreadCallback("CODEC", &calls, attach, detach));
    // A callback may lack its detach half. CallThreadDetach passes over it, which is why two
    // attaches but only one detach are recorded.
    EXPECT_TRUE(manager.InsertThreadCallback("Other", &calls, attach, nullptr));
    manager.CallThreadAttach();
    manager.CallThreadDetach();
    EXPECT_EQ(calls, (std::vector<std::string>{"attach", "attach", "detach"}));

    EXPECT_TRUE(manager.RemoveThreadCallback("codec"));
    EXPECT_FALSE(manager.RemoveThreadCallback("codec"));
    calls.clear();
    manager.CallThreadAttach();
    // Only the entry "Other" is left to be called.
    EXPECT_EQ(calls, std::vector<std::string>{"attach"});
}

TEST(LiteThread, RunsAPooledRoutineAndEndsIt)
{
    Watchdog watchdog;
    CSysRSManager manager;
    CLiteThread thread(THDKIND_S, "worker", nullptr);
    EXPECT_TRUE(thread.EndThread(&manager, 5)); // never begun
    EXPECT_EQ(thread.m_thdinf.m_bSuspendable, 1);
    EXPECT_EQ(thread.m_thdinf.m_nSize, static_cast<LONG>(sizeof(tagTHDINF)));
    EXPECT_STREQ(thread.m_thdinf.m_szName, "worker");

    Worker worker(&manager, &thread);
    ASSERT_TRUE(thread.BeginThread(&manager, &Worker::Routine, &worker));
    // The thread handle and the list entry are in place when BeginThread returns, so neither check
    // has to wait for the routine.
    EXPECT_NE(thread.m_thdinf.m_hThread, pthread_t{});
    EXPECT_TRUE(IsListed(manager, &thread.m_thdinf));
    // Queues three rounds at once. The loop below waits for them because a quit would drop those
    // not yet started.
    worker.work.Signal(FALSE, 3);
    while (worker.nDone.load() < 3)
        usleep(1000);

    // The routine may need up to 20 ms to notice the quit, so a wait time of 0 does not mean
    // giving up at once.
    EXPECT_TRUE(thread.EndThread(&manager, 0));
    EXPECT_EQ(thread.m_thdinf.m_hThread, pthread_t{});
    EXPECT_FALSE(IsListed(manager, &thread.m_thdinf)); // joined records leave the list
    EXPECT_EQ(manager.m_indicSThreads.m_dwIncreases, 3u);
    // Read after the join on purpose: nDone reaches 3 before the last deactivation, so until then
    // the level could still be 1.
    EXPECT_EQ(manager.m_indicSThreads.m_dwLevel, 0u);

    // The same handle starts again with fresh events.
    ASSERT_TRUE(thread.BeginThread(&manager, &Worker::Routine, &worker));
    EXPECT_TRUE(thread.EndThread(&manager, 5));
    EXPECT_FALSE(IsListed(manager, &thread.m_thdinf));

    // Captures from here on, so that exactly the two calls with a null manager are counted, one
    // line each. Beginning fails, while ending a handle with no running thread still succeeds.
    DebugCapture capture;
    EXPECT_FALSE(thread.BeginThread(nullptr, &Worker::Routine, &worker));
    EXPECT_TRUE(thread.EndThread(nullptr, 1));
    ASSERT_EQ(capture.lines().size(), 2u);
    EXPECT_NE(capture.lines()[0].find("pISysRSManager!=NULL"), std::string::npos);
}

// A monitor walks the thread list and copies each record while the threads work; records that left the list
// are not copied.
TEST(LiteThread, RecordsAreCopiedWhileTheirThreadsWork)
{
    Watchdog watchdog;
    CSysRSManager manager;
    const char* const names[] = {"first", "second", "third"};
    // The threads and the manager's list hold pointers to these objects. Owning them through
    // unique_ptr keeps their addresses fixed while the vectors grow.
    std::vector<std::unique_ptr<CLiteThread>> threads;
    std::vector<std::unique_ptr<Worker>> workers;
    for (const char* name : names) {
        threads.push_back(std::make_unique<CLiteThread>(THDKIND_P, name, nullptr));
        workers.push_back(std::make_unique<Worker>(&manager, threads.back().get()));
        ASSERT_TRUE(threads.back()->BeginThread(&manager, &Worker::Routine, workers.back().get()));
    }
    std::atomic<bool> bDone{false};
    std::atomic<int> nCopies{0};
    std::atomic<int> nWrong{0};
    std::thread monitor([&] {
        while (!bDone.load()) {
            for (POSITION pos = manager.GetFirstThread(); pos;) {
                // The pointer serves only as a key for CopyThreadRecord. The fields are read from
                // the copy, since the owning thread may be changing the record at this moment.
                const tagTHDINF* pRecord = manager.GetNextThread(pos);
                tagTHDINF copy;
                // A record can leave the list between the two calls. That is an expected outcome,
                // not a wrong copy.
                if (!manager.CopyThreadRecord(pRecord, &copy))
                    continue;
                ++nCopies;
                const std::string name = copy.m_szName, activity = copy.m_szActivity;
                const bool known = name == "first" || name == "second" || name == "third";
                // These are the states a whole record can be in: one of the three names, no
                // activity yet or "<IO>", a busy flag of 0 or 1, the right size and a thread
                // handle. A copy taken halfway through a change could break one of them.
                if (!known || (activity != "" && activity != "<IO>") || copy.m_bBusy > 1 ||
                    copy.m_nSize != static_cast<LONG>(sizeof(tagTHDINF)) || copy.m_hThread == pthread_t{})
                    ++nWrong;
            }
        }
    });
    for (int round = 0; round < 200; ++round) {
        for (auto& worker : workers)
            worker->work.Signal();
    }
    for (auto& worker : workers) {
        while (worker->nDone.load() < 200)
            usleep(1000);
    }
    // Without this wait the monitor might not have copied anything yet, and nWrong being 0 would
    // prove nothing.
    while (nCopies.load() < 3)
        usleep(1000);
    // The monitor is still walking the list here, so records are also removed under it. It is
    // stopped only after all threads have ended.
    for (auto& thread : threads)
        EXPECT_TRUE(thread->EndThread(&manager, 0));
    bDone = true;
    monitor.join();
    EXPECT_EQ(nWrong.load(), 0);
    tagTHDINF copy;
    EXPECT_FALSE(manager.CopyThreadRecord(&threads[0]->m_thdinf, &copy)); // joined: no longer listed
    EXPECT_FALSE(manager.CopyThreadRecord(nullptr, &copy));
    // 3 threads with 200 activations each.
    EXPECT_EQ(manager.m_indicPThreads.m_dwIncreases, 600u);
}

TEST(LiteThread, ExtendedHandleUsesEventZero)
{
    Watchdog watchdog;
    CSysRSManager manager;
    CLiteThreadEx thread(2, 2, FALSE, THDKIND_R, "ex");
    auto routine = [](void* lpArgument) -> void* {
        auto* pThread = static_cast<CLiteThreadEx*>(lpArgument);
        // The routine takes the quit from index 0 and reports its end at index 0, the pair that
        // EndThread works with for this kind of handle.
        pThread->m_evQuit.WaitForSingleSignal(0, kLongMs);
        pThread->m_evEnded.Signal(0);
        return nullptr;
    };
    ASSERT_TRUE(thread.BeginThread(&manager, routine, &thread));
    EXPECT_TRUE(IsListed(manager, &thread.m_thdinf));
    EXPECT_TRUE(thread.EndThread(&manager, 10));
    EXPECT_FALSE(IsListed(manager, &thread.m_thdinf));
}

TEST(LiteThread, SharedQuitEventReachesTheRoutine)
{
    Watchdog watchdog;
    CSysRSManager manager;
    // Declared before the handle, which keeps a pointer to it, and so destroyed after it.
    CMultiEvent sharedQuit(1, FALSE);
    CLiteThread thread(THDKIND_TIMER, "shared", &sharedQuit);
    auto routine = [](void* lpArgument) -> void* {
        auto* pThread = static_cast<CLiteThread*>(lpArgument);
        // The routine does not look at the handle's own m_evQuit, so its prompt end shows that
        // SetQuitSignal raises the shared event too.
        pThread->m_pSharedQuit->WaitForSingleSignal(0, kLongMs);
        pThread->m_evEnded.Signal();
        return nullptr;
    };
    ASSERT_TRUE(thread.BeginThread(&manager, routine, &thread));
    thread.SetQuitSignal();
    EXPECT_TRUE(thread.EndThread(&manager, 10));
}

TEST(LiteThread, SoftSuspensionHoldsTheActivationUntilResumed)
{
    Watchdog watchdog;
    CSysRSManager manager;
    CLiteThread thread(THDKIND_P, "suspended", nullptr);
    struct Context {
        CSysRSManager* pManager;
        CLiteThread* pThread;
        // "go" holds the routine back until the suspension is in place; "activated" reports that
        // the activation was let through.
        CSingleEvent go;
        CSingleEvent activated;
    } context{&manager, &thread, {}, {}};
    auto routine = [](void* lpArgument) -> void* {
        auto* pContext = static_cast<Context*>(lpArgument);
        pContext->go.WaitForSignal(kLongMs);
        pContext->pManager->ActivatePooledThread(&pContext->pThread->m_thdinf, 0, "<Work>");
        pContext->activated.Signal();
        pContext->pManager->DeactivatePooledThread(&pContext->pThread->m_thdinf);
        pContext->pThread->m_evQuit.WaitForSignal(kLongMs);
        pContext->pThread->m_evEnded.Signal();
        return nullptr;
    };
    ASSERT_TRUE(thread.BeginThread(&manager, routine, &context));
    const pthread_t threadId = thread.m_thdinf.m_nThreadId;
    // Set while the routine still waits for "go", so the activation cannot slip past the
    // suspension.
    EXPECT_TRUE(manager.SoftSuspendThread(threadId));
    EXPECT_TRUE(manager.HardSuspendThread(threadId));
    EXPECT_FALSE(manager.SoftSuspendThread(pthread_self())); // not a listed thread

    context.go.Signal();
    // Expects silence: the routine must be stuck inside ActivatePooledThread. A slow machine can
    // only delay the signal, so it cannot make this check fail.
    EXPECT_FALSE(context.activated.WaitForSignal(300));
    // One call lifts both kinds of suspension, as the two flags checked below show.
    EXPECT_TRUE(manager.ResmeSuspendThread(threadId));
    EXPECT_TRUE(context.activated.WaitForSignal(kLongMs));
    EXPECT_EQ(thread.m_thdinf.m_bSoftSuspend, 0);
    EXPECT_EQ(thread.m_thdinf.m_bHardSuspend, 0);
    EXPECT_TRUE(thread.EndThread(&manager, 0));

    // A record that is not suspendable is never held.
    tagTHDINF plain{};
    // The zeroed record has m_bSuspendable at 0, whereas a CLiteThread sets it to 1. If the call
    // did wait here, nobody would be left to resume it.
    plain.m_bSoftSuspend = 1;
    manager.ActivatePooledThread(&plain, 0, "");
    EXPECT_EQ(plain.m_bBusy, 1);
}

TEST(LiteThread, ARoutineGivenUpOnKeepsItsRecordUntilItEnds)
{
    Watchdog watchdog;
    CSysRSManager manager;
    // Both events are used by the routine up to its end, so they live outside the scope whose exit
    // waits for it.
    CSingleEvent release;
    CSingleEvent touched;
    {
        // The context outlives the thread object, whose destructor waits for the routine that reads it.
        struct Context {
            CSysRSManager* pManager;
            CLiteThread* pThread;
            CSingleEvent* pRelease;
            CSingleEvent* pTouched;
        } context{&manager, nullptr, &release, &touched};
        CLiteThread thread(THDKIND_S, "stubborn", nullptr);
        // Filled in late because the context has to be declared before the handle, and before
        // BeginThread because the routine reads it.
        context.pThread = &thread;
        auto routine = [](void* lpArgument) -> void* {
            auto* pContext = static_cast<Context*>(lpArgument);
            pContext->pRelease->WaitForSignal(kLongMs); // deaf to the quit signal until released
            // By now EndThread has given up and taken the record off the list, yet the routine
            // still writes to it. This is why the handle must not go away before the routine does.
            pContext->pManager->ActivatePooledThread(&pContext->pThread->m_thdinf, 0, "<Late>");
            pContext->pManager->DeactivatePooledThread(&pContext->pThread->m_thdinf);
            pContext->pTouched->Signal();
            pContext->pThread->m_evQuit.WaitForSignal(kLongMs);
            pContext->pThread->m_evEnded.Signal();
            return nullptr;
        };
        ASSERT_TRUE(thread.BeginThread(&manager, routine, &context));
        EXPECT_FALSE(thread.EndThread(&manager, 1));
        // A cleared thread handle therefore does not prove that the routine is gone; here it is
        // still running.
        EXPECT_EQ(thread.m_thdinf.m_hThread, pthread_t{});
        EXPECT_FALSE(IsListed(manager, &thread.m_thdinf));
        EXPECT_FALSE(thread.BeginThread(&manager, routine, &context)); // its record is still in use
        // Without this the destructor would wait until the routine's own limit of 30 seconds runs
        // out.
        release.Signal();
        // Leaving the scope waits for the routine, which still uses the record and the events.
    }
    // A wait of 0 is enough: the destructor has already waited for the routine, so the signal must
    // be there.
    EXPECT_TRUE(touched.WaitForSignal(0));
}

TEST(Daemon, StartsTicksAndStops)
{
    Watchdog watchdog;
    // The root directory gives the tick a disk to measure, and a total above 0 is what the loop
    // below waits for.
    CSysRSManager manager("/");
    EXPECT_TRUE(manager.InitializeDaemon());
    ASSERT_TRUE(manager.ActivateDaemon());
    // The machine figures are read here while the daemon stores them on its tick.
    int64_t nDiskTotal = 0;
    while (nDiskTotal == 0) {
        manager.GetDiskStatus(&nDiskTotal, nullptr, nullptr);
        usleep(1000);
    }
    // The daemon counts its own activations in "CORE:Threads", once a second.
    while (__atomic_load_n(&manager.m_indicThreads.m_dwIncreases, __ATOMIC_RELAXED) == 0)
        usleep(10000);
    EXPECT_TRUE(manager.DeactivateDaemon(0));
    EXPECT_TRUE(manager.DeactivateDaemon(5)); // already stopped

    // A stopped daemon can be started again without another InitializeDaemon.
    ASSERT_TRUE(manager.ActivateDaemon());
    EXPECT_TRUE(manager.DeactivateDaemon(10));
}

TEST(Daemon, TheDestructorStopsADaemonLeftRunning)
{
    Watchdog watchdog;
    const int nBefore = ThreadCount();
    // Allocated with new so that the test decides when the destructor runs and can count threads
    // on both sides of it.
    auto* pManager = new CSysRSManager;
    ASSERT_TRUE(pManager->ActivateDaemon());
    EXPECT_EQ(ThreadCount(), nBefore + 1);
    delete pManager;
    // A joined thread may linger a moment in the process's task list; one left running stays there.
    for (int i = 0; i < 500 && ThreadCount() != nBefore; ++i)
        usleep(10000);
    // The loop above allows up to 500 times 10 ms, 5 seconds, for the count to fall back.
    EXPECT_EQ(ThreadCount(), nBefore);
}
