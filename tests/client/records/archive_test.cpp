// Archive round trips of the archived client records: every field under its key, absent and empty texts kept
// apart, and a record missing keys decodes to zeros.

#include "client/records/QuoteScreenRecords.h"
#include "client/records/StockRecords.h"

#include <gtest/gtest.h>

#include <QCborMap>

#include <functional>

namespace {

// Each case carries its expected key list and three closures, so one parameterized suite can test
// unrelated record types. The factories stockCase and cellCase build a sample record and capture
// it. The suite then calls archive() and either lists the keys found in the bytes or hands the
// bytes to checkRoundTrip, while checkEmptyDecode needs no bytes at all. Covering another record
// type takes a sample, a factory and entries in the instantiation.
struct ArchiveCase {
    const char* name;
    QStringList keys;                                       // exactly the keys written
    std::function<QByteArray()> archive;                    // a fully set record
    std::function<void(const QByteArray&)> checkRoundTrip;  // decodes and compares every field
    std::function<void()> checkEmptyDecode;                 // decode of an empty map
};

// GoogleTest finds this overload through the argument's namespace, so it must stay beside
// ArchiveCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ArchiveCase& archiveCase, std::ostream* os)
{
    *os << archiveCase.name;
}

void expectSameText(const QString& actual, const QString& expected)
{
    // QString's == treats a null and an empty string as equal, so null-ness is compared on its
    // own. Otherwise an absent name decoded as "" would pass.
    EXPECT_EQ(actual.isNull(), expected.isNull()) << actual.toStdString();
    EXPECT_EQ(actual, expected);
}

// Every field gets a value other than its zero, so a field lost in the archive cannot pass
// unnoticed. Only the name varies, because it carries the text, empty and absent cases.
StockInfo sampleStock(QString name)
{
    StockInfo info;
    info.setcode = 1;
    info.gpcode = QStringLiteral("600000");
    info.gpname = std::move(name);
    info.gpspell = QStringLiteral("PFYH");
    return info;
}

GridCellInfo sampleCell(QString name)
{
    GridCellInfo cell;
    cell.cellID = 14;
    cell.cellWidth = 72;
    // A negative value shows that the sign survives, and it differs from the 0 that a missing key
    // gives.
    cell.cellSortID = -1;
    cell.cellShowFlag = true;
    cell.cellFixFlag = true;
    cell.cellMarktet = 3;
    cell.cellName = std::move(name);
    return cell;
}

ArchiveCase stockCase(const char* name, QString gpname)
{
    // The closures copy this record, since they run long after the factory has returned.
    const StockInfo in = sampleStock(gpname);
    return {name,
            {"StockInfoSetcode", "StockInfoGpcode", "StockInfoGpname", "StockInfoGpspell"},
            [in] { return platform::archivedData(in); },
            [in](const QByteArray& bytes) {
                const auto out = platform::unarchiveRecord<StockInfo>(bytes);
                // ASSERT_TRUE returns from this lambda only, which is enough to keep the lines
                // below from dereferencing an empty result.
                ASSERT_TRUE(out);
                EXPECT_EQ(out->setcode, in.setcode);
                expectSameText(out->gpcode, in.gpcode);
                expectSameText(out->gpname, in.gpname);
                expectSameText(out->gpspell, in.gpspell);
            },
            [] {
                // Decoding starts from an empty map directly, so no archived bytes are involved
                // and every key is missing.
                const StockInfo out = StockInfo::initWithCoder(platform::KeyedUnarchiver(QCborMap()));
                EXPECT_EQ(out.setcode, 0);
                EXPECT_TRUE(out.gpcode.isNull());
                EXPECT_TRUE(out.gpname.isNull());
                EXPECT_TRUE(out.gpspell.isNull());
            }};
}

ArchiveCase cellCase(const char* name, QString cellName)
{
    const GridCellInfo in = sampleCell(cellName);
    return {name,
            {"GridCellInfoCellID", "GridCellInfoCellName", "GridCellInfoCellWidth", "GridCellInfoCellSortID",
             "GridCellInfoCellShowFlag", "GridCellInfoCellFixFlag", "GridCellInfoCellMarket"},
            [in] { return platform::archivedData(in); },
            [in](const QByteArray& bytes) {
                const auto out = platform::unarchiveRecord<GridCellInfo>(bytes);
                ASSERT_TRUE(out);
                EXPECT_EQ(out->cellID, in.cellID);
                EXPECT_EQ(out->cellWidth, in.cellWidth);
                // The literal here and the two flag checks below repeat values from sampleCell, so
                // change them together.
                EXPECT_EQ(out->cellSortID, -1);
                EXPECT_TRUE(out->cellShowFlag);
                EXPECT_TRUE(out->cellFixFlag);
                EXPECT_EQ(out->cellMarktet, in.cellMarktet);
                expectSameText(out->cellName, in.cellName);
            },
            [] {
                const GridCellInfo out = GridCellInfo::initWithCoder(platform::KeyedUnarchiver(QCborMap()));
                EXPECT_EQ(out.cellID, 0);
                EXPECT_EQ(out.cellSortID, 0);
                EXPECT_FALSE(out.cellShowFlag);
                EXPECT_FALSE(out.cellFixFlag);
                EXPECT_TRUE(out.cellName.isNull());
            }};
}

class RecordArchive : public ::testing::TestWithParam<ArchiveCase> {};

} // namespace

TEST_P(RecordArchive, WritesExactlyItsKeys)
{
    // The raw CBOR is read instead of the record, because decoding into a record would not reveal
    // an extra key.
    const auto root = platform::decodeCbor(GetParam().archive());
    ASSERT_TRUE(root && root->isMap());
    QStringList written;
    for (const auto& [key, value] : root->toMap())
        written.append(key.toString());
    // Both lists are sorted because only the set of keys matters, not their order. Comparing whole
    // lists catches a missing key as well as an extra one.
    written.sort();
    QStringList expected = GetParam().keys;
    expected.sort();
    EXPECT_EQ(written, expected);
}

TEST_P(RecordArchive, RoundTripKeepsEveryField) { GetParam().checkRoundTrip(GetParam().archive()); }

TEST_P(RecordArchive, MissingKeysDecodeToZeroAndAbsent) { GetParam().checkEmptyDecode(); }

// Each record type runs with a text, an empty and an absent name. The last argument turns the case
// name into the test name, as in RoundTripKeepsEveryField/StockWithName, so names must be unique
// and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    ClientRecords, RecordArchive,
    ::testing::Values(stockCase("StockWithName", QStringLiteral("浦发银行")),
                      stockCase("StockWithEmptyName", QStringLiteral("")),
                      stockCase("StockWithAbsentName", QString()),
                      cellCase("CellWithName", QStringLiteral("涨幅%")),
                      cellCase("CellWithEmptyName", QStringLiteral("")),
                      cellCase("CellWithAbsentName", QString())),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordArchive, ListOfStocksRoundTrips)
{
    const QList<StockInfo> in{sampleStock(QStringLiteral("甲")), sampleStock(QString())};
    const auto out = platform::unarchiveList<StockInfo>(platform::archivedData(in));
    ASSERT_TRUE(out);
    // The size is asserted first because the lines below index both entries.
    ASSERT_EQ(out->size(), 2);
    EXPECT_EQ((*out)[0].gpname, "甲");
    EXPECT_TRUE((*out)[1].gpname.isNull());
}
