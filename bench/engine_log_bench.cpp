// The engine log: lines per second from 1 and 8 threads with the log on (against formatting into a buffer and one
// write under a mutex, the least a line can cost), and calls per second with the log off; and the engine's named
// completion queues: post-and-take of finished jobs against a mutex-and-deque queue.

#include "bench/RatioReport.h"
#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TAVizuJobQueue.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

// Measures the engine log and the job queues, each beside a bare equivalent built on a mutex. Both
// line benchmarks write into the one folder made here: OpenLog() opens a log shared by all threads
// of a run and never deletes it, while the plain version shares one descriptor and one mutex. The
// two queue benchmarks create their jobs before the timed loop and reuse them in each iteration,
// so reference counts must balance: one release for each take, and a last one for the reference
// from creation.
std::string BenchFolder()
{
    static const std::string s_folder = benchFolder("engine-log-bench");
    return s_folder;
}

CRudivLog& OpenLog()
{
    // A function-local static is initialised once even when eight threads arrive together, so the
    // log is opened by one of them while the others wait.
    static CRudivLog* s_pLog = [] {
        auto* pLog = new CRudivLog;
        pLog->SetLogOn((BenchFolder() + "rudiv.log").c_str(), LOG_LV_DEBUG, false, 64 * 1048576);
        return pLog;
    }();
    return *s_pLog;
}

void LogLineOurs(benchmark::State& state)
{
    CRudivLog& log = OpenLog();
    int n = 0;
    for (auto _ : state)
        log.Log(LOG_LV_DEBUG, "CTAVizuJobQueue::PostQueuedCompletionJob() job=%d, queue=%p", ++n, &log);
    state.SetItemsProcessed(state.iterations());
}
// Wall time is used so that time spent waiting for another thread or for the file counts in the
// rate.
BENCHMARK(LogLineOurs)->Name("log_line/ours")->Threads(1)->Threads(8)->UseRealTime();

void LogLineWrite(benchmark::State& state)
{
    static std::mutex s_lock;
    static const int s_fd = open((BenchFolder() + "plain.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    char line[256];
    int n = 0;
    for (auto _ : state) {
        // Formatting goes into this thread's own buffer before the lock, so the write alone is
        // serialised. The line comes to about 100 characters at most, so the returned length stays
        // below the 256 of the buffer.
        const int nLength = snprintf(line, sizeof line, "00:00:00.000 [D]CTAVizuJobQueue::PostQueuedCompletionJob() "
                                                        "job=%d, queue=%p\n", ++n, static_cast<void*>(line));
        std::lock_guard<std::mutex> guard(s_lock);
        benchmark::DoNotOptimize(write(s_fd, line, static_cast<size_t>(nLength)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LogLineWrite)->Name("log_line/write")->Threads(1)->Threads(8)->UseRealTime();

void LogOff(benchmark::State& state)
{
    static CRudivLog s_off; // never opened
    int n = 0;
    // The arguments are evaluated even with the log off, so the increment is part of the measured
    // cost.
    for (auto _ : state)
        benchmark::DoNotOptimize(s_off.Log(LOG_LV_DEBUG, "CRIZaduze::_get, %d", ++n));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LogOff)->Name("log_off");

constexpr int kJobs = 1000;

void QueueOurs(benchmark::State& state)
{
    kiv::rudiv::CTAJobQueueMap map;
    kiv::rudiv::CTAVizuJobQueue* pQueue = map.CreateJobQueue("Bench", nullptr, nullptr, false, false);
    std::vector<CVizuJob*> jobs;
    for (int i = 0; i < kJobs; ++i)
        jobs.push_back(new CVizuJob(nullptr, 0, 0, 0));
    for (auto _ : state) {
        for (CVizuJob* pJob : jobs)
            pQueue->PostQueuedCompletionJob(pJob);
        for (int i = 0; i < kJobs; ++i) {
            CVizuJob* pJob = pQueue->GetCompletionJob(0);
            if (!pJob) {
                state.SkipWithError("a job was lost");
                break;
            }
            pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
        }
    }
    for (CVizuJob* pJob : jobs)
        pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
    // The queue is released while the map that created it still exists.
    pQueue->Release();
    state.SetItemsProcessed(state.iterations() * kJobs);
}
BENCHMARK(QueueOurs)->Name("queue_post_take/ours");

void QueueDeque(benchmark::State& state)
{
    std::mutex lock;
    std::deque<CVizuJob*> queue;
    std::vector<CVizuJob*> jobs;
    for (int i = 0; i < kJobs; ++i)
        jobs.push_back(new CVizuJob(nullptr, 0, 0, 0));
    for (auto _ : state) {
        for (CVizuJob* pJob : jobs) {
            // This reference is the one released after the take; without it the first round would
            // use up the creation reference and later rounds would post dead jobs.
            pJob->DbgQueryJobInstance(__FILE__, __LINE__);
            std::lock_guard<std::mutex> guard(lock);
            queue.push_back(pJob);
        }
        for (int i = 0; i < kJobs; ++i) {
            CVizuJob* pJob;
            {
                std::lock_guard<std::mutex> guard(lock);
                // No check for empty is needed: this same thread has just pushed kJobs entries and
                // takes exactly as many.
                pJob = queue.front();
                queue.pop_front();
            }
            pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
        }
    }
    for (CVizuJob* pJob : jobs)
        pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
    state.SetItemsProcessed(state.iterations() * kJobs);
}
BENCHMARK(QueueDeque)->Name("queue_post_take/deque");

} // namespace
