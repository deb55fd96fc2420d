// Root public keys, the key store and external keys in a registry file of a private swap folder, resource files,
// and the null SSL provider.

#include "clibmiscadv/registry.h"
#include "rorezavo/TempDir.h"
#include "rorezavo/clibdebug.h"
#include "rorezavo/pathfile.h"
#include "rorezavo/valuestr.h"
#include "skepsock/EngineManager.h"
#include "skepsock/vizumodel.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Exercises the client model's key handling against real files in a temporary folder. Key pairs
// and external keys pass from a model to a registry file and back, and a second model with nothing
// in memory shows what was really stored. Root keys are loaded from files or handed over directly,
// then used to verify signatures. The last test drives the SSL interfaces with no working provider
// behind them. The fixture redirects the global swap folder before any model is made and puts it
// back afterwards.
constexpr int kType = PKITYPE_ECC1;
// Type and size index together name the stored entry: this pair is kept as SKEY-2-0, and index 1
// of the same type as SKEY-2-1.
constexpr BYTE kIndex = 0;

class VizuKeysTest : public ::testing::Test {
protected:
    // The swap folder is process-wide, so the old one is remembered for TearDown. It is switched
    // before the manager is initialised, and the models come later still.
    void SetUp() override
    {
        m_strSaved = clibGetSwapDir();
        clibSetSwapDir(m_dir.dir().c_str());
        ASSERT_TRUE(InitEngineManager(m_manager));
    }
    void TearDown() override { clibSetSwapDir(m_strSaved.c_str()); }

    // The caller owns the model and ends it with DbgReleaseCliModel; the fixture does not track
    // it. All models share one registry key, hence one file, whose name has a dash in place of the
    // slash.
    CVizuCliModel* NewModel()
    {
        auto* pModel = new CVizuCliModel(&m_manager, 0);
        pModel->m_strRegistryKey = "Brisolen/RUDiv-1";
        return pModel;
    }
    std::string RegistryText() { return m_dir.read("Brisolen-RUDiv-1.cu.ini"); }

    TempDir m_dir;
    std::string m_strSaved;
    CSysRSManager m_manager;
};

// Equality compares every byte of both records, not just the used part of a key. Both start
// zeroed, so bytes that a call leaves unwritten still compare equal.
struct KeyPair {
    tagPUBLICKEY pub{};
    tagPRIVATEKEY pri{};
    bool operator==(const KeyPair& other) const
    {
        return memcmp(&pub, &other.pub, sizeof(pub)) == 0 && memcmp(&pri, &other.pri, sizeof(pri)) == 0;
    }
};

// A failed call is reported but does not stop the test, since the fatal assertions cannot be used
// in a function that returns a value.
KeyPair PeerKeys(CVizuCliModel* pModel, int nType, BYTE nIndex)
{
    KeyPair pair;
    EXPECT_TRUE(pModel->GetPeerKeys(nType, nIndex, &pair.pub, &pair.pri));
    return pair;
}

} // namespace

// Covers the name rule (up to the first dot, looked up without regard to case) and the size
// limits: 1024 bytes are accepted, 1025 and 0 are not.
TEST_F(VizuKeysTest, RootFilesAreNamedByTheirFirstPart)
{
    CVizuCliModel* pModel = NewModel();
    m_dir.write("ca.root.pfx", std::string(100, 'k'));
    m_dir.write("second.pfx", std::string(1024, 's'));
    m_dir.write("big.pfx", std::string(1025, 'b'));
    m_dir.write("empty.pfx", "");
    m_dir.write(".pfx", "x");
    m_dir.write("other.txt", "x");
    EXPECT_TRUE(pModel->AppendRootCertFromFile(m_dir.path("ca.root.pfx").c_str()));
    const tagROOTCERT* pCert = pModel->FindRootCertByName("CA");
    ASSERT_NE(pCert, nullptr);
    EXPECT_STREQ(pCert->m_szName, "ca");
    EXPECT_EQ(pCert->m_eType, 0);
    EXPECT_EQ(pCert->m_nIndex, 7);
    // The file holds 100 bytes, so index 99 is its last one and index 100 must already be zero
    // fill.
    EXPECT_EQ(pCert->m_PubKey.cbData[99], 'k');
    EXPECT_EQ(pCert->m_PubKey.cbData[100], 0);
    for (const char* lpszBad : {"big.pfx", "empty.pfx", ".pfx", "missing.pfx"})
        EXPECT_FALSE(pModel->AppendRootCertFromFile(m_dir.path(lpszBad).c_str())) << lpszBad;

    // A fresh model, so that finding "ca" proves the folder scan and not the single load above.
    // The scan passes over files it cannot use and still takes the others.
    CVizuCliModel* pOther = NewModel();
    pOther->AppendRootCertFromDir(m_dir.dir().c_str());
    EXPECT_NE(pOther->FindRootCertByName("ca"), nullptr);
    EXPECT_NE(pOther->FindRootCertByName("second"), nullptr);
    EXPECT_EQ(pOther->FindRootCertByName("big"), nullptr);
    EXPECT_EQ(pOther->FindRootCertByName("other"), nullptr);
    pModel->DbgReleaseCliModel(__FILE__, __LINE__);
    pOther->DbgReleaseCliModel(__FILE__, __LINE__);
}

