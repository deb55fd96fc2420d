// The core's hashes and DES ciphers and the client's body cipher against libcrypto's EVP interface, on the same
// buffers: 64 MiB for the hashes, 16 MiB for the ciphers. libcrypto runs its generic code, not the processor's
// SHA instructions (OPENSSL_ia32cap without the SHA bit; the program sets it and starts itself again when it is
// missing), which is the fair opponent of portable C++.

#include "bench/RatioReport.h"
#include "client/wire/ProtoCipher.h"
#include "security/CDes3.h"
#include "security/TSHA.h"
#include "security/TSHA1.h"
#include "security/TSHA2.h"
#include "security/smx/Sm3.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {

// Times hash and cipher routines, each pass running over one large buffer that is reported as
// bytes per second. The EVP rows go through evpDigest and evpCipher, and the project's own rows
// through small wrappers or the helpers moduleOurs and desOurs. All of them draw input from
// data(), so both sides of a pair start from the same bytes. Ciphers work in place and therefore
// take a copy, while hashes read the shared buffer directly. Before any benchmark runs, main makes
// sure the capability mask is in the environment, replacing the process if needed.
constexpr size_t kHashBytes = 64u << 20;
// 16 MiB less 16 bytes: whole blocks of 8 and of 24 bytes.
constexpr size_t kCipherBytes = (16u << 20) - 16;

// Both buffers are built once, on the first call for either size, and live until the process ends,
// so the returned reference stays valid. Any size other than kHashBytes gets the smaller buffer.
const std::vector<unsigned char>& data(size_t size)
{
    static std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> b(kHashBytes);
        unsigned int x = 24;
        for (unsigned char& c : b) {
            // The multiplication wraps at 32 bits, and the top byte is taken because the low bits
            // of such a generator repeat quickly. From 24 the first state is 714574449, which
            // gives the byte 42.
            x = x * 1103515245u + 12345u;
            c = static_cast<unsigned char>(x >> 24);
        }
        return b;
    }();
    static std::vector<unsigned char> small(bytes.begin(), bytes.begin() + kCipherBytes);
    return size == kHashBytes ? bytes : small;
}

