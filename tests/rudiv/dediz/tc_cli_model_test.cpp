// The trading client model: folders, machine identity, cache files, serials, settings and site groups.

#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"

#include "clibmiscadv/netadv.h"
#include "mlang/mlang.h"
#include "rorezavo/TempDir.h"
#include "rorezavo/clibdebug.h"
#include "rorezavo/textcodec.h"
#include "security/CDes3.h"
#include "security/CipherSettings.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace {

class TcModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs on
        // folders that could not be made.
        ASSERT_TRUE(m_home.valid() && m_work.valid());
        clibSetSwapDir(m_home.dir().c_str()); // the registry mark goes here, not into the user's folder
    }
    // Each call builds a model over the same two folders, so calling it again within a test acts
    // like a restart of the client with its files kept.
    std::unique_ptr<CTcCliModel> Make(const char* uorg = "Org", const char* uid = "Uid")
    {
        return std::make_unique<CTcCliModel>(m_home.dir().c_str(), m_work.dir().c_str(), uorg, uid, 0, 14, 1);
    }
    // Reads the machine identity from the file without using the model, so tests can compare both.
    // Returns an empty text when the size is not 260 bytes or the deciphered prefix is missing.
    std::string GuidInFile()
    {
        std::string block = m_home.read("system.uid");
        if (block.size() != 260)
            return "";
        CDes3 des(GetCipherSettings().strMachineGuidPhrase.c_str(), CDes3::ALGO_D3DES);
        // Only the first 240 bytes are deciphered, a multiple of the 8-byte DES block. The last 20
        // bytes of the file are left as they are.
        des.Decrypt(reinterpret_cast<unsigned char*>(block.data()), 240);
        if (block.compare(0, 12, "MACHINEGUID_") != 0)
            return "";
        // The text begins after the 12-character prefix and ends at the first zero byte. The
        // terminator of std::string bounds the read even if the block holds none.
        return std::string(block.c_str() + 12);
    }
    // The fixture owns both folders and the models are locals of the test bodies, so every model
    // is destroyed before the folders it may still write to.
    TempDir m_home;
    TempDir m_work;
};

} // namespace

