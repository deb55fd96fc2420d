/*
 * Checks the Windows-style calls of gnu2win.h that are not about file searches or copies: fixed
 * answers, computer and user names, interlocked counters, critical sections, libraries, times,
 * text, signals and threads. Many expectations pin down where a call departs from what its name
 * suggests, such as strrev swapping case or LocalFileTimeToFileTime changing nothing. Several
 * tests touch state of the whole process (TZ, signal handlers, standard output) and put it back
 * before they end. Checks that need another user run in a child process and report through its
 * exit status.
 */
#include "rorezavo/gnu2win.h"

#include "rorezavo/clibthread.h"
#include "rorezavo/ChildProcess.h"
#include "rorezavo/DebugCapture.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

// GCC and clang tell a ThreadSanitizer build in different ways.
#if defined(__SANITIZE_THREAD__)
#define QH_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// This test has an #if of its own because __has_feature can be evaluated only where the compiler
// defines it.
#define QH_TEST_TSAN 1
#endif
#endif

TEST(Gnu2Win, FixedStubs)
{
    char buffer[16] = "untouched";
    // PATH is known to be set, so the 0 below is a fixed answer and not the sign of a missing
    // variable. The buffer starts with text to show that the call empties it.
    ASSERT_NE(getenv("PATH"), nullptr);
    EXPECT_EQ(GetEnvironmentVariable("PATH", buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "");
    EXPECT_TRUE(SetEnvironmentVariable("X", "y"));
    EXPECT_EQ(LCMapString(0, 0, "a", 1, buffer, sizeof buffer), 0);
    EXPECT_EQ(SetFileAttributes("/", 0), 0u);
    EXPECT_EQ(CoInitializeEx(nullptr, 0), 0);
    EXPECT_EQ(CoInitialize(nullptr), 0);

    int value = 0;
    EXPECT_TRUE(IsBadReadPtr(nullptr, 4));
    EXPECT_FALSE(IsBadReadPtr(&value, 1u << 30)); // the size is not looked at
    EXPECT_TRUE(IsBadWritePtr(nullptr, 0));

    // The last error is simply errno, so a system call made between a failure and GetLastError can
    // change the answer.
    errno = ENOENT;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
}

TEST(Gnu2Win, ComputerNameIsCutToTheBufferButTheSizeIsFull)
{
    // gethostname need not terminate a name that it cuts, so the array is zeroed and its last byte
    // is kept out of reach.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const std::string name = host;
    // A size of 1 leaves room for the terminator alone and gives "", and 4 gives at most three
    // characters. The '#' filling shows that the terminator comes from the call. The size handed
    // back is the full length without the terminator, even when the name was cut.
    for (DWORD size : {1u, 2u, 4u, 260u}) {
        std::vector<char> buffer(size, '#');
        DWORD inOut = size;
        EXPECT_TRUE(GetComputerName(buffer.data(), &inOut));
        EXPECT_EQ(inOut, name.size());
        EXPECT_EQ(std::string(buffer.data()), name.substr(0, size - 1)) << size;
    }
    // With no buffer and size 0 the call still succeeds and tells the length, so a caller can ask
    // for it first.
    DWORD inOut = 0;
    EXPECT_TRUE(GetComputerName(nullptr, &inOut));
    EXPECT_EQ(inOut, name.size());
}

// Each check runs without a terminal, as in a desktop session, where the login name is not known: the name comes
// from the password database, cut to the buffer; only a user without an entry falls back (to the login name, or
// "root").
TEST(Gnu2Win, UserNameComesFromThePasswordDatabase)
{
    // Only root can become other users, so an ordinary run checks a single account.
    std::vector<uid_t> users = {OrdinaryUser()};
    if (geteuid() == 0)
        users = {0, 1, 65534, 54321};
    for (uid_t user : users) {
        const passwd* pw = getpwuid(user);
        // Copied into a string at once, because getpwuid may reuse its storage on the next call.
        const std::string entry = pw ? pw->pw_name : "";
        const int status = RunInChild(user, [&] {
            char login[256] = {};
            // Worked out in the child, because the login name depends on the session of the
            // process that asks. "root" is expected when neither the database nor the login gives
            // a name.
            const std::string expected =
                !entry.empty() ? entry : (getlogin_r(login, sizeof login) == 0 && login[0]) ? login : "root";
            char buffer[64];
            DWORD size = sizeof buffer;
            if (!GetUserName(buffer, &size) || buffer != expected || size != expected.size())
                return 1;
            // Three bytes hold two characters and the terminator. Here the size returned is that
            // of the cut name, 2, unlike GetComputerName, which gives the full length.
            size = 3;
            if (!GetUserName(buffer, &size) || buffer != expected.substr(0, 2) || size != 2)
                return 2;
            return 0;
        });
        EXPECT_EQ(status, 0) << "user " << user << " (" << entry << "): 1 whole name, 2 cut name, 100 no such user";
    }
    char buffer[8];
    DWORD size = sizeof buffer;
    EXPECT_FALSE(GetUserName(nullptr, &size));
    EXPECT_FALSE(GetUserName(buffer, nullptr));
}

TEST(Gnu2Win, InterlockedCountersReturnOldOrNewValues)
{
    // Increment and decrement return the new value; the exchanging calls return the old one. After
    // the wrap and the step back the value is 0x7FFFFFFF, then 5 is stored, and adding -7 returns
    // 5 and leaves -2.
    volatile LONG value = 0x7FFFFFFF;
    EXPECT_EQ(InterlockedIncrement(&value), INT32_MIN); // wraps
    EXPECT_EQ(InterlockedDecrement(&value), 0x7FFFFFFF);
    EXPECT_EQ(InterlockedExchange(&value, 5), 0x7FFFFFFF);
    EXPECT_EQ(InterlockedExchangeAdd(&value, -7), 5);
    EXPECT_EQ(value, -2);
    // The new value comes before the one compared with: 9 is stored only if the counter equals 3.
    // It holds -2, so nothing changes.
    EXPECT_EQ(InterlockedCompareExchange(&value, 9, 3), -2); // no match: unchanged
    EXPECT_EQ(value, -2);
    EXPECT_EQ(InterlockedCompareExchange(&value, 9, -2), -2);
    EXPECT_EQ(value, 9);
}

TEST(Gnu2Win, InterlockedIncrementsFromManyThreadsAreNotLost)
{
    // Static so that the lambda can use it without a capture; a lambda with a capture would not
    // convert to the plain function pointer that a thread entry has to be. It is set to 0
    // separately because a static keeps its value if the test is repeated.
    static volatile LONG counter;
    counter = 0;
    auto work = [](void*) -> void* {
        for (int i = 0; i < 20000; ++i)
            InterlockedIncrement(&counter);
        return nullptr;
    };
    std::vector<pthread_t> threads(8);
    for (auto& thread : threads)
        ASSERT_NE(clibCreateThread(work, nullptr, &thread), 0u);
    for (auto thread : threads)
        EXPECT_TRUE(clibJoinThread(thread, nullptr));
    // The total is 160000. Increments that were separate reads and writes could overwrite each
    // other and end lower.
    EXPECT_EQ(counter, 8 * 20000);
}

TEST(Gnu2Win, CriticalSectionsAreRecursiveAndExclusive)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs); // the same thread enters again
    // Another thread has to try, since the owner of a recursive mutex would simply get it again.
    // If the attempt succeeds the mutex is released at once, so the probe leaves the section as it
    // found it. The error code travels back inside the thread's result pointer.
    auto tryFromOtherThread = [](void* arg) -> void* {
        const int busy = pthread_mutex_trylock(static_cast<CRITICAL_SECTION*>(arg));
        if (busy == 0)
            pthread_mutex_unlock(static_cast<CRITICAL_SECTION*>(arg));
        return reinterpret_cast<void*>(static_cast<intptr_t>(busy));
    };
    pthread_t thread{};
    void* result = nullptr;
    ASSERT_NE(clibCreateThread(tryFromOtherThread, &cs, &thread), 0u);
    ASSERT_TRUE(clibJoinThread(thread, &result));
    EXPECT_EQ(reinterpret_cast<intptr_t>(result), EBUSY);

    // Two entries need two exits: the first takes the count from 2 to 1 and the section stays
    // closed to others.
    LeaveCriticalSection(&cs);
    ASSERT_NE(clibCreateThread(tryFromOtherThread, &cs, &thread), 0u);
    ASSERT_TRUE(clibJoinThread(thread, &result));
    EXPECT_EQ(reinterpret_cast<intptr_t>(result), EBUSY); // still held once

    // The second exit brings the count to 0, and the other thread can now take the section.
    LeaveCriticalSection(&cs);
    ASSERT_NE(clibCreateThread(tryFromOtherThread, &cs, &thread), 0u);
    ASSERT_TRUE(clibJoinThread(thread, &result));
    EXPECT_EQ(reinterpret_cast<intptr_t>(result), 0);

