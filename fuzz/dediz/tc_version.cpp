// Version texts of the trading client ("major.minor.release"), as the engine configuration and the caller give
// them: split into the version number and the release, and the number made the version word sent to servers.

#include "fuzz/FuzzInput.h"

#include "rudiv/src/applayer-5x/dediz/TcClient.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    float fVersion = 0;
    WORD wRelease = 0;
    ParseTcVersion(text.c_str(), fVersion, wRelease);
    (void)TcVersionWord(fVersion);
    return 0;
}
