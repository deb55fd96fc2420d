// The answer cache over real sockets: the real core's session opens through the engine's Inet client against the
// loopback Inet server, and a named call's stored answer keeps a repeat of it from reaching the server.
#include "SessionManager/AppCore/CAppCore.h"
#include "tests/SessionManager/support/InetHome.h"

#include <gtest/gtest.h>

using namespace qhtest;
using kiv::rudiv::IJob;

namespace {

// The bodies of the named answers that reached the core's queue, jobs released.
std::vector<std::string> Answers(CAppCore& core)
{
    // Drains the queue completely, so an answer is seen by one call only and callers must collect
    // results themselves. Events of other types are dropped, but their jobs are still released.
    std::vector<std::string> bodies;
    kiv::mobile::tagEventInfo event{};
    while (static_cast<CKIVSSManager*>(core.GetSessionManager())->PopEvent(event)) {
        if (event.pJob && event.nEventType == 16) {
            const unsigned char* lpBody = nullptr;
            int nLength = 0;
            event.pJob->Get("Body", &lpBody, &nLength);
            bodies.emplace_back(reinterpret_cast<const char*>(lpBody), lpBody && nLength > 0 ? nLength : 0);
        }
        if (event.pJob)
            event.pJob->Release();
        event = {};
    }
    return bodies;
}

TEST(LocalServicesInet, AStoredNamedAnswerKeepsARepeatFromTheServer)
{
    InetHome inet(SessionInetSettings(),
                  R"({"Public":{"UserPath":"user","UserNewCache":1,"NeedCache":"QRY.Funds,600000"}})");
    ASSERT_TRUE(inet.ready);
    // The server repeats the request body in its answer, so the expected text proves that this
    // very request arrived and was answered.
    inet.server->SetCall("QRY:Funds", [](const std::string& body, const std::string&) {
        return std::vector<loopkit::tagINETFRAME>{{"funds for " + body, "", 0}};
    });
    TestAppInfo info(inet.home);
    RegisterAllRudivClasses();
    CAppCore core;
    ASSERT_EQ(core.Init(&info), 0);
    kiv::mobile::IMBClient* pClient = core.CreateMBClient(kiv::mobile::CO_NONE, "S");
    pClient->SetNeedInfo("acct1", "u", "b", 0);
    kiv::mobile::ISession* pSession = pClient->GetSession();
    SessionWaiter waiter;
    ASSERT_TRUE(pSession->Init(&waiter, kiv::mobile::CO_NONE, "4"));
    pSession->Connect();
    ASSERT_TRUE(waiter.Until([&] { return pSession->IsConnected(); }));
    pSession->CommitLoginSuccess();
    // Drops the events of connecting and logging in, leaving just the answers to the calls below.
    Answers(core);

    const auto call = [&] {
        IJob* pJob = pSession->CreateJob("CTAJob_InetTQL", 0, 5);
        ASSERT_NE(pJob, nullptr);
        pJob->Set("Name", "QRY:Funds");
        pJob->Set("Body", reinterpret_cast<const unsigned char*>("acct1"), 5u);
        pSession->Execute(pJob);
        pJob->Release();
    };
    call();
    std::vector<std::string> answers;
    // The answer arrives over a socket at some later time, so the queue is polled; bodies are
    // gathered across the rounds because each poll empties it.
    ASSERT_TRUE(waiter.Until([&] {
        for (auto& body : Answers(core))
            answers.push_back(body);
        return !answers.empty();
    }));
    EXPECT_EQ(answers, std::vector<std::string>{"funds for acct1"});
    const size_t nCalls = inet.server->Requests().size();

    call();
    // No waiting here: a stored answer is already in the queue when Execute returns, whereas one
    // from the server would still be on its way. The unchanged request count confirms it from the
    // other side.
    EXPECT_EQ(Answers(core), std::vector<std::string>{"funds for acct1"}) << "answered at once from the store";
    EXPECT_EQ(inet.server->Requests().size(), nCalls) << "the repeat never reached the server";
    // The session reports to waiter, which is declared after core and so destroyed before it. Exit
    // shuts the core down while waiter still exists.
    core.Exit();
}

} // namespace
