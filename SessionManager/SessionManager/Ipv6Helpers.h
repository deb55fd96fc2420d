#pragma once
// Detection of an IPv6-only network and of its IPv4-to-IPv6 prefix before a link is opened.

#include <string>
#include <vector>

// True when an up, non-loopback interface has an IPv6 address that is not link-local ("fe80...").
bool isIpv6NetWorkByInterFace();
// True when an IPv6 name server is configured and isIpv6NetWorkByInterFace holds.
bool isIpv6NetWork();
// The first address the resolver gives for the host (service "http"), as text; null when none. Freed with free().
char* getIPV6(const char* lpszHost);

// Where the helpers look; tests replace them. An empty function restores the system's own.
struct Ipv6Sources {
    // The configured name servers as address texts.
    std::vector<std::string> (*nameServers)() = nullptr;
    // (interface name, flags, address text) of every address of every interface.
    struct Address {
        std::string interfaceName;
        unsigned flags = 0;
        int family = 0;
        std::string text;
    };
    std::vector<Address> (*interfaces)() = nullptr;
};
void SetIpv6Sources(const Ipv6Sources& sources);
std::vector<std::string> SystemNameServers();
std::vector<Ipv6Sources::Address> SystemInterfaces();

// The prefix of a synthesised address: cut at its last ':', then just after the new last ':' ("64:ff9b::c000:221"
// gives "64:ff9b::"); empty when the text holds no ':'.
std::string Ipv6PrefixOf(const std::string& address);
