// The form's quote login over TCP against the loopback quote server: the host base data, the code pages of both
// markets at their offsets with the progress texts, the version check and its alerts, the failure texts by the
// server's minute, pages that bring nothing, and counts that do not add up.

#include "LoginFixture.h"

#include "peers/QuoteServer.h"
#include "peers/SyntheticMarket.h"
#include "support/MarketMoment.h"
#include "support/Patience.h"
#include "ui/kit/FocusControls.h"

#include <QFileInfo>
#include <QPushButton>
#include <QTest>
#include <QtEndian>

#include <ostream>
#include <string>

namespace {

// Presses the form's quote login in code and watches it from three sides: the texts and buttons of
// the form, the calls its delegate gets, and the requests the loopback server recorded. A test
// first sets up the site list, the market and the server's replies, then starts the login, which
// runs on while qWaitFor processes events. Success shows as a call counted in afterInits, failure
// as m_bLoginFlag falling back to false. Made-up pages let a test choose the number of codes, and
// let the count a page claims differ from the codes it holds.
void setU16(QByteArray& bytes, qsizetype at, quint16 value)
{
    qToLittleEndian(value, bytes.data() + at);
}

// Reads two bytes, low byte first, without a bounds check: at + 2 must not pass the end of the
// array.
quint16 u16(const QByteArray& bytes, qsizetype at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

// A code page of made-up codes: announced is the count the page claims, held the records it carries.
QByteArray madeUpPage(qint16 setcode, int first, int held, int announced)
{
    QByteArray page(2, '\0');
    // The claim is written as given and not derived from held, so a test can make the two
    // disagree.
    setU16(page, 0, quint16(announced));
    for (int i = 0; i < held; ++i) {
        // A record is 30 bytes: the market in bytes 0 and 1, six code digits in bytes 2 to 7, the
        // rest zero.
        QByteArray record(30, '\0');
        setU16(record, 0, quint16(setcode));
        // The code follows from the position: with first 500 and i 3, market 0 gets 000503 and
        // market 1 gets 600503. The padding to six digits keeps the record at 30 bytes.
        record.replace(2, 6, QByteArray::number(setcode == 0 ? first + i : 600000 + first + i).rightJustified(6, '0'));
        page += record;
    }
    return page;
}

struct PageRequest {
    // 0 is Shenzhen, 1 is Shanghai.
    quint16 setcode;
    quint16 offset;
    // Lets EXPECT_EQ compare whole lists of requests, order included.
    bool operator==(const PageRequest&) const = default;
};

} // namespace

// Keeps the form's configuration in memory until start writes it, so a test can still change the
// sites or the version numbers after SetUp. Changes made after start come too late for the form.
class QuoteLoginTest : public LoginFixture {
protected:
    void SetUp() override
    {
        LoginFixture::SetUp();
        // A fixed moment makes the server's date and minute independent of when the tests run.
        market.clock = [] { return support::tradingMorning(); };
        market.serveOn(server);
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        config = standardFormConfig();
        config.quoteSites = site(server.serverPort());
    }
    static QByteArray site(quint16 port)
    {
        return "<ITEM Name=\"本机\" Address=\"127.0.0.1\" Port=\"" + QByteArray::number(port) + "\"/>";
    }
    // The base data announces these counts; pages carry made-up codes up to them.
    void announce(int shenzhen, int shanghai)
    {
        // The counts are captured by value because the handlers run long after announce has
        // returned.
        server.setHandler(4200, [this, shenzhen, shanghai](const peers::QuoteRequest&) {
            QByteArray body = market.hostBaseData();
            setU16(body, 79 - 16, quint16(shenzhen));
            setU16(body, 81 - 16, quint16(shanghai));
            return body;
        });
        server.setHandler(4210, [shenzhen, shanghai](const peers::QuoteRequest& request) {
            const qint16 setcode = qint16(u16(request.body, 2));
            const int first = u16(request.body, 4);
            const int left = (setcode == 0 ? shenzhen : shanghai) - first;
            // The last page is cut to what is left: with 1700 codes, a request for 500 from offset
            // 1500 gets 200. An offset past the end gives an empty page, not a negative count.
            const int count = std::max(0, std::min<int>(u16(request.body, 6), left));
            return madeUpPage(setcode, first, count, count);
        });
    }
    CountingLogin& start()
    {
        writeConfig(config);
        CountingLogin& login = makeForm();
        // Connected before the login begins, so the first progress text is caught too.
        QObject::connect(&login, &EULogin::tipChanged, [this](const QString& text) { tips << text; });
        login.initHQPara();
        return login;
    }
    // The functions asked for, in order of arrival. The probes are left out so that expected lists
    // cover only the login's own steps.
    QList<quint16> functions() const
    {
        QList<quint16> list;
        for (const peers::QuoteRequest& request : server.requests())
            if (request.funcId() != 4600) // the fastest-site probes
                list << request.funcId();
        return list;
    }
    QList<PageRequest> pages() const
    {
        QList<PageRequest> list;
        for (const peers::QuoteRequest& request : server.requests())
            if (request.funcId() == 4210)
                list << PageRequest{u16(request.body, 2), u16(request.body, 4)};
        return list;
    }
    // Has to be called before the login starts; it is meant for tests in which a reply never
    // comes.
    void shortenQuoteTimeOut()
    {
        EComm::Timing timing;
        timing.replyLimit = std::chrono::milliseconds(2000); // long enough for the answered base data on a busy machine
        timing.watchdogTick = std::chrono::milliseconds(20);
        quote.setTiming(timing);
    }

