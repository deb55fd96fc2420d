#include "JsonTestBase.h"

using namespace JsonApi;

class JsonTree : public JsonTest {};

TEST_F(JsonTree, PlaceholdersJoinOnAssignment)
{
    // A chain of missing members joins the tree, innermost first, when the innermost one is assigned.
    __JSONVARIANT* o = JsonVariantNew(nullptr, nullptr, JT_OBJECT);
    __JSONVARIANT* a = JsonVariantChildByName(o, "a", true);
    EXPECT_EQ(JsonVariantGetFlag(a), JF_PLACEHOLDER);
    EXPECT_EQ(JsonVariantChildCount(o), 0);
    __JSONVARIANT* b = JsonVariantChildByName(a, "b", true); // a turns from null into an empty object
    EXPECT_EQ(JsonVariantGetType(a), JT_OBJECT);
    __JSONVARIANT* x = JsonVariantNewString("x");
    EXPECT_TRUE(JsonVariantAssign(b, x));
    EXPECT_EQ(Compact(o), "{\"a\": {\"b\": \"x\"}}");
    JsonVariantRelease(x);
    JsonVariantRelease(b);
    JsonVariantRelease(a);

    // A placeholder released unassigned leaves its owner alone.
    __JSONVARIANT* unused = JsonVariantChildByName(o, "u", true);
    JsonVariantRelease(unused);
    EXPECT_EQ(JsonVariantChildCount(o), 1);
    JsonVariantRelease(o);

    // Index 3 on an empty array fills the gap with nulls; -1 cannot join.
    __JSONVARIANT* arr = JsonVariantNew(nullptr, nullptr, JT_ARRAY);
    __JSONVARIANT* five = JsonVariantNewInteger(5);
    EXPECT_TRUE(JsonVariantChildSetByIndexAtGrow(arr, 3, five));
    EXPECT_EQ(Compact(arr), "[null,null,null,5]");
    EXPECT_FALSE(JsonVariantChildSetByIndexAtGrow(arr, -1, five));
    EXPECT_EQ(JsonVariantChildCount(arr), 4);
    __JSONVARIANT* empty = JsonVariantNew(nullptr, nullptr, JT_ARRAY);
    EXPECT_FALSE(JsonVariantChildSetByIndexAtGrow(empty, -1, five));
    EXPECT_EQ(JsonVariantChildCount(empty), 0);
    JsonVariantRelease(empty);
    JsonVariantRelease(five);
    JsonVariantRelease(arr);

    // A null variant looked up by name becomes an object, and nothing comes back without the flag.
    __JSONVARIANT* n = JsonVariantNew(nullptr, nullptr, JT_NULL);
    EXPECT_EQ(JsonVariantChildByName(n, "a", false), nullptr);
    EXPECT_EQ(JsonVariantGetType(n), JT_OBJECT);
    JsonVariantRelease(n);
}

TEST_F(JsonTree, InsertionReplacesInPlace)
{
    __JSONVARIANT* o = JsonVariantFromBuffer("{\"a\": 1, \"b\": 2}", 936, 936);
    __JSONVARIANT* a3 = JsonVariantNewInteger(3);
    JsonVariantSetName(a3, "a");
    EXPECT_TRUE(JsonVariantChildAdd(o, a3));
    __JSONVARIANT* upper = JsonVariantNewInteger(4);
    JsonVariantSetName(upper, "A");
    EXPECT_TRUE(JsonVariantChildAdd(o, upper)); // names compare with letter case
    EXPECT_EQ(Compact(o), "{\"a\": 3,\"b\": 2,\"A\": 4}");
    EXPECT_FALSE(JsonVariantChildAdd(a3, upper)); // a scalar holds no children
    JsonVariantRelease(a3);
    JsonVariantRelease(upper);

    // Walking the children gives new references.
    POSITION pos = JsonVariantChildHead(o);
    std::string names;
    while (pos) {
        __JSONVARIANT* c = JsonVariantChildNext(o, pos);
        names += JsonVariantGetName(c);
        JsonVariantRelease(c);
    }
    EXPECT_EQ(names, "abA");
    JsonVariantRelease(o);
}

