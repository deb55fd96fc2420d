// The broker configuration file (XML) and the market-structure table (INI-like text), as they are read from the
// application's resources.

#include "client/records/ClientInfo.h"
#include "client/records/QsConfig.h"
#include "fuzz/client/QtFuzzSupport.h"

QH_FUZZ_STARTS_QT()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input(data, size);
    const std::uint8_t which = input.byte();
    const QByteArray text = fuzz::bytes(input);
    if (which % 2 == 0) {
        QsConfig::parseConfiguration(text);
    } else {
        ClientInfo model;
        model.scinfos.loadScInfosFromText(text);
        FUZZ_CHECK(model.scinfos.m_scinfos.size() <= text.size());
        for (const ScStrucInfo& entry : model.scinfos.m_scinfos)
            model.GetScStructInfo(entry.zqdm + QStringLiteral("0"), entry.setcode);
    }
    return 0;
}
