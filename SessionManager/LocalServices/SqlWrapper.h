#pragma once
// A thin layer over the system's SQLite library: a connection, prepared statements, row cursors and whole-result
// tables. Every failing SQLite result is thrown as SqlException (code and formatted message); nothing returns an
// error code. Field getters take the value to give for SQL NULL.
//
// Ownership: a database owns its connection and is not copied. Queries, tables and statements own what they hold
// and are moved, not copied; a query made by a statement's execQuery never finalizes that statement. None of these
// objects locks: a connection opened by openV2 is safe across threads (SQLite's full mutex), but statements and
// queries are used by one thread at a time.

#include <sqlite3.h>

#include <cstdint>

// The wrapper's own error code; every other code thrown is SQLite's.
constexpr int SQLWRAP_ERROR = 1000;

class SqlException {
public:
    // With bDeleteText and a text, the text (allocated by SQLite) is released once the message is formatted.
    SqlException(int nErrCode, const char* lpszErrText, bool bDeleteText = true);
    SqlException(const SqlException& other);
    SqlException& operator=(const SqlException&) = delete;
    virtual ~SqlException();

    int errorCode() const { return m_nErrCode; }
    // "<name of the code>[<code>]: <text>".
    const char* errorMessage() const { return m_lpszErrMessage ? m_lpszErrMessage : ""; }
    static const char* errorCodeAsString(int nErrCode);

private:
    int m_nErrCode;
    char* m_lpszErrMessage;
};

// One text made by SQLite's printf (so %q and %Q quote), or none.
class SqlBuffer {
public:
    SqlBuffer() = default;
    SqlBuffer(const SqlBuffer&) = delete;
    SqlBuffer& operator=(const SqlBuffer&) = delete;
    ~SqlBuffer() { clear(); }

    // No printf attribute: SQLite's %q, %Q and %w are not the C library's.
    const char* format(const char* lpszFormat, ...);
    void clear();
    operator const char*() const { return m_lpszBuffer; }

private:
    char* m_lpszBuffer = nullptr;
};

// Bytes and their encoded text (no zero byte, no quote) in one buffer, turned either way on demand.
class SqlBinary {
public:
    SqlBinary() = default;
    SqlBinary(const SqlBinary&) = delete;
    SqlBinary& operator=(const SqlBinary&) = delete;
    ~SqlBinary() { clear(); }

    void setBinary(const unsigned char* lpData, int nLength);
    const unsigned char* getEncoded();
    void setEncoded(const unsigned char* lpText);
    const unsigned char* getBinary();
    int getBinaryLength();
    unsigned char* allocBuffer(int nLength);
    void clear();

private:
    unsigned char* m_lpBuffer = nullptr;
    int m_nBinaryLength = 0;
    int m_nBufferLength = 0;
    int m_nEncodedLength = 0;
    bool m_bEncoded = false;
};

class SqlQuery {
public:
    SqlQuery() = default;
    SqlQuery(sqlite3* pDB, sqlite3_stmt* pVM, bool bEof, bool bOwnVM);
    SqlQuery(SqlQuery&& other) noexcept;
    SqlQuery& operator=(SqlQuery&& other) noexcept;
    virtual ~SqlQuery();

    int numFields() const;
    int fieldIndex(const char* lpszField) const;
    const char* fieldName(int nCol) const;
    const char* fieldDeclType(int nCol) const;
    int fieldDataType(int nCol) const;
    const char* fieldValue(int nField) const;
    const char* fieldValue(const char* lpszField) const;
    int getIntField(int nField, int nNullValue = 0) const;
    int getIntField(const char* lpszField, int nNullValue = 0) const;
    int64_t getInt64Field(int nField, int64_t nNullValue = 0) const;
    int64_t getInt64Field(const char* lpszField, int64_t nNullValue = 0) const;
    double getFloatField(int nField, double fNullValue = 0.0) const;
    double getFloatField(const char* lpszField, double fNullValue = 0.0) const;
    const char* getStringField(int nField, const char* lpszNullValue = "") const;
    const char* getStringField(const char* lpszField, const char* lpszNullValue = "") const;
    // An index outside the columns gives null and leaves nLength as it was.
    const unsigned char* getBlobField(int nField, int& nLength) const;
    const unsigned char* getBlobField(const char* lpszField, int& nLength) const;
    bool fieldIsNull(int nField) const;
    bool fieldIsNull(const char* lpszField) const;
    bool eof() const { return m_bEof; }
    void nextRow();
    void finalize();

private:
    void checkVM() const;
    void checkIndex(int nField) const;

    sqlite3* m_pDB = nullptr;
    sqlite3_stmt* m_pVM = nullptr;
    bool m_bEof = true;
    int m_nCols = 0;
    bool m_bOwnVM = false;
};

