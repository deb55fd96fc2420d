#pragma once
// Benchmarks that set the project's code beside a reference name their cases "<case>/ours" and "<case>/<reference>"
// (with any arguments after that). runWithRatios runs them as Google Benchmark does and then prints, for every
// case, the time of ours divided by the time of each reference: 1 is the same speed, 2 is twice as slow. Each
// benchmark counts with its best (least) time over its repetitions, so --benchmark_repetitions=5 gives the best
// of five rounds. The time is processor time, or real time for benchmarks that ask for it (UseRealTime).

int runWithRatios(int argc, char** argv);

#include <string>

// A private folder for a benchmark's files under the system's temporary folder, named after lpszName, with a
// trailing '/'. It goes with its contents when the program exits: every benchmark leaves nothing behind.
std::string benchFolder(const char* lpszName);