TEST_F(JsonTree, Getters)
{
    struct Case {
        const char* json; // one element of an array
        const char* text;
        int integer;
        bool boolean;
        const char* string;
    } cases[] = {
        {"\"TRUE\"", "\"TRUE\"", 0, true, "TRUE"},
        {"\"12abc\"", "\"12abc\"", 12, true, "12abc"},
        {"3.75", "3.75", 3, true, "3.75"},
        {"-1", "-1", -1, false, "-1"},
        {"0", "0", 0, false, "0"},
        {"true", "true", 0, true, "true"},
        {"FALSE", "false", 0, false, "FALSE"},
        {"null", "null", 0, false, "<null>"},
        {"\"a\\\"b\"", "\"a\\\"b\"", 0, false, "a\"b"},
        {"[1,2]", "[1,2]", 0, false, "[1,2]"},
    };
    for (const auto& c : cases) {
        std::string json = std::string("[") + c.json + "]";
        __JSONVARIANT* arr = JsonVariantFromBuffer(json.c_str(), 936, 936);
        ASSERT_NE(arr, nullptr) << c.json;
        __JSONVARIANT* v = JsonVariantChildByIndex(arr, 0, false);
        EXPECT_STREQ(JsonVariantGetTextValue(v), c.text) << c.json;
        EXPECT_EQ(JsonVariantGetIntegerValue(v), c.integer) << c.json;
        EXPECT_EQ(JsonVariantGetBooleanValue(v), c.boolean) << c.json;
        EXPECT_STREQ(JsonVariantGetStringValue(v, false), c.string) << c.json;
        JsonVariantRelease(v);
        JsonVariantRelease(arr);
    }
    EXPECT_DOUBLE_EQ(JsonVariantGetFloatValue(nullptr), 0.0);
    EXPECT_STREQ(JsonVariantGetName(nullptr), "");
    __JSONVARIANT* big = JsonVariantNewInteger64(-5);
    EXPECT_STREQ(JsonVariantGetStringValue(big, true), "-5");
    JsonVariantSetValue(big, "7");
    EXPECT_EQ(JsonVariantGetIntegerValue(big), 7);
    JsonVariantRelease(big);
    __JSONVARIANT* f = JsonVariantNewFloat(3.14159, 2);
    EXPECT_STREQ(JsonVariantGetStringValue(f, true), "3.14");
    JsonVariantRelease(f);
}

TEST_F(JsonTree, CopiesAndConversions)
{
    __JSONVARIANT* o = JsonVariantFromBuffer("{\"m\": {\"k\": [1, {\"z\": null}]}}", 936, 936);
    __JSONVARIANT* m = JsonVariantChildByName(o, "m", false);
    __JSONVARIANT* copy = JsonVariantDuplicate(m);
    EXPECT_STREQ(JsonVariantGetName(copy), "");
    EXPECT_EQ(Compact(copy), "{\"k\": [1,{\"z\": null}]}");
    // The copy is deep: changing it leaves the original alone.
    __JSONVARIANT* s = JsonVariantNewString("s");
    JsonVariantChildSetByName(copy, "k", s);
    EXPECT_EQ(Compact(m), "{\"k\": [1,{\"z\": null}]}");

    // An array seen as an object shares its elements.
    __JSONVARIANT* arr = JsonVariantFromBuffer("[{\"v\": 1}]", 936, 936);
    __JSONVARIANT* asObject = JsonVariantReferOrConvert(arr, JT_OBJECT);
    EXPECT_EQ(JsonVariantGetType(asObject), JT_OBJECT);
    __JSONVARIANT* shared = JsonVariantChildByIndex(asObject, 0, false);
    JsonVariantChildSetByName(shared, "v", s);
    EXPECT_EQ(Compact(arr), "[{\"v\": \"s\"}]");
    __JSONVARIANT* same = JsonVariantReferOrConvert(arr, JT_ARRAY);
    EXPECT_EQ(same, arr);
    EXPECT_EQ(JsonVariantReferOrConvert(s, JT_OBJECT), nullptr);

    // Content copies only between equal types; values of containers stay.
    JsonVariantContentCopy(s, arr, true);
    EXPECT_STREQ(JsonVariantGetStringValue(s, true), "s");
    JsonVariantSetValue(arr, "ignored");
    EXPECT_EQ(Compact(arr), "[{\"v\": \"s\"}]");

    for (__JSONVARIANT* v : {o, m, copy, s, arr, asObject, shared, same})
        JsonVariantRelease(v);
}

