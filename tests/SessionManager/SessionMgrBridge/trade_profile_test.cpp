// The trade-login profile readers over real profile files: trimming, branch lists and their caps, the account map
// with its ranges, login modes, the firm list, account completion and the bridge's branch lookup.
#include "BridgeRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

using namespace bridgetest;

namespace {

// The index handed to the callback starts at 0, so a caller that needs IDs from 1 adds one itself,
// as the map entries of the cap test do.
std::string Items(int nCount, const std::function<std::string(int)>& item)
{
    std::string out;
    for (int i = 0; i < nCount; ++i)
        out += item(i);
    return out;
}

// One firm 66 with branches and a map of three entries (the third with two ranges), one firm 77 elsewhere.
std::string Profile(const std::string& firm66Extra = "", const std::string& headLen = "5")
{
    // Firm 77 stands first on purpose: a reader asked for firm 66 has to choose by QsId rather
    // than take the first item, and the firm list must come back in file order, 77 at index 0 and
    // 66 at index 1. The extra text goes in just before firm 66 is closed.
    return "<?xml version=\"1.0\" encoding=\"gb2312\"?><ProfileOfSystem><Classification>"
           "<ITEM QsId=\"77\" ClassificationName=\"Other\" QsJc=\"OT\"><Branch><ITEM ID=\"9\" Name=\"n\"/></Branch>"
           "</ITEM>"
           "<ITEM QsId=\"66\" ClassificationName=\"Firm\" QsTag=\"tag\" QsJc=\"" +
           std::string(20, 'J') +
           "\" HQSite=\"1\" PtjySite=\"2\" ZJZHMaxLen=\"12\">"
           "<Branch><ITEM ID=\"0101\" Name=\"Main\" NoPrefix=\"0\" HostType=\"3\" Prefix=\"12\"/>"
           "<ITEM ID=\"0102345\" Name=\"Long id\" NoPrefix=\"0\" HostType=\"\" Prefix=\"\"/>"
           "<ITEM ID=\"0103\" Name=\"No prefix\" NoPrefix=\"1abc\" Prefix=\"77\"/></Branch>"
           "<BranchMap MUSTACCOUNTLEN=\"10\" HEADLEN=\"" +
           headLen +
           "\"><yybs>"
           "<ITEM ID=\"11\" HostType=\"1\" Prefix=\"10000-19999\"/>"
           "<ITEM ID=\"12\" HostType=\"2\" Prefix=\" 20000 - 29999 \"/>"
           "<ITEM ID=\"13\" HostType=\"3\" Prefix=\"30000-39999;50000-59999\"/>"
           "</yybs></BranchMap>"
           "<LoginMode><ITEM AccountType=\"8\" Prompt=\"Fund account\" HostType=\"0\"/>"
           "<ITEM AccountType=\"9\" Prompt=\"Customer number that is long\" HostType=\"1\"/></LoginMode>" +
           firm66Extra + "</ITEM></Classification></ProfileOfSystem>";
}

struct ProfileFile {
    explicit ProfileFile(const std::string& text)
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // a reader can open the whole file as soon as the constructor returns.
        std::ofstream(path, std::ios::binary) << text;
    }
    // Has to stay above path: members are initialized in declaration order, and the initializer of
    // path calls dir.
    TempDir dir;
    std::string path = dir.path("eTrade.xml");
};

TEST(BridgeTradeProfile, AllTrimTakesSpacesFromBothEnds)
{
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"  ab  ", "ab"}, {" ", ""}, {"a", "a"}, {"", ""}, {"   ", ""}, {"a b ", "a b"}, {" x", "x"}}) {
        // AllTrim takes a writable, terminated buffer, so the text is copied into a vector and the
        // end byte added by hand. For the empty input that byte is the entire buffer.
        std::vector<char> text(in.begin(), in.end());
        text.push_back('\0');
        // The returned pointer is what gets compared, not the start of the buffer; a caller should
        // likewise go on with the return value.
        EXPECT_EQ(std::string(AllTrim(text.data())), out) << "'" << in << "'";
    }
}

