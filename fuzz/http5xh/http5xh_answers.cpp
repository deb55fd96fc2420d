// Answer texts as a server of the HTTP-carried protocol may send them, through every reader of the client: the
// status line, balance, keep-alive, touch, shake and call-error readers and the key-text decoder. Each stays inside
// its input and within its caps.

#include "fuzz/FuzzInput.h"
#include "rudiv/src/applayer-5xh/Http5xhCodec.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input input(data, size);
    const char cSeparator = static_cast<char>(input.byte());
    const std::string text = input.restText();
    const std::string_view view(text);

    const http5xh::tagSTATUSLINE line = http5xh::ReadStatusLine(view, cSeparator);
    FUZZ_CHECK(line.nFields >= 0 && line.nFields <= 3);
    FUZZ_CHECK(line.nFields < 3 || line.nRest <= text.size());

    http5xh::tagBALANCE balance;
    if (http5xh::ReadBalance(view, cSeparator, balance))
        FUZZ_CHECK(line.nFields == 3 && line.cStatus == 'I' && line.nCode == 0);

    const http5xh::tagALIVE alive = http5xh::ReadKeepAlive(view);
    FUZZ_CHECK(alive.strText.size() <= http5xh::kMaxServerText);
    FUZZ_CHECK(!alive.bAlive || alive.strText.empty());

    const http5xh::tagTOUCH touch = http5xh::ReadTouch(view);
    FUZZ_CHECK(touch.strKey.size() <= text.size());
    const std::string serverKey = http5xh::DecodeKeyText(touch.strKey, http5xh::kMaxKeyText, http5xh::kMaxServerKey);
    FUZZ_CHECK(serverKey.size() <= http5xh::kMaxServerKey);

    const http5xh::tagSHAKE shake = http5xh::ReadShake(view, cSeparator);
    FUZZ_CHECK(shake.strText.size() <= http5xh::kMaxServerText);
    FUZZ_CHECK(!(shake.bGood && shake.bKeyMissing));
    const std::string sessionKey = http5xh::DecodeKeyText(shake.strKey, http5xh::kMaxKeyText, http5xh::kMaxSessionKey);
    FUZZ_CHECK(sessionKey.size() <= http5xh::kMaxSessionKey);

    http5xh::tagCALLERROR error;
    if (http5xh::ReadCallError(view, cSeparator, error))
        FUZZ_CHECK(error.strText.size() <= http5xh::kMaxServerText);

    // The whole input as a body: its inner header fields are read only when it is there.
    const auto* lpBody = reinterpret_cast<const unsigned char*>(text.data());
    if (text.size() < http5xh::kInnerHeader)
        FUZZ_CHECK(http5xh::ReadSessionId(lpBody, text.size()) == 0);
    FUZZ_CHECK(http5xh::ServerText(http5xh::TextPart(lpBody, text.size())).size() <= http5xh::kMaxServerText);
    return 0;
}
