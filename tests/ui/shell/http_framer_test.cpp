// Where requests and answers begin and end, as a server reads them: a table of messages, each read whole and in
// pieces of every size from one byte to eight, with the same outcome.

#include "ui/shell/KivHttpFramer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kivweb::HttpFramer;
using Framing = HttpFramer::Framing;

// What a framer made of the bytes: the heads read ("I" an interim, "H" the final one), the body's bytes, what was
// left as not the message's own, and how it ended.
struct Outcome {
    // Each text grows in reading order, so heads of "IIH" means two interim answers and then the
    // final head. Whatever the loop in frame() never consumed ends up in left.
    std::string heads, body, left;
    // Taken when the final head is read. It stays None when the bytes are refused before that.
    Framing framing = Framing::None;
    // Both stay false when the bytes run out while the message is still open, as for an answer
    // whose body lasts until the connection closes.
    bool done = false, failed = false;
    std::string error;
};

// Plays the part of a connection: offers the bytes in pieces and collects what each step reports.
// The position at counts consumed bytes, so a piece starts exactly where the last read stopped.
// The piece size must be above zero, or the offered view would be empty and the outer loop would
// never move on.
Outcome frame(HttpFramer::Role role, const std::string& method, const std::string& bytes, size_t piece)
{
    HttpFramer framer(role);
    // Set before any byte is read, because an answer's framing depends on the method it answers: a
    // Content-Length of 10 after HEAD brings no body, and a 200 after CONNECT opens a tunnel that
    // runs until the close.
    framer.answerTo(method);
    Outcome out;
    size_t at = 0;
    // Stopping at done or failed keeps the bytes of a following message out of the framer, so they
    // can be compared as left.
    while (at < bytes.size() && !framer.done() && !framer.failed()) {
        // The last piece may be shorter: 10 bytes in pieces of 4 are offered as 4, 4 and 2.
        std::string_view rest(bytes.data() + at, std::min(piece, bytes.size() - at));
        // One piece can hold several events, for instance a head and its body when the whole
        // message comes at once, so the same piece is offered again until nothing of it remains.
        while (!rest.empty() && !framer.done() && !framer.failed()) {
            const HttpFramer::Step step = framer.read(rest);
            // A step may not claim more than it was offered; remove_prefix below has that as its
            // precondition.
            EXPECT_LE(step.used, rest.size());
            if (step.event == HttpFramer::Event::Interim)
                out.heads += 'I';
            if (step.event == HttpFramer::Event::Head) {
                out.heads += 'H';
                // The framing is asked for at the head because whoever passes the message on must
                // know by then how the body will end.
                out.framing = framer.framing();
            }
            // The body is kept as it came, with chunk sizes, extensions and trailer: chunks
            // carrying "ok" are expected as "2\r\nok\r\n0\r\n\r\n", not as "ok". The append has to
            // come before remove_prefix, which moves the start of rest.
            if (step.event == HttpFramer::Event::Body)
                out.body.append(rest.data(), step.used);
            // Every read takes something or ends the message.
            EXPECT_TRUE(step.used > 0 || framer.done() || framer.failed()) << int(step.event);
            rest.remove_prefix(step.used);
            // Moves by the same amount as rest, so at stays an offset into the whole message
            // across pieces.
            at += step.used;
        }
    }
    // When everything was consumed, at equals the size and substr gives an empty text rather than
    // throwing.
    out.left = bytes.substr(at);
    out.done = framer.done();
    out.failed = framer.failed();
    out.error = framer.error();
    return out;
}

// The field's value alone fills kMaxHead, so with the status line and the field name the head is
// certainly too long. It has to stand above kCases, whose initialisation copies it.
const std::string kBig = std::string("HTTP/1.1 200 OK\r\nX-Long: ") + std::string(HttpFramer::kMaxHead, 'x') + "\r\n\r\n";

// Rows fill these members by position, so their order is part of the table. The two members with
// defaults come last, which lets a row leave them out.
struct Case {
    const char* name;
    HttpFramer::Role role;
    std::string bytes;
    // Expected: the heads read, then "!" when the bytes are refused there.
    std::string heads;
    // This and body, left and done are compared only in rows without "!"; in a refused row their
    // values have no effect.
    Framing framing;
    std::string body, left;
    // False in a row without "!" means the message is still open when the bytes end: a body that
    // runs until the close, or a length of 1099511627776 of which two bytes came.
    bool done = true;
    // Handed to answerTo(). It matters in the rows for HEAD and CONNECT, which change how the same
    // kind of head is framed.
    std::string method = "GET"; // answered
};

constexpr auto Q = HttpFramer::Role::Request;
constexpr auto A = HttpFramer::Role::Answer;

