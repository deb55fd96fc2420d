/*
 * Checks the parsers that cut delimited text into fields, label and value pairs, single values and
 * tokens. The splitters take a writable buffer and fill caller-supplied arrays with field
 * pointers, returning the number filled or, in the strict forms, -1 when the text does not fit.
 * That is why the tests assign the text again before parsing it anew. The GetStr and GetKeyStr
 * families instead copy one value into a sized buffer and return that buffer, and GetSubLong moves
 * a cursor along the text.
 */
#include "rorezavo/fieldparse.h"

#include "rorezavo/DebugCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The fields a splitter stored, as texts; a negative result gives no fields.
std::vector<std::string> Fields(char** fields, int count)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.emplace_back(fields[i]);
    return out;
}

using Texts = std::vector<std::string>;

} // namespace

TEST(FieldParse, SplitsAtACharacter)
{
    // More fields than room gives -1, so "a;b;c" fails with 2 slots and fits in 3. With brackets
    // on, "x, [a,b], y" has 3 fields because the comma inside the group does not split; with
    // brackets off it has 4. Empty text still counts as one empty field and so needs a slot.
    const struct {
        const char* text;
        char separator;
        bool brackets;
        int count;
        int result;
        Texts fields;
    } cases[] = {
        {"a;b;c", ';', false, 2, -1, {}},
        {"a;b;c", ';', false, 3, 3, {"a", "b", "c"}},
        {"x, [a,b], y", ',', true, 8, 3, {"x", "a,b", "y"}},
        {"x, [a,b], y", ',', false, 8, 4, {"x", "[a", "b]", "y"}},
        {"[a,[b,c]],d", ',', true, 8, 2, {"a,[b,c]", "d"}}, // only the outer brackets go
        {"a,[b", ',', true, 8, -1, {}},                    // a group left open
        {"", ';', false, 1, 1, {""}},
        {"", ';', false, 0, -1, {}},
        {"a;", ';', false, 4, 2, {"a", ""}},
        {" \ta b \t;\t c", ';', false, 4, 2, {"a b", "c"}},
    };
    for (const auto& c : cases) {
        // Each case parses its own writable copy, which has to stay alive while the fields are
        // compared.
        std::string text = c.text;
        char* fields[8] = {};
        const int result = ParseStrFields(text.data(), c.separator, c.brackets, fields, c.count);
        EXPECT_EQ(result, c.result) << c.text;
        // After a negative result the array is not read.
        if (result >= 0) {
            EXPECT_EQ(Fields(fields, result), c.fields) << c.text;
        }
    }
}

TEST(FieldParse, SplitsAtAStringStrictlyOrNot)
{
    std::string text = "a::b::c";
    char* fields[4] = {};
    // The non-strict form stops when the array is full and drops c; the strict form below returns
    // -1 for the same text and room.
    EXPECT_EQ(ParseNStrFieldsEx(text.data(), "::", false, false, fields, 2), 2);
    EXPECT_EQ(Fields(fields, 2), (Texts{"a", "b"}));

    text = "a::b::c";
    EXPECT_EQ(ParseStrFieldsEx(text.data(), "::", false, fields, 2), -1);
    text = "a::b::c";
    EXPECT_EQ(ParseStrFieldsEx(text.data(), "::", false, fields, 3), 3);
    EXPECT_EQ(Fields(fields, 3), (Texts{"a", "b", "c"}));
    text = "a:b";
    // An empty separator gives 0 fields, neither an error nor the whole text.
    EXPECT_EQ(ParseStrFieldsEx(text.data(), "", false, fields, 3), 0);
    text = "k=[x::y]::z";
    // The group does not split at its inner "::". Its brackets are not at the field's ends: the
    // opening one becomes a blank and the closing one goes, giving "k= x::y".
    EXPECT_EQ(ParseStrFieldsEx(text.data(), "::", true, fields, 3), 2);
    EXPECT_EQ(Fields(fields, 2), (Texts{"k= x::y", "z"}));
}

TEST(FieldParse, TextFieldsKeepTheRestInTheLastField)
{
    std::string text = "a, b, c, d";
    char* fields[3] = {};
    // The last slot takes what is left, separators included, so four items fit in three fields as
    // "c, d".
    EXPECT_EQ(ParseTextFields(text.data(), ", ", 3, fields), 3);
    EXPECT_EQ(Fields(fields, 3), (Texts{"a", "b", "c, d"}));
    text = "a,b";
    // Too few fields is an error too: two items cannot fill three slots. A count of zero is
    // refused as well.
    EXPECT_EQ(ParseTextFields(text.data(), ",", 3, fields), -1);
    EXPECT_EQ(ParseTextFields(text.data(), ",", 0, fields), -1);

    // The casts only satisfy the parameter type; string literals must not be written to.
    char* names[] = {const_cast<char*>("Jan"), const_cast<char*>("Feb")};
    // The result is the index of the name, compared without regard to case, or -1.
    EXPECT_EQ(FindStrFields("fEB", names, 2), 1);
    EXPECT_EQ(FindStrFields("Mar", names, 2), -1);
}

