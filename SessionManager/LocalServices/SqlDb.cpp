// The connection, statements, queries and tables of the SQLite wrapper.

#include "SessionManager/LocalServices/SqlWrapper.h"

#include "SessionManager/LocalServices/SqliteLibrary.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

// Wraps the SQLite C calls reached through Sqlite() in owning C++ objects and turns error codes
// into SqlException. SqlDb holds the connection and compiles text into statements. A SqlStatement
// owns its compiled statement and only lends it to the queries it returns, whereas a query from
// SqlDb::execQuery owns its own. SqlTable keeps a complete result in memory. Moves leave the
// source with a null pointer, which later calls report or ignore. Finalize statements and owning
// queries before closing the connection, because SQLite refuses to close it while they live.
[[noreturn]] void ThrowWrapper(const char* lpszText)
{
    throw SqlException(SQLWRAP_ERROR, lpszText, false);
}

// The message is the connection's latest one, so throw before another call on the same connection
// replaces it.
[[noreturn]] void ThrowConnection(int nCode, sqlite3* pDB)
{
    throw SqlException(nCode, Sqlite().errmsg(pDB), false);
}

// The pointer is null after finalize, after a move and after a failed nextRow.
void CheckVM(const sqlite3_stmt* pVM)
{
    if (!pVM)
        ThrowWrapper("Null Virtual Machine pointer");
}

// Destructors and assignments give up what they hold without throwing.
template <typename T>
void FinalizeQuietly(T& holder)
{
    // An exception leaving a destructor or a noexcept move would end the program. Swallowing it
    // leaks nothing, as finalize clears its pointer before it throws.
    try {
        holder.finalize();
    } catch (const SqlException&) {
    }
}

} // namespace

// ---- SqlQuery ----

SqlQuery::SqlQuery(sqlite3* pDB, sqlite3_stmt* pVM, bool bEof, bool bOwnVM)
    : m_pDB(pDB), m_pVM(pVM), m_bEof(bEof), m_nCols(Sqlite().column_count(pVM)), m_bOwnVM(bOwnVM)
{
}

// With its pointer nulled, the source no longer finalizes the statement, and its accessors throw.
SqlQuery::SqlQuery(SqlQuery&& other) noexcept
    : m_pDB(other.m_pDB), m_pVM(std::exchange(other.m_pVM, nullptr)), m_bEof(other.m_bEof), m_nCols(other.m_nCols),
      m_bOwnVM(other.m_bOwnVM)
{
}

SqlQuery& SqlQuery::operator=(SqlQuery&& other) noexcept
{
    if (this != &other) {
        // Must come before the members are overwritten: finalize needs the old pointer and the old
        // ownership flag.
        FinalizeQuietly(*this);
        m_pDB = other.m_pDB;
        m_pVM = std::exchange(other.m_pVM, nullptr);
        m_bEof = other.m_bEof;
        m_nCols = other.m_nCols;
        m_bOwnVM = other.m_bOwnVM;
    }
    return *this;
}

SqlQuery::~SqlQuery()
{
    FinalizeQuietly(*this);
}

void SqlQuery::checkVM() const
{
    CheckVM(m_pVM);
}

// Valid indexes run from 0 to m_nCols - 1. A statement without result columns, such as an UPDATE,
// has none, so every index throws.
void SqlQuery::checkIndex(int nField) const
{
    checkVM();
    if (nField < 0 || nField > m_nCols - 1)
        ThrowWrapper("Invalid field index requested");
}

int SqlQuery::numFields() const
{
    checkVM();
    return m_nCols;
}

// Compares names exactly, case included, and the first of two equal names wins. A null or unknown
// name throws, so the result is always a valid index.
int SqlQuery::fieldIndex(const char* lpszField) const
{
    checkVM();
    if (lpszField) {
        for (int nField = 0; nField < m_nCols; ++nField) {
            const char* lpszName = Sqlite().column_name(m_pVM, nField);
            if (lpszName && strcmp(lpszField, lpszName) == 0)
                return nField;
        }
    }
    ThrowWrapper("Invalid field name requested");
}

