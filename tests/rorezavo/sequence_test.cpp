/*
 * Checks two binary containers that work on a buffer supplied by the caller. CSequence writes and
 * reads values, texts, length-prefixed buffers and nested sections at a moving cursor; the tests
 * pin down its limits, its overflow flag and where the cursor stands after a failure. CVariantData
 * keeps values under one-byte keys, with a directory in front that changes size as keys come and
 * go. Expected offsets are worked out from these layouts, so a format change alters many numbers
 * here.
 */
#include "rorezavo/sequence.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Copies raw bytes into a vector so that whole stretches can be compared, and printed on failure.
std::vector<BYTE> Bytes(const BYTE* data, size_t size)
{
    return std::vector<BYTE>(data, data + size);
}

} // namespace

TEST(Sequence, WritesWithinTheirRooms)
{
    BYTE buffer[10] = {};
    CSequence seq(buffer, sizeof buffer, 0);
    const BYTE ten[10] = {};
    EXPECT_FALSE(seq.WriteBinary(ten, 10)); // raw writes keep the last byte free
    EXPECT_TRUE(seq.IsOverflow());
    EXPECT_EQ(seq.GetCursor(), 0u);
    EXPECT_EQ(seq.GetLength(), 0u);
    // Nine characters and the NUL make exactly 10 bytes. The failed write before it left the
    // cursor at 0, so all the room is still there.
    EXPECT_TRUE(seq.WriteString("123456789")); // a text may fill the buffer
    EXPECT_EQ(seq.GetLength(), 10u);
    EXPECT_TRUE(seq.IsOverflow()); // the flag stays until SetBuffer

    seq.SetBuffer(buffer, sizeof buffer, 0);
    EXPECT_FALSE(seq.IsOverflow());
    // A null text is written as an empty one, a single NUL.
    EXPECT_TRUE(seq.WriteString(nullptr));
    EXPECT_EQ(seq.GetCursor(), 1u);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_TRUE(seq.WriteValue<uint32_t>(0x04030201));
    EXPECT_TRUE(seq.WriteValue<int16_t>(-2));
    EXPECT_TRUE(seq.WriteValue<uint8_t>(0xAB));
    // Numbers are stored low byte first: 0x04030201 as 1, 2, 3, 4 and -2 as FE FF. With the NUL
    // before them the cursor is at 1 + 4 + 2 + 1 = 8.
    EXPECT_EQ(Bytes(buffer + 1, 7), (std::vector<BYTE>{1, 2, 3, 4, 0xFE, 0xFF, 0xAB}));
    EXPECT_FALSE(seq.WriteBlank(2)); // 8 + 2 would reach the capacity
    EXPECT_TRUE(seq.WriteBlank(1));
    EXPECT_EQ(seq.GetLength(), 9u);

    // Large enough that the width of the length field is the limit, not the room.
    BYTE big[70000] = {};
    CSequence wide(big, sizeof big, 0);
    std::vector<BYTE> payload(70000, 7);
    EXPECT_FALSE(wide.WriteBuffer(payload.data(), 65536)); // beyond the 16-bit length
    EXPECT_TRUE(wide.IsOverflow());
    EXPECT_EQ(wide.GetCursor(), 0u);
    wide.SetBuffer(big, sizeof big, 0);
    EXPECT_TRUE(wide.WriteBuffer(payload.data(), 65535));
    // The short form has a one-byte length, so 255 is its most. About 4,460 bytes are still free,
    // so 256 is not refused for lack of room.
    EXPECT_FALSE(wide.WriteLiteBuffer(payload.data(), 256));
    EXPECT_TRUE(wide.IsOverflow());

    BYTE exact[5] = {};
    CSequence fill(exact, sizeof exact, 0);
    // Length-prefixed buffers, unlike raw writes, may use the last byte: 2 + 3 = 5.
    EXPECT_TRUE(fill.WriteBuffer("abc", 3));
    EXPECT_EQ(Bytes(exact, 5), (std::vector<BYTE>{3, 0, 'a', 'b', 'c'}));
    // Even an empty buffer needs its length byte, and the sequence is full.
    EXPECT_FALSE(fill.WriteLiteBuffer("", 0));
    CSequence lite(exact, sizeof exact, 0);
    EXPECT_TRUE(lite.WriteLiteBuffer("abcd", 4));
    EXPECT_EQ(exact[0], 4);
}

