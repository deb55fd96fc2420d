/*
 * Runs call jobs against a loopback server and checks both ends: the outcome the caller reads, and
 * the request as the server recorded it. A typical test starts the server and client, connects, in
 * some cases sets up the session key, then runs a job whose fields a callback fills in. The
 * server's record of requests grows through a test, so the checks look at the last entry, at a
 * fixed index or at the count before and after a call. The count is what proves that a refused job
 * sent nothing. Two tests need no connection: one only sets and reads job options, the other hands
 * answer bytes straight to a static check.
 */
#include "InetFixture.h"

#include "rudiv/src/applayer/TAJobNamedCall.h"

#include <atomic>

using namespace inettest;
using loopkit::tagINETFRAME;
using loopkit::tagINETREQUEST;

namespace {

// "参数太大。", "选项参数太大。", "数据包错。", "数据包格式错(长度)。", "CheckACC 失败", "不允许该操作。" in GBK.
const std::string kOptionsTooLarge = "\xB2\xCE\xCA\xFD\xCC\xAB\xB4\xF3\xA1\xA3";
const std::string kBodyTooLarge = "\xD1\xA1\xCF\xEE\xB2\xCE\xCA\xFD\xCC\xAB\xB4\xF3\xA1\xA3";
const std::string kNoPacket = "\xCA\xFD\xBE\xDD\xB0\xFC\xB4\xED\xA1\xA3";
const std::string kBadLength = "\xCA\xFD\xBE\xDD\xB0\xFC\xB8\xF1\xCA\xBD\xB4\xED(\xB3\xA4\xB6\xC8)\xA1\xA3";
const std::string kCheckFailed = "CheckACC \xCA\xA7\xB0\xDC";
const std::string kNotAllowed = "\xB2\xBB\xD4\xCA\xD0\xED\xB8\xC3\xB2\xD9\xD7\xF7\xA1\xA3";

void SetBody(kiv::rudiv::IJob* pJob, const std::string& body)
{
    // The length goes along with the pointer, so zero bytes inside a body do not cut it short.
    pJob->Set("Body", reinterpret_cast<const unsigned char*>(body.data()), unsigned(body.size()));
}

// Lowest byte first whatever the host's byte order: 13 becomes 0D 00 00 00.
std::string Le32(uint32_t nValue)
{
    std::string bytes;
    for (int i = 0; i < 4; ++i)
        bytes += char((nValue >> (8 * i)) & 0xFF);
    return bytes;
}

struct InetNamedCallTest : InetFixture
{
    tagOUTCOME Named(const std::string& name, const std::string& body = "x")
    {
        return Run("CTAJob_InetTQL", [&](kiv::rudiv::IJob* pJob) {
            pJob->Set("Name", name.c_str());
            SetBody(pJob, body);
        });
    }
    // The check-account job with its seven texts.
    tagOUTCOME CheckAccount(const char* lpszBType, const char* lpszAID, const char* lpszPassword)
    {
        return Run("CTAJob_CheckACC", [&](kiv::rudiv::IJob* pJob) {
            // The seven-text setter belongs to the concrete class, not to IJob, hence the cast; it
            // relies on the engine having made exactly that class or one derived from it. The
            // fixed "2" and "S1" turn up as ATYPE and SID in the body expected further down.
            dynamic_cast<CTAJob_CheckACC*>(pJob)->SetBody(lpszBType, "2", lpszAID, "S1", lpszPassword, "", "");
        });
    }
};

} // namespace

