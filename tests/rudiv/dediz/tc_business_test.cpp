// Parameter sets, result sets and shared dictionaries of the trading calls.

#include "rudiv/src/applayer-5x/dediz/TcBusiness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Reads the type from the first byte of the item's head. 0 stands for an absent item.
unsigned short TypeOf(const CTcParameterSet& set, unsigned short id)
{
    unsigned char* data = nullptr;
    const unsigned char* head = set.FindField(id, data);
    return head ? head[0] : 0;
}

std::vector<unsigned short> IdsOf(const CTcParameterSet& set)
{
    std::vector<unsigned short> ids;
    unsigned short id = 0;
    // The loop has no step of its own because GetNext fills id and moves pos on, and returns false
    // after the last item.
    for (TCPARAMPOS pos = set.GetHeadPosition(); set.GetNext(id, pos);)
        ids.push_back(id);
    return ids;
}

std::string Text(const CTcParameterSet& set, unsigned short id, unsigned int size = 64)
{
    // The set is told one byte less than the buffer holds. The default "<absent>" lets a test tell
    // a missing item from an empty text.
    std::vector<char> buffer(size + 1, 'x');
    set.GetParameter(id, buffer.data(), size, "<absent>");
    return buffer.data();
}

} // namespace

// An empty set already takes 6 bytes for its terminator, and an item adds a 6-byte head and its
// data: 6 + 6 + 1 = 13 for a byte, 6 + 6 + 4 = 16 for a number. The total has to stay below 4,096.
TEST(TcParameterSet, UsedLengthsAndTheLastByteOfTheBuffer)
{
    CTcParameterSet set;
    EXPECT_EQ(set.GetUsedLength(), 6u);
    EXPECT_EQ(set.GetHeadPosition(), nullptr);
    ASSERT_TRUE(set.SetParameter(1, static_cast<unsigned char>(7)));
    EXPECT_EQ(set.GetUsedLength(), 13u);
    set.ResetParameterSet();
    ASSERT_TRUE(set.SetParameter(1, 5u));
    EXPECT_EQ(set.GetUsedLength(), 16u);

    // 6 (terminator) + 6 (head) + data: 4,083 bytes bring it to 4,095, one more byte to 4,096.
    std::vector<unsigned char> data(4084, 0xAB);
    set.ResetParameterSet();
    EXPECT_TRUE(set.SetParameter(9, data.data(), 4083, false, false));
    EXPECT_EQ(set.GetUsedLength(), 4095u);
    EXPECT_FALSE(set.IsOverflow());
    set.ResetParameterSet();
    EXPECT_FALSE(set.SetParameter(9, data.data(), 4084, false, false));
    EXPECT_TRUE(set.IsOverflow());
    // The item that did not fit is refused whole, not cut, so only the terminator is left.
    EXPECT_EQ(set.GetUsedLength(), 6u);
}

// Once an item has been refused for size, the set turns down further changes. Resetting empties it
// but keeps the overflow mark; only CopyParameterSet replaces the mark, with that of its source.
TEST(TcParameterSet, OverflowIsStickyUntilACleanCopy)
{
    CTcParameterSet set;
    ASSERT_TRUE(set.SetParameter(1, "kept"));
    std::string tooLong(5000, 'z');
    EXPECT_FALSE(set.SetParameter(2, tooLong.c_str()));
    ASSERT_TRUE(set.IsOverflow());
    EXPECT_EQ(Text(set, 1), "kept"); // what was stored stays readable
    EXPECT_FALSE(set.SetParameter(3, 1));
    set.RemoveParameter(1); // refused as well
    EXPECT_EQ(Text(set, 1), "kept");

    set.ResetParameterSet();
    // The set is empty again and has plenty of room, yet the next line shows it still refuses even
    // a small number.
    EXPECT_EQ(set.GetUsedLength(), 6u);
    EXPECT_FALSE(set.SetParameter(3, 1));

    // The mark travels with a copy, so copying an overflowed set gives another one that refuses
    // changes.
    CTcParameterSet overflowed;
    overflowed.CopyParameterSet(&set);
    EXPECT_TRUE(overflowed.IsOverflow());
    CTcParameterSet clean;
    ASSERT_TRUE(clean.SetParameter(4, 44));
    set.CopyParameterSet(&clean);
    EXPECT_FALSE(set.IsOverflow());
    EXPECT_EQ(set.GetLongParameter(4, 0), 44);
    // Copying from null also clears the mark and leaves a set that takes items again.
    overflowed.CopyParameterSet(nullptr);
    EXPECT_FALSE(overflowed.IsOverflow());
    EXPECT_TRUE(overflowed.SetParameter(3, 1));
    overflowed.CopyParameterSet(&overflowed); // onto itself: unchanged
    EXPECT_EQ(overflowed.GetLongParameter(3, 0), 1);
}

