/*
 * Checks the functions that build and read the protocol's texts on plain buffers, without sockets,
 * an engine or any state shared between tests. On the way out these are the HTTP head, the inner
 * header and the call parameters; on the way back a status line of status, code and rest, which
 * the balance, keep-alive, touch, shake and call readers each judge by rules of their own. The key
 * texts exchanged in touch and shake are tested last. Input that does not fit or cannot be read
 * gives 0, an empty string or a false flag, never a shortened head or key.
 */
#include "rudiv/src/applayer-5xh/Http5xhCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace http5xh;

TEST(Http5xhCodec, HeadIsTheLiteralPostAndRefusesWhatDoesNotFit)
{
    char szHead[256];
    const unsigned n = MakeHttpHead(szHead, sizeof szHead, "127.0.0.1", 7709, "/Trade.dll?", true, 68);
    EXPECT_EQ(std::string(szHead, n),
              "POST /Trade.dll? HTTP/1.1\r\nHOST:127.0.0.1:7709\r\nConnection:Keep-Alive\r\nContent-Length:68\r\n\r\n");
    // One byte short of the terminator: no head at all rather than a cut one.
    EXPECT_EQ(MakeHttpHead(szHead, n, "127.0.0.1", 7709, "/Trade.dll?", true, 68), 0u);
    EXPECT_EQ(MakeHttpHead(szHead, n + 1, "127.0.0.1", 7709, "/Trade.dll?", true, 68), n);
}

TEST(Http5xhCodec, InnerHeaderCarriesSerialSessionAndSeparatorLittleEndian)
{
    unsigned char header[kInnerHeader];
    // The fill makes a byte that InitInnerHeader fails to write show up as 0xEE, even where zero
    // is expected.
    memset(header, 0xEE, sizeof header);
    InitInnerHeader(header, 0x01020304u, 0x1122334455667788ull, '#');
    // The serial fills bytes 5 to 8 and the session id bytes 9 to 16, both lowest byte first, and
    // the separator stands at 17.
    const unsigned char expected[kInnerHeader] = {0, 1, 0, 1, 0, 0x04, 0x03, 0x02, 0x01, 0x88, 0x77,
                                                  0x66, 0x55, 0x44, 0x33, 0x22, 0x11, '#', 0, 0};
    EXPECT_EQ(0, memcmp(header, expected, kInnerHeader));
    EXPECT_EQ(ReadSessionId(header, kInnerHeader), 0x1122334455667788ull);
    EXPECT_EQ(ReadSerial(header, kInnerHeader), 0x01020304u);
    // A body shorter than the header has no session id to give.
    EXPECT_EQ(ReadSessionId(header, kInnerHeader - 1), 0u);
}

TEST(Http5xhCodec, StatusLineReadsLikeAWidthLimitedScanner)
{
    struct Row
    {
        const char* text;
        char separator;
        int fields;
        char status;
        int code;
        size_t rest;
    };
    // The field count tells how far the reading got: 1 for a status alone, 2 with a code, 3 when a
    // separator follows the code. The rest is an index into the text, so in "E|-5|bad user" it is
    // 5, the place of the b. 2147483648 is one more than a 32-bit int holds.
    const Row rows[] = {
        {"I|0|rest", '|', 3, 'I', 0, 4},
        {"E|-5|bad user", '|', 3, 'E', -5, 5},
        {"I#0#now", '#', 3, 'I', 0, 4},
        {"I|0|rest", '#', 1, 'I', 0, 0},   // the separator is the client's, not the bar
        {"E| 7|x", '|', 3, 'E', 7, 5},     // blanks before a number are skipped
        {"E|7", '|', 2, 'E', 7, 0},
        {"E|x|", '|', 1, 'E', 0, 0},
        {"", '|', 0, 0, 0, 0},
        {"E|12345678901|x", '|', 1, 'E', 0, 0}, // more digits than an int has: not read
        {"E|2147483648|x", '|', 1, 'E', 0, 0},
    };
    for (const Row& row : rows) {
        const tagSTATUSLINE line = ReadStatusLine(row.text, row.separator);
        EXPECT_EQ(line.nFields, row.fields) << row.text;
        EXPECT_EQ(line.cStatus, row.status) << row.text;
        // Code and rest are compared only when the field count says that they were read.
        if (row.fields >= 2) {
            EXPECT_EQ(line.nCode, row.code) << row.text;
        }
        if (row.fields == 3) {
            EXPECT_EQ(line.nRest, row.rest) << row.text;
        }
    }
    // A NUL ends the text as it ends a C string.
    EXPECT_EQ(ReadStatusLine(std::string_view("I|\0|", 4), '|').nFields, 1);
}

