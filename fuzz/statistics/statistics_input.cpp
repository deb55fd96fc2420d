// Usage-statistics input from outside the service: desktop operation texts (JSON from the user interface), the
// recent-browsing list and the page-statistics prefix. The first byte chooses the reader.
//
// What must hold: no read or write outside the buffers; a recent-browsing text that is not a JSON array is refused
// (1); the page statistics always come back as a JSON array terminated inside the caller's buffer.

#include "SessionManager/DataService_FW/CBehaviorAnalysisSvc.h"
#include "tests/SessionManager/support/TestAppCore.h"

#include "fuzz/FuzzInput.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // With page statistics on, the service keeps a real database in the core's temporary folder.
    // Statics with destructors, so the home and its configuration are released before the leak check at exit.
    static qhtest::TestAppCore s_core(R"({"Public":{"PugCount":1}})");
    static CBehaviorAnalysisSvc s_svc(nullptr, &s_core);
    CBehaviorAnalysisSvc* svc = &s_svc;
    fuzz::Input in(data, size);
    const std::uint8_t mode = in.byte();
    const std::string text = in.restText();
    switch (mode % 3) {
    case 0:
        svc->SetOpt("PCClientOperInfo", text.c_str());
        break;
    case 1: {
        const int result = svc->SetOpt("RecentBrowsing", text.c_str(), static_cast<int>(text.size()));
        FUZZ_CHECK(result == 0 || result == 1);
        break;
    }
    default: {
        char buffer[256];
        std::memset(buffer, 'z', sizeof buffer);
        svc->GetOpt(mode & 4 ? "QueryPugByTime" : "QueryPugByOpNum", text.c_str(), buffer,
                    static_cast<int>(sizeof buffer));
        FUZZ_CHECK(std::memchr(buffer, 0, sizeof buffer) != nullptr);
        FUZZ_CHECK(buffer[0] == '[');
        break;
    }
    }
    return 0;
}
