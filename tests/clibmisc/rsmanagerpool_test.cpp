/*
 * Checks how the resource manager hands out buffers: five size classes served from block pools,
 * the free store for larger requests, and below them the heap pools with their memory budgets,
 * usage watch and dumps. The caller describes a buffer by three values, its class, pointer and
 * size, which the allocating, resizing and freeing calls rewrite together, so they have to be
 * passed on as a set. The class pools exist only after InitializeDaemon has built them from the
 * base size and the scales, which must therefore be set first; the fixture does this before each
 * of its tests.
 */
#include "clibmisc/rsmanager.h"

#include "rorezavo/clibdebug.h"

#include "rorezavo/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// A manager set up as the transaction engine sets up its own at start-up.
class EngineManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_manager.SetSpreadBufSize(65536);
        // The first scale, 0, makes no blocks in advance; the second sets the unit limit of each
        // class to 10,000 before rounding. Both take effect in InitializeDaemon, so a later change
        // needs another call of it.
        m_manager.SetSpreadBufScales(0, 10000);
        // A fatal failure here keeps the test body from running without pools.
        ASSERT_TRUE(m_manager.InitializeDaemon());
    }

    UINT Using(int nClass)
    {
        UINT nUsing = 0;
        // The figures not wanted may be passed as null.
        m_manager.GetSpreadBufUsing(nClass, &nUsing, nullptr, nullptr);
        return nUsing;
    }

    CSysRSManager m_manager;
};

// Records the usage levels that the watch reports.
class WatchedManager : public CSysRSManager {
public:
    // WatchSpreadBufUsingChanging reports through this override. An old level of -1 stands for
    // "never measured".
    void OnSpreadBufUsingChanged(int nOldLevel, int nNewLevel) override { m_changes.emplace_back(nOldLevel, nNewLevel); }
    std::vector<std::pair<int, int>> m_changes;
};

} // namespace

TEST(SpreadBuffers, UnitSizesFollowTheBaseSize)
{
    struct Case {
        UINT nBase;
        UINT sizes[5];
    };
    // The first four sizes are the base divided by 64, 16, 4 and 1, cut to an integer, then
    // rounded up to a multiple of 4 and to at least 16. The last is twice the base without
    // rounding. For 1087: 16, 67 to 68, 271 to 272, 1088, and 2174. For 1088 the first quotient is
    // 17, which becomes 20.
    const Case cases[] = {
        {65536, {1024, 4096, 16384, 65536, 131072}},
        {1000, {16, 64, 252, 1000, 2000}},
        {10, {16, 16, 16, 16, 20}},
        {1087, {16, 68, 272, 1088, 2174}},
        {1088, {20, 68, 272, 1088, 2176}},
    };
    for (const Case& c : cases) {
        CSysRSManager manager;
        manager.SetSpreadBufSize(c.nBase);
        // The base is returned as it was set, so 1087 stays 1087 although the unit of that class
        // is 1088.
        EXPECT_EQ(manager.GetSpreadBufMax(), c.nBase);
        for (int nClass = 0; nClass < 5; ++nClass)
            EXPECT_EQ(manager.GetSpreadBufSize(nClass), c.sizes[nClass]) << c.nBase << " class " << nClass;
        // Class numbers outside the five pools have the size 0, the free store and "none"
        // included.
        EXPECT_EQ(manager.GetSpreadBufSize(5), 0u);
        EXPECT_EQ(manager.GetSpreadBufSize(SPREADBUF_NONE), 0u);
        EXPECT_EQ(manager.GetSpreadBufUnitSize(0), 0u); // no pools yet
    }
}

TEST(SpreadBuffers, UnitsPerBlockArePowersOfTwoUpTo512)
{
    CSysRSManager manager;
    // The result is the smallest power of two whose units fill 1 MiB, at most 512. 300,000 goes
    // 3.5 times into 1,048,576, which gives 4; 1,024 would give 1,024 and is capped; 2 MiB still
    // gets one unit per block. A size of 0 takes the cap and must not be divided by.
    const std::pair<UINT, UINT> cases[] = {{3000, 512}, {300000, 4}, {0, 512}, {1, 512}, {65536, 16},
                                           {131072, 8}, {1024, 512}, {2 * 1048576, 1}};
    for (const auto& [nUnitSize, nPerBlock] : cases)
        EXPECT_EQ(manager.CalcUnitNumPerBlock(nUnitSize), nPerBlock) << nUnitSize;
}