TEST(TcParameterSet, ReplacingKeepsThePlaceAndRemovingClosesTheGap)
{
    CTcParameterSet set;
    ASSERT_TRUE(set.SetParameter(10, static_cast<unsigned char>(1)));
    ASSERT_TRUE(set.SetParameter(20, 2));
    ASSERT_TRUE(set.SetParameter(30, "third"));
    // The item grows from one byte to a text and changes its type, so the items behind it have to
    // move while their order and values stay.
    ASSERT_TRUE(set.SetParameter(10, "a longer text than before"));
    EXPECT_EQ(IdsOf(set), (std::vector<unsigned short>{10, 20, 30}));
    EXPECT_EQ(TypeOf(set, 10), TCPARAM_STRING);
    EXPECT_EQ(Text(set, 10), "a longer text than before");
    EXPECT_EQ(set.GetLongParameter(20, 0), 2);
    EXPECT_EQ(Text(set, 30), "third");

    ASSERT_TRUE(set.SetParameter(10, static_cast<unsigned char>(9))); // shorter again
    // The terminator, then 6 + 1 for the byte, 6 + 4 for the number and 6 + 6 for "third" with its
    // closing zero: 35 bytes. Removing item 20 takes away 10, and removing the absent 99 takes
    // away nothing.
    EXPECT_EQ(set.GetUsedLength(), 6u + 7 + 10 + 12);
    set.RemoveParameter(20);
    set.RemoveParameter(99);
    EXPECT_EQ(IdsOf(set), (std::vector<unsigned short>{10, 30}));
    EXPECT_EQ(set.GetUsedLength(), 6u + 7 + 12);
    // 0x100 is not zero as a whole, but its low byte is, and that is enough to remove the item.
    EXPECT_TRUE(set.SetReplaceParameter(0x100, false, false, 10, nullptr, 0)); // a zero type byte removes too
    EXPECT_EQ(IdsOf(set), (std::vector<unsigned short>{30}));
    EXPECT_EQ(Text(set, 30), "third");

    // The attachment and the raw request data share field id 0.
    const unsigned char attach[] = {1, 2, 3};
    ASSERT_TRUE(set.SetAttach(attach, 3));
    EXPECT_EQ(set.GetAttachSize(), 3u);
    const unsigned char raw[] = {7, 7};
    // The raw data takes the attachment's place, so the attachment getters then report null and 0
    // although field 0 still holds data.
    ASSERT_TRUE(set.SetReqData(raw, 2));
    EXPECT_EQ(set.GetAttachPtr(), nullptr);
    EXPECT_EQ(set.GetAttachSize(), 0u);
    unsigned char out[4];
    // Starts at 99 to show that a refused call sets the length to 0 itself. One byte of room is
    // too little for the two stored, and a null buffer is refused whatever size is given.
    unsigned int length = 99;
    EXPECT_FALSE(set.ToReqDataBuf(out, 1, length));
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(set.ToReqDataBuf(nullptr, 4, length));
    ASSERT_TRUE(set.ToReqDataBuf(out, 4, length));
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(out[1], 7);
}

