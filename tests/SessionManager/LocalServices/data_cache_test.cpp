// The answer cache over a real CacheData.db in a temporary folder, with an injected clock and stand-in sessions.

#include "CacheFixture.h"
#include "SessionManager/Base/Oracles.h"
#include "rorezavo/TempDir.h"
#include "security/Md5.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <cstring>
#include <thread>

namespace {

// The buffer holds 32 hex digits and the terminating zero. Expected cache keys are built from this
// text.
std::string Md5(const std::string& data)
{
    char out[33];
    kiv::MD5_Buffer(data.data(), data.size(), out);
    return out;
}

// Clock, host and folder belong to the fixture, and the cache reaches them through a pointer and a
// lambda, so it must be gone before they are. Time moves only when a test changes m_now.
class DataCacheTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.valid()); }

    // Caches made one after another share the folder and so the database. In an assignment to
    // m_cache the new cache is built before the old one is destroyed; tests that need the file
    // closed in between call reset first.
    std::unique_ptr<CDataCache> Make(bool bNewLogic = true, const std::string& strNeedCache = "")
    {
        tagDataCacheSetup setup;
        setup.strCachePath = m_dir.dir();
        setup.strLogPath = m_dir.dir();
        setup.bUserNewCache = bNewLogic;
        setup.strNeedCache = strNeedCache;
        setup.pHost = &m_host;
        // The clock is atomic because the threaded test moves it while other threads read it
        // through the cache.
        setup.clock = [this] { return m_now.load(); };
        return std::make_unique<CDataCache>(setup);
    }

    // Sends a new job through the session; the job stays alive for the test (one extra reference).
    FakeJob* Send(FakeSession& session, FakeJob* pJob)
    {
        // The list takes over the creator's reference, which TearDown releases. This keeps a job
        // readable after the session has dropped its own.
        m_jobs.push_back(pJob);
        session.Execute(pJob);
        return pJob;
    }
    FakeJob* SendQuote(FakeSession& session, const std::string& body, int nFunc = 4650, int nTarget = 0)
    {
        return Send(session, new FakeJob("CTAJob_Redirect", nFunc, body, nTarget));
    }
    void TearDown() override
    {
        // The cache goes first, because it may still hold parked jobs; after that the test's
        // references are released.
        m_cache.reset();
        for (FakeJob* pJob : m_jobs)
            pJob->Release();
    }

    // A second connection to the same file, so that tests check what is really stored and not what
    // the cache reports.
    std::unique_ptr<SqlDb> OpenRaw()
    {
        auto pDb = std::make_unique<SqlDb>();
        pDb->openV2(m_dir.path("CacheData.db").c_str());
        return pDb;
    }
    int Scalar(const std::string& sql) { return OpenRaw()->execScalar(sql.c_str()); }

    TempDir m_dir;
    FakeHost m_host;
    // Milliseconds: a test adds 2999 to stay just inside a limit of 3 s.
    std::atomic<int64_t> m_now{1700000000000};
    std::vector<FakeJob*> m_jobs;
    std::unique_ptr<CDataCache> m_cache;
};

} // namespace

TEST_F(DataCacheTest, FirstStartCreatesTheSchemaOnce)
{
    m_cache = Make();
    // Destroying the cache closes its side of the database before the file is examined.
    m_cache.reset();
    struct stat info;
    ASSERT_EQ(stat(m_dir.path("CacheData.db").c_str(), &info), 0);
    // Only the owner may read and write the file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string first;
    {
        auto pDb = OpenRaw();
        // Sorting by name makes the expected list independent of the order of creation. Capitals
        // sort before the underscore, so the index of t_defcacheNewEx comes before that of
        // t_defcacheNew.
        SqlTable table = pDb->getTable("select type, name from sqlite_master order by name");
        for (int row = 0; row < table.numRows(); ++row) {
            table.setRow(row);
            first += std::string(table.getStringField(0)) + ":" + table.getStringField(1) + ";";
        }
        // The row is written behind the cache's back. It would be lost if the next start created
        // the tables anew; x'41' is the letter A.
        pDb->execDML("insert into t_key_cache(Key,Type,Data) values ('marker','1',x'41');");
    }
    EXPECT_EQ(first, "index:index_CodeKey_reqnoEx;index:index_key_type;index:index_md5_reqno;"
                     "index:index_md5_reqnoEx;index:sqlite_autoindex_t_defcacheNewEx_1;"
                     "index:sqlite_autoindex_t_defcacheNew_1;index:sqlite_autoindex_t_key_cache_1;"
                     "table:t_defcacheNew;table:t_defcacheNewEx;table:t_key_cache;");
    m_cache = Make();
    char buffer[4] = {};
    EXPECT_EQ(m_cache->GetOpt("GetKeyDataCache", "marker", "1", buffer, 4), 1);
    EXPECT_STREQ(buffer, "A") << "a second start keeps what is there";
}