TEST(FieldParse, LabelBlocksStayWithinTheArrays)
{
    // A label is a line ending in a colon, and its value runs up to the next label. The line feed
    // before that label is dropped but the carriage return stays, so Tom reads back as "Tom\r".
    // Last has nothing after it and gets an empty value.
    std::string text = "Name:\r\nTom\r\nAge:\r\n7\r\nline two\r\nLast:\r\n";
    char* labels[3] = {};
    char* values[3] = {};
    ASSERT_EQ(ParseLabelFields(text.data(), 3, labels, values), 3);
    EXPECT_EQ(Fields(labels, 3), (Texts{"Name", "Age", "Last"}));
    EXPECT_EQ(Fields(values, 3), (Texts{"Tom\r", "7\r\nline two\r", ""}));

    // More blocks than room: the arrays are not written beyond, the last value ends where the next label starts.
    std::string many = "a:\r\n1\r\nb:\r\n2\r\nc:\r\n3\r\nd:\r\n4";
    // The arrays have three slots but the call is told two, so the third slot would show a write
    // beyond the stated room.
    char* twoLabels[3] = {nullptr, nullptr, nullptr};
    char* twoValues[3] = {nullptr, nullptr, nullptr};
    EXPECT_EQ(ParseLabelFields(many.data(), 2, twoLabels, twoValues), 2);
    EXPECT_EQ(Fields(twoLabels, 2), (Texts{"a", "b"}));
    EXPECT_EQ(Fields(twoValues, 2), (Texts{"1\r", "2\r"}));
    EXPECT_EQ(twoLabels[2], nullptr);
    EXPECT_EQ(twoValues[2], nullptr);

    // A label right after the marker leaves the block before it empty.
    std::string adjacent = "a:\r\nb:\r\nv";
    char* l[2] = {};
    char* v[2] = {};
    ASSERT_EQ(ParseLabelFields(adjacent.data(), 2, l, v), 2);
    EXPECT_EQ(Fields(l, 2), (Texts{"a", "b"}));
    EXPECT_EQ(Fields(v, 2), (Texts{"", "v"}));
}

TEST(FieldParse, LabelAndValuePairs)
{
    // Blanks around labels and values are dropped. A pair without "=" keeps its label and gets an
    // empty value, the same as "x=".
    std::string text = " user = tom ;id=7; flag ;x=";
    char* labels[4] = {};
    char* values[4] = {};
    ASSERT_EQ(ParseLabelFieldsEx(text.data(), 4, labels, values, ";", "="), 4);
    EXPECT_EQ(Fields(labels, 4), (Texts{"user", "id", "flag", "x"}));
    EXPECT_EQ(Fields(values, 4), (Texts{"tom", "7", "", ""}));

    text = "a=1;b=2;c=3";
    // Three pairs do not fit in two slots, so the strict form fails; the form below, called with
    // false, returns the first two.
    EXPECT_EQ(ParseLabelFieldsEx(text.data(), 2, labels, values, ";", "="), -1);
    text = "a=1;b=2;c=3";
    EXPECT_EQ(ParseNLabelFieldsEx(text.data(), 2, false, labels, values, ";", "="), 2);
    EXPECT_EQ(Fields(values, 2), (Texts{"1", "2"}));
}

TEST(FieldParse, CountsSeparators)
{
    // Separators are counted, not fields: four fields here give 3. Null text, or a null or empty
    // separator string, gives 0.
    EXPECT_EQ(GetSpliterCount("a;b;;c", ';'), 3);
    EXPECT_EQ(GetSpliterCount(nullptr, ';'), 0);
    EXPECT_EQ(GetSpliterCount("aaaa", "aa"), 2); // occurrences do not overlap
    EXPECT_EQ(GetSpliterCount("abc", ""), 0);
    EXPECT_EQ(GetSpliterCount("abc", nullptr), 0);
}