const char* SqlQuery::fieldName(int nCol) const
{
    checkIndex(nCol);
    return Sqlite().column_name(m_pVM, nCol);
}

// Null for a column that is an expression, such as count(*), since only table columns have a
// declared type.
const char* SqlQuery::fieldDeclType(int nCol) const
{
    checkIndex(nCol);
    return Sqlite().column_decltype(m_pVM, nCol);
}

int SqlQuery::fieldDataType(int nCol) const
{
    checkIndex(nCol);
    return Sqlite().column_type(m_pVM, nCol);
}

// Null for an SQL NULL. The text belongs to SQLite and goes away when the statement is stepped,
// reset or finalized, so copy it to keep it longer.
const char* SqlQuery::fieldValue(int nField) const
{
    checkIndex(nField);
    return reinterpret_cast<const char*>(Sqlite().column_text(m_pVM, nField));
}

const char* SqlQuery::fieldValue(const char* lpszField) const
{
    return fieldValue(fieldIndex(lpszField));
}

// The type is asked before the value is read, because a column_int conversion can change what
// column_type reports. nNullValue stands in only for NULL; text that is no number reads as 0.
int SqlQuery::getIntField(int nField, int nNullValue) const
{
    return fieldDataType(nField) == SQLITE_NULL ? nNullValue : Sqlite().column_int(m_pVM, nField);
}

int SqlQuery::getIntField(const char* lpszField, int nNullValue) const
{
    return getIntField(fieldIndex(lpszField), nNullValue);
}

int64_t SqlQuery::getInt64Field(int nField, int64_t nNullValue) const
{
    return fieldDataType(nField) == SQLITE_NULL ? nNullValue : Sqlite().column_int64(m_pVM, nField);
}

int64_t SqlQuery::getInt64Field(const char* lpszField, int64_t nNullValue) const
{
    return getInt64Field(fieldIndex(lpszField), nNullValue);
}

double SqlQuery::getFloatField(int nField, double fNullValue) const
{
    return fieldDataType(nField) == SQLITE_NULL ? fNullValue : Sqlite().column_double(m_pVM, nField);
}

double SqlQuery::getFloatField(const char* lpszField, double fNullValue) const
{
    return getFloatField(fieldIndex(lpszField), fNullValue);
}

// For NULL the caller's own pointer comes back, so it must live as long as the result is used.
const char* SqlQuery::getStringField(int nField, const char* lpszNullValue) const
{
    if (fieldDataType(nField) == SQLITE_NULL)
        return lpszNullValue;
    return reinterpret_cast<const char*>(Sqlite().column_text(m_pVM, nField));
}

const char* SqlQuery::getStringField(const char* lpszField, const char* lpszNullValue) const
{
    return getStringField(fieldIndex(lpszField), lpszNullValue);
}

const unsigned char* SqlQuery::getBlobField(int nField, int& nLength) const
{
    checkVM();
    if (nField < 0 || nField > m_nCols - 1)
        return nullptr;
    // The blob is fetched before its size, so the byte count belongs to the form just returned. A
    // zero-length blob comes back as a null pointer with length 0.
    const unsigned char* lpData = static_cast<const unsigned char*>(Sqlite().column_blob(m_pVM, nField));
    nLength = Sqlite().column_bytes(m_pVM, nField);
    return lpData;
}

const unsigned char* SqlQuery::getBlobField(const char* lpszField, int& nLength) const
{
    return getBlobField(fieldIndex(lpszField), nLength);
}

bool SqlQuery::fieldIsNull(int nField) const
{
    return fieldDataType(nField) == SQLITE_NULL;
}

bool SqlQuery::fieldIsNull(const char* lpszField) const
{
    return fieldIsNull(fieldIndex(lpszField));
}