TEST_F(EngineManager, MakesFivePeripheralPoolsWithoutBlocks)
{
    const char* const names[] = {"spread-small", "spread-medium", "spread-large", "spread-huge", "spread-swap"};
    // Follows from the unit sizes at 1 MiB per block, except for the small class, where the cap of
    // 512 leaves blocks of 512 KiB.
    const DWORD perBlock[] = {512, 256, 64, 16, 8};
    for (int nClass = 0; nClass < 5; ++nClass) {
        IHeapList* pPool = m_manager.GetSpreadBufHeapPool(nClass);
        ASSERT_NE(pPool, nullptr);
        EXPECT_STREQ(pPool->GetHeapName(), names[nClass]);
        // 18 lacks the lowest bit, the one HEAPPOOL_CORE sets, so these pools are charged to the
        // peripheral budget.
        EXPECT_EQ(pPool->GetHeapFlags(), 18u);
        EXPECT_EQ(pPool->GetBlockCount(), 0u);
        EXPECT_EQ(pPool->GetUnitSize(), m_manager.GetSpreadBufSize(nClass));
        EXPECT_EQ(m_manager.GetSpreadBufUnitSize(nClass), pPool->GetUnitSize());
        // The limit is rounded up to whole blocks.
        EXPECT_EQ(pPool->GetUnitLimit(), (10000 + perBlock[nClass] - 1) / perBlock[nClass] * perBlock[nClass]);
    }
    EXPECT_EQ(m_manager.GetSpreadBufHeapPool(5), nullptr);
    // Preset to 1 so that the sum of 0 shows the failing call has cleared all three.
    UINT nUsing = 1, nFree = 1, nLimit = 1;
    EXPECT_FALSE(m_manager.GetSpreadBufUsing(7, &nUsing, &nFree, &nLimit));
    EXPECT_EQ(nUsing + nFree + nLimit, 0u);

    UINT nSize = 0;
    // The pools start without blocks, so this first request is what makes one and charges it.
    void* lpBuf = m_manager.AllocByPool(SPREADBUF_SWAP, &nSize);
    ASSERT_NE(lpBuf, nullptr);
    EXPECT_EQ(nSize, 131072u);
    EXPECT_EQ(m_manager.GetPeriMemoryAlloc(), 1); // one block of 8 units of 128 KiB
    EXPECT_EQ(m_manager.GetCoreMemoryAlloc(), 0);
    int nClass = SPREADBUF_SWAP;
    // Class, pointer and size are passed by address because freeing resets them.
    m_manager.FreeByPool(&nClass, &lpBuf, &nSize);
    // AllocByPool serves only the five pool classes. A free store buffer needs a requested size,
    // which this call has no parameter for, and a refusal sets the size to 0.
    EXPECT_EQ(m_manager.AllocByPool(SPREADBUF_HEAP, &nSize), nullptr);
    EXPECT_EQ(nSize, 0u);
    EXPECT_EQ(m_manager.AllocByPool(SPREADBUF_NONE, &nSize), nullptr);

    // Scale A makes whole blocks in advance; a second initialisation makes the pools anew.
    m_manager.SetSpreadBufScale(SPREADBUF_LARGE, 65, 0);
    m_manager.SetSpreadBufScale(9, 1000, 0); // ignored
    // The only buffer has been given back above, before the pools it came from are replaced.
    ASSERT_TRUE(m_manager.InitializeDaemon());
    // 65 units at 64 per block need 2 blocks.
    EXPECT_EQ(m_manager.GetSpreadBufHeapPool(SPREADBUF_LARGE)->GetBlockCount(), 2u);
    EXPECT_EQ(m_manager.GetSpreadBufHeapPool(SPREADBUF_SMALL)->GetBlockCount(), 0u);
    // Still 5: the old pools were replaced, not added to.
    EXPECT_EQ(m_manager.GetHeapPoolUsingInfos(nullptr, 0), 5);
}

