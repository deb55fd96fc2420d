// The virtual user's record on its own: its keys, the user section both ways, session management, and the AP
// text of remote calls and route pushes.
#include "rorezavo/sequence.h"
#include "rudiv/src/RpcUserRegistry.h"
#include "rudiv/src/applayer-rpc/PushParseX7.h"
#include "rudiv/src/applayer-rpc/TAJobRPC.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

struct RecordDeleter
{
    void operator()(CTARpcUserInfo* pUser) const { pUser->DelRef("test"); }
};
using RecordPtr = std::unique_ptr<CTARpcUserInfo, RecordDeleter>;

// The record is made through its runtime class and belongs to no engine. It is counted, so
// RecordPtr gives it back with DelRef instead of deleting it.
RecordPtr NewRecord()
{
    return RecordPtr(static_cast<CTARpcUserInfo*>(RTCLASS(CTARpcUserInfo)->NewObjectRT()));
}

// Some fields are written directly and some through their keys, so the round trip also covers
// setters such as EntryPoint into m_wEntryPoint. The marked address bytes sit at the first or last
// place, where a short or shifted copy shows.
void Fill(CTARpcUserInfo& user, const char* lpszTag)
{
    kiv::IObject& bag = user;
    snprintf(user.m_szDevice, sizeof user.m_szDevice, "dev-%s", lpszTag);
    snprintf(user.m_szBuildName, sizeof user.m_szBuildName, "b-%s", lpszTag);
    user.m_EtherAddr.m_cbAddr[15] = 9;
    user.m_InetAddr.m_cbAddr[0] = 7;
    user.m_Mac.m_cbAddr[5] = 5;
    user.m_wClientType = 120;
    user.m_dwClientVer = 0x01020304;
    user.m_dwServerId = 0x12;
    user.m_dwSessionId = 99;
    user.m_dwSocketId = 42;
    bag.Set("ZoneID", 3u);
    bag.Set("EntryPoint", 513u);
    bag.Set("UOrgID", 1000u);
    bag.Set("RoleID", 8u);
    bag.Set("AccessCode", 0xABCDu);
    bag.Set("UOrg", (std::string("org-") + lpszTag).c_str());
    bag.Set("UID", (std::string("uid-") + lpszTag).c_str());
    bag.Set("UName", (std::string("name-") + lpszTag).c_str());
}

} // namespace

TEST(RpcUserRecordTest, UserSectionRoundTripRestoresEverythingButTheSocketId)
{
    RecordPtr pFrom = NewRecord(), pTo = NewRecord();
    Fill(*pFrom, "a");
    // The target starts with 5 and the source with 42, so the check at the end tells an untouched
    // socket id from one that was read.
    pTo->m_dwSocketId = 5;
    unsigned char cbSection[1024] = {};
    unsigned nWritten = 0;
    ASSERT_TRUE(pFrom->SerializeUserW(cbSection, sizeof cbSection, nWritten));
    CSequence in(cbSection, nWritten, nWritten);
    unsigned nLength = 0;
    ASSERT_TRUE(pTo->SerializeUserR(in, nLength));
    // The reported length covers the whole section, including the four socket id bytes, although
    // the cursor stops in front of them.
    EXPECT_EQ(nLength, nWritten);
    EXPECT_EQ(in.GetCursor() + 4, nWritten) << "the socket id is written, not read";
    EXPECT_STREQ(pTo->m_szDevice, "dev-a");
    EXPECT_STREQ(pTo->m_szBuildName, "b-a");
    EXPECT_EQ(memcmp(&pTo->m_EtherAddr, &pFrom->m_EtherAddr, sizeof pTo->m_EtherAddr), 0);
    EXPECT_EQ(memcmp(&pTo->m_InetAddr, &pFrom->m_InetAddr, sizeof pTo->m_InetAddr), 0);
    EXPECT_EQ(memcmp(&pTo->m_Mac, &pFrom->m_Mac, sizeof pTo->m_Mac), 0);
    EXPECT_EQ(pTo->m_wClientType, 120);
    EXPECT_EQ(pTo->m_dwClientVer, 0x01020304u);
    EXPECT_EQ(pTo->m_wEntryPoint, 513);
    EXPECT_EQ(pTo->m_cZoneID, 3);
    EXPECT_EQ(pTo->m_dwUOrgID, 1000u);
    EXPECT_STREQ(pTo->m_szUOrg, "org-a");
    EXPECT_STREQ(pTo->m_szUID, "uid-a");
    EXPECT_EQ(pTo->m_dwRoleID, 8u);
    EXPECT_STREQ(pTo->m_szUName, "name-a");
    EXPECT_EQ(pTo->m_dwAccessCode, 0xABCDu);
    EXPECT_EQ(pTo->m_dwServerId, 0x12u);
    EXPECT_EQ(pTo->m_dwSessionId, 99u);
    EXPECT_EQ(pTo->m_dwSocketId, 5u);

    // Room for all but the last byte is not enough: numbers never end on the buffer's last byte.
    unsigned nShort = 0;
    EXPECT_FALSE(pFrom->SerializeUserW(cbSection, nWritten, nShort));
    // The cut below depends on this second write: it leaves a whole section in cbSection again
    // after the refused one.
    EXPECT_TRUE(pFrom->SerializeUserW(cbSection, nWritten + 1, nShort));

    // A section cut inside UID: the fields before it are new, UID and everything after it keep their values.
    RecordPtr pCut = NewRecord();
    Fill(*pCut, "old");
    // Each text counts with its terminator, and the sum is 51 for these values. The cut section
    // gets 53 bytes and so ends after "ui", with no terminator for UID.
    const unsigned nAtUID = unsigned(strlen("dev-a") + 1 + 16 + 6 + strlen("b-a") + 1 + 2 + 4 + 2 + 1 + 4 +
                                     strlen("org-a") + 1);
    CSequence cut(cbSection, nAtUID + 2, nAtUID + 2);
    EXPECT_FALSE(pCut->SerializeUserR(cut, nLength));
    EXPECT_STREQ(pCut->m_szUOrg, "org-a");
    EXPECT_STREQ(pCut->m_szUID, "uid-old");
    EXPECT_STREQ(pCut->m_szUName, "name-old");
}

