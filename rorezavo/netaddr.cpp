/*
 * Splits URLs into their parts and converts, compares and calculates with IPv4, IPv6 and MAC
 * addresses. Addresses are byte arrays in network order, and the template helpers do the
 * arithmetic for 4 or 16 bytes, so both families share one implementation. An IPv4 address travels
 * inside an IPv6 one as its last four bytes after twelve zeros; the IPv6 functions test for that
 * form and pass it to their IPv4 counterparts. The text readers have no error result: text without
 * the expected separators or length gives a zero address. Nothing here keeps state between calls.
 */
#include "rorezavo/netaddr.h"

#include "rorezavo/fieldparse.h"
#include "rorezavo/randombytes.h"
#include "rorezavo/safeformat.h"

#include <arpa/inet.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// These limits count characters without the terminator, so a buffer needs one byte more.
constexpr size_t kUrlChars = 2083;
constexpr size_t kPartChars = 2047;
constexpr size_t kFieldChars = 259;

std::string Cut(const std::string& text, size_t nMax)
{
    return text.size() > nMax ? text.substr(0, nMax) : text;
}

// Removes the characters of the set from both ends only. Text made up entirely of them has no
// first other character and gives an empty string.
std::string Strip(const std::string& text, const char* lpszSet)
{
    const size_t first = text.find_first_not_of(lpszSet);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(lpszSet) - first + 1);
}

// A null output means the caller does not want that part. Otherwise the buffer must have room for
// the text and its terminator, as no size is passed.
void Output(char* lpszOutput, const std::string& text)
{
    if (lpszOutput)
        memcpy(lpszOutput, text.c_str(), text.size() + 1);
}

// The working copy of a URL and its protocol, taken off the front.
std::string TakeProtocol(const char* lpszURL, std::string& protocol)
{
    // The cut comes before the strip, so leading blanks count towards the limit.
    std::string work = Strip(Cut(lpszURL, kUrlChars), " \t");
    const size_t marker = work.find("://");
    if (marker == std::string::npos) {
        protocol = "http://";
        return work;
    }
    protocol = work.substr(0, marker + 3);
    for (char& ch : protocol)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return work.substr(marker + 3);
}

// Expects a hexadecimal digit and does not check it: 'f' gives 15, but 'G' gives 16.
int DigitValue(char ch)
{
    if (ch >= 'A' && ch <= 'Z')
        return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'z')
        return ch - 'a' + 10;
    return ch - '0';
}

BYTE PairValue(const char* p)
{
    // Two digits, high one first: "fe" is 15 * 16 + 14 = 254. The mask keeps the result within a
    // byte for other characters too.
    return static_cast<BYTE>((DigitValue(p[0]) * 16 + DigitValue(p[1])) & 0xFF);
}

long FieldValue(const char* lpszField)
{
    // strtol stops at the first character that is no digit and gives 0 when there is none, so
    // "20abc" is 20 and "abc" is 0.
    return strtol(lpszField, nullptr, 10);
}

// Unsigned big-endian arithmetic over N bytes.
template <size_t N>
void AddBytes(const BYTE* a, const BYTE* b, BYTE* out, int& nCarry)
{
    unsigned int carry = 0;
    for (size_t i = N; i-- > 0;) {
        const unsigned int sum = a[i] + b[i] + carry;
        out[i] = static_cast<BYTE>(sum & 0xFF);
        carry = sum >> 8;
    }
    if (carry)
        ++nCarry;
}

template <size_t N>
void SubBytes(const BYTE* a, const BYTE* b, BYTE* out, int& nCarry)
{
    // The mirror of AddBytes: a byte that goes negative takes 256 and borrows from the one before
    // it. A borrow left at the end means a is less than b; the result has wrapped and nCarry goes
    // down by one.
    int borrow = 0;
    for (size_t i = N; i-- > 0;) {
        int difference = a[i] - b[i] - borrow;
        borrow = difference < 0;
        if (borrow)
            difference += 256;
        out[i] = static_cast<BYTE>(difference);
    }
    if (borrow)
        --nCarry;
}

