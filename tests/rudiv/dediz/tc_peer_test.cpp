// The trading peer's framing: request headers, packing by mode with Blowfish and zlib checked against OpenSSL and
// zlib, unpacking with its refusals, separating, matching, the request numbers of item 43 and the security-class
// lookup.

#include "tests/rudiv/dediz/TcFixture.h"

#include "skepsock/vizumodel.h"

#include <cstring>

using namespace tcfix;

namespace {

// The tests hand this key to the OpenSSL oracle and never to the peer, so it has to equal the key
// the peer uses for mode 2.
const std::string kKey = "qmra417^628*=";

// Pack and Unpack reduce the peer's two framing calls to strings, with "<failed>" for a refusal,
// so tests can compare frames and bodies directly.
class TcPeerFraming : public ModelTest {
protected:
    // Packs a body of the given mode and flags; the frame, or "<failed>".
    Bytes Pack(CTcPeer* pPeer, const Bytes& body, BYTE cMode, WORD wFlags = 0, BYTE cOptions = 0)
    {
        // The request header is written at this point, while the compress and no-encrypt flags are
        // set later. PackTransaction therefore has to bring the header's first byte up to date
        // itself.
        tagSKEPTRANSACTION* pTalking = pPeer->DbgAllocTcTalking(20, 3000, SPREADBUF_SMALL, cOptions, cMode, __FILE__,
                                                                __LINE__);
        if (!pTalking)
            return "<no talking>";
        tagSKEPMSG* pMsg = pTalking->m_pReqMsg;
        // The body starts behind the 12-byte header and the option bytes. With cOptions = 4 that
        // is offset 16; the option bytes themselves are not filled in.
        std::memcpy(pMsg->m_pBuf + TC_REQ_HEAD + cOptions, body.data(), body.size());
        // PackTransaction takes the raw body length from m_dwPacker, without header or options.
        pMsg->m_dwPacker = DWORD(body.size());
        pTalking->m_wFlags = wFlags;
        const BOOL bPacked = pPeer->PackTransaction(pTalking, pMsg);
        // m_cbData now spans the whole frame. The bytes are copied out before the talking that
        // holds the message is discarded.
        const Bytes frame = bPacked ? Bytes(reinterpret_cast<char*>(pMsg->m_pBuf), pMsg->m_cbData) : "<failed>";
        pPeer->DbgDiscardTcTalking(pTalking, __FILE__, __LINE__);
        return frame;
    }
    // Unpacks an answer frame; the body (raw length) or "<failed>".
    Bytes Unpack(CTcPeer* pPeer, const Bytes& frame)
    {
        // The buffer gets at least a full 16-byte answer header, even for a 10-byte frame.
        // m_cbData keeps the true length, so a cut header has to be refused by that count.
        tagSKEPMSG* pMsg = Model().AllocMsgEx(DWORD(std::max<size_t>(frame.size(), 16)));
        std::memcpy(pMsg->m_pBuf, frame.data(), frame.size());
        pMsg->m_cbData = DWORD(frame.size());
        const BOOL bDone = pPeer->UnpackTransaction(nullptr, pMsg);
        // m_pBuf is read again after the call because an inflated body can be much longer than the
        // frame that was copied in. The body follows the 16-byte header and m_dwPacker gives its
        // raw length.
        const Bytes body = bDone ? Bytes(reinterpret_cast<char*>(pMsg->m_pBuf) + 16, pMsg->m_dwPacker) : "<failed>";
        Model().FreeMsg(pMsg);
        return body;
    }
};

// The alphabet repeats every 26 bytes, which suits zlib, but lines up with 8-byte cipher blocks
// only every 104 bytes. In a 100-byte body no two blocks are alike, so swapped blocks would show.
Bytes Numbered(size_t n)
{
    Bytes body(n, '\0');
    for (size_t i = 0; i < n; ++i)
        body[i] = char('a' + i % 26);
    return body;
}

} // namespace

