// The self-stock files as bytes: group records, list lines and their limits, the merge of server lists, private
// keys, bare names, and the file cache over real files.

#include "SessionManager/DataService_FW/SelfStockLists.h"
#include "SessionManager/DataService_FW/VOVFileCache.h"
#include "rorezavo/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

std::string Lines(std::initializer_list<std::string> lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

TEST(SelfStockNames, BareNamesAndReservedCodes)
{
    struct Case {
        const char* name;
        bool bare;
    } cases[] = {
        {"vov", true},       {"kj", true},         {"PriCS.dat", true}, {"\xd7\xd4\xd1\xa1", true}, // GBK
        {"", false},         {"a/b", false},       {"a\\b", false},     {"..", false},
        {"x..y", false},     {"*", false},         {"a?", false},       {"a\tb", false},
        {"a\x7f", false},    {"\r\n", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsBareName(c.name), c.bare) << c.name;
    EXPECT_FALSE(IsBareName(nullptr));

    for (const char* code : {"VOV", "vov", "ZJLL", "zjll", "jy_wdcc", "HQGGZJLL"})
        EXPECT_TRUE(IsReservedGroupCode(code)) << code;
    EXPECT_FALSE(IsReservedGroupCode("kj"));
    EXPECT_TRUE(IsCappedListCode("ZJLL"));
    EXPECT_FALSE(IsCappedListCode("JY_WDCC"));
    EXPECT_TRUE(IsUnmarkedListCode("jy_wdcc"));
    EXPECT_FALSE(IsUnmarkedListCode("vov"));
}

TEST(SelfStockNames, PrivateKeys)
{
    struct Case {
        const char* name;
        const char* key;
    } cases[] = {
        {"vov", "vov_1"},       {"blocknew.cfg", "blocknew.cfg_2"}, {"kj", "kj_3"},
        {"vov_1", "vov_1"},     {"PriGS.dat", "PriGS.dat_3"},       {"VOV", "VOV_3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetPriKey(c.name), c.key) << c.name;
}

TEST(SelfStockGroupFile, RecordsReadWriteAndFind)
{
    std::string file;
    SetGroupRecord(file, 0, "\xd7\xd4\xd1\xa1", "ZX");
    SetGroupRecord(file, 1, std::string(60, 'n'), std::string(60, 'c'));
    ASSERT_EQ(file.size(), 2 * kGroupRecordSize);
    EXPECT_EQ(GroupRecordCount(file), 2u);
    EXPECT_EQ(GroupRecordName(file, 0), "\xd7\xd4\xd1\xa1");
    EXPECT_EQ(GroupRecordCode(file, 0), "ZX");
    EXPECT_EQ(GroupRecordName(file, 1), std::string(49, 'n')); // cut at 49, zero-terminated
    EXPECT_EQ(GroupRecordCode(file, 1), std::string(49, 'c'));
    EXPECT_EQ(file[49], '\0');
    EXPECT_EQ(file[120 + 99], '\0');
    EXPECT_EQ(FindGroupRecord(file, "zx"), 0);
    EXPECT_EQ(FindGroupRecord(file, "none"), -1);

    // A field without its terminator stops at the field's end; a partial record is not a record.
    std::string raw(121, 'x');
    EXPECT_EQ(GroupRecordCount(raw), 1u);
    EXPECT_EQ(GroupRecordName(raw, 0), std::string(50, 'x'));
    EXPECT_EQ(GroupRecordCode(raw, 0), std::string(50, 'x'));

    // Rewriting a record keeps the cloud's bytes behind the code.
    file[100] = '7';
    SetGroupRecord(file, 0, "n", "c");
    EXPECT_EQ(file[100], '7');
    EXPECT_EQ(GroupRecordName(file, 0), "n");
}

TEST(SelfStockListLines, LinesByMarket)
{
    EXPECT_EQ(FormatStockLine(1, "600000"), "1600000\r\n");
    EXPECT_EQ(FormatStockLine(0, "000001"), "0000001\r\n");
    EXPECT_EQ(FormatStockLine(2, "600000"), "2#600000\r\n");
    EXPECT_EQ(FormatStockLine(-1, "x"), "-1#x\r\n"); // compared as unsigned
}

TEST(SelfStockListLines, CappedListDropsItsLastEntry)
{
    // 500 bytes of 10-byte lines, then one more line at the front as "AddVOV" does.
    std::string list;
    for (int i = 0; i < 50; ++i)
        list += FormatStockLine(0, ("10000" + std::to_string(10 + i)).c_str());
    ASSERT_EQ(list.size(), 500u);
    const std::string last = list.substr(490);
    list.insert(0, FormatStockLine(1, "600000"));
    TrimCappedList(list);
    EXPECT_EQ(list.size(), 499u);
    EXPECT_EQ(list.rfind(last), std::string::npos);
    EXPECT_EQ(list.substr(list.size() - 2), "\r\n");

    std::string shortList = Lines({"1600000"});
    TrimCappedList(shortList);
    EXPECT_EQ(shortList, Lines({"1600000"}));
}

TEST(SelfStockListLines, PairsCountsAndBrokenLines)
{
    const std::string list = Lines({"2#000001", "1600000", " 0 000002\t", "", "1" + std::string(70, '9')}) +
                             "0300001"; // no final line end: not a line
    const auto pairs = ListStockPairs(list);
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[0], std::make_pair(std::string("2"), std::string("000001")));
    EXPECT_EQ(pairs[1], std::make_pair(std::string("1"), std::string("600000")));
    EXPECT_EQ(pairs[2], std::make_pair(std::string("0"), std::string("000002")));
    EXPECT_EQ(pairs[3].second, std::string(63, '9')); // 64 characters kept
    EXPECT_EQ(StockPairsJson({pairs[0], pairs[1]}), R"([["2","000001"],["1","600000"]])");

    EXPECT_EQ(CountListStocks(list, {}), 4);
    EXPECT_EQ(CountListStocks(list, {1}), 2);
    EXPECT_EQ(CountListStocks(list, {2, 0}), 2);
    EXPECT_EQ(CountListStocks("", {}), 0);
}

TEST(SelfStockListLines, LineBreakAtTheEnd)
{
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""}, {"1", "1"}, {"16", "16\r\n"}, {"1600000\r\n", "1600000\r\n"}, {"16\n", "16\n"},
        {"1600000\r\r", "1600000\r\r\r\n"},
    };
    for (auto& c : cases) {
        EndListWithLineBreak(c.in);
        EXPECT_EQ(c.in, c.out);
    }
}

// Only what parses whole stays, whatever ends its line: "\r\n", "\n" alone or the end of the file. Lines with junk
// bytes go, and so does an entry cut short, wherever it stands, rather than read as another stock.
TEST(SelfStockListLines, OnlyWholeLinesAreKept)
{
    struct Case {
        const char* name;
        std::string in;
        std::string out;
        bool dropped;
    } cases[] = {
        {"sound", "1600000\r\n2#00700\r\n", "1600000\r\n2#00700\r\n", false},
        {"empty", "", "", false},
        {"whole entry without its line end", "1600000\r\n0000001", "1600000\r\n0000001\r\n", false},
        {"whole marked entry without its line end", "2#00700", "2#00700\r\n", false},
        {"line feeds alone", "1600000\n0000001\n2#00700\n", "1600000\r\n0000001\r\n2#00700\r\n", false},
        {"line ends mixed", "1600000\n0000001\r\n2#00700", "1600000\r\n0000001\r\n2#00700\r\n", false},
        {"empty lines", "\r\n1600000\r\n\n\r\n0000001\r\n", "1600000\r\n0000001\r\n", false},
        {"cut entry at the end", "0000001\r\n1600", "0000001\r\n", true},
        {"cut entry alone", "1600\r\n", "", true},
        {"cut entry in the middle", "0000001\r\n1600\r\n2#00700\r\n", "0000001\r\n2#00700\r\n", true},
        {"cut entry between line feeds", "0000001\n1600\n2#00700\n", "0000001\r\n2#00700\r\n", true},
        {"cut after the mark", "0000001\r\n2#", "0000001\r\n", true},
        {"cut line end", "1600000\r", "1600000\r\n", false},
        {"a short line of its own", "1600000\r\n16\n", "1600000\r\n", true},
        {"zero bytes", "1600000\r\n" + std::string(3, '\0') + "\r\n0000001\r\n", "1600000\r\n0000001\r\n", true},
        {"high bytes", "\xd7\xd4\xd1\xa1\r\n1600000\r\n", "1600000\r\n", true},
        {"control bytes at the end", "1600000\r\n\x1b[0m", "1600000\r\n", true},
        {"seven characters not a market", "9600000", "", true},
        {"code of another length", "160000\r\n16000000", "", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KeepWholeListLines(c.in), c.dropped);
        EXPECT_EQ(c.in, c.out);
    }
    EXPECT_TRUE(IsWholeStockLine("1600000"));
    EXPECT_TRUE(IsWholeStockLine("0ABC123"));
    EXPECT_TRUE(IsWholeStockLine("31#HK.00700"));
    EXPECT_FALSE(IsWholeStockLine("1600"));
    EXPECT_FALSE(IsWholeStockLine("#600000"));
    EXPECT_FALSE(IsWholeStockLine("x#600000"));
    EXPECT_FALSE(IsWholeStockLine("1600 00"));
}

TEST(SelfStockJson, OptionTexts)
{
    std::vector<std::pair<int, std::string>> pairs;
    ASSERT_TRUE(ParseStockPairs(R"([[1,"600000"],["2","000001"]])", pairs));
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[1], std::make_pair(2, std::string("000001")));
    std::vector<long> markets;
    EXPECT_TRUE(ParseMarketList("[1,2]", markets));
    EXPECT_EQ(markets, (std::vector<long>{1, 2}));
    std::vector<tagGroupEntry> groups;
    ASSERT_TRUE(ParseGroupList(R"([{"Name":"a","GroupName":"A"}])", groups));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].code, "A");
    groups.push_back({"\xd7\xd4\"", "B"});
    std::vector<tagGroupEntry> back;
    ASSERT_TRUE(ParseGroupList(GroupListJson(groups).c_str(), back));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].name, groups[1].name);
    EXPECT_EQ(back[1].code, "B");

    for (const char* bad : {"", "[", "{}", "null", "[1,", "x"}) {
        std::vector<std::pair<int, std::string>> p;
        std::vector<long> m;
        std::vector<tagGroupEntry> g;
        std::string list = "kept";
        EXPECT_FALSE(ParseStockPairs(bad, p)) << bad;
        EXPECT_FALSE(ParseMarketList(bad, m)) << bad;
        EXPECT_FALSE(ParseGroupList(bad, g)) << bad;
        EXPECT_FALSE(BuildListFromJson(bad, list)) << bad;
        EXPECT_EQ(list, "kept");
    }
}