template <size_t N>
void SpanBytes(const BYTE* addr, int nSpan, BYTE* out)
{
    if (nSpan == 0) {
        memcpy(out, addr, N);
        return;
    }
    // Negated as unsigned, because the lowest int has no positive counterpart as an int.
    uint32_t magnitude = nSpan < 0 ? 0u - static_cast<uint32_t>(nSpan) : static_cast<uint32_t>(nSpan);
    BYTE operand[N] = {};
    // Places the 32-bit amount big-endian in the last four bytes, so N must be at least 4.
    for (size_t i = N; i-- > N - 4;) {
        operand[i] = static_cast<BYTE>(magnitude & 0xFF);
        magnitude >>= 8;
    }
    // A span past either end of the address range wraps, and the carry that would tell is dropped.
    int ignored = 0;
    if (nSpan > 0)
        AddBytes<N>(addr, operand, out, ignored);
    else
        SubBytes<N>(addr, operand, out, ignored);
}

template <size_t N>
int SpanBetweenBytes(const BYTE* first, const BYTE* second)
{
    // Gives first minus second as an int, so SpanBytes from second by the result leads back to
    // first.
    BYTE difference[N];
    int borrow = 0;
    SubBytes<N>(first, second, difference, borrow);
    const bool negative = borrow < 0;
    if (negative) {
        BYTE inverted[N];
        for (size_t i = 0; i < N; ++i)
            inverted[i] = static_cast<BYTE>(~difference[i]);
        BYTE one[N] = {};
        one[N - 1] = 1;
        int ignored = 0;
        AddBytes<N>(inverted, one, difference, ignored);
    }
    // Only the last three bytes are turned into a number. A distance of 16777216 or more gives the
    // largest or smallest int instead, according to its sign.
    for (size_t i = 0; i < N - 3; ++i)
        if (difference[i] != 0)
            return negative ? -2147483647 - 1 : 2147483647;
    const int magnitude = difference[N - 1] + 256 * difference[N - 2] + 65536 * difference[N - 3];
    return negative ? -magnitude : magnitude;
}

template <size_t N>
int CompareBytes(const BYTE* a, const BYTE* b)
{
    // The first differing byte decides, which is numeric order for big-endian bytes. Only the sign
    // of the result has a meaning, not its size.
    for (size_t i = 0; i < N; ++i)
        if (a[i] != b[i])
            return a[i] - b[i];
    return 0;
}

// Mask bytes for a prefix length; the address byte in which the prefix ends is cut to it.
template <size_t N>
void ApplyPrefix(long nPrefix, BYTE* addr, BYTE* mask)
{
    // For prefix 20 over four bytes the mask becomes FF FF F0 00: byte 2 starts at bit 16, so 0xFF
    // is shifted left by 24 - 20 = 4. An address byte of 0x12 there becomes 0x10, while the bytes
    // after it keep their value in addr.
    for (size_t k = 0; k < N; ++k) {
        const long start = static_cast<long>(8 * k);
        if (nPrefix >= start + 8) {
            mask[k] = 0xFF;
        } else if (nPrefix <= start) {
            mask[k] = 0;
        } else {
            mask[k] = static_cast<BYTE>((0xFF << (start + 8 - nPrefix)) & 0xFF);
            addr[k] &= mask[k];
        }
    }
}

template <size_t N>
int PrefixLength(const BYTE* mask)
{
    // Counts whole 0xFF bytes, then the bits above the lowest set bit of the next byte, that bit
    // included, and stops: FF FF F0 00 gives 8 + 8 + 4 = 20. It is meant for masks whose set bits
    // are contiguous.
    int length = 0;
    for (size_t i = 0; i < N; ++i) {
        if (mask[i] == 0xFF) {
            length += 8;
            continue;
        }
        if (mask[i] != 0) {
            // Ends because the byte is known to have a bit set.
            int zeros = 0;
            while (!((mask[i] >> zeros) & 1))
                ++zeros;
            length += 8 - zeros;
        }
        break;
    }
    return length;
}

sa_family_t FamilyOf(const void* lpAddr)
{
    sa_family_t family = 0;
    // The family lies at the same place in each socket address type, so it can be read before the
    // real type is known. Copying the bytes avoids reading the memory through the wrong type.
    memcpy(&family, static_cast<const BYTE*>(lpAddr) + offsetof(sockaddr, sa_family), sizeof family);
    return family;
}

