/*
 * Keeps the text set under "Name" in m_name and hands out a pointer into it, good only until the
 * name is set again; other keys, null included, go to the base.
 */
#include "tests/SessionManager/support/NamedTQLJob.h"

namespace qhtest {

IMPLEMENT_RTCLASS(CNamedTQLJob, CTAJob_InetTQL)

void CNamedTQLJob::_set(const char* lpszKey, va_list args)
{
    if (lpszKey && strcmp(lpszKey, "Name") == 0) {
        const char* lpszText = va_arg(args, const char*);
        m_name = lpszText ? lpszText : "";
        return;
    }
    CTAJob_InetTQL::_set(lpszKey, args);
}

void CNamedTQLJob::_get(const char* lpszKey, va_list args)
{
    if (lpszKey && strcmp(lpszKey, "Name") == 0)
        *va_arg(args, const char**) = m_name.c_str();
    else
        CTAJob_InetTQL::_get(lpszKey, args);
}

} // namespace qhtest