TEST_F(DataCacheTest, KeyValueEntriesAndClearing)
{
    m_cache = Make(false); // the key-value options work without the new logic
    m_cache->SetOpt("SetKeyDataCache", "k", "1", "first");
    // Key and type together identify an entry, so this replaces the first value, and the table
    // ends with two rows after three calls.
    m_cache->SetOpt("SetKeyDataCache", "k", "1", "second value");
    m_cache->SetOpt("SetKeyDataCache", "k", "2", "other type");
    char buffer[32] = {};
    // The limit of 31 leaves the last of the 32 zero bytes alone, which terminates the text for
    // the comparison.
    EXPECT_EQ(m_cache->GetOpt("GetKeyDataCache", "k", "1", buffer, 31), 1);
    EXPECT_STREQ(buffer, "second value");
    memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(m_cache->GetOpt("GetKeyDataCache", "k", "2", buffer, 31), 1);
    EXPECT_STREQ(buffer, "other type") << "an update touches its own type only";
    char small[4] = {'x', 'x', 'x', 'x'};
    // With a limit of 3 the value is cut to "sec", and the fourth byte keeps its x: the copy adds
    // no terminator, so callers have to provide one.
    EXPECT_EQ(m_cache->GetOpt("GetKeyDataCache", "k", "1", small, 3), 1);
    EXPECT_EQ(std::string(small, 4), "secx");
    char none[4] = {'x', 'x', 'x', 'x'};
    // A missing entry returns 1 just as a hit does. The caller can tell them apart only by the
    // untouched buffer.
    EXPECT_EQ(m_cache->GetOpt("GetKeyDataCache", "missing", "1", none, 4), 1);
    EXPECT_EQ(std::string(none, 4), "xxxx");
    EXPECT_EQ(Scalar("select count(*) from t_key_cache"), 2);
    unsigned length = 100;
    char answer[100];
    // For this option 1 means not found and 0 means found, unlike GetKeyDataCache above.
    EXPECT_EQ(m_cache->GetOpt("GetHQCacheData", 4651u, ",0,0", answer, &length), 1) << "no statements: nothing found";

    // The cache's own schema has no t_defcache, so the test adds it to show that clearing empties
    // this table too when it exists.
    OpenRaw()->execDML("create table t_defcache (a); insert into t_defcache values (1);");
    EXPECT_EQ(m_cache->SetOpt("ClearCache"), 0);
    EXPECT_EQ(Scalar("select count(*) from t_key_cache"), 0);
    EXPECT_EQ(Scalar("select count(*) from t_defcache"), 0);
    // Unknown options are ignored and give 0 for both calls.
    EXPECT_EQ(m_cache->SetOpt("Unknown"), 0);
    EXPECT_EQ(m_cache->GetOpt("Unknown"), 0);
}

TEST_F(DataCacheTest, KeysCodesAndMarkets)
{
    m_cache = Make();
    const std::string request = StockRequest(4650, 1, "600000");
    std::string oneByteOff = request;
    // The changed byte lies in the zero filling behind the code. The key must differ because it
    // hashes the whole body, while code and market stay the same.
    oneByteOff[31] = 1;
    // A request for several stocks has no single code, so the code is expected empty and the
    // market 0.
    const std::string twoStocks = MaskRequest(3, 0, {{1, "600000"}, {0, "000001"}});
    // The code takes up all 22 bytes of its field, so GetKey has to stop at the field's width and
    // cannot rely on a terminating zero.
    std::string unterminated = MaskRequest(3, 0, {{0, std::string(22, '7')}});
    // Quote functions hash the body and append the target, so target 5 gives a key ending in "_5".
    // Named requests hash account and body together and end in "_0" even with target 9. The short
    // bodies check the bounds: four bytes reach just past the market, so it is read as 1 without a
    // code, and 23 bytes cut the stock count at 22 in half, so neither is read.
    struct Case {
        const char* name;
        const char* func;
        std::string cls;
        int32_t target;
        std::string account;
        std::string body;
        std::string key;
        std::string code;
        int32_t market;
    } cases[] = {
        {"stock", "4650", "CTAJob_Redirect", 0, "", request, Md5(request) + "_0", "600000", 1},
        {"one byte off", "4650", "CTAJob_Redirect", 0, "", oneByteOff, Md5(oneByteOff) + "_0", "600000", 1},
        {"target 5", "4650", "CTAJob_Redirect", 5, "", request, Md5(request) + "_5", "600000", 1},
        {"two stocks", "4651", "CTAJob_Redirect", 0, "", twoStocks, Md5(twoStocks) + "_0", "", 0},
        {"unterminated code", "4651", "CTAJob_Redirect", 0, "", unterminated, Md5(unterminated) + "_0",
         std::string(22, '7'), 0},
        {"short body", "4650", "CTAJob_Redirect", 0, "", request.substr(0, 3), Md5(request.substr(0, 3)) + "_0", "", 0},
        {"body to the market", "4650", "CTAJob_Redirect", 0, "", request.substr(0, 4), Md5(request.substr(0, 4)) + "_0",
         "", 1},
        {"4651 short", "4651", "CTAJob_Redirect", 0, "", twoStocks.substr(0, 23), Md5(twoStocks.substr(0, 23)) + "_0",
         "", 0},
        {"other function", "4700", "CTAJob_Redirect", 0, "", request, Md5(request) + "_0", "", 0},
        {"named", "Quote:List", "CTAJob_InetTQL", 9, "alice", "body", Md5("alicebody") + "_0", "", 0},
        {"named other account", "Quote:List", "CTAJob_InetTQL", 9, "bob", "body", Md5("bobbody") + "_0", "", 0},
    };
    for (const Case& c : cases) {
        // The structure starts as zeros, so an empty code and market 0 are also right where GetKey
        // leaves those fields alone.
        tagCacheInfo info = {};
        snprintf(info.szFuncName, sizeof info.szFuncName, "%s", c.func);
        m_cache->GetKey(info, c.cls, c.target, c.account, c.body);
        EXPECT_STREQ(info.szKey, c.key.c_str()) << c.name;
        EXPECT_STREQ(info.szCode, c.code.c_str()) << c.name;
        EXPECT_EQ(info.nMarket, c.market) << c.name;
    }
}