TEST_F(VizuKeysTest, ServerSignaturesNeedTheirRoot)
{
    CVizuCliModel* pModel = NewModel();
    KeyPair root;
    ASSERT_EQ(TPKI::GenerateKeysEx(&root.pub, &root.pri, kType, kIndex, 0, 0), 0);
    ASSERT_TRUE(pModel->AppendRootCert("qs", kType, kIndex, &root.pub));
    const std::string data = "server hello";
    unsigned char sign[1024];
    const int nSign = PKI_GenerateSignature(data.data(), int(data.size()), sign, sizeof(sign), kType, &root.pri,
                                            kIndex, false);
    ASSERT_GT(nSign, 0);
    EXPECT_TRUE(pModel->VerifySignOfServByRK("QS", data.data(), int(data.size()), sign, nSign));
    // One flipped bit in the middle is enough to spoil the signature. The array stays damaged for
    // the remaining calls.
    sign[nSign / 2] ^= 1;
    EXPECT_FALSE(pModel->VerifySignOfServByRK("qs", data.data(), int(data.size()), sign, nSign));
    // With a known root, a missing signature is a failure too.
    EXPECT_FALSE(pModel->VerifySignOfServByRK("qs", data.data(), int(data.size()), sign, 0));
    // Without a root the server is not authenticated, unless the lenient rule is switched on.
    EXPECT_FALSE(pModel->VerifySignOfServByRK("none", data.data(), int(data.size()), sign, 0));
    // The settings are global and outlive this test, so they are read whole, changed in one field
    // and switched back below. Only non-fatal checks stand in between, so the switch back is
    // always reached.
    tagVIZUKEYSETTINGS settings = GetVizuKeySettings();
    settings.bLenientRootCheck = true;
    SetVizuKeySettings(settings);
    EXPECT_TRUE(pModel->VerifySignOfServByRK("none", data.data(), int(data.size()), sign, 0));
    // The lenient rule covers only a server that sends no signature; one that cannot be checked
    // for want of a root is still refused.
    EXPECT_FALSE(pModel->VerifySignOfServByRK("none", data.data(), int(data.size()), sign, nSign));
    settings.bLenientRootCheck = false;
    SetVizuKeySettings(settings);
    pModel->DbgReleaseCliModel(__FILE__, __LINE__);
}

