// Ticks asked for by JSON (the 4646 record, the names served, the JSON answer) and cached answers read from the real
// answer cache over SQLite, handed to the caller only after the request has returned.
#include "QuoteRig.h"

#include "SessionManager/LocalServices/CDataCache.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sqlite3.h>

using namespace bridgetest;

namespace {

// Follows two kinds of answer to a caller's record: ticks asked for as JSON, which go out as a
// 46-byte record and come back as JSON text, and answers looked up in a SQLite cache. In the tick
// tests CallPBJson sends, Sent gives the request bytes, and Deliver feeds in an answer whose event
// lands in the Caller. The cache tests insert rows straight into the database file and wait on the
// main loop for the event. Parsing a delivered text records a failure when it is not valid JSON
// and then yields an empty object.
QJsonObject JsonOf(const QVariant& text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toString().toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text.toString().toStdString();
    return doc.object();
}

TEST_F(BridgeQuotes, TickRequestsPackTheirJsonIntoTheRecord)
{
    struct Case {
        const char* json;
        int32_t start;
        uint8_t reverse;
    };
    // A reverse request whose startxh is missing or zero starts at -1, while a forward one starts
    // at 0; other values pass unchanged, even -7. Numbers may also come as text: "1" and "0" in
    // the fourth row act like 1 and 0.
    const std::vector<Case> cases = {
        {R"({"bReverse":1})", -1, 1},
        {R"({"bReverse":1,"startxh":20})", 20, 1},
        {R"({"bReverse":0})", 0, 0},
        {R"({"bReverse":"1","startxh":"0"})", -1, 1},
        {R"({"startxh":-7})", -7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        ASSERT_EQ(bridge.CallPBJson(QStringLiteral("PBZBCJ"), QString::fromLatin1(c.json), 0, nullptr), 1);
        const std::string sent = Sent();
        ASSERT_EQ(sent.size(), 46u);
        EXPECT_EQ(At<uint8_t>(sent, 26), c.reverse);
        EXPECT_EQ(At<int32_t>(sent, 27), c.start);
    }
    // The code has 24 digits, two more than its field holds, and wantNum comes as text.
    const QString full = QStringLiteral(R"({"setcode":1,"code":"600000123456789012345678","wantNum":"300","target":4})");
    ASSERT_EQ(bridge.CallPBJson(QStringLiteral("HQ.PBZBCJ"), full, 0, nullptr), 1);
    const std::string sent = Sent();
    // The fields follow one another without padding: request number 2 bytes, setcode 2, code 22,
    // reverse flag 1, start 4, wanted count 2 and 13 zero bytes, 46 in all. That puts the start at
    // the odd offset 27.
    EXPECT_EQ(At<uint16_t>(sent, 0), 4646);
    EXPECT_EQ(At<uint16_t>(sent, 2), 1);
    EXPECT_EQ(sent.substr(4, 22), "6000001234567890123456"); // cut to its field
    EXPECT_EQ(At<uint16_t>(sent, 31), 300);
    EXPECT_EQ(sent.substr(33), std::string(13, '\0'));
    const FakeJob& job = LastJob();
    EXPECT_EQ(job.className, "CTAJob_Redirect");
    EXPECT_EQ(job.Value("ReqNo"), "4646");
    EXPECT_EQ(job.Value("Target"), "4");
    EXPECT_EQ(job.Value("UseBridge"), "0");
    EXPECT_FALSE(job.Has("JobDataString"));

    // Names and texts the bridge does not serve use no index.
    const uint32_t nIndex = bridge.JobCurIndex();
    // The JSON is valid here, so the 0 can only come from the name. The match is exact: one letter
    // more or less is refused.
    for (const char* name : {"PBZBCJx", "PBZBC", ""})
        EXPECT_EQ(bridge.CallPBJson(QString::fromLatin1(name), QStringLiteral("{}"), 0, nullptr), 0) << name;
    // An array and a bare string are valid JSON but not objects, and they are refused like broken
    // text.
    for (const char* json : {"[1,2]", "not json", "", "\"text\""})
        EXPECT_EQ(bridge.CallPBJson(QStringLiteral("PBZBCJ"), QString::fromLatin1(json), 0, nullptr), 0) << json;
    EXPECT_EQ(bridge.JobCurIndex(), nIndex);
}

TEST_F(BridgeQuotes, ALevelTwoDelegateServesJsonCallsOrNothing)
{
    // Overrides nothing, so it keeps the protocol's default answer to the JSON call.
    struct Silent : KivSZCloudeSDKProtocol {};
    struct Serving : KivSZCloudeSDKProtocol {
        std::optional<int64_t> DelegateHQPBJson(const QString& name, const QString& json, int nType,
                                                const SessionCallParamPtr&) override
        {
            seen = name + json + QString::number(nType);
            return 42;
        }
        QString seen;
    };
    auto silent = std::make_shared<Silent>();
    bridge.SetSZCloudeSDKNotify(silent);
    // The bridge serves this name itself when no delegate is set. With one set it answers 0 and
    // does not fall back to its own request.
    EXPECT_EQ(bridge.CallPBJson(QStringLiteral("PBZBCJ"), QStringLiteral("{}"), 0, nullptr), 0);
    auto serving = std::make_shared<Serving>();
    bridge.SetSZCloudeSDKNotify(serving);
    // The bridge alone would refuse both this name and an array, so the 42 shows that the call is
    // passed on before either is looked at.
    EXPECT_EQ(bridge.CallPBJson(QStringLiteral("Any"), QStringLiteral("[]"), 0, nullptr), 42);
    EXPECT_EQ(serving->seen, QStringLiteral("Any[]0"));
    // Neither delegate led to a job on the session or used up a job index.
    EXPECT_TRUE(session->jobs.empty());
    EXPECT_EQ(bridge.JobCurIndex(), 0u);
}

// Builds a tick answer: a 35-byte head with setcode at 0, code at 2, last sequence at 24 and item
// count at 33, then items of 14 bytes. The count written and the number of items are separate
// arguments so that a test can make them disagree.
Bytes TickAnswer(int16_t nCount, int nItems)
{
    Bytes answer(35);
    answer.Put<int16_t>(0, 1).Text(2, "600000").Put<int32_t>(24, 9876).Put<int16_t>(33, nCount);
    for (int i = 0; i < nItems; ++i) {
        // The first item starts at 35 and the second at 49. Within an item the time, price and
        // volume take four bytes each and the flag is the last byte, at 13.
        const qsizetype nAt = 35 + 14 * i;
        answer.Put<int32_t>(nAt, 34200 + i).Put<int32_t>(nAt + 4, 1050 + i).Put<int32_t>(nAt + 8, 100 * (i + 1));
        answer.Put<int8_t>(nAt + 13, static_cast<int8_t>(i ? -1 : 1));
    }
    return answer;
}

TEST_F(BridgeQuotes, TickAnswersBecomeJsonTextWithOnlyTheWholeItems)
{
    Caller caller;
    ASSERT_EQ(bridge.CallPBJson(QStringLiteral("PBZBCJ"), QStringLiteral("{}"), 0, caller.record), 1);
    Deliver(Answer(TickAnswer(2, 2).data));
    ASSERT_EQ(caller.events.size(), 1u);
    // The caller's own parameter comes back with the answer.
    EXPECT_EQ(caller.params.at(0), QVariant(QStringLiteral("mine")));
    const QString text = caller.Data().toString();
    // The text must be compact JSON, on one line.
    EXPECT_FALSE(text.contains(QLatin1Char('\n')));
    QJsonObject json = JsonOf(text);
    EXPECT_EQ(json.value(QStringLiteral("setcode")).toInt(), 1);
    EXPECT_EQ(json.value(QStringLiteral("code")).toString(), QStringLiteral("600000"));
    EXPECT_EQ(json.value(QStringLiteral("maxTic2Seq")).toInt(), 9876);
    EXPECT_EQ(json.value(QStringLiteral("listItemArray_Count")).toInt(), 2);
    // The head names the columns in the order used by each item array.
    EXPECT_EQ(json.value(QStringLiteral("listHead")).toArray(),
              (QJsonArray{"Second", "Now", "NowVol", "Rest", "RestVol", "InOutFlag"}));
    // Nothing in the built answer stands for Rest and RestVol, and both are expected as 0. The
    // second flag must stay -1, so the byte is read as signed.
    EXPECT_EQ(json.value(QStringLiteral("listItemArray")).toArray(),
              (QJsonArray{QJsonArray{34200, 1050, 100, 0, 0, 1}, QJsonArray{34201, 1051, 200, 0, 0, -1}}));

    struct Cut {
        const char* what;
        std::optional<QByteArray> answer;
        QStringList keys;
        int count;
        int items;
    };
    // QJsonObject returns its keys sorted, so the expected lists are alphabetical.
    const QStringList all{"code", "listHead", "listItemArray", "listItemArray_Count", "maxTic2Seq", "setcode"};
    // The reported count follows the whole items present: 3 announced with 2 sent gives 2, and 62
    // of 63 bytes give 1. A negative count is reported as it stands, with no items. At 34 bytes
    // only half the count is there, which reads as 0. At 20 bytes the answer ends inside the code
    // field, so code and maxTic2Seq are left out while setcode remains.
    const std::vector<Cut> cuts = {
        {"a count past the data", TickAnswer(3, 2).data, all, 2, 2},
        {"the last item cut", TickAnswer(2, 2).data.left(35 + 14 + 13), all, 1, 1},
        {"a negative count", TickAnswer(-2, 1).data, all, -2, 0},
        {"an answer without its count", TickAnswer(2, 2).data.left(34), all, 0, 0},
        {"twenty bytes", TickAnswer(2, 2).data.left(20),
         {"listHead", "listItemArray", "listItemArray_Count", "setcode"}, 0, 0},
        {"a failed job", std::nullopt, {}, 0, 0},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.what);
        Caller one;
        ASSERT_EQ(bridge.CallPBJson(QStringLiteral("PBZBCJ"), QStringLiteral("{}"), 0, one.record), 1);
        Deliver(Answer(c.answer, c.answer ? 0 : 1));
        // A cut or failed answer still calls the caller, exactly once.
        ASSERT_EQ(one.events.size(), 1u);
        json = JsonOf(one.Data());
        EXPECT_EQ(json.keys(), c.keys);
        EXPECT_EQ(json.value(QStringLiteral("listItemArray_Count")).toInt(), c.count);
        EXPECT_EQ(json.value(QStringLiteral("listItemArray")).toArray().size(), c.items);
        // A failed job gives an empty object as its data and the error type in the event.
        if (!c.answer) {
            EXPECT_EQ(one.Data().toString(), QStringLiteral("{}"));
            EXPECT_EQ(one.events[0].value(QStringLiteral("ERR_TYPE")).toInt(), 1);
        }
    }
}

// The real answer cache over its SQLite file, served by the core as its "DataCache" service.
class CacheCore : public ScriptedCore {
public:
    // Store inserts without creating a table, so the cache has to be opened on the folder before
    // any answer is stored.
    CacheCore()
    {
        tagDataCacheSetup setup;
        // The cache path ends in a slash, so the file is the same one Store opens as CacheData.db.
        setup.strCachePath = dir.dir() + "/";
        setup.bUserNewCache = true; // answers are found by their stock key
        cache = std::make_unique<CDataCache>(setup);
    }
    kiv::mobile::IDataService* GetDataService(kiv::mobile::IMBClient* pClient, const char* lpszName) override
    {
        // Serves the cache only for a null client and this exact name. The core keeps ownership,
        // and clearing withCache acts out a missing service.
        return !pClient && withCache && std::string(lpszName) == "DataCache" ? cache.get() : nullptr;
    }
    // Stores an answer as the cache keeps answers of a stock.
    void Store(const std::string& codeKey, const std::string& func, const QByteArray& answer)
    {
        sqlite3* db = nullptr;
        // A second connection to the file, beside the one of the cache. An ASSERT that fails
        // leaves only this helper; the calling test goes on.
        ASSERT_EQ(sqlite3_open((dir.dir() + "/CacheData.db").c_str(), &db), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db,
                                     "INSERT INTO t_defcacheNewEx(MD5,ReqNo,CodeKey,AnsData,AnsLen) "
                                     "VALUES (?1,?2,?3,?4,?5)",
                                     -1, &stmt, nullptr),
                  SQLITE_OK);
        // The MD5 column gets a text unique to key and function, not a hash. The lookup still
        // finds the row because it goes by the stock key.
        const std::string md5 = codeKey + "/" + func;
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the buffer need not outlive the call.
        sqlite3_bind_text(stmt, 1, md5.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, func.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 3, codeKey.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(stmt, 4, answer.constData(), int(answer.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(stmt, 5, int(answer.size()));
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
    // Declared before the cache, so the cache is destroyed while its folder still exists.
    TempDir dir;
    std::unique_ptr<CDataCache> cache;
    bool withCache = true;
};

// The manager is never initialised and no session is connected: a cache lookup needs neither.
struct BridgeCache : ::testing::Test {
    void SetUp() override { App(); }
    // Code, setcode and target form the stock key, so "600000" becomes "600000,1,4". The function
    // number is matched separately, against the ReqNo text of the stored row.
    QVariantMap Req(const QString& code, int nFunc = 4650) const
    {
        return {{QStringLiteral("ZQCODE"), code},
                {QStringLiteral("ZQSETCODE"), 1},
                {QStringLiteral("TARGET"), QStringLiteral("4")},
                {QStringLiteral("FUNCID"), nFunc}};
    }
    // Asks and checks that nothing arrives before the request has returned; then runs the main loop until it does.
    QVariantMap Ask(const QVariantMap& req)
    {
        Caller caller;
        // Answers 1 whether or not the cache has the data; a miss is reported only in the event
        // that follows.
        EXPECT_EQ(bridge.GetHQCacheData(req, caller.record), 1);
        EXPECT_TRUE(caller.events.empty()) << "called inside the request";
        EXPECT_TRUE(RunUntil([&] { return !caller.events.empty(); }));
        EXPECT_EQ(caller.events.size(), 1u);
        EXPECT_EQ(caller.params.at(0), QVariant(QStringLiteral("mine")));
        return caller.events.empty() ? QVariantMap() : caller.events[0];
    }

    UserRoot root;
    CacheCore core;
    SessionMgr mgr{&core};
    SessionMgrBridge bridge{&mgr};
};

TEST_F(BridgeCache, StoredAnswersUpToTheBufferAreHandedOnWholeAndOthersFail)
{
    // One byte apart, on both sides of the limit: 40,959 bytes is the longest answer handed on,
    // and a longer one fails as a whole instead of being cut.
    const QByteArray fits(40959, 'a');
    const QByteArray tooLong(40960, 'b');
    core.Store("600000,1,4", "4650", fits);
    core.Store("600001,1,4", "4650", tooLong);
    // A 70-character code with ",1,4" makes a key of 74 characters. Cut to 63 it is nothing but
    // the letter c, without setcode and target, and so matches this row.
    core.Store(std::string(63, 'c'), "4651", QByteArray("cut key"));

    struct Case {
        const char* what;
        QVariantMap req;
        std::optional<QByteArray> answer;
    };
    const std::vector<Case> cases = {
        {"40,959 bytes", Req(QStringLiteral("600000")), fits},
        {"40,960 bytes", Req(QStringLiteral("600001")), std::nullopt},
        {"never stored", Req(QStringLiteral("600002")), std::nullopt},
        {"another function", Req(QStringLiteral("600000"), 4651), std::nullopt},
        {"a 70-character code, key cut to 63", Req(QString(70, QLatin1Char('c')), 4651), QByteArray("cut key")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QVariantMap event = Ask(c.req);
        if (c.answer) {
            // Success carries explicit zero codes and no ERR_INFO, and a failure carries no
            // KEY_DATA, so a caller can rely on either key being absent.
            EXPECT_EQ(event.value(QStringLiteral("ERR_TYPE")), QVariant(0));
            EXPECT_EQ(event.value(QStringLiteral("ERR_CODE")), QVariant(0));
            EXPECT_EQ(event.value(QStringLiteral("KEY_DATA")).toByteArray(), *c.answer);
            EXPECT_FALSE(event.contains(QStringLiteral("ERR_INFO")));
        } else {
            EXPECT_EQ(event.value(QStringLiteral("ERR_TYPE")), QVariant(100));
            EXPECT_EQ(event.value(QStringLiteral("ERR_CODE")), QVariant(100));
            EXPECT_EQ(event.value(QStringLiteral("ERR_INFO")), QVariant(QStringLiteral("取缓存数据失败")));
            EXPECT_FALSE(event.contains(QStringLiteral("KEY_DATA")));
        }
    }
    // Without the service every lookup fails the same way; without a caller nothing is scheduled.
    core.withCache = false;
    EXPECT_EQ(Ask(Req(QStringLiteral("600000"))).value(QStringLiteral("ERR_CODE")), QVariant(100));
    EXPECT_EQ(bridge.GetHQCacheData(Req(QStringLiteral("600000")), nullptr), 0);
    // Runs the loop once so that a delivery scheduled by mistake would happen while the fixture is
    // still alive.
    QCoreApplication::processEvents();
}

TEST_F(BridgeCache, ADeliveryRecordOfOneElementCallsNobody)
{
    Caller caller;
    // Calls the slot directly with a list that holds the record but no event; the length is what
    // keeps the caller from being called.
    bridge.OnGetOptionInfoReceive({QVariant::fromValue(caller.record)});
    EXPECT_TRUE(caller.events.empty());
    // With the event map as second element the same record is called, so the silence above was not
    // due to the record.
    bridge.OnGetOptionInfoReceive({QVariant::fromValue(caller.record), QVariantMap{{QStringLiteral("K"), 1}}});
    ASSERT_EQ(caller.events.size(), 1u);
}

} // namespace
