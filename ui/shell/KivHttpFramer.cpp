#include "ui/shell/KivHttpFramer.h"

#include <algorithm>
#include <cstring>

namespace kivweb {
namespace {

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower(x) == lower(y);
           });
}

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The characters of a method or a field's name.
bool tokenChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool token(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), tokenChar);
}

// A request's field: nothing between a name and its colon, and a value of visible characters and blanks.
bool fieldLine(std::string_view line)
{
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !token(line.substr(0, colon)))
        return false;
    const std::string_view value = line.substr(colon + 1);
    return std::none_of(value.begin(), value.end(), [](char c) {
        return (static_cast<unsigned char>(c) < ' ' && c != '\t') || c == 127;
    });
}

// One decimal number no body exceeds; false for anything else (a sign, a list, blanks inside).
bool decimalLength(std::string_view text, std::uint64_t& value)
{
    if (text.empty())
        return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + std::uint64_t(c - '0');
        if (value > HttpFramer::kMaxLength)
            return false;
    }
    return true;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The codings a Transfer-Encoding field names, one a line, in lower case.
void codings(std::string_view value, std::vector<std::string>& into)
{
    while (true) {
        const std::size_t comma = value.find(',');
        const std::string_view one = trimmed(value.substr(0, comma));
        std::string name(one);
        std::transform(name.begin(), name.end(), name.begin(), lower);
        into.push_back(std::move(name));
        if (comma == std::string_view::npos)
            return;
        value.remove_prefix(comma + 1);
    }
}

} // namespace

bool HttpHead::has(std::string_view name) const
{
    return std::any_of(fields.begin(), fields.end(), [&](const HttpField& f) { return sameName(f.name, name); });
}

HttpFramer::HttpFramer(Role role) : m_role(role) {}

void HttpFramer::answerTo(std::string_view method)
{
    m_method = std::string(method);
}

void HttpFramer::restart()
{
    m_state = State::Head;
    m_bytes.clear();
    m_lineStart = 0;
    m_head = HttpHead();
    m_framing = Framing::None;
    m_length = m_left = 0;
    m_line.clear();
    m_trailer = 0;
    m_interims = 0;
    m_headWhole = false;
    m_skipped = 0;
    m_error.clear();
}

HttpFramer::Step HttpFramer::fail(std::string why)
{
    m_state = State::Failed;
    m_error = std::move(why);
    return {Event::Failed, 0};
}

HttpFramer::Step HttpFramer::read(std::string_view bytes)
{
    switch (m_state) {
    case State::Head:
        return readHead(bytes);
    case State::Length: {
        const std::size_t used = std::size_t(std::min<std::uint64_t>(m_left, bytes.size()));
        m_left -= used;
        if (m_left == 0)
            m_state = State::Done;
        return {Event::Body, used};
    }
    case State::ChunkSize:
    case State::ChunkData:
    case State::ChunkEnd:
    case State::Trailer:
        return readChunked(bytes);
    case State::UntilClose:
        return {Event::Body, bytes.size()};
    case State::Done:
        return {Event::End, 0};
    case State::Failed:
        return {Event::Failed, 0};
    }
    return {Event::Failed, 0};
}

