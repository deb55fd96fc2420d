/*
 * Implements two jobs that need no connection and hand themselves to the engine. The creator sets
 * values through _set, then Execute passes the job on: the timer registers under an absolute due
 * second, the other posts itself as a completion at once. Keys a class does not know go to
 * CTAOriginJob.
 */
#include "rudiv/src/applayer/TAJobTime.h"

#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivLog.h"

#include <cstring>

namespace {

// "加入时间链失败" in GBK.
constexpr char kTimerRefused[] = "\xBC\xD3\xC8\xEB\xCA\xB1\xBC\xE4\xC1\xB4\xCA\xA7\xB0\xDC";

} // namespace

IMPLEMENT_RTCLASS(CTAJob_Time, CTAOriginJob)

CTAJob_Time::CTAJob_Time()
{
    Log(LOG_LV_DEBUG, "CTAJob_Time()");
    m_bNeedConnection = false;
}

CTAJob_Time::~CTAJob_Time()
{
    Log(LOG_LV_DEBUG, "~CTAJob_Time()");
}

void CTAJob_Time::_set(const char* lpszKey, va_list args)
{
    if (lpszKey && strcmp(lpszKey, "Time") == 0) {
        m_nDelay = va_arg(args, int);
        return;
    }
    CTAOriginJob::_set(lpszKey, args);
}

void CTAJob_Time::Execute()
{
    // Milliseconds are cut to whole seconds: at 10,999 ms with a delay of 5, tNow is 10 and the
    // job is due at 15.
    const int64_t tNow = m_pEngine ? static_cast<int64_t>(m_pEngine->NowMilliseconds() / 1000) : 0;
    m_tStart = static_cast<int32_t>(tNow);
    Log(LOG_LV_DEBUG, "CTAJob_Time::Execute() 0x%p, %d", static_cast<void*>(ToIJob()), m_nDelay);
    if (!m_pEngine || !m_pEngine->AddTimeJob(this, tNow + m_nDelay))
        SignalJobAbortOnAppError(TAJOB_ERR_NOT_CONNECTED, "%s", kTimerRefused);
}

IMPLEMENT_RTCLASS(CTAJob_Null, CTAOriginJob)

CTAJob_Null::CTAJob_Null()
{
    Log(LOG_LV_DEBUG, "CTAJob_Null()");
    m_bNeedConnection = false;
    m_nErrType = VIZUJOB_ERR_APP;
}

CTAJob_Null::~CTAJob_Null()
{
    Log(LOG_LV_DEBUG, "~CTAJob_Null()");
}

void CTAJob_Null::_set(const char* lpszKey, va_list args)
{
    if (lpszKey && strcmp(lpszKey, "StringData") == 0) {
        const char* lpszText = va_arg(args, const char*);
        m_strData = lpszText ? lpszText : "";
        return;
    }
    CTAOriginJob::_set(lpszKey, args);
}

void CTAJob_Null::_get(const char* lpszKey, va_list args)
{
    // The caller receives a pointer into m_strData, valid only until the text is set again or the
    // job is destroyed.
    if (lpszKey && strcmp(lpszKey, "StringData") == 0) {
        *va_arg(args, const char**) = m_strData.c_str();
        return;
    }
    CTAOriginJob::_get(lpszKey, args);
}

void CTAJob_Null::Execute()
{
    Log(LOG_LV_DEBUG, "CTAJob_Null::Execute() 0x%p", static_cast<void*>(ToIJob()));
    if (m_pEngine)
        m_pEngine->PostCompletionJobNoFilter(this);
}
