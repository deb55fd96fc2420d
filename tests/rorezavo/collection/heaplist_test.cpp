#include "rorezavo/collection/heaplist.h"

#include "rorezavo/clibdebug.h"

#include "rorezavo/DebugCapture.h"
#include "rorezavo/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

struct HeapDeleter {
    void operator()(THeapList* pHeap) const { THeapList::Delete(pHeap); }
};
using HeapPtr = std::unique_ptr<THeapList, HeapDeleter>;

HeapPtr MakeHeap(DWORD dwInitBlocks, DWORD dwUnitsPerBlock, DWORD dwUnitSize, int nUnitLimit, bool bPooled = true,
                 THeapManager* pBudget = nullptr, const char* lpszName = "test")
{
    return HeapPtr(
        THeapList::New(lpszName, 0x12, dwInitBlocks, dwUnitsPerBlock, dwUnitSize, nUnitLimit, bPooled, pBudget));
}

// Takes units until the heap refuses; returns them.
std::vector<void*> TakeAll(THeapList& heap, size_t nAtMost = 100000)
{
    std::vector<void*> units;
    while (units.size() < nAtMost) {
        void* lpUnit = heap.AllocUnit();
        if (!lpUnit)
            break;
        units.push_back(lpUnit);
    }
    return units;
}

void GiveBack(THeapList& heap, const std::vector<void*>& units)
{
    for (void* lpUnit : units)
        heap.FreeUnit(lpUnit);
}

} // namespace

TEST(HeapList, MakesBlocksOnDemandAndRecyclesUnitsInOrder)
{
    HeapPtr heap = MakeHeap(0, 4, 32, 0);
    EXPECT_STREQ(heap->GetHeapName(), "test");
    EXPECT_EQ(heap->GetHeapFlags(), 0x12u);
    EXPECT_EQ(heap->GetBlockCount(), 0u);
    EXPECT_EQ(heap->GetUnitCapacity(), 0u);
    EXPECT_EQ(heap->GetFirstUsingPosition(), nullptr);

    char* a = static_cast<char*>(heap->AllocUnit());
    char* b = static_cast<char*>(heap->AllocUnit());
    char* c = static_cast<char*>(heap->AllocUnit());
    EXPECT_EQ(heap->GetBlockCount(), 1u);
    EXPECT_EQ(b, a + 32); // units in address order within the block
    EXPECT_EQ(c, a + 64);
    EXPECT_EQ(heap->GetUsingUnits(), 3u);
    EXPECT_EQ(heap->GetFreeUnits(), 1u);

    heap->FreeUnit(a);
    EXPECT_EQ(heap->AllocUnit(), a + 96); // what was free before comes first
    EXPECT_EQ(heap->AllocUnit(), a);
    EXPECT_EQ(heap->GetFreeUnits(), 0u);
    char* e = static_cast<char*>(heap->AllocUnit());
    EXPECT_EQ(heap->GetBlockCount(), 2u);
    EXPECT_EQ(heap->GetUnitCapacity(), 8u);
    EXPECT_EQ(heap->GetUsingUnits() + heap->GetFreeUnits(), heap->GetUnitCapacity());

    // The walk over units in use sees each of them once.
    std::set<void*> seen;
    for (POSITION pos = heap->GetFirstUsingPosition(); pos;)
        EXPECT_TRUE(seen.insert(heap->GetNextUsingUnit(pos)).second);
    EXPECT_EQ(seen, (std::set<void*>{a, b, c, a + 96, e}));
    GiveBack(*heap, {a, b, c, a + 96, e});
    EXPECT_EQ(heap->GetFirstUsingPosition(), nullptr);
}

