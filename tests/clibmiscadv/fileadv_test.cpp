// Whole-file reads and writes on real files, and key selection by selector texts.

#include "clibmiscadv/fileadv.h"
#include "rorezavo/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

// The binary reader hands back an allocated buffer with its exact byte count, or null and a count
// of 0. A buffer received has to go back through FreeFileBuffer.
TEST(FileBuffers, ReadBinaryFileGivesTheWholeFileOrNothing)
{
    TempDir dir;
    // The explicit length 5 keeps the zero byte in the middle; built from the literal alone, the
    // string would end after "a".
    const std::string bytes("a\0b\nc", 5);
    dir.write("data", bytes);
    dir.write("empty", "");
    DWORD nLength = 99;
    BYTE* p = ReadBinaryFile(dir.path("data").c_str(), &nLength);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p), nLength), bytes);
    FreeFileBuffer(p);
    for (const std::string& path : {dir.path("empty"), dir.path("missing"), std::string(), dir.dir()}) {
        nLength = 99;
        EXPECT_EQ(ReadBinaryFile(path.c_str(), &nLength), nullptr) << path;
        EXPECT_EQ(nLength, 0u);
    }
    EXPECT_EQ(ReadBinaryFile(nullptr, &nLength), nullptr);
    FreeFileBuffer(nullptr);
}

TEST(FileBuffers, ReadTextFileTurnsBareLineFeedsIntoCrLf)
{
    TempDir dir;
    // Only a line feed without a carriage return before it gains one: "a\r\nb\n" has 5 characters
    // and comes back with 6, its first line end untouched.
    struct Case {
        std::string strFile;
        std::string strText;
    } cases[] = {
        {"a\nb", "a\r\nb"},
        {"a\r\nb\n", "a\r\nb\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"plain", "plain"},
    };
    for (const Case& test : cases) {
        dir.write("text", test.strFile);
        DWORD nLength = 0;
        char* p = ReadTextFile(dir.path("text").c_str(), &nLength);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::string(p), test.strText);
        // The length counts the closing zero: "a\nb" becomes four characters, so 5 is reported.
        EXPECT_EQ(nLength, test.strText.size() + 1);
        FreeFileBuffer(p);
    }
    DWORD nLength = 0;
    // Unlike the binary reader, a missing file still gives a buffer, which holds just the closing
    // zero, hence the length 1. It has to be freed like the others.
    char* p = ReadTextFile(dir.path("missing").c_str(), &nLength);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "");
    EXPECT_EQ(nLength, 1u);
    FreeFileBuffer(p);
}

TEST(FileBuffers, WriteBinaryFileReplacesWholeFilesAndNeverFollowsALink)
{
    TempDir dir;
    const std::string path = dir.path("out");
    EXPECT_TRUE(WriteBinaryFile(path.c_str(), "first version", 13));
    EXPECT_EQ(dir.read("out"), "first version");
    struct stat info{};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u); // new files are the user's alone
    // 0740 also lets the group read; the rewrite must keep the 0700 part and drop the 040.
    chmod(path.c_str(), 0740);
    WriteBinaryFile(path.c_str(), "v2", 2);
    EXPECT_EQ(dir.read("out"), "v2");
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u); // the owner's rights stay, others lose theirs

    // A link in the final place is replaced by the file; its target stays untouched.
    dir.write("target", "keep");
    ASSERT_EQ(symlink(dir.path("target").c_str(), dir.path("link").c_str()), 0);
    WriteBinaryFile(dir.path("link").c_str(), "new", 3);
    EXPECT_EQ(dir.read("target"), "keep");
    EXPECT_EQ(dir.read("link"), "new");
    // lstat looks at the entry itself. stat would follow a link and report its regular target, so
    // the check would pass even if the link were still there.
    ASSERT_EQ(lstat(dir.path("link").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));

    // A folder that cannot be written to keeps the old file and leaves no temporary behind.
    EXPECT_FALSE(WriteBinaryFile(dir.path("no/such/folder").c_str(), "x", 1));
    EXPECT_TRUE(WriteBinaryFile(path.c_str(), nullptr, 0));
    EXPECT_EQ(dir.read("out"), "");
    int nEntries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.dir()))
        ++nEntries;
    // These are out, target and link; a temporary left by one of the writes would be a fourth
    // entry.
    EXPECT_EQ(nEntries, 3);
}

