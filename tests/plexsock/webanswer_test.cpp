// The HTTP answer reader over whole answers and answers cut at every byte: lengths, chunks, bodies to the close,
// and the errors of each; the status and header helpers.

#include "plexsock/webanswer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// When GetRoom or Commit ends the feeding with an error, head and body stay empty; they are filled
// only after Finish has run.
struct Outcome {
    int nResult; // the first error of Commit or Finish, or 0
    bool bDone;  // Commit said READ_DONE
    std::string head, body;
};

// Feeds the answer in pieces, each as long as pieceAt says for its offset (and the reader's room allows), then
// finishes as after a close.
template <typename PieceAt>
Outcome Feed(const std::string& answer, PieceAt pieceAt)
{
    // Each round asks the reader for room, writes into it directly and commits the number of bytes
    // written. The pointer is fetched anew each time and not kept across a Commit.
    CWebAnswerReader reader;
    Outcome out{0, false, {}, {}};
    size_t nAt = 0;
    while (nAt < answer.size()) {
        int nFree = 0;
        BYTE* lpRoom = reader.GetRoom(nFree);
        // No room means that the reader will take no more, which counts here as the same error
        // that Commit gives for an answer that is too large.
        if (!lpRoom) {
            out.nResult = WEB_ERR_TOOLARGE;
            return out;
        }
        // The smallest of three limits wins: what is left of the answer, the reader's room and the
        // wanted piece. A pieceAt result larger than the rest is therefore harmless, but 0 would
        // make the loop run without progress.
        const size_t n = std::min({answer.size() - nAt, size_t(nFree), pieceAt(nAt)});
        memcpy(lpRoom, answer.data() + nAt, n);
        nAt += n;
        const int nRead = reader.Commit(int(n));
        if (nRead < 0) {
            out.nResult = nRead;
            return out;
        }
        if (nRead == CWebAnswerReader::READ_DONE) {
            out.bDone = true;
            // Bytes after this point are never fed, as when a client stops receiving once the
            // answer is complete.
            break;
        }
    }
    // Finish also runs after READ_DONE, where it must give 0. Without READ_DONE it decides whether
    // a close at this point is a valid end (a body without a length) or an error (a head or a
    // chunk cut short).
    out.nResult = reader.Finish();
    out.head = reader.Head();
    out.body = reader.Body();
    return out;
}

// Pieces of nStep bytes (the whole at once for 0).
Outcome Read(const std::string& answer, size_t nStep)
{
    return Feed(answer, [&](size_t) { return nStep ? nStep : answer.size(); });
}

// Two receives, the first of nCut bytes.
Outcome ReadInTwo(const std::string& answer, size_t nCut)
{
    // With a cut at 10, offset 0 gives a piece of 10, and offset 10 asks for the full size, which
    // Feed trims to the rest. Cuts at 0 and at the very end both give a single receive.
    return Feed(answer, [&](size_t nAt) { return nAt < nCut ? nCut - nAt : answer.size(); });
}

TEST(WebAnswerReaderTest, BodiesByLengthChunksAndClose)
{
    struct Case {
        const char* name;
        std::string answer;
        int nResult;
        bool bDone;
        std::string body;
        std::string split = {}; // the body when the answer arrives byte by byte, when it differs
    };
    const std::string kHead = "HTTP/1.1 200 OK\r\n";
    // The value bDone separates the two good endings: true where a length or the final chunk ended
    // the body, false where only the close did. The size FFFFFFFFFF is 2^40 - 1, more than 32 bits
    // hold, and has to be refused by its value before any chunk data arrives.
    const Case cases[] = {
        {"length 5 with 7 bytes already there keeps all 7", kHead + "Content-Length: 5\r\n\r\nabcdefg", 0, true,
         "abcdefg", "abcde"},
        {"length in any case", kHead + "content-length:3\r\n\r\nxyz", 0, true, "xyz"},
        {"length 0", kHead + "Content-Length: 0\r\n\r\n", 0, true, ""},
        {"a length header of another name is not the length", kHead + "X-Content-Length: 2\r\n\r\nabcd", 0, false,
         "abcd"},
        {"chunked Wiki", kHead + "Transfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n0\r\n\r\n", 0, true, "Wiki"},
        {"chunked, hex sizes in both cases", kHead + "Transfer-Encoding: chunked\r\n\r\na\r\n0123456789\r\nB\r\n"
                                                     "abcdefghijk\r\n0\r\n\r\n",
         0, true, "0123456789abcdefghijk"},
        {"length wins over chunks", kHead + "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\nok", 0, true, "ok"},
        {"chunk data without its CRLF", kHead + "Transfer-Encoding: chunked\r\n\r\n4\r\nWikiXX0\r\n\r\n",
         WEB_ERR_CHUNK, false, ""},
        {"chunk size not hexadecimal", kHead + "Transfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n", WEB_ERR_CHUNK, false,
         ""},
        {"chunk extension is not read", kHead + "Transfer-Encoding: chunked\r\n\r\n4;x=1\r\nWiki\r\n0\r\n\r\n",
         WEB_ERR_CHUNK, false, ""},
        {"chunk size beyond the cap", kHead + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFF\r\n", WEB_ERR_TOOLARGE,
         false, ""},
        {"chunk size line without an end", kHead + "Transfer-Encoding: chunked\r\n\r\n" + std::string(80, '1'),
         WEB_ERR_CHUNK, false, ""},
        {"close before the final chunk", kHead + "Transfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n", WEB_ERR_CHUNK,
         false, ""},
        {"body until the close", kHead + "Server: x\r\n\r\nrest of it", 0, false, "rest of it"},
        {"close before the length is there gives what came", kHead + "Content-Length: 10\r\n\r\nabc", 0, false,
         "abc"},
        {"head without a blank line", kHead + "Content-Length: 1\r\n", WEB_ERR_NOHEAD, false, ""},
    };
    for (const Case& c : cases) {
        // The whole answer at once, byte by byte, and in threes, which puts cuts inside line ends,
        // size lines and chunk data.
        for (size_t nStep : {size_t(0), size_t(1), size_t(3)}) {
            SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(nStep));
            const Outcome out = Read(c.answer, nStep);
            EXPECT_EQ(out.nResult, c.nResult);
            EXPECT_EQ(out.bDone, c.bDone);
            // After an error the body is not compared, since it depends on where the feeding
            // stopped.
            if (c.nResult == 0) {
                // The first case has a head of 38 bytes. Byte by byte, the reader is done at 43
                // with "abcde". In steps of 3 the receives end at 39, 42 and 45: at 42 there are 4
                // body bytes, too few, and at 45 all 7 are there and kept, just as when the whole
                // answer comes at once.
                EXPECT_EQ(out.body, nStep == 1 && !c.split.empty() ? c.split : c.body);
            }
        }
    }
}