// Follows one pair through its three sources: made and written on the first ask, served from
// memory on the second, and read from the file by another model.
TEST_F(VizuKeysTest, PeerKeysAreMadeOnceAndKeptEnciphered)
{
    CVizuCliModel* pModel = NewModel();
    const KeyPair first = PeerKeys(pModel, kType, kIndex);
    EXPECT_TRUE(TPKI::VerifyKeyPair(kType, &first.pub, &first.pri));
    const std::string text = RegistryText();
    EXPECT_NE(text.find("[PKI]"), std::string::npos);
    EXPECT_NE(text.find("SKEY-2-0="), std::string::npos);
    // The stored record is enciphered: the public key's bytes do not appear in the clear.
    char szHex[65];
    // 32 bytes give 64 hex digits, and the terminator makes 65.
    BinaryToHexStr(first.pub.cbData, 32, szHex, sizeof(szHex));
    EXPECT_EQ(text.find(szHex), std::string::npos);
    struct stat info{};
    ASSERT_EQ(stat(m_dir.path("Brisolen-RUDiv-1.cu.ini").c_str(), &info), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A second ask is served from memory: nothing is written again.
    unlink(m_dir.path("Brisolen-RUDiv-1.cu.ini").c_str());
    EXPECT_EQ(PeerKeys(pModel, kType, kIndex), first);
    // The file was removed before the second ask, so its absence now shows that the ask did not
    // store the pair again.
    EXPECT_FALSE(IsPathExist(m_dir.path("Brisolen-RUDiv-1.cu.ini").c_str()));
    m_dir.write("Brisolen-RUDiv-1.cu.ini", text);
    chmod(m_dir.path("Brisolen-RUDiv-1.cu.ini").c_str(), 0600);

    // Another model reads the stored pair back.
    CVizuCliModel* pSecond = NewModel();
    EXPECT_EQ(PeerKeys(pSecond, kType, kIndex), first);
    // Reading a sound entry must not rewrite it.
    EXPECT_EQ(RegistryText(), text);
    pModel->DbgReleaseCliModel(__FILE__, __LINE__);
    pSecond->DbgReleaseCliModel(__FILE__, __LINE__);
}

// An entry is accepted only if it is whole and belongs to the type and index asked for; otherwise
// a new pair takes its place in the file.
TEST_F(VizuKeysTest, StoredEntriesThatDoNotFitAreReplaced)
{
    CVizuCliModel* pModel = NewModel();
    const KeyPair stored = PeerKeys(pModel, kType, kIndex);
    CRegistry registry;
    registry.SetRegistryKey("Brisolen/RUDiv-1");
    const TClibStr strEntry = registry.clibGetProfileString("PKI", "SKEY-2-0", "");
    // The record is 4120 bytes, stored as two hex digits each, 8240 characters in all.
    ASSERT_EQ(strEntry.GetLength(), 4120 * 2);
    // The same record under another size index, a damaged one, and one cut short.
    std::string damaged(strEntry.c_str());
    // Picks a digit that surely differs from the present one: 'A' becomes 'B', anything else
    // becomes 'A'. Character 100 lies in byte 50 of the record.
    damaged[100] = damaged[100] == 'A' ? 'B' : 'A';
    registry.clibWriteProfileString("PKI", "SKEY-2-1", strEntry);
    registry.clibWriteProfileString("PKI", "SKEY-4-0", damaged.c_str());
    registry.clibWriteProfileString("PKI", "SKEY-1-0", std::string(strEntry.c_str()).substr(0, 400).c_str());
    struct Case {
        int nType;
        BYTE nIndex;
        const char* lpszEntry;
    } cases[] = {{kType, 1, "SKEY-2-1"}, {PKITYPE_ECC2, 0, "SKEY-4-0"}};
    CVizuCliModel* pOther = NewModel();
    for (const Case& test : cases) {
        const KeyPair pair = PeerKeys(pOther, test.nType, test.nIndex);
        EXPECT_FALSE(pair == stored) << test.lpszEntry;
        EXPECT_TRUE(TPKI::VerifyKeyPair(test.nType, &pair.pub, &pair.pri)) << test.lpszEntry;
        EXPECT_STRNE(registry.clibGetProfileString("PKI", test.lpszEntry, ""), strEntry) << test.lpszEntry;
        // What was written back is the new pair.
        CVizuCliModel* pReader = NewModel();
        // A new reader has no pair in memory, so equality can only come from the entry just
        // written.
        EXPECT_EQ(PeerKeys(pReader, test.nType, test.nIndex), pair) << test.lpszEntry;
        pReader->DbgReleaseCliModel(__FILE__, __LINE__);
    }
    pModel->DbgReleaseCliModel(__FILE__, __LINE__);
    pOther->DbgReleaseCliModel(__FILE__, __LINE__);
}

// A key file garbled on disk (junk bytes in the middle of the stored pair): the pair is made anew and logged, the
// garbled file is kept aside as it was, and the new file holds the new pair alone, not the junk around it.
TEST_F(VizuKeysTest, AGarbledKeyFileIsKeptAsideAndTheNewPairLogged)
{
    CVizuCliModel* pModel = NewModel();
    const KeyPair first = PeerKeys(pModel, kType, kIndex);
    pModel->DbgReleaseCliModel(__FILE__, __LINE__);
    const std::string sound = RegistryText();
    std::string garbled = sound;
    // The entry name and equals sign take 9 characters, so 191 digits of the record stay intact
    // before the junk.
    const size_t at = garbled.find("SKEY-2-0=") + 200;
    static const char kJunk[] = "\x01\x00\xff junk\n\x7f garbage line without its equals sign\n";
    // The explicit length keeps the zero byte inside the junk and drops only the terminator. The
    // two line breaks split the entry, leaving its remaining digits on a line of their own.
    garbled.replace(at, 64, std::string(kJunk, sizeof kJunk - 1));
    m_dir.write("Brisolen-RUDiv-1.cu.ini", garbled);
    chmod(m_dir.path("Brisolen-RUDiv-1.cu.ini").c_str(), 0600);

    CVizuCliModel* pSecond = NewModel();
    const KeyPair renewed = PeerKeys(pSecond, kType, kIndex);
    pSecond->DbgReleaseCliModel(__FILE__, __LINE__);
    EXPECT_FALSE(renewed == first);
    EXPECT_TRUE(TPKI::VerifyKeyPair(kType, &renewed.pub, &renewed.pri));

    // The end of the kept file's name is not known in advance, so the folder is searched by
    // prefix. Exactly one such file may exist.
    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.dir()))
        if (entry.path().filename().string().rfind("Brisolen-RUDiv-1.cu.ini.unreadable-", 0) == 0)
            aside.push_back(entry.path().filename().string());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(m_dir.read(aside[0]), garbled);
    const std::string text = RegistryText();
    EXPECT_EQ(text.find("junk"), std::string::npos);
    EXPECT_EQ(text.find("garbage"), std::string::npos);
    // Records have a fixed length, so a file with one new pair is as long as the earlier one;
    // leftover lines would make it longer.
    EXPECT_EQ(text.size(), sound.size()) << "the new file holds one pair, as the sound one did";
    const std::string log = m_dir.read("RoreZAVO.log");
    EXPECT_NE(log.find("key pair SKEY-2-0 unreadable, made anew; file kept as "), std::string::npos) << log;

    // The new pair reads back, and a sound file is left where it is.
    CVizuCliModel* pReader = NewModel();
    EXPECT_EQ(PeerKeys(pReader, kType, kIndex), renewed);
    pReader->DbgReleaseCliModel(__FILE__, __LINE__);
    EXPECT_EQ(RegistryText(), text);
}