// Units of the blocks made up front are handed out block by block in address order, before any unit given back,
// and count as free until then.
TEST(HeapList, InitialBlocksAreHandedOutInOrderBeforeUnitsGivenBack)
{
    HeapPtr heap = MakeHeap(3, 2, 16, 0);
    EXPECT_EQ(heap->GetBlockCount(), 3u);
    EXPECT_EQ(heap->GetFreeUnits(), 6u);
    std::vector<char*> taken;
    for (int i = 0; i < 3; ++i)
        taken.push_back(static_cast<char*>(heap->AllocUnit()));
    EXPECT_EQ(taken[1], taken[0] + 16);
    EXPECT_EQ(heap->GetFreeUnits(), 3u);
    heap->FreeUnit(taken[0]);
    EXPECT_EQ(heap->GetFreeUnits(), 4u);
    std::vector<char*> rest;
    for (int i = 0; i < 4; ++i)
        rest.push_back(static_cast<char*>(heap->AllocUnit()));
    EXPECT_EQ(rest[0], taken[2] + 16); // the rest of the second block, then the third
    EXPECT_EQ(rest[3], taken[0]);      // the unit given back comes after every unit never handed out
    EXPECT_EQ(heap->GetBlockCount(), 3u);
    EXPECT_EQ(heap->GetFreeUnits(), 0u);
    // No unit is handed out twice.
    std::set<char*> distinct(taken.begin() + 1, taken.end());
    distinct.insert(rest.begin(), rest.end());
    EXPECT_EQ(distinct.size(), 6u);
    EXPECT_NE(heap->AllocUnit(), nullptr);
    EXPECT_EQ(heap->GetBlockCount(), 4u);
}

TEST(HeapList, UnitLimits)
{
    struct Case {
        DWORD dwInitBlocks;
        DWORD dwUnitsPerBlock;
        int nLimit;
        DWORD dwStoredLimit;
        size_t nHandedOut;
    };
    const Case cases[] = {
        {0, 128, 200, 256, 256}, // rounded up to whole blocks
        {2, 4, 4, 4, 8},         // free units of initial blocks are always handed out
        {0, 4, 0, 0, 1000},      // no limit (the test stops at 1,000)
        {0, 4, -3, static_cast<DWORD>(-3), 1000},
    };
    for (const Case& c : cases) {
        HeapPtr heap = MakeHeap(c.dwInitBlocks, c.dwUnitsPerBlock, 16, c.nLimit);
        EXPECT_EQ(heap->GetUnitLimit(), c.dwStoredLimit) << c.nLimit;
        std::vector<void*> units = TakeAll(*heap, 1000);
        EXPECT_EQ(units.size(), c.nHandedOut) << c.nLimit;
        GiveBack(*heap, units);
        EXPECT_EQ(heap->GetUsingUnits(), 0u);
    }

    // Without pooling each unit is its own allocation; the limit is not rounded.
    HeapPtr single = MakeHeap(3, 128, 24, 5, false);
    EXPECT_EQ(single->GetBlockCount(), 0u);
    EXPECT_EQ(single->GetUnitLimit(), 5u);
    std::vector<void*> units = TakeAll(*single);
    EXPECT_EQ(units.size(), 5u);
    EXPECT_EQ(single->GetFreeUnits(), 0u);
    single->FreeUnit(units.back());
    units.back() = single->AllocUnit();
    EXPECT_NE(units.back(), nullptr);
    GiveBack(*single, units);
}

TEST(HeapList, NamesAreCutTo63Characters)
{
    const std::string longName(100, 'n');
    EXPECT_EQ(std::string(MakeHeap(0, 1, 8, 0, true, nullptr, longName.c_str())->GetHeapName()),
              longName.substr(0, 63));
    EXPECT_STREQ(MakeHeap(0, 1, 8, 0, true, nullptr, nullptr)->GetHeapName(), "");
}

TEST(HeapList, BudgetsRefuseWhatWouldExceedTheirLimit)
{
    THeapManager budget(0); // below 1 MiB in all
    {
        HeapPtr heap = MakeHeap(0, 64, 4096, 0, true, &budget); // 256 KiB a block
        std::vector<void*> units = TakeAll(*heap);
        EXPECT_EQ(heap->GetBlockCount(), 3u); // the fourth block would reach 1 MiB
        EXPECT_EQ(units.size(), 192u);
        EXPECT_EQ(budget.GetAllocated(), 3 * 262144);

        // A second heap shares what is left.
        HeapPtr other = MakeHeap(0, 1, 262143, 0, true, &budget);
        void* lpLast = other->AllocUnit();
        EXPECT_NE(lpLast, nullptr);
        EXPECT_EQ(other->AllocUnit(), nullptr);
        other->FreeUnit(lpLast);
        GiveBack(*heap, units);
        EXPECT_EQ(budget.GetAllocated(), 3 * 262144 + 262143); // pooled blocks stay until the heap goes
    }
    EXPECT_EQ(budget.GetAllocated(), 0);

    // Units of a heap without pooling are charged one by one and returned when given back.
    HeapPtr single = MakeHeap(0, 1, 1000, 0, false, &budget);
    void* lpUnit = single->AllocUnit();
    EXPECT_EQ(budget.GetAllocated(), 1000);
    single->FreeUnit(lpUnit);
    EXPECT_EQ(budget.GetAllocated(), 0);

    THeapManager unlimited(-1);
    HeapPtr big = MakeHeap(0, 4, 1048576, 0, true, &unlimited);
    std::vector<void*> units = TakeAll(*big, 9);
    EXPECT_EQ(units.size(), 9u);
    EXPECT_EQ(unlimited.GetAllocated(), 12 * 1048576);
    GiveBack(*big, units);
}

