#pragma once
// A numeric IPv4 or IPv6 address, parsed and printed by the C library, so that address texts and socket
// addresses are handled without the network module (which is loaded only for a real connection).

#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace platform {

class IpAddress {
public:
    enum class Family { None, IPv4, IPv6 };

    IpAddress() = default;
    // A dotted IPv4 address or an IPv6 address in text (anything else gives a null address).
    explicit IpAddress(const QString& text) { setAddress(text); }

    bool setAddress(const QString& text)
    {
        *this = IpAddress();
        const QByteArray latin = text.trimmed().toLatin1();
        if (latin.isEmpty() || latin.size() > INET6_ADDRSTRLEN)
            return false;
        if (::inet_pton(AF_INET, latin.constData(), m_bytes) == 1)
            m_family = Family::IPv4;
        else if (::inet_pton(AF_INET6, latin.constData(), m_bytes) == 1)
            m_family = Family::IPv6;
        return !isNull();
    }

    // The address of a socket address of either family; null for any other.
    static IpAddress fromSockaddr(const sockaddr* address)
    {
        IpAddress result;
        if (address && address->sa_family == AF_INET) {
            std::memcpy(result.m_bytes, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
            result.m_family = Family::IPv4;
        } else if (address && address->sa_family == AF_INET6) {
            std::memcpy(result.m_bytes, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
            result.m_family = Family::IPv6;
        }
        return result;
    }

    bool isNull() const { return m_family == Family::None; }
    Family family() const { return m_family; }
    bool isIPv4() const { return m_family == Family::IPv4; }
    bool isIPv6() const { return m_family == Family::IPv6; }

    // The usual text: dotted for IPv4, compressed lowercase for IPv6; empty for a null address.
    QString toString() const
    {
        char text[INET6_ADDRSTRLEN] = {};
        if (isNull() || !::inet_ntop(isIPv4() ? AF_INET : AF_INET6, m_bytes, text, sizeof(text)))
            return QString();
        return QString::fromLatin1(text);
    }

    // The socket address with the port; its length, 0 for a null address.
    socklen_t toSockaddr(quint16 port, sockaddr_storage* out) const
    {
        *out = sockaddr_storage{};
        if (isIPv4()) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(out);
            v4->sin_family = AF_INET;
            v4->sin_port = htons(port);
            std::memcpy(&v4->sin_addr, m_bytes, 4);
            return sizeof(sockaddr_in);
        }
        if (isIPv6()) {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(port);
            std::memcpy(&v6->sin6_addr, m_bytes, 16);
            return sizeof(sockaddr_in6);
        }
        return 0;
    }

    // The same host, an IPv4 address and its IPv6-mapped form ("::ffff:a.b.c.d") counting as one.
    bool sameHost(const IpAddress& other) const
    {
        const IpAddress a = unmapped();
        const IpAddress b = other.unmapped();
        const int size = a.isIPv4() ? 4 : 16;
        return a.m_family == b.m_family && !a.isNull() && std::memcmp(a.m_bytes, b.m_bytes, size) == 0;
    }

    bool operator==(const IpAddress& other) const
    {
        return m_family == other.m_family && std::memcmp(m_bytes, other.m_bytes, sizeof(m_bytes)) == 0;
    }

private:
    IpAddress unmapped() const
    {
        static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (!isIPv6() || std::memcmp(m_bytes, kMapped, sizeof(kMapped)) != 0)
            return *this;
        IpAddress v4;
        v4.m_family = Family::IPv4;
        std::memcpy(v4.m_bytes, m_bytes + 12, 4);
        return v4;
    }

    Family m_family = Family::None;
    unsigned char m_bytes[16] = {};
};

} // namespace platform
