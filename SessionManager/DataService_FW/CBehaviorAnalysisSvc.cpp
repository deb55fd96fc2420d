/*
 * Records which pages and functions the user opens as rows of a SQLite table and uploads the
 * finished rows in batches. Option calls feed page entries and leaves into AddClientOperInfo,
 * which opens rows, adds stay time and counts visits; a count timer closes rows whose period is
 * over. An upload timer sends up to 200 closed rows as compressed JSON, and an accepting answer
 * deletes them or, with page counting, moves a saved index on. m_dbLock guards the database, the
 * next index and the batch marks. Login and recent-browsing records bypass the table but draw from
 * the same index counter.
 */
#include "SessionManager/DataService_FW/CBehaviorAnalysisSvc.h"

#include "rorezavo/userfile.h"

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/Base/JsonRef.h"
#include "rorezavo/codepage.h"
#include "rorezavo/sidefile.h"
#include "rorezavo/timedate.h"
#include "rudiv/src/interface/RudivInterfaces.h"
#include "security/Md5.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>
#include <vector>

using namespace kiv::mobile;

namespace {

// Kept as a function-local static so that it exists on first use, whatever the order of static
// initialization. An empty function means the system time, see Now().
std::function<int64_t()>& ClockHook()
{
    static std::function<int64_t()> clock;
    return clock;
}

std::function<unsigned()>& RandomHook()
{
    static std::function<unsigned()> random;
    return random;
}

// The recent-browsing state is process-wide: every instance shares what was last uploaded.
struct RecentState {
    // Taken before m_dbLock when both are needed, as RecentBrowsing does; taking them the other
    // way round could deadlock.
    std::mutex lock;
    // Digest of the last text that brought changes; the same text again is dropped at once.
    std::string md5;
    // The highest counter seen for each entry key, from which the next text's increase is
    // computed.
    std::map<std::string, unsigned> counters;
    // Set once the saved text has been tried, so the file is read at most once until a reset.
    bool loaded = false;
};

RecentState& Recent()
{
    static RecentState state;
    return state;
}

std::string Arg(const char* lpszText)
{
    return lpszText ? lpszText : "";
}

bool SameCaseless(const std::string& text, const char* lpszWord)
{
    return strcasecmp(text.c_str(), lpszWord) == 0;
}

// A JSON string literal of a text (GBK bytes pass through unchanged).
void AppendQuoted(std::string& out, const std::string& text)
{
    out += '"';
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char sz[8];
            std::snprintf(sz, sizeof sz, "\\u%04x", u);
            out += sz;
        } else {
            out += c;
        }
    }
    out += '"';
}

// Builds one JSON object member by member, in the order given.
class JsonObject {
public:
    JsonObject& Text(const char* lpszName, const std::string& value)
    {
        Name(lpszName);
        AppendQuoted(m_text, value);
        return *this;
    }
    JsonObject& Int(const char* lpszName, long long nValue)
    {
        Name(lpszName);
        m_text += std::to_string(nValue);
        return *this;
    }
    std::string Done() const { return m_text + "}"; }

private:
    void Name(const char* lpszName)
    {
        // The text starts as a lone brace, so a size of 1 means that no member precedes this one
        // and no comma is due.
        m_text += m_text.size() > 1 ? "," : "";
        AppendQuoted(m_text, lpszName);
        m_text += ':';
    }
    std::string m_text = "{";
};

// Builds the array without its end: an empty text stands for no items, so the first item brings
// the bracket and later ones a comma. Items 1 and 2 give [1,2 and Closed adds the last bracket.
void AppendToArray(std::string& array, const std::string& item)
{
    array += array.empty() ? "[" : ",";
    array += item;
}

std::string Closed(const std::string& array)
{
    return array.empty() ? std::string("[]") : array + "]";
}

std::string Without(std::string text, char c)
{
    std::erase(text, c);
    return text;
}

std::string LocalText(int64_t nTime, const char* lpszFormat)
{
    const time_t t = static_cast<time_t>(nTime);
    struct tm tmLocal = {};
    localtime_r(&t, &tmLocal);
    char sz[32] = {};
    std::strftime(sz, sizeof sz, lpszFormat, &tmLocal);
    return sz;
}

// The prefix as a LIKE pattern matched literally: the escape character and both wildcards escaped.
std::string LikeLiteral(const char* lpszPrefix)
{
    std::string out;
    for (const char* p = lpszPrefix ? lpszPrefix : ""; *p; ++p) {
        if (*p == '%' || *p == '_' || *p == '\\')
            out += '\\';
        out += *p;
    }
    return out;
}

void LogSql(const SqlException& e)
{
    CORE_LOG(XLOG_WARN, "SQLite操作异常(%s,%d)", e.errorMessage(), e.errorCode());
}

// Runs f on a statement and resets it afterwards, on success and on failure, since SQLite refuses
// new bindings on a statement that has been stepped and not reset. An SQL error is logged and
// turned into false; other exceptions pass through. A reset does not clear bindings, so f has to
// bind each parameter it relies on.
template <typename F>
bool Guarded(SqlStatement& statement, F&& f)
{
    try {
        f();
        if (statement.isPrepared())
            statement.reset();
        return true;
    } catch (const SqlException& e) {
        LogSql(e);
        try {
            if (statement.isPrepared())
                statement.reset();
        } catch (const SqlException&) {
        }
        return false;
    }
}

constexpr unsigned kAnswerBytes = 1024;
constexpr size_t kFieldBytes = 127;
// Spacing, in entry positions of the text, at which RecentBrowsing sends off what it has gathered.
constexpr int kRecentSendEvery = 200;

} // namespace

tagReflexClass CBehaviorAnalysisSvc::ReflexClassCBehaviorAnalysisSvc = {
    "CBehaviorAnalysisSvc", "BehaviorAnalysisSvc", static_cast<int32_t>(sizeof(CBehaviorAnalysisSvc)), 0,
    &CBehaviorAnalysisSvc::CreateReflexObject};

IDataService* CBehaviorAnalysisSvc::CreateReflexObject(IMBClient* pClient, IAppCore* pCore)
{
    return new CBehaviorAnalysisSvc(pClient, pCore);
}

void CBehaviorAnalysisSvc::SetClock(std::function<int64_t()> clock)
{
    ClockHook() = std::move(clock);
}

void CBehaviorAnalysisSvc::SetRandom(std::function<unsigned()> random)
{
    RandomHook() = std::move(random);
}

// Forgets the shared state but not the saved file, which the next RecentBrowsing call reads again
// if it is of the same day.
void CBehaviorAnalysisSvc::ResetRecentBrowsing()
{
    RecentState& state = Recent();
    std::lock_guard<std::mutex> hold(state.lock);
    state.md5.clear();
    state.counters.clear();
    state.loaded = false;
}

int64_t CBehaviorAnalysisSvc::Now()
{
    const auto& clock = ClockHook();
    return clock ? clock() : static_cast<int64_t>(std::time(nullptr));
}

