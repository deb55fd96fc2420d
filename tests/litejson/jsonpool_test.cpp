// The variant pool's memory: a large document, once dropped, leaves the heap as it found it, whichever thread drops
// it, and what is still referenced stays whole.

#include "JsonTestBase.h"

#include <cstddef>
#include <string>
#include <thread>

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

// About 4 MB of records, each a handful of variants: some 300,000 variants, far more than the pool keeps spare.
const std::string& LargeDocument()
{
    static const std::string text = [] {
        std::string s = "{\"records\": [";
        for (int i = 0; s.size() < 4 * 1024 * 1024; i++) {
            const std::string n = std::to_string(i);
            if (i > 0)
                s += ",";
            s += "{\"id\": " + n + ", \"code\": \"60" + n + "\", \"open\": true, \"note\": null, \"levels\": [1.5, " +
                 n + "]}";
        }
        return s + "]}";
    }();
    return text;
}

constexpr size_t kMegabyte = 1024 * 1024;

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
        const size_t before = HeapInUse();
        __JSONVARIANT* doc = JsonVariantFromBuffer(text.c_str(), 936, 936);
        ASSERT_NE(doc, nullptr);
        const size_t loaded = HeapInUse();
        ASSERT_GT(loaded, before + 16 * kMegabyte) << "the document is large enough to show what stays";

        __JSONVARIANT* records = JsonVariantChildByName(doc, "records", false);
        ASSERT_NE(records, nullptr);
        __JSONVARIANT* kept = c.bKeepRecord ? JsonVariantChildByIndex(records, 12345, false) : nullptr;
        JsonVariantRelease(records);
        if (c.bDropElsewhere)
            std::thread([doc]() mutable { JsonVariantRelease(doc); }).join();
        else
            JsonVariantRelease(doc);

        const size_t after = HeapInUse();
        EXPECT_LT(after, before + 6 * kMegabyte) // the few blocks kept for the next document, and no more
            << "held after the drop: " << (after - before) / kMegabyte << " MiB of "
            << (loaded - before) / kMegabyte << " MiB loaded";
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
    JsonVariantRelease(records);
    JsonVariantRelease(again);
}
