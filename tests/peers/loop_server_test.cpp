// The loop server under the demo servers (the market server's Inet road among them: one thread per connection)
// runs for days: it releases each finished connection's thread, so tens of thousands of connections leave its address
// space and mappings as they found them; and a connection no thread can be started for is closed while the server
// goes on.

#include "peers/transport/LoopServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The process's address space (VmSize, in kB) and its number of mappings.
struct AddressSpace {
    long long kB = 0;
    long long mappings = 0;
};

AddressSpace addressSpace()
{
    AddressSpace space;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0)
            space.kB = std::atoll(line.c_str() + 7);
    }
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        ++space.mappings;
    return space;
}

// Reads a request and ends the connection, as a demo server does with one it cannot decipher; it closes first, so
// no client port is held in TIME_WAIT by forty thousand connections.
class OneRequestServer : public loopkit::CLoopServer {
public:
    ~OneRequestServer() override { Stop(); }

protected:
    void Serve(int hSocket) override
    {
        char request[16];
        recv(hSocket, request, sizeof request, 0);
    }
};

// A socket to the port that gives up waiting for an answer after half a minute.
int connectPatiently(uint16_t port)
{
    const int hSocket = loopkit::ConnectTo("127.0.0.1", port);
    const timeval patience{30, 0};
    if (hSocket >= 0)
        setsockopt(hSocket, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    return hSocket;
}

// One connection served to its end: a request sent, the server's end of the connection seen.
bool servedToItsEnd(uint16_t port)
{
    const int hSocket = connectPatiently(port);
    if (hSocket < 0)
        return false;
    char c = 0;
    const bool ended = loopkit::SendAll(hSocket, "request") && recv(hSocket, &c, 1, 0) == 0;
    close(hSocket);
    return ended;
}

// Serves that many connections from four clients at once; the number that were not served to their end.
int serveFromFourClients(uint16_t port, int connections)
{
    std::atomic<int> failed{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&, c] {
            for (int i = c; i < connections; i += 4)
                failed += servedToItsEnd(port) ? 0 : 1;
        });
    }
    for (std::thread& client : clients)
        client.join();
    return failed.load();
}

// While it lives, every new thread of the process asks for a stack larger than the address space, so none starts,
// as at the system's limit of threads or mappings. active() is false when a thread still started.
class NoNewThreads {
public:
    NoNewThreads()
    {
        if (pthread_getattr_default_np(&m_usual) != 0)
            return;
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        m_set = pthread_attr_setstacksize(&huge, size_t(1) << 46) == 0 && pthread_setattr_default_np(&huge) == 0;
        pthread_attr_destroy(&huge);
        try {
            std::thread([] {}).join();
        } catch (const std::system_error&) {
            m_active = m_set;
        }
    }
    ~NoNewThreads()
    {
        if (m_set)
            pthread_setattr_default_np(&m_usual);
        pthread_attr_destroy(&m_usual);
    }
    NoNewThreads(const NoNewThreads&) = delete;
    NoNewThreads& operator=(const NoNewThreads&) = delete;
    bool active() const { return m_active; }

private:
    pthread_attr_t m_usual{};
    bool m_set = false;
    bool m_active = false;
};

// A server warmed by a first round, so that what the clients and the server set up once is there before the count.
class LoopServerSpace : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Start());
        ASSERT_EQ(serveFromFourClients(server.Port(), kWarmUp), 0);
        before = addressSpace();
    }
    // A few threads' stacks may still be cached or ending: far less than one thread per connection.
    void expectGivenBack(const AddressSpace& after) const
    {
        EXPECT_LT(after.kB - before.kB, 1024LL * 1024) << "kB more";
        EXPECT_LT(after.mappings - before.mappings, 400) << "mappings more";
    }
    bool givenBack(const AddressSpace& after) const
    {
        return after.kB - before.kB < 1024LL * 1024 && after.mappings - before.mappings < 400;
    }

    static constexpr int kWarmUp = 400;
    OneRequestServer server;
    AddressSpace before;
};

} // namespace