TEST(FieldParse, ExtractsTheNthField)
{
    // Fields are numbered from 1, but 0 also yields the first. The size includes the closing zero,
    // so 4 leaves room for "abc".
    const struct {
        const char* text;
        int field;
        int size;
        const char* expected;
    } cases[] = {
        {"a;;c", 2, 16, ""}, {"a;;c", 3, 16, "c"}, {"a;;c", 4, 16, ""}, {"a;;c", 0, 16, "a"},
        {"abcdef;g", 1, 4, "abc"}, {"a;", 2, 16, ""}, {"", 1, 16, ""},
    };
    for (const auto& c : cases) {
        // The old content proves that a missing or empty field clears the buffer.
        char out[16] = "junk";
        EXPECT_STREQ(GetStr(c.text, out, c.size, c.field, ';'), c.expected) << c.text << " #" << c.field;
    }
    const struct {
        const char* text;
        int field;
        const char* expected;
    } strings[] = {
        {"a<>b<>c", 2, "b"}, {"a<>b<>c", 3, "c"}, {"a<>b<>", 3, ""}, {"a<>b", 3, ""}, {"a<><>c", 3, "c"},
    };
    for (const auto& c : strings) {
        char out[16] = "junk";
        EXPECT_STREQ(GetStrEx(c.text, out, sizeof out, c.field, "<>"), c.expected) << c.text << " #" << c.field;
    }
}

TEST(FieldParse, FindsTheValueOfAKey)
{
    char out[16];
    EXPECT_STREQ(GetKeyStr("user=tom;id=7", out, sizeof out, "id", ';', '='), "7");
    // Keys are compared without regard to case.
    EXPECT_STREQ(GetKeyStr("user=tom;id=7", out, sizeof out, "USER", ';', '='), "tom");
    EXPECT_STREQ(GetKeyStr("a=1;;b=2", out, sizeof out, "b", ';', '='), ""); // an empty pair ends the search
    // Blanks around the key are ignored, and the value ends at the second "=", which leaves x.
    EXPECT_STREQ(GetKeyStr(" key =x=y ;k2", out, sizeof out, "key", ';', '='), "x");
    EXPECT_STREQ(GetKeyStr("flag;k=v", out, sizeof out, "flag", ';', '='), "");
    EXPECT_STREQ(GetKeyStr("k=abcdefghijklmnopq", out, 5, "k", ';', '='), "abcd");
    // This form splits pairs at a string and, as the result shows, keeps the blank after the
    // value.
    EXPECT_STREQ(GetKeyStrEx("a=1&&b=2 ", out, sizeof out, "b", "&&", '='), "2 ");

    // Each of the two bad calls below must report its failed check and hand back the destination
    // pointer it was given, null included.
    DebugCapture capture;
    EXPECT_EQ(GetKeyStr("a=1", nullptr, 10, "a", ';', '='), nullptr);
    EXPECT_EQ(GetKeyStr("a=1", out, 0, "a", ';', '='), out);
    ASSERT_EQ(capture.lines().size(), 2u);
    EXPECT_NE(capture.lines()[0].find("lpszDest!=NULL&&nSize>0"), std::string::npos);
}

TEST(FieldParse, ReadsTokensAtACursor)
{
    const char* cursor = "5,6";
    int value = -1;
    // The cursor is passed by name and moved past the separator, so the next call goes on with the
    // following token.
    EXPECT_TRUE(GetSubLong(cursor, ',', value, nullptr, 0));
    EXPECT_EQ(value, 5);
    EXPECT_FALSE(GetSubLong(cursor, ',', value, nullptr, 0)); // "6" is not followed by the separator
    // The failed read still moved the cursor to the end of the text.
    EXPECT_EQ(*cursor, '\0');

    // Blanks before a number are skipped, and the separator after the 6 lets the second read
    // succeed. The third finds nothing left.
    cursor = " 5, 6,";
    EXPECT_TRUE(GetSubLong(cursor, ',', value, nullptr, 0));
    EXPECT_TRUE(GetSubLong(cursor, ',', value, nullptr, 0));
    EXPECT_EQ(value, 6);
    EXPECT_FALSE(GetSubLong(cursor, ',', value, nullptr, 0));

    const char* names[] = {"Jan", "Feb", "Mar"};
    cursor = "feb apr ";
    // With a name table the token is looked up without regard to case and its index is stored, so
    // feb gives 1.
    EXPECT_TRUE(GetSubLong(cursor, ' ', value, names, 3));
    EXPECT_EQ(value, 1);
    EXPECT_FALSE(GetSubLong(cursor, ' ', value, names, 3));
    EXPECT_EQ(value, 1); // unchanged by a name that does not match
}
