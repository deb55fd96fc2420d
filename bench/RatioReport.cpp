/*
 * Runs the registered benchmarks with a console reporter that also compares them, and hands out
 * temporary folders for their files. The library passes finished runs to ReportRuns, which gathers
 * the least time per name; Finalize then pairs those names and prints the ratios. Separately,
 * benchFolder lists each folder it makes, and an exit handler removes the listed ones under the
 * same lock.
 */
#include "bench/RatioReport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The console's report, and the best time of every benchmark kept aside for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override
    {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            // Aggregates such as the mean over repetitions are not measured rounds, and a failed
            // run has no usable time.
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            // Processor time, so that other work on the machine does not count; a benchmark that waits for the
            // disk (UseRealTime) counts in real time.
            const double time = run.run_name.time_type.empty() ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
            // The time comes in the run's own unit, so it is brought to nanoseconds before
            // comparing: 2.5 microseconds give 2.5 / 1e6 * 1e9 = 2500.
            const double ns = time / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
            auto [slot, added] = m_best.try_emplace(run.run_name.str(), ns);
            if (!added && ns < slot->second)
                slot->second = ns;
            if (added)
                m_order.push_back(run.run_name.str());
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        bool header = false;
        for (const std::string& name : m_order) {
            const Parts ours = split(name);
            if (ours.role != "ours")
                continue;
            // Arguments must match too: Sort/ours/64 is set beside Sort/std/64, not beside
            // Sort/std/128.
            for (const std::string& other : m_order) {
                const Parts reference = split(other);
                if (reference.caseName != ours.caseName || reference.rest != ours.rest || reference.role == "ours")
                    continue;
                if (!header) {
                    std::printf("\n%-48s %-24s %10s\n", "case", "reference", "ours/ref");
                    header = true;
                }
                std::printf("%-48s %-24s %10.2f\n", (ours.caseName + ours.rest).c_str(), reference.role.c_str(),
                            m_best[name] / m_best[other]);
            }
        }
        std::fflush(stdout);
    }

private:
    struct Parts {
        std::string caseName; // before the first '/'
        std::string role;     // between the first and the second '/'
        std::string rest;     // arguments and options, from the second '/' on
    };

    // Sort/ours/64 gives "Sort", "ours" and "/64"; a name without a slash gets an empty role, so
    // it never counts as ours.
    static Parts split(const std::string& name)
    {
        const size_t first = name.find('/');
        if (first == std::string::npos)
            return {name, "", ""};
        const size_t second = name.find('/', first + 1);
        return {name.substr(0, first), name.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                                             : second - first - 1),
                second == std::string::npos ? std::string() : name.substr(second)};
    }

    std::map<std::string, double> m_best;
    std::vector<std::string> m_order;
};

} // namespace

int runWithRatios(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

namespace {

std::mutex g_foldersLock;
std::vector<std::string> g_folders;

void RemoveBenchFolders()
{
    std::lock_guard<std::mutex> hold(g_foldersLock);
    for (const std::string& folder : g_folders) {
        std::error_code ignored;
        // An exception leaving an exit handler would terminate the program, so a failure goes to
        // ignored and the next folder still gets its turn.
        std::filesystem::remove_all(folder, ignored);
    }
    g_folders.clear();
}

} // namespace

std::string benchFolder(const char* lpszName)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(lpszName) + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place. When it fails, the shared temporary folder is returned
    // but not listed, or the exit handler would delete all of it.
    if (!mkdtemp(pattern.data()))
        return std::filesystem::temp_directory_path().string() + "/";
    std::lock_guard<std::mutex> hold(g_foldersLock);
    // Only the handler empties the list, so it is registered once, with the first folder.
    if (g_folders.empty())
        std::atexit(RemoveBenchFolders);
    g_folders.push_back(pattern);
    return pattern + "/";
}