// Stores one item of every kind and reads each as text, byte, number and double, then checks cut
// texts, reading by position and the defaults for absent items.
TEST(TcParameterSet, ReadersConvertEveryItemType)
{
    CTcParameterSet set;
    const unsigned char bytes[] = {1, 2};
    ASSERT_TRUE(set.SetParameter(1, static_cast<unsigned char>(200)));
    ASSERT_TRUE(set.SetParameter(2, 4294967295u));
    ASSERT_TRUE(set.SetParameter(3, -300));
    ASSERT_TRUE(set.SetParameter(4, "1234.9xyz"));
    ASSERT_TRUE(set.SetParameter(5, 2.5f, 2));
    ASSERT_TRUE(set.SetParameter(6, bytes, 2, true, true));
    // A null text is stored as an empty one: the item exists, so the readers return its empty
    // value and not their default.
    ASSERT_TRUE(set.SetParameter(7, static_cast<const char*>(nullptr)));
    const int32_t long2 = -7;
    ASSERT_TRUE(set.SetReplaceParameter(TCPARAM_LONG, false, false, 8, reinterpret_cast<const unsigned char*>(&long2), 4));

    // Expected results for one item. The byte reader keeps the low 8 bits of the number, so 1234
    // (0x4D2) gives 210 and -300 gives 212. An unsigned 4294967295 reads as -1 as text and number
    // but keeps its size as a double. Texts are read as whole numbers up to the first other
    // character, so "2.50" gives 2.0 even as a double.
    struct Case {
        unsigned short id;
        const char* text;
        unsigned char byte;
        int number;
        double real;
    } cases[] = {
        {1, "200", 200, 200, 200.0},
        {2, "-1", 0xFF, -1, 4294967295.0},
        {3, "-300", static_cast<unsigned char>(-300 & 0xFF), -300, -300.0},
        {4, "1234.9xyz", static_cast<unsigned char>(1234 & 0xFF), 1234, 1234.0},
        {5, "2.50", 2, 2, 2.0},
        {6, "", 0, 0, 0.0},
        {7, "", 0, 0, 0.0},
        {8, "-7", static_cast<unsigned char>(-7 & 0xFF), -7, -7.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(Text(set, c.id), c.text);
        // The default 99 is no expected value in the table, so getting it would mean the item was
        // not found.
        EXPECT_EQ(set.GetByteParameter(c.id, 99), c.byte);
        unsigned char value = 0;
        EXPECT_TRUE(set.GetByteParameterEx(c.id, value));
        EXPECT_EQ(value, c.byte);
        EXPECT_EQ(set.GetLongParameter(c.id, 99), c.number);
        EXPECT_DOUBLE_EQ(set.GetDoubleParameter(c.id, 99.0), c.real);
    }
    unsigned char* data = nullptr;
    set.FindField(5, data);
    // Five bytes are compared, so the closing zero must be stored with the text.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 5), std::string("2.50\0", 5));
    const unsigned char* head = set.FindField(6, data);
    EXPECT_EQ(head[1], 0x03); // encrypt and Base64 bits
    EXPECT_EQ(TypeOf(set, 8), TCPARAM_LONG);

    // Cut texts, positions and defaults.
    EXPECT_EQ(Text(set, 4, 3), "12");
    char buffer[8] = "zzz";
    // Positions count from 0, so 2 is the third item, id 3. Eight items are stored, which makes
    // position 8 the first one past the end.
    EXPECT_EQ(set.GetParameterAt(2, buffer, sizeof(buffer), nullptr), buffer);
    EXPECT_STREQ(buffer, "-300");
    const char* fallback = "dflt";
    // For an absent item the default is copied into the buffer and its own pointer is returned,
    // while a found item returns the buffer. A caller can tell the two apart by the pointer.
    EXPECT_EQ(set.GetParameterAt(8, buffer, sizeof(buffer), fallback), fallback);
    EXPECT_STREQ(buffer, "dflt");
    // A null default gives null back, but the buffer is still emptied, so no old text stays in it.
    EXPECT_EQ(set.GetParameter(77, buffer, sizeof(buffer), nullptr), nullptr);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(set.GetParameter(1, buffer, 0, fallback), buffer);
    EXPECT_EQ(set.GetByteParameter(77, 42), 42);
    unsigned char untouched = 5;
    EXPECT_FALSE(set.GetByteParameterEx(77, untouched));
    EXPECT_EQ(untouched, 5);
    EXPECT_EQ(set.GetLongParameter(77, -9), -9);
    EXPECT_DOUBLE_EQ(set.GetDoubleParameter(77, 1.5), 1.5);
}

// ---------------------------------------------------------------------------------------------------------------

namespace {

// The server's dictionary of the tests: function 4 asks with field 1207 and answers (structure 5) with fields 7
// (text) and 8 (number).
CIXDict* TestDict()
{
    // Built on the first call and shared by all tests after that. It is never deleted, so datasets
    // can refer to it for the whole run.
    static CIXDict* dict = [] {
        const std::string path = ::testing::TempDir() + "tc_business_dict.xml";
        FILE* file = fopen(path.c_str(), "wb");
        // The elements inside the session name fields by their name attribute: pos is field 1207,
        // name is 7 and num is 8.
        const char text[] = "<root><types><type name='char' id='10'/><type name='int' id='3'/></types>"
                            "<aligns><align name='left' id='2'/></aligns><fields>"
                            "<field name='pos' id='1207' desc='Pos' type='char' align='left' width='8'/>"
                            "<field name='name' id='7' desc='Name' type='char' align='left' width='8'/>"
                            "<field name='num' id='8' desc='Num' type='int' align='left' width='8'/>"
                            "</fields><sessions><session><request><pos/></request>"
                            "<response><name/><num/></response></session></sessions></root>";
        // One byte less than the array, which keeps the closing zero out of the XML.
        fwrite(text, 1, sizeof(text) - 1, file);
        // The file must be closed before the import, or buffered text might not have reached it
        // yet.
        fclose(file);
        auto* d = new CIXDict;
        EXPECT_TRUE(d->ImportFromXML(path.c_str()));
        return d;
    }();
    return dict;
}

constexpr unsigned short kFunc = 4;

// An answer page of function 4 in the dictionary form: the return line and the rows.
struct Page {
    Page(const std::string& returnLine, const std::vector<std::string>& rows, unsigned short structId = kFunc + 1)
    {
        std::string text = returnLine + "\r\n";
        for (const std::string& row : rows)
            text += row + "\r\n";
        bytes.assign(text.begin(), text.end());
        opened = ds.CreateStructToNodeRead(structId, bytes.data(), static_cast<unsigned>(bytes.size()));
    }
    // Declared before ds and so destroyed after it, because ds is opened over these bytes.
    std::vector<unsigned char> bytes;
    CIXCommon ds{TestDict(), static_cast<CWtCache*>(nullptr)};
    bool opened = false;
};

// Each row fills fields 7 and 8: Rows(2, 2) gives "r2|2|" and "r3|3|". A larger width only
// lengthens the text, to make big pages.
std::vector<std::string> Rows(unsigned int count, unsigned int first = 0, size_t width = 1)
{
    std::vector<std::string> rows;
    for (unsigned int i = 0; i < count; ++i)
        rows.push_back(std::string(width, 'r') + std::to_string(first + i) + "|" + std::to_string(first + i) + "|");
    return rows;
}

std::string NextPos(const CTcResultSet& rs)
{
    char buffer[32];
    rs.GetNextStartPos(buffer, sizeof(buffer));
    return buffer;
}

} // namespace

// Appends two pages of two rows and reads them as one set, with row numbers running on from 0 to 3
// across the pages.
TEST(TcResultSet, PagesMergeIntoOneCursor)
{
    CTcResultSet rs;
    CTcParameterSet params;
    params.SetParameter(1207, "P");
    // The start position comes from field 1207 of the parameters, so "P" is the next position
    // before any page has arrived.
    rs.Initialize(16, 0, kFunc, &params);
    EXPECT_EQ(rs.GetParameters().GetUsedLength(), params.GetUsedLength());
    EXPECT_EQ(NextPos(rs), "P");

    // The return line gives code 0, message "ok", a total of 4 rows and next position "P2". With 2
    // of 4 rows received and a new position, more pages are due.
    Page first("0|ok|4||P2|", Rows(2));
    ASSERT_TRUE(first.opened);
    int rows = -1;
    ASSERT_TRUE(rs.AppendResultSegment(&first.ds, true, rows));
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(rs.GetReturnCode(), 0);
    EXPECT_EQ(rs.GetTotalRows(), 4);
    char message[8];
    EXPECT_STREQ(rs.GetReturnMessage(message, sizeof(message)), "ok");
    EXPECT_EQ(NextPos(rs), "P2");
    EXPECT_TRUE(rs.HasMorePages());

    Page second("0||4||P|", Rows(2, 2));
    ASSERT_TRUE(rs.AppendResultSegment(&second.ds, false, rows));
    EXPECT_EQ(rs.GetRowsReceived(), 4);
    EXPECT_EQ(rs.GetRowNum(), 4);
    EXPECT_EQ(NextPos(rs), "P2"); // the first page's position stands until a first page says otherwise

    std::vector<std::string> values;
    char text[16];
    // Rewind puts the cursor before the first row, so the first FetchNextRow lands on row 0.
    rs.Rewind();
    while (rs.FetchNextRow())
        values.push_back(rs.GetFieldValueByID(7, text, sizeof(text)));
    EXPECT_EQ(values, (std::vector<std::string>{"r0", "r1", "r2", "r3"}));

    // Row 2 is the first row of the second page, so this read crosses the page border.
    ASSERT_TRUE(rs.SeekToLine(2));
    EXPECT_EQ(rs.GetLongFieldValueByID(8), 2);
    EXPECT_DOUBLE_EQ(rs.GetDoubleFieldValueByID(8), 2.0);
    unsigned char byte = 0;
    EXPECT_TRUE(rs.GetByteFieldValueByID(8, byte));
    EXPECT_EQ(byte, 2);
    EXPECT_TRUE(rs.IsFieldExist(7));
    EXPECT_FALSE(rs.IsFieldExist(99));
    EXPECT_STREQ(rs.GetFieldValueByIdx(0, text, sizeof(text)), "r2");

    // -1 is the place before the first row. Seeking there succeeds, but there is no row to read,
    // so texts come back null and numbers 0.
    EXPECT_TRUE(rs.SeekToLine(-1));
    EXPECT_EQ(rs.GetCurrentRow(), -1);
    EXPECT_EQ(rs.GetFieldValueByID(7, text, sizeof(text)), nullptr);
    EXPECT_EQ(rs.GetLongFieldValueByID(8), 0);
    // A seek past the end returns false but still moves the cursor, to the last row.
    EXPECT_FALSE(rs.SeekToLine(4));
    EXPECT_EQ(rs.GetCurrentRow(), 3);

    // Field descriptions: out of range gives the defaults.
    unsigned short id = 1;
    unsigned char type = 0, disp = 0, show = 0;
    unsigned short exp = 1;
    const char* name = nullptr;
    EXPECT_FALSE(rs.GetFieldInfo(50, &id, &type, &disp, &exp, &show, &name));
    EXPECT_EQ(id, 0);
    EXPECT_EQ(type, 10);
    EXPECT_EQ(disp, 2);
    EXPECT_EQ(exp, 0);
    EXPECT_EQ(show, 1);
    EXPECT_STREQ(name, "");
    EXPECT_TRUE(rs.GetFieldInfo(1, &id, &type, &disp, &exp, &show, &name));
    EXPECT_EQ(id, 8);
}

TEST(TcResultSet, PagingPositions)
{
    // One first page and what must follow. The server's position is used when given, otherwise the
    // count of rows received, here "50". More pages are due only if the total exceeds the 50 rows
    // and the position has moved on: "P" equals the start position, so the fourth case stops
    // although 100 rows are announced. With paging off the position stays "0".
    struct Case {
        const char* returnLine;
        unsigned int rows;
        bool pagingOff;
        const char* next;
        bool more;
    } cases[] = {
        {"0||100||P123|", 50, false, "P123", true},
        {"0||100|||", 50, false, "50", true},
        {"0||50|||", 50, false, "50", false},
        {"0||100||P|", 50, false, "P", false},
        {"0||100||P123|", 50, true, "0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.returnLine);
        CTcResultSet rs;
        // Set before Initialize, since the start position checked next already depends on it: "0"
        // with paging off and "P" otherwise.
        rs.SetPagingOff(c.pagingOff);
        rs.Initialize(16, 0, kFunc, nullptr);
        EXPECT_EQ(NextPos(rs), c.pagingOff ? "0" : "P");
        Page page(c.returnLine, Rows(c.rows));
        int rows = 0;
        ASSERT_TRUE(rs.AppendResultSegment(&page.ds, true, rows));
        EXPECT_EQ(NextPos(rs), c.next);
        EXPECT_EQ(rs.HasMorePages(), c.more);
        // With paging on, the announced total counts when it is larger, 100 in the first case.
        // With paging off only the 50 received rows count.
        EXPECT_EQ(rs.GetRowNum(), c.pagingOff ? 50 : std::max(50, rs.GetTotalRows()));
    }
}

TEST(TcResultSet, ErrorsAndRefusedPagesLeaveTheSetAsItWas)
{
    CTcResultSet rs;
    rs.Initialize(16, 0, kFunc, nullptr);
    Page error("-5|no such account|0|||", {});
    int rows = 1;
    // The append fails because the answer carries an error, yet its code -5 is kept for the caller
    // and rows is set to 0.
    EXPECT_FALSE(rs.AppendResultSegment(&error.ds, true, rows));
    EXPECT_EQ(rs.GetReturnCode(), -5);
    EXPECT_EQ(rows, 0);
    CTcResultSet other;
    other.Initialize(16, 0, kFunc, nullptr);
    ASSERT_FALSE(other.AppendResultSegment(&error.ds, true, rows));
    // A set that holds only an error cannot be appended to another one, and neither can a null
    // set.
    EXPECT_FALSE(rs.AppendResultSegment(&other, rows));
    EXPECT_FALSE(rs.AppendResultSegment(static_cast<CTcResultSet*>(nullptr), rows));

    CTcResultSet good;
    good.Initialize(16, 0, kFunc, nullptr);
    Page page("0||1|||", Rows(1));
    ASSERT_TRUE(good.AppendResultSegment(&page.ds, true, rows));
    unsigned int before = 0;
    const std::string content(reinterpret_cast<const char*>(good.GetRespData(before)), before);
    // A page whose text has no line structure is refused by the dataset.
    std::vector<unsigned char> broken = {'a', 'b', 'c'};
    CIXDict dict;
    CIXCommon bad(&dict, static_cast<CWtCache*>(nullptr));
    ASSERT_TRUE(bad.CreateStructNaked(broken.data(), 3));
    {
        EXPECT_FALSE(good.AppendResultSegment(&bad, false, rows));
        unsigned int after = 0;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(good.GetRespData(after)), after), content);
        EXPECT_EQ(good.GetRowsReceived(), 1);
    }
}

