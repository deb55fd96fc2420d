// The trading site search: wanted answers, the probe, load answers into weights, status rows, a search over
// loopback trading servers, and the quote server's answer with the client's internet address.

#include "tests/rudiv/dediz/TcFixture.h"

#include "peers/transport/TradeServer.h"
#include "rudiv/src/applayer-5x/dediz/TcSiteFinder.h"

#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

using namespace tcfix;
using loopkit::tagTRADEREPLY;
using loopkit::tagTRADEREQUEST;
using loopkit::TradeAnswer;
using loopkit::TradeLoadBody;

namespace {

// Search sets up a group, its sites and a client, then runs one real search over the loopback
// servers. The servers must be started before it, because it reads their ports.
class TcSiteFinderTest : public ModelTest {
protected:
    // A search over the servers of a fresh group; the chosen index.
    int Search(const std::vector<loopkit::CTradeServer*>& servers, CTcSiteFinder*& pFinder, DWORD dwFactor = 0)
    {
        Model().AddSiteGroup(7, "trade", true);
        // Site ids start at 1 but the returned index starts at 0, so a result of 1 means the
        // second server. Tunnel mode 2 comes back in the probe's body.
        for (size_t i = 0; i < servers.size(); ++i)
            Model().AddSite(7, DWORD(i + 1), "site", "127.0.0.1", servers[i]->Port(), 0, dwFactor, enumTCPTUNNELMODE(2));
        CTcClient* pClient = NewClient();
        // The client's group ties the finder to the sites just added, and entry point 33 is what a
        // branch probe asks for.
        pClient->SetGrpID(7);
        pClient->SetDefEntryPointID(33);
        // The finder goes out through the reference so tests can read its status rows afterwards;
        // the caller has to end it with Delete().
        pFinder = new CTcSiteFinder(&Model());
        EXPECT_TRUE(pFinder->InitializeFinder(&Model(), pClient));
        TClibStr trace;
        return pFinder->FindNearSite(trace);
    }
};

// Echoes the probe's own id and request number, so the same helper answers both the 3000 and the
// 3010 probe.
std::vector<tagTRADEREPLY> LoadReply(const tagTRADEREQUEST& request, const std::string& body)
{
    return {{TradeAnswer(request.m_dwTransId, request.m_wReqNo, body)}};
}

} // namespace

TEST(TcSiteFinderTables, WantedAnswers)
{
    const int sites[] = {0, 1, 2, 3, 7, 8, 17, 18, 56, 100};
    // The count does not simply rise with the number of sites: 17 sites want 8 answers but 18 want
    // only 6, and 56 and 100 both want 18.
    const int wanted[] = {0, 1, 2, 2, 4, 4, 8, 6, 18, 18};
    for (size_t i = 0; i < std::size(sites); ++i)
        EXPECT_EQ(TcWantAckNum(sites[i]), wanted[i]) << sites[i];
}

TEST(TcSiteFinderTables, ProbeBytes)
{
    // The probe is 60 bytes: a 12-byte header and a 48-byte body (0x30, given as both sent and raw
    // length).
    BYTE probe[TCSITE_PROBE_SIZE];
    BuildTcSiteProbe(probe, false, 33, 2);
    const Bytes loader(reinterpret_cast<char*>(probe), sizeof(probe));
    // The expected strings contain zero bytes, so their lengths are passed; otherwise they would
    // end at the first zero.
    EXPECT_EQ(loader.substr(0, 14), Bytes("\x0E\0\0\0\0\0\x30\0\x30\0\xB8\x0B\0\0", 14));
    EXPECT_EQ(loader.substr(14, 38), Bytes(38, '\0'));
    // Offset 52, which is 40 into the body, holds the tunnel mode.
    EXPECT_EQ(loader.substr(52), Bytes("\x02\0\0\0\x01\0\0\0", 8));
    // The same buffer is used again. For a branch the request number becomes 3010 and the entry
    // point fills the first body byte, which a plain loader leaves at 0.
    BuildTcSiteProbe(probe, true, 33, 3);
    EXPECT_EQ(Word(Bytes(reinterpret_cast<char*>(probe), sizeof(probe)), 10), 3010);
    EXPECT_EQ(probe[12], 33);
    EXPECT_EQ(probe[52], 3);
}

