// The quote socket client's reply assembly: the received bytes, cut into replies and their bodies inflated, the
// way the client takes them off its buffer one after another.

#include "client/protocol/EComm.h"
#include "client/wire/QuoteReplyFrame.h"
#include "fuzz/FuzzInput.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QByteArray buffer(reinterpret_cast<const char*>(data), qsizetype(size));
    while (const std::optional<QuoteReplyFrame> frame = readQuoteReply(buffer, EComm::kReplyTextLimit)) {
        FUZZ_CHECK(frame->length >= 16 && frame->length <= buffer.size());
        if (frame->data)
            FUZZ_CHECK(frame->data->size() <= 16 + qsizetype(EComm::kReplyTextLimit));
        buffer.remove(0, frame->length);
    }
    return 0;
}