TEST(Http5xhCodec, BalanceNeedsAllFourFieldsStatusIAndCodeZero)
{
    struct Row
    {
        const char* text;
        char separator;
        bool good;
        uint32_t now;
        uint32_t max;
    };
    // The pairs have to come in this order and both need a number, unlike the pairs of a touch. A
    // load of -4 is read as 0; taken as unsigned it would be a huge load.
    const Row rows[] = {
        {"I|0|now=5&max=100", '|', true, 5, 100},
        {"I#0#now=5&max=100", '#', true, 5, 100},
        {"I|0|now=5&max=100", '#', false, 0, 0},
        {"I|3|now=5&max=100", '|', false, 0, 0},
        {"E|0|now=5&max=100", '|', false, 0, 0},
        {"I|0|now=5", '|', false, 0, 0},
        {"I|0|now=5&max=", '|', false, 0, 0},
        {"I|0|max=5&now=100", '|', false, 0, 0},
        {"I0now=5&max=100", '|', false, 0, 0},
        {"I|0|now=-4&max=100", '|', true, 0, 100}, // a negative load counts as none
    };
    for (const Row& row : rows) {
        tagBALANCE balance;
        EXPECT_EQ(ReadBalance(row.text, row.separator, balance), row.good) << row.text;
        if (row.good) {
            EXPECT_EQ(balance.nLoadNow, row.now) << row.text;
            EXPECT_EQ(balance.nLoadMax, row.max) << row.text;
        }
    }
}

TEST(Http5xhCodec, KeepAliveGivesTheCodeAndFirstWordOfAFailure)
{
    struct Row
    {
        std::string text;
        bool alive;
        int code;
        std::string word;
    };
    const Row rows[] = {
        {"I|0|ok", true, 0, ""},
        {"I|0|", true, 0, ""},
        {"E|7|busy", false, 7, "busy"},
        {"E|7|busy now", false, 7, "busy"},
        {"I|3|", false, 3, ""},
        {"E|x", false, 1, ""}, // no code read: 1
        {"", false, 1, ""},
        {"E|9|" + std::string(2000, 'w'), false, 9, std::string(kMaxServerText, 'w')},
    };
    for (const Row& row : rows) {
        const tagALIVE alive = ReadKeepAlive(row.text);
        EXPECT_EQ(alive.bAlive, row.alive) << row.text;
        EXPECT_EQ(alive.nCode, row.code) << row.text;
        EXPECT_EQ(alive.strText, row.word) << row.text;
    }
    // The keep-alive always reads the bar, whatever separator the client has.
    EXPECT_FALSE(ReadKeepAlive("I#0#ok").bAlive);
}

TEST(Http5xhCodec, TouchReadsItsPairsInAnyOrderAndSkipsOthers)
{
    struct Row
    {
        const char* text;
        bool good;
        int code;
        int bits;
        int type;
        const char* key;
    };
    // Names have to match in full: "types" and "spk" are passed over and leave their values at 0.
    // Pairs are read even when the status is bad, as the 1024 bits of the "E|5" row show, so a
    // caller has to look at bGood first. A line break ends the key.
    const Row rows[] = {
        {"I|0|type=1024&pkey=QUJD&spki=2", true, 0, 1024, 2, "QUJD"},
        {"I|0|spki=2&pkey=QUJD&type=1024", true, 0, 1024, 2, "QUJD"},
        {"I|0|types=9&pkey=QUJD&spk=3&x=1&spki=1", true, 0, 0, 1, "QUJD"},
        {"I|0|type=&spki=x", true, 0, 0, 0, ""},
        {"I|0|pkey=QUJD\r\n", true, 0, 0, 0, "QUJD"},
        {"I|0|", true, 0, 0, 0, ""},
        {"E|5|type=1024", false, 5, 1024, 0, ""},
        {"I|x|", false, 1, 0, 0, ""},
        {"I", false, 1, 0, 0, ""},
    };
    for (const Row& row : rows) {
        const tagTOUCH touch = ReadTouch(row.text);
        EXPECT_EQ(touch.bGood, row.good) << row.text;
        EXPECT_EQ(touch.nCode, row.code) << row.text;
        EXPECT_EQ(touch.nKeyBits, row.bits) << row.text;
        EXPECT_EQ(touch.nPKIType, row.type) << row.text;
        EXPECT_EQ(touch.strKey, row.key) << row.text;
    }
}