TEST_F(InetNamedCallTest, TheOptionsCarryTheNameAndRoutingTextWithinTheirLimit)
{
    Start();
    Connect();
    struct tagCASE
    {
        std::string strName;
        size_t nOptions; // 0: refused
    };
    // Two bytes are added to each name: 12 + 2 = 14 and 250 + 2 = 252 pass, while 253 + 2 = 255 is
    // refused. Changing what follows the name shifts these numbers.
    const tagCASE cases[] = {
        {"VOV:QueryVer", 14},
        {std::string(250, 'n'), 252},
        {std::string(253, 'n'), 0},
    };
    for (const tagCASE& c : cases) {
        SCOPED_TRACE(c.strName.size());
        const size_t nBefore = m_pServer->Requests(9803).size();
        const tagOUTCOME outcome = Named(c.strName, "payload");
        const std::vector<tagINETREQUEST> calls = m_pServer->Requests(9803);
        if (c.nOptions == 0) {
            EXPECT_EQ(outcome.nErrType, 7);
            EXPECT_EQ(outcome.nErrCode, 10018);
            EXPECT_EQ(outcome.strErrInfo, kOptionsTooLarge);
            EXPECT_EQ(calls.size(), nBefore);
            // Nothing was sent, so the last recorded request would still be that of the case
            // before.
            continue;
        }
        EXPECT_EQ(outcome.nErrType, 0) << outcome.strErrInfo;
        EXPECT_EQ(outcome.strBody, "payload");
        ASSERT_EQ(calls.size(), nBefore + 1);
        // The first zero byte ends the name and the second ends the routing text, which has no
        // characters here.
        EXPECT_EQ(calls.back().m_frame.m_strOptions, c.strName + std::string(2, '\0'));
        EXPECT_EQ(calls.back().m_frame.m_strOptions.size(), c.nOptions);
    }
    // A body of 1,048,576 bytes is refused with a code of its own, 10019, apart from the 10018 for
    // options.
    const tagOUTCOME huge = Named("big", std::string(1 << 20, 'b'));
    EXPECT_EQ(huge.nErrCode, 10019);
    EXPECT_EQ(huge.strErrInfo, kBodyTooLarge);
}

TEST_F(InetNamedCallTest, BodiesEitherSideOfEachRequestBufferSizeArriveWholeAndPacked)
{
    // A call takes the smallest request buffer that holds its body with room to pack it: bodies around each size,
    // in bytes that do not compress, plain and deflated, before and under the session cipher.
    Start();
    Connect();
    std::string bytes(60000, '\0');
    // The fixed seed gives the same bytes on every run, so a failing size can be repeated.
    // Unsigned arithmetic wraps by definition, and the top byte is taken because the low bits of
    // such a generator repeat after short periods.
    uint32_t nSeed = 12345;
    for (char& c : bytes) {
        nSeed = nSeed * 1103515245u + 12345u;
        c = char(nSeed >> 24);
    }
    const size_t sizes[] = {1, 400, 480, 500, 520, 1000, 3500, 3560, 3600, 4000, 15800, 15900, 16400, 60000};
    // Plain has to come first: the session key is set up once, when the loop reaches true, and
    // stays for the remaining calls.
    for (bool bSecure : {false, true}) {
        if (bSecure)
            Secure();
        for (const char* lpszCompress : {"N", "Y"}) {
            for (size_t nSize : sizes) {
                SCOPED_TRACE(testing::Message() << nSize << " bytes, secure " << bSecure << ", deflated "
                                                << lpszCompress);
                const std::string body = bytes.substr(0, nSize);
                const tagOUTCOME outcome = Run("CTAJob_InetTQL", [&](kiv::rudiv::IJob* pJob) {
                    pJob->Set("Name", "echo");
                    pJob->Set("Compress", lpszCompress);
                    SetBody(pJob, body);
                });
                // An assertion rather than an expectation, because after a failed call the last
                // recorded request may not be this one.
                ASSERT_EQ(outcome.nErrType, 0) << outcome.nErrCode << " " << outcome.strErrInfo;
                // Compared inside EXPECT_TRUE so that a mismatch does not print up to 60000 binary
                // bytes.
                EXPECT_TRUE(outcome.strBody == body);
                const tagINETREQUEST sent = m_pServer->Requests(9803).back();
                EXPECT_TRUE(sent.m_frame.m_strBody == body);
                // The mark follows what the job asked for, not what was gained: even the 1-byte
                // body is marked 3 when "Y" is set.
                EXPECT_EQ(sent.m_frame.m_cCompression, lpszCompress[0] == 'Y' ? 3 : 0);
                EXPECT_EQ(sent.m_cCipher, bSecure ? 1 : 2);
            }
        }
    }
}

