// The single-stock screen against the loopback quote server through the real quote client: the requests of an
// opening and a refresh with their indexes and flags, replies for another stock and failed replies left out, the
// quote panel's height by kind of stock, the keys and the context menu's self-selected list, the refresh rules
// (before the morning auction, a previous close of 0.01 or less, another server date), older bars, the K-line
// chart with a change of period and adjustment, and screenshots of the whole screen with either chart.

#include "ui/quotes/EUZst.h"

#include "MainViewRecorder.h"
#include "support/LoopbackQuoteSite.h"
#include "support/NamedControl.h"
#include "support/Patience.h"

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "peers/MarketCharts.h"
#include "peers/MarketQuotes.h"
#include "peers/QuoteServer.h"
#include "peers/SyntheticMarket.h"
#include "platform/AlertService.h"
#include "platform/Bundle.h"
#include "platform/UserFolders.h"
#include "ui/charts/CrossView.h"
#include "ui/charts/DataFxtComponent.h"
#include "ui/charts/DataZstComponent.h"
#include "ui/kit/CustonTableView.h"
#include "ui/kit/KivDrawnText.h"
#include "ui/quotes/DataHqComponent.h"
#include "ui/quotes/DataTickComponent.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

const QDateTime kNow = QDateTime(QDate(2026, 6, 15), QTime(10, 30, 0));

// The screen, recording every reply it was handed.
class RecordingScreen : public EUZst {
public:
    using EUZst::EUZst;
    QList<std::pair<qint32, qint32>> replies;
    void OnReceiveData(qint32 funcId, qint32 reqIndex, const HqResultData& result) override
    {
        replies.append({funcId, reqIndex});
        EUZst::OnReceiveData(funcId, reqIndex, result);
    }
};

// The user's self-selected list, in memory.
class VovList : public QObject, public OperVOVDelegate {
public:
    QStringList entries;
    QString saveFailure; // set: every change fails to be saved, for this reason
    bool addStock(const QString& code, qint32 setcode) override
    {
        const QString entry = QString::number(setcode) + code;
        if (entries.contains(entry) || !saveFailure.isEmpty())
            return false;
        entries << entry;
        return true;
    }
    bool stockIsIn(const QString& code, qint32 setcode) override
    {
        return entries.contains(QString::number(setcode) + code);
    }
    bool deleteStock(const QString&, qint32) override { return false; }
    QString getCurrStock() override { return {}; }
    QString getCurrStock2(qint32, qint32) override { return {}; }
    qint32 GetVovNum() override { return qint32(entries.size()); }
    qint32 GetVovNum2() override { return qint32(entries.size()); }
    void refreshVovData() override {}
    QString getStockCode(qint32, qint32, qint32) override { return {}; }
    QString vovSaveFailure() override { return saveFailure; }
};

// One request as the screen sent it: function, request index and, for 4617, the flag word and the adjustment.
struct Sent {
    quint16 func;
    qint32 index;
    qint32 flags;
    qint32 fq;
    bool operator==(const Sent&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Sent& s)
{
    return out << s.func << "/" << s.index << "/" << s.flags << "/" << s.fq;
}

class SingleStock : public ::testing::Test {
protected:
    void SetUp() override
    {
        quotes.serveOn(server);
        charts.serveOn(server);
        market.clock = [this] { return marketNow; };
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        platform::UserFolders::setRoot(dir.filePath(QStringLiteral("home")));
        platform::Bundle::setResourceRoot(dir.filePath(QStringLiteral("bundle")));
        ASSERT_TRUE(writeLoopbackQuoteSiteBundle(dir.filePath(QStringLiteral("bundle")), server.serverPort()));
        // The market table that gives the order book its decimals.
        QFile::copy(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../../../resources/scinfo2.ini"),
                    dir.filePath(QStringLiteral("bundle/scinfo2.ini")));
        platform::setAlertHandler([this](const QString& text) {
            alerts << text;
            return 1;
        });
        platform::setAlertChoiceHandler([this](const platform::AlertChoice& alert) {
            alerts << alert.message;
            return 1;
        });
        hub.netStat = 1;
        hub.InitHqInfo();
        hub.InitClientInfo();
        hub.clientinfos->scinfos.loadScInfos(); // as the quote login does
        hub.now = [this] { return localNow; };
        hub.sysYMD = 20260615;
        screen = new RecordingScreen(QRect(0, 0, 1000, 600), &hub);
        for (EUBase* view : {static_cast<EUBase*>(screen), static_cast<EUBase*>(screen->zst()),
                             static_cast<EUBase*>(screen->fxt()), static_cast<EUBase*>(screen->hq())})
            view->setOperProcessDelegate(&mainView);
        screen->setOperVOVDelegate(&vov);
        screen->hq()->setOperVOVDelegate(&vov);
        screen->setFrame(QRect(0, 0, 1000, 600));
    }
    void TearDown() override
    {
        delete screen;
        platform::setAlertHandler({});
        platform::setAlertChoiceHandler({});
        platform::UserFolders::setRoot(QString());
        platform::Bundle::setResourceRoot(QString());
    }