CBehaviorAnalysisSvc::CBehaviorAnalysisSvc(IMBClient* pClient, IAppCore* pCore)
    : CDataServiceBase(pClient, pCore, "BehaviorAnalysisSvc")
{
    ILocalCfg* pSys = pCore ? pCore->GetSystemCfg() : nullptr;
    CORE_VERIFY(pSys != NULL);
    if (!pSys)
        return; // no settings: the service stays dormant
    m_bBehaviorAnalysisSync = pSys->GetItemAttribute("Public", "BehaviorAnalysisSync", -1, false) == 1;
    m_bPugCount = pSys->GetItemAttribute("Public", "PugCount", -1, false) == 1;
    const int nCount = pSys->GetItemAttribute("Public", "CountGapTime", -1, false);
    m_nCountGapTime = nCount == 0 ? 1u : static_cast<unsigned>(nCount);
    const int nUp = pSys->GetItemAttribute("Public", "UpGapTime", -1, false);
    // A gap of 0 becomes 480, which also keeps the modulo below from dividing by zero.
    m_nUpGapTime = nUp == 0 ? 480u : static_cast<unsigned>(nUp);
    m_pDataCache = pCore->GetMoreCfg("datacache.json", ILocalCfg::CfgType_Json, pCore->GetCachePath(), false);
    if (!Active())
        return;

    OpenDatabase();
    // OpenDatabase left the highest stored op_index, or 0 when there is none; then the index saved
    // in the cache is the starting point.
    if (m_iCurMaxIndex == 0 && m_pDataCache)
        m_iCurMaxIndex = m_pDataCache->GetItemAttribute("Public", "BehaviorAnalysisLastMaxID", -1, false);
    // From here on the member holds the next free index: a highest row of 41 makes it 42.
    m_iCurMaxIndex += 1;
    // Comes after the database and the index are ready, as hooked calls can start to record at
    // once.
    HookGlobal();
    m_bHooked = true;

    if (m_bBehaviorAnalysisSync) {
        const auto& random = RandomHook();
        if (!random)
            std::srand(static_cast<unsigned>(Now()));
        const unsigned nRandom = random ? random() : static_cast<unsigned>(std::rand());
        // Lengthens the gap by a random part of itself, giving a value from the gap to twice the
        // gap less one: 480 with a draw of 1000 adds 1000 % 480 = 40 and makes 520.
        m_nUpGapTime = m_nUpGapTime + nRandom % m_nUpGapTime;
        m_nUpTimerID = AddTimer(m_nUpGapTime, this, 1);
    }
    m_nCountTimerID = AddTimer(m_nCountGapTime, this, 1);
    if (m_pDataCache) {
        m_tLastSyncTime = m_pDataCache->GetItemAttribute("Public", "BehaviorAnalysisLastSyncTime", -1, false);
        m_nLastSyncPost = m_pDataCache->GetItemAttribute("Public", "BehaviorAnalysisLastSyncPost", -1, false);
        m_nSyncStartIndex = m_nLastSyncPost;
    }
}

CBehaviorAnalysisSvc::~CBehaviorAnalysisSvc()
{
    // Off the hook and both timers first, waiting for a call under way; the statements go before the connection.
    Unhook();
    std::lock_guard<std::recursive_mutex> hold(m_dbLock);
    for (SqlStatement* p : {&m_stmtMaxIndex, &m_stmtDropOpen, &m_stmtBatch, &m_stmtBatchAfter, &m_stmtOpenRow, &m_stmtInsert,
                            &m_stmtUpdate, &m_stmtDeleteRange, &m_stmtClose, &m_stmtClear, &m_stmtPrune}) {
        try {
            p->finalize();
        } catch (const SqlException&) {
        }
    }
    try {
        m_db.close();
    } catch (const SqlException&) {
    }
}

// Opens the file, brings the table up to date and prepares the statements in one go. An SQL error
// ends the sequence at that point: later statements stay unprepared, and recording, closing and
// uploading check isPrepared and do nothing.
void CBehaviorAnalysisSvc::OpenDatabase()
{
    // The core's paths are GBK; SQLite takes file names in UTF-8.
    const std::string gbkPath = Arg(m_pIAppCore->GetCachePath()) + "CacheData2.db";
    // A GBK byte pair becomes at most three UTF-8 bytes and an ASCII byte stays one, so three
    // bytes for each input byte plus the terminator are enough.
    std::vector<char> utf8(gbkPath.size() * 3 + 1, '\0');
    const std::string path = ANSIToUTF8(gbkPath.c_str(), CP_GBK, utf8.data(), static_cast<int>(utf8.size())) > 0
                                 ? std::string(utf8.data())
                                 : gbkPath;
    std::lock_guard<std::recursive_mutex> hold(m_dbLock);
    try {
        // Created owner-only: the rows describe what the user did.
        const int fd = clibOpenUserFile(path.c_str(), O_RDWR | O_CREAT, 0600);
        if (fd >= 0)
            ::close(fd);
        m_db.openV2(path.c_str());
        // A journal that survives a crash, with a flush at each checkpoint rather than none at all.
        m_db.execDML("PRAGMA journal_mode = WAL; ");
        m_db.execDML("PRAGMA synchronous = NORMAL; ");
        // Must come before the statements, as SQLite checks table and column names when it
        // compiles them.
        TryCreateTable();
        m_stmtMaxIndex = m_db.compileStatement("SELECT max(op_index) AS op_index FROM t_behavior_analysis;");
        m_stmtDropOpen = m_db.compileStatement("DELETE FROM t_behavior_analysis WHERE cur_state=0;");
        m_stmtBatch = m_db.compileStatement(
            "SELECT * FROM t_behavior_analysis WHERE op_index < :op_index AND end_flag=1 ORDER BY op_index ASC "
            "limit 0,200;");
        // With page statistics the accepted rows stay; the upload starts after the last accepted one.
        m_stmtBatchAfter = m_db.compileStatement(
            "SELECT * FROM t_behavior_analysis WHERE op_index < :op_index AND op_index > :op_index_after AND "
            "end_flag=1 ORDER BY op_index ASC limit 0,200;");
        m_stmtOpenRow = m_db.compileStatement(
            "SELECT * FROM t_behavior_analysis WHERE page_id=:page_id and func_id=:func_id and op_param=:op_param "
            "and end_flag=0 and operation='1';");
        m_stmtInsert = m_db.compileStatement(
            "INSERT INTO t_behavior_analysis (op_index, kivid,count_start_time,op_date, op_time, static_info, "
            "page_id,page_name,func_id,func_type,operation, "
            "stay_time,op_param,op_num,end_flag,cur_state,pug_count,oper_type)values "
            "(:op_index,:kivid,:count_start_time,:op_date,:op_time,:static_info,:page_id,:page_name,:func_id,:func_"
            "type,:operation,:stay_time,:op_param,:op_num,:end_flag,:cur_state,:pug_count,:oper_type);");
        m_stmtUpdate = m_db.compileStatement(
            "UPDATE t_behavior_analysis SET stay_time=:stay_time ,op_date=:op_date,op_time=:op_time,op_num=:op_num,"
            "end_flag=:end_flag,cur_state=:cur_state WHERE op_index=:op_index;");
        m_stmtDeleteRange = m_db.compileStatement(
            "DELETE FROM t_behavior_analysis WHERE op_index >= :op_index_start AND op_index <= :op_index_end AND "
            "end_flag=1;");
        // The service's own clock stands for the database's "now", so the period is measured on one clock.
        char szClose[256];
        // The period is written into the SQL, so it is fixed for the life of the statement.
        // julianday counts days, hence the factor of 86400 to seconds: a row started at 10:00:00
        // with a period of 60 is closed at 10:02:00. Rows with cur_state 0, whose page is still
        // open, are left alone.
        std::snprintf(szClose, sizeof szClose,
                      "UPDATE t_behavior_analysis SET end_flag=1 where cur_state=1 and julianday(:now)*86400 - "
                      "julianday(count_start_time)*86400 > %d",
                      static_cast<int>(m_nCountGapTime));
        m_stmtClose = m_db.compileStatement(szClose);
        m_stmtClear = m_db.compileStatement("DELETE FROM t_behavior_analysis;");
        char szPrune[256];
        // Sorts the distinct dates from the newest and takes the one at offset m_nCountGapTime -
        // 1: a value of 30 keeps the 30 latest dates that have rows. With fewer dates the
        // sub-select is NULL, the comparison is not true and nothing is deleted.
        std::snprintf(szPrune, sizeof szPrune,
                      "DELETE FROM t_behavior_analysis WHERE op_date < (SELECT DISTINCT op_date FROM "
                      "t_behavior_analysis ORDER BY op_date DESC LIMIT %d,1);",
                      static_cast<int>(m_nCountGapTime) - 1);
        m_stmtPrune = m_db.compileStatement(szPrune);
        // max() over an empty table still returns a row, holding NULL, so the default of 0
        // matters. The index is read before the open rows are deleted below, so their indexes are
        // not given out again.
        SqlQuery max = m_stmtMaxIndex.execQuery();
        if (!max.eof())
            m_iCurMaxIndex = max.getIntField("op_index", 0);
        max.finalize();
        m_stmtMaxIndex.reset();
        // Rows with cur_state 0 were entered but not left, so their stay time is unknown; no page
        // of this instance is open yet.
        m_stmtDropOpen.execDML();
        m_stmtDropOpen.reset();
    } catch (const SqlException& e) {
        LogSql(e);
    }
}

