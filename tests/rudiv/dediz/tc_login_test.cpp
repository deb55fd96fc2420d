// The login sequence and the calls after it against a loopback trading site over real sockets: key negotiation
// with the session cipher, scout, customer verification, client token, login information, the dictionary
// download, the three first calls, then function calls with pages, raw calls, keep-alive and logout.

#include "tests/rudiv/dediz/TcLoginSite.h"

#include "security/TPKI.h"
#include "ix/TraceCapture.h"

#include <atomic>

using namespace tcfix;
using loopkit::CTradeSite;
using loopkit::tagTRADECALLANSWER;
using loopkit::tagTRADEREQUEST;
using loopkit::tagTRADESITE;

namespace {

// Server-information word 30 bits and item 43 bits.
constexpr uint16_t kW30Prepare = 0x0040, kW30PrepareExt = 0x0020, kW30Login98 = 0x0100, kW30InfoExt = 0x0400,
                   kW30SecondNumbering = 0x0800, kW30Token = 0x1000;
// Bits of item 43. As the header test's table shows, with none of them set the login call goes as
// request 3006. kLoginVariant makes it 3017, kCallVariant moves function calls from 4000 to 3018,
// and kFramed takes precedence over both with 3020 and 3021 and puts a flag byte and a length byte
// in front.
constexpr uint32_t kLoginVariant = 1, kCallVariant = 2, kFramed = 4;
// The two builds differ on purpose: a request header carries the build of the dictionary its
// dataset was made with, so a call sent with the login dictionary's build would show up at once.
constexpr uint16_t kLoginBuild = 0x0102, kFuncBuild = 0x0304;

// The server's dictionaries: the login dictionary (98/99 with embedded answers, 100/101) and the function
// dictionaries (type 0: 112/113, 1122/1123, 908/909, 950 embedded in login answers, the logout 116/117; types 1 and 2:
// the paged function 200/201).
const std::vector<uint16_t> kLoginFields = {1206, 1203, 1251, 1235, 1236, 1237, 1238, 1239, 120,
                                            134,  125,  123,  138,  1248, 1214, 1303, 1216};
const std::vector<uint16_t> kCallFields = {1206, 1203, 1251, 1235, 800, 120, 134, 121, 125, 123, 138, 110};

// An answer's structure number is its request's number plus one, here 98 to 99 and 100 to 101. The
// client relies on the same rule when it looks for 203 after calling 202.
Bytes LoginDict()
{
    return PackDict({{98, kLoginFields},
                     {99, {1240, 1241, 1242, 1212, 120, 122, 125, 1248, 110}},
                     {100, kLoginFields},
                     {101, {1212, 120, 122, 125, 1248, 110}}},
                    kLoginBuild);
}

// nMin is handed to PackDict as the least size. Callers that need a chunked download pass 8001,
// one byte more than two chunks of 4,000, so the client has to ask three times. The inline copies
// keep the default.
Bytes FuncDict0(size_t nMin = 0)
{
    return PackDict({{112, kCallFields},
                     {113, {1250}},
                     {1122, kCallFields},
                     {1123, {123, 120}},
                     {908, kCallFields},
                     {909, {130, 131}},
                     {950, {501}},
                     {116, kCallFields},
                     {117, {501}}},
                    kFuncBuild, nMin, {1250});
}

Bytes FuncDict1()
{
    // Field 1207 carries the page position the client asks from. It is appended here because the
    // other functions are not paged and their structures lack it.
    std::vector<uint16_t> request = kCallFields;
    request.push_back(1207);
    // 202 asks, but no structure answers it.
    return PackDict({{200, request}, {201, {7, 8}}, {202, request}}, kFuncBuild);
}

// The defaults describe a server with framed requests and tokens: login is request 3020, function
// calls are 3021, and both have a 46-byte sub-header before the dataset length. Tests that read
// bodies at offset 46 depend on these defaults.
struct SiteOptions {
    uint16_t w30 = kW30Prepare | kW30PrepareExt | kW30InfoExt | kW30Token;
    uint32_t flags43 = kLoginVariant | kCallVariant | kFramed;
    bool dictStep = true;       // login information item 39
    Bytes scoutImage;           // scout answer image (empty: no items)
    std::string dict0Md5;       // a digest other than the dictionary's
};

// Fixture in which a test describes a server with SiteOptions, turns it into a site with Site(),
// starts it with StartSite() and drives a client's jobs through Wait(). The site's callbacks land
// in PrepareAnswer, Plain and Call. What they share with the test body (m_wrapped, m_loginPlain,
// m_mirror, m_pages and the two edit hooks) is guarded by m_mutex, so take the lock before
// touching those from a test.
class TcLoginTest : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        // Tests here set failed and lost states by hand: the model's timer must not reconnect behind their back.
        ModelWithoutTimerReconnects();
        // The key pair below is made afresh for each test and nothing here signs it, so the model
        // must not insist on a signature.
        Model().m_bServerKeySignRequired = 0;
        Model().m_bFindBestSite = 0;
        tagPUBLICKEY pub{};
        tagPRIVATEKEY pri{};
        // A failed ASSERT in SetUp makes the framework skip the test body, so no test runs with an
        // empty server key.
        ASSERT_EQ(TPKI::GenerateKeys(&pub, &pri, 0, 512, 0), 0);
        m_serverKey.assign(reinterpret_cast<const char*>(pub.cbData), 260);
    }
    void TearDown() override
    {
        // The site's callbacks use the model and its peers through Plain, so the site has to go
        // before the base class takes the model down.
        m_site.reset();
        ModelTest::TearDown();
    }

    Bytes ServerInfoBody(const SiteOptions& o)
    {
        ServerInfo info;
        // The same pair, type 0 and size code 2, is passed to GetPeerKeys and SetPKIOptions in
        // Plain. Changing the key size here means changing it there and in SetUp as well.
        info.fixed[25] = 2; // a 512-bit key of type 0
        // The word is stored low byte first: the default options give 0x1460, so byte 30 becomes
        // 0x60 and byte 31 becomes 0x14.
        info.fixed[30] = char(o.w30 & 0xFF);
        info.fixed[31] = char(o.w30 >> 8);
        info.Item(6, m_serverKey);
        info.Item(42, Bytes(1, '\0'));
        info.Dword(43, o.flags43);
        return EngineBlowfish(info.Build(), true);
    }

    // The key negotiation answer: the client's public key deciphered from the request, the session key wrapped
    // under it; the login dictionary in the extension; the whole enciphered as the client deciphers it.
    Bytes PrepareAnswer(const tagTRADEREQUEST& request)
    {
        // The answer is built before the lock is taken; the lock covers just the shared members
        // below.
        KeyAnswer answer = KeyNegotiationAnswer(request.m_strBody, m_sessionKey, LoginDict());
        std::lock_guard<std::mutex> lock(m_mutex);
        // A client that sent no public key gets no wrapped key. The last wrapped key is then left
        // as it was, since Plain has no enciphered request to open in that case.
        if (!answer.wrapped.empty())
            m_wrapped = answer.wrapped;
        // The edit sees the plain body, so a test can address fields by their offsets, such as the
        // key length at 0 or the extension length at 518. m_wrapped keeps the unedited key.
        if (m_prepareEdit)
            answer.body = m_prepareEdit(answer.body);
        return EngineBlowfish(answer.body, true);
    }

    // A request body as the server reads it: deciphered with the session key (through a peer that takes the same
    // wrapped key with the client's private key) and inflated.
    Bytes Plain(const tagTRADEREQUEST& request)
    {
        // Works on a copy, so a recorded request can be read again later. Both the site, through
        // m_decipher, and Requests() in the test body come here.
        Bytes body = request.m_strBody;
        // The top three bits of the head byte tell the cipher: 1 is the session cipher, 0 is
        // plain. Requests sent before or without a key exchange skip the mirror peer altogether.
        if ((request.m_cHead >> 5) == 1) {
            tagPUBLICKEY pub{};
            tagPRIVATEKEY pri{};
            EXPECT_TRUE(Model().GetPeerKeys(0, 2, &pub, &pri));
            std::lock_guard<std::mutex> lock(m_mutex);
            // The mirror is made at the first enciphered request after StartSite cleared it,
            // because the wrapped key is known only once the key negotiation has been answered. It
            // holds the client's own key pair and unwraps the same key, which gives it the same
            // session cipher.
            if (!m_mirror) {
                m_mirror = Model().CreatePeer(0, false);
                m_peers.push_back(m_mirror); // destroyed with the model
                m_mirror->SetPKIOptions(0, 2, 0, 0, false, false, 0, nullptr);
                m_mirror->SetClientPKIKey(&pub, &pri);
                EXPECT_TRUE(m_mirror->ExchangeSessionKey(reinterpret_cast<const BYTE*>(m_wrapped.data()),
                                                         int(m_wrapped.size())));
            }
            // SessionDecrypt works in place and is told the buffer's capacity, so 64 spare bytes
            // are added beyond the enciphered length. The resize after the call cuts the body to
            // the length it returned.
            body.resize(body.size() + 64);
            const int n = m_mirror->SessionDecrypt(reinterpret_cast<BYTE*>(body.data()), int(request.m_strBody.size()),
                                                  int(body.size()));
            EXPECT_GE(n, 0);
            // A negative result is reported by the EXPECT above and then becomes an empty body,
            // because converting it to size_t directly would ask for a huge allocation.
            body.resize(size_t(std::max(n, 0)));
        }
        // Deciphering comes before inflating, as the client compresses first and enciphers the
        // result. Bit 0x10 marks a compressed body and m_wRaw carries its inflated size.
        if (request.m_cHead & 0x10)
            body = Inflate(body, request.m_wRaw);
        return body;
    }

    tagTRADESITE Site(const SiteOptions& o)
    {
        tagTRADESITE site;
        site.m_strServerInfo = ServerInfoBody(o);
        site.m_prepare = [this](const tagTRADEREQUEST& r) { return PrepareAnswer(r); };
        site.m_decipher = [this](const tagTRADEREQUEST& r) { return Plain(r); };
        // The scout answer is a zero code, the image length and the image. With the default empty
        // image that is eight zero bytes, which the client must accept as an answer without items.
        site.m_strScout = Le32(0) + Le32(uint32_t(o.scoutImage.size())) + o.scoutImage;
        site.m_strXGuard = Le32(0) + Le32(0);
        std::map<unsigned char, Bytes> info = {{16, "[Trade]\nLimit=5\n"}, {21, "Main branch"}};
        if (o.dictStep)
            info[39] = "1";
        else
            info[(o.w30 & kW30SecondNumbering) ? 35 : 17] = FuncDict0();
        site.m_strLoginInfo = ImageBody(0, 0, Image(info));
        // The padded form is served here so that type 0 needs several chunks, while types 1 and 2
        // fit in one.
        site.m_astrDict[0] = FuncDict0(8001);
        site.m_astrDict[1] = FuncDict1();
        site.m_astrDict[2] = FuncDict1();
        for (int i = 0; i < 3; ++i)
            site.m_astrDictMd5[i] = Md5Of(site.m_astrDict[i]);
        // Replaces the digest after the real one was computed, so the chunks stay well formed and
        // the mismatch can be found only once the whole dictionary is assembled.
        if (!o.dict0Md5.empty())
            site.m_astrDictMd5[0] = o.dict0Md5;
        site.m_dwStartup = 0x5eed;
        // The hook is copied under the lock and run outside it. A test can therefore swap m_edit
        // between calls while the site is serving, and an edit may take m_mutex itself without
        // deadlock. A test that assigns its own site.m_edit bypasses the m_edit member.
        site.m_edit = [this](const tagTRADEREQUEST& r, int, Bytes body) {
            std::function<Bytes(const tagTRADEREQUEST&, Bytes)> edit;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                edit = m_edit;
            }
            return edit ? edit(r, std::move(body)) : body;
        };
        site.m_call = [this](uint16_t wFunc, int nPage, const tagTRADEREQUEST& r) { return Call(wFunc, nPage, r); };
        return site;
    }

    tagTRADECALLANSWER Call(uint16_t wFunc, int nPage, const tagTRADEREQUEST& request)
    {
        // Each result pairs the interface code with the dataset text. A negative interface code is
        // a failure of the call itself, separate from a negative code inside the dataset's header.
        switch (wFunc) {
        case 100: {
            // The account table: one account with its trade password.
            const Bytes& plain = request.m_strBody;
            // The account number can be found only if the body was deciphered and inflated
            // properly, so a wrong session key shows up as interface code -7 instead of a
            // successful login.
            if (plain.find("10086") == Bytes::npos)
                return {-7, ""};
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_loginPlain = plain;
            }
            // The header reads code, message, row count, an unused place and the next page
            // position, so "0||1|||" is success with one row and no further page. The row follows
            // structure 101: its first value, 12, fills field 1212 and is the branch that later
            // requests carry.
            return {0, AnswerText("0||1|||", {"12|10086|Zhang San|1|SESSION-1|F110|"})};
        }
        case 98:
            // This answer brings the function dictionary along with rows of other functions. The
            // client can read those rows only after it has taken up the embedded dictionary, which
            // is why the two come together.
            return {0, AnswerWithEmbedded(LoginDict(), FuncDict0(8001), 99, 9,
                                          {{1123, {"C789|10086|"}}, {950, {"extra1|"}}})};
        case 112:
            return {0, AnswerText("0||1|||", {"CK-1|"})};
        case 1122:
            return {0, AnswerText("0||2|||", {"A123|10086|", "B456|10086|"})};
        case 908:
            return {0, AnswerText("0||1|||", {"ICBC|01|"})};
        case 116:
            return {0, AnswerText("0||1|||", {"bye|"})};
        case 200:
            return Page(nPage);
        case 202:
            return {0, AnswerText("0||1|||", {"x|"})};
        default:
            return {-1, ""};
        }
    }

    // The paged function's segments, as the test scripts them.
    virtual tagTRADECALLANSWER Page(int nPage)
    {
        // nPage is the site's own count per connection and function, not something the client
        // sends. Past the scripted pages the answer is a success without rows, which ends a call.
        // A test that calls function 200 again on the same connection needs ResetPages() first to
        // get page 0.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (size_t(nPage) < m_pages.size())
            return {0, m_pages[size_t(nPage)]};
        return {0, AnswerText("0||0|||", {})};
    }

    CTcClient* LoginClient()
    {
        CTcClient* pClient = NewClient();
        // The two passwords are distinctive strings so that tests can search request bodies for
        // them. Group 5 matches the one Login() creates; tests that start the site in another
        // group call SetGrpID again.
        pClient->SetQsid(88, "QS");
        pClient->SetClientAccount(8, "10086", "jy-secret", "tx-secret");
        pClient->SetGrpID(5);
        return pClient;
    }

    // Starts the site and a group of it; the login job's outcome.
    struct Outcome {
        // In the outcomes checked here, kind 5 is a negative interface code, 6 a refusal in the
        // dataset's header with the server's own code and text, and 7 an error found by the
        // client, with codes from 10000 up. Kind 0 is success.
        int kind, code;
        std::string text;
    };
    Outcome Login(CTcClient* pClient, const SiteOptions& o)
    {
        StartSite(Site(o), 5);
        return Wait(pClient->TraderLogin(nullptr, 0, 0));
    }
    // Starts the site with a group of it; the next session key is taken afresh.
    void StartSite(const tagTRADESITE& site, DWORD dwGrp)
    {
        // Port() is read after Start(). The new site replaces the one before it, but its group
        // stays in the model, so a test that logs in repeatedly either counts the group number up
        // or deletes group 5 first.
        m_site = std::make_unique<CTradeSite>(site);
        EXPECT_TRUE(m_site->Start());
        EXPECT_TRUE(Model().AddSiteGroup(dwGrp, "group", false));
        EXPECT_TRUE(Model().AddSite(dwGrp, 1, "A", "127.0.0.1", m_site->Port(), 0, 0, enumTCPTUNNELMODE(0)));
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cleared before the next login begins, so that Plain takes the key wrapped in that login
        // instead of using the old mirror. The old peer stays in m_peers until the model goes.
        m_mirror = nullptr;
    }
    Outcome Wait(CTcJob* pJob)
    {
        // A job that was never created becomes an outcome that matches no expected code, so the
        // test fails with a readable text instead of a crash.
        if (!pJob)
            return {-1, -1, "no job"};
        EXPECT_TRUE(pJob->WaitForCompletion(20000));
        // The outcome is copied first because the release gives up the caller's hold on the job;
        // pJob must not be used after Wait(). Tests that need the result set or the job serial
        // therefore wait and release on their own.
        Outcome o{pJob->m_nErrType, pJob->m_nErrCode, pJob->m_szErrInfo};
        pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
        return o;
    }
    // The requests of that number, their bodies as the site read them.
    std::vector<tagTRADEREQUEST> Requests(uint16_t wReqNo)
    {
        // Gives copies in the order received, over the whole life of the current site, so tests on
        // a running client compare against an earlier count. Only the body is replaced: m_cHead
        // still shows how the request travelled, and passing a returned request to Plain again
        // would decipher it twice.
        std::vector<tagTRADEREQUEST> out;
        for (tagTRADEREQUEST r : m_site->Received())
            if (r.m_wReqNo == wReqNo) {
                r.m_strBody = Plain(r);
                out.push_back(r);
            }
        return out;
    }
    std::string Config(CTcClient* pClient)
    {
        // 1 << 17 is 131,072 bytes. A negative result gives an empty string, which fails the
        // searches made in it.
        std::vector<char> buffer(1 << 17);
        const int n = pClient->GetClientConfig(buffer.data(), int(buffer.size()));
        return std::string(buffer.data(), size_t(std::max(n, 0)));
    }

    // A logged-in client of a site with these options.
    CTcClient* LoggedIn(const SiteOptions& o = SiteOptions())
    {
        CTcClient* pClient = LoginClient();
        const Outcome out = Login(pClient, o);
        // The failure is recorded but does not stop the test, so the client comes back even if the
        // login failed; look at the first reported failure when later checks fail in a row.
        EXPECT_EQ(out.code, 0) << out.text;
        return pClient;
    }
    // The request text of a call (its dataset), read with the dictionary as the structure of the function.
    static std::string Field(const Bytes& body, size_t cbSub, const Bytes& packedDict, uint16_t wFunc, uint16_t wField)
    {
        // cbSub is the sub-header's length. The dataset's length stands right after it in four
        // bytes and the text follows: with 46 the length is read at 46 and the text starts at 50.
        // The body must be long enough for both.
        Bytes dictBytes = packedDict;
        CIXDict dict;
        EXPECT_TRUE(dict.ImportFromBuf(dictBytes.data(), unsigned(dictBytes.size()), false, 0));
        uint32_t n = 0;
        std::memcpy(&n, body.data() + cbSub, 4);
        std::vector<unsigned char> text(body.begin() + long(cbSub + 4), body.begin() + long(cbSub + 4 + n));
        CIXCommon ds(&dict, static_cast<CWtCache*>(nullptr));
        // The marker text lets a body that does not fit the structure appear as such in the failed
        // comparison, distinct from a field that is present but empty.
        if (!ds.CreateStructToNodeRead(wFunc, text.data(), n))
            return "<unreadable>";
        char value[260] = {};
        ds.GetItemValueFromID(wField, value, sizeof(value));
        return value;
    }

    static bool HasStruct(CTcClient* pClient, BYTE cType, uint16_t wStruct)
    {
        // QueryDict hands out a reference that has to be released, so the lookup is reduced to a
        // bool before the release. A client without a dictionary of that type counts as not having
        // the structure.
        CTcDict* pDict = pClient->QueryDict(cType);
        const bool bHas = pDict && pDict->GetDict()->FindBuildinStructInfo(wStruct);
        if (pDict)
            pDict->ReleaseDictInterface();
        return bHas;
    }

    Bytes m_serverKey;
    // Sixteen bytes: the hex escape ends at the "s", which is no hex digit, so it yields one byte
    // and fifteen characters follow.
    const Bytes m_sessionKey = "\x01session-key-16b";
    std::unique_ptr<CTradeSite> m_site;
    std::mutex m_mutex;
    Bytes m_wrapped;
    Bytes m_loginPlain;
    CTcPeer* m_mirror = nullptr;
    std::vector<Bytes> m_pages;
    // Changes the key negotiation's answer before it is enciphered.
    std::function<Bytes(Bytes)> m_prepareEdit;
    // Changes answer bodies while set.
    std::function<Bytes(const tagTRADEREQUEST&, Bytes)> m_edit;
};

} // namespace

