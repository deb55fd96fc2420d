// The SQLite wrapper over real SQLite databases in temporary folders.

#include "SessionManager/LocalServices/SqlWrapper.h"
#include "SessionManager/LocalServices/SqliteLibrary.h"
#include "rorezavo/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// gtest builds a new fixture object for each test, so every TEST_F below starts from its own
// folder and its own two-row table, and rows inserted by one test don't reach the next.
class SqlWrapperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no database is opened
        // under a folder that could not be made.
        ASSERT_TRUE(m_dir.valid());
        m_db.openV2(m_dir.path("test.db").c_str());
        // The tests count on these two rows: one has a value of each kind, the other is NULL
        // throughout. They take rowids 1 and 2, so the next insert gets 3.
        m_db.execDML("create table t (a integer, b text, c blob, d real);"
                     "insert into t values (1, 'one', x'0102', 1.5);"
                     "insert into t values (NULL, NULL, NULL, NULL);");
    }

    // The code and message of what the call throws; code -1 when it throws nothing.
    static std::pair<int, std::string> Thrown(const std::function<void()>& call)
    {
        // Just SqlException is caught. An exception of another type passes through and gtest
        // reports it as a failure of the test.
        try {
            call();
        } catch (const SqlException& e) {
            // The message is copied into a string here, because the pointer belongs to e and ends
            // with this handler.
            return {e.errorCode(), e.errorMessage()};
        }
        return {-1, ""};
    }

    // Members are destroyed in reverse order, so m_db goes before the folder that holds its file.
    // Keep m_dir declared first.
    TempDir m_dir;
    SqlDb m_db;
};

} // namespace

TEST(SqlExceptionTest, MessagesNameTheirCodes)
{
    // Codes the wrapper has no name for keep their number behind UNKNOWN_ERROR. An extended SQLite
    // code is not reduced to its primary one: 2067 is 8 * 256 + 19, yet it is not reported as
    // SQLITE_CONSTRAINT.
    struct Case {
        int code;
        const char* expected;
    } cases[] = {
        {0, "SQLITE_OK[0]: t"},           {19, "SQLITE_CONSTRAINT[19]: t"}, {25, "SQLITE_RANGE[25]: t"},
        {26, "UNKNOWN_ERROR[26]: t"},     {100, "SQLITE_ROW[100]: t"},      {101, "SQLITE_DONE[101]: t"},
        {1000, "CPPSQLITE_ERROR[1000]: t"}, {2067, "UNKNOWN_ERROR[2067]: t"}, {-1, "UNKNOWN_ERROR[-1]: t"},
    };
    for (const Case& c : cases) {
        // The last argument says whether the exception must release the text. It is false here,
        // since a literal was not allocated by SQLite.
        SqlException e(c.code, "t", false);
        EXPECT_STREQ(e.errorMessage(), c.expected);
        const SqlException copy(e);
        EXPECT_STREQ(copy.errorMessage(), c.expected);
        // This compares the two pointers, not the texts. With a shared buffer, both exceptions
        // would release the same memory.
        EXPECT_NE(copy.errorMessage(), e.errorMessage()) << "each copy owns its message";
    }
    // A null text leaves just the prefix, with the space after the colon. The temporary exception
    // lives until the comparison is done, so the pointer is still valid.
    EXPECT_STREQ(SqlException(1, nullptr, false).errorMessage(), "SQLITE_ERROR[1]: ");
    // A text that SQLite allocated is released by the exception (the leak checker sees it otherwise).
    EXPECT_STREQ(SqlException(1, sqlite3_mprintf("x%d", 5), true).errorMessage(), "SQLITE_ERROR[1]: x5");
}