TEST_F(EngineManager, ChoosesTheClassForARequest)
{
    struct Case {
        UINT nSize;
        int nClass;   // -1: none
        int nClassEx; // with heap buffers
    };
    // A class is taken when its unit holds the request plus 10 %. The huge class also takes
    // requests up to its full unit, so 65,536 still fits there. The swap class is never chosen by
    // size: 65,537 goes to the free store, and from 5 MiB on nothing is offered. 390,451,573 times
    // 11 is 4,294,967,303, which is 7 in 32 bits, so a wrapped product would pass for a tiny
    // request.
    const Case cases[] = {
        {0, SPREADBUF_SMALL, SPREADBUF_SMALL},
        {900, SPREADBUF_SMALL, SPREADBUF_SMALL},        // 1,024 >= 990
        {1000, SPREADBUF_MEDIUM, SPREADBUF_MEDIUM},     // 1,100 > 1,024
        {60000, SPREADBUF_HUGE, SPREADBUF_HUGE},        // 66,000 > 65,536 but within 110 %
        {65000, SPREADBUF_HUGE, SPREADBUF_HUGE},
        {65536, SPREADBUF_HUGE, SPREADBUF_HUGE},
        {65537, SPREADBUF_NONE, SPREADBUF_HEAP},
        {70000, SPREADBUF_NONE, SPREADBUF_HEAP},
        {5242879, SPREADBUF_NONE, SPREADBUF_HEAP},
        {5242880, SPREADBUF_NONE, SPREADBUF_NONE},
        {6000000, SPREADBUF_NONE, SPREADBUF_NONE},
        {390451573, SPREADBUF_NONE, SPREADBUF_NONE}, // 11 times this wraps in 32 bits
        {0xFFFFFFFFu, SPREADBUF_NONE, SPREADBUF_NONE},
    };
    for (const Case& c : cases) {
        // Reset before each call so that a class left by the call before cannot satisfy the check.
        int nClass = SPREADBUF_NONE;
        EXPECT_EQ(m_manager.GetSuitableSpreadBuf(c.nSize, &nClass) != FALSE, c.nClass != SPREADBUF_NONE) << c.nSize;
        // The class is compared only on success; what a refusal leaves in it is not fixed here.
        if (c.nClass != SPREADBUF_NONE) {
            EXPECT_EQ(nClass, c.nClass) << c.nSize;
        }
        nClass = SPREADBUF_NONE;
        EXPECT_EQ(m_manager.GetSuitableSpreadBufEx(c.nSize, &nClass) != FALSE, c.nClassEx != SPREADBUF_NONE)
            << c.nSize;
        if (c.nClassEx != SPREADBUF_NONE) {
            EXPECT_EQ(nClass, c.nClassEx) << c.nSize;
        }
    }
}

TEST_F(EngineManager, AllocatesAndFreesBySize)
{
    // Starts with a value that is wrong for the class and the size, so that both are seen to be
    // written.
    int nClass = 7;
    UINT nSize = 7;
    void* lpBuf = m_manager.AllocByPoolEx(1000, &nClass, &nSize);
    ASSERT_NE(lpBuf, nullptr);
    EXPECT_EQ(nClass, SPREADBUF_MEDIUM);
    EXPECT_EQ(nSize, 4096u);
    EXPECT_EQ(Using(SPREADBUF_MEDIUM), 1u);
    // Writes all 4,096 bytes and not just the 1,000 asked for: the returned size is what the
    // caller may use.
    memset(lpBuf, 0xA5, nSize);
    // The reset to "none", null and 0 is what makes a repeated free of the same set harmless.
    m_manager.FreeByPool(&nClass, &lpBuf, &nSize);
    EXPECT_EQ(nClass, SPREADBUF_NONE);
    EXPECT_EQ(lpBuf, nullptr);
    EXPECT_EQ(nSize, 0u);
    EXPECT_EQ(Using(SPREADBUF_MEDIUM), 0u);
    m_manager.FreeByPool(&nClass, &lpBuf, &nSize); // nothing left to free
    m_manager.FreeByPool(nullptr, &lpBuf, &nSize);

    lpBuf = m_manager.AllocByPoolEx(70000, &nClass, &nSize);
    ASSERT_NE(lpBuf, nullptr);
    EXPECT_EQ(nClass, SPREADBUF_HEAP);
    // The free store gives exactly the size asked for, whereas a pool gives its whole unit.
    EXPECT_EQ(nSize, 70000u);
    memset(lpBuf, 0x5A, nSize);
    m_manager.FreeByPool(&nClass, &lpBuf, &nSize);
    EXPECT_EQ(nClass, SPREADBUF_NONE);

    // Above the 5 MiB limit the call fails and overwrites the outputs, so no stale class or size
    // is left beside the null pointer.
    lpBuf = m_manager.AllocByPoolEx(6000000, &nClass, &nSize);
    EXPECT_EQ(lpBuf, nullptr);
    EXPECT_EQ(nClass, SPREADBUF_NONE);
    EXPECT_EQ(nSize, 0u);
}

