// Jobs from their signal to a consumer waiting in the completion queue, through the transport model with 1, 2 and
// 4 routine threads, against a mutex-and-condition-variable queue with one worker thread doing the same hand-over;
// and transaction records from the model's pools against new and delete.

#include "skepsock/vizumodel.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Large enough that the hand-over outweighs the loop's own cost; the item count is multiplied by
// it so that the rates are for single jobs.
constexpr int kJobsPerIteration = 1000;

// One manager serves all benchmarks of the process; it is set up on the first call and not
// deleted.
CSysRSManager& Manager()
{
    static CSysRSManager* pManager = [] {
        auto* p = new CSysRSManager;
        p->SetSpreadBufSize(65536);
        p->SetSpreadBufScales(0, 10000);
        p->InitializeDaemon();
        return p;
    }();
    return *pManager;
}

void JobsOurs(benchmark::State& state)
{
    auto* pModel = new CVizuCliModel(&Manager(), 0);
    CVizuJobQueue queue;
    // The thread count and the completion queue are set before Startup, so they are already in
    // place when the model starts.
    pModel->m_nRoutines = DWORD(state.range(0));
    pModel->m_pCompletionQueue = &queue;
    char szError[256];
    if (!pModel->Startup(szError, sizeof(szError))) {
        state.SkipWithError(szError);
        return;
    }
    std::vector<CVizuJob*> jobs;
    for (auto _ : state) {
        jobs.clear();
        for (int i = 0; i < kJobsPerIteration; ++i) {
            auto* pJob = new CVizuJob(pModel, 1, 0, 0);
            pJob->m_dwRoutingKey = DWORD(i);
            jobs.push_back(pJob);
        }
        // Signalling begins once all 1000 jobs exist, so jobs complete while later ones are still
        // being signalled.
        for (CVizuJob* pJob : jobs)
            pJob->SignalJobSuccessCompleted("ok");
        // Jobs are counted and not matched with the list, so the order in which the routine
        // threads complete them doesn't matter.
        for (int i = 0; i < kJobsPerIteration; ++i) {
            DWORD nCode = 0;
            CVizuJob* pDone = queue.GetQueuedCompletionJob(10000, &nCode);
            if (!pDone) {
                state.SkipWithError("a job was lost");
                break;
            }
            // Each job is released twice: here for the completion taken from the queue, and below
            // for the reference held since its creation. The pointers in the list stay usable
            // until that second release.
            pDone->DbgReleaseJobInstance(__FILE__, __LINE__);
        }
        for (CVizuJob* pJob : jobs)
            pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kJobsPerIteration);
    pModel->DbgReleaseCliModel(__FILE__, __LINE__);
}

// The reference: one worker takes signalled jobs from a locked queue and hands them to a consumer queue.
struct PlainJob {
    int nResult = 0;
};

// An unbounded locked queue. A null pointer is an ordinary entry to it; the workers below read it
// as the signal to stop.
class PlainQueue {
public:
    void Push(PlainJob* pJob)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.push_back(pJob);
        }
        // Notified after the lock is released, so the woken thread doesn't run straight into a
        // held mutex.
        m_cond.notify_one();
    }
    PlainJob* Pop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is checked under the lock, which covers spurious wake-ups and entries
        // pushed before the wait began.
        m_cond.wait(lock, [&] { return !m_jobs.empty(); });
        PlainJob* pJob = m_jobs.front();
        m_jobs.pop_front();
        return pJob;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<PlainJob*> m_jobs;
};

void JobsMutex(benchmark::State& state)
{
    PlainQueue signalled, completed;
    std::vector<std::thread> workers;
    // The number of workers follows the benchmark's argument, like the routine threads of the
    // model.
    for (int w = 0; w < state.range(0); ++w)
        workers.emplace_back([&] {
            while (PlainJob* pJob = signalled.Pop()) {
                pJob->nResult = 1;
                completed.Push(pJob);
            }
        });
    std::vector<PlainJob*> jobs;
    for (auto _ : state) {
        jobs.clear();
        for (int i = 0; i < kJobsPerIteration; ++i)
            jobs.push_back(new PlainJob);
        for (PlainJob* pJob : jobs)
            signalled.Push(pJob);
        // The consumer owns the finished jobs and deletes them; a worker doesn't touch a job after
        // pushing it.
        for (int i = 0; i < kJobsPerIteration; ++i)
            delete completed.Pop();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kJobsPerIteration);
    // One null for each worker: a worker takes exactly one and leaves its loop. By now all jobs
    // have been popped, so none is left behind.
    for (size_t w = 0; w < workers.size(); ++w)
        signalled.Push(nullptr);
    // The threads use the two local queues and must end before those are destroyed. Destroying a
    // std::thread that is still joinable would also end the program.
    for (auto& worker : workers)
        worker.join();
}

void TransactionsOurs(benchmark::State& state)
{
    // The model isn't started, since the loop just takes a transaction record and gives it back.
    CVizuCliModel model(&Manager(), 0);
    for (auto _ : state) {
        tagSKEPTRANSACTION* pTrans = model.DbgAllocTransaction(1, SKEPTT_REQUEST, 0, __FILE__, __LINE__);
        benchmark::DoNotOptimize(pTrans);
        model.DbgReleaseVizuOvl(pTrans, __FILE__, __LINE__);
    }
}

void TransactionsNew(benchmark::State& state)
{
    for (auto _ : state) {
        // The reference pays for three allocations and three deletions: the record and its two
        // messages.
        auto* pTrans = new tagSKEPTRANSACTION{};
        pTrans->m_pReqMsg = new tagSKEPMSG{};
        pTrans->m_pAnsMsg = new tagSKEPMSG{};
        benchmark::DoNotOptimize(pTrans);
        delete pTrans->m_pReqMsg;
        delete pTrans->m_pAnsMsg;
        delete pTrans;
    }
}

} // namespace

// The argument is the thread count. Wall-clock time is needed because the work runs on other
// threads, whose CPU time isn't counted for the benchmark's own thread.
BENCHMARK(JobsOurs)->Name("jobs/ours")->Arg(1)->Arg(2)->Arg(4)->UseRealTime();
BENCHMARK(JobsMutex)->Name("jobs/mutex")->Arg(1)->Arg(2)->Arg(4)->UseRealTime();
BENCHMARK(TransactionsOurs)->Name("transaction/ours");
BENCHMARK(TransactionsNew)->Name("transaction/new");
