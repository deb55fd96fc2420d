// The trading peer's readers of server bytes: an answer frame through the unpacker (every mode and zlib), a
// server-information answer into the peer and its host cache, and a load answer into a site's find info.

#include "fuzz/FuzzInput.h"

#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "rudiv/src/applayer-5x/dediz/TcPeer.h"
#include "rudiv/src/applayer-5x/dediz/TcSiteFinder.h"
#include "skepsock/vizumodel.h"

#include <cstring>
#include <algorithm>
#include <cstdlib>

namespace {

struct Fixture {
    CTcCliModel* model;
    CTcPeer* peer;
    Fixture()
    {
        // No work folder: the host cache lives in memory only.
        model = new CTcCliModel(fuzz::ownFolder("fuzz_tc_peer_answer").c_str(), nullptr, "", "", 0, 14, 1);
        model->SetSpreadBufSize(65536);
        model->SetSpreadBufScales(0, 10000);
        model->InitializeDaemon();
        peer = model->CreatePeer(0, false);
        peer->SetDes3Key("fuzz", 3);
        std::strcpy(peer->m_szHost, "127.0.0.1");
        peer->m_nPort = 1;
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
    switch (in.byte() % 3) {
    case 0: {
        const DWORD cbFrame = DWORD(in.restSize());
        tagSKEPMSG* pMsg = f.model->AllocMsgEx(std::max<DWORD>(cbFrame, 16));
        if (!pMsg)
            return 0;
        std::memcpy(pMsg->m_pBuf, in.rest(), cbFrame);
        pMsg->m_cbData = cbFrame;
        if (f.peer->UnpackTransaction(nullptr, pMsg) && 16 + pMsg->m_dwPacker > pMsg->m_nBufSize)
            FUZZ_CHECK(!"an unpacked body runs past its buffer");
        f.model->FreeMsg(pMsg);
        break;
    }
    case 1: {
        f.model->m_bServerKeySignRequired = in.byte() & 1;
        const std::string answer = in.restText();
        f.peer->UpdateServerInfo(nullptr, reinterpret_cast<const za50_get_server_info_ans*>(answer.data()),
                                 DWORD(answer.size()));
        if (f.peer->m_TableA.size() % TC_TABLEA_SIZE || f.peer->m_TableB.size() % TC_TABLEB_SIZE ||
            f.peer->m_ScInfos.size() % TC_SCINFO_SIZE)
            FUZZ_CHECK(!"a table holds a cut record");
        DWORD cp1, cp2;
        f.peer->LoadCacheOfHost(cp1, cp2);
        break;
    }
    default: {
        const bool bBranch = in.byte() & 1;
        tagSITEFINDINFO info{};
        TcSiteFactorFromAnswer(in.rest(), int(in.restSize()), bBranch, &info);
        break;
    }
    }
    return 0;
}
