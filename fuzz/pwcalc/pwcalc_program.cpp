// Binary programs of any shape either run or are refused before anything runs; formula texts compile or fail with
// one of their messages, and what compiles is written to a binary form that stays within its buffer.

#include "rudiv/src/applayer-5x/pwcalc/PwCalc.h"

#include "fuzz/FuzzInput.h"

#include <cstdio>
#include <string>

namespace {

void Mix(PwValue* pSelf, PwValue* const* ppArgs)
{
    for (std::size_t b = 0; b < 32; ++b)
        (*pSelf)[b] = static_cast<std::uint8_t>((*ppArgs[0])[b] ^ (*ppArgs[1])[b]);
}

PwCalc& Evaluator()
{
    static PwCalc* calc = [] {
        auto* c = new PwCalc;
        for (int i = 0; i < 7; ++i)
        {
            FuncInfo f;
            std::snprintf(f.szName, sizeof f.szName, "F%d", i);
            f.nParams = i == 6 ? 2 : 3;
            f.pfn = Mix;
            c->RegFunc(f);
        }
        WordInfo k;
        std::snprintf(k.szName, sizeof k.szName, "K");
        c->RegConst(k);
        return c;
    }();
    return *calc;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const bool bText = in.byte() & 1;
    const std::string rest = in.restText();
    PwCalc& calc = Evaluator();
    PswdInfo info;
    if (!bText)
    {
        int context = 0;
        const bool ok = calc.Calc(info, reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size(), &context);
        FUZZ_CHECK(ok == (calc.StatementCount() > 0));
        return 0;
    }
    info.pszText = rest.c_str();
    calc.Calc(info);
    std::uint8_t out[512];
    std::size_t n = sizeof out;
    info.pszText = rest.c_str();
    if (calc.Seri(out, n, info))
    {
        FUZZ_CHECK(n <= sizeof out);
        calc.Calc(info, out, n, nullptr);
    }
    return 0;
}
