// SM2 decryption with a fixed key pair on each curve of the SM2 index, made once: ciphertexts from the input, and
// ciphertexts of the input's data changed in one byte. The signed messages of SM2 keys, which the public key opens,
// come along, and so does the public-key layer's path to both.
//
// What must hold: decryption writes no more than the capacity it is given and nothing at all when it fails; what
// the public key enciphers, the private key deciphers to the same bytes, and a ciphertext changed anywhere does not
// decipher; a signed message opens to its data and, changed, opens to no other data.

#include "security/TPKI.h"
#include "security/smx/kiv_sm2.h"

#include "CoreFuzz.h"
#include "FixedKeys.h"

#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

fuzz::Sm2Keys g_keys[5];

using Operation = int (*)(unsigned char*, int*, const unsigned char*, int, const unsigned char*, int);

// Runs one of the blob operations into an output of exactly nCapacity bytes (a real one, of a byte, for a
// capacity of 0: a null output is refused); a failure writes nothing.
int run(Operation op, const Bytes& key, const Bytes& input, int nCapacity, Bytes& output)
{
    output.assign(static_cast<size_t>(std::max(nCapacity, 1)), 0x5A);
    const Bytes before = output;
    int n = nCapacity;
    const int rc = op(output.data(), &n, input.data(), static_cast<int>(input.size()), key.data(),
                      static_cast<int>(key.size()));
    if (rc != 0) {
        FUZZ_CHECK(rc == 1 && output == before);
        return -1;
    }
    FUZZ_CHECK(n >= 0 && n <= nCapacity);
    output.resize(static_cast<size_t>(n));
    return n;
}

// The capacity the input asks for, around the one the operation needs.
int capacityNear(int nNeeded, unsigned char choice)
{
    return std::max(0, nNeeded + static_cast<int>(choice % 8) - 4);
}

void decryptAsGiven(const fuzz::Sm2Keys& keys, const Bytes& cipher, unsigned char choice)
{
    int nCipherLen = 0;
    kiv_sm2_get_enc_len(keys.pub.data(), &nCipherLen, 0); // the ciphertext of nothing: the overhead
    const int nPlain = static_cast<int>(cipher.size()) - nCipherLen;
    Bytes plain;
    const int n = run(kiv_sm2_private_decrypt, keys.priv, cipher, capacityNear(std::max(nPlain, 0), choice), plain);
    FUZZ_CHECK(n == -1 || n == nPlain);

    // The public-key layer takes the key record and works in the caller's buffer.
    tagPRIVATEKEY record{};
    std::copy(keys.priv.begin(), keys.priv.end(), record.cbData);
    Bytes buffer = cipher;
    buffer.resize(cipher.size() + choice % 4);
    const Bytes before = buffer;
    const int m = TPKI::PrivateBuf(PKITYPE_SM2, buffer.data(), static_cast<int>(cipher.size()),
                                   static_cast<int>(buffer.size()), &record);
    FUZZ_CHECK(m == -1 || m == nPlain);
    if (m < 0)
        FUZZ_CHECK(buffer == before);
}

void roundTrip(const fuzz::Sm2Keys& keys, const Bytes& data, size_t nAt, unsigned char nFlip)
{
    int nNeeded = 0;
    FUZZ_CHECK(kiv_sm2_get_enc_len(keys.pub.data(), &nNeeded, static_cast<int>(data.size())) == 0);
    Bytes cipher;
    FUZZ_CHECK(run(kiv_sm2_public_encrypt, keys.pub, data, nNeeded, cipher) == nNeeded);
    Bytes plain;
    FUZZ_CHECK(run(kiv_sm2_private_decrypt, keys.priv, cipher, static_cast<int>(data.size()), plain) ==
               static_cast<int>(data.size()));
    FUZZ_CHECK(plain == data);
    if (!data.empty())
        FUZZ_CHECK(run(kiv_sm2_private_decrypt, keys.priv, cipher, static_cast<int>(data.size()) - 1, plain) == -1);
    if (nFlip) {
        cipher[nAt % cipher.size()] ^= nFlip;
        FUZZ_CHECK(run(kiv_sm2_private_decrypt, keys.priv, cipher, static_cast<int>(data.size()), plain) == -1);
    }
}

// Signed messages: the data in clear and a signature of each chunk.
void signedMessage(const fuzz::Sm2Keys& keys, const Bytes& data, size_t nAt, unsigned char nFlip, bool bGiven)
{
    Bytes opened;
    if (bGiven) {
        // As received.
        const int n = run(kiv_sm2_public_decrypt, keys.pub, data, static_cast<int>(data.size()), opened);
        FUZZ_CHECK(n == -1 || n + 4 <= static_cast<int>(data.size()));
        return;
    }
    int nNeeded = 0;
    FUZZ_CHECK(kiv_sm2_get_enc_len(keys.priv.data(), &nNeeded, static_cast<int>(data.size())) == 0);
    Bytes message;
    const int n = run(kiv_sm2_private_encrypt, keys.priv, data, nNeeded, message);
    FUZZ_CHECK(n > 0);
    FUZZ_CHECK(run(kiv_sm2_public_decrypt, keys.pub, message, static_cast<int>(data.size()), opened) ==
               static_cast<int>(data.size()));
    FUZZ_CHECK(opened == data);
    if (nFlip) {
        // A change in the data or a signature is refused. A smaller length in front opens the data's start only:
        // the chunks are signed one by one, and a length of 0 leaves nothing to check.
        // On curve 4 (sm2f2m257v2) the order has 255 bits and ECDSA keeps the first 255 bits of a 32-byte chunk:
        // the lowest bit of a full chunk's last byte is not covered by its signature.
        const size_t at = nAt % message.size();
        message[at] ^= nFlip;
        const int m = run(kiv_sm2_public_decrypt, keys.pub, message, static_cast<int>(message.size()), opened);
        const bool uncovered = keys.priv[0] == 4 && nFlip == 1 && at >= 4 && at - 4 < data.size() / 32 * 32 &&
                               (at - 4) % 32 == 31;
        Bytes changed = data;
        if (uncovered)
            changed[at - 4] ^= nFlip;
        FUZZ_CHECK(m == -1 || (uncovered && opened == changed) ||
                   (at < 4 && m < static_cast<int>(data.size()) &&
                    std::equal(opened.begin(), opened.end(), data.begin())));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    for (int i = 0; i < 5; ++i) {
        g_keys[i] = fuzz::makeSm2Keys(i);
        if (g_keys[i].pub.empty())
            std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const unsigned selector = in.byte();
    const fuzz::Sm2Keys& keys = g_keys[(selector >> 2) % 5];
    const unsigned char choice = in.byte();
    const size_t nAt = in.byte() | in.byte() << 8;
    const unsigned char nFlip = in.byte();
    const Bytes rest(in.rest(), in.rest() + std::min<size_t>(in.restSize(), 2048));
    switch (selector % 4) {
    case 0:
        decryptAsGiven(keys, rest, choice);
        break;
    case 1:
        roundTrip(keys, Bytes(rest.begin(), rest.begin() + std::min<size_t>(rest.size(), 256)), nAt, nFlip);
        break;
    case 2:
        signedMessage(keys, rest, nAt, nFlip, true);
        break;
    default:
        signedMessage(keys, Bytes(rest.begin(), rest.begin() + std::min<size_t>(rest.size(), 256)), nAt, nFlip,
                      false);
        break;
    }
    return 0;
}