void CBehaviorAnalysisSvc::TryCreateTable()
{
    std::lock_guard<std::recursive_mutex> hold(m_dbLock);
    try {
        if (!m_db.tableExists("t_behavior_analysis"))
            m_db.execDML(
                "CREATE TABLE t_behavior_analysis (op_index INTEGER NOT NULL,kivid TEXT NOT NULL,count_start_time "
                "TEXT DEFAULT '',op_date TEXT DEFAULT '',op_time TEXT DEFAULT '',static_info TEXT DEFAULT "
                "'',page_id TEXT DEFAULT '',func_id TEXT DEFAULT '',func_type TEXT DEFAULT '',operation TEXT "
                "DEFAULT '',stay_time INTEGER DEFAULT 0,op_param TEXT DEFAULT '' ,op_num INTEGER DEFAULT 1 "
                ",end_flag INTEGER DEFAULT 0 ,cur_state INTEGER DEFAULT 0 ,PRIMARY KEY (\"op_index\"));");
        // The CREATE text above lacks pug_count, page_name and oper_type, so a fresh table gets
        // them here in the same way as an existing one without them. m_stmtInsert names all three
        // and would not compile otherwise.
        if (!m_db.checkColumnExists("t_behavior_analysis", "pug_count")) {
            m_db.execDML("alter table t_behavior_analysis add column pug_count INTEGER DEFAULT 1;");
            CORE_LOG(XLOG_INFO, "添加pug_count字段成功");
        }
        if (!m_db.checkColumnExists("t_behavior_analysis", "page_name")) {
            m_db.execDML("alter table t_behavior_analysis add column page_name TEXT DEFAULT '';");
            CORE_LOG(XLOG_INFO, "添加page_name字段成功");
        }
        if (!m_db.checkColumnExists("t_behavior_analysis", "oper_type")) {
            m_db.execDML("alter table t_behavior_analysis add column oper_type TEXT DEFAULT '';");
            CORE_LOG(XLOG_INFO, "添加oper_type字段成功");
        }
    } catch (const SqlException& e) {
        LogSql(e);
    }
}

// Despite its name this is the next free op_index once the constructor has run, one above the last
// given out.
int CBehaviorAnalysisSvc::CurMaxIndex()
{
    std::lock_guard<std::recursive_mutex> hold(m_dbLock);
    return m_iCurMaxIndex;
}

bool CBehaviorAnalysisSvc::BatchInFlight()
{
    std::lock_guard<std::recursive_mutex> hold(m_dbLock);
    return m_bBatchInFlight;
}

std::string CBehaviorAnalysisSvc::ClientText(bool bUID)
{
    // TakeClient hands over a reference that is released here; the text is copied first, as the
    // client may own the memory behind the pointer.
    IMBClient* pClient = TakeClient();
    if (!pClient)
        return "";
    std::string text = Arg(bUID ? pClient->GetUID() : pClient->GetKIVID());
    pClient->Release();
    return text;
}

// ---- recording ----

