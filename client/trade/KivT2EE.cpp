/*
 * Carries out both halves of a session-key exchange, which must run in order. GetSecrityKey
 * decodes and checks the server's record, puts it and a fresh client pair in the shared store,
 * then sends the client's public record through Base64, wrap and encodeKeyText. GetDeskey reverses
 * the last two steps on the reply with decodeKeyText and unwrap, using the private key that the
 * first half left in the store. A second GetSecrityKey call before the reply arrives replaces that
 * key, so the earlier reply no longer unwraps to its text.
 */
#include "client/trade/KivT2EE.h"

#include "rorezavo/textcodec.h"
#include "security/PkiSettings.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <string.h> // explicit_bzero

namespace {

struct KeyStore {
    tagPUBLICKEY server{};
    tagPUBLICKEY clientPublic{};
    tagPRIVATEKEY clientPrivate{};
    // explicit_bzero is used because a plain memset on an object about to die may be optimised
    // away.
    ~KeyStore() { explicit_bzero(&clientPrivate, sizeof clientPrivate); }
};

KeyStore& store()
{
    static KeyStore keys;
    return keys;
}

constexpr int kWorkArea = 1024;

void wipe(QByteArray& bytes)
{
    // Calling data() on a shared array would detach it and zero only the new copy, so shared bytes
    // are just released.
    if (!bytes.isEmpty() && bytes.isDetached())
        explicit_bzero(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

} // namespace

int KivT2EE::keyBitsFor(qint32 n)
{
    static constexpr qint32 sizes[] = {128, 256, 512, 768, 1024};
    // A size outside the list falls back to 512, then the layer's minimum applies: with a minimum
    // of 512, 128 gives 512 and 1024 stays 1024.
    const int bits = std::find(std::begin(sizes), std::end(sizes), n) != std::end(sizes) ? n : 512;
    return std::max(bits, int(GetPkiSettings().nType0MinBits));
}

quint32 KivT2EE::recordBits(const QByteArray& publicRecord)
{
    // The first four bytes hold the size, low byte first: 00 04 00 00 reads as 1024.
    return publicRecord.size() == kPublicRecordSize ? qFromLittleEndian<quint32>(publicRecord.constData()) : 0;
}

QString KivT2EE::encodeKeyText(const QByteArray& bytes)
{
    QByteArray base64(bytes.size() * 4 / 3 + 8, '\0');
    const int length = Base64Encode(bytes.constData(), int(bytes.size()), base64.data(), int(base64.size()));
    if (length <= 0)
        return QString();
    // URL encoding turns a character into at most three (%XX), plus one byte for the terminator.
    QByteArray encoded(length * 3 + 1, '\0');
    const int encodedLength = UrlEncode(base64.constData(), encoded.data(), long(encoded.size()));
    return encodedLength < 0 ? QString() : QString::fromLatin1(encoded.constData(), encodedLength);
}

std::optional<QByteArray> KivT2EE::decodeKeyText(const QString& text, int limit)
{
    const QByteArray latin = text.toLatin1();
    QByteArray decoded(kWorkArea, '\0');
    // An escape spends three characters on one byte, so text of 3072 characters or more is refused
    // before decoding.
    if (latin.size() >= kWorkArea * 3 || UrlDecode(latin.constData(), decoded.data(), int(decoded.size())) < 0)
        return std::nullopt;
    QByteArray bytes(limit + 1, '\0');
    const int length =
        Base64DecodeBinary(decoded.constData(), reinterpret_cast<unsigned char*>(bytes.data()), int(bytes.size()));
    if (length <= 0)
        return std::nullopt;
    bytes.truncate(length);
    return bytes;
}

std::optional<QByteArray> KivT2EE::wrap(const QByteArray& plain, const QByteArray& publicRecord)
{
    const quint32 bits = recordBits(publicRecord);
    // A non-zero size also proves the record is exactly 260 bytes, which the copy into key relies
    // on.
    if (bits == 0 || bits > 1024 || plain.isEmpty())
        return std::nullopt;
    tagPUBLICKEY key{};
    std::memcpy(key.cbData, publicRecord.constData(), kPublicRecordSize);
    // The layer works in place and its output can be longer than the input, so the buffer has the
    // full work area.
    QByteArray buffer(kWorkArea, '\0');
    std::memcpy(buffer.data(), plain.constData(), size_t(std::min<qsizetype>(plain.size(), kWorkArea)));
    const int length = TPKI::PublicBuf(PKITYPE_RSA, reinterpret_cast<unsigned char*>(buffer.data()),
                                       int(plain.size()), int(buffer.size()), &key);
    if (length <= 0)
        return std::nullopt;
    buffer.truncate(length);
    return buffer;
}

std::optional<QByteArray> KivT2EE::unwrap(const QByteArray& wrapped, const tagPRIVATEKEY& privateRecord)
{
    if (wrapped.isEmpty() || wrapped.size() > kWorkArea)
        return std::nullopt;
    QByteArray buffer(kWorkArea, '\0');
    std::memcpy(buffer.data(), wrapped.constData(), size_t(wrapped.size()));
    const int length = TPKI::PrivateBuf(PKITYPE_RSA, reinterpret_cast<unsigned char*>(buffer.data()),
                                        int(wrapped.size()), int(buffer.size()), &privateRecord);
    if (length <= 0) {
        // A failed call may leave partly deciphered bytes behind.
        wipe(buffer);
        return std::nullopt;
    }
    buffer.truncate(length);
    return buffer;
}

std::optional<QString> KivT2EE::GetSecrityKey(qint32 n, const QString& pubkey)
{
    const std::optional<QByteArray> server = decodeKeyText(pubkey, kPublicRecordSize);
    if (!server || server->size() != kPublicRecordSize)
        return std::nullopt;
    const quint32 bits = recordBits(*server);
    if (bits < 16 || bits > 1024)
        return std::nullopt;
    KeyStore& keys = store();
    keys.server = tagPUBLICKEY{};
    std::memcpy(keys.server.cbData, server->constData(), kPublicRecordSize);

    tagPUBLICKEY clientPublic{};
    tagPRIVATEKEY clientPrivate{};
    // The pair is made in locals, so a failed generation leaves the stored client pair matching.
    if (TPKI::GenerateKeys(&clientPublic, &clientPrivate, PKITYPE_RSA, keyBitsFor(n), 0) != 0) {
        explicit_bzero(&clientPrivate, sizeof clientPrivate);
        return std::nullopt;
    }
    keys.clientPublic = clientPublic;
    explicit_bzero(&keys.clientPrivate, sizeof keys.clientPrivate);
    keys.clientPrivate = clientPrivate;
    explicit_bzero(&clientPrivate, sizeof clientPrivate);

    // The client's record travels as its Base64 text, which is what gets wrapped.
    char base64[400] = {};
    // 260 bytes make 87 groups of four, 348 characters, which fit in the 400.
    const int length = Base64Encode(keys.clientPublic.cbData, kPublicRecordSize, base64, int(sizeof base64));
    if (length <= 0)
        return std::nullopt;
    const std::optional<QByteArray> wrapped = wrap(QByteArray(base64, length), *server);
    if (!wrapped)
        return std::nullopt;
    const QString text = encodeKeyText(*wrapped);
    if (text.isEmpty() || text.size() > 1023)
        return std::nullopt;
    return text;
}

std::optional<QString> KivT2EE::GetDeskey(const QString& key)
{
    const std::optional<QByteArray> wrapped = decodeKeyText(key);
    if (!wrapped)
        return std::nullopt;
    KeyStore& keys = store();
    std::optional<QByteArray> plain = unwrap(*wrapped, keys.clientPrivate);
    if (!plain)
        return std::nullopt;
    // The key text ends at its first zero byte.
    const qsizetype zero = plain->indexOf('\0');
    QString text = QString::fromLatin1(zero < 0 ? *plain : plain->left(zero));
    // The temporary that could share these bytes is gone by now, so wipe finds them detached and
    // zeroes them.
    wipe(*plain);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QByteArray KivT2EE::clientPublicRecord()
{
    // Before the first exchange this is 260 zero bytes; the result is a copy that later exchanges
    // don't change.
    return QByteArray(reinterpret_cast<const char*>(store().clientPublic.cbData), kPublicRecordSize);
}

QByteArray KivT2EE::serverPublicRecord()
{
    return QByteArray(reinterpret_cast<const char*>(store().server.cbData), kPublicRecordSize);
}
