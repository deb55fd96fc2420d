// A relation module for the tests: records the events it is told of.
#include <string>
#include <vector>

namespace {
std::vector<std::string> g_events;
}

extern "C" {

#ifndef RELATION_MODULE_WITHOUT_ENTRY
__attribute__((visibility("default"))) int ClientNotify(void*, int nZero, const char* lpszEvent, void*)
{
    g_events.push_back(std::string(lpszEvent ? lpszEvent : "") + (nZero ? "!" : ""));
    return 0;
}
#endif

__attribute__((visibility("default"))) const char* RecordedEvents()
{
    static std::string s_joined;
    s_joined.clear();
    for (const std::string& event : g_events)
        s_joined += event + ";";
    return s_joined.c_str();
}
}