void CBehaviorAnalysisSvc::AddClientOperInfo(const std::string& funcType, const std::string& pageId,
                                             const std::string& pageName, const std::string& funcId,
                                             const std::string& oper, const std::string& param, int nAction,
                                             const std::string& otherParam, int nPugFlag)
{
    CORE_LOG(XLOG_INFO, "AddClientOperInfo(pageid=%s;funcid=%s;Oper=%s,Param=%s,Action=%d,OtherParam=%s,m_iCurMaxIndex=%d)",
             pageId.c_str(), funcId.c_str(), oper.c_str(), param.c_str(), nAction, otherParam.c_str(),
             CurMaxIndex());
    if (!Active())
        return;
    const std::string kivid = ClientText(false);
    std::lock_guard<std::recursive_mutex> hold(m_dbLock);
    if (!m_stmtInsert.isPrepared())
        return;
    const int64_t now = Now();
    // A page visit reuses the open row with the same page, function and parameter. nAction 0
    // enters the page and 1 leaves it; a leave with no open row falls through and records nothing,
    // while an entry goes on to insert a row.
    if (oper.find("PageChange") != std::string::npos) {
        bool bFound = false;
        int nIndex = 0, nStay = 0, nNum = 1;
        std::string opDate, opTime, start;
        Guarded(m_stmtOpenRow, [&] {
            m_stmtOpenRow.bind(":page_id", pageId.c_str());
            m_stmtOpenRow.bind(":func_id", funcId.c_str());
            m_stmtOpenRow.bind(":op_param", param.c_str());
            SqlQuery row = m_stmtOpenRow.execQuery();
            if (!row.eof()) {
                bFound = true;
                nIndex = row.getIntField("op_index");
                opDate = row.getStringField("op_date");
                opTime = row.getStringField("op_time");
                start = row.getStringField("count_start_time");
                nStay = row.getIntField("stay_time");
                nNum = row.getIntField("op_num", 1);
            }
        });
        if (bFound) {
            Guarded(m_stmtUpdate, [&] {
                if (nAction == 1) {
                    // op_date and op_time hold the latest entry, so the time since then is added
                    // to the earlier visits: 5 stored seconds, entered at 10:00:00 and left at
                    // 10:00:20, make 25. A clock set back could turn the sum negative, hence the
                    // floor of 0.
                    const int64_t entered = TimeFromString((opDate + " " + opTime).c_str());
                    int64_t stay = nStay + (now - entered);
                    if (stay < 0)
                        stay = 0;
                    // Measured from count_start_time, the first entry, not the latest one; a row
                    // over its period is ended here rather than by the next CountTimer.
                    const bool bOver = now - static_cast<int64_t>(TimeFromString(start.c_str())) >
                                       static_cast<int64_t>(m_nCountGapTime);
                    m_stmtUpdate.bind(":stay_time", stay);
                    m_stmtUpdate.bind(":op_date", opDate.c_str());
                    m_stmtUpdate.bind(":op_time", opTime.c_str());
                    m_stmtUpdate.bind(":op_num", nNum);
                    m_stmtUpdate.bind(":end_flag", bOver ? 1 : 0);
                    m_stmtUpdate.bind(":cur_state", 1);
                } else {
                    // Another entry keeps the stay time, counts one visit more and restamps the
                    // entry time. cur_state 0 marks the page as open, which keeps m_stmtClose from
                    // ending the row during the visit.
                    m_stmtUpdate.bind(":stay_time", nStay);
                    m_stmtUpdate.bind(":op_date", LocalText(now, "%Y-%m-%d").c_str());
                    m_stmtUpdate.bind(":op_time", LocalText(now, "%H:%M:%S").c_str());
                    m_stmtUpdate.bind(":op_num", nNum + 1);
                    m_stmtUpdate.bind(":end_flag", 0);
                    m_stmtUpdate.bind(":cur_state", 0);
                }
                m_stmtUpdate.bind(":op_index", nIndex);
                m_stmtUpdate.execDML();
            });
            return;
        }
    }
    if (nAction == 0) {
        // Commands have no leave, so their row is complete at once, with end_flag 1 and a stay
        // time of 1, and can go with the next batch. Other rows start open and with 0 seconds.
        const bool bCmd = SameCaseless(oper, "Cmd") || SameCaseless(oper, "Init");
        Guarded(m_stmtInsert, [&] {
            m_stmtInsert.bind(":op_index", m_iCurMaxIndex);
            m_stmtInsert.bind(":kivid", kivid.c_str());
            m_stmtInsert.bind(":count_start_time", LocalText(now, "%Y-%m-%d %H:%M:%S").c_str());
            m_stmtInsert.bind(":op_date", LocalText(now, "%Y-%m-%d").c_str());
            m_stmtInsert.bind(":op_time", LocalText(now, "%H:%M:%S").c_str());
            m_stmtInsert.bind(":static_info", otherParam.c_str());
            m_stmtInsert.bind(":page_id", pageId.c_str());
            m_stmtInsert.bind(":page_name", pageName.c_str());
            m_stmtInsert.bind(":func_id", funcId.c_str());
            m_stmtInsert.bind(":func_type", funcType.c_str());
            m_stmtInsert.bind(":operation", "1");
            m_stmtInsert.bind(":oper_type", oper.c_str());
            m_stmtInsert.bind(":op_param", param.c_str());
            m_stmtInsert.bind(":op_num", 1);
            m_stmtInsert.bind(":pug_count", nPugFlag ? 1 : 0);
            m_stmtInsert.bind(":stay_time", bCmd ? 1 : 0);
            m_stmtInsert.bind(":end_flag", bCmd ? 1 : 0);
            m_stmtInsert.bind(":cur_state", bCmd ? 1 : 0);
            m_stmtInsert.execDML();
            // Reached only when the insert did not throw, so a failed insert leaves its index for
            // the next row.
            ++m_iCurMaxIndex;
        });
    }
    CORE_LOG(XLOG_INFO,
             "AddClientOperInfo End(pageid=%s;funcid=%s;Oper=%s,Param=%s,Action=%d,OtherParam=%s,m_iCurMaxIndex=%d)",
             pageId.c_str(), funcId.c_str(), oper.c_str(), param.c_str(), nAction, otherParam.c_str(),
             m_iCurMaxIndex);
}

// Turns the phone's single page events into pairs: the page entered last is left, then the new one
// is entered. Commands are recorded directly and leave the remembered page alone.
void CBehaviorAnalysisSvc::PhoneOperInfo(const PhoneOper& oper, int nLink, int nPug)
{
    if (SameCaseless(oper.oper, "CMD") || SameCaseless(oper.oper, "Init")) {
        AddClientOperInfo("Phone", oper.pageId, oper.pageName, oper.funcId, oper.oper, oper.param, 0,
                          oper.otherParam, 1);
        return;
    }
    const PhoneOper prev = m_PrePhoneOper;
    if (!prev.pageId.empty() && !prev.pageName.empty())
        AddClientOperInfo("Phone", prev.effectivePageId, prev.pageName, prev.funcId, prev.oper, prev.param, 1,
                          prev.otherParam, 1);
    m_PrePhoneOper = oper;
    // A linked page is stored under both ids: B reached from A becomes A|B, and C linked from B
    // becomes B|C, since the plain id is joined. The later leave must pass this joined form,
    // because m_stmtOpenRow looks the row up by page_id.
    m_PrePhoneOper.effectivePageId =
        nLink == 1 && !prev.pageId.empty() ? prev.pageId + "|" + oper.pageId : oper.pageId;
    AddClientOperInfo("Phone", m_PrePhoneOper.effectivePageId, oper.pageName, oper.funcId, oper.oper, oper.param, 0,
                      oper.otherParam, nPug == 1 ? 1 : 0);
}

// Pairs leaves and entries as for the phone, but with one remembered page for each FuncType. Login
// events go to AddLoginInfo, and commands are recorded without touching the remembered page. Text
// that does not parse yields empty fields.
void CBehaviorAnalysisSvc::PCClientOperInfo(const char* lpszJson)
{
    struct PCOper {
        std::string funcType, pageId, pageName, funcId, operType, operParam, staticInfo;
    };
    auto read = [](const char* lpszText) {
        const CoreJsonRef root = CoreJsonRef::Parse(lpszText);
        return PCOper{root.Member("FuncType").String(), root.Member("PageID").String(),
                      root.Member("PageName").String(), root.Member("FuncID").String(),
                      root.Member("OperType").String(), root.Member("OperParam").String(),
                      root.Member("StaticInfo").String()};
    };
    const PCOper op = read(lpszJson);
    if (SameCaseless(op.operType, "CMD") || SameCaseless(op.operType, "Init")) {
        AddClientOperInfo(op.funcType, op.pageId, op.pageName, op.funcId, op.operType, op.operParam, 0,
                          op.staticInfo, 1);
        return;
    }
    if (op.funcType == "Login") {
        AddLoginInfo(op.pageId, op.funcId, op.operParam);
        return;
    }
    // The map keeps the raw JSON of the last page event, which is parsed again to record the leave
    // with the values its row was opened with.
    const auto it = m_mapPCPreOper.find(op.funcType);
    if (it != m_mapPCPreOper.end()) {
        const PCOper prev = read(it->second.c_str());
        AddClientOperInfo(prev.funcType, prev.pageId, prev.pageName, prev.funcId, "PageChange", prev.operParam, 1,
                          prev.staticInfo, 1);
    }
    AddClientOperInfo(op.funcType, op.pageId, op.pageName, op.funcId, "PageChange", op.operParam, 0, op.staticInfo,
                      1);
    m_mapPCPreOper[op.funcType] = Arg(lpszJson);
}

