// The variant tree: the process-wide variant pool, lifetime, insertion, lookups with placeholders, assignment,
// copies, conversions and the typed getters.

#include "litejson/jsonvariant.h"

#include "rorezavo/clibdebug.h"
#include "rorezavo/gnu2win.h"
#include "rorezavo/textcodec.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <strings.h>
#include <sys/mman.h>
#include <thread>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define QH_POOL_LEAK_ROOTS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QH_POOL_LEAK_ROOTS 1
#endif
#ifdef QH_POOL_LEAK_ROOTS
#include <sanitizer/lsan_interface.h>
#endif

namespace {

constexpr size_t kSlotAlign = 64;
constexpr size_t kBlockBytes = 65536; // a block's size and alignment, so that a variant finds its block's head
constexpr int kBlockSlots = static_cast<int>(kBlockBytes / kSlotAlign); // the first holds the block's head
constexpr int kBlockFreeMax = kBlockSlots - 1;                         // variants a block hands out
// Blocks are cut from regions mapped from the system 2 MiB at a time: a block of its own from the C library costs a
// mapping of twice its size (or sits in the heap, which keeps it once free), and a mapping a block costs a call.
constexpr int kRegionBlocks = 32;
constexpr size_t kRegionBytes = kBlockBytes * kRegionBlocks;
constexpr uint32_t kRegionUnused = 0xFFFFFFFFu; // one bit a block
static_assert(kRegionBlocks == 32, "a region's blocks fit its mask");
constexpr int kCacheBatch = 128;  // variants a thread gives back to the pool at once
// Wholly free blocks kept for the next document (4 MiB): one of some 65,000 values, loaded again and again, then
// neither gives its memory back nor faults it in anew each time. The others go back to the system.
constexpr int kKeepEmpty = 64;
// A wholly free block beyond those kept goes back to the system once it has stayed free this long: a document
// dropped and loaded again straight away keeps its memory rather than fault all of it in anew, and one dropped for
// good gives it back shortly after.
constexpr auto kReleaseAfter = std::chrono::milliseconds(200);
constexpr int kReleaseBatch = 64; // blocks given back between two turns of the lock
// Rounds whose use of the pool counts as recent: what was handed out in them is kept.
constexpr int kRecentRounds = 2;
// While a large load is under way (more blocks taken in a round than are kept for good), the most ever handed out
// lately is kept for it up to this many rounds after use last came near it: a slow load of the document just dropped
// takes the rest of its blocks soon.
constexpr int kHoldRounds = 5;
// Scratch room (a reader's copy of its text, a wide object's name index) of at least this size is mapped by the pool
// and kept for the next load while loads follow each other; smaller room comes from the heap.
constexpr size_t kScratchFromPool = 64 * 1024;
constexpr int kSparesMax = 16; // scratch mappings kept unused at most
constexpr DWORD kAlive = 0x4A534F4E; // set while the pool may hand out and take back variants

// One cache line a variant: freeing and reading a tree touches each variant's count and texts together.
union alignas(kSlotAlign) Slot {
    Slot* pNext;
    unsigned char storage[sizeof(__JSONVARIANT)];
};
static_assert(sizeof(Slot) == kSlotAlign, "a variant fills one line");

// A mapping of kRegionBlocks blocks, in the pool's list of regions. Read and written under the pool's lock only.
struct Region {
    char* pBase;      // its first block
    uint32_t nUnused; // bit i: block i holds no head (never taken, or given back to the system)
    int nIndex;       // in the pool's list of regions
};

// The first slot of every block in use: its free variants that the pool holds, and its place in the pool's lists.
// Read and written under the pool's lock only. A block given back to the system has no head.
struct BlockHead {
    Slot* pFree;
    Slot* pFreeTail;
    int nFree;
    bool bEmpty;                    // listed among the wholly free blocks rather than the partly free ones
    unsigned long long nEmptySince; // the pool's releasing round when it was listed wholly free
    Region* pRegion;
    BlockHead* pPrev;
    BlockHead* pNext;
};
static_assert(sizeof(BlockHead) <= sizeof(Slot), "a block's head fits its first slot");

BlockHead* BlockOf(const Slot* pSlot)
{
    return reinterpret_cast<BlockHead*>(reinterpret_cast<uintptr_t>(pSlot) & ~(uintptr_t(kBlockBytes) - 1));
}

// A region aligned to a block; null without memory. The leak checker does not look into mappings of our own: it is
// shown the region, so that the heap blocks that variants point to are not taken for leaks.
char* MapRegion()
{
    const size_t nMapped = kRegionBytes + kBlockBytes;
    void* lp = mmap(nullptr, nMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (lp == MAP_FAILED)
        return nullptr;
    const auto nStart = reinterpret_cast<uintptr_t>(lp);
    const uintptr_t nBase = (nStart + kBlockBytes - 1) & ~(uintptr_t(kBlockBytes) - 1);
    const uintptr_t nEnd = nBase + kRegionBytes;
    if (nBase > nStart)
        munmap(lp, nBase - nStart);
    if (nStart + nMapped > nEnd)
        munmap(reinterpret_cast<void*>(nEnd), nStart + nMapped - nEnd);
#ifdef QH_POOL_LEAK_ROOTS
    __lsan_register_root_region(reinterpret_cast<void*>(nBase), kRegionBytes);
#endif
    return reinterpret_cast<char*>(nBase);
}

void UnmapRegion(char* pBase)
{
#ifdef QH_POOL_LEAK_ROOTS
    __lsan_unregister_root_region(pBase, kRegionBytes);
#endif
    munmap(pBase, kRegionBytes);
}

// A chain of free variants, null-terminated, with its length, so that it moves between a thread and the pool whole.
struct Chain {
    Slot* pHead;
    int nCount;
};

// Each thread keeps up to two chains of free variants of its own, so that making and dropping one takes no lock: a
// document of a million values would otherwise lock a million times each way. Plain data, so that it can still be
// read while the thread ends.
struct ThreadCache {
    Chain current;
    Chain spare;
    bool bGone; // the thread is ending: every variant goes straight to the pool
};
thread_local ThreadCache tl_cache = {{nullptr, 0}, {nullptr, 0}, false};

// Blocks of 1023 variants taken on demand from regions mapped from the system. Variants given back return to their
// own block; a block whose variants are all back is kept for the next document while few are, and otherwise goes
// back to the system once it has stayed free a while (a thread of the pool's own gives it back, and ends when none
// is left), its region with its last block, so that a large document, once dropped, leaves no memory behind, not
// even resident in the process. Variants still cached by threads keep their blocks.
class VariantPool {
public:
    VariantPool()
    {
        m_spares.reserve(kSparesMax); // giving scratch back never allocates
        m_dwAlive = kAlive;
    }
    ~VariantPool()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_dwAlive = 0;
        for (Region* pRegion : m_regions) {
            UnmapRegion(pRegion->pBase);
            delete pRegion;
        }
        m_regions.clear();
        for (const Spare& spare : m_spares)
            munmap(spare.pBase, spare.nBytes);
        m_spares.clear();
    }

    bool Alive() const { return m_dwAlive == kAlive; }

    // A chain of free variants; an empty one when there is no memory. Partly free blocks go first, so that the
    // others stay whole and can be given back.
    Chain TakeChain()
    {
        char* pMemory = nullptr;
        Region* pRegion = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_dwAlive != kAlive)
                return {nullptr, 0};
            Chain chain = {nullptr, 0};
            while (chain.nCount < kCacheBatch && (m_pPartial || m_pEmpty)) {
                BlockHead* pBlock = m_pPartial ? m_pPartial : m_pEmpty;
                const bool bWhole = pBlock->bEmpty;
                Unlist(pBlock);
                m_nTakenRound += bWhole ? 1 : 0;
                // A wholly free block hands out its variants in address order, as a new one does: they came back
                // in the order the last document was dropped, and a document read into them in that order runs
                // against the processor's prefetching.
                if (bWhole)
                    LinkInOrder(pBlock);
                pBlock->pFreeTail->pNext = chain.pHead;
                chain.pHead = pBlock->pFree;
                chain.nCount += pBlock->nFree;
                pBlock->pFree = pBlock->pFreeTail = nullptr;
                pBlock->nFree = 0;
            }
            if (chain.nCount > 0) {
                NoteInUse();
                return chain;
            }
            pMemory = TakeUnused(pRegion);
            if (pMemory) {
                m_nHeads++;
                m_nTakenRound++;
                NoteInUse();
            }
        }
        if (!pMemory) {
            // A new region, mapped outside the lock; its first block is this one.
            char* pBase = MapRegion();
            if (!pBase)
                return {nullptr, 0};
            auto* pNew = new (std::nothrow) Region{pBase, kRegionUnused & ~1u, 0};
            {
                std::lock_guard<std::mutex> guard(m_lock);
                try {
                    if (!pNew || m_dwAlive != kAlive)
                        throw std::bad_alloc();
                    pNew->nIndex = static_cast<int>(m_regions.size());
                    m_regions.push_back(pNew);
                    m_nUnused += kRegionBlocks - 1;
                    m_nHeads++;
                    m_nTakenRound++;
                    NoteInUse();
                    pRegion = pNew;
                } catch (const std::bad_alloc&) {
                    pRegion = nullptr;
                }
            }
            if (!pRegion) {
                delete pNew;
                UnmapRegion(pBase);
                return {nullptr, 0};
            }
            pMemory = pBase;
        }
        // The block is this thread's alone until its variants come back: it is made outside the lock.
        auto* pBlock = new (pMemory) BlockHead{nullptr, nullptr, 0, false, 0, pRegion, nullptr, nullptr};
        LinkInOrder(pBlock);
        const Chain chain = {pBlock->pFree, pBlock->nFree}; // all handed out: the block's own list stays empty
        pBlock->pFree = pBlock->pFreeTail = nullptr;
        pBlock->nFree = 0;
        return chain;
    }

    // Each variant goes back to its block; once more blocks are wholly free than are kept, the pool's own thread is
    // started to give the ones that stay free back to the system. Never allocates.
    void GiveChain(const Chain& chain)
    {
        if (chain.nCount == 0)
            return;
        bool bStart = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_dwAlive != kAlive)
                return;
            Slot* pSlot = chain.pHead;
            for (int i = 0; i < chain.nCount && pSlot; i++) {
                Slot* pNext = pSlot->pNext;
                BlockHead* pBlock = BlockOf(pSlot);
                pSlot->pNext = pBlock->pFree;
                if (pBlock->nFree == 0)
                    pBlock->pFreeTail = pSlot;
                pBlock->pFree = pSlot;
                if (++pBlock->nFree == 1)
                    List(pBlock, false);
                if (pBlock->nFree == kBlockFreeMax) {
                    Unlist(pBlock);
                    List(pBlock, true);
                }
                pSlot = pNext;
            }
            if (m_nEmpty > kKeepEmpty && !m_bReleasing) {
                m_bReleasing = true;
                bStart = true;
            }
        }
        if (bStart)
            StartReleasing();
    }

    // Scratch room of at least rnBytes (at least kScratchFromPool), its size then in rnBytes: the smallest kept
    // mapping that is large enough but not more than twice the size a new one would have, or a new one; null
    // without memory.
    void* TakeScratch(size_t& rnBytes)
    {
        // A power of two, so that a mapping serves the next loads of about the same size too; pages never touched
        // cost nothing.
        size_t nBytes = kScratchFromPool;
        while (nBytes < rnBytes) {
            if (nBytes > (size_t(1) << 40))
                return nullptr;
            nBytes *= 2;
        }
        {
            // A far larger mapping is left to go back: taken again and again by small loads, the pages a large
            // document touched would stay with the process for as long as loads follow each other.
            std::lock_guard<std::mutex> guard(m_lock);
            size_t nBest = m_spares.size();
            for (size_t i = 0; i < m_spares.size(); i++) {
                const bool bSmaller = nBest == m_spares.size() || m_spares[i].nBytes < m_spares[nBest].nBytes;
                if (m_spares[i].nBytes >= nBytes && m_spares[i].nBytes / 2 <= nBytes && bSmaller)
                    nBest = i;
            }
            if (nBest < m_spares.size()) {
                const Spare spare = m_spares[nBest];
                m_spares.erase(m_spares.begin() + static_cast<std::ptrdiff_t>(nBest));
                rnBytes = spare.nBytes;
                return spare.pBase;
            }
        }
        void* lp = mmap(nullptr, nBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (lp == MAP_FAILED)
            return nullptr;
        rnBytes = nBytes;
        return lp;
    }

    // Scratch room no longer used. It is kept for the next load while loads follow each other: when other scratch
    // came back within the last kHoldRounds rounds. It goes back to the system once it has stayed unused for two
    // whole rounds, and at once when nothing came back lately, so that a single load leaves nothing behind.
    void GiveScratch(void* lp, size_t nBytes)
    {
        Spare evicted = {nullptr, 0, 0};
        bool bKeep = false;
        bool bStart = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            const auto now = std::chrono::steady_clock::now();
            bKeep = m_dwAlive == kAlive && m_bScratchGiven && now - m_lastScratchGiven < kHoldRounds * kReleaseAfter;
            m_lastScratchGiven = now;
            m_bScratchGiven = true;
            if (bKeep) {
                if (m_spares.size() >= static_cast<size_t>(kSparesMax)) {
                    evicted = m_spares.front(); // the longest unused
                    m_spares.erase(m_spares.begin());
                }
                m_spares.push_back({static_cast<char*>(lp), nBytes, m_nRound});
                if (!m_bReleasing) {
                    m_bReleasing = true;
                    bStart = true;
                }
            }
        }
        if (!bKeep)
            munmap(lp, nBytes);
        if (evicted.pBase)
            munmap(evicted.pBase, evicted.nBytes);
        if (bStart)
            StartReleasing();
    }

    long long SpareBytes()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto nBytes = static_cast<long long>(kBlockBytes) * m_nEmpty;
        for (const Spare& spare : m_spares)
            nBytes += static_cast<long long>(spare.nBytes);
        return nBytes;
    }

    // Counts in use (variants, objects' blocks, arrays' blocks): each thread keeps its own, written by that thread
    // alone, and a thread that ends leaves its counts to the pool's.
    struct Counts {
        std::atomic<int> n[3] = {};
    };
    Counts* Register()
    {
        auto* pCounts = new Counts();
        std::lock_guard<std::mutex> guard(m_countLock);
        m_liveCounts.push_back(pCounts);
        return pCounts;
    }
    void Retire(Counts* pCounts)
    {
        std::lock_guard<std::mutex> guard(m_countLock);
        for (int k = 0; k < 3; k++)
            m_retired[k] += pCounts->n[k].load(std::memory_order_relaxed);
        for (size_t i = 0; i < m_liveCounts.size(); i++) {
            if (m_liveCounts[i] == pCounts) {
                m_liveCounts[i] = m_liveCounts.back();
                m_liveCounts.pop_back();
                break;
            }
        }
        delete pCounts;
    }
    // A change made by a thread whose own counts are gone already.
    void AddRetired(int nKind, int nDelta)
    {
        std::lock_guard<std::mutex> guard(m_countLock);
        m_retired[nKind] += nDelta;
    }
    int InUse(int nKind)
    {
        std::lock_guard<std::mutex> guard(m_countLock);
        int n = m_retired[nKind];
        for (const Counts* pCounts : m_liveCounts)
            n += pCounts->n[nKind].load(std::memory_order_relaxed);
        return n;
    }

