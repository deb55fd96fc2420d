// X7 pushes from the loopback RPC server reach the client's push jobs over the connection; the jobs are parsed
// before the caller sees them and apply user and session management to the virtual users.
#include "rudiv/src/TAIdentity.h"
#include "tests/rudiv/applayer-rpc/RpcFixture.h"

#include <arpa/inet.h>

#include <cstring>

using namespace rpctest;
using namespace loopkit::rpcwire;

namespace {

using RpcPushTest = RpcFixture;

// Any request number other than 200 and 201 gives the chain class, not just 202.
const char* PushClass(uint16_t wReqNo)
{
    return wReqNo == 200   ? "CTAJob_PushingX7ByRoute"
           : wReqNo == 201 ? "CTAJob_PushingX7ByRoam"
                           : "CTAJob_PushingX7ByChain";
}

std::string Text0(const char* lpszText)
{
    return lpszText ? lpszText : "<null>";
}

// Builds the user that the pushes carry. No socket id is set here, and the end of the test checks
// that the record keeps its own through a rewrite.
tagRPCUSER ManagedUser(const char* lpszUID, uint32_t dwServerId)
{
    tagRPCUSER user;
    user.strDevice = "pushed-dev";
    user.strBuildName = "pushed-build";
    user.wClientType = 7;
    user.dwUOrgID = 555;
    user.strUOrg = "pushed-org";
    user.strUID = lpszUID;
    user.strUName = "pushed-name";
    user.dwServerID = dwServerId;
    return user;
}

} // namespace

