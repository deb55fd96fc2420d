// Answers of the Inet server as the client reads them: touch and key-handshake answers, account-check answers and
// file-transfer heads and blocks. Every field found lies inside the bytes given, and lengths agree with them.

#include "fuzz/FuzzInput.h"
#include "rudiv/src/applayer/TAJobInet.h"
#include "rudiv/src/applayer/TAJobNamedCall.h"
#include "rudiv/src/applayer/TAJobTFS.h"

#include <vector>

namespace {

bool Inside(const unsigned char* lpField, size_t nField, const std::vector<unsigned char>& bytes)
{
    return nField == 0 || (lpField >= bytes.data() && lpField + nField <= bytes.data() + bytes.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input input(data, size);
    const uint8_t cSelect = input.byte();
    // An exact-size copy, so that any read past the answer is caught.
    std::vector<unsigned char> bytes(input.rest(), input.rest() + input.restSize());
    const unsigned char* lpBytes = bytes.empty() ? nullptr : bytes.data();
    const unsigned nLength = static_cast<unsigned>(bytes.size());
    switch (cSelect % 5) {
    case 0:
    case 1: {
        inetjob::tagTOUCHANSWER answer;
        if (inetjob::ParseTouchAnswer(lpBytes, nLength, cSelect % 5 == 1, answer)) {
            FUZZ_CHECK(nLength >= 42);
            FUZZ_CHECK(Inside(answer.lpServerKey, answer.nServerKey, bytes));
            FUZZ_CHECK(Inside(answer.lpSignature, answer.nSignature, bytes));
            FUZZ_CHECK(answer.bSecured == (cSelect % 5 == 1));
        }
        break;
    }
    case 2: {
        const unsigned char* lpKey = nullptr;
        unsigned nKey = 0;
        if (inetjob::ParseShakeAnswer(lpBytes, nLength, lpKey, nKey))
            FUZZ_CHECK(lpKey && Inside(lpKey, nKey, bytes));
        break;
    }
    case 3: {
        const char* lpszText = nullptr;
        const int nCode = CTAJob_CheckACC::CheckAnswer(lpBytes, nLength, lpszText);
        FUZZ_CHECK((nCode == 0) == (lpszText == nullptr));
        break;
    }
    default: {
        tfs::tagDOWNHEAD head;
        if (tfs::ParseDownloadHead(lpBytes, nLength, 47, head))
            FUZZ_CHECK(nLength >= 47 && head.strMd5.size() == tfs::kMd5Text);
        uint32_t nIndex = 0, nData = 0;
        const unsigned char* lpData = nullptr;
        if (tfs::ParseBlock(lpBytes, nLength, nIndex, lpData, nData))
            FUZZ_CHECK(Inside(lpData, nData, bytes) && uint64_t(nData) + 8 <= nLength);
        break;
    }
    }
    return 0;
}
