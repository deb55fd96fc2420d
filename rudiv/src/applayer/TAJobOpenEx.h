#pragma once
// The extended open job: connect, then the Inet touch, the key handshake and, when asked for, the account check,
// run as one job with one completion. While it runs it keeps a chain entry on the client; the client then swallows
// the completions of this job and of its steps and hands each to the job's filter, which names the next step; at
// the end the client delivers this job carrying the last step's outcome. The entry is the job's own: opens on one
// client, even several at once, end in any order without touching each other's entries or the client's filter.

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

    // The filter of the job's chain entry; pUserData is the job. A failure closes the link this open made.
    static int JobFilterProc(void* pUserData, kiv::rudiv::IJob* pJob, kiv::rudiv::IJob** ppNext);
    // One step, given this job's own completion or its latest step's: 0 with a next job (go on), 0 without (the
    // sequence has ended), TACLIENT_FILTER_PASS (not a job of this sequence) or the error that ends the sequence.
    virtual int jobFilterProc(kiv::rudiv::IJob* pJob, kiv::rudiv::IJob** ppNext);

protected:
    // The class names of the steps after the connect, in order; the first entry stands for the job itself.
    virtual const std::vector<std::string>& StepNames() const;
    // A new job of the named class on the client as the next step, or 10002.
    int NextJob(const char* lpszClass, kiv::rudiv::IJob** ppNext);
    // Puts the job's chain entry on the client; once per job.
    void InstallFilter(CTAClient* pClient);
    // Takes the entry off again when the job goes before its completion.
    void RemoveFilter();
    // Closes the link this open connected when it is still the client's: never one another open made.
    void ClosePeerOnError();

    bool m_bCheckACC = false;
    bool m_bFilterInstalled = false;
    CVizuPeer* m_pLinkPeer = nullptr; // the link the connect step gave the client, with a reference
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