TEST(TcSiteFinderTables, LoadAnswersIntoWeights)
{
    // The third value depends on the branch flag: without it nonzero means closed, with it the
    // value is a back-end delay, or 0xFFFFFFFF for a refusal. A maximum of 0 counts as 1, so load
    // 50 becomes 5000 percent and 3 x 5000 = 15000. In the factor, the second byte is the bonus in
    // ms and the first and third are percentages: 0x320032 halves 55 twice to 13.75, kept as 13.
    struct Case {
        uint32_t cur, max, third;
        bool branch;
        int delay;
        DWORD factor;
        DWORD weight;
        bool refused, closed;
    } cases[] = {
        {95, 100, 0, false, 20, 0, 299, false, false},      // busy: 3 x 95 + 7 x 2
        {10, 100, 0, false, 50, 0, 55, false, false},       // fast: 10 + 9 x 5
        {10, 100, 0, false, 30, 50 << 8, 10, false, false}, // the bonus takes the delay to 0
        {50, 100, 0, false, 100, 0, 180, false, false},     // between: 2 x 50 + 8 x 10
        {50, 0, 0, false, 0, 0, 15000, false, false},       // no maximum counts as 1
        {10, 100, 1, false, 50, 0, 55, false, true},        // the back end is down
        {10, 100, 40, true, 40, 0, 82, false, false},       // a branch's back-end delay adds in: 10 + 9 x 8
        {10, 100, 40, true, 41, 0, 84, false, false},       // 81 ms is past the fast band: 20 + 8 x 8.1
        {10, 100, 0xFFFFFFFF, true, 10, 0, 0, true, false}, // the branch is not served there
        {10, 100, 0, false, 50, 0x320032, 13, false, false}, // both biases, 50 % each
    };
    for (const Case& c : cases) {
        const Bytes answer = TradeAnswer(1, 3000, TradeLoadBody(c.cur, c.max, c.third));
        tagSITEFINDINFO info{};
        // The measured delay has to be in place first, since a branch's back-end delay is added to
        // it: 40 + 40 = 80 ms still counts as fast, 41 + 40 = 81 does not.
        info.m_nDetectMs = DWORD(c.delay);
        ASSERT_TRUE(TcSiteFactorFromAnswer(reinterpret_cast<const BYTE*>(answer.data()), int(answer.size()),
                                           c.branch, &info));
        EXPECT_EQ(info.m_bRefused, c.refused) << c.weight;
        EXPECT_EQ(info.m_bClosed, c.closed) << c.weight;
        // A refused site gets no weight, so the 0 in its table row is not compared.
        if (c.refused)
            continue;
        CDirectIo::tagSITEADDR site{};
        site.m_dwFactor = c.factor;
        // Being closed does not alter the weight: that row gives 55 like the fast one, so a search
        // must look at the flag as well.
        EXPECT_EQ(CalcSiteWeight(site, info), c.weight);
    }
    tagSITEFINDINFO info{};
    // A load body is three 32-bit values, 12 bytes in all. One byte less must be refused rather
    // than read past the end.
    const Bytes cut = TradeAnswer(1, 3000, Bytes(11, '\0'));
    EXPECT_FALSE(TcSiteFactorFromAnswer(reinterpret_cast<const BYTE*>(cut.data()), int(cut.size()), false, &info));
}