TEST(Sequence, Sections)
{
    BYTE buffer[16] = {};
    CSequence seq(buffer, sizeof buffer, 0);
    // Reserves two bytes for the length and returns their offset, which EndSection needs to fill
    // them in. Inner sections are ended before outer ones.
    const DWORD outer = seq.BeginSection();
    EXPECT_EQ(outer, 0u);
    EXPECT_TRUE(seq.WriteBinary("xyz", 3));
    const DWORD inner = seq.BeginSection();
    EXPECT_TRUE(seq.EndSection(inner)); // empty
    EXPECT_TRUE(seq.EndSection(outer));
    // The outer length is 5: three bytes of text and the two-byte length of the empty inner
    // section, without its own field.
    EXPECT_EQ(Bytes(buffer, 7), (std::vector<BYTE>{5, 0, 'x', 'y', 'z', 0, 0}));
    EXPECT_FALSE(seq.EndSection(CSequence::kFailed));
    EXPECT_FALSE(seq.EndSection(100));

    CSequence reader(buffer, sizeof buffer, 7);
    CSequence section;
    ASSERT_TRUE(reader.ReadSection(section));
    // Reading a section moves the outer cursor past all of it, 2 + 5 = 7, while the section gets a
    // cursor and capacity of its own.
    EXPECT_EQ(reader.GetCursor(), 7u);
    EXPECT_EQ(section.GetCapacity(), 5u);
    char xyz[4] = {};
    EXPECT_TRUE(section.ReadBinary(xyz, 3));
    EXPECT_STREQ(xyz, "xyz");
    CSequence empty;
    EXPECT_TRUE(section.ReadSection(empty));
    EXPECT_EQ(empty.GetCapacity(), 0u);

    // A section the 16-bit length cannot carry fails and marks the overflow; its length field stays 0.
    std::vector<BYTE> large(70000, 0xEE);
    CSequence big(large.data(), static_cast<DWORD>(large.size()), 0);
    const DWORD offset = big.BeginSection();
    // One byte more than 65535, the largest length the field can hold.
    EXPECT_TRUE(big.WriteBlank(65536));
    EXPECT_FALSE(big.EndSection(offset));
    EXPECT_TRUE(big.IsOverflow());
    EXPECT_EQ(large[0], 0);
    EXPECT_EQ(large[1], 0);

    BYTE two[2] = {};
    CSequence tight(two, sizeof two, 0);
    // The length field would take the last byte of the buffer, which is refused as for raw writes.
    EXPECT_EQ(tight.BeginSection(), CSequence::kFailed);
    EXPECT_TRUE(tight.IsOverflow());
}

