/*
 * Runs the touch and handshake jobs against the fixture's server and checks the bytes sent, the
 * cipher of later requests and the keys left on the client and its connection. The touch comes
 * first: it carries the identity, agrees on a connection key and brings the server's key, without
 * which the handshake cannot go on. The handshake then installs the session key, after which
 * another touch is refused. An echo call through Call proves a key, since both sides must hold the
 * same one for the text to return. The two answer parsers are also tested alone on hand-built
 * bytes.
 */
#include "InetFixture.h"

#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "rudiv/src/applayer/TAJobInet.h"
#include "security/CBlowfish.h"
#include "skepsock/vizumodel.h"

#include <cctype>
#include <cstring>

using namespace inettest;
using loopkit::tagINETREQUEST;
using loopkit::tagINETSETTINGS;

namespace {

// "数据包格式错。", "错误的服务器。", "不允许该操作。", "密钥交换失败。" in GBK.
const std::string kBadFormat = "\xCA\xFD\xBE\xDD\xB0\xFC\xB8\xF1\xCA\xBD\xB4\xED\xA1\xA3";
const std::string kWrongServer = "\xB4\xED\xCE\xF3\xB5\xC4\xB7\xFE\xCE\xF1\xC6\xF7\xA1\xA3";
const std::string kNotAllowed = "\xB2\xBB\xD4\xCA\xD0\xED\xB8\xC3\xB2\xD9\xD7\xF7\xA1\xA3";
const std::string kExchangeFailed = "\xC3\xDC\xD4\xBF\xBD\xBB\xBB\xBB\xCA\xA7\xB0\xDC\xA1\xA3";

// Reads nSize bytes, lowest first, into one number; 02 01 gives 0x0102. nSize may be at most 4, as
// higher bytes would push the first ones out, and the bytes must reach to nAt + nSize.
uint32_t Le(const std::string& bytes, size_t nAt, size_t nSize)
{
    uint32_t nValue = 0;
    for (size_t i = nSize; i-- > 0;)
        nValue = nValue << 8 | (unsigned char)bytes[nAt + i];
    return nValue;
}

// The body is passed with its length, so it may hold zero bytes. A failed call is reported here
// but does not stop the calling test, which then compares whatever body came back.
std::string Call(InetFixture& fixture, const std::string& body)
{
    const tagOUTCOME outcome = fixture.Run("CTAJob_InetTQL", [&](kiv::rudiv::IJob* pJob) {
        pJob->Set("Name", "echo");
        pJob->Set("Body", reinterpret_cast<const unsigned char*>(body.data()), unsigned(body.size()));
    });
    EXPECT_EQ(outcome.nErrType, 0) << outcome.strErrInfo;
    return outcome.strBody;
}

struct InetHandshakeTest : InetFixture
{
};

} // namespace