// Moves to the next row or sets the end flag. Stop at the end: a further call would step the
// finished statement again.
void SqlQuery::nextRow()
{
    checkVM();
    const int nResult = Sqlite().step(m_pVM);
    if (nResult == SQLITE_ROW)
        return;
    if (nResult == SQLITE_DONE) {
        m_bEof = true;
        return;
    }
    int nCode = nResult;
    // After an error the query gives up its statement. An owned one is finalized, which returns
    // the error of the failed step; a borrowed one is only let go, as its SqlStatement still owns
    // it.
    sqlite3_stmt* pVM = std::exchange(m_pVM, nullptr);
    if (m_bOwnVM)
        nCode = Sqlite().finalize(pVM);
    ThrowConnection(nCode, m_pDB);
}

// Clears the pointer before looking at the result, so a second call does nothing even after a
// throw. A borrowed statement is neither finalized nor reset here.
void SqlQuery::finalize()
{
    if (m_pVM && m_bOwnVM) {
        const int nResult = Sqlite().finalize(std::exchange(m_pVM, nullptr));
        if (nResult != SQLITE_OK)
            ThrowConnection(nResult, m_pDB);
    }
    m_pVM = nullptr;
}

// ---- SqlTable ----

SqlTable::SqlTable(char** paszResults, int nRows, int nCols)
    : m_nCols(nCols), m_nRows(nRows), m_paszResults(paszResults)
{
}

SqlTable::SqlTable(SqlTable&& other) noexcept
    : m_nCols(other.m_nCols), m_nRows(other.m_nRows), m_nCurrentRow(other.m_nCurrentRow),
      m_paszResults(std::exchange(other.m_paszResults, nullptr))
{
}

// Frees the old result first; without the self check a table moved onto itself would lose its own
// data.
SqlTable& SqlTable::operator=(SqlTable&& other) noexcept
{
    if (this != &other) {
        finalize();
        m_nCols = other.m_nCols;
        m_nRows = other.m_nRows;
        m_nCurrentRow = other.m_nCurrentRow;
        m_paszResults = std::exchange(other.m_paszResults, nullptr);
    }
    return *this;
}

SqlTable::~SqlTable()
{
    finalize();
}

void SqlTable::finalize()
{
    // The array comes from sqlite3_get_table and may be released only by sqlite3_free_table, which
    // also frees the texts in it.
    if (m_paszResults)
        Sqlite().free_table(std::exchange(m_paszResults, nullptr));
}

void SqlTable::checkResults() const
{
    if (!m_paszResults)
        ThrowWrapper("Null Results pointer");
}

int SqlTable::numFields() const
{
    checkResults();
    return m_nCols;
}

int SqlTable::numRows() const
{
    checkResults();
    return m_nRows;
}

const char* SqlTable::fieldName(int nCol) const
{
    checkResults();
    if (nCol < 0 || nCol > m_nCols - 1)
        ThrowWrapper("Invalid field index requested");
    // The column names fill the first m_nCols entries of the array, ahead of the data.
    return m_paszResults[nCol];
}

// Looks through the name row with an exact, case-sensitive comparison; the first match wins and an
// unknown name throws.
int SqlTable::columnOf(const char* lpszField) const
{
    checkResults();
    if (lpszField) {
        for (int nField = 0; nField < m_nCols; ++nField)
            if (m_paszResults[nField] && strcmp(lpszField, m_paszResults[nField]) == 0)
                return nField;
    }
    ThrowWrapper("Invalid field name requested");
}

const char* SqlTable::fieldValue(int nField) const
{
    checkResults();
    if (nField < 0 || nField > m_nCols - 1)
        ThrowWrapper("Invalid field index requested");
    // The array runs row by row with the names as its first row, hence the + 1. With 3 columns,
    // current row 1 and field 2 the index is (1 + 1) * 3 + 2 = 8. An SQL NULL is a null pointer.
    return m_paszResults[(m_nCurrentRow + 1) * m_nCols + nField];
}