    QList<Sent> sentSince(qsizetype from) const
    {
        QList<Sent> sent;
        for (qsizetype i = from; i < server.requests().size(); ++i) {
            const peers::QuoteRequest& r = server.requests()[i];
            const bool combined = r.funcId() == 4617;
            const auto u32 = [&r](int at) {
                return r.body.size() >= at + 4 ? qint32(qFromLittleEndian<quint32>(r.body.constData() + at)) : -1;
            };
            sent.append({r.funcId(), r.reqIndex, combined ? u32(18) : -1, combined ? u32(26) : -1});
        }
        return sent;
    }
    // Waits until the screen has been handed a reply of that function and index.
    bool waitForReply(qint32 func, qint32 index, qsizetype from = 0)
    {
        return QTest::qWaitFor(
            [&] {
                for (qsizetype i = from; i < screen->replies.size(); ++i)
                    if (screen->replies[i] == std::pair{func, index})
                        return true;
                return false;
            },
            support::kPatienceMs);
    }
    // Opens a stock and waits for the last reply of the opening.
    void open(const QString& code, qint32 market)
    {
        const qsizetype from = screen->replies.size();
        screen->getHqData(code, market, false);
        ASSERT_TRUE(waitForReply(4630, screen->fxt()->periodIndex * 100 + 1, from));
    }
    // The reply bytes the loopback market gives for a request body, as the quote client hands them over.
    HqResultData replyFor(const QByteArray& body)
    {
        peers::QuoteRequest request;
        request.body = body;
        QByteArray answer;
        switch (request.funcId()) {
        case 4651: answer = quotes.combined(body); break;
        case 4617: answer = charts.combinedData(body); break;
        default: answer = charts.infoTitles(body); break;
        }
        const QByteArray bytes = peers::buildQuoteReply(request, answer, peers::ReplyPlan{});
        return {qint32(bytes.size()), 1, bytes};
    }
    HqResultData refreshReply(const QString& code, qint32 market)
    {
        return replyFor(EGetData::getCombDataReq(code, market, 9, 4, 1, 0, 280, -1, screen->tick()->showNum));
    }
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        screen->dealKeyBoardEvent(&event);
    }
    QImage shot(const QString& name)
    {
        // Under the build folder, for a person to look at.
        const QString folder = QStringLiteral(QT_TESTCASE_BUILDDIR "/screens");
        QDir().mkpath(folder);
        const QImage image = screen->grab().toImage();
        image.save(folder + QLatin1Char('/') + name);
        return image;
    }

    QTemporaryDir dir;
    peers::SyntheticMarket market;
    peers::MarketQuotes quotes{market};
    peers::MarketCharts charts{market};
    peers::QuoteServer server;
    EComm quote;
    ETradeComm trade;
    EGetData hub{&quote, &trade};
    QDateTime localNow = kNow;
    QDateTime marketNow = kNow; // the loopback market's clock
    MainViewRecorder mainView;
    VovList vov;
    RecordingScreen* screen = nullptr;
    QStringList alerts;
};

} // namespace