    // Declared before the server, whose handlers use it, so that it is destroyed after the server.
    peers::SyntheticMarket market;
    peers::QuoteServer server;
    FormConfig config;
    QStringList tips;
};

TEST_F(QuoteLoginTest, FromTheFastestSiteToTheMainWindow)
{
    // Both entries lead to the same server, so the outcome does not depend on which one the search
    // picks.
    config.quoteSites = site(server.serverPort()) + site(server.serverPort()); // two sites: a search first
    announce(1700, 1500);
    CountingLogin& login = start();
    const LoginControls ui(login);
    // Checked before any event is processed: the flag and the disabled button must be set by
    // initHQPara itself.
    EXPECT_TRUE(login.m_bLoginFlag);
    EXPECT_FALSE(ui.hqButton->isEnabled());
    EXPECT_FALSE(ui.tradeButtonnew->isChecked());
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.afterInits == 1; }, support::kPatienceMs));

    // The percentages are codes received so far out of both markets' 3200, rounded down: 500 give
    // 15.6, shown as 15, and all 1700 of Shenzhen give 53. Shanghai counts on from there, so its
    // first page shows 2200 of 3200, or 68.
    EXPECT_EQ(tips, (QStringList{QStringLiteral("正在查找最快行情主站......"), QStringLiteral("正在获取服务器信息......"),
                                 QStringLiteral("正在获取股票信息......"), QStringLiteral("正在获取深市股票信息15％"),
                                 QStringLiteral("正在获取深市股票信息31％"), QStringLiteral("正在获取深市股票信息46％"),
                                 QStringLiteral("正在获取深市股票信息53％"), QStringLiteral("正在获取沪市股票信息68％"),
                                 QStringLiteral("正在获取沪市股票信息84％"), QStringLiteral("正在获取沪市股票信息100％"),
                                 QStringLiteral("正在检查版本信息......")}));
    EXPECT_EQ(functions(), (QList<quint16>{4200, 4210, 4210, 4210, 4210, 4210, 4210, 4210, 4622}));
    // Shenzhen's 1700 codes take four pages, the last one partly filled. Shanghai's 1500 fill
    // exactly three, and no fourth request may follow to find the end.
    EXPECT_EQ(pages(), (QList<PageRequest>{{0, 0}, {0, 500}, {0, 1000}, {0, 1500}, {1, 0}, {1, 500}, {1, 1000}}));
    EXPECT_TRUE(login.initHQFlag);
    EXPECT_EQ(hub.szStockNum, 1700);
    EXPECT_EQ(hub.shStockNum, 1500);
    ASSERT_EQ(hub.szStockArray.size(), 1700);
    ASSERT_EQ(hub.shStockArray.size(), 1500);
    EXPECT_EQ(hub.szStockArray.last().gpcode, QStringLiteral("001699"));
    EXPECT_EQ(hub.shStockArray.first().gpcode, QStringLiteral("600000"));
    EXPECT_EQ(hub.gpdmlInfo.shGPArray.size(), 1500);
    EXPECT_TRUE(QFileInfo::exists(hub.clientinfos->caches->gpdmlcachefile));
    EXPECT_TRUE(alerts.isEmpty());

    // Once done, 独立行情 does nothing for the rest of the process.
    const qsizetype requests = server.requests().size();
    login.initHQPara();
    QTest::qWait(100);
    EXPECT_EQ(server.requests().size(), requests);
    EXPECT_EQ(delegate.afterInits, 1);
}