// Writes the family, port and address of an IPv4 socket address into memory that may be larger.
void WriteSockAddr4(void* lpAddr, const tagIPV4& addr, WORD nPort, int nFamily)
{
    auto* bytes = static_cast<BYTE*>(lpAddr);
    const sa_family_t family = static_cast<sa_family_t>(nFamily);
    const in_port_t port = htons(nPort);
    // Field by field, so the padding and whatever follows in a larger structure keep their
    // contents.
    memcpy(bytes + offsetof(sockaddr_in, sin_family), &family, sizeof family);
    memcpy(bytes + offsetof(sockaddr_in, sin_port), &port, sizeof port);
    memcpy(bytes + offsetof(sockaddr_in, sin_addr), addr.m_cbAddr, 4);
}

void WriteSockAddr6(sockaddr_in6* lpAddr, const tagIPV6& addr, WORD nPort, int nFamily)
{
    // The flow label and scope are not written; a caller that needs them zero must clear the
    // structure first.
    lpAddr->sin6_family = static_cast<sa_family_t>(nFamily);
    lpAddr->sin6_port = htons(nPort);
    memcpy(&lpAddr->sin6_addr, addr.m_cbAddr, 16);
}

} // namespace

int ParseURLEx(const char* lpszURL, char* lpszProtocol, char* lpszHost, WORD& nPort, char* lpszDirectory,
               char* lpszPath, char* lpszFile, char* lpszFragment, bool& bHasUser, char* lpszUser,
               char* lpszPassword)
{
    if (!lpszURL)
        return -1;
    std::string protocol;
    std::string work = TakeProtocol(lpszURL, protocol);

    std::string user;
    std::string password;
    const size_t at = work.find('@');
    bHasUser = at != std::string::npos;
    if (bHasUser) {
        user = work.substr(0, at);
        work.erase(0, at + 1);
        // The search starts at the second character, so a leading ':' belongs to the user name.
        // Only the first ':' found splits, and a password may contain more of them.
        const size_t colon = user.find(':', 1);
        if (colon != std::string::npos) {
            password = user.substr(colon + 1);
            user.resize(colon);
        }
    }

    const size_t slash = work.find('/');
    std::string host = work.substr(0, slash);
    // The rest keeps its leading '/', which the split into directory and file relies on.
    const std::string rest = slash == std::string::npos ? std::string() : work.substr(slash);
    nPort = 0;
    const size_t colon = host.find(':');
    if (colon != std::string::npos) {
        nPort = static_cast<WORD>(static_cast<int>(strtol(host.c_str() + colon + 1, nullptr, 10)));
        host.resize(colon);
    }
    // A missing port, a written 0 and an unreadable number all get the protocol's default; 1080 is
    // for protocols not listed.
    if (nPort == 0) {
        if (strcasecmp(protocol.c_str(), "ftp://") == 0)
            nPort = 21;
        else if (strcasecmp(protocol.c_str(), "http://") == 0)
            nPort = 80;
        else if (strcasecmp(protocol.c_str(), "https://") == 0)
            nPort = 443;
        else
            nPort = 1080;
    }

    // Taken off before the last '/' is looked for, so a slash inside the fragment cannot move the
    // file name. The fragment keeps its '#'.
    const size_t hash = rest.find('#');
    const std::string fragment = hash == std::string::npos ? std::string() : rest.substr(hash);
    std::string path = rest.substr(0, hash);
    // Copied before an empty path becomes "/": for a URL with a host only, directory and file stay
    // empty.
    std::string directory = path;
    std::string file = path;
    const size_t last = path.rfind('/');
    if (last != std::string::npos) {
        directory = path.substr(0, last + 1);
        file = path.substr(last + 1);
    }
    // Appending to the empty path, not assigning a literal: GCC 12 at -O3 misreads the assignment's replace
    // path as a possibly overlapping copy (-Wrestrict).
    if (path.empty())
        path.push_back('/');

    // Only directory, path and file are cut to kPartChars; the other parts are bounded by the cut
    // of the whole URL.
    Output(lpszProtocol, protocol);
    Output(lpszHost, host);
    Output(lpszDirectory, Cut(directory, kPartChars));
    Output(lpszPath, Cut(path, kPartChars));
    Output(lpszFile, Cut(file, kPartChars));
    Output(lpszFragment, fragment);
    Output(lpszUser, user);
    Output(lpszPassword, password);
    return 0;
}