TEST_F(InetHandshakeTest, TouchSendsTheIdentityPlainAndLaterRequestsUseItsConnectionKey)
{
    Start();
    Connect();
    CTAIdentity* pIdentity = Identity();
    // Twenty characters for a field of 16 bytes: the first 15 must arrive with a terminating zero,
    // not 16 without one.
    pIdentity->SetDevice("DEVICE-NAME-OF-20-CH");
    pIdentity->SetBuildName("build-7");
    pIdentity->SetClientType(0x0102);
    pIdentity->SetClientVer(0x03040506);
    pIdentity->SetEntryPointID(0x0708);
    pIdentity->SetEncryptLv(1);
    pIdentity->SetIdealPKIType(3);
    kiv::rudiv::IJob* pJob = NewJob("CTAJob_InetTouch");
    ASSERT_NE(pJob, nullptr);
    // Starts at -1 so that the 0 expected before the job has run must have been written by Get.
    int nNow = -1;
    pJob->Get("ServerNow", &nNow);
    EXPECT_EQ(nNow, 0);
    pJob->Execute();
    const tagOUTCOME outcome = Outcome(pJob);
    // Read again before Release, after which the job may not be used.
    pJob->Get("ServerNow", &nNow);
    pJob->Release();
    ASSERT_EQ(outcome.nErrType, 0) << outcome.strErrInfo;
    EXPECT_EQ(uint32_t(nNow), tagINETSETTINGS().dwServerTime);

    const std::vector<tagINETREQUEST> touches = m_pServer->Requests(9901);
    ASSERT_EQ(touches.size(), 1u);
    // The identity asks for level 1, yet the touch has to travel plain, because the connection key
    // is only being agreed on by it.
    EXPECT_EQ(touches[0].m_cCipher, 0);
    const std::string& body = touches[0].m_frame.m_strBody;
    ASSERT_EQ(body.size(), 82u);
    EXPECT_EQ(std::string(body.data(), 16), std::string("DEVICE-NAME-OF-") + '\0');
    EXPECT_EQ(body.substr(38, 8), std::string("build-7") + '\0');
    EXPECT_EQ(Le(body, 54, 2), 0x0102u);
    EXPECT_EQ(Le(body, 56, 4), 0x03040506u);
    EXPECT_EQ(Le(body, 60, 2), 0x0708u);
    EXPECT_EQ(body[62], 1);
    // The key is 16 letters or digits at offset 63, and offset 79 holds the zero that ends it. The
    // fields before it are packed without gaps: two bytes at 54, four at 56, two at 60 and one at
    // 62.
    const std::string key = body.substr(63, 16);
    for (char c : key)
        EXPECT_TRUE(isalnum((unsigned char)c)) << key;
    EXPECT_EQ(body[79], 0);
    EXPECT_EQ(body[80], 1);
    EXPECT_EQ(body[81], 3);
    // The client learnt its address as the server sees it.
    const unsigned char cbLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 127, 0, 0, 1};
    EXPECT_EQ(memcmp(Peer()->m_ProxyReportedAddr.m_cbAddr, cbLoopback, 16), 0);

    // The server deciphers the next Blowfish request with the key of the touch, or it would drop the connection.
    EXPECT_EQ(Call(*this, "under the connection key"), "under the connection key");
    const std::vector<tagINETREQUEST> calls = m_pServer->Requests(9803);
    ASSERT_EQ(calls.size(), 1u);
    // Cipher 2 is the Blowfish cipher under the connection key; cipher 1, seen after a handshake,
    // is the session cipher.
    EXPECT_EQ(calls[0].m_cCipher, 2);

    // The handshake has nothing to do below level 2.
    EXPECT_EQ(Run("CTAJob_InetSSLShake").nErrType, 0);
    EXPECT_TRUE(m_pServer->Requests(9902).empty());
}

