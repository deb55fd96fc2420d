// The formula evaluator: the text grammar and its messages, byte-wise arithmetic, the binary form written and read
// back, function calls with the appended context, and binary programs that must be refused before they run.

#include "rudiv/src/applayer-5x/pwcalc/PwCalc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A value is 32 bytes, seen here as eight 32-bit lanes with the lowest byte first. Lanes(300)
// repeats 2C 01 00 00 eight times.
PwValue Lanes(std::uint32_t v)
{
    PwValue out{};
    for (std::size_t i = 0; i < 32; ++i)
        out[i] = static_cast<std::uint8_t>(v >> (8 * (i % 4)));
    return out;
}

// What the test functions saw on their last call.
struct Seen
{
    int calls = 0;
    PwValue* self = nullptr;
    PwValue args[4]{};
};
// The registered functions receive nothing but their own value and the arguments, so they report
// through this global. It has to be reset before each run whose calls are counted.
Seen g_seen;

// Writes the byte-wise sum of its first two arguments plus the third's first byte into its own value.
void SumFunc(PwValue* pSelf, PwValue* const* ppArgs)
{
    ++g_seen.calls;
    g_seen.self = pSelf;
    // The argument values are copied, so the test can look at them after the run without relying
    // on the evaluator's storage.
    for (int i = 0; i < 3; ++i)
        g_seen.args[i] = *ppArgs[i];
    // Sums wrap at 256 in each byte. The third argument is recorded but takes no part in the sum,
    // so 5 and 9 give 14 whatever pointer the context holds.
    for (std::size_t b = 0; b < 32; ++b)
        (*pSelf)[b] = static_cast<std::uint8_t>((*ppArgs[0])[b] + (*ppArgs[1])[b]);
}

// The factor 16 makes the order of the arguments visible: F1(1,2) is 18, while F1(2,1) would be
// 33.
void TwoArgFunc(PwValue* pSelf, PwValue* const* ppArgs)
{
    ++g_seen.calls;
    for (std::size_t b = 0; b < 32; ++b)
        (*pSelf)[b] = static_cast<std::uint8_t>((*ppArgs[0])[b] * 16 + (*ppArgs[1])[b]);
}

void FourArgFunc(PwValue*, PwValue* const*)
{
    ++g_seen.calls;
}

FuncInfo MakeFunc(const char* pszName, std::int64_t nParams, PwFunction pfn)
{
    FuncInfo f;
    std::snprintf(f.szName, sizeof f.szName, "%s", pszName);
    f.nParams = nParams;
    f.pfn = pfn;
    return f;
}

// Binary program builders: a node's header, then its children; a value child is followed by its 32 bytes.
Bytes Node(int kind, int index, std::vector<Bytes> children = {})
{
    // The header is the child count, the kind and the index with its low byte first. The count
    // comes from the children given, so a malformed node is made simply by passing too few or too
    // many.
    Bytes out{static_cast<std::uint8_t>(children.size()), static_cast<std::uint8_t>(kind),
              static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8)};
    for (const Bytes& c : children)
        out.insert(out.end(), c.begin(), c.end());
    return out;
}
Bytes Value(std::uint32_t v)
{
    // The 32 bytes are not a child: the header counts none, and the whole node takes 36 bytes.
    Bytes out = Node(PW_NODE_VALUE, 0);
    const PwValue lanes = Lanes(v);
    out.insert(out.end(), lanes.begin(), lanes.end());
    return out;
}
Bytes Var(int index)
{
    return Node(PW_NODE_VAR, index);
}
Bytes Assign(int var, Bytes expr)
{
    return Node(PW_NODE_ASSIGN, 0, {Var(var), std::move(expr)});
}
// A program is its statements laid end to end, with no header or statement count in front, so
// joining the nodes is enough.
Bytes Join(std::vector<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

class PwCalcTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_seen = Seen{};
        // The order of registration gives the numbers 0, 1 and 2 that the binary programs use.
        // F0's three parameters are two children and the appended context; F1 takes two, so
        // formula text can call it without a context.
        ASSERT_TRUE(calc.RegFunc(MakeFunc("F0", 3, SumFunc)));
        ASSERT_TRUE(calc.RegFunc(MakeFunc("F1", 2, TwoArgFunc)));
        ASSERT_TRUE(calc.RegFunc(MakeFunc("F2", 4, FourArgFunc)));
        WordInfo k;
        std::snprintf(k.szName, sizeof k.szName, "K");
        k.value = Lanes(10);
        ASSERT_TRUE(calc.RegConst(k));
    }

    bool RunText(const char* pszText)
    {
        // A fresh record for each text, so a result or message left by an earlier one cannot
        // satisfy a check.
        info = PswdInfo{};
        info.pszText = pszText;
        return calc.Calc(info);
    }
    // Keeps the record's earlier result, so that a failed run can be seen to leave it alone.
    bool RunBytes(const Bytes& program, void* pContext = nullptr)
    {
        return calc.Calc(info, program.data(), program.size(), pContext);
    }

    PwCalc calc;
    PswdInfo info;
};