const char* SqlTable::fieldValue(const char* lpszField) const
{
    return fieldValue(columnOf(lpszField));
}

// Values are held as text, so atoi does the conversion: "12ab" gives 12 and "abc" gives 0.
// nNullValue is used only for NULL.
int SqlTable::getIntField(int nField, int nNullValue) const
{
    const char* lpszValue = fieldValue(nField);
    return lpszValue ? atoi(lpszValue) : nNullValue;
}

int SqlTable::getIntField(const char* lpszField, int nNullValue) const
{
    return getIntField(columnOf(lpszField), nNullValue);
}

double SqlTable::getFloatField(int nField, double fNullValue) const
{
    const char* lpszValue = fieldValue(nField);
    return lpszValue ? atof(lpszValue) : fNullValue;
}

double SqlTable::getFloatField(const char* lpszField, double fNullValue) const
{
    return getFloatField(columnOf(lpszField), fNullValue);
}

// The text belongs to the table and lives until the table is finalized, assigned to or destroyed.
const char* SqlTable::getStringField(int nField, const char* lpszNullValue) const
{
    const char* lpszValue = fieldValue(nField);
    return lpszValue ? lpszValue : lpszNullValue;
}

const char* SqlTable::getStringField(const char* lpszField, const char* lpszNullValue) const
{
    return getStringField(columnOf(lpszField), lpszNullValue);
}

bool SqlTable::fieldIsNull(int nField) const
{
    return fieldValue(nField) == nullptr;
}

bool SqlTable::fieldIsNull(const char* lpszField) const
{
    return fieldIsNull(columnOf(lpszField));
}

// Rows count from 0 and the name row is not among them. An empty table has no valid row, so every
// index throws.
void SqlTable::setRow(int nRow)
{
    checkResults();
    if (nRow < 0 || nRow > m_nRows - 1)
        ThrowWrapper("Invalid row index requested");
    m_nCurrentRow = nRow;
}

// ---- SqlStatement ----

SqlStatement::SqlStatement(SqlStatement&& other) noexcept
    : m_pDB(other.m_pDB), m_pVM(std::exchange(other.m_pVM, nullptr))
{
}

// Finalizes the statement held so far and ignores its error, then takes over the other's pointer
// and leaves null there.
SqlStatement& SqlStatement::operator=(SqlStatement&& other) noexcept
{
    if (this != &other) {
        FinalizeQuietly(*this);
        m_pDB = other.m_pDB;
        m_pVM = std::exchange(other.m_pVM, nullptr);
    }
    return *this;
}

SqlStatement::~SqlStatement()
{
    FinalizeQuietly(*this);
}

void SqlStatement::checkDB() const
{
    if (!m_pDB)
        ThrowWrapper("Database not open");
}

void SqlStatement::checkVM() const
{
    CheckVM(m_pVM);
}

// For a failed step, reset returns that step's error code and makes the statement ready to run
// again, so the caller can catch the exception and retry.
void SqlStatement::throwAfterReset()
{
    const int nCode = Sqlite().reset(m_pVM);
    ThrowConnection(nCode, m_pDB);
}

int SqlStatement::execDML()
{
    checkDB();
    checkVM();
    const int nResult = Sqlite().step(m_pVM);
    if (nResult != SQLITE_DONE)
        throwAfterReset();
    // SQLite counts the rows of the latest INSERT, UPDATE or DELETE on the connection, so the
    // number tells something only after such a statement.
    const int nChanged = Sqlite().changes(m_pDB);
    // Makes the statement ready for the next run. Bound values survive a reset, so only the
    // changed ones need binding again.
    const int nReset = Sqlite().reset(m_pVM);
    if (nReset != SQLITE_OK)
        ThrowConnection(nReset, m_pDB);
    return nChanged;
}

