/*
 * Checks how a dictionary is built and searched in memory: registering fields and structures,
 * finding them, dropping unused entries, reading a stamp and resetting. Fields go in first, since
 * structures are checked against them. Field lists of up to 100 records and longer ones take
 * different paths with different results on failure, which is why tests use sizes on both sides of
 * that limit. Refused registrations are recognised by their traced message.
 */
#include "ix/CIXDict.h"
#include "ix/IxDictFixtures.h"
#include "ix/TraceCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Field 1 is already registered and comes again at index 50. With 100 records the 50 before it are
// kept, giving 1 + 50; with 101 nothing is added. A caller that sees false therefore cannot assume
// an unchanged dictionary. The message counts positions from zero.
TEST(IxDictRegister, DuplicatesOnTheDirectAndSortedPaths)
{
    struct Case {
        int count;
        bool expectedOk;
        int expectedCount; // after the call, starting from field 1 registered
    } cases[] = {
        {100, false, 1 + 50}, // the records before the duplicate stay
        {101, false, 1},      // all or nothing
    };
    for (const Case& c : cases) {
        CIXDict dict;
        const tagFIELDINFO registered = MakeField(1, "one");
        ASSERT_TRUE(dict.RegisterFieldInfos(&registered, 1, false));
        std::vector<tagFIELDINFO> fields = MakeFields(1000, c.count);
        fields[50] = MakeField(1, "dup");
        TraceCapture trace;
        EXPECT_EQ(dict.RegisterFieldInfos(fields.data(), c.count, false), c.expectedOk);
        EXPECT_EQ(dict.m_aFieldInfos.m_nCount, c.expectedCount) << c.count;
        EXPECT_TRUE(trace.Contains("CIXDict::RegisterFieldInfos:第50个字段被重载,字段ID:1,字段:dup")) << trace.Text();
    }
}

TEST(IxDictRegister, SortedPathAppendsInKeyOrderAndOverrideKeepsTheLast)
{
    for (int count : {100, 101}) {
        CIXDict dict;
        // Ids run down from 500. The direct path keeps that order, so 500 stays in front, while
        // the sorted path turns it round.
        std::vector<tagFIELDINFO> fields = MakeFields(500, count, -1); // descending ids
        ASSERT_TRUE(dict.RegisterFieldInfos(fields.data(), count, false));
        const std::vector<uint16_t> ids = FieldIDs(dict);
        ASSERT_EQ(ids.size(), static_cast<size_t>(count));
        if (count > 100) {
            EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        } else {
            EXPECT_EQ(ids.front(), 500);
        }
    }
    for (int count : {3, 150}) {
        CIXDict dict;
        const tagFIELDINFO old = MakeField(7, "old");
        ASSERT_TRUE(dict.RegisterFieldInfos(&old, 1, false));
        std::vector<tagFIELDINFO> fields = MakeFields(1000, count);
        fields[0] = MakeField(7, "first");
        fields[count - 1] = MakeField(7, "last");
        ASSERT_TRUE(dict.RegisterFieldInfos(fields.data(), count, true));
        // Both ends of the list replace the existing field 7 and add nothing. With 3 records the
        // result is 1 + 3 - 2 = 2 fields, and field 7 stays at index 0 with the last name given.
        EXPECT_EQ(dict.m_aFieldInfos.m_nCount, 1 + count - 2) << count;
        EXPECT_STREQ(dict.m_aFieldInfos[0].FieldName, "last") << count;
    }
    CIXDict dict;
    TraceCapture trace;
    EXPECT_FALSE(dict.RegisterFieldInfos(nullptr, 1, false));
    EXPECT_TRUE(trace.Contains("CIXDict::RegisterFieldInfos:字段参数无效"));
}

