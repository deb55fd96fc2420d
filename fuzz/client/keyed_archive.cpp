// The local cache's archives: any bytes read as each record type the cache keeps (the first byte chooses it);
// what reads as a record archives to bytes that read back as the same archive, and writing those bytes straight
// from the record gives what the record's map gives.

#include "client/records/BankFundRecords.h"
#include "client/records/BrokerConfig.h"
#include "client/records/HolderRecords.h"
#include "client/records/LoginSiteRecords.h"
#include "client/records/QuoteScreenRecords.h"
#include "client/records/ScInfo.h"
#include "client/records/StockRecords.h"
#include "fuzz/client/QtFuzzSupport.h"
#include "platform/KeyedArchive.h"

namespace {

// Some records apply their rules while they are written, so writing takes them as they are.
template <typename T>
QByteArray archived(T& record)
{
    return platform::encodeCbor(platform::KeyedArchiver::archive(record));
}

template <typename T>
void readRecord(const QByteArray& bytes)
{
    if (std::optional<T> record = platform::unarchiveRecord<T>(bytes)) {
        const QByteArray again = archived(*record);
        FUZZ_CHECK(platform::KeyedArchiver::archiveBytes(*record) == again);
        std::optional<T> reread = platform::unarchiveRecord<T>(again);
        FUZZ_CHECK(reread.has_value());
        FUZZ_CHECK(archived(*reread) == again);
    }
}

template <typename T>
void readList(const QByteArray& bytes)
{
    if (const std::optional<QList<T>> list = platform::unarchiveList<T>(bytes)) {
        const QByteArray again = platform::archivedData(*list);
        FUZZ_CHECK(again == platform::encodeCbor(platform::KeyedArchiver::archiveList(*list)));
        FUZZ_CHECK(platform::unarchiveList<T>(again).has_value());
    }
}

} // namespace

QH_FUZZ_STARTS_QT()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input(data, size);
    const std::uint8_t type = input.byte();
    const QByteArray bytes = fuzz::bytes(input);
    switch (type % 16) {
    case 0: readRecord<LoginInfo>(bytes); break;
    case 1: readRecord<StyleParams>(bytes); break;
    case 2: readRecord<HttpProxyInfo>(bytes); break;
    case 3: readRecord<HqParamInfo>(bytes); break;
    case 4: readRecord<DataLitj>(bytes); break;
    case 5: readRecord<JyParamInfo>(bytes); break;
    case 6: readRecord<MultizhLogininfo>(bytes); break;
    case 7: readRecord<TradeSiteInfo>(bytes); break;
    case 8: readRecord<ZxLinkInfo>(bytes); break;
    case 9: readRecord<gridCellInfoForCache>(bytes); break;
    case 10: readRecord<VersionParam>(bytes); break;
    case 11: readRecord<ScInfo>(bytes); break;
    case 12: readRecord<GdInfo>(bytes); break;
    case 13: readRecord<YhxxInfo>(bytes); break;
    case 14: readRecord<JjInfo>(bytes); break;
    case 15: readList<StockInfo>(bytes); break;
    }
    return 0;
}