// Follows one login with the default options through its requests in the order of the sequence,
// then checks what it left in the client.
TEST_F(TcLoginTest, TheWholeLoginOverRealSockets)
{
    CTcClient* pClient = LoginClient();
    const Outcome o = Login(pClient, SiteOptions());
    ASSERT_EQ(o.code, 0) << o.text;
    EXPECT_EQ(pClient->GetClientState(), TCSTATE_LOGGEDIN);

    // Key negotiation: the public key went, the 590-byte form with its extension, the login dictionary came.
    const auto prepare = Requests(3005);
    ASSERT_EQ(prepare.size(), 1u);
    EXPECT_EQ(prepare[0].m_cHead >> 5, 0);
    EXPECT_EQ(Word(prepare[0].m_strBody, 16), 1);
    uint32_t ext = 0;
    // The request grows in steps: 570 bytes in the basic form, 586 with kW30Prepare, and with
    // kW30PrepareExt a four-byte length at 586 followed by that many bytes, hence 590 + ext.
    std::memcpy(&ext, prepare[0].m_strBody.data() + 586, 4);
    EXPECT_EQ(prepare[0].m_strBody.size(), 590u + ext);
    EXPECT_NE(prepare[0].m_strBody.find("QS"), Bytes::npos);
    EXPECT_EQ(prepare[0].m_strBody.substr(554, 16), Md5Of(Bytes())); // no login dictionary yet: a zero digest
    // The login call goes under the session cipher; the passwords are not in it even deciphered.
    const auto login = Requests(3020);
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login[0].m_cHead >> 5, 1);
    // In the login header the function number is at offset 7, the call serial at 23 and the build
    // at 27. In the function call header these stand five bytes earlier, at 2, 18 and 22, so the
    // offsets must not be swapped between the two.
    EXPECT_EQ(Word(login[0].m_strOptions, 7), 100);
    EXPECT_EQ(Word(login[0].m_strOptions, 27), kLoginBuild);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Finding the account proves that the text was really deciphered; without that check the
        // two password searches would also pass on unreadable bytes.
        EXPECT_NE(m_loginPlain.find("10086"), Bytes::npos);
        EXPECT_EQ(m_loginPlain.find("jy-secret"), Bytes::npos);
        EXPECT_EQ(m_loginPlain.find("tx-secret"), Bytes::npos);
    }
    // The dictionaries came in chunks: type 0 in three, the next requests from 4,000 and 8,000.
    std::vector<std::pair<int, uint32_t>> asked;
    for (const tagTRADEREQUEST& r : Requests(3014)) {
        uint32_t from = 0;
        // A dictionary request names the type in byte 4 and the position to continue from at
        // offset 25.
        std::memcpy(&from, r.m_strBody.data() + 25, 4);
        asked.emplace_back(uint8_t(r.m_strBody[4]), from);
    }
    EXPECT_EQ(asked, (std::vector<std::pair<int, uint32_t>>{{0, 0}, {0, 4000}, {0, 8000}, {1, 0}, {2, 0}}));
    CTcDict* pDict = pClient->QueryDict(0);
    ASSERT_NE(pDict, nullptr);
    EXPECT_NE(pDict->GetDict()->FindBuildinStructInfo(1122), nullptr);
    pDict->ReleaseDictInterface();
    EXPECT_EQ(Requests(3007).at(0).m_strBody.size(), 132u);
    // Function 100: the cache exchange, the shareholder and the bank lists follow.
    std::vector<uint16_t> calls;
    for (const tagTRADEREQUEST& r : Requests(3021))
        calls.push_back(Word(r.m_strOptions, 2));
    EXPECT_EQ(calls, (std::vector<uint16_t>{112, 1122, 908}));
    EXPECT_EQ(pClient->m_dwStartupTime, 0x5eedu);
    EXPECT_EQ(pClient->m_dwBranchId, 12u);
    const std::string config = Config(pClient);
    for (const char* part : {"<LoginInfo", "Gddms", "A123", "Yhxxs", "ICBC", "Main branch"})
        EXPECT_NE(config.find(part), std::string::npos) << part << "\n" << config;
    // Scout and token steps ran; the token is ready for keep-alives.
    EXPECT_EQ(Requests(3016).size(), 1u);
    EXPECT_EQ(Requests(3015).size(), 1u);
    EXPECT_TRUE(pClient->GetTcPeer()->m_bXGuardReady.load());
}