TEST(RpcUserRecordTest, OverlongTextsAreCutToTheirFields)
{
    RecordPtr pUser = NewRecord();
    const std::string longText(300, 'x');
    kiv::IObject& bag = *pUser;
    for (const char* lpszKey : {"UOrg", "UID", "UName", "VUserData"})
        bag.Set(lpszKey, longText.c_str());
    EXPECT_EQ(strlen(pUser->m_szUOrg), 127u);
    EXPECT_EQ(strlen(pUser->m_szUID), 127u);
    EXPECT_EQ(strlen(pUser->m_szUName), 127u);
    EXPECT_EQ(strlen(pUser->m_szUserData), 127u);
    bag.Set("VUserData", static_cast<const char*>(nullptr));
    EXPECT_EQ(strlen(pUser->m_szUserData), 127u) << "null leaves it";
    bag.Set("VUserData", "");
    EXPECT_STREQ(pUser->m_szUserData, "");

    // An over-long text in a user section is cut to its field and the fields behind it still read right.
    RecordPtr pLong = NewRecord();
    Fill(*pLong, "l");
    std::string uorg(300, 'o');
    // With an empty UOrg the section holds just its terminator at offset 45. Inserting 300
    // characters there makes a text longer than the record itself could have kept and written.
    strcpy(pLong->m_szUOrg, "");
    unsigned char cbSection[1024] = {};
    unsigned nWritten = 0;
    ASSERT_TRUE(pLong->SerializeUserW(cbSection, sizeof cbSection, nWritten));
    std::string section(reinterpret_cast<char*>(cbSection), nWritten);
    const size_t nAtUOrg = strlen("dev-l") + 1 + 16 + 6 + strlen("b-l") + 1 + 2 + 4 + 2 + 1 + 4;
    section.insert(nAtUOrg, uorg);
    CSequence longIn(section.data(), unsigned(section.size()), unsigned(section.size()));
    RecordPtr pRead = NewRecord();
    unsigned nRead = 0;
    ASSERT_TRUE(pRead->SerializeUserR(longIn, nRead));
    EXPECT_EQ(std::string(pRead->m_szUOrg), uorg.substr(0, 127));
    // UID comes out right only if the reader skips the 173 characters it dropped, up to the
    // terminator, instead of going on behind the 127 it kept.
    EXPECT_STREQ(pRead->m_szUID, "uid-l");
    EXPECT_EQ(pRead->m_dwSessionId, 99u);

    // A user section whose text has no terminator inside its field is refused at that field.
    unsigned char cbNoEnd[8];
    memset(cbNoEnd, 'd', sizeof cbNoEnd);
    CSequence in(cbNoEnd, sizeof cbNoEnd, sizeof cbNoEnd);
    unsigned nLength = 0;
    EXPECT_FALSE(pUser->SerializeUserR(in, nLength));
}