TEST_F(PwCalcTest, FormulaTextComputesByteWiseInEveryLane)
{
    struct Case
    {
        const char* text;
        PwValue expected;
    };
    const PwValue carryless = [] {
        PwValue v{};
        for (std::size_t i = 0; i < 32; i += 4)
            v[i] = 44; // 200 + 100 = 300: the low byte wraps, nothing carries into the next byte
        return v;
    }();
    // '&' binds tighter than '|', so 6|1&3 is 6|1 = 7, and with brackets it is 7&3 = 3. 5-7
    // borrows nothing from the next byte and gives 254, and 20*20 = 400 leaves 144. Dividing by
    // zero gives 0, which 9/2 needs as well: the upper three bytes of each lane divide 0 by 0.
    const Case cases[] = {
        {"a=1+2*3; b:a-1;", Lanes(6)},
        {"a=200+100; b:a;", carryless},
        {"a=5-7; b:a;", Lanes(254)},
        {"a=7/0; b:a;", Lanes(0)},
        {"a=9/2; b:a;", Lanes(4)},
        {"a=8-2-1; b:a;", Lanes(5)},
        {"a=16/4/2; b:a;", Lanes(2)},
        {"a=(1+2)*3; b:a;", Lanes(9)},
        {"a=2*(3+4)-1; b:a;", Lanes(13)},
        {"a=((5)); b:a;", Lanes(5)},
        {"a=6|1&3; b:a;", Lanes(7)},
        {"a=(6|1)&3; b:a;", Lanes(3)},
        {"a=20*20; b:a;", Lanes(144)},
        {"a=1; b=a+1; c:b*K;", Lanes(20)},
        {" x = 3 ;\n\ty : x + K ; ", Lanes(13)},
        {"a:F1(1,2);", Lanes(18)},
        {"a=3; b:F1((a), a+1);", Lanes(52)},
        {"a=1;", Lanes(1)},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(RunText(c.text)) << c.text << ": " << info.szMsg;
        EXPECT_EQ(info.result, c.expected) << c.text;
    }
}

