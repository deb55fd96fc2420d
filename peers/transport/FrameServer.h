#pragma once
// A scripted server of 2-byte-length frames (length high byte first, then that many payload bytes). For every
// frame it receives it asks the script what to send back: frames or raw bytes, whole or split at every byte, and
// whether to close the connection after, each after an optional pause. Without a script it echoes every frame.

#include "peers/transport/LoopServer.h"

#include <functional>
#include <string>
#include <vector>

namespace loopkit {

// A frame around the payload (at most 65,535 bytes).
std::string Frame(const std::string& payload);

struct tagFRAMEREPLY {
    std::string m_strBytes; // sent as they are (use Frame for whole frames)
    bool m_bSplit = false;  // one byte per write
    bool m_bClose = false;  // close the connection after these bytes
    int m_nDelayMs = 0;     // pause before sending them
};

// Sends the replies in order, each after its pause; false once the connection is done with (a reply closed it, a
// write failed, or the server stopped during a pause).
bool SendReplies(int hSocket, const std::vector<tagFRAMEREPLY>& replies, const std::function<bool(int)>& pause);

class CFrameServer : public CLoopServer {
public:
    // Payload of the received frame and its number on this connection (from 0).
    using Script = std::function<std::vector<tagFRAMEREPLY>(const std::string& payload, int nIndex)>;
    explicit CFrameServer(Script script = Script()) : m_script(std::move(script)) {}
    ~CFrameServer() override { Stop(); }

    // Every payload received so far, in order (all connections).
    std::vector<std::string> Received();
    // The script is asked as soon as the first bytes of a payload are in (it sees only those) and its replies go
    // out before the rest is read: an answer that overtakes its own request.
    void SetEarlyAnswer(size_t nPayloadBytes) { m_nEarlyBytes = nPayloadBytes; }

protected:
    void Serve(int hSocket) override;

private:
    Script m_script;
    size_t m_nEarlyBytes = 0;
    std::mutex m_receivedMutex;
    std::vector<std::string> m_received;
};

} // namespace loopkit
