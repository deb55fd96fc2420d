// The login steps, function calls, keep-alive, notices and logout of the trading job are not built yet: each one
// ends its job as an internal error, so that no job waits for an answer that never comes and no login or call is
// reported as done.

#include "rudiv/src/applayer-5x/dediz/TcJob.h"

#include "rudiv/src/applayer-5x/dediz/TcPeer.h"

void CTcJob::StepNotBuilt()
{
    SignalJobAbortOnAppError(10001, "%s", "客户机内部错误。");
}

void CTcJob::send_prepare_login(const char*, const char*, bool)
{
    StepNotBuilt();
}

void CTcJob::send_get_malwarescout()
{
    StepNotBuilt();
}

void CTcJob::send_login()
{
    StepNotBuilt();
}

void CTcJob::send_get_xguard()
{
    StepNotBuilt();
}

void CTcJob::send_get_logininfo()
{
    StepNotBuilt();
}

void CTcJob::send_get_dict()
{
    StepNotBuilt();
}

void CTcJob::send_funccall(DWORD, BYTE, WORD, const CTcParameterSet*)
{
    StepNotBuilt();
}

void CTcJob::send_simpcall(DWORD, BYTE, WORD, const CTcParameterSet*)
{
    StepNotBuilt();
}

void CTcJob::send_rawcall(DWORD, WORD, const CTcParameterSet*)
{
    StepNotBuilt();
}

void CTcJob::send_alive()
{
    // No keep-alive leaves, so none is in flight.
    if (CTcPeer* pPeer = GetTcPeer())
        --pPeer->m_nKeepAlivesInFlight;
    StepNotBuilt();
}

void CTcJob::send_get_callboard()
{
    StepNotBuilt();
}

void CTcJob::send_get_urgent()
{
    StepNotBuilt();
}

void CTcJob::send_disconnect()
{
    StepNotBuilt();
}

// No request of these kinds leaves yet, so no answer of them arrives; one that does ends the job.
int CTcJob::recv_prepare_login(bool, tagSKEPTRANSACTION*)
{
    StepNotBuilt();
    return 0;
}

int CTcJob::recv_get_malwarescout(tagSKEPTRANSACTION*)
{
    StepNotBuilt();
    return 0;
}

int CTcJob::recv_login(tagSKEPTRANSACTION*)
{
    StepNotBuilt();
    return 0;
}

int CTcJob::recv_get_xguard(tagSKEPTRANSACTION*)
{
    StepNotBuilt();
    return 0;
}

int CTcJob::recv_get_logininfo(tagSKEPTRANSACTION*)
{
    StepNotBuilt();
    return 0;
}

int CTcJob::recv_get_dict(tagSKEPTRANSACTION*, bool& bRepeat)
{
    bRepeat = false;
    StepNotBuilt();
    return 0;
}

int CTcJob::recv_simpcall(tagSKEPTRANSACTION*, CIXCommon*)
{
    StepNotBuilt();
    return 0;
}

int CTcJob::recv_multipage_funccall(tagSKEPTRANSACTION*, CTcResultSet*, bool)
{
    StepNotBuilt();
    return 0;
}

int CTcJob::recv_func_cache(tagSKEPTRANSACTION*)
{
    StepNotBuilt();
    return 0;
}

int CTcJob::recv_func_gdcx(tagSKEPTRANSACTION*)
{
    StepNotBuilt();
    return 0;
}

int CTcJob::recv_func_yhxx(tagSKEPTRANSACTION*)
{
    StepNotBuilt();
    return 0;
}
