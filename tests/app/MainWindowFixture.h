#pragma once
// The main window of a desktop's size over the loopback market and trade site, logged in as a user logs in, on a
// desktop whose default text is large and whose style has wide margins; with the check that a window shows its
// texts whole, keeping its picture.

#include "AppFixture.h"
#include "support/MarketMoment.h"
#include "support/NamedControl.h"
#include "support/Patience.h"
#include "ui/trade/TextFitCheck.h"

#include "peers/DemoTradeSite.h"
#include "peers/MarketCharts.h"
#include "peers/MarketQuotes.h"
#include "peers/QuoteServer.h"
#include "peers/SyntheticMarket.h"
#include "peers/TradeServer.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "ui/login/CustomCellBackground.h"
#include "ui/login/EULogin.h"
#include "ui/quotes/EUGrid.h"
#include "ui/shell/EUMainView.h"
#include "ui/trade/ETradeFuncListView.h"
#include "ui/trade/ETradeMainView.h"
#include "ui/trade/ETradeWTView.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace mainwindow {

// The files of the bundle (the home archive's folder aside).
inline bool copyFiles(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    for (const QString& file : QDir(from).entryList(QDir::Files))
        if (!QFile::copy(from + QLatin1Char('/') + file, to + QLatin1Char('/') + file))
            return false;
    return true;
}

inline bool replaceIn(const QString& path, const QByteArray& from, const QByteArray& to)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = file.readAll();
    file.close();
    if (text.count(from) != 1)
        return false;
    text.replace(from, to);
    return platform::writeFileAtomically(path, text);
}

} // namespace mainwindow

// The application over the loopback market and trade site, a copy of the bundle pointed at them and the alerts
// kept; logged in as a user logs in.
class LoopbackSitesFixture : public AppFixture {
protected:
    // The market and the site stand at marketNow, and the client's clock with them; a test that wants another
    // moment sets it, or the market's clock, before SetUp.
    LoopbackSitesFixture() { market.clock = [this] { return marketNow; }; }
    void SetUp() override
    {
        AppFixture::SetUp();
        delegate->clock = support::clientClockAt([this] { return market.clock(); });
        quotes.serveOn(quoteServer);
        charts.serveOn(quoteServer);
        market.serveOn(quoteServer);
        ASSERT_TRUE(quoteServer.listen(QHostAddress::LocalHost, 0));
        site = std::make_unique<peers::DemoTradeSite>(tradeServer, market, quotes);
        ASSERT_TRUE(tradeServer.listen(QHostAddress::LocalHost, 0));
        const QString bundle = folder.filePath(QStringLiteral("bundle"));
        ASSERT_TRUE(mainwindow::copyFiles(QStringLiteral(QH_RESOURCES), bundle));
        const QString broker = bundle + QStringLiteral("/eTrade.xml");
        ASSERT_TRUE(mainwindow::replaceIn(broker, "Port=\"7709\"", "Port=\"" + QByteArray::number(quoteServer.serverPort()) + "\""));
        ASSERT_TRUE(mainwindow::replaceIn(broker, "Port=\"7708\"", "Port=\"" + QByteArray::number(tradeServer.serverPort()) + "\""));
        platform::Bundle::setResourceRoot(bundle);
        platform::setAlertHandler([this](const QString& text) {
            alerts << text;
            return 0;
        });
    }
    void TearDown() override
    {
        platform::setAlertHandler({});
        AppFixture::TearDown();
    }

    // The quote login, then the trade login with the demo account, as the login window takes them.
    void logIn()
    {
        launch();
        delegate->loginView()->initHQPara();
        ASSERT_TRUE(QTest::qWaitFor([&] { return mainView() && !mainView()->euGrid()->gridArray.isEmpty(); },
                                    support::kPatienceMs))
            << delegate->loginView()->tipText().toStdString();
        ASSERT_NO_FATAL_FAILURE(tradeLogIn());
    }
    // The trade login with the demo account, from the trade menu's 交易登录.
    void tradeLogIn()
    {
        delegate->menuClickTag(7100);
        const EULogin* login = delegate->loginView();
        namedControl<QComboBox>(*login, "account_Combobox")->setEditText(QStringLiteral("12345678"));
        namedControl<QLineEdit>(*login, "password_Text")->setText(QStringLiteral("135790"));
        namedControl<QLineEdit>(*login, "yz_Text")
            ->setText(namedControl<CustomCellBackground>(*login, "m_yzmview")->m_yzmstr());
        namedControl<QPushButton>(*login, "doneButton")->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return hub().tradeLoginFlag && panel() && panel()->isVisible(); },
                                    support::kPatienceMs))
            << "tip: " << login->tipText().toStdString() << "; logged in: " << hub().tradeLoginFlag
            << "; panel shown: " << (panel() && panel()->isVisible())
            << "; alerts: " << alerts.join(QStringLiteral(" | ")).toStdString();
    }
    ETradeMainView* panel() const { return mainView() ? qobject_cast<ETradeMainView*>(mainView()->tradeView()) : nullptr; }

    QDateTime marketNow = support::tradingMorning();
    peers::SyntheticMarket market;
    peers::MarketQuotes quotes{market};
    peers::MarketCharts charts{market};
    peers::QuoteServer quoteServer;
    peers::TradeServer tradeServer;
    std::unique_ptr<peers::DemoTradeSite> site;
};