TEST(SelfStockJson, ListBuiltFromJsonStopsNearTheTextLength)
{
    std::string list;
    ASSERT_TRUE(BuildListFromJson(R"([[1,"600000"],[2,"000001"],[0,"000002"]])", list));
    EXPECT_EQ(list, Lines({"1600000", "2#000001", "0000002"}));
    ASSERT_TRUE(BuildListFromJson(R"([[1,"600000"],[1,"600001"]])", list));
    EXPECT_EQ(list, Lines({"1600000", "1600001"}));
    // The text built may not come within 12 bytes of the JSON text: the element that reaches it is the last.
    ASSERT_TRUE(BuildListFromJson(R"([[1,"6"],[1,""]])", list));
    EXPECT_EQ(list, Lines({"16"}));
    ASSERT_TRUE(BuildListFromJson("[]", list));
    EXPECT_EQ(list, "");
}

TEST(SelfStockMerge, ServerLinesJoinTheLocalList)
{
    struct Case {
        const char* what;
        std::string server;
        std::string local;
        bool afterUp;
        std::string merged;
        bool result;
    } cases[] = {
        {"A,B + B,C", Lines({"1600000", "0000001"}), Lines({"0300001", "1600000"}), true,
         Lines({"0300001", "1600000", "0000001"}), true},
        {"same lines", Lines({"1600000"}), Lines({"1600000"}), true, Lines({"1600000"}), false},
        {"same lines, server without line end", "1600000\r\n\r\n", "1600000", false, Lines({"1600000"}), false},
        {"order differs, nothing added", Lines({"1", "2"}), Lines({"2", "1"}), true, Lines({"2", "1"}), true},
        {"order differs, merge only", Lines({"1", "2"}), Lines({"2", "1"}), false, Lines({"2", "1"}), false},
        {"15 characters never added", Lines({"123456789012345", "1600000"}), Lines({"0000001"}), false,
         Lines({"0000001", "1600000"}), true},
        {"14 characters added", Lines({"12345678901234"}), Lines({"0000001"}), false,
         Lines({"0000001", "12345678901234"}), true},
        {"server twice appended twice", Lines({"1600000", "1600000"}), Lines({"0"}), false,
         Lines({"0", "1600000", "1600000"}), true},
        {"empty local takes the server but reports nothing", Lines({"1600000"}), "", true, Lines({"1600000"}),
         false},
        {"local \\r\\r read as one", Lines({"1600000"}), "1600000\r\r\n", false, "1600000\r\r\n", false},
        {"local zero byte", Lines({"1600000"}), std::string("0000001\r\n\0junk", 14), false,
         Lines({"0000001", "1600000"}), true},
    };
    for (auto& c : cases) {
        const bool result = MergeSelfStock(c.server, c.local, c.afterUp);
        EXPECT_EQ(c.local, c.merged) << c.what;
        EXPECT_EQ(result, c.result) << c.what;
    }
}

class VOVCacheTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return home.path(name); }
    TempDir home;
    CVOVFileCache cache;
    std::atomic<bool> invalid{false};
};

TEST_F(VOVCacheTest, ReadsOnceAndServesEditsFromTheCache)
{
    home.write("vov.blk", Lines({"1600000"}));
    std::string& content = cache.GetVOVData(Path("vov.blk"), invalid);
    EXPECT_EQ(content, Lines({"1600000"}));
    content += Lines({"0000001"});
    home.write("vov.blk", "1600002");
    EXPECT_EQ(cache.GetVOVData(Path("vov.blk"), invalid), Lines({"1600000", "0000001"}));

    invalid = true;
    EXPECT_EQ(cache.GetVOVData(Path("vov.blk"), invalid), "1600002\r\n");
    EXPECT_FALSE(invalid);
    EXPECT_EQ(home.read("vov.blk"), "1600002\r\n"); // the missing line end is written back

    // A missing file is empty, and is read again once it exists.
    EXPECT_EQ(cache.GetVOVData(Path("kj.blk"), invalid), "");
    home.write("kj.blk", Lines({"1600001"}));
    EXPECT_EQ(cache.GetVOVData(Path("kj.blk"), invalid), Lines({"1600001"}));
}

TEST_F(VOVCacheTest, ListNamesTriedInUpperCaseThenAsGivenThenLowerCase)
{
    home.write("Kj.blk", "2#given\r\n");
    home.write("kj.blk", "2#lower\r\n");
    EXPECT_EQ(cache.GetVOVData(Path("Kj.blk"), invalid), "2#given\r\n");
    home.write("KJ.blk", "2#upper\r\n");
    invalid = true;
    EXPECT_EQ(cache.GetVOVData(Path("Kj.blk"), invalid), "2#upper\r\n");

    home.write("ZX.blk", "");
    home.write("zx.blk", "0000002");
    EXPECT_EQ(cache.GetVOVData(Path("Zx.blk"), invalid), "0000002\r\n");
    EXPECT_EQ(home.read("Zx.blk"), "0000002\r\n"); // written back under the name asked for

    // Only list files have case variants.
    home.write("PRIGS.dat", "upper");
    EXPECT_EQ(cache.GetVOVData(Path("PriGS.dat"), invalid), "");
}

TEST_F(VOVCacheTest, WholeFileWrites)
{
    EXPECT_TRUE(CVOVFileCache::WriteWholeFile(Path("a.blk"), "1600000\r\n"));
    EXPECT_EQ(home.read("a.blk"), "1600000\r\n");
    EXPECT_TRUE(CVOVFileCache::WriteWholeFile(Path("a.blk"), ""));
    EXPECT_EQ(home.read("a.blk"), "");
    EXPECT_FALSE(CVOVFileCache::WriteWholeFile(Path("missing/a.blk"), "x"));
    std::filesystem::create_directory(Path("dir.blk"));
    EXPECT_FALSE(CVOVFileCache::WriteWholeFile(Path("dir.blk"), "x"));
    EXPECT_FALSE(std::filesystem::exists(Path("dir.blk.part")));
}

} // namespace
