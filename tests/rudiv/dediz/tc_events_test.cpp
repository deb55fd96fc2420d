// The model's hooks and reconnection: reports with and without hooks, the journal's limit, job events and their
// switches, packet records, kick records, queued closures, the controlled pass and the periodic check.

#include "tests/rudiv/dediz/TcFixture.h"

#include <map>
#include <thread>

using namespace tcfix;

namespace {

// What the hooks saw; the hooks are plain functions, so one recorder serves the suite.
struct HookLog {
    std::mutex mutex;
    std::vector<std::pair<DWORD, CTcClient*>> clientEvents;
    std::vector<DWORD> jobEvents;
    std::vector<std::string> journal;
    std::vector<__HTCPACKET> packets;
    std::vector<x5_kick_notify> kicks;
    std::map<DWORD, BYTE> answers; // event -> answer set by the client hook
    DWORD jobAnswer = 0;
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        clientEvents.clear(), jobEvents.clear(), journal.clear(), packets.clear(), kicks.clear(), answers.clear();
    }
    size_t Count(DWORD event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return size_t(std::count_if(clientEvents.begin(), clientEvents.end(),
                                    [&](const auto& e) { return e.first == event; }));
    }
};
HookLog g_log;

void ClientHook(__HTCCLIMODEL*, __HTCCLIENT* pClient, enumTCCLIENTEVENT eEvent, DWORD dwUser, uint64_t p1, uint64_t)
{
    EXPECT_EQ(dwUser, 7u);
    std::lock_guard<std::mutex> lock(g_log.mutex);
    g_log.clientEvents.emplace_back(eEvent, pClient);
    auto it = g_log.answers.find(eEvent);
    if (it != g_log.answers.end()) {
        if (eEvent == TCCE_CTRL_CLOSURE)
            reinterpret_cast<tagTCCLOSUREINFO*>(uintptr_t(p1))->bAnswer = it->second;
        else
            *reinterpret_cast<BYTE*>(uintptr_t(p1)) = it->second;
    }
    if (eEvent == TCCE_KICK)
        g_log.kicks.push_back(*reinterpret_cast<x5_kick_notify*>(uintptr_t(p1)));
}

DWORD JobHook(__HTCCLIMODEL*, __HTCJOB*, enumTCJOBEVENT eEvent, DWORD)
{
    std::lock_guard<std::mutex> lock(g_log.mutex);
    g_log.jobEvents.push_back(eEvent);
    return g_log.jobAnswer;
}

void JournalHook(__HTCCLIMODEL*, __HTCCLIENT*, __HTCJOB*, DWORD, const char* lpszText)
{
    std::lock_guard<std::mutex> lock(g_log.mutex);
    g_log.journal.push_back(lpszText);
}

void PacketHook(__HTCCLIMODEL*, __HTCCLIENT*, __HTCJOB*, __HTCPACKET* pPacket, bool, DWORD)
{
    std::lock_guard<std::mutex> lock(g_log.mutex);
    g_log.packets.push_back(*pPacket);
}

// The model with the base reports (no recording overrides) and a clock the test sets.
class HookedModel : public CTcCliModel {
public:
    using CTcCliModel::CTcCliModel;
    ~HookedModel() override
    {
        FinishRunJobs();
        ExitInstance();
    }
    time_t NowSeconds() const override { return m_tNow; }
    // Completes the reconnect jobs a pass started (their steps are not run here), so that none outlives the test.
    void FinishRunJobs()
    {
        std::vector<CTcJob*> jobs;
        {
            std::lock_guard<std::recursive_mutex> guard(m_lockClients);
            jobs = m_lstReconnRunJobs;
        }
        for (CTcJob* pJob : jobs)
            pJob->SignalJobAbortOnAppError(1, "%s", "test over");
        for (CTcJob* pJob : jobs)
            for (int i = 0; i < 1000 && !pJob->m_bCompleted.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    time_t m_tNow = 1000000;
};

class TcEventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.valid() && m_work.valid());
        clibSetSwapDir(m_home.dir().c_str());
        g_log.Clear();
        m_model = std::make_unique<HookedModel>(m_home.dir().c_str(), m_work.dir().c_str(), "Org", "Uid", 0, 14, 1);
        char szError[256] = {};
        ASSERT_TRUE(m_model->InitInstance(szError, sizeof(szError))) << szError;
    }
    void TearDown() override
    {
        for (CTcClient* pClient : m_clients)
            m_model->DestroyClient(pClient);
        m_model.reset();
    }
    void Hook()
    {
        m_model->SetClientEventHook(ClientHook, 7);
        m_model->SetJobEventHook(JobHook, 8);
        m_model->SetJournalHook(JournalHook, 9);
        m_model->SetPacketFilterHook(PacketHook, 10);
    }
    CTcClient* NewClient(DWORD dwState)
    {
        m_clients.push_back(m_model->CreateClient(0));
        m_clients.back()->SetClientState(dwState);
        return m_clients.back();
    }
    TempDir m_home, m_work;
    std::unique_ptr<HookedModel> m_model;
    std::vector<CTcClient*> m_clients;
};

} // namespace