// The first step is made here, so the query already stands on its first row, or at its end when
// there is none. It borrows the statement, which must outlive it. Call reset() before binding new
// values, as SQLite refuses to bind to a statement that has been stepped and not reset.
SqlQuery SqlStatement::execQuery()
{
    checkDB();
    checkVM();
    const int nResult = Sqlite().step(m_pVM);
    if (nResult == SQLITE_DONE)
        return SqlQuery(m_pDB, m_pVM, true, false);
    if (nResult == SQLITE_ROW)
        return SqlQuery(m_pDB, m_pVM, false, false);
    throwAfterReset();
}

int SqlStatement::paramIndex(const char* lpszParam) const
{
    checkVM();
    // Parameters count from 1, so 0 means not found. The name includes its prefix, as in ":id".
    const int nParam = Sqlite().bind_parameter_index(m_pVM, lpszParam);
    if (!nParam) {
        // Long names are cut so that the message keeps a bounded size.
        char szText[128];
        snprintf(szText, sizeof(szText), "Parameter '%s' is not valid for this statement", lpszParam);
        ThrowWrapper(szText);
    }
    return nParam;
}

namespace {

// Reports SQLite's code with the caller's fixed text instead of the connection's message.
void CheckBind(int nResult, const char* lpszText)
{
    if (nResult != SQLITE_OK)
        throw SqlException(nResult, lpszText, false);
}

} // namespace

// SQLITE_TRANSIENT makes SQLite copy the text, so the caller may free it right after the call. The
// -1 reads up to the zero byte, and a null pointer binds NULL. nParam counts from 1.
void SqlStatement::bind(int nParam, const char* lpszValue)
{
    checkVM();
    CheckBind(Sqlite().bind_text(m_pVM, nParam, lpszValue, -1, SQLITE_TRANSIENT), "Error binding string param");
}

void SqlStatement::bind(int nParam, int nValue)
{
    checkVM();
    CheckBind(Sqlite().bind_int(m_pVM, nParam, nValue), "Error binding int param");
}

void SqlStatement::bind(int nParam, double dValue)
{
    checkVM();
    CheckBind(Sqlite().bind_double(m_pVM, nParam, dValue), "Error binding double param");
}

void SqlStatement::bind(int nParam, int64_t nValue)
{
    checkVM();
    CheckBind(Sqlite().bind_int64(m_pVM, nParam, nValue), "Error binding sqlite_int64param");
}

// The bytes are copied as well, so the buffer need not outlive the call. A null lpBlob binds NULL.
void SqlStatement::bind(int nParam, const unsigned char* lpBlob, int nLength)
{
    checkVM();
    CheckBind(Sqlite().bind_blob(m_pVM, nParam, lpBlob, nLength, SQLITE_TRANSIENT), "Error binding blob param");
}

void SqlStatement::bindNull(int nParam)
{
    checkVM();
    CheckBind(Sqlite().bind_null(m_pVM, nParam), "Error binding NULL param");
}

// Named binds look up the index and go on to the indexed overload of the same type; an unknown
// name throws before anything is bound.
void SqlStatement::bind(const char* lpszParam, const char* lpszValue)
{
    bind(paramIndex(lpszParam), lpszValue);
}

void SqlStatement::bind(const char* lpszParam, int nValue)
{
    bind(paramIndex(lpszParam), nValue);
}

void SqlStatement::bind(const char* lpszParam, double dValue)
{
    bind(paramIndex(lpszParam), dValue);
}

void SqlStatement::bind(const char* lpszParam, int64_t nValue)
{
    bind(paramIndex(lpszParam), nValue);
}

void SqlStatement::bind(const char* lpszParam, const unsigned char* lpBlob, int nLength)
{
    bind(paramIndex(lpszParam), lpBlob, nLength);
}

void SqlStatement::bindNull(const char* lpszParam)
{
    bindNull(paramIndex(lpszParam));
}