private:
    // Every variant of the block free, chained in address order; the block's own list holds them.
    static void LinkInOrder(BlockHead* pBlock)
    {
        Slot* pSlots = reinterpret_cast<Slot*>(pBlock);
        for (int i = 1; i < kBlockSlots - 1; i++)
            pSlots[i].pNext = &pSlots[i + 1];
        pSlots[kBlockSlots - 1].pNext = nullptr;
        pBlock->pFree = &pSlots[1];
        pBlock->pFreeTail = &pSlots[kBlockSlots - 1];
        pBlock->nFree = kBlockFreeMax;
    }

    // The lists of blocks with free variants in the pool: partly free ones, and the wholly free ones, the last
    // freed first.
    void List(BlockHead* pBlock, bool bEmpty)
    {
        BlockHead*& rHead = bEmpty ? m_pEmpty : m_pPartial;
        pBlock->bEmpty = bEmpty;
        pBlock->pPrev = nullptr;
        pBlock->pNext = rHead;
        if (rHead)
            rHead->pPrev = pBlock;
        rHead = pBlock;
        if (bEmpty) {
            pBlock->nEmptySince = m_nRound;
            if (!m_pEmptyTail)
                m_pEmptyTail = pBlock;
            m_nEmpty++;
        }
    }
    void Unlist(BlockHead* pBlock)
    {
        BlockHead*& rHead = pBlock->bEmpty ? m_pEmpty : m_pPartial;
        if (pBlock->pPrev)
            pBlock->pPrev->pNext = pBlock->pNext;
        else
            rHead = pBlock->pNext;
        if (pBlock->pNext)
            pBlock->pNext->pPrev = pBlock->pPrev;
        else if (pBlock->bEmpty)
            m_pEmptyTail = pBlock->pPrev;
        pBlock->pPrev = pBlock->pNext = nullptr;
        if (pBlock->bEmpty)
            m_nEmpty--;
        pBlock->bEmpty = false;
    }

    // Blocks handed out now, partly or wholly, and the most of them this round. Called with the lock held.
    int InUseBlocks() const { return m_nHeads - m_nEmpty; }
    void NoteInUse() { m_anPeak[0] = std::max(m_anPeak[0], InUseBlocks()); }

    // A block of a mapped region that holds no head, taken out of its region's mask; null when there is none.
    char* TakeUnused(Region*& rRegion)
    {
        if (m_nUnused == 0)
            return nullptr;
        for (size_t i = m_regions.size(); i-- > 0;) {
            Region* pRegion = m_regions[i];
            if (pRegion->nUnused == 0)
                continue;
            const int nBlock = __builtin_ctz(pRegion->nUnused);
            pRegion->nUnused &= ~(1u << nBlock);
            m_nUnused--;
            rRegion = pRegion;
            return pRegion->pBase + kBlockBytes * static_cast<size_t>(nBlock);
        }
        return nullptr;
    }

    // The pool's own thread: every round, the wholly free blocks that were free already when the round began go
    // back to the system, but for those kept: a few, and as many as were handed out above the present at any time
    // in this round and the one before (or, while a large load is under way, lately). Documents dropped and loaded
    // again, even in a cycle longer than a round, thus find their blocks in place, and one dropped for good gives
    // them back two rounds later. Scratch room unused since before the round before began goes back too. The
    // thread ends once no more is free than is kept for good. Without a thread the blocks and the scratch go back
    // at once.
    void StartReleasing()
    {
        try {
            std::thread([this] { Releasing(); }).detach();
            return;
        } catch (const std::exception&) {
        }
        std::unique_lock<std::mutex> lock(m_lock);
        m_bReleasing = false;
        Release(lock, ~0ull, kKeepEmpty);
    }
    void Releasing()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            const unsigned long long nRound = ++m_nRound;
            for (int i = kRecentRounds - 1; i > 0; i--)
                m_anPeak[i] = m_anPeak[i - 1];
            m_anPeak[0] = InUseBlocks();
            m_nTakenRound = 0;
            lock.unlock();
            std::this_thread::sleep_for(kReleaseAfter);
            lock.lock();
            if (m_anPeak[0] + kKeepEmpty >= m_nHigh) {
                m_nHigh = std::max(m_nHigh, m_anPeak[0]);
                m_nHighAge = 0;
            } else {
                m_nHighAge++;
            }
            if (m_nTakenRound <= kKeepEmpty || m_nHighAge > kHoldRounds)
                m_nHigh = *std::max_element(m_anPeak, m_anPeak + kRecentRounds);
            Release(lock, nRound, std::max(kKeepEmpty, m_nHigh - InUseBlocks()));
            if (m_nEmpty <= kKeepEmpty && m_spares.empty()) {
                m_bReleasing = false;
                // The next rounds' use counts from now.
                std::fill_n(m_anPeak, kRecentRounds, InUseBlocks());
                m_nHigh = InUseBlocks();
                return;
            }
        }
    }

    // Gives the wholly free blocks beyond nKeep that were listed before round nBefore back to the system, the
    // longest free first, and a region with its last block; and the scratch room kept since before the round
    // before.
    // Called with the lock held, which is let go while the system takes the memory: the blocks being given back are
    // in no list meanwhile, and their regions are not wholly unused, so no other thread reaches them.
    void Release(std::unique_lock<std::mutex>& lock, unsigned long long nBefore, int nKeep)
    {
        while (!m_spares.empty() && m_spares.front().nSince + 1 < nBefore) {
            const Spare spare = m_spares.front();
            m_spares.erase(m_spares.begin());
            lock.unlock();
            munmap(spare.pBase, spare.nBytes);
            lock.lock();
        }
        struct Gone {
            char* pBlock;
            Region* pRegion;
            bool operator<(const Gone& other) const { return pBlock < other.pBlock; }
        };
        Gone aGone[kReleaseBatch];
        Region* apUnmapped[kReleaseBatch];
        for (;;) {
            int nGone = 0;
            while (nGone < kReleaseBatch && m_nEmpty > nKeep && m_pEmptyTail->nEmptySince < nBefore) {
                BlockHead* pBlock = m_pEmptyTail;
                Unlist(pBlock);
                aGone[nGone++] = {reinterpret_cast<char*>(pBlock), pBlock->pRegion};
            }
            if (nGone == 0)
                return;
            lock.unlock();
            // Neighbouring blocks go in one call.
            std::sort(aGone, aGone + nGone);
            for (int i = 0; i < nGone;) {
                int j = i + 1;
                while (j < nGone && aGone[j].pBlock == aGone[j - 1].pBlock + kBlockBytes)
                    j++;
                madvise(aGone[i].pBlock, kBlockBytes * static_cast<size_t>(j - i), MADV_DONTNEED);
                i = j;
            }
            lock.lock();
            int nUnmapped = 0;
            for (int i = 0; i < nGone; i++) {
                Region* pRegion = aGone[i].pRegion;
                pRegion->nUnused |= 1u << ((aGone[i].pBlock - pRegion->pBase) / kBlockBytes);
                m_nUnused++;
                m_nHeads--;
                if (pRegion->nUnused == kRegionUnused) {
                    Forget(pRegion);
                    apUnmapped[nUnmapped++] = pRegion;
                }
            }
            if (nUnmapped > 0) {
                lock.unlock();
                for (int i = 0; i < nUnmapped; i++) {
                    UnmapRegion(apUnmapped[i]->pBase);
                    delete apUnmapped[i];
                }
                lock.lock();
            }
        }
    }

    // Takes a wholly unused region out of the list of regions, to be unmapped.
    void Forget(Region* pRegion)
    {
        Region* pLast = m_regions.back();
        pLast->nIndex = pRegion->nIndex;
        m_regions[static_cast<size_t>(pRegion->nIndex)] = pLast;
        m_regions.pop_back();
        m_nUnused -= kRegionBlocks;
    }

    std::mutex m_lock;
    std::vector<Region*> m_regions; // every region mapped
    int m_nUnused = 0;              // blocks of those regions that hold no head
    BlockHead* m_pPartial = nullptr;
    BlockHead* m_pEmpty = nullptr;
    BlockHead* m_pEmptyTail = nullptr; // the longest wholly free
    int m_nEmpty = 0;
    int m_nHeads = 0;                // blocks holding a head: handed out, partly free or wholly free
    int m_anPeak[kRecentRounds] = {}; // the most blocks handed out at once this round (or since the thread last
                                      // ended), and in the round before
    int m_nTakenRound = 0;            // blocks taken into use this round, wholly free or new
    int m_nHigh = 0;                  // the most blocks handed out lately, which the free ones kept make up to
    int m_nHighAge = 0;               // rounds since use last came near it
    unsigned long long m_nRound = 0; // of the releasing thread
    bool m_bReleasing = false;       // the releasing thread runs (or is being started)
    // Scratch mappings kept unused, the longest unused first, each with the round it came back in.
    struct Spare {
        char* pBase;
        size_t nBytes;
        unsigned long long nSince;
    };
    std::vector<Spare> m_spares;
    std::chrono::steady_clock::time_point m_lastScratchGiven;
    bool m_bScratchGiven = false;
    std::mutex m_countLock;
    std::vector<Counts*> m_liveCounts;
    int m_retired[3] = {0, 0, 0};
    DWORD m_dwAlive = 0;
};

