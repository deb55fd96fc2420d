// The engine's evaluator: created with the engine with the client functions in place, it takes further functions
// through its registration and runs programs with the runner as their context.

#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivEngine.h"
#include "tests/rorezavo/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr char kNoModel[] = "<RIZaduze><DEDIZ Enable=\"0\"/><Balance TimeLimit=\"8000\"/></RIZaduze>";

// Feeds its first argument's first byte.
void FeedFirstByte(PwValue*, PwValue* const* ppArgs)
{
    kiv::rudiv::IRunner* pRunner = nullptr;
    std::memcpy(&pRunner, ppArgs[2]->data(), sizeof pRunner);
    pRunner->Feed(ppArgs[0]->data(), 1);
}

// V0 = F<index>(value x, value y): a call node with two value children; the reader adds the context.
std::vector<std::uint8_t> CallProgram(int nIndex, std::uint8_t x)
{
    std::vector<std::uint8_t> p{2, 7, 0, 0, 0, 9, 0, 0, 2, 8, static_cast<std::uint8_t>(nIndex),
                                static_cast<std::uint8_t>(nIndex >> 8)};
    for (std::uint8_t v : {x, std::uint8_t{0}})
    {
        const std::uint8_t node[4] = {0, 10, 0, 0};
        p.insert(p.end(), node, node + 4);
        p.push_back(v);
        p.insert(p.end(), 31, 0);
    }
    return p;
}

TEST(EngineGuardTest, EngineRunsClientAndRegisteredFunctions)
{
    TempDir home;
    CRIZaduze engine(kNoModel, static_cast<int>(std::strlen(kNoModel)), "RIZaduze", home.dir().c_str(), "");

    // F900 does nothing until it is registered through the engine key.
    const std::vector<std::uint8_t> call900 = CallProgram(900, 0x42);
    CRunnerNone before(nullptr, 0, 0);
    EXPECT_TRUE(engine.AMW_Run(call900.data(), static_cast<unsigned>(call900.size()), &before));
    EXPECT_TRUE(before.Collected().empty());

    FuncInfo info;
    std::snprintf(info.szName, sizeof info.szName, "F900");
    info.nParams = 3;
    info.pfn = FeedFirstByte;
    ASSERT_TRUE(engine.GuardEvaluator().RegFunc(900, info));
    CRunnerNone after(nullptr, 0, 0);
    EXPECT_TRUE(engine.AMW_Run(call900.data(), static_cast<unsigned>(call900.size()), &after));
    EXPECT_EQ(after.Collected(), std::vector<std::uint8_t>{0x42});

    // An index outside the table is refused and a call to it stays refused.
    EXPECT_FALSE(engine.GuardEvaluator().RegFunc(1000, info));
    const std::vector<std::uint8_t> call1000 = CallProgram(1000, 1);
    EXPECT_FALSE(engine.AMW_Run(call1000.data(), static_cast<unsigned>(call1000.size()), &after));

    // F0 is the client function: without a client object it feeds nothing.
    const std::vector<std::uint8_t> call0 = CallProgram(0, 1);
    CRunnerNone none(nullptr, 5, 6);
    EXPECT_TRUE(engine.AMW_Run(call0.data(), static_cast<unsigned>(call0.size()), &none));
    EXPECT_TRUE(none.Collected().empty());
}

TEST(EngineGuardTest, PWRegFuncThroughTheEngineInterface)
{
    TempDir home;
    kiv::rudiv::IEngine* pIEngine =
        RuDiv_CreateInstanceEx(kNoModel, static_cast<unsigned>(std::strlen(kNoModel)), home.dir().c_str(), "");
    ASSERT_NE(pIEngine, nullptr);
    CRIZaduze* pEngine = static_cast<kiv::rudiv::Engine*>(pIEngine)->GetEngine();
    struct Case {
        const char* name;
        int nIndex;
        int nParams;
        std::vector<std::uint8_t> fed; // what a call with first argument 0x42 feeds
    } cases[] = {
        {"a free number takes the function", 901, 3, {0x42}},
        {"a client function is replaced", 0, 3, {0x42}},
        {"the last number", 999, 3, {0x42}},
        {"a number outside the table changes nothing", 1000, 3, {}},
        {"a function of another parameter count is not called", 902, 5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pIEngine->Set("PWRegFunc", c.nIndex, "Fed", c.nParams, &FeedFirstByte);
        const std::vector<std::uint8_t> program = CallProgram(c.nIndex, 0x42);
        CRunnerNone runner(nullptr, 0, 0);
        EXPECT_EQ(pEngine->AMW_Run(program.data(), static_cast<unsigned>(program.size()), &runner), c.nIndex < 1000);
        EXPECT_EQ(runner.Collected(), c.fed);
    }
    pIEngine->Release();
}

} // namespace
