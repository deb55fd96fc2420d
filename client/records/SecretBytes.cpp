/*
 * Keeps secret bytes in one vector and overwrites them before they are dropped; the destructor and
 * move assignment both rely on wipe.
 */
#include "client/records/SecretBytes.h"

#include <cstring>
#include <string.h> // explicit_bzero

SecretBytes::SecretBytes(const char* data, qsizetype length)
{
    if (data && length > 0)
        m_bytes.assign(data, data + length);
}

SecretBytes::SecretBytes(const QString& text)
{
    QByteArray utf8 = text.toUtf8();
    m_bytes.assign(utf8.cbegin(), utf8.cend());
    // The conversion made a second copy of the secret, which must be zeroed too.
    explicit_bzero(utf8.data(), size_t(utf8.size()));
}

SecretBytes::~SecretBytes()
{
    wipe();
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : m_bytes(std::move(other.m_bytes))
{
    other.m_bytes.clear();
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept
{
    if (this != &other) {
        wipe();
        m_bytes.swap(other.m_bytes);
    }
    return *this;
}

void SecretBytes::wipe()
{
    // Zeroing must precede clear, which resets the size without overwriting anything.
    if (!m_bytes.empty())
        explicit_bzero(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
}
