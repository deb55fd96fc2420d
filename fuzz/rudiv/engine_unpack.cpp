// Answers as a server may send them, through the engine peer's unpacker in each family: deciphering and inflating
// in place never reach outside the message, and an unpacked answer's body, as a binary job shows it, lies inside
// the message's buffer.

#include "fuzz/FuzzInput.h"
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/TAClient.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/TAPeer.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class CUnpackClient : public CTAClient
{
    DECLARE_RTCLASS(CUnpackClient)
    CUnpackClient() { m_pIdentityClass = RTCLASS(CTAIdentityMC); }
};
IMPLEMENT_RTCLASS(CUnpackClient, CTAClient)

constexpr char kConfig[] = "<RIZaduze><DEDIZ Enable=\"0\"/><ClusterGroup><Cluster ID=\"1\"/></ClusterGroup></RIZaduze>";

// One engine and one peer per family for the whole run; the engine is never started (no threads).
struct tagSETUP
{
    CRIZaduze* pEngine = nullptr;
    CTAPeer* pPeers[3] = {};
};

tagSETUP& Setup()
{
    static tagSETUP setup = [] {
        tagSETUP s;
        s.pEngine = new CRIZaduze(kConfig, static_cast<int>(sizeof kConfig - 1), "RIZaduze",
                                  fuzz::ownFolder("engine_unpack").c_str(), "");
        s.pEngine->ReadXMLConfig(kConfig, static_cast<int>(sizeof kConfig - 1));
        s.pEngine->SetClientKind("CT_INET", RTCLASS(CUnpackClient), nullptr);
        CTAClient* pClient = s.pEngine->CreateClient("CT_INET", 1);
        const int kFamilies[] = {TAFAMILY_11, TAFAMILY_14, TAFAMILY_HTTP};
        for (int i = 0; i < 3; ++i) {
            pClient->m_nFamily = static_cast<uint32_t>(kFamilies[i]);
            s.pPeers[i] = s.pEngine->CreatePeer(pClient);
        }
        return s;
    }();
    return setup;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tagSETUP& setup = Setup();
    fuzz::Input input(data, size);
    CTAPeer* pPeer = setup.pPeers[input.byte() % 3];
    if (!pPeer)
        return 0;
    const std::string frame(reinterpret_cast<const char*>(input.rest()), input.restSize());
    tagSKEPMSG* pMsg = pPeer->m_pModel->AllocMsgEx(static_cast<DWORD>(frame.size()));
    if (!pMsg)
        return 0;
    if (!frame.empty() && pMsg->m_pBuf) {
        memcpy(pMsg->m_pBuf, frame.data(), frame.size());
        // Bytes behind the frame are not the server's: make them loud.
        memset(pMsg->m_pBuf + frame.size(), 0xA5, pMsg->m_nBufSize - frame.size());
    }
    pMsg->m_cbData = static_cast<DWORD>(frame.size());
    if (pPeer->UnpackTransaction(nullptr, pMsg)) {
        unsigned char* lpOptions = nullptr;
        unsigned char* lpBody = nullptr;
        unsigned int nOptions = 0, nBody = 0;
        if (pPeer->TransactionAnsInfo(pMsg, lpOptions, nOptions, lpBody, nBody)) {
            FUZZ_CHECK(lpBody >= pMsg->m_pBuf);
            FUZZ_CHECK(static_cast<size_t>(lpBody - pMsg->m_pBuf) + nBody <= pMsg->m_nBufSize);
        }
    }
    pPeer->m_pModel->FreeMsg(pMsg);
    return 0;
}