TEST_F(DataCacheTest, TimeOutTableAndNeedCacheList)
{
    // List items write a dot where the request name has a colon, and "Quote.*" covers the whole
    // group. A missing, zero, negative or non-numeric time falls back to 2000 ms. The quote
    // functions here are cached even with an empty list and have times of their own, which an item
    // replaces: 4650 has 3000 ms, "4650,9000" makes it 9000, and "4650,0" brings it to the general
    // 2000.
    struct Case {
        const char* needCache;
        const char* cls;
        const char* func;
        bool cached;
        uint64_t timeOut;
    } cases[] = {
        {"Quote.*,5000;User.Info,1000", "CTAJob_InetTQL", "Quote:List", true, 5000},
        {"Quote.*,5000;User.Info,1000", "CTAJob_InetTQL", "User:Info", true, 1000},
        {"Quote.*,5000;User.Info,1000", "CTAJob_InetTQL", "User:Other", false, 2000},
        {"Quote.*,5000;User.Info,1000", "CTAJob_InetTQL", "Trade:Buy", false, 2000},
        {"4650,0", "CTAJob_Redirect", "4650", true, 2000},
        {"", "CTAJob_Redirect", "4650", true, 3000},
        {"", "CTAJob_Redirect", "4699", true, 2000},
        {"", "CTAJob_Redirect", "4668", true, 60000},
        {"A.x,100;;B.y,200", "CTAJob_InetTQL", "A:x", true, 100},
        {"A.x,100;;B.y,200", "CTAJob_InetTQL", "B:y", false, 2000}, // reading stops at the empty item
        {"NoComma;C.z,abc", "CTAJob_InetTQL", "NoComma", true, 2000},
        {"NoComma;C.z,abc", "CTAJob_InetTQL", "C:z", true, 2000},
        {"D.w,-5", "CTAJob_InetTQL", "D:w", true, 2000},
        {"4650,9000", "CTAJob_Redirect", "4650", true, 9000},
    };
    for (const Case& c : cases) {
        // The list reaches the cache through its setup, so a new cache is built for each case.
        m_cache = Make(true, c.needCache);
        EXPECT_EQ(m_cache->IfNeedCache(c.cls, c.func), c.cached) << c.needCache << " / " << c.func;
        EXPECT_EQ(m_cache->FuncTimeOut(c.cls, c.func), c.timeOut) << c.needCache << " / " << c.func;
    }
    std::unordered_map<std::string, uint64_t> table;
    // The comma would be the 71st character. The cut at 63 falls before it, so the time is lost
    // along with the end of the name.
    const std::string longItem = std::string(70, 'n') + ",500";
    CDataCache::ParseNeedCache(longItem.c_str(), table);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.begin()->first, std::string(63, 'n')) << "an item is cut at 63 characters";

    // An empty function name marks a job that is not to be cached. These jobs live on the stack,
    // which works because nothing releases them here.
    FakeJob redirect("CTAJob_Redirect", 4680, "");
    EXPECT_EQ(CDataCache::GetFuncName(&redirect), "") << "4680 is never cached";
    redirect.m_nReqNo = 4650;
    EXPECT_EQ(CDataCache::GetFuncName(&redirect), "4650");
    FakeJob other("CTAJob_Other", 1, "");
    EXPECT_EQ(CDataCache::GetFuncName(&other), "");
}