TEST_F(SingleStock, OpeningAndRefreshRequestTheStocksDataAndDropOtherStocksReplies)
{
    qsizetype from = server.requests().size();
    open(QStringLiteral("600000"), 1);
    EXPECT_EQ(sentSince(from), (QList<Sent>{{4651, 10, -1, -1}, {4617, 401, 11, 0}, {4630, 401, -1, -1}}));
    ASSERT_TRUE(screen->currInfo);
    EXPECT_EQ(screen->currInfo->gpcode, QStringLiteral("600000"));
    EXPECT_EQ(mainView.titles.value(0), screen->currInfo->gpname);
    EXPECT_TRUE(screen->hq()->showFlag);
    EXPECT_EQ(screen->hq()->currInfo->gpcode, QStringLiteral("600000"));
    EXPECT_FALSE(screen->tick()->m_tickData.isEmpty());
    EXPECT_LE(screen->tick()->m_tickData.size(), screen->tick()->showNum);
    EXPECT_TRUE(screen->zst()->dataFlag);
    EXPECT_FALSE(screen->zst()->m_MinuteData.isEmpty());

    from = server.requests().size();
    qsizetype replies = screen->replies.size();
    screen->getRefreshData();
    ASSERT_TRUE(waitForReply(4617, 404, replies));
    EXPECT_EQ(sentSince(from), (QList<Sent>{{4651, 11, -1, -1}, {4617, 404, 9, -1}}));
    EXPECT_FALSE(screen->reloadFlag);

    // A late snapshot and a late refresh of another stock change nothing.
    const SinHqInfo before = *screen->currInfo;
    const QList<TickInfo> ticks = screen->tick()->m_tickData;
    screen->tick()->m_tickData.clear();
    from = server.requests().size();
    screen->OnReceiveData(4651, 11, replyFor(EGetData::getCombHQReq3(QStringLiteral("600001"), 1, 1)));
    screen->OnReceiveData(4617, 404, refreshReply(QStringLiteral("600001"), 1));
    QTest::qWait(50);
    EXPECT_EQ(screen->gpcode, QStringLiteral("600000"));
    EXPECT_EQ(screen->currInfo->gpcode, QStringLiteral("600000"));
    EXPECT_EQ(screen->currInfo->buyP, before.buyP);
    EXPECT_TRUE(screen->tick()->m_tickData.isEmpty());
    EXPECT_EQ(screen->hq()->currInfo->gpcode, QStringLiteral("600000"));
    EXPECT_TRUE(sentSince(from).isEmpty()); // no follow-up request for the other stock
    // Failed and short replies, and unknown request indexes, change nothing either.
    screen->OnReceiveData(4617, 404, HqResultData{0, 0, {}});
    screen->OnReceiveData(4617, 404, HqResultData{10, 1, QByteArray(10, '\0')});
    screen->OnReceiveData(4617, 405, refreshReply(QStringLiteral("600000"), 1));
    screen->OnReceiveData(4651, 12, replyFor(EGetData::getCombHQReq3(QStringLiteral("600000"), 1, 1)));
    QTest::qWait(50);
    EXPECT_TRUE(screen->tick()->m_tickData.isEmpty());
    EXPECT_TRUE(sentSince(from).isEmpty());
    // The stock's own refresh fills the ticks again.
    screen->OnReceiveData(4617, 404, refreshReply(QStringLiteral("600000"), 1));
    EXPECT_FALSE(screen->tick()->m_tickData.isEmpty());
    Q_UNUSED(ticks);
}

// A code asked in any market (as the trade grids ask) takes the market of its answer, but not the late answer for the
// same code asked in a market just before: 000001 is the Shanghai index and the Shenzhen stock, and a click on the
// index then on a position of the stock ends on the stock.
TEST_F(SingleStock, ACodeAskedInAnyMarketTakesItsOwnAnswerNotALateOneForTheSameCodeInAMarket)
{
    const qsizetype from = screen->replies.size();
    screen->getHqData(QStringLiteral("000001"), 1, false);
    screen->getHqData(QStringLiteral("000001"), -1, false);
    const auto count = [&](qint32 func) {
        return std::count_if(screen->replies.cbegin() + from, screen->replies.cend(),
                             [func](const auto& reply) { return reply.first == func; });
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return count(4651) == 2 && count(4630) >= 1; }, support::kPatienceMs));
    EXPECT_EQ(screen->setcode, 0);
    ASSERT_TRUE(screen->currInfo);
    EXPECT_EQ(screen->currInfo->setcode, 0);
    EXPECT_EQ(screen->currInfo->gpname, QStringLiteral("平安银行"));
    EXPECT_EQ(mainView.titles.value(mainView.titles.size() - 1), QStringLiteral("平安银行"));
}

