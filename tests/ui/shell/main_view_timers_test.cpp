// The main view's clocks: the refresh loop by host time, the code-table load and its endings, the host's
// initialisation countdown and the auto-lock check.

#include "MainViewFixture.h"

#include "ui/quotes/EUBottom.h"
#include "support/Patience.h"

#include <QtEndian>

namespace {

// Puts the value in little-endian order on a machine of either byte order. Only 16 bits are kept,
// so counts and markets have to stay within 0 to 65535.
void appendU16(QByteArray& out, int value)
{
    const quint16 v = qToLittleEndian(quint16(value));
    out.append(reinterpret_cast<const char*>(&v), 2);
}

// A page of made-up codes as the market's 4210 answer lays them out.
QByteArray codePage(qint16 setcode, int first, int count)
{
    // The body is a two-byte count followed by count entries of 30 bytes each: market (2), code
    // digits (6), zero bytes (18) and four letters. A page of 500 is therefore 15002 bytes, and a
    // count of 0 leaves just the two count bytes.
    QByteArray body;
    appendU16(body, count);
    for (int i = 0; i < count; ++i) {
        appendU16(body, setcode);
        // The page's offset goes into the code, so no code repeats from page to page: market 0 at
        // offset 500 starts with 000501, the other market at offset 0 with 600000.
        body.append(QByteArray::number(setcode == 0 ? 1 + first + i : 600000 + first + i).rightJustified(6, '0'));
        body.append(QByteArray(2 + 8 + 8, '\0'));
        body.append("ABCD", 4);
    }
    return body;
}

// A body too short to hold two bytes at this offset reads as 0, so the handlers below never read
// past the end of a request.
quint16 u16At(const QByteArray& body, qsizetype at)
{
    return at + 2 <= body.size() ? qFromLittleEndian<quint16>(body.constData() + at) : 0;
}

} // namespace

class MainViewTimers : public MainViewFixture {
protected:
    // The base data announces these counts; code pages are answered in full, or empty.
    void announce(int shenzhen, int shanghai, bool emptyPages = false)
    {
        server.setHandler(4200, [this, shenzhen, shanghai](const peers::QuoteRequest&) {
            // A fresh copy of the fixture's base data is patched for every answer. The two counts
            // are neighbours, at body offsets 63 and 65.
            QByteArray body = market.hostBaseData();
            qToLittleEndian(quint16(shenzhen), body.data() + 79 - 16);
            qToLittleEndian(quint16(shanghai), body.data() + 81 - 16);
            return body;
        });
        server.setHandler(4210, [shenzhen, shanghai, emptyPages](const peers::QuoteRequest& r) {
            const qint16 setcode = qint16(u16At(r.body, 2));
            const int first = u16At(r.body, 4);
            const int announced = setcode == 0 ? shenzhen : shanghai;
            // The answer is cut to what is left of the announced count: with 1201 announced, 500
            // asked for at offset 1000 gives 201. An offset past the end would make the difference
            // negative, which the outer max turns into an empty page.
            const int count = emptyPages ? 0 : std::max(0, std::min(int(u16At(r.body, 6)), announced - first));
            return codePage(setcode, first, count);
        });
    }
    // (market, offset) of every code page asked for.
    QList<std::pair<int, int>> pagesAsked() const
    {
        // Keeps the order in which the server recorded the requests, so a comparison with a list
        // checks the sequence of pages as well as their number.
        QList<std::pair<int, int>> pages;
        for (const peers::QuoteRequest& r : server.requests())
            if (r.funcId() == 4210)
                pages.append({u16At(r.body, 2), u16At(r.body, 4)});
        return pages;
    }
};

TEST_F(MainViewTimers, NewTradingDateLoadsTheCodeTableInPages)
{
    announce(1201, 3);
    hub.sysYMD = 20260614; // yesterday's base data
    // Emptied first, so that the size checked at the end counts just the codes this load brought.
    hub.szStockArray.clear();
    view->getTheRefreshData();
    EXPECT_FALSE(view->refreshArmed()); // paused until the answer
    // The flag is still down until the base data has been answered. Waiting for it to rise before
    // waiting for it to fall keeps the second wait from succeeding before the load has begun.
    ASSERT_TRUE(QTest::qWaitFor([&] { return hub.initStockChainFlag; }, support::kPatienceMs));
    EXPECT_EQ(view->euBottom()->tips(), QStringLiteral("正在更新股票信息......"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hub.initStockChainFlag; }, support::kPatienceMs));
    // 1201 codes need three pages, the last of them holding 201, and only then does the load move
    // to the other market, whose 3 codes fit in one page.
    EXPECT_EQ(pagesAsked(), (QList<std::pair<int, int>>{{0, 0}, {0, 500}, {0, 1000}, {1, 0}}));
    EXPECT_EQ(hub.sysYMD, 20260615);
    EXPECT_EQ(hub.szStockRec, 1201);
    EXPECT_EQ(hub.shStockRec, 3);
    EXPECT_EQ(hub.szStockArray.size(), 1201);
    EXPECT_EQ(hub.gpdmlInfo.shGPArray.size(), 3);
    EXPECT_TRUE(view->refreshArmed()); // the loop runs again
}

