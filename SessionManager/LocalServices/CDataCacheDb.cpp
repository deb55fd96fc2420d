// The answer cache's database: construction, schema and statements, the options that act on the rows, the row
// operations, and the split of multi-stock quote answers.

#include "SessionManager/LocalServices/CDataCache.h"
#include "SessionManager/LocalServices/CacheCoreSites.h"

#include "SessionManager/Base/CoreLog.h"
#include "rorezavo/sidefile.h"
#include "rorezavo/timedate.h"
#include "security/Md5.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// Table and index share one string because TryCreateTable tests for the table alone: the index is
// made together with it or not at all.
const char kCreateDefCacheNew[] =
    "CREATE TABLE t_defcacheNew (MD5 TEXT NOT NULL,ReqNo TEXT NOT NULL,UpdateTime TEXT DEFAULT '',FullUpdateTime "
    "TEXT DEFAULT '',UsesTimes INTEGER DEFAULT 1,ReqData BLOB,AnsData BLOB,PRIMARY KEY (\"MD5\", \"ReqNo\") );"
    "CREATE INDEX \"index_md5_reqno\"ON \"t_defcacheNew\" (\"MD5\" ASC, \"ReqNo\" ASC)";
// MD5 and ReqNo form the primary key, so a second insert of the same pair fails and writers must
// look the row up first. CodeKey is merely indexed: several rows may carry the same one.
const char kCreateDefCacheNewEx[] =
    "CREATE TABLE t_defcacheNewEx (MD5 TEXT NOT NULL,ReqNo TEXT NOT NULL,CodeKey TEXT DEFAULT '',UpdateTime INTEGER "
    "DEFAULT 0,FullUpdateTime INTEGER DEFAULT 0,UsesTimes INTEGER DEFAULT 1,ReqData BLOB,AnsData BLOB,ReqLen INTEGER "
    "DEFAULT 0,AnsLen INTEGER DEFAULT 0,PRIMARY KEY (\"MD5\", \"ReqNo\") );"
    "CREATE INDEX \"index_md5_reqnoEx\""
    "\t\t"
    "ON \"t_defcacheNewEx\"(\"MD5\" ASC, \"ReqNo\" ASC);CREATE INDEX \"index_CodeKey_reqnoEx\" ON "
    "\"t_defcacheNewEx\"(\"CodeKey\" ASC, \"ReqNo\" ASC);";
const char kCreateKeyCache[] =
    "CREATE TABLE t_key_cache (Key TEXT NOT NULL,Type TEXT DEFAULT '1',Data BLOB,PRIMARY KEY (\"Key\",\"Type\") );"
    "CREATE INDEX \"index_key_type\"ON \"t_key_cache\" (\"Key\" ASC, \"Type\" ASC)";

// ReadRow fetches the columns by position, 0 to 3, so this query and the one by CodeKey must keep
// the same column order.
const char kQueryByKey[] =
    "SELECT AnsData,ReqData,UpdateTime,FullUpdateTime FROM t_defcacheNewEx WHERE MD5=:MD5 AND ReqNo=:ReqNo;";
const char kQueryByCodeKey[] =
    "SELECT AnsData,ReqData,UpdateTime,FullUpdateTime FROM t_defcacheNewEx WHERE CodeKey=:CodeKey AND ReqNo=:ReqNo;";
// Leaves AnsData null and both times 0 until kUpdateAnswer fills them in, so a row can exist
// before its answer does.
const char kInsertRequest[] =
    "INSERT INTO t_defcacheNewEx(MD5,ReqNo,ReqData,CodeKey,ReqLen) values (:MD5,:ReqNo,:ReqData,:CodeKey,:ReqLen);";
const char kInsertFull[] =
    "INSERT INTO t_defcacheNewEx(MD5,ReqNo,ReqData,CodeKey,AnsData,UpdateTime,FullUpdateTime, ReqLen,AnsLen) "
    "values(:MD5,:ReqNo,:ReqData,:CodeKey,:AnsData,:UpdateTime,:FullUpdateTime,:ReqLen,:AnsLen);";
const char kUpdateAnswer[] =
    "UPDATE t_defcacheNewEx SET AnsData=:AnsData,UpdateTime=:UpdateTime,FullUpdateTime=:FullUpdateTime,"
    "AnsLen=:AnsLen  WHERE MD5=:MD5 AND ReqNo=:ReqNo;";
const char kKeyQuery[] = "SELECT Key,Data FROM t_key_cache WHERE Key=:Key AND :Type=Type;";
const char kKeyInsert[] = "INSERT INTO t_key_cache(Key,Type,Data) values (:Key,:Type,:Data);";
// Also by Type: without it one type's data would overwrite every type of the key.
const char kKeyUpdate[] = "UPDATE t_key_cache SET Data=:Data WHERE Key=:Key AND Type=:Type;";

