// The tour's own steps over the application in this process, against the loopback market: a step that opens a row
// of the quote grid finds the grid emptied under it (the refresh after a quote answer's time-out) and waits for the
// rows, or says it found none, instead of reading a row of an empty list.

#include "MainWindowFixture.h"

#include "app/tour/TourSteps.h"
#include "peers/QuoteServer.h"

#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>

namespace {

class TourSteps : public LoopbackSitesFixture {
protected:
    // The quote login done, the main window's grid holding its rows.
    void SetUp() override
    {
        LoopbackSitesFixture::SetUp();
        if (HasFatalFailure())
            return;
        launch();
        delegate->loginView()->initHQPara();
        ASSERT_TRUE(QTest::qWaitFor([&] { return mainView() && !mainView()->euGrid()->gridArray.isEmpty(); }, 60000))
            << delegate->loginView()->tipText().toStdString();
        tour.delegate = delegate.get();
    }
    tour::Step step(const QString& name)
    {
        std::vector<tour::Step> all = tour.steps();
        const auto found = std::find_if(all.begin(), all.end(), [&](const tour::Step& s) { return s.name == name; });
        EXPECT_NE(found, all.end()) << name.toStdString();
        return found != all.end() ? *found : tour::Step(name, {}, [](QString&) { return false; }, {});
    }
    // The grid emptied and asked again, as the main view's refresh after a time-out leaves it.
    void emptyTheGrid()
    {
        EUGrid* grid = mainView()->euGrid();
        grid->gridArray.clear();
        grid->getTheData(-1, -1);
        ASSERT_TRUE(grid->gridArray.isEmpty());
    }

    QString out;
    QTextStream stream{&out};
    tour::Tour tour{stream};
};

TEST_F(TourSteps, TheSingleStockStepWaitsForTheGridsRows)
{
    ASSERT_NO_FATAL_FAILURE(emptyTheGrid());
    const QString failed = tour::Runner(folder.filePath(QStringLiteral("pictures")), stream).run({step(QStringLiteral("single stock"))});
    EXPECT_TRUE(failed.isEmpty()) << out.toStdString();
    EXPECT_TRUE(out.contains(QRegularExpression(QStringLiteral("^ok   1 single stock: \\d{6} .*five levels")))) << out.toStdString();
}

TEST_F(TourSteps, TheSingleStockStepFailsWhenTheRowsNeverCome)
{
    // The lists are no longer answered.
    peers::ReplyPlan silent;
    silent.silent = true;
    quoteServer.setFunctionPlan(4652, silent);
    ASSERT_NO_FATAL_FAILURE(emptyTheGrid());
    tour::Step singleStock = step(QStringLiteral("single stock"));
    singleStock.limitMs = 3000;
    const QString failed = tour::Runner(folder.filePath(QStringLiteral("pictures")), stream).run({singleStock});
    EXPECT_EQ(failed, QStringLiteral("single stock")) << out.toStdString();
    EXPECT_TRUE(out.startsWith(QStringLiteral("FAIL 1 single stock: the grid holds no rows to open a stock from")))
        << out.toStdString();
}

} // namespace
