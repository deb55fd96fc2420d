#pragma once
// Runs a test's body in a process of its own: the test program started again for this one test, so that state the
// process keeps once set (the engine log opens its file once and keeps it until exit) is as at start, whatever ran
// before. The child's failed assertions come back as the test's failure, their messages in its output.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace freshprocess {

// In the child: runs the body, writes its failed assertions to the error output (which the parent shows) and exits
// with 1 when there was one. The child's own test events are not printed, hence the interception.
[[noreturn]] inline void RunAndExit(const std::function<void()>& body)
{
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        body();
    }
    bool bFailed = false;
    for (int i = 0; i < results.size(); ++i) {
        const ::testing::TestPartResult& result = results.GetTestPartResult(i);
        if (!result.failed())
            continue;
        bFailed = true;
        std::fprintf(stderr, "%s:%d: Failure\n%s\n", result.file_name() ? result.file_name() : "?",
                     result.line_number(), result.message());
    }
    std::fflush(stderr);
    std::_Exit(bFailed ? 1 : 0);
}

} // namespace freshprocess

inline void RunInFreshProcess(const std::function<void()>& body)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(freshprocess::RunAndExit(body), ::testing::ExitedWithCode(0), "");
}
