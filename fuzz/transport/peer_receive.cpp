// The transport peer's receive loop over a byte stream from a server: frames separated, grown into, matched to the
// request in flight or taken as pushes, whatever the reads cut them into. The peer sends one request; the server
// answers with the input's bytes, written in pieces of the size the first byte chooses (the second chooses a
// composite request), with every id 04 03 02 01 in them replaced by the request's id, then closes.
//
// What must hold: the request is delivered exactly once unless it is composite, and then ends exactly once; the
// peer's own caller hears of the link; nothing leaks, whatever the stream holds.

#include "tests/skepsock/EngineManager.h"
#include "tests/skepsock/FramePeer.h"

#include "fuzz/FuzzInput.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

using namespace framepeer;

namespace {

struct Rig {
    CSysRSManager manager;
    CVizuCliModel* model = nullptr;
    int listener = -1;
    uint16_t port = 0;

    Rig()
    {
        FUZZ_CHECK(InitEngineManager(manager));
        model = new CVizuCliModel(&manager, 0);
        model->m_nRoutines = 2;
        char szError[256] = {};
        FUZZ_CHECK(model->Startup(szError, sizeof szError));
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        FUZZ_CHECK(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(listener, 4) == 0);
        socklen_t len = sizeof addr;
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~Rig()
    {
        close(listener);
        model->DbgReleaseCliModel(__FILE__, __LINE__);
    }
};

Rig& TheRig()
{
    static Rig rig;
    return rig;
}

// The request frame the peer wrote: 2 length bytes, then the payload beginning with the id.
DWORD ReadRequestId(int fd)
{
    unsigned char head[6];
    size_t got = 0;
    while (got < sizeof head) {
        const ssize_t n = read(fd, head + got, sizeof head - got);
        if (n <= 0)
            return 0;
        got += size_t(n);
    }
    return DWORD(head[2]) | DWORD(head[3]) << 8 | DWORD(head[4]) << 16 | DWORD(head[5]) << 24;
}

bool WaitUntil(const std::function<bool()>& done)
{
    for (int i = 0; i < 4000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const size_t nPiece = in.byte();
    const bool bComposite = in.byte() & 1;
    std::string stream = in.restText();
    Rig& rig = TheRig();

    auto* pPeer = new FramePeer(rig.model);
    Recorder connector, caller;
    pPeer->ConnectEx("server", "127.0.0.1", rig.port, enumTCPTUNNELMODE(0), nullptr, nullptr, nullptr, 7, &connector);
    const int fd = accept4(rig.listener, nullptr, nullptr, SOCK_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(connector.WaitFor(1) && pPeer->IsConnected());
    pPeer->Send(&caller, "request", bComposite ? SKEPTF_COMPOSITE : 0);
    const DWORD dwId = ReadRequestId(fd);
    FUZZ_CHECK(dwId != 0);
    const std::string marker("\x04\x03\x02\x01", 4);
    for (size_t at = stream.find(marker); at != std::string::npos; at = stream.find(marker, at + 4))
        for (int i = 0; i < 4; ++i)
            stream[at + size_t(i)] = char(dwId >> (8 * i));
    for (size_t at = 0; at < stream.size();) {
        const size_t n = std::min(stream.size() - at, nPiece ? nPiece : stream.size());
        if (send(fd, stream.data() + at, n, MSG_NOSIGNAL) != ssize_t(n)) // the peer may have ended the link
            break;
        at += n;
    }
    close(fd);

    // The close ends the link: the request is delivered by then, answered or failed.
    FUZZ_CHECK(WaitUntil([&] { return !pPeer->IsConnected() && !caller.Deliveries().empty(); }));
    const std::vector<Delivery> got = caller.Deliveries();
    if (!bComposite)
        FUZZ_CHECK(got.size() == 1);
    pPeer->ClosePeer(SKEPEK_TRANSPORT, 6, nullptr);
    pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
    // The callers live here: nothing may still hold them when they go.
    FUZZ_CHECK(WaitUntil([&] { return connector.m_nRefs.load() <= 0 && caller.m_nRefs.load() <= 0; }));
    return 0;
}
