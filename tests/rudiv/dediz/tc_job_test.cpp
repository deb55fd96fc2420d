// The trading job's answer checks, load answers and the choice among sites.

#include "tests/rudiv/dediz/TcFixture.h"

#include "peers/transport/TradeServer.h"
#include "skepsock/vizumodel.h"

using namespace tcfix;
using loopkit::TradeAnswer;

namespace {

// Runs the answer check alone, with no server. Check puts the bytes of an answer into a
// transaction by hand, calls OnTalkingUnpackAndCheck on it and returns the verdict with the error
// kind, code and text.
class TcJobCheckTest : public ModelTest {
protected:
    struct Result {
        bool ok;
        int kind, code;
        std::string text;
    };
    // Checks an answer frame against a request of the number, or a transaction the transport failed.
    Result Check(const Bytes& answer, WORD wReqNo = 3000, DWORD eErrKind = 0, DWORD nErrCode = 0)
    {
        // The first peer and client are reused, so that a test calling Check in a loop does not
        // create new ones each time.
        CTcPeer* pPeer = m_peers.empty() ? NewPeer() : m_peers[0];
        CTcClient* pClient = m_clients.empty() ? NewClient() : m_clients[0];
        auto* pJob = new CTcJob(&Model(), pClient, TCJOB_LOGIN, VIZUJOB_SYNC, TCJOBF_HELD, 0, nullptr);
        tagSKEPTRANSACTION* pTalking = pPeer->DbgAllocTcTalking(20, wReqNo, SPREADBUF_SMALL, 0, 0, __FILE__, __LINE__);
        // The buffer gets at least 16 bytes even for an empty answer, while m_cbData below keeps
        // the true size, 0 in that case.
        EXPECT_TRUE(Model().ResizeMsgBufEx(pTalking->m_pAnsMsg, DWORD(std::max<size_t>(answer.size(), 16)), 0));
        std::memcpy(pTalking->m_pAnsMsg->m_pBuf, answer.data(), answer.size());
        pTalking->m_pAnsMsg->m_cbData = DWORD(answer.size());
        // Kind 0 leaves the transaction in the state it was allocated in, so the verdict then
        // rests on the bytes alone.
        if (eErrKind) {
            pTalking->m_eFuncState = SKEPFS_FAILED;
            pTalking->m_eErrKind = enumSKEPERRKIND(eErrKind);
            pTalking->m_dwErrCode = nErrCode;
        }
        Result result{};
        // Nothing initialises this buffer here, so it is read only after a failed check.
        char text[256];
        result.ok = pJob->OnTalkingUnpackAndCheck(pTalking, pPeer, result.kind, result.code, text, sizeof(text));
        if (!result.ok)
            result.text = text;
        pPeer->DbgDiscardTcTalking(pTalking, __FILE__, __LINE__);
        pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
        return result;
    }
};

// Lays out the body of a 4200 answer: 16 zero bytes, the code at 16 to 19, two bytes, then the
// text from 22 with its terminating zero. Cutting it to 20 bytes therefore keeps the whole code
// and loses the text.
Bytes ErrorBody(int code, const std::string& text)
{
    Bytes body(16, '\0');
    body += std::string(reinterpret_cast<const char*>(&code), 4) + Bytes(2, '\0') + text + '\0';
    return body;
}

// Builds a usable, answered attempt. Starting at 1000 keeps tAnswer nonzero even for a delay of 0,
// which matters because an attempt with tAnswer 0 is never chosen.
tagTCATTEMPT Attempt(DWORD cur, DWORD max, uint64_t delay, int loader, DWORD factor = 0)
{
    tagTCATTEMPT a;
    a.tStart = 1000;
    a.tAnswer = 1000 + delay;
    a.bUsable = 1;
    a.dwCurLoad = cur, a.dwMaxLoad = max, a.nLoader = loader, a.dwFactor = factor;
    return a;
}

} // namespace

