// The property-list readers, XML and binary, and the string-array archive over the binary one: any bytes are read
// or refused with a reason, and nothing crashes.

#include "fuzz/client/QtFuzzSupport.h"
#include "platform/BinaryPropertyList.h"
#include "platform/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    const std::optional<QVariant> value = platform::PropertyList::read(bytes, &error);
    FUZZ_CHECK(value.has_value() == error.isEmpty());
    error.clear();
    const std::optional<QVariant> binary = platform::BinaryPropertyList::read(bytes, &error);
    FUZZ_CHECK(binary.has_value() == error.isEmpty());
    error.clear();
    const std::optional<QStringList> entries = platform::StringArrayArchive::unarchive(bytes, &error);
    FUZZ_CHECK(entries.has_value() == error.isEmpty());
    if (entries) {
        // What reads writes back to the same entries.
        FUZZ_CHECK(platform::StringArrayArchive::unarchive(platform::StringArrayArchive::archive(*entries)) == entries);
    }
    return 0;
}
