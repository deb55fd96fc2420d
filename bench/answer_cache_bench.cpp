// The answer cache's decisions over 10,000 stored keys against the same select and insert on bare sqlite3 calls:
// a fresh hit (key, select, answer) and a miss that is sent and stored (select, insert, update); and the split of a
// 100-stock quote answer against inserting the same rows in one transaction.

#include "SessionManager/LocalServices/CDataCache.h"
#include "bench/RatioReport.h"
#include "security/Md5.h"
#include "tests/SessionManager/LocalServices/CacheFixture.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Both stores are filled with the keys 0 to 9999 before timing starts, so an index from 10000 up
// is a miss.
constexpr int kKeys = 10000;

// A session that answers nothing and keeps nothing.
class QuietSession : public FakeSession {
public:
    using FakeSession::FakeSession;
    void PushAnswer(ICacheJob*) override {}
};

// Each call makes a folder of its own, so no two stores share files; the trailing slash lets a
// file name be appended directly.
std::string Folder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "answer-cache-bench-XXXXXX").string();
    return std::string(mkdtemp(pattern.data())) + "/";
}

struct Cache {
    Cache() : folder(Folder())
    {
        tagDataCacheSetup setup;
        setup.strCachePath = folder;
        setup.bUserNewCache = true;
        // Time stands still unless a benchmark changes now, so the age of an entry does not depend
        // on how long the run takes.
        setup.clock = [this] { return now; };
        cache = std::make_unique<CDataCache>(setup);
        session = std::make_unique<QuietSession>(*cache);
        for (int i = 0; i < kKeys; ++i)
            Store(i);
    }
    ~Cache()
    {
        // The members would be destroyed only after this body, when the folder is already gone. So
        // the session, which was built on the cache, goes first, then the cache, then the files.
        session.reset();
        cache.reset();
        std::filesystem::remove_all(folder);
    }
    // One whole miss: the same job is shown to the cache before sending, given a 300-byte answer,
    // and shown again as received. Raw::Store writes an answer of the same size.
    void Store(int i)
    {
        FakeJob job("CTAJob_Redirect", 4650, StockRequest(4650, 1, std::to_string(i)));
        cache->OnSendBefore(session.get(), &job);
        job.m_body = std::string(300, 'a');
        cache->OnRecvAfter(session.get(), &job);
    }

    std::string folder;
    int64_t now = 1700000000000;
    std::unique_ptr<CDataCache> cache;
    std::unique_ptr<QuietSession> session;
};

void FreshHit_ours(benchmark::State& state)
{
    Cache cache;
    int i = 0;
    for (auto _ : state) {
        // The remainder keeps the index within the stored keys: after 9999 comes 0 again. Building
        // the request is timed here, as it is on the sqlite3 side through Raw::Key.
        FakeJob job("CTAJob_Redirect", 4650, StockRequest(4650, 1, std::to_string(i++ % kKeys)));
        benchmark::DoNotOptimize(cache.cache->OnSendBefore(cache.session.get(), &job));
    }
}

void MissAndStore_ours(benchmark::State& state)
{
    Cache cache;
    // Starts just past the stored keys and only counts up, so no request repeats and the store
    // grows with every iteration.
    int i = kKeys;
    for (auto _ : state)
        cache.Store(i++);
}