TEST(TcResultSet, ContentGrowsInWholeStepsAndRawAnswersReplaceIt)
{
    CTcResultSet rs;
    EXPECT_EQ(rs.GetAllocatedLength(), 65536u);
    rs.Initialize(16, 0, kFunc, nullptr);
    // A row has at least 40 + 4 characters and a line end of 2, so 2000 rows need over 92,000
    // bytes and the first 65,536 cannot hold them.
    Page big("0||2000|||", Rows(2000, 0, 40));
    int rows = 0;
    ASSERT_TRUE(rs.AppendResultSegment(&big.ds, true, rows));
    unsigned int used = 0;
    rs.GetRespData(used);
    EXPECT_GT(used, 65536u);
    // Room for pages grows in multiples of 4096 bytes.
    EXPECT_EQ(rs.GetAllocatedLength() % 4096, 0u);
    EXPECT_GE(rs.GetAllocatedLength(), used);
    // Reading the last row through the cursor shows that row access still works after the content
    // has grown.
    ASSERT_TRUE(rs.SeekToLine(1999));
    char text[64];
    EXPECT_EQ(std::string(rs.GetFieldValueByID(7, text, sizeof(text))), std::string(40, 'r') + "1999");

    // A raw answer of length 0 keeps the bytes and sets the used length to 0.
    CTcResultSet raw;
    raw.Initialize(16, 0, kFunc, nullptr);
    raw.Initialize(17, 300, -2, reinterpret_cast<const unsigned char*>("x"), 0);
    const unsigned char* bytes = raw.GetRespData(used);
    EXPECT_EQ(used, 0u);
    // Three bytes are compared: the line end of an empty set and its closing zero. The "x" was not
    // stored, as the length given was 0.
    EXPECT_EQ(memcmp(bytes, "\r\n", 3), 0);
    // The function number 300 does not come back as given; the set reports 255.
    EXPECT_EQ(raw.GetFuncType(), 255);
    EXPECT_EQ(raw.GetReturnCode(), -2);
    std::vector<unsigned char> large(70000, 0x5C);
    raw.Initialize(17, 300, 0, large.data(), 70000);
    bytes = raw.GetRespData(used);
    EXPECT_EQ(used, 70000u);
    // A raw answer gets exactly its length plus one byte for the closing zero, not a multiple of
    // 4096.
    EXPECT_EQ(raw.GetAllocatedLength(), 70001u);
    EXPECT_EQ(bytes[69999], 0x5C);
    EXPECT_EQ(bytes[70000], 0);
}