TEST(Http5xhCodec, ShakeTellsAKeyFromAMissingKeyAndFromAServerError)
{
    tagSHAKE shake = ReadShake("I|0|Key=abc%2Bd", '|');
    EXPECT_TRUE(shake.bGood);
    // The key is returned in its URL form with the escape untouched; decoding it is left to a
    // separate step.
    EXPECT_EQ(shake.strKey, "abc%2Bd");
    shake = ReadShake("I#0#Key=k", '#');
    EXPECT_TRUE(shake.bGood);
    shake = ReadShake("I|0|", '|');
    EXPECT_FALSE(shake.bGood);
    // bKeyMissing is set for a good status with nothing behind it, which tells that case from an
    // error the server reports itself.
    EXPECT_TRUE(shake.bKeyMissing);
    shake = ReadShake("E|5|no key today", '|');
    EXPECT_FALSE(shake.bGood);
    EXPECT_FALSE(shake.bKeyMissing);
    EXPECT_EQ(shake.nCode, 5);
    // Only the first word of the server's text is kept, as in the keep-alive.
    EXPECT_EQ(shake.strText, "no");
    shake = ReadShake("junk", '|');
    EXPECT_FALSE(shake.bGood);
    // An unreadable code stays 0 here, while the touch and the keep-alive turn it into 1.
    EXPECT_EQ(shake.nCode, 0);
    EXPECT_EQ(shake.strText, "");
}

TEST(Http5xhCodec, CallErrorTakesTheTextBehindTheSecondSeparator)
{
    tagCALLERROR error;
    ASSERT_TRUE(ReadCallError("E|-5|bad user", '|', error));
    EXPECT_EQ(error.nCode, -5);
    // The whole text is kept, blanks included, where a shake keeps one word.
    EXPECT_EQ(error.strText, "bad user");
    ASSERT_TRUE(ReadCallError("E#-5#bad user", '#', error));
    EXPECT_EQ(error.strText, "bad user");
    ASSERT_TRUE(ReadCallError("E|12", '|', error));
    EXPECT_EQ(error.nCode, 12);
    // The same object still held "bad user" from the call before, so this also shows that an
    // absent text clears the old one.
    EXPECT_EQ(error.strText, "");
    ASSERT_TRUE(ReadCallError("E|1|" + std::string(3000, 'z'), '|', error));
    EXPECT_EQ(error.strText.size(), kMaxServerText);
    EXPECT_FALSE(ReadCallError("no separator here", '|', error));
    EXPECT_FALSE(ReadCallError("", '|', error));
}

TEST(Http5xhCodec, CallParametersEndWithAnAmpersandAndFitTheirArea)
{
    EXPECT_EQ(CallParameters(1, 2, 1, "", ""), "FUNCTYPE=1&FUNCID=2&BRANCHID=1&");
    // The client test builds on this length: 31 characters of parameters and 5 of body.
    EXPECT_EQ(CallParameters(1, 2, 1, "", "").size(), 31u);
    EXPECT_EQ(CallParameters(65535, 0, -3, "10.0.0.1", "00-11-22"),
              "FUNCTYPE=65535&FUNCID=0&BRANCHID=-3&10.0.0.1&00-11-22&");
    // An empty address is left out together with its ampersand, so no gap marks that the first of
    // the two is missing.
    EXPECT_EQ(CallParameters(1, 2, 1, "", "aa"), "FUNCTYPE=1&FUNCID=2&BRANCHID=1&aa&");
    // Parameters that exceed their area give an empty string instead of a cut one, which would
    // lose part of an address unnoticed.
    EXPECT_EQ(CallParameters(1, 2, 1, std::string(1000, 'i'), ""), "");
}

TEST(Http5xhCodec, KeyTextsRoundTripAndRefuseEmptyOrOverlong)
{
    // Bytes whose Base64 holds '+', '/' and '=': the URL form must bring them back unchanged.
    const std::vector<unsigned char> bytes = {0xFB, 0xEF, 0xFF, 0x3E, 0x00, 0x7F, 0x80};
    const std::string text = EncodeKeyText(bytes.data(), bytes.size());
    // The three special characters have to be escaped, since a plus or an equals sign has a
    // meaning of its own in URL-encoded pairs.
    EXPECT_EQ(text.find_first_of("+/="), std::string::npos) << text;
    const std::string back = DecodeKeyText(text, kMaxKeyText, kMaxServerKey);
    EXPECT_EQ(std::vector<unsigned char>(back.begin(), back.end()), bytes);

    EXPECT_EQ(DecodeKeyText("", kMaxKeyText, kMaxServerKey), "");
    EXPECT_EQ(DecodeKeyText(std::string(kMaxKeyText + 1, 'A'), kMaxKeyText, kMaxServerKey), "");
    // Percent signs without hex digits behind them are refused as a whole.
    EXPECT_EQ(DecodeKeyText("%%%%", kMaxKeyText, kMaxServerKey), "");
    // More bytes than the caller takes.
    const std::vector<unsigned char> big(600, 0x41);
    const std::string bigText = EncodeKeyText(big.data(), big.size());
    EXPECT_EQ(DecodeKeyText(bigText, 4096, kMaxSessionKey), "");
    // The limit is inclusive: 600 bytes pass a limit of 600, while the smaller kMaxSessionKey
    // above refuses the same text and gives nothing.
    EXPECT_EQ(DecodeKeyText(bigText, 4096, 600).size(), 600u);
}