TEST_F(VizuKeysTest, ExternalKeysKeepTheirTailInTheClear)
{
    CVizuCliModel* pModel = NewModel();
    TArrayByte bytes;
    const char kKey[] = "0123456789abc"; // 13 bytes: 8 enciphered, 5 as they are
    // The array also holds a terminator; the length of 13 leaves it out.
    bytes.Copy(reinterpret_cast<const BYTE*>(kKey), 13);
    EXPECT_TRUE(pModel->SaveExternalKey("quote", bytes));
    CRegistry registry;
    registry.SetRegistryKey("Brisolen/RUDiv-1");
    const std::string stored(registry.clibGetProfileString("External", "quote", "").c_str());
    ASSERT_EQ(stored.size(), 26u);
    // These 16 digits are the plain hex of "01234567", so the first 8 bytes must have changed. The
    // other ten digits are "89abc" unaltered.
    EXPECT_NE(stored.substr(0, 16), "3031323334353637");
    EXPECT_EQ(stored.substr(16), "3839616263");
    TArrayByte loaded;
    EXPECT_TRUE(pModel->LoadExternalKey("quote", loaded));
    ASSERT_EQ(loaded.GetSize(), 13);
    EXPECT_EQ(memcmp(loaded.GetData(), kKey, 13), 0);
    EXPECT_FALSE(pModel->LoadExternalKey("missing", loaded));
    // A failed load empties the buffer, so the 13 bytes of the previous key do not linger in it.
    EXPECT_EQ(loaded.GetSize(), 0);
    pModel->DbgReleaseCliModel(__FILE__, __LINE__);
}

TEST_F(VizuKeysTest, ResourceFilesStayInTheirFolder)
{
    CVizuCliModel* pModel = NewModel();
    // The resources one level down in the test's own folder, with a file where "../table" would lead: a name that
    // escaped would find it rather than whatever the shared temporary folder holds.
    ASSERT_EQ(mkdir(m_dir.path("res").c_str(), 0700), 0);
    // The folder is given with its trailing slash; asking for "table" then reads table.bin inside
    // it.
    pModel->m_strResourceDir = m_dir.path("res/").c_str();
    m_dir.write("res/table.bin", std::string("\x01\x00\x02", 3));
    m_dir.write("res/empty.bin", "");
    m_dir.write("table.bin", std::string("\x01\x00\x02", 3));
    TArrayByte bytes;
    EXPECT_TRUE(pModel->ReadResourceFile("table", bytes));
    EXPECT_EQ(bytes.GetSize(), 3);
    // An empty file is a success with no bytes, which callers can tell from a missing file only by
    // the return value.
    EXPECT_TRUE(pModel->ReadResourceFile("empty", bytes));
    EXPECT_EQ(bytes.GetSize(), 0);
    for (const char* lpszBad : {"missing", "../table", "/etc/passwd", ""})
        EXPECT_FALSE(pModel->ReadResourceFile(lpszBad, bytes)) << lpszBad;
    pModel->DbgReleaseCliModel(__FILE__, __LINE__);
}