// The same work on bare sqlite3: the key's MD5, the select, and for a miss the insert and the update.
struct Raw {
    Raw() : folder(Folder())
    {
        sqlite3_open_v2((folder + "raw.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        // Without synchronous writes, commits do not wait for the disk. The table has to exist
        // before the statements below are prepared, since sqlite3 checks table names when
        // preparing.
        sqlite3_exec(db,
                     "PRAGMA synchronous = OFF;CREATE TABLE t (MD5 TEXT NOT NULL,ReqNo TEXT NOT NULL,CodeKey TEXT,"
                     "UpdateTime INTEGER,ReqData BLOB,AnsData BLOB,PRIMARY KEY (MD5, ReqNo));",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "SELECT AnsData,ReqData,UpdateTime FROM t WHERE MD5=?1 AND ReqNo=?2;", -1, &select,
                           nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO t(MD5,ReqNo,ReqData,CodeKey) values (?1,?2,?3,?4);", -1, &insert,
                           nullptr);
        sqlite3_prepare_v2(db, "UPDATE t SET AnsData=?1,UpdateTime=?2 WHERE MD5=?3 AND ReqNo=?4;", -1, &update,
                           nullptr);
        // No transaction is open here, so each insert and each update commits by itself, as in the
        // timed loop of MissAndStore_sqlite.
        for (int i = 0; i < kKeys; ++i)
            Store(i);
    }
    ~Raw()
    {
        // The statements go before the connection: sqlite3_close refuses to close while one is
        // still unfinalized.
        sqlite3_finalize(select);
        sqlite3_finalize(insert);
        sqlite3_finalize(update);
        sqlite3_close(db);
        std::filesystem::remove_all(folder);
    }
    std::string Key(int i)
    {
        const std::string body = StockRequest(4650, 1, std::to_string(i));
        // Room for the 32 hex digits of an MD5 and the closing zero that the string constructor
        // below relies on.
        char md5[33];
        kiv::MD5_Buffer(body.data(), body.size(), md5);
        return std::string(md5) + "_0";
    }
    bool Select(const std::string& key)
    {
        sqlite3_bind_text(select, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(select, 2, "4650", -1, SQLITE_STATIC);
        const bool found = sqlite3_step(select) == SQLITE_ROW;
        // The column's pointer is valid only until the statement is stepped again or reset, so it
        // is used before the reset. The bytes themselves are not copied.
        if (found)
            benchmark::DoNotOptimize(sqlite3_column_blob(select, 0));
        sqlite3_reset(select);
        return found;
    }
    // Follows the steps of a miss: select, insert the request without an answer, then update the
    // row with the answer. The callers pass only new indexes; for a repeated one the primary key
    // would reject the insert and the update would still overwrite the answer.
    void Store(int i)
    {
        const std::string key = Key(i);
        Select(key);
        const std::string body = StockRequest(4650, 1, std::to_string(i));
        sqlite3_bind_text(insert, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, "4650", -1, SQLITE_STATIC);
        sqlite3_bind_blob(insert, 3, body.data(), int(body.size()), SQLITE_TRANSIENT);
        // The joined text is a temporary that dies with this statement, so sqlite3 must take its
        // own copy; the literal "4650" outlives the step and needs none.
        sqlite3_bind_text(insert, 4, (std::to_string(i) + ",1,0").c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
        const std::string answer(300, 'a');
        sqlite3_bind_blob(update, 1, answer.data(), int(answer.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(update, 2, 1700000000000);
        sqlite3_bind_text(update, 3, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(update, 4, "4650", -1, SQLITE_STATIC);
        sqlite3_step(update);
        sqlite3_reset(update);
    }

    std::string folder;
    sqlite3* db = nullptr;
    sqlite3_stmt* select = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* update = nullptr;
};

void FreshHit_sqlite(benchmark::State& state)
{
    Raw raw;
    int i = 0;
    // Key builds the request and its MD5 inside the timed loop, so the hit is charged for the key
    // as well as the select.
    for (auto _ : state)
        benchmark::DoNotOptimize(raw.Select(raw.Key(i++ % kKeys)));
}

void MissAndStore_sqlite(benchmark::State& state)
{
    Raw raw;
    int i = kKeys;
    for (auto _ : state)
        raw.Store(i++);
}

std::vector<MaskStock> HundredStocks()
{
    std::vector<MaskStock> stocks;
    // The first field alternates between 0 and 1 while the codes run from 600000 to 600099, so all
    // hundred differ.
    for (int i = 0; i < 100; ++i)
        stocks.push_back({i % 2, std::to_string(600000 + i)});
    return stocks;
}

void Split100_ours(benchmark::State& state)
{
    Cache cache;
    // The answer is built once outside the loop, so only the split and the clock's step are timed.
    const std::string answer = MaskAnswer(0xff, 0xf, HundredStocks());
    CCacheDataItem item(cache.cache.get());
    item.m_strFuncName = "4651";
    tagCacheInfo info = {};
    snprintf(info.szFuncName, sizeof info.szFuncName, "4651");
    for (auto _ : state) {
        cache.now += 10;
        cache.cache->SplitMaskHQ(item, answer, info);
    }
}

void Split100_sqlite(benchmark::State& state)
{
    Raw raw;
    const std::string answer = MaskAnswer(0xff, 0xf, HundredStocks());
    int round = 0;
    for (auto _ : state) {
        // One transaction around the hundred rows means one commit a round instead of one for each
        // insert.
        sqlite3_exec(raw.db, "BEGIN;", nullptr, nullptr, nullptr);
        for (int i = 0; i < 100; ++i) {
            // Even rounds use the keys 10000 to 10099 and odd rounds 10100 to 10199, all above
            // those the constructor stored. A key already present is skipped, so the insert does
            // not run into the primary key.
            const std::string key = raw.Key(kKeys + (round % 2) * 100 + i);
            if (raw.Select(key))
                continue;
            sqlite3_bind_text(raw.insert, 1, key.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(raw.insert, 2, "4650", -1, SQLITE_STATIC);
            // Row i is the 116 bytes from 26 + i * 116: row 0 starts at 26 and row 99 at 11510, so
            // the answer must hold at least 11626 bytes. Another row layout from MaskAnswer would
            // need other numbers here.
            sqlite3_bind_blob(raw.insert, 3, answer.data() + 26 + i * 116, 116, SQLITE_TRANSIENT);
            sqlite3_bind_text(raw.insert, 4, "", -1, SQLITE_STATIC);
            sqlite3_step(raw.insert);
            sqlite3_reset(raw.insert);
        }
        sqlite3_exec(raw.db, "COMMIT;", nullptr, nullptr, nullptr);
        ++round;
    }
}

} // namespace

// The slash names matter: the ratio report splits at '/', so under the plain function names no
// pair would be found.
BENCHMARK(FreshHit_ours)->Name("FreshHit/ours");
BENCHMARK(FreshHit_sqlite)->Name("FreshHit/sqlite");
BENCHMARK(MissAndStore_ours)->Name("MissAndStore/ours");
BENCHMARK(MissAndStore_sqlite)->Name("MissAndStore/sqlite");
// The unit changes only how the console shows the times; the ratio is taken after both are
// converted to nanoseconds.
BENCHMARK(Split100_ours)->Name("Split100/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(Split100_sqlite)->Name("Split100/sqlite")->Unit(benchmark::kMicrosecond);