TEST_F(TcLoginTest, RequestNumbersHeadersAndStepsFollowTheServer)
{
    struct Case {
        const char* name;
        uint16_t w30;
        uint32_t flags43;
        uint16_t loginNo, funcNo;
        int loginFlags, funcFlags; // -1: no flag bytes
        // Bytes before the dataset length. A framed sub-header has 14 bytes, a variant adds 32,
        // and both together make 46. The 32 bytes are there in the "login variant" case too,
        // although its token step does not run.
        size_t loginSub, funcSub;
        size_t prepareSize; // 0: with the extension
        bool scout, token;
    } cases[] = {
        {"plain numbers, function 98", kW30Login98, 0, 3006, 0, -1, -1, 0, 0, 570, false, false},
        {"login variant", kW30Prepare, kLoginVariant, 3017, 4000, -1, -1, 32, 0, 586, true, false},
        {"both variants", kW30Prepare | kW30PrepareExt | kW30Token, kLoginVariant | kCallVariant, 3017, 3018, -1,
         -1, 32, 32, 0, true, true},
        {"framed", 0, kFramed, 3020, 3021, 2, 2, 14, 14, 570, false, false},
        {"framed with tokens", kW30Token, kLoginVariant | kCallVariant | kFramed, 3020, 3021, 3, 3, 46, 46, 570,
         true, true},
    };
    DWORD dwGrp = 5;
    // In this table the scout request goes out where kLoginVariant is set and the token request
    // where kW30Token is set. A funcNo of 0 marks the function 98 login, which brings the
    // follow-up rows in its own answer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SiteOptions o;
        o.w30 = c.w30;
        o.flags43 = c.flags43;
        CTcClient* pClient = LoginClient();
        // The client must be bound to the same new group the site is started in; the increment
        // happens in the StartSite call, after both have used the number.
        pClient->SetGrpID(dwGrp);
        StartSite(Site(o), dwGrp++);
        TraceCapture trace;
        const Outcome out = Wait(pClient->TraderLogin(nullptr, 0, 0));
        ASSERT_EQ(out.code, 0) << out.text << trace.Text();
        const auto prepare = Requests(3005).at(0).m_strBody;
        if (c.prepareSize) {
            EXPECT_EQ(prepare.size(), c.prepareSize);
        }
        EXPECT_EQ(Requests(3016).size(), c.scout ? 1u : 0u);
        EXPECT_EQ(Requests(3015).size(), c.token ? 1u : 0u);
        const auto login = Requests(c.loginNo);
        ASSERT_EQ(login.size(), 1u);
        const Bytes& body = login[0].m_strBody;
        if (c.loginFlags >= 0) {
            EXPECT_EQ(uint8_t(body[0]), c.loginFlags);
            EXPECT_EQ(uint8_t(body[1]), c.loginSub);
        }
        uint32_t n = 0;
        std::memcpy(&n, body.data() + c.loginSub, 4);
        // The body must end exactly with the dataset, so a sub-header of the wrong length is
        // noticed even where no length byte announces it.
        EXPECT_EQ(body.size(), c.loginSub + 4 + n);
        if (c.loginFlags > 0 && (c.loginFlags & 2)) {
            uint32_t callSn = 0;
            // The serial is the last four bytes of the sub-header: at offset 10 of a 14-byte one,
            // at 42 of a 46-byte one. Reading it from the end keeps the check the same with and
            // without the 32 bytes in front.
            std::memcpy(&callSn, body.data() + c.loginSub - 4, 4);
            uint32_t headSn = 0;
            std::memcpy(&headSn, login[0].m_strOptions.data() + 23, 4);
            EXPECT_EQ(callSn, headSn); // the identifying bytes end with this request's call serial
        }
        if (c.funcNo) {
            const auto calls = Requests(c.funcNo);
            ASSERT_EQ(calls.size(), 3u);
            const Bytes& call = calls[0].m_strBody;
            EXPECT_EQ(Word(calls[0].m_strOptions, 2), 112);
            if (c.funcFlags >= 0) {
                EXPECT_EQ(uint8_t(call[0]), c.funcFlags);
                EXPECT_EQ(uint8_t(call[1]), c.funcSub);
            }
            std::memcpy(&n, call.data() + c.funcSub, 4);
            EXPECT_EQ(call.size(), c.funcSub + 4 + n);
            EXPECT_EQ(Word(calls[0].m_strOptions, 22), kFuncBuild);
        } else {
            // Function 98: the composite rows of the answer are dispatched by their function ids.
            EXPECT_NE(Config(pClient).find("MoreInfos_950"), std::string::npos) << Config(pClient);
            EXPECT_NE(Config(pClient).find("C789"), std::string::npos) << Config(pClient);
        }
    }
}

