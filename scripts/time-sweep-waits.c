/* Preloaded by time-sweep.sh ahead of libfaketime, so that the sweep moves the wall clock only and every timed wait
 * still waits as long as it asks (a thread joined for a while, a queue waited on):
 * - a wait on a condition of the monotonic clock goes to the C library's own: libfaketime's (0.9.10, with
 *   FAKETIME_DONT_FAKE_MONOTONIC=1) ends it at once;
 * - pthread_cond_timedwait on the wall clock goes through libfaketime, which reads its deadline as the faked time
 *   it is;
 * - pthread_cond_clockwait on the wall clock, which libfaketime leaves alone, has its faked deadline moved to the
 *   real clock first (else it ends at once at a moment before today, or waits for weeks at one after). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

typedef int (*TimedWait)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
typedef int (*ClockWait)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);

static void* own(const char* name, const char* version)
{
    void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    return libc ? dlvsym(libc, name, version) : NULL;
}

static void* resolved(void** slot, void* handle, const char* name, const char* version)
{
    void* f = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (!f) {
        f = handle ? own(name, version) : dlvsym(RTLD_NEXT, name, version);
        __atomic_store_n(slot, f, __ATOMIC_RELEASE);
    }
    return f;
}

/* The C library keeps a condition's clock in a bit of its waiter count (glibc 2.25 and later). */
static int monotonic(const pthread_cond_t* cond)
{
    return (__atomic_load_n(&cond->__data.__wrefs, __ATOMIC_RELAXED) & 2) != 0;
}

int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* abstime)
{
    static void* libc;
    static void* next;
    TimedWait wait = (TimedWait)(monotonic(cond) ? resolved(&libc, (void*)1, "pthread_cond_timedwait", "GLIBC_2.3.2")
                                                 : resolved(&next, NULL, "pthread_cond_timedwait", "GLIBC_2.3.2"));
    return wait(cond, mutex, abstime);
}

int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                           const struct timespec* abstime)
{
    static void* libc;
    ClockWait wait = (ClockWait)resolved(&libc, (void*)1, "pthread_cond_clockwait", "GLIBC_2.34");
    if (clock != CLOCK_REALTIME)
        return wait(cond, mutex, clock, abstime);
    /* The faked wall clock (through libfaketime) and the real one (from the kernel, past it). */
    struct timespec faked, real;
    clock_gettime(CLOCK_REALTIME, &faked);
    syscall(SYS_clock_gettime, CLOCK_REALTIME, &real);
    long long ns = (abstime->tv_sec - faked.tv_sec + real.tv_sec) * 1000000000LL + abstime->tv_nsec - faked.tv_nsec +
                   real.tv_nsec;
    struct timespec deadline = {ns / 1000000000LL, ns % 1000000000LL};
    if (deadline.tv_nsec < 0) {
        deadline.tv_sec -= 1;
        deadline.tv_nsec += 1000000000LL;
    }
    return wait(cond, mutex, clock, &deadline);
}
