/*
 * Exercises the string class, the pooled allocator under it, and the conversion, file and dump
 * helpers around it. Many checks look at the buffer record behind a string: Refs and Capacity read
 * its reference count and allocated length, and equal c_str() pointers show that two strings share
 * a buffer. A count of -1 marks the static empty buffer and locked buffers, while a positive count
 * is the number of holders. Tests that write to a string therefore also check that its former
 * sharers kept their text.
 */
#include "rorezavo/collection/clibstr.h"

#include "rorezavo/clibdebug.h"
#include "rorezavo/codepage.h"
#include "rorezavo/DebugCapture.h"
#include "rorezavo/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Bytes(const TClibStr& s)
{
    // Passing the length keeps zero bytes inside the text, which a comparison of C strings would
    // cut off.
    return std::string(s.c_str(), static_cast<size_t>(s.GetLength()));
}

int Refs(const TClibStr& s)
{
    return s.GetData()->nRefs;
}

int Capacity(const TClibStr& s)
{
    return s.GetData()->nAllocLength;
}

} // namespace

TEST(FixedAlloc, HandsOutInAddressOrderAndReusesTheLastFreed)
{
    TClibFixedAlloc alloc(32, 4);
    std::vector<char*> elements;
    for (int i = 0; i < 4; ++i)
        elements.push_back(static_cast<char*>(alloc.Alloc()));
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(elements[i] - elements[i - 1], 32);
    char* fifth = static_cast<char*>(alloc.Alloc()); // a second block
    EXPECT_NE(fifth, nullptr);
    // Freed elements come back last in, first out: 2 was freed after 1, so it is handed out first.
    // The null passed in between must not enter that order.
    alloc.Free(elements[1]);
    alloc.Free(elements[2]);
    alloc.Free(nullptr);
    EXPECT_EQ(alloc.Alloc(), elements[2]);
    EXPECT_EQ(alloc.Alloc(), elements[1]);
    // FreeAll ends the life of the elements handed out before, but the allocator itself can go on
    // allocating.
    alloc.FreeAll();
    EXPECT_NE(alloc.Alloc(), nullptr);
}

TEST(ClibStr, BufferClassesFollowTheRequestedLength)
{
    // Lengths up to 512 are rounded up to 64, 128, 256 or 512, so 65 gets 128. Beyond 512 the
    // capacity is exactly the length asked for, as with 513.
    const struct {
        int length;
        int capacity;
    } cases[] = {{1, 64}, {64, 64}, {65, 128}, {128, 128}, {129, 256}, {256, 256}, {257, 512}, {512, 512}, {513, 513},
                 {4000, 4000}};
    for (const auto& c : cases) {
        TClibStr s;
        s.AllocBuffer(c.length);
        EXPECT_EQ(Capacity(s), c.capacity) << c.length;
        EXPECT_EQ(s.GetLength(), c.length);
        EXPECT_EQ(Refs(s), 1);
        // The terminator has room beyond the capacity: a length of 64 in a buffer of capacity 64
        // still ends with a zero at index 64.
        EXPECT_EQ(s[c.length], '\0');
        // A pooled buffer goes back to its pool and is the next one that pool hands out.
        TClibFixedAlloc* pool = clibStringPool(c.capacity);
        // The address has to be taken before Release, after which the string no longer refers to
        // this buffer. It is only compared, never read through.
        TClibStrData* data = s.GetData();
        s.Release();
        if (pool) {
            void* next = pool->Alloc();
            EXPECT_EQ(next, data) << c.length;
            // Handing the buffer back leaves the pool as the test found it.
            pool->Free(next);
        }
    }
    TClibStr empty;
    empty.AllocBuffer(0);
    EXPECT_EQ(empty.GetData(), s_clibDataNil);

    // Set asks for one byte more than it copies.
    TClibStr set;
    set.Set(std::string(64, 'x').data(), 64);
    // So 64 characters ask for 65 and land in the 128 class, while AllocBuffer(64) above stayed in
    // the 64 class.
    EXPECT_EQ(Capacity(set), 128);
    EXPECT_EQ(set.GetLength(), 64);
}