// The default server information announces tokens through kW30Token, yet the bit 0x20 in the scout
// answer's item 43 overrides it. The token step must be decided after the scout answer, not from
// the server information alone.
TEST_F(TcLoginTest, ScoutSwitchesTokensOff)
{
    SiteOptions o;
    o.scoutImage = Image({{43, Le32(0x20)}});
    CTcClient* pClient = LoggedIn(o);
    EXPECT_TRUE(pClient->GetTcPeer()->m_bXGuardOff.load());
    EXPECT_EQ(Requests(3016).size(), 1u);
    EXPECT_EQ(Requests(3015).size(), 0u); // the token step is passed over
}

TEST_F(TcLoginTest, WithoutTheGatewayNoKeyIsExchangedAndRequestsGoPlain)
{
    SiteOptions o;
    tagTRADESITE site = Site(o);
    // An extended load answer: tunnel mode 1, gateway option off.
    Bytes extra(77, '\0');
    // The offset 82 counts from the start of the whole load answer, of which 12 bytes come before
    // the extension, so the byte to set is extra[70].
    extra[82 - 12] = 1;
    site.m_strLoad += extra;
    StartSite(site, 5);
    CTcClient* pClient = LoginClient();
    const Outcome out = Wait(pClient->TraderLogin(nullptr, 0, 0));
    ASSERT_EQ(out.code, 0) << out.text;
    const Bytes prepare = Requests(3005).at(0).m_strBody;
    // The compared range is the four flag bytes, the two-byte key length and the 516-byte key
    // area, 522 bytes from offset 16. Zero throughout means that no public key was offered.
    EXPECT_EQ(prepare.substr(16, 4 + 2 + 516), Bytes(522, '\0')); // flags, key length and key area all zero
    // One request from each later stage is checked: login call, login information and function
    // call. With no key agreed, none of them may claim the session cipher.
    for (uint16_t wNo : {3020, 3007, 3021}) {
        EXPECT_EQ(Requests(wNo).at(0).m_cHead >> 5, 0) << wNo;
    }
}