// Only the bytes not seen before are looked at: where the line under way began is kept, and the head ends at the
// first line that is empty (a line may end in a line feed alone).
HttpFramer::Step HttpFramer::readHead(std::string_view bytes)
{
    if (m_headWhole) {
        // The interim answer's head before it has been told.
        m_bytes.clear();
        m_headWhole = false;
    }
    std::size_t at = 0;
    while (at < bytes.size()) {
        const void* found = std::memchr(bytes.data() + at, '\n', bytes.size() - at);
        const std::size_t end = found ? std::size_t(static_cast<const char*>(found) - bytes.data()) + 1 : bytes.size();
        if (m_skipped + m_bytes.size() + (end - at) > kMaxHead)
            return fail("a head longer than " + std::to_string(kMaxHead) + " bytes");
        m_bytes.append(bytes.data() + at, end - at);
        at = end;
        if (!found)
            break;
        const std::size_t lineSize = m_bytes.size() - 1 - m_lineStart;
        const bool empty = lineSize == 0 || (lineSize == 1 && m_bytes[m_lineStart] == '\r');
        if (empty && m_lineStart == 0 && m_role == Role::Request) {
            // An empty line before a request line (one a client sends after a body) is no request: passed over, and
            // counted against the head's bound so that no run of them goes on without end.
            m_skipped += m_bytes.size();
            m_bytes.clear();
            if (m_skipped > kMaxHead)
                return fail("a head longer than " + std::to_string(kMaxHead) + " bytes");
            continue;
        }
        m_lineStart = m_bytes.size();
        if (!empty)
            continue;
        std::string why;
        if (!parseHead(why))
            return fail(why);
        const bool request = m_role == Role::Request;
        if (!(request ? frameRequest(why) : frameAnswer(why)))
            return fail(why);
        if (!request && m_head.status < 200 && m_head.status != 101) {
            if (m_interims == kMaxInterim)
                return fail("more than " + std::to_string(kMaxInterim) + " interim answers");
            ++m_interims;
            m_lineStart = 0;
            m_headWhole = true;
            return {Event::Interim, at};
        }
        startBody();
        return {Event::Head, at};
    }
    return {Event::More, at};
}

bool HttpFramer::parseHead(std::string& why)
{
    const bool request = m_role == Role::Request;
    m_head = HttpHead();
    std::string_view text(m_bytes);
    bool first = true;
    while (!text.empty()) {
        const std::size_t feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        text.remove_prefix(feed + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos) {
            why = "a carriage return or a null inside a line";
            return false;
        }
        if (first) {
            first = false;
            if (line.empty()) {
                why = "no start line";
                return false;
            }
            const std::size_t one = line.find(' ');
            const std::size_t two = one == std::string_view::npos ? one : line.find(' ', one + 1);
            if (request) {
                if (two == std::string_view::npos || line.find(' ', two + 1) != std::string_view::npos) {
                    why = "a request line that is not a method, a target and a version";
                    return false;
                }
                m_head.method = line.substr(0, one);
                m_head.target = line.substr(one + 1, two - one - 1);
                m_head.version = line.substr(two + 1);
                const bool printable = std::all_of(m_head.target.begin(), m_head.target.end(), [](char c) {
                    return c > ' ' && c < 127;
                });
                // The version goes on as it came: one that every server reads.
                if (!token(m_head.method) || m_head.target.empty() || !printable ||
                    (m_head.version != "HTTP/1.1" && m_head.version != "HTTP/1.0")) {
                    why = "a request line that is not a method, a target and a version";
                    return false;
                }
            } else {
                const std::string_view status = trimmed(line);
                const std::size_t space = status.find(' ');
                const std::string_view tail =
                    space == std::string_view::npos ? std::string_view() : trimmed(status.substr(space + 1));
                const std::string_view code = tail.substr(0, 3);
                const std::string_view after = tail.substr(code.size());
                m_head.version = status.substr(0, space);
                if (m_head.version.rfind("HTTP/1.", 0) != 0 || code.size() != 3 ||
                    !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
                    (!after.empty() && !blank(after.front())) || code[0] == '0') {
                    why = "a status line that is not a version and a three-digit code";
                    return false;
                }
                m_head.status = std::stoi(std::string(code));
                m_head.reason = trimmed(after);
            }
            continue;
        }
        if (line.empty())
            break; // the blank line
        if (blank(line.front())) {
            // A folded line: a request never has one; an answer's belongs to the field before it.
            if (request) {
                why = "a folded line";
                return false;
            }
            if (!m_head.fields.empty()) {
                std::string& value = m_head.fields.back().value;
                value += (value.empty() ? "" : " ") + std::string(trimmed(line));
            }
            continue;
        }
        const std::size_t colon = line.find(':');
        const std::string_view name = colon == std::string_view::npos ? std::string_view() : line.substr(0, colon);
        if (request) {
            if (!fieldLine(line)) {
                why = "a field that is not a name, a colon and a value";
                return false;
            }
        } else if (trimmed(name).empty()) {
            continue; // no field the engine reads either
        }
        m_head.fields.push_back({std::string(trimmed(name)), std::string(trimmed(line.substr(colon + 1)))});
    }
    return true;
}