TEST_F(DataCacheTest, FreshAnswersComeFromTheCache)
{
    // User.Info gets its limit from the list, while 4650 brings its built-in 3000 ms.
    m_cache = Make(true, "User.Info,3000");
    FakeSession session(*m_cache);
    const std::string body = StockRequest(4650, 1, "600000");
    FakeJob* pFirst = SendQuote(session, body);
    ASSERT_EQ(session.m_sent.size(), 1u) << "a first request goes out";
    session.Answer(pFirst, "answer one");
    EXPECT_TRUE(session.WasDelivered(pFirst));

    // One millisecond below the limit, so the stored answer still counts as fresh.
    m_now += 2999;
    FakeJob* pSecond = SendQuote(session, body);
    EXPECT_EQ(session.m_sent.size(), 1u) << "an identical request within 3 s never reaches the server";
    ASSERT_TRUE(session.WasDelivered(pSecond));
    EXPECT_EQ(pSecond->m_body, "answer one");
    EXPECT_EQ(pSecond->m_strJobDataString, R"({"CacheFlag":1})");

    FakeJob* pMarked = new FakeJob("CTAJob_Redirect", 4650, body);
    // The cache has to add its flag to job data the caller already set, not replace it. The text
    // is parsed and written again, hence the spacing that the plain flag above does not have.
    pMarked->SetJobDataString(R"({"Page":"x"})");
    Send(session, pMarked);
    EXPECT_EQ(pMarked->m_strJobDataString, R"({"Page": "x","CacheFlag": 1})") << "the JSON writer's compact form";

    // A named request listed with 3000 ms: fresh at 3000 ms, sent at 3001.
    FakeJob* pNamed = Send(session, FakeJob::Named("User:Info", "q"));
    ASSERT_EQ(session.m_sent.size(), 2u);
    session.Answer(pNamed, "info");
    m_now += 3000;
    Send(session, FakeJob::Named("User:Info", "q"));
    EXPECT_EQ(session.m_sent.size(), 2u);
    m_now += 1;
    Send(session, FakeJob::Named("User:Info", "q"));
    EXPECT_EQ(session.m_sent.size(), 3u);

    // Another account's identical request is its own entry.
    FakeSession other(*m_cache, "other account");
    Send(other, FakeJob::Named("User:Info", "q"));
    EXPECT_EQ(other.m_sent.size(), 1u);
    other.Answer(other.m_sent.back(), "other info");
    EXPECT_EQ(Scalar("select count(*) from t_defcacheNewEx where ReqNo='User:Info'"), 2);
}

TEST_F(DataCacheTest, IdenticalStaleRequestsAreMerged)
{
    m_cache = Make();
    FakeSession session(*m_cache);
    const std::string body = StockRequest(4650, 0, "000002");
    std::vector<FakeJob*> jobs;
    // Nothing is stored yet and the clock stands still: the first request goes out, the next four
    // wait for its answer, and the sixth no longer finds room and is sent.
    for (int i = 0; i < 6; ++i)
        jobs.push_back(SendQuote(session, body));
    ASSERT_EQ(session.m_sent.size(), 2u);
    EXPECT_EQ(session.m_sent[0], jobs[0]);
    EXPECT_EQ(session.m_sent[1], jobs[5]) << "the sixth goes out by itself";
    for (int i = 1; i <= 4; ++i)
        EXPECT_FALSE(session.WasDelivered(jobs[i])) << "parked " << i;

    session.Answer(jobs[5], "sixth's answer"); // whichever arrives first answers the parked ones
    for (int i = 1; i <= 4; ++i) {
        ASSERT_TRUE(session.WasDelivered(jobs[i])) << i;
        EXPECT_EQ(jobs[i]->m_body, "sixth's answer");
        EXPECT_FALSE(jobs[i]->m_bHasJobDataString) << "merged answers are not marked as cached";
    }
    // The later answer overwrites the stored one, which is why "first's answer" comes back at the
    // end of this test.
    session.Answer(jobs[0], "first's answer");

    // An error answer passes to the parked requests as an error and keeps the stored answer, fresh again.
    m_now += 10000;
    FakeJob* pLead = SendQuote(session, body);
    FakeJob* pParked = SendQuote(session, body);
    ASSERT_EQ(session.m_sent.back(), pLead);
    // The failed answer has an empty body, so storing it would wipe out the good one. Only the
    // time of the row is renewed, and the next request at the same moment is served from it.
    session.Answer(pLead, "", 7);
    ASSERT_TRUE(session.WasDelivered(pParked));
    EXPECT_EQ(pParked->m_nErrCode, 7);
    EXPECT_EQ(pParked->m_strErrInfo, "server error");
    FakeJob* pAfter = SendQuote(session, body);
    // The lead still being the last job sent shows that nothing went out after it.
    EXPECT_EQ(session.m_sent.back(), pLead) << "the renewed time makes the old answer fresh";
    EXPECT_EQ(pAfter->m_body, "first's answer");
}