TEST_F(PwCalcTest, FormulaTextFaultsGiveTheirMessages)
{
    struct Case
    {
        const char* text;
        const char* message; // "" where compilation fails without a message
    };
    // A variable exists only after its own statement, so a=a+1 finds a undefined. The ':'
    // statement must be the last, and text after it is a fault. There is no sign operator, so a=-1
    // fails, and a call in text must give exactly the registered number of arguments.
    const Case cases[] = {
        {"a=1; b:2; c=3;", "extra string at the tail"},
        {"a=1; b:2; c =3;", "undefined var cannot be used"},
        {"a=1", "extra string at the tail"},
        {"a=1; b", "extra string at the tail"},
        {"a=(1+2;", "brackets not match"},
        {"a=1+2);", "brackets not match"},
        {"a=x+1;", "undefined var cannot be used"},
        {"a=a+1;", "undefined var cannot be used"},
        {"a=1 2;", "undefined var cannot be used"},
        {"1=2;", "first word must be a variable"},
        {"a+1;", "variable must be followed by ':' or '='"},
        {"a:1; b:2;", "support only one output var"},
        {"a=1#;", "unrecognized character"},
        {"a=;", "incomplete expressions"},
        {";", "incomplete expressions"},
        {"a (1);", "no expected assignment"},
        {"F0=1;", "new var name cannot be the same as a func name"},
        {"K=1;", "new var name cannot be the same as a const name"},
        {"a=1x;", ""},
        {"a=F1(1);", ""},
        {"a=F1(1,2,3);", ""},
        {"a=F1;", ""},
        {"a=-1;", ""},
        {"a=1+;", ""},
        {"a=123456789012345678901234567890123;", ""},
    };
    for (const Case& c : cases)
    {
        EXPECT_FALSE(RunText(c.text)) << c.text;
        EXPECT_STREQ(info.szMsg, c.message) << c.text;
    }
}

TEST_F(PwCalcTest, EmptyOrMissingTextFails)
{
    EXPECT_FALSE(RunText(""));
    EXPECT_STREQ(info.szMsg, "");
    EXPECT_FALSE(RunText(" \n "));
    EXPECT_STREQ(info.szMsg, "");

    // A record without text is told apart from an empty one: it gets a message, while empty or
    // blank text fails silently. Seri also sets the length to 0, so a caller does not take its
    // buffer for a program.
    info = PswdInfo{};
    EXPECT_FALSE(calc.Calc(info));
    EXPECT_STREQ(info.szMsg, "no password string");
    Bytes out(64);
    std::size_t n = out.size();
    EXPECT_FALSE(calc.Seri(out.data(), n, info));
    EXPECT_EQ(n, 0u);
}

TEST_F(PwCalcTest, NumbersKeepTheirLow32BitsInEveryLane)
{
    // A literal is reduced modulo 2^32 as a whole and is not refused. The byte-wise wrapping
    // applies to the operators, not to reading numbers.
    ASSERT_TRUE(RunText("a:4294967297;")); // 2^32 + 1
    EXPECT_EQ(info.result, Lanes(1));
    ASSERT_TRUE(RunText("a:305419896;")); // 0x12345678
    EXPECT_EQ(info.result, Lanes(0x12345678));
}

TEST_F(PwCalcTest, WrittenProgramsRunToTheSameResult)
{
    // Variables named V<n> and functions F<n> keep their numbers in the binary form.
    const char* texts[] = {"V0=1+2*3; V1:V0-1;", "V0=200|7&3; V1:(V0+4)/2;", "V0:F1(2, 3*2);"};
    // By hand: 7 - 1 = 6; 200|3 = 203, then 207 / 2 = 103; and F1(2,6) = 38.
    for (const char* text : texts)
    {
        ASSERT_TRUE(RunText(text)) << text;
        const PwValue expected = info.result;
        Bytes out(4096);
        std::size_t n = out.size();
        // Clearing the record here keeps the text run's result from passing for that of the binary
        // run.
        info = PswdInfo{};
        info.pszText = text;
        ASSERT_TRUE(calc.Seri(out.data(), n, info)) << text;
        out.resize(n);
        // In the binary run F1 also gets the context as a third argument, although it is
        // registered with two. More arguments than parameters are accepted; fewer are not.
        ASSERT_TRUE(RunBytes(out)) << text;
        EXPECT_EQ(info.result, expected) << text;

        // Too little room for the last value or node fails.
        Bytes small(n - 1);
        std::size_t m = small.size();
        info.pszText = text;
        EXPECT_FALSE(calc.Seri(small.data(), m, info)) << text;
    }
}

