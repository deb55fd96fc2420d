// The trading job's readers of server answers: an answer frame checked against its request (the server's error
// answer read within what arrived), a load answer into a connection attempt with its weight, and the version
// answer's item image.

#include "fuzz/FuzzInput.h"

#include "rudiv/src/applayer-5x/dediz/TcClient.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "rudiv/src/applayer-5x/dediz/TcJob.h"
#include "rudiv/src/applayer-5x/dediz/TcPeer.h"
#include "skepsock/vizumodel.h"

#include <algorithm>
#include <cstring>

namespace {

// Builds one model, peer and held login job on first use and keeps them for the life of the
// process, so each input sets up only its own transaction. An input's first byte picks the request
// and the rest becomes the raw answer frame; the job unpacks and checks it, and only an accepted
// frame goes on to the version reader or the load reader. The transaction is discarded at the end
// because the peer is shared with later inputs.
struct Fixture {
    CTcCliModel* model;
    CTcPeer* peer;
    CTcJob* job;
    Fixture()
    {
        model = new CTcCliModel(fuzz::ownFolder("fuzz_tc_job_answer").c_str(), nullptr, "", "", 0, 14, 1);
        model->SetSpreadBufSize(65536);
        model->SetSpreadBufScales(0, 10000);
        model->InitializeDaemon();
        peer = model->CreatePeer(0, false);
        CTcClient* client = model->CreateClient(0);
        job = new CTcJob(model, client, TCJOB_LOGIN, 0, TCJOBF_HELD, 0, nullptr);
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
    // Bit 0 picks 3010 or 3000, bit 1 overrides that with the version request 3003, and the upper
    // six bits give the answer time. For 0x0D that is 3010 and a tAnswer of 1 + 3 = 4.
    const BYTE cWhat = in.byte();
    const WORD wReqNo = (cWhat & 1) ? 3010 : 3000;
    tagSKEPTRANSACTION* pTalking =
        f.peer->DbgAllocTcTalking(cWhat & 2 ? 22 : 20, cWhat & 2 ? 3003 : wReqNo, SPREADBUF_SMALL, 0, 0, __FILE__,
                                  __LINE__);
    if (!pTalking)
        return 0;
    const DWORD cbFrame = DWORD(std::min<std::size_t>(in.restSize(), 60000));
    tagSKEPMSG* pAns = pTalking->m_pAnsMsg;
    // At least 16 bytes are asked for even when the frame is shorter, while m_cbData keeps the
    // count that really arrived.
    if (f.model->ResizeMsgBufEx(pAns, std::max<DWORD>(cbFrame, 16), 0)) {
        std::memcpy(pAns->m_pBuf, in.rest(), cbFrame);
        pAns->m_cbData = cbFrame;
        int nKind = 0, nCode = 0;
        char szText[260];
        if (f.job->OnTalkingUnpackAndCheck(pTalking, f.peer, nKind, nCode, szText, int(sizeof(szText)))) {
            const BYTE* lpBody = pAns->m_pBuf + TC_ANS_HEAD;
            if (cWhat & 2) {
                f.job->recv_check_update(f.peer, pTalking);
            } else {
                tagTCATTEMPT attempt;
                attempt.tStart = 1;
                attempt.tAnswer = 1 + (cWhat >> 2);
                if (TakeLoadAnswer(attempt, wReqNo, lpBody, pAns->m_dwPacker)) {
                    if (!std::memchr(attempt.szTunnelInfo, 0, sizeof(attempt.szTunnelInfo)))
                        FUZZ_CHECK(!"the tunnel text is not terminated");
                    attempt.bUsable = 1;
                    std::vector<tagTCATTEMPT> attempts{attempt};
                    ChooseBestAttempt(attempts);
                }
            }
        } else if (!std::memchr(szText, 0, sizeof(szText))) {
            // A string literal is a non-null pointer, so its negation is false and the check fails
            // whenever it is reached.
            FUZZ_CHECK(!"the error text is not terminated");
        }
    }
    f.peer->DbgDiscardTcTalking(pTalking, __FILE__, __LINE__);
    return 0;
}