// The snapshot of the stock shown names its best bid and ask only: they replace the book's first level at once,
// and the deeper levels stay, also when the combined answer that would bring the new book fails.
TEST_F(SingleStock, ASnapshotsBestPricesReplaceTheBooksFirstLevel)
{
    open(QStringLiteral("600000"), 1);
    ASSERT_TRUE(screen->currInfo);
    // A book that is not the market's, so that every level the snapshot leaves alone can be told from it.
    const QStringList buyP{"1.01", "1.02", "1.03", "1.04", "1.05"};
    const QStringList sellP{"2.01", "2.02", "2.03", "2.04", "2.05"};
    const QStringList buyV{"11", "12", "13", "14", "15"};
    const QStringList sellV{"21", "22", "23", "24", "25"};
    screen->currInfo->buyP = buyP;
    screen->currInfo->sellP = sellP;
    screen->currInfo->buyV = buyV;
    screen->currInfo->sellV = sellV;
    const HqResultData reply = replyFor(EGetData::getCombHQReq3(QStringLiteral("600000"), 1, 1));
    QList<SinHqInfo> parsed;
    qint32 total = 0;
    hub.getCombHQAnsNew(parsed, total, reply);
    ASSERT_FALSE(parsed.isEmpty());
    const SinHqInfo snapshot = parsed.first();
    ASSERT_EQ(snapshot.buyP.size(), 1) << "the snapshot names the best prices only";
    ASSERT_EQ(snapshot.sellP.size(), 1);
    ASSERT_NE(snapshot.buyP[0], buyP[0]);

    screen->OnReceiveData(4651, 11, reply);
    screen->OnReceiveData(4617, 404, HqResultData{0, 0, {}}); // the combined answer fails
    const SinHqInfo& book = *screen->currInfo;
    EXPECT_EQ(book.nowP, snapshot.nowP);
    const struct {
        const char* side;
        const QStringList& shown;
        const QStringList& before;
        const QStringList& best;
    } sides[] = {{"bid prices", book.buyP, buyP, snapshot.buyP},
                 {"ask prices", book.sellP, sellP, snapshot.sellP},
                 {"bid volumes", book.buyV, buyV, snapshot.buyV},
                 {"ask volumes", book.sellV, sellV, snapshot.sellV}};
    for (const auto& side : sides) {
        SCOPED_TRACE(side.side);
        ASSERT_EQ(side.shown.size(), 5) << "the deeper levels stay";
        EXPECT_EQ(side.shown[0], side.best.value(0)) << "the snapshot's best level";
        EXPECT_EQ(side.shown.mid(1), side.before.mid(1));
    }
}

// Another stock asked for (as the order form asks for the stock typed into it): until its answer the intraday
// chart draws no text of the stock before it, neither its name nor its prices; then the new stock's name.
TEST_F(SingleStock, AnotherStockAskedForDrawsNothingOfTheStockBefore)
{
    const auto drawnByChart = [&] {
        QStringList texts;
        setKivDrawnTextRecorder([&](const KivDrawnText& t) {
            if (t.widget == screen->zst())
                texts << t.shown;
        });
        screen->grab();
        setKivDrawnTextRecorder({});
        return texts;
    };
    open(QStringLiteral("600004"), 1);
    const QString before = screen->currInfo->gpname;
    const QString beforeClose = QString::number(double(screen->currInfo->closeP), 'f', 2);
    ASSERT_TRUE(drawnByChart().contains(before));
    ASSERT_TRUE(drawnByChart().contains(beforeClose));

    const qsizetype from = screen->replies.size();
    screen->getHqData(QStringLiteral("600000"), 1, true);
    const QStringList meanwhile = drawnByChart();
    EXPECT_FALSE(meanwhile.contains(before)) << meanwhile.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(meanwhile.contains(beforeClose)) << meanwhile.join(QLatin1Char(' ')).toStdString();

    ASSERT_TRUE(waitForReply(4630, screen->fxt()->periodIndex * 100 + 1, from));
    const QStringList after = drawnByChart();
    EXPECT_TRUE(after.contains(screen->currInfo->gpname)) << after.join(QLatin1Char(' ')).toStdString();
    EXPECT_NE(screen->currInfo->gpname, before);
}

TEST_F(SingleStock, TheScreenIsItsChartsMarksDelegateAndKeepsTheHostsFields)
{
    EXPECT_EQ(screen->zst()->mineDelegate, static_cast<MineDelegate*>(screen));
    screen->zst()->mineDelegate->showMineInfo(); // nothing to show, nothing changes
    EXPECT_FALSE(screen->tickShowFlag);
    EXPECT_EQ(screen->vovDelegate, nullptr);
    EXPECT_EQ(screen->zst()->detailDelegate, nullptr);
    EXPECT_EQ(screen->zst()->myslideDelegate, nullptr);
    EXPECT_TRUE(screen->hq()->zsCellArray.isEmpty());
    EXPECT_GE(screen->hq()->zsCellArray.capacity(), 16);
    EXPECT_EQ(screen->hq()->myDelegate, nullptr);
    EXPECT_EQ(screen->tick()->scrollView(), nullptr);
    EXPECT_EQ(screen->tick()->tapCount, 0);
}

