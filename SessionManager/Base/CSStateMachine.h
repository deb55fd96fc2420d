#pragma once
// A table-driven event/state machine. The subclass gives a table of rows (event, state, action, how often the
// action may run in that stay, up to three transitions chosen by the action's result) and carries out actions in
// RunLocalFun. Actions run outside the machine's lock; the row is looked up again afterwards for the state then
// current. Rows of repeat mode 2 hold events back in a queue that is replayed when their state is reached.

#include "clibmisc/mt.h"

#include <cstdint>
#include <deque>
#include <vector>

class CSStateMachine {
public:
    struct tagRetTurnInfo {
        int32_t nRet;
        uint32_t nNextEvent;
        uint32_t nNextState;
    };
    struct tagESARunInfo {
        uint32_t nEvent;
        uint32_t nState;
        uint64_t nAction; // 0: no action
        int32_t nRepeat;  // 0 once per stay, 1 always, 2 always and a queue of held-back events
        tagRetTurnInfo turns[3];
        uint16_t nTurnCount;
    };
    struct tagPreRunES {
        uint32_t nEvent;
        uint32_t nState; // as given; the replay runs in the state current then
        uint64_t nParam;
    };

    // Results.
    static constexpr int32_t kOk = 0;
    static constexpr int32_t kNoAction = 8;
    static constexpr int32_t kNoRow = 14;
    static constexpr int32_t kNotQueued = 16;
    static constexpr int32_t kReentered = 17;
    static constexpr uint32_t kCurrentState = 0xFFFFFFFFu;

    CSStateMachine();
    CSStateMachine(const tagESARunInfo* pTable, uint16_t nCount, uint32_t nInitialState);
    virtual int32_t RunLocalFun(uint64_t nAction, uint32_t nEvent, uint32_t nState, uint64_t nParam) = 0;
    virtual ~CSStateMachine();
    // Held-back events that a failed replay discards, one call each, so that their owner can answer them; the
    // default drops them.
    virtual void OnDropPreRunES(const tagPreRunES& entry);

    CSStateMachine(const CSStateMachine&) = delete;
    CSStateMachine& operator=(const CSStateMachine&) = delete;

    int32_t SetRunParam(const tagESARunInfo* pTable, uint16_t nCount, uint32_t nInitialState); // once only
    int FindESAPost(uint32_t nEvent, uint32_t nState); // kCurrentState: the current one; -1 when none
    static int FindRetESAPost(const tagRetTurnInfo* pTurns, uint16_t nTurnCount, int32_t nRet);
    int32_t Run(uint32_t nEvent, uint64_t nParam);
    int32_t TransState(uint32_t nState); // with the lock held
    int32_t AddPreRunES(uint32_t nEvent, uint32_t nState, uint64_t nParam);
    int32_t RunPreESA(uint32_t nState);
    int32_t ClearPreESA(uint32_t nState);
    void DelMem();

    uint32_t GetCurState();
    uint32_t GetPreState();
    uint32_t GetRunCount(int nRow);

private:
    struct RowRun {
        std::deque<tagPreRunES>* pQueue = nullptr;
        uint32_t nRunCount = 0;
    };

    const tagESARunInfo* m_pTable = nullptr;
    uint16_t m_nCount = 0;
    uint32_t m_nCurState = kCurrentState;
    uint32_t m_nPreState = kCurrentState;
    std::vector<RowRun> m_runs;
    CLock m_lock;
};
