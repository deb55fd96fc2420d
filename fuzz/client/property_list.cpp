// The property-list reader: any bytes are read or refused with a reason, and nothing crashes.

#include "fuzz/client/QtFuzzSupport.h"
#include "platform/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    const std::optional<QVariant> value = platform::PropertyList::read(bytes, &error);
    FUZZ_CHECK(value.has_value() == error.isEmpty());
    return 0;
}