TEST_F(InetNamedCallTest, AnAnswerInSeveralFramesIsJoinedInArrivalOrder)
{
    Start();
    Connect();
    m_pServer->SetCallFrames("parts", {{std::string(100, 'a'), "", 0}, {std::string(200, 'b'), "", 0}, {std::string(50, 'c'), "", 0}});
    kiv::rudiv::IJob* pJob = NewJob("CTAJob_IX");
    ASSERT_NE(pJob, nullptr);
    pJob->Set("Name", "parts");
    // Static so that the lambda below can reach it without a capture; only a lambda without
    // captures converts to the plain function pointer that the unary plus asks for. Being static
    // it also keeps its value if the test is repeated in one process, hence the reset.
    static std::atomic<int> nNotified{0};
    nNotified = 0;
    pJob->Set("JobNotify", +[](kiv::rudiv::IJob*, void*) { ++nNotified; }, nullptr);
    pJob->Execute();
    const tagOUTCOME outcome = Outcome(pJob);
    const char* lpszClass = nullptr;
    pJob->Get("ObjClsName", &lpszClass);
    EXPECT_STREQ(lpszClass, "CTAJob_IX");
    pJob->Release();
    EXPECT_EQ(outcome.nErrType, 0) << outcome.strErrInfo;
    EXPECT_EQ(outcome.strBody, std::string(100, 'a') + std::string(200, 'b') + std::string(50, 'c'));
    // One notification for each of the three frames, not one for the joined answer of 350 bytes.
    EXPECT_EQ(nNotified.load(), 3);
    EXPECT_EQ(outcome.nFragNo, 100);
}

TEST_F(InetNamedCallTest, TheRoutingValueIsLearntFromAnswersAndForgottenOnAStaleRouteError)
{
    Start();
    Connect();
    bool bStale = false;
    // The flag is captured by reference, so flipping it between calls changes what the server
    // answers next.
    m_pServer->SetCall("RT:quote", [&bStale](const std::string&, const std::string&) {
        tagINETFRAME frame{"quote", "", 0};
        if (bStale) {
            frame.m_strBody = "stale route";
            frame.m_nErrorCode = -7430;
        } else {
            frame.m_strOptions = "{\"RI\":\"R7\"}";
        }
        return std::vector<tagINETFRAME>{frame};
    });
    auto routing = [this](size_t nIndex) {
        const std::string options = m_pServer->Requests(9803).at(nIndex).m_frame.m_strOptions;
        // The routing text starts after the zero byte that ends the name.
        return options.substr(options.find('\0') + 1);
    };
    // Call 0 has no value yet and sends RIR; its answer brings R7, which call 1 sends instead.
    // Call 2 still carries R7, since only its own answer reports the stale route. That error drops
    // the value, so call 3 sends RIR again.
    EXPECT_EQ(Named("RT:quote").nErrType, 0);
    EXPECT_NE(routing(0).find("\"RIR\""), std::string::npos) << routing(0);
    EXPECT_EQ(Named("RT:quote").nErrType, 0);
    EXPECT_NE(routing(1).find("\"R7\""), std::string::npos) << routing(1);
    EXPECT_EQ(routing(1).find("RIR"), std::string::npos) << routing(1);
    bStale = true;
    EXPECT_EQ(Named("RT:quote").nErrCode, -7430);
    EXPECT_NE(routing(2).find("R7"), std::string::npos);
    bStale = false;
    EXPECT_EQ(Named("RT:quote").nErrType, 0);
    EXPECT_NE(routing(3).find("\"RIR\""), std::string::npos) << routing(3);
}

