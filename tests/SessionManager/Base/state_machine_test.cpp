// The state machine through a test subclass whose actions are scripted per action number.

#include "SessionManager/Base/CSStateMachine.h"
#include "support/Patience.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Row = CSStateMachine::tagESARunInfo;
using Turn = CSStateMachine::tagRetTurnInfo;

enum State : uint32_t { Idle = 1, Connecting = 2, Ready = 3, Login = 5 };
enum Event : uint32_t { Connect = 10, Connected = 11, Execute = 12, Settle = 13, Stay = 14, Back = 15, Dead = 16 };
enum Action : uint64_t { ActConnect = 1, ActConnected, ActExecute, ActSettle, ActStay, ActBack, ActQueued };

Row R(uint32_t event, uint32_t state, uint64_t action, int32_t repeat, std::vector<Turn> turns = {})
{
    Row row{event, state, action, repeat, {}, static_cast<uint16_t>(turns.size())};
    for (size_t i = 0; i < turns.size(); i++)
        row.turns[i] = turns[i];
    return row;
}

// Idle --Connect(once)--> Connecting --Connected--> Ready; in Ready, Execute runs; Login queues Execute.
const std::vector<Row>& Table()
{
    static const std::vector<Row> rows = {
        R(Connect, Idle, ActConnect, 0, {{0, Connected, Connecting}, {1, Dead, Connecting}}),
        R(Connected, Connecting, ActConnected, 1, {{0, Settle, Ready}, {2, Dead, Login}}),
        R(Settle, Ready, ActSettle, 1),
        R(Execute, Ready, ActExecute, 1),
        R(Stay, Ready, ActStay, 1, {{0, Settle, Ready}}),   // a transition into the state it is in
        R(Back, Ready, ActBack, 1, {{0, Settle, Idle}}),
        R(Settle, Idle, ActSettle, 1),
        R(Dead, Login, 0, 1),                               // no action
        R(Execute, Login, ActQueued, 2, {{3, Dead, Login}}),
        R(Settle, Login, ActSettle, 1),
        R(Execute, Idle, ActQueued, 2, {{0, Settle, Idle}}),
        R(Execute, Idle, ActExecute, 1),                    // shadowed by the row before
        R(Connect, Ready, ActConnect, 0),
    };
    return rows;
}

class TestMachine : public CSStateMachine {
public:
    TestMachine() : CSStateMachine(Table().data(), static_cast<uint16_t>(Table().size()), Idle) {}

    int32_t RunLocalFun(uint64_t action, uint32_t event, uint32_t state, uint64_t param) override
    {
        {
            std::lock_guard<std::mutex> hold(mutex);
            log.push_back(std::to_string(action) + "/" + std::to_string(event) + "@" + std::to_string(state) + ":" +
                          std::to_string(param));
        }
        auto it = results.find(action);
        if (it != results.end())
            return it->second(param);
        return 0;
    }
    void OnDropPreRunES(const tagPreRunES& entry) override { dropped.push_back(entry.nParam); }

    std::vector<std::string> TakeLog()
    {
        std::lock_guard<std::mutex> hold(mutex);
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }

    std::map<uint64_t, std::function<int32_t(uint64_t)>> results;
    std::vector<uint64_t> dropped;
    std::mutex mutex;
    std::vector<std::string> log;
};

} // namespace

