// The self-stock files as bytes: group records, list lines and their limits, the merge of server lists, private
// keys, bare names, and the file cache over real files.

#include "SessionManager/DataService_FW/SelfStockLists.h"
#include "SessionManager/DataService_FW/VOVFileCache.h"
#include "rorezavo/TempDir.h"
#include "support/PipeInPlace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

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
    // Whole or nothing: a line cut short would have no line end.
    EXPECT_EQ(FormatStockLine(1, std::string(kStockLineMax - 1, '9').c_str()), "1" + std::string(kStockLineMax - 1, '9') + "\r\n");
    EXPECT_EQ(FormatStockLine(1, std::string(kStockLineMax, '9').c_str()), "");
    EXPECT_EQ(FormatStockLine(2, std::string(kStockLineMax - 1, '9').c_str()), "");
    // Only a line that reads back as this one entry: no empty code, and nothing that would read as another code, a
    // second entry or another market.
    EXPECT_EQ(FormatStockLine(2, "AB#C"), "2#AB#C\r\n");
    for (const char* code : {"", "600 000", "600000\t", "600000\r\n0000001", "#600000", "60#0000", "\xb9\xc9"})
        EXPECT_EQ(FormatStockLine(1, code), "") << code;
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
    const std::string list = Lines({"2#000001", "1600000", " 0 000002\t", "", "2#" + std::string(98, '9'),
                                    "2#" + std::string(kStockLineMax - 1, '8')}) +
                             "0300001"; // no final line end: not a line
    const auto pairs = ListStockPairs(list);
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[0], std::make_pair(std::string("2"), std::string("000001")));
    EXPECT_EQ(pairs[1], std::make_pair(std::string("1"), std::string("600000")));
    EXPECT_EQ(pairs[2], std::make_pair(std::string("0"), std::string("000002")));
    EXPECT_EQ(pairs[3].second, std::string(98, '9')); // read whole; the longer line is not read at all
    EXPECT_EQ(StockPairsJson({pairs[0], pairs[1]}), R"([["2","000001"],["1","600000"]])");

    EXPECT_EQ(CountListStocks(list, {}), 4);
    EXPECT_EQ(CountListStocks(list, {1}), 1);
    EXPECT_EQ(CountListStocks(list, {2, 0}), 3);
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

// What the reader reads stays, whatever ends its line: "\r\n", "\n" alone or the end of the file. Lines with junk
// bytes go, and so does an entry cut short at the end of the file, rather than read as another stock.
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
        {"eight-character code without its line end", "110004350", "110004350\r\n", false},
        {"line feeds alone", "1600000\n0000001\n2#00700\n", "1600000\r\n0000001\r\n2#00700\r\n", false},
        {"line ends mixed", "1600000\n0000001\r\n2#00700", "1600000\r\n0000001\r\n2#00700\r\n", false},
        {"empty lines", "\r\n1600000\r\n\n \t\r\n0000001\r\n", "1600000\r\n0000001\r\n", false},
        {"cut entry at the end", "0000001\r\n1600", "0000001\r\n", true},
        {"cut after the mark", "0000001\r\n2#", "0000001\r\n", true},
        {"cut line end", "1600000\r", "1600000\r\n", false},
        {"short code with its line end, as the writer writes it", "0000001\r\n1600\r\n", "0000001\r\n1600\r\n",
         false},
        {"zero bytes", "1600000\r\n" + std::string(3, '\0') + "\r\n0000001\r\n", "1600000\r\n0000001\r\n", true},
        {"high bytes", "\xd7\xd4\xd1\xa1\r\n1600000\r\n", "1600000\r\n", true},
        {"control bytes at the end", "1600000\r\n\x1b[0m", "1600000\r\n", true},
        {"seven characters not a market, at the end", "9600000", "", true},
        {"code of another length at the end", "160000\r\n16000000", "160000\r\n", true},
        {"longer than any line written", "2#" + std::string(kStockLineMax, '9') + "\r\n1600000\r\n", "1600000\r\n",
         true},
        // Each entry in the writer's form, the one the search and the delete find.
        {"blanks and tabs", "1 600000\r\n\t0\t000001 \r\n2 # 00700", "1600000\r\n0000001\r\n2#00700\r\n", false},
        {"markets as the writer writes them", "2600000\r\n01#000001\r\n1#600001\r\n",
         "2#600000\r\n1000001\r\n1600001\r\n", false},
        {"no market", "#600000\r\nx#600000\r\n1600000\r\n", "1600000\r\n", true},
        {"no code", "1\r\n2#\r\n1600000\r\n", "1600000\r\n", true},
        {"a code with no line of its own", "1#6#0\r\n1600000\r\n", "1600000\r\n", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KeepWholeListLines(c.in), c.dropped);
        EXPECT_EQ(c.in, c.out);
    }
    EXPECT_TRUE(IsWholeStockLine("1600000"));
    EXPECT_TRUE(IsWholeStockLine("0ABC123"));
    EXPECT_TRUE(IsWholeStockLine("110004350"));
    EXPECT_TRUE(IsWholeStockLine("1 600000\t"));
    EXPECT_TRUE(IsWholeStockLine("31#HK.00700"));
    EXPECT_FALSE(IsWholeStockLine("1600"));
    EXPECT_FALSE(IsWholeStockLine("#600000"));
    EXPECT_FALSE(IsWholeStockLine("x#600000"));
}

