// The trade panel offscreen: which strip controls fit at which width (ordinary and credit), what the strip's
// buttons ask, how a routed request lights a button and sets the title, the delayed refresh, the logout question,
// and the two overlays coming and going.

#include "TradeFrameFixture.h"
#include "support/NamedControl.h"
#include "support/Patience.h"

#include "ui/trade/DBPHZLockScreen.h"
#include "ui/trade/ETradeBodyView.h"
#include "ui/trade/ETradeFuncListView.h"
#include "ui/trade/ETradeMainView.h"
#include "ui/trade/LockScreen.h"

#include <QLabel>
#include <QPushButton>

#include <memory>

namespace {

// Drives one trade panel at a time, built with no real main view behind it: calls on the delegate
// and routed requests land in the recorders the fixture supplies, and the tests compare those
// lists exactly. The account mode and the width are fixed when a panel is built, so a test that
// needs another combination builds a new panel. Each test then clicks or calls the panel and reads
// back the controls, the recorded calls and the shared hub state. A list must be cleared before a
// step whose calls are to be judged alone.
class TradeFrameTest : public TradeFrameFixture {
protected:
    // The credit flag goes into the hub before the constructor runs, so the panel is laid out for
    // that mode from the start. Each call replaces the previous panel, so a reference returned
    // earlier dangles after the next call.
    ETradeMainView& build(bool credit, int width)
    {
        hub.clientinfos->m_bxyjyflag = credit;
        frame = std::make_unique<ETradeMainView>(QRect(0, 0, width, 285), &hub);
        frame->attachMainView(&delegate, &process, nullptr);
        frame->show();
        return *frame;
    }
    // isHidden reads the control's own hidden state, which does not depend on whether its parents
    // are on screen. A control squeezed to zero width counts as not shown, even if nobody hid it.
    static bool shown(const QWidget* w) { return !w->isHidden() && w->width() > 0; }
    // Owns the panel that build returns by reference; it lives until the next build or the end of
    // the test.
    std::unique_ptr<ETradeMainView> frame;
};

TEST_F(TradeFrameTest, StripControlsFitByWidth)
{
    struct Case {
        bool credit;
        int width;
        bool title, close, hide, lock, fund, holder;
    };
    // The rows sit on both sides of most thresholds, so an off-by-one in the layout fails. In
    // ordinary mode the controls appear from widths 574, 618, 662, 786, 906 and 909. Credit mode
    // needs 250 more for each (574 becomes 824, 906 becomes 1156), except the title, which needs
    // 500 more (909 becomes 1409).
    const Case cases[] = {
        {false, 573, false, false, false, false, false, false},
        {false, 574, false, true, false, false, false, false},
        {false, 617, false, true, false, false, false, false},
        {false, 618, false, true, true, false, false, false},
        {false, 661, false, true, true, false, false, false},
        {false, 662, false, true, true, true, false, false},
        {false, 785, false, true, true, true, false, false},
        {false, 786, false, true, true, true, true, false},
        {false, 905, false, true, true, true, true, false},
        {false, 906, false, true, true, true, true, true},
        {false, 908, false, true, true, true, true, true},
        {false, 909, true, true, true, true, true, true},
        {true, 823, false, false, false, false, false, false},
        {true, 824, false, true, false, false, false, false},
        {true, 868, false, true, true, false, false, false},
        {true, 911, false, true, true, false, false, false},
        {true, 912, false, true, true, true, false, false},
        {true, 1036, false, true, true, true, true, false},
        {true, 1155, false, true, true, true, true, false},
        {true, 1156, false, true, true, true, true, true},
        {true, 1408, false, true, true, true, true, true},
        {true, 1409, true, true, true, true, true, true},
    };
    for (const Case& c : cases) {
        ETradeMainView& f = build(c.credit, c.width);
        // Names the mode and width in each failure message, since the same expectations run for
        // every row.
        const QString what = QStringLiteral("%1 %2").arg(c.credit ? "credit" : "stock").arg(c.width);
        EXPECT_EQ(shown(namedControl<QLabel>(f, "titleText")), c.title) << qPrintable(what);
        EXPECT_EQ(shown(namedControl<QPushButton>(f, "closeButton")), c.close) << qPrintable(what);
        EXPECT_EQ(shown(namedControl<QPushButton>(f, "minButton")), c.hide) << qPrintable(what);
        EXPECT_EQ(shown(namedControl<QPushButton>(f, "lockButton")), c.lock) << qPrintable(what);
        EXPECT_EQ(shown(namedControl<QLabel>(f, "zjzhText")), c.fund) << qPrintable(what);
        EXPECT_EQ(shown(namedControl<QLabel>(f, "gdxmText")), c.holder) << qPrintable(what);
        if (c.close) {
            // The close button hangs on the right edge: at width 574 it starts at 520 and ends at
            // 560, leaving 14 free. The position is checked only where the button is expected to
            // show.
            EXPECT_EQ(namedControl<QPushButton>(f, "closeButton")->geometry(), QRect(c.width - 54, 10, 40, 20))
                << qPrintable(what);
        }
    }
    // The left group: buy and sell widen, the margin buttons join and the rest move right in credit mode.
    for (bool credit : {false, true}) {
        // 1200 is wide enough for the whole left group in both modes.
        ETradeMainView& f = build(credit, 1200);
        EXPECT_EQ(f.button(ETradeMainView::kBuy)->geometry(), QRect(205, 10, credit ? 80 : 40, 20));
        EXPECT_EQ(f.button(ETradeMainView::kSell)->geometry().x(), credit ? 289 : 249);
        // The shift is 250, the same amount by which the credit thresholds move: 293 becomes 543.
        // It makes room for two buttons that are 40 wider and for the two margin buttons.
        EXPECT_EQ(f.button(ETradeMainView::kCancel)->geometry().x(), credit ? 543 : 293);
        EXPECT_EQ(f.button(ETradeMainView::kTransfer)->geometry().x(), credit ? 719 : 469);
        EXPECT_EQ(shown(f.button(ETradeMainView::kMarginBuy)), credit);
        EXPECT_EQ(shown(f.button(ETradeMainView::kMarginSell)), credit);
        if (credit) {
            EXPECT_EQ(f.button(ETradeMainView::kMarginBuy)->geometry(), QRect(373, 10, 80, 20));
            EXPECT_EQ(f.button(ETradeMainView::kMarginSell)->geometry(), QRect(457, 10, 80, 20));
        }
        // The tree beside the body, which leaves the strip free.
        EXPECT_EQ(f.funcList()->geometry(), QRect(0, 0, 200, 285));
        // The body fills what is left of the 1200 by 285 panel: 203 + 997 = 1200 across and 42 +
        // 243 = 285 down.
        EXPECT_EQ(f.bodyView()->geometry(), QRect(203, 42, 997, 243));
        // Plain labels until the first routed request brings the collateral labels.
        EXPECT_EQ(f.button(ETradeMainView::kBuy)->text(), QStringLiteral("买入"));
        // Resetting the buttons is what swaps in the collateral labels, and only in credit mode;
        // in ordinary mode the same call must leave the plain ones.
        f.resetAllButton();
        EXPECT_EQ(f.button(ETradeMainView::kBuy)->text(), credit ? QStringLiteral("担保品买入") : QStringLiteral("买入"));
        EXPECT_EQ(f.button(ETradeMainView::kSell)->text(), credit ? QStringLiteral("担保品卖出") : QStringLiteral("卖出"));
    }
}

TEST_F(TradeFrameTest, StripButtonsAskTheMainView)
{
    struct Case {
        qint32 tag;
        const char* request;
        // 44 is a marker that no button sets, so a row expecting 44 proves that the button left
        // the hub's trade type alone.
        qint32 tradeType; // afterwards; 44 before
    };
    const Case cases[] = {
        {ETradeMainView::kBuy, "trade 6101 0 -1", 44},
        {ETradeMainView::kSell, "trade 6101 1 -1", 44},
        {ETradeMainView::kMarginBuy, "trade 6101 2 -1", 2},
        {ETradeMainView::kMarginSell, "trade 6101 3 -1", 3},
        {ETradeMainView::kCancel, "trade 6104 7 -1", 44},
        {ETradeMainView::kDeal, "trade 6102 211 -1", 44},
        {ETradeMainView::kPosition, "trade 6102 6 -1", 0},
        {ETradeMainView::kTransfer, "trade 6103 14 -1", 44},
    };
    // Credit mode, because the margin buttons are hidden otherwise. One panel serves all rows, so
    // each row starts from the state the row before it left.
    ETradeMainView& f = build(true, 1200);
    for (const Case& c : cases) {
        process.calls.clear();
        hub.tradeType = 44;
        // Filled before each click so that the check below can tell a cleared value from one that
        // was empty all along.
        hub.saveDate.xwdm = QStringLiteral("99");
        QTest::mouseClick(f.button(c.tag), Qt::LeftButton);
        EXPECT_EQ(process.calls, QStringList{QString::fromUtf8(c.request)}) << c.tag;
        EXPECT_EQ(hub.tradeType, c.tradeType) << c.tag;
        EXPECT_TRUE(hub.saveDate.xwdm.isEmpty()) << c.tag;
        EXPECT_EQ(f.currIndex, c.tag);
        // The strip behaves as an exclusive group: lighting one button must put out the others
        // listed here.
        for (qint32 other : {1, 2, 3, 4, 5, 7, 8, 9})
            EXPECT_EQ(f.button(other)->isChecked(), other == c.tag) << c.tag << " " << other;
        // The same button again only lights it again ...
        process.calls.clear();
        // The panel's index already equals this button's tag, so the click sends no request; the
        // button must still stay lit rather than toggle off.
        QTest::mouseClick(f.button(c.tag), Qt::LeftButton);
        EXPECT_TRUE(process.calls.isEmpty()) << c.tag;
        EXPECT_TRUE(f.button(c.tag)->isChecked()) << c.tag;
        // ... until a routed request has set the panel's index to its function.
        f.dealTitleAndButton(6102, 2);
        // The index now holds 6102, which is no button's tag, so the click counts as a new choice
        // and sends the full request again.
        QTest::mouseClick(f.button(c.tag), Qt::LeftButton);
        EXPECT_EQ(process.calls, QStringList{QString::fromUtf8(c.request)}) << c.tag;
    }
}

TEST_F(TradeFrameTest, RoutedRequestsLightAButtonAndSetTheTitle)
{
    struct Case {
        bool credit;
        qint32 typeID, paraOne;
        qint32 lit; // 0: none
        QColor color;
        const char* title;
    };
    // Rows differ in the function, its first parameter and the mode. The mode changes only
    // wording: 6101 with 0 reads 买入 in ordinary mode and 担保品买入 in credit mode. Rows with 0 as the
    // lit tag expect a title but no highlighted button, and their colour is not compared.
    const Case cases[] = {
        {false, 6101, 0, ETradeMainView::kBuy, Qt::red, "买入"},
        {true, 6101, 0, ETradeMainView::kBuy, Qt::red, "担保品买入"},
        {true, 6101, 1, ETradeMainView::kSell, Qt::green, "担保品卖出"},
        {true, 6101, 3, ETradeMainView::kMarginSell, Qt::green, "融券卖出"},
        {false, 6101, 22, 0, {}, "现金还款"},
        {false, 6102, 6, ETradeMainView::kPosition, Qt::blue, "资金股份"},
        {false, 6102, 211, ETradeMainView::kDeal, Qt::blue, "当日成交"},
        {false, 6102, 142, 0, {}, "交割单"},
        {false, 6103, 14, ETradeMainView::kTransfer, Qt::blue, "银证转账"},
        {false, 6103, 16, 0, {}, "银行余额"},
        {false, 6103, 50, 0, {}, "银行余额"},
        {false, 6104, 138, ETradeMainView::kCancel, Qt::blue, "盘后委托撤单"}, // the cancel button, its own title
        {false, 6104, 12, 0, {}, "当日委托"},
        {false, 6107, 1, 0, {}, "修改密码"},
        {false, 6107, -3, 0, {}, "修改密码"},
        // not listed: everything plain, the title as it was
        {false, 6102, 999, 0, {}, "旧标题"},
        {false, 6103, 1, 0, {}, "旧标题"},
    };
    for (const Case& c : cases) {
        // 1500 is above the 1409 that the title needs in credit mode, so it has room in either
        // mode.
        ETradeMainView& f = build(c.credit, 1500);
        // A title that no request produces, so the unlisted rows can show that it was left
        // untouched.
        namedControl<QLabel>(f, "titleText")->setText(QStringLiteral("旧标题"));
        // One button is lit beforehand, so a request that lights none must visibly put it out.
        f.button(ETradeMainView::kDeal)->setChecked(true);
        f.dealTitleAndButton(c.typeID, c.paraOne);
        const QString what = QStringLiteral("%1 %2").arg(c.typeID).arg(c.paraOne);
        EXPECT_EQ(namedControl<QLabel>(f, "titleText")->text(), QString::fromUtf8(c.title)) << qPrintable(what);
        EXPECT_EQ(f.currIndex, c.typeID) << qPrintable(what);
        for (qint32 tag : {1, 2, 3, 4, 5, 7, 8, 9}) {
            EXPECT_EQ(f.button(tag)->isChecked(), tag == c.lit) << qPrintable(what) << " " << tag;
            // Tags 8 and 9 have their plain colour checked only in credit mode; in ordinary mode
            // just their unlit state is checked.
            if (tag != c.lit && (c.credit || (tag != 8 && tag != 9))) {
                EXPECT_EQ(f.titleColor(tag), QColor(Qt::black)) << qPrintable(what) << " " << tag;
            }
        }
        if (c.lit) {
            EXPECT_EQ(f.titleColor(c.lit), c.color) << qPrintable(what);
        }
    }
    // A refresh changes neither title nor highlight.
    ETradeMainView& f = build(false, 1500);
    f.dealTitleAndButton(6102, 6);
    f.dealTitleAndButton(6105, -1);
    EXPECT_EQ(namedControl<QLabel>(f, "titleText")->text(), QStringLiteral("资金股份"));
    EXPECT_TRUE(f.button(ETradeMainView::kPosition)->isChecked());
    // Unlike the other requests, 6105 does not become the panel's index, so the panel still counts
    // as showing 6102.
    EXPECT_EQ(f.currIndex, 6102);
}

TEST_F(TradeFrameTest, RefreshAsksAMomentAfterEachClick)
{
    ETradeMainView& f = build(false, 1000);
    // Set before the clicks. It is short enough to keep the test quick, yet leaves time to see
    // that nothing was asked at once.
    f.refreshDelayMs = 200;
    QTest::mouseClick(f.button(ETradeMainView::kRefresh), Qt::LeftButton);
    QTest::mouseClick(f.button(ETradeMainView::kRefresh), Qt::LeftButton);
    EXPECT_TRUE(process.calls.isEmpty()) << "not at once";
    // Refresh is an action and not a place in the panel, so it does not stay lit like the other
    // strip buttons.
    EXPECT_FALSE(f.button(ETradeMainView::kRefresh)->isChecked());
    // Waiting runs the event loop, which the delayed requests need. Two are expected because the
    // second click must not replace or swallow the first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return process.calls.size() == 2; }, support::kPatienceMs));
    EXPECT_EQ(process.calls, QStringList(2, QStringLiteral("trade 6105 -1 -1")));
}

TEST_F(TradeFrameTest, LogoutLockAndHideGoToTheMainView)
{
    // At 1000 in ordinary mode the close, lock and hide buttons all have room, so they can be
    // clicked.
    ETradeMainView& f = build(false, 1000);
    // Answers the logout question in place of a user: 0 declines and 1 confirms.
    choiceAnswer = 0;
    QTest::mouseClick(namedControl<QPushButton>(f, "closeButton"), Qt::LeftButton);
    EXPECT_EQ(alerts, QStringList{QStringLiteral("你确定要退出交易系统吗？")});
    EXPECT_TRUE(delegate.calls.isEmpty()) << "取消 keeps the session";
    choiceAnswer = 1;
    QTest::mouseClick(namedControl<QPushButton>(f, "closeButton"), Qt::LeftButton);
    QTest::mouseClick(namedControl<QPushButton>(f, "lockButton"), Qt::LeftButton);
    QTest::mouseClick(namedControl<QPushButton>(f, "minButton"), Qt::LeftButton);
    // The exact list also proves that the confirmed logout was passed on once, and that lock and
    // hide went straight through.
    EXPECT_EQ(delegate.calls, (QStringList{QStringLiteral("close"), QStringLiteral("lock"), QStringLiteral("min")}));
    // The size step no control offers flips between the two titles.
    delegate.calls.clear();
    f.changeSizeButtonClick();
    f.changeSizeButtonClick();
    EXPECT_EQ(delegate.calls, (QStringList{QStringLiteral("size 1"), QStringLiteral("size 0")}));
    EXPECT_EQ(f.changeSizeTitle, QStringLiteral("缩小"));
}

TEST_F(TradeFrameTest, OverlaysComeAndGo)
{
    ETradeMainView& f = build(false, 1000);
    // Packs the visibility of the four areas into one string, in the order tree, body, lock,
    // collateral panel, with a dash for a hidden one. Comparing the whole string catches an area
    // left showing as well as one missing.
    auto arrangement = [&f] {
        QString s;
        s += f.funcList()->isHidden() ? '-' : 'T';
        s += f.bodyView()->isHidden() ? '-' : 'B';
        s += f.lockscreen()->isHidden() ? '-' : 'L';
        s += f.dbphzLockscreen()->isHidden() ? '-' : 'D';
        return s;
    };
    EXPECT_EQ(arrangement(), QStringLiteral("TB--"));
    // The request to show the lock is honoured only while the hub says the session is blocked.
    hub.clientinfos->m_blocking = false;
    f.showlockscreen();
    EXPECT_EQ(arrangement(), QStringLiteral("TB--")) << "not locked";
    hub.clientinfos->m_DBPHZblocking = false;
    // The return value tells the caller whether the panel came up; with its flag off nothing
    // changes.
    EXPECT_FALSE(f.showDBPHZPanel());
    EXPECT_EQ(arrangement(), QStringLiteral("TB--"));

    hub.clientinfos->m_DBPHZblocking = true;
    EXPECT_TRUE(f.showDBPHZPanel());
    EXPECT_EQ(arrangement(), QStringLiteral("T--D"));
    // The collateral panel takes the body's exact place, while the tree stays usable beside it.
    EXPECT_EQ(f.dbphzLockscreen()->geometry(), f.bodyView()->geometry());
    hub.clientinfos->m_blocking = true;
    f.showlockscreen();
    // Nothing under the lock is shown: a covered panel's controls would still take Tab and Space.
    EXPECT_EQ(arrangement(), QStringLiteral("--L-"));
    // The lock covers the whole panel, strip and tree included, and not just the body's area.
    EXPECT_EQ(f.lockscreen()->geometry(), QRect(0, 0, 1000, 285));
    // Taking the collateral panel away while locked leaves the body for the unlock.
    f.DBPHZunlockscreen();
    EXPECT_EQ(arrangement(), QStringLiteral("--L-"));
    // The collateral panel was taken away during the lock, so the unlock must bring back the tree
    // and the body, not the arrangement from before the lock.
    f.unlockscreen();
    EXPECT_EQ(arrangement(), QStringLiteral("TB--"));
    // The lock can come over the collateral panel; the unlock brings it back as it was.
    EXPECT_TRUE(f.showDBPHZPanel());
    // Both blocking flags are still set from the earlier steps, so the overlays can be shown again
    // without touching the hub.
    f.showlockscreen();
    EXPECT_EQ(arrangement(), QStringLiteral("--L-"));
    f.unlockscreen();
    EXPECT_EQ(arrangement(), QStringLiteral("T--D"));
    f.DBPHZunlockscreen();
    // With no lock in place, removing the collateral panel returns the body at once.
    EXPECT_EQ(arrangement(), QStringLiteral("TB--"));
}

} // namespace
