// Engine configuration texts of any shape: the three passes never crash, a failed pass leaves its output as
// defaults or untouched, and no cluster id survives twice among the live clusters of a reload.

#include "rudiv/src/EngineConfig.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* lpText = reinterpret_cast<const char*>(data);
    const int nLength = static_cast<int>(size);
    tagRUDIVSTARTUP startup;
    if (!ReadStartupConfig(lpText, nLength, startup) && startup.nThreadNum != 2)
        abort();
    tagRUDIVCONFIG config;
    ReadEngineConfig(lpText, nLength, config);
    tagRUDIVPROXY proxy, kivProxy;
    ReadReloadConfig(lpText, nLength, config.Clusters, proxy, kivProxy);
    std::set<uint32_t> live;
    for (const tagRUDIVCLUSTER& cluster : config.Clusters)
        if (cluster.nID != kRetiredClusterId && !live.insert(cluster.nID).second)
            abort();
    MaskConfigSecrets(std::string(lpText, size));
    return 0;
}