#if !defined(QH_TEST_TSAN)
    // Leaving a section that is not held is reported, and the caller goes on. ThreadSanitizer counts the misuse
    // itself as an error, so this is checked in the other builds.
    DebugCapture capture;
    LeaveCriticalSection(&cs);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_NE(capture.lines()[0].find("CLIBVERIFY: \tFILE:"), std::string::npos);
    // The message contains the checked expression as source text, so renaming the parameter inside
    // LeaveCriticalSection would change this line.
    EXPECT_TRUE(capture.lines()[0].ends_with(" EXCEPTION: 0==pthread_mutex_unlock(lpCriticalSection)\n"));
#endif
    // The section must be free by now; a mutex may not be destroyed while it is held.
    EXPECT_EQ(DeleteCriticalSection(&cs), 0);
}

TEST(Gnu2Win, LoadLibraryReportsFailuresOnStandardOutput)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(LoadLibrary("/nonexistent/libnothing.so"), nullptr);
    // This also ends the capture, so it comes before the checks whose failure messages should
    // reach the real output.
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(out.starts_with("\r\ndlopen failed: /nonexistent/libnothing.so ")) << out;
    EXPECT_TRUE(out.ends_with("\r\n")) << out;
    // Being longer than the fixed text around the path means that a reason was printed as well.
    EXPECT_GT(out.size(), strlen("\r\ndlopen failed: /nonexistent/libnothing.so \r\n")); // the loader's reason
}