TEST(StateMachineTest, RowsAreFoundByEventAndState)
{
    TestMachine m;
    EXPECT_EQ(m.Run(Execute + 100, 0), 14);
    EXPECT_EQ(m.GetCurState(), Idle);
    EXPECT_EQ(m.FindESAPost(Execute, Idle), 10); // the first of two rows
    EXPECT_EQ(m.FindESAPost(Execute, CSStateMachine::kCurrentState), 10);
    EXPECT_EQ(m.FindESAPost(Execute, 99), -1);
    const Turn turns[3] = {{5, 1, 1}, {7, 2, 2}, {7, 3, 3}};
    EXPECT_EQ(CSStateMachine::FindRetESAPost(turns, 3, 7), 1);
    EXPECT_EQ(CSStateMachine::FindRetESAPost(turns, 1, 7), -1);
    EXPECT_EQ(CSStateMachine::FindRetESAPost(turns, 0, 5), -1);

    static const Row other[] = {R(1, 1, 1, 1)};
    EXPECT_EQ(m.SetRunParam(other, 1, 1), 0); // ignored
    EXPECT_EQ(m.GetCurState(), Idle);
    EXPECT_EQ(m.FindESAPost(Connect, Idle), 0);

    struct Bare : CSStateMachine {
        int32_t RunLocalFun(uint64_t, uint32_t, uint32_t, uint64_t) override { return 0; }
    } bare;
    EXPECT_EQ(bare.GetCurState(), CSStateMachine::kCurrentState);
    EXPECT_EQ(bare.Run(1, 0), 14);
    EXPECT_EQ(bare.AddPreRunES(1, 1, 0), 14);
}

TEST(StateMachineTest, TransitionsChainDepthFirst)
{
    TestMachine m;
    EXPECT_EQ(m.Run(Connect, 42), 0);
    EXPECT_EQ(m.TakeLog(), (std::vector<std::string>{"1/10@1:42", "2/11@2:42", "4/13@3:42"}));
    EXPECT_EQ(m.GetCurState(), Ready);
    EXPECT_EQ(m.GetPreState(), Connecting);

    // A result no turn names: nothing moves.
    m.results[ActExecute] = [](uint64_t) { return 9; };
    EXPECT_EQ(m.Run(Execute, 1), 0);
    EXPECT_EQ(m.GetCurState(), Ready);

    // A once-per-stay row: 17 on a re-run; a transition into the same state resets nothing; leaving and coming
    // back does.
    EXPECT_EQ(m.Run(Connect, 0), 0);
    EXPECT_EQ(m.Run(Connect, 0), 17);
    EXPECT_EQ(m.Run(Stay, 0), 0);
    EXPECT_EQ(m.Run(Connect, 0), 17);
    EXPECT_EQ(m.Run(Back, 0), 0);
    EXPECT_EQ(m.GetCurState(), Idle);
    EXPECT_EQ(m.Run(Connect, 0), 0); // its run mark was cleared on entering Idle again
    EXPECT_EQ(m.GetCurState(), Ready);
    EXPECT_EQ(m.Run(Connect, 0), 0); // and Ready's on entering Ready
}

TEST(StateMachineTest, ChainEndingWithoutActionKeepsTheQueues)
{
    TestMachine m;
    m.results[ActConnected] = [](uint64_t) { return 2; }; // to Login, then Dead, which has no action
    EXPECT_EQ(m.AddPreRunES(Execute, Login, 7), 0);
    m.results[ActConnect] = [](uint64_t) { return 0; };
    EXPECT_EQ(m.Run(Connect, 0), 8);
    EXPECT_EQ(m.GetCurState(), Login);
    m.TakeLog();
    EXPECT_EQ(m.RunPreESA(Login), 0); // still queued: replayed now
    EXPECT_EQ(m.TakeLog(), std::vector<std::string>{"7/12@5:7"});
    EXPECT_EQ(m.Run(Dead, 0), 8);
}