// Closes rows whose counting period is over so that the next upload can take them. The prune is
// for page counting only, where accepted rows are not deleted after the upload and would pile up.
void CBehaviorAnalysisSvc::CountTimer()
{
    std::lock_guard<std::recursive_mutex> hold(m_dbLock);
    if (!m_stmtClose.isPrepared())
        return;
    Guarded(m_stmtClose, [&] {
        m_stmtClose.bind(":now", LocalText(Now(), "%Y-%m-%d %H:%M:%S").c_str());
        m_stmtClose.execDML();
    });
    if (m_bPugCount)
        Guarded(m_stmtPrune, [&] { m_stmtPrune.execDML(); });
}

std::string CBehaviorAnalysisSvc::QueryPug(const char* lpszKey, const char* lpszPrefix)
{
    const bool bByTime = std::strcmp(lpszKey, "QueryPugByTime") == 0;
    // The prefix is bound, its wildcards escaped: a page id beginning with it, taken literally.
    const std::string sql =
        std::string("select *, sum(op_num) as all_op_num  from t_behavior_analysis WHERE oper_type='PageChange' AND "
                    "page_id like :prefix || '%' ESCAPE '\\' group by page_id ORDER BY ") +
        (bByTime ? "op_date||op_time DESC;" : "all_op_num  DESC;");
    std::string array;
    std::lock_guard<std::recursive_mutex> hold(m_dbLock);
    if (!m_db.isOpen())
        return "[]";
    SqlStatement statement;
    // The query is compiled inside the guard, so a failed prepare is logged and answers []. If a
    // later row fails, the rows read before it are still returned.
    Guarded(statement, [&] {
        statement = m_db.compileStatement(sql.c_str());
        statement.bind(":prefix", LikeLiteral(lpszPrefix).c_str());
        SqlQuery rows = statement.execQuery();
        for (; !rows.eof(); rows.nextRow())
            AppendToArray(array, JsonObject()
                                     .Text("op_date", rows.getStringField("op_date"))
                                     .Text("op_time", rows.getStringField("op_time"))
                                     .Text("page_id", rows.getStringField("page_id"))
                                     .Text("page_name", rows.getStringField("page_name"))
                                     .Int("all_op_num", rows.getInt64Field("all_op_num"))
                                     .Text("op_param", rows.getStringField("op_param"))
                                     .Text("static_info", rows.getStringField("static_info"))
                                     .Done());
    });
    return Closed(array);
}

// ---- options ----

int32_t CBehaviorAnalysisSvc::SetOptEx(const char* lpszKey, va_list args)
{
    if (!Active())
        return 0; // dormant: every key, the base's included, is answered and ignored
    const std::string key = Arg(lpszKey);
    if (key == "ClientOperInfo") {
        PhoneOper oper;
        // Each argument is read in a statement of its own, because C++ leaves the evaluation order
        // of call arguments open. The types and the order must match the caller's, and the unused
        // int below must still be taken to reach nLink.
        oper.pageId = Arg(va_arg(args, const char*));
        oper.pageName = Arg(va_arg(args, const char*));
        oper.funcId = Arg(va_arg(args, const char*));
        oper.funcName = Arg(va_arg(args, const char*));
        oper.oper = Arg(va_arg(args, const char*));
        oper.param = Arg(va_arg(args, const char*));
        (void)va_arg(args, int);
        const int nLink = va_arg(args, int);
        oper.otherParam = Arg(va_arg(args, const char*));
        const int nPug = va_arg(args, int);
        PhoneOperInfo(oper, nLink, nPug);
        return 0;
    }
    if (key == "PCClientOperInfo") {
        PCClientOperInfo(va_arg(args, const char*));
        return 0;
    }
    if (key == "ClientLoginInfo") {
        const std::string funcId = Arg(va_arg(args, const char*));
        (void)va_arg(args, const char*);
        const std::string param = Arg(va_arg(args, const char*));
        AddLoginInfo("login", funcId, param);
        return 0;
    }
    if (key == "Account") {
        const std::string account = Arg(va_arg(args, const char*));
        std::lock_guard<std::recursive_mutex> hold(m_dbLock);
        m_strAccount = account;
        return 0;
    }
    if (key == "Clear") {
        std::lock_guard<std::recursive_mutex> hold(m_dbLock);
        if (m_stmtClear.isPrepared())
            Guarded(m_stmtClear, [&] { m_stmtClear.execDML(); });
        return 0;
    }
    if (key == "RecentBrowsing") {
        const char* lpszText = va_arg(args, const char*);
        const int nLength = va_arg(args, int);
        return RecentBrowsing(lpszText, nLength);
    }
    return CDataServiceBase::SetOptEx(lpszKey, args);
}

// Answers the two page queries with a JSON array in the caller's buffer. The return is 0 in every
// case, so an unknown key shows only as an untouched buffer; a longer answer is cut to nSize - 1
// bytes.
int32_t CBehaviorAnalysisSvc::GetOptEx(const char* lpszKey, va_list args)
{
    const std::string key = Arg(lpszKey);
    if (key != "QueryPugByTime" && key != "QueryPugByOpNum") {
        CORE_LOG(XLOG_WARN, "不存在key=%s", key.c_str());
        return 0;
    }
    const char* lpszPrefix = va_arg(args, const char*);
    char* lpBuffer = va_arg(args, char*);
    const int nSize = va_arg(args, int);
    if (!lpBuffer || nSize <= 0)
        return 0;
    const std::string text = QueryPug(lpszKey, lpszPrefix);
    // Terminated inside the buffer, so a caller's text read can never run past it.
    const size_t n = std::min(text.size(), static_cast<size_t>(nSize) - 1);
    std::memcpy(lpBuffer, text.data(), n);
    lpBuffer[n] = '\0';
    return 0;
}

int32_t CBehaviorAnalysisSvc::OnTime(uint32_t nTimerID)
{
    // The id is compared with 0 first because 0 stands for no timer: StopStatistics stores it in
    // both members.
    if (nTimerID != 0 && nTimerID == m_nCountTimerID) {
        CountTimer();
    } else if (nTimerID != 0 && nTimerID == m_nUpTimerID) {
        int64_t last = 0;
        {
            std::lock_guard<std::recursive_mutex> hold(m_dbLock);
            last = m_tLastSyncTime;
        }
        // m_tLastSyncTime moves on only when BehaviorAnalysis finds no rows left. A backlog
        // therefore goes on at each timer call, and a finished upload rests for more than
        // m_nUpGapTime seconds.
        if (Now() - last > static_cast<int64_t>(m_nUpGapTime))
            BehaviorAnalysis();
    }
    return 0;
}

// ---- upload ----