class SqlTable {
public:
    SqlTable() = default;
    SqlTable(char** paszResults, int nRows, int nCols);
    SqlTable(SqlTable&& other) noexcept;
    SqlTable& operator=(SqlTable&& other) noexcept;
    virtual ~SqlTable();

    int numFields() const;
    int numRows() const;
    const char* fieldName(int nCol) const;
    const char* fieldValue(int nField) const;
    const char* fieldValue(const char* lpszField) const;
    int getIntField(int nField, int nNullValue = 0) const;
    int getIntField(const char* lpszField, int nNullValue = 0) const;
    double getFloatField(int nField, double fNullValue = 0.0) const;
    double getFloatField(const char* lpszField, double fNullValue = 0.0) const;
    const char* getStringField(int nField, const char* lpszNullValue = "") const;
    const char* getStringField(const char* lpszField, const char* lpszNullValue = "") const;
    bool fieldIsNull(int nField) const;
    bool fieldIsNull(const char* lpszField) const;
    void setRow(int nRow);
    void finalize();

private:
    void checkResults() const;
    int columnOf(const char* lpszField) const;

    int m_nCols = 0;
    int m_nRows = 0;
    int m_nCurrentRow = 0;
    char** m_paszResults = nullptr;
};

class SqlStatement {
public:
    SqlStatement() = default;
    SqlStatement(sqlite3* pDB, sqlite3_stmt* pVM) : m_pDB(pDB), m_pVM(pVM) {}
    SqlStatement(SqlStatement&& other) noexcept;
    // Finalizes what this object held (errors swallowed), then takes the other's statement.
    SqlStatement& operator=(SqlStatement&& other) noexcept;
    virtual ~SqlStatement();

    int execDML();
    SqlQuery execQuery();

    // Indexes count from 1. Texts and blobs are copied by SQLite.
    void bind(int nParam, const char* lpszValue);
    void bind(int nParam, int nValue);
    void bind(int nParam, double dValue);
    void bind(int nParam, int64_t nValue);
    void bind(int nParam, const unsigned char* lpBlob, int nLength);
    void bindNull(int nParam);
    // By parameter name (":MD5"); a name the statement lacks fails with SQLWRAP_ERROR.
    void bind(const char* lpszParam, const char* lpszValue);
    void bind(const char* lpszParam, int nValue);
    void bind(const char* lpszParam, double dValue);
    void bind(const char* lpszParam, int64_t nValue);
    void bind(const char* lpszParam, const unsigned char* lpBlob, int nLength);
    void bindNull(const char* lpszParam);

    void reset(); // bindings stay
    void finalize();
    bool isPrepared() const { return m_pVM != nullptr; }

private:
    void checkDB() const;
    void checkVM() const;
    int paramIndex(const char* lpszParam) const;
    [[noreturn]] void throwAfterReset();

    sqlite3* m_pDB = nullptr;
    sqlite3_stmt* m_pVM = nullptr;
};

class SqlDb {
public:
    SqlDb() = default;
    SqlDb(const SqlDb&) = delete;
    SqlDb& operator=(const SqlDb&) = delete;
    virtual ~SqlDb();

    void open(const char* lpszFile);
    // Read-write, create and full mutex (0x10006).
    void openV2(const char* lpszFile);
    void close();
    bool isOpen() const { return m_pDB != nullptr; }

    void setKey(const char* lpKey, int nKeyLength); // accepted; databases are never enciphered
    void setBusyTimeout(int nMillisecs);

    bool tableExists(const char* lpszTable);
    // A caseless substring test on the table's stored CREATE text.
    bool checkColumnExists(const char* lpszTable, const char* lpszColumn);
    int execDML(const char* lpszSQL);
    SqlQuery execQuery(const char* lpszSQL);
    int execScalar(const char* lpszSQL, int nNullValue = 0);
    SqlTable getTable(const char* lpszSQL);
    SqlStatement compileStatement(const char* lpszSQL);
    int64_t lastRowId() const;
    bool IsAutoCommitOn();

private:
    void checkDB() const;
    sqlite3_stmt* compile(const char* lpszSQL);
    void afterOpen(int nResult);
    int scalarOf(SqlStatement& statement, int nNullValue);

    sqlite3* m_pDB = nullptr;
    int m_nBusyTimeoutMs = 60000;
};

// Bytes to a text without zero bytes or quotes, and back. The encoded text of n bytes with its terminating zero
// fits 3 + (257 * n) / 254 bytes. Decoding gives the byte count, or -1 for a malformed text; out may be in.
int sqlite3_encode_binary(const unsigned char* in, int n, unsigned char* out);
int sqlite3_decode_binary(const unsigned char* in, unsigned char* out);