// Made on first use and never destroyed: a thread still running at exit (an engine's) gives back its variants and
// counts when it ends, which may be after the statics are gone. The blocks still held go with the process.
VariantPool& Pool()
{
    static VariantPool* const pPool = new VariantPool();
    return *pPool;
}

// This thread's counts, registered with its first change; handed to the pool when the thread ends.
thread_local VariantPool::Counts* tl_pCounts = nullptr;
thread_local bool tl_bCountsGone = false;
struct CountsOwner {
    bool bArmed = false;
    ~CountsOwner()
    {
        tl_bCountsGone = true;
        if (bArmed && tl_pCounts)
            Pool().Retire(tl_pCounts);
        tl_pCounts = nullptr;
    }
};
thread_local CountsOwner tl_countsOwner;

// Kinds: 0 variants, 1 objects' child blocks, 2 arrays' child blocks.
void Count(int nKind, int nDelta)
{
    if (!tl_pCounts) {
        if (tl_bCountsGone || !Pool().Alive()) {
            Pool().AddRetired(nKind, nDelta);
            return;
        }
        tl_countsOwner.bArmed = true; // the first use registers the hand-over at thread end
        tl_pCounts = Pool().Register();
    }
    // Only this thread writes its counts: no locked operation is needed.
    std::atomic<int>& counter = tl_pCounts->n[nKind];
    counter.store(counter.load(std::memory_order_relaxed) + nDelta, std::memory_order_relaxed);
}