TEST_F(DataCacheTest, LinkDownServesStoredAnswersAndWarns)
{
    m_cache = Make();
    FakeSession session(*m_cache);
    const std::string body = StockRequest(4650, 1, "600001");
    session.Answer(SendQuote(session, body), "stored");
    // A minute is far beyond the 3000 ms of 4650, so with the link up this request would be sent.
    // It is the broken link that makes the old answer acceptable.
    m_now += 60000;
    session.m_bConnected = false;
    FakeJob* pDown = SendQuote(session, body);
    EXPECT_EQ(session.m_sent.size(), 1u);
    EXPECT_EQ(pDown->m_body, "stored");
    ASSERT_EQ(m_host.m_messages.size(), 1u);
    EXPECT_EQ(m_host.m_messages[0].first, 101);
    EXPECT_EQ(m_host.m_messages[0].second, Iconv("GBK", "UTF-8", "当前网络或服务器异常,显示为缓存数据,请检查网络!"));
    SendQuote(session, body);
    EXPECT_EQ(m_host.m_messages.size(), 1u) << "at most one warning per 4 seconds";
    // Exactly 4000 ms after the first warning the next one is allowed.
    m_now += 4000;
    SendQuote(session, body);
    EXPECT_EQ(m_host.m_messages.size(), 2u);

    // Without a stored answer the request goes out untracked and nothing parks behind it.
    const std::string fresh = StockRequest(4650, 1, "600002");
    // The link is still down. Were the first request tracked, the second would park behind it and
    // could wait for an answer that does not come, so both must appear in m_sent.
    FakeJob* pA = SendQuote(session, fresh);
    FakeJob* pB = SendQuote(session, fresh);
    ASSERT_EQ(session.m_sent.size(), 3u);
    EXPECT_EQ(session.m_sent[1], pA);
    EXPECT_EQ(session.m_sent[2], pB);
    session.Answer(pA, "untracked");
    EXPECT_TRUE(session.WasDelivered(pA));
    session.Answer(pB, "untracked");
    EXPECT_EQ(Scalar("select AnsLen from t_defcacheNewEx where MD5='" + Md5(fresh) + "_0'"), 0)
        << "answers of untracked requests are not stored";
}

TEST_F(DataCacheTest, WeakNetworkModeFollowsTheBatchAverage)
{
    m_cache = Make();
    m_now += 5000; // past the quiet time after start
    FakeSession session(*m_cache);
    // The session gets another name because the login check at the end depends on it.
    session.m_strName = "Other";
    std::vector<FakeJob*> jobs;
    // Four different codes, so that none of the requests parks behind another.
    for (int i = 0; i < 4; ++i)
        jobs.push_back(SendQuote(session, StockRequest(4650, 1, "60000" + std::to_string(i))));
    ASSERT_EQ(session.m_sent.size(), 4u);
    // The steps turn the clock back so that each answer gets its chosen delay. The running average
    // is 500, then 475, about 383 and 287.5 ms; weak mode lasts through the third answer and ends
    // with the fourth, although the third alone took just 200 ms.
    const int delays[] = {500, -50, -250, -200}; // answers after 500, 450, 200 and 0 ms
    const bool weakAfter[] = {true, true, true, false};
    for (int i = 0; i < 4; ++i) {
        m_now += delays[i];
        session.Answer(jobs[i], "a" + std::to_string(i));
        EXPECT_EQ(m_cache->IsWeakNetwork(), weakAfter[i]) << "after answer " << i;
    }
    EXPECT_EQ(m_host.m_messages.size(), 1u) << "switches within 4 s give one warning";
    EXPECT_EQ(m_host.m_messages[0].second, Iconv("GBK", "UTF-8", "当前网络质量较差,部分数据为历史缓存,请注意!"));
    EXPECT_GE(m_host.m_nRefreshes.load(), 1);

    // Weak mode on again: a stale request is answered at once, and its refresh copy updates the row unseen.
    m_now += 5000;
    // The 5000 ms put this request into a new batch and past the gap between warnings. Its single
    // answer after 900 ms is the whole average and turns weak mode on.
    FakeJob* pSlow = SendQuote(session, StockRequest(4650, 1, "700000"));
    m_now += 900;
    session.Answer(pSlow, "slow");
    ASSERT_TRUE(m_cache->IsWeakNetwork());
    // Makes the stored row stale, so that the next request needs a refresh as well as an answer.
    m_now += 10000;
    const int refreshesBefore = m_host.m_nRefreshes.load();
    FakeJob* pStale = SendQuote(session, StockRequest(4650, 1, "700000"));
    ASSERT_TRUE(session.WasDelivered(pStale));
    EXPECT_EQ(pStale->m_body, "slow");
    // One Execute gave two results: the caller's job was delivered with the old body, and the
    // cache sent a job of its own, made with CreateJob. The copy takes over job data and request
    // number, and its job data string marks it as the cache's request, so its answer can be told
    // from the caller's.
    FakeJob* pCopy = session.m_sent.back();
    ASSERT_NE(pCopy, pSlow) << "a refresh copy went out";
    EXPECT_EQ(pCopy->m_nType, 5u);
    EXPECT_EQ(pCopy->m_nJobData, 77u);
    EXPECT_EQ(pCopy->m_nReqNo, 4650);
    EXPECT_EQ(pCopy->m_strJobDataString, R"({"AnsType":"CacheReq"})");
    // Answer gives up the session's reference, so the test needs one of its own to keep the
    // pointer valid for the checks that follow.
    pCopy->AddRef();
    m_now += 1500; // the batch closes at the next number
    // Called for its effect on the batch alone; a null pointer is accepted when the number itself
    // is not wanted.
    m_cache->GetOpt("GetBatchID", static_cast<unsigned*>(nullptr));
    session.Answer(pCopy, "refreshed");
    EXPECT_FALSE(session.WasDelivered(pCopy)) << "the copy's answer never reaches the caller";
    EXPECT_GT(m_host.m_nRefreshes.load(), refreshesBefore) << "a ViewRefresh notice follows";
    pCopy->Release();
    // The cast is needed because SQLite does not treat a text and a blob as equal even when their
    // bytes agree.
    EXPECT_EQ(Scalar("select count(*) from t_defcacheNewEx where AnsData = cast('refreshed' as blob)"), 1);

    FakeSession quotes(*m_cache);
    // A lower-case spelling of the quote session's name must be recognised. Its login ends weak
    // mode at once, without waiting for a better average.
    quotes.m_strName = "hqsession";
    m_cache->OnSessionLoginSuccess(&session);
    EXPECT_TRUE(m_cache->IsWeakNetwork()) << "another session's login changes nothing";
    m_cache->OnSessionLoginSuccess(&quotes);
    EXPECT_FALSE(m_cache->IsWeakNetwork());
}