TEST_F(TcLoginTest, InlineDictionariesUnderTheSecondNumbering)
{
    SiteOptions o;
    o.dictStep = false;
    o.w30 |= kW30SecondNumbering;
    CTcClient* pClient = LoggedIn(o);
    EXPECT_TRUE(Requests(3014).empty());
    EXPECT_EQ(Requests(3021).size(), 3u); // the calls found their structures in the inline dictionary
    EXPECT_NE(Config(pClient).find("Gddms"), std::string::npos);
}

// Each case spoils the download of dictionary type 0 in one way and expects the same result: the
// login fails with the digest error and the client takes over nothing. A chunk answer holds the
// digest at 0, the total at 16, the position at 20, the chunk length at 24 and the data from 28.
TEST_F(TcLoginTest, DictionaryDownloadRefusesWhatDoesNotContinueIt)
{
    auto le = [](Bytes& body, size_t at, uint32_t value) { std::memcpy(&body[at], &value, 4); };
    struct Case {
        const char* name;
        int index; // the answer of 3014 to change
        std::function<void(Bytes&)> edit;
        bool wrongDigest;
    } cases[] = {
        {"digest changes between chunks", 1, [](Bytes& b) { b[0] = char(b[0] ^ 1); }, false},
        {"chunk out of order", 1, [&](Bytes& b) { le(b, 20, 4001); }, false},
        {"chunk longer than its frame", 0, [&](Bytes& b) { le(b, 24, uint32_t(b.size() - 27)); }, false},
        {"total beyond the cap", 0, [&](Bytes& b) { le(b, 16, (16u << 20) + 1); }, false},
        {"assembled bytes not the digest's", -1, nullptr, true},
    };
    DWORD dwGrp = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SiteOptions o;
        if (c.wrongDigest)
            o.dict0Md5 = Bytes(16, '\x5A');
        tagTRADESITE site = Site(o);
        // Index -1 matches no answer, so the last case sends its chunks untouched and relies on
        // the false digest alone.
        site.m_edit = [&c](const tagTRADEREQUEST& r, int nIndex, Bytes body) {
            if (r.m_wReqNo == 3014 && nIndex == c.index && c.edit)
                c.edit(body);
            return body;
        };
        StartSite(site, dwGrp);
        CTcClient* pClient = LoginClient();
        pClient->SetGrpID(dwGrp++);
        const Outcome out = Wait(pClient->TraderLogin(nullptr, 0, 0));
        EXPECT_EQ(out.code, 10017);
        EXPECT_EQ(out.text, Gbk("字典校验错误"));
        EXPECT_EQ(pClient->GetClientState(), TCSTATE_LOGINFAILED);
        EXPECT_FALSE(HasStruct(pClient, 0, 1122)); // nothing half-made replaced the client's
    }
}

TEST_F(TcLoginTest, AnEmptyChunkKeepsTheDictionary)
{
    // A first login downloads the dictionaries into the branch cache; the next client of the branch loads them
    // from there, asks with their digests and is told they are current.
    LoggedIn();
    // The second site serves the same dictionaries, so the digests the client sends from the cache
    // match. Type 0 then takes one request instead of the three a first download needs.
    m_site.reset();
    StartSite(Site(SiteOptions()), 6);
    CTcClient* pClient = LoginClient();
    pClient->SetGrpID(6);
    const Outcome out = Wait(pClient->TraderLogin(nullptr, 0, 0));
    ASSERT_EQ(out.code, 0) << out.text;
    std::vector<int> types;
    for (const tagTRADEREQUEST& r : Requests(3014))
        types.push_back(uint8_t(r.m_strBody[4]));
    EXPECT_EQ(types, (std::vector<int>{0, 1, 2})); // one request each, no chunk
    EXPECT_TRUE(HasStruct(pClient, 0, 1122));
    EXPECT_TRUE(HasStruct(pClient, 1, 200));
}

// The first request asks from "P" and each later one from the position in the answer before it. An
// empty position ends the call, and so does a page without rows even if it names a next position:
// the second case stops after two rows although the header announces nine.
TEST_F(TcLoginTest, PagesFollowTheServerPosition)
{
    struct Case {
        const char* name;
        std::vector<Bytes> pages;
        int kind, code;
        std::vector<std::string> positions; // field 1207 of each request
        int rows;
    } cases[] = {
        {"three pages",
         {AnswerText("0||5||P2|", {"r0|0|", "r1|1|"}), AnswerText("0||5||P3|", {"r2|2|", "r3|3|"}),
          AnswerText("0||5|||", {"r4|4|"})},
         0, 0, {"P", "P2", "P3"}, 5},
        {"a page without rows ends the call",
         {AnswerText("0||9||P2|", {"r0|0|", "r1|1|"}), AnswerText("0||9||P3|", {})}, 0, 0, {"P", "P2"}, 2},
        {"a refused page", {AnswerText("-5|no such account|0|||", {})}, 6, -5, {"P"}, 0},
    };
    CTcClient* pClient = LoggedIn();
    // Index of the first 3021 request not yet looked at. On the first round the range also holds
    // the calls made by the login, which the function number check leaves out.
    size_t nSeen = 0;
    int nTag = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pages = c.pages;
        }
        // A connection of its own per case, so that the site counts pages from the first.
        CTcParameterSet params;
        params.SetParameter(800, "10086");
        CTcJob* pJob = pClient->SendRequest(DWORD(nTag++), 1, 200, VIZUJOB_SYNC, &params, 0, 0);
        ASSERT_NE(pJob, nullptr);
        ASSERT_TRUE(pJob->WaitForCompletion(20000));
        EXPECT_EQ(pJob->m_nErrType, c.kind);
        EXPECT_EQ(pJob->m_nErrCode, c.code);
        if (c.kind == 0) {
            // The rows of all pages are gathered in the one job: 2 + 2 + 1 = 5 in the first case.
            // The result set belongs to the job, so it is read before the release.
            EXPECT_EQ(pJob->GetTcResultSet()->GetRowsReceived(), c.rows);
        } else {
            EXPECT_STREQ(pJob->m_szErrInfo, "no such account");
        }
        pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
        std::vector<std::string> positions;
        const auto calls = Requests(3021);
        for (size_t i = nSeen; i < calls.size(); ++i)
            if (Word(calls[i].m_strOptions, 2) == 200)
                positions.push_back(Field(calls[i].m_strBody, 46, FuncDict1(), 200, 1207));
        nSeen = calls.size();
        EXPECT_EQ(positions, c.positions);
        // The site numbers pages per connection and function: the next case starts from its first again.
        m_site->ResetPages();
    }
}