TEST(RpcUserRecordTest, KeysReadNumbersTextsAndAddressesCutToTheCallersBuffer)
{
    RecordPtr pUser = NewRecord();
    Fill(*pUser, "k");
    pUser->m_EtherAddr = StringToIPv6("10.0.0.1");
    kiv::IObject& bag = *pUser;
    // Fill does not touch CodePage, so 936 is what a new record starts with.
    EXPECT_EQ(pUser->m_dwCodePage, 936u);
    bag.Set("CodePage", 65001u);
    bag.Set("APSocketID", 77u);
    uint32_t dwValue = 0;
    bag.Get("CodePage", &dwValue);
    EXPECT_EQ(dwValue, 65001u);
    bag.Get("APSocketID", &dwValue);
    EXPECT_EQ(dwValue, 77u);
    uint16_t wType = 0;
    bag.Get("ClientType", &wType);
    EXPECT_EQ(wType, 120);

    char szAddress[32] = {};
    // nSize is the room on entry and the number of characters on return. With 4, all four places
    // go to text and none to a terminator; the zeroed array is what ends the string here.
    unsigned nSize = 4;
    bag.Get("EthernetIp", szAddress, &nSize);
    EXPECT_EQ(nSize, 4u);
    EXPECT_EQ(std::string(szAddress), "10.0");
    // The first call left 4 in nSize, so the full size has to be set again before the next one.
    nSize = sizeof szAddress;
    memset(szAddress, 0, sizeof szAddress);
    bag.Get("EthernetIp", szAddress, &nSize);
    EXPECT_EQ(std::string(szAddress, nSize), "10.0.0.1");

    // A marker that is never dereferenced. It is neither null nor a real engine, so even a Get
    // that wrote null would be noticed.
    kiv::rudiv::IEngine* pEngine = reinterpret_cast<kiv::rudiv::IEngine*>(0x1);
    bag.Get("Engine", &pEngine);
    EXPECT_EQ(pEngine, reinterpret_cast<kiv::rudiv::IEngine*>(0x1)) << "a record without engine writes nothing";
}

// The new flags are (before & mask) | set: the mask names the bits that survive, not the bits to
// change. 0xF0 with set 0x3 and mask 0x0F gives 0x00 | 0x03 = 0x03.
TEST(RpcUserRecordTest, SessionManagementSetsFlagsUnderTheMask)
{
    struct tagCASE
    {
        uint32_t dwBefore, dwSet, dwMask, dwAfter;
    } const cases[] = {
        {0x0F, 0x1, 0xFFFFFFF0, 0x01},
        {0x0F, 0x0, 0xFFFFFFFF, 0x0F},
        {0xF0, 0x3, 0x0000000F, 0x03},
        {0x00, 0x80000000, 0x0, 0x80000000},
    };
    for (const tagCASE& c : cases) {
        RecordPtr pUser = NewRecord();
        pUser->m_dwFlags = c.dwBefore;
        pUser->SSManager(c.dwSet, c.dwMask, 7, 9);
        EXPECT_EQ(pUser->m_dwFlags, c.dwAfter) << std::hex << c.dwBefore << " " << c.dwSet << " " << c.dwMask;
        // The two data values are replaced whatever the mask is, even with mask 0.
        EXPECT_EQ(pUser->m_dwData1, 7u);
        EXPECT_EQ(pUser->m_dwData2, 9u);
    }
}

// The text is the server id in at least four hex digits, then the VUID in eight, while DecodeAP
// splits at fixed places. 0x12345 with 5 gives "1234500000005": "1234" is read as the server,
// "50000000" as the VUID, and the last digit is ignored.
TEST(RpcUserRecordTest, APTextCarriesServerIdAndVuidBothWays)
{
    struct tagCASE
    {
        uint32_t dwServerId, dwVUID;
        const char* lpszText;
        uint32_t dwServerBack, dwVUIDBack;
    } const cases[] = {
        {0x12, 5, "001200000005", 0x12, 5},
        {0xFFFF, 0xDEADBEEF, "FFFFDEADBEEF", 0xFFFF, 0xDEADBEEF},
        // Server ids above 0xFFFF push the VUID's digits right and the text is cut after 15 characters.
        {0x12345, 5, "1234500000005", 0x1234, 0x50000000},
        {0xFFFFFFFF, 5, "FFFFFFFF0000000", 0xFFFF, 0xFFFF0000},
    };
    for (const tagCASE& c : cases) {
        // Room for fifteen characters and the terminator, which is what cuts the sixteen digits of
        // 0xFFFFFFFF and 5.
        char szAP[16] = {};
        CTAJob_RPCInvoke::FormatAP(szAP, c.dwServerId, c.dwVUID);
        EXPECT_STREQ(szAP, c.lpszText);
        uint32_t dwServerId = 0, dwVUID = 0;
        CPushParse_X7Route::DecodeAP(szAP, dwServerId, dwVUID);
        EXPECT_EQ(dwServerId, c.dwServerBack) << c.lpszText;
        EXPECT_EQ(dwVUID, c.dwVUIDBack) << c.lpszText;
    }
    uint32_t dwServerId = 0, dwVUID = 0;
    CPushParse_X7Route::DecodeAP("00ab0000000c", dwServerId, dwVUID);
    EXPECT_EQ(dwServerId, 0xABu) << "lower-case digits";
    EXPECT_EQ(dwVUID, 0xCu);
    // Both variables still hold 0xAB and 0xC from the decode before, so the zero VUID shows that
    // DecodeAP writes it when the digits are missing.
    CPushParse_X7Route::DecodeAP("0012", dwServerId, dwVUID);
    EXPECT_EQ(dwServerId, 0x12u);
    EXPECT_EQ(dwVUID, 0u) << "a short text leaves the rest zero";
}
