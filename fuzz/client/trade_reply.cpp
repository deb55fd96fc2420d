// The trade reply parser alone: the first byte chooses the payload form (plain, enciphered, deflated or both),
// the next four the announced plain length; the rest is the reply body. Lookups over what was parsed stay in
// range, and a reply that could not be read is never a success: its outcome is unknown.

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
    for (qint32 row = -1; row <= record.nrownum; ++row) {
        for (const RecvField& column : record.sFieldColstr) {
            record.getFieldData(row, column.m_dwFieldId);
            FUZZ_CHECK(record.getKivIdIndex(column.m_dwFieldId) >= 0);
        }
    }
    return 0;
}
