// Usage statistics: page changes recorded through the service (each leaves the previous page and enters the next:
// two row lookups, an update and an insert) against the same statements run on raw sqlite3 calls, and one upload
// step that reads 200 finished rows, builds their records and compresses them.

#include "SessionManager/DataService_FW/CBehaviorAnalysisSvc.h"
#include "SelfStockRig.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

namespace {

using namespace selfstocktest;

// Holds what the service is run on. Members are built in declaration order and after the base
// class, so homeDir and session both exist by the time client is given them; moving client above
// session would hand it a pointer to an object not yet built.
class BenchCore : public qhtest::TestAppCore {
public:
    explicit BenchCore(const std::string& sys) : qhtest::TestAppCore(sys) {}
    RigSession session;
    RigClient client{&session, homeDir};
};

void PageChange_ours(benchmark::State& state)
{
    BenchCore core(R"({"Public":{"PugCount":1,"CountGapTime":3600}})");
    CBehaviorAnalysisSvc svc(nullptr, &core);
    svc.SetOpt("SetCurClient", static_cast<IMBClient*>(&core.client));
    int i = 0;
    for (auto _ : state) {
        // Fifty page names in rotation, P0 to P49 and then P0 again, so each step enters a
        // different page from the one it leaves. PageChange_sqlite3 uses the same sequence.
        const std::string page = "P" + std::to_string(i++ % 50);
        svc.SetOpt("ClientOperInfo", page.c_str(), "N", "F", "FN", "PageChange", "", 0, 0, "", 1);
    }
    state.SetItemsProcessed(state.iterations());
}

void PageChange_sqlite3(benchmark::State& state)
{
    qhtest::TestAppCore core;
    const std::string path = core.homeDir + "raw.db";
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // With synchronous off, SQLite does not wait for the disk to confirm writes, so the figure is
    // mostly statement work. No transaction is opened, so each update or insert commits by itself.
    sqlite3_exec(db,
                 "PRAGMA synchronous = OFF; CREATE TABLE t (op_index INTEGER PRIMARY KEY, page_id TEXT, func_id TEXT,"
                 " op_param TEXT, op_date TEXT, op_time TEXT, count_start_time TEXT, stay_time INTEGER, op_num "
                 "INTEGER, end_flag INTEGER, cur_state INTEGER, operation TEXT);",
                 nullptr, nullptr, nullptr);
    // The three statements are prepared once, before the loop, so parsing SQL is no part of the
    // measured time.
    sqlite3_stmt *find = nullptr, *update = nullptr, *insert = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT * FROM t WHERE page_id=?1 and func_id=?2 and op_param=?3 and end_flag=0 and "
                       "operation='1';",
                       -1, &find, nullptr);
    sqlite3_prepare_v2(db, "UPDATE t SET stay_time=?1, op_num=?2, end_flag=?3, cur_state=?4 WHERE op_index=?5;", -1,
                       &update, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO t (op_index,page_id,func_id,op_param,op_date,op_time,count_start_time,stay_time,"
                       "op_num,end_flag,cur_state,operation) values (?1,?2,'F','','2026-01-01','10:00:00',"
                       "'2026-01-01 10:00:00',0,1,0,0,'1');",
                       -1, &insert, nullptr);
    int i = 0, next = 1;
    std::string prev;
    // One half of a page change. Leaving keeps op_num and sets cur_state to 1; entering adds one
    // to op_num and sets cur_state to 0; both add one to stay_time. A page without a row is
    // inserted on entry and ignored on leaving. end_flag stays 0, so a row is found again later:
    // P0 is inserted at i=0, updated on leaving at i=1, and at i=50 updated again, with op_num
    // going from 1 to 2.
    auto touch = [&](const std::string& page, bool leave) {
        sqlite3_bind_text(find, 1, page.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(find, 2, "F", -1, SQLITE_STATIC);
        sqlite3_bind_text(find, 3, "", -1, SQLITE_STATIC);
        if (sqlite3_step(find) == SQLITE_ROW) {
            // Column numbers follow the CREATE TABLE order: 0 is op_index, 7 stay_time, 8 op_num.
            // They are read while find still stands on its row, so its reset has to come after the
            // update.
            sqlite3_bind_int(update, 1, sqlite3_column_int(find, 7) + 1);
            sqlite3_bind_int(update, 2, sqlite3_column_int(find, 8) + (leave ? 0 : 1));
            sqlite3_bind_int(update, 3, 0);
            sqlite3_bind_int(update, 4, leave ? 1 : 0);
            sqlite3_bind_int(update, 5, sqlite3_column_int(find, 0));
            sqlite3_step(update);
            sqlite3_reset(update);
        } else if (!leave) {
            sqlite3_bind_int(insert, 1, next++);
            sqlite3_bind_text(insert, 2, page.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // next touch depends on this.
        sqlite3_reset(find);
    };
    for (auto _ : state) {
        const std::string page = "P" + std::to_string(i++ % 50);
        // The first step has no page to leave and only enters one.
        if (!prev.empty())
            touch(prev, true);
        touch(page, false);
        prev = page;
    }
    // Statements go before the connection: sqlite3_close fails with SQLITE_BUSY while any is
    // unfinalized.
    sqlite3_finalize(find);
    sqlite3_finalize(update);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations());
}

void Batch200_ours(benchmark::State& state)
{
    BenchCore core(R"({"Public":{"BehaviorAnalysisSync":1}})");
    CBehaviorAnalysisSvc svc(nullptr, &core);
    svc.SetOpt("SetCurClient", static_cast<IMBClient*>(&core.client));
    // The parameter differs in each call, "0" to "199", to give 200 separate operations. They are
    // recorded before the timed loop.
    for (int i = 0; i < 200; ++i)
        svc.SetOpt("ClientOperInfo", "C", "N", "F", "FN", "Cmd", std::to_string(i).c_str(), 0, 0, "", 1);
    core.session.refuseJobs = true; // the batch is built and compressed, then never leaves, so the rows stay
    for (auto _ : state)
        svc.BehaviorAnalysis();
    // An item here is one whole batch, not one of its 200 rows.
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(PageChange_ours)->Name("PageChange/ours");
BENCHMARK(PageChange_sqlite3)->Name("PageChange/sqlite3");
BENCHMARK(Batch200_ours)->Name("Batch200/ours");

} // namespace