// A raw body is a four-byte length and the data, with at least one byte after the length even when
// there is none: 4 + 1 = 5 for no data. 4079 bytes make 4083 and still go, while 4080 would make
// 4084 and are refused before anything is sent.
TEST_F(TcLoginTest, RawCallsFitTheRequestBuffer)
{
    SiteOptions o;
    tagTRADESITE site = Site(o);
    site.m_strOther = Le32(7) + Le32(3) + "abc";
    StartSite(site, 5);
    CTcClient* pClient = LoginClient();
    ASSERT_EQ(Wait(pClient->TraderLogin(nullptr, 0, 0)).code, 0);
    struct Case {
        const char* name;
        int size; // raw data bytes; -1 none
        int code;
        size_t sent; // body length; 0: nothing sent
    } cases[] = {
        {"no data", -1, 0, 5}, {"one byte", 1, 0, 5}, {"the most that fits", 4079, 0, 4083},
        {"one byte too many", 4080, 10008, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The site keeps the requests of earlier cases, so the check is on the growth of the
        // count.
        const size_t nBefore = Requests(3900).size();
        CTcParameterSet params;
        const Bytes data(size_t(std::max(c.size, 0)), 'd');
        if (c.size >= 0) {
            ASSERT_TRUE(params.SetReqData(reinterpret_cast<const unsigned char*>(data.data()), unsigned(data.size())));
        }
        CTcJob* pJob = pClient->SendRequest(1, 0, 3900, VIZUJOB_SYNC, &params, 0, TCJOBF_RAWCALL);
        const Outcome out = Wait(pJob);
        EXPECT_EQ(out.code, c.code) << out.text;
        const auto sent = Requests(3900);
        if (c.sent == 0) {
            EXPECT_EQ(out.text, Gbk("参数太多或者太长,导致缓冲区溢出。"));
            EXPECT_EQ(sent.size(), nBefore);
            continue;
        }
        ASSERT_EQ(sent.size(), nBefore + 1);
        EXPECT_EQ(sent.back().m_strBody.size(), c.sent);
        uint32_t n = 0;
        // The length field gives the real size, so it reads 0 for "no data" although one byte
        // follows it.
        std::memcpy(&n, sent.back().m_strBody.data(), 4);
        EXPECT_EQ(n, uint32_t(std::max(c.size, 0)));
    }
}

TEST_F(TcLoginTest, CallsAreAdmittedByClientState)
{
    CTcClient* pClient = LoggedIn();
    struct Case {
        DWORD state;
        std::string text;
    } cases[] = {
        {TCSTATE_NOCONNECTION, Gbk("未能连接到服务器,当前请求提交失败。")},
        {TCSTATE_LOST, Gbk("连接已经断开(2),当前请求提交失败,请检查网络状态或退出客户端后重新登录。")},
        {TCSTATE_CLOSED, Gbk("连接已经断开(1),当前请求提交失败,请检查网络状态或退出客户端后重新登录。")},
        {TCSTATE_LOGGINGIN, Gbk("系统连接中,可能存在通讯故障,必要时请退出客户端后重新登录(1)。")},
        {TCSTATE_RECONNECTING, Gbk("系统重新连接中,可能存在通讯故障,必要时请退出客户端后重新登录(2)。")},
        {TCSTATE_LOGGINGOUT, Gbk("用户注销操作尚未完成,当前请求提交失败。")},
        {TCSTATE_LOGINFAILED, Gbk("系统重新连接失败,可能存在通讯故障,必要时请退出客户端后重新登录(1)。")},
        {TCSTATE_RECONNFAILED, Gbk("系统重新连接失败,可能存在通讯故障,必要时请退出客户端后重新登录(2)。")},
        {TCSTATE_LOGGEDOUT, Gbk("用户已经注销了连接,当前请求提交失败。")},
        {TCSTATE_LOSTINSTEP, Gbk("系统重新连接中,可能存在通讯故障,必要时请退出客户端后重新登录(3)。")},
        {11, Gbk("客户机状态未知错误,当前请求提交失败。")},
    };
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pages = {AnswerText("0||1|||", {"r0|0|"})};
    }
    const size_t nBefore = Requests(3021).size();
    for (const Case& c : cases) {
        // Setting the state by hand leaves the connection itself up. The refusals therefore come
        // from the state check alone, and the call option below can still get an answer.
        pClient->SetClientState(c.state);
        const Outcome out = Wait(pClient->SendRequest(1, 1, 200, VIZUJOB_SYNC, nullptr, 0, TCJOBF_NORECONNECT));
        EXPECT_EQ(out.kind, 7) << c.state;
        EXPECT_EQ(out.code, 10014) << c.state;
        EXPECT_EQ(out.text, c.text);
    }
    EXPECT_EQ(Requests(3021).size(), nBefore); // nothing went
    // The call option lets the call through whatever the state.
    pClient->SetClientState(TCSTATE_LOGINFAILED);
    Outcome out = Wait(pClient->SendRequest(1, 1, 200, VIZUJOB_SYNC, nullptr, 0, TCJOBF_NORECONNECT | TCJOBF_CALLOPTION));
    EXPECT_EQ(out.code, 0) << out.text;
    EXPECT_EQ(Requests(3021).size(), nBefore + 1);
    // A function type beyond the six dictionaries, or a dictionary the client lacks, fails before sending.
    pClient->SetClientState(TCSTATE_LOGGEDIN);
    // Both types fail alike, with the type and function number in the text: 6 is out of range,
    // while 5 is a valid type for which the login loaded no dictionary.
    for (BYTE cType : {BYTE(6), BYTE(5)}) {
        out = Wait(pClient->SendRequest(1, cType, 200, VIZUJOB_SYNC, nullptr, 0, TCJOBF_NORECONNECT));
        EXPECT_EQ(out.code, 10007) << int(cType);
        EXPECT_EQ(out.text, Gbk("创建数据字典实例(") + std::to_string(cType) + Gbk("-200)失败，当前功能不被支持。"));
    }
    // A function the dictionary does not know.
    out = Wait(pClient->SendRequest(1, 1, 204, VIZUJOB_SYNC, nullptr, 0, TCJOBF_NORECONNECT));
    EXPECT_EQ(out.code, 10007);
    EXPECT_EQ(Requests(3021).size(), nBefore + 1);
}

// The edits work on an answer laid out as flags at 0, sub-header length at 1, interface code at 2,
// dataset length at 6 and text from 10. The lengths are spoiled one at a time, so the client has
// to check every one before it reads the dataset.
TEST_F(TcLoginTest, BadCallAnswers)
{
    CTcClient* pClient = LoggedIn();
    struct Case {
        const char* name;
        std::function<Bytes(Bytes)> edit; // of the framed answer body: flags, L, code, n, text
        int kind, code;
        std::string text;
    } cases[] = {
        {"negative interface code",
         [](Bytes b) {
             const int32_t code = -3;
             std::memcpy(&b[2], &code, 4);
             return b;
         },
         5, -3, Gbk("应答返回的接口处理异常:-3。")},
        {"dataset length 0",
         [](Bytes b) {
             std::memset(&b[6], 0, 4);
             return b;
         },
         7, 10010, Gbk("应答返回的数据缓冲区长度非法。")},
        {"dataset longer than what came",
         [](Bytes b) {
             const uint32_t n = uint32_t(b.size());
             std::memcpy(&b[6], &n, 4);
             return b;
         },
         7, 10010, Gbk("应答返回的数据缓冲区长度非法。")},
        {"dataset above 65,535", [](Bytes b) { return b.substr(0, 6) + Le32(65536) + b.substr(10); }, 7, 10010,
         Gbk("应答返回的数据缓冲区长度非法。")},
        {"sub-header longer than the body",
         [](Bytes b) {
             // The body claims a 255-byte sub-header but ends after 40 bytes, so the place where
             // the code and the length should follow lies outside it.
             b[1] = char(0xFF);
             return b.substr(0, 40);
         },
         7, 10010, Gbk("应答返回的数据缓冲区长度非法。")},
    };
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pages = {AnswerText("0||1|||", {"r0|0|"})};
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Limited to function 200, so the other calls of this client get their answers
            // unchanged.
            m_edit = [&c](const tagTRADEREQUEST& r, Bytes body) {
                return r.m_wReqNo == 3021 && loopkit::TradeCallFunction(r) == 200 ? c.edit(body) : body;
            };
        }
        const Outcome out = Wait(pClient->SendRequest(1, 1, 200, VIZUJOB_SYNC, nullptr, 0, 0));
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.code, c.code);
        EXPECT_EQ(out.text, c.text);
        m_site->ResetPages();
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_edit = nullptr;
    }
    // An answer the dictionary has no structure for.
    const Outcome out = Wait(pClient->SendRequest(1, 1, 202, VIZUJOB_SYNC, nullptr, 0, 0));
    EXPECT_EQ(out.code, 10009);
    EXPECT_EQ(out.text, Gbk("创建数据字典实例(1-203)失败，当前功能不被支持。"));
}