// The mode sits in the top three bits of the first byte above a constant 0x0E: mode 2 gives 0x0E |
// 2 << 5 = 0x4E. Mode 1 gets its bit only with the gateway on and otherwise goes out as plain
// 0x0E.
TEST_F(TcPeerFraming, TalkingHeadersByModeAndGateway)
{
    CTcPeer* pPeer = NewPeer();
    struct Case {
        BYTE mode;
        bool gateway;
        BYTE options;
        BYTE head;
    } cases[] = {{0, false, 0, 0x0E}, {1, false, 27, 0x0E}, {1, true, 32, 0x2E}, {2, false, 28, 0x4E},
                 {3, true, 4, 0x6E}};
    for (const Case& c : cases) {
        // The cases share one peer, so each sets the gateway state anew, and does so before the
        // allocation that writes the header.
        pPeer->UpdateGatewayOptions(c.gateway, false, 0);
        tagSKEPTRANSACTION* pTalking =
            pPeer->DbgAllocTcTalking(16, 4000, SPREADBUF_HUGE, c.options, c.mode, __FILE__, __LINE__);
        ASSERT_NE(pTalking, nullptr);
        const BYTE* p = pTalking->m_pReqMsg->m_pBuf;
        EXPECT_EQ(p[0], c.head) << int(c.mode);
        DWORD id;
        // The id starts at the odd offset 1, so it is copied out rather than read through a DWORD
        // pointer.
        std::memcpy(&id, p + 1, 4);
        EXPECT_EQ(id, pTalking->m_dwTransId);
        EXPECT_NE(id, 0u);
        EXPECT_EQ(p[5], c.options);
        EXPECT_EQ(Word(Bytes(reinterpret_cast<const char*>(p), 12), 10), 4000);
        EXPECT_EQ(pTalking->m_dwCallerValue, 16u);
        pPeer->DbgDiscardTcTalking(pTalking, __FILE__, __LINE__);
    }
}

TEST_F(TcPeerFraming, PacksEachModeAsTheOraclesDo)
{
    CTcPeer* pPeer = NewPeer();
    // Packing and unpacking mode 3 both use this key. That mode is checked by a round trip, not
    // against an oracle.
    pPeer->SetDes3Key("des3 test key", 3);
    const Bytes body = Numbered(100);
    // Plain: header, options, body as they are.
    const Bytes plain = Pack(pPeer, body, 0, 0, 4);
    // Offset 6 holds the length as sent and offset 8 the raw length. Neither counts the four
    // option bytes, though the frame does: 12 + 4 + 100 = 116.
    ASSERT_EQ(plain.size(), 12u + 4 + 100);
    EXPECT_EQ(uint8_t(plain[0]), 0x0E);
    EXPECT_EQ(Word(plain, 6), 100);
    EXPECT_EQ(Word(plain, 8), 100);
    EXPECT_EQ(plain.substr(16), body);
    // Blowfish pads to 104 with zeros and agrees with OpenSSL.
    const Bytes blowfish = Pack(pPeer, body, 2);
    ASSERT_EQ(blowfish.size(), 12u + 104);
    EXPECT_EQ(Word(blowfish, 6), 104);
    // The raw length stays 100 after padding; it is what lets a receiver drop the four added
    // zeros.
    EXPECT_EQ(Word(blowfish, 8), 100);
    EXPECT_EQ(blowfish.substr(12), OracleBlowfish(kKey, body + Bytes(4, '\0'), true));
    // Triple DES pads to 144 and comes back through the unpacker.
    const Bytes des3 = Pack(pPeer, body, 3);
    // 144 is 3 x 48, the next multiple of 48 above 100. Padding to 8-byte blocks alone would have
    // stopped at 104.
    ASSERT_EQ(des3.size(), 12u + 144);
    EXPECT_EQ(Word(des3, 6), 144);
    // An answer header is 16 bytes, not 12, so the request's cipher text is put under a new one:
    // flags 0x60 (mode 3) at offset 4, request number 0x0BB8 = 3000 at 10, the sent length copied
    // to 12, and raw length 100 at 14.
    const Bytes answer = Bytes(4, '\0') + char(0x60) + Bytes(5, '\0') + "\xB8\x0B" + des3.substr(6, 2) + Bytes("\x64\x00", 2) +
                         des3.substr(12);
    EXPECT_EQ(Unpack(pPeer, answer), body);
    // Compressed and Blowfish: zlib's stream, padded and enciphered.
    const Bytes both = Pack(pPeer, body, 2, SKEPTF_COMPRESS);
    ASSERT_NE(both, "<failed>");
    EXPECT_EQ(uint8_t(both[0]), 0x5E);
    const Bytes deflated = Deflate(body);
    // Rounds up to whole 8-byte blocks: a stream of 41 bytes would be sent as 48.
    EXPECT_EQ(Word(both, 6), (deflated.size() + 7) / 8 * 8);
    // The padding is cut at the length of the test's own stream before inflating, so the peer's
    // stream must be just as long.
    EXPECT_EQ(Inflate(OracleBlowfish(kKey, both.substr(12), false).substr(0, deflated.size()), 100), body);
    // The "never encrypt" flag leaves the mode bits clear.
    EXPECT_EQ(uint8_t(Pack(pPeer, body, 2, SKEPTF_NOENCRYPT)[0]), 0x0E);
}