class MainWindowFixture : public LoopbackSitesFixture {
protected:
    void SetUp() override
    {
        LoopbackSitesFixture::SetUp();
        if (HasFatalFailure())
            return;
        // A desktop whose default text is large, as some window systems' are (16 pixels, and for the platform's
        // own combo boxes and menus too): the client keeps its own size, so every check below holds there too.
        themeFont = QApplication::font();
        QFont large(QStringLiteral("DejaVu Sans"));
        large.setPixelSize(16);
        QApplication::setFont(large);
        for (const char* kind : {"QComboBox", "QMenu", "QHeaderView"})
            QApplication::setFont(large, kind);
        // And its style another, with wider margins round a header's text (the VNC platform's).
        themeStyle = QApplication::style()->name();
        QApplication::setStyle(QStringLiteral("windows"));
        pictures = QStringLiteral(QT_TESTCASE_BUILDDIR "/screens/") + QLatin1String(pictureFolder);
        QDir().mkpath(pictures);
    }
    void TearDown() override
    {
        LoopbackSitesFixture::TearDown();
        QApplication::setFont(themeFont);
        QApplication::setStyle(themeStyle);
    }

    QString windowTitle() const { return delegate->kivwindow->windowTitle(); }
    QString tradeTitle() const { return namedControl<QLabel>(*panel(), "titleText")->text(); }
    // Every group of the trade function tree open, so that every entry has a row to click.
    void openEveryTradeGroup() const
    {
        ETradeFuncListView* tree = panel()->funcList();
        QTreeWidget* outline = tree->funcList();
        for (int i = 0; i < outline->topLevelItemCount(); ++i)
            if (outline->topLevelItem(i)->childCount() > 0 && !outline->topLevelItem(i)->isExpanded())
                tree->openRow(qint32(tree->shownRows().indexOf(outline->topLevelItem(i)->text(0))));
    }
    // Opens the function tree's first entry of that name with a click on its row, as the user does (a click on the
    // row already selected opens it again), and waits for the panel's title to name it.
    void openTradeEntry(const QString& name) const
    {
        openEveryTradeGroup();
        QTreeWidget* outline = panel()->funcList()->funcList();
        QTreeWidgetItem* item = nullptr;
        for (QTreeWidgetItemIterator it(outline); *it && !item; ++it)
            if ((*it)->text(0).trimmed() == name)
                item = *it;
        ASSERT_TRUE(item) << name.toStdString();
        outline->scrollToItem(item);
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, outline->visualItemRect(item).center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tradeTitle().isEmpty() && name.contains(tradeTitle()); },
                                    support::kPatienceMs))
            << name.toStdString() << ": the title reads " << tradeTitle().toStdString();
    }

    // The window's texts whole, its picture kept under the entry's name; pop-ups are shown over what lies under
    // them.
    void expectWhole(QWidget* window, const QString& entry, int number, QList<const QWidget*> popUps = {})
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return TextFitCheck::settled(window); },
                                    support::kPatienceMs)) << entry.toStdString();
        // The order form's special panels (new shares, repayments) are drawn over its own controls.
        QList<const QWidget*> overlays = std::move(popUps);
        for (const QWidget* panel : window->findChildren<QWidget*>())
            if (panel->autoFillBackground() && panel->isVisibleTo(window) &&
                qobject_cast<const ETradeWTView*>(panel->parentWidget()))
                overlays << panel;
        const TextFitCheck check(window, overlays);
        check.picture.save(QStringLiteral("%1/%2.png").arg(pictures).arg(number, 3, 10, QLatin1Char('0')));
        // The quote grid scrolls sideways (with the wheel; it shows no scroll bar): the column at its right edge
        // may be cut by that edge, as a scrolled table's may.
        QStringList faults = check.faults;
        faults.removeIf([](const QString& fault) {
            return fault.startsWith(QLatin1String("EUMainView/EUGrid/EuTableView ")) &&
                   fault.contains(QLatin1String(", the table shows "));
        });
        EXPECT_TRUE(faults.isEmpty()) << entry.toStdString() << ":\n" << faults.join(QLatin1Char('\n')).toStdString();
    }

    // Where the pictures go, under the build folder's "screens".
    const char* pictureFolder = "every";
    QString pictures;
    QFont themeFont;
    QString themeStyle;
};