TEST(KeyLists, SelectorsPickKeys)
{
    const std::vector<DWORD> keys = {300, 102, 100, 200, 101};
    // nResult is the number of keys picked, or -1 for a refused list or too small a capacity. A
    // leading "-" picks what the rest does not name: of the five keys, T100-T103 covers 100, 101
    // and 102, so 200 and 300 remain. Keys named twice count once.
    struct Case {
        const char* lpszSpec;
        char chPrefix;
        int nCapacity;
        int nResult;
        std::vector<DWORD> output;
    } cases[] = {
        {"T100-T103,T200", 'T', 10, 4, {100, 101, 102, 200}},
        {"-,T100-T103", 'T', 10, 2, {200, 300}},
        {"+,T300,T100", 'T', 10, 2, {100, 300}},
        {"T100,T100,T100-T101", 'T', 10, 2, {100, 101}},
        {"*", 'T', 10, 5, {300, 102, 100, 200, 101}},
        {"*", 'T', 4, -1, {}},
        {"100", 'T', 10, 0, {}},                      // no prefix
        {"T100-", 'T', 10, 0, {}},                    // a bound missing
        {"T1x0,T-T2,T1-T2-T3", 'T', 10, 0, {}},       // not of the form
        {"T100-T300", 0, 10, 0, {}},                  // prefix 0 names nothing
        {"T103-T100", 'T', 10, 0, {}},                // an empty range
        {"T100-T300", 'T', 3, -1, {}},                // more than fit
        {"-,T100", 'T', 3, -1, {}},
        {"-,T999", 'T', 5, 5, {100, 101, 102, 200, 300}},
        {"", 'T', 10, 0, {}},
        {"[T100", 'T', 10, -1, {}},                   // an open bracket
        {"T99999999999999999999", 'T', 10, 0, {}},    // a number beyond any key
    };
    for (const Case& test : cases) {
        // Sixteen slots against a capacity of at most 10 keep output[nCapacity] inside the vector,
        // and the marker there shows an overrun.
        std::vector<DWORD> output(16, 0xDEAD);
        const int nResult =
            EnumDwordKeyToArray(test.lpszSpec, test.chPrefix, keys.data(), int(keys.size()), output.data(),
                                test.nCapacity);
        EXPECT_EQ(nResult, test.nResult) << test.lpszSpec;
        // Nothing is ever written past the capacity.
        EXPECT_EQ(output[size_t(test.nCapacity)], 0xDEADu) << test.lpszSpec;
        if (nResult >= 0) {
            output.resize(size_t(nResult));
            EXPECT_EQ(output, test.output) << test.lpszSpec;
        }
    }
}

TEST(KeyLists, WordKeysCutBoundsToSixteenBitsAndSortAscending)
{
    const std::vector<WORD> keys = {5, 65535, 100, 7};
    std::vector<WORD> output(8);
    // 65636 is 100 in sixteen bits.
    EXPECT_EQ(EnumWordKeyToArray("K65636", 'K', keys.data(), 4, output.data(), 8), 1);
    EXPECT_EQ(output[0], 100);
    EXPECT_EQ(EnumWordKeyToArray("K0-K65535", 'K', keys.data(), 4, output.data(), 8), 4);
    EXPECT_EQ(std::vector<WORD>(output.begin(), output.begin() + 4), (std::vector<WORD>{5, 7, 100, 65535}));

    std::string many;
    for (int i = 0; i < 1025; ++i)
        many += "K1,";
    // Without the trailing comma the text holds exactly 1025 selectors. K1 is not among the keys,
    // so a list that was merely searched would give 0; the -1 shows that the number of selectors
    // itself is refused.
    many.pop_back();
    EXPECT_EQ(EnumWordKeyToArray(many.c_str(), 'K', keys.data(), 4, output.data(), 8), -1);

    // 65535 must come last: compared as a signed 16-bit value it would be -1 and come first.
    std::vector<WORD> words = {9, 1, 65535, 0};
    SortWordEnumKey(words.data(), 4);
    EXPECT_EQ(words, (std::vector<WORD>{0, 1, 9, 65535}));
    std::vector<DWORD> dwords = {0xFFFFFFFF, 2, 1};
    SortDwordEnumKey(dwords.data(), 3);
    EXPECT_EQ(dwords, (std::vector<DWORD>{1, 2, 0xFFFFFFFF}));
}
