/*
 * Checks how a machine's identity is gathered and kept, and the objects that carry a login.
 * Adapter lists and other fields fill a tagMACHINEINFO, which GetMachineInfo turns into one line
 * of text with semicolons. InitMachineGuid adds the GUID, read from system.uid in a given folder
 * or newly made when that file is absent or unusable. Invented adapters and fields allow exact
 * results, while values of the real machine and random GUIDs are checked by their shape. The last
 * tests cover the padded in-memory store for secrets and the length limits of the identity.
 */
#include "rudiv/src/MachineInfo.h"
#include "rudiv/src/TAIdentity.h"

#include "clibmiscadv/netadv.h"
#include "rorezavo/TempDir.h"
#include "rorezavo/clibdebug.h"
#include "rorezavo/netaddr.h"
#include "security/CDes3.h"
#include "security/CipherSettings.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The record starts zeroed, so a null address leaves the count at 0. The texts must fit the fixed
// fields, as strcpy does not check.
tagADAPTERINFO Adapter(int nType, const char* lpszDescription, const char* lpszMac, const char* lpszAddr)
{
    tagADAPTERINFO adapter{};
    adapter.m_nType = nType;
    strcpy(adapter.m_szDescription, lpszDescription);
    adapter.m_Mac = StringToMac(lpszMac);
    if (lpszAddr) {
        adapter.m_nAddrCount = 1;
        strcpy(adapter.m_szAddr[0], lpszAddr);
    }
    return adapter;
}

// The returned function refers to the vector and must not outlive it. A temporary, as in From({}),
// lasts until the end of the full expression, which covers the call it is passed to. Null past the
// last index ends the list.
AdapterAt From(const std::vector<tagADAPTERINFO>& adapters)
{
    return [&adapters](int nIndex) -> const tagADAPTERINFO* {
        return nIndex < static_cast<int>(adapters.size()) ? &adapters[static_cast<size_t>(nIndex)] : nullptr;
    };
}

// Keeps empty places, also the one after a final semicolon: "a;;b" gives "a", "" and "b", and an
// empty text gives one empty place.
std::vector<std::string> Places(const std::string& text)
{
    std::vector<std::string> places;
    size_t start = 0;
    for (size_t semi; (semi = text.find(';', start)) != std::string::npos; start = semi + 1)
        places.push_back(text.substr(start, semi - start));
    places.push_back(text.substr(start));
    return places;
}

const std::regex kGuidShape("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");

} // namespace

TEST(MachineInfoTest, AdapterListsLeaveOutLinksThatSayNothingAboutTheMachine)
{
    const std::vector<tagADAPTERINFO> adapters = {
        Adapter(6, "Onboard Ethernet", "001122334455", "192.168.1.20"),
        Adapter(6, "Corporate VPN", "AAAAAAAAAAAA", "10.8.0.2"),
        Adapter(71, "Wireless", "0A0B0C0D0E0F", nullptr),
        Adapter(24, "lo", "000000000000", "127.0.0.1"),
        Adapter(23, "PPP link", "BBBBBBBBBBBB", "10.0.0.1"),
        Adapter(28, "SLIP", "CCCCCCCCCCCC", "10.0.0.2"),
        Adapter(6, "VMware Network Adapter", "DDDDDDDDDDDD", "172.16.0.1"),
        Adapter(6, "Hyper-V Virtual Ethernet", "EEEEEEEEEEEE", "172.17.0.1"),
        Adapter(6, "vpn lower case is kept", "010203040506", "192.168.2.1"),
    };
    tagMACHINEINFO info{};
    // Three MACs and two addresses remain of nine rows. The wireless row has no address, so it
    // adds a MAC marked with * and nothing to the second list. "VPN" in capitals drops a row, in
    // lower case it does not.
    FillAdapterLists(info, From(adapters));
    EXPECT_STREQ(info.m_szMacList, "001122334455,0A0B0C0D0E0F*,010203040506");
    EXPECT_STREQ(info.m_szIpList, "192.168.1.20,192.168.2.1");

    // The lists stop at their 259 characters without breaking.
    std::vector<tagADAPTERINFO> many(40, Adapter(6, "Ethernet", "001122334455", "192.168.100.200"));
    // Uncut, 40 entries would need 519 and 639 characters. 259 hold exactly 20 MACs with their
    // commas, but 16 addresses and three characters of the next, so a cut can fall inside an
    // entry.
    FillAdapterLists(info, From(many));
    EXPECT_EQ(strlen(info.m_szMacList), 259u);
    EXPECT_EQ(strlen(info.m_szIpList), 259u);

    // The record still has the long lists, so an empty source has to clear them and not just add
    // nothing.
    FillAdapterLists(info, From({}));
    EXPECT_STREQ(info.m_szMacList, "");
    EXPECT_STREQ(info.m_szIpList, "");
}

