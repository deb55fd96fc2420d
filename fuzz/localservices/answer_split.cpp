// Quote answers as the answer cache splits them into one stored row per stock, and request bodies as it reads their
// stock and market. The first byte chooses 4651 or 4652 and the redirect target; the rest is the answer.
//
// What must hold: no read outside the answer or the body, whatever its announced count and masks; a key is always
// the MD5 text, "_" and the target, and a stock code stays within its field.

#include "SessionManager/LocalServices/CDataCache.h"

#include "fuzz/FuzzInput.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

CDataCache& Cache()
{
    static const std::string folder = fuzz::ownFolder("fuzz_answer_split");
    static const std::unique_ptr<CDataCache> cache = [] {
        tagDataCacheSetup setup;
        setup.strCachePath = folder;
        setup.bUserNewCache = true;
        return std::make_unique<CDataCache>(setup);
    }();
    return *cache;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int runs = 0;
    CDataCache& cache = Cache();
    if (++runs % 500 == 0)
        cache.SetOpt("ClearCache");
    fuzz::Input in(data, size);
    const std::uint8_t choice = in.byte();
    const std::string answer = in.restText();

    tagCacheInfo info = {};
    snprintf(info.szFuncName, sizeof info.szFuncName, "%s", choice & 1 ? "4652" : "4651");
    info.nTarget = choice >> 1;
    CCacheDataItem item(&cache);
    item.m_strFuncName = info.szFuncName;
    cache.SplitMaskHQ(item, answer, info);

    for (const char* func : {"4650", "4651", "4700"}) {
        tagCacheInfo request = {};
        snprintf(request.szFuncName, sizeof request.szFuncName, "%s", func);
        const std::string md5 = cache.GetKey(request, "CTAJob_Redirect", choice, "", answer);
        FUZZ_CHECK(md5.size() == 32);
        FUZZ_CHECK(std::string(request.szKey) == md5 + "_" + std::to_string(static_cast<int>(choice)));
        FUZZ_CHECK(strlen(request.szCode) < sizeof request.szCode);
    }
    return 0;
}