// The head's lengths and transfer codings, in the order they come: false where a length is not one decimal number
// no body exceeds, or differs from one before it.
bool HttpFramer::readLengths(bool& hasLength, std::vector<std::string>& coded)
{
    for (const HttpField& field : m_head.fields) {
        if (sameName(field.name, "content-length")) {
            std::uint64_t value = 0;
            if (!decimalLength(field.value, value) || (hasLength && value != m_length))
                return false;
            hasLength = true;
            m_length = value;
        } else if (sameName(field.name, "transfer-encoding")) {
            codings(field.value, coded);
        }
    }
    return true;
}

// As a server reads a request: its body has one length or is chunked, never both; a second length that differs
// and a length that is not one decimal number are refused, so that no host behind the proxy reads the body (and
// what follows it) otherwise.
bool HttpFramer::frameRequest(std::string& why)
{
    bool hasLength = false;
    std::vector<std::string> coded;
    if (!readLengths(hasLength, coded)) {
        why = "a length that is not one decimal number";
        return false;
    }
    if (!coded.empty()) {
        if (hasLength) {
            why = "both a length and a transfer coding";
            return false;
        }
        // A server of HTTP/1.0 knows no transfer coding, and would read the chunks as requests of their own.
        if (m_head.version != "HTTP/1.1") {
            why = "a transfer coding in a request not of HTTP/1.1";
            return false;
        }
        if (coded.back() != "chunked" || std::count(coded.begin(), coded.end(), "chunked") != 1 ||
            std::count(coded.begin(), coded.end(), "") != 0) {
            why = "a transfer coding that does not end in chunked";
            return false;
        }
        m_framing = Framing::Chunked;
    } else {
        m_framing = hasLength && m_length > 0 ? Framing::Length : Framing::None;
    }
    if (m_head.method == "CONNECT")
        m_framing = Framing::None; // what follows is the tunnel's
    return true;
}

// As the engine reads an answer, whatever the order of its fields: every length must be one decimal number no body
// exceeds, and the same; a transfer coding outranks the length; an answer to HEAD, 1xx, 204 and 304 have no body.
bool HttpFramer::frameAnswer(std::string& why)
{
    bool hasLength = false;
    std::vector<std::string> coded;
    if (!readLengths(hasLength, coded)) {
        why = "a length that is not one decimal number no body exceeds, or two that differ";
        return false;
    }
    // An answer of HTTP/1.0 knows no transfer coding: its framing is faulty, whatever it names.
    if (!coded.empty() && m_head.version == "HTTP/1.0") {
        why = "a transfer coding in an answer of HTTP/1.0";
        return false;
    }
    const int status = m_head.status;
    if (status == 101 || (m_method == "CONNECT" && status >= 200 && status < 300))
        m_framing = Framing::UntilClose;
    else if (m_method == "HEAD" || status < 200 || status == 204 || status == 304)
        m_framing = Framing::None;
    else if (!coded.empty())
        m_framing = coded.back() == "chunked" ? Framing::Chunked : Framing::UntilClose;
    else if (hasLength)
        m_framing = m_length > 0 ? Framing::Length : Framing::None;
    else
        m_framing = Framing::UntilClose;
    if (m_framing != Framing::Length)
        m_length = 0;
    return true;
}

void HttpFramer::startBody()
{
    switch (m_framing) {
    case Framing::None:
        m_state = State::Done;
        break;
    case Framing::Length:
        m_left = m_length;
        m_state = State::Length;
        break;
    case Framing::Chunked:
        m_line.clear();
        m_state = State::ChunkSize;
        break;
    case Framing::UntilClose:
        m_state = State::UntilClose;
        break;
    }
}

