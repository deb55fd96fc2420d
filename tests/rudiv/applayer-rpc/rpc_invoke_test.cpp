// Remote calls against the loopback RPC server: the request as the server reads it, the size limits, missing
// users, fragmented answers and the routing cache.
#include "rudiv/src/applayer-rpc/TAJobRPC.h"
#include "tests/rudiv/applayer-rpc/RpcFixture.h"

#include <cstring>

using namespace rpctest;
using loopkit::tagFRAME11;
using loopkit::tagRPCFRAME;
using loopkit::rpcwire::tagRPCCALL;

namespace {

// "参数太大。" in GBK.
const char kOptionsTooLarge[] = "\xB2\xCE\xCA\xFD\xCC\xAB\xB4\xF3\xA1\xA3";

using RpcInvokeTest = RpcFixture;

// Parses the newest call request the server has received. With no request it returns a default
// call, so the caller's comparisons fail and nothing is read from an empty list. A request that
// cannot be parsed is reported here but still returned as far as it was filled.
tagRPCCALL LastCall(loopkit::CRpcServer& server)
{
    tagRPCCALL call;
    const std::vector<tagFRAME11> requests = server.Requests(4565);
    if (!requests.empty()) {
        EXPECT_TRUE(loopkit::rpcwire::ParseCall(requests.back().m_strOptions, requests.back().m_strBody, call));
    }
    return call;
}

// The counter is passed along with the callback when JobNotify is set, so it has to live until the
// call has completed.
void CountNotify(kiv::rudiv::IJob*, void* pCount)
{
    ++*static_cast<int*>(pCount);
}

} // namespace

TEST_F(RpcInvokeTest, RequestCarriesUserSectionCallSectionAndBody)
{
    StartAndConnect();
    m_pClient->Set("ServerID", 0x12u);
    CTARpcUserInfo* pUser = nullptr;
    // Five users are made so that the last has ID 5, which can then be recognised in the request;
    // the earlier ones only use up numbers.
    for (int i = 0; i < 5; ++i)
        pUser = NewUser();
    ASSERT_EQ(pUser->m_dwVUserID, 5u);
    kiv::IObject& bag = *pUser;
    bag.Set("ZoneID", 2u);
    bag.Set("EntryPoint", 300u);
    bag.Set("UOrgID", 4000u);
    bag.Set("UID", "trader");
    const LONG nRefs = pUser->m_nRefs.load();

    // The body has a zero byte in the middle. It comes back whole only if its length is carried
    // along and no step treats it as a terminated text.
    const tagOUTCOME outcome = Invoke(5, "RT:quote", std::string("a\0b", 3));
    ASSERT_EQ(outcome.nErrType, 0) << outcome.nErrCode << " " << outcome.strErrInfo;
    EXPECT_EQ(outcome.strBody, std::string("a\0b", 3));
    const tagRPCCALL call = LastCall(*m_pServer);
    // The text joins the server ID as four hexadecimal digits with the user ID padded to eight:
    // 0x12 gives 0012 and user 5 gives 00000005.
    EXPECT_EQ(call.strAP, "001200000005");
    EXPECT_EQ(call.cFromExtern, 1);
    EXPECT_EQ(call.strDomain, "Intranet");
    EXPECT_EQ(call.cCallType, 3);
    EXPECT_EQ(call.strName, "RT:quote");
    EXPECT_EQ(call.dwCodePage, 936u);
    // No router cluster has been learnt on this connection yet, so the request asks for one.
    EXPECT_NE(call.strRI.find("\"RIR\""), std::string::npos) << call.strRI;
    unsigned char cbUser[1024];
    unsigned nUser = 0;
    // The expected section is made from the same user after the call and compared byte for byte,
    // so the user must not be changed between the call and this point.
    ASSERT_TRUE(pUser->SerializeUserW(cbUser, sizeof cbUser, nUser));
    EXPECT_EQ(call.strUserSection, std::string(reinterpret_cast<char*>(cbUser), nUser));
    EXPECT_EQ(call.user.strUID, "trader");
    EXPECT_EQ(call.user.dwSocketID, 5u);
    EXPECT_EQ(call.strOptDomain, "Intranet");
    EXPECT_EQ(call.strOptName, "RT:quote");
    EXPECT_EQ(call.cOptZone, 2);
    // 300 does not fit in one byte, so the check also shows that the entry point is sent with both
    // of its bytes, unlike the zone before it.
    EXPECT_EQ(call.wOptEntryPoint, 300);
    EXPECT_EQ(call.dwOptUOrgID, 4000u);
    EXPECT_EQ(pUser->m_nRefs.load(), nRefs) << "the call's user and transaction entry are given back";
    EXPECT_EQ(Rpc()->GetLoadFigure(), 0);
}