TEST(BridgeTradeProfile, BranchesAndTheMapOfTheFirmAreRead)
{
    ProfileFile file(Profile());
    auto record = std::make_unique<qs_login_yyb>();
    memset(record.get(), 0, sizeof *record);
    // The result tells that the profile could be read, not that the firm was found, as the unknown
    // firm further down shows; the counts have to be looked at as well.
    ASSERT_TRUE(ReadTradeYYB(file.path.c_str(), record.get(), 66));
    EXPECT_EQ(record->nBranchNum, 3);
    EXPECT_EQ(std::string(record->szBranchID[0]), "0101");
    EXPECT_EQ(std::string(record->szBranchID[1], 6), "010234"); // six bytes, unterminated
    EXPECT_EQ(std::string(record->szBranchName[2]), "No prefix");
    EXPECT_EQ(record->nHostType[0], 3);
    // An empty HostType attribute reads as 0.
    EXPECT_EQ(record->nHostType[1], 0);
    EXPECT_EQ(record->cNoPrefix[0], '0');
    // One character of the attribute is kept, so "1abc" becomes '1'. AutoFillZjzh later refuses
    // this branch because of it.
    EXPECT_EQ(record->cNoPrefix[2], '1');
    EXPECT_EQ(std::string(record->szPrefix[0]), "12");
    EXPECT_EQ(record->nMustAccountLen, 10);
    EXPECT_EQ(record->nHeadLen, 5);
    EXPECT_EQ(record->nMapNum, 3);
    EXPECT_EQ(record->wMapID[2], 13);
    EXPECT_EQ(record->wMapHostType[1], 2);
    EXPECT_EQ(record->MapRange[1].nRangeNum, 1);
    // The profile writes this range as " 20000 - 29999 ", so blanks around either bound must not
    // disturb the numbers.
    EXPECT_EQ(record->MapRange[1].nLow[0], 20000);
    EXPECT_EQ(record->MapRange[1].nHigh[0], 29999);
    // A semicolon separates the ranges of one entry: "30000-39999;50000-59999" gives two.
    EXPECT_EQ(record->MapRange[2].nRangeNum, 2);

    // An account is looked up by its first nHeadLen characters, here five, read as a number.
    // "1234567890" gives 12345, inside 10000-19999, hence ID 11. "2999912" gives 29999 and still
    // finds 12, so the upper bound belongs to the range; it also has seven characters, so the
    // lookup does not insist on the nMustAccountLen of 10. "0999999" gives 9999 and finds nothing.
    struct Lookup {
        const char* account;
        int id;
    };
    for (const Lookup& l : std::vector<Lookup>{{"1234567890", 11},
                                               {"5555512345", 13}, // the second range of the third entry
                                               {"2999912", 12},
                                               {"0999999", -1},  // below every range
                                               {"99999", -1},
                                               {"123", -1}})     // head 123: below every range
        EXPECT_EQ(UseMapFindYYBID(66, record.get(), l.account), l.id) << l.account;

    // An unknown firm leaves the record as it was; a missing file or record is a failure.
    auto empty = std::make_unique<qs_login_yyb>();
    memset(empty.get(), 0, sizeof *empty);
    // Success with nothing filled in: the zeroes set above are still there, so the branch count is
    // 0 and the lookup below has no map entries to search.
    EXPECT_TRUE(ReadTradeYYB(file.path.c_str(), empty.get(), 5));
    EXPECT_EQ(empty->nBranchNum, 0);
    EXPECT_EQ(UseMapFindYYBID(5, empty.get(), "1234567890"), -1);
    EXPECT_FALSE(ReadTradeYYB((file.path + ".missing").c_str(), empty.get(), 66));
    EXPECT_FALSE(ReadTradeYYB(file.path.c_str(), nullptr, 66));
}

