// The type-0 buffer operations of the public-key layer over type-0 RSA, with a fixed 512-bit key pair made once,
// a public record taken from the input (the server's key arrives from outside) and the private record damaged.
//
// Buffers from the input are deciphered with either key; data from the input is enciphered and deciphered again.
// What must hold: no operation writes past the capacity it is given; a refused operation leaves the buffer as it
// was; a result is never longer than the buffer's data; what one key enciphers, the other deciphers to the same
// bytes.

#include "security/TPKI.h"
#include "security/TRsa1.h"

#include "CoreFuzz.h"
#include "FixedKeys.h"

#include <vector>

namespace {

fuzz::Type0Keys g_keys;

using Bytes = std::vector<unsigned char>;
using Operation = int (*)(int, unsigned char*, int, int, const void*);

int publicBuf(int nType, unsigned char* lpBuffer, int nLength, int nCapacity, const void* pKey)
{
    return TPKI::PublicBuf(nType, lpBuffer, nLength, nCapacity, static_cast<const tagPUBLICKEY*>(pKey));
}
int publicBuf2(int nType, unsigned char* lpBuffer, int nLength, int nCapacity, const void* pKey)
{
    return TPKI::PublicBuf2(nType, lpBuffer, nLength, nCapacity, static_cast<const tagPUBLICKEY*>(pKey));
}
int privateBuf(int nType, unsigned char* lpBuffer, int nLength, int nCapacity, const void* pKey)
{
    return TPKI::PrivateBuf(nType, lpBuffer, nLength, nCapacity, static_cast<const tagPRIVATEKEY*>(pKey));
}
int privateBuf2(int nType, unsigned char* lpBuffer, int nLength, int nCapacity, const void* pKey)
{
    return TPKI::PrivateBuf2(nType, lpBuffer, nLength, nCapacity, static_cast<const tagPRIVATEKEY*>(pKey));
}

// Runs an operation on the data in a buffer of exactly nCapacity bytes. A refusal leaves every byte as it was; a
// result is the length of what the buffer now holds.
int run(Operation op, const void* pKey, const Bytes& data, int nCapacity, Bytes& buffer)
{
    buffer.assign(static_cast<size_t>(nCapacity), 0xA5);
    std::copy(data.begin(), data.begin() + std::min<size_t>(data.size(), buffer.size()), buffer.begin());
    const Bytes before = buffer;
    const int n = op(PKITYPE_RSA, buffer.data(), static_cast<int>(data.size()), nCapacity, pKey);
    FUZZ_CHECK(n >= -1 && n <= nCapacity);
    if (n < 0)
        FUZZ_CHECK(buffer == before);
    return n;
}

// Deciphering: a result is the plain length the buffer's tail announces, never more than the data.
void decipher(Operation op, const void* pKey, const Bytes& data, int nExtra)
{
    Bytes buffer;
    const int n = run(op, pKey, data, static_cast<int>(data.size()) + nExtra, buffer);
    FUZZ_CHECK(n <= static_cast<int>(data.size()));
    if (n >= 0) {
        const size_t tail = data.size() - 4;
        const int announced = data[tail] | data[tail + 1] << 8 | data[tail + 2] << 16 | data[tail + 3] << 24;
        FUZZ_CHECK(n == announced);
    }
}

// Enciphering with one key and deciphering with the other gives the data back; a block that is not below the
// modulus refuses the whole operation.
void roundTrip(Operation encipher, const void* pEncipherKey, Operation decipher, const void* pDecipherKey,
               const Bytes& data)
{
    const int nNeeded = TPKI::CalcOpMaxNeedLen(PKITYPE_RSA, pEncipherKey, true, static_cast<int>(data.size()));
    Bytes buffer;
    // Too small a buffer is refused.
    if (nNeeded > 0)
        FUZZ_CHECK(run(encipher, pEncipherKey, data, nNeeded - 1, buffer) == -1);
    const int n = run(encipher, pEncipherKey, data, std::max(nNeeded, 1), buffer);
    if (n < 0)
        return;
    FUZZ_CHECK(n == nNeeded);
    const Bytes cipher(buffer.begin(), buffer.begin() + n);
    const int m = run(decipher, pDecipherKey, cipher, n, buffer);
    FUZZ_CHECK(m == static_cast<int>(data.size()));
    FUZZ_CHECK(std::equal(data.begin(), data.end(), buffer.begin()));
}

// A public record from the input: whatever its size field and numbers, the operations stay within their buffers.
void outsideKey(fuzz::Input& in)
{
    tagPUBLICKEY key{};
    for (size_t i = 0; i < sizeof(R_RSA_PUBLIC_KEY); ++i)
        key.cbData[i] = in.byte();
    const int nExtra = in.byte() % 16;
    const Bytes data(in.rest(), in.rest() + std::min<size_t>(in.restSize(), 512));
    const int k = TPKI::CalcRSA1BlockLen(&key, true);
    FUZZ_CHECK(k >= 0 && k <= 128);
    const int nNeeded = TPKI::CalcOpMaxNeedLen(PKITYPE_RSA, &key, true, static_cast<int>(data.size()));
    FUZZ_CHECK((k == 0) == (nNeeded == -1));
    Bytes buffer;
    const int n = run(publicBuf, &key, data, std::max(nNeeded, static_cast<int>(data.size())) + nExtra, buffer);
    FUZZ_CHECK(n == -1 || n == nNeeded);
    decipher(publicBuf2, &key, data, nExtra);

    // One block straight through the record.
    R_RSA_PUBLIC_KEY record;
    std::memcpy(&record, key.cbData, sizeof record);
    unsigned char out[128];
    unsigned int nOut = 0;
    if (TRsa1::R_RSAPublicBlock(out, &nOut, data.data(), static_cast<unsigned int>(data.size()), &record) == 0)
        FUZZ_CHECK(static_cast<int>(nOut) == k);
}

// The fixed private record with bytes changed where the input says (a damaged key file): the private operations
// refuse or give a result, within their buffers either way.
void damagedPrivateKey(fuzz::Input& in)
{
    tagPRIVATEKEY key = g_keys.priv;
    for (int count = in.byte() % 8; count > 0; --count) {
        const size_t at = (in.byte() | in.byte() << 8) % sizeof(R_RSA_PRIVATE_KEY);
        key.cbData[at] = in.byte();
    }
    const int nExtra = in.byte() % 16;
    const Bytes data(in.rest(), in.rest() + std::min<size_t>(in.restSize(), 512));
    if (data.size() >= 4)
        decipher(privateBuf, &key, data, nExtra);
    const int nNeeded = TPKI::CalcOpMaxNeedLen(PKITYPE_RSA, &key, false, static_cast<int>(data.size()));
    Bytes buffer;
    const int n = run(privateBuf2, &key, data, std::max(nNeeded, static_cast<int>(data.size())) + nExtra, buffer);
    FUZZ_CHECK(n == -1 || n == nNeeded);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_keys = fuzz::makeType0Keys();
    if (!TPKI::VerifyKeyPair(PKITYPE_RSA, &g_keys.pub, &g_keys.priv))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const int mode = in.byte() % 5;
    const int nExtra = in.byte() % 16;
    const Bytes rest(in.rest(), in.rest() + std::min<size_t>(in.restSize(), 1024));
    switch (mode) {
    case 0:
        // Received buffers, deciphered with the private key and with the public key.
        if (rest.size() >= 4) {
            decipher(privateBuf, &g_keys.priv, rest, nExtra);
            decipher(publicBuf2, &g_keys.pub, rest, nExtra);
        }
        break;
    case 1:
        roundTrip(publicBuf, &g_keys.pub, privateBuf, &g_keys.priv, rest);
        break;
    case 2:
        roundTrip(privateBuf2, &g_keys.priv, publicBuf2, &g_keys.pub, rest);
        break;
    case 3:
        outsideKey(in);
        break;
    default:
        damagedPrivateKey(in);
        break;
    }
    return 0;
}