TEST_F(TcEventsTest, WithoutHooksNothingHappens)
{
    CTcClient* pClient = NewClient(TCSTATE_LOST);
    const DWORD values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    m_model->OnPacketIo(pClient, nullptr, nullptr, true, values);
    m_model->JournalRecord(pClient, nullptr, "%s", "unseen");
    EXPECT_EQ(m_model->OnTcJobEnter(nullptr, 0, 0, nullptr), 0u);
    std::string kick(48, 'k');
    m_model->OnKickNotify(pClient, reinterpret_cast<const BYTE*>(kick.data()), DWORD(kick.size()));
    m_model->OnClientConnectionClosed(pClient, TCSTATE_LOGGEDIN, false, 2, 17);
    EXPECT_EQ(m_model->GetReconnRequestCount(), 0u); // plain reconnection: nothing is queued
    EXPECT_FALSE(m_model->SetExtendHook(enumTCSDKEXTHOOK(0), nullptr, 0));
    EXPECT_TRUE(g_log.clientEvents.empty());
}

TEST_F(TcEventsTest, ReportsReachTheirHooks)
{
    Hook();
    CTcClient* pClient = NewClient(TCSTATE_LOGGINGIN);
    EXPECT_EQ(g_log.Count(TCCE_STATUS), 1u);
    // The journal keeps at most 10,239 characters.
    m_model->JournalRecord(pClient, nullptr, "%s-%d", std::string(20000, 'j').c_str(), 5);
    ASSERT_EQ(g_log.journal.size(), 1u);
    EXPECT_EQ(g_log.journal[0].size(), 10239u);
    // Job events: resume and the extended steps only when switched on; the hook's answer comes back.
    g_log.jobAnswer = 42;
    EXPECT_EQ(m_model->OnTcJobEnter(nullptr, 0, 0, nullptr), 42u);
    EXPECT_EQ(m_model->OnTcJobResume(nullptr, 0, 0, nullptr), 0u);
    EXPECT_EQ(m_model->OnTcJobExStepPreJob(nullptr), 0u);
    m_model->m_bJobResumeEvent = 1;
    m_model->m_bJobExStepEvents = 1;
    EXPECT_EQ(m_model->OnTcJobResume(nullptr, 0, 0, nullptr), 42u);
    EXPECT_EQ(m_model->OnTcJobExStepPostJob(nullptr), 42u);
    EXPECT_EQ(g_log.jobEvents, (std::vector<DWORD>{TCJE_ENTER, TCJE_RESUME, TCJE_EXSTEP_POST}));
    // A finished job reports that it left.
    auto* pJob = new CTcJob(m_model.get(), pClient, TCJOB_LOGOUT, VIZUJOB_SYNC, 0, 0, nullptr);
    pJob->SignalJobSuccessCompleted("%s", "");
    EXPECT_TRUE(pJob->WaitForCompletion(10000));
    pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
    EXPECT_EQ(g_log.jobEvents.back(), TCJE_LEAVE);
    // Packets carry their direction, the record size and the job's eight values.
    const DWORD values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    m_model->OnPacketIo(pClient, nullptr, nullptr, true, values);
    ASSERT_EQ(g_log.packets.size(), 1u);
    EXPECT_EQ(g_log.packets[0].cDirection, 1);
    EXPECT_EQ(g_log.packets[0].dwSize, 72u);
    EXPECT_EQ(g_log.packets[0].adwValues[7], 8u);
    // The kick notice becomes its record, the text cut to 12 characters.
    std::string kick(48, '\0');
    kick[0] = 3;
    kick[5] = 0x11;
    kick[13] = 0x22;
    std::memcpy(&kick[35], "TERMINAL-0001", 13);
    m_model->OnKickNotify(pClient, reinterpret_cast<const BYTE*>(kick.data()), DWORD(kick.size()));
    ASSERT_EQ(g_log.kicks.size(), 1u);
    EXPECT_EQ(g_log.kicks[0].cKind, 3);
    EXPECT_EQ(g_log.kicks[0].nValue1, 0x11u);
    EXPECT_EQ(g_log.kicks[0].dwValue2, 0x22u);
    EXPECT_STREQ(g_log.kicks[0].szText, "TERMINAL-000");
}