TEST_F(EngineManager, EnlargesAndShortensKeepingTheFirstBytes)
{
    int nClass = SPREADBUF_NONE;
    UINT nSize = 0;
    void* lpBuf = m_manager.AllocByPoolEx(900, &nClass, &nSize);
    ASSERT_EQ(nClass, SPREADBUF_SMALL);
    // The pattern repeats only every 256 bytes, so a copy that starts a few bytes off would be
    // noticed.
    for (UINT i = 0; i < nSize; ++i)
        static_cast<unsigned char*>(lpBuf)[i] = static_cast<unsigned char>(i * 7);

    // A small buffer is never shortened.
    void* const lpSmall = lpBuf;
    EXPECT_TRUE(m_manager.ShortenPoolBuf(&nClass, &lpBuf, &nSize, 10));
    EXPECT_EQ(lpBuf, lpSmall);

    // 3,000 plus 10 % is 3,300, which needs the medium class. Only the first 800 bytes are asked
    // to be kept, and only those are compared.
    EXPECT_TRUE(m_manager.EnlargePoolBuf(&nClass, &lpBuf, &nSize, 3000, 800));
    EXPECT_EQ(nClass, SPREADBUF_MEDIUM);
    EXPECT_EQ(nSize, 4096u);
    for (UINT i = 0; i < 800; ++i)
        ASSERT_EQ(static_cast<unsigned char*>(lpBuf)[i], static_cast<unsigned char>(i * 7)) << i;
    // The old unit must go back to its pool once its bytes have been copied.
    EXPECT_EQ(Using(SPREADBUF_SMALL), 0u);
    EXPECT_EQ(Using(SPREADBUF_MEDIUM), 1u);

    // Growing past the pools moves the buffer to the free store.
    EXPECT_TRUE(m_manager.EnlargePoolBuf(&nClass, &lpBuf, &nSize, 100000, 4096));
    EXPECT_EQ(nClass, SPREADBUF_HEAP);
    EXPECT_EQ(nSize, 100000u);
    // 799 is the last byte carried through both moves. The second one keeps 4,096 bytes, but those
    // after 799 were not asked for in the first.
    EXPECT_EQ(static_cast<unsigned char*>(lpBuf)[799], static_cast<unsigned char>(799 * 7));
    EXPECT_EQ(Using(SPREADBUF_MEDIUM), 0u);

    // 500 plus 10 % fits the small class, so the buffer returns from the free store to a pool.
    EXPECT_TRUE(m_manager.ShortenPoolBuf(&nClass, &lpBuf, &nSize, 500));
    EXPECT_EQ(nClass, SPREADBUF_SMALL);
    EXPECT_EQ(nSize, 1024u);
    EXPECT_EQ(static_cast<unsigned char*>(lpBuf)[499], static_cast<unsigned char>(499 * 7));

    // The largest UINT is refused as a size, as is a null argument in the next call.
    EXPECT_FALSE(m_manager.EnlargePoolBuf(&nClass, &lpBuf, &nSize, static_cast<UINT>(-1), 0));
    EXPECT_FALSE(m_manager.ShortenPoolBuf(&nClass, nullptr, &nSize, 10));
    EXPECT_FALSE(m_manager.EnlargePoolBuf(&nClass, &lpBuf, &nSize, 6000000, 0)); // no class fits
    // A refused call leaves the set as it was, so the buffer can still be used and has to be
    // freed.
    EXPECT_EQ(nClass, SPREADBUF_SMALL);
    m_manager.FreeByPool(&nClass, &lpBuf, &nSize);
}

