#pragma once
// The trade-body cipher: DES on 24-byte blocks (three DES blocks side by side, three stages, with 32-bit halves
// exchanged between neighbouring blocks after the first and the second stage) under a 24-byte key crunched from
// a text. It enciphers trade request texts and deciphers trade replies, and protects the trade passwords kept in
// memory. One instance serves the whole process (processProtoCipher); all its users run on the main thread, and
// a key must not be set while another operation runs.

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>

class ProtoCipher {
public:
    static constexpr std::size_t kBlockSize = 24;
    using Key = std::array<std::uint8_t, kBlockSize>;

    ProtoCipher() = default;
    ~ProtoCipher();
    ProtoCipher(const ProtoCipher&) = delete;
    ProtoCipher& operator=(const ProtoCipher&) = delete;

    // Crunches the text (up to its first zero byte; only the low 7 bits of each character count) into the key.
    void setKey(const char* text);
    void setKey(const QByteArray& text);

    // In place. The length must be a whole number of 24-byte blocks; any other length leaves the buffer as it was
    // and answers false.
    bool encrypt(std::uint8_t* buffer, std::size_t length) const;
    bool decrypt(std::uint8_t* buffer, std::size_t length) const;
    bool encrypt(QByteArray& buffer) const;
    bool decrypt(QByteArray& buffer) const;

    // The key in force; all zero until a key is set.
    const Key& derivedKey() const { return m_key; }
    // Takes a key another instance derived, so that what was enciphered under it can be read back.
    void setDerivedKey(const Key& key) { m_key = key; }

private:
    Key m_key{};
};

// The instance the client shares.
ProtoCipher& processProtoCipher();

// The shared instance's operations.
void protoCipherSetKey(const char* text);
bool protoCipherEncrypt(std::uint8_t* buffer, std::size_t length);
bool protoCipherDecrypt(std::uint8_t* buffer, std::size_t length);