TEST_F(TcEventsTest, ClosuresQueueOnlyUnderControl)
{
    Hook();
    CTcClient* pClient = NewClient(TCSTATE_LOST);
    m_model->m_bReconnOnCtrl = 1;
    m_model->OnClientConnectionClosed(pClient, TCSTATE_LOGGINGIN, false, 2, 17);
    EXPECT_EQ(m_model->GetReconnRequestCount(), 0u); // a login that lost its link is not queued
    m_model->OnClientConnectionClosed(pClient, TCSTATE_LOGGEDIN, false, 2, 17);
    m_model->OnClientConnectionClosed(pClient, TCSTATE_LOGGEDIN, true, 2, 6);
    EXPECT_EQ(m_model->GetReconnRequestCount(), 2u);
    EXPECT_EQ(g_log.Count(TCCE_CLOSED_ERROR), 3u);
    EXPECT_EQ(g_log.Count(TCCE_CLOSED_STATE), 3u);
    // Another thread's pass does nothing; the requests wait for the creator thread.
    std::thread([&] { m_model->TryReconnectAllOnCtrl(nullptr, time(nullptr)); }).join();
    EXPECT_EQ(m_model->GetReconnRequestCount(), 2u);
    EXPECT_EQ(g_log.Count(TCCE_CTRL_DECIDE), 0u);
    // The application ends the pass at the first closure: the rest is dropped, no job is started.
    g_log.answers[TCCE_CTRL_DECIDE] = 1;
    g_log.answers[TCCE_CTRL_CLOSURE] = 1;
    m_model->TryReconnectAllOnCtrl(nullptr, time(nullptr));
    EXPECT_EQ(m_model->GetReconnRequestCount(), 0u);
    EXPECT_EQ(g_log.Count(TCCE_CTRL_CLOSURE), 1u);
    EXPECT_EQ(m_model->GetReconnRunJobCount(), 0u);
}

TEST_F(TcEventsTest, PassReconnectsEveryClientTheApplicationLeaves)
{
    Hook();
    m_model->m_bReconnOnCtrl = 1;
    for (DWORD state : {TCSTATE_LOST, TCSTATE_CLOSED, TCSTATE_LOGGEDIN})
        NewClient(state);
    m_model->TryReconnectAllOnCtrl(m_clients[0], time(nullptr));
    EXPECT_EQ(g_log.Count(TCCE_CTRL_CANDIDATES), 1u);
    EXPECT_EQ(g_log.Count(TCCE_RECONN_CALL), 3u);
    EXPECT_EQ(g_log.Count(TCCE_CTRL_REMAIN), 1u);
    // The jobs fail on their own: no site group was added, and the logged-in client's job is refused by its
    // state, which it leaves alone. A pass reports each finished job once and lets it go; vetoed clients get no
    // new one.
    for (int i = 0; i < 1000 && g_log.Count(TCCE_RECONN_FAIL) < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g_log.Count(TCCE_RECONN_FAIL), 3u);
    EXPECT_EQ(m_clients[0]->GetClientState(), TCSTATE_RECONNFAILED);
    EXPECT_EQ(m_clients[1]->GetClientState(), TCSTATE_RECONNFAILED);
    EXPECT_EQ(m_clients[2]->GetClientState(), TCSTATE_LOGGEDIN);
    g_log.answers[TCCE_CTRL_VETO] = 1;
    m_model->TryReconnectAllOnCtrl(nullptr, time(nullptr));
    EXPECT_EQ(g_log.Count(TCCE_CTRL_FINISHED), 3u);
    EXPECT_EQ(m_model->GetReconnRunJobCount(), 0u);
}

TEST_F(TcEventsTest, PeriodicCheckOncePerFiveSeconds)
{
    Hook();
    m_model->m_bReconnOnCtrl = 1;
    CTcClient* pClient = NewClient(TCSTATE_LOST);
    pClient->ResetReconnectDelayCount(0);
    // The application keeps only required clients and vetoes each, so that the checks can be counted.
    g_log.answers[TCCE_CTRL_DECIDE] = 1;
    g_log.answers[TCCE_CTRL_VETO] = 1;
    m_model->TryReconnectAllOnTimer();
    m_model->TryReconnectAllOnTimer();
    EXPECT_EQ(g_log.Count(TCCE_CTRL_VETO), 1u);
    EXPECT_EQ(g_log.Count(TCCE_CTRL_DECIDE), 2u); // the pass runs on every call
    m_model->m_tNow += 4;
    m_model->TryReconnectAllOnTimer();
    EXPECT_EQ(g_log.Count(TCCE_CTRL_VETO), 1u);
    m_model->m_tNow += 1;
    m_model->TryReconnectAllOnTimer();
    EXPECT_EQ(g_log.Count(TCCE_CTRL_VETO), 2u);
    // A closed gate skips the check; the pass still runs.
    m_model->m_bReconnAllowed = 0;
    m_model->m_tNow += 5;
    m_model->TryReconnectAllOnTimer();
    EXPECT_EQ(g_log.Count(TCCE_CTRL_VETO), 2u);
    EXPECT_EQ(m_model->GetReconnRunJobCount(), 0u);
}