TEST_F(SingleStock, PanelHeightByKindOfStock)
{
    struct Case {
        const char* code;
        qint32 market;
        bool index;
        int height;
    };
    const Case cases[] = {{"999999", 1, true, 397}, {"688001", 1, false, 460}, {"600000", 1, false, 418},
                          {"000001", 0, false, 418}, {"688002", 1, false, 460}};
    for (const Case& c : cases) {
        SinHqInfo q;
        q.gpcode = QString::fromLatin1(c.code);
        q.setcode = c.market;
        q.zsflag = c.index ? 1 : 0;
        screen->gpcode = q.gpcode;
        screen->setcode = q.setcode;
        screen->currInfo = q;
        screen->ResetFrame();
        EXPECT_EQ(screen->m_fhqHeight, c.height) << c.code;
        EXPECT_EQ(screen->hq()->geometry(), QRect(790, 0, 210, c.height)) << c.code;
        EXPECT_EQ(screen->tick()->geometry(), QRect(790, c.height, 210, 600 - c.height)) << c.code;
        EXPECT_EQ(screen->zst()->geometry(), QRect(0, 0, 790, 600));
    }
    // A negative market changes nothing.
    screen->setcode = -1;
    screen->currInfo->zsflag = 1;
    screen->ResetFrame();
    EXPECT_EQ(screen->m_fhqHeight, 460);
}

TEST_F(SingleStock, KeysAndTheSelfSelectedList)
{
    open(QStringLiteral("600000"), 1);
    const QString name = screen->currInfo->gpname;
    // Escape hides a shown crosshair first, then goes back to the grid.
    screen->zst()->zstCross()->setShowFlag(true);
    press(Qt::Key_Escape);
    EXPECT_FALSE(screen->zst()->zstCross()->showFlag);
    EXPECT_TRUE(mainView.opened.isEmpty());
    press(Qt::Key_Escape);
    press(Qt::Key_F10);
    EXPECT_EQ(mainView.opened, (QStringList{QStringLiteral("hq  -1 6004 -1 -1"), QStringLiteral("hq 600000 1 6006 -1 -1")}));

    // Control-Z adds once, then says the stock is there.
    press(Qt::Key_Z);
    EXPECT_TRUE(alerts.isEmpty());
    press(Qt::Key_Z, Qt::ControlModifier);
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(alerts, (QStringList{QStringLiteral("%1(600000)已成功加入自选股").arg(name),
                                   QStringLiteral("%1(600000)已存在自选股中").arg(name)}));
    EXPECT_EQ(vov.entries, QStringList{QStringLiteral("1600000")});

    // A stock that could not be saved (a full disk) is not claimed to be listed: the user reads why.
    alerts.clear();
    vov.entries.clear();
    vov.saveFailure = QStringLiteral("磁盘已满, 自选股未能保存");
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(alerts, QStringList{QStringLiteral("磁盘已满, 自选股未能保存")});
    EXPECT_TRUE(vov.entries.isEmpty());
    vov.saveFailure.clear();
    vov.entries = QStringList{QStringLiteral("1600000")};

    // [ and ] move between stocks on the intraday chart; Page Up and Down on both charts.
    mainView.previous = StockInfo{1, QStringLiteral("600002"), {}, {}};
    mainView.next = StockInfo{1, QStringLiteral("600001"), {}, {}};
    press(Qt::Key_BracketRight);
    EXPECT_EQ(screen->gpcode, QStringLiteral("600001"));
    EXPECT_FALSE(screen->hq()->showFlag); // blanked until the new stock's data come
    press(Qt::Key_BracketLeft);
    EXPECT_EQ(screen->gpcode, QStringLiteral("600002"));
    press(Qt::Key_PageDown);
    EXPECT_EQ(screen->gpcode, QStringLiteral("600001"));

    // On the K-line chart [ and ] change its period and ask for its bars.
    open(QStringLiteral("600000"), 1);
    const qsizetype replies = screen->replies.size();
    press(Qt::Key_Return);
    EXPECT_EQ(screen->showFlag, 2);
    EXPECT_TRUE(screen->fxt()->isVisibleTo(screen));
    EXPECT_FALSE(screen->zst()->isVisibleTo(screen));
    ASSERT_TRUE(waitForReply(4630, 401, replies));
    const qsizetype from = server.requests().size();
    const qint32 period = screen->fxt()->periodIndex;
    press(Qt::Key_BracketRight);
    EXPECT_EQ(screen->gpcode, QStringLiteral("600000"));
    EXPECT_EQ(screen->fxt()->periodIndex, (period + 1) % 7);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sentSince(from).size() >= 1; }, support::kPatienceMs));
    EXPECT_EQ(sentSince(from).first(), (Sent{4617, (period + 1) % 7 * 100 + 2, 4, 0}));
    press(Qt::Key_PageUp);
    EXPECT_EQ(screen->gpcode, QStringLiteral("600002"));
    // Escape on the K-line chart hides its crosshair first.
    screen->fxt()->fxtCross()->setShowFlag(true);
    mainView.opened.clear();
    press(Qt::Key_Escape);
    EXPECT_FALSE(screen->fxt()->fxtCross()->showFlag);
    EXPECT_TRUE(mainView.opened.isEmpty());
    // F5 goes back to the intraday chart.
    press(Qt::Key_F5);
    EXPECT_EQ(screen->showFlag, 1);
}

