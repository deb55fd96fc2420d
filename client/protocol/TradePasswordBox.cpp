/*
 * Seals a text into one self-contained record and opens it again through OpenSSL's EVP calls.
 * protect() and reveal() mirror each other: both take the key from processKey() and use the same
 * fixed offsets, so a change of layout or sizes has to be made in both. Failure shows in the
 * return value, an empty record or no text, and the plain working buffer is wiped before either
 * returns a result.
 */
#include "client/protocol/TradePasswordBox.h"

#include "client/protocol/TradeRequestText.h"
#include "rorezavo/randombytes.h"

#include <QtEndian>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <mutex>

namespace tradepasswordbox {
namespace {

constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
constexpr int kLengthSize = 4;

const std::array<unsigned char, kKeySize>& processKey()
{
    static std::array<unsigned char, kKeySize> key{};
    static std::once_flag drawn;
    // call_once makes threads that arrive together wait until the key is filled, so none of them
    // seals under the zeroed array.
    std::call_once(drawn, [] { clibRandomBytes(key.data(), key.size()); });
    return key;
}

// Frees the context on every way out. EVP_CIPHER_CTX_free accepts null, so a failed allocation
// needs just the c.ctx test in the callers.
struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

} // namespace

// Layout: nonce, then the sealed (length as u32 little-endian, UTF-8 bytes), then the tag.
SecretBytes protect(const QString& clear)
{
    QByteArray plain(kLengthSize, '\0');
    QByteArray utf8 = clear.toUtf8();
    qToLittleEndian<quint32>(quint32(utf8.size()), plain.data());
    plain += utf8;
    wipeBytes(utf8);

    // GCM output is as long as its input: "abc" gives 4 + 3 = 7 plain bytes and a record of 12 + 7
    // + 16 = 35.
    QByteArray out(kNonceSize + plain.size() + kTagSize, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    clibRandomBytes(bytes, kNonceSize);
    CipherContext c;
    int n = 0;
    int tail = 0;
    // The order matters: cipher, nonce length, then key and nonce; the tag exists only after the
    // final call.
    const bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
                    EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, processKey().data(), bytes) == 1 &&
                    EVP_EncryptUpdate(c.ctx, bytes + kNonceSize, &n,
                                      reinterpret_cast<const unsigned char*>(plain.constData()),
                                      int(plain.size())) == 1 &&
                    EVP_EncryptFinal_ex(c.ctx, bytes + kNonceSize + n, &tail) == 1 &&
                    EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize,
                                        bytes + kNonceSize + plain.size()) == 1;
    wipeBytes(plain);
    if (!ok)
        return SecretBytes();
    return SecretBytes(out.constData(), out.size());
}

std::optional<QString> reveal(const SecretBytes& sealed)
{
    // A 35-byte record leaves 7 here. The sealed empty text is 32 bytes and leaves 4; anything
    // shorter could not hold the length and is turned away.
    const qsizetype sealedSize = sealed.size() - kNonceSize - kTagSize;
    if (sealedSize < kLengthSize)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
    QByteArray plain(sealedSize, '\0');
    CipherContext c;
    int n = 0;
    int tail = 0;
    std::array<unsigned char, kTagSize> tag{};
    std::copy_n(bytes + kNonceSize + sealedSize, kTagSize, tag.begin());
    const bool ok =
        c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, processKey().data(), bytes) == 1 &&
        EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(plain.data()), &n, bytes + kNonceSize,
                          int(sealedSize)) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(plain.data()) + n, &tail) == 1;
    // The update call fills the buffer before the tag is checked, so nothing in it is used until
    // the final call has succeeded.
    const quint32 length = ok ? qFromLittleEndian<quint32>(plain.constData()) : 0;
    std::optional<QString> text;
    if (ok && length == quint32(sealedSize - kLengthSize))
        text = QString::fromUtf8(plain.constData() + kLengthSize, qsizetype(length));
    wipeBytes(plain);
    return text;
}

} // namespace tradepasswordbox
