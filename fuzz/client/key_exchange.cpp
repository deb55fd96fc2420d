// The key exchange's reading of the server's texts: the first byte chooses the server key (even: with the next
// four bytes as the requested key size) or the wrapped session key (odd); the rest is the text. A submitted key
// is always a URL-encoded text of at most 1023 characters.

#include "client/trade/KivT2EE.h"
#include "fuzz/client/QtFuzzSupport.h"

QH_FUZZ_STARTS_QT()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input(data, size);
    const std::uint8_t mode = input.byte();
    KivT2EE t2ee;
    if ((mode & 1) == 0) {
        const qint32 bits = qint32(input.u32());
        const std::optional<QString> submitted = t2ee.GetSecrityKey(bits, QString::fromLatin1(fuzz::bytes(input)));
        FUZZ_CHECK(!submitted || (!submitted->isEmpty() && submitted->size() <= 1023));
    } else {
        t2ee.GetDeskey(QString::fromLatin1(fuzz::bytes(input)));
    }
    return 0;
}
