// The runtime's Base64, percent-encoding and JSON string codecs. The decoders take any text into outputs of any
// size and stay within them, terminated where they promise it; each decoder gives back what its encoder made.

#include "rorezavo/textcodec.h"

#include "CoreFuzz.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::string upTo(const std::vector<char>& buffer, int nLength)
{
    return std::string(buffer.data(), static_cast<size_t>(nLength));
}

// A decoder's output of nSize bytes (sizes 0 to 255 from the input; 0 is passed with a real buffer of one byte).
std::vector<char> outputOf(int nSize)
{
    return std::vector<char>(static_cast<size_t>(std::max(nSize, 1)), 'x');
}

void base64(const std::string& text, const std::string& data, int nSize)
{
    // Any text: the result fits below the size and is followed by a 0 byte.
    std::vector<char> out = outputOf(nSize);
    const int n = Base64DecodeString(text.c_str(), out.data(), nSize);
    FUZZ_CHECK(n >= -1 && n < std::max(nSize, 1));
    if (n >= 0 && nSize > 0)
        FUZZ_CHECK(out[static_cast<size_t>(n)] == '\0');
    int nDigits = 0;
    for (char ch : text)
        nDigits += isalnum(static_cast<unsigned char>(ch)) || ch == '+' || ch == '/';
    if (n > 0)
        FUZZ_CHECK(n == nDigits * 6 / 8);

    // Encoding: exactly 4 characters per 3 bytes started, or -1 when they and the terminator do not fit.
    const int nLength = static_cast<int>(data.size());
    const int nNeeded = (nLength + 2) / 3 * 4;
    std::vector<char> encoded = outputOf(nSize);
    const int nEncoded = Base64Encode(data.data(), nLength, encoded.data(), nSize);
    if (nSize == 0 || nLength == 0)
        FUZZ_CHECK(nEncoded == 0);
    else
        FUZZ_CHECK(nEncoded == (nNeeded < nSize ? nNeeded : -1));

    std::vector<char> full(static_cast<size_t>(nNeeded) + 1);
    FUZZ_CHECK(Base64Encode(data.data(), nLength, full.data(), nNeeded + 1) == (nLength ? nNeeded : 0));
    std::vector<unsigned char> back(data.size() + 1);
    const int nBack = Base64DecodeBinary(full.data(), back.data(), static_cast<int>(back.size()));
    FUZZ_CHECK(nBack == nLength);
    FUZZ_CHECK(memcmp(data.data(), back.data(), data.size()) == 0);
}

void percent(const std::string& text, const std::string& data, int nSize)
{
    // Decoding any text in place never lengthens it; the copying forms stay below the size.
    std::vector<char> inPlace = fuzz::exactText(text);
    UrlDecode(inPlace.data());
    FUZZ_CHECK(strlen(inPlace.data()) <= text.size());
    std::vector<char> gbk = fuzz::exactText(text);
    const char* decoded = UTF8URL_Decode(gbk.data());
    FUZZ_CHECK(text.empty() ? decoded == nullptr : strlen(gbk.data()) <= text.size());
    for (int plus = 0; plus < 2; ++plus) {
        std::vector<char> out = outputOf(nSize);
        const int n = plus ? UrlDecode(text.c_str(), out.data(), nSize) : URL_Decode(text.c_str(), out.data(), nSize);
        FUZZ_CHECK(n >= -1 && n < std::max(nSize, 1));
        if (n >= 0)
            FUZZ_CHECK(out[static_cast<size_t>(n)] == '\0');
    }

    // What the encoders make decodes back, through each decoder.
    const std::string plain = data.substr(0, data.find('\0'));
    std::vector<char> encoded(3 * plain.size() + 1);
    const int nEncoded = UrlEncode(plain.c_str(), encoded.data(), static_cast<long>(encoded.size()));
    FUZZ_CHECK(nEncoded >= 0);
    std::vector<char> other(encoded.size());
    FUZZ_CHECK(URL_Encode(plain.c_str(), other.data(), static_cast<long>(other.size())) == nEncoded);
    FUZZ_CHECK(other == encoded);
    for (char ch : upTo(encoded, nEncoded))
        FUZZ_CHECK(isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_' || ch == '%');

    std::vector<char> back(plain.size() + 1);
    FUZZ_CHECK(UrlDecode(encoded.data(), back.data(), static_cast<int>(back.size())) ==
               static_cast<int>(plain.size()));
    FUZZ_CHECK(upTo(back, static_cast<int>(plain.size())) == plain);
    FUZZ_CHECK(URL_Decode(encoded.data(), back.data(), static_cast<long>(back.size())) ==
               static_cast<int>(plain.size()));
    FUZZ_CHECK(upTo(back, static_cast<int>(plain.size())) == plain);
    FUZZ_CHECK(std::string(URL_Decode(encoded.data())) == plain);

    // Too small an output is refused rather than overrun.
    std::vector<char> small = outputOf(nSize);
    const int nSmall = UrlEncode(plain.c_str(), small.data(), nSize);
    FUZZ_CHECK(nSmall == (nEncoded < nSize ? nEncoded : -1));
}

void json(const std::string& text, const std::string& data, int nSize)
{
    // Any text: at most size - 1 characters and a terminator.
    std::vector<char> out = outputOf(nSize);
    JsonDecode(text.c_str(), out.data(), nSize);
    if (nSize > 0)
        FUZZ_CHECK(memchr(out.data(), '\0', static_cast<size_t>(nSize)) != nullptr);
    std::vector<char> pure = fuzz::exactText(text);
    JsonDecodePure(pure.data());
    FUZZ_CHECK(strlen(pure.data()) <= text.size());

    // The encoder's escapes decode back to the text.
    const std::string plain = data.substr(0, data.find('\0'));
    std::vector<char> encoded(2 * plain.size() + 1);
    const int nEncoded = JsonEncode(plain.c_str(), encoded.data(), static_cast<int>(encoded.size()));
    FUZZ_CHECK(nEncoded >= static_cast<int>(plain.size()));
    encoded[static_cast<size_t>(nEncoded)] = '\0';
    std::vector<char> back(plain.size() + 1);
    JsonDecode(encoded.data(), back.data(), static_cast<int>(back.size()));
    FUZZ_CHECK(std::string(back.data()) == plain);

    std::vector<char> small = outputOf(nSize);
    const int nSmall = JsonEncode(plain.c_str(), small.data(), nSize);
    FUZZ_CHECK(nSmall == (nEncoded <= nSize ? nEncoded : -1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const int mode = in.byte() % 3;
    const int nSize = in.byte();
    // The text to decode, then the bytes to encode.
    const std::string text = fuzz::takeText(in);
    const std::string bytes = in.restText();
    switch (mode) {
    case 0:
        base64(text, bytes, nSize);
        break;
    case 1:
        percent(text, bytes, nSize);
        break;
    default:
        json(text, bytes, nSize);
        break;
    }
    return 0;
}