int ParseProtocol(const char* lpszURL, char* lpszProtocol)
{
    if (!lpszURL)
        return -1;
    std::string protocol;
    TakeProtocol(lpszURL, protocol);
    Output(lpszProtocol, protocol);
    return 0;
}

bool IsUrl(const char* lpszText)
{
    if (!lpszText)
        return false;
    const std::string text = Strip(Cut(lpszText, kPartChars), " ");
    for (const char* prefix : {"ftp://", "http://", "https://"})
        if (strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0)
            return true;
    return false;
}

tagIPV4 SockAddrToIPv4(const sockaddr_in* lpAddr)
{
    tagIPV4 addr{};
    // The address is already in network order, so the bytes are copied unswapped; only ports need
    // converting.
    memcpy(addr.m_cbAddr, &lpAddr->sin_addr, 4);
    return addr;
}

WORD SockAddrToPortIPv4(const sockaddr_in* lpAddr)
{
    return ntohs(lpAddr->sin_port);
}

tagIPV4 BytesToIPv4(const BYTE* lpBytes)
{
    tagIPV4 addr{};
    memcpy(addr.m_cbAddr, lpBytes, 4);
    return addr;
}

void IPv4ToBytes(const tagIPV4& addr, BYTE* lpBytes)
{
    if (lpBytes)
        memcpy(lpBytes, addr.m_cbAddr, 4);
}

tagIPV4 StringToIPv4(const char* lpszText)
{
    tagIPV4 addr{};
    if (!lpszText)
        return addr;
    // Spaces are dropped wherever they stand, so "10. 0.0.1" is read as 10.0.0.1.
    std::string text;
    for (const char* p = lpszText; *p; ++p)
        if (*p != ' ')
            text += *p;
    char* fields[4] = {};
    if (ParseStrFields(text.data(), '.', false, fields, 4) != 4)
        return addr;
    // The low byte of the number is kept, so 256 reads as 0.
    for (int i = 0; i < 4; ++i)
        addr.m_cbAddr[i] = static_cast<BYTE>(FieldValue(fields[i]) & 0xFF);
    return addr;
}

void StringToSubNetIPv4(const char* lpszText, tagIPV4& addr, tagIPV4& mask)
{
    addr = {};
    mask = {};
    if (!lpszText)
        return;
    const char* p = lpszText;
    for (int k = 0; k < 4; ++k) {
        const char* dot = strchr(p, '.');
        std::string field = dot ? std::string(p, static_cast<size_t>(dot - p)) : std::string(p);
        // The last field still carries the "/20" of the prefix, which must go before the
        // comparison with "*".
        const size_t slash = field.find('/');
        if (slash != std::string::npos)
            field.resize(slash);
        field = Cut(field, kFieldChars);
        if (!field.empty() && field != "*") {
            addr.m_cbAddr[k] = static_cast<BYTE>(FieldValue(field.c_str()) & 0xFF);
            mask.m_cbAddr[k] = 0xFF;
        }
        if (!dot)
            break;
        p = dot + 1;
    }
    if (const char* slash = strchr(lpszText, '/'))
        ApplyPrefix<4>(FieldValue(slash + 1), addr.m_cbAddr, mask.m_cbAddr);
}

void IPv4ToSockAddr(const tagIPV4& addr, WORD nPort, sockaddr_in* lpAddr, DWORD& nLength)
{
    IPv4ToSockAddrEx(addr, nPort, AF_INET, lpAddr, nLength);
}

void IPv4ToSockAddrEx(const tagIPV4& addr, WORD nPort, int nFamily, sockaddr_in* lpAddr, DWORD& nLength)
{
    // With a null target nLength keeps its old value.
    if (!lpAddr)
        return;
    // Family 0 means AF_INET.
    WriteSockAddr4(lpAddr, addr, nPort, nFamily ? nFamily : AF_INET);
    nLength = sizeof(sockaddr_in);
}