TEST_F(TcJobCheckTest, AnswersAreCheckedAgainstTheirRequest)
{
    const Bytes body = loopkit::TradeLoadBody(1, 2, 3);
    EXPECT_TRUE(Check(TradeAnswer(1, 3000, body)).ok);
    // errKind and errCode are put into the transaction; kind, code and text are what the check
    // must report. An error answer of 20 body bytes still yields its code -7 with an empty text,
    // but one of 17 bytes ends inside the code and becomes the local error 7/10006. Failures of
    // the transport keep their own kind and code.
    struct Case {
        const char* name;
        Bytes answer;
        DWORD errKind, errCode;
        int kind, code;
        std::string text;
    } cases[] = {
        {"another request's answer", TradeAnswer(1, 3010, body), 0, 0, 7, 10012,
         Gbk("请求发生错误，但是错误通知协议因客户端版本过低而不能识别。")},
        {"server error", TradeAnswer(1, 4200, ErrorBody(-301, "no such account")), 0, 0, 4, -301, "no such account"},
        {"server error cut before its text", TradeAnswer(1, 4200, ErrorBody(-7, "").substr(0, 20)), 0, 0, 4, -7, ""},
        {"server error cut before its code", TradeAnswer(1, 4200, Bytes(17, '\0')), 0, 0, 7, 10006,
         Gbk("数据解包失败。")},
        {"not unpackable", TradeAnswer(1, 3000, Bytes(9, 'x'), 0x40), 0, 0, 7, 10006, Gbk("数据解包失败。")},
        {"system error", Bytes(), 1, 104, 1, 104, Gbk("通讯错误或者客户机错误(104)。")},
        {"transport error", Bytes(), 2, 6, 2, 6, ""},
    };
    for (const Case& c : cases) {
        const Result r = Check(c.answer, 3000, c.errKind, c.errCode);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.kind, c.kind) << c.name;
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(r.text, c.text) << c.name;
    }
}

TEST_F(TcJobCheckTest, InternetAddressAnswerTakesFourBytesOrNothing)
{
    CTcPeer* pPeer = NewPeer();
    auto* pJob = new CTcJob(&Model(), NewClient(), TCJOB_LOGIN, VIZUJOB_SYNC, TCJOBF_HELD, 0, nullptr);
    struct Case {
        const char* name;
        Bytes body;
        Bytes address; // the last four bytes of the peer's internet address after the answer
    } cases[] = {
        {"four bytes", Bytes("\x0a\x01\x02\x03", 4), Bytes("\x0a\x01\x02\x03", 4)},
        {"three bytes leave it", Bytes("\x0b\x0b\x0b", 3), Bytes("\x0a\x01\x02\x03", 4)},
        {"more than four: the first four", Bytes("\xc0\xa8\x00\x07\xff\xff", 6), Bytes("\xc0\xa8\x00\x07", 4)},
    };
    // The cases share one peer and depend on their order: the three-byte answer must leave the
    // address that the first case stored.
    for (const Case& c : cases) {
        tagSKEPTRANSACTION* pTalking =
            pPeer->DbgAllocTcTalking(TCTALK_INETIP, 3004, SPREADBUF_SMALL, 0, 0, __FILE__, __LINE__);
        const Bytes answer = TradeAnswer(1, 3004, c.body);
        ASSERT_TRUE(Model().ResizeMsgBufEx(pTalking->m_pAnsMsg, DWORD(answer.size()), 0));
        std::memcpy(pTalking->m_pAnsMsg->m_pBuf, answer.data(), answer.size());
        // recv_get_inet_ip is called directly here, without OnTalkingUnpackAndCheck, so the test
        // itself enters the length of the body.
        pTalking->m_pAnsMsg->m_dwPacker = DWORD(c.body.size());
        // The result is 2 for the short answer too: an address that cannot be taken does not count
        // as a failure of the step.
        EXPECT_EQ(pJob->recv_get_inet_ip(pPeer, pTalking), 2) << c.name;
        const BYTE* p = pPeer->m_InetIp.m_cbAddr;
        EXPECT_EQ(Bytes(reinterpret_cast<const char*>(p + 12), 4), c.address) << c.name;
        // The AND gives 0xFF only if both bytes are 0xFF; the four IPv4 bytes follow them at 12 to
        // 15.
        EXPECT_EQ(p[10] & p[11], 0xFF) << c.name; // an IPv4-mapped address
        pPeer->DbgDiscardTcTalking(pTalking, __FILE__, __LINE__);
    }
    pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
}