TEST_F(EngineManager, ResizeMovesBetweenClassesAndClassMinusOneReleases)
{
    int nClass = SPREADBUF_NONE;
    UINT nSize = 0;
    void* lpBuf = nullptr;
    // From no buffer to no buffer counts as success.
    EXPECT_TRUE(m_manager.ResizePoolBuf(&nClass, &lpBuf, &nSize, SPREADBUF_NONE, 0)); // nothing to do
    EXPECT_TRUE(m_manager.ResizePoolBuf(&nClass, &lpBuf, &nSize, SPREADBUF_LARGE, 0));
    EXPECT_EQ(nClass, SPREADBUF_LARGE);
    EXPECT_EQ(nSize, 16384u);
    // Remembered to show that a resize to the same class neither moves nor copies.
    void* const lpLarge = lpBuf;
    EXPECT_TRUE(m_manager.ResizePoolBuf(&nClass, &lpBuf, &nSize, SPREADBUF_LARGE, 16384));
    EXPECT_EQ(lpBuf, lpLarge); // its own class: unchanged

    // To the free store at the current size, then back to nothing: every buffer is given back.
    EXPECT_TRUE(m_manager.ResizePoolBuf(&nClass, &lpBuf, &nSize, SPREADBUF_HEAP, 16384));
    EXPECT_EQ(nClass, SPREADBUF_HEAP);
    // A class alone gives no size for the free store, so the buffer keeps the 16,384 bytes it has.
    EXPECT_EQ(nSize, 16384u);
    EXPECT_EQ(Using(SPREADBUF_LARGE), 0u);
    EXPECT_TRUE(m_manager.ResizePoolBuf(&nClass, &lpBuf, &nSize, SPREADBUF_NONE, 0));
    EXPECT_EQ(nClass, SPREADBUF_NONE);
    EXPECT_EQ(lpBuf, nullptr);
    EXPECT_EQ(nSize, 0u);

    lpBuf = m_manager.AllocByPoolEx(100, &nClass, &nSize);
    // Resizing to "none" frees a pool unit just as it frees a free store buffer.
    EXPECT_TRUE(m_manager.ResizePoolBuf(&nClass, &lpBuf, &nSize, SPREADBUF_NONE, 0));
    EXPECT_EQ(lpBuf, nullptr);
    EXPECT_EQ(Using(SPREADBUF_SMALL), 0u);

    // A pool unit smaller than what is to be kept is refused and the buffer stays.
    lpBuf = m_manager.AllocByPoolEx(3000, &nClass, &nSize);
    void* const lpMedium = lpBuf;
    // A small unit has 1,024 bytes and cannot hold the 2,000 to be kept, so the call refuses
    // rather than cuts them.
    EXPECT_FALSE(m_manager.ResizePoolBuf(&nClass, &lpBuf, &nSize, SPREADBUF_SMALL, 2000));
    EXPECT_EQ(lpBuf, lpMedium);
    EXPECT_EQ(nClass, SPREADBUF_MEDIUM);
    // The size is part of the set, so a null pointer for it is refused although the class would
    // fit.
    EXPECT_FALSE(m_manager.ResizePoolBuf(&nClass, &lpBuf, nullptr, SPREADBUF_SMALL, 0));
    m_manager.FreeByPool(&nClass, &lpBuf, &nSize);
}

