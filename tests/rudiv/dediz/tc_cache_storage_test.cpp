// Cache files: the exact image check, growth, the tag limit and when the file is touched.

#include "rudiv/src/applayer-5x/dediz/TcCacheStorage.h"

#include "rorezavo/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// An image of (tag, data) items laid out as the file holds them.
std::string Image(const std::vector<std::pair<unsigned char, std::string>>& items)
{
    // The table grows in steps of four entries and never has fewer than four: 0 to 4 items give 4
    // slots, 5 items give (5 + 3) / 4 * 4 = 8.
    const size_t slots = items.size() <= 4 ? 4 : (items.size() + 3) / 4 * 4;
    // One count byte, then five bytes for each slot: a tag and a 32-bit length. Unused slots stay
    // zero, which the whole-image comparisons rely on. An empty image is 1 + 5 * 4 = 21 bytes, and
    // a table of eight slots takes 41.
    std::string image(1 + 5 * slots, '\0');
    image[0] = static_cast<char>(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        image[1 + 5 * i] = static_cast<char>(items[i].first);
        const uint32_t length = static_cast<uint32_t>(items[i].second.size());
        // The length sits at an unaligned offset (2, 7, 12, ...), so it is copied bytewise rather
        // than assigned through a pointer.
        memcpy(&image[2 + 5 * i], &length, 4);
    }
    // The data follow the table in table order with no separators, so an item's offset is the
    // table size plus the lengths of the items before it.
    for (const auto& item : items)
        image += item.second;
    return image;
}

// Copies the image by its explicit length, so zero bytes survive. The copy also stays usable after
// a later SetData has moved the storage's buffer.
std::string ImageOf(const CTcCacheStorage& storage)
{
    unsigned int length = 0;
    const unsigned char* bytes = storage.GetImage(length);
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

} // namespace

TEST(TcCacheStorage, MissingFileGivesAnEmptyImageWrittenAtTheFirstFlush)
{
    TempDir dir;
    CTcCacheStorage storage(dir.dir().c_str(), "HOST-a(1)-2.TCS", true, false);
    EXPECT_STREQ(storage.GetPath(), dir.path("HOST-a(1)-2.TCS").c_str());
    // Before loading nothing reads or stores.
    EXPECT_FALSE(storage.IsDataExist(0));
    EXPECT_EQ(storage.GetDataAddr(0), nullptr);
    // An unloaded storage reports length 0, while a loaded one reports 0xFFFFFFFF for an absent
    // tag, as checked below. Callers must not take the two for the same answer.
    EXPECT_EQ(storage.GetDataLength(0), 0u);
    EXPECT_EQ(storage.GetData(0, 77), 77u);
    EXPECT_EQ(storage.SetData(0, 5u), nullptr);
    // Flushing before a load succeeds without creating a file, so an unloaded storage cannot
    // overwrite what is on disk.
    EXPECT_TRUE(storage.FlushToFile());
    EXPECT_FALSE(std::filesystem::exists(dir.path("HOST-a(1)-2.TCS")));

    // Loading a missing file marks the storage as changed, which is why the flush below writes an
    // image although no item was stored.
    storage.LoadFromFile();
    EXPECT_TRUE(storage.IsChanged());
    EXPECT_EQ(ImageOf(storage), Image({}));
    EXPECT_EQ(storage.GetDataLength(3), 0xFFFFFFFFu);
    ASSERT_TRUE(storage.FlushToFile());
    EXPECT_EQ(dir.read("HOST-a(1)-2.TCS"), std::string(21, '\0'));
}

TEST(TcCacheStorage, ItemsAreStoredReplacedAndReadBack)
{
    TempDir dir;
    {
        CTcCacheStorage storage(dir.dir().c_str(), "c.TCS", true, false);
        storage.LoadFromFile();
        // Four items fill the smallest table exactly, so the data still begin at offset 21 and the
        // next new tag has to enlarge the table.
        for (unsigned char tag = 0; tag < 4; ++tag)
            ASSERT_NE(storage.SetData(tag, reinterpret_cast<const unsigned char*>("x"), 1), nullptr);
        unsigned int length = 0;
        const unsigned char* base = storage.GetImage(length);
        EXPECT_EQ(storage.GetDataAddr(0) - base, 21);
        ASSERT_NE(storage.SetData(224, 936u), nullptr); // the fifth item grows the table by four entries
        // The base is fetched again because SetData may have moved the buffer, and an offset taken
        // from the old pointer would be meaningless.
        base = storage.GetImage(length);
        EXPECT_EQ(storage.GetDataAddr(0) - base, 41);
        // One replacement is longer than the old data and one follows with a different length
        // again. Both items must keep their place in the table while the data behind them shift.
        ASSERT_NE(storage.SetData(1, reinterpret_cast<const unsigned char*>("longer"), 6), nullptr);
        ASSERT_NE(storage.SetData(2, reinterpret_cast<const unsigned char*>("ab"), 2), nullptr);
        std::string large(100000, 'L'); // beyond the slack: the buffer grows
        ASSERT_NE(storage.SetData(9, reinterpret_cast<const unsigned char*>(large.data()), 100000), nullptr);
        // The 32-bit value 936 is 0x3A8, stored low byte first as A8 03 00 00.
        EXPECT_EQ(ImageOf(storage), Image({{0, "x"}, {1, "longer"}, {2, "ab"}, {3, "x"}, {224, std::string("\xA8\x03\0\0", 4)},
                                           {9, large}}));
        ASSERT_TRUE(storage.FlushToFile());
    }
    // The first storage has been destroyed, so this one can know the items only from the file.
    CTcCacheStorage again(dir.dir().c_str(), "c.TCS", true, false);
    again.LoadFromFile();
    EXPECT_FALSE(again.IsChanged());
    EXPECT_EQ(again.GetData(224, 0), 936u);
    EXPECT_EQ(again.GetData(2, 55), 55u); // two bytes are no 32-bit value
    EXPECT_EQ(again.GetDataLength(9), 100000u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(again.GetDataAddr(1)), 6), "longer");
    again.ResetCache();
    EXPECT_TRUE(again.IsChanged());
    EXPECT_EQ(ImageOf(again), Image({}));
}

