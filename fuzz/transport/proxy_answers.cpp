// The checks of proxy answers on bytes from the input. The first byte chooses the check (and the SOCKS 5
// credentials flag); the rest is the answer as received so far.
//
// What must hold: a check reads only the bytes it is given (each runs on an exact-size copy); an accepted answer
// owns at least one and at most the bytes given; a reported address is terminated within its field; and a
// verdict given on a prefix stays the same when more bytes follow (more bytes never turn an answer around).

#include "skepsock/proxyhandshake.h"

#include "fuzz/FuzzInput.h"

#include <cstring>
#include <vector>

namespace {

tagPROXYANSWER RunCheck(int nCheck, const BYTE* lpData, size_t cbData)
{
    // An exact-size heap copy, so that any read past the answer is caught.
    std::vector<BYTE> copy(lpData, lpData + cbData);
    const BYTE* p = copy.empty() ? nullptr : copy.data();
    switch (nCheck) {
    case 0:
        return CheckSocks4Answer(p, cbData);
    case 1:
        return CheckSocks5MethodAnswer(p, cbData, false);
    case 2:
        return CheckSocks5MethodAnswer(p, cbData, true);
    case 3:
        return CheckSocks5AuthAnswer(p, cbData);
    case 4:
        return CheckSocks5ConnectAnswer(p, cbData);
    case 5:
        return CheckHttpConnectAnswer(p, cbData);
    default:
        return CheckRelayAnswer(p, cbData);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const int nCheck = in.byte() % 7;
    const BYTE* lpAnswer = in.rest();
    const size_t cbAnswer = in.restSize();

    const tagPROXYANSWER whole = RunCheck(nCheck, lpAnswer, cbAnswer);
    FUZZ_CHECK(std::memchr(whole.m_szReportedIp, 0, sizeof(whole.m_szReportedIp)) != nullptr);
    if (whole.m_eResult == PROXYANS_ACCEPTED || whole.m_eResult == PROXYANS_AUTH)
        FUZZ_CHECK(whole.m_nConsumed > 0 && size_t(whole.m_nConsumed) <= cbAnswer);

    // The answer as it might arrive: the first verdict on a prefix is the verdict on the whole and owns the same
    // bytes. A relay answer is the exception: it ends at its first blank line when its block has not arrived yet,
    // so there only the bounds hold.
    for (size_t nCut = 0; nCut < cbAnswer; ++nCut) {
        const tagPROXYANSWER part = RunCheck(nCheck, lpAnswer, nCut);
        if (part.m_eResult == PROXYANS_MORE)
            continue;
        if (part.m_eResult == PROXYANS_ACCEPTED)
            FUZZ_CHECK(part.m_nConsumed > 0 && size_t(part.m_nConsumed) <= nCut);
        if (nCheck != 6) {
            FUZZ_CHECK(part.m_eResult == whole.m_eResult);
            FUZZ_CHECK(part.m_nConsumed == whole.m_nConsumed);
        }
        break;
    }
    return 0;
}
