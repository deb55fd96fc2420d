// The data hub's own reply decoders: the first byte chooses deciphering (bit 0) and inflation (bit 2), the next
// four the announced plain length; the rest is the reply body, whose payload starts after its 20-byte head. An
// inflated text never holds more characters than the announced length has bytes.

#include "client/protocol/EGetData.h"
#include "client/wire/ProtoCipher.h"
#include "fuzz/client/QtFuzzSupport.h"

QH_FUZZ_STARTS_QT()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input(data, size);
    const std::uint8_t form = input.byte();
    const std::int32_t rawLength = std::int32_t(input.u32() % (256 * 1024));
    const QByteArray body = fuzz::bytes(input);
    if ((form & 4) == 0) {
        if (form & 1)
            EGetData::getDecrypt(body, 20);
        return 0;
    }
    QByteArray payload = body;
    if (form & 1) {
        payload = body.mid(20);
        payload.append(QByteArray((24 - payload.size() % 24) % 24, '\0'));
        protoCipherDecrypt(reinterpret_cast<std::uint8_t*>(payload.data()), std::size_t(payload.size()));
        payload.prepend(body.left(20));
    }
    const std::optional<QString> text = EGetData::getDepress(payload, 20, rawLength);
    FUZZ_CHECK(!text || text->size() <= rawLength);
    return 0;
}
