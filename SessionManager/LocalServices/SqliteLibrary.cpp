/*
 * Opens SQLite through the dynamic loader and fills a table with one pointer for each name in
 * QH_SQLITE_FUNCTIONS. loadSqliteLibrary does this for a given file, while sqliteLibrary runs it
 * once and shares the table or the failure reason.
 */
#include "SessionManager/LocalServices/SqliteLibrary.h"

#include <dlfcn.h>

#include <mutex>

bool loadSqliteLibrary(const char* lpszFile, SqliteLibrary& library, std::string& error)
{
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call.
    void* handle = dlopen(lpszFile, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        error = std::string("the SQLite library ") + lpszFile + " could not be loaded: " + (reason ? reason : "");
        return false;
    }
    SqliteLibrary found;
    const char* missing = nullptr;
#define QH_SQLITE_FIND(name)                                                                                           \
    if (!missing) {                                                                                                    \
        found.name = reinterpret_cast<decltype(found.name)>(dlsym(handle, "sqlite3_" #name));                          \
        if (!found.name)                                                                                               \
            missing = "sqlite3_" #name;                                                                                \
    }
    QH_SQLITE_FUNCTIONS(QH_SQLITE_FIND)
#undef QH_SQLITE_FIND
    if (missing) {
        dlclose(handle);
        error = std::string("the SQLite library ") + lpszFile + " lacks " + missing;
        return false;
    }
    // The caller's table is written only when complete. The handle stays open because the pointers
    // need the library mapped.
    library = found;
    return true;
}

const SqliteLibrary* sqliteLibrary(std::string* error)
{
    static std::once_flag once;
    static SqliteLibrary library;
    static bool loaded = false;
    static std::string reason;
    // Other threads wait here until the load ends, so the reads below need no lock.
    std::call_once(once, [] { loaded = loadSqliteLibrary(QH_SQLITE_LIBRARY, library, reason); });
    if (!loaded && error)
        *error = reason;
    return loaded ? &library : nullptr;
}