TEST(ClibStr, EmptyStringsShareTheStaticBuffer)
{
    TClibStr fresh;
    EXPECT_EQ(fresh.GetData(), s_clibDataNil);
    EXPECT_EQ(fresh.c_str(), clibGetEmptyString().c_str());
    EXPECT_EQ(s_clibDataNil->nRefs, -1);
    {
        // Both strings die at the end of this scope, so the count checked afterwards has been
        // through copying, assignment and destruction. It must still be -1.
        TClibStr copy(fresh);
        TClibStr assigned;
        assigned = fresh;
        EXPECT_EQ(copy.GetData(), s_clibDataNil);
        EXPECT_EQ(assigned.GetData(), s_clibDataNil);
    }
    EXPECT_EQ(s_clibDataNil->nRefs, -1);

    TClibStr text("abc");
    text.Empty();
    EXPECT_EQ(text.GetData(), s_clibDataNil);
    // The cast picks the narrow constructor, since a bare nullptr would fit the WCHAR one as well.
    EXPECT_TRUE(TClibStr(static_cast<const char*>(nullptr)).IsEmpty());
    EXPECT_TRUE(TClibStr("abc", 0).IsEmpty());
    EXPECT_TRUE(TClibStr('x', 0).IsEmpty());
    EXPECT_EQ(Bytes(TClibStr('x', 3)), "xxx");
    EXPECT_EQ(Bytes(TClibStr("a\0b", 3)), std::string("a\0b", 3));
}

TEST(ClibStr, CopiesShareUntilOneWrites)
{
    TClibStr a("0123456789");
    TClibStr b(a);
    EXPECT_EQ(a.c_str(), b.c_str());
    EXPECT_EQ(Refs(a), 2);

    // A write to a shared text first moves the writer to its own buffer. Both counts then read 1,
    // and a keeps its digits.
    b.SetAt(0, 'X');
    EXPECT_NE(a.c_str(), b.c_str());
    EXPECT_EQ(Capacity(b), 64);
    EXPECT_EQ(Refs(a), 1);
    EXPECT_EQ(Refs(b), 1);
    EXPECT_EQ(Bytes(a), "0123456789");
    EXPECT_EQ(Bytes(b), "X123456789");

    // An out-of-range SetAt is reported and changes nothing.
    DebugCapture capture;
    // The text has 10 characters, so index 10, where the terminator sits, is already out of range.
    b.SetAt(10, 'Y');
    EXPECT_EQ(Bytes(b), "X123456789");
    EXPECT_EQ(capture.lines().size(), 1u);

    // Assigning an empty text keeps a private buffer, but leaves a shared one.
    const char* own = b.c_str();
    b = "";
    EXPECT_EQ(b.c_str(), own);
    EXPECT_EQ(b.GetLength(), 0);
    TClibStr c(a);
    // Clearing c in place would clear a as well, so c lets go of the shared buffer, and the count
    // of a falls back to 1.
    c = "";
    EXPECT_EQ(c.GetData(), s_clibDataNil);
    EXPECT_EQ(Refs(a), 1);

    // Assignment between strings shares too.
    c = a;
    EXPECT_EQ(c.c_str(), a.c_str());
    EXPECT_EQ(Refs(a), 2);
    const TClibStr& self = c; // through a reference, so that the compiler lets the self-assignment be
    c = self;
    EXPECT_EQ(Refs(a), 2);
}