TEST(StateMachineTest, HeldBackEventsReplayInOrder)
{
    TestMachine m;
    EXPECT_EQ(m.AddPreRunES(Connect, Idle, 0), 16); // once-per-stay row
    EXPECT_EQ(m.AddPreRunES(Execute, Ready, 0), 16); // every-time row without queue
    EXPECT_EQ(m.AddPreRunES(Execute, 99, 0), 14);
    for (uint64_t p = 1; p <= 3; p++)
        EXPECT_EQ(m.AddPreRunES(Execute, CSStateMachine::kCurrentState, p), 0); // Idle's queueing row
    EXPECT_EQ(m.AddPreRunES(Execute, Login, 10), 0);

    // Replayed once the chain started by Execute in Idle has ended well, each entry running its own chain.
    EXPECT_EQ(m.Run(Execute, 0), 0);
    EXPECT_EQ(m.TakeLog(), (std::vector<std::string>{"7/12@1:0", "4/13@1:0", "7/12@1:1", "4/13@1:1", "7/12@1:2",
                                                     "4/13@1:2", "7/12@1:3", "4/13@1:3"}));
    EXPECT_EQ(m.RunPreESA(Idle), 0); // emptied by the replay
    EXPECT_TRUE(m.TakeLog().empty());

    // In state 3, the state-5 queue is replayed against the state-5 rows and the machine stays in 3.
    EXPECT_EQ(m.Run(Connect, 0), 0);
    ASSERT_EQ(m.GetCurState(), Ready);
    m.TakeLog();
    EXPECT_EQ(m.ClearPreESA(Login), 0);
    EXPECT_EQ(m.TakeLog(), std::vector<std::string>{"7/12@5:10"});
    EXPECT_EQ(m.GetCurState(), Ready);
}

TEST(StateMachineTest, FailedReplayHandsOverWhatItDrops)
{
    TestMachine m;
    m.results[ActConnected] = [](uint64_t) { return 2; };
    ASSERT_EQ(m.Run(Connect, 0), 8);
    ASSERT_EQ(m.GetCurState(), Login);
    for (uint64_t p = 1; p <= 4; p++)
        ASSERT_EQ(m.AddPreRunES(Execute, Login, p), 0);
    // The second entry's chain ends in a row without action (8): the replay stops there.
    m.results[ActQueued] = [&m](uint64_t p) {
        if (p == 1)
            m.AddPreRunES(Execute, Login, 9); // held back during the replay: waits for the next one
        return p == 2 ? 3 : 0;
    };
    m.TakeLog();
    EXPECT_EQ(m.RunPreESA(Login), 8);
    EXPECT_EQ(m.TakeLog(), (std::vector<std::string>{"7/12@5:1", "7/12@5:2"}));
    EXPECT_EQ(m.dropped, (std::vector<uint64_t>{3, 4}));
    EXPECT_EQ(m.RunPreESA(Login), 0);
    EXPECT_EQ(m.TakeLog(), std::vector<std::string>{"7/12@5:9"});
}

TEST(StateMachineTest, ActionsRunOutsideTheLock)
{
    TestMachine m;
    ASSERT_EQ(m.Run(Connect, 0), 0);
    ASSERT_EQ(m.GetCurState(), Ready);
    m.TakeLog();
    // Two actions meet while both run: the first waits for the second, which could not start under a held lock.
    std::mutex meet;
    std::condition_variable met;
    bool secondRan = false;
    m.results[ActExecute] = [&](uint64_t param) {
        std::unique_lock<std::mutex> hold(meet);
        if (param == 1000) {
            met.wait_for(hold, support::kPatience, [&] { return secondRan; });
            EXPECT_TRUE(secondRan);
        } else if (param == 1001) {
            secondRan = true;
            met.notify_all();
        }
        return 0;
    };
    std::thread first([&m] { EXPECT_EQ(m.Run(Execute, 1000), 0); });
    std::thread second([&m] { EXPECT_EQ(m.Run(Execute, 1001), 0); });
    first.join();
    second.join();
    m.TakeLog();

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&m, t] {
            for (int i = 0; i < 300; i++) {
                EXPECT_EQ(m.Run(Execute, static_cast<uint64_t>(t)), 0);
                m.AddPreRunES(Execute, Login, static_cast<uint64_t>(i));
                m.GetCurState();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(m.GetRunCount(3), 1202u);
    EXPECT_EQ(m.TakeLog().size(), 1200u);
    // Every held-back event is replayed once.
    EXPECT_EQ(m.ClearPreESA(Login), 0);
    EXPECT_EQ(m.TakeLog().size(), 1200u);
}
