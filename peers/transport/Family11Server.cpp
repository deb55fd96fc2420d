/*
 * Converts family-11 frames to and from bytes and answers them on a loopback connection. Serve
 * reads one frame at a time, records it under the mutex that Received also takes, then sends the
 * script's replies, or an echo when there is no script. Frame11 writes the same layout that Serve
 * parses, so an offset changed in one must change in the other.
 */
#include "peers/transport/Family11Server.h"

namespace loopkit {

namespace {

constexpr size_t kHead = 14;
constexpr uint16_t kErrorReqNo = 100;

// The string must already reach nAt + 2. Bits above the low 16 are dropped: 0x12345 is written as
// 45 23.
void PutLe16(std::string& bytes, size_t nAt, uint32_t nValue)
{
    bytes[nAt] = char(nValue & 0xFF);
    bytes[nAt + 1] = char((nValue >> 8) & 0xFF);
}

void PutLe32(std::string& bytes, size_t nAt, uint32_t nValue)
{
    PutLe16(bytes, nAt, nValue & 0xFFFF);
    PutLe16(bytes, nAt + 2, nValue >> 16);
}

uint32_t GetLe16(const std::string& bytes, size_t nAt)
{
    // Without the unsigned char casts a byte from 0x80 up could be sign-extended and overwrite the
    // higher bits.
    return uint32_t((unsigned char)bytes[nAt]) | uint32_t((unsigned char)bytes[nAt + 1]) << 8;
}

} // namespace

std::string Frame11(const tagFRAME11& frame)
{
    std::string bytes(kHead, '\0');
    // Type mark 11 with compression 1 and encryption 2 gives 0x0B | 0x10 | 0x80 = 0x9B.
    bytes[0] = char((frame.m_cTypeMark & 0x0F) | (frame.m_cCompression & 3) << 4 | (frame.m_cEncryption & 3) << 6);
    PutLe32(bytes, 1, frame.m_dwTransId);
    bytes[5] = char(frame.m_strOptions.size() & 0xFF);
    PutLe16(bytes, 6, uint32_t(frame.m_strBody.size()));
    // A raw length of 0 is sent as 0; only a negative one is replaced by the body's size.
    PutLe16(bytes, 8, frame.m_nRawLength < 0 ? uint32_t(frame.m_strBody.size()) : uint32_t(frame.m_nRawLength));
    PutLe16(bytes, 10, frame.m_wReqNo);
    bytes[12] = char(frame.m_cMsgType);
    bytes[13] = char(frame.m_cLevel);
    return bytes + frame.m_strOptions.substr(0, 255) + frame.m_strBody;
}

tagFRAME11 Answer11(const tagFRAME11& request, const std::string& body, uint8_t cLevel, uint16_t wReqNo)
{
    tagFRAME11 answer;
    answer.m_dwTransId = request.m_dwTransId;
    answer.m_wReqNo = wReqNo ? wReqNo : request.m_wReqNo;
    answer.m_cTypeMark = request.m_cTypeMark;
    answer.m_cLevel = cLevel;
    answer.m_strBody = body;
    return answer;
}

tagFRAME11 Error11(const tagFRAME11& request, int32_t nCode, const std::string& text)
{
    // The record's code and text sit behind the header and options at fixed places: six bytes of zeros first.
    std::string body(6, '\0');
    std::string code(4, '\0');
    PutLe32(code, 0, uint32_t(nCode));
    // Behind the 14-byte header the code lands at 14 + 6 = 20 and the text at 20 + 4 + 2 = 26;
    // Answer11 sets no options, so nothing moves them.
    body += code + std::string(2, '\0') + text + std::string(1, '\0');
    return Answer11(request, body, 100, kErrorReqNo);
}

std::vector<tagFRAME11> CFamily11Server::Received()
{
    std::lock_guard<std::mutex> lock(m_receivedMutex);
    return m_received;
}

void CFamily11Server::Serve(int hSocket)
{
    for (int nIndex = 0;; ++nIndex) {
        std::string head, rest;
        if (!RecvExact(hSocket, head, kHead))
            return;
        const size_t cbOptions = (unsigned char)head[5];
        const size_t cbBody = GetLe16(head, 6);
        if (!RecvExact(hSocket, rest, cbOptions + cbBody))
            return;
        tagFRAME11 request;
        request.m_cTypeMark = (unsigned char)head[0] & 0x0F;
        request.m_cCompression = ((unsigned char)head[0] >> 4) & 3;
        request.m_cEncryption = ((unsigned char)head[0] >> 6) & 3;
        request.m_dwTransId = GetLe16(head, 1) | GetLe16(head, 3) << 16;
        request.m_nRawLength = int(GetLe16(head, 8));
        request.m_wReqNo = uint16_t(GetLe16(head, 10));
        request.m_cMsgType = (unsigned char)head[12];
        request.m_cLevel = (unsigned char)head[13];
        request.m_strOptions = rest.substr(0, cbOptions);
        request.m_strBody = rest.substr(cbOptions);
        {
            // The lock ends before the script runs, so a script may call Received, and finds the
            // current request in it.
            std::lock_guard<std::mutex> lock(m_receivedMutex);
            m_received.push_back(request);
        }
        std::vector<tagFRAMEREPLY> replies;
        if (m_script) {
            replies = m_script(request, nIndex);
        } else {
            // Answer11 does not take over the options, so the echo copies them itself.
            tagFRAME11 answer = Answer11(request, request.m_strBody);
            answer.m_strOptions = request.m_strOptions;
            replies.push_back({Frame11(answer)});
        }
        if (!SendReplies(hSocket, replies, [this](int nMs) { return PauseUnlessStopping(nMs); }))
            return;
    }
}

} // namespace loopkit