TEST(ClibStr, AppendsStayInPlaceWithinTheClass)
{
    TClibStr s("a");
    const char* before = s.c_str();
    s += 'b';
    EXPECT_EQ(s.c_str(), before);
    EXPECT_EQ(Bytes(s), "ab");

    TClibStr other("x");
    other += std::string(600, 'y').c_str();
    // 1 + 600 = 601 characters exceed the largest class, so the buffer is exactly that long, and
    // one more character already needs a new one.
    EXPECT_EQ(Capacity(other), 601);
    other += "z";
    EXPECT_EQ(Capacity(other), 602); // no reserve beyond the pool classes

    TClibStr self("abc");
    self += self;
    EXPECT_EQ(Bytes(self), "abcabc");
    TClibStr shared(self);
    // Source and target are the same string and also share their buffer with self. The append has
    // to read the old text while it builds the new one and must leave self at "abcabc".
    shared += shared;
    EXPECT_EQ(Bytes(shared), "abcabcabcabc");
    EXPECT_EQ(Bytes(self), "abcabc");
    // The three characters from offset 1, "bca", lie in the buffer being extended, so they must
    // still be readable if that buffer is replaced.
    self.ConcatInPlace(3, self.c_str() + 1); // a part of its own text
    EXPECT_EQ(Bytes(self), "abcabcbca");

    EXPECT_EQ(Bytes(TClibStr("ab") + TClibStr("cd")), "abcd");
    EXPECT_EQ(Bytes(TClibStr("ab") + "cd"), "abcd");
    EXPECT_EQ(Bytes("ab" + TClibStr("cd")), "abcd");
    EXPECT_EQ(Bytes(TClibStr("ab") + 'c'), "abc");
    EXPECT_EQ(Bytes('a' + TClibStr("bc")), "abc");
    EXPECT_EQ(Bytes(TClibStr("ab") + static_cast<const char*>(nullptr)), "ab");
    // The sum is sized once for both parts: 300 + 300 = 600 lies above the pool classes, so the
    // capacity is exact.
    EXPECT_EQ(Capacity(TClibStr(std::string(300, 'a').c_str()) + TClibStr(std::string(300, 'b').c_str())), 600);
}

TEST(ClibStr, Formatting)
{
    EXPECT_EQ(Bytes(TClibStr(STRPLACEHOLDER, 3.14159, 2)), "3.14");
    // A precision of 0 does not mean no decimals: the usual six of %f appear.
    EXPECT_EQ(Bytes(TClibStr(STRPLACEHOLDER, 3.14159, 0)), "3.141590");
    EXPECT_EQ(Bytes(TClibStr(STRPLACEHOLDER, -5)), "-5");
    EXPECT_EQ(Bytes(TClibStr(STRPLACEHOLDER, "%s-%03d", "x", 7)), "x-007");

    TClibStr s("abc");
    // The arguments point into the string's own buffer, so the result must be complete before the
    // old text is overwritten or released.
    s.Format("[%s|%s]", s.c_str(), s.c_str());
    EXPECT_EQ(Bytes(s), "[abc|abc]");
    TClibStr shared(s);
    shared.Format("%s!", shared.c_str());
    EXPECT_EQ(Bytes(shared), "[abc|abc]!");
    EXPECT_EQ(Bytes(s), "[abc|abc]");
    s.Format("%s", std::string(700, 'q').c_str());
    EXPECT_EQ(s.GetLength(), 700);
}

TEST(ClibStr, LockedBuffersAreNeverShared)
{
    TClibStr s("hello world");
    char* locked = s.LockBuffer();
    EXPECT_EQ(Refs(s), -1);

    // A locked buffer belongs to one string alone, so copying or assigning from it duplicates the
    // text instead of raising a count.
    TClibStr copy(s);
    EXPECT_NE(copy.c_str(), s.c_str());
    EXPECT_EQ(Bytes(copy), "hello world");
    copy.SetAt(0, 'J');
    EXPECT_EQ(Bytes(s), "hello world");

    TClibStr assigned;
    assigned = s;
    EXPECT_NE(assigned.c_str(), s.c_str());

    // The new text fits, so it is written into the locked buffer, and the pointer from LockBuffer
    // stays valid. Empty below keeps the buffer too, whereas an unlocked string would go back to
    // the static one.
    s = "bye";
    EXPECT_EQ(s.c_str(), locked);
    EXPECT_EQ(Refs(s), -1);
    EXPECT_EQ(Bytes(s), "bye");

    s.Empty();
    EXPECT_EQ(s.c_str(), locked);
    EXPECT_EQ(s.GetLength(), 0);

    // Too small for the new text: the string goes on, unlocked, in a new buffer.
    s = std::string(100, 'z').c_str();
    EXPECT_EQ(Refs(s), 1);
    EXPECT_EQ(Capacity(s), 128);

    TClibStr t("x");
    t.LockBuffer();
    // Unlocking sets the count back to 1, after which copies share the buffer again.
    t.UnlockBuffer();
    EXPECT_EQ(Refs(t), 1);
    TClibStr u(t);
    EXPECT_EQ(u.c_str(), t.c_str());
}

