// Upgrade answers from the server: the package list of "VersionAdm2:QueryUpgradeInfo" (an IX dataset) and the raw
// download blocks (size, MD5, data length, data). The first byte chooses the reader; for blocks, the rest is cut
// into up to four answers at the lengths the next bytes give.
//
// What must hold: no read or write outside the buffers; the package list never holds more rows than the answer
// (at most 64 here); a run that has ended leaves an empty list.

#include "SessionManager/DataService_Util/CUpgradeService.h"
#include "tests/SessionManager/DataService_Util/UtilRig.h"

#include "fuzz/FuzzInput.h"

#include <filesystem>
#include <string>

namespace {

// The downloaded file goes to the core's temporary folder inside the rig's home, not the current directory.
class TmpInfo : public utilrig::RecordingAppInfo {
public:
    const char* GetTmpDir() override { return tmp.c_str(); }
    std::string tmp;
};

class FuzzCore : public utilrig::UtilCore {
public:
    FuzzCore() : UtilCore("{}")
    {
        info.tmp = homeDir + "tmp/";
        std::filesystem::create_directories(info.tmp);
    }
    kiv::mobile::IAppInfo* GetAppInfo() override { return &info; }

    TmpInfo info;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static FuzzCore s_core;
    hqtest::RigSession session("S");
    hqtest::RigClient client(&session);
    CUpgradeService service(&client, &s_core);
    fuzz::Input in(data, size);
    const std::uint8_t mode = in.byte();
    if (mode % 2 == 0) {
        service.SetOpt("ExpandParam", 1, mode & 2 ? 1 : 0);
        service.Commit(1, "", 0);
        const std::string body = in.restText();
        service.OnRecvAfter(nullptr, "CTAJob_InetTQL", "VersionAdm2:QueryUpgradeInfo", body.data(),
                            static_cast<unsigned>(body.size()), 0);
        FUZZ_CHECK(service.PackageCount() <= 64);
    } else {
        service.SetOpt("Param", 1, "fuzz.zip", "");
        service.Commit(1, "", 0);
        std::uint8_t cuts[4] = {in.byte(), in.byte(), in.byte(), in.byte()};
        std::string rest = in.restText();
        for (std::uint8_t cut : cuts) {
            const size_t n = std::min<size_t>(rest.size(), static_cast<size_t>(cut) * 4);
            const std::string answer = rest.substr(0, n);
            rest.erase(0, n);
            service.OnRecvAfter(nullptr, "CTAJob_RAW", nullptr, answer.data(), static_cast<unsigned>(answer.size()),
                                0);
        }
        FUZZ_CHECK(service.PackageCount() <= 1);
    }
    std::filesystem::remove(s_core.info.tmp + "fuzz.zip");
    return 0;
}