TEST_F(RpcInvokeTest, OptionsUpTo254BytesAreSentAndLargerOnesRefused)
{
    StartAndConnect();
    CTARpcUserInfo* pUser = NewUser();
    // The options are a 2-byte length, domain, name, zone, entry point and organisation: 11 bytes more than the
    // two texts.
    const std::string name(100, 'n');
    // With a name of 100 bytes, a domain of 143 gives 143 + 100 + 11 = 254, the largest size
    // allowed. One byte more gives 255 and the call is refused.
    struct tagCASE
    {
        size_t nDomain;
        int nErrCode;
    } const cases[] = {{143, 0}, {144, 10018}};
    for (const tagCASE& c : cases) {
        const std::string domain(c.nDomain, 'd');
        m_pClient->Set("Domain", domain.c_str());
        const size_t nSent = m_pServer->Requests(4565).size();
        const tagOUTCOME outcome = Invoke(pUser->m_dwVUserID, name.c_str());
        EXPECT_EQ(outcome.nErrCode, c.nErrCode) << c.nDomain;
        if (c.nErrCode) {
            EXPECT_EQ(outcome.strErrInfo, kOptionsTooLarge);
            // The refusal comes before anything is sent, so the server's count stays where it was.
            EXPECT_EQ(m_pServer->Requests(4565).size(), nSent);
        } else {
            ASSERT_EQ(m_pServer->Requests(4565).size(), nSent + 1);
            EXPECT_EQ(m_pServer->Requests(4565).back().m_strOptions.size(), 254u);
            EXPECT_EQ(LastCall(*m_pServer).strDomain, domain);
        }
    }
    EXPECT_EQ(Rpc()->GetLoadFigure(), 0);
}

TEST_F(RpcInvokeTest, LargeBodiesAreSentWholeOrRefusedBeforeSending)
{
    StartAndConnect();
    CTARpcUserInfo* pUser = NewUser();
    // A body of 65,500 bytes leaves 35 of the 65,535 for the user and call sections, which is too
    // few. At 65,000 there are 535 left and the request fits.
    struct tagCASE
    {
        size_t nBody;
        int nErrCode;
        const char* lpszErrInfo;
    } const cases[] = {
        {30000, 0, ""},
        {65000, 0, ""},
        // With the user and call sections the request passes 65,535 bytes.
        {65500, 10003, "MakeRPCInvokeSequence Failed"},
    };
    for (const tagCASE& c : cases) {
        SCOPED_TRACE(c.nBody);
        const size_t nSent = m_pServer->Requests(4565).size();
        const std::string body(c.nBody, 'b');
        const tagOUTCOME outcome = Invoke(pUser->m_dwVUserID, "big", body);
        EXPECT_EQ(outcome.nErrCode, c.nErrCode) << outcome.strErrInfo;
        EXPECT_EQ(outcome.strErrInfo, c.lpszErrInfo);
        EXPECT_EQ(m_pServer->Requests(4565).size(), nSent + (c.nErrCode ? 0 : 1));
        if (!c.nErrCode) {
            // The answer repeats the body, so a loss in either direction would show.
            EXPECT_EQ(outcome.strBody, body);
        }
    }
    EXPECT_EQ(Rpc()->GetLoadFigure(), 0);
}