TEST(ClibStr, BufferAccess)
{
    TClibStr s("abc");
    TClibStr shared(s);
    // GetBuffer separates the string from its sharers before handing out a writable pointer, so
    // the strcpy does not reach shared.
    char* p = s.GetBuffer(10);
    EXPECT_NE(p, shared.c_str());
    strcpy(p, "wxyz");
    s.ReleaseBuffer();
    EXPECT_EQ(Bytes(s), "wxyz");
    EXPECT_EQ(Bytes(shared), "abc");
    s.GetBuffer(0)[1] = '\0';
    // Without an argument ReleaseBuffer measures the text up to its first zero. Given 3, it takes
    // that length as it is and keeps the zero in the middle.
    s.ReleaseBuffer(3);
    EXPECT_EQ(Bytes(s), std::string("w\0y", 3));

    TClibStr big;
    strcpy(big.GetBufferSetLength(1000), "short");
    // The length is 1000 at once, whatever the buffer holds. ReleaseBuffer(-1) measures it again
    // as 5 but keeps the capacity, and only FreeExtra moves the text to a 64 buffer.
    EXPECT_EQ(big.GetLength(), 1000);
    big.ReleaseBuffer(-1);
    EXPECT_EQ(big.GetLength(), 5);
    EXPECT_EQ(Capacity(big), 1000);
    big.FreeExtra();
    EXPECT_EQ(Capacity(big), 64);
    EXPECT_EQ(Bytes(big), "short");

    TClibStr empty;
    // With nothing requested, an empty string hands out the static buffer that other empty strings
    // use too, so nothing may be written through this pointer.
    EXPECT_EQ(empty.GetBuffer(0), clibGetEmptyString().c_str());
    empty.ReleaseBuffer();
    EXPECT_EQ(empty.GetData(), s_clibDataNil);

    TClibStr kept("abcdef");
    const char* own = kept.c_str();
    // Ten characters fit the unshared buffer of capacity 64, so it stays. A hundred do not, and
    // the string moves.
    kept.AllocBeforeWrite(10);
    EXPECT_EQ(kept.c_str(), own);
    kept.AllocBeforeWrite(100);
    EXPECT_NE(kept.c_str(), own);
}