// All cases share one connection and the same two users, so only what the loop resets is fresh for
// each case. Fields it leaves alone, such as the organisation text and the session values, carry
// over and are checked after the loop.
TEST_F(RpcPushTest, PushesAreParsedByTypeAndRoutingSection)
{
    StartAndConnect();
    // 0x12 is the server id in the routing text "001200000001": four hex digits for the server,
    // then eight for VUID 1. "001300000001" names server 0x13 and so matches neither user.
    m_pClient->Set("ServerID", 0x12u);
    CTARpcUserInfo* pFirst = NewUser("first");
    CTARpcUserInfo* pSecond = NewUser("second");
    // The routing texts and the expected "KickOut:1;" and "UserManage:2;" have these numbers
    // written out, so any other numbering has to stop the test here.
    ASSERT_EQ(pFirst->m_dwVUserID, 1u);
    ASSERT_EQ(pSecond->m_dwVUserID, 2u);
    // A call of the second user is in flight under transaction 4321: user-management pushes name it so.
    m_pEngine->RpcUsers().NewTransID(4321, pSecond);

    const std::string noUser = RouteRouting("001200000001", "", "desc", 1);
    // The leading byte 0 marks a full user section; the 1 in the organisation case is followed by
    // just a four-byte number and a UID. The cases pass substr(2), which drops the two bytes in
    // front of this marker.
    const std::string rewrite = Section(Le(0, 1) + UserBytes(ManagedUser("rewritten", 0x12), false));
    // An origin text, 16 address bytes and an 8-byte value: with the text's terminator 2 + 16 + 8
    // = 26 bytes, which all stay in PushBody after the parse.
    const std::string kickOut = Text("1") + std::string(15, '\0') + std::string(1, '\x01') + Le(77, 8);
    // Server id 9 is not the client's 0x12, yet the rewrite is expected: the transaction number in
    // the chain header picks the user, not the ids inside the section.
    const std::string managed = UserBytes(ManagedUser("managed", 9), false);
    struct tagCASE
    {
        const char* lpszName;
        uint16_t wClientType;
        uint16_t wReqNo;
        std::string body;
        uint32_t dwType;
        std::string msg;         // "<null>" when none was read
        // Bytes behind the routing section, with the message still counted: "hi" and its
        // terminator make 3. It is 0 where the parse stops early.
        uint32_t nRemainder;
        std::string uid;         // "PushUID"
        std::string events;      // of the relation module
        std::string firstUID;    // the users' UID afterwards
        std::string secondUID;
    } const cases[] = {
        {"an 8-byte route push is not parsed", 120, 200, RouteHeader(103), 0, "<null>", 0, "<null>", "", "", ""},
        {"no routing section below client type 99", 40, 200, RouteHeader(103) + Text("hi"), 103, "hi", 3, "<null>",
         "", "", ""},
        {"route section with a user rewrites that user", 120, 200,
         RouteHeader(103) + RouteRouting("001200000001", rewrite.substr(2), "d", 0) + Text("m"), 103, "m", 2,
         "<null>", "", "rewritten", ""},
        {"another server id changes nobody", 120, 200,
         RouteHeader(103) + RouteRouting("001300000001", rewrite.substr(2), "d", 0) + Text("m"), 103, "m", 2,
         "<null>", "", "", ""},
        {"route section with an organisation user", 120, 200,
         RouteHeader(103) + RouteRouting("x", Le(1, 1) + Le(9, 4) + Text("u9"), "d", 0) + Text("m"), 103, "m", 2,
         "u9", "", "", ""},
        {"a routing section cut short stops the parse", 120, 200, RouteHeader(103) + Le(40, 2) + Text("ap"), 103,
         "<null>", 0, "<null>", "", "", ""},
        {"roam above pushing level 31 stops after its section", 120, 201,
         RouteHeader(103) + RoamRouting(1, 2, 3, "r", "cmd", 32) + Text("m"), 103, "<null>", 0, "r", "", "", ""},
        {"roam at level 31 goes on", 120, 201, RouteHeader(103) + RoamRouting(1, 2, 3, "r", "cmd", 31) + Text("m"),
         103, "m", 2, "r", "", "", ""},
        {"chain with the user flag ends after the user", 120, 202,
         ChainHeader(1, 103) + ChainRouting(true, 9, "u9", "", 0) + Text("m"), 103, "<null>", 0, "u9", "", "", ""},
        {"kick-out tells the relation module and keeps the user", 120, 200, RouteHeader(102) + noUser + kickOut, 102,
         "<null>", uint32_t(kickOut.size()), "<null>", "KickOut:1;", "", ""},
        {"kick-out of an unknown or non-numeric origin tells nobody", 120, 200,
         RouteHeader(102) + noUser + Text("seven") + std::string(24, '\0'), 102, "<null>", 30, "<null>", "", "", ""},
        {"user management rewrites the call's user", 120, 202,
         ChainHeader(4321, 601) + ChainRouting(false, 0, "", "cmd", 0) + managed, 601, "<null>",
         uint32_t(managed.size()), "<null>", "UserManage:2;", "", "managed"},
        {"user management for an unmapped call changes nothing", 120, 202,
         ChainHeader(999, 601) + ChainRouting(false, 0, "", "cmd", 0) + managed, 601, "<null>",
         uint32_t(managed.size()), "<null>", "", "", ""},
        {"session management with 12 bytes changes nothing", 120, 202,
         ChainHeader(4321, 605) + ChainRouting(false, 0, "", "cmd", 0) + Le(1, 4) + Le(0, 4) + Le(7, 4), 605,
         "<null>", 12, "<null>", "", "", ""},
        {"session management with 16 bytes", 120, 202,
         ChainHeader(4321, 605) + ChainRouting(false, 0, "", "cmd", 0) + Le(1, 4) + Le(0xFFFFFFF0, 4) + Le(7, 4) +
             Le(9, 4),
         605, "<null>", 16, "<null>", "SSManage:2;", "", ""},
    };
    for (const tagCASE& c : cases) {
        SCOPED_TRACE(c.lpszName);
        // Cleared so that an empty UID afterwards means that this case wrote none, whatever an
        // earlier case left there.
        strcpy(pFirst->m_szUID, "");
        strcpy(pSecond->m_szUID, "");
        // The type has to be in place before the push arrives, since it decides whether the parser
        // looks for a routing section: with 40 the text follows the header directly, with 120 the
        // section comes first.
        Rpc()->m_pIdentity->SetClientType(c.wClientType);
        ASSERT_EQ(m_pServer->Push(c.wReqNo, c.body), 1);
        kiv::rudiv::IJob* pPush = TakeDefault(PushClass(c.wReqNo));
        ASSERT_NE(pPush, nullptr);
        // No case expects 0xFFFF, so a Get that wrote nothing would show; the unparsed 8-byte push
        // has to report type 0.
        uint32_t dwType = 0xFFFF;
        const char* lpszMsg = nullptr;
        const char* lpszUID = nullptr;
        const unsigned char* lpRemainder = nullptr;
        uint32_t nRemainder = 0;
        pPush->Get("PushType", &dwType);
        pPush->Get("PushMsg", &lpszMsg);
        pPush->Get("PushUID", &lpszUID);
        pPush->Get("PushBody", &lpRemainder, &nRemainder);
        EXPECT_EQ(dwType, c.dwType);
        EXPECT_EQ(Text0(lpszMsg), c.msg);
        EXPECT_EQ(nRemainder, c.nRemainder);
        EXPECT_EQ(Text0(lpszUID), c.uid);
        EXPECT_EQ(TakeRelationEvents(), c.events);
        EXPECT_EQ(std::string(pFirst->m_szUID), c.firstUID);
        EXPECT_EQ(std::string(pSecond->m_szUID), c.secondUID);
        pPush->Release();
    }
    // Kick-out and management leave every user registered; the second user carries the session values.
    EXPECT_EQ(m_pEngine->RpcUsers().RpcUserCount(), 2u);
    // From the 16-byte case: the old flags are masked with 0xFFFFFFF0 and 1 is set, which leaves
    // 1. The 7 and 9 behind them become the two data fields.
    EXPECT_EQ(pSecond->m_dwFlags, 1u);
    EXPECT_EQ(pSecond->m_dwData1, 7u);
    EXPECT_EQ(pSecond->m_dwData2, 9u);
    EXPECT_STREQ(pSecond->m_szUOrg, "pushed-org");
    EXPECT_EQ(pSecond->m_dwSocketId, 2u) << "the socket id is not the push's";
    EXPECT_EQ(pFirst->m_dwServerId, 0x12u);
    // The mapping was made by hand for a call that was never sent, so it is also taken back by
    // hand.
    m_pEngine->RpcUsers().RemoveTransID(4321);
}