TEST_F(DataCacheTest, BatchNumbers)
{
    m_cache = Make();
    unsigned id = 0;
    m_cache->GetOpt("GetBatchID", &id);
    EXPECT_EQ(id, 1u) << "the first request keeps number 1";
    m_now += 1001;
    std::vector<unsigned> ids;
    // The calls come 50 ms apart. The eleven from 0 to 500 ms share number 2 and the one at 550 ms
    // gets 3, so a steady stream of calls does not hold a batch open.
    for (int i = 0; i < 12; ++i) {
        m_cache->GetOpt("GetBatchID", &id);
        ids.push_back(id);
        m_now += 50;
    }
    EXPECT_EQ(ids, (std::vector<unsigned>{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3}));
    // A long pause moves the number on by one, however many batches would have fitted into it.
    m_now += 2000;
    m_cache->GetOpt("GetBatchID", &id);
    EXPECT_EQ(id, 4u);
}

TEST_F(DataCacheTest, MultiStockAnswersAreSplitPerStock)
{
    const struct {
        unsigned first;
        unsigned second;
        unsigned length;
    } masks[] = {{3, 0x80000000u, 12}, {0, 0, 0}, {0xffffffffu, 0xffffffffu, 256}};
    for (const auto& m : masks)
        EXPECT_EQ(GetMaskDataLen(m.first, m.second), m.length);

    m_cache = Make();
    FakeSession session(*m_cache);
    const std::vector<MaskStock> stocks = {{1, "600000"}, {0, "000001"}, {1, "600036"}};
    const std::string answer = MaskAnswer(3, 0x80000000u, stocks);
    ASSERT_EQ(answer.size(), 266u);

    // With the last byte missing, the entries no longer match the stock count. The answer is still
    // stored whole under its request's key, which is the one row.
    session.Answer(SendQuote(session, MaskRequest(3, 0x80000000u, stocks), 4651, 2), answer.substr(0, 265));
    EXPECT_EQ(Scalar("select count(*) from t_defcacheNewEx"), 1) << "a short answer splits into nothing";

    // The stored answer has to grow stale first, or the same request would not go out again. The
    // complete answer then replaces the whole row and adds one row per stock: 1 + 3 = 4.
    m_now += 10000;
    session.Answer(SendQuote(session, MaskRequest(3, 0x80000000u, stocks), 4651, 2), answer);
    EXPECT_EQ(Scalar("select count(*) from t_defcacheNewEx"), 4);

    std::string buffer(200, '\0');
    unsigned length = 200;
    // The text names code, market and target, and the target must be the 2 used in the request.
    // The length goes in as the buffer's capacity and comes back as the size of the answer.
    ASSERT_EQ(m_cache->GetOpt("GetHQCacheData", 4651u, "000001,0,2", buffer.data(), &length), 0);
    // 94 is the 26-byte header plus the 68 fixed bytes of an entry; the masks add 12, so the
    // answer takes 106 bytes.
    ASSERT_EQ(length, 12u + 94u);
    const std::string one = buffer.substr(0, length);
    EXPECT_EQ(one.substr(26), answer.substr(26 + 80, 80)) << "the second stock's entry";
    // The header must be adjusted for the split row: the count of three becomes one.
    EXPECT_EQ(one[24], 1);
    EXPECT_EQ(one[20], 1);
    // 50 bytes cannot hold the 106. The call reports 1 and leaves the length as it was, not
    // changed to the size needed.
    unsigned small = 50;
    EXPECT_EQ(m_cache->GetOpt("GetHQCacheData", 4651u, "000001,0,2", buffer.data(), &small), 1);
    EXPECT_EQ(small, 50u);

    // A one-stock request of the same masks finds the split row fresh.
    FakeJob* pOne = SendQuote(session, MaskRequest(3, 0x80000000u, {{1, "600036"}}), 4651, 2);
    const size_t sent = session.m_sent.size();
    EXPECT_TRUE(session.WasDelivered(pOne));
    // The third entry starts at 26 + 2 * 80 = 186 in the full answer.
    EXPECT_EQ(pOne->m_body.substr(26), answer.substr(26 + 160, 80));
    EXPECT_EQ(session.m_sent.size(), sent);

    // One stock is not split; a negative count neither.
    std::string negative = MaskAnswer(3, 0, {{1, "1"}, {1, "2"}});
    // 0xffff read as a signed 16-bit count is -1, which must not be taken for a huge number of
    // entries.
    PutLe(negative, 24, 0xffff, 2);
    session.Answer(SendQuote(session, MaskRequest(3, 0, {{1, "1"}, {1, "2"}}), 4651), negative);
    session.Answer(SendQuote(session, MaskRequest(5, 0, {{1, "600000"}}), 4651), MaskAnswer(5, 0, {{1, "600000"}}));
    // Each of the two answers adds its whole row and no split rows: 4 + 1 + 1 = 6.
    EXPECT_EQ(Scalar("select count(*) from t_defcacheNewEx"), 6);
}