TEST_F(TcPeerFraming, CompressionThatGrowsIsStillSentAndRefusalsFail)
{
    CTcPeer* pPeer = NewPeer();
    // Four bytes cannot shrink, since zlib's own header and checksum take six. The peer still
    // sends the longer stream with bit 0x10 set, so a sent length above the raw length is valid.
    const Bytes small = "\x01\x7f\x33\x90";
    const Bytes grown = Pack(pPeer, small, 0, SKEPTF_COMPRESS);
    ASSERT_NE(grown, "<failed>");
    EXPECT_EQ(uint8_t(grown[0]), 0x1E);
    EXPECT_GT(Word(grown, 6), small.size());
    EXPECT_EQ(Word(grown, 8), small.size());
    EXPECT_EQ(Inflate(grown.substr(12), small.size()), small);
    // The session cipher without a session key, an empty body, and a body beyond the buffer fail.
    pPeer->UpdateGatewayOptions(true, false, 0);
    // The gateway must be on for this refusal; with it off, mode 1 falls back to plain.
    EXPECT_EQ(Pack(pPeer, small, 1), "<failed>");
    EXPECT_EQ(Pack(pPeer, Bytes(), 0), "<failed>");
    // Modes 4 to 7 do not exist.
    tagSKEPTRANSACTION* pTalking = pPeer->DbgAllocTcTalking(20, 3000, SPREADBUF_SMALL, 0, 0, __FILE__, __LINE__);
    ASSERT_NE(pTalking, nullptr);
    // Eight bytes is an acceptable body length, which leaves the mode as the only ground for
    // refusal in the loop.
    pTalking->m_pReqMsg->m_dwPacker = 8;
    for (BYTE mode = 4; mode < 8; ++mode) {
        // Packing reads the mode from the header byte, so it is written there directly: mode 4
        // gives 0x8E, mode 7 gives 0xEE.
        pTalking->m_pReqMsg->m_pBuf[0] = BYTE(14 | mode << 5);
        EXPECT_FALSE(pPeer->PackTransaction(pTalking, pTalking->m_pReqMsg)) << int(mode);
    }
    pTalking->m_pReqMsg->m_pBuf[0] = 14;
    // With the mode valid again, only the length can fail: a body as large as the whole buffer
    // leaves no room for the header in front of it.
    pTalking->m_pReqMsg->m_dwPacker = pTalking->m_pReqMsg->m_nBufSize;
    EXPECT_FALSE(pPeer->PackTransaction(pTalking, pTalking->m_pReqMsg));
    pPeer->DbgDiscardTcTalking(pTalking, __FILE__, __LINE__);
}