// A reference may name a common field, with structure id 0, or a field owned by the same
// structure. Structure 21 fails because field 3 belongs to 20, although that field exists. The
// rows share one dictionary, so their order matters: structure 3 must be accepted before it can be
// a duplicate.
TEST(IxDictRegister, StructuresCheckIdsAndReferences)
{
    CIXDict dict;
    const tagFIELDINFO fields[] = {MakeField(1, "a"), MakeField(2, "b"), MakeField(3, "own", 20)};
    ASSERT_TRUE(dict.RegisterFieldInfos(fields, 3, false));
    struct Case {
        uint16_t structID;
        std::vector<tagFIELDREF> refs;
        bool ok;
        const char* message;
    } cases[] = {
        {2, {{0, 1, 0}}, false, "CIXDict::RegisterStructAndFields:wStructID(2)无效"},
        {3, {{0, 1, 0}}, true, ""},
        {3, {{0, 2, 0}}, false, "CIXDict::RegisterStructAndFields:结构3被重复注册"},
        {20, {{0, 1, 0}, {20, 3, 9}}, true, ""},
        {21, {{20, 3, 0}}, false, "CIXDict::RegisterStructAndFields:结构21定义中字段3(20)不合法"},
        {22, {{22, 1, 0}}, false, "CIXDict::RegisterStructAndFields:结构22定义中字段1(22)未定义"},
        {23, {}, false, "CIXDict::RegisterStructAndFields:参数无效"},
    };
    for (const Case& c : cases) {
        TraceCapture trace;
        EXPECT_EQ(dict.RegisterStructAndFields(c.structID, c.refs.empty() ? nullptr : const_cast<tagFIELDREF*>(c.refs.data()),
                                               static_cast<int>(c.refs.size()), false),
                  c.ok)
            << c.structID;
        if (!c.ok) {
            EXPECT_TRUE(trace.Contains(c.message)) << trace.Text();
        }
    }
    const tagSTRUCTINFO* own = dict.FindBuildinStructInfo(20);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->m_wFieldNum, 2);
    EXPECT_EQ(+own->m_pFieldRefs[1].AliasID, 9);
    // A failed reference leaves the entry with its count and zero references after the good ones.
    const tagSTRUCTINFO* partial = dict.FindBuildinStructInfo(22);
    // The failed call still created this entry, so false does not mean that the structure is
    // absent.
    ASSERT_NE(partial, nullptr);
    EXPECT_EQ(+partial->m_pFieldRefs[0].FieldID, 0);
    // Override reuses the entry in place.
    tagFIELDREF replacement[] = {{0, 2, 0}, {0, 1, 0}};
    // The new list is longer than the old one, two references in place of one, and begins with
    // another field, so stale content would show.
    ASSERT_TRUE(dict.RegisterStructAndFields(3, replacement, 2, true));
    EXPECT_EQ(+dict.FindBuildinStructInfo(3)->m_pFieldRefs[0].FieldID, 2);

    TraceCapture trace;
    // An empty list is passed on and refused by the general function, as its message shows; a null
    // list with a count of 2 is stopped earlier.
    EXPECT_FALSE(dict.RegisterStruct(30, nullptr, 0, false));
    EXPECT_TRUE(trace.Contains("CIXDict::RegisterStructAndFields:参数无效"));
    EXPECT_FALSE(dict.RegisterStruct(30, nullptr, 2, false));
    EXPECT_TRUE(trace.Contains("CIXDict::RegisterStruct:段ID参数为空,但个数非0"));
    const unsigned short ids[] = {2, 1};
    ASSERT_TRUE(dict.RegisterStruct(30, ids, 2, false));
    // Plain ids become references to common fields, hence structure id 0.
    EXPECT_EQ(+dict.FindBuildinStructInfo(30)->m_pFieldRefs[1].StructID, 0);
}

// A search by field id alone takes the first record in list order, here the one owned by structure
// 40. A search with both ids is exact and does not fall back to the common field.
TEST(IxDictLookup, FirstMatchWinsAndAnalogousIgnoresIdAndCase)
{
    CIXDict dict;
    tagFIELDINFO fields[] = {MakeField(5, "special", 40), MakeField(5, "common"), MakeField(6, "Name")};
    ASSERT_TRUE(dict.RegisterFieldInfos(fields, 3, false));
    EXPECT_STREQ(dict.FindBuildinFieldInfo(5)->FieldName, "special");
    EXPECT_STREQ(dict.FindBuildinFieldInfo(0, 5)->FieldName, "common");
    EXPECT_EQ(dict.FindBuildinFieldIndex(40, 6), -1);
    EXPECT_EQ(dict.FindBuildinFieldInfo(9), nullptr);

    tagFIELDINFO probe = MakeField(99, "NAME");
    EXPECT_EQ(dict.FindAnalogousBuildinFieldIndex(&probe), 2);
    // Name and ExpType must both agree; a different ExpType alone is enough to lose the match.
    probe.ExpType = 1;
    EXPECT_EQ(dict.FindAnalogousBuildinFieldIndex(&probe), -1);
    tagFIELDINFO special = MakeField(1, "special");
    EXPECT_EQ(dict.FindAnalogousBuildinFieldIndex(&special), -1); // only common fields count
}

