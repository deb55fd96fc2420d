/*
 * Checks the CTAFamily functions that measure, pack, unpack and vet message frames of families 11,
 * 14 and 14000 (HTTP). The helpers lay frames out byte by byte, so the expected offsets don't
 * depend on the packing code under test. A Frame then presents such bytes as a tagSKEPMSG, which
 * the Transaction calls take, while the separation and Buffer calls get raw pointers and lengths.
 * Tests share no mutable state, but within a test the pack and unpack steps run on one buffer and
 * their order matters.
 */
#include "rudiv/src/TAFamily.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A message record over a byte vector, filled as far as the vector goes.
struct Frame
{
    // m_pBuf points into this object's own m_bytes. Growing the vector, or copying the Frame,
    // would leave the pointer aimed at the wrong storage, so each test builds its Frame in place
    // and keeps the size fixed.
    explicit Frame(std::vector<unsigned char> bytes) : m_bytes(std::move(bytes))
    {
        m_msg.m_pBuf = m_bytes.data();
        m_msg.m_nBufSize = static_cast<UINT>(m_bytes.size());
        m_msg.m_cbData = static_cast<DWORD>(m_bytes.size());
        m_msg.m_dwLevel = 100;
    }
    std::vector<unsigned char> m_bytes;
    tagSKEPMSG m_msg{};
};

// Stores the low byte first and drops anything above 16 bits: 300 becomes 0x2C, 0x01. The vector
// must already reach at + 1, since operator[] doesn't grow or check it.
void Put16(std::vector<unsigned char>& bytes, size_t at, unsigned value)
{
    bytes[at] = static_cast<unsigned char>(value);
    bytes[at + 1] = static_cast<unsigned char>(value >> 8);
}

