#include "client/wire/SafeBytes.h"

#include <cstring>

void getBytes_safe(const QByteArray& data, void* destination, KivRange range)
{
    const auto size = static_cast<std::uint64_t>(data.size());
    // Written so that location + length cannot overflow into a range that seems to fit.
    if (range.location > size || range.length > size - range.location) {
        return;
    }
    if (range.length > 0) {
        std::memcpy(destination, data.constData() + range.location, static_cast<std::size_t>(range.length));
    }
}

void getKivBytes(const QByteArray& data, void* destination, KivRange range)
{
    if (range.location == kKivNotFound) {
        return;
    }
    getBytes_safe(data, destination, range);
}