TEST_F(InetHandshakeTest, WithoutWeakAlgorithmsTheKeyFieldIsZeroAndThePeerKeepsTheEngineKey)
{
    Start();
    Connect();
    Identity()->SetWeakAlgoRirm(false);
    Identity()->SetEncryptLv(1);
    ASSERT_EQ(Run("CTAJob_InetTouch").nErrType, 0);
    const std::string body = m_pServer->Requests(9901).at(0).m_frame.m_strBody;
    // Sixteen key bytes and the terminator, the same 17 bytes that hold a key when weak algorithms
    // are allowed.
    EXPECT_EQ(body.substr(63, 17), std::string(17, '\0'));
    // Two equal blocks of eight bytes, Blowfish's block size, are enciphered in place, one by the
    // connection and one by a cipher set up here with the engine's key. Equal results show that
    // the touch left the connection's key alone.
    unsigned char cbPeer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char cbEngine[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(Peer()->BlowfishEncrypt(cbPeer, 8));
    const std::string engineKey = GetTcModelSettings().strBlowfishKey;
    CBlowfish blowfish;
    blowfish.InitializeBlowfish(reinterpret_cast<const unsigned char*>(engineKey.data()), short(engineKey.size()));
    ASSERT_TRUE(blowfish.Encrypt(cbEngine, 8));
    EXPECT_EQ(memcmp(cbPeer, cbEngine, 8), 0);
}

TEST_F(InetHandshakeTest, TheHandshakeInstallsTheSessionKeyAndRefusesASecondTouch)
{
    Start();
    Connect();
    Secure();
    EXPECT_TRUE(Client()->m_bSecureSession);
    EXPECT_TRUE(Peer()->m_bSessionKeySet);
    // Requests that ask for the session cipher get it, and the answer in that cipher is read.
    EXPECT_EQ(Call(*this, "secret order"), "secret order");
    EXPECT_EQ(m_pServer->Requests(9803).at(0).m_cCipher, 1);
    // The proof and the session key went through the server's own checks.
    const std::string shake = m_pServer->Requests(9902).at(0).m_frame.m_strBody;
    EXPECT_EQ(shake[0], 0);
    EXPECT_EQ(shake.substr(shake.size() - 16, 12), std::string(12, '\0'));

    // The refusal comes from the client itself: the server still has one touch on record
    // afterwards. A second touch would otherwise agree on a new connection key under a running
    // session.
    const tagOUTCOME again = Run("CTAJob_InetTouch");
    EXPECT_EQ(again.nErrType, 7);
    EXPECT_EQ(again.nErrCode, 10016);
    EXPECT_EQ(again.strErrInfo, kNotAllowed);
    EXPECT_EQ(m_pServer->Requests(9901).size(), 1u);
}

TEST_F(InetHandshakeTest, TheServerKeyMustBeSignedByTheNamedRoot)
{
    struct tagCASE
    {
        const char* lpszName;
        bool bSign;
        bool bBadSignature;
        const char* lpszOEM; // the identity's root name
        bool bLenient;
        int nErrCode;
    };
    // A signature has to verify under the root the identity names, whatever the letter case of
    // that name. The lenient setting opens one way only, when the signature is empty and no such
    // root exists; a signature that cannot be checked for want of the root still fails.
    const tagCASE cases[] = {
        {"signed by the root", true, false, "QHROOT", false, 0},
        {"root name in other letter case", true, false, "qhroot", false, 0},
        {"signature of other bytes", true, true, "QHROOT", false, 10015},
        {"empty signature with the root", false, false, "QHROOT", false, 10015},
        {"empty signature, no such root", false, false, "ELSEWHERE", false, 10015},
        {"empty signature, no root, lenient", false, false, "ELSEWHERE", true, 0},
        {"signature but no such root", true, false, "ELSEWHERE", true, 10015},
    };
    // The key settings outlive a single connection, so they are saved here and put back after the
    // loop. An ASSERT inside the loop would return before that and leave later tests with a
    // changed setting.
    const tagVIZUKEYSETTINGS saved = GetVizuKeySettings();
    for (const tagCASE& c : cases) {
        SCOPED_TRACE(c.lpszName);
        tagINETSETTINGS settings;
        settings.bSignKey = c.bSign;
        settings.bBadSignature = c.bBadSignature;
        // Each case begins from the saved settings, so a lenient case does not carry over into the
        // next.
        tagVIZUKEYSETTINGS keys = saved;
        keys.bLenientRootCheck = c.bLenient;
        SetVizuKeySettings(keys);
        Start(settings);
        Connect();
        Identity()->SetOEMName(c.lpszOEM);
        const tagOUTCOME outcome = Run("CTAJob_InetTouch");
        EXPECT_EQ(outcome.nErrCode, c.nErrCode);
        if (c.nErrCode) {
            EXPECT_EQ(outcome.strErrInfo, kWrongServer);
            // No server key: the handshake cannot go on.
            EXPECT_EQ(Run("CTAJob_InetSSLShake").nErrCode, 10017);
        }
        Close();
    }
    SetVizuKeySettings(saved);
}

TEST_F(InetHandshakeTest, ASessionKeyThatDoesNotDecipherFailsTheHandshakeAndEndsTheConnection)
{
    tagINETSETTINGS settings;
    settings.bGarbleSessionKey = true;
    Start(settings);
    Connect();
    ASSERT_EQ(Run("CTAJob_InetTouch").nErrType, 0);
    const tagOUTCOME outcome = Run("CTAJob_InetSSLShake");
    EXPECT_EQ(outcome.nErrType, 7);
    EXPECT_EQ(outcome.nErrCode, 10017);
    EXPECT_EQ(outcome.strErrInfo, kExchangeFailed);
    EXPECT_FALSE(Client()->m_bSecureSession);
    // The failed handshake ends the connection, and the peer may be gone by the time it is asked
    // for, so a null pointer counts as ended too.
    CTAPeer* pPeer = Peer();
    EXPECT_TRUE(pPeer == nullptr || !pPeer->m_bSessionKeySet);
    EXPECT_TRUE(pPeer == nullptr || !pPeer->IsConnected());
}

TEST(InetAnswerParseTest, TouchAndHandshakeAnswersAreReadWithinTheirBytes)
{
    // Builds an answer of nFill zero bytes with the server's time, 0x10, at offset 36, followed by
    // the section. nFill must be greater than 36.
    auto touch = [](size_t nFill, const std::string& section) {
        std::string bytes(nFill, '\0');
        bytes[36] = 0x10;
        return bytes + section;
    };
    const std::string key(5, 'K');
    // Seven single bytes, the third of which is the session algorithm 9, then the key and the
    // signature, each behind a two-byte length: 7 + 2 + 5 + 2 + 2 = 18 bytes in all.
    const std::string fields = std::string("\x00\x02\x09\x03\x01\x00\x01", 7) + std::string("\x05\x00", 2) + key +
                               std::string("\x02\x00", 2) + "SG";
    // The section's own length, 18, goes in front as two bytes, lowest first; writing the upper
    // one as zero holds only for fewer than 256 bytes of fields.
    const std::string fullSection = std::string(1, char(fields.size())) + '\0' + fields;
    struct tagCASE
    {
        const char* lpszName;
        std::string bytes;
        bool bSecured;
        bool bPass;
    };
    // The shortest answer is 40 bytes and a two-byte section length, so 41 fail. An empty section
    // passes only when no secured answer is asked for. The last case keeps 14 of the 18 bytes and
    // states 14 as the length, which ends right after the key with no signature length behind it.
    const tagCASE cases[] = {
        {"41 bytes", std::string(41, '\0'), false, false},
        {"42 bytes, empty section", touch(40, std::string("\x00\x00", 2)), false, true},
        {"empty section when secured", touch(40, std::string("\x00\x00", 2)), true, false},
        {"section passes the body", touch(40, std::string("\x05\x00" "abc", 5)), false, false},
        {"full section", touch(40, fullSection), true, true},
        {"key passes the section", touch(40, std::string(1, char(fields.size() - 4)) + '\0' + fields.substr(0, fields.size() - 4)), true, false},
    };
    for (const tagCASE& c : cases) {
        SCOPED_TRACE(c.lpszName);
        inetjob::tagTOUCHANSWER answer;
        EXPECT_EQ(inetjob::ParseTouchAnswer(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                            unsigned(c.bytes.size()), c.bSecured, answer),
                  c.bPass);
        if (c.bPass) {
            EXPECT_EQ(answer.dwServerNow, 0x10u);
            if (c.bSecured) {
                EXPECT_EQ(answer.cSessionAlgo, 9);
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer.lpServerKey), answer.nServerKey), key);
                EXPECT_EQ(answer.nSignature, 2u);
            }
        }
    }
    // One byte, an outer length, an inner length and the key. In the good answer the outer 4
    // covers the inner length field and the two key bytes. An inner 5 passes the two bytes left,
    // and an outer 9 passes the four.
    const std::pair<std::string, bool> shakes[] = {
        {std::string("\x00\x02", 2), false},
        {std::string("\x00\x04\x00\x02\x00" "ab", 7), true},
        {std::string("\x00\x04\x00\x05\x00" "ab", 7), false},
        {std::string("\x00\x09\x00\x02\x00" "ab", 7), false},
    };
    for (const auto& shake : shakes) {
        const unsigned char* lpKey = nullptr;
        unsigned nKey = 0;
        EXPECT_EQ(inetjob::ParseShakeAnswer(reinterpret_cast<const unsigned char*>(shake.first.data()),
                                            unsigned(shake.first.size()), lpKey, nKey),
                  shake.second);
    }
}