TEST_F(InetNamedCallTest, RoutingOptionsAreSetAndReadWholeOrByMember)
{
    Start();
    // The job is never executed: the options are kept on the job and can be read back without a
    // connection.
    kiv::rudiv::IJob* pJob = NewJob("CTAJob_InetTJS");
    ASSERT_NE(pJob, nullptr);
    pJob->Set("OptionRIJS", "", "{\"RI\":\"R9\"}");
    char szText[128] = {};
    pJob->Get("OptionRIJS", "RI", szText, unsigned(sizeof szText));
    EXPECT_STREQ(szText, "R9");
    pJob->Get("OptionRIJS", "", szText, unsigned(sizeof szText));
    EXPECT_NE(std::string(szText).find("\"R9\""), std::string::npos) << szText;
    pJob->Set("OptionRIJS", "Extra", "1");
    pJob->Get("OptionRIJS", "Extra", szText, unsigned(sizeof szText));
    EXPECT_STREQ(szText, "1");
    pJob->Release();
}

TEST_F(InetNamedCallTest, RedirectsNameTheirFunctionTargetAndBridge)
{
    Start();
    Connect();
    struct tagCASE
    {
        int nNoTouch;
        int nBridge;
        uint16_t wReqNo;
        std::string strOptions;
    };
    // ReqNo 0x11234 is cut to 16 bits, 0x1234, and goes out low byte first as 34 12; Target 0x105
    // is cut to one byte, 05. The bridge adds a fourth byte, 01, and without it the options end
    // after three. NoTouch leaves the options alone and selects function 9918 instead of 9908.
    const tagCASE cases[] = {
        {0, 0, 9908, std::string("\x34\x12\x05", 3)},
        {1, 1, 9918, std::string("\x34\x12\x05\x01", 4)},
        {0, 1, 9908, std::string("\x34\x12\x05\x01", 4)},
    };
    for (const tagCASE& c : cases) {
        const tagOUTCOME outcome = Run("CTAJob_Redirect", [&](kiv::rudiv::IJob* pJob) {
            pJob->Set("ReqNo", 0x11234);
            pJob->Set("Target", 0x105);
            pJob->Set("UseBridge", c.nBridge);
            pJob->Set("NoTouch", c.nNoTouch);
            SetBody(pJob, "to the far side");
            int nValue = 0;
            // Read back before the job runs, which shows that the values are cut when set and not
            // only when sent.
            pJob->Get("ReqNo", &nValue);
            EXPECT_EQ(nValue, 0x1234);
            pJob->Get("Target", &nValue);
            EXPECT_EQ(nValue, 5);
        });
        EXPECT_EQ(outcome.nErrType, 0) << outcome.strErrInfo;
        EXPECT_EQ(outcome.strBody, "to the far side");
        const tagINETREQUEST request = m_pServer->Requests().back();
        EXPECT_EQ(request.m_frame.m_wReqNo, c.wReqNo);
        EXPECT_EQ(request.m_frame.m_strOptions, c.strOptions);
    }
}

TEST_F(InetNamedCallTest, TheAccountCheckSendsItsTextUnderTheSessionKeyAndJudgesTheAnswer)
{
    Start();
    m_pServer->SetAccount("A1", "p'w\\d");
    Connect();
    // The password must not leave before the session key is there.
    const tagOUTCOME early = CheckAccount("1", "A1", "p'w\\d");
    EXPECT_EQ(early.nErrCode, 10016);
    EXPECT_EQ(early.strErrInfo, kNotAllowed);
    Secure();
    const tagOUTCOME good = CheckAccount("1", "A1", "p'w\\d");
    EXPECT_EQ(good.nErrType, 0) << good.strErrInfo;
    const tagINETREQUEST sent = m_pServer->Requests(9803).back();
    EXPECT_EQ(sent.m_cCipher, 1);
    EXPECT_EQ(sent.m_frame.m_strOptions, std::string("checkacc") + std::string(2, '\0'));
    // BTYPE and ATYPE stand without quotes, which is why a type must be a number. In the quoted
    // password the quote and the backslash each get a backslash in front, so p'w\d travels as
    // p\'w\\d.
    EXPECT_EQ(sent.m_frame.m_strBody,
              "{'BTYPE':1 ,'ATYPE':2,'AID':'A1','SID':'S1','PSWD':'p\\'w\\\\d','RYYB':'','LYYB':''}");
    const tagOUTCOME refused = CheckAccount("1", "A1", "other");
    EXPECT_EQ(refused.nErrCode, 10014);
    EXPECT_EQ(refused.strErrInfo, kCheckFailed);
    // A type that is not a number could close the object early: it never leaves.
    const size_t nSent = m_pServer->Requests(9803).size();
    const tagOUTCOME injected = CheckAccount("1,'AID':'X'", "A1", "p'w\\d");
    EXPECT_EQ(injected.nErrType, 7);
    EXPECT_EQ(injected.nErrCode, 10018);
    EXPECT_EQ(m_pServer->Requests(9803).size(), nSent);
}