// Each answer reaches the client properly but must stop the login. The last one carries a valid
// account row with interface code -2, which shows that the code is judged before the rows.
TEST_F(TcLoginTest, LoginAnswersThatEndTheLogin)
{
    struct Case {
        const char* name;
        tagTRADECALLANSWER answer;
        int kind, code;
        std::string text;
    } cases[] = {
        {"no rows", {0, AnswerText("0||0|||", {})}, 7, 10011, Gbk("客户校验请求返回的记录集为空。")},
        {"refused", {0, AnswerText("-8|wrong password|0|||", {})}, 6, -8, "wrong password"},
        {"interface error", {-2, AnswerText("0||1|||", {"12|10086|Zhang San|1|S|F|"})}, 5, -2,
         Gbk("应答返回的接口处理异常:-2。")},
    };
    DWORD dwGrp = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tagTRADESITE site = Site(SiteOptions());
        // The original handler is kept by value, because the new one replaces it in the same
        // member and still passes the other functions on to it.
        auto call = site.m_call;
        site.m_call = [&c, call](uint16_t wFunc, int nPage, const tagTRADEREQUEST& r) {
            return wFunc == 100 ? c.answer : call(wFunc, nPage, r);
        };
        StartSite(site, dwGrp);
        CTcClient* pClient = LoginClient();
        pClient->SetGrpID(dwGrp++);
        const Outcome out = Wait(pClient->TraderLogin(nullptr, 0, 0));
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.code, c.code);
        EXPECT_EQ(out.text, c.text);
        EXPECT_EQ(pClient->GetClientState(), TCSTATE_LOGINFAILED);
        EXPECT_TRUE(Requests(3007).empty()); // the sequence stopped at the login
    }
}

TEST_F(TcLoginTest, KeepAliveTakesOnlyAWholeTick)
{
    CTcClient* pClient = LoggedIn();
    CTcPeer* pPeer = pClient->GetTcPeer();
    // Without the token step done, the request carries no token and the tick is not spent on it.
    pPeer->m_bXGuardReady = false;
    const Bytes first = "T1";
    pPeer->UpdateXGuardTick(reinterpret_cast<const BYTE*>(first.data()), 2);
    // The cases build on each other. An answer is a zero code, the tick's length and the tick: the
    // first claims four bytes and brings none, so "T1" stays; the second is whole and replaces it;
    // the third claims nine with four present, so the tick from the second stays. Reordering them
    // changes the expected values.
    struct Case {
        const char* name;
        Bytes answer;
        Bytes tick;
    } cases[] = {
        {"eight bytes", Le32(0) + Le32(4), "T1"},
        {"a tick", Le32(0) + Le32(4) + "T2T2", "T2T2"},
        {"a tick longer than the answer", Le32(0) + Le32(9) + "T3T3", "T2T2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_edit = [&c](const tagTRADEREQUEST& r, Bytes body) { return r.m_wReqNo == 3001 ? c.answer : body; };
        }
        // The job is created directly here, so the test raises the count the job is expected to
        // bring down. Without this the check for 0 below would not hold.
        ++pPeer->m_nKeepAlivesInFlight;
        const Outcome out = Wait(new CTcJob(&Model(), pClient, TCJOB_KEEPALIVE, VIZUJOB_SYNC, 0, 0, nullptr));
        EXPECT_EQ(out.code, 0) << out.text;
        EXPECT_EQ(pPeer->m_nKeepAlivesInFlight.load(), 0);
        EXPECT_EQ(pPeer->GetXGuardTick(), c.tick);
        const Bytes body = Requests(3001).back().m_strBody;
        ASSERT_EQ(body.size(), 17u);
        EXPECT_EQ(body.substr(0, 4), Le32(12)); // the branch
    }
}

TEST_F(TcLoginTest, LogoutSendsTheLogoutCallOnlyWhenAsked)
{
    for (bool bAsk : {false, true}) {
        SCOPED_TRACE(bAsk);
        Model().m_bLogoutOnDisconnect = bAsk ? 1 : 0;
        // LoggedIn() starts its site in group 5 again, so the site and the group of the previous
        // round are removed first.
        m_site.reset();
        Model().DelSiteGroup(5);
        CTcClient* pClient = LoggedIn();
        const Outcome out = Wait(pClient->TraderLogout(nullptr, 0, 0));
        EXPECT_EQ(out.code, 0) << out.text;
        EXPECT_EQ(pClient->GetClientState(), TCSTATE_LOGGEDOUT);
        // The closed connection reaches the client through the transport.
        EXPECT_TRUE(Model().WaitFor("closed", bAsk ? 2 : 1));
        EXPECT_EQ(pClient->GetTcPeer(), nullptr);
        size_t nLogouts = 0;
        for (const tagTRADEREQUEST& r : Requests(3021))
            nLogouts += Word(r.m_strOptions, 2) == 116 ? 1 : 0;
        EXPECT_EQ(nLogouts, bAsk ? 1u : 0u);
    }
    // Not logged in: nothing to send, the state still ends at 9.
    Model().m_bLogoutOnDisconnect = 1;
    CTcClient* pIdle = NewClient();
    const Outcome out = Wait(pIdle->TraderLogout(nullptr, 0, 0));
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(pIdle->GetClientState(), TCSTATE_LOGGEDOUT);
}

TEST_F(TcLoginTest, SimpleCallsUseTheirOwnHeader)
{
    CTcClient* pClient = LoggedIn();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pages = {AnswerText("0||1|||", {"s0|0|"})};
    }
    // A simple call belongs to the connecting client: a logged-in one sends it only with the call option.
    Outcome out = Wait(pClient->SendRequest(9, 2, 200, VIZUJOB_SYNC, nullptr, 0, TCJOBF_SIMPCALL));
    EXPECT_EQ(out.code, 10014);
    EXPECT_EQ(out.text, Gbk("客户机网络繁忙或通讯连接已断开。"));
    out = Wait(pClient->SendRequest(9, 2, 200, VIZUJOB_SYNC, nullptr, 0, TCJOBF_SIMPCALL | TCJOBF_CALLOPTION));
    EXPECT_EQ(out.code, 0) << out.text;
    const auto calls = Requests(3019);
    ASSERT_EQ(calls.size(), 1u);
    const Bytes& body = calls[0].m_strBody;
    // A simple call keeps the 14-byte sub-header even on a server with tokens, where a normal call
    // has 46 bytes. The caller's number 9, the first argument of SendRequest, follows the flag and
    // length bytes at offset 2.
    EXPECT_EQ(uint8_t(body[0]), 2); // the identifying bytes, never a token
    EXPECT_EQ(uint8_t(body[1]), 14);
    uint32_t tag = 0;
    std::memcpy(&tag, body.data() + 2, 4);
    EXPECT_EQ(tag, 9u);
    EXPECT_EQ(calls[0].m_strOptions.size(), 28u);
    // The simple call's header names the function type at 2 and the function number at 3, unlike
    // the function call header with the number at 2.
    EXPECT_EQ(uint8_t(calls[0].m_strOptions[2]), 2);
    EXPECT_EQ(Word(calls[0].m_strOptions, 3), 200);
    EXPECT_EQ(Field(body, 14, FuncDict1(), 200, 1251), "1");
    EXPECT_EQ(body.find("jy-secret"), Bytes::npos);
}