TEST_F(MainViewTimers, BaseDataWithoutCodesEndsTheLoadAtOnce)
{
    announce(0, 0);
    hub.sysYMD = 0;
    view->getTheRefreshData();
    // With no codes announced there is no load whose flag could be waited for, so the new date is
    // the sign that the answer has been handled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return hub.sysYMD == 20260615; }, support::kPatienceMs));
    EXPECT_FALSE(hub.initStockChainFlag);
    EXPECT_TRUE(pagesAsked().isEmpty());
}

TEST_F(MainViewTimers, LoadEndsOnATimedOutPageOrOnPagesWithoutCodes)
{
    // A time-out record (the request index as its first argument) ends the load; no page follows.
    hub.initStockChainFlag = true;
    hub.szStockNum = 1201;
    hub.szStockRec = 500;
    // The load stands at 500 of 1201 codes, so one that went on would have to queue another page;
    // an unchanged count shows that it stopped.
    const qsizetype before = queued();
    HqResultData timedOut;
    view->OnReceiveData(1, 0, timedOut);
    EXPECT_FALSE(hub.initStockChainFlag);
    EXPECT_EQ(queued(), before);
    EXPECT_TRUE(view->refreshArmed());

    // Pages that bring no codes are asked for again a few times, then the load ends.
    announce(1201, 3, true);
    hub.sysYMD = 0;
    view->getTheRefreshData();
    ASSERT_TRUE(QTest::qWaitFor([&] { return hub.initStockChainFlag; }, support::kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hub.initStockChainFlag; }, support::kPatienceMs));
    // One first request and kEmptyPageRetries repeats, all for market 0 at offset 0: an empty page
    // neither moves the offset forward nor lets the load go on to the other market.
    const QList<std::pair<int, int>> sameOffset(1 + EUMainView::kEmptyPageRetries, {0, 0});
    EXPECT_EQ(pagesAsked(), sameOffset);
    EXPECT_NE(view->euBottom()->tips(), QStringLiteral("正在更新股票信息......"));
    // Quote screens can be opened again.
    view->getHQProcess(QString(), 1, 6004, -1, -1);
    EXPECT_EQ(view->currFunc, 6004);
}