TEST(HeapList, InitialBlocksTheBudgetRefusesAreReportedAndSkipped)
{
    THeapManager budget(1);
    DebugCapture capture;
    // 512 KiB a block: 1.5 MiB still counts as 1 MiB, the fourth block would make 2 MiB.
    HeapPtr heap = MakeHeap(5, 4, 131072, 0, true, &budget);
    EXPECT_EQ(heap->GetBlockCount(), 3u);
    EXPECT_EQ(heap->GetFreeUnits(), 12u);
    ASSERT_EQ(capture.lines().size(), 2u);
    EXPECT_NE(capture.lines()[0].find("pBlock!=NULL"), std::string::npos);
}

TEST(HeapList, ForeignAndRepeatedFreesAreIgnored)
{
    HeapPtr heap = MakeHeap(1, 4, 16, 0);
    void* lpUnit = heap->AllocUnit();
    int nForeign = 0;
    DebugCapture capture;
    heap->FreeUnit(lpUnit);
    heap->FreeUnit(lpUnit);
    heap->FreeUnit(&nForeign);
    heap->FreeUnit(nullptr);
    EXPECT_EQ(capture.lines().size(), 2u);
    EXPECT_EQ(heap->GetUsingUnits(), 0u);
    EXPECT_EQ(heap->GetFreeUnits(), 4u);
    // Every unit is handed out once only.
    std::vector<void*> units = TakeAll(*heap, 4);
    EXPECT_EQ(std::set<void*>(units.begin(), units.end()).size(), 4u);
    GiveBack(*heap, units);
}

TEST(HeapList, ManyUnitsInUseAreTrackedWhole)
{
    // Far more units than the set of units in use starts with buckets: each is known, enumerated and taken back once.
    HeapPtr heap = MakeHeap(1, 128, 16, 0);
    std::vector<void*> units = TakeAll(*heap, 20000);
    EXPECT_EQ(heap->GetUsingUnits(), 20000u);
    std::set<void*> seen;
    POSITION pos = heap->GetFirstUsingPosition();
    while (pos)
        seen.insert(heap->GetNextUsingUnit(pos));
    EXPECT_EQ(seen, std::set<void*>(units.begin(), units.end()));
    DebugCapture capture;
    GiveBack(*heap, units);
    heap->FreeUnit(units.front());
    EXPECT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(heap->GetUsingUnits(), 0u);
    EXPECT_EQ(heap->GetFreeUnits(), heap->GetUnitCapacity());
}

// Memory dumps switched on for one test, into a fresh swap directory; off again afterwards.
class HeapDump : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.valid());
        m_savedSwapDir = clibGetSwapDir();
        clibSetSwapDir(m_dir.path("swap/").c_str());
        ASSERT_EQ(mkdir(m_dir.path("swap").c_str(), 0700), 0);
        clibSetMemoryDump(true);
    }
    void TearDown() override
    {
        clibSetMemoryDump(false);
        clibSetSwapDir(m_savedSwapDir.c_str());
    }
    static mode_t Mode(const std::string& path)
    {
        struct stat st{};
        return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    TempDir m_dir;
    std::string m_savedSwapDir;
};

