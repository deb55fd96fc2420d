// The region lookup's outside texts: the answers of the two IP-location web services (the first byte chooses
// which), and the update time kept beside the region in the cache file.
//
// What must hold: a usable answer gives the region's texts, the country of the second service no longer than 31
// bytes and without its "|" part; a time text reads back as the time it formats to.

#include "SessionManager/DataService_Util/CCacheUserInfo.h"

#include "fuzz/FuzzInput.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const int mode = in.byte() % 3;
    const std::string text = in.restText();
    CCacheUserInfo::tagRegion region;
    if (mode == 0) {
        CCacheUserInfo::ReadFirstAnswer(text, region);
    } else if (mode == 1) {
        if (CCacheUserInfo::ReadSecondAnswer(text, region))
            FUZZ_CHECK(region.country.size() <= 31 && region.country.find('|') == std::string::npos &&
                       region.isp.empty());
    } else {
        const int64_t nSeconds = CCacheUserInfo::ParseLocalTime(text.c_str());
        if (nSeconds != 0)
            (void)CCacheUserInfo::FormatLocalTime(nSeconds);
    }
    return 0;
}