// Gives the thread's cached variants back when the thread ends.
struct CacheReturner {
    bool bArmed = false;
    ~CacheReturner()
    {
        tl_cache.bGone = true;
        if (bArmed) {
            Pool().GiveChain(tl_cache.current);
            Pool().GiveChain(tl_cache.spare);
            tl_cache.current = tl_cache.spare = {nullptr, 0};
        }
    }
};
thread_local CacheReturner tl_returner;

void* TakeSlot()
{
    ThreadCache& cache = tl_cache;
    if (cache.current.nCount == 0) {
        if (cache.spare.nCount > 0) {
            cache.current = cache.spare;
            cache.spare = {nullptr, 0};
        } else {
            if (!cache.bGone)
                tl_returner.bArmed = true; // the first use registers the hand-back at thread end
            Chain chain = Pool().TakeChain();
            if (chain.nCount == 0)
                return nullptr;
            if (cache.bGone) {
                // Keep one, give the rest straight back.
                Slot* pOne = chain.pHead;
                Pool().GiveChain({pOne->pNext, chain.nCount - 1});
                return pOne;
            }
            cache.current = chain;
        }
    }
    Slot* pSlot = cache.current.pHead;
    cache.current.pHead = pSlot->pNext;
    cache.current.nCount--;
    // The next variant is wanted soon: its line is fetched while this one is filled.
    if (cache.current.pHead)
        __builtin_prefetch(cache.current.pHead, 1);
    return pSlot;
}

void GiveSlot(void* lp)
{
    auto* pSlot = static_cast<Slot*>(lp);
    ThreadCache& cache = tl_cache;
    if (cache.bGone) {
        pSlot->pNext = nullptr;
        Pool().GiveChain({pSlot, 1});
        return;
    }
    if (cache.current.nCount >= kCacheBatch) {
        Pool().GiveChain(cache.spare);
        cache.spare = cache.current;
        cache.current = {nullptr, 0};
    }
    pSlot->pNext = cache.current.pHead;
    cache.current.pHead = pSlot;
    cache.current.nCount++;
}

#define JSON_VERIFY(expr)                                                                                             \
    do {                                                                                                              \
        if (!(expr))                                                                                                  \
            clibReportVerify("litejson/json", __LINE__, #expr);                                                      \
    } while (0)

enumJSONTYPE TypeOf(const __JSONVARIANT* v)
{
    return static_cast<enumJSONTYPE>(v->m_nFlags & 0x3F);
}

bool IsContainer(const __JSONVARIANT* v)
{
    return TypeOf(v) == JT_OBJECT || TypeOf(v) == JT_ARRAY;
}

int CountOf(const __JSONVARIANT* v)
{
    return v->m_pChildren ? v->m_pChildren->nCount : 0;
}

__JSONVARIANT* ChildAt(const __JSONVARIANT* v, int nIndex)
{
    return v->m_pChildren->aItems[nIndex];
}

int BlockKind(const __JSONVARIANT* v)
{
    return TypeOf(v) == JT_OBJECT ? 1 : 2;
}

// Blocks of up to kSlotChildren children take a variant's slot (most objects and arrays of a document are that
// small); larger ones come from the heap, and never with that exact capacity, so the capacity tells them apart.
constexpr int kSlotChildren = static_cast<int>((sizeof(Slot) - offsetof(CJsonChildren, aItems)) / sizeof(__JSONVARIANT*));
static_assert(kSlotChildren >= 4, "a slot holds a few children");

size_t BlockBytes(int nCapacity)
{
    return offsetof(CJsonChildren, aItems) + sizeof(__JSONVARIANT*) * static_cast<size_t>(nCapacity);
}

void FreeBlock(CJsonChildren* pBlock)
{
    if (!pBlock)
        return;
    if (pBlock->nCapacity == kSlotChildren) {
        if (Pool().Alive())
            GiveSlot(pBlock);
    } else {
        free(pBlock);
    }
}

// A block of the given capacity holding the children of pOld (which is given up); null without memory, pOld then
// kept.
CJsonChildren* ResizeBlock(CJsonChildren* pOld, int nCapacity)
{
    int nCount = pOld ? pOld->nCount : 0;
    if (nCapacity < nCount)
        return nullptr;
    CJsonChildren* pNew = nullptr;
    if (nCapacity == kSlotChildren) {
        pNew = static_cast<CJsonChildren*>(Pool().Alive() ? TakeSlot() : nullptr);
    } else if (pOld && pOld->nCapacity != kSlotChildren) {
        pNew = static_cast<CJsonChildren*>(realloc(pOld, BlockBytes(nCapacity)));
        if (pNew)
            pNew->nCapacity = nCapacity;
        return pNew;
    } else {
        pNew = static_cast<CJsonChildren*>(malloc(BlockBytes(nCapacity)));
    }
    if (!pNew)
        return nullptr;
    pNew->nCount = nCount;
    pNew->nCapacity = nCapacity;
    if (nCount)
        memcpy(pNew->aItems, pOld->aItems, sizeof(__JSONVARIANT*) * static_cast<size_t>(nCount));
    FreeBlock(pOld);
    return pNew;
}

// Room for at least nWanted children of a container; false without memory.
bool Reserve(__JSONVARIANT* v, int nWanted)
{
    CJsonChildren* pChildren = v->m_pChildren;
    int nCapacity = pChildren ? pChildren->nCapacity : 0;
    if (nWanted <= nCapacity)
        return true;
    if (nWanted > (1 << 28))
        return false;
    int nNew = kSlotChildren;
    while (nNew < nWanted)
        nNew *= 2;
    CJsonChildren* pNew = ResizeBlock(pChildren, nNew);
    if (!pNew)
        return false;
    if (!pChildren)
        Count(BlockKind(v), 1);
    v->m_pChildren = pNew;
    return true;
}

// Appends a child whose reference the container takes over.
bool AppendOwned(__JSONVARIANT* v, __JSONVARIANT* hChild)
{
    if (!Reserve(v, CountOf(v) + 1))
        return false;
    v->m_pChildren->aItems[v->m_pChildren->nCount++] = hChild;
    return true;
}

__JSONVARIANT* NewVariant(const char* lpszName, enumJSONTYPE eType, BYTE nFlag = 0)
{
    void* lp = Pool().Alive() ? TakeSlot() : nullptr;
    if (!lp)
        return nullptr;
    Count(0, 1);
    auto* v = new (lp) __JSONVARIANT();
    JsonApi::JsonVariantInit(v, lpszName, eType, static_cast<enumJSONFLAG>(nFlag));
    return v;
}

void DeleteVariant(__JSONVARIANT* v)
{
    if (!Pool().Alive())
        return;
    v->~__JSONVARIANT();
    Count(0, -1);
    GiveSlot(v);
}

// Turns a JT_NULL variant into an empty object or array in place, keeping its name and flag bits.
void Become(__JSONVARIANT* v, enumJSONTYPE eType)
{
    JsonApi::JsonVariantClean(v);
    JsonApi::JsonVariantInit(v, nullptr, eType, static_cast<enumJSONFLAG>(v->m_nFlags & 0xC0));
}

bool TextEquals(const CJsonName& a, const char* b)
{
    return strcmp(a, b ? b : "") == 0;
}

thread_local long long tl_nMemberNameComparisons = 0;

bool SameMemberName(const CJsonName& a, const CJsonName& b)
{
    tl_nMemberNameComparisons++;
    return a.GetLength() == b.GetLength() && a.c_str()[0] == b.c_str()[0] && memcmp(a.c_str(), b.c_str(), static_cast<size_t>(a.GetLength())) == 0;
}

uint32_t MemberNameHash(const CJsonName& name)
{
    return static_cast<uint32_t>(
        std::hash<std::string_view>{}(std::string_view(name.c_str(), static_cast<size_t>(name.GetLength()))));
}

// Below this many members a scan of the children is cheaper than an index.
constexpr int kMemberIndexFrom = 16;

// Adds a child whose reference the container takes over: an array appends, an object replaces the first member of
// the same name in its place or appends. The reference is dropped when the add fails.
bool AddOwned(__JSONVARIANT* hParent, __JSONVARIANT* hChild)
{
    if (TypeOf(hParent) == JT_OBJECT) {
        for (int i = 0; i < CountOf(hParent); i++) {
            __JSONVARIANT*& rMember = hParent->m_pChildren->aItems[i];
            if (SameMemberName(rMember->m_strName, hChild->m_strName)) {
                __JSONVARIANT* pOld = rMember;
                rMember = hChild;
                JsonApi::JsonVariantReleaseNoClear(pOld);
                return true;
            }
        }
    } else if (TypeOf(hParent) != JT_ARRAY) {
        JsonApi::JsonVariantReleaseNoClear(hChild);
        return false;
    }
    if (AppendOwned(hParent, hChild))
        return true;
    JsonApi::JsonVariantReleaseNoClear(hChild);
    return false;
}

} // namespace