// A new dictionary starts with one reference. Each of the 8 threads takes and returns one 2,000
// times, so after the joins the count must be back at 1. A lost update would show in the values
// the last two releases return.
TEST(TcDict, CountsAcrossThreadsAndDiesAtZero)
{
    auto* dict = new CTcDict;
    EXPECT_NE(dict->GetDict(), nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([dict] {
            for (int i = 0; i < 2000; ++i) {
                CTcDict* held = dict->QueryDictInterface();
                held->ReleaseDictInterface();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // The count goes to 2 here, so the releases below give 1 and then 0.
    EXPECT_EQ(dict->QueryDictInterface(), dict);
    EXPECT_EQ(dict->ReleaseDictInterface(), 1);
    EXPECT_EQ(dict->ReleaseDictInterface(), 0); // deleted here; the sanitizer catches any later use
}

// Writes the parameters as a request row of function 4: the value of field 1207 must appear in the
// text, while the attachment under field 0 must not.
TEST(TcParameterSet, ItemsGoIntoTheRequestRow)
{
    CTcParameterSet set;
    ASSERT_TRUE(set.SetParameter(1207, "P12"));
    ASSERT_TRUE(set.SetAttach(reinterpret_cast<const unsigned char*>("att"), 3)); // travels outside the rows
    std::vector<unsigned char> buffer(1024);
    CIXCommon request(TestDict(), static_cast<CWtCache*>(nullptr));
    ASSERT_TRUE(request.CreateStructToNodeWrite(kFunc, buffer.data(), static_cast<unsigned>(buffer.size())));
    ASSERT_TRUE(request.InitBuffer());
    set.ToTIXCommon(request);
    // Field 0 is no column of the request, and skipping it must not count as an error of the
    // dataset.
    EXPECT_EQ(request.GetFatalError(), 0u);
    const std::string text(reinterpret_cast<const char*>(request.GetBuffer()), request.GetUsedBufferLenNoNil());
    EXPECT_NE(text.find("P12"), std::string::npos) << text;
    EXPECT_EQ(text.find("att"), std::string::npos) << text;
}