// Low byte first as well. A negative code arrives converted to unsigned, so -7 is stored as F9 FF
// FF FF.
void Put32(std::vector<unsigned char>& bytes, size_t at, unsigned value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// A family-11 frame: header, options, body.
std::vector<unsigned char> Frame11(unsigned dwTransId, unsigned wReqNo, const std::string& options,
                                   const std::vector<unsigned char>& body)
{
    std::vector<unsigned char> bytes(14);
    bytes[0] = 11;
    Put32(bytes, 1, dwTransId);
    // The options length has a single byte, so options must stay under 256 characters or the
    // header would disagree with the bytes appended below.
    bytes[5] = static_cast<unsigned char>(options.size());
    // Both length fields get the same value because the body is added as it is, with no
    // compression that would make sent and raw sizes differ.
    Put16(bytes, 6, static_cast<unsigned>(body.size()));
    Put16(bytes, 8, static_cast<unsigned>(body.size()));
    Put16(bytes, 10, wReqNo);
    bytes[13] = 100;
    bytes.insert(bytes.end(), options.begin(), options.end());
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// A family-14 answer: a 16-byte header with the id at 5, the request number at 10 and the body
// size at 12 and 14, then the body. Byte 0 stays zero, so the family is known from the caller's
// argument alone.
std::vector<unsigned char> Answer14(unsigned dwTransId, unsigned wReqNo, const std::vector<unsigned char>& body)
{
    std::vector<unsigned char> bytes(16);
    Put32(bytes, 5, dwTransId);
    Put16(bytes, 10, wReqNo);
    Put16(bytes, 12, static_cast<unsigned>(body.size()));
    Put16(bytes, 14, static_cast<unsigned>(body.size()));
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

std::vector<unsigned char> Bytes(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

// An error record body: 6 bytes, the code, 2 bytes, the text.
std::vector<unsigned char> ErrorBody(int nCode, const std::string& text, size_t nCodeAt = 6)
{
    std::vector<unsigned char> body(nCodeAt + 6);
    Put32(body, nCodeAt, static_cast<unsigned>(nCode));
    body.insert(body.end(), text.begin(), text.end());
    body.push_back(0);
    return body;
}

// The text expected when the answer carries another request number. It is spelled in hex so that
// the comparison doesn't depend on the encoding of the source file.
constexpr char kRequestText[] = "\xB4\xA6\xC0\xED\xB4\xED\xCE\xF3,\xD0\xAD\xD2\xE9\xB0\xE6\xB1\xBE\xCC\xAB\xB8\xDF\xA1\xA3";

} // namespace

TEST(TAFamilyTest, SeparationByFamily)
{
    const std::vector<unsigned char> f11 = Frame11(7, 1, "abc", std::vector<unsigned char>(20, 'x'));
    EXPECT_EQ(CTAFamily::TransactionSeparate(11, 4096, f11.data(), 13), 14u) << "wait for the header";
    // 14 header bytes + 3 options + 20 body = 37. With 13 bytes, one short of a header, the
    // lengths can't be relied on yet and the answer is the header size itself.
    EXPECT_EQ(CTAFamily::TransactionSeparate(11, 4096, f11.data(), 14), 37u);
    const std::vector<unsigned char> f14 = Answer14(7, 1, {});
    EXPECT_EQ(CTAFamily::TransactionSeparate(14, 4096, f14.data(), 16), 16u);
    EXPECT_EQ(CTAFamily::TransactionSeparate(14, 4096, f14.data(), 3), 16u);
    EXPECT_EQ(CTAFamily::TransactionSeparate(12, 4096, f14.data(), 16), TAFAMILY_BAD_FRAME);

    // Each expected value is head length plus Content-Length. An unfinished head gives back the
    // 4096 passed in, and a head without the field counts as having no body. The name matches in
    // any case, and of two such fields the first wins: 72 + 3, not 72 + 9.
    struct
    {
        std::string text;
        unsigned nExpected;
    } const http[] = {
        {"HTTP/1.1 200 OK\r\ncontent-length: 25\r\n\r\n", 39 + 25},
        {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\n", 30},
        {"HTTP/1.1 200 OK\r\nContent-Length: 25", 4096},                       // head not complete: read on
        {"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", TAFAMILY_BAD_FRAME}, // not a number
        {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", TAFAMILY_BAD_FRAME},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n", TAFAMILY_BAD_FRAME},
        {"HTTP/1.1 200 OK\r\nX-Time: 12:00\r\nContent-Length: 3\r\nContent-Length: 9\r\n\r\n", 72 + 3},
        {"", 4096},
    };
    for (const auto& row : http) {
        const std::vector<unsigned char> bytes = Bytes(row.text);
        EXPECT_EQ(CTAFamily::TransactionSeparate(14000, 4096, bytes.data(), static_cast<unsigned>(bytes.size())),
                  row.nExpected)
            << row.text;
    }
}

TEST(TAFamilyTest, ErrorCheckTable)
{
    struct Row
    {
        const char* lpszName;
        int nFamily;
        std::vector<unsigned char> frame;
        unsigned short wExpected;
        bool bGood;
        int nType;
        int nCode;
        std::string text;
        unsigned nTextSize;
    };
    std::vector<unsigned char> cut = Frame11(5, 100, "op", ErrorBody(-7, "bad account"));
    // Two options bytes and eight body bytes remain. The code starts at body offset 6, so two of
    // its four bytes are there; the row expects code 0 and empty text rather than a half-read
    // number.
    cut.resize(14 + 2 + 8); // the record ends inside the code
    // Type 4 goes with a code and text taken from the frame, type 7 with a code that isn't in the
    // frame. Transaction id 0 passes even when the request number differs, as 55 against 9 does.
    // Text is cut to leave room for the terminator: size 4 turns "abcdefgh" into "abc".
    const Row rows[] = {
        {"matching request", 11, Frame11(5, 9, "", {}), 9, true, 0, 0, "", 64},
        {"id 0 passes", 11, Frame11(0, 55, "", {}), 9, true, 0, 0, "", 64},
        {"server error after options", 11, Frame11(5, 100, "op", ErrorBody(-7, "bad account")), 9, false, 4, -7,
         "bad account", 64},
        {"server text cut", 11, Frame11(5, 100, "", ErrorBody(3, "abcdefgh")), 9, false, 4, 3, "abc", 4},
        {"record cut short", 11, cut, 9, false, 4, 0, "", 64},
        {"other request", 14, Answer14(5, 3002, {}), 3001, false, 7, 10007, kRequestText, 64},
        {"other request, small buffer", 14, Answer14(5, 3002, {}), 3001, false, 7, 10007,
         std::string(kRequestText, 9), 10},
        {"family 14 error", 14, Answer14(5, 4200, ErrorBody(42, "busy", 16)), 3001, false, 4, 42, "busy", 64},
        {"family 14 id 0", 14, Answer14(0, 4200, {}), 3001, true, 0, 0, "", 64},
        {"http always good", 14000, Bytes("garbage"), 1, true, 0, 0, "", 64},
        {"unknown family", 15, Frame11(5, 9, "", {}), 9, false, 7, 10006, "", 0},
    };
    for (const Row& row : rows) {
        Frame frame(row.frame);
        int nType = 0, nCode = 0;
        char text[64];
        // The fill makes bytes the call didn't write show up as '#', so an untouched buffer can't
        // pass for an empty text.
        memset(text, '#', sizeof text);
        const bool bGood = CTAFamily::TransactionErrorCheck(row.nFamily, row.wExpected, &frame.m_msg, nType, nCode,
                                                            text, row.nTextSize);
        EXPECT_EQ(bGood, row.bGood) << row.lpszName;
        if (row.bGood)
            continue;
        EXPECT_EQ(nType, row.nType) << row.lpszName;
        EXPECT_EQ(nCode, row.nCode) << row.lpszName;
        // With size 0 there is no room for a terminator, and reading the filled array as a string
        // would run past its end.
        if (row.nTextSize) {
            EXPECT_EQ(std::string(text), row.text) << row.lpszName;
        }
    }
}

TEST(TAFamilyTest, PackAndUnpackHeaders)
{
    std::vector<unsigned char> buffer(64);
    Frame request(buffer);
    ASSERT_TRUE(CTAFamily::TransactionInit(11, &request.m_msg, 11, 2, 0x01020304, 3, 9803));
    unsigned char cCompression = 9, cEncryption = 9;
    unsigned int nHeader = 0, nOptions = 0;
    ASSERT_TRUE(CTAFamily::TransactionPrePack(11, &request.m_msg, cCompression, cEncryption, nHeader, nOptions));
    EXPECT_EQ(cCompression, 0);
    EXPECT_EQ(cEncryption, 2);
    EXPECT_EQ(nHeader, 14u);
    EXPECT_EQ(nOptions, 3u);
    request.m_msg.m_dwLevel = 42;
    ASSERT_TRUE(CTAFamily::TransactionPostPack(11, &request.m_msg, 3, 2, 40, 100));
    // Compression 3 sits from bit 4 and encryption 2 from bit 6: 11 + 48 + 128 = 187.
    EXPECT_EQ(request.m_bytes[0], 11 | (3 << 4) | (2 << 6));
    // The level is copied from m_dwLevel at PostPack time, which is why 42 is set before that
    // call.
    EXPECT_EQ(request.m_bytes[13], 42);
    unsigned short wSent = 0, wRaw = 0;
    // PreUnpack measures m_cbData against header, options and sent size: 14 + 3 + 40 = 57 is
    // accepted, and 56 below is refused.
    request.m_msg.m_cbData = 14 + 3 + 40;
    ASSERT_TRUE(CTAFamily::TransactionPreUnpack(11, &request.m_msg, cCompression, cEncryption, nHeader, nOptions,
                                                wSent, wRaw));
    EXPECT_EQ(wSent, 40);
    EXPECT_EQ(wRaw, 100);
    request.m_msg.m_cbData = 14 + 3 + 39;
    EXPECT_FALSE(CTAFamily::TransactionPreUnpack(11, &request.m_msg, cCompression, cEncryption, nHeader, nOptions,
                                                 wSent, wRaw))
        << "the frame is shorter than its header says";

    // Frame takes its own copy of the still zeroed buffer, so nothing packed for family 11 carries
    // over.
    Frame request14(buffer);
    ASSERT_TRUE(CTAFamily::TransactionInit(14, &request14.m_msg, 14, 3, 77, 0, 3001));
    ASSERT_TRUE(CTAFamily::TransactionPostPack(14, &request14.m_msg, 3, 3, 8, 8));
    EXPECT_EQ(request14.m_bytes[0], 14 | 0x10 | (3 << 5));
    // Here PrePack runs after PostPack, so it reads back the compression and encryption just
    // written. The header counts 12 bytes when packing, against 16 in a family-14 answer.
    ASSERT_TRUE(CTAFamily::TransactionPrePack(14, &request14.m_msg, cCompression, cEncryption, nHeader, nOptions));
    EXPECT_EQ(cCompression, 3);
    EXPECT_EQ(cEncryption, 3);
    EXPECT_EQ(nHeader, 12u);
    EXPECT_FALSE(CTAFamily::TransactionInit(15, &request14.m_msg, 14, 0, 1, 0, 1));

    unsigned char probe[16] = {};
    ASSERT_TRUE(CTAFamily::BufferPrePack(11, probe, sizeof probe, 11, nHeader, nOptions));
    ASSERT_TRUE(CTAFamily::BufferPostPack(11, probe, sizeof probe, 9900, 300));
    EXPECT_EQ(probe[6] | probe[7] << 8, 300);
    EXPECT_EQ(probe[8] | probe[9] << 8, 300) << "the same value in both length fields";
    // 13 bytes can't hold the 14-byte family-11 header.
    EXPECT_FALSE(CTAFamily::BufferPrePack(11, probe, 13, 11, nHeader, nOptions));
    EXPECT_EQ(CTAFamily::BufferSeparate(14, probe, 15, 16), TAFAMILY_BAD_FRAME);
}

TEST(TAFamilyTest, HttpBodiesWithAndWithoutTheInnerHeader)
{
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 25\r\n\r\n";
    Frame text(Bytes(head + "0|session text of 25 byte"));
    // The odd starting values make an output that the call leaves unset fail the checks below.
    unsigned char cCompression = 9, cEncryption = 9;
    unsigned int nHeader = 9, nOptions = 9;
    unsigned short wSent = 0, wRaw = 0;
    ASSERT_TRUE(CTAFamily::TransactionPreUnpack(14000, &text.m_msg, cCompression, cEncryption, nHeader, nOptions,
                                                wSent, wRaw));
    EXPECT_EQ(cCompression, 0);
    EXPECT_EQ(wRaw, 25);
    // For HTTP the sent size covers the whole frame, 39 head bytes + 25 = 64, while the raw size
    // counts the body.
    EXPECT_EQ(wSent, head.size() + 25);
    unsigned int dwTransId = 1, nLevel = 0;
    unsigned short wReqNo = 1;
    enumMSGTYPE eType = MSGTYPE_PUSH;
    ASSERT_TRUE(CTAFamily::TransactionInfo(14000, &text.m_msg, dwTransId, wReqNo, eType, nLevel));
    EXPECT_EQ(dwTransId, 0u);
    EXPECT_EQ(nLevel, 100u);

    // The same 25-byte length, but without the leading "0|", is read as a 20-byte inner header
    // plus data, so the raw size is 25 - 20 = 5. Compression comes from inner byte 2 and the id
    // from bytes 5 to 8.
    std::vector<unsigned char> inner(25);
    inner[2] = 3;
    Put32(inner, 5, 0xABCD);
    std::vector<unsigned char> bytes = Bytes(head);
    bytes.insert(bytes.end(), inner.begin(), inner.end());
    Frame binary(bytes);
    ASSERT_TRUE(CTAFamily::TransactionPreUnpack(14000, &binary.m_msg, cCompression, cEncryption, nHeader, nOptions,
                                                wSent, wRaw));
    EXPECT_EQ(cCompression, 3);
    EXPECT_EQ(wRaw, 5);
    ASSERT_TRUE(CTAFamily::TransactionInfo(14000, &binary.m_msg, dwTransId, wReqNo, eType, nLevel));
    EXPECT_EQ(dwTransId, 0xABCDu);

    // A binary body shorter than its inner header, or no complete head, is refused.
    Frame shortBody(Bytes("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n\x01\x02\x03\x04\x05"));
    EXPECT_FALSE(CTAFamily::TransactionPreUnpack(14000, &shortBody.m_msg, cCompression, cEncryption, nHeader,
                                                 nOptions, wSent, wRaw));
    // One line end but no blank line: separation would ask for more bytes here, whereas unpacking
    // and ParseHttp fail.
    Frame noHead(Bytes("HTTP/1.1 200 OK\r\n"));
    EXPECT_FALSE(CTAFamily::TransactionPreUnpack(14000, &noHead.m_msg, cCompression, cEncryption, nHeader, nOptions,
                                                 wSent, wRaw));
    unsigned int nContent = 0;
    EXPECT_FALSE(CTAFamily::ParseHttp(noHead.m_bytes.data(), static_cast<unsigned>(noHead.m_bytes.size()), nHeader,
                                      nContent));
}

TEST(TAFamilyTest, HttpAnswerLayoutNeverPassesTheMessage)
{
    // The head promises 2000 bytes; two arrived. The body handed on is what the message holds.
    Frame cut(Bytes("HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n0|"));
    unsigned int nOptions = 0, nRaw = 0;
    unsigned char* lpOptions = nullptr;
    unsigned char* lpBody = nullptr;
    ASSERT_TRUE(CTAFamily::TransactionAnsInfo(14000, &cut.m_msg, nOptions, nRaw, lpOptions, lpBody));
    // The body pointer leads into the message's own buffer, not to a copy, so it is good only
    // while that Frame's bytes live.
    EXPECT_EQ(lpBody, cut.m_bytes.data() + cut.m_bytes.size() - 2);
    EXPECT_EQ(nRaw, 2u);

    Frame whole(Bytes("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n0|ab"));
    ASSERT_TRUE(CTAFamily::TransactionAnsInfo(14000, &whole.m_msg, nOptions, nRaw, lpOptions, lpBody));
    EXPECT_EQ(nRaw, 4u);
}