namespace {

// Up to 32 bytes without a call: two overlapping pieces cover any length from 16 to 32, and so on down.
inline void CopyShort(char* lpDest, const char* lpSource, size_t nLength)
{
    if (nLength >= 16) {
        char a[16], b[16];
        memcpy(a, lpSource, 16);
        memcpy(b, lpSource + nLength - 16, 16);
        memcpy(lpDest, a, 16);
        memcpy(lpDest + nLength - 16, b, 16);
    } else if (nLength >= 8) {
        uint64_t a, b;
        memcpy(&a, lpSource, 8);
        memcpy(&b, lpSource + nLength - 8, 8);
        memcpy(lpDest, &a, 8);
        memcpy(lpDest + nLength - 8, &b, 8);
    } else if (nLength >= 4) {
        uint32_t a, b;
        memcpy(&a, lpSource, 4);
        memcpy(&b, lpSource + nLength - 4, 4);
        memcpy(lpDest, &a, 4);
        memcpy(lpDest + nLength - 4, &b, 4);
    } else {
        for (size_t i = 0; i < nLength; i++)
            lpDest[i] = lpSource[i];
    }
}

} // namespace

template <size_t N>
void CJsonTextN<N>::Assign(const char* lpch, size_t nLength)
{
    if (!lpch)
        nLength = 0;
    if (nLength <= kInlineMax) {
        char achCopy[kInlineMax + 1];
        CopyShort(achCopy, lpch, nLength); // the source may be this text's own heap block
        Free();
        CopyShort(m_achInline, achCopy, nLength);
        m_achInline[nLength] = 0;
        m_achInline[kTag] = static_cast<char>(nLength);
        return;
    }
    auto* pText = static_cast<char*>(nLength < 0xFFFFFFFFu ? malloc(nLength + 1) : nullptr);
    if (!pText) {
        Empty();
        return;
    }
    memcpy(pText, lpch, nLength);
    pText[nLength] = 0;
    Free();
    m_heap.pText = pText;
    m_heap.nLength = static_cast<uint32_t>(nLength);
    m_achInline[kTag] = kHeap;
}

template class CJsonTextN<16>;
template class CJsonTextN<24>;

__JSONVARIANT::__JSONVARIANT() : m_nRef(1), m_nFlags(JT_NULL), m_pHolder(nullptr), m_pChildren(nullptr) {}

namespace JsonInternal {

__JSONVARIANT* NewVariant(const char* lpchName, size_t nNameLength, enumJSONTYPE eType)
{
    __JSONVARIANT* v = ::NewVariant(nullptr, eType);
    if (v && nNameLength)
        v->m_strName.Assign(lpchName, nNameLength);
    return v;
}

void SetValue(__JSONVARIANT* hVariant, const char* lpchValue, size_t nLength)
{
    if (hVariant && !IsContainer(hVariant))
        hVariant->m_strValue.Assign(lpchValue, nLength);
}

void TrimChildren(__JSONVARIANT* hVariant)
{
    CJsonChildren* pChildren = hVariant ? hVariant->m_pChildren : nullptr;
    if (!pChildren || pChildren->nCapacity == kSlotChildren || pChildren->nCount == 0)
        return;
    int nTrimmed = pChildren->nCount <= kSlotChildren ? kSlotChildren : pChildren->nCount;
    if (nTrimmed == pChildren->nCapacity)
        return;
    if (CJsonChildren* pTrimmed = ResizeBlock(pChildren, nTrimmed))
        hVariant->m_pChildren = pTrimmed;
}

} // namespace JsonInternal