TEST_F(TcModelTest, FoldersAndTheMachineIdentity)
{
    // Declared outside the block so that the identity outlives the first model and can be compared
    // with those of later ones.
    std::string guid;
    {
        auto model = Make();
        EXPECT_EQ(std::string(model->m_szHomePath), m_home.dir());
        EXPECT_EQ(std::string(model->m_szCachePath), m_work.dir() + "DeDiz_Cache/");
        EXPECT_TRUE(std::filesystem::is_directory(m_work.path("DeDiz_Cache")));
        EXPECT_EQ(model->m_bCacheEnabled, 1);
        guid = model->m_szMachineGuid;
        EXPECT_TRUE(std::regex_match(guid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
            << guid;
        EXPECT_EQ(GuidInFile(), guid);
        // The mask drops the set-id and sticky bits. What remains must be exactly read and write
        // for the owner, since the file holds the machine identity.
        EXPECT_EQ(std::filesystem::status(m_home.path("system.uid")).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        EXPECT_STREQ(model->m_szRegistryKey, "Brisolen\\DeDiz\\5.12");
        // The registry key is kept as an ini file in the folder set by SetUp, with the backslashes
        // of the key turned into dashes in its name.
        EXPECT_NE(m_home.read("Brisolen-DeDiz-5.12.lm.ini").find("Version=5.12"), std::string::npos);
        EXPECT_STREQ(model->m_szUorg, "Org");
        // Identity texts keep no separators or quoting characters.
        for (const char* text : {model->m_szComputerName, model->m_szUserName, model->m_szOsVer})
            EXPECT_EQ(std::string(text).find_first_of("~!#$%?^&{}[]<>:,;|\\/'`\""), std::string::npos) << text;
    }
    EXPECT_STREQ(Make()->m_szMachineGuid, guid.c_str()); // read back

    // A file of the wrong size or not deciphering to the prefix is made anew.
    for (const std::string& damaged : {std::string(259, 'a'), std::string(260, 'a'), std::string()}) {
        m_home.write("system.uid", damaged);
        // The three damaged files are one byte short, of the right size with wrong content, and
        // empty. Each must lead to a new identity that is also written back.
        auto model = Make();
        EXPECT_NE(std::string(model->m_szMachineGuid), guid);
        EXPECT_EQ(GuidInFile(), model->m_szMachineGuid);
        // The new identity becomes the reference, so the next round must differ from this one and
        // not merely from the first.
        guid = model->m_szMachineGuid;
    }
}

TEST_F(TcModelTest, OrgTextsAndFileLessCaches)
{
    // A null work folder turns the cache files off, and null organisation texts get a default.
    // Empty texts, tried at the end of this test, are kept as they are.
    auto absent = std::make_unique<CTcCliModel>(m_home.dir().c_str(), nullptr, nullptr, nullptr, 0, 14, 1);
    EXPECT_STREQ(absent->m_szUorg, "TcApis");
    EXPECT_STREQ(absent->m_szUID, "TcApis");
    EXPECT_STREQ(absent->m_szCachePath, "");
    EXPECT_EQ(absent->m_bCacheEnabled, 0);
    // With caching off a query still returns a usable storage, one that lives in memory only, so
    // callers need no separate path for this mode.
    CTcCacheStorage* storage = absent->QueryCacheOfBranch(1, 2);
    ASSERT_NE(storage, nullptr);
    EXPECT_FALSE(storage->IsPersistent());
    storage->SetData(5, 1u);
    absent->ReleaseCacheStorage(storage);
    // The cache path is empty, so a file written by mistake would appear in the working directory
    // under its bare name.
    EXPECT_FALSE(std::filesystem::exists("1-BRANCH-00000002-2.TCS"));

    auto empty = Make("", "");
    EXPECT_STREQ(empty->m_szUorg, "");
    EXPECT_STREQ(empty->m_szUID, "");
}

TEST_F(TcModelTest, CacheFilesAreSharedAndUserCachesEndWithTheirLastUser)
{
    auto model = Make();
    // Each query must be paired with a release. The storage stays held by the calling thread in
    // between, and the release is what writes it to its file.
    CTcCacheStorage* host = model->QueryCacheOfHost("10.0.0.1", 7708);
    model->ReleaseCacheStorage(host);
    CTcCacheStorage* again = model->QueryCacheOfHost("10.0.0.1", 7708);
    EXPECT_EQ(again, host);
    // The count is 2 although the first use was already released: it counts queries made so far,
    // not current holders.
    EXPECT_EQ(again->GetUsedCount(), 2);
    model->ReleaseCacheStorage(again);
    // The file is read while the model still exists, so the release has written it and not the
    // model's destructor. The 21 zero bytes are an empty image.
    EXPECT_EQ(m_work.read("DeDiz_Cache/HOST-10.0.0.1(7708)-2.TCS"), std::string(21, '\0'));

    CTcCacheStorage* branch = model->QueryCacheOfBranch(12, 345);
    // The branch number is padded to eight digits here and the entry point number to four below. A
    // changed width would no longer find the existing files.
    EXPECT_STREQ(branch->GetName(), "12-BRANCH-00000345-2.TCS");
    model->ReleaseCacheStorage(branch);
    CTcCacheStorage* entry = model->QueryCacheOfEntryPoint(12, 7);
    EXPECT_STREQ(entry->GetName(), "12-ENTRY-0007-2.TCS");
    model->ReleaseCacheStorage(entry);
    // The baseline includes the host, branch and entry point caches, which stay in the model after
    // their release.
    const size_t kept = model->GetCacheCount();

    // "AB": the first byte XORed with the scramble constant, the last one becomes 0.
    const unsigned char scrambled[] = {static_cast<unsigned char>('A' ^ GetTcModelSettings().cAccountScramble), 0};
    char base64[8];
    Base64Encode(scrambled, 2, base64, sizeof(base64));
    EXPECT_EQ(CTcCliModel::UserCacheName(12, 3, "AB"), std::string("12-USER-3-") + base64 + "-2.TCS");

    CTcCacheStorage* user = model->QueryCacheOfUID(12, 3, "AB");
    // A second query before the first release must return the same storage and not block. A lock
    // that its own thread cannot take twice would hang here.
    CTcCacheStorage* nested = model->QueryCacheOfUID(12, 3, "AB"); // the same thread may ask again
    EXPECT_EQ(nested, user);
    EXPECT_EQ(model->GetCacheCount(), kept + 1);
    model->ReleaseCacheStorage(nested);
    // One of two uses is still open, so the cache must survive this release. Only the next one
    // ends it.
    EXPECT_EQ(model->GetCacheCount(), kept + 1);
    model->ReleaseCacheStorage(user);
    EXPECT_EQ(model->GetCacheCount(), kept); // the user cache is gone, the branch cache stays
    const std::string longName(300, 'n');
    // The 300-character name is cut to 259. The flag makes this cache end with its last user too,
    // so the count returns to the baseline after the release.
    CTcCacheStorage* named = model->QueryCacheByCacheName(longName.c_str(), true);
    EXPECT_EQ(strlen(named->GetName()), 259u);
    model->ReleaseCacheStorage(named);
    EXPECT_EQ(model->GetCacheCount(), kept);

    // Accounts whose scrambled Base64 holds '/' and accounts that look like paths stay inside the cache folder.
    std::vector<std::string> accounts = {"../../etc/x", "a/b+c", ".."};
    const std::string printable = "0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz~>";
    // Looks for an account whose encoded name contains '/', trying two-character endings as a
    // two-digit number in base 65. It is searched at run time because the scramble constant comes
    // from the settings. The first hit brings the list to four and ends the loop.
    for (size_t i = 0; i < printable.size() * printable.size() && accounts.size() < 4; ++i) {
        const std::string account = std::string("xy") + printable[i / printable.size()] + printable[i % printable.size()];
        unsigned char bytes[4];
        memcpy(bytes, account.data(), 4);
        // Repeats the scrambling of UserCacheName: the first byte is XORed with the constant, the
        // others with the last byte. The last byte must be handled last, because it turns into 0
        // and the bytes before it need its old value.
        bytes[0] ^= GetTcModelSettings().cAccountScramble;
        for (int k = 1; k < 4; ++k)
            bytes[k] ^= bytes[3];
        char encoded[12];
        Base64Encode(bytes, 4, encoded, sizeof(encoded));
        if (strchr(encoded, '/'))
            accounts.push_back(account);
    }
    // Without this check a fruitless search would leave the '/' case out and the test would still
    // pass.
    ASSERT_EQ(accounts.size(), 4u) << "no account with '/' in its name found";
    for (const std::string& account : accounts) {
        SCOPED_TRACE(account);
        const std::string name = CTcCliModel::UserCacheName(1, 2, account.c_str());
        // A '/' in the name would be taken as a folder separator, and the file would land
        // elsewhere or fail to open.
        EXPECT_EQ(name.find('/'), std::string::npos);
        CTcCacheStorage* storage = model->QueryCacheOfUID(1, 2, account.c_str());
        storage->SetData(0, 1u);
        model->ReleaseCacheStorage(storage);
        // Looks for the file under exactly the folder and name expected, which also proves that
        // ".." in an account did not lead out of the cache folder.
        EXPECT_TRUE(std::filesystem::is_regular_file(m_work.path("DeDiz_Cache/" + name)));
    }
}

TEST_F(TcModelTest, OneThreadAtATimeWorksOnACache)
{
    auto model = Make();
    std::vector<std::thread> threads;
    // All eight threads share the host cache, while four of them share the "odd" user cache and
    // four the "even" one.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&model, t] {
            for (int i = 0; i < 50; ++i) {
                CTcCacheStorage* storage = model->QueryCacheOfHost("h", 1);
                storage->SetData(0, storage->GetData(0, 0) + 1); // read-modify-write under the storage locks
                // The host cache is released before the user cache is asked for. No thread holds
                // two storages at once, so the order of their locks cannot cause a deadlock.
                model->ReleaseCacheStorage(storage);
                CTcCacheStorage* user = model->QueryCacheOfUID(1, 1, t % 2 ? "odd" : "even");
                user->SetData(1, user->GetData(1, 0) + 1);
                model->ReleaseCacheStorage(user);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    CTcCacheStorage* storage = model->QueryCacheOfHost("h", 1);
    // 8 threads times 50 rounds give 400. A lower value would mean that two threads read the same
    // old value and one update was lost.
    EXPECT_EQ(storage->GetData(0, 0), 400u);
    // The 400 queries of the threads plus the one just above make 401.
    EXPECT_EQ(storage->GetUsedCount(), 401);
    model->ReleaseCacheStorage(storage);
    CTcCacheStorage* odd = model->QueryCacheOfUID(1, 1, "odd");
    // Four threads with odd numbers make 50 rounds each, which gives 200.
    EXPECT_EQ(odd->GetData(1, 0), 200u); // written at each release and read again after each deletion
    model->ReleaseCacheStorage(odd);
}

TEST_F(TcModelTest, SerialsSkipZeroAndNeverRepeat)
{
    auto model = Make();
    EXPECT_EQ(model->GenJobSn(), 1u);
    // Set just below the largest value, the counter yields 0xFFFFFFFF, wraps, passes over 0 and
    // continues with 1.
    model->m_dwJobSn = 0xFFFFFFFEu;
    EXPECT_EQ(model->GenJobSn(), 0xFFFFFFFFu);
    EXPECT_EQ(model->GenJobSn(), 1u);

    constexpr int kThreads = 8, kEach = 5000;
    // The start lies 8 * 5000 / 2 = 20000 below the largest value. The first 20000 draws end at
    // 0xFFFFFFFF and the other 20000 run from 1 to 20000, so the wrap happens while the threads
    // compete.
    model->m_dwFuncCallSn = 0xFFFFFFFFu - kThreads * kEach / 2;
    // One list for each thread, all created before the threads start, so the threads append
    // without a lock and only the serial counter is shared.
    std::vector<std::vector<DWORD>> drawn(kThreads);
    std::vector<std::thread> threads;
    // The thread number is captured by value, because the loop variable changes while earlier
    // threads are still running.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                drawn[t].push_back(model->GenFuncCallSn());
        });
    for (std::thread& thread : threads)
        thread.join();
    std::set<DWORD> all;
    for (const auto& list : drawn)
        all.insert(list.begin(), list.end());
    // The set drops duplicates, so a size of 40000 proves that no serial was handed out twice.
    EXPECT_EQ(all.size(), size_t{kThreads * kEach});
    EXPECT_EQ(all.count(0), 0u);
    EXPECT_EQ(all.count(1), 1u); // the wrap happened
}

TEST_F(TcModelTest, VersionsCurrenciesLanguagesAndProxies)
{
    auto model = Make();
    // The second number counts as hundredths: "5.3" gives 5 + 3 / 100 = 5.03, not 5.3, and "5.12"
    // gives 5.12. A third number is the build.
    struct Case {
        const char* text;
        float version;
        WORD build;
    } cases[] = {{"5.3", 5.03f, 0}, {"5.12.7", 5.12f, 7}, {"6", 6.0f, 0}, {"", 0.0f, 0}, {nullptr, 0.0f, 0}};
    for (const Case& c : cases) {
        // All cases use the same model, so "6" after "5.12.7" also checks that a missing build
        // resets the old 7 to 0.
        model->SetBaseClientVersion(21, c.text);
        EXPECT_FLOAT_EQ(model->m_fBaseClientVer, c.version) << (c.text ? c.text : "null");
        EXPECT_EQ(model->m_wBaseClientBuild, c.build);
        EXPECT_EQ(model->m_wBaseClientType, 21);
    }
    // Of the codes tried, only 1 has three decimals. The others, including 255, get two.
    for (auto [currency, decimals] : std::map<int, int>{{0, 2}, {1, 3}, {2, 2}, {7, 2}, {255, 2}})
        EXPECT_EQ(CTcCliModel::GetFloatLenByBz(static_cast<BYTE>(currency)), decimals) << currency;

    model->SetLangId(1028);
    EXPECT_EQ(model->m_dwLangCodePage, LangId2CodePage(1028));
    model->SetLangId(0);
    EXPECT_EQ(model->m_dwLangCodePage, LangId2CodePage(0));

    const std::string longText(300, 'q');
    // Overlong texts are cut to their fields, here 31, 127 and 259 characters, and a null text
    // becomes an empty one.
    model->SetProxy(5, longText.c_str(), 1080, true, nullptr, "two", longText.c_str(), true, longText.c_str());
    EXPECT_EQ(std::string(model->m_Proxy.m_szHost), longText.substr(0, 31));
    EXPECT_STREQ(model->m_Proxy.m_szText1, "");
    EXPECT_EQ(std::string(model->m_Proxy.m_szText3).size(), 127u);
    EXPECT_EQ(std::string(model->m_Proxy.m_szText4).size(), 259u);
    EXPECT_EQ(model->m_Proxy.m_wPort, 1080);
    model->SetKivProxy(2, "kiv.example", 8080);
    EXPECT_STREQ(model->m_KivProxy.m_szHost, "kiv.example");
    // Both start at 1, so the zeros checked below must have been written by the call.
    DWORD sent = 1, received = 1;
    model->GetNetFlowInfo(sent, received);
    EXPECT_EQ(sent + received, 0u);
    EXPECT_FALSE(model->VerifySignOfQS(9, "firm", reinterpret_cast<const BYTE*>("d"), 1,
                                       reinterpret_cast<const BYTE*>("s"), 1)); // no such roots
}

namespace {

// Adapters as the transport's table makes them from interface names.
class FakeInterfaces : public INetInterfaceSource {
public:
    // Clears the list first, so repeated calls do not pile up entries. An adapter with a null
    // address is listed without one, and its address field stays zeroed.
    bool ListEntries(std::vector<tagENTRY>& entries) override
    {
        entries.clear();
        for (const auto& [name, addr] : m_list) {
            tagENTRY entry{};
            entry.m_strName = name;
            entry.m_bHasAddr = addr != nullptr;
            if (addr) {
                auto* p = reinterpret_cast<sockaddr_in*>(&entry.m_Addr);
                p->sin_family = AF_INET;
                inet_pton(AF_INET, addr, &p->sin_addr);
            }
            entries.push_back(entry);
        }
        return true;
    }
    // Makes the last byte of the MAC address the length of the name, so each result can be traced
    // to its adapter: "eth0" gives 000000000004 and "lo" would give 000000000002.
    bool GetMac(const char* lpszName, tagMAC& mac) override
    {
        memset(&mac, 0, sizeof(mac));
        mac.m_cbAddr[5] = static_cast<unsigned char>(strlen(lpszName));
        return true;
    }
    std::vector<std::pair<std::string, const char*>> m_list;
};

} // namespace

TEST_F(TcModelTest, AdapterListsLeaveOutLoopbackVirtualAndTunnelAdapters)
{
    FakeInterfaces source;
    source.m_list = {{"eth0", "10.0.0.5"}, {"lo", "127.0.0.1"}, {"Virtual1", "10.9.9.9"}, {"VPN0", "10.8.8.8"},
                     {"eth1", "192.168.3.4"}};
    // The fake must be in place and the adapter table read again before the model is built,
    // because the model takes its lists from that table.
    SetNetInterfaceSource(&source);
    GetAdapterInfo(true, 0);
    auto model = Make();
    // The fake is a local object, so it is unhooked and the table read again before it goes out of
    // scope. Later tests then see the real adapters and no dangling pointer.
    SetNetInterfaceSource(nullptr);
    GetAdapterInfo(true, 0);
    // Both remaining names have four characters, so the same address appears twice, which shows
    // that equal addresses are not merged. "VPN0" has four as well, so a third entry would betray
    // it.
    EXPECT_STREQ(model->m_szMacList, "000000000004,000000000004");
    EXPECT_STREQ(model->m_szIpList, "10.0.0.5,192.168.3.4");
}

namespace {

// Replaces the model's clock with a settable value, so the ageing of the balance site can be
// tested to the second without waiting.
class ClockedModel : public CTcCliModel {
public:
    using CTcCliModel::CTcCliModel;
    time_t NowSeconds() const override { return m_now; }
    time_t m_now = 1000;
};

} // namespace

TEST_F(TcModelTest, SiteGroupsAndSites)
{
    ClockedModel model(m_home.dir().c_str(), m_work.dir().c_str(), "o", "u", 0, 14, 1);
    EXPECT_TRUE(model.AddSiteGroup(1, "main", true));
    // The id alone decides: a second group with a used id is refused even under another name, and
    // the first one keeps its values.
    EXPECT_FALSE(model.AddSiteGroup(1, "other", false));
    tagSITEGRP group{};
    // A null site list is allowed when only the group's own data are wanted.
    ASSERT_TRUE(model.GetSitesInfo(1, &group, nullptr));
    EXPECT_STREQ(group.szName, "main");
    EXPECT_TRUE(group.bLoginSearch);
    // 0xFFFFFFFF means that no site has been chosen yet, for the focus site and the balance site
    // alike.
    EXPECT_EQ(group.dwFocusSite, 0xFFFFFFFFu);
    EXPECT_EQ(group.dwBalanceSite, 0xFFFFFFFFu);
    EXPECT_EQ(group.nTunnelMode, 1);

    EXPECT_TRUE(model.AddSite(1, 10, "a", "host-a", 7708, 2, 0x010203, enumTCPTUNNELMODE(0)));
    EXPECT_TRUE(model.AddSite(1, 11, std::string(300, 'n').c_str(), "host-b", 7709, 1, 0, enumTCPTUNNELMODE(3)));
    // Site ids must be unique within their group, and a site cannot be added to a group that does
    // not exist.
    EXPECT_FALSE(model.AddSite(1, 10, "dup", "h", 1, 0, 0, enumTCPTUNNELMODE(0)));
    EXPECT_FALSE(model.AddSite(2, 10, "nogroup", "h", 1, 0, 0, enumTCPTUNNELMODE(0)));
    std::vector<tagSITEINFO> sites;
    ASSERT_TRUE(model.GetSitesInfo(1, &group, &sites));
    ASSERT_EQ(sites.size(), 2u);
    EXPECT_EQ(sites[0].dwSiteId, 10u);
    EXPECT_EQ(sites[0].wPort, 7708);
    EXPECT_EQ(sites[0].dwFactor, 0x010203u);
    EXPECT_EQ(strlen(sites[1].szName), 259u);
    EXPECT_TRUE(model.DelSite(1, 10));
    EXPECT_FALSE(model.DelSite(1, 10));
    // Site 11 exists, but in group 1. The lookup goes through the given group only.
    EXPECT_FALSE(model.DelSite(3, 11));

    EXPECT_EQ(model.GetFocusSite(1), 0xFFFFFFFFu);
    // An unknown group gives 0, while a known group without a choice gives 0xFFFFFFFF, so callers
    // can tell the two apart.
    EXPECT_EQ(model.GetFocusSite(9), 0u);
    EXPECT_TRUE(model.SetFocusSite(1, 77)); // not checked against the sites
    EXPECT_EQ(model.GetFocusSite(1), 77u);
    EXPECT_FALSE(model.SetFocusSite(9, 1));

    EXPECT_EQ(model.GetFreshBalanceSite(1), 0xFFFFFFFFu);
    // The choice is stamped with the current time, 1000. It holds for 600 seconds inclusive: at
    // 1600 the site is still returned, at 1601 no longer.
    EXPECT_TRUE(model.SetBalanceSite(1, 11));
    model.m_now += 600;
    EXPECT_EQ(model.GetFreshBalanceSite(1), 11u);
    model.m_now += 1;
    EXPECT_EQ(model.GetFreshBalanceSite(1), 0xFFFFFFFFu); // stale
    EXPECT_TRUE(model.SetBalanceSite(1, 11)); // the same site again is stamped again
    ASSERT_TRUE(model.GetSitesInfo(1, &group, nullptr));
    // The second call stored the time 1601 although the site did not change. Without that stamp a
    // confirmed site would stay stale.
    EXPECT_EQ(group.tmBalance, 1601);
    EXPECT_EQ(model.GetFreshBalanceSite(1), 11u);
    EXPECT_FALSE(model.SetBalanceSite(9, 1));

    tagSSLOPTIONS options;
    // The options are cleared and one field gets a distinctive value, so finding 42 in the copy
    // shows that they were really stored and returned.
    ZeroSSLOptions(&options);
    options.m_nOptionB = 42;
    EXPECT_TRUE(model.SetSiteGroup(1, enumTCPTUNNELMODE(3), &options));
    EXPECT_FALSE(model.SetSiteGroup(9, enumTCPTUNNELMODE(3), &options));
    tagSSLOPTIONS copy;
    ASSERT_TRUE(model.GetSSLOptions(1, &copy));
    const uint32_t optionB = copy.m_nOptionB;
    EXPECT_EQ(optionB, 42u);
    EXPECT_FALSE(model.GetSSLOptions(9, &copy));

    // A marker value shows that a failed lookup leaves the caller's structure alone.
    group.dwGrpId = 12345;
    EXPECT_FALSE(model.GetSitesInfo(9, &group, &sites));
    EXPECT_EQ(group.dwGrpId, 12345u); // untouched
    EXPECT_TRUE(model.DelSiteGroup(1));
    EXPECT_FALSE(model.DelSiteGroup(1));
    EXPECT_TRUE(model.AddSiteGroup(1, "again", false)); // the emptied map takes new groups
}

TEST_F(TcModelTest, TunnelModeComesFromSiteGroupOrTransport)
{
    auto model = Make();
    // The site's mode comes first, then the group's, then the transport's, and 0 passes the choice
    // on. So 2, 3, 1 gives 2, and 0, 3, 1 gives 3. If all three are 0 the result is 2.
    struct Case {
        int site, group, transport, expected;
    } cases[] = {{0, 0, 1, 1}, {0, 3, 1, 3}, {2, 3, 1, 2}, {0, 0, 0, 2}, {0, 0, 4, 4}};
    for (const Case& c : cases) {
        model->m_eDefTunnelMode = enumTCPTUNNELMODE(c.transport);
        EXPECT_EQ(model->GetUsingTCPTunnelMode(enumTCPTUNNELMODE(c.site), enumTCPTUNNELMODE(c.group)), c.expected)
            << c.site << "," << c.group << "," << c.transport;
    }
}

TEST_F(TcModelTest, StartsAndStopsItsTransport)
{
    auto model = Make();
    // A group and a cache are created before the start, so that the checks after ExitInstance can
    // show that both are cleared.
    ASSERT_TRUE(model->AddSiteGroup(3, "g", false));
    CTcCacheStorage* storage = model->QueryCacheOfBranch(1, 1);
    // The cache is released before the model is stopped, but a branch cache stays in the model
    // after that, so the count of 0 below is the work of ExitInstance.
    model->ReleaseCacheStorage(storage);
    char error[128] = "";
    ASSERT_TRUE(model->InitInstance(error, sizeof(error))) << error;
    EXPECT_EQ(model->m_bRunning, 1);
    EXPECT_EQ(model->m_strResourceDir, (m_home.dir() + "resx/").c_str());
    model->ExitInstance();
    EXPECT_EQ(model->m_bRunning, 0);
    EXPECT_EQ(model->GetCacheCount(), 0u);
    // With both outputs null the call only asks whether the group exists.
    EXPECT_FALSE(model->GetSitesInfo(3, nullptr, nullptr));
    model->ExitInstance(); // again, and once more by the destructor
}