TEST_F(QuoteLoginTest, TheSyntheticMarketWhole)
{
    // Without announce, the base data and the pages are the market's own.
    CountingLogin& login = start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.afterInits == 1; }, support::kPatienceMs));
    EXPECT_TRUE(login.initHQFlag);
    ASSERT_EQ(hub.szStockArray.size(), market.codeList(0).size());
    ASSERT_EQ(hub.shStockArray.size(), market.codeList(1).size());
    EXPECT_EQ(EGetData::textUpToZero(hub.shStockArray.first().gpname), market.stocks(1).first().name);
    EXPECT_EQ(hub.szStockArray.last().gpcode, QString::fromLatin1(market.codeList(0).last().code));
    // The date comes from the market's fixed clock, held as one number in the order year, month,
    // day.
    EXPECT_EQ(hub.sysYMD, 20261216);
}

struct VersionCase {
    const char* name;
    // The form's own version, from its configuration; major and minor are what the server reports.
    QByteArray mainVer, assVer;
    qint16 major, minor;
    // Matters only when the form is behind: 1 then ends the login with alert 10, 0 lets it go on
    // after alert 11.
    qint8 quit;
    int alertTag; // 0: up to date, no alert
};

void PrintTo(const VersionCase& c, std::ostream* os)
{
    *os << c.name;
}

class QuoteLoginVersion : public QuoteLoginTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(QuoteLoginVersion, UpToDateOrTold)
{
    const VersionCase& c = GetParam();
    const QString goOn = QStringLiteral("检测到新版本,请到券商官网下载新版本,谢谢!");
    const QString mustUpdate = QStringLiteral("您的版本需要更新,请到券商官网下载新版本,谢谢!");
    config.mainVer = c.mainVer;
    config.assVer = c.assVer;
    market.majorVersion = c.major;
    market.minorVersion = c.minor;
    market.quitFlag = c.quit;
    CountingLogin& login = start();
    // Either ending stops the wait, so a wrong one fails in the checks below and not by running
    // out of time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.afterInits + delegate.closeLogins > 0; }, support::kPatienceMs));
    QTest::qWait(150); // nothing more follows
    const QStringList expected = c.alertTag == 0 ? QStringList() : QStringList{c.alertTag == 10 ? mustUpdate : goOn};
    EXPECT_EQ(alerts, expected);
    // Tag 10 closes the login window (ending the application); tag 11 goes on with the old version.
    EXPECT_EQ(delegate.afterInits, c.alertTag == 10 ? 0 : 1);
    EXPECT_EQ(delegate.closeLogins, c.alertTag == 10 ? 1 : 0);
    EXPECT_EQ(login.initHQFlag, c.alertTag != 10);
}