TEST_F(SqlWrapperTest, EdgeCasesThrowTheirCodesAndTexts)
{
    // :A has index 1 and :B index 2, so the bind cases 0 and 3 lie just outside the range at
    // either end.
    SqlStatement insert = m_db.compileStatement("insert into t (a, b) values (:A, :B);");
    // The calls are stored as lambdas and run later, inside Thrown. Some limits rest on the
    // fixture's data: the table has rows 0 and 1, so setRow(2) is the first bad row, and the
    // column is named "a", so asking for "A" shows that field names compare case-sensitively.
    struct Case {
        const char* name;
        std::function<void()> call;
        int code;
        const char* message;
    } cases[] = {
        {"scalar without a row", [&] { m_db.execScalar("select a from t where 0"); }, 1000,
         "CPPSQLITE_ERROR[1000]: Invalid scalar query"},
        {"bind index 0", [&] { insert.bind(0, 5); }, 25, "SQLITE_RANGE[25]: Error binding int param"},
        {"bind past the last", [&] { insert.bind(3, 5); }, 25, "SQLITE_RANGE[25]: Error binding int param"},
        {"unknown name", [&] { insert.bind(":Nope", 5); }, 1000,
         "CPPSQLITE_ERROR[1000]: Parameter ':Nope' is not valid for this statement"},
        {"syntax error", [&] { m_db.execQuery("selec 1"); }, 1, "SQLITE_ERROR[1]: near \"selec\": syntax error"},
        {"execDML of a bad text", [&] { m_db.execDML("insert into nope values (1)"); }, 1,
         "SQLITE_ERROR[1]: no such table: nope"},
        {"table of a bad text", [&] { m_db.getTable("select * from nope"); }, 1,
         "SQLITE_ERROR[1]: no such table: nope"},
        {"string field 7", [&] { m_db.execQuery("select a, b from t").getStringField(7); }, 1000,
         "CPPSQLITE_ERROR[1000]: Invalid field index requested"},
        {"unknown column", [&] { m_db.execQuery("select a from t").getIntField("A"); }, 1000,
         "CPPSQLITE_ERROR[1000]: Invalid field name requested"},
        {"empty query", [&] { SqlQuery().numFields(); }, 1000, "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer"},
        {"empty table", [&] { SqlTable().numRows(); }, 1000, "CPPSQLITE_ERROR[1000]: Null Results pointer"},
        {"row past the end", [&] { m_db.getTable("select a from t").setRow(2); }, 1000,
         "CPPSQLITE_ERROR[1000]: Invalid row index requested"},
        {"closed database", [&] { SqlDb().execDML("select 1"); }, 1000, "CPPSQLITE_ERROR[1000]: Database not open"},
        {"statement without one", [&] { SqlStatement().execDML(); }, 1000, "CPPSQLITE_ERROR[1000]: Database not open"},
    };
    for (const Case& c : cases) {
        // Both halves are checked, because several cases share code 1000 and differ only in their
        // text.
        const auto thrown = Thrown(c.call);
        EXPECT_EQ(thrown.first, c.code) << c.name;
        EXPECT_EQ(thrown.second, c.message) << c.name;
    }
    // The statement is still usable after the failed binds.
    insert.bind(":A", 7);
    // The names include the colon, as in the SQL text.
    insert.bind(":B", "seven");
    // The result is the number of rows changed, here the one inserted.
    EXPECT_EQ(insert.execDML(), 1);
}

TEST_F(SqlWrapperTest, ScalarsAndNullValues)
{
    EXPECT_EQ(m_db.execScalar("select count(*) from t"), 2);
    // The row exists but its value is NULL, so the second argument comes back. That differs from a
    // query without any row, which throws.
    EXPECT_EQ(m_db.execScalar("select a from t where a is null", 42), 42);
    // count(*) gives one row even for an empty table, so the scalar is 0 and not the "Invalid
    // scalar query" error.
    m_db.execDML("create table empty (x);");
    EXPECT_EQ(m_db.execScalar("select count(*) from empty"), 0);

    // "a is null" is 0 for the row with 1 and 1 for the NULL row, so the row with values comes
    // first. The checks before and after nextRow depend on this order.
    SqlQuery query = m_db.execQuery("select a, b, c, d from t order by a is null");
    ASSERT_FALSE(query.eof());
    EXPECT_EQ(query.numFields(), 4);
    EXPECT_EQ(query.getIntField("a"), 1);
    EXPECT_STREQ(query.getStringField(1), "one");
    EXPECT_DOUBLE_EQ(query.getFloatField("d"), 1.5);
    // No blob has a length of -5, so the value shows whether getBlobField wrote to it.
    int length = -5;
    const unsigned char* blob = query.getBlobField(2, length);
    // Fatal on purpose: the next lines index the blob and need both bytes to be there.
    ASSERT_EQ(length, 2);
    EXPECT_EQ(blob[0], 1);
    EXPECT_EQ(blob[1], 2);
    EXPECT_STRCASEEQ(query.fieldDeclType(0), "integer");
    EXPECT_EQ(query.fieldDataType(2), SQLITE_BLOB);
    EXPECT_EQ(query.fieldIndex("c"), 2);
    query.nextRow();
    ASSERT_FALSE(query.eof());
    EXPECT_TRUE(query.fieldIsNull(0));
    // The second argument is what a NULL field yields. SQLite itself converts NULL to 0, so the 1
    // here and the -9 below can only come from the default.
    EXPECT_EQ(query.getIntField(0, 1), 1);
    EXPECT_STREQ(query.getStringField("b", ""), "");
    EXPECT_EQ(query.getInt64Field(0, -9), -9);
    EXPECT_EQ(query.fieldValue(1), nullptr);
    length = -5;
    // A bad index gives a null pointer here, whereas getStringField without a default throws for
    // one.
    EXPECT_EQ(query.getBlobField(7, length), nullptr);
    EXPECT_EQ(length, -5) << "a bad index leaves the length untouched";
    query.nextRow();
    EXPECT_TRUE(query.eof());

    // The same order as the query above, so row 0 holds the values and row 1 the NULLs. A new
    // table starts at row 0: the fields are read before any setRow.
    SqlTable table = m_db.getTable("select a, b from t order by a is null");
    EXPECT_EQ(table.numRows(), 2);
    EXPECT_EQ(table.numFields(), 2);
    EXPECT_STREQ(table.fieldName(1), "b");
    EXPECT_EQ(table.getIntField("a"), 1);
    table.setRow(1);
    EXPECT_TRUE(table.fieldIsNull("b"));
    EXPECT_EQ(table.getIntField(0, 3), 3);
    SqlTable moved(std::move(table));
    // The default 4 comes back because row 1 holds NULL. A move that fell back to row 0 would give
    // 1.
    EXPECT_EQ(moved.getIntField(0, 4), 4) << "the move keeps the current row";
    // Using the moved-from table is intended: it must behave like an empty one and throw, not read
    // results it gave away.
    EXPECT_EQ(Thrown([&] { table.numRows(); }).first, 1000) << "the source holds nothing after the move";
}