TEST(ClibStr, UTF16Conversions)
{
    EXPECT_EQ(Bytes(TClibStr(u"\u4E2D")), "\xD6\xD0");
    EXPECT_EQ(Bytes(TClibStr(u"a\u4E2D\u6587b")), "a\xD6\xD0\xCE\xC4" "b");
    EXPECT_TRUE(TClibStr(static_cast<const WCHAR*>(nullptr)).IsEmpty());
    EXPECT_TRUE(TClibStr(u"").IsEmpty());
    // The length counts UTF-16 units, not bytes: two units become three bytes here, as the first
    // character takes two.
    EXPECT_EQ(Bytes(TClibStr(u"\u4E2Dxyz", 2)), "\xD6\xD0x");
    EXPECT_TRUE(TClibStr(u"abc", 0).IsEmpty());

    TClibStr s("0123456789");
    const char* own = s.c_str();
    s = u"\u4E2D\u4E2D";
    EXPECT_EQ(s.c_str(), own);
    EXPECT_EQ(Bytes(s), "\xD6\xD0\xD6\xD0");

    char out[8];
    // The size includes the terminator: the first character takes two bytes and the zero the
    // third, so a character is dropped whole rather than split. The result counts the terminator
    // as well, which is why "ab" gives 3, and a size of 0 gives 0.
    EXPECT_EQ(clibwcstombsz(out, u"\u4E2D\u6587", 3), 3); // the second character does not fit
    EXPECT_STREQ(out, "\xD6\xD0");
    EXPECT_EQ(clibwcstombsz(out, u"ab", 8), 3);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(clibwcstombsz(out, u"ab", 0), 0);

    WCHAR wide[4];
    // Three input bytes become two units and a terminator. With room for 3, the longer text below
    // is cut to two units so that it still ends with a zero.
    EXPECT_EQ(clibmbstowcsz(wide, "\xD6\xD0" "a", 4), 3);
    EXPECT_EQ(std::u16string(wide), u"\u4E2Da");
    EXPECT_EQ(clibmbstowcsz(wide, "abcdef", 3), 3);
    EXPECT_EQ(std::u16string(wide), u"ab");
    EXPECT_EQ(clibmbstowcsz(wide, "a", 0), 0);
}

TEST(ClibStr, CodePageConversions)
{
    TClibStr s;
    s.SetUTF8("\xE4\xB8\xAD\xE6\x96\x87", 6, CP_GBK);
    EXPECT_EQ(Bytes(s), "\xD6\xD0\xCE\xC4");
    EXPECT_EQ(Bytes(s.AsUTF8(CP_GBK)), "\xE4\xB8\xAD\xE6\x96\x87");
    EXPECT_EQ(Bytes(TClibStr("\x80").AsUTF8(CP_GBK)), "\xE2\x82\xAC");
    EXPECT_EQ(Bytes(TClibStr("\xE4\xB8\xAD").AsMBCS(CP_GBK)), "\xD6\xD0");
    // The string still holds text from above, so this also shows that a failed conversion clears
    // the target instead of leaving the old content.
    s.SetUTF8("abc", 3, CP_BIG5); // no converter: empty
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_TRUE(TClibStr("abc").AsUTF8(CP_BIG5).IsEmpty());
    s.SetUTF8(nullptr, 3, CP_GBK);
    EXPECT_TRUE(s.IsEmpty());

    TClibStr raw;
    raw.Set("a\0b", 3);
    EXPECT_EQ(Bytes(raw), std::string("a\0b", 3));
    // The source lies one byte into the buffer being written, so the old text must survive until
    // it has been copied.
    raw.Set(raw.c_str() + 1, 2); // a part of its own text
    EXPECT_EQ(Bytes(raw), std::string("\0b", 2));
    raw.SetData(nullptr, 5);
    EXPECT_TRUE(raw.IsEmpty());
}

TEST(ClibStr, LoadAndSave)
{
    TempDir tmp;
    ASSERT_TRUE(tmp.valid());
    const std::string content("line\0\xD6\xD0", 7);
    TClibStr s(content.data(), static_cast<int>(content.size()));
    EXPECT_TRUE(s.Save(tmp.path("a").c_str()));
    EXPECT_EQ(tmp.read("a"), content);

    TClibStr loaded("old");
    EXPECT_TRUE(loaded.Load(tmp.path("a").c_str()));
    EXPECT_EQ(Bytes(loaded), content);

    // A failed load leaves the old text alone, while loading an empty file below succeeds and
    // clears it.
    EXPECT_FALSE(loaded.Load(tmp.path("missing").c_str()));
    EXPECT_EQ(Bytes(loaded), content);
    EXPECT_FALSE(loaded.Load(nullptr));

    tmp.write("empty", "");
    EXPECT_TRUE(loaded.Load(tmp.path("empty").c_str()));
    EXPECT_TRUE(loaded.IsEmpty());

    EXPECT_TRUE(TClibStr().Save(tmp.path("b").c_str()));
    EXPECT_EQ(tmp.read("b"), "");
    EXPECT_FALSE(s.Save(tmp.path("no/such/folder").c_str()));
    EXPECT_FALSE(s.Save(nullptr));
    // A write that does not reach the file is a failure.
    EXPECT_FALSE(TClibStr(std::string(100000, 'x').c_str()).Save("/dev/full"));
}

