// A trade-login profile from outside, read as a file by the branch, login-mode and firm readers. The first byte
// picks the firm asked for, the next four an account typed against the branch map.
//
// What must hold: no read or write outside the records; counts stay within their caps and every text within its
// field, terminated unless it is a branch field read with its size; the branch lookup and account completion stay inside the record whatever it holds.

#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"

#include "fuzz/FuzzInput.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

template <size_t N>
bool Terminated(const char (&field)[N])
{
    return memchr(field, '\0', N) != nullptr;
}

std::string ProfilePath()
{
    static const std::string path = fuzz::ownFolder("fuzz_trade_profile") + "profile";
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const int firm = in.byte();
    char account[5] = {};
    for (int i = 0; i < 4; ++i)
        account[i] = static_cast<char>('0' + in.byte() % 10);
    const std::string text = in.restText();
    const std::string path = ProfilePath();
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);

    auto yyb = std::make_unique<qs_login_yyb>();
    if (ReadTradeYYB(path.c_str(), yyb.get(), firm)) {
        FUZZ_CHECK(yyb->nBranchNum >= 0 && yyb->nBranchNum <= 500);
        FUZZ_CHECK(yyb->nMapNum >= 0 && yyb->nMapNum <= 30);
        for (int i = 0; i < yyb->nMapNum; ++i)
            FUZZ_CHECK(yyb->MapRange[i].nRangeNum >= 0 && yyb->MapRange[i].nRangeNum <= 10);
        UseMapFindYYBID(firm, yyb.get(), account);
        char out[32];
        for (int i = -1; i <= yyb->nBranchNum; ++i)
            if (AutoFillZjzh(yyb.get(), i, 12, 8, account, out, sizeof out))
                FUZZ_CHECK(strlen(out) < sizeof out);
    }
    auto modes = std::make_unique<qs_loginmode>();
    if (ReadTradeFlieLoginMode(path.c_str(), modes.get(), firm)) {
        FUZZ_CHECK(modes->nNum >= 0 && modes->nNum <= 20);
        for (int i = 0; i < modes->nNum; ++i)
            FUZZ_CHECK(Terminated(modes->szPrompt[i]) && Terminated(modes->szHostType[i]));
    }
    auto firms = std::make_unique<qs_trade_flie>();
    if (ReadTradeFlieSy(path.c_str(), firms.get())) {
        FUZZ_CHECK(firms->nNum >= 0 && firms->nNum <= 150);
        for (int i = 0; i < firms->nNum; ++i)
            FUZZ_CHECK(Terminated(firms->szClassificationName[i]) && Terminated(firms->szQsTag[i]) &&
                       Terminated(firms->szQsJc[i]));
    }
    return 0;
}