bool HttpFramer::takeLine(std::string_view bytes, std::size_t& at, std::size_t cap)
{
    const void* found = std::memchr(bytes.data() + at, '\n', bytes.size() - at);
    const std::size_t end = found ? std::size_t(static_cast<const char*>(found) - bytes.data()) + 1 : bytes.size();
    if (m_line.size() + (end - at) > cap) {
        m_line.clear();
        m_line.push_back('\0'); // marks the line too long
        at = end;
        return true;
    }
    m_line.append(bytes.data() + at, end - at);
    at = end;
    return found != nullptr;
}

// A chunk's size in hexadecimal (with any extension after a semicolon) on a line, the chunk, its line end; a chunk
// of size 0, then trailer fields up to an empty line. An answer's lines may end in a line feed alone; a request's,
// which goes on as it came, end in a carriage return and a line feed, and its trailer holds fields only.
HttpFramer::Step HttpFramer::readChunked(std::string_view bytes)
{
    constexpr std::size_t kMaxChunkLine = 4096;
    std::size_t at = 0;
    while (at < bytes.size() && m_state != State::Done) {
        if (m_state == State::ChunkData) {
            const std::size_t used = std::size_t(std::min<std::uint64_t>(m_left, bytes.size() - at));
            m_left -= used;
            at += used;
            if (m_left == 0)
                m_state = State::ChunkEnd;
            continue;
        }
        const std::size_t cap = m_state == State::Trailer ? kMaxHead : kMaxChunkLine;
        if (!takeLine(bytes, at, cap))
            break;
        if (m_line.size() == 1 && m_line[0] == '\0')
            return fail("a chunk's line or trailer too long");
        std::string_view line(m_line);
        line.remove_suffix(1);
        const bool request = m_role == Role::Request;
        // A request's body goes on as it came: its lines end as every server reads them, or it is refused.
        if (request && (line.empty() || line.back() != '\r'))
            return fail("a chunk's line that does not end in a carriage return and a line feed");
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos)
            return fail("a carriage return or a null inside a chunk's line");
        if (m_state == State::ChunkEnd) {
            if (!line.empty())
                return fail("a chunk longer than its size");
            m_state = State::ChunkSize;
        } else if (m_state == State::ChunkSize) {
            std::uint64_t size = 0;
            std::size_t digits = 0;
            for (; digits < line.size() && hexDigit(line[digits]) >= 0; ++digits) {
                size = size * 16 + std::uint64_t(hexDigit(line[digits]));
                if (size > kMaxLength)
                    return fail("a chunk no body comes near");
            }
            const std::string_view after = line.substr(digits);
            const std::string_view rest = trimmed(after);
            if (digits == 0 || (!rest.empty() && rest.front() != ';'))
                return fail("a chunk's size that is not hexadecimal");
            // A request's body goes on as it came: blanks only before an extension, and an extension of visible
            // characters and blanks, as every server reads them.
            if (request && ((rest.empty() && !after.empty()) ||
                            std::any_of(rest.begin(), rest.end(), [](char c) {
                                return (static_cast<unsigned char>(c) < ' ' && c != '\t') || c == 127;
                            })))
                return fail("a chunk's size line that is not a size and an extension");
            m_left = size;
            m_state = size == 0 ? State::Trailer : State::ChunkData;
            m_trailer = 0;
        } else { // the trailer
            m_trailer += m_line.size();
            if (m_trailer > kMaxHead)
                return fail("a trailer longer than " + std::to_string(kMaxHead) + " bytes");
            if (request && !line.empty() && !fieldLine(line))
                return fail("a trailer line that is not a field");
            if (line.empty())
                m_state = State::Done;
        }
        m_line.clear();
    }
    return {Event::Body, at};
}

} // namespace kivweb