TEST(BridgeTradeProfile, ListsStopAtTheirRoomAndTheHeadLengthIsClamped)
{
    const std::string many = "<Branch>" + Items(510, [](int i) { return "<ITEM ID=\"" + std::to_string(i) + "\"/>"; }) +
                             "</Branch>";
    // The firm's second Branch section is not read (the first one counts), so the caps are shown on a firm of
    // its own.
    const std::string twelve = [] {
        // Builds "0-9;10-19;" and so on up to "110-119", twelve ranges where ten are kept. The
        // last one kept is 90-99, which is why nHigh[9] is expected to be 99 and why 105 finds
        // nothing below.
        std::string prefix;
        for (int i = 0; i < 12; ++i)
            prefix += (i ? ";" : "") + std::to_string(i * 10) + "-" + std::to_string(i * 10 + 9);
        return prefix;
    }();
    const std::string text =
        "<ProfileOfSystem><Classification><ITEM QsId=\"1\">" + many +
        "<BranchMap HEADLEN=\"40\"><yybs>" +
        Items(35, [&](int i) { return "<ITEM ID=\"" + std::to_string(i + 1) + "\" Prefix=\"" + twelve + "\"/>"; }) +
        "</yybs></BranchMap></ITEM></Classification></ProfileOfSystem>";
    ProfileFile file(text);
    auto record = std::make_unique<qs_login_yyb>();
    memset(record.get(), 0, sizeof *record);
    ASSERT_TRUE(ReadTradeYYB(file.path.c_str(), record.get(), 1));
    // 510 branches, 35 map entries and 12 ranges go in; 500, 30 and 10 come out. The surplus is
    // dropped without turning the read into a failure.
    EXPECT_EQ(record->nBranchNum, 500);
    EXPECT_EQ(record->nMapNum, 30);
    EXPECT_EQ(record->MapRange[29].nRangeNum, 10);
    EXPECT_EQ(record->MapRange[0].nHigh[9], 99);
    // The reader stores the length as the file gives it. The limit is applied in the lookup, so a
    // record filled or changed by other means is covered too, as the assignments below rely on.
    EXPECT_EQ(record->nHeadLen, 40);
    // A head length of 40 reads 31 characters; -1 reads none (the value 0, inside the first range).
    const std::string longAccount(35, '0');
    // The account has 36 digits, and the 31 that are read are zeros, so the value is 0 and falls
    // into 0-9. Every entry carries the same ranges, so the answer 1 also shows that the first
    // matching entry wins.
    EXPECT_EQ(UseMapFindYYBID(1, record.get(), (longAccount + "5").c_str()), 1);
    record->nHeadLen = -1;
    EXPECT_EQ(UseMapFindYYBID(1, record.get(), "95"), 1);
    record->nHeadLen = 0;
    EXPECT_EQ(UseMapFindYYBID(1, record.get(), "95"), 1);
    record->nHeadLen = 3;
    EXPECT_EQ(UseMapFindYYBID(1, record.get(), "105"), -1); // 105: in the eleventh range, which was not kept
    record->nMapNum = 1000;                                // a count past the room is not followed
    // The account is shorter than the head length of 3, so both digits count: 55 lies in 50-59 of
    // the first entry.
    EXPECT_EQ(UseMapFindYYBID(1, record.get(), "55"), 1);
}

TEST(BridgeTradeProfile, LoginModesAndTheFirmListKeepTheirFieldsAndCaps)
{
    ProfileFile file(Profile());
    qs_loginmode modes{};
    ASSERT_TRUE(ReadTradeFlieLoginMode(file.path.c_str(), &modes, 66));
    EXPECT_EQ(modes.nNum, 2);
    EXPECT_EQ(modes.nAccountType[1], 9);
    EXPECT_EQ(std::string(modes.szPrompt[0]), "Fund account");
    EXPECT_EQ(std::string(modes.szPrompt[1]), "Customer number tha"); // 19 characters and the end
    // The host type of a login mode is kept as text, unlike the numeric nHostType of the branch
    // record.
    EXPECT_EQ(std::string(modes.szHostType[1]), "1");
    EXPECT_FALSE(ReadTradeFlieLoginMode(file.path.c_str(), nullptr, 66));

    auto firms = std::make_unique<qs_trade_flie>();
    memset(firms.get(), 0, sizeof *firms);
    ASSERT_TRUE(ReadTradeFlieSy(file.path.c_str(), firms.get()));
    EXPECT_EQ(firms->nNum, 2);
    EXPECT_EQ(firms->nQsId[0], 77);
    EXPECT_EQ(std::string(firms->szClassificationName[1]), "Firm");
    // The profile holds twenty letters; fifteen are kept, and the text still ends properly, so it
    // can be read as a string.
    EXPECT_EQ(std::string(firms->szQsJc[1]), std::string(15, 'J'));
    EXPECT_EQ(firms->nZJZHMaxLen[1], 12);
    EXPECT_EQ(firms->nPtjySite[1], 2);

    ProfileFile many("<ProfileOfSystem><Classification>" +
                     Items(160, [](int i) { return "<ITEM QsId=\"" + std::to_string(i) + "\"/>"; }) +
                     "</Classification></ProfileOfSystem>");
    // The record still holds the two firms read before. Firm 149 at index 149 shows that filling
    // starts again at index 0; appended after the two, it would be firm 147.
    ASSERT_TRUE(ReadTradeFlieSy(many.path.c_str(), firms.get()));
    EXPECT_EQ(firms->nNum, 150);
    EXPECT_EQ(firms->nQsId[149], 149);
    ProfileFile none("<ProfileOfSystem><Classification/></ProfileOfSystem>");
    // A profile without firms succeeds but does not reset the count, so a caller that reuses a
    // record has to clear it first if old firms must not show through.
    ASSERT_TRUE(ReadTradeFlieSy(none.path.c_str(), firms.get()));
    EXPECT_EQ(firms->nNum, 150); // no items: unchanged
}