namespace JsonApi {

int JsonPoolInUse(int nKind)
{
    return nKind >= 0 && nKind <= 2 ? Pool().InUse(nKind) : 0;
}

long long JsonPoolSpareBytes()
{
    return Pool().SpareBytes();
}

long long JsonMemberNameComparisons()
{
    return tl_nMemberNameComparisons;
}

// The counts are changed in place here rather than through the runtime's interlocked calls: every variant of a
// document passes through both.
void JsonVariantAddRef(__JSONVARIANT* hVariant)
{
    if (hVariant)
        __atomic_add_fetch(&hVariant->m_nRef, 1, __ATOMIC_RELAXED);
}

int JsonVariantReleaseNoClear(__JSONVARIANT* hVariant)
{
    if (!hVariant)
        return 0;
    // The last reference needs no locked operation: no other thread holds one that could change the count.
    int nLeft = __atomic_load_n(&hVariant->m_nRef, __ATOMIC_ACQUIRE) == 1
                    ? 0
                    : __atomic_sub_fetch(&hVariant->m_nRef, 1, __ATOMIC_ACQ_REL);
    if (nLeft != 0)
        return nLeft;
    __JSONVARIANT* pOwner = hVariant->m_pHolder ? hVariant->m_pHolder->pOwner : nullptr;
    delete hVariant->m_pHolder;
    hVariant->m_pHolder = nullptr;
    JsonVariantClean(hVariant);
    DeleteVariant(hVariant);
    return pOwner ? JsonVariantReleaseNoClear(pOwner) : 0;
}

int JsonVariantRelease(__JSONVARIANT*& hVariant)
{
    int nLeft = JsonVariantReleaseNoClear(hVariant);
    hVariant = nullptr;
    return nLeft;
}

void JsonVariantInit(__JSONVARIANT* hVariant, const char* lpszName, enumJSONTYPE eType, enumJSONFLAG eFlag)
{
    if (!hVariant)
        return;
    hVariant->m_nFlags = static_cast<BYTE>(static_cast<unsigned>(eFlag) | static_cast<unsigned>(eType));
    if (lpszName)
        hVariant->m_strName = lpszName;
    // An object or array gets its block with its first child.
    hVariant->m_pChildren = nullptr;
}

void JsonVariantClean(__JSONVARIANT* hVariant)
{
    if (!hVariant)
        return;
    hVariant->m_strValue.Empty();
    if (CJsonChildren* pChildren = hVariant->m_pChildren) {
        // Taken off first, so that nothing released below sees a half-emptied container.
        hVariant->m_pChildren = nullptr;
        for (int i = 0; i < pChildren->nCount; i++) {
            if (i + 1 < pChildren->nCount)
                __builtin_prefetch(pChildren->aItems[i + 1], 1);
            JsonVariantReleaseNoClear(pChildren->aItems[i]);
        }
        FreeBlock(pChildren);
        Count(BlockKind(hVariant), -1);
    }
}

__JSONVARIANT* JsonVariantNew(__JSONVARIANT* hParent, const char* lpszName, enumJSONTYPE eType)
{
    __JSONVARIANT* v = NewVariant(lpszName, eType);
    if (v && hParent && !JsonVariantChildAdd(hParent, v))
        JsonVariantRelease(v);
    return v;
}

__JSONVARIANT* JsonVariantNewString(const char* lpszText)
{
    __JSONVARIANT* v = NewVariant(nullptr, JT_STRING);
    if (v)
        v->m_strValue = lpszText;
    return v;
}

__JSONVARIANT* JsonVariantNewStringN(const char* lpszText, int nLength)
{
    __JSONVARIANT* v = NewVariant(nullptr, JT_STRING);
    if (v && lpszText && nLength > 0)
        v->m_strValue.Assign(lpszText, strnlen(lpszText, static_cast<size_t>(nLength)));
    return v;
}

__JSONVARIANT* JsonVariantNewBoolean(bool bValue)
{
    __JSONVARIANT* v = NewVariant(nullptr, JT_BOOLEAN);
    if (v)
        v->m_strValue = bValue ? "true" : "false";
    return v;
}

static __JSONVARIANT* NewNumber(const char* lpszText)
{
    __JSONVARIANT* v = NewVariant(nullptr, JT_NUMBER);
    if (v)
        v->m_strValue = lpszText;
    return v;
}

__JSONVARIANT* JsonVariantNewInteger(int nValue)
{
    char szText[32];
    snprintf(szText, sizeof(szText), "%d", nValue);
    return NewNumber(szText);
}

__JSONVARIANT* JsonVariantNewUnsignedInteger(unsigned int nValue)
{
    char szText[32];
    snprintf(szText, sizeof(szText), "%u", nValue);
    return NewNumber(szText);
}

__JSONVARIANT* JsonVariantNewInteger64(long long nValue)
{
    char szText[32];
    snprintf(szText, sizeof(szText), "%lld", nValue);
    return NewNumber(szText);
}

__JSONVARIANT* JsonVariantNewUnsignedInteger64(unsigned long long nValue)
{
    char szText[32];
    snprintf(szText, sizeof(szText), "%llu", nValue);
    return NewNumber(szText);
}

__JSONVARIANT* JsonVariantNewFloat(double dValue, int nDecimals)
{
    char szFormat[32];
    snprintf(szFormat, sizeof(szFormat), "%%.%df", nDecimals < 0 ? 0 : (nDecimals > 40 ? 40 : nDecimals));
    char szText[512];
    snprintf(szText, sizeof(szText), szFormat, dValue);
    return NewNumber(szText);
}

__JSONVARIANT* JsonVariantNewPlaceHolder(__JSONVARIANT* hOwner, const char* lpszName, int nSlot, enumJSONTYPE eType)
{
    if (hOwner && !IsContainer(hOwner))
        return nullptr;
    auto* pHolder = new (std::nothrow) CJsonHolder{hOwner, nSlot};
    if (!pHolder)
        return nullptr;
    __JSONVARIANT* v = NewVariant(lpszName, eType, JF_PLACEHOLDER);
    if (!v) {
        delete pHolder;
        return nullptr;
    }
    v->m_pHolder = pHolder;
    JsonVariantAddRef(hOwner);
    return v;
}

enumJSONTYPE JsonVariantGetType(__JSONVARIANT* hVariant)
{
    return hVariant ? TypeOf(hVariant) : JT_NULL;
}

enumJSONFLAG JsonVariantGetFlag(__JSONVARIANT* hVariant)
{
    return hVariant ? static_cast<enumJSONFLAG>(hVariant->m_nFlags & 0xC0) : JF_NONE;
}

const char* JsonVariantGetName(__JSONVARIANT* hVariant)
{
    return hVariant ? static_cast<const char*>(hVariant->m_strName) : "";
}

void JsonVariantSetName(__JSONVARIANT* hVariant, const char* lpszName)
{
    if (hVariant)
        hVariant->m_strName = lpszName;
}

void JsonVariantSetValue(__JSONVARIANT* hVariant, const char* lpszValue)
{
    if (hVariant && !IsContainer(hVariant))
        hVariant->m_strValue = lpszValue;
}

void JsonVariantSetType(__JSONVARIANT* hVariant, enumJSONTYPE eType)
{
    if (!hVariant || TypeOf(hVariant) == eType)
        return;
    JsonVariantClean(hVariant);
    JsonVariantInit(hVariant, nullptr, eType, static_cast<enumJSONFLAG>(hVariant->m_nFlags & 0xC0));
}

int JsonVariantChildCount(__JSONVARIANT* hVariant)
{
    return hVariant && IsContainer(hVariant) ? CountOf(hVariant) : 0;
}

// Children are walked by position: the 1-based index of the next child.
POSITION JsonVariantChildHead(__JSONVARIANT* hVariant)
{
    if (!hVariant || !IsContainer(hVariant))
        return nullptr;
    return CountOf(hVariant) > 0 ? reinterpret_cast<POSITION>(static_cast<intptr_t>(1)) : nullptr;
}

__JSONVARIANT* JsonVariantChildNext(__JSONVARIANT* hVariant, POSITION& pos)
{
    __JSONVARIANT* pChild = nullptr;
    if (!hVariant || !pos || !IsContainer(hVariant)) {
        pos = nullptr;
    } else {
        intptr_t nIndex = reinterpret_cast<intptr_t>(pos);
        int nCount = CountOf(hVariant);
        if (nIndex >= 1 && nIndex <= nCount) {
            pChild = ChildAt(hVariant, static_cast<int>(nIndex - 1));
            pos = nIndex < nCount ? reinterpret_cast<POSITION>(nIndex + 1) : nullptr;
        } else {
            pos = nullptr;
        }
    }
    JsonVariantAddRef(pChild);
    return pChild;
}

bool JsonVariantChildAdd(__JSONVARIANT* hParent, __JSONVARIANT* hChild)
{
    if (!hParent || !hChild || !IsContainer(hParent))
        return false;
    JsonVariantAddRef(hChild);
    return AddOwned(hParent, hChild);
}

__JSONVARIANT* JsonVariantChildByName(__JSONVARIANT* hVariant, const char* lpszName, bool bCreate)
{
    if (!hVariant || !lpszName)
        return nullptr;
    if (TypeOf(hVariant) == JT_NULL)
        Become(hVariant, JT_OBJECT);
    if (!IsContainer(hVariant))
        return nullptr;
    for (int i = 0; i < CountOf(hVariant); i++) {
        __JSONVARIANT* pChild = ChildAt(hVariant, i);
        if (pChild && TextEquals(pChild->m_strName, lpszName)) {
            JsonVariantAddRef(pChild);
            return pChild;
        }
    }
    if (!bCreate)
        return nullptr;
    return JsonVariantNewPlaceHolder(hVariant, lpszName, TypeOf(hVariant) == JT_ARRAY ? CountOf(hVariant) : -1,
                                     JT_NULL);
}

__JSONVARIANT* JsonVariantChildByIndex(__JSONVARIANT* hVariant, int nIndex, bool bCreate)
{
    if (!hVariant)
        return nullptr;
    if (TypeOf(hVariant) == JT_NULL)
        Become(hVariant, JT_ARRAY);
    if (!IsContainer(hVariant))
        return nullptr;
    if (nIndex >= 0 && nIndex < CountOf(hVariant)) {
        __JSONVARIANT* pChild = ChildAt(hVariant, nIndex);
        JSON_VERIFY(pChild!=NULL);
        JsonVariantAddRef(pChild);
        return pChild;
    }
    // Only an array makes room for an index that is not there.
    return bCreate && TypeOf(hVariant) == JT_ARRAY ? JsonVariantNewPlaceHolder(hVariant, nullptr, nIndex, JT_NULL)
                                                   : nullptr;
}

bool JsonVariantChildSetByName(__JSONVARIANT* hVariant, const char* lpszName, __JSONVARIANT* hValue)
{
    __JSONVARIANT* pChild = JsonVariantChildByName(hVariant, lpszName, true);
    if (!pChild)
        return false;
    bool bOk = JsonVariantAssign(pChild, hValue);
    JsonVariantRelease(pChild);
    return bOk;
}

bool JsonVariantChildSetByIndexAtGrow(__JSONVARIANT* hVariant, int nIndex, __JSONVARIANT* hValue)
{
    __JSONVARIANT* pChild = JsonVariantChildByIndex(hVariant, nIndex, true);
    if (!pChild)
        return false;
    bool bOk = JsonVariantAssign(pChild, hValue);
    JsonVariantRelease(pChild);
    return bOk;
}

namespace {

// A deep copy of one child with its name; null when the pool gives none.
__JSONVARIANT* CopyChild(__JSONVARIANT* pSource)
{
    __JSONVARIANT* pCopy = NewVariant(pSource->m_strName, TypeOf(pSource));
    JSON_VERIFY(pCopy!=NULL);
    if (pCopy)
        JsonVariantContentCopy(pCopy, pSource, true);
    return pCopy;
}

} // namespace

void JsonVariantContentCopy(__JSONVARIANT* hTarget, __JSONVARIANT* hSource, bool bDeep)
{
    if (!hTarget || !hSource || hTarget == hSource || TypeOf(hTarget) != TypeOf(hSource))
        return;
    hTarget->m_strValue = hSource->m_strValue;
    if (!IsContainer(hTarget))
        return;
    // The target's old children go once the copy is made: the source may be one of them.
    CJsonChildren* pSetAside = hTarget->m_pChildren;
    hTarget->m_pChildren = nullptr;
    if (pSetAside)
        Count(BlockKind(hTarget), -1);
    int nCount = CountOf(hSource);
    if (nCount > 0 && Reserve(hTarget, nCount)) {
        CJsonMemberIndex members(hTarget);
        for (int i = 0; i < nCount; i++) {
            __JSONVARIANT* pChild = ChildAt(hSource, i);
            if (!bDeep) {
                JsonVariantAddRef(pChild);
                AppendOwned(hTarget, pChild);
            } else if (__JSONVARIANT* pCopy = CopyChild(pChild)) {
                members.Adopt(pCopy);
            }
        }
    }
    if (pSetAside) {
        for (int i = 0; i < pSetAside->nCount; i++)
            JsonVariantReleaseNoClear(pSetAside->aItems[i]);
        FreeBlock(pSetAside);
    }
}

__JSONVARIANT* JsonVariantDuplicate(__JSONVARIANT* hVariant)
{
    if (!hVariant)
        return nullptr;
    __JSONVARIANT* pCopy = NewVariant(nullptr, TypeOf(hVariant));
    if (pCopy)
        JsonVariantContentCopy(pCopy, hVariant, true);
    return pCopy;
}

bool JsonVariantAssign(__JSONVARIANT* hTarget, __JSONVARIANT* hSource)
{
    if (hTarget == hSource)
        return true;
    if (!hTarget)
        return false;
    bool bPlaceholder = hTarget->m_nFlags & JF_PLACEHOLDER;
    if (bPlaceholder) {
        __JSONVARIANT* pOwner = hTarget->m_pHolder ? hTarget->m_pHolder->pOwner : nullptr;
        if (!pOwner || !IsContainer(pOwner))
            return false;
    }
    enumJSONTYPE eSource = hSource ? TypeOf(hSource) : JT_NULL;
    if (TypeOf(hTarget) != eSource) {
        JsonVariantClean(hTarget);
        JsonVariantInit(hTarget, nullptr, eSource, static_cast<enumJSONFLAG>(hTarget->m_nFlags & 0xC0));
    }
    if (hSource)
        JsonVariantContentCopy(hTarget, hSource, true);
    if (!bPlaceholder)
        return true;

    // The chain of placeholders joins the tree, innermost first.
    std::vector<__JSONVARIANT*> ownersHeld;
    bool bOk = true;
    for (__JSONVARIANT* v = hTarget; v && bOk;) {
        __JSONVARIANT* pOwner = v->m_pHolder ? v->m_pHolder->pOwner : nullptr;
        int nSlot = v->m_pHolder ? v->m_pHolder->nSlot : -1;
        v->m_nFlags &= static_cast<BYTE>(~JF_PLACEHOLDER);
        delete v->m_pHolder;
        v->m_pHolder = nullptr;
        if (pOwner)
            ownersHeld.push_back(pOwner);
        if (!pOwner) {
            bOk = false;
        } else if (TypeOf(pOwner) == JT_ARRAY) {
            if (nSlot < 0) {
                bOk = false;
            } else {
                while (bOk && CountOf(pOwner) < nSlot) {
                    __JSONVARIANT* pNull = NewVariant(nullptr, JT_NULL);
                    bOk = pNull && AppendOwned(pOwner, pNull);
                    if (!bOk)
                        JsonVariantRelease(pNull);
                }
                if (bOk && nSlot < CountOf(pOwner)) {
                    __JSONVARIANT*& rSlot = pOwner->m_pChildren->aItems[nSlot];
                    __JSONVARIANT* pOld = rSlot;
                    JsonVariantAddRef(v);
                    rSlot = v;
                    JsonVariantReleaseNoClear(pOld);
                } else if (bOk) {
                    bOk = JsonVariantChildAdd(pOwner, v);
                }
            }
        } else if (TypeOf(pOwner) == JT_OBJECT) {
            bOk = JsonVariantChildAdd(pOwner, v);
        } else {
            bOk = false;
        }
        v = bOk && pOwner && (pOwner->m_nFlags & JF_PLACEHOLDER) ? pOwner : nullptr;
    }
    for (__JSONVARIANT* pOwner : ownersHeld)
        JsonVariantReleaseNoClear(pOwner);
    return bOk;
}

__JSONVARIANT* JsonVariantReferOrConvert(__JSONVARIANT* hVariant, enumJSONTYPE eType)
{
    if (!hVariant)
        return nullptr;
    if (eType == 0 || TypeOf(hVariant) == eType) {
        JsonVariantAddRef(hVariant);
        return hVariant;
    }
    if ((TypeOf(hVariant) == JT_OBJECT && eType == JT_ARRAY) || (TypeOf(hVariant) == JT_ARRAY && eType == JT_OBJECT)) {
        __JSONVARIANT* pOther = NewVariant(nullptr, eType);
        JSON_VERIFY(pOther!=NULL);
        if (pOther && Reserve(pOther, CountOf(hVariant))) {
            for (int i = 0; i < CountOf(hVariant); i++) {
                __JSONVARIANT* pChild = ChildAt(hVariant, i);
                JsonVariantAddRef(pChild);
                AppendOwned(pOther, pChild);
            }
        }
        return pOther;
    }
    if (TypeOf(hVariant) == JT_NULL)
        return NewVariant(nullptr, JT_NULL);
    return nullptr;
}

const char* JsonVariantGetStringValue(__JSONVARIANT* hVariant, bool bNullAsEmpty)
{
    if (!hVariant)
        return "";
    switch (TypeOf(hVariant)) {
    case JT_NULL:
        return bNullAsEmpty ? "" : "<null>";
    case JT_OBJECT:
    case JT_ARRAY: {
        TClibStr text;
        JsonParserApi::JsonToString(hVariant, true, text);
        hVariant->m_strValue = text;
        return hVariant->m_strValue;
    }
    default:
        return hVariant->m_strValue;
    }
}

namespace {

bool BooleanRule(const char* lpszText)
{
    if (*lpszText >= '0' && *lpszText <= '9')
        return atol(lpszText) != 0;
    return strcasecmp(lpszText, "true") == 0;
}

} // namespace

TClibStr JsonVariantGetTextValue(__JSONVARIANT* hVariant)
{
    if (!hVariant)
        return TClibStr();
    switch (TypeOf(hVariant)) {
    case JT_NULL:
        return TClibStr("null");
    case JT_OBJECT:
    case JT_ARRAY: {
        TClibStr text;
        JsonParserApi::JsonToString(hVariant, true, text);
        return text;
    }
    case JT_STRING: {
        std::vector<char> escaped(static_cast<size_t>(hVariant->m_strValue.GetLength()) * 6 + 1);
        int n = JsonEncode(hVariant->m_strValue, escaped.data(), static_cast<int>(escaped.size()));
        return TClibStr("\"") + TClibStr(escaped.data(), n > 0 ? n : 0) + "\"";
    }
    case JT_BOOLEAN:
        return TClibStr(BooleanRule(hVariant->m_strValue) ? "true" : "false");
    case JT_NUMBER:
        // The number as stored: its text is already JSON.
        return TClibStr(hVariant->m_strValue.c_str());
    default:
        return TClibStr();
    }
}

int JsonVariantGetIntegerValue(__JSONVARIANT* hVariant)
{
    return hVariant ? atoi(JsonVariantGetStringValue(hVariant, false)) : 0;
}

double JsonVariantGetFloatValue(__JSONVARIANT* hVariant)
{
    return hVariant ? atof(JsonVariantGetStringValue(hVariant, false)) : 0.0;
}

bool JsonVariantGetBooleanValue(__JSONVARIANT* hVariant)
{
    if (!hVariant || TypeOf(hVariant) == JT_NULL || TypeOf(hVariant) == JT_OBJECT || TypeOf(hVariant) == JT_ARRAY)
        return false;
    return BooleanRule(hVariant->m_strValue);
}

} // namespace JsonApi