TEST_F(SingleStock, ContextMenuAndBlanking)
{
    open(QStringLiteral("600000"), 1);
    const QStringList titles = [&] {
        QStringList list;
        for (QAction* action : namedControl<QMenu>(*screen, "rightMenu")->actions())
            list << action->text();
        return list;
    }();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("返回\t\tESC"), QStringLiteral("切换\t\tF5"),
                                   QStringLiteral("基本资料       F10"), QString(), QStringLiteral("上一支股票   ctrl+["),
                                   QStringLiteral("下一支股票   ctrl+]"), QString(), QStringLiteral("加入自选\tCtrl+Z")}));
    // Back to the grid hides a shown crosshair on the way.
    screen->zst()->zstCross()->setShowFlag(true);
    screen->rightMenuAction(0);
    EXPECT_FALSE(screen->zst()->zstCross()->showFlag);
    screen->rightMenuAction(2);
    EXPECT_EQ(mainView.opened, (QStringList{QStringLiteral("hq  -1 6004 -1 -1"), QStringLiteral("hq 600000 1 6006 -1 -1")}));
    screen->rightMenuAction(5);
    EXPECT_EQ(vov.entries, QStringList{QStringLiteral("1600000")});
    mainView.next = StockInfo{0, QStringLiteral("000001"), {}, {}};
    screen->rightMenuAction(4);
    EXPECT_EQ(screen->gpcode, QStringLiteral("000001"));
    EXPECT_EQ(screen->setcode, 0);
    screen->rightMenuAction(1);
    EXPECT_EQ(screen->showFlag, 2);

    // While the quote link is set up every part goes blank; the rows stay.
    screen->clearScreenInInit();
    EXPECT_FALSE(screen->zst()->dataFlag);
    EXPECT_FALSE(screen->fxt()->dataFlag);
    EXPECT_FALSE(screen->hq()->showFlag);
    EXPECT_FALSE(screen->tick()->showFlag);
    EXPECT_EQ(namedControl<QTableView>(*screen->hq(), "myTableView")->model()->index(4, 1).data().toString(), QString());
}

// The tick list shows the time of each trade as the market's clock had it: minutes of the day, through the lunch
// break and up to the last minute of the session.
TEST_F(SingleStock, TickTimesAreTheMarketsMinutesOfTheDay)
{
    const struct {
        QTime market;
        const char* lastTick;
    } cases[] = {
        {QTime(9, 31), "09:31"}, {QTime(10, 30), "10:30"}, {QTime(11, 45), "11:29"},
        {QTime(13, 5), "13:05"}, {QTime(14, 59, 30), "14:59"}, {QTime(15, 30), "14:59"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.market.toString().toStdString());
        marketNow = QDateTime(kNow.date(), c.market);
        open(QStringLiteral("600000"), 1);
        const QList<TickInfo>& ticks = screen->tick()->m_tickData;
        ASSERT_FALSE(ticks.isEmpty());
        const qint32 last = qint32(ticks.size()) - 1;
        EXPECT_EQ(screen->tick()->cell(last, QStringLiteral("time")).text, QString::fromLatin1(c.lastTick));
        // Every tick lies inside the session, in order.
        for (qint32 i = 0; i <= last; ++i) {
            const qint32 m = ticks[i].minute;
            EXPECT_TRUE((m >= 570 && m < 690) || (m >= 780 && m < 900)) << m;
            if (i > 0) {
                EXPECT_GE(m, ticks[i - 1].minute);
            }
        }
    }
}