TEST(TcSiteFinderTables, StatusRow)
{
    tagSITEFINDINFO info{};
    info.m_nDetectMs = 12;
    info.m_nWeight = 99;
    info.m_bFound = true;
    info.m_nDelay = 0;
    info.m_nCurLoad = 5;
    info.m_nMaxLoad = 100;
    std::strcpy(info.m_szErrInfo, "ok");
    CDirectIo::tagSITEADDR site{};
    // The bonus is the factor's second byte, so 30 << 8 shows up as 30 in the second column.
    site.m_dwFactor = 30 << 8;
    char row[256];
    FormatTcSiteStatus(site, info, row, sizeof(row));
    // The error text is padded to 40 columns, "ok" plus 38 spaces, before the line end.
    EXPECT_EQ(std::string(row), "    12      30     99   Y      0      -      -        0      5    100 ok" +
                                    std::string(38, ' ') + "\r\n");
    EXPECT_EQ(std::string(TcSiteStatusHeader()).substr(0, 19), " ID  DELAY  IDELAY ");
}

TEST(TcSiteFinderTables, AnswerReceiving)
{
    // The expected length includes the 16-byte header. A good stream is inflated in the caller's
    // buffer, 16 + 12 = 28. A stream that is broken or runs past its raw length is handed over as
    // received, 16 + 9 = 25 for the broken one. Sizes that cannot fit give -1: 16 + 60 is over 64,
    // whether the 60 is the raw or the sent length.
    struct Case {
        const char* name;
        Bytes frame;
        int capacity;
        int expected; // length, or -1
        Bytes body;
    };
    const Bytes load = TradeLoadBody(7, 100, 0);
    const Bytes deflated = Deflate(load);
    const Case cases[] = {
        {"plain", TradeAnswer(1, 3000, load), 64, 28, load},
        {"compressed", TradeAnswer(1, 3000, deflated, 0x10, 12), 64, 28, load},
        {"inflates past the raw length", TradeAnswer(1, 3000, deflated, 0x10, 5), 64, int(16 + deflated.size()),
         deflated},
        {"broken stream", TradeAnswer(1, 3000, Bytes(9, 'x'), 0x10, 12), 64, 25, Bytes(9, 'x')},
        {"raw beyond the capacity", TradeAnswer(1, 3000, deflated, 0x10, 60), 64, -1, ""},
        {"sent beyond the capacity", TradeAnswer(1, 3000, Bytes(60, 'y')), 64, -1, ""},
        {"capacity below a header", TradeAnswer(1, 3000, load), 15, -1, ""},
    };
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // The small frame fits in the socket's buffer, so it can be written before anyone reads
        // and no second thread is needed.
        ASSERT_EQ(write(fds[1], c.frame.data(), c.frame.size()), ssize_t(c.frame.size()));
        CDirectIo::tagSOCKETINFO socketInfo{fds[0], false};
        // The memory is at least 16 bytes even where the function is told 15, so that refusal must
        // come from the capacity argument.
        std::vector<BYTE> buffer(size_t(std::max(c.capacity, 16)));
        DWORD nError = 0;
        const int n = RecvTcAnswer(&socketInfo, buffer.data(), c.capacity, 2, nError);
        EXPECT_EQ(n, c.expected) << c.name;
        if (n > 0)
            EXPECT_EQ(Bytes(reinterpret_cast<char*>(buffer.data()) + 16, size_t(n) - 16), c.body) << c.name;
        else
            EXPECT_EQ(nError, TCSITE_ERR_TOOLARGE) << c.name;
        close(fds[0]);
        close(fds[1]);
    }
}

TEST_F(TcSiteFinderTest, SearchChoosesTheLightestSite)
{
    loopkit::CTradeServer busy([](const tagTRADEREQUEST& r) { return LoadReply(r, TradeLoadBody(95, 100, 0)); });
    loopkit::CTradeServer light([](const tagTRADEREQUEST& r) { return LoadReply(r, TradeLoadBody(10, 100, 0)); });
    // This server reports the lowest load, 1 of 100, and would win on weight; its nonzero third
    // value marks it closed, so the search must pass it over.
    loopkit::CTradeServer down([](const tagTRADEREQUEST& r) { return LoadReply(r, TradeLoadBody(1, 100, 1)); });
    ASSERT_TRUE(busy.Start() && light.Start() && down.Start());
    CTcSiteFinder* pFinder = nullptr;
    EXPECT_EQ(Search({&busy, &light, &down}, pFinder), 1);
    const auto probes = light.Received();
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].m_wReqNo, 3000);
    // 48 bytes is the probe without its 12-byte header, so body offset 40 is the tunnel mode at
    // probe offset 52.
    EXPECT_EQ(probes[0].m_strBody.size(), 48u);
    EXPECT_EQ(uint8_t(probes[0].m_strBody[40]), 2); // the tunnel mode
    char row[256];
    // Index 2 is the closed server, whose row must show the exception flag.
    pFinder->GetSiteFindStatus(2, row, sizeof(row));
    EXPECT_NE(std::string(row).find("   Y  "), std::string::npos) << row; // B-EXCP
    pFinder->Delete();
}

