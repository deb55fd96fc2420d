/*
 * Decides whether the host is on an IPv6 network by combining two facts: a configured name server
 * written in IPv6 form, and a running interface with a routable IPv6 address. Both facts come from
 * a pair of replaceable source functions kept under a lock, with the system's own lookups used
 * where a source is null. The name server test runs first and the interfaces are examined only if
 * it passes. Resolving a host and cutting an address down to its prefix are separate steps that
 * don't consult those sources.
 */
#include "SessionManager/SessionManager/Ipv6Helpers.h"

#include "SessionManager/Base/CoreLog.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sstream>

namespace {

std::mutex g_sourcesLock;
Ipv6Sources g_sources;

// Hands out a copy, so the source functions run after the lock is released and may take their time
// or even call SetIpv6Sources themselves.
Ipv6Sources CurrentSources()
{
    std::lock_guard<std::mutex> hold(g_sourcesLock);
    return g_sources;
}

// Gives an empty string when the conversion fails; the interface check relies on this and skips
// addresses without text.
std::string AddressText(int family, const void* lpAddr)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(family, lpAddr, text, sizeof text))
        return {};
    return text;
}

} // namespace

// Both pointers change together under the lock. A check already running finishes with the copy it
// took at its start.
void SetIpv6Sources(const Ipv6Sources& sources)
{
    std::lock_guard<std::mutex> hold(g_sourcesLock);
    g_sources = sources;
}

std::vector<std::string> SystemNameServers()
{
    std::vector<std::string> servers;
    struct __res_state state;
    memset(&state, 0, sizeof state);
    if (res_ninit(&state) == 0) {
        for (int i = 0; i < state.nscount && i < MAXNS; i++) {
            // An IPv6 server has no AF_INET entry in its nsaddr_list slot; its address is reached
            // through the extension pointer of the same index, which may be null.
            if (state.nsaddr_list[i].sin_family == AF_INET) {
                servers.push_back(AddressText(AF_INET, &state.nsaddr_list[i].sin_addr));
            } else if (state._u._ext.nsaddrs[i] && state._u._ext.nsaddrs[i]->sin6_family == AF_INET6) {
                servers.push_back(AddressText(AF_INET6, &state._u._ext.nsaddrs[i]->sin6_addr));
            }
        }
        res_nclose(&state);
    }
    if (!servers.empty())
        return servers;
    // A resolver state that could not be had: the file it would have read.
    std::ifstream file("/etc/resolv.conf");
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string key, value;
        // Only the first two words count, so "nameserver 2001:db8::1 extra" yields "2001:db8::1",
        // while "#nameserver" doesn't match the key.
        if (words >> key >> value && key == "nameserver")
            servers.push_back(value);
    }
    return servers;
}

std::vector<Ipv6Sources::Address> SystemInterfaces()
{
    std::vector<Ipv6Sources::Address> list;
    struct ifaddrs* pAll = nullptr;
    if (getifaddrs(&pAll) != 0)
        return list;
    for (struct ifaddrs* p = pAll; p; p = p->ifa_next) {
        // getifaddrs may list an interface without an address, and reading its family would then
        // dereference null.
        if (!p->ifa_addr)
            continue;
        const int family = p->ifa_addr->sa_family;
        std::string text;
        if (family == AF_INET)
            text = AddressText(AF_INET, &reinterpret_cast<sockaddr_in*>(p->ifa_addr)->sin_addr);
        else if (family == AF_INET6)
            text = AddressText(AF_INET6, &reinterpret_cast<sockaddr_in6*>(p->ifa_addr)->sin6_addr);
        else
            continue;
        // The name and text are copied into strings here, so the list stays valid after
        // freeifaddrs.
        list.push_back({p->ifa_name ? p->ifa_name : "", p->ifa_flags, family, text});
    }
    freeifaddrs(pAll);
    return list;
}

bool isIpv6NetWorkByInterFace()
{
    const Ipv6Sources sources = CurrentSources();
    const std::vector<Ipv6Sources::Address> list = sources.interfaces ? sources.interfaces() : SystemInterfaces();
    bool bIpv6 = false;
    // The loop doesn't stop at the first match, so the log shows the addresses of every interface
    // that is up.
    for (const Ipv6Sources::Address& addr : list) {
        if (!(addr.flags & IFF_UP))
            continue;
        if (addr.family == AF_INET) {
            CORE_LOG(XLOG_INFO, "interface:%s ipv4:%.15s", addr.interfaceName.c_str(), addr.text.c_str());
        } else if (addr.family == AF_INET6) {
            CORE_LOG(XLOG_INFO, "interface:%s ipv6:%.45s", addr.interfaceName.c_str(), addr.text.c_str());
            // Any non-loopback interface stands for the mobile, Wi-Fi and tunnel interfaces of a handset.
            if (!(addr.flags & IFF_LOOPBACK) && !addr.text.empty() && addr.text.compare(0, 4, "fe80") != 0)
                bIpv6 = true;
        }
    }
    return bIpv6;
}

bool isIpv6NetWork()
{
    const Ipv6Sources sources = CurrentSources();
    const std::vector<std::string> servers = sources.nameServers ? sources.nameServers() : SystemNameServers();
    std::string text;
    for (const std::string& server : servers) {
        // Keeps the joined text below 1024 bytes. Servers from the first one that doesn't fit
        // onwards are neither logged nor tested for IPv6.
        if (text.size() + server.size() + 1 >= 1024)
            break;
        text += server;
        text += '\n';
    }
    CORE_LOG(XLOG_INFO, "Local DNS Setting is %s", text.c_str());
    if (text.find(':') == std::string::npos)
        return false;
    return isIpv6NetWorkByInterFace();
}

char* getIPV6(const char* lpszHost)
{
    if (!lpszHost)
        return nullptr;
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_flags = AI_V4MAPPED | AI_ADDRCONFIG; // the resolver's default flags
    // Either family may come back, so a caller must be ready for IPv4 text as well as IPv6.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* pResult = nullptr;
    const int nError = getaddrinfo(lpszHost, "http", &hints, &pResult);
    if (nError != 0) {
        printf("getaddrinfo failed %d\n", nError);
        return nullptr;
    }
    char text[32] = {};
    bool bOk = false;
    if (pResult && pResult->ai_addr) {
        if (pResult->ai_family == AF_INET6)
            bOk = inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(pResult->ai_addr)->sin6_addr, text,
                            sizeof text) != nullptr;
        else if (pResult->ai_family == AF_INET)
            bOk = inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(pResult->ai_addr)->sin_addr, text,
                            sizeof text) != nullptr;
    }
    freeaddrinfo(pResult);
    if (!bOk)
        return nullptr;
    CORE_LOG(XLOG_INFO, "getaddrinfo ok %s\n", text);
    // The text lives in a local array, so the caller gets a heap copy that it owns.
    return strdup(text);
}

std::string Ipv6PrefixOf(const std::string& address)
{
    std::string cut = address;
    // For "64:ff9b::c000:221" the last ':' is at index 13, leaving "64:ff9b::c000"; the next is at
    // 8, and erasing from 9 leaves "64:ff9b::". A text with a single ':' also gives an empty
    // result, at the second search.
    const size_t nLast = cut.rfind(':');
    if (nLast == std::string::npos)
        return {};
    cut.erase(nLast);
    const size_t nPrev = cut.rfind(':');
    if (nPrev == std::string::npos)
        return {};
    cut.erase(nPrev + 1);
    return cut;
}