TEST(TcJobAttempts, LoadAnswers)
{
    // One attempt takes all the answers in turn, so the checks also show that values from an
    // earlier answer do not linger.
    tagTCATTEMPT a;
    ASSERT_TRUE(TakeLoadAnswer(a, 3000, reinterpret_cast<const BYTE*>(loopkit::TradeLoadBody(5, 100, 1).data()), 12));
    // The third word is read according to the request number. For 3000 a 1 means busy and the
    // loader stays 100; for 3010 the word is the loader itself, so 0xFFFFFFFF becomes -1.
    EXPECT_EQ(a.nLoader, 100);
    EXPECT_EQ(a.bBusy, 1);
    EXPECT_EQ(a.dwTunnelMode, 1u);
    EXPECT_EQ(a.bGatewayA, 1);
    ASSERT_TRUE(TakeLoadAnswer(a, 3010, reinterpret_cast<const BYTE*>(loopkit::TradeLoadBody(5, 100, 0xFFFFFFFF).data()),
                               12));
    EXPECT_EQ(a.nLoader, -1);
    // Extended load data from 89 bytes on: tunnel text, required mode and gateway fields.
    Bytes body = loopkit::TradeLoadBody(5, 100, 40) + Bytes(77, '\0');
    std::memcpy(&body[50], "KIVGW-1", 7);
    body[82] = 3;
    // Byte 88 is the last of the 89, which is why a shorter body cannot hold all the extended
    // fields. The 0 at 86 must replace the 1 that bGatewayA has without extended data.
    body[86] = 0, body[87] = 1, body[88] = 9;
    ASSERT_TRUE(TakeLoadAnswer(a, 3010, reinterpret_cast<const BYTE*>(body.data()), DWORD(body.size())));
    EXPECT_STREQ(a.szTunnelInfo, "KIVGW-1");
    EXPECT_EQ(a.dwTunnelMode, 3u);
    EXPECT_EQ(a.bGatewayA, 0);
    EXPECT_EQ(a.bGatewayB, 1);
    EXPECT_EQ(a.cGatewayValue, 9);
    // 88 bytes are not extended data; short answers and other numbers are not load answers.
    ASSERT_TRUE(TakeLoadAnswer(a, 3010, reinterpret_cast<const BYTE*>(body.data()), 88));
    // Mode 3 is still in the buffer at 82, but with 88 bytes the whole extension is ignored and
    // the mode falls back to 1.
    EXPECT_EQ(a.dwTunnelMode, 1u);
    // The three words need 12 bytes, so 11 are refused; the next call has enough bytes but the
    // wrong request number.
    EXPECT_FALSE(TakeLoadAnswer(a, 3000, reinterpret_cast<const BYTE*>(body.data()), 11));
    EXPECT_FALSE(TakeLoadAnswer(a, 3002, reinterpret_cast<const BYTE*>(body.data()), 12));
}

TEST(TcJobAttempts, WeightsAndChoice)
{
    // The factor packs several numbers into one DWORD: here 10 in the low bits and 20 from bit 16
    // up.
    EXPECT_EQ(TcAttemptWeight(Attempt(95, 100, 40, 0, 10 | 20 << 16)), 224u);
    EXPECT_EQ(TcAttemptWeight(Attempt(50, 100, 200, 100)), 320u);
    EXPECT_EQ(TcAttemptWeight(Attempt(85, 100, 0, 100)), 170u + 80u);   // 81-90 %: 2f + 8x
    EXPECT_EQ(TcAttemptWeight(Attempt(1, 0, 0, 100, 200 << 8)), 300u); // bonus past the delay; max 0 as 1
    // A server's absurd load is the heaviest there is, never a light weight by overflow.
    EXPECT_EQ(TcAttemptWeight(Attempt(0xFFFFFFFF, 1, 0, 100)), 0xFFFFFFFFu);
    // A factor must not make the capped weight wrap round to a small one either, or the overloaded
    // server would win the choice.
    EXPECT_GT(TcAttemptWeight(Attempt(0xFFFFFFFF, 1, 0, 100, 10 | 20 << 16)), TcAttemptWeight(Attempt(99, 100, 0, 100)));
    // A hugely negative loader would take the sum below zero. The weight is unsigned, so it has to
    // stop at 0 instead of wrapping to a huge value.
    EXPECT_EQ(TcAttemptWeight(Attempt(10, 100, 5, -2000000000)), 0u);
    // The last two attempts have the lowest load and delay but are barred, one by the busy flag
    // set below and the other by its loader of -1. The steps that follow remove the current winner
    // each time, until no candidate is left and the result is -1.
    std::vector<tagTCATTEMPT> attempts = {Attempt(10, 100, 100, 100), Attempt(10, 100, 100, 100),
                                          Attempt(1, 100, 10, 100), Attempt(1, 100, 10, -1)};
    attempts[2].bBusy = 1;
    EXPECT_EQ(ChooseBestAttempt(attempts), 0); // equal weights: the earlier one
    attempts[0].bUsable = 0;
    EXPECT_EQ(ChooseBestAttempt(attempts), 1);
    attempts[1].tAnswer = 0;
    EXPECT_EQ(ChooseBestAttempt(attempts), -1);
}

