#pragma once
// A scripted server of the engine's family-11 frames: a 14-byte header (byte 0 type mark, compression << 4 and
// encryption << 6; transaction id at 1; option length at 5; sent and raw body lengths at 6 and 8; request number
// at 10; message type at 12; level at 13; little-endian), then the options and the body. For every request it
// asks the script what to send back: answers in fragments, error records, pushes, pauses and closes. Without a
// script it answers every request with its own options and body at level 100.

#include "peers/transport/FrameServer.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace loopkit {

struct tagFRAME11 {
    uint32_t m_dwTransId = 0;
    uint16_t m_wReqNo = 0;
    uint8_t m_cTypeMark = 11;
    uint8_t m_cCompression = 0;
    uint8_t m_cEncryption = 0;
    uint8_t m_cMsgType = 0;
    uint8_t m_cLevel = 100;
    std::string m_strOptions; // at most 255 bytes
    std::string m_strBody;    // as sent (at most 65,535 bytes)
    int m_nRawLength = -1;    // the raw length field; -1: the body's size
};

// The frame's bytes.
std::string Frame11(const tagFRAME11& frame);
// An answer to the request with this body, level and request number (0: the request's).
tagFRAME11 Answer11(const tagFRAME11& request, const std::string& body, uint8_t cLevel = 100, uint16_t wReqNo = 0);
// The server's error record (request number 100): code at 20 + options, text with its NUL at 26 + options.
tagFRAME11 Error11(const tagFRAME11& request, int32_t nCode, const std::string& text);

class CFamily11Server : public CLoopServer {
public:
    // The request and its number on this connection (from 0).
    using Script = std::function<std::vector<tagFRAMEREPLY>(const tagFRAME11& request, int nIndex)>;
    explicit CFamily11Server(Script script = Script()) : m_script(std::move(script)) {}
    ~CFamily11Server() override { Stop(); }

    // Every request received so far, in order (all connections).
    std::vector<tagFRAME11> Received();

protected:
    void Serve(int hSocket) override;

private:
    Script m_script;
    std::mutex m_receivedMutex;
    std::vector<tagFRAME11> m_received;
};

} // namespace loopkit