// Main and sub-version are compared separately: 3 and 1 against 2 and 5 counts as behind, because
// 1 is less than 5 although 3 is more than 2. A main version of 0 on both sides passes even with
// sub-version 0 against 9, while 0 against 1 is still behind.
INSTANTIATE_TEST_SUITE_P(
    Versions, QuoteLoginVersion,
    ::testing::Values(VersionCase{"EqualNumbers", "2.0.0", "5", 2, 5, 1, 0},
                      VersionCase{"NewerNumbers", "3", "6", 2, 5, 1, 0},
                      VersionCase{"MainVersion0SkipsTheSubVersion", "0", "0", 0, 9, 1, 0},
                      VersionCase{"MainVersion0IsStillBehindAMainVersion", "0", "9", 1, 0, 0, 11},
                      VersionCase{"NumbersOneByOne3_1Against2_5", "3", "1", 2, 5, 1, 10},
                      VersionCase{"BehindMayGoOn", "1", "0", 1, 1, 0, 11}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    // The time the server's market clock gives; the hub's own clock stays at noon.
    QTime serverTime;
    bool tradeLoggedIn;
    bool initialising; // the initialisation text, else the text of the fault
    // What the first page gets: no answer, a body that does not inflate, a flood of frames for other requests, a
    // reply that names another request, or a link reset in the middle of the reply.
    enum class Fault { Silence, Garbage, Junk, OtherRequest, Reset } fault = Fault::Silence;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class QuoteLoginFailure : public QuoteLoginTest, public ::testing::WithParamInterface<FailureCase> {};

// Lets the base data through and spoils the first code page, then checks the text and that the
// form can be used again. The server's time has arrived with the base data by then, so the text
// can depend on it.
TEST_P(QuoteLoginFailure, TextByServerMinute)
{
    const FailureCase& c = GetParam();
    const QDate today(2026, 12, 16);
    if (c.fault == FailureCase::Fault::Silence) {
        shortenQuoteTimeOut();
    } else {
        // Any other fault is known at once: waiting for the watchdog would outlast the test.
        EComm::Timing timing;
        timing.replyLimit = std::chrono::seconds(60);
        quote.setTiming(timing);
    }
    // Noon lies outside the initialisation period, so a form that went by the local clock would
    // fail the cases at 08:40.
    hub.now = [today] { return QDateTime(today, QTime(12, 0, 0)); };
    market.clock = [today, c] { return QDateTime(today, c.serverTime); };
    peers::ReplyPlan answer, fault;
    switch (c.fault) {
    case FailureCase::Fault::Silence:
        fault.silent = true;
        break;
    case FailureCase::Fault::Garbage:
        fault.compress = true;
        // Marked as compressed but not a zlib stream, so the frame arrives whole and only
        // inflating it fails.
        fault.wireBody = QByteArray("not a zlib stream");
        break;
    case FailureCase::Fault::Junk:
        fault.junkFrames = 500;
        break;
    case FailureCase::Fault::OtherRequest:
        fault = peers::faultPlan(peers::QuoteFault::OtherRequest);
        break;
    case FailureCase::Fault::Reset:
        fault = peers::faultPlan(peers::QuoteFault::ResetMidReply);
        break;
    }
    server.planReplies({answer, fault}); // the base data comes, the first page does not
    writeConfig(config);
    LoginInfo saved;
    saved.m_rawzjzh = QStringLiteral("10012345");
    hub.clientinfos->caches->SaveLoginInfo(&saved);
    hub.clientinfos->logininfos = saved;
    CountingLogin& login = makeForm();
    const LoginControls ui(login);
    hub.tradeLoginFlag = c.tradeLoggedIn;
    // Differs from the saved account, so the check at the end can tell a form that was reset from
    // one left alone.
    ui.account_Combobox->setEditText(QStringLiteral("99999"));
    login.initHQPara();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !login.m_bLoginFlag; }, support::kPatienceMs));
    // Only silence is a time-out; the rest are failures of their own kind.
    const QString faultText = c.fault == FailureCase::Fault::Silence ? QStringLiteral("接收行情主站信息超时")
                                                                     : QStringLiteral("未知错误");
    EXPECT_EQ(login.tipText(), c.initialising ? QStringLiteral("行情主站正在进行初始化,请稍后再连接!") : faultText);
    EXPECT_TRUE(ui.hqButton->isEnabled());
    // The failed login also moves the selection from the quote button back to the trade button.
    EXPECT_TRUE(ui.tradeButtonnew->isChecked());
    EXPECT_FALSE(ui.hqButton->isChecked());
    EXPECT_EQ(delegate.afterInits, 0);
    EXPECT_FALSE(hub.tradeLoginFlag);
    // After a trade login the form is back at the saved choices.
    EXPECT_EQ(ui.account_Combobox->currentText(),
              c.tradeLoggedIn ? QStringLiteral("10012345") : QStringLiteral("99999"));
}