// A keep count larger than the buffer it comes from or the one it goes to copies only what both hold. The heap
// buffers here are exactly as large as their size says, so that AddressSanitizer sees any byte beyond them.
TEST_F(EngineManager, KeepCountsBeyondEitherBufferAreCut)
{
    enum Move { Resize, ResizeEx, Enlarge };
    // The keep count acts differently in the two size-driven calls. EnlargePoolBuf lets it raise
    // the wanted size: 3,000 wanted with 5,000 to keep ends in the 16,384 unit, not in 4,096.
    // ResizePoolBufEx chooses by the wanted size alone: 900 leads to a 1,024 unit, which is below
    // 5,000, so the call is refused. In a free store target the keep count is cut instead, as with
    // 100,000 into 70,000.
    const struct {
        const char* what;
        int nClass;
        UINT nSize;
        Move move;
        int nNewClass; // for Resize
        UINT nWanted;  // for ResizeEx and Enlarge
        UINT nKeep;
        bool ok;
        int nExpectClass;
        UINT nExpectSize;
        // The smallest of the old size, the new size and the keep count; 0 for the refused case,
        // where no bytes are compared.
        UINT nExpectCopied;
    } cases[] = {
        {"small to heap", SPREADBUF_SMALL, 1024, Resize, SPREADBUF_HEAP, 0, 5000, true, SPREADBUF_HEAP, 1024, 1024},
        {"heap 1024 enlarged", SPREADBUF_HEAP, 1024, Enlarge, 0, 3000, 5000, true, SPREADBUF_LARGE, 16384, 1024},
        {"heap to a larger heap", SPREADBUF_HEAP, 1024, ResizeEx, 0, 70000, 5000, true, SPREADBUF_HEAP, 70000, 1024},
        {"swap to a smaller heap", SPREADBUF_SWAP, 131072, ResizeEx, 0, 70000, 100000, true, SPREADBUF_HEAP, 70000,
         70000},
        {"a pool unit below the keep count", SPREADBUF_HEAP, 8000, ResizeEx, 0, 900, 5000, false, SPREADBUF_HEAP,
         8000, 0},
    };
    for (const auto& c : cases) {
        int nClass = c.nClass;
        UINT nSize = c.nSize;
        // Buffers of the free store class are interchangeable with malloc: this one is later
        // released or replaced by the manager itself.
        void* lpBuf = nClass == SPREADBUF_HEAP ? malloc(nSize) : m_manager.AllocByPool(nClass, &nSize);
        ASSERT_NE(lpBuf, nullptr) << c.what;
        // AllocByPool has replaced nSize with the unit size, so this also confirms that the table
        // states the real one.
        ASSERT_EQ(nSize, c.nSize) << c.what;
        memset(lpBuf, 'k', nSize);
        BOOL bOk = FALSE;
        switch (c.move) {
        case Resize: bOk = m_manager.ResizePoolBuf(&nClass, &lpBuf, &nSize, c.nNewClass, c.nKeep); break;
        case ResizeEx: bOk = m_manager.ResizePoolBufEx(&nClass, &lpBuf, &nSize, c.nWanted, c.nKeep); break;
        case Enlarge: bOk = m_manager.EnlargePoolBuf(&nClass, &lpBuf, &nSize, c.nWanted, c.nKeep); break;
        }
        EXPECT_EQ(bOk, c.ok ? TRUE : FALSE) << c.what;
        EXPECT_EQ(nClass, c.nExpectClass) << c.what;
        EXPECT_EQ(nSize, c.nExpectSize) << c.what;
        const auto* bytes = static_cast<const unsigned char*>(lpBuf);
        // The count equals the length only if each byte of the range is still 'k'.
        EXPECT_EQ(std::count(bytes, bytes + c.nExpectCopied, 'k'), static_cast<std::ptrdiff_t>(c.nExpectCopied))
            << c.what;
        // Works for the refused case too, since that leaves the first buffer and its class in
        // place.
        m_manager.FreeByPool(&nClass, &lpBuf, &nSize);
    }
}

TEST_F(EngineManager, PoolLimitsRefuseBuffers)
{
    m_manager.SetSpreadBufScale(SPREADBUF_SWAP, 0, 10); // 8 units a block: the limit becomes 16
    ASSERT_TRUE(m_manager.InitializeDaemon());
    std::vector<void*> buffers;
    for (;;) {
        UINT nSize = 0;
        void* lpBuf = m_manager.AllocByPool(SPREADBUF_SWAP, &nSize);
        if (!lpBuf)
            break;
        buffers.push_back(lpBuf);
        // Ends the test if the limit is not applied; the loop has no other bound.
        ASSERT_LE(buffers.size(), 16u);
    }
    EXPECT_EQ(buffers.size(), 16u);
    UINT nUsing = 0, nFree = 0, nLimit = 0;
    EXPECT_TRUE(m_manager.GetSpreadBufUsing(SPREADBUF_SWAP, &nUsing, &nFree, &nLimit));
    EXPECT_EQ(nUsing, 16u);
    EXPECT_EQ(nFree, 0u);
    EXPECT_EQ(nLimit, 16u);
    // lpBuf is a copy of the vector's element, so FreeByPool clears only the copy. The vector is
    // not used again afterwards.
    for (void* lpBuf : buffers) {
        int nClass = SPREADBUF_SWAP;
        UINT nSize = 131072;
        m_manager.FreeByPool(&nClass, &lpBuf, &nSize);
    }
    EXPECT_EQ(Using(SPREADBUF_SWAP), 0u);
}

