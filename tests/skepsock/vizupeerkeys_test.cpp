// The peer's keys and ciphers: the client key file and its rules, the session cipher with its digests, the
// public-key exchange, Blowfish, 3DES and the server key, with libcrypto as the oracle of the digests and Blowfish.

#include "rorezavo/clibdebug.h"
#include "skepsock/EngineManager.h"
#include "skepsock/vizumodel.h"
#include "skepsock/vizupeer.h"
#include "tests/rorezavo/TempDir.h"
#include "tests/security/OpenSslProviders.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

constexpr int kType = PKITYPE_ECC1;
constexpr BYTE kIndex = 0;
constexpr BYTE kSessionBlowfish = 9;
constexpr BYTE kDigestSha256 = 5;

Bytes Digest(const char* lpszName, const BYTE* p, size_t n)
{
    keepOpenSslProviders();
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned nLength = 0;
    EVP_Digest(p, n, out.data(), &nLength, EVP_get_digestbyname(lpszName), nullptr);
    out.resize(nLength);
    return out;
}

// One ECB pass of libcrypto's Blowfish; our cipher reads each 4-byte half little-endian, the oracle big-endian.
Bytes OracleBlowfish(const std::string& key, Bytes data)
{
    keepOpenSslProviders();
    auto swap = [](Bytes& b) {
        for (size_t i = 0; i + 4 <= b.size(); i += 4) {
            std::swap(b[i], b[i + 3]);
            std::swap(b[i + 1], b[i + 2]);
        }
    };
    swap(data);
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "BF-ECB", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, 1);
    EVP_CIPHER_CTX_set_key_length(ctx, int(key.size()));
    EVP_CipherInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const BYTE*>(key.data()), nullptr, 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(data.size() + 16);
    int nLength = 0;
    EVP_CipherUpdate(ctx, out.data(), &nLength, data.data(), int(data.size()));
    out.resize(size_t(nLength));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    swap(out);
    return out;
}

class PeerKeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InitEngineManager(m_manager));
        m_pModel = new CVizuCliModel(&m_manager, 0);
    }
    void TearDown() override { m_pModel->DbgReleaseCliModel(__FILE__, __LINE__); }

    // A peer deleted with its last reference.
    std::unique_ptr<CVizuPeer, std::function<void(CVizuPeer*)>> NewPeer()
    {
        return {new CVizuPeer(m_pModel), [](CVizuPeer* p) { p->DbgReleasePeerInstance(__FILE__, __LINE__); }};
    }
    // A peer with a client pair, the session cipher of the options and a session key handed in enciphered.
    std::unique_ptr<CVizuPeer, std::function<void(CVizuPeer*)>> SessionPeer(bool bPlain, bool bCipher)
    {
        auto peer = NewPeer();
        EXPECT_TRUE(peer->SetPKIOptions(kType, kIndex, kSessionBlowfish, 3, bPlain, bCipher, kDigestSha256, nullptr));
        EXPECT_TRUE(peer->GenClientPKIKey());
        Bytes key(512);
        std::memcpy(key.data(), "0123456789abcdef", 16);
        const int n = peer->PKIEncryptClient(key.data(), 16, int(key.size()));
        EXPECT_GT(n, 0);
        EXPECT_TRUE(peer->ExchangeSessionKey(key.data(), n));
        return peer;
    }

    CSysRSManager m_manager;
    CVizuCliModel* m_pModel = nullptr;
    TempDir m_dir;
};

} // namespace