char* IPv4ToString(const tagIPV4& addr, char* lpszBuffer, int nSize)
{
    const BYTE* b = addr.m_cbAddr;
    clibSafeSnprintf(lpszBuffer, nSize, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return lpszBuffer;
}

char* IPv4ToCommaString(const tagIPV4& addr, char* lpszBuffer, int nSize)
{
    const BYTE* b = addr.m_cbAddr;
    clibSafeSnprintf(lpszBuffer, nSize, "%d,%d,%d,%d", b[0], b[1], b[2], b[3]);
    return lpszBuffer;
}

char* SubNetIPv4ToString(const tagIPV4& addr, const tagIPV4& mask, char* lpszBuffer, int nSize)
{
    const BYTE* b = addr.m_cbAddr;
    clibSafeSnprintf(lpszBuffer, nSize, "%d.%d.%d.%d/%d", b[0], b[1], b[2], b[3], PrefixLength<4>(mask.m_cbAddr));
    return lpszBuffer;
}

tagIPV4 MaskIPv4(const tagIPV4& addr, const tagIPV4& mask)
{
    tagIPV4 out{};
    for (int i = 0; i < 4; ++i)
        out.m_cbAddr[i] = addr.m_cbAddr[i] & mask.m_cbAddr[i];
    return out;
}

tagIPV4 AddIPv4(const tagIPV4& addr, const tagIPV4& operand, int& nCarry)
{
    tagIPV4 out{};
    // Out-of-range results wrap, and nCarry is adjusted, not set; SubIPv4 does the same downwards.
    AddBytes<4>(addr.m_cbAddr, operand.m_cbAddr, out.m_cbAddr, nCarry);
    return out;
}

tagIPV4 SubIPv4(const tagIPV4& addr, const tagIPV4& operand, int& nCarry)
{
    tagIPV4 out{};
    SubBytes<4>(addr.m_cbAddr, operand.m_cbAddr, out.m_cbAddr, nCarry);
    return out;
}

tagIPV4 SpanToIPv4(const tagIPV4& addr, int nSpan)
{
    tagIPV4 out{};
    SpanBytes<4>(addr.m_cbAddr, nSpan, out.m_cbAddr);
    return out;
}

int SpanBetweenIPv4(const tagIPV4& first, const tagIPV4& second)
{
    return SpanBetweenBytes<4>(first.m_cbAddr, second.m_cbAddr);
}

int CompareIPv4(const tagIPV4& first, const tagIPV4& second)
{
    return CompareBytes<4>(first.m_cbAddr, second.m_cbAddr);
}

bool IsLoopbackIPv4(const tagIPV4& addr)
{
    return addr.m_cbAddr[0] == 127;
}

bool IsBoardcastIPv4(const tagIPV4& addr)
{
    // Looks at the last byte only; no subnet mask takes part.
    return addr.m_cbAddr[3] == 255;
}

bool IsEthernetIPv4(const tagIPV4& addr)
{
    const BYTE* b = addr.m_cbAddr;
    // The private ranges 10.x, 172.16 to 172.31 and 192.168.x, and also each address whose first
    // byte is 169.
    return b[0] == 10 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168) || b[0] == 169;
}

bool IsInternetIPv4(const tagIPV4& addr)
{
    const BYTE* b = addr.m_cbAddr;
    // What is left after the zero address, loopback, the local ranges and a last byte of 255
    // counts as public.
    if ((b[0] | b[1] | b[2] | b[3]) == 0 || IsLoopbackIPv4(addr) || IsEthernetIPv4(addr))
        return false;
    return b[3] != 255;
}

tagIPV6 SockAddrToIPv6(const sockaddr_in6* lpAddr)
{
    tagIPV6 addr{};
    if (!lpAddr)
        return addr;
    // The memory may hold an IPv4 socket address despite the parameter's type; its address lies at
    // another offset, so the family has to be tested first.
    if (FamilyOf(lpAddr) == AF_INET) {
        tagIPV4 v4{};
        memcpy(v4.m_cbAddr, reinterpret_cast<const BYTE*>(lpAddr) + offsetof(sockaddr_in, sin_addr), 4);
        return IPConvert4To6(v4);
    }
    memcpy(addr.m_cbAddr, &lpAddr->sin6_addr, 16);
    return addr;
}

