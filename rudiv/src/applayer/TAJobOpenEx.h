#pragma once
// The extended open job: connect, then the Inet touch, the key handshake and, when asked for, the account check,
// run as one job with one completion. While it runs it puts its own job filter on the client; the client then
// swallows the completions of the steps and hands each to the filter, which names the next step; at the end the
// client delivers this job carrying the last step's outcome, and the filter the client had before is back.
//
// One client runs at most one extended open at a time: a second one would save the first one's filter.

#include "rudiv/src/TAClient.h"
#include "rudiv/src/TAJobOpen.h"

#include <atomic>
#include <string>
#include <vector>

constexpr int TAJOB_ERR_JOB = 10003;

class CTAJob_OpenEx : public CTAJob_Open
{
    DECLARE_RTCLASS(CTAJob_OpenEx)
    CTAJob_OpenEx();
    ~CTAJob_OpenEx() override;

    // "HasCheckACC" (seven texts: BTYPE, ATYPE, AID, SID, PSWD, RYYB, LYYB): the sequence ends with the account
    // check; only an Inet client takes it (the texts stay on it, AID and PSWD in its identity), any other fails the
    // job at once.
    void _set(const char* lpszKey, va_list args) override;
    // "ServerNow" (int*): the server's time from the touch step, 0 before it.
    void _get(const char* lpszKey, va_list args) override;
    void OnJobStart(bool bResume) override;

    // The filter the job puts on its client; pUserData is the job.
    static int JobFilterProc(void* pUserData, kiv::rudiv::IJob* pJob, kiv::rudiv::IJob** ppNext);
    // One step: 0 with a next job (go on), 0 without (the sequence has ended), TACLIENT_FILTER_PASS (not a job of
    // this sequence) or the error that ends the sequence.
    virtual int jobFilterProc(kiv::rudiv::IJob* pJob, kiv::rudiv::IJob** ppNext);

protected:
    // The class names of the sequence, its own first; the step after names[i] is names[i + 1].
    virtual const std::vector<std::string>& StepNames() const;
    // The saved filter, asked about jobs that are not this sequence's; never this class's own procedure.
    int AskSavedFilter(kiv::rudiv::IJob* pJob, kiv::rudiv::IJob** ppNext);
    // A new job of the named class on the client as the next step, or 10002.
    int NextJob(const char* lpszClass, kiv::rudiv::IJob** ppNext);
    // Puts the job's filter on the client, saving the one there; once per job.
    void InstallFilter(CTAClient* pClient);
    void RestoreFilter();
    void ClosePeerOnError();

    JobFilterProcFn m_pfnSaved = nullptr;
    void* m_pSavedData = nullptr;
    bool m_bCheckACC = false;
    bool m_bFilterInstalled = false;
    const CRTClass* m_pOwnClass = nullptr;
    std::atomic<int32_t> m_nServerNow{0};
};

// The same for the RPC client: connect, then the RPC touch, session key and login.
class CTAJob_OpenRPCEx : public CTAJob_OpenEx
{
    DECLARE_RTCLASS(CTAJob_OpenRPCEx)
    CTAJob_OpenRPCEx();
    ~CTAJob_OpenRPCEx() override;

protected:
    const std::vector<std::string>& StepNames() const override;
};