TEST(MachineInfoTest, TextHasItsTwentyThreePlacesInOrder)
{
    tagMACHINEINFO info{};
    strcpy(info.m_szComputerName, "HOST");
    strcpy(info.m_szUserName, "user");
    strcpy(info.m_szMemory, "8192");
    strcpy(info.m_szOsName, "Linux");
    strcpy(info.m_szMachineGuid, "GUID");
    strcpy(info.m_szReserved1, "r1");
    strcpy(info.m_szReserved4, "r4");
    char text[1024];
    GetMachineInfo(info, text, sizeof text, "10.0.0.5", "1.2.3.4", "", "", "", "proxy.example", "conn");
    // The two reserved fields stand at places 5 and 6, ahead of the system's name; the GUID is at
    // 12, the second address at 13, and the last two arguments at 22 and 23.
    const std::vector<std::string> expected = {"10.0.0.5", "HOST", "user", "8192", "r1", "r4", "Linux", "", "",
                                               "", "", "GUID", "1.2.3.4", "", "", "", "", "", "", "", "",
                                               "proxy.example", "conn"};
    EXPECT_EQ(Places(text), expected) << "no adapters: places 8 and 9 are empty";

    // Eleven characters and the terminating zero fill the 12 bytes. The null arguments must do no
    // harm.
    char small[12];
    GetMachineInfo(info, small, sizeof small, "10.0.0.5", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(small, "10.0.0.5;HO");
}

TEST(MachineInfoTest, RecordOfThisMachineIsCleanedAndHasNoGuidYet)
{
    tagMACHINEINFO info;
    // Filled with x and without any terminating zero, so a field that InitMachineInfo left alone
    // would show in the checks.
    memset(&info, 'x', sizeof info);
    InitMachineInfo(info);
    EXPECT_TRUE(std::regex_match(info.m_szMemory, std::regex("[0-9]+"))) << info.m_szMemory;
    EXPECT_STREQ(info.m_szMachineGuid, "");
    EXPECT_STREQ(info.m_szReserved1, "");
    // A semicolon inside a field would shift every later place in the text of GetMachineInfo.
    for (const char* field : {info.m_szComputerName, info.m_szUserName})
        EXPECT_EQ(strpbrk(field, "~!@#$%?^&*(){}[]<>:,;|\\/'`\""), nullptr) << field;
    // The set is smaller than the one above: the system's name may keep @, * and parentheses.
    EXPECT_EQ(strpbrk(info.m_szOsName, "~!#$%?^&{}[]<>:,;|\\/'`\""), nullptr) << info.m_szOsName;
}

TEST(MachineGuidTest, MadeOnceReadBackAndForeignFilesReplaced)
{
    TempDir dir;
    tagMACHINEINFO first{};
    InitMachineGuid(first, dir.dir().c_str());
    EXPECT_TRUE(std::regex_match(first.m_szMachineGuid, kGuidShape)) << first.m_szMachineGuid;
    const std::string file = dir.read("system.uid");
    // The file is a block of 240 bytes, enciphered, followed by 20 zero bytes.
    ASSERT_EQ(file.size(), 260u);
    EXPECT_EQ(file.substr(240), std::string(20, '\0'));
    EXPECT_EQ(file.find("MACHINEGUID_"), std::string::npos) << "kept enciphered";

    // A second engine, and the trading model, read the same GUID from the same folder.
    tagMACHINEINFO second{};
    InitMachineGuid(second, dir.dir().c_str());
    EXPECT_STREQ(second.m_szMachineGuid, first.m_szMachineGuid);

    // A short file, a file of another content and one enciphered under another phrase are replaced; each is kept
    // aside for the user first, and the new identity is logged.
    const std::string savedSwap = clibGetSwapDir();
    clibSetSwapDir(dir.path("logs/").c_str());
    ASSERT_EQ(mkdir(dir.path("logs").c_str(), 0700), 0);
    std::string foreignBlock(240, '\0');
    memcpy(foreignBlock.data(), "OTHERPREFIX_1234", 16);
    // This block is enciphered with the phrase from the cipher settings and gets the right size
    // and zero tail below. Only its deciphered prefix is foreign, so the check of the content has
    // to reject it.
    CDes3 des(GetCipherSettings().strMachineGuidPhrase.c_str(), CDes3::ALGO_D3DES);
    ASSERT_TRUE(des.Encrypt(reinterpret_cast<unsigned char*>(foreignBlock.data()), 240));
    // The first file fails by its length, the second has the full 260 bytes but no valid content,
    // and the third deciphers to another prefix.
    for (const std::string& bad : {std::string(100, 'z'), std::string(260, 'z'), foreignBlock + std::string(20, '\0')}) {
        dir.write("system.uid", bad);
        tagMACHINEINFO renewed{};
        InitMachineGuid(renewed, dir.dir().c_str());
        EXPECT_TRUE(std::regex_match(renewed.m_szMachineGuid, kGuidShape));
        EXPECT_STRNE(renewed.m_szMachineGuid, first.m_szMachineGuid);
        // A GUID kept only in memory would pass the checks above; reading it again shows that the
        // file was replaced.
        tagMACHINEINFO reread{};
        InitMachineGuid(reread, dir.dir().c_str());
        EXPECT_STREQ(reread.m_szMachineGuid, renewed.m_szMachineGuid) << "the replacement was written";
        std::vector<std::string> aside;
        for (const auto& entry : std::filesystem::directory_iterator(dir.dir()))
            if (entry.path().filename().string().rfind("system.uid.unreadable-", 0) == 0)
                aside.push_back(entry.path().string());
        ASSERT_EQ(aside.size(), 1u);
        std::ifstream kept(aside[0], std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), bad);
        // Removed so that the next round again finds exactly one file set aside.
        std::filesystem::remove(aside[0]);
    }
    const std::string log = dir.read("logs/RoreZAVO.log");
    // One line for each of the three replacements; reading a good file again adds none.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
    EXPECT_NE(log.find("machine identity " + dir.path("system.uid") + " unreadable"), std::string::npos) << log;
    clibSetSwapDir(savedSwap.c_str());

    // An unwritable folder keeps the GUID in memory only.
    tagMACHINEINFO unwritten{};
    // The folder does not exist, so nothing can be written, yet the caller still gets a valid
    // GUID.
    InitMachineGuid(unwritten, dir.path("missing/").c_str());
    EXPECT_TRUE(std::regex_match(unwritten.m_szMachineGuid, kGuidShape));
}

