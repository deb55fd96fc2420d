#pragma once
// Collects what reaches the debug output while it lives (one at a time), then makes the output silent again.

#include "rorezavo/gnu2win.h"

#include <string>
#include <vector>

class DebugCapture {
public:
    DebugCapture()
    {
        Lines().clear();
        m_previous = SetDebugOutputRoutine([](const char* text) { Lines().push_back(text); });
    }
    ~DebugCapture() { SetDebugOutputRoutine(m_previous); }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    const std::vector<std::string>& lines() const { return Lines(); }

private:
    static std::vector<std::string>& Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    PFN_DEBUGOUTPUT m_previous;
};
