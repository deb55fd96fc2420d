/*
 * Records the callbacks of a trading model and supplies independent ciphers and compression to
 * check its traffic against. A callback packs its arguments into a Report with R, and Add stores
 * it under the mutex and wakes the waiters; tests block in WaitFor and then read copies through
 * Reports. ModelTest creates the model on first use and destroys the clients and peers it handed
 * out before the model itself. The byte helpers build on each other: EngineBlowfish cuts a body to
 * whole blocks for OracleBlowfish, which swaps the halves before and after the cipher.
 */
#pragma once
// A started trading model in private home and work folders that records what it reports, and the oracles the
// trading tests share: OpenSSL's Blowfish (each 32-bit half reversed, as the peer reads them) zlib and iconv.

#include "rorezavo/TempDir.h"
#include "rorezavo/clibdebug.h"
#include "rudiv/src/applayer-5x/dediz/TcClient.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "rudiv/src/applayer-5x/dediz/TcJob.h"
#include "rudiv/src/applayer-5x/dediz/TcPeer.h"
#include "tests/security/OpenSslProviders.h"
#include "tests/support/IconvOracle.h"
#include "support/Patience.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tcfix {

using Bytes = std::string;

// A text in GBK, as iconv writes it: the form of every error text the model gives.
inline std::string Gbk(const char* lpszUtf8)
{
    return Iconv("GBK", "UTF-8", lpszUtf8);
}

// What the model reported, in order.
struct Report {
    // The tag decides what the other members mean: for "status", a and b are the old and new
    // state, while for "kick", a is the length of the notice held in bytes.
    std::string what;
    CTcClient* client = nullptr;
    uint64_t a = 0, b = 0;
    std::string text;
    std::string bytes;
};

// None of the overrides calls its base version, so nothing beyond the recording happens in them.
class RecordingModel : public CTcCliModel {
public:
    using CTcCliModel::CTcCliModel;
    // The model is stopped here, while the overrides, the mutex and the list still exist. After
    // this destructor, callbacks would no longer reach this class.
    ~RecordingModel() override { ExitInstance(); }

    void OnClientStatusChanged(CTcClient* pClient, DWORD dwOld, DWORD dwNew) override
    {
        Add(R("status", pClient, dwOld, dwNew));
    }
    void OnClientConnectionClosed(CTcClient* pClient, DWORD dwOld, bool bFinal, DWORD eKind, DWORD nCode) override
    {
        // Three values share b: bFinal at bit 32, eKind from bit 16 and nCode below. A final close
        // of kind 2 with code 5 gives 0x100020005. The parts stay apart as long as eKind and nCode
        // each fit 16 bits.
        Add(R("closed", pClient, dwOld, uint64_t(bFinal) << 32 | (eKind << 16) | nCode));
    }
    void TryReconnectOneWhenNeed(CTcClient* pClient, DWORD eReason, time_t) override
    {
        Add(R("reconnect", pClient, eReason));
    }
    void OnClientFrontEndMsg(CTcClient* pClient, const tagMSGINFO* pInfo) override
    {
        Add(R("frontend", pClient, pInfo->nFlag, 0, pInfo->lpszText));
    }
    void OnClientAlarmMsg(CTcClient* pClient, const tagMSGINFO* pInfo) override
    {
        Add(R("alarm", pClient, pInfo->nFlag, 0, pInfo->lpszText));
    }
    void OnClientCallboard(CTcClient* pClient, const tagNOTICEINFO* pInfo) override
    {
        Add(R("callboard", pClient, pInfo->nFirst, pInfo->nSecond,
             std::string(pInfo->lpszText1) + "|" + pInfo->lpszText2 + "|" + pInfo->lpszText3));
    }
    void OnKickNotify(CTcClient* pClient, const BYTE* lpNotice, DWORD cbNotice) override
    {
        // The notice is copied by length, so zero bytes inside it survive.
        Add(R("kick", pClient, cbNotice, 0, "", std::string(reinterpret_cast<const char*>(lpNotice), cbNotice)));
    }
    DWORD OnTcJobDeliver(CTcJob* pJob) override
    {
        // The push head is copied at its full fixed length, zeros included, so a test must compare
        // all TCJOB_PUSH_HEAD bytes. The body goes into bytes.
        Add(R("job", pJob->GetTcClient(), pJob->m_dwKind, uint64_t(pJob->m_nErrCode),
             std::string(reinterpret_cast<const char*>(pJob->m_acPushHead), TCJOB_PUSH_HEAD),
             std::string(pJob->m_PushBody.begin(), pJob->m_PushBody.end())));
        return 0;
    }

    // Returns copies in the order of arrival, so the caller can inspect them while further
    // callbacks add to the list. An empty tag selects all reports.
    std::vector<Report> Reports(const std::string& what = std::string())
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Report> out;
        for (const Report& report : m_reports)
            if (what.empty() || report.what == what)
                out.push_back(report);
        return out;
    }
    // Counts every matching report since the last Clear, also those made before the call: with one
    // "status" already recorded, waiting for 2 needs only one more. Returns false when the time
    // runs out.
    bool WaitFor(const std::string& what, size_t nCount, int nWaitMs = support::kPatienceMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::milliseconds(nWaitMs), [&] {
            size_t n = 0;
            for (const Report& report : m_reports)
                n += report.what == what ? 1 : 0;
            return n >= nCount;
        });
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.clear();
    }

