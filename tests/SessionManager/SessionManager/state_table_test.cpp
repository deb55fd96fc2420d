// The session's 51-row table run by the machine with its actions stubbed: each step raises one event with the
// actions answering as scripted, and checks the machine's result and the state reached.
#include "SessionManager/SessionManager/CKIVSession.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using S = CKIVSession;

// Drives the real row table through the base machine and replaces just the running of actions, so
// a transition under test is the session's own while its side effects are reduced to log entries.
class StubMachine : public CSStateMachine {
public:
    StubMachine()
    {
        // GetRunTable fills the count through its reference argument, so it has to run before
        // SetRunParam reads nCount.
        uint16_t nCount = 0;
        const tagESARunInfo* pTable = CKIVSession::GetRunTable(nCount);
        SetRunParam(pTable, nCount, S::SS_Idle);
    }
    // Stands in for the session's action functions. The number returned steers the machine to its
    // next state and action, and an action with no scripted result answers 0.
    int32_t RunLocalFun(uint64_t nAction, uint32_t nEvent, uint32_t, uint64_t) override
    {
        actions.push_back(nAction);
        events.push_back(nEvent);
        auto found = results.find(nAction);
        return found == results.end() ? 0 : found->second;
    }
    std::map<uint64_t, int32_t> results;
    std::vector<uint64_t> actions;
    std::vector<uint32_t> events;
};

// One event and its full expected outcome. Steps that expect kNoRow or kReentered also expect no
// actions and an unchanged state. kNoAction is no failure: E_Connect from SS_Idle runs
// A_ConnectIn, moves to SS_Connect and still returns it.
struct Step {
    uint32_t event;
    std::map<uint64_t, int32_t> results;
    int32_t ret;
    uint32_t state;
    std::vector<uint64_t> actions; // the actions run, in order
};

// The machine is not reset here, so each step starts from the state the previous one left, and a
// second call carries on where the first ended. The checks are non-fatal, so one wrong transition
// can make the later steps fail too; read the first failure.
void RunSteps(StubMachine& machine, const std::vector<Step>& steps)
{
    for (size_t i = 0; i < steps.size(); i++) {
        const Step& step = steps[i];
        // Replaces the whole script, so a result scripted for one step cannot leak into the next.
        machine.results = step.results;
        machine.actions.clear();
        // Run has to come before the two checks below, which read the state and the action log it
        // leaves behind.
        EXPECT_EQ(machine.Run(step.event, 0), step.ret) << "step " << i << " event " << step.event;
        EXPECT_EQ(machine.GetCurState(), step.state) << "step " << i;
        EXPECT_EQ(machine.actions, step.actions) << "step " << i;
    }
}

// Idle → connecting → connected → logged in.
const std::vector<Step> kToLogin = {
    {S::E_Connect, {}, CSStateMachine::kNoAction, S::SS_Connect, {S::A_ConnectIn}},
    {S::E_OpenCpl, {}, 0, S::SS_Connected, {S::A_ConnCpl, S::A_InNotify}},
    {S::E_LoginSuccess, {}, CSStateMachine::kNoAction, S::SS_Login, {S::A_GeneralCL, S::A_OnSessionLoginSuccess}},
};

TEST(SessionTableTest, OneRowPerEventAndStateAndOnlyKnownStates)
{
    uint16_t nCount = 0;
    const CSStateMachine::tagESARunInfo* pTable = CKIVSession::GetRunTable(nCount);
    // Fatal, unlike the other checks, because the rows are read up to this count.
    ASSERT_EQ(nCount, 51);
    EXPECT_EQ(CKIVSession::GetRunTable(nCount), pTable) << "built once, shared";
    // Insert reports false for a pair already present, which catches two rows competing for the
    // same event and state.
    std::set<std::pair<uint32_t, uint32_t>> seen;
    // The value 4 is left out, so a row or a turn that names it fails.
    const std::set<uint32_t> states{1, 2, 3, 5, 6, 7};
    for (int i = 0; i < nCount; i++) {
        const auto& row = pTable[i];
        EXPECT_TRUE(seen.insert({row.nEvent, row.nState}).second) << "row " << i;
        EXPECT_TRUE(states.count(row.nState)) << "row " << i;
        // Compares two conditions: a row has both the null event and no action, or neither.
        EXPECT_EQ(row.nEvent == S::E_Null, row.nAction == S::A_None) << "row " << i;
        for (int t = 0; t < row.nTurnCount; t++)
            EXPECT_TRUE(states.count(row.turns[t].nNextState)) << "row " << i;
    }
}

// E_DisCon shows how the state decides the outcome: SS_Login goes to SS_Connect through
// A_ConnectIn, SS_Connected falls to SS_Idle through A_GeneralCL, and SS_Idle stays where it is.
TEST(SessionTableTest, StartLoginRelinkAndLoss)
{
    StubMachine machine;
    RunSteps(machine, {
        {S::E_Init, {}, 0, S::SS_Idle, {S::A_InInit}},
        {S::E_Init, {}, CSStateMachine::kReentered, S::SS_Idle, {}},
        {S::E_LoginSuccess, {}, CSStateMachine::kNoRow, S::SS_Idle, {}},
        {S::E_Connect, {}, CSStateMachine::kNoAction, S::SS_Connect, {S::A_ConnectIn}},
        {S::E_Connect, {}, CSStateMachine::kNoRow, S::SS_Connect, {}},
        {S::E_OpenCpl, {}, 0, S::SS_Connected, {S::A_ConnCpl, S::A_InNotify}},
        {S::E_LoginSuccess, {}, CSStateMachine::kNoAction, S::SS_Login, {S::A_GeneralCL, S::A_OnSessionLoginSuccess}},
        {S::E_Connect, {}, CSStateMachine::kNoRow, S::SS_Login, {}},
        {S::E_ReLink, {}, CSStateMachine::kNoAction, S::SS_Login, {S::A_DisConnect}},
        {S::E_ReLink, {}, CSStateMachine::kReentered, S::SS_Login, {}},
        {S::E_DisCon, {}, CSStateMachine::kNoAction, S::SS_Connect, {S::A_ConnectIn}},
        {S::E_OpenCpl, {}, 0, S::SS_Connected, {S::A_ConnCpl, S::A_InNotify}},
        {S::E_DisCon, {}, CSStateMachine::kNoAction, S::SS_Idle, {S::A_GeneralCL}},
        {S::E_DisCon, {}, 0, S::SS_Idle, {S::A_GeneralCL}},
    });
}