TEST_F(SingleStock, RefreshRules)
{
    open(QStringLiteral("600000"), 1);
    struct Case {
        const char* name;
        QDateTime local;
        float close;     // the previous close held by the screen
        bool fullDay;    // the intraday chart holds 240 minutes
        bool chartTouched, ticksShown;
    };
    const QDate day(2026, 6, 15);
    const Case cases[] = {
        {"before the auction with a full day", QDateTime(day, QTime(8, 45)), 10, true, false, true},
        {"at the auction's end the chart folds it in", QDateTime(day, QTime(9, 30)), 10, true, true, true},
        {"before the auction without a full day", QDateTime(day, QTime(8, 45)), 10, false, true, true},
        {"another server date", QDateTime(day.addDays(1), QTime(10, 30)), 10, false, false, true},
        {"a previous close of 0.01", QDateTime(day, QTime(10, 30)), 0.01f, false, false, false},
    };
    const QList<Minute_Unit> held = screen->zst()->m_MinuteData;
    ASSERT_FALSE(held.isEmpty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        localNow = c.local;
        screen->reloadFlag = false;
        screen->currInfo->closeP = c.close;
        screen->currInfo->buyP.clear();
        QList<Minute_Unit> minutes = held;
        while (c.fullDay && minutes.size() < 240)
            minutes.append(minutes.last());
        screen->zst()->m_MinuteData = minutes;
        screen->zst()->currInfo->nowP = -1; // a mark that a refresh of the chart replaces
        screen->tick()->m_tickData.clear();
        screen->hq()->currInfo->gpname = QStringLiteral("mark");
        screen->OnReceiveData(4617, 404, refreshReply(QStringLiteral("600000"), 1));
        EXPECT_EQ(screen->zst()->currInfo->nowP != -1, c.chartTouched);
        if (!c.chartTouched) {
            EXPECT_FALSE(screen->reloadFlag);
            EXPECT_EQ(screen->zst()->m_MinuteData.size(), minutes.size());
        }
        EXPECT_EQ(!screen->tick()->m_tickData.isEmpty(), c.ticksShown);
        EXPECT_EQ(screen->hq()->currInfo->gpname != QStringLiteral("mark"), c.ticksShown);
        // The order book is taken in whatever the rest does.
        EXPECT_FALSE(screen->currInfo->buyP.isEmpty());
        EXPECT_LE(screen->currInfo->buyP.size(), 5);
    }
}

TEST_F(SingleStock, OlderBars)
{
    open(QStringLiteral("600000"), 1);
    screen->setSwitchInfo(2);
    DataFxtComponent* fxt = screen->fxt();
    const auto older = [&](qint32 start) {
        return replyFor(EGetData::getCombDataReqEx(QStringLiteral("600000"), 1, 4, fxt->periodIndex, 1, start,
                                                   fxt->m_PerReadNum, -1, 0, 0, 0));
    };
    // None left: the chart stops asking.
    screen->getMoreFXTData();
    EXPECT_TRUE(fxt->moreFxtFlag);
    fxt->theOffset = 0;
    screen->OnReceiveData(4617, fxt->periodIndex * 100 + 3, older(60000));
    EXPECT_FALSE(fxt->moreFxtFlag);
    EXPECT_TRUE(fxt->isAllData);
    // Bars asked for a stock the user has left are not merged.
    fxt->isAllData = false;
    screen->getMoreFXTData();
    screen->gpcode = QStringLiteral("600001");
    screen->OnReceiveData(4617, fxt->periodIndex * 100 + 3, older(60000));
    EXPECT_FALSE(fxt->isAllData);
}

