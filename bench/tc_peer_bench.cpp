// The trading peer's framing and server information:
// - TcPack<mode><z>: a 2 KiB body packed in mode 0, 2 (Blowfish) or 3 (triple DES), with or without zlib; the
//   reference runs the same bare calls on the same body (zlib's compress, OpenSSL's Blowfish, or a copy).
// - TcUnpack<mode><z>: the answer of the same body unpacked; the reference deciphers and inflates with bare calls.
// - TcServerInfo: server-information answers with tables and a callboard taken into a peer (answers per second).

#include "bench/RatioReport.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "rudiv/src/applayer-5x/dediz/TcPeer.h"
#include "skepsock/vizumodel.h"
#include "ix/CPolymer.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Stays below 65536 because AnswerOf stores this length in two bytes: 2048 is 0x0800, written as
// 0x00 and then 0x08.
constexpr size_t kBody = 2048;

// One started model with one peer, plus the plain body that both the peer and the bare calls work
// on. Nothing here deletes the two pointers, so they last as long as the process.
struct Fixture {
    CTcCliModel* model;
    CTcPeer* peer;
    std::string body;
    Fixture()
    {
        model = new CTcCliModel(benchFolder("tc_peer_bench").c_str(), nullptr, "", "", 0, 14, 1);
        model->SetSpreadBufSize(65536);
        model->SetSpreadBufScales(0, 10000);
        model->InitializeDaemon();
        peer = model->CreatePeer(0, false);
        peer->SetDes3Key("bench key", 3);
        std::strcpy(peer->m_szHost, "127.0.0.1");
        // The literal has 36 characters and its terminating zero, so a modulus of 37 walks through
        // the zero as well. 2048 bytes are 55 whole rounds (2035 bytes) and the first 13
        // characters again. The body therefore holds embedded zeros and has to be handled by size,
        // not as a C string.
        for (size_t i = 0; i < kBody; ++i)
            body += char("stock 600000 price 10.25 volume 300|"[i % 37]);
    }
};

// Built on the first call and shared by every benchmark in the process. Holding it by pointer
// means no destructor runs at exit, so a change one benchmark makes to the model or the peer stays
// in force for the next.
Fixture& F()
{
    static Fixture* f = new Fixture;
    return *f;
}

// A packed request frame of the body in the mode.
std::string PackOnce(int nMode, bool bZlib)
{
    Fixture& f = F();
    tagSKEPTRANSACTION* t = f.peer->DbgAllocTcTalking(20, 3000, SPREADBUF_HUGE, 0, BYTE(nMode), __FILE__, __LINE__);
    // Room is needed for the 12 bytes in front of the body, the body itself and 64 spare bytes for
    // what packing may add: 2124 bytes for the 2048-byte body.
    if (!t || t->m_pReqMsg->m_nBufSize < 12 + f.body.size() + 64) {
        if (t)
            f.peer->DbgDiscardTcTalking(t, __FILE__, __LINE__);
        // An empty string is the sign of failure. The unpacking benchmarks test for fewer than 12
        // bytes before they cut the frame.
        return std::string();
    }
    // The body starts at offset 12, the same offset at which AnswerOf and ReferenceUnpack later
    // cut the packed body out of the frame.
    std::memcpy(t->m_pReqMsg->m_pBuf + 12, f.body.data(), f.body.size());
    // The plain length and the compression flag have to be in place before PackTransaction, which
    // gets nothing but the transaction and its message.
    t->m_pReqMsg->m_dwPacker = DWORD(f.body.size());
    t->m_wFlags = bZlib ? SKEPTF_COMPRESS : 0;
    f.peer->PackTransaction(t, t->m_pReqMsg);
    // The frame is copied out before the transaction is discarded, because the bytes lie in the
    // transaction's own request message. Its length is read after packing, since compression and
    // cipher blocks can change it.
    std::string frame(reinterpret_cast<char*>(t->m_pReqMsg->m_pBuf), t->m_pReqMsg->m_cbData);
    f.peer->DbgDiscardTcTalking(t, __FILE__, __LINE__);
    return frame;
}

// Each iteration covers the whole path of PackOnce: taking a transaction, copying the body in,
// packing, copying the frame out and giving the transaction back. Throughput counts the 2048 plain
// bytes, whatever the packed length is.
void Ours(benchmark::State& state, int nMode, bool bZlib)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(PackOnce(nMode, bZlib));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBody));
}