TEST_F(RpcInvokeTest, CallsWithoutAUserOrACallTypeAreNotSent)
{
    StartAndConnect();
    CTARpcUserInfo* pUser = NewUser();
    // Only one user exists on this connection, so an ID 40 above it belongs to nobody. The call
    // completes with an error and does not reach the server.
    const tagOUTCOME unknown = Invoke(pUser->m_dwVUserID + 40, "echo");
    EXPECT_EQ(unknown.nErrCode, 10003);
    EXPECT_EQ(unknown.strErrInfo, "RPC check Vritual user");

    // An unknown call type changes nothing, and the call is then not made at all (and never completes).
    kiv::rudiv::IJob* pJob = m_pIEngine->CreateJob(m_pIClient, "CTAJob_RPCInvoke", 0, 0, 0, nullptr);
    ASSERT_NE(pJob, nullptr);
    pJob->Set("Body", unsigned(pUser->m_dwVUserID), "CT_OTHER", "echo", reinterpret_cast<const unsigned char*>("z"),
              1u);
    const char* lpszName = nullptr;
    pJob->Get("Name", &lpszName);
    // The name was in the same Set call as the unknown type. It is still empty, so the call was
    // rejected as a whole and not stored in part.
    EXPECT_STREQ(lpszName, "");
    // No completion is awaited for this job, because none comes; waiting for one would only run
    // into the time limit.
    pJob->Execute();
    pJob->Release();
    // A good call afterwards is the only one the server ever sees.
    EXPECT_EQ(Invoke(pUser->m_dwVUserID, "echo", "ok").strBody, "ok");
    // The count of 1 covers the unknown user as well as the unknown call type, since either of
    // them would have added a request.
    EXPECT_EQ(m_pServer->Requests(4565).size(), 1u);
    EXPECT_EQ(Rpc()->GetLoadFigure(), 0);
}

TEST_F(RpcInvokeTest, FragmentsAreJoinedAndEachIsAnnounced)
{
    StartAndConnect();
    CTARpcUserInfo* pUser = NewUser();
    using loopkit::RpcAnswer;
    m_pServer->SetCallFrames("parts", {RpcAnswer("first-"), RpcAnswer("second-"), RpcAnswer("third")});
    int nCalls = 0;
    const tagOUTCOME outcome = Invoke(pUser->m_dwVUserID, "parts", "go", [&](kiv::rudiv::IJob* pJob) {
        // Composite makes the job join the fragments into one answer. The notification is set
        // apart from it and counts the three fragments as they arrive.
        pJob->Set("Composite", "Y");
        pJob->Set("JobNotify", &CountNotify, static_cast<void*>(&nCalls));
    });
    ASSERT_EQ(outcome.nErrType, 0) << outcome.nErrCode;
    EXPECT_EQ(outcome.strBody, "first-second-third");
    EXPECT_EQ(outcome.nFragNo, 100);
    EXPECT_EQ(nCalls, 3);
}

// A server could send fragments without end, each joined to the answer.
TEST_F(RpcInvokeTest, FragmentsBeyondTheAnswerCapEndTheCall)
{
    StartAndConnect();
    CTARpcUserInfo* pUser = NewUser();
    // The cap is static and so shared by the calls of the whole process. The old value is kept
    // here to be put back before the test ends.
    const size_t nDefault = CTAJob_RPCInvoke::GetMaxAnswer();
    EXPECT_EQ(nDefault, 64u << 20);
    CTAJob_RPCInvoke::SetMaxAnswer(300000); // a few fragments' worth, for a short test
    const std::string piece(60000, 'f');
    // 300000 / 60000 + 1 = 6 pieces. Five of them fill the cap exactly and the sixth goes over it,
    // so five are announced and the call ends at the sixth.
    const size_t nPieces = CTAJob_RPCInvoke::GetMaxAnswer() / piece.size() + 1;
    std::vector<loopkit::tagRPCFRAME> frames(nPieces, loopkit::RpcAnswer(piece));
    // This last frame is sent after the call has already failed. The echo call below shows that
    // such leftovers are not taken for the answer to a later call.
    frames.push_back(loopkit::RpcAnswer("end"));
    m_pServer->SetCallFrames("flood", frames);
    int nCalls = 0;
    const tagOUTCOME outcome = Invoke(pUser->m_dwVUserID, "flood", "go", [&](kiv::rudiv::IJob* pJob) {
        pJob->Set("Composite", "Y");
        pJob->Set("JobNotify", &CountNotify, static_cast<void*>(&nCalls));
    });
    EXPECT_NE(outcome.nErrType, 0);
    EXPECT_EQ(outcome.nErrCode, TAJOB_ERR_UNPACK);
    EXPECT_EQ(static_cast<size_t>(nCalls), nPieces - 1) << "every fragment within the cap was announced";
    // The pieces joined so far are dropped; a call that fails at the cap gives no partial answer.
    EXPECT_TRUE(outcome.strBody.empty());
    // The link carries calls on, and an answer right at the cap is whole.
    EXPECT_EQ(Invoke(pUser->m_dwVUserID, "echo", "ok").strBody, "ok");
    // Five pieces make 300,000 bytes, equal to the cap. The limit is therefore inclusive: an
    // answer is refused only when it goes beyond it.
    m_pServer->SetCallFrames("full", std::vector<loopkit::tagRPCFRAME>(nPieces - 1, loopkit::RpcAnswer(piece)));
    const tagOUTCOME full = Invoke(pUser->m_dwVUserID, "full", "go", [](kiv::rudiv::IJob* pJob) {
        pJob->Set("Composite", "Y");
    });
    CTAJob_RPCInvoke::SetMaxAnswer(nDefault);
    EXPECT_EQ(full.nErrType, 0) << full.nErrCode;
    EXPECT_EQ(full.strBody.size(), (nPieces - 1) * piece.size());
}