TEST_F(SingleStock, ScreenshotWithTheIntradayChart)
{
    open(QStringLiteral("600000"), 1);
    screen->show();
    const QImage image = shot(QStringLiteral("single_stock_intraday.png"));
    ASSERT_EQ(image.size(), QSize(1000, 600));
    // The book and the ticks hold the stock's data.
    const QAbstractItemModel* book = namedControl<QTableView>(*screen->hq(), "myTableView")->model();
    EXPECT_FALSE(book->index(4, 1).data().toString().isEmpty());
    EXPECT_FALSE(book->index(5, 2).data().toString().isEmpty());
    EXPECT_EQ(book->index(0, 0).data().toString(), QStringLiteral("卖五"));
    const QAbstractItemModel* ticks = namedControl<QTableView>(*screen->tick(), "myTableView")->model();
    EXPECT_FALSE(ticks->index(0, 0).data().toString().isEmpty());
    // What shows: the yellow title over the panel, yellow volumes in the book and the tick list, and the red
    // rule under the title.
    const auto countIn = [&image](const QRect& area, const QColor& color) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                n += image.pixelColor(x, y) == color;
        return n;
    };
    EXPECT_GT(countIn(QRect(790, 10, 210, 30), QColor(255, 255, 0)), 20);
    EXPECT_GT(countIn(QRect(925, 40, 70, 230), QColor(255, 255, 0)), 20);
    EXPECT_GT(countIn(QRect(925, 420, 70, 160), QColor(255, 255, 0)), 20);
    EXPECT_GT(countIn(QRect(792, 38, 200, 3), QColor(255, 0, 0)), 100);
    EXPECT_GT(countIn(QRect(792, 268, 200, 3), QColor(255, 0, 0)), 100);
    // The chart shows on the left.
    EXPECT_GT(countIn(QRect(0, 0, 790, 600), QColor(190, 0, 0)) + countIn(QRect(0, 0, 790, 600), QColor(255, 0, 0)),
              100);
}

TEST_F(SingleStock, KLineChartWithPeriodAndAdjustmentChanges)
{
    open(QStringLiteral("600000"), 1);
    qsizetype replies = screen->replies.size();
    qsizetype from = server.requests().size();
    screen->showSwitchInfo(2);
    ASSERT_TRUE(waitForReply(4630, 401, replies));
    EXPECT_EQ(sentSince(from), (QList<Sent>{{4651, 10, -1, -1}, {4617, 401, 13, 0}, {4630, 401, -1, -1}}));
    DataFxtComponent* fxt = screen->fxt();
    ASSERT_TRUE(fxt->dataFlag);
    ASSERT_FALSE(fxt->m_AnalyseData.isEmpty());
    EXPECT_EQ(fxt->titleText, screen->currInfo->gpname + QStringLiteral("(日线)"));

    // The weekly period.
    replies = screen->replies.size();
    from = server.requests().size();
    fxt->periodClickAction(5);
    ASSERT_TRUE(waitForReply(4617, 502, replies));
    EXPECT_EQ(sentSince(from), (QList<Sent>{{4617, 502, 4, 0}}));
    EXPECT_EQ(fxt->titleText, screen->currInfo->gpname + QStringLiteral("(周线)"));
    ASSERT_FALSE(fxt->m_AnalyseData.isEmpty());

    // Forward adjustment.
    replies = screen->replies.size();
    from = server.requests().size();
    fxt->fqClickAction(1);
    ASSERT_TRUE(waitForReply(4617, 502, replies));
    EXPECT_EQ(sentSince(from), (QList<Sent>{{4617, 502, 4, 1}}));
    EXPECT_TRUE(fxt->dataFlag);

    // A refresh keeps the newest bar current without a reload.
    replies = screen->replies.size();
    screen->getRefreshData();
    ASSERT_TRUE(waitForReply(4617, 504, replies));
    EXPECT_FALSE(screen->reloadFlag);

    screen->show();
    const QImage image = shot(QStringLiteral("single_stock_kline.png"));
    // The pop-ups show what is in use.
    EXPECT_EQ(namedControl<QComboBox>(*fxt, "zqButton")->currentText(), QStringLiteral("周线"));
    EXPECT_EQ(namedControl<QComboBox>(*fxt, "fqButton")->currentText(), QStringLiteral("前复权"));
    // Candles: red outlines of rising bars or cyan bodies of falling ones in the K-line pane.
    int candles = 0;
    const QRectF pane = fxt->kLineRect;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < int(pane.right()); ++x) {
            const QColor c = image.pixelColor(x, y);
            candles += c == QColor(255, 0, 0) || c == QColor(84, 255, 255);
        }
    EXPECT_GT(candles, 200);
    // The right column still shows the panel's title.
    int title = 0;
    for (int y = 10; y < 40; ++y)
        for (int x = 790; x < 1000; ++x)
            title += image.pixelColor(x, y) == QColor(255, 255, 0);
    EXPECT_GT(title, 20);
}
