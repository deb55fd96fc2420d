/*
 * Drives the four small containers through plain memory buffers: an id-keyed cache, a cookie
 * string, a keyed block with a directory in front of its data, and a byte stream with a cursor and
 * a data end. The expected numbers spell out the byte layouts, so a change to a header size, slot
 * size or terminator rule shows up here. Steps within a test build on each other: later checks
 * count on the cursor, used length or item order that earlier calls left, including calls that
 * were refused.
 */
#include "ix/CByteStream.h"
#include "ix/CPolymer.h"
#include "ix/CWtCache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

TEST(IxWtCache, KeepsFirstStoringOrderAndChecksRoom)
{
    CWtCache cache;
    EXPECT_EQ(cache.GetFirstCachePosition(), nullptr);
    unsigned char a[] = "aaa";
    unsigned char b[] = "bb";
    ASSERT_TRUE(cache.SetCacheItemAsBinary(30, a, 3));
    ASSERT_TRUE(cache.SetCacheItemAsBinary(10, b, 2));
    // Storing under a known id replaces the value in place, so 30 stays ahead of 10 and its length
    // drops from 3 to 2.
    ASSERT_TRUE(cache.SetCacheItemAsBinary(30, b, 2)); // keeps its place
    std::vector<unsigned short> ids;
    // GetNextCache returns the id at pos and advances pos, which becomes null after the last item
    // and ends the loop.
    for (POSITION pos = cache.GetFirstCachePosition(); pos;)
        ids.push_back(cache.GetNextCache(pos));
    EXPECT_EQ(ids, (std::vector<unsigned short>{30, 10}));
    // A null position yields id 0 instead of an item.
    POSITION none = nullptr;
    EXPECT_EQ(cache.GetNextCache(none), 0);

    unsigned char out[4] = {'x', 'x', 'x', 'x'};
    unsigned short length = 0;
    EXPECT_FALSE(cache.GetCacheItemAsBinary(30, 1, out, &length)); // one byte short
    // The untouched 'x' shows that a refused read writes nothing to the output.
    EXPECT_EQ(out[0], 'x');
    ASSERT_TRUE(cache.GetCacheItemAsBinary(30, 2, out, &length));
    EXPECT_EQ(length, 2);
    EXPECT_EQ(memcmp(out, "bb", 2), 0);
    EXPECT_FALSE(cache.GetCacheItemAsBinary(99, 4, out, &length));
    EXPECT_EQ(cache.FindCacheItem(10), 1);
    EXPECT_EQ(cache.FindCacheItem(11), -1);
    // Items 30 and 10 hold indexes 0 and 1, so the new id 11 gets index 2. It starts with no data,
    // which the zero-length read below relies on.
    EXPECT_EQ(cache.FindOrAllocCacheItem(11), 2);
    ASSERT_TRUE(cache.GetCacheItemAsBinary(11, 0, nullptr, &length)); // empty item
    EXPECT_EQ(length, 0);

    // Growth past the first block keeps every value.
    for (unsigned short id = 100; id < 300; ++id) {
        // The id is split into low and high byte, so each value differs: 299 is stored as 0x2B,
        // 0x01 and put together again below.
        unsigned char value[2] = {static_cast<unsigned char>(id), static_cast<unsigned char>(id >> 8)};
        ASSERT_TRUE(cache.SetCacheItemAsBinary(id, value, 2));
    }
    ASSERT_TRUE(cache.GetCacheItemAsBinary(299, 4, out, &length));
    EXPECT_EQ(out[0] | (out[1] << 8), 299);
}

TEST(IxWtCookies, JoinsEntriesAndRefusesOverflow)
{
    CWtCookies cookies;
    char a[] = "a";
    char b[] = "b";
    ASSERT_TRUE(cookies.AddCookies(12, a));
    ASSERT_TRUE(cookies.AddCookies(34, b));
    EXPECT_STREQ(cookies.GetCookies(), "12=a&34=b");
    EXPECT_EQ(cookies.GetCookiesLength(), 9u);

    // "&5=" and a value that ends exactly at the 2048th byte leaves no room for the terminator.
    std::string fill(2048 - 9 - 3, 'v');
    // 9 + 3 + 2036 = 2048 characters. The refused entry leaves the string as it was; one character
    // less gives 2047 plus the terminator, which fits.
    EXPECT_FALSE(cookies.AddCookies(5, fill.data()));
    EXPECT_STREQ(cookies.GetCookies(), "12=a&34=b");
    fill.pop_back();
    ASSERT_TRUE(cookies.AddCookies(5, fill.data()));
    EXPECT_EQ(cookies.GetCookiesLength(), 2047u);
    EXPECT_FALSE(cookies.AddCookies(6, a)); // full
}