TEST_F(SqlWrapperTest, StatementsOwnTheirQueriesStatement)
{
    SqlStatement select = m_db.compileStatement("select b from t where a = :A;");
    select.bind(":A", 1);
    {
        SqlQuery query = select.execQuery();
        ASSERT_FALSE(query.eof());
        EXPECT_STREQ(query.getStringField(0), "one");
    } // the query does not finalize the statement
    // The statement has already stepped to a row. The reset puts it back to its start, so the next
    // query begins again, while SQLite keeps the bound values.
    select.reset();
    SqlQuery again = select.execQuery();
    ASSERT_FALSE(again.eof()) << "the binding survived the reset";
    EXPECT_STREQ(again.getStringField(0), "one");

    SqlStatement insert = m_db.compileStatement("insert into t (a, b, c) values (?, ?, ?);");
    // 1 << 40 is 1099511627776, which does not fit in 32 bits. The select below finds the row by
    // that literal, so a truncated value would be missed.
    insert.bind(1, int64_t{1} << 40);
    insert.bindNull(2);
    // Zeros at both ends show that the given length counts and not a terminator: length(c) below
    // must be 3, where a C string would end at once.
    const unsigned char bytes[] = {0, 1, 0};
    insert.bind(3, bytes, 3);
    EXPECT_EQ(insert.execDML(), 1);
    EXPECT_EQ(m_db.lastRowId(), 3);
    EXPECT_EQ(m_db.execScalar("select length(c) from t where a = 1099511627776"), 3);

    SqlStatement other;
    // The compiled statement changes hands, so exactly one of the two objects reports itself
    // prepared afterwards.
    other = std::move(insert);
    EXPECT_TRUE(other.isPrepared());
    EXPECT_FALSE(insert.isPrepared());
    // select and other still hold compiled statements at this point. The failed close must leave
    // the database open and usable, and these locals end before the fixture's m_db does.
    EXPECT_EQ(Thrown([&] { m_db.close(); }).first, 1000) << "open statements keep the database from closing";
    EXPECT_TRUE(m_db.isOpen());
}