const unsigned char* Bytes(const std::string& data)
{
    return reinterpret_cast<const unsigned char*>(data.data());
}

int Length(const std::string& data)
{
    return static_cast<int>(data.size());
}

// Puts the value together byte by byte, so neither alignment nor the byte order of the machine
// matters. The caller must have checked that four bytes exist at the offset. The bytes 2B 12 00 00
// give 0x122B, which is 4651.
uint32_t Le32(const std::string& data, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(data[at + i])) << (8 * i);
    return value;
}

// The result is signed: FF FF reads as -1. Callers check the length beforehand, and GetKey casts
// back to unsigned where it compares a count.
int16_t Le16(const std::string& data, size_t at)
{
    return static_cast<int16_t>(static_cast<unsigned char>(data[at]) |
                                (static_cast<unsigned char>(data[at + 1]) << 8));
}

// Overwrites in place and never lengthens the string, so the caller sizes it first. Just the low
// width bytes are kept: 4651 with width 2 becomes 2B 12.
void PutLe(std::string& data, size_t at, uint32_t value, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        data[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// A zero-terminated text of at most nMax bytes at the offset, never past the end of the data.
std::string TextAt(const std::string& data, size_t at, size_t nMax)
{
    if (at >= data.size())
        return {};
    const size_t nRoom = std::min(nMax, data.size() - at);
    return std::string(data.c_str() + at, strnlen(data.c_str() + at, nRoom));
}

std::string Md5Text(const std::string& data)
{
    // Room for 32 hex digits and the terminating zero.
    char szMd5[33];
    kiv::MD5_Buffer(data.data(), data.size(), szMd5);
    return szMd5;
}

} // namespace

// ---- construction ----

CDataCache::CDataCache(const tagDataCacheSetup& setup)
    : CDataServiceBase(nullptr, setup.pCore, "DataCache"), m_pSites(std::make_unique<CCacheJobSites>()),
      m_pCoreHost(setup.pCore && !setup.pHost ? std::make_unique<CCoreCacheHost>(setup.pCore, this) : nullptr),
      m_clock(setup.clock ? setup.clock : std::function<int64_t()>(systm)),
      m_pHost(setup.pHost ? setup.pHost : m_pCoreHost.get()), m_bUserNewCache(setup.bUserNewCache)
{
    // Without a log path m_bLog is not set here, and LogDebug then returns before it touches
    // m_log.
    if (!setup.strLogPath.empty()) {
        m_log.Init(XLOG_INFO, setup.strLogPath.c_str(), "DataCache.log", false);
        m_bLog = true;
    }
    {
        CAutoLock hold(&m_dbLock);
        const std::string strPath = setup.strCachePath + "CacheData.db";
        // The second round is for a new file after a damaged one was moved aside. Any other error,
        // or a failure in the second round, ends the loop, and construction goes on without a
        // working database.
        for (int nAttempt = 0; nAttempt < 2; ++nAttempt) {
            try {
                OpenDatabase(strPath);
                // A journal that survives a crash, with a flush at each checkpoint rather than none at all.
                m_db.execDML("PRAGMA journal_mode = WAL; ");
                m_db.execDML("PRAGMA synchronous = NORMAL; ");
                // Has to precede the compiling below, since SQLite resolves table names when it
                // prepares a statement.
                TryCreateTable();
                m_keyQuery = m_db.compileStatement(kKeyQuery);
                m_keyInsert = m_db.compileStatement(kKeyInsert);
                m_keyUpdate = m_db.compileStatement(kKeyUpdate);
                break;
            } catch (const SqlException& e) {
                LogSqlError(e);
                // A damaged file would keep the cache off for good: it moves aside once and the cache starts
                // afresh in a new file.
                if (nAttempt > 0 || !IsDamagedDatabase(e.errorCode()) || !SetDatabaseAside(strPath))
                    break;
            }
        }
        // The key statements above serve SetKeyDataCache and GetKeyDataCache in either mode; the
        // row statements are compiled just for the new cache. The first failure skips the rest of
        // them.
        if (m_bUserNewCache) {
            try {
                m_queryByKey = m_db.compileStatement(kQueryByKey);
                m_queryByCodeKey = m_db.compileStatement(kQueryByCodeKey);
                m_insertRequest = m_db.compileStatement(kInsertRequest);
                m_insertFull = m_db.compileStatement(kInsertFull);
                m_updateAnswer = m_db.compileStatement(kUpdateAnswer);
            } catch (const SqlException& e) {
                LogSqlError(e);
            }
        }
    }
    static const struct {
        const char* lpszName;
        uint64_t nTimeOut;
    } kTimeOuts[] = {
        {"CTAJob_Redirect.*", 2000}, {"4630", 600000}, {"4631", 600000}, {"4632", 600000}, {"4633", 600000},
        {"4640", 30000},             {"4641", 30000},  {"4650", 3000},   {"4651", 4000},   {"4652", 5000},
        {"4653", 5000},              {"4654", 30000},  {"4655", 3000},   {"4657", 30000},  {"4658", 600000},
        {"4659", 600000},            {"4669", 5000},   {"4670", 30000},  {"4668", 60000},
    };
    for (const auto& entry : kTimeOuts)
        m_timeOuts[entry.lpszName] = entry.nTimeOut;
    // Runs after the defaults are in place, because it works on the same map.
    ParseNeedCache(setup.strNeedCache.c_str(), m_timeOuts);
    // Without a host the pointer is null; that is logged as an error but does not stop
    // construction.
    m_pHQDataMaintainSvr = m_pHost ? m_pHost->FindQuoteMaintainer() : nullptr;
    if (!m_pHQDataMaintainSvr.load())
        CoreLogLine(XLOG_ERR, -1, __LINE__, __FILE__, "%s %s", "m_pHQDataMaintainSvr != NULL", "Must be True");
    // In seconds, as NotifyWarnMsg compares it. Starting from the present keeps the warnings quiet
    // for the first four seconds.
    m_nLastWarn = Now() / 1000;
    // Hooked last, so that no session reaches a cache still being built.
    if (m_bUserNewCache)
        HookGlobal();
}

CDataCache::~CDataCache()
{
    // Off the sessions first, waiting for a call under way: no hook may reach the cache while its tables go.
    Unhook();
    {
        CAutoLock hold(&m_batchLock);
        // The cache gives up its hold on each waiting and each tracked job before the maps forget
        // the pointers; afterwards nobody could release them.
        for (auto& merge : m_merges)
            for (ICacheJob* pJob : merge.second->waiting)
                pJob->Release();
        m_merges.clear();
        for (auto& tracked : m_mapJob2CInfo)
            tracked.first->Release();
        m_mapJob2CInfo.clear();
        m_batches.clear();
    }
    CAutoLock hold(&m_dbLock);
    // SQLite refuses to close a connection that still has prepared statements, so these go first.
    // Each has its own try block: one failure must not skip the others, and no exception may leave
    // a destructor.
    for (SqlStatement* pStatement : {&m_queryByKey, &m_queryByCodeKey, &m_insertRequest, &m_insertFull,
                                     &m_updateAnswer, &m_keyQuery, &m_keyInsert, &m_keyUpdate}) {
        try {
            pStatement->finalize();
        } catch (const SqlException& e) {
            LogSqlError(e);
        }
    }
    try {
        m_db.close();
    } catch (const SqlException& e) {
        LogSqlError(e);
    }
}

// The file holds the user's stored answers: it is made readable by its owner only.
void CDataCache::OpenDatabase(const std::string& strPath)
{
    // Creating the file here sets mode 0600 before SQLite opens it. O_EXCL makes the call fail on
    // an existing file, which is left as it is, and SQLite accepts an empty file as a new
    // database.
    const int fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        close(fd);
    m_db.openV2(strPath.c_str());
}

bool CDataCache::IsDamagedDatabase(int nErrCode)
{
    // Extended result codes keep the primary code in the low byte: 779 & 0xff is 11,
    // SQLITE_CORRUPT. Errors such as a busy or full disk do not count as damage, so the file is
    // not moved for them.
    const int nPrimary = nErrCode & 0xff;
    return nPrimary == SQLITE_CORRUPT || nPrimary == SQLITE_NOTADB;
}

// The constructor retries only after true. Called with the database lock held.
bool CDataCache::SetDatabaseAside(const std::string& strPath)
{
    try {
        // The connection must be gone before the file moves; if closing fails, the file stays
        // where it is.
        m_db.close();
    } catch (const SqlException& e) {
        LogSqlError(e);
        return false;
    }
    const std::string aside = clibSetFileAside(strPath.c_str());
    if (aside.empty())
        return false;
    // The journal files belong to the damaged file; a new database must not pick them up.
    for (const char* lpszSuffix : {"-wal", "-shm"})
        unlink((strPath + lpszSuffix).c_str());
    CORE_LOG(XLOG_ERR, "缓存数据库(%s)已损坏, 已另存为 %s", strPath.c_str(), aside.c_str());
    return true;
}

// Lets exceptions through on purpose of the constructor's catch, which decides there whether the
// file is damaged. Existing tables are not altered, so a changed schema text has no effect on an
// old file.
void CDataCache::TryCreateTable()
{
    static const struct {
        const char* lpszTable;
        const char* lpszCreate;
    } kTables[] = {
        {"t_defcacheNew", kCreateDefCacheNew},
        {"t_defcacheNewEx", kCreateDefCacheNewEx},
        {"t_key_cache", kCreateKeyCache},
    };
    for (const auto& table : kTables)
        if (!m_db.tableExists(table.lpszTable))
            m_db.execDML(table.lpszCreate);
}

void CDataCache::LogSqlError(const SqlException& e)
{
    CORE_LOG(XLOG_WARN, "SQLite操作异常(%s,%d)", e.errorMessage(), e.errorCode());
}

// Checks the switch and the level first, so a disabled log costs no formatting. The arguments must
// fit the format as with printf.
void CDataCache::LogDebug(const char* lpszFormat, ...)
{
    if (!m_bLog || m_log.GetLogLevel() < XLOG_INFO)
        return;
    char szPrefix[128];
    m_log.GetPreMsg(XLOG_INFO, 0, __LINE__, __FILE__, szPrefix, sizeof szPrefix);
    va_list args;
    va_start(args, lpszFormat);
    m_log.LogCoreX(XLOG_INFO, szPrefix, lpszFormat, args);
    va_end(args);
}

// Turns an exception into false, so SplitMaskHQ can give up or roll back. It takes no lock; the
// caller must hold m_dbLock.
bool CDataCache::RunSql(const char* lpszSql)
{
    try {
        m_db.execDML(lpszSql);
        return true;
    } catch (const SqlException& e) {
        LogSqlError(e);
        return false;
    }
}

// ---- options ----

int32_t CDataCache::SetOptEx(const char* lpszKey, va_list args)
{
    if (!lpszKey)
        return 0;
    if (strcmp(lpszKey, "ClearCache") == 0) {
        ClearCache();
    } else if (strcmp(lpszKey, "SetKeyDataCache") == 0) {
        // Each argument is read in a statement of its own: inside one call expression the order of
        // the va_arg reads would be unspecified, and key, type and data could change places.
        const char* lpszDataKey = va_arg(args, const char*);
        const char* lpszType = va_arg(args, const char*);
        const char* lpszData = va_arg(args, const char*);
        SetKeyDataCache(lpszDataKey, lpszType, lpszData);
    } else if (strcmp(lpszKey, "SetCurClient") == 0) {
        // The arguments are passed on unread, so the base class starts at the first one.
        return CDataServiceBase::SetOptEx(lpszKey, args);
    }
    return 0;
}

int32_t CDataCache::GetOptEx(const char* lpszKey, va_list args)
{
    if (!lpszKey)
        return 0;
    if (strcmp(lpszKey, "GetKeyDataCache") == 0) {
        const char* lpszDataKey = va_arg(args, const char*);
        const char* lpszType = va_arg(args, const char*);
        char* lpBuffer = va_arg(args, char*);
        const int nSize = va_arg(args, int);
        GetKeyDataCache(lpszDataKey, lpszType, lpBuffer, nSize);
        // Returned whether or not a row was found, so the caller can tell a hit only from the
        // buffer.
        return 1;
    }
    if (strcmp(lpszKey, "GetBatchID") == 0) {
        unsigned* pnOut = va_arg(args, unsigned*);
        const uint32_t nBatchID = MakeCurBatchID(); // takes the batch lock itself
        // The number has been given out by now and counts towards the batch even if the caller
        // passes no pointer.
        if (pnOut)
            *pnOut = nBatchID;
        return 0;
    }
    if (strcmp(lpszKey, "GetHQCacheData") == 0) {
        const unsigned nFunc = va_arg(args, unsigned);
        const char* lpszCodeKey = va_arg(args, const char*);
        void* lpBuffer = va_arg(args, void*);
        unsigned* pnLength = va_arg(args, unsigned*);
        // Here 0 means success and 1 failure, unlike the key query above.
        return GetHQCacheData(nFunc, lpszCodeKey, lpBuffer, pnLength);
    }
    return 0;
}

void CDataCache::ClearCache()
{
    CAutoLock hold(&m_dbLock);
    // Rows are deleted but the tables stay, so the compiled statements remain usable.
    // TryCreateTable does not make t_defcache, hence the test for each table; a failure in one
    // does not spare the others.
    static const char* const kTables[][2] = {
        {"t_defcache", "delete from t_defcache;"},
        {"t_defcacheNew", "delete from t_defcacheNew;"},
        {"t_defcacheNewEx", "delete from t_defcacheNewEx;"},
        {"t_key_cache", "delete from t_key_cache;"},
    };
    for (const auto& table : kTables) {
        try {
            if (m_db.tableExists(table[0]))
                m_db.execDML(table[1]);
        } catch (const SqlException& e) {
            LogSqlError(e);
        }
    }
}

void CDataCache::SetKeyDataCache(const char* lpszKey, const char* lpszType, const char* lpszData)
{
    // A null key or type is stored as an empty text; the column default '1' does not apply,
    // because the insert names the Type column.
    lpszKey = lpszKey ? lpszKey : "";
    lpszType = lpszType ? lpszType : "";
    const std::string data = lpszData ? lpszData : "";
    CAutoLock hold(&m_dbLock);
    try {
        m_keyQuery.bind(":Key", lpszKey);
        m_keyQuery.bind(":Type", lpszType);
        LogDebug("设置Key数据(Key=%s;Data=%s)", lpszKey, data.c_str());
        bool bExists;
        {
            // The inner scope destroys the query before its statement is reset below.
            SqlQuery query = m_keyQuery.execQuery();
            bExists = !query.eof();
        }
        m_keyQuery.reset();
        // The lock is held from the lookup to the write, so no other thread can insert the same
        // pair in between and make this choice wrong.
        SqlStatement& write = bExists ? m_keyUpdate : m_keyInsert;
        write.bind(":Key", lpszKey);
        write.bind(":Type", lpszType);
        write.bind(":Data", Bytes(data), Length(data));
        write.execDML();
    } catch (const SqlException& e) {
        LogSqlError(e);
        // SQLite rejects new bindings on a statement that is still in mid-run, so all three are
        // reset for the next call. A reset can report the old error again, which is why it is
        // swallowed.
        for (SqlStatement* pStatement : {&m_keyQuery, &m_keyInsert, &m_keyUpdate}) {
            try {
                pStatement->reset();
            } catch (const SqlException&) {
            }
        }
    }
}

void CDataCache::GetKeyDataCache(const char* lpszKey, const char* lpszType, char* lpBuffer, int nSize)
{
    CAutoLock hold(&m_dbLock);
    try {
        m_keyQuery.bind(":Key", lpszKey ? lpszKey : "");
        m_keyQuery.bind(":Type", lpszType ? lpszType : "");
        LogDebug("查询Key数据(Key=%s;Data=%.*s)", lpszKey ? lpszKey : "", lpBuffer && nSize > 0 ? nSize : 0,
                 lpBuffer ? lpBuffer : "");
        {
            SqlQuery query = m_keyQuery.execQuery();
            // Without a row the buffer keeps its content. The bytes are copied raw and cut to the
            // buffer: 10 stored bytes and nSize 4 give the first four, with no terminating zero
            // added.
            if (!query.eof() && lpBuffer && nSize > 0) {
                int nLength = 0;
                const unsigned char* lpData = query.getBlobField(1, nLength);
                if (lpData && nLength > 0)
                    memcpy(lpBuffer, lpData, static_cast<size_t>(std::min(nLength, nSize)));
            }
        }
        m_keyQuery.reset();
    } catch (const SqlException& e) {
        LogSqlError(e);
        try {
            m_keyQuery.reset();
        } catch (const SqlException&) {
        }
    }
}

int32_t CDataCache::GetHQCacheData(unsigned nFunc, const char* lpszCodeKey, void* lpBuffer, unsigned* pnLength)
{
    // pnLength carries the room in the buffer on entry and the answer's size on success.
    if (!lpszCodeKey || !pnLength)
        return 1;
    CCacheDataItem item(this);
    const std::string strFunc = std::to_string(nFunc);
    // With 120 bytes stored, a room of 100 returns 1 and leaves *pnLength at 100; a room of 200
    // copies 120 and sets 120. A row still waiting for its answer counts as success with length 0.
    if (!item.QueryDataByKeyCode(lpszCodeKey, strFunc.c_str(), m_queryByCodeKey) ||
        *pnLength < item.m_answer.size() || (!lpBuffer && !item.m_answer.empty()))
        return 1;
    if (!item.m_answer.empty())
        memcpy(lpBuffer, item.m_answer.data(), item.m_answer.size());
    *pnLength = static_cast<unsigned>(item.m_answer.size());
    return 0;
}

// ---- rows ----

bool CCacheDataItem::ReadRow(SqlStatement& query)
{
    // The blob pointers belong to this query object, so the data is copied into the item before it
    // goes. Empty or null columns leave the item's strings unchanged.
    SqlQuery row = query.execQuery();
    if (row.eof())
        return false;
    int nLength = 0;
    const unsigned char* lpAnswer = row.getBlobField(0, nLength);
    if (lpAnswer && nLength > 0)
        m_answer.assign(reinterpret_cast<const char*>(lpAnswer), static_cast<size_t>(nLength));
    // Cleared so that the test of the request cannot run on the answer's length.
    nLength = 0;
    const unsigned char* lpRequest = row.getBlobField(1, nLength);
    if (lpRequest && nLength > 0)
        m_request.assign(reinterpret_cast<const char*>(lpRequest), static_cast<size_t>(nLength));
    m_nUpdateTime = row.getInt64Field(2, 0);
    m_nFullUpdateTime = row.getInt64Field(3, 0);
    return true;
}

namespace {

// Runs one statement step under the owner's lock; a failure is logged and leaves the statement reset.
template <typename Step>
bool GuardedStep(CDataCache* pOwner, CLock& lock, SqlStatement& statement, Step step,
                 void (CDataCache::*pLog)(const SqlException&))
{
    // SplitMaskHQ already holds this lock when its items come through here, so the lock must let
    // the same thread in again.
    CAutoLock hold(&lock);
    bool bResult = false;
    try {
        bResult = step();
        // ReadRow's query object is gone once step has returned, so the statement can be reset and
        // is ready for its next user.
        statement.reset();
    } catch (const SqlException& e) {
        (pOwner->*pLog)(e);
        try {
            statement.reset();
        } catch (const SqlException&) {
        }
        bResult = false;
    }
    return bResult;
}

} // namespace

bool CCacheDataItem::QueryData(const char* lpszKey, const char* lpszFuncName, SqlStatement& query)
{
    // Kept even when no row is found, because UpdateData later addresses the row by these two.
    m_strKey = lpszKey;
    m_strFuncName = lpszFuncName;
    m_bFound = GuardedStep(m_pOwner, m_pOwner->m_dbLock, query, [&] {
        query.bind(":MD5", lpszKey);
        query.bind(":ReqNo", lpszFuncName);
        m_pOwner->LogDebug("查询缓存数据(ReqNo=%s;REQMD5=%s)", lpszFuncName, lpszKey);
        return ReadRow(query);
    }, &CDataCache::LogSqlError);
    return m_bFound;
}

// Does not record the row's key or function name, so an item found this way is for reading;
// UpdateData would not know its row.
bool CCacheDataItem::QueryDataByKeyCode(const char* lpszCodeKey, const char* lpszFuncName, SqlStatement& query)
{
    m_bFound = GuardedStep(m_pOwner, m_pOwner->m_dbLock, query, [&] {
        query.bind(":ReqNo", lpszFuncName);
        query.bind(":CodeKey", lpszCodeKey);
        m_pOwner->LogDebug("查询缓存数据(ReqNo=%s;REQMD5=%s)", lpszFuncName, lpszCodeKey);
        return ReadRow(query);
    }, &CDataCache::LogSqlError);
    return m_bFound;
}

bool CCacheDataItem::InsterData(const tagCacheInfo& info, const char* lpszFuncName, const std::string& body,
                                SqlStatement& insert)
{
    // Code, market and target joined by commas, for example 600000,1,0. SplitMaskHQ builds the
    // same form, so GetHQCacheData finds rows from either source.
    const std::string strCodeKey =
        std::string(info.szCode) + "," + std::to_string(info.nMarket) + "," + std::to_string(info.nTarget);
    return InsterData(info.szKey, strCodeKey.c_str(), lpszFuncName, body, insert);
}

// Stores the request alone, ahead of its answer. A pair of key and function that already exists
// violates the primary key; GuardedStep logs that and the result is false.
bool CCacheDataItem::InsterData(const char* lpszKey, const char* lpszCodeKey, const char* lpszFuncName,
                                const std::string& body, SqlStatement& insert)
{
    m_pOwner->LogDebug("插入请求数据(ReqNo=%s;REQMD5=%s)", lpszFuncName, lpszKey);
    m_strKey = lpszKey;
    m_strFuncName = lpszFuncName;
    return GuardedStep(m_pOwner, m_pOwner->m_dbLock, insert, [&] {
        insert.bind(":MD5", lpszKey);
        insert.bind(":ReqNo", lpszFuncName);
        insert.bind(":ReqData", Bytes(body), Length(body));
        insert.bind(":CodeKey", lpszCodeKey);
        insert.bind(":ReqLen", Length(body));
        return insert.execDML() > 0;
    }, &CDataCache::LogSqlError);
}

bool CCacheDataItem::InsterData(const char* lpszKey, const char* lpszCodeKey, const char* lpszFuncName,
                                const std::string& request, const std::string& answer, SqlStatement& insertFull)
{
    m_pOwner->LogDebug("插入全量数据(ReqNo=%s;REQMD5=%s)", lpszFuncName, lpszKey);
    m_strKey = lpszKey;
    m_strFuncName = lpszFuncName;
    // A complete answer sets both times to the same moment, and the item keeps them for a later
    // UpdateData.
    m_nUpdateTime = m_nFullUpdateTime = m_pOwner->Now();
    return GuardedStep(m_pOwner, m_pOwner->m_dbLock, insertFull, [&] {
        insertFull.bind(":MD5", lpszKey);
        insertFull.bind(":ReqNo", lpszFuncName);
        insertFull.bind(":ReqData", Bytes(request), Length(request));
        insertFull.bind(":CodeKey", lpszCodeKey);
        insertFull.bind(":AnsData", Bytes(answer), Length(answer));
        insertFull.bind(":UpdateTime", m_nUpdateTime);
        insertFull.bind(":FullUpdateTime", m_nFullUpdateTime);
        insertFull.bind(":ReqLen", Length(request));
        insertFull.bind(":AnsLen", Length(answer));
        return insertFull.execDML() > 0;
    }, &CDataCache::LogSqlError);
}

// Writes the item back to the row named by m_strKey and m_strFuncName, so a QueryData by key or an
// InsterData must come first. If no such row exists, nothing changes and the result is false.
bool CCacheDataItem::UpdateData(SqlStatement& update)
{
    m_nUpdateTime = m_pOwner->Now();
    const bool bChanged = GuardedStep(m_pOwner, m_pOwner->m_dbLock, update, [&] {
        update.bind(":MD5", m_strKey.c_str());
        update.bind(":ReqNo", m_strFuncName.c_str());
        update.bind(":UpdateTime", m_nUpdateTime);
        // Written as the caller left it: whoever replaces the whole answer must set
        // m_nFullUpdateTime first, while the update time is renewed here.
        update.bind(":FullUpdateTime", m_nFullUpdateTime);
        update.bind(":AnsData", Bytes(m_answer), Length(m_answer));
        update.bind(":AnsLen", Length(m_answer));
        return update.execDML() > 0;
    }, &CDataCache::LogSqlError);
    m_pOwner->LogDebug("更新缓存(ReqNo=%s;REQMD5=%s)", m_strFuncName.c_str(), m_strKey.c_str());
    return bChanged;
}

// ---- quote answers by field mask ----

unsigned GetMaskDataLen(unsigned nFirstMask, unsigned nSecondMask)
{
    // Each set bit in either mask stands for one field of four bytes: masks 7 and 1 have four
    // bits, hence 16 bytes.
    return 4u * static_cast<unsigned>(__builtin_popcount(nFirstMask) + __builtin_popcount(nSecondMask));
}

// One row per stock of a multi-stock 4651 or 4652 answer, under the request a one-stock screen would send, all in
// one transaction; an answer too short for its announced count writes none of them.
void CDataCache::SplitMaskHQ(const CCacheDataItem& item, const std::string& answer, const tagCacheInfo& info)
{
    // A name that is not a number becomes 0 and ends here. 26 bytes are the answer's header, which
    // the reads below rely on.
    const long nFunc = atol(item.m_strFuncName.c_str());
    if ((nFunc != 4651 && nFunc != 4652) || answer.size() < 26)
        return;
    const int nCount = Le16(answer, 24);
    const uint32_t nFirstMask = Le32(answer, 0);
    const uint32_t nSecondMask = Le32(answer, 4);
    const size_t nMaskLen = GetMaskDataLen(nFirstMask, nSecondMask);
    // The count is signed, so this also stops a negative one.
    if (nCount < 2)
        return;

    // Held until the transaction ends: all threads share one connection, and a foreign write in
    // between would be committed or rolled back along with these rows.
    CAutoLock hold(&m_dbLock);
    // A header of 26 bytes plus one stock record of the mask data and 68 more. With three mask
    // bits the data takes 12 bytes, the record 80 and this answer 106.
    std::string one(nMaskLen + 94, '\0');
    PutLe(one, 0, nFirstMask, 4);
    PutLe(one, 4, nSecondMask, 4);
    PutLe(one, 20, 1, 4);
    PutLe(one, 24, 1, 2);
    // 24 bytes of header and 24 for the stock. The MD5 of these bytes becomes the key, so each
    // must match a real request. The offsets agree with GetKey: masks at 2 and 6, count at 22,
    // market at 24, code at 26.
    std::string request(48, '\0');
    PutLe(request, 0, 4651, 2);
    PutLe(request, 2, nFirstMask, 4);
    PutLe(request, 6, nSecondMask, 4);
    PutLe(request, 22, 1, 2);

    if (!RunSql("BEGIN;"))
        return;
    const int64_t nNow = Now();
    for (int i = 0; i < nCount; ++i) {
        const size_t nOffset = static_cast<size_t>(i) * (nMaskLen + 68);
        // With 12 bytes of mask data the third stock starts at offset 160 and needs 266 bytes in
        // all. Without this test replace would quietly copy less and shorten the row. The rollback
        // also takes back the stocks already written.
        if (nOffset + nMaskLen + 94 > answer.size()) {
            RunSql("ROLLBACK;");
            return;
        }
        // Replaces as many bytes as it inserts, so the header prepared above and the total length
        // stay valid for every stock.
        one.replace(26, nMaskLen + 68, answer, 26 + nOffset, nMaskLen + 68);
        request.replace(24, 24, answer, 26 + nOffset, 24);
        // The same form as szKey in GetKey, so that a later request for the single stock finds
        // this row.
        const std::string strKey = Md5Text(request) + "_" + std::to_string(info.nTarget);
        CCacheDataItem stock(this);
        // An existing row gets the new answer and keeps its stored request; an insert would break
        // the primary key. A row that fails is logged by GuardedStep and does not stop the others.
        if (stock.QueryData(strKey.c_str(), item.m_strFuncName.c_str(), m_queryByKey)) {
            stock.m_answer = one;
            stock.m_nFullUpdateTime = nNow;
            stock.UpdateData(m_updateAnswer);
        } else {
            const std::string strCodeKey = TextAt(request, 26, 22) + "," + std::to_string(Le16(request, 24)) + "," +
                                           std::to_string(info.nTarget);
            stock.InsterData(strKey.c_str(), strCodeKey.c_str(), info.szFuncName, request, one, m_insertFull);
        }
    }
    RunSql("COMMIT;");
}

// ---- keys ----

std::string CDataCache::GetKey(tagCacheInfo& info, const std::string& strClassName, int32_t nTarget,
                               const std::string& strAccountID, const std::string& body)
{
    const long nFunc = atol(info.szFuncName);
    // Settled before the key is built, since it becomes the suffix. Other classes use 0 and so
    // share an entry whatever target they were given.
    info.nTarget = strClassName == "CTAJob_Redirect" ? nTarget : 0;
    std::string strCode;
    int32_t nMarket = 0;
    // Single-stock requests name their stock at offset 2; a field-mask request for one stock at offset 24.
    static const long kStockFuncs[] = {4650, 4653, 4654, 4655, 4668, 4669, 4670, 4671, 4674};
    if (std::find(std::begin(kStockFuncs), std::end(kStockFuncs), nFunc) != std::end(kStockFuncs)) {
        // A body too short for the market leaves it 0, and TextAt then returns an empty code.
        if (body.size() >= 4)
            nMarket = Le16(body, 2);
        strCode = TextAt(body, 4, 31);
    } else if (nFunc == 4651 && body.size() >= 24 && static_cast<uint16_t>(Le16(body, 22)) == 1) {
        // The branch needs 24 bytes for the count, but the market ends at 26, so its length is
        // tested again.
        if (body.size() >= 26)
            nMarket = Le16(body, 24);
        strCode = TextAt(body, 26, 23);
    }
    snprintf(info.szCode, sizeof info.szCode, "%s", strCode.c_str());
    info.nMarket = nMarket;
    // Bytes past the end read as 0, so logging a short body never reaches outside it.
    const auto byteAt = [&](size_t at) { return at < body.size() ? static_cast<unsigned char>(body[at]) : 0; };
    if (nFunc == 4650)
        LogDebug("4650----code=%s,has_hqinfo=%d,has_extinfo=%d,has_statinfo=%d,has_cwinfo=%d,has_bspnum=%d",
                 info.szCode, byteAt(26), byteAt(27), byteAt(28), byteAt(29), byteAt(31));
    else if (nFunc == 4651)
        LogDebug("4651----code=%s,mars1=%x,marks2=%x", info.szCode, body.size() >= 6 ? Le32(body, 2) : 0u,
                 body.size() >= 10 ? Le32(body, 6) : 0u);
    // A named request's answer belongs to its account: the same body from another account is another entry.
    const std::string strMd5 = Md5Text(strClassName == "CTAJob_InetTQL" ? strAccountID + body : body);
    // The target is part of the stored key, so the same body sent to two targets has two entries.
    // The function returns the bare MD5 without that suffix.
    snprintf(info.szKey, sizeof info.szKey, "%s_%d", strMd5.c_str(), info.nTarget);
    return strMd5;
}