TEST(IxPolymer, DirectoryGrowsAndShrinksByFourSlots)
{
    unsigned char buffer[256];
    CPolymer block;
    // A used length of 0 formats the buffer as an empty block. Its 21 bytes already include four
    // directory slots, so the next four keys add just their 2 data bytes each.
    ASSERT_TRUE(block.Create(buffer, sizeof(buffer), 0));
    EXPECT_EQ(block.GetUsedLength(), 21u);
    for (unsigned char key = 1; key <= 4; ++key) {
        unsigned char value[2] = {key, key};
        ASSERT_TRUE(block.SetData(key, value, 2, nullptr));
    }
    EXPECT_EQ(block.GetUsedLength(), 21u + 8);
    unsigned char* before = block.GetDataAddr(1);
    tagPOLYMERINFO info{};
    unsigned char five[3] = {5, 5, 5};
    // The fifth key needs four more slots of 5 bytes, which pushes the existing data back by 20.
    // Used length becomes 21 + 20 + 8 old + 3 new bytes = 52. Addresses taken before such a call
    // no longer point at their values.
    ASSERT_TRUE(block.SetData(5, five, 3, &info));
    EXPECT_EQ(block.GetDataAddr(1), before + 20);
    EXPECT_EQ(block.GetUsedLength(), 21u + 20 + 11);
    EXPECT_EQ(info.lpData, block.GetDataAddr(5));
    EXPECT_EQ(info.nRoom, sizeof(buffer) - 29 - 20); // the room the data had, once the directory grew
    EXPECT_EQ(*info.lpUsedLength, block.GetUsedLength());
    // Back at four keys the extra slots are given up, so the data returns to its earlier address.
    ASSERT_TRUE(block.DelData(5));
    EXPECT_EQ(block.GetDataAddr(1), before);
    EXPECT_EQ(block.GetUsedLength(), 29u);
    EXPECT_FALSE(block.DelData(5));

    // Replacing a value moves the data behind it.
    unsigned char longer[5] = {9, 9, 9, 9, 9};
    ASSERT_TRUE(block.SetData(2, longer, 5, nullptr));
    unsigned char out[8];
    EXPECT_EQ(block.GetData(3, out, sizeof(out)), 2);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[2], 0); // zeroed over the room
    // Key 2 now holds 5 bytes, so a room of 4 is refused with -1 rather than filled with a part of
    // the value.
    EXPECT_EQ(block.GetData(2, out, 4), -1);
    EXPECT_EQ(block.GetDataLength(2), 5);
    EXPECT_EQ(block.GetDataLength(7), -1);
    unsigned char index = 0;
    // The offset counts from the start of the data: 2 bytes of key 1 plus 5 of key 2 make 7. The
    // index is the key's place in the directory, counted from 0.
    EXPECT_EQ(block.FindKeyOffset(3, &index), 7);
    EXPECT_EQ(index, 2);

    // The block validates again as it stands, and not with another used length.
    CPolymer again;
    EXPECT_TRUE(again.Create(buffer, sizeof(buffer), block.GetUsedLength()));
    EXPECT_FALSE(again.Create(buffer, sizeof(buffer), block.GetUsedLength() + 1));
    // A failed Create leaves the object without a block, so even key 1 from the earlier successful
    // call is gone.
    EXPECT_FALSE(again.IsDataExist(1));
    EXPECT_FALSE(again.Create(buffer, 10, 20));
    unsigned char small[20];
    // 20 bytes cannot hold the 21 of an empty block.
    EXPECT_FALSE(again.Create(small, sizeof(small), 0));
}

TEST(IxPolymer, StringsAndCapacity)
{
    unsigned char buffer[40];
    CPolymer block;
    ASSERT_TRUE(block.Create(buffer, sizeof(buffer), 0));
    // With length -1 the string is measured and its terminator stored too, giving 10 + 1 bytes.
    ASSERT_TRUE(block.SetString(1, 0, "0123456789", -1));
    EXPECT_EQ(block.GetDataLength(1), 11);
    EXPECT_STREQ(reinterpret_cast<char*>(block.GetDataAddr(1)), "0123456789");
    // A limit of 5 cuts the value to 5 bytes with no terminator, so it is compared by memory and
    // not as a string.
    ASSERT_TRUE(block.SetString(1, 5, "0123456789", -1));
    EXPECT_EQ(block.GetDataLength(1), 5);
    EXPECT_EQ(memcmp(block.GetDataAddr(1), "01234", 5), 0);
    unsigned char big[20] = {};
    EXPECT_FALSE(block.SetData(2, big, 15, nullptr)); // 21 + 5 + 15 > 40
    // 21 + 5 + 14 = 40: a block may be filled to its last byte.
    ASSERT_TRUE(block.SetData(2, big, 14, nullptr));
    EXPECT_EQ(block.GetUsedLength(), 40u);
    CPolymer unused;
    EXPECT_FALSE(unused.SetData(1, big, 1, nullptr));
    EXPECT_EQ(unused.GetDataLength(1), -1);
}

