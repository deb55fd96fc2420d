// The trade-body cipher: a key crunched from the input's first text, then any bytes deciphered; whole blocks
// encipher back to what they were, other lengths are refused and left alone.

#include "client/wire/ProtoCipher.h"
#include "fuzz/FuzzInput.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input(data, size);
    const std::uint8_t keyLength = input.byte() % 40;
    QByteArray key;
    for (int i = 0; i < keyLength; ++i)
        key.append(char(input.byte()));
    ProtoCipher cipher;
    cipher.setKey(key);
    const QByteArray text(reinterpret_cast<const char*>(input.rest()), qsizetype(input.restSize()));
    QByteArray work = text;
    const bool whole = work.size() % qsizetype(ProtoCipher::kBlockSize) == 0;
    FUZZ_CHECK(cipher.decrypt(work) == whole);
    if (!whole) {
        FUZZ_CHECK(work == text);
        return 0;
    }
    FUZZ_CHECK(cipher.encrypt(work));
    FUZZ_CHECK(work == text);
    return 0;
}
