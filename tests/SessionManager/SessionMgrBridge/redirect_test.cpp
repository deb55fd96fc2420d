// Raw commands and redirected requests over a scripted quote session: the options each job carries and their order,
// the level-1 mapping of targets and ten-level detail requests, the free texts, and the job index.
#include "QuoteRig.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace bridgetest;

namespace {

// The level-1 switch is bridge state and outlasts a call, so a table that mixes forced and
// unforced cases has to set it before each of them.
struct BridgeRedirects : BridgeQuotes {
    void ForceLevel1(bool bOn)
    {
        bridge.SetOption({{QStringLiteral("MSGTYPE"), bOn ? QStringLiteral("SETFORCETARGETL1")
                                                          : QStringLiteral("UNSETFORCETARGETL1")}});
    }
};

// A 42-byte detail request of a market with a number of order-book levels.
QByteArray HQInfoRequest(uint16_t wMarket, uint8_t cLevels)
{
    // The buffer starts zeroed, so two requests with the same market and level count are equal
    // byte for byte and can be compared whole.
    QByteArray data(42, '\0');
    const uint16_t wFunc = 4650;
    // Function number at bytes 0 and 1, market at bytes 2 and 3, both in the byte order of the
    // machine.
    memcpy(data.data(), &wFunc, 2);
    memcpy(data.data() + 2, &wMarket, 2);
    // The level count is the 32nd byte, so a request needs at least 32 bytes to have one.
    data[31] = static_cast<char>(cLevels);
    return data;
}

// Under forcing, target 4 goes out as target 0. The level count drops from 10 to 5 only when
// function 4650, target 4, market 0 or 1 and a long enough request come together.
TEST_F(BridgeRedirects, LevelOneForcingMapsTargetFourAndTenLevelDetailRequestsOnly)
{
    struct Case {
        const char* what;
        bool force;
        uint64_t func;
        uint64_t target;
        QByteArray data;
        int sentTarget;
        QByteArray sentData;
    };
    const QByteArray tenLevels = HQInfoRequest(1, 10);
    // Keeps bytes 0 to 30 and so loses the level count at index 31; such a request must pass
    // through unchanged and must not be read past its end.
    const QByteArray shortOne = tenLevels.left(31);
    // The first case meets every condition, and each later one changes a single thing. "target 0"
    // shows that the rewrite depends on the target the caller gave: the job goes to 0 either way,
    // but the ten levels stay.
    const std::vector<Case> cases = {
        {"forced detail of ten levels", true, 4650, 4, tenLevels, 0, HQInfoRequest(1, 5)},
        {"market 0 as well", true, 4650, 4, HQInfoRequest(0, 10), 0, HQInfoRequest(0, 5)},
        {"five levels already", true, 4650, 4, HQInfoRequest(1, 5), 0, HQInfoRequest(1, 5)},
        {"market 2", true, 4650, 4, HQInfoRequest(2, 10), 0, HQInfoRequest(2, 10)},
        {"another function", true, 4651, 4, tenLevels, 0, tenLevels},
        {"target 0", true, 4650, 0, tenLevels, 0, tenLevels},
        {"target 3", true, 4650, 3, tenLevels, 3, tenLevels},
        {"31 bytes", true, 4650, 4, shortOne, 0, shortOne},
        {"not forced", false, 4650, 4, tenLevels, 4, tenLevels},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ForceLevel1(c.force);
        // The mapping is asked for directly and then seen again in the job's Target below, so the
        // public function and the request path cannot drift apart.
        EXPECT_EQ(bridge.ChangeTarget(c.target), static_cast<uint64_t>(c.sentTarget));
        ASSERT_EQ(bridge.CallRedirectJob(c.func, c.target, 1, c.data, 0, nullptr), 1);
        const FakeJob& job = LastJob();
        EXPECT_EQ(job.className, "CTAJob_Redirect");
        EXPECT_EQ(job.Int("JobType"), 5);
        EXPECT_EQ(job.Value("ReqNo"), std::to_string(c.func));
        EXPECT_EQ(job.Value("Target"), std::to_string(c.sentTarget));
        EXPECT_EQ(job.Value("UseBridge"), "1");
        EXPECT_EQ(job.Value("Body"), c.sentData.toStdString());
        // Comparing the whole key list fixes the order of the options and also proves that a plain
        // redirect carries no JobDataString.
        EXPECT_EQ(job.Keys(), (std::vector<std::string>{"ReqNo", "Target", "UseBridge", "Body"}));
    }
    // The caller's bytes were never changed.
    EXPECT_EQ(tenLevels, HQInfoRequest(1, 10));
}

// The overloads differ in the text they add: none, the page's numbers, the page with an operation,
// or the NoUpdate flag.
TEST_F(BridgeRedirects, EachVariantCarriesItsTextAndAnEmptyBodyIsLeftOut)
{
    // The page and view numbers come out as JSON strings and the batch number as a JSON number:
    // "12", 3 and "7" in the expected texts.
    HQCacheReqParam page;
    page.pageID = 12;
    page.batchID = 3;
    page.viewID = 7;
    const QByteArray data("\x2b\x12", 2);
    struct Case {
        const char* what;
        std::function<int64_t()> call;
        const char* text; // null: no text
        bool body;
    };
    // The last flag of the two maintainer cases is inverted on its way out: false gives NoUpdate
    // "1", true gives "0". The second of them also sends no data, which shows that the text does
    // not depend on a body.
    const std::vector<Case> cases = {
        {"plain", [&] { return bridge.CallRedirectJob(4651, 0, 0, data, 0, nullptr); }, nullptr, true},
        {"plain, empty data", [&] { return bridge.CallRedirectJob(4651, 0, 0, QByteArray(), 0, nullptr); }, nullptr,
         false},
        {"page", [&] { return bridge.CallRedirectJob(4651, 0, 0, data, &page, true, 0, nullptr); },
         R"({"PageID":"12","BatchID":3,"ViewID":"7","GetCache":"1"})", true},
        {"page with operation",
         [&] { return bridge.CallRedirectJob(4651, 0, 0, data, &page, false, QStringLiteral("Refresh"), 0, nullptr); },
         R"({"PageID":"12","BatchID":3,"ViewID":"7","GetCache":"0","OperType":"Refresh"})", true},
        {"maintainer kept out", [&] { return bridge.CallRedirectJob(4650, 0, 0, data, 0, nullptr, false); },
         R"({"NoUpdate":"1"})", true},
        {"maintainer takes part", [&] { return bridge.CallRedirectJob(4650, 0, 0, QByteArray(), 0, nullptr, true); },
         R"({"NoUpdate":"0"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.call(), 1);
        const FakeJob& job = LastJob();
        // The expected key list grows in the order the job must use, with the text after the body
        // when both are there.
        std::vector<std::string> order{"ReqNo", "Target", "UseBridge"};
        if (c.body) {
            order.push_back("Body");
            EXPECT_EQ(job.Value("Body"), data.toStdString());
        }
        if (c.text) {
            order.push_back("JobDataString");
            EXPECT_EQ(job.Value("JobDataString"), c.text);
        }
        // This comparison is what catches a Body or JobDataString that should have been left out,
        // since the branches above check values only when one is expected.
        EXPECT_EQ(job.Keys(), order);
    }
}

TEST_F(BridgeRedirects, AnOperationTypeStaysOneJsonValueWhateverItHolds)
{
    // Pasted in without escaping, this value would close its own string and add a NoUpdate member;
    // the backslash, the line break and the non-ASCII letter need correct handling too.
    const QString operType = QStringLiteral("a\",\"NoUpdate\":\"1\\\n中");
    ASSERT_EQ(bridge.CallRedirectJob(4650, 0, 0, QByteArray("x"), nullptr, false, operType, 0, nullptr), 1);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(LastJob().Value("JobDataString")),
                                                      &error);
    // Must hold before the members are looked at: a failed parse gives an empty object, in which
    // NoUpdate would be missing as well.
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    const QJsonObject object = doc.object();
    EXPECT_EQ(object.value(QStringLiteral("OperType")).toString(), operType);
    EXPECT_FALSE(object.contains(QStringLiteral("NoUpdate")));
    // As many members as the page request with an operation has in the test above, although the
    // page passed here is null.
    EXPECT_EQ(object.keys().size(), 5);
}

TEST_F(BridgeRedirects, RawCommandsCarryTheirEntryNameInTheOptionBlock)
{
    struct Case {
        const char* what;
        QString entry;
        QByteArray data;
        QByteArray block;
        const char* body;
    };
    // The name starts at byte 3 of 51 zero bytes. With 47 bytes it ends at byte 49, so a closing
    // zero remains; replacing as many bytes as the name has keeps the length at 51.
    auto block = [](const QByteArray& name) {
        QByteArray bytes(51, '\0');
        bytes.replace(3, name.size(), name);
        return bytes;
    };
    const QByteArray name47(47, 'n');
    // A name of 48 bytes is dropped whole and not cut to 47. The limit counts encoded bytes, not
    // letters: 16 letters of three bytes each are already too long. Empty data is sent as the text
    // "0", unlike a redirect, which leaves its Body out.
    const std::vector<Case> cases = {
        {"empty entry", QString(), QByteArray("req"), QByteArray(51, '\0'), "req"},
        {"three letters", QStringLiteral("abc"), QByteArray("req"), block("abc"), "req"},
        {"47 bytes", QString::fromLatin1(name47), QByteArray("req"), block(name47), "req"},
        {"48 bytes", QString(48, QLatin1Char('n')), QByteArray("req"), QByteArray(51, '\0'), "req"},
        {"sixteen 中 are 48 bytes", QString(16, QChar(0x4E2D)), QByteArray(), QByteArray(51, '\0'), "0"},
        {"empty data", QStringLiteral("e"), QByteArray(), block("e"), "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(bridge.CallRaw(0x100002713ull, c.entry, c.data, 0, nullptr), 1);
        const FakeJob& job = LastJob();
        EXPECT_EQ(job.className, "CTAJob_RAW");
        EXPECT_EQ(job.Int("JobType"), 5);
        EXPECT_EQ(job.Value("CmdNo"), "10003"); // the low 32 bits
        EXPECT_EQ(job.Value("Body"), c.body);
        // Compared as byte arrays with their lengths, so the zeros before and after the name count
        // too.
        EXPECT_EQ(QByteArray::fromStdString(job.Value("Option")), c.block);
        EXPECT_EQ(job.Keys(), (std::vector<std::string>{"CmdNo", "Body", "Option"}));
    }
}

// The index moves on even when a call fails, so a number is not used again for the next job. A
// record left behind by a refused call would wait for an answer that cannot come.
TEST_F(BridgeRedirects, EveryCallUsesAnIndexAndOnlyAcceptedOnesKeepTheirRecord)
{
    auto cb = std::make_shared<SessionCallParam>();
    // No session of the code, then a session that refuses ordinary jobs, then one that takes them.
    EXPECT_EQ(bridge.CallRedirectJob(4650, 4, 0, QByteArray("x"), 9, cb), 0);
    EXPECT_EQ(bridge.JobCurIndex(), 1u);
    EXPECT_EQ(bridge.CallRaw(1, QStringLiteral("e"), QByteArray(), 9, cb), 0);
    EXPECT_EQ(bridge.JobCurIndex(), 2u);
    session->committed = false;
    EXPECT_EQ(bridge.CallRedirectJob(4650, 4, 0, QByteArray("x"), 0, cb, true), 0);
    EXPECT_EQ(bridge.JobCurIndex(), 3u);
    EXPECT_TRUE(bridge.JobCBs().empty());
    session->committed = true;
    EXPECT_EQ(bridge.CallRedirectJob(4650, 4, 0, QByteArray("x"), 0, cb, true), 1);
    EXPECT_EQ(bridge.JobCurIndex(), 4u);
    // The job carries the index as a number while the record is filed under its decimal text; an
    // answer finds its record only if the two agree.
    EXPECT_EQ(LastJob().jobData, 4u);
    ASSERT_EQ(bridge.JobCBs().count(QStringLiteral("4")), 1u);
    EXPECT_EQ(bridge.JobCBs().at(QStringLiteral("4")), cb);
}

} // namespace
