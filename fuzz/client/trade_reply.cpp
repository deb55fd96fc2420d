// The trade reply parser alone: the first byte chooses the payload form (plain, enciphered, deflated or both),
// the next four the announced plain length; the rest is the reply body. Lookups over what was parsed stay in
// range, and a reply that could not be read is never a success: its outcome is unknown. Read as the day's orders
// for an order of unknown outcome, a reply shows the order is not there only under a header read whole, in an
// answer read whole.

#include "client/protocol/OrderGuard.h"
#include "client/trade/ParseRecv.h"
#include "fuzz/client/QtFuzzSupport.h"

QH_FUZZ_STARTS_QT()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input(data, size);
    const std::uint8_t form = input.byte();
    const std::uint32_t rawLength = input.u32();
    ParseRecv record;
    record.bencrypted = char(form & 3);
    record.bcompressed = char((form >> 2) & 3);
    record.rawlen = qint32(rawLength);
    record.maxTextLength = 64 * 1024;
    const int result = record.parseit(fuzz::bytes(input));
    FUZZ_CHECK(result == 0 || result == 3);
    FUZZ_CHECK(result == 0 || (!record.bsucflag && record.outcomeUnknown()));
    FUZZ_CHECK(record.sFieldColstr.size() == record.ncolnum);
    FUZZ_CHECK(record.sData.size() == record.nrownum);
    FUZZ_CHECK(!record.headerWellFormed || record.ncolnum > 0);
    for (qint32 row = -1; row <= record.nrownum; ++row) {
        for (const RecvField& column : record.sFieldColstr) {
            record.getFieldData(row, column.m_dwFieldId);
            FUZZ_CHECK(record.getKivIdIndex(column.m_dwFieldId) >= 0);
        }
    }

    // A limit buy of 600000 at 9.50, 100 shares (the seeds' day's orders list it).
    WireOrder order;
    order.code = QStringLiteral("600000");
    order.market = 1;
    order.price = QStringLiteral("9.50");
    order.quantity = 100;
    order.buy = true;
    OrderGuard guard;
    guard.toldUnknown(order);
    const OrderGuard::Verdict verdict = guard.judge(record, 600).verdict;
    FUZZ_CHECK(verdict == OrderGuard::Verdict::Undecided || record.headerWellFormed);
    if (verdict == OrderGuard::Verdict::NotFound) {
        FUZZ_CHECK(!record.cutShort && !record.overCount && record.coldict.contains(QStringLiteral("140")));
    } else {
        FUZZ_CHECK(guard.standingOf(order.signature()).guarded);
    }
    return 0;
}
