// The web client's answer reader and cookie store on bytes from the input. The first byte chooses how the answer
// arrives (whole, or in pieces of 1 to 15 bytes); the rest is the answer.
//
// What must hold: the verdict does not depend on how the bytes arrive; a chunked body is the same either way and
// no longer than what arrived; a close-delimited body is exactly the bytes after the head; and the cookie line
// built from the head's Set-Cookie lines is one line that ends the way the request expects.

#include "plexsock/webanswer.h"
#include "plexsock/websession.h"

#include "fuzz/FuzzInput.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

struct Outcome {
    int nResult;
    bool bChunked;
    std::string head, body;
};

Outcome Read(const uint8_t* lpData, size_t cbData, size_t nStep)
{
    CWebAnswerReader reader;
    size_t nAt = 0;
    int nResult = 0;
    while (nAt < cbData) {
        int nFree = 0;
        BYTE* lpRoom = reader.GetRoom(nFree);
        FUZZ_CHECK(lpRoom != nullptr && nFree > 0);
        const size_t n = std::min({cbData - nAt, size_t(nFree), nStep});
        memcpy(lpRoom, lpData + nAt, n);
        nAt += n;
        nResult = reader.Commit(int(n));
        if (nResult != CWebAnswerReader::READ_MORE)
            break;
    }
    if (nResult >= 0)
        nResult = reader.Finish();
    return {nResult, reader.IsChunked(), reader.Head(), reader.Body()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const size_t nStep = in.byte() % 16;
    const uint8_t* lpAnswer = in.rest();
    const size_t cbAnswer = in.restSize();

    const Outcome whole = Read(lpAnswer, cbAnswer, cbAnswer ? cbAnswer : 1);
    const Outcome split = Read(lpAnswer, cbAnswer, nStep ? nStep : cbAnswer ? cbAnswer : 1);
    FUZZ_CHECK(whole.nResult == split.nResult);
    FUZZ_CHECK(whole.head == split.head);
    if (whole.nResult == 0 && whole.bChunked)
        FUZZ_CHECK(whole.body == split.body && whole.body.size() <= cbAnswer);
    if (whole.nResult == 0 && !whole.bChunked && cbAnswer <= size_t(CWebAnswerReader::kGrowBy)) {
        const size_t nHead = whole.head.size() + 2;
        FUZZ_CHECK(nHead <= cbAnswer && whole.body.size() == cbAnswer - nHead);
        FUZZ_CHECK(memcmp(whole.body.data(), lpAnswer + nHead, whole.body.size()) == 0);
    }

    (void)WebStatusCode(whole.head);
    std::string location;
    if (WebFindHeader(whole.head, "Location", location))
        FUZZ_CHECK(location.find("\r\n") == std::string::npos);

    CWebSession session;
    session.GetFromHeader("http://www.example.com:8080", nullptr, whole.head.c_str());
    TClibStr strLine;
    session.PutToHeader("http://www.example.com:8080", "/any/path", strLine);
    const std::string line = strLine.c_str();
    if (!line.empty()) {
        FUZZ_CHECK(line.rfind("Cookie:", 0) == 0);
        FUZZ_CHECK(line.find_first_of("\r\n") == line.size() - 2 && line.compare(line.size() - 2, 2, "\r\n") == 0);
    }
    // A cookie set here never goes to another site.
    TClibStr strOther;
    session.PutToHeader("http://elsewhere.test", "/", strOther);
    for (int i = 0; i < session.GetCookieCount(); ++i)
        FUZZ_CHECK(WebDomainMatch("www.example.com", session.GetCookieAt(i)->m_strDomain));
    return 0;
}
