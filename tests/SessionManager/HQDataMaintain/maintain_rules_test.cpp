/*
 * Checks the rules that decide what happens to requests, answers and pushes around the maintained
 * records. Flags read from a job string and the state of a record go into WantsLocalAnswer, which
 * says whether to answer locally; LocalAnswer then builds the answer or fails when nothing
 * suitable is held. Other tests cover the stock key taken from a message, the split of a push body
 * and the server time offset. View subscriptions keep state between calls and report a stock when
 * its first view arrives or its last one leaves.
 */
#include "SessionManager/HQDataMaintain/HQMaintainRules.h"
#include "MaintainFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hqtest;

namespace {

std::string Rows(const std::vector<tagSubscribeRow>& rows)
{
    std::string out;
    for (const tagSubscribeRow& row : rows)
        out += (row.bSubscribe ? "+" : "-") + row.strCode + "," + std::to_string(row.nSetcode) + ":" +
               std::to_string(row.nLX) + " ";
    return out;
}

// Builds a 24-byte head with the count at offset 22, then 24 bytes per stock. The first stock gets
// its setcode at 24 and code at 26; further ones stay zero.
std::string Comb(int num)
{
    std::string req(24 + 24 * (num > 0 ? num : 0), '\0');
    uint16_t func = HQ_FUNC_COMBHQ;
    std::memcpy(req.data(), &func, 2);
    int16_t n = static_cast<int16_t>(num);
    std::memcpy(&req[22], &n, 2);
    if (num > 0) {
        req[24] = 1;
        std::memcpy(&req[26], "600000", 6);
    }
    return req;
}

} // namespace

