// Quote answers of the two exchange-rate codes as servers send them, handed to the rate table one after another:
// the input is split into answers by 16-bit lengths.
//
// What must hold: both rates stay finite and at least 0.0001, and the factor finite and not negative, whatever the
// answers carry.

#include "SessionManager/Base/CCfgJson.h"
#include "SessionManager/HQDataMaintain/ExchangeRate.h"

#include "fuzz/FuzzInput.h"

#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

bool SaneRate(float value)
{
    return std::isfinite(value) && value >= 0.0001f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = fuzz::ownFolder("fuzz_exchange_rate_answers") + "rates.json";
    unlink(path.c_str());
    CCfgJson cache(kiv::mobile::ILocalCfg::CfgType_Json, path.c_str(), false, false);
    CExchangeRateTable table(&cache, nullptr);
    fuzz::Input in(data, size);
    while (in.restSize() > 0) {
        const size_t n = std::min<size_t>(in.byte() | (in.byte() << 8), in.restSize());
        const std::string answer(reinterpret_cast<const char*>(in.rest()), n);
        for (size_t i = 0; i < n; ++i)
            in.byte();
        table.OnRateAnswer(answer.data(), static_cast<unsigned>(answer.size()));
        FUZZ_CHECK(SaneRate(table.GetUsdRate()) && SaneRate(table.GetHkdRate()));
        FUZZ_CHECK(std::isfinite(table.GetHK2RMB()) && table.GetHK2RMB() >= 0);
    }
    return 0;
}