TEST(TcCacheStorage, DamagedFilesAreReplacedByAnEmptyImage)
{
    // The table takes 21 bytes and the data 4 + 2, so the valid file has exactly 27 bytes.
    const std::string valid = Image({{3, "abcd"}, {4, "xy"}});
    std::string countTooHigh = valid;
    // A count of 255 calls for 256 slots, a table of 1 + 5 * 256 = 1281 bytes, far more than the
    // file holds.
    countTooHigh[0] = static_cast<char>(255);
    std::string lengthTooLong = valid;
    // Byte 2 is the low byte of the first length. Raising it from 4 to 5 makes the expected size
    // 28 against 27 real bytes.
    lengthTooLong[2] = 5;
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"one byte more", valid + "z"},
        {"one byte less", valid.substr(0, valid.size() - 1)},
        {"a length one too long", lengthTooLong},
        {"count 255 with a short table", countTooHigh},
        {"a cut table", valid.substr(0, 12)},
        {"a count alone", std::string(1, '\x02')},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("d.TCS", c.bytes);
        CTcCacheStorage storage(dir.dir().c_str(), "d.TCS", true, false);
        storage.LoadFromFile();
        EXPECT_TRUE(storage.IsChanged());
        EXPECT_EQ(ImageOf(storage), Image({}));
        EXPECT_FALSE(storage.IsDataExist(3));
    }
    // The undamaged image must load unchanged, which shows that the cases above were refused for
    // their damage and not for the way they were built.
    dir.write("d.TCS", valid);
    CTcCacheStorage storage(dir.dir().c_str(), "d.TCS", true, false);
    storage.LoadFromFile();
    EXPECT_FALSE(storage.IsChanged());
    // The bytes "abcd" read as a little-endian 32-bit value give 0x64636261.
    EXPECT_EQ(storage.GetData(3, 0), 0x64636261u);
}

TEST(TcCacheStorage, TheTagTableHasALimitAndARefusedTagChangesNothing)
{
    TempDir dir;
    CTcCacheStorage storage(dir.dir().c_str(), "t.TCS", false, false);
    storage.LoadFromFile();
    int stored = 0;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop could
    // never end by its condition.
    for (int tag = 0; tag < 256; ++tag) {
        const std::string before = ImageOf(storage);
        const unsigned char byte = static_cast<unsigned char>(tag);
        if (!storage.SetData(byte, &byte, 1)) {
            EXPECT_EQ(ImageOf(storage), before);
            break;
        }
        ++stored;
    }
    EXPECT_LE(stored, 255); // the 256th tag never fits the one-byte count
    // The lower bound admits a table that stops at 252 entries, the last multiple of four below
    // 256.
    EXPECT_GE(stored, 252);
    // A present tag can still be replaced.
    EXPECT_NE(storage.SetData(0, reinterpret_cast<const unsigned char*>("again"), 5), nullptr);
}

TEST(TcCacheStorage, OnlyAPersistentStorageTouchesItsFile)
{
    TempDir dir;
    dir.write("p.TCS", "not an image");
    CTcCacheStorage storage(dir.dir().c_str(), "p.TCS", false, false);
    storage.LoadFromFile();
    ASSERT_NE(storage.SetData(1, 7u), nullptr);
    // For a storage that is not persistent, a flush that writes nothing still counts as success.
    EXPECT_TRUE(storage.FlushToFile());
    EXPECT_EQ(dir.read("p.TCS"), "not an image");
    CTcCacheStorage absent(dir.dir().c_str(), "none.TCS", false, false);
    absent.LoadFromFile();
    absent.SetData(1, 7u);
    absent.FlushToFile();
    EXPECT_FALSE(std::filesystem::exists(dir.path("none.TCS")));

    // A write that fails keeps the storage changed, so the next release tries again.
    CTcCacheStorage lost((dir.dir() + "missing/").c_str(), "l.TCS", true, false);
    lost.LoadFromFile();
    lost.SetData(1, 7u);
    EXPECT_FALSE(lost.FlushToFile());
    EXPECT_TRUE(lost.IsChanged());
    // Creating the folder removes the cause of the failure. The same object then writes the item
    // it kept, without a new SetData.
    std::filesystem::create_directory(dir.path("missing"));
    EXPECT_TRUE(lost.FlushToFile());
    EXPECT_EQ(dir.read("missing/l.TCS"), Image({{1, std::string("\x07\0\0\0", 4)}}));
}