// The answer holds the key length in two bytes, a 516-byte key area, the extension's length at 518
// and the extension from 522. The first three cases break these bounds and give the unpacking
// error; the last fits them but its three bytes cannot be unwrapped, which gives the deciphering
// error under the same code.
TEST_F(TcLoginTest, KeyNegotiationAnswersOutsideTheirAreas)
{
    struct Case {
        const char* name;
        std::function<Bytes(Bytes)> edit;
        int code;
        std::string text;
    } cases[] = {
        {"key longer than its area",
         [](Bytes b) {
             // 517 is one more than the area holds and is written low byte first, as 5 and 2.
             b[0] = char(517 & 0xFF), b[1] = char(517 >> 8);
             return b;
         },
         10006, Gbk("数据解包失败。")},
        {"answer shorter than the key area", [](Bytes b) { return b.substr(0, 300); }, 10006, Gbk("数据解包失败。")},
        {"extension beyond the body",
         [](Bytes b) {
             const uint32_t n = uint32_t(b.size());
             std::memcpy(&b[518], &n, 4);
             return b;
         },
         10006, Gbk("数据解包失败。")},
        {"a key the private key cannot take",
         [](Bytes b) {
             b[0] = 3, b[1] = 0;
             return b;
         },
         10006, Gbk("数据解密失败。")},
    };
    DWORD dwGrp = 80;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_prepareEdit = c.edit;
        }
        StartSite(Site(SiteOptions()), dwGrp);
        CTcClient* pClient = LoginClient();
        pClient->SetGrpID(dwGrp++);
        const Outcome out = Wait(pClient->TraderLogin(nullptr, 0, 0));
        EXPECT_EQ(out.code, c.code);
        EXPECT_EQ(out.text, c.text);
        // A failed negotiation leaves the client without a peer and no login request goes out, so
        // the account data is not sent over a connection without an agreed key.
        EXPECT_FALSE(pClient->GetTcPeer());
        EXPECT_TRUE(Requests(3020).empty());
    }
}

namespace {

// The hook is a plain function without access to the fixture, so what it records lives in globals
// under a lock of their own.
std::mutex g_packetLock;
struct SeenPacket {
    // Kept for comparing identities; it is not dereferenced after the hook returns.
    const void* pJob;
    bool bOut;
    std::vector<DWORD> values;
};
std::vector<SeenPacket> g_packets;

void RecordPacket(__HTCCLIMODEL*, __HTCCLIENT*, __HTCJOB* pJob, __HTCPACKET* pPacket, bool bOut, DWORD)
{
    std::lock_guard<std::mutex> lock(g_packetLock);
    g_packets.push_back({pJob, bOut, std::vector<DWORD>(pPacket->adwValues, pPacket->adwValues + 8)});
}

} // namespace

TEST_F(TcLoginTest, ThePacketHookSeesCallerJobCallSerialAndTokenWord)
{
    for (uint32_t dwToken : {0u, 0x11223344u}) {
        SCOPED_TRACE(dwToken);
        m_site.reset();
        Model().DelSiteGroup(5);
        CTcClient* pClient = LoginClient();
        tagTRADESITE site = Site(SiteOptions());
        site.m_dwToken = dwToken;
        StartSite(site, 5);
        ASSERT_EQ(Wait(pClient->TraderLogin(nullptr, 0, 0)).code, 0);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pages = {AnswerText("0||1|||", {"r0|0|"})};
        }
        {
            std::lock_guard<std::mutex> lock(g_packetLock);
            g_packets.clear();
        }
        // Installed after the login so that its packets are mostly left out, and removed before
        // the records are read.
        Model().SetPacketFilterHook(RecordPacket, 0);
        CTcJob* pJob = pClient->SendRequest(77, 1, 200, VIZUJOB_SYNC, nullptr, 0, 0);
        ASSERT_TRUE(pJob->WaitForCompletion(20000));
        // Saved while the job is still held. The job is also released only after the records were
        // filtered by its address, so no other job can have taken that address in the meantime.
        const DWORD dwJobSn = pJob->m_dwJobSn;
        Model().SetPacketFilterHook(nullptr, 0);
        // The login's own follow-up jobs may still be talking: keep only this job's packets.
        std::vector<SeenPacket> seen;
        {
            std::lock_guard<std::mutex> lock(g_packetLock);
            for (const SeenPacket& p : g_packets)
                if (p.pJob == static_cast<const void*>(pJob))
                    seen.push_back(p);
        }
        pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
        const auto call = Requests(3021).back();
        uint32_t dwCallSn = 0;
        std::memcpy(&dwCallSn, call.m_strOptions.data() + 18, 4);
        // One page means one request and one answer, in that order. The request shows the caller's
        // number 77, the job serial and the call serial that also stands at offset 18 of its
        // header. The answer shows the site's token word in the last value.
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_TRUE(seen[0].bOut);
        EXPECT_EQ(seen[0].values[0], 77u);
        EXPECT_EQ(seen[0].values[1], dwJobSn);
        EXPECT_EQ(seen[0].values[2], dwCallSn);
        EXPECT_EQ(seen[0].values[7], 0u);
        EXPECT_FALSE(seen[1].bOut);
        EXPECT_EQ(seen[1].values[7], dwToken); // flag bit 0 clear: 0
    }
}

TEST_F(TcLoginTest, ALogoutWhoseCallCannotBeBuiltStillLogsOut)
{
    Model().m_bLogoutOnDisconnect = 1;
    CTcClient* pClient = LoggedIn();
    // A function dictionary without the logout function.
    const Bytes other = FuncDict1();
    // Type 0 now holds the paged functions, so the lookup of 116 fails while the logout job is
    // being prepared. The job reports 10007, yet the state change and the closing of the
    // connection must still follow.
    pClient->UpdateDict(0, reinterpret_cast<const BYTE*>(other.data()), DWORD(other.size()));
    const Outcome out = Wait(pClient->TraderLogout(nullptr, 0, 0));
    EXPECT_EQ(out.code, 10007);
    EXPECT_EQ(pClient->GetClientState(), TCSTATE_LOGGEDOUT);
    EXPECT_TRUE(Model().WaitFor("closed", 1));
    EXPECT_EQ(pClient->GetTcPeer(), nullptr);
}

TEST_F(TcLoginTest, NoticeJobsEndWithTheirAnswers)
{
    SiteOptions o;
    tagTRADESITE site = Site(o);
    site.m_strCallboard = ImageBody(2, 7, Image({{8, "system notice"}, {9, "two"}, {10, "three"}}));
    site.m_strUrgent = ImageBody(4, 9, Image({{11, "branch notice"}, {12, "b"}, {13, "c"}}));
    StartSite(site, 5);
    CTcClient* pClient = LoginClient();
    ASSERT_EQ(Wait(pClient->TraderLogin(nullptr, 0, 0)).code, 0);
    // Both notices belong to a connecting client.
    Outcome out = Wait(new CTcJob(&Model(), pClient, TCJOB_CALLBOARD, VIZUJOB_SYNC, 0, 0, nullptr));
    EXPECT_EQ(out.code, 10014);
    // Set by hand to meet the state the notice jobs ask for. The reports are cleared as well, so
    // the callboard report read below comes from this job and not from the login.
    pClient->SetClientState(TCSTATE_LOGGINGIN);
    Model().Clear();
    out = Wait(new CTcJob(&Model(), pClient, TCJOB_CALLBOARD, VIZUJOB_SYNC, 0, 0, nullptr));
    EXPECT_EQ(out.code, 0) << out.text;
    EXPECT_EQ(Requests(3008).at(0).m_strBody, Bytes(1, '\0'));
    const auto boards = Model().Reports("callboard");
    ASSERT_FALSE(boards.empty());
    EXPECT_EQ(boards.back().a, 7u); // the first number at offset 4, the second at 0
    EXPECT_EQ(boards.back().b, 2u);
    EXPECT_EQ(boards.back().text, "system notice|two|three");
    out = Wait(new CTcJob(&Model(), pClient, TCJOB_URGENT, VIZUJOB_SYNC, 0, 0, nullptr));
    EXPECT_EQ(out.code, 0) << out.text;
    EXPECT_EQ(Requests(3009).at(0).m_strBody, Le32(12)); // the branch
    // The two numbers are stored in the reverse of their order in the answer: the body has 4 and
    // then 9, and the client keeps 9 first.
    EXPECT_EQ(pClient->m_adwUrgent[0], 9u);
    EXPECT_EQ(pClient->m_adwUrgent[1], 4u);
    EXPECT_EQ(pClient->m_strUrgent[0], "branch notice");
    pClient->SetClientState(TCSTATE_LOGGEDIN);
}