TEST(IxByteStream, WritesKeepOneByteFreeAndReadsStayInData)
{
    unsigned char buffer[8] = {};
    CByteStream stream(buffer, 8, 0);
    unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Eight bytes would use up the whole capacity, which WriteBinary refuses. WriteString below
    // may reach it, since its last byte is the terminator.
    EXPECT_FALSE(stream.WriteBinary(data, 8));
    EXPECT_TRUE(stream.IsOverflow());
    CByteStream exact(buffer, 8, 0);
    EXPECT_TRUE(exact.WriteString("abcdefg")); // fills the capacity exactly
    EXPECT_EQ(exact.GetDataEnd(), 8u);

    unsigned char text[] = "abcdef\0gh";
    CByteStream reader(text, sizeof(text), 10);
    char out[4];
    // The output gets three characters and a terminator, but the cursor skips the whole stored
    // string: six characters plus the zero, to 7.
    ASSERT_TRUE(reader.ReadString(out, 4));
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(reader.GetCursor(), 7u);
    // No room means failure without moving the cursor, as the next read still finds "gh".
    EXPECT_FALSE(reader.ReadString(out, 0));
    ASSERT_TRUE(reader.ReadString(out, 4));
    EXPECT_STREQ(out, "gh");
    EXPECT_FALSE(reader.ReadString(out, 4)); // at the data end

    unsigned char unterminated[] = {'a', 'b'};
    CByteStream partial(unterminated, 2, 2);
    EXPECT_FALSE(partial.ReadString(out, 4));
    unsigned char two[2];
    // The failed string read left the cursor at 0, so both bytes can still be read.
    EXPECT_TRUE(partial.ReadBinary(two, 2));
    EXPECT_FALSE(partial.ReadBinary(two, 1));
}

TEST(IxByteStream, SectionsAndPrefixedBuffers)
{
    unsigned char buffer[32] = {};
    CByteStream stream(buffer, sizeof(buffer), 0);
    // BeginSection returns the offset of a 2-byte length that EndSection fills in later with the
    // number of bytes written after it.
    const int start = stream.BeginSection();
    ASSERT_EQ(start, 0);
    unsigned char payload[3] = {7, 8, 9};
    ASSERT_TRUE(stream.WriteBuffer(payload, 3));
    ASSERT_TRUE(stream.WriteLiteBuffer(payload, 2));
    ASSERT_TRUE(stream.EndSection(static_cast<unsigned>(start)));
    EXPECT_EQ(buffer[0] | (buffer[1] << 8), 8); // 2 + 3 + 1 + 2
    EXPECT_EQ(stream.GetDataEnd(), 2u);         // prefixed writes leave the data end
    // At the cursor no section has been opened, so there is no length field to fill.
    EXPECT_FALSE(stream.EndSection(stream.GetCursor()));

    // Prefixed buffers are read only within the data end.
    CByteStream early(buffer, sizeof(buffer), 2);
    unsigned short skipped = 0;
    ASSERT_TRUE(early.ReadBinary(&skipped, 2));
    unsigned char none[4];
    unsigned int noneLength = 0;
    // The buffer does hold a prefix at offset 2, but the data end of 2 hides it.
    EXPECT_FALSE(early.ReadBuffer(none, 4, noneLength));

    CByteStream reader(buffer, sizeof(buffer), 10);
    unsigned short size = 0;
    ASSERT_TRUE(reader.ReadBinary(&size, 2));
    unsigned char out[4];
    unsigned int length = 0;
    ASSERT_TRUE(reader.ReadBuffer(out, 4, length));
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(out[2], 9);
    EXPECT_EQ(out[3], 0);
    EXPECT_FALSE(reader.ReadLiteBuffer(out, 1, length)); // longer than the room
    // The refusal above kept the cursor on the length byte, so the same buffer can be read again
    // with enough room.
    ASSERT_TRUE(reader.ReadLiteBuffer(out, 2, length));
    EXPECT_EQ(length, 2u);
    EXPECT_FALSE(reader.ReadBuffer(nullptr, 4, length));

    unsigned char lying[8] = {5, 0, 1, 2};
    CByteStream liar(lying, 8, 4);
    unsigned char wide[8];
    // The prefix claims 5 bytes while 2 remain before the data end at 4.
    EXPECT_FALSE(liar.ReadBuffer(wide, 8, length)); // passes the data end

    unsigned char tiny[2];
    CByteStream full(tiny, 2, 0);
    // The 2-byte length would fill the capacity completely, so no section is opened and the
    // overflow mark is set.
    EXPECT_EQ(full.BeginSection(), -1);
    EXPECT_TRUE(full.IsOverflow());
    EXPECT_FALSE(full.WriteBuffer(payload, 2));
}

TEST(IxPolymer, AtMost252Keys)
{
    std::vector<unsigned char> buffer(4096);
    CPolymer block;
    ASSERT_TRUE(block.Create(buffer.data(), 4096, 0));
    for (int key = 0; key < 252; ++key)
        ASSERT_TRUE(block.SetString(static_cast<unsigned char>(key), 0, "", 0)) << key;
    // Capacity is not what refuses this key: 1 + 252 * 5 directory bytes, even with one byte per
    // value, come to 1513 of 4096. Keys run from 0 to 251 here, so 0 is an ordinary key.
    EXPECT_FALSE(block.SetString(252, 0, "", 0));
    EXPECT_TRUE(block.SetString(7, 0, "again", -1)); // an existing key may still change
    EXPECT_STREQ(reinterpret_cast<char*>(block.GetDataAddr(7)), "again");
}
