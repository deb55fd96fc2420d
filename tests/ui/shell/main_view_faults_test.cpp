// Quote answers the screens cannot read, after the login, against the loopback market: the single-stock screen,
// the quote list and company information each fail the request as a failed answer, the bottom bar tells that the
// quote link is not usable, and the refresh loop's next pass asks again, until the market answers properly.

#include "MainViewFixture.h"

#include "support/NamedControl.h"
#include "support/Patience.h"
#include "ui/charts/DataZstComponent.h"
#include "ui/kit/FocusControls.h"
#include "ui/quotes/DataHqComponent.h"
#include "ui/quotes/EUBottom.h"
#include "ui/quotes/EUF10.h"
#include "ui/quotes/EUZst.h"

#include <QLabel>

namespace {

const QString kNotConnected = QStringLiteral("未连接到行情主站");

} // namespace

class MainViewFaults : public MainViewFixture {
protected:
    void SetUp() override
    {
        MainViewFixture::SetUp();
        // Nothing here may be the watchdog's doing.
        EComm::Timing timing;
        timing.replyLimit = std::chrono::seconds(120);
        quote.setTiming(timing);
    }
    qsizetype asked(quint16 funcId) const
    {
        qsizetype n = 0;
        for (const peers::QuoteRequest& request : server.requests())
            n += request.funcId() == funcId ? 1 : 0;
        return n;
    }
    // The bottom bar as drawn, and whether its tip text shows in it: the same bar drawn without the text differs.
    bool tipDrawn(const QString& name)
    {
        auto* tip = namedControl<QLabel>(*view->euBottom(), "tipField");
        if (!tip || !tip->isVisibleTo(view) || tip->text().isEmpty())
            return false;
        const QImage screen = shot(name);
        const QRect area(tip->mapTo(view, QPoint(0, 0)), tip->size());
        // Drawn at once, with no events in between that could change the tip.
        const QString text = tip->text();
        tip->setText(QString());
        const QImage blank = view->grab().toImage();
        tip->setText(text);
        return screen.copy(area) != blank.copy(area);
    }
};

TEST_F(MainViewFaults, AnUnreadableSingleStockAnswerIsAskedAgainAndTheBottomBarShowsTheLink)
{
    const QString code = firstCode(1);
    server.setFunctionPlan(4617, peers::faultPlan(peers::QuoteFault::Unreadable));
    view->getHQProcess(code, 1, 6001, 1, -1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked(4617) >= 1 && view->reloadFlag; }, support::kPatienceMs));
    ASSERT_TRUE(settled());
    EXPECT_EQ(view->euBottom()->tips(), kNotConnected);
    EXPECT_TRUE(tipDrawn(QStringLiteral("single_stock_unreadable.png")));
    // The screen shows no figures it could not read, and no figures of another stock.
    EXPECT_TRUE(!view->euZst()->currInfo || view->euZst()->currInfo->gpcode == code);

    // The refresh loop's next pass asks again: still unreadable, still told.
    const qsizetype first = asked(4617);
    view->getTheRefreshData();
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked(4617) > first && view->reloadFlag; }, support::kPatienceMs));
    ASSERT_TRUE(settled());
    EXPECT_EQ(view->euBottom()->tips(), kNotConnected);

    // Once the market answers, the stock shows and so does the site in use.
    server.clearFunctionPlan(4617);
    view->getTheRefreshData();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view->euZst()->currInfo && view->euZst()->currInfo->gpcode == code && !view->reloadFlag; },
        support::kPatienceMs));
    ASSERT_TRUE(settled());
    EXPECT_TRUE(view->euBottom()->tips().startsWith(QStringLiteral("行情主站_")));
    EXPECT_EQ(quote.ntimeoutnum(), 0);
}

TEST_F(MainViewFaults, AnUnreadableListPageKeepsTheRowsShownAndIsAskedAgain)
{
    openGrid();
    ASSERT_TRUE(settled());
    const QList<SinHqInfo> rows = view->euGrid()->gridArray;
    server.setFunctionPlan(4652, peers::faultPlan(peers::QuoteFault::Unreadable));
    const qsizetype first = asked(4652);
    view->getTheRefreshData();
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked(4652) > first && view->reloadFlag; }, support::kPatienceMs));
    ASSERT_TRUE(settled());
    EXPECT_EQ(view->euGrid()->gridArray.size(), rows.size());
    EXPECT_EQ(view->euGrid()->gridArray.first().gpcode, rows.first().gpcode);
    EXPECT_EQ(view->euBottom()->tips(), kNotConnected);
    EXPECT_TRUE(tipDrawn(QStringLiteral("grid_unreadable.png")));

    server.clearFunctionPlan(4652);
    const qsizetype second = asked(4652);
    view->getTheRefreshData();
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked(4652) > second && !view->reloadFlag; }, support::kPatienceMs));
    ASSERT_TRUE(settled());
    EXPECT_TRUE(view->euBottom()->tips().startsWith(QStringLiteral("行情主站_")));
}

