// The client's GB 18030 codec: any bytes either decode or are refused; what decodes encodes to bytes that decode
// to the same text, and the zero-terminated read is the whole read of the bytes before the first zero.

#include "fuzz/client/QtFuzzSupport.h"
#include "platform/TextCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QString> text = decodeGb18030(bytes);
    if (text) {
        FUZZ_CHECK(decodeGb18030(encodeGb18030(*text)) == text);
    }
    const qsizetype zero = bytes.indexOf('\0');
    FUZZ_CHECK(decodeGb18030UpToZero(bytes) == decodeGb18030(zero < 0 ? bytes : bytes.left(zero)));
    return 0;
}