TEST_F(PeerKeysTest, KeyFileIsMadeOnceReadBackAndReplacedWhenItDoesNotFit)
{
    const std::string path = m_dir.path("client.pki");
    auto first = NewPeer();
    ASSERT_TRUE(first->SetPKIOptions(kType, kIndex, 0, 3, true, false, 1, path.c_str()));
    const int nP = TPKI::CalcKeyLen(kType, kIndex, true);
    const int nQ = TPKI::CalcKeyLen(kType, kIndex, false);
    const std::string file = m_dir.read("client.pki");
    ASSERT_EQ(file.size(), size_t(20 + nP + nQ));
    EXPECT_EQ(file.substr(0, 4), std::string("PKI\0", 4));
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second peer reads the same pair and writes nothing.
    auto second = NewPeer();
    ASSERT_TRUE(second->SetPKIOptions(kType, kIndex, 0, 3, true, false, 1, path.c_str()));
    EXPECT_EQ(std::memcmp(&second->m_ClientPriKey, &first->m_ClientPriKey, sizeof(tagPRIVATEKEY)), 0);
    EXPECT_EQ(m_dir.read("client.pki"), file);

    // Files that do not fit the peer's type and size are refused, and SetPKIOptions then writes a fresh pair.
    struct Case {
        const char* name;
        std::function<std::string(std::string)> spoil;
    };
    const Case cases[] = {
        {"magic", [](std::string f) { return f[0] = 'Q', f; }},
        {"one byte more", [](std::string f) { return f + '\0'; }},
        {"one byte less", [](std::string f) { return f.substr(0, f.size() - 1); }},
        {"other type", [](std::string f) { return f[4] = 1, f; }},
        {"other key bits", [](std::string f) { return f[8] ^= 1, f; }},
        {"public length", [](std::string f) { return f[12] ^= 1, f; }},
        {"short head", [](std::string f) { return f.substr(0, 19); }},
        {"broken pair", [nP](std::string f) { return f[size_t(20 + nP + 5)] ^= 0x55, f; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_dir.write("client.pki", c.spoil(file));
        auto peer = NewPeer();
        peer->m_ePKIType = kType;
        peer->m_nKeyIndex = kIndex;
        EXPECT_FALSE(peer->LoadClientPKIKey(path.c_str()));
        ASSERT_TRUE(peer->SetPKIOptions(kType, kIndex, 0, 3, true, false, 1, path.c_str()));
        auto reader = NewPeer();
        reader->m_ePKIType = kType;
        reader->m_nKeyIndex = kIndex;
        EXPECT_TRUE(reader->LoadClientPKIKey(path.c_str()));
    }

    // A link in the file's place is replaced, never written through.
    m_dir.write("elsewhere", "untouched");
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(symlink(m_dir.path("elsewhere").c_str(), path.c_str()), 0);
    EXPECT_TRUE(first->SaveClientPKIKey(path.c_str()));
    EXPECT_EQ(m_dir.read("elsewhere"), "untouched");
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    auto empty = NewPeer();
    EXPECT_FALSE(empty->SaveClientPKIKey(m_dir.path("none.pki").c_str())); // no valid pair
}

TEST_F(PeerKeysTest, SessionCipherRoundTripsWithItsDigests)
{
    // The default options ask for a digest of the plain data, and without SetPKIOptions there is no digest object.
    auto bare = NewPeer();
    ASSERT_TRUE(bare->GenClientPKIKey());
    Bytes key(512);
    std::memcpy(key.data(), "0123456789abcdef", 16);
    const int nKey = bare->PKIEncryptClient(key.data(), 16, int(key.size()));
    ASSERT_TRUE(bare->ExchangeSessionKey(key.data(), nKey));
    Bytes buffer(256, 'x');
    EXPECT_EQ(bare->SessionEncrypt(buffer.data(), 40, int(buffer.size())), -1);

    const std::string plain = "the quick brown fox jumps over the lazy dog";
    for (bool bPlain : {false, true}) {
        for (bool bCipher : {false, true}) {
            SCOPED_TRACE(std::string(bPlain ? "plain digest " : "") + (bCipher ? "cipher digest" : ""));
            auto peer = SessionPeer(bPlain, bCipher);
            Bytes data(512);
            std::memcpy(data.data(), plain.data(), plain.size());
            const int n = peer->SessionEncrypt(data.data(), int(plain.size()), int(data.size()));
            ASSERT_GT(n, 0);
            if (bCipher) {
                // The last 32 bytes are the SHA-256 of what precedes them.
                EXPECT_EQ(Bytes(data.begin() + n - 32, data.begin() + n), Digest("SHA256", data.data(), size_t(n - 32)));
            }
            Bytes tampered = data;
            tampered[0] ^= 1;
            if (bPlain || bCipher) {
                EXPECT_EQ(peer->SessionDecrypt(tampered.data(), n, int(tampered.size())), -1);
            }
            ASSERT_EQ(peer->SessionDecrypt(data.data(), n, int(data.size())), int(plain.size()));
            EXPECT_EQ(std::string(data.begin(), data.begin() + int(plain.size())), plain);
            // No room for the digest.
            if (bPlain) {
                EXPECT_EQ(peer->SessionEncrypt(data.data(), 10, 20), -1);
            }
        }
    }

    // Session keys decipher to 1 to 255 bytes; 256 is refused, and null clears the key.
    auto peer = SessionPeer(true, false);
    Bytes big(2048);
    std::memset(big.data(), 'k', 256);
    const int nBig = peer->PKIEncryptClient(big.data(), 256, int(big.size()));
    ASSERT_GT(nBig, 0);
    EXPECT_FALSE(peer->ExchangeSessionKey(big.data(), nBig));
    EXPECT_FALSE(peer->ExchangeSessionKey(big.data(), 0));
    EXPECT_TRUE(peer->ExchangeSessionKey(nullptr, 0));
    EXPECT_EQ(peer->SessionEncrypt(buffer.data(), 8, int(buffer.size())), -1);
}

TEST_F(PeerKeysTest, BlockCiphersServerKeyAndPublicKeyExchange)
{
    auto peer = NewPeer();
    Bytes data(48);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = BYTE(i * 7);
    EXPECT_FALSE(peer->BlowfishEncrypt(data.data(), 16)); // no key
    peer->SetBlowfishKey("blowfish-key");
    EXPECT_FALSE(peer->BlowfishEncrypt(data.data(), 12));
    Bytes bf = data;
    ASSERT_TRUE(peer->BlowfishEncrypt(bf.data(), 48));
    EXPECT_EQ(bf, OracleBlowfish("blowfish-key", data));
    ASSERT_TRUE(peer->BlowfishDecrypt(bf.data(), 48));
    EXPECT_EQ(bf, data);

    Bytes des = data;
    EXPECT_FALSE(peer->Des3Encrypt(des.data(), 48)); // no key
    peer->SetDes3Key("des3 pass phrase", 3);
    EXPECT_FALSE(peer->Des3Encrypt(des.data(), 40));
    ASSERT_TRUE(peer->Des3Encrypt(des.data(), 48));
    EXPECT_NE(des, data);
    ASSERT_TRUE(peer->Des3Decrypt(des.data(), 48));
    EXPECT_EQ(des, data);

    // The server key with its MD5; a key over 1,024 bytes clears it.
    const Bytes server(300, 0x5A);
    peer->SetServerPublicKey(server.data(), int(server.size()));
    EXPECT_TRUE(peer->m_bServerKeySet);
    EXPECT_EQ(Bytes(peer->m_cbServerKeyDigest, peer->m_cbServerKeyDigest + 16),
              Digest("MD5", server.data(), server.size()));
    const Bytes huge(1025, 1);
    peer->SetServerPublicKey(huge.data(), int(huge.size()));
    EXPECT_FALSE(peer->m_bServerKeySet);
    EXPECT_EQ(peer->PKIEncrypt(data.data(), 8, int(data.size())), -1);

    // The exchange sends the client public key under Blowfish, once the three keys are there.
    ASSERT_TRUE(peer->SetPKIOptions(kType, kIndex, 0, 3, true, false, 1, nullptr));
    const int nKey = TPKI::CalcKeyLen(kType, kIndex, true);
    Bytes out(1024);
    WORD nLength = WORD(out.size());
    EXPECT_FALSE(peer->ExchangePubKey(out.data(), nLength, nullptr, nullptr)); // no client pair, no server key
    ASSERT_TRUE(peer->GenClientPKIKey());
    auto server2 = NewPeer();
    server2->m_ePKIType = kType;
    server2->m_nKeyIndex = kIndex;
    ASSERT_TRUE(server2->GenClientPKIKey());
    peer->SetServerPublicKey(server2->m_ClientPubKey.cbData, nKey);
    nLength = WORD(nKey - 1);
    EXPECT_FALSE(peer->ExchangePubKey(out.data(), nLength, nullptr, nullptr)); // too small
    nLength = WORD(out.size());
    Bytes sign(2048);
    int nSign = int(sign.size());
    ASSERT_TRUE(peer->ExchangePubKey(out.data(), nLength, sign.data(), &nSign));
    EXPECT_EQ(nLength, nKey);
    EXPECT_GT(nSign, 0);
    ASSERT_TRUE(peer->BlowfishDecrypt(out.data(), nKey / 8 * 8));
    EXPECT_EQ(std::memcmp(out.data(), peer->m_ClientPubKey.cbData, size_t(nKey)), 0);
}
