#pragma once
// A relay in front of a loopback server that can cut every link it carries on cue while it keeps listening: the
// far side sees its server close the connection, and a new connection goes through again.

#include "peers/transport/LoopServer.h"

#include <atomic>
#include <mutex>
#include <set>

namespace loopkit {

class CCutRelay : public CLoopServer {
public:
    explicit CCutRelay(uint16_t nTargetPort) : m_nTargetPort(nTargetPort) {}
    ~CCutRelay() override;
    // Ends every link carried so far; the ones accepted later are relayed as before.
    void CutAll();
    // While refusing, every new link is closed as soon as it is accepted (an open fails); links carried already go
    // on. Unlike Stop, the relay keeps its port, so opens succeed again once it accepts.
    void Refuse(bool bRefuse) { m_bRefuse = bRefuse; }

protected:
    void Serve(int hSocket) override;

private:
    uint16_t m_nTargetPort;
    std::mutex m_lock;
    std::set<int> m_links; // client sockets being relayed
    std::atomic<bool> m_bRefuse{false};
};

} // namespace loopkit
