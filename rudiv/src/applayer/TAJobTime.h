#pragma once
// Two jobs that never touch the network and let the layer above put its own events into the engine's completion
// stream: a timer that completes after a delay in whole seconds, and a ready-made completion.

#include "rudiv/src/TAJob.h"

#include <string>

// Due at the first engine heartbeat at or after Execute + "Time" seconds (0 or less: the next heartbeat); then it
// goes to its own queue, or to the engine's default queue when it has none.
class CTAJob_Time : public CTAOriginJob
{
    DECLARE_RTCLASS(CTAJob_Time)
    CTAJob_Time();
    ~CTAJob_Time() override;

    void _set(const char* lpszKey, va_list args) override;
    void Execute() override;

    int32_t m_tStart = 0; // seconds since the epoch on the engine's clock; 0 before Execute
    int32_t m_nDelay = 0; // seconds
};

// Straight into the engine's default queue when executed, with the error type, code and text and the text payload
// ("StringData") its creator set; error type 7 unless the creator sets another.
class CTAJob_Null : public CTAOriginJob
{
    DECLARE_RTCLASS(CTAJob_Null)
    CTAJob_Null();
    ~CTAJob_Null() override;

    void _set(const char* lpszKey, va_list args) override;
    void _get(const char* lpszKey, va_list args) override;
    void Execute() override;

    std::string m_strData;
};