TEST_F(TcSiteFinderTest, BranchLoaderAsksForTheEntryPoint)
{
    // The unserved site has the lighter load, 1 against 50, so only the refusal value can send the
    // search to the other one.
    loopkit::CTradeServer unserved(
        [](const tagTRADEREQUEST& r) { return LoadReply(r, TradeLoadBody(1, 100, 0xFFFFFFFF)); });
    loopkit::CTradeServer served([](const tagTRADEREQUEST& r) { return LoadReply(r, TradeLoadBody(50, 100, 20)); });
    ASSERT_TRUE(unserved.Start() && served.Start());
    // Must be set before Search, since it decides which probe is sent and how the third value is
    // read: the 20 from the served site is a delay, not a closed mark.
    Model().m_bBranchLoader = 1;
    CTcSiteFinder* pFinder = nullptr;
    EXPECT_EQ(Search({&unserved, &served}, pFinder), 1);
    const auto probes = served.Received();
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].m_wReqNo, 3010);
    EXPECT_EQ(uint8_t(probes[0].m_strBody[0]), 33); // the default entry point, the account having none
    pFinder->Delete();
}

TEST_F(TcSiteFinderTest, FailedProbesKeepTheirStatus)
{
    // An empty reply with the flag set sends nothing and closes, so the connection succeeds but
    // the load answer never arrives.
    loopkit::CTradeServer silentClose([](const tagTRADEREQUEST&) -> std::vector<tagTRADEREPLY> { return {{"", true}}; });
    ASSERT_TRUE(silentClose.Start());
    CTcSiteFinder* pFinder = nullptr;
    EXPECT_EQ(Search({&silentClose}, pFinder), -1);
    char row[256];
    pFinder->GetSiteFindStatus(0, row, sizeof(row));
    // The text says that receiving the load answer failed; the row keeps it even though the search
    // as a whole returned -1.
    EXPECT_NE(std::string(row).find("接收负载应答数据失败!"), std::string::npos) << row;
    pFinder->Delete();
    // A group the model does not know gives no sites.
    auto* pEmpty = new CTcSiteFinder(&Model());
    // The group is given directly, so no client is needed. The finder still has to be ended with
    // Delete() although it never searched.
    pEmpty->InitializeFinderSelf(&Model(), nullptr, 4242, 0);
    EXPECT_EQ(pEmpty->m_nSiteNum, 0);
    pEmpty->Delete();
}

TEST_F(TcSiteFinderTest, QuoteServerTellsTheInternetAddress)
{
    CTcClient* pClient = NewClient();
    // A claimed length of -1 lets the server state the true one. In the last case it claims 30 for
    // 7 characters, so the client waits for 23 bytes that never come.
    struct Case {
        std::string text;
        int claimed;
        bool ok;
    } cases[] = {{"1.2.3.4", -1, true},
                 {"2001:db8::7", -1, true},
                 {"not an address", -1, false},
                 {std::string(46, '1'), -1, false}, // longer than any address text
                 {"1.2.3.4", 30, false}};           // the server goes before the text is whole
    for (const Case& c : cases) {
        loopkit::CQuoteAddressServer server(c.text, c.claimed);
        ASSERT_TRUE(server.Start());
        // The address starts with a known value, because a failed call must leave it as it was.
        tagIPV6 address = StringToIPv6("9.9.9.9");
        EXPECT_EQ(GetInetIpFrom3RDServerIn(m_home.dir().c_str(), &Model(), pClient, "127.0.0.1", server.Port(),
                                           address),
                  c.ok)
            << c.text;
        char text[64];
        EXPECT_STREQ(IPv6ToString(address, text, sizeof(text)), c.ok ? c.text.c_str() : "9.9.9.9");
        const Bytes request = server.Request();
        // The length 0x10 = 16 covers the two bytes at offset 10 as well as the 14 zeros after
        // them: 10 + 16 = 26. The trading probe's length counts its body alone.
        ASSERT_EQ(request.size(), 26u);
        EXPECT_EQ(request.substr(0, 12), Bytes("\x0C\0\0\0\0\0\x10\0\x10\0\xE8\x0F", 12));
        EXPECT_EQ(request.substr(12), Bytes(14, '\0'));
    }
}

