// The variant pool's memory: a large document, once dropped, leaves the heap as it found it and its variants' pages
// no longer resident, whichever thread drops it, and what is still referenced stays whole.

#include "JsonTestBase.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QH_HEAP_FROM_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QH_HEAP_FROM_SANITIZER 1
#endif

#ifdef QH_HEAP_FROM_SANITIZER
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

using namespace JsonApi;

namespace {

// Bytes of the heap in use now: the sanitizer's allocator where one replaces the C library's.
size_t HeapInUse()
{
#ifdef QH_HEAP_FROM_SANITIZER
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// Records of a handful of variants each, about nBytes of them.
const std::string& RecordsDocument(size_t nBytes)
{
    static std::map<size_t, std::string> made;
    std::string& s = made[nBytes];
    if (s.empty()) {
        s = "{\"records\": [";
        for (int i = 0; s.size() < nBytes; i++) {
            const std::string n = std::to_string(i);
            if (i > 0)
                s += ",";
            s += "{\"id\": " + n + ", \"code\": \"60" + n + "\", \"open\": true, \"note\": null, \"levels\": [1.5, " +
                 n + "]}";
        }
        s += "]}";
    }
    return s;
}

// About 4 MB: some 300,000 variants, far more than the pool keeps spare.
const std::string& LargeDocument()
{
    return RecordsDocument(4 * 1024 * 1024);
}

constexpr size_t kMegabyte = 1024 * 1024;
constexpr long long kKeptBytes = 4 * 1024 * 1024; // the free blocks the pool keeps for good

// Minor page faults of this thread so far: fresh pages it touched.
long ThreadFaults()
{
    struct rusage usage = {};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// The pages the variants of a tree lie on, each once.
void CollectPages(__JSONVARIANT* v, std::vector<uintptr_t>& pages)
{
    static const uintptr_t nPage = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    pages.push_back(reinterpret_cast<uintptr_t>(v) & ~(nPage - 1));
    POSITION pos = JsonVariantChildHead(v);
    while (pos) {
        __JSONVARIANT* child = JsonVariantChildNext(v, pos);
        CollectPages(child, pages);
        JsonVariantRelease(child);
    }
}

std::vector<uintptr_t> PagesOf(__JSONVARIANT* v)
{
    std::vector<uintptr_t> pages;
    CollectPages(v, pages);
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    pages.shrink_to_fit(); // not to be counted as the document's heap
    return pages;
}

// Bytes of those pages the process holds in memory now; a page no longer mapped holds none.
size_t ResidentBytes(const std::vector<uintptr_t>& pages)
{
    const size_t nPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t nResident = 0;
    for (uintptr_t page : pages) {
        unsigned char state = 0;
        if (mincore(reinterpret_cast<void*>(page), nPage, &state) == 0 && (state & 1))
            nResident += nPage;
    }
    return nResident;
}

} // namespace

class JsonPool : public JsonTest {};

TEST_F(JsonPool, DroppedDocumentGivesItsMemoryBack)
{
    const std::string& text = LargeDocument();
    struct Case {
        const char* what;
        bool bDropElsewhere; // dropped by another thread, which then ends
        bool bKeepRecord;    // one record stays referenced while the document goes
    };
    const Case cases[] = {
        {"dropped where it was loaded", false, false},
        {"dropped by another thread", true, false},
        {"dropped while one record is kept", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // What the process holds for the document: the heap it took, and the pages its variants lie on that are
        // in memory (the pool maps its blocks itself).
        const size_t before = HeapInUse();
        __JSONVARIANT* doc = JsonVariantFromBuffer(text.c_str(), 936, 936);
        ASSERT_NE(doc, nullptr);
        const std::vector<uintptr_t> pages = PagesOf(doc);
        auto held = [&] {
            const size_t heap = HeapInUse();
            return before + (heap > before ? heap - before : 0) + ResidentBytes(pages);
        };
        const size_t loaded = held();
        ASSERT_GT(loaded, before + 16 * kMegabyte) << "the document is large enough to show what stays";

        __JSONVARIANT* records = JsonVariantChildByName(doc, "records", false);
        ASSERT_NE(records, nullptr);
        __JSONVARIANT* kept = c.bKeepRecord ? JsonVariantChildByIndex(records, 12345, false) : nullptr;
        JsonVariantRelease(records);
        if (c.bDropElsewhere)
            std::thread([doc]() mutable { JsonVariantRelease(doc); }).join();
        else
            JsonVariantRelease(doc);

        // The pool gives free blocks and the reader's scratch room back to the system once they have stayed
        // unused a moment.
        size_t after = held();
        for (int i = 0; i < 500 && (after >= before + 6 * kMegabyte || JsonPoolSpareBytes() > kKeptBytes); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            after = held();
        }
        EXPECT_LT(after, before + 6 * kMegabyte) // the few blocks kept for the next document, and no more
            << "held after the drop: " << (after - before) / kMegabyte << " MiB (of it resident variants' pages "
            << ResidentBytes(pages) / kMegabyte << " MiB) of "
            << (loaded - before) / kMegabyte << " MiB loaded";
        EXPECT_LE(JsonPoolSpareBytes(), kKeptBytes) << "the pool's spare room, scratch included";
        if (kept) {
            EXPECT_EQ(Compact(kept),
                      "{\"id\": 12345,\"code\": \"6012345\",\"open\": true,\"note\": null,\"levels\": [1.5,12345]}");
            JsonVariantRelease(kept);
        }
    }

    // The pool still serves after giving its blocks back.
    __JSONVARIANT* again = JsonVariantFromBuffer(text.c_str(), 936, 936);
    ASSERT_NE(again, nullptr);
    __JSONVARIANT* records = JsonVariantChildByName(again, "records", false);
    EXPECT_GT(JsonVariantChildCount(records), 30000);
    __JSONVARIANT* record = JsonVariantChildByIndex(records, 23456, false);
    EXPECT_EQ(Compact(record),
              "{\"id\": 23456,\"code\": \"6023456\",\"open\": true,\"note\": null,\"levels\": [1.5,23456]}");
    JsonVariantRelease(record);
    JsonVariantRelease(records);
    JsonVariantRelease(again);
}

TEST_F(JsonPool, RepeatedLoadsFindTheirMemoryInPlace)
{
    // A wide object loaded and dropped again and again, straight away or after a pause longer than the pool waits
    // before it gives free memory back: once loads follow each other, a load finds its variants, its copy of the
    // text and its name index where the last one left them, rather than faulting all of them in anew.
#ifdef QH_HEAP_FROM_SANITIZER
    GTEST_SKIP() << "the sanitizer's allocator holds freed blocks back, so that the object's children take fresh "
                    "pages at every load, and its loads run too slowly to follow each other";
#endif
    constexpr int kMembers = 200000;
    std::string text = "{";
    for (int i = 0; i < kMembers; i++)
        text += (i ? ", \"member" : "\"member") + std::to_string(i) + "\": " + std::to_string(i);
    text += "}";
    // The variants alone fill this many pages; the text and the index as many again.
    const long nVariantPages = kMembers * 64L / sysconf(_SC_PAGESIZE);

    const struct {
        const char* what;
        int nPauseMs;
    } cases[] = {{"one after the other", 0}, {"250 ms apart", 250}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        long nMost = 0;
        for (int nLoad = 0; nLoad < 5; nLoad++) {
            const long nBefore = ThreadFaults();
            __JSONVARIANT* doc = JsonVariantFromBuffer(text.c_str(), 936, 936);
            ASSERT_NE(doc, nullptr);
            ASSERT_EQ(JsonVariantChildCount(doc), kMembers);
            JsonVariantRelease(doc);
            if (nLoad >= 2) // the first loads map what the next ones reuse
                nMost = std::max(nMost, ThreadFaults() - nBefore);
            std::this_thread::sleep_for(std::chrono::milliseconds(c.nPauseMs));
        }
        EXPECT_LT(nMost, nVariantPages / 2) << "fresh pages of a load, at most, of " << nVariantPages
                                             << " pages of variants";
    }
}

TEST_F(JsonPool, LargeScratchGoesBackWhileSmallLoadsGoOn)
{
    // A large document loaded and dropped, then small documents loaded one after another: the room the large one's
    // copy of its text took (16 MiB, of which 9 MiB touched) goes back to the system, however long the small loads
    // go on; the small loads keep no more than their own room.
    const std::string large = "[\"" + std::string(9 * kMegabyte, 'x') + "\"]";
    const std::string small = "[\"" + std::string(100 * 1024, 'y') + "\"]";
    auto load = [](const std::string& text) {
        __JSONVARIANT* doc = JsonVariantFromBuffer(text.c_str(), 936, 936);
        EXPECT_EQ(JsonVariantChildCount(doc), 1);
        JsonVariantRelease(doc);
    };
    // Loads that follow each other closely: the pool keeps the room of each for the next.
    load(large);
    load(large);
    load(small);
    long long nSpare = JsonPoolSpareBytes();
    for (int i = 0; i < 100 && nSpare >= kKeptBytes + 8 * static_cast<long long>(kMegabyte); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        load(small);
        nSpare = JsonPoolSpareBytes();
    }
    EXPECT_LT(nSpare, kKeptBytes + 8 * static_cast<long long>(kMegabyte))
        << "the pool's spare room, while small loads follow each other";
}

TEST_F(JsonPool, BlocksGoBackWhileOtherThreadsLoad)
{
    // Threads load and drop documents by turns, some pausing while others load: free blocks go back to the system
    // meanwhile and are taken again, and every document reads back whole.
    const std::string& text = RecordsDocument(512 * 1024);
    __JSONVARIANT* first = JsonVariantFromBuffer(text.c_str(), 936, 936);
    ASSERT_NE(first, nullptr);
    const std::string expected = Compact(first);
    JsonVariantRelease(first);

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&text, &expected, t] {
            for (int round = 0; round < 4; round++) {
                __JSONVARIANT* doc = JsonVariantFromBuffer(text.c_str(), 936, 936);
                EXPECT_EQ(Compact(doc), expected) << "thread " << t << ", round " << round;
                JsonVariantRelease(doc);
                if ((t + round) % 2 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
}