TEST(Sequence, ReadsStayWithinTheirBounds)
{
    BYTE buffer[100] = {};
    buffer[0] = 20; // a buffer length of 20, beyond the data length of 10
    CSequence seq(buffer, sizeof buffer, 10);
    BYTE out[32] = {};
    // Raw reads stop at the data length, 10 here, although the capacity is 100.
    EXPECT_FALSE(seq.ReadBinary(out, 11));
    EXPECT_TRUE(seq.ReadBinary(out, 0));
    DWORD length = 0;
    EXPECT_TRUE(seq.ReadBuffer(out, sizeof out, length)); // buffers are bounded by the capacity
    EXPECT_EQ(length, 20u);
    EXPECT_EQ(seq.GetCursor(), 22u);

    // A reader over data length 0, as push parsers build them.
    BYTE pushed[6] = {3, 0, 'a', 'b', 'c', 0xFF};
    CSequence push(pushed, sizeof pushed, 0);
    const BYTE* data = nullptr;
    ASSERT_TRUE(push.ReadBuffer(data, length));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "abc");
    EXPECT_FALSE(push.ReadBuffer(data, length)); // the length byte would pass the capacity
    // A failed read clears the pointer and leaves the cursor where it was, so the caller keeps no
    // pointer to the previous data.
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(push.GetCursor(), 5u);

    // A length field that claims more than the capacity holds is refused, cursor unchanged.
    BYTE lying[4] = {200, 0, 1, 2};
    CSequence liar(lying, sizeof lying, 4);
    // The field claims 200 bytes where two follow. All three ways of reading have to refuse it,
    // and the overflow flag is left to failed writes.
    EXPECT_FALSE(liar.ReadBuffer(out, sizeof out, length));
    EXPECT_FALSE(liar.ReadBuffer(data, length));
    CSequence section;
    EXPECT_FALSE(liar.ReadSection(section));
    EXPECT_EQ(liar.GetCursor(), 0u);
    EXPECT_FALSE(liar.IsOverflow());

    // A destination too small for the buffer: cleared, refused.
    BYTE three[5] = {3, 0, 'x', 'y', 'z'};
    CSequence small(three, sizeof three, 5);
    BYTE two[2] = {9, 9};
    EXPECT_FALSE(small.ReadBuffer(two, sizeof two, length));
    EXPECT_EQ(Bytes(two, 2), (std::vector<BYTE>{0, 0}));

    // A data length beyond the capacity never lets a read past the buffer.
    BYTE shortBuffer[4] = {'a', 'b', 'c', 'd'};
    CSequence overlong(shortBuffer, sizeof shortBuffer, 1000);
    char text[8];
    EXPECT_FALSE(overlong.ReadString(text, sizeof text)); // no NUL within the buffer
    EXPECT_FALSE(overlong.ReadBinary(out, 5));
}

// The writer leaves "abcdef" at 0 to 6, "gh" at 7 to 9, the empty buffer's length at 10 and 11,
// the short one's at 12 and the number at 13 and 14.
TEST(Sequence, TextsAndEmptyBuffers)
{
    BYTE buffer[32] = {};
    CSequence writer(buffer, sizeof buffer, 0);
    ASSERT_TRUE(writer.WriteString("abcdef"));
    ASSERT_TRUE(writer.WriteString("gh"));
    ASSERT_TRUE(writer.WriteBuffer(nullptr, 0));
    ASSERT_TRUE(writer.WriteLiteBuffer(nullptr, 0));
    ASSERT_TRUE(writer.WriteValue<uint16_t>(0xBEEF));

    CSequence reader(buffer, sizeof buffer, writer.GetLength());
    char four[4];
    // The text is cut to fit and the call still succeeds; the cursor passes the whole text, 7
    // bytes, not just the part copied.
    EXPECT_TRUE(reader.ReadString(four, sizeof four));
    EXPECT_STREQ(four, "abc");
    EXPECT_EQ(reader.GetCursor(), 7u);
    const char* text = nullptr;
    EXPECT_TRUE(reader.ReadString(text));
    EXPECT_STREQ(text, "gh");
    const BYTE* data = reinterpret_cast<const BYTE*>("x");
    DWORD length = 99;
    EXPECT_TRUE(reader.ReadBuffer(data, length));
    // The two forms differ for an empty buffer: the two-byte form gives a null pointer, the
    // one-byte form below a pointer into the sequence.
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(reader.ReadLiteBuffer(data, length));
    EXPECT_EQ(data, buffer + 13); // the byte after the length
    EXPECT_EQ(length, 0u);
    uint16_t value = 0;
    EXPECT_TRUE(reader.ReadValue(value));
    EXPECT_EQ(value, 0xBEEF);
    EXPECT_FALSE(reader.ReadValue(value));
    EXPECT_FALSE(reader.ReadString(text));
    // A failed text read leaves an empty text instead of the earlier pointer.
    EXPECT_STREQ(text, "");
    EXPECT_FALSE(reader.ReadString(four, 0));
}

