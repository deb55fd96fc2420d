#pragma once
// Logged-in clients of an application core whose engine reaches an InetHome's server.

#include "tests/SessionManager/support/InetHome.h"

namespace qhtest {

// A client of an application core over an InetHome's server, its session connected and its login committed; null
// when it does not get there.
inline kiv::mobile::IMBClient* LoggedInClient(kiv::mobile::IAppCore& core, SessionWaiter& waiter, const char* lpszName,
                                              const char* lpszAccount = "acct1")
{
    kiv::mobile::IMBClient* pClient = core.CreateMBClient(kiv::mobile::CO_NONE, lpszName);
    if (!pClient)
        return nullptr;
    pClient->SetNeedInfo(lpszAccount, "u", "b", 0);
    kiv::mobile::ISession* pSession = pClient->GetSession();
    if (!pSession->Init(&waiter, kiv::mobile::CO_NONE, "4"))
        return nullptr;
    const int nEvents = waiter.Count();
    pSession->Connect();
    // The session says it is connected while the engine thread is still taking it into its connected state; a
    // login committed before that state is lost, and the session then refuses every request as reconnecting. A
    // client commits on the connect event, which the session sends after it has entered that state.
    if (!waiter.Until([&] { return pSession->GetState() == CKIVSession::SS_Connected && waiter.Count() > nEvents; }))
        return nullptr;
    pSession->CommitLoginSuccess();
    if (!waiter.Until([&] { return pSession->GetState() == CKIVSession::SS_Login; }))
        return nullptr;
    return pClient;
}

} // namespace qhtest