// Structures live in pairs of an even id and the next odd one. 10 and 11 are complete and stay, 13
// has no 12, and 20 falls with the empty 21. Fields 4 and 5, used by dropped structures alone, go
// with them.
TEST(IxDictDefragment, KeepsPairsAndTheirFields)
{
    CIXDict dict;
    tagFIELDINFO fields[] = {MakeField(1, "a"), MakeField(2, "b"), MakeField(3, "c"), MakeField(4, "d"),
                             MakeField(5, "e")};
    ASSERT_TRUE(dict.RegisterFieldInfos(fields, 5, false));
    const unsigned short ten[] = {1, 2};
    const unsigned short eleven[] = {3};
    const unsigned short thirteen[] = {4};
    const unsigned short twenty[] = {5};
    ASSERT_TRUE(dict.RegisterStruct(10, ten, 2, false));
    ASSERT_TRUE(dict.RegisterStruct(11, eleven, 1, false));
    ASSERT_TRUE(dict.RegisterStruct(13, thirteen, 1, false));
    ASSERT_TRUE(dict.RegisterStruct(20, twenty, 1, false));
    // 21 with no references: the pair goes.
    dict.m_aStructInfos.Reserve(1);
    // Written straight into the array, since registering refuses a structure without references.
    // Room must be reserved first, as the count is raised by hand.
    dict.m_aStructInfos[dict.m_aStructInfos.m_nCount++] = tagSTRUCTINFO{21, 0, nullptr};
    dict.Defragment();
    ASSERT_EQ(dict.m_aStructInfos.m_nCount, 2);
    EXPECT_EQ(+dict.m_aStructInfos[0].m_wStructID, 10);
    EXPECT_EQ(+dict.m_aStructInfos[1].m_wStructID, 11);
    EXPECT_EQ(FieldIDs(dict), (std::vector<uint16_t>{1, 2, 3}));
}

// The first form is that of the compiler's __DATE__ and __TIME__, which pads a one-digit day with
// a space.
TEST(IxDictStamp, BothTextFormsGiveTheSameWords)
{
    CIXDict fromBuild("Sep  5 2014", "10:20:30");
    CIXDict fromText("2014-09-05 10:20:30");
    EXPECT_EQ(fromBuild.m_wVersion, fromText.m_wVersion);
    EXPECT_EQ(fromBuild.m_wBuildNo, fromText.m_wBuildNo);
    // Unreadable text gives zero for both words, so without this check two failed parses would
    // pass as equal.
    EXPECT_NE(fromText.m_wVersion, 0);
    CIXDict bad("not a time");
    EXPECT_EQ(bad.m_wVersion, 0);
    EXPECT_EQ(bad.m_wBuildNo, 0);
    CIXDict plain(3, 4);
    EXPECT_EQ(plain.m_wFormat, 4);
    EXPECT_EQ(plain.m_wBuildNo, 4);
    char buffer[4] = "abc";
    // Too small a buffer is refused before anything is written to it.
    EXPECT_FALSE(plain.GetSignature(buffer, 4));
    EXPECT_STREQ(buffer, "abc");
}

TEST(IxDictReset, ResetKeepsStampAndCodePages)
{
    CIXDict dict(7, 8);
    dict.m_nDictCodePage = 950;
    tagFIELDINFO f = MakeField(1, "a");
    ASSERT_TRUE(dict.RegisterFieldInfos(&f, 1, false));
    const unsigned short ids[] = {1};
    ASSERT_TRUE(dict.RegisterStruct(4, ids, 1, false));
    dict.ResetDictContent(true);
    EXPECT_EQ(dict.m_aFieldInfos.m_nCount, 0);
    // A capacity of 0, not just a count of 0, shows that the structure storage was given up.
    EXPECT_EQ(dict.m_aStructInfos.m_nCapacity, 0);
    EXPECT_EQ(dict.m_wVersion, 7);
    EXPECT_EQ(dict.m_nDictCodePage, 950u);
}