WORD SockAddrToPortIPv6(const sockaddr_in6* lpAddr)
{
    // Right for both families, as the port has the same offset in sockaddr_in and sockaddr_in6.
    return lpAddr ? ntohs(lpAddr->sin6_port) : 0;
}

tagIPV6 IPConvert4To6(const tagIPV4& addr)
{
    tagIPV6 out{};
    memcpy(out.m_cbAddr + 12, addr.m_cbAddr, 4);
    return out;
}

bool IsIPv4(const tagIPV6& addr)
{
    // Twelve leading zero bytes mark the embedded form, so "::" and "::1" count as IPv4 as well.
    for (int i = 0; i < 12; ++i)
        if (addr.m_cbAddr[i])
            return false;
    return true;
}

tagIPV4 IPConvert6To4(const tagIPV6& addr)
{
    tagIPV4 out{};
    // A real IPv6 address has no IPv4 form and gives 0.0.0.0.
    if (!IsIPv4(addr))
        return out;
    memcpy(out.m_cbAddr, addr.m_cbAddr + 12, 4);
    if (out.m_cbAddr[0] == 0 && out.m_cbAddr[1] == 0 && out.m_cbAddr[2] == 0 && out.m_cbAddr[3] == 1)
        out = {{127, 0, 0, 1}};
    return out;
}

tagIPV6 BytesToIPv6(const BYTE* lpBytes)
{
    tagIPV6 addr{};
    memcpy(addr.m_cbAddr, lpBytes, 16);
    return addr;
}

void IPv6ToBytes(const tagIPV6& addr, BYTE* lpBytes)
{
    if (lpBytes)
        memcpy(lpBytes, addr.m_cbAddr, 16);
}

tagIPV6 StringToIPv6(const char* lpszText)
{
    tagIPV6 addr{};
    if (!lpszText)
        return addr;
    // A dot anywhere sends the whole text to the IPv4 reader.
    if (strchr(lpszText, '.'))
        return IPConvert4To6(StringToIPv4(lpszText));
    if (!strchr(lpszText, ':'))
        return addr;
    std::string text;
    for (const char* p = lpszText; *p; ++p)
        if (*p != ' ')
            text += *p;
    // "::" at either end may stand for a single zero group (1:2:3:4:5:6:7:: as the writer gives 1:2:3:4:5:6:7:0),
    // which would split into nine fields: one ':' of it is enough to mark the place.
    if (text.size() > 2 && text.compare(0, 2, "::") == 0)
        text.erase(0, 1);
    if (text.size() > 2 && text.compare(text.size() - 2, 2, "::") == 0)
        text.pop_back();
    char* fields[8] = {};
    const int count = ParseStrFields(text.data(), ':', false, fields, 8);
    if (count < 0)
        return addr;
    bool marker = false;
    // Fields before the empty one fill groups from the left, those after it from the right.
    // "fe80::1" has three fields: "fe80" goes to group 0 and "1", at index 2, to group 2 + (8 - 3)
    // = 7. The groups between stay zero.
    for (int i = 0; i < count; ++i) {
        const std::string field = Cut(fields[i], 4);
        if (field.empty()) {
            marker = true;
            continue;
        }
        const int group = marker ? i + (8 - count) : i;
        // Padded to four digits so that it splits into two bytes: "1" becomes "0001" and gives 00
        // 01.
        const std::string digits = std::string(4 - field.size(), '0') + field;
        addr.m_cbAddr[2 * group] = PairValue(digits.c_str());
        addr.m_cbAddr[2 * group + 1] = PairValue(digits.c_str() + 2);
    }
    return addr;
}

void StringToSubNetIPv6(const char* lpszText, tagIPV6& addr, tagIPV6& mask)
{
    addr = {};
    mask = {};
    if (!lpszText)
        return;
    // IPv4 text follows the IPv4 rules, wildcards included; both results are then stored in the
    // last four bytes.
    if (strchr(lpszText, '.')) {
        tagIPV4 addr4{};
        tagIPV4 mask4{};
        StringToSubNetIPv4(lpszText, addr4, mask4);
        addr = IPConvert4To6(addr4);
        mask = IPConvert4To6(mask4);
        return;
    }
    std::string text = Cut(lpszText, kFieldChars);
    // Without a prefix, or with one below 1, the mask stays all zero; wildcards are not read in
    // this form.
    long prefix = 0;
    const size_t slash = text.find('/');
    if (slash != std::string::npos) {
        prefix = FieldValue(text.c_str() + slash + 1);
        text.resize(slash);
    }
    addr = StringToIPv6(text.c_str());
    if (prefix >= 1)
        ApplyPrefix<16>(prefix, addr.m_cbAddr, mask.m_cbAddr);
}