// Keeps the bound values. SQLite's reset returns the error of the last step, so an exception here
// can come from an earlier failure. Without a statement it does nothing.
void SqlStatement::reset()
{
    if (m_pVM) {
        const int nResult = Sqlite().reset(m_pVM);
        if (nResult != SQLITE_OK)
            ThrowConnection(nResult, m_pDB);
    }
}

// Clears the pointer first, so the statement is given up even when an error is thrown and a
// repeated call does nothing.
void SqlStatement::finalize()
{
    if (m_pVM) {
        const int nResult = Sqlite().finalize(std::exchange(m_pVM, nullptr));
        if (nResult != SQLITE_OK)
            ThrowConnection(nResult, m_pDB);
    }
}

// ---- SqlDb ----

SqlDb::~SqlDb()
{
    // Closing can throw while statements are still open, and no exception may leave a destructor.
    try {
        close();
    } catch (const SqlException&) {
    }
}

void SqlDb::afterOpen(int nResult)
{
    if (nResult != SQLITE_OK) {
        // The text is copied before the close below, since errmsg points into the connection.
        // Without a handle, as when memory ran out, the general text for the code is used.
        const std::string strText = m_pDB ? Sqlite().errmsg(m_pDB) : Sqlite().errstr(nResult);
        // A failed open still gives a handle that must be closed.
        Sqlite().close(std::exchange(m_pDB, nullptr));
        throw SqlException(nResult, strText.c_str(), false);
    }
    // Applies the remembered timeout to the new connection, so a value set before opening counts
    // too.
    setBusyTimeout(m_nBusyTimeoutMs);
}

void SqlDb::open(const char* lpszFile)
{
    // Takes effect only before the library is first initialised; afterwards SQLite refuses it harmlessly.
    Sqlite().config(SQLITE_CONFIG_SERIALIZED);
    afterOpen(Sqlite().open(lpszFile, &m_pDB));
}

void SqlDb::openV2(const char* lpszFile)
{
    Sqlite().config(SQLITE_CONFIG_SERIALIZED);
    // Creates the file when it is missing. FULLMUTEX asks for serialized access on this
    // connection, even where the config call above came too late.
    afterOpen(Sqlite().open_v2(lpszFile, &m_pDB, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                              nullptr));
}

void SqlDb::close()
{
    if (m_pDB) {
        // SQLite refuses to close while statements are not finalized. The handle is then kept, so
        // the call can be repeated once they are gone.
        if (Sqlite().close(m_pDB) != SQLITE_OK)
            ThrowWrapper("Unable to close database");
        m_pDB = nullptr;
    }
}

void SqlDb::setKey(const char*, int)
{
}

// Keeps the value even while closed; afterOpen applies it later.
void SqlDb::setBusyTimeout(int nMillisecs)
{
    m_nBusyTimeoutMs = nMillisecs;
    if (m_pDB)
        Sqlite().busy_timeout(m_pDB, m_nBusyTimeoutMs);
}

void SqlDb::checkDB() const
{
    if (!m_pDB)
        ThrowWrapper("Database not open");
}

// Compiles only the first statement of the text, as the place for the rest is passed as null.
// Blank text or a lone comment gives a null statement without an error; for compileStatement,
// checkVM reports it at first use.
sqlite3_stmt* SqlDb::compile(const char* lpszSQL)
{
    checkDB();
    sqlite3_stmt* pVM = nullptr;
    const int nResult = Sqlite().prepare_v2(m_pDB, lpszSQL, -1, &pVM, nullptr);
    if (nResult != SQLITE_OK)
        ThrowConnection(nResult, m_pDB);
    return pVM;
}

SqlStatement SqlDb::compileStatement(const char* lpszSQL)
{
    return SqlStatement(m_pDB, compile(lpszSQL));
}