namespace {

// Records the callbacks as text in order of arrival, so one comparison checks their number, order
// and arguments.
struct Sink : ISSLProviderSPI {
    std::vector<std::string> calls;
    void OnDevicesReady() override { calls.push_back("ready"); }
    void OnDeviceAttached(const char* lpszName) override { calls.push_back(std::string("attached ") + lpszName); }
    void OnCredentialOffline(const char* lpszName) override { calls.push_back(std::string("offline ") + lpszName); }
};

} // namespace

TEST_F(VizuKeysTest, TheNullProviderRefusesEverythingAndNoTunnelIsMade)
{
    CVizuCliModel* pModel = NewModel();
    ISSLProviderAPI* pApi = pModel->GetSSLProviderAPI();
    EXPECT_EQ(pApi->Startup(), 3);
    EXPECT_EQ(pApi->GetDeviceNum(), 0);
    EXPECT_EQ(pApi->ImportP12("a", "b", "c"), 3);
    // Starts at a value other than 0, so the check below proves that the refusing call resets the
    // length.
    int nLength = 9;
    EXPECT_EQ(pApi->GetP7("a", "b", "c", nullptr, 0, &nLength), 3);
    EXPECT_EQ(nLength, 0);
    ISSLProviderAPI::enumSSLAPIERR eError = ISSLProviderAPI::SSLAPIERR_NONE;
    // Room for three characters and the terminator: the longer text must arrive cut to "ssl" and
    // still be terminated.
    char sz[4];
    EXPECT_EQ(pApi->GetLastErrInfo(&eError, sz, sizeof(sz)), 0);
    EXPECT_EQ(eError, 3);
    EXPECT_STREQ(sz, "ssl");
    char szLong[64];
    pApi->GetErrInfo(ISSLProviderAPI::SSLAPIERR_NOTSUPPORT, szLong, sizeof(szLong));
    EXPECT_STREQ(szLong, "ssl not support");

    // Starts as true so that the failed call has to clear it.
    bool bSystem = true;
    TClibStr strText;
    EXPECT_EQ(pModel->NewTCPTunnel("h", "127.0.0.1", 443, enumTCPTUNNELMODE(3), nullptr, nullptr, nullptr, &bSystem,
                                   &strText),
              nullptr);
    EXPECT_FALSE(bSystem);
    EXPECT_STREQ(strText, "ssl not support");

    Sink sink;
    pModel->OnDevicesReady(); // nobody registered: nothing happens
    // The sink is a local that lives until the end of the test, so it is still there when the
    // model is released below.
    pModel->SetSSLProviderSPI(&sink);
    pModel->OnDevicesReady();
    pModel->OnDeviceAttached("usb");
    pModel->OnCredentialOffline("c1");
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"ready", "attached usb", "offline c1"}));
    EXPECT_EQ(pModel->GetSPIRevsion(), 0);

    // A provider reaches the model through its core interface: no groups, no connections, no requests.
    ISSLProviderCore* pCore = pModel;
    EXPECT_EQ(pCore->QueryProviderCore(), 0);
    EXPECT_EQ(pCore->GetGrpCount(1), 0);
    char szHost[16] = "unchanged";
    // Like the host text, the port is filled beforehand: a refused query must leave both outputs
    // as they were.
    uint16_t nPort = 7;
    EXPECT_FALSE(pCore->GetGrpInfo(1, 0, szHost, sizeof(szHost), nPort));
    EXPECT_STREQ(szHost, "unchanged");
    EXPECT_EQ(nPort, 7);
    EXPECT_EQ(pCore->OpenSSLConnect(), nullptr);
    EXPECT_FALSE(pCore->SetSSLConnectContext(nullptr, 1, static_cast<void*>(nullptr)));
    ISSLProviderCore::tagSSLREQUEST request{};
    ISSLProviderCore::tagSSLRESPONSE response{};
    EXPECT_FALSE(pCore->CallSSLConnect(nullptr, &request, &response, szHost, sizeof(szHost)));
    // Closing a null connection only has to return; there is no result to check.
    pCore->CloseSSLConnect(nullptr);
    pModel->DbgReleaseCliModel(__FILE__, __LINE__);
}