namespace {

// Ends jobs by hand instead of running them, so that only the effects of completion on the client
// are seen.
class TcJobCompletionTest : public ModelTest {
protected:
    // Completes a job of the kind with the outcome (0: success); the client state after.
    DWORD Complete(CTcClient* pClient, DWORD dwKind, int nErrType, int nErrCode, DWORD dwSerial,
                   const CTcParameterSet* pSet = nullptr, BYTE cType = 255, WORD wId = 0)
    {
        // A function call needs its type and number and so takes another constructor; cType and
        // wId are ignored for the other kinds.
        CTcJob* pJob = dwKind == TCJOB_FUNCCALL
                           ? new CTcJob(&Model(), pClient, 0, cType, wId, VIZUJOB_SYNC, TCJOBF_HELD, 0, pSet)
                           : new CTcJob(&Model(), pClient, dwKind, VIZUJOB_SYNC, TCJOBF_HELD, 0, pSet);
        // The serial has to be set before the job is completed, because completion uses it to tell
        // whether a newer connection has overtaken the job.
        pJob->m_dwConnectSerial = dwSerial;
        if (nErrType)
            pJob->SignalJobAbort(nErrType, nErrCode, "%s", "failed");
        else
            pJob->SignalJobSuccessCompleted("%s", "");
        EXPECT_TRUE(pJob->WaitForCompletion(10000));
        // The job was created held, yet its suspend count must be back at -1 after success and
        // failure alike.
        EXPECT_EQ(pJob->m_nSuspend.load(), -1);
        pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
        return pClient->GetClientState();
    }
};

} // namespace

TEST_F(TcJobCompletionTest, OutcomesMoveTheClientState)
{
    CTcClient* pClient = NewClient();
    // Advancing once makes serial - 1 a serial this client has already left behind, which the
    // stale case uses.
    const DWORD serial = pClient->AdvanceConnectSerial();
    struct Case {
        DWORD kind;
        int errType, errCode;
        bool stale;
        DWORD before, after;
    } cases[] = {
        {TCJOB_LOGIN, 0, 0, false, TCSTATE_LOGGINGIN, TCSTATE_LOGGEDIN},
        {TCJOB_LOGIN, 7, 10005, false, TCSTATE_LOGGINGIN, TCSTATE_LOGINFAILED},
        {TCJOB_RECONNECT, 1, 104, false, TCSTATE_RECONNECTING, TCSTATE_RECONNFAILED},
        {TCJOB_RECONNECT, 0, 0, false, TCSTATE_RECONNECTING, TCSTATE_LOGGEDIN},
        {TCJOB_LOGIN, 7, 10014, false, TCSTATE_LOGGEDIN, TCSTATE_LOGGEDIN}, // refused by state: left alone
        {TCJOB_LOGIN, 7, 10005, true, TCSTATE_LOGGINGIN, TCSTATE_LOGGINGIN}, // overtaken by a newer serial
        {TCJOB_FINDBESTSITE, 7, 10005, false, TCSTATE_LOGGINGIN, TCSTATE_NOCONNECTION},
        {TCJOB_LOGOUT, 0, 0, false, TCSTATE_LOGGEDOUT, TCSTATE_LOGGEDOUT},
    };
    // All cases use the same client, and the failed reconnection must come before the successful
    // one for the failure count checked at the end to mean anything.
    for (const Case& c : cases) {
        pClient->SetClientState(c.before);
        EXPECT_EQ(Complete(pClient, c.kind, c.errType, c.errCode, c.stale ? serial - 1 : serial), c.after)
            << c.kind << "," << c.errCode;
    }
    // The reconnection that succeeded after the failed one reset the failure count.
    EXPECT_EQ(pClient->GetReconnectFailCount(), 0);
}