void setBytes(benchmark::State& state, size_t size)
{
    // Call this after the loop, when the iteration count is final. Widening both factors first
    // keeps the product out of 32-bit range.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void evpDigest(benchmark::State& state, const char* name)
{
    // Fetching the algorithm before the loop keeps the provider look-up out of the measured time.
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    const auto& bytes = data(kHashBytes);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_Digest(bytes.data(), bytes.size(), digest, &length, md, nullptr);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_free(md);
    setBytes(state, kHashBytes);
}

void evpCipher(benchmark::State& state, const char* name)
{
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Single DES lives in OpenSSL 3's legacy provider. Loading a provider explicitly stops the
    // automatic loading of the default one, which triple DES needs, so both are loaded by name.
    static OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
    benchmark::DoNotOptimize(legacy);
    benchmark::DoNotOptimize(standard);
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (!cipher) {
        state.SkipWithError("cipher not available");
        return;
    }
    // A copy, because encryption overwrites it; each pass enciphers the previous pass's output.
    std::vector<unsigned char> buffer = data(kCipherBytes);
    const unsigned char key[24] = {1, 35, 69, 103, 137, 171, 205, 239, 254, 220, 186, 152,
                                   118, 84, 50, 16, 17, 34, 51, 68, 85, 102, 119, 136};
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // The key schedule is set up once, outside the loop. ECB takes no IV, and DES-ECB uses just
    // the first 8 of the 24 key bytes.
    EVP_EncryptInit_ex2(context, cipher, key, nullptr, nullptr);
    // The buffer is a whole number of blocks, so without padding Update puts out everything and no
    // Final call is needed.
    EVP_CIPHER_CTX_set_padding(context, 0);
    for (auto _ : state) {
        int length = 0;
        EVP_EncryptUpdate(context, buffer.data(), &length, buffer.data(), int(buffer.size()));
        benchmark::DoNotOptimize(buffer.data());
    }
    EVP_CIPHER_CTX_free(context);
    EVP_CIPHER_free(cipher);
    setBytes(state, kCipherBytes);
}

void Sha1_ours(benchmark::State& state)
{
    const auto& bytes = data(kHashBytes);
    unsigned char digest[20];
    for (auto _ : state)
        benchmark::DoNotOptimize(TSHA1::DoSHA1(bytes.data(), int(bytes.size()), digest, sizeof digest));
    setBytes(state, kHashBytes);
}

// A hash module of the core, one Update and one Final a round.
void moduleOurs(benchmark::State& state, THashModule& module)
{
    const auto& bytes = data(kHashBytes);
    unsigned char digest[64];
    for (auto _ : state) {
        // The same module serves every round with no reset in between, so this relies on Final
        // leaving it ready for a new message.
        module.Update(bytes.data(), unsigned(bytes.size()));
        module.Final(digest);
        benchmark::DoNotOptimize(digest);
    }
    setBytes(state, kHashBytes);
}

void Sha1LittleEndian_ours(benchmark::State& state)
{
    TSHA sha;
    moduleOurs(state, sha);
}

void Sha256_ours(benchmark::State& state)
{
    TSHA2 sha(false);
    moduleOurs(state, sha);
}

void Sm3_ours(benchmark::State& state)
{
    const auto& bytes = data(kHashBytes);
    std::uint32_t digest[8];
    for (auto _ : state) {
        kiv::SM3_hash(bytes.data(), unsigned(bytes.size()), digest);
        benchmark::DoNotOptimize(digest);
    }
    setBytes(state, kHashBytes);
}

void desOurs(benchmark::State& state, CDes3::enumALGOMODE mode)
{
    std::vector<unsigned char> buffer = data(kCipherBytes);
    // Constructed before the loop, so that deriving the key from the pass phrase is not timed.
    CDes3 des("benchmark pass phrase", mode);
    for (auto _ : state) {
        if (!des.Encrypt(buffer.data(), int(buffer.size())))
            state.SkipWithError("not a whole number of blocks");
        benchmark::DoNotOptimize(buffer.data());
    }
    setBytes(state, kCipherBytes);
}

void Des_ours(benchmark::State& state) { desOurs(state, CDes3::ALGO_DES); }
void TripleDes_ours(benchmark::State& state) { desOurs(state, CDes3::ALGO_D3DES); }

void BodyCipher_ours(benchmark::State& state)
{
    std::vector<unsigned char> buffer = data(kCipherBytes);
    ProtoCipher cipher;
    cipher.setKey("benchmark pass phrase");
    for (auto _ : state) {
        if (!cipher.encrypt(buffer.data(), buffer.size()))
            state.SkipWithError("not a whole number of blocks");
        benchmark::DoNotOptimize(buffer.data());
    }
    setBytes(state, kCipherBytes);
}

void Sha1_evp(benchmark::State& state) { evpDigest(state, "SHA1"); }
void Sha256_evp(benchmark::State& state) { evpDigest(state, "SHA256"); }
void Sm3_evp(benchmark::State& state) { evpDigest(state, "SM3"); }
void Des_evp(benchmark::State& state) { evpCipher(state, "DES-ECB"); }
void TripleDes_evp(benchmark::State& state) { evpCipher(state, "DES-EDE3-ECB"); }

BENCHMARK(Sha1_ours)->Name("Sha1/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Sha1_evp)->Name("Sha1/EVP")->Unit(benchmark::kMillisecond);
BENCHMARK(Sha1LittleEndian_ours)->Name("Sha1LittleEndian/ours")->Unit(benchmark::kMillisecond);
// The EVP SHA-1 run is registered again under this name, so that the little-endian variant has an
// opponent in its own group.
BENCHMARK(Sha1_evp)->Name("Sha1LittleEndian/EVP")->Unit(benchmark::kMillisecond);
BENCHMARK(Sha256_ours)->Name("Sha256/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Sha256_evp)->Name("Sha256/EVP")->Unit(benchmark::kMillisecond);
BENCHMARK(Sm3_ours)->Name("Sm3/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Sm3_evp)->Name("Sm3/EVP")->Unit(benchmark::kMillisecond);
BENCHMARK(Des_ours)->Name("Des/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Des_evp)->Name("Des/EVP")->Unit(benchmark::kMillisecond);
BENCHMARK(TripleDes_ours)->Name("TripleDes/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(TripleDes_evp)->Name("TripleDes/EVP")->Unit(benchmark::kMillisecond);
BENCHMARK(BodyCipher_ours)->Name("BodyCipher/ours")->Unit(benchmark::kMillisecond);
// The body cipher is measured against EVP's triple DES, hence the second registration.
BENCHMARK(TripleDes_evp)->Name("BodyCipher/EVP")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // libcrypto reads the capability mask once, when it is loaded, so the mask needs a fresh start.
    if (!std::getenv("OPENSSL_ia32cap")) {
        // The colon leaves the first capability word alone, and the tilde clears the given bits in
        // the next one. A value already in the environment is kept as it is.
        setenv("OPENSSL_ia32cap", ":~0x20000000", 1);
        // On success this does not return: the program starts over with the same arguments, finds
        // the variable set and goes straight to the benchmarks. On failure the run continues here
        // with the mask not applied.
        execv("/proc/self/exe", argv);
        std::perror("restarting with OPENSSL_ia32cap");
    }
    return runWithRatios(argc, argv);
}