// Each connection's thread was kept until the server stopped, and took its stack and its mappings with it: a
// thousand connections to the market server's Inet port left 11 GB of address space and 2,400 mappings, and at the
// system's limit of mappings (about 30,000 connections) no thread could start and the server ended.
TEST_F(LoopServerSpace, FortyThousandConnectionsLeaveItsAddressSpaceAsTheyFoundIt)
{
    constexpr int kConnections = 40000;
    EXPECT_EQ(serveFromFourClients(server.Port(), kConnections), 0);
    const AddressSpace after = addressSpace();
    EXPECT_EQ(server.Accepted(), kWarmUp + kConnections);
    std::printf("address space %lld kB, %lld mappings before; %lld kB, %lld mappings after %d connections\n",
                before.kB, before.mappings, after.kB, after.mappings, kConnections);
    expectGivenBack(after);
    EXPECT_TRUE(servedToItsEnd(server.Port()));
}

// A burst of connections open at once and then closed, with none after it: each thread was joined only as the next
// connection came, so two thousand finished connections kept 20 GB of address space and 4,466 mappings for as long
// as the server stood idle. Read before any further connection, the space is given back.
TEST_F(LoopServerSpace, ABurstOfConnectionsGivesItsThreadsBackWithNoConnectionAfterIt)
{
    constexpr int kBurst = 2000;
    std::vector<int> sockets;
    for (int i = 0; i < kBurst; ++i) {
        const int hSocket = connectPatiently(server.Port());
        ASSERT_GE(hSocket, 0) << i;
        sockets.push_back(hSocket);
    }
    // Every connection open at once, each on a thread of its own, before any ends.
    for (int i = 0; i < 3000 && server.Accepted() < kWarmUp + kBurst; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.Accepted(), kWarmUp + kBurst);
    const AddressSpace open = addressSpace();
    for (const int hSocket : sockets) {
        char c = 0;
        EXPECT_TRUE(loopkit::SendAll(hSocket, "request") && recv(hSocket, &c, 1, 0) == 0) << "not served to its end";
        close(hSocket);
    }
    // The threads end a moment after their connections: waited for, up to half a minute, with no connection made.
    AddressSpace after = addressSpace();
    for (int i = 0; i < 300 && !givenBack(after); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        after = addressSpace();
    }
    std::printf("address space %lld kB, %lld mappings before; %lld kB, %lld mappings with %d open; %lld kB, "
                "%lld mappings once closed\n",
                before.kB, before.mappings, open.kB, open.mappings, kBurst, after.kB, after.mappings);
    EXPECT_EQ(server.Accepted(), kWarmUp + kBurst) << "no connection after the burst";
    expectGivenBack(after);
}

// No thread can start (at the system's limit of threads or mappings; here every new thread asks for a stack larger
// than the address space): each connection that comes meanwhile is closed, and the server serves the next ones.
TEST(LoopServer, AConnectionNoThreadCanServeIsClosedAndTheServerGoesOn)
{
    loopkit::CEchoServer server;
    ASSERT_TRUE(server.Start());
    {
        NoNewThreads none;
        if (!none.active())
            GTEST_SKIP() << "a thread started with a stack larger than the address space";
        for (int i = 0; i < 3; ++i) {
            const int hSocket = connectPatiently(server.Port());
            ASSERT_GE(hSocket, 0);
            char c = 0;
            EXPECT_EQ(recv(hSocket, &c, 1, 0), 0) << "not closed";
            close(hSocket);
        }
    }
    EXPECT_EQ(server.Accepted(), 3);
    const int hSocket = connectPatiently(server.Port());
    ASSERT_GE(hSocket, 0);
    std::string echoed;
    EXPECT_TRUE(loopkit::SendAll(hSocket, "ping") && loopkit::RecvExact(hSocket, echoed, 4));
    EXPECT_EQ(echoed, "ping");
    close(hSocket);
}
