#pragma once
// An engine with an RPC client on the loopback RPC server, a relation module that records what it is told, and
// helpers that run a job and read its outcome.

#include "peers/transport/RpcServer.h"
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RpcUserRegistry.h"
#include "rudiv/src/RudivEngine.h"
#include "rudiv/src/applayer-rpc/TAClientRPC.h"
#include "tests/rorezavo/TempDir.h"
#include "tests/rudiv/applayer/InetFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace rpctest {

using inettest::Outcome;
using inettest::tagOUTCOME;

// The recorded relation-module events since the last call ("KickOut:7;UserManage:2;").
std::string TakeRelationEvents();
// Waits (generously) until the condition holds; its last answer.
bool WaitFor(const std::function<bool()>& condition);

struct RpcFixture : ::testing::Test
{
    // Server, then an engine whose cluster 1 is that server, with the relation module and an RPC client that
    // nobody has started; rpcHosts are channel hosts of the "RPCGroup" element.
    void Start(const loopkit::tagRPCSETTINGS& settings = loopkit::tagRPCSETTINGS(), const std::string& rpcHosts = {});
    // Starts the client's own sequence and waits until it is ready.
    void StartAndConnect(const loopkit::tagRPCSETTINGS& settings = loopkit::tagRPCSETTINGS());
    void TearDown() override { Close(); }
    void Close();

    CTAClientRPC* Rpc() const { return dynamic_cast<CTAClientRPC*>(static_cast<CTAClient*>(m_pClient)); }
    // A registered user (its creator's reference is the fixture's until the engine goes).
    CTARpcUserInfo* NewUser(const char* lpszData = "user");
    // A job on the synchronous queue, set up and executed; its outcome.
    tagOUTCOME Run(const char* lpszClass, const std::function<void(kiv::rudiv::IJob*)>& setup = {});
    // A remote call for the user: Body with the call type and name.
    tagOUTCOME Invoke(uint32_t dwVUID, const char* lpszName, const std::string& body = "ping",
                      const std::function<void(kiv::rudiv::IJob*)>& setup = {});
    // The next job of the class from the engine's default queue (others are released), or null.
    kiv::rudiv::IJob* TakeDefault(const char* lpszClass);

    std::string m_strHostExtra; // more attributes of the cluster's host
    TempDir m_home;
    std::unique_ptr<loopkit::CRpcServer> m_pServer;
    kiv::rudiv::IEngine* m_pIEngine = nullptr;
    CRIZaduze* m_pEngine = nullptr;
    kiv::rudiv::IClient* m_pIClient = nullptr;
    CTAClient* m_pClient = nullptr;
    kiv::rudiv::IJobQueue* m_pQueue = nullptr;
    std::vector<kiv::IObject*> m_users;
};

} // namespace rpctest
