#pragma once
// Reads the system's font configuration on a thread of its own while the application is being made, so that the
// first window's first text finds it read instead of reading it itself (several milliseconds of parsing the
// configuration files and the font caches). Made before the application object; waited for before the first text.

#include <thread>

namespace platform {

class FontWarmUp {
public:
    FontWarmUp();
    ~FontWarmUp();

    FontWarmUp(const FontWarmUp&) = delete;
    FontWarmUp& operator=(const FontWarmUp&) = delete;

    // Returns once the configuration is read; at once where there is nothing to read ahead or no thread to spare.
    void wait();

private:
    std::thread m_thread;
};

} // namespace platform