TEST(ClibStr, Binary2String)
{
    const unsigned char bytes[] = {0x41, 0x00};
    // A byte takes three columns, so a width of 49 gives 16 bytes a line. Two bytes use 6 columns,
    // and 42 spaces pad the hex part to 48, which keeps the text column aligned.
    EXPECT_EQ(Bytes(Binary2String(bytes, 2, 49)), "41 00 " + std::string(42, ' ') + " - A.\r\n");

    const unsigned char five[] = {'a', 'b', 'c', 'd', 0x7F};
    // Width 7 holds two bytes a line, so five bytes make three lines, the last one padded. The
    // byte 0x7F is not printable and appears as a dot.
    EXPECT_EQ(Bytes(Binary2String(five, 5, 7)), "61 62  - ab\r\n63 64  - cd\r\n7F     - .\r\n");
    EXPECT_EQ(Bytes(Binary2String(five, 3, 3)), "61 62 63  - abc\r\n"); // below 4: one line
    EXPECT_EQ(Bytes(Binary2String(five, 2, 0)), "61 62  - ab\r\n");
    EXPECT_TRUE(Binary2String(five, 0, 49).IsEmpty());
}

TEST(ClibStr, DumpMemoryWritesOneTitledBlock)
{
    TempDir tmp;
    ASSERT_TRUE(tmp.valid());
    clibDump("open:");
    clibSetSwapDir(tmp.dir().c_str());
    // Seventeen bytes are one more than a row of 16 holds, so the dump needs a second, padded row.
    // The number in front counts rows: the second is 0001, not the byte offset.
    unsigned char data[17];
    for (int i = 0; i < 17; ++i)
        data[i] = static_cast<unsigned char>('A' + i);

    DumpMemory(data, 17, "block %d", 3);
    EXPECT_EQ(tmp.read("RoreZAVO.log"), ""); // memory reaches a file only when dumps are switched on

    clibSetMemoryDump(true);
    DumpMemory(data, 17, "block %d", 3);
    clibSetMemoryDump(false);
    EXPECT_EQ(tmp.read("RoreZAVO.log"),
              "block 3,SIZE=17\r\n"
              "0000   41 42 43 44 45 46 47 48   49 4A 4B 4C 4D 4E 4F 50   ABCDEFGHIJKLMNOP\r\n"
              "0001   51                                                  Q               \r\n");
}

// Copies of one string on many threads: each writer takes its own copy first, the last holder frees the buffer.
TEST(ClibStr, SharedBuffersAcrossThreads)
{
    const TClibStr origin(std::string(200, 's').c_str());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The threads share origin by reference and only copy from it, and the joins below come
        // before it is destroyed. The thread number is captured by value because the loop variable
        // changes.
        threads.emplace_back([&origin, t] {
            for (int i = 0; i < 2000; ++i) {
                TClibStr copy(origin);
                TClibStr other;
                other = copy;
                if (i % 3 == 0)
                    other.SetAt(0, static_cast<char>('a' + t));
                // The append always forces copy onto its own buffer, while other writes only in
                // every third round, so buffers are shared, split and released in varying order.
                copy += "x";
                EXPECT_EQ(copy.GetLength(), 201);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // With all the threads joined, only origin holds the buffer. A lost increment or decrement
    // would show in the count, and a write into the shared text could show in the first character.
    EXPECT_EQ(Refs(origin), 1);
    EXPECT_EQ(origin[0], 's');
}