TEST_F(JsonTree, Writers)
{
    __JSONVARIANT* v = JsonVariantFromBuffer("{\"a\":1,\"b\":[2]}", 936, 936);
    TClibStr text;
    ASSERT_TRUE(JsonParserApi::JsonToString(v, false, text));
    EXPECT_STREQ(text, "{\r\n  \"a\": 1,\r\n  \"b\": [\r\n    2\r\n  ]\r\n}");
    ASSERT_TRUE(JsonParserApi::JsonToString(v, true, text));
    EXPECT_STREQ(text, "{\"a\": 1,\"b\": [2]}");

    // The writer stops at the first piece that does not fit.
    unsigned char small[8];
    int nPos = 0;
    EXPECT_FALSE(JsonParserApi::MeasureOrWriteJsonItems(v, 0, true, small, sizeof(small), nPos));
    EXPECT_LE(nPos, static_cast<int>(sizeof(small)));
    int nMeasured = 0;
    EXPECT_TRUE(JsonParserApi::MeasureOrWriteJsonItems(v, 0, true, nullptr, 0, nMeasured));
    EXPECT_GE(nMeasured, static_cast<int>(text.GetLength()));

    __JSONVARIANT* esc = JsonVariantNewString("q\"/\\\t\x01");
    ASSERT_TRUE(JsonParserApi::JsonToString(esc, true, text));
    EXPECT_STREQ(text, "\"q\\\"\\/\\\\\\t\x01\"");
    TClibStr buffer;
    __JSONVARIANT* null = JsonVariantNew(nullptr, nullptr, JT_NULL);
    EXPECT_TRUE(JsonVariantToBuffer(null, buffer));
    EXPECT_STREQ(buffer, "<null>");
    EXPECT_FALSE(JsonVariantToBuffer(nullptr, buffer));
    for (__JSONVARIANT* p : {v, esc, null})
        JsonVariantRelease(p);
}

TEST_F(JsonTree, ReferencesAcrossThreads)
{
    // Reference counts are atomic: many threads take and drop references on one variant.
    __JSONVARIANT* v = JsonVariantNewString("shared");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([v] {
            for (int i = 0; i < 1000; i++) {
                JsonVariantAddRef(v);
                __JSONVARIANT* mine = JsonVariantNewInteger(i); // the pool is shared too
                JsonVariantRelease(mine);
                JsonVariantReleaseNoClear(v);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(JsonVariantRelease(v), 0);
}

TEST_F(JsonTree, TreesMadeAndDroppedOnOtherThreads)
{
    // Each thread keeps free variants of its own: trees made on threads that then end, and dropped on another
    // thread, all go back, and the variants they leave free are used again.
    const std::string text = "[{\"a\": 1, \"b\": [true, null, \"x\"]}, {\"a\": 2, \"b\": {}}, 3.5]";
    std::vector<__JSONVARIANT*> trees(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < trees.size(); t++) {
        threads.emplace_back([&trees, &text, t] {
            for (int i = 0; i < 300; i++) {
                __JSONVARIANT* v = JsonVariantFromBuffer(text.c_str(), 936, 936);
                JsonVariantRelease(trees[t]);
                trees[t] = v;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::thread dropper([&trees] {
        for (__JSONVARIANT*& v : trees) {
            EXPECT_EQ(Compact(v), "[{\"a\": 1,\"b\": [true,null,\"x\"]},{\"a\": 2,\"b\": {}},3.5]");
            JsonVariantRelease(v);
        }
    });
    dropper.join();
    EXPECT_EQ(JsonPoolInUse(0), 0);
    __JSONVARIANT* again = JsonVariantFromBuffer(text.c_str(), 936, 936);
    EXPECT_EQ(JsonVariantChildCount(again), 3);
    JsonVariantRelease(again);
}

TEST_F(JsonTree, TextsOfEveryLength)
{
    // Names and values up to 14 bytes live in the variant, longer ones apart; both read back whole, also when a
    // text is set from itself or from a piece of itself.
    __JSONVARIANT* o = JsonVariantNew(nullptr, nullptr, JT_OBJECT);
    for (int n = 0; n <= 40; n++) {
        const std::string name(static_cast<size_t>(n), static_cast<char>('a' + n % 26));
        __JSONVARIANT* v = JsonVariantNewString((name + "|" + name).c_str());
        JsonVariantSetName(v, name.c_str());
        JsonVariantSetName(v, JsonVariantGetName(v));
        EXPECT_EQ(std::string(JsonVariantGetName(v)), name);
        JsonVariantSetValue(v, JsonVariantGetStringValue(v, false) + n + 1); // the part after the '|'
        EXPECT_EQ(std::string(JsonVariantGetStringValue(v, false)), name);
        EXPECT_TRUE(JsonVariantChildAdd(o, v));
        JsonVariantRelease(v);
    }
    EXPECT_EQ(JsonVariantChildCount(o), 41);
    __JSONVARIANT* copy = JsonVariantDuplicate(o);
    EXPECT_EQ(Compact(copy), Compact(o));
    __JSONVARIANT* last = JsonVariantChildByIndex(copy, 40, false);
    EXPECT_EQ(std::string(JsonVariantGetName(last)), std::string(40, 'o'));
    JsonVariantRelease(last);
    JsonVariantRelease(copy);
    JsonVariantRelease(o);
}