TEST(Gnu2Win, LibrariesAndTheirFileNames)
{
    HMODULE module = LoadLibrary(RZ_TEST_MODULE);
    ASSERT_NE(module, nullptr);
    using Answer = int (*)();
    // The symbol comes back as an untyped address, so the cast must agree with the function's real
    // signature in the module.
    const auto answer = reinterpret_cast<Answer>(GetProcAddress(module, "rz_test_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(GetProcAddress(module, "no_such_symbol"), nullptr);

    char name[64];
    // The answer is the library's own name without a folder, and the length does not count the
    // terminator.
    EXPECT_EQ(GetModuleFileName(module, name, sizeof name), strlen("librz_test_module.so.1"));
    EXPECT_STREQ(name, "librz_test_module.so.1");
    // A size of 6 gives five characters and the terminator, and the length returned is that of the
    // cut name.
    EXPECT_EQ(GetModuleFileName(module, name, 6), 5u);
    EXPECT_STREQ(name, "librz");
    EXPECT_TRUE(FreeLibrary(module));

    HMODULE plain = LoadLibrary("libm.so.6"); // exports no "_getsoname"
    ASSERT_NE(plain, nullptr);
    // A library that does not export the name function gets 0, although it is loaded and its
    // handle is valid.
    EXPECT_EQ(GetModuleFileName(plain, name, sizeof name), 0u);
    EXPECT_TRUE(FreeLibrary(plain));
    EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST(Gnu2Win, ModuleFileNameOfTheProgram)
{
    char path[4096];
    const DWORD length = GetModuleFileName(nullptr, path, sizeof path);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(length, strlen(path));
    // A relative invocation name is resolved against the current directory, so this holds only
    // while the process is still in the folder it was started from.
    EXPECT_EQ(std::filesystem::path(path), std::filesystem::canonical(program_invocation_name));

    DebugCapture capture;
    // For the program itself a path that does not fit is not cut, as a module's name is: the call
    // returns 0, empties the buffer and reports one line.
    char small[4] = "xyz";
    EXPECT_EQ(GetModuleFileName(nullptr, small, sizeof small), 0u);
    EXPECT_STREQ(small, "");
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_TRUE(capture.lines()[0].ends_with("EXCEPTION: _NSGetExecutablePath(lpFilename,&nSize)==0\n"));
}

TEST(Gnu2Win, LocalTimeAndFileTimes)
{
    // A zone without daylight saving, so that local times convert back exactly.
    const char* savedZone = getenv("TZ");
    // Copied because the setenv below may overwrite or free the text that getenv pointed to.
    const std::string saved = savedZone ? savedZone : "";
    // In this notation the sign is reversed: "CST-8" is eight hours ahead of UTC.
    setenv("TZ", "CST-8", 1);
    tzset();

    // The fields are year, month, day of the week (4, Thursday), day, hour, minute, second and
    // milliseconds. 09:07:03 in this zone is 01:07:03 UTC, and the 250 milliseconds vanish because
    // a FILETIME here counts whole seconds.
    const SYSTEMTIME march{2026, 3, 4, 5, 9, 7, 3, 250};
    FILETIME fileTime = 0;
    EXPECT_TRUE(SystemTimeToFileTime(&march, &fileTime));
    EXPECT_EQ(fileTime, 1772672823); // 2026-03-05 01:07:03 UTC

    // The clock is read before and after the call, so the converted time is held between two
    // bounds instead of being compared with one moment.
    const time_t before = time(nullptr);
    SYSTEMTIME now{};
    __GetLocalTime(&now);
    const time_t after = time(nullptr);
    FILETIME nowTime = 0;
    ASSERT_TRUE(SystemTimeToFileTime(&now, &nowTime));
    EXPECT_GE(nowTime, before);
    // time() may read the kernel's coarse clock, up to a tick behind the precise one at a second's edge.
    EXPECT_LE(nowTime, after + 1);
    EXPECT_LT(now.wMilliseconds, 1000);
    tm local{};
    const time_t seconds = nowTime;
    localtime_r(&seconds, &local);
    EXPECT_EQ(now.wDayOfWeek, local.tm_wday);

    FILETIME copy = 0;
    // The value passes through unchanged, even in a zone eight hours from UTC.
    EXPECT_TRUE(LocalFileTimeToFileTime(&fileTime, &copy));
    EXPECT_EQ(copy, fileTime);

    // An unset TZ and an empty one mean different zones, so a variable that was not there is
    // removed, not set to "".
    if (savedZone)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(Gnu2Win, CaseMappingAndCharacterSteps)
{
    // The bytes above 0x7F must come through unchanged. The letter after an escape is never a hex
    // digit (z, Z or Y), since a hex escape would take such a letter into itself.
    const struct {
        char* (*function)(char*);
        const char* input;
        const char* expected;
    } cases[] = {
        {strupr, "abC1\xB0\xA1z", "ABC1\xB0\xA1Z"},
        {strlwr, "ABc1\xB0\xA1Z", "abc1\xB0\xA1z"},
        {strrev, "AbC", "aBc"}, // swaps case, keeps the order
        {strrev, "x\xB0\xA1Y", "X\xB0\xA1y"},
    };
    for (const auto& c : cases) {
        // The functions write into the text they are given and return the same pointer, so they
        // get a copy; a literal may not be written to.
        std::string text = c.input;
        EXPECT_EQ(c.function(text.data()), text.data());
        EXPECT_EQ(text, c.expected) << c.input;
    }
    EXPECT_EQ(strupr(nullptr), nullptr);

    const char gbk[] = "\xB0\xA1";
    const char cut[] = "\xB0";
    // A two-byte character is stepped over whole. When the terminator follows its first byte the
    // step is one, so that the pointer does not move past the end of the string.
    EXPECT_EQ(strinc(gbk), gbk + 2);
    EXPECT_EQ(strinc(cut), cut + 1);
    const char ascii[] = "ab";
    EXPECT_EQ(strinc(ascii), ascii + 1);
    EXPECT_EQ(strinc(nullptr), nullptr);
}

namespace {

// A type that a signal handler may write while the test reads it; volatile makes the test read the
// value afresh after raise.
volatile sig_atomic_t g_signals = 0;

void CountSignal(int)
{
    g_signals = g_signals + 1;
}

bool Restarts(int signal)
{
    // With a null new action sigaction only reads the current one, so looking does not disturb the
    // handler.
    struct sigaction current{};
    sigaction(signal, nullptr, &current);
    return (current.sa_flags & SA_RESTART) != 0;
}

} // namespace

TEST(Gnu2Win, SignalRoutines)
{
    // Signal 0 names no signal and gives nullptr, whereas a real signal that cannot be caught
    // gives SIG_ERR, as SIGKILL does below.
    EXPECT_EQ(SetSignalRoutine(0, CountSignal), nullptr);

    const CLIB_SIGNAL_ROUTINE previous = SetSignalRoutine(SIGUSR1, CountSignal);
    EXPECT_NE(previous, SIG_ERR);
    EXPECT_TRUE(Restarts(SIGUSR1));
    g_signals = 0;
    // raise returns only after the handler has run, so the count can be checked without waiting.
    raise(SIGUSR1);
    EXPECT_EQ(g_signals, 1);
    // Putting the old routine back returns the one it replaces, which proves that CountSignal was
    // installed.
    EXPECT_EQ(SetSignalRoutine(SIGUSR1, previous), CountSignal);

    const CLIB_SIGNAL_ROUTINE previousAlarm = SetSignalRoutine(SIGALRM, CountSignal);
    EXPECT_FALSE(Restarts(SIGALRM)); // an alarm interrupts a blocking call
    SetSignalRoutine(SIGALRM, previousAlarm);

    EXPECT_EQ(SetSignalRoutine(SIGKILL, CountSignal), SIG_ERR);
}

TEST(Gnu2Win, ThreadsStartJoinAndExitWithResults)
{
    // Written by the new thread and read after the join, which orders the two accesses without a
    // lock.
    struct Seen {
        pthread_t self;
    } seen{};
    auto entry = [](void* arg) -> void* {
        static_cast<Seen*>(arg)->self = clibGetThreadId();
        // Ends the thread from inside the entry, which is why no return follows; the 7 reaches the
        // joiner as if it had been returned.
        clibExitThread(reinterpret_cast<void*>(7));
    };
    pthread_t thread{};
    const pthread_t returned = clibCreateThreadUseAPI(entry, &seen, &thread);
    ASSERT_NE(returned, 0u);
    EXPECT_TRUE(pthread_equal(returned, thread));
    void* result = nullptr;
    EXPECT_TRUE(clibJoinThread(thread, &result));
    EXPECT_EQ(result, reinterpret_cast<void*>(7));
    EXPECT_TRUE(pthread_equal(seen.self, thread));
    EXPECT_EQ(clibTryJoinThread(thread, nullptr), 0);
    EXPECT_EQ(clibTerminateThread(thread, nullptr), 0);
}

TEST(Gnu2Win, ExitProcessEndsWithStatusZero)
{
    // In this style the child starts the test program afresh instead of carrying on from a bare
    // fork, which matters if other threads exist at that point.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern accepts any error output, so only the exit status is judged.
    EXPECT_EXIT(clibExitProcess(), testing::ExitedWithCode(0), "");
}