TEST_F(HeapDump, WritesTheRawBlocksIntoAPrivateFile)
{
    HeapPtr heap = MakeHeap(3, 128, 56, 0);
    std::vector<void*> units = TakeAll(*heap, 384);
    for (size_t i = 0; i < units.size(); ++i)
        memset(units[i], static_cast<int>('A' + i % 26), 56);
    m_dir.write("heap.bin", std::string(50000, '?')); // truncated first
    ASSERT_EQ(chmod(m_dir.path("heap.bin").c_str(), 0644), 0);
    heap->DumpHeap(m_dir.path("heap.bin").c_str());
    const std::string image = m_dir.read("heap.bin");
    ASSERT_EQ(image.size(), 21504u);
    EXPECT_EQ(image.substr(0, 56), std::string(56, 'A'));
    EXPECT_EQ(image.substr(128 * 56, 56), std::string(56, static_cast<char>('A' + 128 % 26)));
    EXPECT_EQ(Mode(m_dir.path("heap.bin")), 0600u); // the rights of others are taken away

    heap->DumpHeap("relative.bin"); // a bare name goes into the swap directory
    EXPECT_EQ(m_dir.read("swap/relative.bin"), image);
    EXPECT_EQ(Mode(m_dir.path("swap/relative.bin")), 0600u);
    GiveBack(*heap, units);

    HeapPtr single = MakeHeap(0, 4, 8, 0, false);
    void* lpUnit = single->AllocUnit();
    single->DumpHeap(m_dir.path("single.bin").c_str());
    EXPECT_EQ(m_dir.read("single.bin"), "");
    single->FreeUnit(lpUnit);
    heap->DumpHeap(m_dir.path("missing/heap.bin").c_str()); // cannot be opened: nothing happens
    heap->DumpHeap(nullptr);
}

TEST_F(HeapDump, NothingIsWrittenWhenDumpsAreOffOrThroughALink)
{
    HeapPtr heap = MakeHeap(1, 4, 16, 0);
    clibSetMemoryDump(false);
    heap->DumpHeap(m_dir.path("off.bin").c_str());
    EXPECT_FALSE(std::filesystem::exists(m_dir.path("off.bin")));

    clibSetMemoryDump(true);
    m_dir.write("target", "kept");
    std::filesystem::create_symlink(m_dir.path("target"), m_dir.path("link.bin"));
    heap->DumpHeap(m_dir.path("link.bin").c_str());
    EXPECT_EQ(m_dir.read("target"), "kept");
    ASSERT_EQ(mkfifo(m_dir.path("fifo").c_str(), 0600), 0);
    heap->DumpHeap(m_dir.path("fifo").c_str()); // not a file: refused rather than written (or waited on)
}

TEST(HeapList, ThreadsShareAHeapAndABudget)
{
    THeapManager budget(1);
    HeapPtr heap = MakeHeap(0, 16, 256, 200, true, &budget);   // limit 208 units, 52 KiB
    HeapPtr other = MakeHeap(0, 1, 4096, 0, false, &budget);   // charged unit by unit
    std::atomic<int> nOverLimit{0};
    std::atomic<int> nCorrupted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                std::vector<void*> units = TakeAll(*heap, 50);
                if (heap->GetUsingUnits() > 208)
                    ++nOverLimit;
                for (void* lpUnit : units)
                    memset(lpUnit, t, 256);
                for (void* lpUnit : units) {
                    const auto* bytes = static_cast<const unsigned char*>(lpUnit);
                    if (std::any_of(bytes, bytes + 256, [t](unsigned char b) { return b != t; }))
                        ++nCorrupted; // another thread was handed the same unit
                }
                void* lpOther = other->AllocUnit();
                GiveBack(*heap, units);
                other->FreeUnit(lpOther);
            }
        });
    }
    // A monitor reads the counts meanwhile, as the usage figures of the memory pools are read. Capacity only
    // grows, so the free units read first never exceed the capacity read after them.
    std::atomic<bool> bDone{false};
    std::atomic<int> nInconsistent{0};
    std::thread monitor([&] {
        while (!bDone.load()) {
            const DWORD dwFree = heap->GetFreeUnits();
            const DWORD dwCapacity = heap->GetUnitCapacity();
            if (dwFree > dwCapacity || dwCapacity > 208 || dwCapacity % 16 != 0)
                ++nInconsistent;
        }
    });
    for (std::thread& thread : threads)
        thread.join();
    bDone = true;
    monitor.join();
    EXPECT_EQ(nInconsistent.load(), 0);
    EXPECT_EQ(nOverLimit.load(), 0);
    EXPECT_EQ(nCorrupted.load(), 0);
    EXPECT_EQ(heap->GetUsingUnits(), 0u);
    EXPECT_EQ(heap->GetFreeUnits(), heap->GetUnitCapacity());
    EXPECT_LE(heap->GetUnitCapacity(), 208u);
    EXPECT_EQ(other->GetUsingUnits(), 0u);
    EXPECT_EQ(budget.GetAllocated(), static_cast<int64_t>(heap->GetBlockCount()) * 16 * 256);
}
