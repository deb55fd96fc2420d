// Frames of the engine's packet families as a server may send them: separation, the HTTP head, unpacking of the
// header, routing facts, answer layout and the error check never read outside the bytes given, and a frame that
// separates as complete never asks for more than it holds.

#include "fuzz/FuzzInput.h"
#include "rudiv/src/TAFamily.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input input(data, size);
    static const int kFamilies[] = {11, 14, 14000, 12};
    const int nFamily = kFamilies[input.byte() % 4];
    const unsigned short wExpected = static_cast<unsigned short>(input.u32());
    const unsigned nTextSize = input.byte() % 40;
    // An exact-size copy, so that any read past the frame is caught.
    std::vector<unsigned char> bytes(input.rest(), input.rest() + input.restSize());
    unsigned char* lpBytes = bytes.empty() ? nullptr : bytes.data();
    const unsigned nLength = static_cast<unsigned>(bytes.size());

    const unsigned nFrame = CTAFamily::TransactionSeparate(nFamily, nLength, lpBytes, nLength);
    unsigned nHeader = 0, nContent = 0;
    if (CTAFamily::ParseHttp(lpBytes, nLength, nHeader, nContent)) {
        FUZZ_CHECK(nHeader >= 4 && nHeader <= nLength);
        FUZZ_CHECK(nContent <= TAFAMILY_MAX_CONTENT);
    }

    tagSKEPMSG msg{};
    msg.m_pBuf = lpBytes;
    msg.m_nBufSize = nLength;
    msg.m_cbData = nFrame != TAFAMILY_BAD_FRAME && nFrame <= nLength ? nFrame : nLength;
    unsigned char cCompression = 0, cEncryption = 0;
    unsigned nOptions = 0;
    unsigned short wSent = 0, wRaw = 0;
    if (CTAFamily::TransactionPreUnpack(nFamily, &msg, cCompression, cEncryption, nHeader, nOptions, wSent, wRaw) &&
        nFamily != 14000)
        FUZZ_CHECK(nHeader + nOptions + wSent <= msg.m_cbData);
    unsigned dwTransId = 0, nLevel = 0;
    unsigned short wReqNo = 0;
    enumMSGTYPE eType = MSGTYPE_NORMAL;
    CTAFamily::TransactionInfo(nFamily, &msg, dwTransId, wReqNo, eType, nLevel);
    unsigned nRaw = 0;
    unsigned char* lpOptions = nullptr;
    unsigned char* lpBody = nullptr;
    if (nFamily != 12 && CTAFamily::TransactionAnsInfo(nFamily, &msg, nOptions, nRaw, lpOptions, lpBody))
        FUZZ_CHECK(lpBody >= lpBytes && lpBody <= lpBytes + msg.m_cbData);
    int nErrType = 0, nErrCode = 0;
    std::vector<char> text(nTextSize);
    if (!CTAFamily::TransactionErrorCheck(nFamily, wExpected, &msg, nErrType, nErrCode,
                                          text.empty() ? nullptr : text.data(), nTextSize) &&
        nTextSize > 0)
        FUZZ_CHECK(memchr(text.data(), 0, nTextSize) != nullptr);
    return 0;
}
