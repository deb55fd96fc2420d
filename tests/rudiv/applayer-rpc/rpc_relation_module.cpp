// A relation module for the RPC tests: records each event with the VUID of the user it names ("KickOut:7"), or
// the bare event when its object is not a user.
#include "rudiv/src/interface/IObject.h"

#include <cstring>
#include <mutex>
#include <string>

namespace {
std::mutex g_lock;
std::string g_events;
} // namespace

extern "C" {

__attribute__((visibility("default"))) int ClientNotify(void*, int, const char* lpszEvent, void* pObject)
{
    const std::string event = lpszEvent ? lpszEvent : "";
    std::string entry = event;
    if (pObject && event != "ShutDown") {
        auto* pUser = static_cast<kiv::IObject*>(pObject);
        const char* lpszClass = nullptr;
        pUser->Get("ObjClsName", &lpszClass);
        unsigned nVUID = 0;
        if (lpszClass && strcmp(lpszClass, "CTARpcUserInfo") == 0) {
            pUser->Get("VUserID", &nVUID);
            entry += ":" + std::to_string(nVUID);
        }
    }
    std::lock_guard<std::mutex> lock(g_lock);
    g_events += entry + ";";
    return 0;
}

// The events so far, and forgetting them.
__attribute__((visibility("default"))) void TakeEvents(char* lpBuffer, unsigned nSize)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (nSize == 0)
        return;
    const size_t nCopy = std::min<size_t>(g_events.size(), nSize - 1);
    memcpy(lpBuffer, g_events.data(), nCopy);
    lpBuffer[nCopy] = 0;
    g_events.clear();
}
}
