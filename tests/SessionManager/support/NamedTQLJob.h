#pragma once
// The rig's request job with the call name kept, as the engine's own keeps it: services set "Name" on their calls
// and read it back from answers (local answers are "Local:<name>"). Register it for "CTAJob_InetTQL" after the rig.

#include "tests/SessionManager/SessionManager/EngineRig.h"

#include <string>

namespace qhtest {

class CNamedTQLJob : public CTAJob_InetTQL {
    DECLARE_RTCLASS(CNamedTQLJob)
public:
    void _set(const char* lpszKey, va_list args) override;
    void _get(const char* lpszKey, va_list args) override;
    std::string m_name;
};

} // namespace qhtest
