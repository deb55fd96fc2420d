// The bridge's Base64 pair against OpenSSL's block encoder and decoder, and its UTF-8 to GBK conversion against a
// bare iconv call, on 1 KiB and 1 MiB.

#include "util/Base64Codec.h"
#include "util/BridgeText.h"

#include <openssl/evp.h>

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>
#include <vector>

namespace {

// Times Base64 encoding, Base64 decoding and UTF-8 to GBK conversion, each beside a library
// routine given the same input. Raw bytes feed the encoders, the same bytes passed through
// base64Encode feed both decoders, and a repeated mixed phrase feeds the converters. Inputs depend
// on the size alone and are built before the timed loops, while the library side's output buffers
// are made inside them.
std::string Bytes(size_t size)
{
    std::string data(size, '\0');
    // The multiplier is odd, so the low byte takes all 256 values before the pattern repeats: 7,
    // 138, 13 and so on, zero included.
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>(i * 131 + 7);
    return data;
}

// Mixed ASCII and Chinese UTF-8 text of about the size.
std::string Utf8Text(size_t size)
{
    std::string text;
    // Only whole phrases are added, so no character is cut in half; at 40 bytes a phrase, a
    // request for 1,024 gives 1,040.
    while (text.size() < size)
        text += "深圳A股 000001 平安银行 up 1.25% ";
    return text;
}

std::string Encoded(size_t size)
{
    const std::string data = Bytes(size);
    return base64Encode(reinterpret_cast<const unsigned char*>(data.data()), static_cast<uint32_t>(data.size())).get();
}

void Encode_ours(benchmark::State& state)
{
    const std::string data = Bytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            base64Encode(reinterpret_cast<const unsigned char*>(data.data()), static_cast<uint32_t>(data.size())));
}

void Encode_openssl(benchmark::State& state)
{
    const std::string data = Bytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // The same work as ours: a fresh output area each time.
        std::vector<unsigned char> out(4 * (data.size() / 3 + 1) + 1);
        // Each group of up to 3 bytes becomes 4 characters, and a NUL follows: 1,024 bytes make
        // 342 groups, so 1,368 characters plus the NUL exactly fill the 1,369 bytes.
        benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                                 static_cast<int>(data.size())));
    }
}

void Decode_ours(benchmark::State& state)
{
    const std::string text = Encoded(static_cast<size_t>(state.range(0)));
    uint32_t length = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(base64Decode(text.c_str(), &length));
}

void Decode_openssl(benchmark::State& state)
{
    const std::string text = Encoded(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // EVP_DecodeBlock writes 3 bytes per 4 characters and leaves padding in as zero bytes, so
        // 1,368 characters yield 1,026 bytes, not 1,024.
        std::vector<unsigned char> out(text.size() / 4 * 3 + 1);
        benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                                 static_cast<int>(text.size())));
    }
}

void Gbk_ours(benchmark::State& state)
{
    const std::string text = Utf8Text(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(strUtf8ToGBK(text.c_str()));
}

void Gbk_iconv(benchmark::State& state)
{
    const std::string text = Utf8Text(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        iconv_t cd = iconv_open("GBK", "UTF-8");
        std::string out(text.size() * 4, '\0');
        // iconv advances both pointers and lowers both counts, so all four are set again each
        // round.
        char* in = const_cast<char*>(text.data());
        size_t inLeft = text.size();
        char* dst = out.data();
        size_t outLeft = out.size();
        iconv(cd, &in, &inLeft, &dst, &outLeft);
        iconv_close(cd);
        benchmark::DoNotOptimize(out);
    }
}

} // namespace

BENCHMARK(Encode_ours)->Name("Base64Encode/ours")->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(Encode_openssl)->Name("Base64Encode/EVP_EncodeBlock")->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(Decode_ours)->Name("Base64Decode/ours")->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(Decode_openssl)->Name("Base64Decode/EVP_DecodeBlock")->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(Gbk_ours)->Name("Utf8ToGbk/ours")->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(Gbk_iconv)->Name("Utf8ToGbk/iconv")->Arg(1 << 10)->Arg(1 << 20);
