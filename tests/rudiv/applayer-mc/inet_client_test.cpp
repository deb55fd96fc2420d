/*
 * Runs the CTAClientMC client of a real engine against a loopback server and checks both what the
 * caller sees and what the server recorded. The tests follow the connect sequence through its
 * states, its restart after a failure and its log lines, then the loader probe's byte layout, and
 * at the end the chained uploads. Each test calls Start before it touches MC(), Identity() or
 * m_pServer. Progress on engine threads is awaited by polling with a limit, so a client that hangs
 * fails a test instead of blocking it. Request numbers such as 9803 select the server's records
 * that a test compares.
 */
#include "rudiv/src/applayer-mc/ApplayerMCClasses.h"
#include "rudiv/src/applayer-mc/TAClientMC.h"
#include "skepsock/sitefinder.h"
#include "rudiv/src/RudivLog.h"
#include "tests/rudiv/applayer/InetFixture.h"
#include "tests/rudiv/engine/FreshProcess.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <cstring>
#include <thread>

using namespace inettest;
using loopkit::tagINETSETTINGS;

namespace {

// Adds the MC view of the fixture's client and the polling helpers. The two waits differ on
// purpose: WaitReady asks IsReady, which can restart a closed client, while WaitState only looks.
struct InetClientTest : InetFixture
{
    void SetUp() override { RegisterApplayerMCClasses(); }
    // The cast gives null when the client is of another type. The first test asserts that it is
    // not; the others dereference the result directly.
    CTAClientMC* MC() const { return dynamic_cast<CTAClientMC*>(Client()); }
    // Asks until the client is ready or the (generous) limit passes; the asking itself restarts a closed client.
    bool WaitReady()
    {
        // 1000 rounds of 20 ms make a limit of at least 20 seconds.
        for (int i = 0; i < 1000; ++i) {
            if (MC()->IsReady())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Polls GetConnectState and never IsReady, so waiting for kClosed does not itself start a new
    // connect.
    bool WaitState(uint32_t nState)
    {
        for (int i = 0; i < 1000 && MC()->GetConnectState() != nState; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The state is read once more after the loop, so the answer describes the moment of
        // return; a state that was passed through between two polls is not reported.
        return MC()->GetConnectState() == nState;
    }
    std::vector<uint16_t> RequestNumbers()
    {
        std::vector<uint16_t> numbers;
        for (const loopkit::tagINETREQUEST& request : m_pServer->Requests())
            numbers.push_back(request.m_frame.m_wReqNo);
        return numbers;
    }
};

bool Contains(const std::vector<uint16_t>& numbers, uint16_t wReqNo)
{
    return std::find(numbers.begin(), numbers.end(), wReqNo) != numbers.end();
}

} // namespace

TEST_F(InetClientTest, ANewClientIsNotReadyAndStartsNothingUntilStarted)
{
    Start();
    ASSERT_NE(MC(), nullptr);
    EXPECT_FALSE(MC()->IsReady());
    EXPECT_EQ(MC()->GetConnectState(), uint32_t(CTAClientMC::kClosed));
    // IsReady was asked above, so the zero also covers that asking a client which was never
    // started opens no connection.
    EXPECT_EQ(m_pServer->Accepted(), 0);
}

TEST_F(InetClientTest, AutoStartRunsConnectTouchAndHandshakeAndTheAccountCheckOnlyWithoutALoginId)
{
    // Each pass has its own Start and Close, and the trace names the variant that failed.
    for (const bool bLoginId : {true, false}) {
        SCOPED_TRACE(bLoginId);
        Start();
        if (bLoginId) {
            Identity()->SetLoginID("A1");
        } else {
            m_pServer->SetAccount("A1", "secret");
            Identity()->SetLoginPass("secret");
            MC()->SetAccountTexts("1", "0", "S", "", "");
            // The empty login id sends an empty account, which this server takes only when it knows none.
            m_pServer->SetAccount("", "");
        }
        ASSERT_TRUE(MC()->AutoStart());
        ASSERT_TRUE(WaitReady());
        // Taken before the named call below, so the list holds only what the client's own sequence
        // sent.
        const std::vector<uint16_t> numbers = RequestNumbers();
        EXPECT_TRUE(Contains(numbers, 9901));
        EXPECT_TRUE(Contains(numbers, 9902));
        // The account check and named calls share number 9803. The count must therefore be read
        // before the echo call: 0 with a login id, 1 without.
        EXPECT_EQ(m_pServer->Requests(9803).size(), bLoginId ? 0u : 1u);
        EXPECT_TRUE(Client()->m_bSecureSession);
        // The connection is the caller's now: a named call goes under the session key.
        const tagOUTCOME outcome = Run("CTAJob_InetTQL", [](kiv::rudiv::IJob* pJob) {
            pJob->Set("Name", "echo");
            pJob->Set("Body", reinterpret_cast<const unsigned char*>("ping"), 4u);
        });
        EXPECT_EQ(outcome.strBody, "ping");
        // The echo call is the latest request under 9803, so back() picks it and not the account
        // check of the second pass.
        EXPECT_EQ(m_pServer->Requests(9803).back().m_cCipher, 1);
        Close();
    }
}

// An extended open that asks for the account check leaves its texts on the client: the client's own later check
// sends them, not the ones its channel gave it before.
TEST_F(InetClientTest, AnOpensAccountTextsStayForTheClientsOwnLaterCheck)
{
    Start();
    MC()->SetAccountTexts("1", "0", "S-old", "R-old", "L-old"); // as the channel configured it
    kiv::rudiv::IJob* pJob = NewJob("CTAJob_OpenEx");
    ASSERT_NE(pJob, nullptr);
    // An empty account, which this server takes since it knows none; the client's own step then checks again.
    pJob->Set("HasCheckACC", "2", "3", "", "S-new", "", "R-new", "L-new");
    pJob->Execute();
    const tagOUTCOME opened = Outcome(pJob);
    pJob->Release();
    ASSERT_EQ(opened.nErrType, 0) << opened.strErrInfo;
    ASSERT_TRUE(MC()->AutoStart());
    ASSERT_TRUE(WaitReady());
    const std::vector<loopkit::tagINETREQUEST> checks = m_pServer->Requests(9803);
    ASSERT_EQ(checks.size(), 2u) << "the open's check and the client's own";
    // Both checks must carry the seven values of the job's Set in their order: 2, 3, empty
    // account, S-new, empty password, R-new, L-new. One left-over "-old" text in either body fails
    // the comparison.
    for (const loopkit::tagINETREQUEST& check : checks)
        EXPECT_EQ(check.m_frame.m_strBody,
                  "{'BTYPE':2 ,'ATYPE':3,'AID':'','SID':'S-new','PSWD':'','RYYB':'R-new','LYYB':'L-new'}");
}

TEST_F(InetClientTest, AFailedStepClosesAndTheNextReadyQuestionReconnects)
{
    tagINETSETTINGS settings;
    // With the session key garbled the server still accepts the connection, so the sequence breaks
    // at a later step and the accepted count is 1, not 0.
    settings.bGarbleSessionKey = true;
    Start(settings);
    Identity()->SetLoginID("A1");
    ASSERT_TRUE(MC()->AutoStart());
    // WaitReady would not do here: its questions restart the client, and the count below could
    // already be past one.
    ASSERT_TRUE(WaitState(CTAClientMC::kClosed));
    EXPECT_EQ(m_pServer->Accepted(), 1);
    // Asking starts a new sequence from the connect.
    EXPECT_FALSE(MC()->IsReady());
    // The loop watches only the server's count and does not ask the client again, so the second
    // connection comes from the single IsReady above.
    for (int i = 0; i < 1000 && m_pServer->Accepted() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(m_pServer->Accepted(), 2);
}

// The engine's log (in a fresh process, since it opens once): the connect steps at level 4, and a failed job
// named by its kind's description.
TEST_F(InetClientTest, TheLogShowsConnectStepsAtLevelFourAndFailedJobsByTheirDescription)
{
    RunInFreshProcess([this] {
        TempDir logDir;
        ASSERT_TRUE(SetLogOn(logDir.path("engine.log").c_str(), LOG_LV_DEBUG, true, CRudivLog::kDefaultMaxSize));
        Start();
        Identity()->SetLoginID("A1");
        // Both answers make their job end with a nonzero ErrType, which is what puts it in the log
        // as an error. The named call is matched by its name, the redirect by its request number
        // 4629.
        m_pServer->SetCallFrames("refused", {loopkit::tagINETFRAME{"no", "", 5}});
        m_pServer->SetFunction(4629, [](const std::string&) {
            return std::vector<loopkit::tagINETFRAME>{loopkit::tagINETFRAME{"no", "", 6}};
        });
        ASSERT_TRUE(MC()->AutoStart());
        ASSERT_TRUE(WaitReady());
        EXPECT_NE(Run("CTAJob_InetTQL", [](kiv::rudiv::IJob* pJob) { pJob->Set("Name", "refused"); }).nErrType, 0);
        EXPECT_NE(Run("CTAJob_Redirect",
                      [](kiv::rudiv::IJob* pJob) {
                          pJob->Set("ReqNo", 4629);
                          pJob->Set("Target", 2);
                          pJob->Set("UseBridge", 1);
                      })
                      .nErrType,
                  0);
        // The session is secured by now, so the touch is refused with 10016. It stands for the
        // jobs that the log names by a hexadecimal value instead of by their parameters.
        EXPECT_EQ(Run("CTAJob_InetTouch").nErrCode, 10016);
        Close();
        // Read once and without waiting, so the lines of every job above must be in the file when
        // Close returns.
        const std::string log = logDir.read("engine.log");
        struct Case {
            const char* what;
            const char* pattern;
        };
        // In the raw strings \n is the regex escape for a line end, so a connect step's line must
        // stop right after the class name. [D] and [E] are the level marks, and the hexadecimal
        // value may carry its 0x once or twice.
        const Case cases[] = {
            {"connect", R"( \[D\]Execute INet::StepConnect CTAJob_Open\n)"},
            {"touch", R"( \[D\]Execute INet::StepConnect CTAJob_InetTouch\n)"},
            {"handshake", R"( \[D\]Execute INet::StepConnect CTAJob_InetSSLShake\n)"},
            {"named call", R"( \[E\]Job CTAJob_InetTQL, ReqNO=9803,Name=refused, ErrType=-?[0-9]+, ErrCode=)"},
            {"redirect", R"( \[E\]Job CTAJob_Redirect, ReqNO=4629,Target=2,bUseBridge=1, ErrType=-?[0-9]+, ErrCode=)"},
            {"any other job", R"( \[E\]Job CTAJob_InetTouch, 0x(0x)?[0-9a-f]+, ErrType=-?[0-9]+, ErrCode=10016)"},
        };
        for (const Case& c : cases)
            EXPECT_TRUE(std::regex_search(log, std::regex(c.pattern))) << c.what << "\n" << log;
        // The connect steps must not also appear at the [I] level; finding them under [D] alone
        // would not show that.
        EXPECT_EQ(log.find("[I]Execute INet::StepConnect"), std::string::npos);
    });
}

TEST_F(InetClientTest, SequenceJobsOutsideTheirStateAndTheClosedJobAfterShutdownReachTheCaller)
{
    Start();
    Identity()->SetLoginID("A1");
    ASSERT_TRUE(MC()->AutoStart());
    ASSERT_TRUE(WaitReady());
    // A touch while ready is the caller's own job: delivered, not taken (and refused on a secured session).
    const tagOUTCOME touch = Run("CTAJob_InetTouch");
    EXPECT_EQ(touch.nErrCode, 10016);
    EXPECT_EQ(MC()->GetConnectState(), uint32_t(CTAClientMC::kReady));

    ASSERT_TRUE(MC()->Shutdown());
    EXPECT_FALSE(MC()->IsReady());
    // Takes finished jobs from the default queue until the closed one comes, and releases the
    // others. The matching job keeps its reference until the test releases it below.
    kiv::rudiv::IJob* pClosed = nullptr;
    for (int i = 0; i < 1000 && !pClosed; ++i) {
        unsigned nError = 0;
        kiv::rudiv::IJob* pJob = m_pEngine->DefaultQueue().GetCompletionJob(20, nError);
        const char* lpszClass = nullptr;
        if (pJob)
            pJob->Get("ObjClsName", &lpszClass);
        // The name came out of the job, so it is compared while the job is still held.
        if (lpszClass && strcmp(lpszClass, "CTAJob_Closed") == 0)
            pClosed = pJob;
        else if (pJob)
            pJob->Release();
    }
    ASSERT_NE(pClosed, nullptr);
    pClosed->Release();
    // The closed job went to the caller and did not move the client's sequence, so the state still
    // reads kReady while IsReady says false. The state alone does not tell whether the connection
    // can be used.
    EXPECT_EQ(MC()->GetConnectState(), uint32_t(CTAClientMC::kReady));
    EXPECT_FALSE(MC()->IsReady());
}

TEST_F(InetClientTest, LoaderProbesAreBuiltAndReadWithinTheirSizes)
{
    Start();
    // Each byte of the three identity values is different, so a swapped byte order or a misplaced
    // field shows in the comparison below.
    Identity()->SetEntryPointID(0x0102);
    Identity()->SetClientType(0x0304);
    Identity()->SetClientVer(0x05060708);
    tagIPV6 addr{};
    addr.m_cbAddr[15] = 9;
    tagMAC mac{};
    mac.m_cbAddr[0] = 0xAA;
    unsigned char cbBuffer[30] = {};
    unsigned short wReqNo = 0, wLength = 0;
    // The probe needs exactly 30 bytes: a buffer of 29 is refused, one of 30 is filled.
    EXPECT_FALSE(MC()->LoaderRequestBuilderMT(addr, mac, cbBuffer, 29, wReqNo, wLength));
    ASSERT_TRUE(MC()->LoaderRequestBuilderMT(addr, mac, cbBuffer, 30, wReqNo, wLength));
    EXPECT_EQ(wReqNo, 9900);
    EXPECT_EQ(wLength, 30);
    // The layout is entry point (2 bytes), IPv6 address (16), MAC (6), client type (2) and version
    // (4), together 30. Numbers go low byte first: 0x0102 becomes 02 01. The 9 of address byte 15
    // lands at offset 2 + 15 = 17, and the AA of the MAC at 18.
    const unsigned char cbExpected[30] = {0x02, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9,
                                          0xAA, 0,    0, 0, 0, 0, 0x04, 0x03, 0x08, 0x07, 0x06, 0x05};
    EXPECT_EQ(memcmp(cbBuffer, cbExpected, 30), 0);

    CSiteFinder::tagFINDINFO info{};
    // Start values that no answer here produces: a load still at -1 was not written, and an error
    // code of 0 was reset by the handler.
    info.m_nMaxLoad = info.m_nCurLoad = -1;
    info.m_nErrCode = 5;
    // After the first byte come two four-byte loads, low byte first: E8 03 00 00 is 0x03E8 = 1000,
    // and 0A 00 00 00 is 10. The array's remaining bytes are zero.
    unsigned char cbAnswer[25] = {0, 0xE8, 0x03, 0, 0, 0x0A, 0, 0, 0};
    EXPECT_FALSE(MC()->LoaderResponseHandlerMT(cbAnswer, 24, &info));
    // An answer one byte short returns false and leaves the loads alone, yet the handler has
    // already written its text and cleared the error code.
    EXPECT_STREQ(info.m_szErrInfo, "\xB2\xE9\xD5\xD2\xD7\xEE\xBF\xEC\xCD\xEA\xB3\xC9");
    EXPECT_EQ(info.m_nErrCode, 0);
    EXPECT_EQ(info.m_nMaxLoad, -1);
    ASSERT_TRUE(MC()->LoaderResponseHandlerMT(cbAnswer, 25, &info));
    EXPECT_EQ(info.m_nMaxLoad, 1000);
    EXPECT_EQ(info.m_nCurLoad, 10);
    EXPECT_EQ(info.m_nExtValue, 100);
}

// A new connect rewrites the identity through the client (Set "IdentityInfo") while an earlier open on the same
// client may still be building its loader probe on an engine thread: every probe carries one identity whole.
TEST_F(InetClientTest, ALoaderProbeCarriesOneIdentityWholeWhileANewConnectRewritesIt)
{
    Start();
    struct Id {
        int nType;
        const char* lpszVersion;
        int nEntry;
    };
    // The two identities differ in type, version and entry point, so a probe that mixes them
    // equals neither of the whole ones.
    const Id ids[2] = {{0x0101, "1.1.1.1", 0x0101}, {0x0202, "2.2.2.2", 0x0202}};
    auto setIdentity = [this](const Id& id) {
        m_pIClient->Set("IdentityInfo", "dev", "build", id.nType, id.lpszVersion, id.nEntry, 0, 2, 1, 0, "oem", "",
                        "");
    };
    const tagIPV6 addr{};
    const tagMAC mac{};
    auto probe = [&] {
        std::array<unsigned char, 30> body{};
        unsigned short wReqNo = 0, wLength = 0;
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // lambda that returns the body.
        EXPECT_TRUE(MC()->LoaderRequestBuilderMT(addr, mac, body.data(), 30, wReqNo, wLength));
        return body;
    };
    // The reference probes are built before the second thread exists, so each is known to hold one
    // identity whole.
    std::array<unsigned char, 30> whole[2];
    for (int i = 0; i < 2; ++i) {
        setIdentity(ids[i]);
        whole[i] = probe();
    }
    // Equal references would let the loop below prove nothing. The check also has to come before
    // the thread starts, since ASSERT leaves the test and destroying a joinable std::thread ends
    // the process.
    ASSERT_NE(whole[0], whole[1]);

    std::atomic<bool> bWritten{false};
    std::thread connect([&] {
        for (int i = 0; i < 2000; ++i)
            setIdentity(ids[i % 2]);
        bWritten = true;
    });
    int nTorn = 0;
    while (!bWritten) {
        const std::array<unsigned char, 30> body = probe();
        // Adds 1 for a probe that matches neither reference. Which identity it carries does not
        // matter, since the writer switches all the time.
        nTorn += body != whole[0] && body != whole[1];
    }
    connect.join();
    EXPECT_EQ(nTorn, 0);
}

TEST_F(InetClientTest, AChainedUploadSendsFixedBlocksOneJobAfterAnother)
{
    struct tagCASE
    {
        size_t nSize;
        std::vector<size_t> blocks;
    };
    // A block holds up to 2046 bytes. Exactly 2046 gives one block with no empty one after it, an
    // empty file gives none, and 5000 gives 2046 + 2046 + 908.
    const tagCASE cases[] = {
        {2046, {2046}},
        {0, {}},
        {5000, {2046, 2046, 908}},
    };
    Start();
    Identity()->SetEncryptLv(1);
    Connect();
    TempDir local;
    for (const tagCASE& c : cases) {
        SCOPED_TRACE(c.nSize);
        std::string data(c.nSize, '\0');
        // The pattern repeats every 256 bytes and 2046 is not a multiple of that, so blocks stored
        // in the wrong order show: the first starts with 3, the second with 245.
        for (size_t i = 0; i < c.nSize; ++i)
            data[i] = char(i * 7 + 3);
        {
            // The inner scope closes the stream, so the whole file is written out before the
            // upload opens it.
            std::ofstream file(local.path("up.bin"), std::ios::binary | std::ios::trunc);
            file.write(data.data(), std::streamsize(data.size()));
        }
        // The server keeps the calls of earlier cases, so only those from this index on belong to
        // this upload.
        const size_t nBefore = m_pServer->Requests(9803).size();
        const std::string remote = "chain" + std::to_string(c.nSize) + ".bin";
        const tagOUTCOME outcome = Run("CTAJob_TFSUpLoad", [&](kiv::rudiv::IJob* pJob) {
            pJob->Set("TFSParam", remote.c_str(), local.path("up.bin").c_str(), 1);
        });
        EXPECT_EQ(outcome.nErrType, 0) << outcome.strErrInfo;
        std::vector<std::string> names;
        std::vector<size_t> blocks;
        const std::vector<loopkit::tagINETREQUEST> calls = m_pServer->Requests(9803);
        for (size_t i = nBefore; i < calls.size(); ++i) {
            const std::string& options = calls[i].m_frame.m_strOptions;
            // The call's name is the part of the options before the first zero byte, or all of
            // them if there is none.
            names.push_back(options.substr(0, options.find('\0')));
            if (names.back() == "KIVDFS.UpLoadBody")
                blocks.push_back(calls[i].m_frame.m_strBody.size() - 18);
        }
        // ASSERT, because front() and back() below need a filled vector. Even the empty file sends
        // a head and an over call.
        ASSERT_GE(names.size(), 2u);
        EXPECT_EQ(names.front(), "KIVDFS.UpLoadHead");
        EXPECT_EQ(names.back(), "KIVDFS.UpLoadOver");
        EXPECT_EQ(blocks, c.blocks);
        std::ifstream stored(m_files.path(remote), std::ios::binary);
        std::ostringstream text;
        text << stored.rdbuf();
        EXPECT_TRUE(text.str() == data);
    }
}

// Two chained uploads at once on one client: each drives its own blocks, whichever ends first, and each caller gets
// its own upload, its file stored whole.
TEST_F(InetClientTest, TwoChainedUploadsAtOnceOnOneClientEachStoreTheirOwnFile)
{
    Start();
    Identity()->SetEncryptLv(1);
    Connect();
    TempDir local;
    // In blocks of up to 2046 bytes the first upload takes three and the second five (4 x 2046 +
    // 816), so they need different numbers of steps.
    const std::array<size_t, 2> sizes = {5000, 9000};
    std::array<std::string, 2> data;
    std::array<kiv::rudiv::IJobQueue*, 2> queues = {};
    std::array<kiv::rudiv::IJob*, 2> jobs = {};
    for (size_t n = 0; n < 2; ++n) {
        data[n].resize(sizes[n]);
        // Each file has its own pattern (0, 3, 6 against 1, 5, 9), so a block that went to the
        // other upload's file is noticed.
        for (size_t i = 0; i < sizes[n]; ++i)
            data[n][i] = char(i * (n + 3) + n);
        const std::string path = local.path("up" + std::to_string(n) + ".bin");
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(data[n].data(), std::streamsize(data[n].size()));
        file.close();
        // A queue runs one call at a time: each upload has its own.
        queues[n] = m_pIEngine->CreateJobQueue(("upload" + std::to_string(n)).c_str(), nullptr, nullptr, false, false);
        ASSERT_NE(queues[n], nullptr);
        jobs[n] = m_pIEngine->CreateJob(m_pIClient, "CTAJob_TFSUpLoad", 0, 0, 0, queues[n]);
        ASSERT_NE(jobs[n], nullptr);
        jobs[n]->Set("TFSParam", ("both" + std::to_string(n) + ".bin").c_str(), path.c_str(), 1);
    }
    // Both jobs are fully set up before the first is executed, so that the uploads overlap.
    for (kiv::rudiv::IJob* pJob : jobs)
        pJob->Execute();
    for (size_t n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        unsigned nError = 0;
        kiv::rudiv::IJob* pDone = queues[n]->GetCompletionJob(60000, nError);
        ASSERT_NE(pDone, nullptr) << "the upload never ended";
        EXPECT_EQ(pDone, jobs[n]) << "the caller gets its own upload";
        const tagOUTCOME outcome = Outcome(pDone);
        EXPECT_EQ(outcome.nErrType, 0) << outcome.nErrCode << " " << outcome.strErrInfo;
        pDone->Release();
        std::ifstream stored(m_files.path("both" + std::to_string(n) + ".bin"), std::ios::binary);
        std::ostringstream text;
        text << stored.rdbuf();
        EXPECT_TRUE(text.str() == data[n]) << text.str().size() << " bytes stored of " << data[n].size();
    }
    // The reference handed out by GetCompletionJob was released above; this one is the creator's
    // from CreateJob. Each job goes before the queue it was made with.
    for (size_t n = 0; n < 2; ++n) {
        jobs[n]->Release();
        queues[n]->Release();
    }
}

// The chained upload sends the bytes its head announced and no others: a file that grew while it went sends none of
// what was added, and one cut short ends the upload as failed, never with empty blocks sent on and on.
TEST_F(InetClientTest, AChainedUploadSendsOnlyWhatItsHeadAnnounced)
{
    Start();
    Identity()->SetEncryptLv(1);
    Connect();
    TempDir local;
    const std::string path = local.path("up.bin");
    // 4194304 bytes make 2050 full blocks and one of 4 bytes, long enough for the file to be
    // resized while the upload is still running.
    const size_t nSize = 4 << 20;
    // Data sizes of the body blocks of all uploads so far, without the 18 extra bytes; callers
    // skip the earlier uploads by index.
    auto bodies = [&] {
        std::vector<size_t> sizes;
        for (const loopkit::tagINETREQUEST& call : m_pServer->Requests(9803))
            if (call.m_frame.m_strOptions.substr(0, call.m_frame.m_strOptions.find('\0')) == "KIVDFS.UpLoadBody")
                sizes.push_back(call.m_frame.m_strBody.size() - 18);
        return sizes;
    };
    struct tagCASE
    {
        const char* lpszName;
        off_t nTo; // the file's size once the first block went
    };
    // Cut short last: on failure only the server's end stops the job.
    const tagCASE cases[] = {{"grown", off_t(2 * nSize)}, {"cut short", 1000}};
    for (const tagCASE& c : cases) {
        SCOPED_TRACE(c.lpszName);
        {
            std::ofstream file(path, std::ios::binary | std::ios::trunc);
            const std::string data(nSize, 'u');
            file.write(data.data(), std::streamsize(data.size()));
        }
        const size_t nBefore = bodies().size();
        std::atomic<bool> bDone{false};
        tagOUTCOME outcome;
        // Run returns only when the job has ended, so it needs a thread of its own while the test
        // resizes the file. The outcome is written before bDone is set and read only after the
        // join.
        std::thread job([&] {
            outcome = Run("CTAJob_TFSUpLoad", [&](kiv::rudiv::IJob* pJob) {
                pJob->Set("TFSParam", (std::string(c.lpszName) == "grown" ? "grown.bin" : "cut.bin"), path.c_str(), 1);
            });
            bDone = true;
        });
        // The first body block shows that the head, with the announced size, has already gone.
        // bDone ends the wait if the upload fails before that.
        while (!bDone && bodies().size() == nBefore)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // truncate works both ways: it extends the file to 8 MiB with zero bytes, or cuts it to
        // 1000.
        ASSERT_EQ(truncate(path.c_str(), c.nTo), 0);
        bool bEmpty = false;
        while (!bDone && !bEmpty) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const std::vector<size_t> sent = bodies();
            bEmpty = std::count(sent.begin() + std::ptrdiff_t(nBefore), sent.end(), size_t(0)) > 0;
        }
        // An upload that keeps sending empty blocks would never end by itself; without its server
        // it fails, and the join below can return.
        if (!bDone)
            m_pServer->Stop();
        job.join();
        // Counted again after the join, so blocks sent since the last poll are included.
        const std::vector<size_t> sent = bodies();
        EXPECT_FALSE(bEmpty) << "empty blocks went out";
        size_t nSent = 0;
        for (size_t i = nBefore; i < sent.size(); ++i)
            nSent += sent[i];
        EXPECT_LE(nSent, nSize);
        // The cut may come after the last byte was read, so a complete upload is accepted as well
        // as a failed one. The grown file has no such choice: exactly the announced bytes must
        // arrive.
        if (c.nTo < off_t(nSize))
            EXPECT_TRUE(outcome.nErrType != 0 || nSent == nSize) << outcome.strErrInfo;
        else
            EXPECT_EQ(nSent, nSize) << outcome.nErrType << " " << outcome.strErrInfo;
    }
}

TEST_F(InetClientTest, AConnectTakesOnlyALoaderAnswerThatHoldsBothLoads)
{
    // The two sizes lie on either side of the limit: the open succeeds with nine bytes and fails
    // with eight. That 9900 was sent in both passes shows that the answer, not a missing probe,
    // decides.
    for (const unsigned nAnswer : {8u, 9u}) {
        SCOPED_TRACE(nAnswer);
        tagINETSETTINGS settings;
        settings.nLoaderAnswer = nAnswer;
        Start(settings);
        const tagOUTCOME outcome = Run("CTAJob_Open", [](kiv::rudiv::IJob* pJob) { pJob->Set("UseBalance", 1); });
        EXPECT_EQ(outcome.nErrType == 0, nAnswer == 9u) << outcome.nErrCode << " " << outcome.strErrInfo;
        EXPECT_TRUE(Contains(RequestNumbers(), 9900));
        Close();
    }
}