TEST_F(DataCacheTest, OffScreenStocksStayFresh)
{
    FakeMaintainer maintainer;
    m_host.m_pMaintainer = &maintainer;
    m_cache = Make();
    FakeSession session(*m_cache);
    // A stock that is not among the subscribed ones keeps its old answer, however old. The false
    // rows are exceptions that still follow the time-out. Market and code both count: 600000 stays
    // fresh in market 1 but not in market 2, and 888880 stays fresh in market 1 while 880001 does
    // not.
    struct Case {
        int market;
        const char* code;
        bool staysFresh;
    } cases[] = {
        {1, "600000", true}, {1, "000001", false}, {0, "399001", false}, {1, "880001", false},
        {1, "888880", true}, {1, "999999", false}, {2, "600000", false}, {0, "000002", true},
    };
    for (const Case& c : cases) {
        const std::string body = StockRequest(4650, c.market, c.code);
        // The stock itself counts as on screen for the first request, written as "600000,1".
        maintainer.m_kept = {std::string(c.code) + "," + std::to_string(c.market)};
        session.Answer(SendQuote(session, body), "old");
        m_now += 100000;
        const size_t sent = session.m_sent.size();
        maintainer.m_kept = {"600519,1"}; // another stock on screen
        FakeJob* pLater = SendQuote(session, body);
        // An unchanged number of sent jobs means the cache answered.
        EXPECT_EQ(session.m_sent.size() == sent, c.staysFresh) << c.code << "," << c.market;
        // An open request would make the next identical one park behind it, and the count of
        // before + 1 below would fail.
        if (!c.staysFresh)
            session.Answer(pLater, "new");
        // An empty subscription list switches the off-screen rule off, so after another 100000 ms
        // even the stocks that stayed fresh are requested again.
        maintainer.m_kept.clear(); // no screen: the time-out rule
        const size_t before = session.m_sent.size();
        m_now += 100000;
        FakeJob* pNoScreen = SendQuote(session, body);
        EXPECT_EQ(session.m_sent.size(), before + 1) << c.code;
        session.Answer(pNoScreen, "new");
    }
}

TEST_F(DataCacheTest, BrokenDatabasesSendEverything)
{
    const char* const setups[] = {"other shape"};
    for (const char* setup : setups) {
        m_cache.reset();
        // The cache was reset first, so its connection is closed when the file is removed.
        std::remove(m_dir.path("CacheData.db").c_str());
        // A table with the right name but the wrong columns: the file opens normally, yet the
        // cache's statements do not fit it.
        OpenRaw()->execDML("create table t_defcacheNewEx (a, b);");
        m_cache = Make();
        FakeSession session(*m_cache);
        const std::string body = StockRequest(4650, 1, "600000");
        // The second round follows at the same clock time, when a working cache would answer
        // locally. Here both requests must go out and both answers must reach the caller.
        for (int i = 0; i < 2; ++i) {
            const size_t sent = session.m_sent.size();
            FakeJob* pJob = SendQuote(session, body);
            ASSERT_EQ(session.m_sent.size(), sent + 1) << setup;
            session.Answer(pJob, "answer");
            EXPECT_TRUE(session.WasDelivered(pJob)) << setup;
        }
    }
}

