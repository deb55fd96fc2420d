/*
 * Runs events against a table of rows and moves between states according to what each action
 * returns. Run finds the row for the event in the current state, calls the action without the
 * lock, then applies the matching transition, runs its follow-up event and replays events queued
 * for the state reached. The lock guards the state, run counts and queues; methods take it again
 * while already holding it, so it must be re-enterable by the same thread.
 */
#include "SessionManager/Base/CSStateMachine.h"

CSStateMachine::CSStateMachine() = default;

CSStateMachine::CSStateMachine(const tagESARunInfo* pTable, uint16_t nCount, uint32_t nInitialState)
{
    SetRunParam(pTable, nCount, nInitialState);
}

CSStateMachine::~CSStateMachine()
{
    DelMem();
}

void CSStateMachine::OnDropPreRunES(const tagPreRunES&) {}

int32_t CSStateMachine::SetRunParam(const tagESARunInfo* pTable, uint16_t nCount, uint32_t nInitialState)
{
    CAutoLock hold(&m_lock);
    // A table already set stays until DelMem clears it, and a further call still answers kOk. The
    // table is kept by pointer, so it must outlive its use here.
    if (m_pTable || !pTable)
        return kOk;
    m_pTable = pTable;
    m_nCount = nCount;
    m_nCurState = nInitialState;
    m_runs.assign(nCount, RowRun{});
    for (uint16_t i = 0; i < nCount; i++)
        if (pTable[i].nRepeat == 2)
            m_runs[i].pQueue = new std::deque<tagPreRunES>();
    return kOk;
}

int CSStateMachine::FindESAPost(uint32_t nEvent, uint32_t nState)
{
    CAutoLock hold(&m_lock);
    if (nState == kCurrentState)
        nState = m_nCurState;
    // The first matching row wins; a later duplicate of the same event and state is not reached.
    for (int i = 0; m_pTable && i < m_nCount; i++)
        if (m_pTable[i].nEvent == nEvent && m_pTable[i].nState == nState)
            return i;
    return -1;
}

int CSStateMachine::FindRetESAPost(const tagRetTurnInfo* pTurns, uint16_t nTurnCount, int32_t nRet)
{
    // The limit of 3 is the size of the turns array and holds whatever count the table gives.
    for (int i = 0; pTurns && i < nTurnCount && i < 3; i++)
        if (pTurns[i].nRet == nRet)
            return i;
    return -1;
}

int32_t CSStateMachine::Run(uint32_t nEvent, uint64_t nParam)
{
    CAutoLock hold(&m_lock);
    int nRow = FindESAPost(nEvent, kCurrentState);
    if (nRow < 0)
        return kNoRow;
    const tagESARunInfo& row = m_pTable[nRow];
    if (row.nAction == 0)
        return kNoAction;
    if (row.nRepeat == 0 && m_runs[nRow].nRunCount != 0)
        return kReentered;
    uint64_t nAction = row.nAction;
    hold.PauseLock(&m_lock);

    int32_t nRet = RunLocalFun(nAction, nEvent, GetCurState(), nParam);

    hold.ContinueLock(&m_lock);
    // The action may have changed the state, so its result is judged by the row of the state now
    // current. Without such a row the result is discarded.
    int nAfter = FindESAPost(nEvent, kCurrentState);
    if (nAfter < 0)
        return kNoRow;
    m_runs[nAfter].nRunCount++;
    const tagESARunInfo& rowAfter = m_pTable[nAfter];
    int nTurn = FindRetESAPost(rowAfter.turns, rowAfter.nTurnCount, nRet);
    // A result that no turn lists ends the run with kOk; the action's own value is not passed on.
    if (nTurn < 0)
        return kOk;
    const tagRetTurnInfo turn = rowAfter.turns[nTurn];
    TransState(turn.nNextState);
    hold.PauseLock(&m_lock);
    int32_t nChained = Run(turn.nNextEvent, nParam);
    // Queued events are replayed only after the follow-up event has succeeded.
    if (nChained != kOk)
        return nChained;
    return RunPreESA(GetCurState());
}

int32_t CSStateMachine::TransState(uint32_t nState)
{
    // Staying in the same state is no new stay: run counts are kept, so a once-per-stay row
    // remains used up.
    if (nState == m_nCurState)
        return kOk;
    m_nPreState = m_nCurState;
    m_nCurState = nState;
    for (uint16_t i = 0; i < m_nCount; i++)
        if (m_pTable[i].nState == nState && m_pTable[i].nRepeat == 0)
            m_runs[i].nRunCount = 0;
    return kOk;
}

int32_t CSStateMachine::AddPreRunES(uint32_t nEvent, uint32_t nState, uint64_t nParam)
{
    CAutoLock hold(&m_lock);
    int nRow = FindESAPost(nEvent, nState);
    if (nRow < 0)
        return kNoRow;
    if (m_pTable[nRow].nRepeat != 2)
        return kNotQueued;
    if (!m_runs[nRow].pQueue)
        return kNoAction;
    m_runs[nRow].pQueue->push_back({nEvent, nState, nParam});
    return kOk;
}

int32_t CSStateMachine::RunPreESA(uint32_t nState)
{
    for (uint16_t i = 0; i < m_nCount; i++) {
        std::deque<tagPreRunES> entries;
        {
            CAutoLock hold(&m_lock);
            if (m_pTable[i].nRepeat != 2 || m_pTable[i].nState != nState)
                continue;
            if (!m_runs[i].pQueue)
                return kNoAction;
            // Takes the whole queue under the lock and replays it without. Events held back during
            // the replay land in the emptied queue and are not part of this batch.
            entries.swap(*m_runs[i].pQueue);
        }
        while (!entries.empty()) {
            tagPreRunES entry = entries.front();
            entries.pop_front();
            int32_t nRet = Run(entry.nEvent, entry.nParam);
            if (nRet != kOk) {
                for (const tagPreRunES& dropped : entries)
                    OnDropPreRunES(dropped);
                return nRet;
            }
        }
    }
    return kOk;
}

int32_t CSStateMachine::ClearPreESA(uint32_t nState)
{
    uint32_t nSaved;
    {
        CAutoLock hold(&m_lock);
        nSaved = m_nCurState;
        // Set directly instead of through TransState, so the previous state and the run counts
        // stay as they are. The restore below also overrides transitions made by the replay.
        m_nCurState = nState;
    }
    RunPreESA(nState);
    CAutoLock hold(&m_lock);
    m_nCurState = nSaved;
    return kOk;
}

void CSStateMachine::DelMem()
{
    CAutoLock hold(&m_lock);
    for (RowRun& run : m_runs) {
        delete run.pQueue;
        run.pQueue = nullptr;
    }
    m_runs.clear();
    m_pTable = nullptr;
    m_nCount = 0;
}

uint32_t CSStateMachine::GetCurState()
{
    CAutoLock hold(&m_lock);
    return m_nCurState;
}

uint32_t CSStateMachine::GetPreState()
{
    CAutoLock hold(&m_lock);
    return m_nPreState;
}

uint32_t CSStateMachine::GetRunCount(int nRow)
{
    CAutoLock hold(&m_lock);
    return nRow >= 0 && static_cast<size_t>(nRow) < m_runs.size() ? m_runs[static_cast<size_t>(nRow)].nRunCount : 0;
}