// Traces the answers of A_ConnCpl. With 1 the machine tries A_ConnectIn at once, staying in
// SS_Connect if that answers 0 and going to SS_Dormant if it answers 1. With 2 it stays in
// SS_Connect and runs nothing more.
TEST(SessionTableTest, FailedOpensEndDormantAndWakeUp)
{
    StubMachine machine;
    RunSteps(machine, {
        {S::E_Connect, {}, CSStateMachine::kNoAction, S::SS_Connect, {S::A_ConnectIn}},
        {S::E_OpenCpl, {{S::A_ConnCpl, 1}}, CSStateMachine::kNoAction, S::SS_Connect, {S::A_ConnCpl, S::A_ConnectIn}},
        {S::E_OpenCpl, {{S::A_ConnCpl, 1}, {S::A_ConnectIn, 1}}, CSStateMachine::kNoAction, S::SS_Dormant,
         {S::A_ConnCpl, S::A_ConnectIn}},
        {S::E_Execute, {}, CSStateMachine::kNoRow, S::SS_Dormant, {}},
        {S::E_Active, {}, CSStateMachine::kNoAction, S::SS_Connect, {S::A_ConnectIn}},
        {S::E_OpenCpl, {{S::A_ConnCpl, 2}}, CSStateMachine::kNoAction, S::SS_Connect, {S::A_ConnCpl}},
        {S::E_ReLink, {}, CSStateMachine::kNoAction, S::SS_Connect, {S::A_DisConnect}},
        {S::E_DisConnect, {}, CSStateMachine::kNoAction, S::SS_Idle, {S::A_DisConnect}},
    });
}

// Each block builds fresh machines, since a script that has reached SS_Exit stays there.
TEST(SessionTableTest, ExitPaths)
{
    {
        SCOPED_TRACE("logged in: exit start, then exit complete closes, then the close completes");
        StubMachine machine;
        RunSteps(machine, kToLogin);
        // Continues from SS_Login. Step numbers in failure messages restart at 0 here, so the
        // trace text is needed to place them.
        RunSteps(machine, {
            {S::E_ExitStart, {}, 0, S::SS_Exit, {S::A_Auto, S::A_InExitStart}},
            {S::E_ExitComplete, {}, 0, S::SS_Exit, {S::A_DisConnect}},
            {S::E_CloseCpl, {}, 0, S::SS_Exit, {S::A_GeneralCL, S::A_InExit}},
            {S::E_Execute, {}, 0, S::SS_Exit, {S::A_InExecute}},
        });
    }
    {
        // A_DisConnect answering 1 leads to A_InExit within the same step; in the block above it
        // answers 0 and A_InExit waits for E_CloseCpl.
        SCOPED_TRACE("connecting without a link: straight to InExit");
        StubMachine machine;
        RunSteps(machine, {
            {S::E_Connect, {}, CSStateMachine::kNoAction, S::SS_Connect, {S::A_ConnectIn}},
            {S::E_Exit, {{S::A_DisConnect, 1}}, 0, S::SS_Exit, {S::A_DisConnect, S::A_InExit}},
        });
    }
    {
        SCOPED_TRACE("idle and dormant");
        StubMachine machine;
        RunSteps(machine, {{S::E_Exit, {}, 0, S::SS_Exit, {S::A_GeneralCL, S::A_InExit}}});
        StubMachine dormant;
        RunSteps(dormant, {
            {S::E_Connect, {}, CSStateMachine::kNoAction, S::SS_Connect, {S::A_ConnectIn}},
            {S::E_ReConnect, {{S::A_ConnectIn, 1}}, CSStateMachine::kNoAction, S::SS_Dormant, {S::A_ConnectIn}},
            {S::E_ExitStart, {}, 0, S::SS_Exit, {S::A_GeneralCL, S::A_InExit}},
        });
    }
    {
        // Both events run A_DisConnect alone but end apart, the time-out in SS_Dormant and the
        // kick-out in SS_Idle. The login is repeated in between because the time-out has already
        // left SS_Login.
        SCOPED_TRACE("kick-out and time-out in SS_Login");
        StubMachine machine;
        RunSteps(machine, kToLogin);
        RunSteps(machine, {
            {S::E_TimeOut, {}, CSStateMachine::kNoAction, S::SS_Dormant, {S::A_DisConnect}},
            {S::E_Connect, {}, CSStateMachine::kNoAction, S::SS_Connect, {S::A_ConnectIn}},
            {S::E_OpenCpl, {}, 0, S::SS_Connected, {S::A_ConnCpl, S::A_InNotify}},
            {S::E_LoginSuccess, {}, CSStateMachine::kNoAction, S::SS_Login,
             {S::A_GeneralCL, S::A_OnSessionLoginSuccess}},
            {S::E_KickOut, {}, CSStateMachine::kNoAction, S::SS_Idle, {S::A_DisConnect}},
        });
    }
}

} // namespace