void IPv6ToSockAddr(const tagIPV6& addr, WORD nPort, sockaddr_in6* lpAddr, DWORD& nLength)
{
    IPv6ToSockAddrEx(addr, nPort, 0, lpAddr, nLength);
}

void IPv6ToSockAddrEx(const tagIPV6& addr, WORD nPort, int nFamily, sockaddr_in6* lpAddr, DWORD& nLength)
{
    if (!lpAddr)
        return;
    // Family 0 picks the structure from the address itself, while AF_INET forces the short form,
    // in which a real IPv6 address becomes 0.0.0.0. nLength tells the caller which of the two was
    // written.
    if (nFamily == AF_INET || (nFamily == 0 && IsIPv4(addr))) {
        WriteSockAddr4(lpAddr, IPConvert6To4(addr), nPort, AF_INET);
        nLength = sizeof(sockaddr_in);
        return;
    }
    WriteSockAddr6(lpAddr, addr, nPort, nFamily ? nFamily : AF_INET6);
    nLength = sizeof(sockaddr_in6);
}

char* IPv6ToString(const tagIPV6& addr, char* lpszBuffer, int nSize)
{
    if (IsIPv4(addr))
        return IPv4ToString(IPConvert6To4(addr), lpszBuffer, nSize);
    unsigned int groups[8];
    for (int i = 0; i < 8; ++i)
        groups[i] = static_cast<unsigned int>(addr.m_cbAddr[2 * i] << 8 | addr.m_cbAddr[2 * i + 1]);
    // The first of the longest runs of zero groups, even a run of one.
    int runStart = -1;
    int runLength = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int end = i;
        while (end < 8 && groups[end] == 0)
            ++end;
        // Strictly greater, so the earlier of two equally long runs is kept.
        if (end - i > runLength) {
            runStart = i;
            runLength = end - i;
        }
        i = end;
    }
    std::string text;
    for (int i = 0; i < 8; ++i) {
        if (i == runStart) {
            // One ':' is enough here because the next group brings its own in front. A run that
            // reaches the last group has no successor, so the second ':' is added at once:
            // 1:2:3:4:5:6:7:0 gives "1:2:3:4:5:6:7::".
            text += ':';
            // Moves to the last group of the run, and the loop's own step then leaves it.
            i += runLength - 1;
            if (i == 7)
                text += ':';
            continue;
        }
        char group[8];
        snprintf(group, sizeof group, "%s%x", i > 0 ? ":" : "", groups[i]);
        text += group;
    }
    clibSafeSnprintf(lpszBuffer, nSize, "%s", text.c_str());
    return lpszBuffer;
}

char* IPv6ToCommaString(const tagIPV6& addr, char* lpszBuffer, int nSize)
{
    if (nSize < 1)
        return lpszBuffer;
    // The numbers are appended one after another, so the buffer must start as an empty string.
    lpszBuffer[0] = '\0';
    for (int i = 0; i < 16; ++i)
        clibSafeStrCatf(lpszBuffer, nSize, i ? ",%d" : "%d", addr.m_cbAddr[i]);
    return lpszBuffer;
}

char* SubNetIPv6ToString(const tagIPV6& addr, const tagIPV6& mask, char* lpszBuffer, int nSize)
{
    // The address decides the form; the mask is then read from its last four bytes, as
    // StringToSubNetIPv6 stores it.
    if (IsIPv4(addr))
        return SubNetIPv4ToString(IPConvert6To4(addr), IPConvert6To4(mask), lpszBuffer, nSize);
    IPv6ToString(addr, lpszBuffer, nSize);
    clibSafeStrCatf(lpszBuffer, nSize, "/%d", PrefixLength<16>(mask.m_cbAddr));
    return lpszBuffer;
}