// A damaged file is set aside at start, with its bytes, and the cache works again in a new file: the second of two
// equal requests is answered locally. The new file keeps a journal and flushes at checkpoints.
TEST_F(DataCacheTest, ADamagedDatabaseIsSetAsideAndTheCacheStartsAfresh)
{
    // The first 16 bytes are the correct SQLite header string with its closing zero, which is
    // added as a character because a literal would end there. With 4080 more bytes the file has
    // 4096 and passes a check of the header string alone.
    const std::string damaged = std::string("SQLite format 3") + '\0' + std::string(4080, 'z');
    const char* const files[] = {"garbage", "damaged header"};
    for (const char* kind : files) {
        SCOPED_TRACE(kind);
        m_cache.reset();
        // Clears away what the previous round set aside too, or the count of one below would fail
        // in the second round.
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.dir()))
            std::filesystem::remove(entry.path());
        const std::string bytes = std::string(kind) == "garbage" ? std::string(8192, 'z') : damaged;
        m_dir.write("CacheData.db", bytes);
        m_cache = Make();
        std::vector<std::string> aside;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.dir()))
            if (entry.path().filename().string().rfind("CacheData.db.unreadable-", 0) == 0)
                aside.push_back(entry.path().filename().string());
        ASSERT_EQ(aside.size(), 1u);
        // The old content must survive unchanged under the new name, so that nothing is lost by
        // starting over.
        EXPECT_EQ(m_dir.read(aside[0]), bytes);

        FakeSession session(*m_cache);
        const std::string body = StockRequest(4650, 1, "600000");
        FakeJob* pFirst = SendQuote(session, body);
        ASSERT_EQ(session.m_sent.size(), 1u);
        session.Answer(pFirst, "answer");
        FakeJob* pSecond = SendQuote(session, body);
        EXPECT_EQ(session.m_sent.size(), 1u) << "answered from the new cache";
        EXPECT_TRUE(session.WasDelivered(pSecond));
        auto pDb = OpenRaw();
        // WAL mode is recorded in the database file itself, so this separate connection sees it as
        // well.
        EXPECT_EQ(std::string(pDb->execQuery("PRAGMA journal_mode;").getStringField(0)), "wal");
    }
}

// With the new logic off, the second request is identical and comes at the same clock time, but it
// still goes out: both hooks let jobs pass.
TEST_F(DataCacheTest, OldLogicTouchesNoSession)
{
    m_cache = Make(false);
    FakeSession session(*m_cache);
    const std::string body = StockRequest(4650, 1, "600000");
    session.Answer(SendQuote(session, body), "x");
    SendQuote(session, body);
    EXPECT_EQ(session.m_sent.size(), 2u);
}

TEST_F(DataCacheTest, SessionsOnSeveralThreads)
{
    FakeMaintainer maintainer;
    // A subscribed stock other than the requested ones brings the off-screen rule, and with it the
    // maintainer, into the threaded run.
    maintainer.m_kept = {"600519,1"};
    m_host.m_pMaintainer = &maintainer;
    m_cache = Make();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this] {
            FakeSession session(*m_cache);
            for (int i = 0; i < 60; ++i) {
                // Seven codes shared by four threads make identical requests meet, so jobs are
                // parked and answered across sessions.
                FakeJob* pJob = new FakeJob("CTAJob_Redirect", 4650, StockRequest(4650, 1, std::to_string(i % 7)));
                session.Execute(pJob);
                std::vector<FakeJob*> sent;
                {
                    std::lock_guard<std::mutex> hold(session.m_mutex);
                    // The list is swapped out under the lock and walked after it is released,
                    // because Answer locks the same mutex.
                    sent.swap(session.m_sent);
                }
                for (FakeJob* pSent : sent)
                    session.Answer(pSent, MaskAnswer(1, 0, {{1, "x"}, {1, "y"}}));
                // All passes together move the clock by 4 * 60 * 7 = 1680 ms. That is below the
                // 3000 ms of function 4650 but enough for batches to change during the run.
                m_now += 7;
                unsigned id;
                m_cache->GetOpt("GetBatchID", &id);
                // Gives up the creator's reference; a parked or unanswered job lives on through
                // the references of the cache or the session.
                pJob->Release();
            }
        });
    }
    // The threads use the cache through the fixture, so they must have ended before it is
    // destroyed.
    for (std::thread& thread : threads)
        thread.join();
    m_cache.reset(); // parked jobs still waiting are released
}