std::string CBehaviorAnalysisSvc::DeviceID()
{
    IAppInfo* pInfo = m_pIAppCore ? m_pIAppCore->GetAppInfo() : nullptr;
    const std::string machine = pInfo ? Arg(pInfo->GetMachineInfo()) : "";
    size_t start = 0;
    // Passes eleven semicolons to stand at the twelfth field: a;b;c;d;e;f;g;h;i;j;k;l;m gives l.
    // Fewer fields give the empty text.
    for (int field = 1; field < 12; ++field) {
        start = machine.find(';', start);
        if (start == std::string::npos)
            return "";
        ++start;
    }
    const size_t end = machine.find(';', start);
    return machine.substr(start, std::min(end == std::string::npos ? machine.size() - start : end - start,
                                          kFieldBytes));
}

// Sends the next batch of closed rows. It gives -1 when uploading is off, the network type is not
// 1 or the client or session is gone, and 0 otherwise, also when a batch is under way or the send
// fails.
int CBehaviorAnalysisSvc::BehaviorAnalysis()
{
    IMBClient* pClient = TakeClient();
    ISession* pSession = TakeSession();
    const bool bBound = pClient && pSession;
    if (pClient)
        pClient->Release();
    if (pSession)
        pSession->Release();
    if (!m_pIAppCore || m_pIAppCore->GetNetworkType() != 1 || !m_bBehaviorAnalysisSync || !bBound)
        return -1;
    const std::string device = DeviceID();
    const std::string uid = ClientText(true);
    std::string array;
    int nRows = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(m_dbLock);
        if (m_bBatchInFlight || !m_stmtBatch.isPrepared())
            return 0; // one batch at a time: its answer or its failure sends the next
        const std::string account = m_strAccount.empty() ? uid : m_strAccount;
        // With page counting the accepted rows stay in the table, so the batch starts after the
        // last accepted index; otherwise accepted rows are deleted and the lowest index is the
        // right start.
        const int nAfter = m_bPugCount && m_pDataCache
                               ? m_pDataCache->GetItemAttribute("Public", "BehaviorAnalysisLastSyncEnd", -1, false)
                               : 0;
        SqlStatement& batch = m_bPugCount ? m_stmtBatchAfter : m_stmtBatch;
        Guarded(batch, [&] {
            batch.bind(":op_index", m_iCurMaxIndex);
            if (m_bPugCount)
                batch.bind(":op_index_after", nAfter);
            SqlQuery rows = batch.execQuery();
            for (; !rows.eof(); rows.nextRow()) {
                const int nIndex = rows.getIntField("op_index");
                // The rows come in ascending order, so the first and the last one bound the range
                // that is settled when the answer arrives.
                if (nRows++ == 0)
                    m_nSyncStartIndex = nIndex;
                m_nSyncEndIndex = nIndex;
                const std::string kivid = rows.getStringField("kivid");
                // The separators are taken out, so 09:05:00 is sent as 090500. A row stored
                // without a kivid takes the uid instead.
                AppendToArray(array, JsonObject()
                                         .Int("stay_time", rows.getInt64Field("stay_time"))
                                         .Int("op_index", nIndex)
                                         .Text("kivid", kivid.empty() ? uid : kivid)
                                         .Text("account", account)
                                         .Text("op_date", Without(rows.getStringField("op_date"), '-'))
                                         .Text("op_time", Without(rows.getStringField("op_time"), ':'))
                                         .Text("static_info", rows.getStringField("static_info"))
                                         .Text("page_id", rows.getStringField("page_id"))
                                         .Text("func_id", rows.getStringField("func_id"))
                                         .Int("operation", rows.getIntField("operation", 1))
                                         .Text("op_param", rows.getStringField("op_param"))
                                         .Int("op_num", rows.getIntField("op_num", 1))
                                         .Text("DeviceID", device)
                                         .Done());
            }
        });
        // No rows left ends the round; the saved time keeps OnTime quiet until the gap has passed,
        // also after a restart.
        if (nRows == 0) {
            m_tLastSyncTime = Now();
            if (m_pDataCache)
                m_pDataCache->SetItemAttribute("Public", "BehaviorAnalysisLastSyncTime",
                                               static_cast<int32_t>(m_tLastSyncTime), -1, true);
            return 0;
        }
        m_bBatchInFlight = true;
    }
    // Sent without the lock held, as the answer may come on another thread that needs it. A
    // non-zero result means that the packing failed and no job exists; SendOpInfo clears the marks
    // itself when the send fails.
    if (SendOpInfo(Closed(array), true) != 0) {
        std::lock_guard<std::recursive_mutex> hold(m_dbLock);
        m_bBatchInFlight = false;
        m_pBatchJob = nullptr;
    }
    return 0;
}

// Creates one named request and sends it. Gives 1 when there is no session or job, else what
// SendJob returns.
int CBehaviorAnalysisSvc::SendNamed(const char* lpszName, const void* lpBody, unsigned nLength, bool bBatch)
{
    ISession* pSession = TakeSession();
    kiv::rudiv::IJob* pJob = pSession ? pSession->CreateJob("CTAJob_InetTQL", 0, 5) : nullptr;
    if (pSession)
        pSession->Release();
    if (!pJob)
        return 1;
    pJob->Set("Name", lpszName);
    pJob->Set("Body", lpBody, nLength);
    if (bBatch) {
        // Known before it leaves: its answer may come back on an engine thread before SendJob returns.
        std::lock_guard<std::recursive_mutex> hold(m_dbLock);
        // Kept as a bare address for TakeBatch to compare with; it is not dereferenced and holds
        // no reference.
        m_pBatchJob = pJob;
    }
    const int nResult = SendJob(pJob, 0);
    pJob->Release();
    return nResult;
}

int CBehaviorAnalysisSvc::SendOpInfo(const std::string& text)
{
    return SendOpInfo(text, false);
}

// Compresses the JSON and sends it. Only a failed compression gives 1; a failed send gives 0 and,
// for a batch, clears the marks so that the timer can try the same rows again.
int CBehaviorAnalysisSvc::SendOpInfo(const std::string& text, bool bBatch)
{
    CORE_LOG(XLOG_INFO, "同步数据=%s", text.c_str());
    // Room for the packed form as zlib bounds it, not the text's own length: a short or hardly compressible batch
    // would not fit there, fail every time, and its rows would never be sent.
    uLongf nPacked = compressBound(static_cast<uLong>(text.size()));
    std::vector<Bytef> packed(nPacked);
    const int nZ = compress(packed.data(), &nPacked, reinterpret_cast<const Bytef*>(text.data()),
                            static_cast<uLong>(text.size()));
    if (nZ != Z_OK) {
        CoreLogLine(XLOG_WARN, nZ, __LINE__, __FILE__, "数据压缩失败,行为数据同步失败");
        return 1;
    }
    if (SendNamed("UBA:client_op_info", packed.data(), static_cast<unsigned>(nPacked), bBatch) != 0 && bBatch) {
        std::lock_guard<std::recursive_mutex> hold(m_dbLock);
        if (m_bBatchInFlight) {
            m_bBatchInFlight = false; // never left: the rows stay for the next upload
            m_pBatchJob = nullptr;
        }
    }
    return 0;
}