// Lists as the writer and other tools write them, each also with line feeds alone: what the reader reads before
// cleaning, it reads after cleaning, and cleaning again changes nothing.
TEST(SelfStockListLines, CleaningKeepsEveryEntryTheReaderReads)
{
    const std::string longEntry = "2#" + std::string(98, '7');
    struct Case {
        const char* name;
        std::string list;
        std::vector<std::pair<std::string, std::string>> entries;
    } cases[] = {
        {"the writer's lines", FormatStockLine(1, "600000") + FormatStockLine(0, "000001") + FormatStockLine(2, "00700"),
         {{"1", "600000"}, {"0", "000001"}, {"2", "00700"}}},
        {"blanks and tabs", "1 600000\r\n1600001\t\r\n\t0 000002 \r\n", {{"1", "600000"}, {"1", "600001"}, {"0", "000002"}}},
        {"eight-character codes", "110004350\r\n010000001\r\n", {{"1", "10004350"}, {"0", "10000001"}}},
        {"marked forms", "31#HK.00700\r\n2 # 00700\r\n01#600000\r\n", {{"31", "HK.00700"}, {"2", "00700"}, {"1", "600000"}}},
        {"a long entry", longEntry + "\r\n1600000\r\n", {{"2", std::string(98, '7')}, {"1", "600000"}}},
        {"short codes", FormatStockLine(1, "600") + "16\r\n", {{"1", "600"}, {"1", "6"}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string lf = c.list;
        for (size_t at = lf.find("\r\n"); at != std::string::npos; at = lf.find("\r\n", at))
            lf.erase(at, 1);
        for (std::string list : {c.list, lf}) {
            std::string cleaned = list;
            EXPECT_FALSE(KeepWholeListLines(cleaned));
            EXPECT_EQ(ListStockPairs(cleaned), c.entries);
            if (list == c.list) {
                EXPECT_EQ(ListStockPairs(list), c.entries);
            }
            std::string again = cleaned;
            EXPECT_FALSE(KeepWholeListLines(again));
            EXPECT_EQ(again, cleaned);
        }
    }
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
        // By whole entry: a blank does not make another stock, and what is no entry is not added.
        {"blanks: the local entry", Lines({"1 600000", "0\t000001"}), Lines({"1600000", "0000001"}), false,
         Lines({"1600000", "0000001"}), false},
        {"local blanks: the server entry", Lines({"1600000"}), Lines({"1 600000"}), false, Lines({"1 600000"}), false},
        {"added in the writer's form", Lines({"2600000", " 0 000002"}), Lines({"0000001"}), false,
         Lines({"0000001", "2#600000", "0000002"}), true},
        {"12#600000 and 2#600000", Lines({"2#600000"}), Lines({"12#600000"}), false,
         Lines({"12#600000", "2#600000"}), true},
        {"no entry never added", Lines({"#600000", "1", "1#6#0"}), Lines({"0000001"}), false, Lines({"0000001"}),
         false},
        // A list edited by hand: its lines ended by "\n" alone hold entries all the same.
        {"local line feeds", Lines({"1600000", "0000002"}), "0000001\n1 600000\n", false,
         "0000001\n1 600000\n0000002\r\n", true},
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

// The names of the copies set aside of the file.
std::vector<std::string> AsideCopies(const TempDir& home, const std::string& name)
{
    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(home.path("")))
        if (entry.path().filename().string().rfind(name + ".unreadable-", 0) == 0)
            aside.push_back(entry.path().filename().string());
    return aside;
}

// A pipe in a list's or the group file's place is not read (it would wait for ever), is never replaced, and stays.
TEST_F(VOVCacheTest, APipeInAFilesPlaceIsLeftAlone)
{
    for (const char* name : {"ZX.blk", "vov.blk", "blocknew.cfg"}) {
        SCOPED_TRACE(name);
        PipeInPlace pipe(Path(name));
        ASSERT_TRUE(pipe.made());
        std::string content = "untouched";
        EXPECT_FALSE(pipe.blocked([&] { content = cache.GetVOVData(Path(name), invalid); }));
        EXPECT_EQ(content, "");
        EXPECT_FALSE(pipe.blocked([&] { EXPECT_FALSE(cache.Write(Path(name), "1600000\r\n")); }));
        EXPECT_TRUE(pipe.inPlace());
    }
}

// A list file that is a link the user made to a file of theirs is read through it and kept aside once; its cleaned
// lines take the link's place.
TEST_F(VOVCacheTest, AListThatIsALinkIsReadThroughItAndItsCleanedLinesTakeItsPlace)
{
    std::filesystem::create_directory(Path("kept"));
    const std::string garbled = Lines({"0000001", "2#000002"}) + "1600";
    home.write("kept/zx", garbled);
    std::filesystem::create_symlink(Path("kept/zx"), Path("ZX.blk"));
    int nError = -1;
    EXPECT_EQ(cache.GetVOVData(Path("ZX.blk"), invalid, &nError), Lines({"0000001", "2#000002"}));
    EXPECT_EQ(nError, 0);
    // The writer never writes through a link: the cleaned list takes the link's place, what it led to stays.
    EXPECT_FALSE(std::filesystem::is_symlink(Path("ZX.blk")));
    EXPECT_EQ(home.read("ZX.blk"), Lines({"0000001", "2#000002"}));
    EXPECT_EQ(home.read("kept/zx"), garbled);
    const std::vector<std::string> aside = AsideCopies(home, "ZX.blk");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(home.read(aside[0]), garbled);
    // Read again: nothing more to clean, nothing more set aside.
    invalid = true;
    EXPECT_EQ(cache.GetVOVData(Path("ZX.blk"), invalid, &nError), Lines({"0000001", "2#000002"}));
    EXPECT_EQ(AsideCopies(home, "ZX.blk").size(), 1u);
}

// A list read under another case of its name and written under the one asked for: the other name goes only when
// it is another file. Where both names are one file (a file system that ignores case; here a link stands for it),
// the list just written stays.
TEST_F(VOVCacheTest, TheOtherNameIsRemovedOnlyWhenItIsAnotherFile)
{
    home.write("zxg.blk", Lines({"0000001"}) + "16");
    std::filesystem::create_symlink(Path("zxg.blk"), Path("ZXG.blk"));
    EXPECT_EQ(cache.GetVOVData(Path("zxg.blk"), invalid), Lines({"0000001"}));
    EXPECT_EQ(home.read("zxg.blk"), Lines({"0000001"}));
    EXPECT_TRUE(std::filesystem::exists(Path("ZXG.blk")));
    invalid = true;
    EXPECT_EQ(cache.GetVOVData(Path("zxg.blk"), invalid), Lines({"0000001"}));

    // Two files: the one read under the other name goes, so that it is not read before the one written.
    home.write("AB.blk", Lines({"0000002"}) + "16");
    EXPECT_EQ(cache.GetVOVData(Path("ab.blk"), invalid), Lines({"0000002"}));
    EXPECT_EQ(home.read("ab.blk"), Lines({"0000002"}));
    EXPECT_FALSE(std::filesystem::exists(Path("AB.blk")));
}

// A group file that ends inside a record (one byte of one) was cut: its whole records are kept and its bytes set
// aside, as a garbled list's are; a file of whole records stays as it is.
TEST_F(VOVCacheTest, AGroupFileCutInsideARecordIsKeptAside)
{
    std::string groups;
    SetGroupRecord(groups, 0, "ZX", "ZX");
    for (const std::string& cut : {std::string("B"), groups + "B"}) {
        SCOPED_TRACE(cut.size());
        home.write("blocknew.cfg", cut);
        invalid = true;
        int nError = -1;
        EXPECT_EQ(cache.GetVOVData(Path("blocknew.cfg"), invalid, &nError), cut.substr(0, cut.size() / 120 * 120));
        EXPECT_EQ(nError, 0);
        EXPECT_EQ(home.read("blocknew.cfg"), cut.substr(0, cut.size() / 120 * 120));
        const std::vector<std::string> aside = AsideCopies(home, "blocknew.cfg");
        ASSERT_FALSE(aside.empty());
        bool kept = false;
        for (const std::string& name : aside)
            kept = kept || home.read(name) == cut;
        EXPECT_TRUE(kept);
    }
    const size_t asideBefore = AsideCopies(home, "blocknew.cfg").size();
    home.write("blocknew.cfg", groups);
    invalid = true;
    EXPECT_EQ(cache.GetVOVData(Path("blocknew.cfg"), invalid), groups);
    EXPECT_EQ(AsideCopies(home, "blocknew.cfg").size(), asideBefore);
}

} // namespace