TEST_F(SqlWrapperTest, NamesAreBoundNotSpliced)
{
    m_db.execDML("create table t_behavior_analysis (id integer, page_name text);");
    // The table name must match whole, while the column may match in part: "t" does not find
    // t_behavior_analysis. The last case has a column that t really has, so if its quotes were
    // spliced into the SQL, the condition would hold and the answer would be true.
    struct Case {
        const char* table;
        const char* column;
        bool exists;
    } cases[] = {
        {"t_behavior_analysis", "page_name", true},
        {"t_behavior_analysis", "PAGE_NAME", true}, // caseless
        {"t_behavior_analysis", "page", true},      // a part of a longer name
        {"t_behavior_analysis", "price", false},
        {"t", "page_name", false},
        {"t' or '1'='1", "a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m_db.checkColumnExists(c.table, c.column), c.exists) << c.table << "." << c.column;
    EXPECT_TRUE(m_db.tableExists("t"));
    EXPECT_FALSE(m_db.tableExists("nope"));
    // Spliced into the query, this text would match any table. Bound as a value, it is just a name
    // that no table has.
    EXPECT_FALSE(m_db.tableExists("x' or type='table"));
    EXPECT_TRUE(m_db.IsAutoCommitOn());
    // An explicit transaction turns autocommit off until the COMMIT below, which leaves no
    // transaction open when the fixture ends.
    m_db.execDML("BEGIN;");
    EXPECT_FALSE(m_db.IsAutoCommitOn());
    m_db.execDML("COMMIT;");
}

TEST(SqlBinaryTest, EncodingKnownAnswersAndRoundTrips)
{
    // The first output byte is an offset that was subtracted from each input byte, modulo 256. In
    // the last case it is 3: 0x01 becomes 0xFE, 0x02 becomes 0xFF and 0x28 becomes 0x25. Offset 1
    // would have turned 0x01 into a zero and 0x28 into a quote, offset 2 would have turned 0x02
    // into a zero. Empty input becomes a lone 'x'.
    struct Case {
        std::vector<unsigned char> in;
        std::vector<unsigned char> encoded;
    } cases[] = {
        {{}, {'x'}},
        {{0x27}, {0x01, 0x26}},
        {{0x01, 0x02, 0x28}, {0x03, 0xFE, 0xFF, 0x25}},
    };
    for (const Case& c : cases) {
        // The room grows with the input because escaped bytes take two places. For 3 bytes it is 3
        // + 771 / 254 + 1 = 7, while the encoding takes 4 and a closing zero.
        std::vector<unsigned char> out(3 + 257 * c.in.size() / 254 + 1);
        const int n = sqlite3_encode_binary(c.in.data(), static_cast<int>(c.in.size()), out.data());
        EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + n), c.encoded);
        // One byte more than needed, so that the empty input still has a buffer to decode into.
        std::vector<unsigned char> back(c.in.size() + 1);
        EXPECT_EQ(sqlite3_decode_binary(out.data(), back.data()), static_cast<int>(c.in.size()));
        EXPECT_EQ(std::vector<unsigned char>(back.begin(), back.begin() + c.in.size()), c.in);
    }
    // 5 is the offset, 1 starts an escape, and 9 is no code that may follow it.
    const unsigned char malformed[] = {5, 1, 9, 0};
    unsigned char scratch[8];
    EXPECT_EQ(sqlite3_decode_binary(malformed, scratch), -1);
    const unsigned char empty[] = {0};
    EXPECT_EQ(sqlite3_decode_binary(empty, scratch), 0);

    // Random data of every size up to 600 through the buffer class: no zero or quote inside, exact round trip.
    std::mt19937 random(7);
    // The sizes go in steps of 37 from 0 to 592. The generator is seeded with a constant, so each
    // run sees the same data.
    for (int size = 0; size <= 600; size += 37) {
        std::vector<unsigned char> data(static_cast<size_t>(size));
        for (auto& byte : data)
            byte = static_cast<unsigned char>(random() % 4); // few values: escapes are needed
        SqlBinary binary;
        binary.setBinary(data.data(), size);
        // Built as a C string, so it ends at the first zero. A zero inside the encoding would
        // shorten it, and the length check below would fail.
        const std::string encoded = reinterpret_cast<const char*>(binary.getEncoded());
        EXPECT_EQ(encoded.find('\''), std::string::npos);
        SqlBinary decoder;
        decoder.setEncoded(reinterpret_cast<const unsigned char*>(encoded.c_str()));
        // Fatal, because the next line reads size bytes from the decoder's buffer.
        ASSERT_EQ(decoder.getBinaryLength(), size);
        EXPECT_EQ(std::vector<unsigned char>(decoder.getBinary(), decoder.getBinary() + size), data);
    }
    SqlBinary bad;
    // Taking the malformed text does not throw. The error comes when the binary is asked for.
    bad.setEncoded(malformed);
    try {
        bad.getBinary();
        ADD_FAILURE() << "a malformed text decodes";
    } catch (const SqlException& e) {
        EXPECT_STREQ(e.errorMessage(), "CPPSQLITE_ERROR[1000]: Cannot decode binary");
    }
}

