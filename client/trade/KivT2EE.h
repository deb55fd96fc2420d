#pragma once
// The key arithmetic of the trade session-key exchange over the public-key layer's type-0 keys (raw RSA blocks):
// a fresh client key pair wrapped with the server's public key on the way out, the session key unwrapped with the
// client's private key on the way back. Keys travel as their 260-byte public records, Base64 and URL-encoded.
//
// The server's record and the client's key pair are process-wide (one exchange runs at a time, on the main
// thread); every exchange replaces them. The private record is wiped when it is replaced.

#include <QByteArray>
#include <QString>

#include "security/TPKI.h"

#include <optional>

class KivT2EE {
public:
    // Size of a type-0 public record as it travels.
    static constexpr int kPublicRecordSize = 260;

    // n: the key size the server asks for (128, 256, 512, 768 or 1024 bits, any other number 512; sizes below the
    // public-key layer's minimum take that minimum). pubkey: the server's record, Base64 and URL-encoded. Answers
    // the client's public record, Base64-encoded, wrapped with the server's key, Base64 and URL-encoded; nothing
    // when the server's record does not decode to 260 bytes, holds no usable modulus of at most 1024 bits, or a
    // step of the key arithmetic fails.
    std::optional<QString> GetSecrityKey(qint32 n, const QString& pubkey);
    // The session key text unwrapped from the server's answer (Base64 and URL-encoded); nothing when it does not
    // decode or unwrap, or unwraps to nothing.
    std::optional<QString> GetDeskey(const QString& key);

    // The records of the last exchange (for the peer's and the tests' checks).
    static QByteArray clientPublicRecord();
    static QByteArray serverPublicRecord();

    // URL-encoded Base64 of the bytes, and back (nothing when the text does not decode within the limit).
    static QString encodeKeyText(const QByteArray& bytes);
    static std::optional<QByteArray> decodeKeyText(const QString& text, int limit = 1023);
    // Wraps the bytes with a public record (raw type-0 blocks and the plain length), or unwraps them with a
    // private record of the public-key layer; nothing on failure.
    static std::optional<QByteArray> wrap(const QByteArray& plain, const QByteArray& publicRecord);
    static std::optional<QByteArray> unwrap(const QByteArray& wrapped, const tagPRIVATEKEY& privateRecord);
    // The modulus size a public record states; 0 for a record that is not 260 bytes.
    static quint32 recordBits(const QByteArray& publicRecord);
    // The public-key layer's size for a requested one.
    static int keyBitsFor(qint32 n);
};
