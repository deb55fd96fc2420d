// The bridge's decoders of outside text: Base64 in both codecs, the simulated-trade and hexadecimal DES cipher
// texts, GBK text through the traditional-character map. The first byte chooses the decoder.
//
// What must hold: no read or write outside the buffers; the lenient decoder gives three bytes per whole group; the
// strict one never more; the simulated-trade buffer stays terminated; JT2FT keeps the text's length.

#include "util/Base64Codec.h"
#include "util/BridgeText.h"
#include "util/TraditionalChars.h"

#include "fuzz/FuzzInput.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const std::uint8_t choice = in.byte();
    std::string text = in.restText();
    text = text.substr(0, strnlen(text.c_str(), text.size()));

    switch (choice % 5) {
    case 0: {
        uint32_t length = 0;
        const auto bytes = base64Decode(text.c_str(), &length);
        FUZZ_CHECK(length == text.size() / 4 * 3);
        break;
    }
    case 1: {
        std::vector<unsigned char> out(text.size() / 4 * 3 + 1);
        std::string copy = text;
        const unsigned n = ZBase64::DecodeBase(reinterpret_cast<unsigned char*>(copy.data()),
                                               static_cast<unsigned>(copy.size()), out.data());
        FUZZ_CHECK(n <= text.size() / 4 * 3);
        break;
    }
    case 2: {
        const int bufSize = 1 + in.restSize() % 200;
        std::vector<char> buffer(static_cast<size_t>(bufSize) + 1, '\0');
        std::memcpy(buffer.data(), text.data(), std::min(text.size(), static_cast<size_t>(bufSize - 1)));
        SimulateTradeZjzhEncrypt(buffer.data(), bufSize, choice & 0x80);
        FUZZ_CHECK(buffer[static_cast<size_t>(bufSize) - 1] == '\0');
        break;
    }
    case 3:
        DesOperate(text.c_str(), "key", choice & 0x80);
        break;
    default: {
        std::string out(text.size(), '\0');
        FUZZ_CHECK(JT2FT(text.c_str(), out.data()) == text.size());
        break;
    }
    }
    return 0;
}
