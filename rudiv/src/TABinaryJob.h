#pragma once
// The base of jobs whose answers are binary frames, possibly in several parts: it collects the answer messages of
// its transactions, checks each, shows the first answer's options and body and completes on the final part.

#include "rudiv/src/TAJob.h"

class CTABinaryJob : public CTAOriginJob
{
    DECLARE_RTCLASS(CTABinaryJob)
    CTABinaryJob() = default;
    ~CTABinaryJob() override;

    // "JobNotify" (first setting counts) on top of the common keys; "LastCmdNo" to read.
    void _set(const char* lpszKey, va_list args) override;
    void _get(const char* lpszKey, va_list args) override;

    // The request's options and body are the user's until sent; afterwards they show the answer.
    void OnJobAfterStart() override;
    void LogRequestData() override;
    // Takes the answer messages in, checks the new ones and completes on the first of level 100 or more.
    void OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans) override;

    // Gives the collected answers back to the transport.
    void RemovePumpedMsg();
    // Calls the notify callback, if one is set, with the job.
    void CallJobNotify();
    tagSKEPMSG* GetMsgChain() const { return m_pMsgChain; }

protected:
    tagSKEPMSG* m_pMsgChain = nullptr;
    tagSKEPMSG* m_pFirstMsg = nullptr;
    // The last message already checked; the walk goes on behind it.
    tagSKEPMSG* m_pLastChecked = nullptr;
    void (*m_pfnNotify)(kiv::rudiv::IJob*, void*) = nullptr;
    void* m_pNotifyParam = nullptr;

private:
    // Points Option and Body at the answer's, the body NUL-terminated inside its buffer; false when it does not fit.
    bool ShowFirstAnswer(CTAPeer* pPeer, tagSKEPMSG* pMsg);
};