TEST_F(TcSiteFinderTest, ConnectCfgPicksTheQuoteServer)
{
    loopkit::CQuoteAddressServer server("5.6.7.8");
    ASSERT_TRUE(server.Start());
    // PrimaryHost counts from 0, so 1 selects IPAddress02, the only entry that leads to the
    // loopback server. The unnamed stream closes at the end of the statement, so the file is
    // complete before it is read.
    std::ofstream(m_home.path("connect.cfg")) << "[HQHOST]\nHostNum=3\nPrimaryHost=1\nIPAddress01=10.255.255.1\n"
                                              << "IPAddress02=127.0.0.1\nPort02=" << server.Port()
                                              << "\nIPAddress03=10.255.255.3\n";
    CTcClient* pClient = NewClient();
    tagIPV6 address{};
    // The host passed in cannot resolve, so success shows that the configured one replaced it.
    ASSERT_TRUE(GetInetIpFrom3RDServerIn(m_home.dir().c_str(), &Model(), pClient, "quotes.invalid", 1, address));
    char text[64];
    EXPECT_STREQ(IPv6ToString(address, text, sizeof(text)), "5.6.7.8");

    // Host and port stay as given when the count is 0 or the chosen entry has no address. An entry
    // with an address but no port gets 7709.
    struct Case {
        const char* cfg;
        const char* host;
        int port;
    } cases[] = {{"[HQHOST]\nHostNum=0\nIPAddress01=1.1.1.1\n", "given", 9},
                 {"[HQHOST]\nHostNum=2\nPrimaryHost=0\nIPAddress01=1.1.1.1\n", "1.1.1.1", 7709},
                 {"[HQHOST]\nHostNum=2\nPrimaryHost=1\nIPAddress01=1.1.1.1\n", "given", 9}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = m_home.path("pick" + std::to_string(n++) + ".cfg");
        std::ofstream(path) << c.cfg;
        // Both outputs are reset for each case, so an untouched value can be told from one picked
        // earlier.
        char host[256] = "given";
        WORD port = 9;
        PickQuoteHost(path.c_str(), host, port);
        EXPECT_STREQ(host, c.host) << c.cfg;
        EXPECT_EQ(port, c.port) << c.cfg;
    }
    // A primary host beyond the count draws one of them.
    const std::string path = m_home.path("random.cfg");
    std::ofstream(path) << "[HQHOST]\nHostNum=3\nPrimaryHost=5\nIPAddress01=1.1.1.1\nIPAddress02=2.2.2.2\n"
                           "IPAddress03=3.3.3.3\n";
    std::set<std::string> seen;
    // The draw is random, so it is repeated until all three hosts have come up. With even chances,
    // 200 draws would miss one of them with a probability of about 10 to the power of -35.
    for (int i = 0; i < 200 && seen.size() < 3; ++i) {
        char host[256] = "given";
        WORD port = 9;
        PickQuoteHost(path.c_str(), host, port);
        seen.insert(host);
    }
    // Comparing the whole set also shows that none of the draws left the host at "given".
    EXPECT_EQ(seen, (std::set<std::string>{"1.1.1.1", "2.2.2.2", "3.3.3.3"}));
}
