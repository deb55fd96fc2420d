#pragma once
// Ends the test program when a threaded test has not finished long after it should have, so that a deadlock
// fails the run instead of hanging it.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

class Watchdog {
public:
    explicit Watchdog(int nSeconds = 10 * 60)
        : m_thread([this, nSeconds] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_cond.wait_for(lock, std::chrono::seconds(nSeconds), [this] { return m_bDone; })) {
                  fprintf(stderr, "watchdog: the test did not finish within %d seconds\n", nSeconds);
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bDone = true;
        }
        m_cond.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_bDone = false;
    std::thread m_thread; // last: starts once the rest exists
};