// A size line's CR and LF in separate receives once made a 64-character line an error that was fine in one.
TEST(WebAnswerReaderTest, ChunkVerdictIsTheSameWhereverTheAnswerIsCut)
{
    struct Case {
        const char* name;
        std::string chunks;
        int nResult;
        std::string body;
    };
    const std::string kHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The limit counts the characters of the size line, not its value: 63 zeros and a 4 are 64
    // characters and mean size 4, while one more zero makes 65 and an error. The CR and LF are not
    // counted.
    const Case cases[] = {
        {"size line of 64 characters", std::string(63, '0') + "4\r\nWiki\r\n0\r\n\r\n", 0, "Wiki"},
        {"size line of 65 characters", std::string(64, '0') + "4\r\nWiki\r\n0\r\n\r\n", WEB_ERR_CHUNK, ""},
        {"final line of 64 characters", "4\r\nWiki\r\n" + std::string(64, '0') + "\r\n\r\n", 0, "Wiki"},
        {"64 characters, a CR and no LF", std::string(63, '0') + "4\rWiki\r\n0\r\n\r\n", WEB_ERR_CHUNK, ""},
        {"two CRs before the LF", "4\r\r\nWiki\r\n0\r\n\r\n", WEB_ERR_CHUNK, ""},
        {"short lines", "4\r\nWiki\r\n1\r\n!\r\n0\r\n\r\n", 0, "Wiki!"},
    };
    for (const Case& c : cases) {
        const std::string answer = kHead + c.chunks;
        // The bound is inclusive so that every position is tried, including those between a CR and
        // its LF and the uncut answer at both ends.
        for (size_t nCut = 0; nCut <= answer.size(); ++nCut) {
            SCOPED_TRACE(std::string(c.name) + ", cut at " + std::to_string(nCut));
            const Outcome out = ReadInTwo(answer, nCut);
            EXPECT_EQ(out.nResult, c.nResult);
            if (c.nResult == 0) {
                EXPECT_EQ(out.body, c.body);
            }
        }
    }
}

TEST(WebAnswerReaderTest, HeadKeepsItsLastLineEndAndTheHelpersReadIt)
{
    const Outcome out = Read("HTTP/1.1 302 Found\r\nlocation:   /b  \r\nContent-Length: 0\r\n\r\n", 0);
    // The head stops after the last header's CRLF; the blank line that ends it is left out. Each
    // header line is thus complete, and the helpers can rely on its line end.
    EXPECT_EQ(out.head, "HTTP/1.1 302 Found\r\nlocation:   /b  \r\nContent-Length: 0\r\n");
    EXPECT_EQ(WebStatusCode(out.head), 302);
    std::string value;
    // The name is found in any case ("location" here), and the blanks on both sides of the value
    // are removed.
    ASSERT_TRUE(WebFindHeader(out.head, "Location", value));
    EXPECT_EQ(value, "/b");
    EXPECT_FALSE(WebFindHeader(out.head, "Set-Cookie", value));
    // A text that is no status line gives 0, which no real status code uses.
    EXPECT_EQ(WebStatusCode("garbage"), 0);
    EXPECT_EQ(WebStatusCode("HTTP/1.0 404 Not Found\r\n"), 404);
}

TEST(WebAnswerReaderTest, AnswersBeyondTheCapStop)
{
    CWebAnswerReader reader;
    int nTotal = 0, nResult = 0;
    // Neither a length nor chunks: the body would run to the close, so nothing but the cap can end
    // this loop.
    const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    for (;;) {
        int nFree = 0;
        BYTE* lpRoom = reader.GetRoom(nFree);
        // The cap may show as missing room or as an error from Commit; the test accepts either.
        if (!lpRoom) {
            nResult = WEB_ERR_TOOLARGE;
            break;
        }
        // The room is filled to the last byte each time. In the first round the head then
        // overwrites the start, so everything behind it is body.
        memset(lpRoom, 'a', size_t(nFree));
        if (nTotal == 0)
            memcpy(lpRoom, head.data(), head.size());
        nTotal += nFree;
        nResult = reader.Commit(nFree);
        if (nResult != CWebAnswerReader::READ_MORE)
            break;
    }
    EXPECT_EQ(nResult, WEB_ERR_TOOLARGE);
    // Shows that the reader did not give up early: more than the permitted size had been offered
    // before it stopped.
    EXPECT_GT(nTotal, CWebAnswerReader::kMaxAnswer);
}

} // namespace