TEST(MaintainRules, JobDataStrings)
{
    // Flags may be the text "1" or the number 1. OperType counts when the name is a known one, as
    // GetTICK is and GetSomething is not. Null, empty text and an array are not objects and leave
    // the flags unset.
    struct Case {
        const char* text;
        bool object, noUpdate, operTyped, selfSend, cacheFlag;
    } cases[] = {
        {R"({"NoUpdate":"1"})", true, true, false, false, false},
        {R"({"SelfSend":"1"})", true, false, false, true, false},
        {R"({"OperType":"GetTICK","SelfSend":1})", true, false, true, true, false},
        {R"({"OperType":"GetSomething"})", true, false, false, false, false},
        {R"({"CacheFlag":1})", true, false, false, false, true},
        {R"({"ViewID":"v1"})", true, false, false, false, false},
        {"", false, false, false, false, false},
        {"[1,2]", false, false, false, false, false},
        {nullptr, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        tagJobDataFlags f = ParseJobDataString(c.text);
        EXPECT_EQ(f.bObject, c.object) << (c.text ? c.text : "null");
        EXPECT_EQ(f.bNoUpdate, c.noUpdate) << (c.text ? c.text : "null");
        EXPECT_EQ(f.bOperTyped, c.operTyped) << (c.text ? c.text : "null");
        EXPECT_EQ(f.bSelfSend, c.selfSend) << (c.text ? c.text : "null");
        EXPECT_EQ(f.bCacheFlag, c.cacheFlag) << (c.text ? c.text : "null");
    }
}

TEST(MaintainRules, StocksOfRequestsAndAnswers)
{
    std::string key;
    std::string hq = HQReq("600000", 1);
    ASSERT_TRUE(StockKeyOfRequest(HQ_FUNC_HQINFO, hq.data(), int(hq.size()), key));
    EXPECT_EQ(key, "600000,1");
    EXPECT_FALSE(StockKeyOfRequest(HQ_FUNC_HQINFO, hq.data(), 25, key));
    std::string one = Comb(1);
    ASSERT_TRUE(StockKeyOfRequest(HQ_FUNC_COMBHQ, one.data(), int(one.size()), key));
    EXPECT_EQ(key, "600000,1");
    // A key names a single stock, so a combined request for two yields none.
    std::string two = Comb(2);
    EXPECT_FALSE(StockKeyOfRequest(HQ_FUNC_COMBHQ, two.data(), int(two.size()), key));

    Snapshot snap("000001", 0, 20261214);
    std::string ans = snap.Bytes();
    ASSERT_TRUE(StockKeyOfAnswer(HQ_FUNC_HQINFO, ans.data(), int(ans.size()), key));
    EXPECT_EQ(key, "000001,0");
    std::string ticks = TickAns("600000", 1, 1, false);
    ASSERT_TRUE(StockKeyOfAnswer(HQ_FUNC_TICK, ticks.data(), int(ticks.size()), key));
    EXPECT_EQ(key, "600000,1");
    // With no mask bits set the 94-byte head is a complete answer; its setcode is at 26 and its
    // code at 28.
    std::string mask(94, '\0');
    mask[26] = 1;
    std::memcpy(&mask[28], "600036", 6);
    ASSERT_TRUE(StockKeyOfAnswer(HQ_FUNC_COMBHQ, mask.data(), int(mask.size()), key));
    EXPECT_EQ(key, "600036,1");

    for (int func : {4650, 4651, 4653, 4654, 4655, 4680})
        EXPECT_TRUE(IsMaintainedFunc(func));
    EXPECT_FALSE(IsMaintainedFunc(4671));
    EXPECT_TRUE(IsStoredAnswerFunc(4671));
    EXPECT_FALSE(IsStoredAnswerFunc(4611));
}

TEST(MaintainRules, LocalAnswersFromTheRecord)
{
    UseChinaTime();
    FakeOwner owner;
    owner.now = Clock(20261214, 100000);
    Record rec(owner, "600000", 1);
    tagJobDataFlags none;
    tagJobDataFlags self = ParseJobDataString(R"({"SelfSend":"1"})");
    tagJobDataFlags oper = ParseJobDataString(R"({"OperType":"GetHQInfo"})");
    std::string hq = HQReq("600000", 1);
    // Wanting a local answer and having one are separate. A known OperType asks for it even while
    // the record is empty, and LocalAnswer then returns false. Without flags the snapshot must
    // already be held.
    EXPECT_FALSE(WantsLocalAnswer(HQ_FUNC_HQINFO, none, rec.p, hq.data(), int(hq.size())));
    EXPECT_TRUE(WantsLocalAnswer(HQ_FUNC_HQINFO, oper, rec.p, hq.data(), int(hq.size())));
    std::string answer;
    EXPECT_FALSE(LocalAnswer(HQ_FUNC_HQINFO, rec.p, hq.data(), int(hq.size()), answer)) << "nothing held yet";

    Snapshot snap("600000", 1, 20261214);
    std::string ans = snap.Bytes();
    ASSERT_TRUE(rec->SetHQInfo(hq.data(), int(hq.size()), ans.data(), int(ans.size()), HQ_FUNC_HQINFO));
    std::string tans = TickAns("600000", 1, 120, true);
    ASSERT_TRUE(rec->SetTick(nullptr, 0, tans.data(), int(tans.size())));
    EXPECT_TRUE(WantsLocalAnswer(HQ_FUNC_HQINFO, none, rec.p, hq.data(), int(hq.size())));
    EXPECT_FALSE(WantsLocalAnswer(HQ_FUNC_HQINFO, self, rec.p, hq.data(), int(hq.size())));
    ASSERT_TRUE(LocalAnswer(HQ_FUNC_HQINFO, rec.p, hq.data(), int(hq.size()), answer));
    EXPECT_EQ(answer, ans);

    // A request for 100 ticks is not answered locally although 120 are held; one for 99 is, with
    // 57 + 1782 = 1839 bytes.
    std::string t99 = TickReq("600000", 1, 99, 0);
    std::string t100 = TickReq("600000", 1, 100, 0);
    EXPECT_TRUE(WantsLocalAnswer(HQ_FUNC_TICK, none, rec.p, t99.data(), int(t99.size())));
    EXPECT_FALSE(WantsLocalAnswer(HQ_FUNC_TICK, none, rec.p, t100.data(), int(t100.size())));
    ASSERT_TRUE(LocalAnswer(HQ_FUNC_TICK, rec.p, t99.data(), int(t99.size()), answer));
    EXPECT_EQ(answer.size(), 57u + 18 * 99);
    EXPECT_FALSE(WantsLocalAnswer(HQ_FUNC_FXT, none, rec.p, hq.data(), int(hq.size())));
    EXPECT_FALSE(WantsLocalAnswer(HQ_FUNC_PUSHHQ, none, rec.p, hq.data(), int(hq.size())));
    EXPECT_FALSE(WantsLocalAnswer(HQ_FUNC_ZST, none, rec.p, hq.data(), int(hq.size())));
    EXPECT_FALSE(WantsLocalAnswer(HQ_FUNC_COMBHQ, none, rec.p, hq.data(), int(hq.size())));

    // A head announcing zero bars is accepted and is enough to answer from. LINETYPE 4 is served
    // by the record, 5 is not.
    mp_fxt_ans_head head{};
    std::string fxt(reinterpret_cast<const char*>(&head), sizeof(head));
    ASSERT_TRUE(rec->SetFXT(nullptr, 0, fxt.data(), int(fxt.size())));
    mp_fxt_req freq{};
    freq.LINETYPE = 4;
    EXPECT_TRUE(LocalAnswer(HQ_FUNC_FXT, rec.p, &freq, sizeof(freq), answer));
    freq.LINETYPE = 5;
    EXPECT_FALSE(LocalAnswer(HQ_FUNC_FXT, rec.p, &freq, sizeof(freq), answer));
}

TEST(MaintainRules, PushBodiesBehindTheirLength)
{
    // The first two bytes are the length, low byte first. A length of 3 with four bytes behind it
    // gives a record of 3; a length of 4 with three bytes, a length of 0, and a lone byte are
    // refused. Explicit sizes keep the zero bytes in the strings, and the literals are split
    // because a, b and c would otherwise be read as hex digits.
    struct Case {
        std::string body;
        bool ok;
        int length;
    } cases[] = {
        {std::string("\x03\x00" "abc", 5), true, 3},
        {std::string("\x03\x00" "abcd", 6), true, 3},
        {std::string("\x04\x00" "abc", 5), false, 0},
        {std::string("\x00\x00" "abc", 5), false, 0},
        {std::string("\x01", 1), false, 0},
    };
    for (const Case& c : cases) {
        const char* record = nullptr;
        int length = 0;
        EXPECT_EQ(SplitPushBody(c.body.data(), int(c.body.size()), record, length), c.ok);
        if (c.ok) {
            EXPECT_EQ(length, c.length);
            // The record points into the body and is not a copy, so it is valid only as long as
            // the body is.
            EXPECT_EQ(record, c.body.data() + 2);
        }
    }
}

TEST(MaintainRules, ServerTimeOffset)
{
    UseChinaTime();
    time_t local = Clock(20261214, 100000);
    // The quote of the server's day, 20 seconds behind the server: the offset follows the quote.
    EXPECT_EQ(ComputeTimeOffset(local + 30, local, 20261214, 100010), 10);
    // A quote of another day, or one more than 59 seconds behind: server minus local.
    EXPECT_EQ(ComputeTimeOffset(local + 30, local, 20261213, 100010), 30);
    EXPECT_EQ(ComputeTimeOffset(local + 120, local, 20261214, 100000), 120);
}

TEST(MaintainRules, ViewSubscriptions)
{
    CViewSubscriptions views;
    std::vector<tagSubscribeRow> rows;
    // An update replaces the view's whole list. Rows come out in key order, so 000001 precedes
    // 600000 despite the order in the JSON.
    ASSERT_TRUE(views.Update("A", R"([{"CODE":"600000","SC":1,"LX":1},{"CODE":"000001","SC":0,"LX":2}])", rows));
    EXPECT_EQ(Rows(rows), "+000001,0:2 +600000,1:1 ");
    rows.clear();
    ASSERT_TRUE(views.Update("B", R"([{"CODE":"600000","SC":1,"LX":1}])", rows));
    EXPECT_EQ(Rows(rows), "") << "a stock already watched is not subscribed twice";
    EXPECT_EQ(views.ViewsOf("600000,1"), (std::vector<std::string>{"A", "B"}));

    rows.clear();
    // A drops 600000 by not listing it. The unusable code is skipped, while the update succeeds
    // and keeps the other entry.
    ASSERT_TRUE(views.Update("A", R"([{"CODE":"000001","SC":0,"LX":2},{"CODE":"60|0","SC":1,"LX":1}])", rows));
    EXPECT_EQ(Rows(rows), "") << "B still watches 600000; a code with a field separator is not taken";
    rows.clear();
    ASSERT_TRUE(views.Update("B", "[]", rows));
    EXPECT_EQ(Rows(rows), "-600000,1:1 ") << "the last view leaving unsubscribes";
    EXPECT_TRUE(views.ViewsOf("600000,1").empty());

    rows.clear();
    // Refused input must leave A's earlier list in place, which the lookup of 000001 confirms.
    EXPECT_FALSE(views.Update("A", "{\"CODE\":1}", rows));
    EXPECT_FALSE(views.Update("A", "not json", rows));
    EXPECT_EQ(views.ViewsOf("000001,0"), (std::vector<std::string>{"A"}));

    EXPECT_EQ(Rows(views.Rebuild()), "+000001,0:2 ");

    // Keys alone are compared: y has the value 2 in one map and 3 in the other, yet appears in
    // neither result.
    std::map<std::string, int> a{{"x", 1}, {"y", 2}}, b{{"y", 3}, {"z", 4}};
    std::vector<std::string> aOnly, bOnly;
    CountDifferenceSet(a, b, aOnly, bOnly);
    EXPECT_EQ(aOnly, (std::vector<std::string>{"x"}));
    EXPECT_EQ(bOnly, (std::vector<std::string>{"z"}));
}
