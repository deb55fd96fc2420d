// X7 pushes (route, roam, chain) as the RPC client parses them, on a client of type 40 or 120 with registered
// users and a call in flight: every text and block the parser shows lies inside the push body, and the users'
// texts stay terminated inside their fields whatever a push writes into them.

#include "fuzz/FuzzInput.h"
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/all/RudivAllClasses.h"
#include "rudiv/src/applayer-rpc/PushParseX7.h"
#include "rudiv/src/applayer-rpc/TAClientRPC.h"

#include <cstring>

namespace {

// One world serves the whole run: what a push writes into the users' fields is still there for the
// next input, so the checks on the users also cover the effect of pushes in a row.
struct tagWORLD
{
    tagWORLD()
    {
        RegisterAllRudivClasses();
        static const char kConfig[] = "<RIZaduze><DEDIZ Enable=\"0\"/></RIZaduze>";
        pEngine = new CRIZaduze(kConfig, int(sizeof kConfig - 1), "RIZaduze", fuzz::ownFolder("fuzz_x7_pushes").c_str(),
                                fuzz::ownFolder("fuzz_x7_pushes").c_str());
        pClient = pEngine->CreateClient(RTCLASS(CTAClientRPC));
        pClient->Set("ServerID", 0x12u);
        for (int i = 0; i < 3; ++i) {
            tagRPCUSERFIELDS fields{"u", "dev", "build", "10.0.0.1", "1.2.3.4", "001122334455", 120, "1.0", 0x12, 1};
            users[i] = pEngine->RpcUsers().CreateRpcUser(fields);
        }
        // Only the middle user gets a call in flight, so a push can meet users with and without
        // one.
        pEngine->RpcUsers().NewTransID(1, users[1]);
    }
    CRIZaduze* pEngine;
    CTAClient* pClient;
    CTARpcUserInfo* users[3];
};

// A null or zero-length field passes wherever it points. The end is exclusive: in a 10-byte body,
// a field at offset 6 passes with 4 bytes and fails with 5.
bool Inside(const void* lpField, size_t nField, const unsigned char* lpBody, size_t nBody)
{
    const auto* lpAt = static_cast<const unsigned char*>(lpField);
    return !lpField || nField == 0 || (lpAt >= lpBody && lpAt + nField <= lpBody + nBody);
}

// The terminator counts as part of the text, hence the + 1: "abc" at offset 6 of a 10-byte body
// takes bytes 6 to 9 and passes, at offset 7 it fails. An empty text may lie outside the body.
bool TextInside(const char* lpszText, const unsigned char* lpBody, size_t nBody)
{
    return !lpszText || *lpszText == 0 || Inside(lpszText, strlen(lpszText) + 1, lpBody, nBody);
}

// Taking the array by reference gives N its declared size, so the search stops at the field's end
// even when no terminator is there.
template <size_t N>
bool Terminated(const char (&field)[N])
{
    return memchr(field, 0, N) != nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static tagWORLD world;
    fuzz::Input input(data, size);
    const uint8_t cSelect = input.byte();
    static const char* const kClasses[] = {"CTAJob_PushingX7ByRoute", "CTAJob_PushingX7ByRoam",
                                           "CTAJob_PushingX7ByChain"};
    // Set for each input, as the client is shared and would otherwise keep the last input's type.
    // Select byte 0x80 gives type 40 and, as 128 % 3 is 2, the chain class.
    world.pClient->m_pIdentity->SetClientType(cSelect & 0x80 ? 40 : 120);
    CTAJob* pJob = world.pEngine->CreateJob(world.pClient, world.pEngine->GetJobRTClass(kClasses[cSelect % 3]), 0,
                                            0, 0);
    auto* pPush = dynamic_cast<CTAJob_PushingX7*>(pJob);
    FUZZ_CHECK(pPush != nullptr);
    pPush->SetBody(input.rest(), static_cast<unsigned>(input.restSize()));
    pPush->ParseJob();
    const unsigned char* lpBody = pPush->GetBody();
    const size_t nBody = pPush->GetBodyLength();
    kiv::rudiv::IJob* pIJob = pPush->ToIJob();
    for (const char* lpszKey : {"PushUID", "PushMsg", "PushAP", "PushDesc"}) {
        const char* lpszText = nullptr;
        pIJob->Get(lpszKey, &lpszText);
        FUZZ_CHECK(TextInside(lpszText, lpBody, nBody));
    }
    const unsigned char* lpData = nullptr;
    uint32_t nData = 0;
    pIJob->Get("PushBody", &lpData, &nData);
    FUZZ_CHECK(Inside(lpData, nData, lpBody, nBody));
    uint32_t nType = 0, nId = 0, nOrg = 0;
    // Cleared so that the check below can't pass on what PushBody left.
    lpData = nullptr;
    nData = 0;
    pIJob->Get("PushIX", &nType, &nId, &nOrg, &lpData, &nData);
    FUZZ_CHECK(Inside(lpData, nData, lpBody, nBody));
    const char* lpszFrom = nullptr;
    const char* lpszAddress = nullptr;
    uint64_t nValue = 0;
    pIJob->Get("PushKickOut", &lpszFrom, &lpszAddress, &nValue);
    FUZZ_CHECK(TextInside(lpszFrom, lpBody, nBody));
    // The address is held to a length, not to the body's range, and must not be null.
    FUZZ_CHECK(lpszAddress && strlen(lpszAddress) < 96);
    for (CTARpcUserInfo* pUser : world.users) {
        FUZZ_CHECK(Terminated(pUser->m_szDevice) && Terminated(pUser->m_szBuildName) && Terminated(pUser->m_szUOrg) &&
                   Terminated(pUser->m_szUID) && Terminated(pUser->m_szUName));
        FUZZ_CHECK(pUser->m_nRefs.load() >= 2);
    }
    pIJob->Release();
    return 0;
}