// Runs all statements of the text in turn, unlike compile, and stops at the first error. The
// result counts the rows of the last INSERT, UPDATE or DELETE.
int SqlDb::execDML(const char* lpszSQL)
{
    checkDB();
    // On failure SQLite allocates this text, so it is passed on with true, while borrowed texts
    // are thrown with false.
    char* lpszError = nullptr;
    const int nResult = Sqlite().exec(m_pDB, lpszSQL, nullptr, nullptr, &lpszError);
    if (nResult != SQLITE_OK)
        throw SqlException(nResult, lpszError, true);
    return Sqlite().changes(m_pDB);
}

// Makes the first step itself, so the result stands on its first row or at its end. The query owns
// the statement and finalizes it.
SqlQuery SqlDb::execQuery(const char* lpszSQL)
{
    sqlite3_stmt* pVM = compile(lpszSQL);
    const int nResult = Sqlite().step(pVM);
    if (nResult == SQLITE_DONE)
        return SqlQuery(m_pDB, pVM, true, true);
    if (nResult == SQLITE_ROW)
        return SqlQuery(m_pDB, pVM, false, true);
    // The finalize frees the statement and returns the step's error code; it runs before
    // ThrowConnection reads the message.
    ThrowConnection(Sqlite().finalize(pVM), m_pDB);
}

namespace {

// No row is an error, but a NULL is not: on an empty table "select max(x) from t" gives one NULL
// row and so nNullValue, while "select x from t" throws.
int ScalarOf(SqlQuery& query, int nNullValue)
{
    if (query.eof() || query.numFields() < 1)
        ThrowWrapper("Invalid scalar query");
    return query.getIntField(0, nNullValue);
}

} // namespace

int SqlDb::execScalar(const char* lpszSQL, int nNullValue)
{
    SqlQuery query = execQuery(lpszSQL);
    const int nValue = ScalarOf(query, nNullValue);
    // Finalized by hand so that an error reaches the caller; the destructor would swallow it.
    query.finalize();
    return nValue;
}

// The query only borrows the statement, so the caller's SqlStatement does the finalizing.
int SqlDb::scalarOf(SqlStatement& statement, int nNullValue)
{
    SqlQuery query = statement.execQuery();
    return ScalarOf(query, nNullValue);
}

// Names are bound, never spliced into the text, so that any name is safe to ask about.
bool SqlDb::tableExists(const char* lpszTable)
{
    // count(*) gives one row even when nothing matches, so a missing table reads as 0 and ScalarOf
    // does not throw. Views are not counted.
    SqlStatement statement = compileStatement("select count(*) from sqlite_master where type='table' and name=?1");
    statement.bind(1, lpszTable ? lpszTable : "");
    return scalarOf(statement, 0) > 0;
}

bool SqlDb::checkColumnExists(const char* lpszTable, const char* lpszColumn)
{
    SqlStatement statement =
        compileStatement("select count(*) from sqlite_master where name = ?1 and sql like '%' || ?2 || '%'");
    statement.bind(1, lpszTable ? lpszTable : "");
    statement.bind(2, lpszColumn ? lpszColumn : "");
    return scalarOf(statement, 0) > 0;
}

// Copies the complete result into memory as text, so the table stays usable after the connection
// closes, but a large result takes memory to match.
SqlTable SqlDb::getTable(const char* lpszSQL)
{
    checkDB();
    char* lpszError = nullptr;
    char** paszResults = nullptr;
    int nRows = 0;
    int nCols = 0;
    const int nResult = Sqlite().get_table(m_pDB, lpszSQL, &paszResults, &nRows, &nCols, &lpszError);
    if (nResult != SQLITE_OK)
        throw SqlException(nResult, lpszError, true);
    return SqlTable(paszResults, nRows, nCols);
}

// 0 while closed, and also before the first successful insert on this connection.
int64_t SqlDb::lastRowId() const
{
    return m_pDB ? Sqlite().last_insert_rowid(m_pDB) : 0;
}

// False between BEGIN and the COMMIT or ROLLBACK that ends the transaction. Throws when the
// database is not open.
bool SqlDb::IsAutoCommitOn()
{
    checkDB();
    return Sqlite().get_autocommit(m_pDB) != 0;
}
