#pragma once
// The system's SQLite library, loaded at the first use of a database instead of when the process starts: nothing
// before the client's login window needs a database, and mapping and relocating the library cost every launch.
// The wrapper (SqlWrapper.h) calls SQLite only through this table.

#include <sqlite3.h>

#include <string>

// The functions of SQLite the wrapper calls, each under its name without the "sqlite3_" prefix.
#define QH_SQLITE_FUNCTIONS(X)                                                                                         \
    X(bind_blob) X(bind_double) X(bind_int) X(bind_int64) X(bind_null) X(bind_parameter_index) X(bind_text)            \
    X(busy_timeout) X(changes) X(close) X(column_blob) X(column_bytes) X(column_count) X(column_decltype)              \
    X(column_double) X(column_int) X(column_int64) X(column_name) X(column_text) X(column_type) X(config) X(errmsg)    \
    X(errstr) X(exec) X(finalize) X(free) X(free_table) X(get_autocommit) X(get_table) X(last_insert_rowid)          \
    X(mprintf) X(open) X(open_v2) X(prepare_v2) X(reset) X(step) X(vmprintf)

struct SqliteLibrary {
#define QH_SQLITE_MEMBER(name) decltype(&::sqlite3_##name) name = nullptr;
    QH_SQLITE_FUNCTIONS(QH_SQLITE_MEMBER)
#undef QH_SQLITE_MEMBER
};

// Loads the library file (a name the dynamic loader looks up, or a path) and finds every function in it. False,
// with the reason naming the file or the missing function in *error, when it cannot; the file then stays unloaded.
bool loadSqliteLibrary(const char* lpszFile, SqliteLibrary& library, std::string& error);

// The process's SQLite, loaded once at the first call (thread-safe); null with the reason in *error (when given)
// if it could not be loaded. A failed load is not retried.
const SqliteLibrary* sqliteLibrary(std::string* error = nullptr);

// The process's SQLite for the wrapper's calls; throws SqlException (SQLWRAP_ERROR, with the reason) when it cannot be
// loaded.
const SqliteLibrary& Sqlite();