TEST(VariantData, CreateChecksTheRecord)
{
    BYTE buffer[64];
    CVariantData record;
    // An empty record takes 21 bytes, which agrees with a count byte and four directory slots of 5
    // bytes, so 20 is too small. A used length of 0 asks for a new record; any other is checked
    // against the content.
    EXPECT_FALSE(record.Create(buffer, 20, 0));
    EXPECT_FALSE(record.SetData(1, "x", 1));
    ASSERT_TRUE(record.Create(buffer, 21, 0));
    EXPECT_EQ(record.GetUsedLength(), 21u);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_FALSE(record.SetData(1, "x", 1)); // no room left

    ASSERT_TRUE(record.Create(buffer, sizeof buffer, 0));
    ASSERT_TRUE(record.SetData(7, "abc", 3));
    CVariantData again;
    // 24 is the directory's 21 bytes and the 3 of "abc".
    EXPECT_TRUE(again.Create(buffer, sizeof buffer, 24));
    EXPECT_EQ(again.GetDataLength(7), 3u);
    EXPECT_FALSE(again.Create(buffer, sizeof buffer, 23)); // lengths do not add up
    EXPECT_FALSE(again.IsDataExist(7));                   // a failed Create detaches
    EXPECT_FALSE(again.Create(buffer, 10, 24));

    BYTE hostile[21] = {};
    hostile[0] = 200; // a directory far larger than the used bytes
    EXPECT_FALSE(again.Create(hostile, sizeof hostile, sizeof hostile));
    hostile[0] = 1;
    hostile[2] = 0xFF; // a value length beyond the record
    EXPECT_FALSE(again.Create(hostile, sizeof hostile, sizeof hostile));
}

TEST(VariantData, DirectoryGrowsAndShrinks)
{
    BYTE buffer[200];
    CVariantData record;
    ASSERT_TRUE(record.Create(buffer, sizeof buffer, 0));
    for (BYTE key = 1; key <= 4; ++key)
        ASSERT_TRUE(record.SetData(key, &key, 1));
    // Four keys still fit the first directory. The fifth enlarges it to 41 bytes, moving the
    // values 20 bytes back, so the new one lands at 41 + 4.
    EXPECT_EQ(record.GetUsedLength(), 21u + 4);
    tagVARIANTDINFO info{};
    ASSERT_TRUE(record.SetData(5, "fifth", 5, &info));
    EXPECT_EQ(record.GetUsedLength(), 41u + 4 + 5);
    EXPECT_EQ(info.lpData, buffer + 41 + 4);
    EXPECT_EQ(info.nLength, 5u);
    // Room is counted from where the value starts to the end of the buffer: 200 - 45 = 155.
    EXPECT_EQ(info.nRoom, sizeof buffer - (41u + 4));
    EXPECT_EQ(*info.lpUsedLength, record.GetUsedLength());
    for (BYTE key = 1; key <= 4; ++key) {
        BYTE value = 0;
        EXPECT_EQ(record.GetData(key, &value, 1), 1u);
        EXPECT_EQ(value, key);
    }
    // A position in the directory counted from 0, not a byte offset.
    EXPECT_EQ(record.FindKeyOffset(5), 4u);

    ASSERT_TRUE(record.DelData(2));
    // Back at four keys the directory shrinks again: 21 bytes, three one-byte values and the five
    // of "fifth".
    EXPECT_EQ(record.GetUsedLength(), 21u + 3 + 5);
    EXPECT_FALSE(record.IsDataExist(2));
    EXPECT_FALSE(record.DelData(2));
    char text[8] = {};
    EXPECT_EQ(record.GetData(5, text, sizeof text), 5u);
    EXPECT_STREQ(text, "fifth");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record.GetDataAddr(5)), 5), "fifth");

    // Replacing a value moves the ones after it.
    ASSERT_TRUE(record.SetData(3, "three", 5));
    EXPECT_EQ(record.GetData(5, text, sizeof text), 5u);
    EXPECT_STREQ(text, "fifth");
    // A destination that is too small gives kFailed, not a shortened value.
    EXPECT_EQ(record.GetData(3, text, 2), CVariantData::kFailed); // does not fit
    EXPECT_EQ(record.GetData(9, text, sizeof text), CVariantData::kFailed);
    EXPECT_EQ(record.GetDataLength(9), CVariantData::kFailed);
    EXPECT_EQ(record.GetDataAddr(9), nullptr);

    // The record reads back as it was written.
    CVariantData copy;
    ASSERT_TRUE(copy.Create(buffer, sizeof buffer, record.GetUsedLength()));
    EXPECT_EQ(copy.GetDataLength(3), 5u);
}