// TakeBatch stands last in the test because it ends the batch. The marks are thus clear before
// BehaviorAnalysisAns runs, which lets it start the next batch.
void CBehaviorAnalysisSvc::OnRecvAfter(kiv::rudiv::IJob* pJob, const char*, const char* lpszFuncName,
                                       const char* lpBody, unsigned nLength, uint64_t)
{
    // Only the batch in flight deletes rows; recent-browsing records share the request name.
    if (lpszFuncName && std::strcmp(lpszFuncName, "UBA:client_op_info") == 0 && TakeBatch(pJob))
        BehaviorAnalysisAns(lpBody, nLength);
}

// Ends the batch in flight if pJob is its job, and reports that once: a second callback for the
// same job gets false. A null job is refused first, since m_pBatchJob is also null between
// batches.
bool CBehaviorAnalysisSvc::TakeBatch(kiv::rudiv::IJob* pJob)
{
    std::lock_guard<std::recursive_mutex> hold(m_dbLock);
    if (!pJob || pJob != m_pBatchJob)
        return false;
    m_pBatchJob = nullptr;
    m_bBatchInFlight = false;
    return true;
}

bool CBehaviorAnalysisSvc::OnRecvError(kiv::rudiv::IJob* pJob, const char*, const char*, int, const char*, uint64_t)
{
    TakeBatch(pJob); // a failed batch ends; its rows stay and go again at the next upload
    return true;
}

int32_t CBehaviorAnalysisSvc::OnSessionLoginSuccess(ISession* pSession)
{
    const char* lpszName = pSession ? pSession->GetSessionName() : nullptr;
    if (lpszName && strcasecmp(lpszName, "HQSession") == 0)
        m_bIfReConnect = true;
    return 0;
}

// The first cell of the answer's first row is the result code: [[0]] and [["0"]] accept the batch,
// while [[1]], an empty array or text that is no array leave the rows for a later upload.
void CBehaviorAnalysisSvc::BehaviorAnalysisAns(const char* lpBody, unsigned nLength)
{
    bool bNext = false;
    {
        std::lock_guard<std::recursive_mutex> hold(m_dbLock);
        const std::string text(lpBody ? lpBody : "", lpBody ? std::min(nLength, kAnswerBytes) : 0);
        const CoreJsonRef root = CoreJsonRef::Parse(text);
        if (root.IsNull() || root.Type() != JT_ARRAY)
            return;
        int nFirst = 1;
        // ForEach cannot be stopped early, so the flags make it pass over everything but the first
        // row and its first cell.
        bool bSeen = false;
        root.ForEach([&](const CoreJsonRef& row) {
            if (bSeen)
                return;
            bSeen = true;
            bool bCell = false;
            row.ForEach([&](const CoreJsonRef& cell) {
                if (!bCell && (cell.Type() == JT_NUMBER || cell.Type() == JT_STRING))
                    nFirst = cell.Type() == JT_NUMBER ? cell.Int() : std::atoi(cell.String().c_str());
                bCell = true;
            });
        });
        if (nFirst != 0)
            return;
        m_nLastSyncPost = m_nSyncStartIndex;
        if (m_pDataCache) {
            m_pDataCache->SetItemAttribute("Public", "BehaviorAnalysisLastSyncPost", m_nSyncStartIndex, -1, true);
            if (m_bPugCount)
                m_pDataCache->SetItemAttribute("Public", "BehaviorAnalysisLastSyncEnd", m_nSyncEndIndex, -1, true);
        }
        // The rows stay for the page queries; the saved end index keeps them out of the next
        // batch, which the upload timer starts.
        if (m_bPugCount)
            return;
        // The next batch follows only if rows were really deleted; with 0 or -1 the same rows
        // could be read and sent over and over.
        bNext = DeleteBatch(m_nSyncStartIndex, m_nSyncEndIndex) > 0;
    }
    if (bNext)
        BehaviorAnalysis();
}

// Removes the accepted range and returns the number of rows, or -1 on an SQL error, after stopping
// the upload. The caller holds m_dbLock.
int CBehaviorAnalysisSvc::DeleteBatch(int nStart, int nEnd)
{
    int nChanged = 0;
    try {
        m_stmtDeleteRange.bind(":op_index_start", nStart);
        m_stmtDeleteRange.bind(":op_index_end", nEnd);
        nChanged = m_stmtDeleteRange.execDML();
        CORE_LOG(XLOG_INFO, "删除同步完成数据(op_index_start=%d,op_index_end=%d,nChangeItem=%d)", nStart, nEnd,
                 nChanged);
        m_stmtDeleteRange.reset();
    } catch (const SqlException& e) {
        LogSql(e);
        try {
            m_stmtDeleteRange.reset();
        } catch (const SqlException&) {
        }
        StopStatistics();
        return -1;
    }
    return nChanged;
}

// Accepted rows that cannot be deleted would be sent again and counted twice, so the upload ends
// for this instance: the switch turns BehaviorAnalysis away, zeroed ids make OnTime ignore a late
// timer call, and the table is cleared if that still works.
void CBehaviorAnalysisSvc::StopStatistics()
{
    m_bBehaviorAnalysisSync = false;
    RemoveTimer(m_nUpTimerID);
    RemoveTimer(m_nCountTimerID);
    m_nUpTimerID = 0;
    m_nCountTimerID = 0;
    CORE_LOG(XLOG_WARN, "删除历史同步数据失败,停止数据统计");
    if (m_stmtClear.isPrepared())
        Guarded(m_stmtClear, [&] { m_stmtClear.execDML(); });
}

// Sends one login record at once, as plain JSON and not compressed like SendOpInfo's. It is not
// stored, so without a client and a session it is dropped.
void CBehaviorAnalysisSvc::AddLoginInfo(const std::string& pageId, const std::string& funcId,
                                        const std::string& param)
{
    IMBClient* pClient = TakeClient();
    ISession* pSession = TakeSession();
    const bool bBound = pClient && pSession;
    const std::string kivid = pClient ? Arg(pClient->GetKIVID()) : "";
    if (pClient)
        pClient->Release();
    if (pSession)
        pSession->Release();
    if (!bBound)
        return;
    IAppInfo* pInfo = m_pIAppCore ? m_pIAppCore->GetAppInfo() : nullptr;
    const std::string machine = pInfo ? Arg(pInfo->GetMachineInfo()) : "";
    auto region = [this](const char* lpszKey) {
        char sz[kFieldBytes + 1] = {};
        if (m_pDataCache)
            m_pDataCache->GetItemAttribute("Region", lpszKey, sz, static_cast<uint16_t>(sizeof sz), -1, false);
        const std::string text = sz;
        return text == "null" ? std::string() : text;
    };
    std::string account = CoreJsonRef::Parse(param).Member("account").String();
    const int64_t now = Now();
    int nIndex = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(m_dbLock);
        if (account.empty())
            account = m_strAccount;
        // Takes a number from the counter that the table rows use, so the two kinds of record do
        // not share an index.
        nIndex = m_iCurMaxIndex++;
    }
    // static_info is itself a JSON text placed in a string, so its quotes are escaped when the
    // outer member is written.
    const std::string record =
        JsonObject()
            .Int("op_index", nIndex)
            .Text("kivid", kivid)
            .Text("op_date", LocalText(now, "%Y%m%d"))
            .Text("op_time", LocalText(now, "%H%M%S"))
            .Text("static_info", JsonObject().Text("MachineInfo", machine).Int("IfReConnect", m_bIfReConnect ? 1 : 0).Done())
            .Text("page_id", pageId)
            .Text("func_id", funcId)
            .Text("operation", "1")
            .Int("stay_time", 0)
            .Text("op_param", param)
            .Text("account", account)
            .Text("DeviceID", DeviceID())
            .Text("Area", region("region"))
            .Text("City", region("city"))
            .Text("Country", region("country"))
            .Text("ISP", region("isp"))
            .Done();
    const std::string body = "[" + record + "]";
    SendNamed("UBA:client_login_info", body.data(), static_cast<unsigned>(body.size()), false);
}

