#pragma once
// Where the messages of an HTTP/1.1 connection begin and end, read as a server reads them: bytes in, framing
// events out, no sockets. The pages' proxy reads each request the engine sends and each answer a far host gives
// through one of these, and relays only what belongs to the message under way. Plain C++; one thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivweb {

// One field of a head: its name and its value, without the blanks around them. A folded line of an answer is
// joined to the value before it by a space.
struct HttpField {
    std::string name, value;
};

struct HttpHead {
    // A request's line.
    std::string method, target;
    // Both: "HTTP/1.x".
    std::string version;
    // An answer's status line.
    int status = 0;
    std::string reason;
    std::vector<HttpField> fields;

    // Whether a field of this name (in any case) is there.
    bool has(std::string_view name) const;
};

class HttpFramer {
public:
    enum class Role { Request, Answer };

    enum class Event {
        More,    // every byte taken; nothing whole yet
        Head,    // a request's head, or an answer's final head: head(), framing()
        Interim, // an interim answer's head (1xx other than 101); the final head follows
        Body,    // the bytes taken are the body's, as sent (a chunked body with its chunk lines)
        End,     // the message was already whole: none of the bytes is its own
        Failed,  // no message a server would take: error() says why; nothing more is read
    };
    struct Step {
        Event event;
        std::size_t used; // bytes taken from the front of what was given
    };

    // How the body after the head ends.
    enum class Framing {
        None,       // there is none
        Length,     // after length() bytes
        Chunked,    // after the last chunk and its trailer
        UntilClose, // when the sender ends the connection (an answer without a length, or a switch of protocols)
    };

    // A head (request or answer) is at most this long, with its blank line.
    static constexpr std::size_t kMaxHead = 64 * 1024;
    // Interim answers before the final one: no server sends more than a few.
    static constexpr int kMaxInterim = 8;
    // A length or a chunk no body comes near.
    static constexpr std::uint64_t kMaxLength = std::uint64_t(1) << 40;

    explicit HttpFramer(Role role);

    // The method of the request an answer answers: an answer to HEAD has no body; a 2xx answer to CONNECT opens a
    // tunnel.
    void answerTo(std::string_view method);

    // Reads from the front of bytes to the next event. The caller drops the bytes taken and calls again with what is
    // left; each byte is looked at once however the message is split.
    Step read(std::string_view bytes);

    // The message is whole: what follows is not its own.
    bool done() const { return m_state == State::Done; }
    bool failed() const { return m_state == State::Failed; }
    const std::string& error() const { return m_error; }

    // The last head read, and its bytes as they came (after Head or Interim).
    const HttpHead& head() const { return m_head; }
    const std::string& headBytes() const { return m_bytes; }
    Framing framing() const { return m_framing; }
    std::uint64_t length() const { return m_length; }
    int interims() const { return m_interims; }

    // Reads the next message of the connection from its start (a request after a refused one).
    void restart();

private:
    enum class State { Head, Length, ChunkSize, ChunkData, ChunkEnd, Trailer, UntilClose, Done, Failed };

    Step fail(std::string why);
    Step readHead(std::string_view bytes);
    Step readChunked(std::string_view bytes);
    bool parseHead(std::string& why);
    bool readLengths(bool& hasLength, std::vector<std::string>& coded);
    bool frameRequest(std::string& why);
    bool frameAnswer(std::string& why);
    void startBody();
    // Takes bytes up to and with the next line feed into m_line; false while the line is not whole.
    bool takeLine(std::string_view bytes, std::size_t& at, std::size_t cap);

    Role m_role;
    State m_state = State::Head;
    std::string m_method; // of the request answered
    std::string m_bytes;  // the head as it came
    std::size_t m_lineStart = 0;
    std::size_t m_skipped = 0; // empty lines passed over before a request line
    bool m_headWhole = false; // m_bytes holds an interim answer's head already told
    HttpHead m_head;
    Framing m_framing = Framing::None;
    std::uint64_t m_length = 0, m_left = 0;
    std::string m_line; // a chunk's line under way
    std::size_t m_trailer = 0;
    int m_interims = 0;
    std::string m_error;
};

} // namespace kivweb
