// The trading job's readers of login and call answers: the key negotiation (key and extension within their
// areas), the scout, token and login-information images, a dictionary chunk continuing a download, and a
// function call's sub-header, interface code and dataset length.

#include "fuzz/FuzzInput.h"

#include "rudiv/src/applayer-5x/dediz/TcClient.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "rudiv/src/applayer-5x/dediz/TcJob.h"
#include "rudiv/src/applayer-5x/dediz/TcPeer.h"
#include "skepsock/vizumodel.h"

#include <algorithm>
#include <cstring>

namespace {

// Runs one login or call reader per input against a model, peer and client built once and shared
// by the whole process, with a fresh job each time. The first byte picks the reader, the second
// sets the starting state for some of them, and the rest becomes the answer body. The frame is
// assembled by hand as if already unpacked, so the unpacker takes no part. After the reader
// returns, its result code and the job's error text are checked, then the transaction and the job
// are released.
struct Fixture {
    CTcCliModel* model;
    CTcPeer* peer;
    CTcClient* client;
    Fixture()
    {
        model = new CTcCliModel(fuzz::ownFolder("fuzz_tc_login_answer").c_str(), nullptr, "", "", 0, 14, 0);
        model->SetSpreadBufSize(65536);
        model->SetSpreadBufScales(0, 10000);
        model->InitializeDaemon();
        peer = model->CreatePeer(0, false);
        client = model->CreateClient(0);
    }
};

Fixture& Shared()
{
    static Fixture* fixture = new Fixture;
    return *fixture;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    Fixture& f = Shared();
    const BYTE cWhat = in.byte();
    const BYTE cState = in.byte();
    // The job's peer is the client's, as while a login runs.
    f.client->SetPeerOfClient(f.peer, &f.client->m_lock);
    f.client->SetClientState(TCSTATE_LOGGINGIN);
    auto* job = new CTcJob(f.model, f.client, TCJOB_LOGIN, 0, TCJOBF_HELD, 0, nullptr);
    job->SetOwnerOfJob(f.client, f.peer);
    static const WORD kNumbers[] = {3005, 3016, 3015, 3007, 3014, 3021, 3018};
    // The table order must match the switch below, as both use cWhat % 7: a first byte of 9 gives
    // 2, so number 3015 goes to recv_get_xguard.
    const WORD wReqNo = kNumbers[cWhat % 7];
    tagSKEPTRANSACTION* pTalking = f.peer->DbgAllocTcTalking(TCTALK_LOGIN, wReqNo, SPREADBUF_SMALL, 0, 0, __FILE__, __LINE__);
    if (!pTalking) {
        // The job already exists at this point, so this early exit has to release it too.
        job->DbgReleaseJobInstance(__FILE__, __LINE__);
        return 0;
    }
    const DWORD cbBody = DWORD(std::min<std::size_t>(in.restSize(), 60000));
    tagSKEPMSG* pAns = pTalking->m_pAnsMsg;
    if (f.model->ResizeMsgBufEx(pAns, TC_ANS_HEAD + cbBody + 1, 0)) {
        std::memset(pAns->m_pBuf, 0, TC_ANS_HEAD);
        // The request number is stored low byte first: 3005 is 0x0BBD, giving 0xBD at 10 and 0x0B
        // at 11.
        pAns->m_pBuf[10] = BYTE(wReqNo & 0xFF);
        pAns->m_pBuf[11] = BYTE(wReqNo >> 8);
        std::memcpy(pAns->m_pBuf + TC_ANS_HEAD, in.rest(), cbBody);
        pAns->m_dwPacker = cbBody;
        bool bRepeat = false;
        int nResult = 0;
        switch (cWhat % 7) {
        case 0:
            nResult = job->recv_prepare_login(true, pTalking);
            break;
        case 1:
            nResult = job->recv_get_malwarescout(pTalking);
            break;
        case 2:
            nResult = job->recv_get_xguard(pTalking);
            break;
        case 3:
            nResult = job->recv_get_logininfo(pTalking);
            break;
        case 4:
            // A download already under way, of the type and length the second byte says.
            job->m_DictState.cFuncType = BYTE(cState % 3);
            // For a cState of 0x83 the job holds 3 * 31 = 93 bytes of 100000; the most is 127 * 31
            // = 3937, so the bytes held stay below the total. With the top bit clear, the total is
            // zero and nothing is held yet.
            job->m_DictState.cbTotal = cState & 0x80 ? 100000 : 0;
            job->m_DictBytes.assign(cState & 0x80 ? size_t(cState & 0x7F) * 31 : 0, 'd');
            nResult = job->recv_get_dict(pTalking, bRepeat);
            FUZZ_CHECK(job->m_DictBytes.size() <= (16u << 20));
            break;
        // Remainders 5 and 6, numbers 3021 and 3018, both land here.
        default: {
            CIXCommon ds(nullptr, static_cast<CWtCache*>(nullptr));
            nResult = job->recv_funccall(pTalking, &ds, (cState & 1) != 0);
            break;
        }
        }
        FUZZ_CHECK(nResult == 0 || nResult == 2);
        FUZZ_CHECK(std::memchr(job->m_szErrInfo, 0, sizeof(job->m_szErrInfo)) != nullptr);
    }
    f.peer->DbgDiscardTcTalking(pTalking, __FILE__, __LINE__);
    job->DbgReleaseJobInstance(__FILE__, __LINE__);
    return 0;
}
