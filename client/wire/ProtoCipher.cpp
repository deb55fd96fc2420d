/*
 * Turns a text into a 24-byte key and runs buffers in place through a three-stage DES transform
 * under it. Setting a key passes the text through that same transform, and encrypt and decrypt
 * build their schedules from the stored key on each call, so a new key counts from the next call.
 * The free functions forward to one shared instance, so a key set there changes for all its
 * callers.
 */
#include "client/wire/ProtoCipher.h"

#include "security/ByteOrder.h"
#include "security/Des.h"

#include <cstring>

namespace {

using security::DesMode;
using security::DesSchedule;

// Starting value of the key crunching.
constexpr ProtoCipher::Key kCrunchStart = {0x70, 0x35, 0x26, 0x15, 0x32, 0xDC, 0xDA, 0xCD, 0xBD, 0xBA, 0xCD, 0x53,
                                           0x42, 0x97, 0x00, 0x05, 0x65, 0xDD, 0xDE, 0xCE, 0x29, 0x79, 0x01, 0x45};

struct Schedules {
    DesSchedule a;
    DesSchedule b;
    DesSchedule c;
};

// Deciphering runs the stages in the opposite order with inverse schedules; since the half exchanges undo
// themselves, one block transform serves both directions.
Schedules makeSchedules(const ProtoCipher::Key& key, DesMode mode)
{
    const std::uint8_t* k = key.data();
    if (mode == DesMode::Encrypt) {
        return {security::desSchedule(k, DesMode::Encrypt), security::desSchedule(k + 8, DesMode::Decrypt),
                security::desSchedule(k + 16, DesMode::Encrypt)};
    }
    // Undoes the last stage first: k+16, k+8, k, each in the direction opposite to the one it had
    // above.
    return {security::desSchedule(k + 16, DesMode::Decrypt), security::desSchedule(k + 8, DesMode::Encrypt),
            security::desSchedule(k, DesMode::Decrypt)};
}

void block24(std::uint8_t* block, const Schedules& s)
{
    std::uint32_t w[6];
    for (int i = 0; i < 6; ++i) {
        w[i] = security::readBe32(block + 4 * i);
    }
    auto stage = [&w](const DesSchedule& schedule) {
        security::desBlock(w[0], w[1], schedule);
        security::desBlock(w[2], w[3], schedule);
        security::desBlock(w[4], w[5], schedule);
    };
    // Words 0 1 2 3 4 5 become 0 2 1 4 3 5. Without this the three DES blocks would never mix;
    // with it a change in the first can reach the third by the last stage.
    auto exchange = [&w] {
        std::swap(w[1], w[2]);
        std::swap(w[3], w[4]);
    };
    stage(s.a);
    exchange();
    stage(s.b);
    exchange();
    stage(s.c);
    for (int i = 0; i < 6; ++i) {
        security::writeBe32(block + 4 * i, w[i]);
    }
}

bool run(const ProtoCipher::Key& key, DesMode mode, std::uint8_t* buffer, std::size_t length)
{
    // 48 bytes run as two blocks, 50 are refused before any is touched, and 0 succeeds even with a
    // null buffer.
    if (length % ProtoCipher::kBlockSize != 0 || (length > 0 && buffer == nullptr)) {
        return false;
    }
    const Schedules schedules = makeSchedules(key, mode);
    for (std::size_t offset = 0; offset < length; offset += ProtoCipher::kBlockSize) {
        block24(buffer + offset, schedules);
    }
    return true;
}

} // namespace

ProtoCipher::~ProtoCipher()
{
    explicit_bzero(m_key.data(), m_key.size());
}

void ProtoCipher::setKey(const char* text)
{
    const std::size_t length = text == nullptr ? 0 : std::strlen(text);
    setKey(QByteArray(text, static_cast<qsizetype>(length)));
}

void ProtoCipher::setKey(const QByteArray& text)
{
    const qsizetype end = text.indexOf('\0');
    QByteArray scratch = end < 0 ? text : text.left(end);
    // The loop below zeroes each character it has used; that must hit a private copy, not bytes
    // implicitly shared with the caller.
    scratch.detach();
    auto* chars = reinterpret_cast<std::uint8_t*>(scratch.data());
    const auto count = static_cast<std::size_t>(scratch.size());

    const Schedules schedules = makeSchedules(kCrunchStart, DesMode::Encrypt);
    Key h = kCrunchStart;
    std::size_t used = 0;
    // Runs at least once, so an empty or null text still gives a key, the starting value
    // enciphered once. A text of 30 characters takes two rounds: 24 are XORed in, then the last 6
    // into the first six bytes of the first round's result.
    do {
        for (std::size_t i = 0; i < kBlockSize && used < count; ++i, ++used) {
            h[i] ^= static_cast<std::uint8_t>(chars[used] & 0x7F);
            chars[used] = 0;
        }
        block24(h.data(), schedules);
    } while (used < count);
    m_key = h;
    explicit_bzero(h.data(), h.size());
}

bool ProtoCipher::encrypt(std::uint8_t* buffer, std::size_t length) const
{
    return run(m_key, DesMode::Encrypt, buffer, length);
}

bool ProtoCipher::decrypt(std::uint8_t* buffer, std::size_t length) const
{
    return run(m_key, DesMode::Decrypt, buffer, length);
}

bool ProtoCipher::encrypt(QByteArray& buffer) const
{
    // The non-const data() detaches, so other copies sharing these bytes keep their content.
    return encrypt(reinterpret_cast<std::uint8_t*>(buffer.data()), static_cast<std::size_t>(buffer.size()));
}

bool ProtoCipher::decrypt(QByteArray& buffer) const
{
    return decrypt(reinterpret_cast<std::uint8_t*>(buffer.data()), static_cast<std::size_t>(buffer.size()));
}

ProtoCipher& processProtoCipher()
{
    static ProtoCipher cipher;
    return cipher;
}

void protoCipherSetKey(const char* text)
{
    processProtoCipher().setKey(text);
}

bool protoCipherEncrypt(std::uint8_t* buffer, std::size_t length)
{
    return processProtoCipher().encrypt(buffer, length);
}

bool protoCipherDecrypt(std::uint8_t* buffer, std::size_t length)
{
    return processProtoCipher().decrypt(buffer, length);
}
