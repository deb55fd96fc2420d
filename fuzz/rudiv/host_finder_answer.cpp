// Probe answers as a loader server may send them to the host finder: the frame is cut as the finder's reader cuts
// it out of its 16,384-byte buffer, and an answer that reads as good has its body (inflated or not) inside the
// buffer, never past it.

#include "fuzz/FuzzInput.h"
#include "rudiv/src/TAFamily.h"
#include "rudiv/src/TAHostFinder.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input input(data, size);
    const int nFamily = input.byte() % 2 ? TAFAMILY_14 : TAFAMILY_11;
    const unsigned int nCapacity = CTAHostFinder::kProbeBuffer;
    std::vector<unsigned char> buffer(nCapacity, 0);
    const unsigned int nReceived = static_cast<unsigned int>(std::min<size_t>(input.restSize(), nCapacity));
    if (nReceived)
        memcpy(buffer.data(), input.rest(), nReceived);
    const unsigned int nFrame = CTAFamily::BufferSeparate(nFamily, buffer.data(), nCapacity, nReceived);
    if (nFrame == 0 || nFrame >= nCapacity || nFrame > nReceived)
        return 0;
    unsigned int nBodyAt = 0, nRaw = 0;
    if (!CTAHostFinder::ReadProbeAnswer(nFamily, buffer.data(), nFrame, nBodyAt, nRaw))
        return 0;
    FUZZ_CHECK(nBodyAt <= nCapacity && nRaw <= nCapacity - nBodyAt);
    unsigned int nSum = 0;
    for (unsigned int i = 0; i < nRaw; ++i)
        nSum += buffer[nBodyAt + i];
    return static_cast<int>(nSum & 0);
}