TEST(SqlBufferTest, FormatsWithSqlQuoting)
{
    SqlBuffer buffer;
    // %Q adds the surrounding quotes and doubles those inside, %q only doubles them. For a null
    // pointer %Q writes NULL without quotes, as the next check shows.
    EXPECT_STREQ(buffer.format("select %Q, %q, %d", "it's", "a'b", 5), "select 'it''s', a''b, 5");
    EXPECT_STREQ(buffer.format("%Q", static_cast<const char*>(nullptr)), "NULL");
    buffer.clear();
    // After clear the buffer converts to a null pointer, not to an empty string.
    EXPECT_EQ(static_cast<const char*>(buffer), nullptr);
}

TEST(SqlDbTest, OpenFailuresAndReopen)
{
    TempDir dir;
    SqlDb db;
    try {
        // SQLite creates a missing file but not a missing folder, so the open itself fails. The
        // same object is used again below, so a failed open must leave it closed and reusable.
        db.openV2(dir.path("missing/folder/x.db").c_str());
        ADD_FAILURE() << "a database in a missing folder opens";
    } catch (const SqlException& e) {
        EXPECT_EQ(e.errorCode(), SQLITE_CANTOPEN);
    }
    EXPECT_FALSE(db.isOpen());
    // The file must have content: SQLite takes an empty file for a new database.
    dir.write("not.db", std::string(4096, 'z'));
    db.openV2(dir.path("not.db").c_str()); // SQLite reads the header lazily
    try {
        // The first statement that needs the file's contents is where the bad header shows up.
        db.execDML("create table x (a);");
        ADD_FAILURE() << "a file that is no database takes a table";
    } catch (const SqlException& e) {
        EXPECT_EQ(e.errorCode(), SQLITE_NOTADB);
        EXPECT_STREQ(e.errorMessage(), "UNKNOWN_ERROR[26]: file is not a database");
    }
    db.close();
    db.close(); // a closed database does nothing
    db.open(dir.path("ok.db").c_str());
    // The two inserted rows are counted, creating the table adds nothing.
    EXPECT_EQ(db.execDML("create table x (a); insert into x values (1), (2);"), 2);
}

// The wrapper's SQLite is loaded at its first use: the process's table is the very library this test links (one
// copy), and a file that is not there, or is no SQLite, fails with a reason naming the file and what is missing.
TEST(SqliteLibraryTest, LoadsTheLinkedLibraryAndNamesWhatFails)
{
    std::string error;
    const SqliteLibrary* library = sqliteLibrary(&error);
    ASSERT_NE(library, nullptr) << error;
// The list macro applies this to each function it names, so a function added to the list is
// checked here too. For open_v2 it compares library->open_v2 with &::sqlite3_open_v2.
#define QH_EXPECT_FOUND(name) EXPECT_EQ(library->name, &::sqlite3_##name) << "sqlite3_" #name;
    QH_SQLITE_FUNCTIONS(QH_EXPECT_FOUND)
#undef QH_EXPECT_FOUND
    EXPECT_EQ(sqliteLibrary(), library) << "loaded once";

    struct Case {
        const char* file;
        std::string expected;
    };
    // The first file does not exist. The second is a real library that loads but has no SQLite
    // functions, so the load gets as far as looking them up and reports a missing one by name.
    const Case cases[] = {
        {"/nonexistent/libsqlite3.so.0", "the SQLite library /nonexistent/libsqlite3.so.0 could not be loaded: "},
        {"libz.so.1", "the SQLite library libz.so.1 lacks sqlite3_bind_blob"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // A table of its own, so a failed load does not touch the one the process shares.
        SqliteLibrary other;
        std::string reason;
        EXPECT_FALSE(loadSqliteLibrary(c.file, other, reason));
        // Only the beginning is compared, because the system loader's own words may follow it and
        // differ between systems.
        EXPECT_EQ(reason.substr(0, c.expected.size()), c.expected) << reason;
        EXPECT_EQ(other.open_v2, nullptr) << "nothing of a failed load is kept";
    }
}

// An exception formats and owns its message without SQLite, which may be the very thing that failed to load.
TEST(SqliteLibraryTest, ExceptionsOwnTheirMessages)
{
    // The prefix shows that SQLWRAP_ERROR is 1000, the code the wrapper gives its own errors.
    SqlException e(SQLWRAP_ERROR, "the SQLite library x could not be loaded", false);
    EXPECT_STREQ(e.errorMessage(), "CPPSQLITE_ERROR[1000]: the SQLite library x could not be loaded");
    const SqlException copy(e);
    EXPECT_STREQ(copy.errorMessage(), e.errorMessage());
}