TEST(BridgeTradeProfile, AutoFillBuildsTheFullAccountOnlyWhereItFits)
{
    ProfileFile file(Profile());
    auto record = std::make_unique<qs_login_yyb>();
    memset(record.get(), 0, sizeof *record);
    ASSERT_TRUE(ReadTradeYYB(file.path.c_str(), record.get(), 66));
    // The fields are the branch index, the length of the full account, the account type, the
    // digits typed, the size passed for the output, and the expected result and text.
    struct Case {
        int index, length, type;
        const char* digits;
        int outSize;
        bool ok;
        const char* out;
    };
    // The account is the branch prefix, zeros, then the digits. Prefix "12" and "345" at length 8
    // leave three places, giving "12" "000" "345". Without a prefix the six-byte branch ID stands
    // in: "010234" and "3" at length 10 give "0102340003". Length 4 is refused because 2 + 3 is
    // already 5. An output size of 5 leaves four characters and the end, yet the call still
    // succeeds, so true does not promise a whole account.
    for (const Case& c : std::vector<Case>{
             {0, 8, 8, "345", 32, true, "12000345"},
             {0, 8, 9, "345", 32, true, "12000345"},
             {1, 8, 8, "34", 32, true, "01023434"},   // no prefix: the branch id, six bytes
             {1, 10, 8, "3", 32, true, "0102340003"},
             {2, 8, 8, "345", 32, false, ""},         // "NoPrefix" begins with 1
             {0, 8, 7, "345", 32, false, ""},         // account type neither 8 nor 9
             {0, 0, 8, "345", 32, false, ""},
             {0, 4, 8, "345", 32, false, ""},          // prefix and digits longer than the account
             {0, 8, 8, "", 32, false, ""},
             {3, 8, 8, "345", 32, false, ""},          // past the branches read
             {-1, 8, 8, "345", 32, false, ""},
             {0, 8, 8, "345", 5, true, "1200"}}) {     // cut to the output
        char szOut[32] = {};
        EXPECT_EQ(AutoFillZjzh(record.get(), c.index, c.length, c.type, c.digits, szOut, c.outSize), c.ok)
            << c.index << " " << c.length << " " << c.digits;
        // After a refusal the output is not compared, so callers should not count on its contents
        // then.
        if (c.ok) {
            EXPECT_STREQ(szOut, c.out);
        }
    }
}

TEST(BridgeTradeProfile, TheBridgeFindsTheBranchInTheHomesProfile)
{
    UserRoot root;
    ScriptedCore core;
    SessionMgr mgr(&core);
    SessionMgrBridge bridge(&mgr);
    EXPECT_EQ(bridge.UseMapFindYYBID(66, QStringLiteral("1234567890")), -1); // no file
    // Written after a lookup has already failed for want of the file; the next call must find it,
    // so that failure may not be remembered.
    root.WriteHome("jycfg/eTrade.xml", Profile());
    EXPECT_EQ(bridge.UseMapFindYYBID(66, QStringLiteral("1234567890")), 11);
    // The firm number is 4294967362, whose low 32 bits are 66. The head of "3000012" is 30000, the
    // lower bound of the third entry's first range, so that bound counts as inside too.
    EXPECT_EQ(bridge.UseMapFindYYBID(66 + (int64_t(1) << 32), QStringLiteral("3000012")), 13); // low 32 bits
    // A null account has no head to look up and is answered like an account outside the ranges.
    EXPECT_EQ(bridge.UseMapFindYYBID(66, QString()), -1);
    EXPECT_EQ(bridge.UseMapFindYYBID(5, QStringLiteral("1234567890")), -1);
}

} // namespace