TEST_F(RpcInvokeTest, RouterClusterIsCachedFromAnswersAndForgottenOnRoutingErrors)
{
    StartAndConnect();
    CTARpcUserInfo* pUser = NewUser();
    // The answer's options name R7 as the router cluster. The client keeps it, and the next routed
    // call sends it where it would otherwise ask for one.
    m_pServer->SetCallFrames("RT:one", {loopkit::RpcAnswer("ok", "{\"RI\":\"R7\"}")});
    ASSERT_EQ(Invoke(pUser->m_dwVUserID, "RT:one").nErrType, 0);
    m_pServer->SetCallFrames("RT:two", {loopkit::RpcError(-7430, "route gone")});
    const tagOUTCOME failed = Invoke(pUser->m_dwVUserID, "RT:two");
    // Read before the third call is made, since LastCall looks only at the newest request.
    const std::string sent = LastCall(*m_pServer).strRI;
    EXPECT_NE(sent.find("\"R7\""), std::string::npos) << "the cached router cluster was sent: " << sent;
    EXPECT_EQ(sent.find("RIR"), std::string::npos) << sent;
    EXPECT_EQ(failed.nErrCode, -7430);
    // The error -7430 made the client forget R7. This call therefore has nothing cached and asks
    // for a router cluster again, as the first one did.
    ASSERT_EQ(Invoke(pUser->m_dwVUserID, "RT:three").nErrType, 0);
    EXPECT_NE(LastCall(*m_pServer).strRI.find("\"RIR\""), std::string::npos) << "asks for a router cluster again";
    EXPECT_EQ(Rpc()->GetLoadFigure(), 0);
}

// An answer that ends the call with an error still gives its options: their router cluster is cached, after a
// routing error's forgetting.
TEST_F(RpcInvokeTest, AnErrorAnswersOptionsNameTheRouterCluster)
{
    struct tagCASE
    {
        const char* lpszName;
        int32_t nCode;
    };
    // The plain error only has to store R9. The routing error also clears the cache, and that must
    // happen before the options are taken over; the other way round R9 would be lost and the next
    // call would ask again.
    const tagCASE cases[] = {{"refused", -5}, {"routing error", -7430}};
    for (const tagCASE& c : cases) {
        SCOPED_TRACE(c.lpszName);
        // Each case has its own connection, so that R9 learnt in the first case cannot make the
        // second one pass.
        StartAndConnect();
        CTARpcUserInfo* pUser = NewUser();
        loopkit::tagRPCFRAME error = loopkit::RpcError(c.nCode, "no");
        // The options are added to the error frame by hand, so that one frame both ends the call
        // and names a router cluster.
        error.m_strOptions = "{\"RI\":\"R9\"}";
        m_pServer->SetCallFrames("RT:one", {error});
        EXPECT_EQ(Invoke(pUser->m_dwVUserID, "RT:one").nErrCode, c.nCode);
        ASSERT_EQ(Invoke(pUser->m_dwVUserID, "RT:two").nErrType, 0);
        const std::string sent = LastCall(*m_pServer).strRI;
        EXPECT_NE(sent.find("\"R9\""), std::string::npos) << sent;
        EXPECT_EQ(Rpc()->GetLoadFigure(), 0);
        Close();
    }
}