TEST_F(PwCalcTest, WriterEncodesNodesAsHeadersChildrenAndValues)
{
    info.pszText = "V3=7; V1:F1(V3,2);";
    Bytes out(4096);
    std::size_t n = out.size();
    ASSERT_TRUE(calc.Seri(out.data(), n, info));
    out.resize(n);
    // The '=' statement is written as an assign node and the ':' statement as kind 7, 44 and 52
    // bytes long. The call holds just its two written arguments; the context is added on reading
    // and is not part of the program.
    const Bytes expected = Join({Assign(3, Value(7)), Node(7, 0, {Var(1), Node(8, 1, {Var(3), Value(2)})})});
    EXPECT_EQ(out, expected);
}

TEST_F(PwCalcTest, BinaryCallGetsItsArgumentsAndTheContextLast)
{
    int marker = 0;
    const Bytes program = Assign(0, Node(PW_NODE_FUNC, 0, {Value(5), Value(9)}));
    ASSERT_TRUE(RunBytes(program, &marker));
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.args[0], Lanes(5));
    EXPECT_EQ(g_seen.args[1], Lanes(9));
    void* ctx = nullptr;
    // The pointer's bytes lie at the front of the 32-byte value, so they are copied out instead of
    // reading the byte array through a pointer type.
    std::memcpy(&ctx, g_seen.args[2].data(), sizeof ctx);
    EXPECT_EQ(ctx, &marker);
    // The result is V0: the function's own value after the call.
    EXPECT_EQ(info.result, Lanes(14));
}

TEST_F(PwCalcTest, ResultIsTheVariableNumberedStatementsMinusOne)
{
    // Three statements: the result is V2 whichever variable the last one assigned.
    const Bytes program = Join({Assign(2, Value(40)), Assign(0, Value(1)), Assign(5, Node(PW_NODE_ADD, 0, {Var(2), Value(2)}))});
    // V2 holds 40 and V5 becomes 42. Three statements select V2, so the 42 is not the result.
    ASSERT_TRUE(RunBytes(program));
    EXPECT_EQ(info.result, Lanes(40));

    // Constants read from a program are taken by their number.
    ASSERT_TRUE(RunBytes(Assign(0, Node(PW_NODE_CONST, 0))));
    EXPECT_EQ(info.result, Lanes(10));
}