// Sends what has grown since the last text. Each entry is an array of a number, three texts of
// which the last is a time, and a counter; only entries that are new or whose counter rose become
// records. Gives 1 for a null, negative-length or non-array text, else 0.
int CBehaviorAnalysisSvc::RecentBrowsing(const char* lpszText, int nLength)
{
    if (!lpszText || nLength < 0)
        return 1;
    const std::string text(lpszText, static_cast<size_t>(nLength));
    char szMD5[40] = {};
    kiv::MD5_String(text.c_str(), szMD5);
    RecentState& state = Recent();
    std::lock_guard<std::mutex> hold(state.lock);
    if (strcasecmp(szMD5, state.md5.c_str()) == 0)
        return 0;
    IAppInfo* pInfo = m_pIAppCore ? m_pIAppCore->GetAppInfo() : nullptr;
    std::string lastFile = pInfo ? Arg(pInfo->GetTmpDir()) : std::string();
    if (!lastFile.empty() && lastFile.back() != '/')
        lastFile += '/';
    if (!lastFile.empty())
        lastFile += "RecentBrowsingLast.dat";
    const int64_t now = Now();
    // Splits an entry into key, time and counter: [1,"a","b","09:30",7] gives 1#a#b, 09:30 and 7.
    // An entry that is no array, has fewer than five cells or lacks a counter of 0 or more gives
    // an empty key, which marks it as malformed.
    auto keyOf = [](const CoreJsonRef& entry, unsigned& nCounter) {
        std::vector<const CoreJsonRef*> cells;
        std::string key;
        int i = 0;
        std::string parts[4];
        long long nValue = -1;
        entry.ForEach([&](const CoreJsonRef& cell) {
            if (i == 0)
                parts[0] = std::to_string(cell.Int());
            else if (i < 4)
                parts[i] = cell.String();
            else if (i == 4 && cell.Type() == JT_NUMBER)
                nValue = cell.Int();
            ++i;
        });
        if (entry.Type() != JT_ARRAY || i < 5 || nValue < 0)
            return std::pair<std::string, std::string>{};
        nCounter = static_cast<unsigned>(nValue);
        return std::pair<std::string, std::string>{parts[0] + "#" + parts[1] + "#" + parts[2], parts[3]};
    };
    if (!state.loaded && m_pDataCache && !lastFile.empty()) {
        state.loaded = true;
        const int64_t last = m_pDataCache->GetItemAttribute("Public", "RecentBrowsingLastSyncTime", -1, false);
        // Counters saved on an earlier day are not taken over, so those entries start again from
        // 0.
        if (LocalText(last, "%Y%m%d") == LocalText(now, "%Y%m%d")) {
            std::string bytes;
            if (FILE* f = clibOpenPrivateFile(lastFile.c_str(), "rb")) {
                char buf[4096];
                size_t n = 0;
                while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                    bytes.append(buf, n);
                std::fclose(f);
            }
            const CoreJsonRef old = CoreJsonRef::Parse(bytes);
            // The saved file is the last text itself, so its counters show what had been counted
            // before this process started.
            if (old.Type() == JT_ARRAY)
                old.ForEach([&](const CoreJsonRef& entry) {
                    unsigned nCounter = 0;
                    const auto keyTime = keyOf(entry, nCounter);
                    if (!keyTime.first.empty())
                        state.counters[keyTime.first] = nCounter;
                });
        }
    }
    const CoreJsonRef root = CoreJsonRef::Parse(text);
    if (root.IsNull() || root.Type() != JT_ARRAY)
        return 1;
    const std::string device = DeviceID();
    const std::string uid = ClientText(true);
    std::string account;
    {
        std::lock_guard<std::recursive_mutex> dbHold(m_dbLock);
        account = m_strAccount.empty() ? uid : m_strAccount;
    }
    std::string array;
    int i = 0;
    bool bSent = false;
    root.ForEach([&](const CoreJsonRef& entry) {
        unsigned nCounter = 0;
        const auto keyTime = keyOf(entry, nCounter);
        if (keyTime.first.empty()) {
            ++i;
            return; // malformed entries are skipped
        }
        const auto it = state.counters.find(keyTime.first);
        // A new key is sent even when its counter is 0, a known one only when it rose: 12 after 7
        // gives a stay_time of 5, while 5 after 7 is passed over and leaves 7 stored.
        const unsigned nOld = it == state.counters.end() ? 0u : it->second;
        if (it == state.counters.end() || nCounter > nOld) {
            state.counters[keyTime.first] = nCounter;
            int nIndex = 0;
            {
                std::lock_guard<std::recursive_mutex> dbHold(m_dbLock);
                nIndex = m_iCurMaxIndex++;
            }
            // The entry's time loses its colon and gains 00 for the seconds, so 09:30 becomes
            // 093000.
            AppendToArray(array, JsonObject()
                                     .Int("stay_time", static_cast<long long>(nCounter - nOld))
                                     .Int("op_index", nIndex)
                                     .Text("kivid", uid)
                                     .Text("account", account)
                                     .Text("op_date", LocalText(now, "%Y%m%d"))
                                     .Text("op_time", Without(keyTime.second, ':') + "00")
                                     .Text("static_info", "")
                                     .Text("page_id", "HQGG")
                                     .Text("func_id", "HQGG")
                                     .Int("operation", 1)
                                     .Text("op_param", keyTime.first)
                                     .Int("op_num", 1)
                                     .Text("DeviceID", device)
                                     .Done());
            // i counts positions, skipped entries included, so a part is sent when the entry at
            // 200, 400 and so on has itself been added; otherwise the gathered records wait for a
            // later one or for the end.
            if (i != 0 && i % kRecentSendEvery == 0) {
                SendOpInfo(Closed(array));
                array.clear();
                bSent = true;
            }
        }
        ++i;
    });
    // Nothing grew, so the digest, the saved time and the file stay as they are.
    if (array.empty() && !bSent)
        return 0;
    if (!array.empty())
        SendOpInfo(Closed(array));
    state.md5 = szMD5;
    if (m_pDataCache)
        m_pDataCache->SetItemAttribute("Public", "RecentBrowsingLastSyncTime", static_cast<int32_t>(now), -1, true);
    // Saves the whole text, not only the entries that were sent, so that the next process can
    // rebuild the counters from it.
    if (!lastFile.empty() && !clibReplaceFile(lastFile.c_str(), text.data(), text.size()))
        CORE_LOG(XLOG_WARN, "写入文件失败(%s)", lastFile.c_str());
    return 0;
}