TEST_F(TcPeerFraming, UnpacksAndRefusesBadAnswers)
{
    CTcPeer* pPeer = NewPeer();
    // Builds an answer whose flags and lengths can contradict its content. The low byte of each
    // length goes first, so 300 is stored as 0x2C 0x01.
    auto answer = [](uint8_t flags, const Bytes& sent, size_t raw) {
        Bytes frame(4, '\0');
        frame += char(flags);
        frame += Bytes(5, '\0');
        frame += "\xB8\x0B";
        frame += char(sent.size() & 0xFF);
        frame += char(sent.size() >> 8);
        frame += char(raw & 0xFF);
        frame += char(raw >> 8);
        return frame + sent;
    };
    const Bytes body = Numbered(13);
    // 13 bytes need three zeros to fill two cipher blocks, while the raw length in the header
    // stays 13.
    const Bytes padded = body + Bytes(3, '\0');
    const Bytes deflated = Deflate(Numbered(300));
    // The refusals each break one rule. Cipher text must be whole 8-byte blocks, a stream must
    // inflate to exactly the raw length (299 and 301 both fail for 300), a plain body cannot be
    // longer than what was sent, and the frame must hold every byte its header promises.
    struct Case {
        const char* name;
        Bytes frame;
        Bytes expected;
    } cases[] = {
        {"plain", answer(0, body, 13), body},
        {"blowfish", answer(0x40, OracleBlowfish(kKey, padded, true), 13), body},
        {"blowfish not whole blocks", answer(0x40, Bytes(12, 'x'), 12), "<failed>"},
        {"zlib", answer(0x10, deflated, 300), Numbered(300)},
        {"zlib and blowfish",
         answer(0x50,
                OracleBlowfish(kKey, deflated + Bytes((8 - deflated.size() % 8) % 8, '\0'), true),
                300),
         Numbered(300)},
        {"zlib past the raw length", answer(0x10, deflated, 299), "<failed>"},
        {"zlib short of the raw length", answer(0x10, deflated, 301), "<failed>"},
        {"zlib broken", answer(0x10, Bytes(20, 'z'), 40), "<failed>"},
        {"raw beyond sent", answer(0, body, 14), "<failed>"},
        {"sent beyond the frame", answer(0, body, 13).substr(0, 16 + 10), "<failed>"},
        {"head cut short", Bytes(10, '\0'), "<failed>"},
        {"session cipher without key", answer(0x20, body, 13), "<failed>"},
        {"mode 4", answer(0x80, body, 13), "<failed>"},
        {"mode 7", answer(0xE0, body, 13), "<failed>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Unpack(pPeer, c.frame), c.expected) << c.name;
}

TEST_F(TcPeerFraming, SeparatesAndMatchesByTransactionId)
{
    CTcPeer* pPeer = NewPeer();
    BYTE head[16] = {};
    // Until the 16 header bytes are there the length field cannot be read, so the answer is the
    // header size itself.
    EXPECT_EQ(pPeer->OnTransactionSeparate(64, head, 10), 16u);
    head[12] = 0x2C, head[13] = 0x01; // 300
    // The sent length at offset 12 covers the body only, so the whole frame is 16 + 300.
    EXPECT_EQ(pPeer->OnTransactionSeparate(64, head, 16), 316u);
    // An id no request waits for is a push.
    tagSKEPTRANSACTION* pRecv = Model().DbgAllocTransaction(0, SKEPTT_RECEIVE, 0, __FILE__, __LINE__);
    ASSERT_NE(pRecv, nullptr);
    ASSERT_TRUE(Model().ResizeMsgBufEx(pRecv->m_pAnsMsg, 64, 0));
    // The pointer is taken only after the resize, which may move the buffer.
    BYTE* p = pRecv->m_pAnsMsg->m_pBuf;
    std::memset(p, 0, 16);
    // Answers carry the id at offset 5, where requests have it at 1; the request number is at 10
    // in both.
    p[5] = 0x77, p[10] = 0xCE, p[11] = 0x10; // id 0x77, request 4302
    // The outputs start with values that differ from the expected ones, so the method must really
    // write them, including the null for "no match".
    tagSKEPTRANSACTION* pMatched = reinterpret_cast<tagSKEPTRANSACTION*>(1);
    WORD wReqNo = 0;
    DWORD eType = 9, nLevel = 0;
    // A push still counts as success. It is told apart by the null match, type 2 and level 100.
    EXPECT_TRUE(pPeer->OnTransactionMatchAndPump(pRecv, &pMatched, &wReqNo, &eType, &nLevel));
    EXPECT_EQ(pMatched, nullptr);
    EXPECT_EQ(wReqNo, 4302);
    EXPECT_EQ(eType, 2u);
    EXPECT_EQ(nLevel, 100u);
    Model().DbgReleaseVizuOvl(pRecv, __FILE__, __LINE__);
}

TEST(TcPeerTables, RequestNumbersOfItem43)
{
    // Bit 4 overrides the other two. Without it, bit 1 alone changes the login number, bit 2 alone
    // changes nothing, and both together also turn func from 4000 into 3018.
    struct Case {
        DWORD flags;
        WORD simp, login, func;
    } cases[] = {{0, 3013, 3006, 4000}, {1, 3013, 3017, 4000}, {2, 3013, 3006, 4000},
                 {3, 3013, 3017, 3018}, {4, 3019, 3020, 3021}, {7, 3019, 3020, 3021}};
    for (const Case& c : cases) {
        WORD simp, login, func;
        // The arguments do not follow bit order: bit 4 goes first, then 1, then 2.
        TcCallRequestNumbers(c.flags & 4, c.flags & 1, c.flags & 2, simp, login, func);
        EXPECT_EQ(simp, c.simp) << c.flags;
        EXPECT_EQ(login, c.login) << c.flags;
        EXPECT_EQ(func, c.func) << c.flags;
    }
}

TEST(TcPeerTables, SecurityClassByLongestPrefix)
{
    auto record = [](BYTE cClass, const char* prefix, short value) {
        // Zeroing the record keeps the prefix terminated, as strncpy may fill all but the last
        // byte.
        tagSCINFO1 r{};
        r.m_cClass = cClass;
        std::strncpy(r.m_szPrefix, prefix, sizeof(r.m_szPrefix) - 1);
        r.m_nValue = value;
        return r;
    };
    // Two records share the prefix "600" and the earlier one wins, so "600123" gives class 2 and
    // not 4. The empty prefix matches any code but loses to every longer match.
    const tagSCINFO1 records[] = {record(1, "60", 10), record(2, "600", 20), record(3, "", 30), record(4, "600", 40)};
    const BYTE* p = reinterpret_cast<const BYTE*>(records);
    EXPECT_EQ(FindScInfoByCode(p, 4, "600123")->m_cClass, 2);
    EXPECT_EQ(FindScInfoByCode(p, 4, "601000")->m_cClass, 1);
    EXPECT_EQ(FindScInfoByCode(p, 4, "000001")->m_cClass, 3);
    // A count of 2 leaves the empty prefix out of the search, so nothing matches and the result is
    // null.
    EXPECT_EQ(FindScInfoByCode(p, 2, "000001"), nullptr);
}