// 64 GUIDs have 1024 random bytes. If FF were allowed, a run without a single one would have a
// chance of about 2 percent, so a broken rule would nearly always show.
TEST(MachineGuidTest, NoRandomByteIsAllOnes)
{
    TempDir dir;
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        // Each round needs its own folder, or it would read back the GUID of the first.
        const std::string folder = dir.path(std::to_string(i) + "/");
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        tagMACHINEINFO info{};
        InitMachineGuid(info, folder.c_str());
        std::string digits(info.m_szMachineGuid);
        // Without the dashes the 32 digits fall into 16 pairs, one for each byte.
        digits.erase(std::remove(digits.begin(), digits.end(), '-'), digits.end());
        ASSERT_EQ(digits.size(), 32u);
        for (size_t at = 0; at < digits.size(); at += 2)
            EXPECT_NE(digits.substr(at, 2), "FF") << info.m_szMachineGuid;
        seen.insert(info.m_szMachineGuid);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(SafeMemoryStringTest, StoresWholeUnitsAndGivesBackOnlyToARoomyBuffer)
{
    struct Case
    {
        size_t nText;
        int nStored;
    };
    // Lengths round up to units of 24: 1 takes 24 and 25 takes 48. 1008 is exactly 42 units; 1009
    // would need 1032, and then nothing is stored at all.
    for (const Case& c : std::vector<Case>{{0, 0}, {1, 24}, {24, 24}, {25, 48}, {1008, 1008}, {1009, 0}}) {
        SafeMemoryString secret;
        const std::string text(c.nText, 'p');
        secret.SetData(text.c_str());
        EXPECT_EQ(secret.GetStoredLength(), c.nStored) << c.nText;

        char buffer[SafeMemoryString::kBufferSize] = {};
        // Goes in as the buffer's size and comes back as the text's length without padding. It
        // stays as it was when nothing is handed out.
        unsigned nLength = SafeMemoryString::kBufferSize;
        secret.GetData(buffer, &nLength);
        if (c.nStored) {
            EXPECT_EQ(nLength, c.nText);
            EXPECT_EQ(std::string(buffer, nLength), text);
        } else {
            EXPECT_EQ(nLength, static_cast<unsigned>(SafeMemoryString::kBufferSize)) << "nothing stored";
        }
    }

    SafeMemoryString secret;
    secret.SetData(std::string(25, 'q').c_str());
    char buffer[64];
    memset(buffer, 'x', sizeof buffer);
    // 30 bytes would hold the 25 characters but not the 48 stored, and the stored length decides.
    unsigned nLength = 30;
    secret.GetData(buffer, &nLength);
    EXPECT_EQ(nLength, 30u);
    EXPECT_EQ(buffer[0], 'x') << "a buffer shorter than the stored length gets nothing";
    secret.GetData(nullptr, &nLength);
    EXPECT_EQ(nLength, 30u);
}

TEST(TAIdentityTest, DefaultsKeptLengthsAndKinds)
{
    CRTObject* pObject = RTCLASS(CTAIdentityRPC)->NewObjectRT();
    ASSERT_NE(pObject, nullptr);
    EXPECT_TRUE(pObject->IsKindOfRT(RTCLASS(CTAIdentity)));
    // The RPC and MC identities share a base, but neither check may mistake one for the other.
    EXPECT_FALSE(pObject->IsKindOfRT(RTCLASS(CTAIdentityMC)));
    auto* pIdentity = static_cast<CTAIdentity*>(pObject);
    EXPECT_EQ(pIdentity->m_nRefCount, 1);
    EXPECT_EQ(pIdentity->GetPersistentFlag(), 1);
    EXPECT_EQ(pIdentity->GetEncryptLv(), 2);
    EXPECT_TRUE(pIdentity->GetWeakAlgoRirm());
    EXPECT_EQ(pIdentity->GetIdealPKIType(), 0);
    EXPECT_EQ(pIdentity->GetClientType(), 0);
    EXPECT_STREQ(pIdentity->GetLoginID(), "");

    // The device name keeps 15 characters and the login ID below 63; longer input is cut, not
    // refused.
    pIdentity->SetDevice("a-device-name-longer-than-fifteen");
    EXPECT_STREQ(pIdentity->GetDevice(), "a-device-name-l");
    const std::string longId(100, 'i');
    pIdentity->SetLoginID(longId.c_str());
    EXPECT_EQ(std::string(pIdentity->GetLoginID()), longId.substr(0, 63));
    pIdentity->SetLoginID(nullptr);
    EXPECT_STREQ(pIdentity->GetLoginID(), "");

    pIdentity->SetLoginPass("s3cret");
    char password[48] = {};
    unsigned nLength = sizeof password;
    pIdentity->GetLoginPass(password, &nLength);
    // Built from the returned length, so the check does not depend on a terminating zero.
    EXPECT_EQ(std::string(password, nLength), "s3cret");
    EXPECT_EQ(pObject->DeleteSelfRT(), 1);
}