TEST(InetAccountAnswerTest, TheLengthWordAndTheLeadingResultDecide)
{
    const std::string text = "[[0, 'fine']]"; // 13 characters
    struct tagCASE
    {
        std::string strBody;
        const std::string* pText; // null: passes
    };
    // The length word counts the bytes after itself and must match exactly: for 13 characters both
    // 12 and 14 fail. Two bytes cannot hold the word at all. With "[[0" the length is right, but
    // the text breaks off straight after the zero, and that does not count as a pass. An answer
    // with no bytes has its own text.
    const tagCASE cases[] = {
        {Le32(13) + text, nullptr},
        {Le32(12) + text, &kBadLength},
        {Le32(14) + text, &kBadLength},
        {std::string("\x01\x00", 2), &kBadLength},
        {Le32(13) + "[[1, 'fine']]", &kCheckFailed},
        {Le32(3) + "[[0", &kCheckFailed},
        {std::string(), &kNoPacket},
    };
    for (const tagCASE& c : cases) {
        const char* lpszText = nullptr;
        const int nCode = CTAJob_CheckACC::CheckAnswer(reinterpret_cast<const unsigned char*>(c.strBody.data()),
                                                       unsigned(c.strBody.size()), lpszText);
        // All refusals share code 10014, so only the text tells them apart.
        EXPECT_EQ(nCode, c.pText ? 10014 : 0);
        EXPECT_EQ(std::string(lpszText ? lpszText : ""), c.pText ? *c.pText : std::string());
    }
}

TEST_F(InetNamedCallTest, TheVersionQueryCarriesBuildTypeAndVersionAndIsNeverEnciphered)
{
    Start();
    Connect();
    Secure();
    struct tagCASE
    {
        const char* lpszBuild;
        std::string strField;
    };
    // The name fills a field of 16 bytes that always ends in a zero, leaving room for 15 letters:
    // the 16-letter name loses its "!", and "short" is padded with 11 zeros.
    const tagCASE cases[] = {
        {"FIFTEEN-LETTERS", std::string("FIFTEEN-LETTERS") + '\0'},
        {"SIXTEEN-LETTERS!", std::string("SIXTEEN-LETTERS") + '\0'},
        {"short", std::string("short") + std::string(11, '\0')},
    };
    // Set after connecting, and the build name again before each query, so the query has to read
    // the identity when it runs.
    Identity()->SetClientType(0x0A0B);
    Identity()->SetClientVer(0x01020304);
    for (const tagCASE& c : cases) {
        Identity()->SetBuildName(c.lpszBuild);
        const tagOUTCOME outcome = Run("CTAJob_Version");
        EXPECT_EQ(outcome.nErrType, 0) << outcome.strErrInfo;
        const tagINETREQUEST request = m_pServer->Requests(9909).back();
        // Cipher mark 0 although the session key is in place; named calls carry 1 in that state.
        EXPECT_EQ(request.m_cCipher, 0);
        // 16 bytes of name, then the type as 0B 0A and the version as 04 03 02 01, both low byte
        // first: 22 bytes in all.
        EXPECT_EQ(request.m_frame.m_strBody, c.strField + std::string("\x0B\x0A\x04\x03\x02\x01", 6));
        EXPECT_EQ(outcome.strBody.substr(0, 16), c.strField);
    }
}
