// The framing of the pages' proxy's requests and answers: whatever the bytes, the framer takes no byte it was not
// given, always takes something or ends, keeps a head within its bound, and reads the same messages however the bytes
// are split (the proxy gets them in pieces of any size).

#include "fuzz/FuzzInput.h"

#include "ui/shell/KivHttpFramer.h"

#include <string>
#include <string_view>

namespace {

using kivweb::HttpFramer;

// What the framer made of the bytes, fed in pieces of the given size: each event with its bytes, then the ending.
std::string frame(HttpFramer::Role role, const char* method, std::string_view bytes, std::size_t piece)
{
    HttpFramer framer(role);
    framer.answerTo(method);
    std::string events, body;
    std::size_t at = 0;
    while (at < bytes.size() && !framer.done() && !framer.failed()) {
        std::string_view rest = bytes.substr(at, piece);
        while (!rest.empty() && !framer.done() && !framer.failed()) {
            const HttpFramer::Step step = framer.read(rest);
            FUZZ_CHECK(step.used <= rest.size());
            FUZZ_CHECK(step.used > 0 || framer.done() || framer.failed());
            FUZZ_CHECK(framer.headBytes().size() <= HttpFramer::kMaxHead);
            switch (step.event) {
            case HttpFramer::Event::Head:
            case HttpFramer::Event::Interim:
                events += (step.event == HttpFramer::Event::Head ? "H" : "I") + framer.headBytes() + '|' +
                          std::to_string(int(framer.framing())) + ':' + std::to_string(framer.length()) + '|';
                break;
            case HttpFramer::Event::Body:
                body.append(rest.data(), step.used);
                break;
            default:
                break;
            }
            rest.remove_prefix(step.used);
            at += step.used;
        }
    }
    FUZZ_CHECK(framer.interims() <= HttpFramer::kMaxInterim);
    // Where a refused message stops being read depends on the pieces; that it is refused does not.
    if (framer.failed())
        return events + "#failed";
    return events + "#" + body + "#" + std::to_string(at) + (framer.done() ? "D" : "");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input(data, size);
    const std::uint8_t choice = input.byte();
    const std::size_t piece = 1 + input.byte() % 16;
    const HttpFramer::Role role = choice & 1 ? HttpFramer::Role::Answer : HttpFramer::Role::Request;
    static const char* const methods[] = {"GET", "HEAD", "CONNECT", "POST"};
    const char* method = methods[(choice >> 1) % 4];
    const std::string bytes = input.restText();
    const std::string whole = frame(role, method, bytes, bytes.size() + 1);
    FUZZ_CHECK(frame(role, method, bytes, piece) == whole);
    return 0;
}