// A value may come from the record itself: from a value that moves when the one it replaces changes length, or
// when the directory grows under the values.
TEST(VariantData, AValueMayBeSetFromTheRecordItself)
{
    const struct {
        const char* name;
        std::vector<std::string> values; // under the keys 1, 2, ...
        BYTE target;
        BYTE source;
    } cases[] = {
        {"a longer value from behind it", {"ab", "wxyz"}, 1, 2},
        {"a shorter value from behind it", {"abcdef", "xy", "tail"}, 1, 3},
        {"a value from before it", {"abc", "xy"}, 2, 1},
        {"its own value", {"abc", "xy"}, 1, 1},
        {"a new key while the directory grows", {"one", "two", "three", "four"}, 5, 2},
    };
    for (const auto& c : cases) {
        BYTE buffer[128];
        CVariantData record;
        ASSERT_TRUE(record.Create(buffer, sizeof buffer, 0));
        for (size_t i = 0; i < c.values.size(); ++i)
            ASSERT_TRUE(record.SetData(static_cast<BYTE>(i + 1), c.values[i].data(),
                                       static_cast<DWORD>(c.values[i].size())));
        // Copied out beforehand, because the source bytes may move or be overwritten during the
        // call.
        const std::string expected = c.values[c.source - 1];
        ASSERT_TRUE(record.SetData(c.target, record.GetDataAddr(c.source), record.GetDataLength(c.source)))
            << c.name;
        for (BYTE key = 1; key <= std::max<size_t>(c.values.size(), c.target); ++key) {
            const std::string want = key == c.target ? expected : c.values[key - 1];
            char value[16] = {};
            EXPECT_EQ(record.GetData(key, value, sizeof value), want.size()) << c.name << ", key " << int(key);
            EXPECT_EQ(std::string(value, want.size()), want) << c.name << ", key " << int(key);
        }
    }
}

TEST(VariantData, StringsAndTheEntryLimit)
{
    std::vector<BYTE> buffer(2000);
    CVariantData record;
    ASSERT_TRUE(record.Create(buffer.data(), static_cast<DWORD>(buffer.size()), 0));
    // A size of 4 stores exactly 4 bytes, three characters and the NUL. With size 0, as for key 2,
    // the length follows from the text limit: 2 characters and the NUL.
    ASSERT_TRUE(record.SetString(1, 4, "abcdef"));
    BYTE value[8] = {};
    EXPECT_EQ(record.GetData(1, value, sizeof value), 4u);
    EXPECT_EQ(Bytes(value, 4), (std::vector<BYTE>{'a', 'b', 'c', 0}));
    ASSERT_TRUE(record.SetString(2, 0, "abcdef", 2));
    EXPECT_EQ(record.GetDataLength(2), 3u);
    ASSERT_TRUE(record.SetData(3, nullptr, 0));
    // An empty value exists and reads as 0 bytes, which differs from kFailed for an unknown key.
    EXPECT_EQ(record.GetData(3, value, sizeof value), 0u);

    for (int key = 4; key < 256; ++key)
        ASSERT_TRUE(record.SetData(static_cast<BYTE>(key), nullptr, 0)) << key;
    EXPECT_EQ(buffer[0], 255);
    // 1281 is 1 + 256 * 5; the values of keys 1 and 2 add 4 and 3 bytes.
    EXPECT_EQ(record.GetUsedLength(), 1281u + 4 + 3);
    EXPECT_FALSE(record.SetData(0, nullptr, 0)); // 256 entries do not fit the count
    // Deleting down to three keys must bring the directory back to 21 bytes with the first values
    // intact.
    for (int key = 255; key >= 4; --key)
        ASSERT_TRUE(record.DelData(static_cast<BYTE>(key))) << key;
    EXPECT_EQ(record.GetUsedLength(), 21u + 4 + 3);
    EXPECT_EQ(record.GetData(1, value, sizeof value), 4u);
}