TEST_F(PwCalcTest, BadBinaryProgramsFailBeforeAnythingRuns)
{
    // Placed in front of a faulty statement, this valid call would raise the call count if
    // statements ran while they were being read. A count of 0 shows that the whole program is
    // checked first.
    const Bytes goodCall = Assign(0, Node(PW_NODE_FUNC, 0, {Value(1), Value(2)}));
    Bytes fiveChildren = Node(PW_NODE_ADD, 0, {Value(1), Value(2), Value(3), Value(4), Value(5)});
    Bytes deep = Value(1);
    // Each round makes the tree so far the first child of a new addition, so the depth grows by
    // one per round while each node stays valid by itself.
    for (int i = 0; i < 200; ++i)
        deep = Node(PW_NODE_ADD, 0, {deep, Value(1)});
    Bytes tooMany;
    // One statement above the limit of 1000 by itself, before the valid call is added in front.
    for (int i = 0; i < 1001; ++i)
        tooMany = Join({tooMany, Assign(0, Value(1))});
    Bytes truncatedValue = goodCall;
    truncatedValue.pop_back();

    struct Case
    {
        const char* name;
        Bytes program;
    };
    const Case cases[] = {
        {"empty", {}},
        {"trailing partial statement", Join({goodCall, Bytes{2, 7}})},
        {"truncated value", truncatedValue},
        {"variable index 1000", Join({goodCall, Assign(1000, Value(1))})},
        {"constant index 1000", Join({goodCall, Assign(0, Node(PW_NODE_CONST, 1000))})},
        {"function index 1000", Join({goodCall, Assign(0, Node(PW_NODE_FUNC, 1000, {Value(1), Value(2)}))})},
        {"unregistered function", Join({goodCall, Assign(0, Node(PW_NODE_FUNC, 7, {Value(1), Value(2)}))})},
        {"fewer children than parameters", Join({goodCall, Assign(0, Node(PW_NODE_FUNC, 2, {Value(1), Value(2)}))})},
        {"more than four children", Join({goodCall, Assign(0, fiveChildren)})},
        {"operator with one child", Join({goodCall, Assign(0, Node(PW_NODE_ADD, 0, {Value(1)}))})},
        {"statement with one child", Join({goodCall, Node(7, 0, {Var(0)})})},
        {"statement target not a variable", Join({goodCall, Node(7, 0, {Value(1), Value(2)})})},
        {"value with children", Join({goodCall, Assign(0, Node(PW_NODE_VALUE, 0, {Value(1)}))})},
        {"deep nesting", Join({goodCall, Assign(0, deep)})},
        {"more than 1000 statements", Join({goodCall, tooMany})},
    };
    for (const Case& c : cases)
    {
        g_seen = Seen{};
        // The preset 0xAA shows that a refused program leaves the earlier result alone. The
        // statement count of 0 shows that none of its statements are kept either.
        info.result = Lanes(0xAA);
        EXPECT_FALSE(RunBytes(c.program)) << c.name;
        EXPECT_EQ(g_seen.calls, 0) << c.name;
        EXPECT_EQ(info.result, Lanes(0xAA)) << c.name;
        EXPECT_EQ(calc.StatementCount(), 0) << c.name;
    }

    // The limits themselves are accepted: 1000 statements, and a four-parameter call with its four children.
    Bytes thousand;
    // Statement i sets V<i> to i, so the result, V999, is 999 and the highest variable number is
    // used as well.
    for (int i = 0; i < 1000; ++i)
        thousand = Join({thousand, Assign(i, Value(static_cast<std::uint32_t>(i)))});
    ASSERT_TRUE(RunBytes(thousand));
    EXPECT_EQ(info.result, Lanes(999));
    g_seen = Seen{};
    EXPECT_TRUE(RunBytes(Assign(0, Node(PW_NODE_FUNC, 2, {Value(1), Value(2), Value(3), Value(4)}))));
    EXPECT_EQ(g_seen.calls, 1);
    g_seen = Seen{};
    EXPECT_TRUE(RunBytes(Assign(0, Node(PW_NODE_FUNC, 2, {Value(1), Value(2), Value(3)})))); // the context makes four
    EXPECT_EQ(g_seen.calls, 1);
}

TEST(PwCalcTables, FunctionsAndConstantsHaveAThousandSlots)
{
    PwCalc calc;
    EXPECT_TRUE(calc.RegFunc(5, MakeFunc("F5", 3, SumFunc)));
    // The count is the highest used slot plus one, not the number of functions: slot 5 alone gives
    // 6, and filling slot 2 below it changes nothing.
    EXPECT_EQ(calc.FuncCount(), 6);
    EXPECT_TRUE(calc.RegFunc(2, MakeFunc("F2", 3, SumFunc)));
    EXPECT_EQ(calc.FuncCount(), 6);
    EXPECT_FALSE(calc.RegFunc(1000, MakeFunc("X", 3, SumFunc)));
    EXPECT_FALSE(calc.RegFunc(-1, MakeFunc("X", 3, SumFunc)));
    EXPECT_TRUE(calc.RegFunc(999, MakeFunc("F999", 3, SumFunc)));
    // Registering without a number goes by that count, which slot 999 has raised to 1000. It is
    // refused although many lower slots are still empty.
    EXPECT_FALSE(calc.RegFunc(MakeFunc("X", 3, SumFunc)));
    calc.UnRegAllFunc();
    EXPECT_EQ(calc.FuncCount(), 0);
    // After the reset, slots are handed out from 0 again. The repeated name and the null function
    // show that registration looks at neither; the number of slots is what ends it.
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(calc.RegFunc(MakeFunc("G", 0, nullptr)));
    EXPECT_FALSE(calc.RegFunc(MakeFunc("G", 0, nullptr)));

    WordInfo c;
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(calc.RegConst(c));
    EXPECT_FALSE(calc.RegConst(c));
    calc.UnRegConst();
    EXPECT_TRUE(calc.RegConst(c));
}

} // namespace