tagIPV6 MaskIPv6(const tagIPV6& addr, const tagIPV6& mask)
{
    tagIPV6 out{};
    for (int i = 0; i < 16; ++i)
        out.m_cbAddr[i] = addr.m_cbAddr[i] & mask.m_cbAddr[i];
    return out;
}

tagIPV6 AddIPv6(const tagIPV6& addr, const tagIPV6& operand, int& nCarry)
{
    tagIPV6 out{};
    AddBytes<16>(addr.m_cbAddr, operand.m_cbAddr, out.m_cbAddr, nCarry);
    return out;
}

tagIPV6 SubIPv6(const tagIPV6& addr, const tagIPV6& operand, int& nCarry)
{
    tagIPV6 out{};
    SubBytes<16>(addr.m_cbAddr, operand.m_cbAddr, out.m_cbAddr, nCarry);
    return out;
}

tagIPV6 SpanToIPv6(const tagIPV6& addr, int nSpan)
{
    tagIPV6 out{};
    SpanBytes<16>(addr.m_cbAddr, nSpan, out.m_cbAddr);
    return out;
}

int SpanBetweenIPv6(const tagIPV6& first, const tagIPV6& second)
{
    return SpanBetweenBytes<16>(first.m_cbAddr, second.m_cbAddr);
}

int CompareIPv6(const tagIPV6& first, const tagIPV6& second)
{
    return CompareBytes<16>(first.m_cbAddr, second.m_cbAddr);
}

bool IsLoopbackIPv6(const tagIPV6& addr)
{
    // "::1" passes too, because the conversion has made it 127.0.0.1.
    return IsIPv4(addr) && IsLoopbackIPv4(IPConvert6To4(addr));
}

bool IsBoardcastIPv6(const tagIPV6& addr)
{
    return IsIPv4(addr) && IsBoardcastIPv4(IPConvert6To4(addr));
}

bool IsEthernetIPv6(const tagIPV6& addr)
{
    if (IsIPv4(addr))
        return IsEthernetIPv4(IPConvert6To4(addr));
    // Real IPv6 addresses count as local from FE80 upwards, as long as the first byte is FE.
    return addr.m_cbAddr[0] == 0xFE && addr.m_cbAddr[1] >= 0x80;
}

bool IsInternetIPv6(const tagIPV6& addr)
{
    if (IsIPv4(addr))
        return IsInternetIPv4(IPConvert6To4(addr));
    // The exact opposite of IsEthernetIPv6 for real IPv6 addresses, so each of them is one or the
    // other.
    return !(addr.m_cbAddr[0] == 0xFE && addr.m_cbAddr[1] >= 0x80);
}

tagMAC StringToMac(const char* lpszText)
{
    tagMAC mac{};
    if (!lpszText)
        return mac;
    const size_t length = strlen(lpszText);
    // Twelve characters are bare digits, seventeen are pairs with one separator between them;
    // another length gives a zero address.
    if (length != 12 && length != 17)
        return mac;
    // The step passes over the separator without looking at it, so "0A:1B:2C:3D:4E:5F" and the
    // same with '-' read alike.
    const size_t step = length == 12 ? 2 : 3;
    for (size_t i = 0; i < 6; ++i)
        mac.m_cbAddr[i] = PairValue(lpszText + i * step);
    return mac;
}

char* MacToString(const tagMAC& mac, char* lpszBuffer, int nSize)
{
    const BYTE* b = mac.m_cbAddr;
    // Written without separators, twelve digits that StringToMac reads back.
    clibSafeSnprintf(lpszBuffer, nSize, "%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
    return lpszBuffer;
}

tagMAC IPConvertFakeMac(const tagIPV4& addr, BYTE nTag)
{
    // The IPv4 address can be read back from the last four bytes, and nTag keeps addresses made
    // for different uses apart.
    return {{0xFF, nTag, addr.m_cbAddr[0], addr.m_cbAddr[1], addr.m_cbAddr[2], addr.m_cbAddr[3]}};
}

// From the system's generator rather than rand(), which nothing seeds: every run would make the same address.
tagMAC IPConvertRandMac()
{
    // The first two bytes are fixed, and the four random ones start at index 2.
    tagMAC mac{{0xFF, 0xE0, 0, 0, 0, 0}};
    clibRandomBytes(mac.m_cbAddr + 2, 4);
    return mac;
}