// The bare calls: zlib's compress and OpenSSL's Blowfish over the same bytes.
void Reference(benchmark::State& state, int nMode, bool bZlib)
{
    // OpenSSL 3 keeps Blowfish in the legacy provider. Loading a provider explicitly stops the
    // default one from being loaded by itself, so it is loaded by name too; triple DES comes from
    // there.
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, nMode == 3 ? "DES-EDE3-ECB" : "BF-ECB", nullptr);
    const std::string& body = F().body;
    // compressBound gives zlib's worst-case output size. The 64 extra bytes take the rounding up
    // to a cipher unit, which adds at most 47.
    std::vector<unsigned char> work(compressBound(uLong(body.size())) + 64), out(work.size() + 64);
    // Thirteen characters followed by zeros up to 24 bytes. Blowfish reads the first 13, through
    // the key length set below; triple DES reads all 24.
    const unsigned char key[24] = "qmra417^628*=";
    for (auto _ : state) {
        uLongf n = uLongf(body.size());
        if (bZlib) {
            // compress expects the capacity of the output buffer in n and replaces it with the
            // compressed length. Without zlib n stays at the body's size, so the rounding below
            // works for both cases.
            n = uLongf(work.size());
            compress(work.data(), &n, reinterpret_cast<const Bytef*>(body.data()), uLong(body.size()));
        } else {
            std::memcpy(work.data(), body.data(), body.size());
        }
        if (nMode != 0 && cipher) {
            // The length is rounded up to a whole unit. In mode 3 2048 becomes (2048 + 47) / 48 *
            // 48 = 2064; in mode 2 it is already a multiple of 8 and stays 2048. Both units are
            // multiples of the 8-byte cipher block.
            const size_t unit = nMode == 3 ? 48 : 8;
            const int padded = int((n + unit - 1) / unit * unit);
            // The context is made and keyed inside the loop, so the key setup is part of the
            // measured time.
            EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
            // Initialized in two steps: the cipher is chosen first, so that the Blowfish key
            // length can be changed before the key is handed over. A key given here would be read
            // at the cipher's default length.
            EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr);
            if (nMode == 2)
                EVP_CIPHER_CTX_set_key_length(ctx, 13);
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, nullptr);
            // With padding off, an update over whole blocks writes out all of them, so no final
            // call is needed.
            EVP_CIPHER_CTX_set_padding(ctx, 0);
            int m = 0;
            EVP_EncryptUpdate(ctx, out.data(), &m, work.data(), padded);
            EVP_CIPHER_CTX_free(ctx);
        }
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBody));
}

// The answer of a packed frame: the same body under a 16-byte answer header.
std::string AnswerOf(const std::string& frame, int nMode, bool bZlib)
{
    std::string answer(16, '\0');
    // The mode sits in the bits from 5 upwards and the compression flag in bit 4: mode 2 gives
    // 0x40, mode 2 with zlib 0x50, mode 3 with zlib 0x70.
    answer[4] = char((nMode << 5) | (bZlib ? 0x10 : 0));
    // Bytes 6 and 7 of the request frame move to 12 and 13 of the answer; the plain length follows
    // them, low byte first.
    answer[12] = frame[6], answer[13] = frame[7];
    answer[14] = char(kBody & 0xFF), answer[15] = char(kBody >> 8);
    // The 12-byte request header is dropped and the 16-byte one put in front, so the answer is
    // four bytes longer than the frame. substr throws on a frame shorter than 12 bytes, which is
    // why OursUnpack checks the length first.
    return answer + frame.substr(12);
}

// Packing happens once, outside the timed loop; what repeats is refilling one message and
// unpacking it.
void OursUnpack(benchmark::State& state, int nMode, bool bZlib)
{
    Fixture& f = F();
    const std::string frame = PackOnce(nMode, bZlib);
    if (frame.size() < 12) {
        state.SkipWithError("packing failed");
        return;
    }
    const std::string answer = AnswerOf(frame, nMode, bZlib);
    tagSKEPMSG* pMsg = f.model->AllocMsgEx(DWORD(answer.size() + kBody));
    for (auto _ : state) {
        // The packed bytes and their length are put back each time, so an iteration doesn't depend
        // on what the previous unpacking left in the message. This copy is part of the measured
        // time.
        std::memcpy(pMsg->m_pBuf, answer.data(), answer.size());
        pMsg->m_cbData = DWORD(answer.size());
        benchmark::DoNotOptimize(f.peer->UnpackTransaction(nullptr, pMsg));
    }
    f.model->FreeMsg(pMsg);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBody));
}

// Bare deciphering and inflating of the same answer body.
void ReferenceUnpack(benchmark::State& state, int nMode, bool bZlib)
{
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, nMode == 3 ? "DES-EDE3-ECB" : "BF-ECB", nullptr);
    const std::string frame = PackOnce(nMode, bZlib);
    if (frame.size() < 12) {
        state.SkipWithError("packing failed");
        return;
    }
    const std::string body = frame.substr(12);
    std::vector<unsigned char> plain(body.size() + 64), raw(kBody + 64);
    const unsigned char key[24] = "qmra417^628*=";
    for (auto _ : state) {
        // In mode 0 this copy is the input for inflating; in the cipher modes the deciphered bytes
        // overwrite it.
        std::memcpy(plain.data(), body.data(), body.size());
        if (nMode != 0 && cipher) {
            EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
            EVP_DecryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr);
            if (nMode == 2)
                EVP_CIPHER_CTX_set_key_length(ctx, 13);
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, key, nullptr);
            // With padding on, the update would hold back the last block for a final call, and the
            // end of the data would be missing.
            EVP_CIPHER_CTX_set_padding(ctx, 0);
            int m = 0;
            EVP_DecryptUpdate(ctx, plain.data(), &m, reinterpret_cast<const unsigned char*>(body.data()),
                              int(body.size()));
            EVP_CIPHER_CTX_free(ctx);
        }
        if (bZlib) {
            // n goes in as the capacity of raw and comes back as the inflated length. The input
            // length may include cipher fill bytes after the compressed data; zlib stops at the
            // end of its own stream.
            uLongf n = uLongf(raw.size());
            uncompress(raw.data(), &n, plain.data(), uLong(body.size()));
        }
        benchmark::DoNotOptimize(raw.data());
    }
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBody));
}

