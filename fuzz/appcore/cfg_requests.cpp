// Configuration requests of the host. The first byte chooses the request's code page and the answer buffer's
// size; the rest is the request text.
//
// What must hold: no read or write outside the buffers; the answer is terminated within its buffer; every file the
// service opens lies inside the home folder.

#include "SessionManager/DataService_Util/RegDataServiceUtil.h"
#include "tests/SessionManager/support/TestAppCore.h"

#include "fuzz/FuzzInput.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static qhtest::TestAppCore core;
    fuzz::Input input(data, size);
    const std::uint8_t selector = input.byte();
    const int nCodePage = (selector & 3) == 0 ? 936 : (selector & 3) == 1 ? 65001 : (selector & 3) == 2 ? 0 : 54936;
    const int nOutSize = (selector >> 2) & 63;
    const std::string request = input.restText();
    CCfgService service(nullptr, &core);
    char out[64 + 8];
    memset(out, 'x', sizeof out);
    service.GetOpt("CfgData", request.c_str(), nCodePage, out, nOutSize);
    if (nOutSize > 0)
        FUZZ_CHECK(memchr(out, 0, static_cast<size_t>(nOutSize)) != nullptr || out[0] == 'x');
    for (char* p = out + (nOutSize > 0 ? nOutSize : 0); p < out + sizeof out; ++p)
        FUZZ_CHECK(*p == 'x');
    std::lock_guard<std::mutex> hold(core.lock);
    for (auto& [path, cfg] : core.cfgs)
        FUZZ_CHECK(path.compare(0, core.homeDir.size(), core.homeDir) == 0);
    return 0;
}