// Push and answer are sent together, push first. The waiting call must not take the push for its
// answer, and the push job must still be there to be taken afterwards.
TEST_F(RpcPushTest, KickOutKeysAndAPushBeforeACallsAnswer)
{
    StartAndConnect();
    Rpc()->m_pIdentity->SetClientType(120);
    CTARpcUserInfo* pUser = NewUser();
    // The server pushes a kick-out of this user right before answering its call.
    m_pServer->SetCall("kick", [](const tagRPCCALL& call, uint32_t) {
        // The call's socket id carries the VUID, as the comparison with m_dwVUserID below shows,
        // so the kick-out names the calling user without a fixed number.
        const std::string kickOut = Text(std::to_string(call.user.dwSocketID)) +
                                    std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x01" + Le(5, 8);
        return std::vector<loopkit::tagRPCFRAME>{
            loopkit::RpcPush(200, RouteHeader(102) + RouteRouting("ap", "", "d", 0) + kickOut),
            loopkit::RpcAnswer("answered")};
    });
    EXPECT_EQ(Invoke(pUser->m_dwVUserID, "kick").strBody, "answered");
    kiv::rudiv::IJob* pPush = TakeDefault("CTAJob_PushingX7ByRoute");
    ASSERT_NE(pPush, nullptr);
    const char* lpszFrom = nullptr;
    const char* lpszAddress = nullptr;
    uint64_t nValue = 0;
    pPush->Get("PushKickOut", &lpszFrom, &lpszAddress, &nValue);
    EXPECT_EQ(Text0(lpszFrom), std::to_string(pUser->m_dwVUserID));
    EXPECT_EQ(Text0(lpszAddress), "2001:db8::1");
    EXPECT_EQ(nValue, 5u);
    int nErrType = -1;
    pPush->Get("ErrType", &nErrType);
    EXPECT_EQ(nErrType, 0) << "the push job's own keys come after the parser's";
    pPush->Release();
    EXPECT_EQ(TakeRelationEvents(), "KickOut:" + std::to_string(pUser->m_dwVUserID) + ";");
}

// The kick-out's address text: an IPv4-mapped address keeps the dotted tail of the standard text (the C library's
// inet_ntop is the reference); the other forms are the runtime's text.
TEST_F(RpcPushTest, KickOutAddressTextKeepsTheDottedTailOfAMappedAddress)
{
    StartAndConnect();
    struct tagCASE
    {
        // A zero byte inside a plain literal would end it, so parts with zeros are built with a
        // count or an explicit length. The size check in the loop catches an address that came out
        // short.
        std::string address; // 16 bytes
        const char* lpszText;
        // False for twelve leading zero bytes, where inet_ntop puts "::" before the dotted text.
        // In the last case ffff sits one group too early for a mapped address, so the tail stays
        // hexadecimal: 0a01 and 0203 become a01:203.
        bool bStandard; // the text is also inet_ntop's
    } const cases[] = {
        {std::string(10, '\0') + "\xff\xff\x0a\x01\x02\x03", "::ffff:10.1.2.3", true},
        {std::string(10, '\0') + "\xff\xff\xff\xff\xff\xff", "::ffff:255.255.255.255", true},
        {std::string(10, '\0') + std::string("\xff\xff\0\0\0\0", 6), "::ffff:0.0.0.0", true},
        {std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x01", "2001:db8::1", true},
        {std::string(12, '\0') + "\x0a\x01\x02\x03", "10.1.2.3", false},
        {std::string(8, '\0') + std::string("\xff\xff\0\0\x0a\x01\x02\x03", 8), "::ffff:0:a01:203", true},
    };
    // Below client type 99 there is no routing section, so the kick-out can follow the route
    // header directly.
    Rpc()->m_pIdentity->SetClientType(40);
    CTARpcUserInfo* pUser = NewUser();
    for (const tagCASE& c : cases) {
        SCOPED_TRACE(c.lpszText);
        ASSERT_EQ(c.address.size(), 16u);
        m_pServer->SetCallFrames("kick", {loopkit::RpcPush(200, RouteHeader(102) + Text("0") + c.address + Le(1, 8)),
                                          loopkit::RpcAnswer("answered")});
        EXPECT_EQ(Invoke(pUser->m_dwVUserID, "kick").strBody, "answered");
        kiv::rudiv::IJob* pPush = TakeDefault("CTAJob_PushingX7ByRoute");
        ASSERT_NE(pPush, nullptr);
        const char* lpszAddress = nullptr;
        pPush->Get("PushKickOut", nullptr, &lpszAddress, nullptr);
        EXPECT_EQ(Text0(lpszAddress), c.lpszText);
        if (c.bStandard) {
            char standard[INET6_ADDRSTRLEN] = {};
            ASSERT_NE(inet_ntop(AF_INET6, c.address.data(), standard, sizeof standard), nullptr);
            EXPECT_EQ(Text0(lpszAddress), standard);
        }
        pPush->Release();
    }
}