// Lays out 40 fixed bytes, a 4-byte length and then the tagged image of that length, so the answer
// is 44 + used bytes long.
std::string ServerInfoAnswer()
{
    std::vector<unsigned char> buffer(1 << 16);
    CPolymer image;
    image.Create(buffer.data(), unsigned(buffer.size()), 0);
    // The string is taken by value to get a writable pointer. Its size is passed along, so data
    // made of zeros is stored in full and no terminator is added.
    auto put = [&](unsigned char tag, std::string data) {
        image.SetData(tag, reinterpret_cast<unsigned char*>(data.data()), unsigned(data.size()), nullptr);
    };
    // The three tables take 960, 860 and 1920 bytes.
    put(4, std::string(48 * 20, 'a'));
    put(5, std::string(43 * 20, 'b'));
    put(7, std::string(48 * 40, '\0'));
    put(8, "callboard one");
    put(9, "callboard two");
    put(14, "option=1;other=2");
    const uint32_t flags = 3;
    put(43, std::string(reinterpret_cast<const char*>(&flags), 4));
    std::string fixed(40, '\0');
    std::memcpy(&fixed[6], "SRV01", 5);
    fixed[17] = 1;
    // Read after the last put, because every stored item can change the used length.
    const uint32_t used = image.GetUsedLength();
    return fixed + std::string(reinterpret_cast<const char*>(&used), 4) +
           std::string(reinterpret_cast<const char*>(buffer.data()), used);
}

void TcServerInfo(benchmark::State& state)
{
    Fixture& f = F();
    // The switch belongs to the shared model, so it stays 0 for whatever runs later in the
    // process.
    f.model->m_bServerKeySignRequired = 0;
    const std::string answer = ServerInfoAnswer();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.peer->UpdateServerInfo(
            nullptr, reinterpret_cast<const za50_get_server_info_ans*>(answer.data()), DWORD(answer.size())));
    state.SetItemsProcessed(int64_t(state.iterations()));
}

} // namespace

// The captured arguments are the mode and the compression flag. The function name leads the
// reported name, as in Ours/TcPack0/ours, and the part between the slashes pairs a run with its
// reference.
BENCHMARK_CAPTURE(Ours, TcPack0/ours, 0, false);
BENCHMARK_CAPTURE(Reference, TcPack0/copy, 0, false);
BENCHMARK_CAPTURE(Ours, TcPack0z/ours, 0, true);
BENCHMARK_CAPTURE(Reference, TcPack0z/zlib, 0, true);
BENCHMARK_CAPTURE(Ours, TcPack2/ours, 2, false);
BENCHMARK_CAPTURE(Reference, TcPack2/libcrypto, 2, false);
BENCHMARK_CAPTURE(Ours, TcPack2z/ours, 2, true);
BENCHMARK_CAPTURE(Reference, TcPack2z/libcrypto, 2, true);
BENCHMARK_CAPTURE(Ours, TcPack3/ours, 3, false);
BENCHMARK_CAPTURE(Reference, TcPack3/libcrypto, 3, false);
BENCHMARK_CAPTURE(Ours, TcPack3z/ours, 3, true);
BENCHMARK_CAPTURE(Reference, TcPack3z/libcrypto, 3, true);
// Unpacking has no pair for mode 0 without zlib: there is nothing to decipher or to inflate in it.
BENCHMARK_CAPTURE(OursUnpack, TcUnpack0z/ours, 0, true);
BENCHMARK_CAPTURE(ReferenceUnpack, TcUnpack0z/zlib, 0, true);
BENCHMARK_CAPTURE(OursUnpack, TcUnpack2/ours, 2, false);
BENCHMARK_CAPTURE(ReferenceUnpack, TcUnpack2/libcrypto, 2, false);
BENCHMARK_CAPTURE(OursUnpack, TcUnpack2z/ours, 2, true);
BENCHMARK_CAPTURE(ReferenceUnpack, TcUnpack2z/libcrypto, 2, true);
BENCHMARK_CAPTURE(OursUnpack, TcUnpack3/ours, 3, false);
BENCHMARK_CAPTURE(ReferenceUnpack, TcUnpack3/libcrypto, 3, false);
BENCHMARK(TcServerInfo);