// The initialisation text belongs to the minutes after 08:30 and before 09:00: 08:30:00 and
// 09:00:00 are outside, 08:59:30 is inside. Within that period it replaces the fault's own text,
// whatever the fault was.
INSTANTIATE_TEST_SUITE_P(
    ServerMinutes, QuoteLoginFailure,
    ::testing::Values(FailureCase{"At0840", QTime(8, 40, 0), false, true},
                      FailureCase{"At0830", QTime(8, 30, 0), false, false},
                      FailureCase{"At0900", QTime(9, 0, 0), false, false},
                      FailureCase{"At085930", QTime(8, 59, 30), false, true},
                      FailureCase{"AfterATradeLogin", QTime(14, 0, 0), true, false},
                      FailureCase{"ABodyThatDoesNotInflate", QTime(14, 0, 0), false, false,
                                  FailureCase::Fault::Garbage},
                      FailureCase{"ABodyThatDoesNotInflateAt0840", QTime(8, 40, 0), false, true,
                                  FailureCase::Fault::Garbage},
                      FailureCase{"AFloodOfFramesForOtherRequests", QTime(14, 0, 0), false, false,
                                  FailureCase::Fault::Junk},
                      FailureCase{"AReplyToAnotherRequest", QTime(14, 0, 0), false, false,
                                  FailureCase::Fault::OtherRequest},
                      FailureCase{"AResetInTheMiddleOfTheReply", QTime(14, 0, 0), true, false,
                                  FailureCase::Fault::Reset},
                      FailureCase{"AResetInTheMiddleOfTheReplyAt0840", QTime(8, 40, 0), false, true,
                                  FailureCase::Fault::Reset}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuoteLoginTest, ALinkFaultEndsTheStepAtOnceAndTheNextTryGoesOutOnAFreshLink)
{
    EComm::Timing timing;
    timing.replyLimit = std::chrono::seconds(60); // the watchdog would outlast the test
    quote.setTiming(timing);
    // Small counts keep the final, successful login short.
    announce(30, 20);
    const peers::QuoteFault faults[] = {peers::QuoteFault::JunkFrame, peers::QuoteFault::OtherRequest,
                                        peers::QuoteFault::ResetMidReply};
    CountingLogin* login = nullptr;
    for (const peers::QuoteFault fault : faults) {
        SCOPED_TRACE(int(fault));
        // One plan for one request: the fault is used up by this press, so the last press after
        // the loop gets the ordinary base data.
        server.planRepliesFor(4200, {peers::faultPlan(fault)});
        // Taken anew before each press, so exactly one more connection proves that the faulty link
        // was not used again.
        const int connections = server.connectionsAccepted();
        if (!login) {
            // The form is made once, on the first fault; later presses use the same form, as a
            // user would.
            login = &start();
        } else {
            login->initHQPara();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !login->m_bLoginFlag; }, support::kPatienceMs));
        EXPECT_EQ(login->tipText(), QStringLiteral("未知错误"));
        EXPECT_EQ(delegate.afterInits, 0);
        EXPECT_EQ(server.connectionsAccepted(), connections + 1);
        // Put back to 0 so that one fault does not count towards the next.
        quote.setNtimeoutnum(0);
    }
    // The next press is answered on a link of its own and completes.
    const int connections = server.connectionsAccepted();
    login->initHQPara();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.afterInits == 1; }, support::kPatienceMs));
    EXPECT_EQ(server.connectionsAccepted(), connections + 1);
}

