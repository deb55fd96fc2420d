// The self-selected list at the size of the largest lists users keep: adding a stock to a 50,000-entry list and
// deleting it again (each change saved and the list read back, as the main view does) against the same rounds on a
// 500-entry list, a hundred of them to the same number of entries. A list that is handled in one pass costs the same
// per entry at both sizes (a ratio near 1); one that checks every entry against the whole list costs a hundred times
// more per entry at the larger size.

#include "platform/BinaryPropertyList.h"
#include "platform/FileIO.h"
#include "platform/UserFolders.h"
#include "ui/quotes/StockArray.h"
#include "bench/RatioReport.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include <memory>
#include <string>

namespace {

// A list of the size in a folder of its own, read as the client reads it at start.
std::unique_ptr<StockArray> listOf(int entries)
{
    static int s_made = 0;
    const std::string folder = benchFolder(("selfselected" + std::to_string(++s_made)).c_str());
    platform::UserFolders::setRoot(QString::fromStdString(folder));
    QStringList codes;
    for (int i = 0; i < entries; ++i)
        codes << StockArray::entryFor(i % 2, QStringLiteral("%1").arg(i, 6, 10, QLatin1Char('0')));
    auto list = std::make_unique<StockArray>();
    platform::writeFileAtomically(list->filePath(), platform::StringArrayArchive::archive(codes));
    list->readData();
    return list;
}

// One stock added and deleted again, each change saved and the list read back.
void addAndDelete(StockArray& list)
{
    list.addStockCode(QStringLiteral("999998"), 1);
    list.saveData();
    list.readData();
    list.deleteObject(QStringLiteral("1999998"));
    list.saveData();
    list.readData();
}

void AddToTheList_ours(benchmark::State& state)
{
    const std::unique_ptr<StockArray> list = listOf(50000);
    for (auto _ : state)
        addAndDelete(*list);
}

void AddToTheList_500(benchmark::State& state)
{
    const std::unique_ptr<StockArray> list = listOf(500);
    for (auto _ : state) {
        for (int round = 0; round < 100; ++round)
            addAndDelete(*list);
    }
}

} // namespace

BENCHMARK(AddToTheList_ours)->Name("AddToA50000EntryList/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(AddToTheList_500)->Name("AddToA50000EntryList/500x100")->Unit(benchmark::kMillisecond);