TEST(HeapPools, AreChargedToTheirBudgetsAndListed)
{
    CSysRSManager manager;
    // The limits and the allocated amounts of both budgets are in MiB.
    EXPECT_EQ(manager.GetCoreMemoryLimit(), 512);
    EXPECT_EQ(manager.GetPeriMemoryLimit(), 1024);
    EXPECT_EQ(manager.GetHeapPoolUsingInfos(nullptr, 0), 0);

    // One block in advance, 16 units per block, 65,536 bytes per unit, no limit. That block is
    // exactly 1 MiB and is charged to the core budget on creation, before any unit is taken.
    IHeapList* pCore = manager.CreateHeapPool("vizu-peers", HEAPPOOL_CORE, 1, 16, 65536, 0);
    IHeapList* pPeri = manager.CreateHeapPool("peri", 0, 0, 4, 64, 8);
    IHeapList* pMarked = manager.CreateHeapPool("marked", HEAPPOOL_CORE | HEAPPOOL_SPREAD, 0, 4, 64, 0);
    ASSERT_NE(pCore, nullptr);
    EXPECT_EQ(pCore->GetHeapFlags(), 1u);
    EXPECT_EQ(pMarked->GetHeapFlags(), 19u);
    EXPECT_EQ(manager.GetCoreMemoryAlloc(), 1);
    EXPECT_EQ(manager.GetPeriMemoryAlloc(), 0);

    // The first unit makes a block of 4, which is why 1 used and 3 free units are listed below.
    void* lpUnit = pPeri->AllocUnit();
    tagHEAPUSING infos[3] = {};
    EXPECT_EQ(manager.GetHeapPoolUsingInfos(nullptr, 0), 3);
    // An array that is too short gives -1, but the entries that fit are still filled, in the order
    // of creation. Passing null and 0 first tells the number needed.
    EXPECT_EQ(manager.GetHeapPoolUsingInfos(infos, 2), -1);
    EXPECT_STREQ(infos[1].m_szName, "peri");
    EXPECT_STREQ(infos[2].m_szName, ""); // not filled
    EXPECT_EQ(manager.GetHeapPoolUsingInfos(infos, 3), 3);
    EXPECT_STREQ(infos[0].m_szName, "vizu-peers");
    EXPECT_EQ(infos[0].m_dwUnitSize, 65536u);
    EXPECT_EQ(infos[0].m_dwFreeUnits, 16u);
    EXPECT_EQ(infos[1].m_dwUsingUnits, 1u);
    EXPECT_EQ(infos[1].m_dwFreeUnits, 3u);
    EXPECT_EQ(infos[1].m_dwUnitLimit, 8u);
    EXPECT_EQ(infos[2].m_dwFlags, 19u);
    pPeri->FreeUnit(lpUnit);

    // A core budget of 0 MiB refuses the block that would fill a whole MiB.
    manager.SetCoreMemoryLimit(0);
    EXPECT_EQ(manager.GetCoreMemoryLimit(), 0);
    // Destroying a pool takes its blocks off the budget again.
    manager.DestroyHeapPool(pCore);
    EXPECT_EQ(manager.GetCoreMemoryAlloc(), 0);
    // Creating the pool succeeds because it makes no block yet; the budget is asked when the first
    // unit needs one.
    IHeapList* pRefused = manager.CreateHeapPool("refused", HEAPPOOL_CORE, 0, 16, 65536, 0);
    EXPECT_EQ(pRefused->AllocUnit(), nullptr);
    // A negative limit lifts the restriction, and the pool refused before can grow without being
    // made anew.
    manager.SetCoreMemoryLimit(-1);
    void* lpLate = pRefused->AllocUnit();
    EXPECT_NE(lpLate, nullptr);
    pRefused->FreeUnit(lpLate);

    // All units have been given back by this point, so no pool is destroyed with one in use.
    manager.DestroyHeapPool(pRefused);
    manager.DestroyHeapPool(pPeri);
    manager.DestroyHeapPool(pMarked);
    manager.DestroyHeapPool(nullptr);
    EXPECT_EQ(manager.GetHeapPoolUsingInfos(nullptr, 0), 0);

    manager.IncrementUnmanagedMemory(5000);
    manager.DecrementUnmanagedMemory(1000);
    // This counter holds the plain sum of the amounts given, 5000 - 1000, and not whole MiB like
    // the budgets.
    EXPECT_EQ(manager.GetUnmanagedMemoryAlloc(), 4000);
}