namespace JsonInternal {

void* TakeScratch(size_t& rnBytes)
{
    return Pool().Alive() ? Pool().TakeScratch(rnBytes) : nullptr;
}

void GiveScratch(void* lp, size_t nBytes)
{
    if (lp)
        Pool().GiveScratch(lp, nBytes);
}

} // namespace JsonInternal

bool CJsonScratch::Reserve(size_t nBytes)
{
    if (m_lp && nBytes <= m_nBytes)
        return true;
    Free();
    if (nBytes >= kScratchFromPool) {
        m_lp = JsonInternal::TakeScratch(nBytes);
        m_bPool = true;
    } else {
        m_lp = malloc(nBytes ? nBytes : 1);
        m_bPool = false;
    }
    m_nBytes = m_lp ? nBytes : 0;
    return m_lp != nullptr;
}

void CJsonScratch::Free()
{
    if (m_bPool)
        JsonInternal::GiveScratch(m_lp, m_nBytes);
    else
        free(m_lp);
    m_lp = nullptr;
    m_nBytes = 0;
    m_bPool = false;
}

void CJsonScratch::Swap(CJsonScratch& other)
{
    std::swap(m_lp, other.m_lp);
    std::swap(m_nBytes, other.m_nBytes);
    std::swap(m_bPool, other.m_bPool);
}