TEST_F(MainViewTimers, RefreshByHostTime)
{
    openGrid();
    // One moment of the day and what a single refresh must send then.
    struct Case {
        const char* name;
        QDateTime local;
        qint64 offset; // host clock minus local clock, seconds
        qint16 yesterday;
        qsizetype requests; // index quotes and the grid's page; 1 for the base data
        bool baseData;
    };
    const QDate day(2026, 6, 15);
    // Both limits count in whole minutes of the host's clock, 08:30 and 15:05 included. At 30 s
    // ahead, 15:04:45 becomes 15:05:15 and still refreshes, while 15:05:45 becomes 15:06:15 and
    // does not. An hour behind, 00:10 on the 16th is 23:10 on the 15th for the host, so no new
    // trading day begins.
    const Case cases[] = {
        {"08:29", QDateTime(day, QTime(8, 29)), 0, 0, 0, false},
        {"08:30", QDateTime(day, QTime(8, 30)), 0, 0, 2, false},
        {"15:05", QDateTime(day, QTime(15, 5)), 0, 0, 2, false},
        {"15:06", QDateTime(day, QTime(15, 6)), 0, 0, 0, false},
        {"host 30 s ahead at 15:04:45", QDateTime(day, QTime(15, 4, 45)), 30, 0, 2, false},
        {"host 30 s ahead at 15:05:45", QDateTime(day, QTime(15, 5, 45)), 30, 0, 0, false},
        {"previous-day data", QDateTime(day, QTime(10, 0)), 0, 1, 0, false},
        {"host an hour behind, past local midnight", QDateTime(day.addDays(1), QTime(0, 10)), -3600, 0, 0, false},
        {"host an hour behind at 09:30 local", QDateTime(day, QTime(9, 30)), -3600, 0, 2, false},
        {"host an hour behind at 09:29 local", QDateTime(day, QTime(9, 29)), -3600, 0, 0, false},
        {"a new trading day", QDateTime(day.addDays(1), QTime(9, 0)), 0, 0, 1, true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(settled()) << c.name;
        // Set again for every row, so that each is judged against the same trading date whatever
        // the answers before it left in the hub.
        hub.sysYMD = 20260615;
        localNow = c.local;
        hub.serverClockOffset = c.offset;
        hub.b_yesterday = c.yesterday;
        // The index that this row's first request will have in the server's list, used once the
        // answers are in.
        const qsizetype before = server.requests().size();
        view->getTheRefreshData();
        EXPECT_EQ(queued(), c.requests) << c.name;
        // A request for base data pauses the loop until its answer, so the timer is not expected
        // to be armed at this point.
        if (!c.baseData) {
            EXPECT_TRUE(view->refreshArmed()) << c.name;
        }
        ASSERT_TRUE(settled()) << c.name;
        if (c.baseData) {
            EXPECT_EQ(server.requests().at(before).funcId(), 4200) << c.name;
        }
    }
}

TEST_F(MainViewTimers, ALostNetworkIsToldAlsoWithAutomaticRefreshOff)
{
    openGrid();
    ASSERT_TRUE(settled());
    hub.clientinfos->hqParams->bautorefreshhq = false;
    hub.netStat = 0;
    // A marker text: any other text afterwards proves that the refresh wrote the tip, without
    // tying the test to its wording.
    view->euBottom()->setTips(QStringLiteral("旧提示"));
    view->getTheRefreshData();
    EXPECT_NE(view->euBottom()->tips(), QStringLiteral("旧提示")) << "the link state is shown";
    EXPECT_EQ(queued(), 0);
    EXPECT_TRUE(view->refreshArmed());
}

TEST_F(MainViewTimers, InitialisationCountdownAsksForTheBaseData)
{
    ASSERT_TRUE(settled());
    view->showInitConnTips();
    EXPECT_TRUE(hub.initStockChainFlag);
    EXPECT_EQ(view->euBottom()->theRepeatCount, 300);
    ASSERT_NE(view->initRefreshTimer, nullptr);
    // The countdown is stepped by direct calls instead of waiting for the timer. 299 steps bring
    // it from 300 to 1 with nothing sent; the next one drops the timer and queues the single
    // request.
    for (int i = 0; i < 299; ++i)
        view->checkTheInitRefresh();
    EXPECT_EQ(view->euBottom()->theRepeatCount, 1);
    EXPECT_EQ(queued(), 0);
    view->checkTheInitRefresh();
    EXPECT_EQ(view->initRefreshTimer, nullptr);
    EXPECT_EQ(view->euBottom()->tips(), QStringLiteral("正在尝试重新连接....."));
    EXPECT_EQ(queued(), 1);
    EXPECT_TRUE(view->reloadFlag);
    // While the host initialises, a failed answer reports the failed reconnection.
    quote.setInitFlag(true);
    view->OnReceiveData(1, 0, HqResultData{});
    EXPECT_FALSE(quote.initFlag());
    EXPECT_FALSE(hub.initStockChainFlag);
}

TEST_F(MainViewTimers, AutoLockAfterTheLockSpanWhateverTheTradeRequests)
{
    tradeLogin();
    hub.m_nlastopertime = localNow.toSecsSinceEpoch();
    struct Step {
        int seconds;
        bool heartbeat; // a trade request goes out first
        bool locked;
        int lockScreens;
    };
    // The first two rows stay one second short of the lock, with and without a trade request. At
    // 60 the screen locks although a request has just gone out, so such requests do not count as
    // the user's activity. At 90 it is already locked and no second lock screen is shown.
    const Step steps[] = {{59, false, false, 0}, {59, true, false, 0}, {60, true, true, 1}, {90, false, true, 1}};
    const QDateTime start = localNow;
    for (const Step& s : steps) {
        // Seconds are counted from the start, not from the step before, because the time of the
        // last operation stays fixed throughout.
        localNow = start.addSecs(s.seconds);
        if (s.heartbeat)
            hub.startSendCHB();
        view->OnAutoLockScreen();
        EXPECT_EQ(hub.clientinfos->m_blocking, s.locked) << s.seconds;
        EXPECT_EQ(panelLog.count(QStringLiteral("showlockscreen")), s.lockScreens) << s.seconds;
        EXPECT_TRUE(view->autoLockRunning());
    }
    hub.stopSendCHB();
}
