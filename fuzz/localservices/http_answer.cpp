// Answers to range downloads as the download helper reads them: the head's end and Content-Length, the status,
// tag, total and connection of the head, and single header values. The first byte chooses the length cap.
//
// What must hold: no read outside the input; an accepted head lies within what was received and its length within
// the cap; a header value never passes 511 characters.

#include "SessionManager/LocalServices/CHttpDownFile.h"

#include "fuzz/FuzzInput.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    CHttpDownFile::SetMaxContentLength(1u << (in.byte() % 28));
    const std::string received = in.restText();

    size_t nHeaderLength = 0;
    uint64_t nContentLength = 0;
    std::string strError;
    if (CHttpDownFile::CheckHead(received, nHeaderLength, nContentLength, strError) == 0) {
        FUZZ_CHECK(nHeaderLength <= received.size());
        FUZZ_CHECK(nContentLength <= CHttpDownFile::GetMaxContentLength());
        const tagDownHead head = CHttpDownFile::ParseHead(received.substr(0, nHeaderLength - 2));
        FUZZ_CHECK(head.strTag.size() <= 511);
    } else {
        FUZZ_CHECK(!strError.empty());
    }
    const std::string text = received.c_str(); // the head as the text functions see it
    for (const char* name : {"ETag", "Content-Range", "Connection", "Content-Length"})
        FUZZ_CHECK(GetHttpHeadValue(text.c_str(), name).size() <= 511);
    return 0;
}