// Messages become std::string from literals, so a row written this way cannot hold a NUL byte: the
// text would end there. A row whose message is followed by more bytes names them in left, which
// proves that the framer stopped at the right place.
const Case kCases[] = {
    // Requests.
    {"a request without a body", Q, "GET http://h/ HTTP/1.1\r\nHost: h\r\n\r\nGET http://f/ HTTP/1.1\r\n\r\n", "H",
     Framing::None, "", "GET http://f/ HTTP/1.1\r\n\r\n"},
    {"a length", Q, "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloGET /next", "H", Framing::Length, "hello",
     "GET /next"},
    {"the same length twice", Q, "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello!", "H",
     Framing::Length, "hello", "!"},
    {"a length of 0", Q, "POST / HTTP/1.1\r\nContent-Length: 000\r\n\r\nGET", "H", Framing::None, "", "GET"},
    {"a chunked body, and a request after it", Q,
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\nGET http://f/SMUGGLED HTTP/1.1\r\n\r\n",
     "H", Framing::Chunked, "5\r\nhello\r\n0\r\n\r\n", "GET http://f/SMUGGLED HTTP/1.1\r\n\r\n"},
    {"chunks with extensions and a trailer", Q,
     "POST / HTTP/1.1\nTransfer-Encoding: gzip, Chunked\n\n"
     "A;x=\"1\"\r\n0123456789\r\n3 ; y\r\nabc\r\n0\r\nT: v\r\n\r\nX",
     "H", Framing::Chunked, "A;x=\"1\"\r\n0123456789\r\n3 ; y\r\nabc\r\n0\r\nT: v\r\n\r\n", "X"},
    // A request's body goes on as it came: a line a server might read otherwise is refused.
    {"a chunk's size ending in a bare line feed", Q,
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\nhello\r\n", "H!", Framing::Chunked, "", "", false},
    {"a chunk ending in a bare line feed", Q,
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\n10\r\n", "H!", Framing::Chunked, "", "",
     false},
    {"the last chunk ending in a bare line feed", Q, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\n\r\n",
     "H!", Framing::Chunked, "", "", false},
    {"a trailer ending in a bare line feed", Q, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\n",
     "H!", Framing::Chunked, "", "", false},
    {"a request as a trailer", Q,
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nGET http://f/ HTTP/1.1\r\nHost: f\r\n\r\n", "H!",
     Framing::Chunked, "", "", false},
    {"chunks in a request of HTTP/1.0", Q, "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "!",
     Framing::None, "", ""},
    // A client may send an empty line after a body: the request after it is read.
    {"an empty line before a request line", Q, "\r\nGET http://h/ HTTP/1.1\r\nHost: h\r\n\r\nX", "H", Framing::None,
     "", "X"},
    {"empty lines before a request line", Q, "\r\n\n\r\nPOST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nokX", "H",
     Framing::Length, "ok", "X"},
    {"a blank after a chunk's size", Q,
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5 \r\nhello\r\n0\r\n\r\n", "H!", Framing::Chunked, "", "",
     false},
    {"a control byte in a chunk's extension", Q,
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;a\x01=b\r\nhello\r\n0\r\n\r\n", "H!", Framing::Chunked,
     "", "", false},
    {"CONNECT", Q, "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\n\x16\x03", "H", Framing::None, "", "\x16\x03"},
    {"a signed length", Q, "POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\nhello", "!", Framing::None, "", ""},
    {"a list of lengths", Q, "POST / HTTP/1.1\r\nContent-Length: 5, 5\r\n\r\nhello", "!", Framing::None, "", ""},
    {"a hexadecimal length", Q, "POST / HTTP/1.1\r\nContent-Length: 0x5\r\n\r\nhello", "!", Framing::None, "", ""},
    {"an empty length", Q, "POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", "!", Framing::None, "", ""},
    {"two lengths", Q, "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", "!", Framing::None,
     "", ""},
    {"a length past any body", Q, "POST / HTTP/1.1\r\nContent-Length: 9223372036854775807\r\n\r\n", "!",
     Framing::None, "", ""},
    {"a length that overflows", Q, "POST / HTTP/1.1\r\nContent-Length: 18446744073709551621\r\n\r\n", "!",
     Framing::None, "", ""},
    {"a length and chunks", Q,
     "POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\nGET / HTTP/1.1\r\n\r\n", "!",
     Framing::None, "", ""},
    {"chunks and a length", Q,
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\nGET / HTTP/1.1\r\n\r\n", "!",
     Framing::None, "", ""},
    {"a coding other than chunked last", Q, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", "!",
     Framing::None, "", ""},
    {"chunked twice", Q, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", "!",
     Framing::None, "", ""},
    {"a blank before the colon", Q, "POST / HTTP/1.1\r\nContent-Length : 5\r\n\r\nhello", "!", Framing::None, "", ""},
    {"a folded line", Q, "GET / HTTP/1.1\r\nX-A: a\r\n b\r\n\r\n", "!", Framing::None, "", ""},
    {"a carriage return inside a line", Q, "GET / HTTP/1.1\r\nX-A: a\rContent-Length: 5\r\n\r\n", "!", Framing::None,
     "", ""},
    {"a request line of two words", Q, "GET /\r\n\r\n", "!", Framing::None, "", ""},
    {"a version no server reads", Q, "GET / HTTP/1.1x\r\n\r\n", "!", Framing::None, "", ""},
    {"a chunk's size that is no number", Q, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "H!",
     Framing::Chunked, "", "", false},
    {"a chunk longer than its size", Q, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcd\r\n", "H!",
     Framing::Chunked, "", "", false},
    {"a chunk past any body", Q, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffff\r\n", "H!",
     Framing::Chunked, "", "", false},
    // Answers.
    {"a length, and what the far host sends past it", A, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA", "H",
     Framing::Length, "ok", "EXTRA"},
    {"interim answers first", A,
     "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK\r\n"
     "Content-Length: 2\r\n\r\nok",
     "IIH", Framing::Length, "ok", ""},
    {"too many interim answers", A, [] {
         std::string s;
         // The <= makes one interim answer more than allowed, so the expected heads are
         // kMaxInterim times "I" and then "!".
         for (int i = 0; i <= HttpFramer::kMaxInterim; ++i)
             s += "HTTP/1.1 100 Continue\r\n\r\n";
         // A sound final answer follows, so the refusal can come only from the number of interim
         // ones, not from bytes missing at the end.
         return s + "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
     }(), std::string(HttpFramer::kMaxInterim, 'I') + "!", Framing::None, "", ""},
    {"an answer's chunks with extensions, a trailer and bare line feeds", A,
     "HTTP/1.1 200 OK\nTransfer-Encoding: gzip, Chunked\n\n"
     "A;x=\"1\"\n0123456789\n3 ; y\r\nabc\r\n0\nT: v\nno field\n\nX",
     "H", Framing::Chunked, "A;x=\"1\"\n0123456789\n3 ; y\r\nabc\r\n0\nT: v\nno field\n\n", "X"},
    {"a chunked answer ends at its last chunk", A,
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n", "H",
     Framing::Chunked, "2\r\nok\r\n0\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
    {"chunks outrank a length before them", A,
     "HTTP/1.1 200 OK\r\nContent-Length: 50\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\nX", "H", Framing::Chunked,
     "0\r\n\r\n", "X"},
    {"chunks outrank a length after them", A,
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 50\r\n\r\n0\r\n\r\nX", "H", Framing::Chunked,
     "0\r\n\r\n", "X"},
    {"chunks and a bad length before them", A,
     "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "!", Framing::None, "", ""},
    {"chunks and a bad length after them", A,
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5x\r\n\r\n0\r\n\r\n", "!", Framing::None, "", ""},
    {"chunks and two lengths", A,
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n0\r\n\r\n", "!",
     Framing::None, "", ""},
    {"a length past any body", A, "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\nok", "!",
     Framing::None, "", ""},
    {"the longest length", A, "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\nok", "H", Framing::Length,
     "ok", "", false},
    {"one past it", A, "HTTP/1.1 200 OK\r\nContent-Length: 1099511627777\r\n\r\nok", "!", Framing::None, "", ""},
    {"an answer to HEAD", A, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nX", "H", Framing::None, "", "X", true,
     "HEAD"},
    {"204", A, "HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\nX", "H", Framing::None, "", "X"},
    {"304", A, "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\nX", "H", Framing::None, "", "X"},
    {"a switch of protocols", A, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n\x81\x02hi", "H",
     Framing::UntilClose, "\x81\x02hi", "", false},
    {"no length", A, "HTTP/1.0 200 OK\r\n\r\nall of it", "H", Framing::UntilClose, "all of it", "", false},
    {"chunks in an answer of HTTP/1.0", A, "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
     "!", Framing::None, "", ""},
    {"a coding other than chunked", A, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\nabc",
     "H", Framing::UntilClose, "abc", "", false},
    {"bare line feeds and a folded line", A,
     "HTTP/1.1 200 OK\nContent-Length: 2\nX-Note: a\n Content-Length: 7\n\nokEXTRA", "H", Framing::Length, "ok",
     "EXTRA"},
    {"a folded length", A, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n 2\r\n\r\nok", "!", Framing::None, "", ""},
    {"a status of four digits", A, "HTTP/1.1 2000 OK\r\n\r\n", "!", Framing::None, "", ""},
    {"another protocol", A, "ICY 200 OK\r\n\r\n", "!", Framing::None, "", ""},
    {"a tunnel opened by the user's proxy", A, "HTTP/1.1 200 Connection established\r\n\r\n\x16\x03", "H",
     Framing::UntilClose, "\x16\x03", "", false, "CONNECT"},
    {"a head past the longest", A, kBig, "!", Framing::None, "", ""},
};

// A connection may deliver a message cut at any point, even between a carriage return and its line
// feed, so the outcome must not depend on the piece size.
TEST(HttpFramer, FramesEachMessageAsAServerDoesHoweverItIsSplit)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // back() needs a text that is not empty, so each row must expect at least "H" or "!".
        const bool fails = c.heads.back() == '!';
        // "H!" becomes "H", a refusal inside the body; "!" becomes an empty text, a refusal before
        // any head was reported.
        const std::string heads = fails ? c.heads.substr(0, c.heads.size() - 1) : c.heads;
        // The first size offers the whole message at once. The casts give the list one element
        // type, which the loop over a braced list needs.
        for (const size_t piece : {c.bytes.size(), size_t(1), size_t(2), size_t(3), size_t(4), size_t(7), size_t(8)}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            const Outcome out = frame(c.role, c.method, c.bytes, piece);
            EXPECT_EQ(out.failed, fails) << out.error;
            // Checked for refused rows too, so a bad chunk must fail after its head and a bad
            // length before it.
            EXPECT_EQ(out.heads, heads);
            if (fails) {
                EXPECT_FALSE(out.error.empty());
                // For refused bytes the test asks for the heads and a reason, not for how much of
                // the body was passed on before the fault was met.
                continue;
            }
            EXPECT_EQ(int(out.framing), int(c.framing));
            EXPECT_EQ(out.body, c.body);
            // In the row with a second request behind a chunked body, the whole second request
            // must be here, none of it taken as body.
            EXPECT_EQ(out.left, c.left);
            EXPECT_EQ(out.done, c.done);
        }
    }
}

// The head as it was read, for the proxy to judge and pass on.
TEST(HttpFramer, TellsTheHeadItRead)
{
    // Kept for the whole test, since the same framer is restarted at the end to read another
    // request.
    HttpFramer request(HttpFramer::Role::Request);
    const std::string sent = "GET http://h:80/p?q HTTP/1.1\r\nHost: h\r\nX-Empty:\r\n\r\n";
    // One read takes the complete head and reports it as a single event.
    ASSERT_EQ(int(request.read(sent).event), int(HttpFramer::Event::Head));
    EXPECT_EQ(request.head().method, "GET");
    EXPECT_EQ(request.head().target, "http://h:80/p?q");
    EXPECT_EQ(request.head().version, "HTTP/1.1");
    // An ASSERT, because the lines below index the second field and would read out of range if it
    // were missing.
    ASSERT_EQ(request.head().fields.size(), 2u);
    EXPECT_EQ(request.head().fields[1].name, "X-Empty");
    // A field with nothing after its colon is kept with an empty value, not dropped.
    EXPECT_EQ(request.head().fields[1].value, "");
    // The raw head runs up to and including its closing empty line.
    EXPECT_EQ(request.headBytes(), sent);

    HttpFramer answer(HttpFramer::Role::Answer);
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    // Both answers are offered at once, yet the read stops after the interim one. The joined text
    // is a temporary, gone after this statement, so the framer has to keep its own copy of what
    // headBytes() returns next.
    ASSERT_EQ(int(answer.read(interim + "HTTP/1.1 404 Not  Found\r\nX-A: 1\r\n\r\n").event),
              int(HttpFramer::Event::Interim));
    EXPECT_EQ(answer.headBytes(), interim);
    // The final answer is offered again: bytes a read did not use stay the caller's to bring back.
    ASSERT_EQ(int(answer.read("HTTP/1.1 404 Not  Found\r\nX-A: 1\r\n\r\n").event), int(HttpFramer::Event::Head));
    EXPECT_EQ(answer.head().status, 404);
    // The reason keeps its two spaces, so it can be passed on unchanged.
    EXPECT_EQ(answer.head().reason, "Not  Found");
    // The field came as X-A and is found as x-a: names are matched without regard to case.
    EXPECT_TRUE(answer.head().has("x-a"));
    // The count is still there after the final head has been read.
    EXPECT_EQ(answer.interims(), 1);

    // After a refused request, the next is read from its start.
    request.restart();
    ASSERT_EQ(int(request.read("GET / HTTP/1.0\r\n\r\n").event), int(HttpFramer::Event::Head));
    EXPECT_EQ(request.head().target, "/");
}

} // namespace
