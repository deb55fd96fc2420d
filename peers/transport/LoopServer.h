#pragma once
// A small Qt-free kit of loopback servers for the session core's transport tests: each listens on 127.0.0.1 with
// an ephemeral port, accepts on its own thread and serves every connection on a thread of its own, so that a test
// drives it with plain blocking calls and no event loop. A connection's thread is joined as soon as it has ended, so
// its stack is given back then, and a connection no thread can be started for is closed; Stop (or the destructor)
// closes every connection and joins every thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace loopkit {

// Blocking helpers over plain sockets.
bool SendAll(int hSocket, const void* lpData, size_t cbData);
bool SendAll(int hSocket, const std::string& data);
// Sends one byte per call with a short pause between, so that the far side tends to see many small reads.
bool SendTrickle(int hSocket, const std::string& data);
// Reads exactly cbWanted bytes; false when the connection ends first.
bool RecvExact(int hSocket, std::string& data, size_t cbWanted);
// Reads until the text ends with the marker (at most nLimit bytes); false when the connection ends first.
bool RecvUntil(int hSocket, std::string& data, const std::string& marker, size_t nLimit = 65536);
// A blocking socket connected to host ("127.0.0.1", "localhost" or another literal) and port, or -1.
int ConnectTo(const std::string& host, uint16_t nPort);
// Copies bytes both ways until either side ends, then closes the second socket.
void RelayBoth(int hClient, int hServer);

class CLoopServer {
public:
    CLoopServer() = default;
    virtual ~CLoopServer();
    CLoopServer(const CLoopServer&) = delete;
    CLoopServer& operator=(const CLoopServer&) = delete;

    // Listens and starts accepting; false when the port cannot be had.
    bool Start();
    // A fixed port for Start instead of an ephemeral one (a process others find by its address).
    void SetListenPort(uint16_t nPort) { m_nListenPort = nPort; }
    // A receive buffer of about this size for every connection (set before Start), so that a peer's large write
    // stays unfinished while the server does not read.
    void SetReceiveBuffer(int nBytes) { m_nReceiveBuffer = nBytes; }
    void Stop();
    uint16_t Port() const { return m_nPort; }
    // Connections accepted so far.
    int Accepted() const { return m_nAccepted.load(); }

protected:
    // One connection, on its own thread; the socket is closed by the server when this returns.
    virtual void Serve(int hSocket) = 0;
    // A scripted pause of a connection; false (early) once the server is stopping.
    bool PauseUnlessStopping(int nMilliseconds) const;
    // A derived server's destructor calls Stop first, so that no thread runs Serve on a half-destroyed object.

private:
    void AcceptLoop();
    // Joins the threads of the connections as they end, until the server stops.
    void JoinLoop();

    int m_hListen = -1;
    uint16_t m_nPort = 0;
    uint16_t m_nListenPort = 0;
    int m_nReceiveBuffer = 0;
    std::atomic<bool> m_bStopping{false};
    std::atomic<int> m_nAccepted{0};
    std::thread m_acceptThread;
    std::thread m_joinThread;
    std::mutex m_mutex;
    std::condition_variable m_ended; // a connection's thread ended, or the server stops
    bool m_bJoining = false;         // the join thread runs; under m_mutex
    // One thread per connection not yet joined, and those of them whose connection has ended; under m_mutex.
    std::list<std::thread> m_threads;
    std::vector<std::list<std::thread>::iterator> m_finished;
    std::vector<int> m_sockets; // open connections, under m_mutex
};

// A listener on 127.0.0.1 that never accepts and whose queue is already full: a connect to it neither succeeds nor
// fails until the caller gives up, as with an unreachable host, without any network.
class CFullBacklogListener {
public:
    CFullBacklogListener() = default;
    ~CFullBacklogListener();
    CFullBacklogListener(const CFullBacklogListener&) = delete;
    CFullBacklogListener& operator=(const CFullBacklogListener&) = delete;

    // Listens and fills the queue; false when that cannot be arranged.
    bool Start();
    uint16_t Port() const { return m_nPort; }

private:
    int m_hListen = -1;
    uint16_t m_nPort = 0;
    std::vector<int> m_fillers; // connections that took the queue's places
};

// Echoes every byte back, after sending an optional greeting.
class CEchoServer : public CLoopServer {
public:
    explicit CEchoServer(std::string greeting = std::string()) : m_greeting(std::move(greeting)) {}
    ~CEchoServer() override { Stop(); }

protected:
    void Serve(int hSocket) override;

private:
    std::string m_greeting;
};

} // namespace loopkit