TEST_F(MainViewFaults, UnreadableCompanyInformationIsToldInItsTextArea)
{
    const QString code = firstCode(1);
    server.setFunctionPlan(4211, peers::faultPlan(peers::QuoteFault::Unreadable));
    view->getHQProcess(code, 1, 6006, -1, -1);
    auto* text = namedControl<CustonTextView>(*view->euF10(), "textView");
    ASSERT_TRUE(text);
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->toPlainText() == QStringLiteral("网络异常,没有收到应答"); },
                                support::kPatienceMs));
    EXPECT_TRUE(view->reloadFlag);
    EXPECT_EQ(view->euBottom()->tips(), kNotConnected);
}

TEST_F(MainViewFaults, AFailedIntradayAnswerLeavesTheChartAndTheBookAsTheyWereDrawn)
{
    const QString code = firstCode(1);
    view->getHQProcess(code, 1, 6001, 1, -1);
    EUZst* zst = view->euZst();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return zst->zst()->dataFlag && !zst->zst()->m_MinuteData.isEmpty() && zst->currInfo &&
                   zst->currInfo->gpcode == code && zst->currInfo->buyP.size() == 5;
        },
        support::kPatienceMs));
    ASSERT_TRUE(settled());
    QCoreApplication::processEvents();
    const QImage chart = zst->zst()->grab().toImage();
    const QImage panel = zst->hq()->grab().toImage();
    const qsizetype minutes = zst->zst()->m_MinuteData.size();

    // The combined answer stops inflating: the pass after it reloads the stock in full, and that fails as well.
    server.setFunctionPlan(4617, peers::faultPlan(peers::QuoteFault::Uninflatable));
    for (int pass = 0; pass < 3; ++pass) {
        const qsizetype before = asked(4617);
        view->getTheRefreshData();
        ASSERT_TRUE(QTest::qWaitFor([&] { return asked(4617) > before; }, support::kPatienceMs)) << pass;
        ASSERT_TRUE(settled());
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(view->euBottom()->tips(), kNotConnected) << "the failure is told";
    EXPECT_EQ(zst->zst()->m_MinuteData.size(), minutes);
    ASSERT_TRUE(zst->currInfo);
    EXPECT_EQ(zst->currInfo->buyP.size(), 5);
    EXPECT_TRUE(zst->zst()->grab().toImage() == chart) << "the chart and its volume as drawn before";
    EXPECT_TRUE(zst->hq()->grab().toImage() == panel) << "the quote panel and its book as drawn before";
}

TEST_F(MainViewFaults, AFailedBaseDataAnswerKeepsTheCodeTablesAndTheDate)
{
    const qsizetype shenzhen = hub.szStockArray.size();
    const qsizetype shanghai = hub.shStockArray.size();
    ASSERT_GT(shenzhen, 0);
    ASSERT_GT(shanghai, 0);
    const QString firstShenzhen = hub.szStockArray.first().gpcode;
    // The day the tables were loaded for is behind the host's: a pass asks for the base data.
    hub.sysYMD = 20260612;
    const auto askBaseData = [&] {
        const qsizetype before = asked(4200);
        // A pass after a failed answer reloads the screens first; the one after it looks at the day.
        for (int pass = 0; pass < 3; ++pass) {
            view->getTheRefreshData();
            if (!settled())
                return false;
            if (asked(4200) > before)
                return true;
        }
        return false;
    };
    for (const peers::QuoteFault fault : {peers::QuoteFault::Uninflatable, peers::QuoteFault::Unreadable}) {
        SCOPED_TRACE(int(fault));
        server.setFunctionPlan(4200, peers::faultPlan(fault));
        ASSERT_TRUE(askBaseData());
        ASSERT_TRUE(settled());
        EXPECT_EQ(hub.szStockArray.size(), shenzhen);
        EXPECT_EQ(hub.shStockArray.size(), shanghai);
        EXPECT_EQ(hub.sysYMD, 20260612);
        EXPECT_FALSE(hub.initStockChainFlag);
        EXPECT_EQ(hub.szStockArray.first().gpcode, firstShenzhen) << "searches still find the codes";
    }

    // The next pass asks again; once the market answers, the host's day comes in with its tables.
    server.clearFunctionPlan(4200);
    ASSERT_TRUE(askBaseData());
    ASSERT_TRUE(QTest::qWaitFor([&] { return hub.sysYMD == 20260615 && !hub.initStockChainFlag; },
                                support::kPatienceMs));
    ASSERT_TRUE(settled());
    EXPECT_EQ(hub.szStockArray.size(), market.codeList(0).size());
    EXPECT_EQ(hub.shStockArray.size(), market.codeList(1).size());
}