TEST_F(QuoteLoginTest, PagesThatBringNothingEndTheLogin)
{
    announce(1700, 1500);
    // Replaces the page handler set by announce. Each page claims 500 codes and holds none, while
    // the base data still promises 3200.
    server.setHandler(4210, [](const peers::QuoteRequest&) { return madeUpPage(0, 0, 0, 500); });
    CountingLogin& login = start();
    const LoginControls ui(login);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !login.m_bLoginFlag; }, support::kPatienceMs));
    EXPECT_EQ(login.tipText(), QStringLiteral("未知错误"));
    // The first request plus the allowed retries. Nothing was received, so the offset stays at 0
    // in each of them.
    EXPECT_EQ(pages().size(), 1 + EULogin::kEmptyPageRetries);
    for (const PageRequest& page : pages())
        EXPECT_EQ(page, (PageRequest{0, 0}));
    EXPECT_TRUE(ui.hqButton->isEnabled());
    EXPECT_EQ(delegate.afterInits, 0);
    // Pressing 独立行情 again starts over.
    login.initHQPara();
    EXPECT_TRUE(login.m_bLoginFlag);
}

struct CountsCase {
    const char* name;
    int shenzhen, shanghai; // announced by the base data
    int pageClaims;         // the count every page announces
    // Code page requests expected over both markets together.
    int pagesAsked;
};

void PrintTo(const CountsCase& c, std::ostream* os)
{
    *os << c.name;
}

class QuoteLoginCounts : public QuoteLoginTest, public ::testing::WithParamInterface<CountsCase> {};

TEST_P(QuoteLoginCounts, PagingEnds)
{
    const CountsCase& c = GetParam();
    announce(c.shenzhen, c.shanghai);
    server.setHandler(4210, [c](const peers::QuoteRequest& request) {
        const qint16 setcode = qint16(u16(request.body, 2));
        const int first = u16(request.body, 4);
        // Pages hold the codes really due, at most 500, whatever the case makes them claim.
        const int held = std::max(0, std::min<int>(500, (setcode == 0 ? c.shenzhen : c.shanghai) - first));
        return madeUpPage(setcode, first, held, c.pageClaims);
    });
    CountingLogin& login = start();
    // Also ends when the login fails, so a failure shows at once in the next check.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.afterInits == 1 || !login.m_bLoginFlag; }, support::kPatienceMs));
    EXPECT_EQ(delegate.afterInits, 1);
    EXPECT_EQ(pages().size(), c.pagesAsked);
    // The counters of received codes must end exactly at the announced counts, neither short nor
    // beyond.
    EXPECT_EQ(hub.szStockRec, c.shenzhen);
    EXPECT_EQ(hub.shStockRec, c.shanghai);
    EXPECT_EQ(functions().last(), 4622);
}

// If claims were added up, 20000 would pass 1700 after a single page; counting the codes held
// takes four. For 32767 codes, 65 full pages reach 32500 and a 66th brings the last 267, in each
// of the two markets.
INSTANTIATE_TEST_SUITE_P(
    Counts, QuoteLoginCounts,
    ::testing::Values(
        // Pages claim far more than they hold: the codes held count, not the claim.
        CountsCase{"PagesOverAnnounce", 1700, 0, 20000, 4},
        // The most codes 16 bits hold in each market: the counters never wrap.
        CountsCase{"SixteenBitCounts", 32767, 32767, 500, 66 * 2},
        // No codes at all: straight to the version check.
        CountsCase{"NoCodes", 0, 0, 500, 0}),
    [](const auto& info) { return std::string(info.param.name); });