TEST_F(TcJobCompletionTest, FailedLoginDropsThePeer)
{
    CTcClient* pClient = NewClient();
    CTcPeer* pPeer = NewPeer();
    pClient->SetPeerOfClient(pPeer, &pClient->m_lock);
    pClient->SetClientState(TCSTATE_LOGGINGIN);
    // The client's current serial is passed because a job with an older one would leave the state
    // as it was.
    EXPECT_EQ(Complete(pClient, TCJOB_LOGIN, 4, -1, pClient->GetConnectSerial()), TCSTATE_LOGINFAILED);
    EXPECT_EQ(pClient->GetTcPeer(), nullptr);
}

// Parameter 136 replaces the kept password only when the call succeeded and the client flag does
// not forbid it. Each step starts from the password the previous one left, so their order matters.
TEST_F(TcJobCompletionTest, TradePasswordAfterFunction106)
{
    CTcClient* pClient = NewClient();
    pClient->SetJymm("old");
    CTcParameterSet with, without;
    with.SetParameter(136, "new-pass");
    Complete(pClient, TCJOB_FUNCCALL, 0, 0, 0, &without, 0, 106);
    EXPECT_TRUE(pClient->CheckJymm("old", false)); // no parameter 136: the kept password stays
    Complete(pClient, TCJOB_FUNCCALL, 6, -5, 0, &with, 0, 106);
    EXPECT_TRUE(pClient->CheckJymm("old", false)); // a failed call changes nothing
    Complete(pClient, TCJOB_FUNCCALL, 0, 0, 0, &with, 0, 106);
    EXPECT_TRUE(pClient->CheckJymm("new-pass", false));
    pClient->SetClientLong(0, TCCLIENT_FLAG_NOJYMM);
    CTcParameterSet other;
    other.SetParameter(136, "third");
    Complete(pClient, TCJOB_FUNCCALL, 0, 0, 0, &other, 0, 106);
    // The flag is cleared before the check, so that the password is compared under the same
    // setting as in the earlier checks.
    pClient->SetClientLong(0, 0);
    EXPECT_TRUE(pClient->CheckJymm("new-pass", false));
}

TEST_F(TcJobCompletionTest, UnboundJobsBindLater)
{
    CTcClient* pClient = NewClient();
    CTcPeer* pPeer = NewPeer();
    pClient->SetPeerOfClient(pPeer, &pClient->m_lock);
    // This constructor takes neither model nor client, so the job has no serial number and both
    // getters return null until InternalInitialize binds it. TCJOBF_SIMPCALL decides the kind.
    auto* pJob = new CTcJob(0, 106, VIZUJOB_SYNC, 5, TCJOBF_SIMPCALL);
    EXPECT_EQ(pJob->m_dwKind, TCJOB_SIMPCALL);
    EXPECT_EQ(pJob->m_dwJobSn, 0u);
    EXPECT_EQ(pJob->GetTcCliModel(), nullptr);
    EXPECT_EQ(pJob->GetTcClient(), nullptr);
    CTcParameterSet params;
    params.SetParameter(120, "10086");
    EXPECT_TRUE(pJob->InternalInitialize(nullptr, pClient, 1, 4, &params, 0));
    EXPECT_EQ(pJob->GetTcClient(), pClient);
    EXPECT_EQ(pJob->GetTcPeer(), pPeer); // the client's current peer
    // The parameters given at binding are found again through the result set of the job.
    EXPECT_EQ(pJob->m_ResultSet.GetParameters().GetUsedLength(), params.GetUsedLength());
    EXPECT_FALSE(pJob->InternalInitialize(nullptr, pClient, 1, 4, nullptr, 0));
    EXPECT_TRUE(pJob->SetJobLong(0, 9));
    // Index 0 is the one slot tried that exists: writing to 1 is refused and reading it gives 0.
    EXPECT_FALSE(pJob->SetJobLong(1, 9));
    EXPECT_EQ(pJob->GetJobLong(0), 9u);
    EXPECT_EQ(pJob->GetJobLong(1), 0u);
    auto* pOther = new CTcJob(0, 106, VIZUJOB_SYNC, 5, 0);
    EXPECT_TRUE(pJob->MergeJob(pOther));
    // An error on the other job is enough to turn the merge that just succeeded into a refusal.
    pOther->SetErrorInfo(7, 1, "%s", "x");
    EXPECT_FALSE(pJob->MergeJob(pOther));
    // Merging does not take over the other job, so each of the two is released on its own.
    pOther->DbgReleaseJobInstance(__FILE__, __LINE__);
    pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
}
