#pragma once
// What the quote services share above the data-service base: binding the session a hook call came on (and its
// client) as the service's own, and a clock that tests can move.

#include "SessionManager/Base/DataServiceBase.h"
#include "ix/IXJsonMix.h"

#include <ctime>
#include <functional>
#include <string>

namespace kiv::rudiv {
class IJob;
}

class CHQServiceBase : public CDataServiceBase {
public:
    using CDataServiceBase::CDataServiceBase;

    // Seconds since 1970; tests move it.
    void SetClock(std::function<time_t()> clock);
    time_t Now();

protected:
    // A finished "CTAJob_InetTQL" answer named lpszName with these bytes as its body and nJobData as its job data,
    // handed to the client's session as an answer event; false when no job could be made.
    bool PushLocalBytes(uint64_t nJobData, const char* lpszName, const void* lpData, size_t nLength, bool bFront);
    // The session becomes the service's session (with a reference) and its client, when the core knows one, the
    // service's client. With bOnlyFirst a service that has a session keeps it.
    void BindSession(kiv::mobile::ISession* pSession, bool bOnlyFirst);

private:
    CLock m_clockLock;
    std::function<time_t()> m_clock;
};

// Job items read with the engine's conventions: texts, integers and byte buffers (empty when absent).
std::string HQJobText(kiv::rudiv::IJob* pJob, const char* lpszKey);
int HQJobInt(kiv::rudiv::IJob* pJob, const char* lpszKey);
std::string HQJobBytes(kiv::rudiv::IJob* pJob, const char* lpszKey);
void HQSetJobBody(kiv::rudiv::IJob* pJob, const void* lpData, size_t nLength);
// A redirect job on the session: "ReqNo", "Body" and "Target" set; null when the session makes none.
kiv::rudiv::IJob* HQCreateRedirect(kiv::mobile::ISession* pSession, int nFunc, const void* lpBody, size_t nLength,
                                   int nTarget, uint64_t nJobData = 0);
// A member of a JSON object (the value's reference is taken over), and a tree's text.
void HQJsonPut(const IXJsonRef& object, const char* lpszKey, __JSONVARIANT* hValue);
std::string HQJsonText(const IXJsonRef& json);