TEST(HeapPools, TheUsageWatchReportsSteps)
{
    WatchedManager manager;
    EXPECT_TRUE(manager.WatchSpreadBufUsingChanging()); // from "never measured" to level 0
    EXPECT_FALSE(manager.WatchSpreadBufUsingChanging());

    // Only pools with both the core and the spread bit are watched.
    IHeapList* pWatched = manager.CreateHeapPool("watched", HEAPPOOL_CORE | HEAPPOOL_SPREAD, 0, 2, 32, 10);
    // Filled to its limit of 2 below. If the watch looked at it, the next call would have to
    // report a change.
    IHeapList* pIgnored = manager.CreateHeapPool("ignored", HEAPPOOL_SPREAD, 0, 2, 32, 2);
    std::vector<void*> units;
    for (int i = 0; i < 2; ++i)
        units.push_back(pIgnored->AllocUnit());
    EXPECT_FALSE(manager.WatchSpreadBufUsingChanging());
    for (int i = 0; i < 4; ++i)
        units.push_back(pWatched->AllocUnit());
    // 4 of 10 units are in use, which is level 2. Level 1 is skipped because the watch compares
    // only with its last measurement.
    EXPECT_TRUE(manager.WatchSpreadBufUsingChanging()); // 40 %
    units.push_back(pWatched->AllocUnit());
    EXPECT_FALSE(manager.WatchSpreadBufUsingChanging()); // 50 %: still level 2
    const std::vector<std::pair<int, int>> expected = {{-1, 0}, {0, 2}};
    // Two entries for five calls of the watch: only a change of level is reported.
    EXPECT_EQ(manager.m_changes, expected);

    // The first two units came from the ignored pool; each unit has to go back to the pool that
    // made it.
    for (size_t i = 0; i < units.size(); ++i)
        (i < 2 ? pIgnored : pWatched)->FreeUnit(units[i]);
    manager.DestroyHeapPool(pWatched);
    manager.DestroyHeapPool(pIgnored);
}

TEST_F(EngineManager, DumpsEachPoolToItsOwnFile)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    UINT nSize = 0;
    // Gives the small pool its only block, so that one file will have content while the others
    // stay empty.
    void* lpSmall = m_manager.AllocByPool(SPREADBUF_SMALL, &nSize);
    memset(lpSmall, 'x', nSize);
    struct stat st{};
    m_manager.DumpSpreadBufPools(dir.path("core").c_str()); // memory dumps are off
    // With dumps switched off not even an empty file may appear.
    EXPECT_NE(stat(dir.path("core-r-small").c_str(), &st), 0);

    // The switch belongs to the process, not to this manager, so it is turned off again right
    // after the dump for the sake of other tests.
    clibSetMemoryDump(true);
    m_manager.DumpSpreadBufPools(dir.path("core").c_str());
    clibSetMemoryDump(false);
    // Whole blocks are written, used units or not: one unit is taken, yet the file has all 512 of
    // 1,024 bytes.
    EXPECT_EQ(dir.read("core-r-small").size(), 512u * 1024u);
    // The content starts with the first unit, without any header before it.
    EXPECT_EQ(dir.read("core-r-small").substr(0, 1024), std::string(1024, 'x'));
    for (const char* suffix : {"-r-small", "-r-medium", "-r-large", "-r-huge", "-r-swap"}) {
        ASSERT_EQ(stat(dir.path(std::string("core") + suffix).c_str(), &st), 0) << suffix;
        // A pool without blocks still gets its file, with a length of 0.
        EXPECT_EQ(st.st_size, suffix == std::string("-r-small") ? 512 * 1024 : 0) << suffix;
        // The files hold raw buffer contents, so only the owner may read or write them.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
    }
    int nClass = SPREADBUF_SMALL;
    m_manager.FreeByPool(&nClass, &lpSmall, &nSize);
}