private:
    static Report R(const char* what, CTcClient* client, uint64_t a = 0, uint64_t b = 0, std::string text = {},
                    std::string bytes = {})
    {
        Report report;
        report.what = what, report.client = client, report.a = a, report.b = b;
        report.text = std::move(text), report.bytes = std::move(bytes);
        return report;
    }
    void Add(Report report)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reports.push_back(std::move(report));
        }
        // Notifies after the lock is released, so a woken waiter can take the mutex at once. All
        // are woken because they may wait for different tags.
        m_cond.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Report> m_reports;
};

class ModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.valid() && m_work.valid());
        clibSetSwapDir(m_home.dir().c_str());
    }
    // Clients and peers are destroyed through the model, so it must go last. Without any of them
    // the loops do not run and the model may be null. A test that destroys a client itself must
    // also take it out of m_clients, or it is destroyed twice.
    void TearDown() override
    {
        for (CTcClient* pClient : m_clients)
            m_model->DestroyClient(pClient);
        for (CTcPeer* pPeer : m_peers)
            m_model->DestroyPeer(pPeer);
        m_model.reset();
    }
    // The model, started when asked.
    RecordingModel& Model(bool bStart = true)
    {
        // bStart counts only on the call that creates the model; later calls return it as it is,
        // started or not.
        if (!m_model) {
            m_model = std::make_unique<RecordingModel>(m_home.dir().c_str(), m_work.dir().c_str(), "Org", "Uid", 0,
                                                       14, 1);
            if (bStart) {
                char szError[256] = {};
                // ASSERT_TRUE cannot be used in a function that returns a value, so a failed start
                // is reported and the test runs on.
                EXPECT_TRUE(m_model->InitInstance(szError, sizeof(szError))) << szError;
            }
        }
        return *m_model;
    }
    // The model started with its timer's reconnections off, for tests that drive lost clients themselves: the
    // timer would otherwise reconnect a lost or failed client behind the test's back.
    RecordingModel& ModelWithoutTimerReconnects()
    {
        // Call this before anything else creates the model: the switch has to be off before
        // InitInstance, and a model already started would be initialised twice.
        Model(false).m_bReconnTimerOn = 0;
        char szError[256] = {};
        EXPECT_TRUE(m_model->InitInstance(szError, sizeof(szError))) << szError;
        return *m_model;
    }
    CTcClient* NewClient()
    {
        m_clients.push_back(Model().CreateClient(0));
        return m_clients.back();
    }
    CTcPeer* NewPeer(int nLevel = 0)
    {
        m_peers.push_back(Model().CreatePeer(nLevel, false));
        return m_peers.back();
    }

    TempDir m_home;
    TempDir m_work;
    std::unique_ptr<RecordingModel> m_model;
    std::vector<CTcClient*> m_clients;
    std::vector<CTcPeer*> m_peers;
};

// Reverses each group of four bytes, 01 02 03 04 to 04 03 02 01, so applying it twice restores the
// input. One to three bytes left at the end stay as they are.
inline Bytes SwapHalves(Bytes b)
{
    for (size_t i = 0; i + 4 <= b.size(); i += 4) {
        std::swap(b[i], b[i + 3]);
        std::swap(b[i + 1], b[i + 2]);
    }
    return b;
}

// OpenSSL's Blowfish in ECB without padding, over the halves as the peer reads them.
inline Bytes OracleBlowfish(const std::string& key, const Bytes& in, bool bEncrypt)
{
    // Blowfish belongs to OpenSSL's legacy provider, and the fetch below gives null unless that
    // provider is loaded.
    keepOpenSslProviders();
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "BF-ECB", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 16, '\0');
    int n1 = 0, n2 = 0;
    // The cipher is set first without a key, because the key length must be known before the key
    // is read; Blowfish would otherwise take its default of 16 bytes.
    EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, bEncrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_key_length(ctx, int(key.size()));
    EVP_CipherInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr,
                      bEncrypt ? 1 : 0);
    // With padding on, encryption would add a block and decryption would look for one to strip.
    // Without it the input must be a whole number of 8-byte blocks.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    const Bytes swapped = SwapHalves(in);
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                     reinterpret_cast<const unsigned char*>(swapped.data()), int(swapped.size()));
    EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    out.resize(size_t(n1 + n2));
    return SwapHalves(out);
}

// The engine's Blowfish over the whole 8-byte blocks of a body; the bytes after them pass as they are.
inline Bytes EngineBlowfish(const Bytes& body, bool bEncrypt)
{
    // Rounds down to a multiple of 8: of 21 bytes, 16 are ciphered and 5 are appended unchanged.
    const size_t n8 = body.size() & ~size_t(7);
    return OracleBlowfish(GetTcModelSettings().strBlowfishKey, body.substr(0, n8), bEncrypt) + body.substr(n8);
}

inline Bytes Deflate(const Bytes& in)
{
    // n goes in as the room, the worst case for this input, and comes back as the length written,
    // to which the result is cut.
    uLongf n = compressBound(uLong(in.size()));
    Bytes out(n, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()), uLong(in.size()));
    out.resize(n);
    return out;
}

// nRaw must be at least the real unpacked size. With less room zlib fails and the marker text
// comes back, which then shows up in the test's comparison.
inline Bytes Inflate(const Bytes& in, size_t nRaw)
{
    uLongf n = uLongf(nRaw);
    Bytes out(nRaw, '\0');
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()),
                   uLong(in.size())) != Z_OK)
        return "<inflate failed>";
    out.resize(n);
    return out;
}

inline uint16_t Word(const Bytes& b, size_t at)
{
    // Low byte first: 06 02 gives 0x0206, or 518. The casts keep a signed char of 0x80 or more
    // from spreading its sign into the high byte. The caller makes sure that at + 1 is inside b.
    return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

} // namespace tcfix