CJsonMemberIndex::CJsonMemberIndex(__JSONVARIANT* hObject)
    : m_hObject(hObject), m_bObject(hObject && TypeOf(hObject) == JT_OBJECT)
{
}

CJsonMemberIndex::~CJsonMemberIndex()
{
    Flush();
}

bool CJsonMemberIndex::Add(__JSONVARIANT* hChild)
{
    if (!m_bObject || !hChild)
        return JsonApi::JsonVariantChildAdd(m_hObject, hChild);
    JsonApi::JsonVariantAddRef(hChild);
    return Adopt(hChild);
}

bool CJsonMemberIndex::Adopt(__JSONVARIANT* hChild)
{
    if (!hChild)
        return false;
    if (!m_hObject || !IsContainer(m_hObject)) {
        JsonApi::JsonVariantReleaseNoClear(hChild);
        return false;
    }
    if (!m_bObject)
        return AddOwned(m_hObject, hChild);
    // Without room for an index the scan finds the member a name replaces, as for a small object.
    if (m_nSlots == 0 && (CountOf(m_hObject) < kMemberIndexFrom || !Build()))
        return AddOwned(m_hObject, hChild);
    if (!AppendOwned(m_hObject, hChild)) {
        JsonApi::JsonVariantReleaseNoClear(hChild);
        return false;
    }
    // A wide object's index is far larger than the processor's caches: the slot is fetched now and looked at once
    // a few more members have come, rather than waited for member by member.
    const uint32_t nHash = MemberNameHash(hChild->m_strName);
    __builtin_prefetch(&Slots()[nHash & (m_nSlots - 1)], 1);
    m_anPendingHash[m_nPending++] = nHash;
    if (m_nPending == kPendingMax)
        Flush();
    return true;
}

void CJsonMemberIndex::Flush()
{
    if (m_nPending == 0)
        return;
    CJsonChildren* pChildren = m_hObject->m_pChildren;
    const int nFirst = pChildren->nCount - m_nPending;
    int nPlaced = nFirst; // pending children move down over those that replaced an earlier member
    for (int k = 0; k < m_nPending; k++) {
        __JSONVARIANT* hChild = pChildren->aItems[nFirst + k];
        int nEarlier = -1;
        Entry* pFree = nullptr;
        if (m_nSlots > 0) {
            Entry& entry = Find(m_anPendingHash[k], hChild->m_strName);
            if (entry.nIndex >= 0)
                nEarlier = entry.nIndex;
            else
                pFree = &entry;
        } else {
            // The index is gone for want of memory: the scan, as for a small object.
            for (int i = 0; i < nPlaced && nEarlier < 0; i++) {
                if (SameMemberName(pChildren->aItems[i]->m_strName, hChild->m_strName))
                    nEarlier = i;
            }
        }
        if (nEarlier >= 0) {
            __JSONVARIANT* pOld = pChildren->aItems[nEarlier];
            pChildren->aItems[nEarlier] = hChild;
            JsonApi::JsonVariantReleaseNoClear(pOld);
            continue;
        }
        pChildren->aItems[nPlaced] = hChild;
        if (pFree) {
            *pFree = {m_anPendingHash[k], nPlaced};
            if (++m_nUsed * 2 > static_cast<int>(m_nSlots) && !Grow()) {
                // A table more than half full stays correct but slows down: without room for a larger one, none.
                m_table.Free();
                m_nSlots = 0;
            }
        }
        nPlaced++;
    }
    pChildren->nCount = nPlaced;
    m_nPending = 0;
}

bool CJsonMemberIndex::Build()
{
    size_t nSize = 64;
    while (nSize < static_cast<size_t>(CountOf(m_hObject)) * 4)
        nSize *= 2;
    if (!m_table.Reserve(nSize * sizeof(Entry)))
        return false;
    m_nSlots = nSize;
    std::fill_n(Slots(), nSize, Entry{0, -1});
    m_nUsed = 0;
    // The first member of a name is the one a later member replaces, as in the scan.
    for (int i = 0; i < CountOf(m_hObject); i++) {
        const CJsonName& name = ChildAt(m_hObject, i)->m_strName;
        uint32_t nHash = MemberNameHash(name);
        Entry& entry = Find(nHash, name);
        if (entry.nIndex < 0) {
            entry = {nHash, i};
            m_nUsed++;
        }
    }
    return true;
}

bool CJsonMemberIndex::Grow()
{
    CJsonScratch larger;
    const size_t nSize = m_nSlots * 2;
    if (!larger.Reserve(nSize * sizeof(Entry)))
        return false;
    auto* aNew = static_cast<Entry*>(larger.Data());
    std::fill_n(aNew, nSize, Entry{0, -1});
    const size_t nMask = nSize - 1;
    const Entry* aOld = Slots();
    for (size_t k = 0; k < m_nSlots; k++) {
        const Entry& entry = aOld[k];
        if (entry.nIndex < 0)
            continue;
        size_t i = entry.nHash & nMask;
        while (aNew[i].nIndex >= 0)
            i = (i + 1) & nMask;
        aNew[i] = entry;
    }
    m_table.Swap(larger);
    m_nSlots = nSize;
    return true;
}

CJsonMemberIndex::Entry& CJsonMemberIndex::Find(uint32_t nHash, const CJsonName& name)
{
    Entry* aSlots = Slots();
    const size_t nMask = m_nSlots - 1;
    for (size_t i = nHash & nMask;; i = (i + 1) & nMask) {
        Entry& entry = aSlots[i];
        if (entry.nIndex < 0 ||
            (entry.nHash == nHash && SameMemberName(ChildAt(m_hObject, entry.nIndex)->m_strName, name)))
            return entry;
    }
}
