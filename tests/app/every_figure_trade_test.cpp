// The trade figures a user reads, against the loopback trade site's own books, in a main window of a desktop's size
// logged in to quotes and trade: the sell form's 最大可卖 against each position's 可卖 and holder, opened from the
// toolbar and from the function tree with the code typed; the buy form's 可用资金 and 最大可买 against the funds of
// the security's currency and the price; the funds bar's 资产 against the balance and the positions' market value,
// before a buy that waits, while it waits and after its cancel; and every alert of the way (the order's and the
// cancel's confirmations and answers) through the client's own alert, its lines read where the user reads them.

#include "MainWindowFixture.h"

#include "client/records/ClientInfo.h"
#include "ui/kit/AlertBox.h"
#include "ui/trade/ETradeBodyView.h"
#include "ui/trade/ETradeUserInfoView.h"
#include "ui/trade/ETradeWTCancelView.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTableView>
#include <QTimer>

#include <optional>

namespace {

// What an alert was given, and the lines its label shows.
struct ShownAlert {
    QString text;
    QStringList lines;
};

class EveryTradeFigure : public MainWindowFixture {
protected:
    EveryTradeFigure() { pictureFolder = "figures"; }
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        if (HasFatalFailure())
            return;
        // Every alert through the client's own, answered with its default button once its lines are read.
        platform::setAlertHandler([this](const QString& text) {
            readWhenShown(text, "qt_msgbox_label");
            return showKivAlert(text, window());
        });
        platform::setAlertChoiceHandler([this](const platform::AlertChoice& alert) {
            readWhenShown(alert.informativeText, "qt_msgbox_informativelabel");
            return showKivAlertChoice(alert, window());
        });
        ASSERT_NO_FATAL_FAILURE(logIn());
        window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    }

    QWidget* window() const { return delegate->kivwindow.get(); }
    ETradeBodyView* body() const { return panel()->bodyView(); }
    ETradeWTView* form() const { return body()->wtView(); }
    const peers::TradeAccount& account() const { return *site->sessions->loggedIn(); }

    // Once the alert is up: its label's lines recorded, its picture kept, its default button pressed.
    void readWhenShown(const QString& text, const char* label)
    {
        QTimer::singleShot(0, [this, text, label] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            const auto* shown = box ? box->findChild<QLabel*>(QLatin1String(label)) : nullptr;
            if (!shown) {
                ADD_FAILURE() << "no alert shows " << text.toStdString();
                if (box)
                    box->reject();
                return;
            }
            alertsShown.append({text, shown->text().split(QLatin1Char('\n'))});
            box->grab().save(QStringLiteral("%1/alert%2.png").arg(pictures).arg(alertsShown.size()));
            box->defaultButton()->click();
        });
    }
    // The lines a client's text breaks into when shown: at "\r", "\r\n" and "\n".
    static QStringList linesOf(const QString& text)
    {
        static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
        return text.split(lineBreak);
    }
    // Every alert shown so far showed its text's lines, each a line of its own.
    void expectEveryAlertInLines() const
    {
        for (const ShownAlert& alert : alertsShown)
            EXPECT_EQ(alert.lines.join(QStringLiteral(" | ")).toStdString(),
                      linesOf(alert.text).join(QStringLiteral(" | ")).toStdString());
    }
    // The text of the first alert shown since that many whose text holds the words; empty when none came in time.
    QString alertWith(qsizetype since, const QString& words) const
    {
        QString found;
        static_cast<void>(QTest::qWaitFor([&] {
            for (qsizetype i = since; i < alertsShown.size() && found.isEmpty(); ++i)
                if (alertsShown[i].text.contains(words))
                    found = alertsShown[i].text;
            return !found.isEmpty();
        }, 10000));
        return found;
    }

    // The order form of the toolbar's button, or of the function tree's entry, with the code typed into its code
    // field as the user types it.
    void openFormWithCode(ETradeMainView::ButtonTag button, bool fromTree, const QString& code)
    {
        if (fromTree)
            ASSERT_NO_FATAL_FAILURE(openTradeEntry(button == ETradeMainView::kBuy ? QStringLiteral("买入")
                                                                                   : QStringLiteral("卖出")));
        else
            QTest::mouseClick(panel()->button(button), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return body()->currFunc == 6101 && form()->isVisible(); }, 10000));
        QLineEdit* field = form()->gpcodeText();
        QTest::mouseClick(field, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }, 5000));
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, code);
        ASSERT_EQ(field->text().toStdString(), code.toStdString());
    }
    // The form shows the code's book, as its quote link answered it: a user reads the form whole before going on
    // (and the book's late answer would meet the next form's query of the same code).
    void waitForTheBook() const
    {
        constexpr int kFirstBid = 5;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !form()->tableObjectValue(QStringLiteral("price"), kFirstBid).isEmpty(); }, 20000))
            << form()->gpcodeText()->text().toStdString() << ": no book";
    }
    QString shownHolder() const
    {
        const auto* combo = namedControl<QComboBox>(*form(), "gddmCombobox");
        return combo->currentIndex() >= 0 ? combo->currentText() : combo->placeholderText();
    }
    QString formText(const char* name) const { return namedControl<QLineEdit>(*form(), name)->text(); }

    // The site's holder of that code, and its funds of a currency; null when it has none.
    const peers::TradeHolder* holderNamed(const QString& code) const
    {
        for (const peers::TradeHolder& h : account().holders)
            if (h.code == code)
                return &h;
        return nullptr;
    }
    const peers::TradeFunds* fundsIn(qint32 currency) const
    {
        for (const peers::TradeFunds& f : account().funds)
            if (f.currency == currency)
                return &f;
        return nullptr;
    }

    // The positions and the funds bar as the positions button shows them, once the bar shows the renminbi the site
    // now holds available; the 资产 it shows, and the market value of the renminbi positions the grid shows.
    struct Assets {
        double shown = 0;
        double marketValue = 0;
    };
    std::optional<Assets> assetsShown()
    {
        QTest::mouseClick(panel()->button(ETradeMainView::kPosition), Qt::LeftButton);
        const ETradeUserInfoView* grid = body()->userInfo();
        const auto* bar = namedControl<QLabel>(*grid, "rmbInfoLabel");
        const QString available = QString::number(fundsIn(0)->available.toDouble(), 'f', 2);
        static const QRegularExpression assetsAt(QStringLiteral("资产:(-?[0-9.]+)"));
        const bool shown = QTest::qWaitFor([&] {
            return body()->currFunc == 6102 && grid->isVisible() && !grid->m_bbusy &&
                   bar->text().contains(QStringLiteral("可用:") + available + QLatin1Char(' ')) &&
                   assetsAt.match(bar->text()).hasMatch();
        }, 20000);
        if (!shown) {
            ADD_FAILURE() << "the funds bar reads " << bar->text().toStdString() << ", not 可用 "
                          << available.toStdString();
            return std::nullopt;
        }
        const QTableView* table = namedControl<QTableView>(*grid, "myTableView");
        const QAbstractItemModel* model = table->model();
        const auto column = [&](const QString& title) {
            for (int c = 0; c < model->columnCount(); ++c)
                if (model->headerData(c, Qt::Horizontal).toString().trimmed() == title)
                    return c;
            ADD_FAILURE() << "the positions show no " << title.toStdString();
            return -1;
        };
        const int value = column(QStringLiteral("参考市值"));
        const int holder = column(QStringLiteral("股东代码"));
        if (value < 0 || holder < 0 || model->rowCount() == 0)
            return std::nullopt;
        Assets assets;
        assets.shown = assetsAt.match(bar->text()).captured(1).toDouble();
        for (int row = 0; row < model->rowCount(); ++row) {
            const peers::TradeHolder* h = holderNamed(model->index(row, holder).data().toString().trimmed());
            EXPECT_TRUE(h) << "row " << row << ": a holder the site does not list";
            if (h && ClientInfo::GetBzFromZhlb(h->market) == 0)
                assets.marketValue += model->index(row, value).data().toString().toDouble();
        }
        return assets;
    }
    // 资产 is the balance the site holds with the market value of the positions: the cash frozen for a waiting buy is
    // still the user's.
    void expectAssets(const char* when)
    {
        const std::optional<Assets> assets = assetsShown();
        ASSERT_TRUE(assets) << when;
        EXPECT_NEAR(assets->shown, fundsIn(0)->balance.toDouble() + assets->marketValue, 0.005)
            << when << ": the balance is " << fundsIn(0)->balance.toStdString();
    }

    QList<ShownAlert> alertsShown;
};

// The sell form shows what each position may sell, with its holder, opened from the toolbar and from the function
// tree, the Shenzhen B share's too; and the buy form the funds of the security's currency and the whole lots they
// buy at the price it proposes.
TEST_F(EveryTradeFigure, TheOrderFormsShowEachPositionsFigures)
{
    const QList<peers::TradePosition> positions = account().positions;
    ASSERT_FALSE(positions.isEmpty());
    for (const peers::TradePosition& p : positions) {
        const peers::TradeHolder* holder = holderNamed(p.holder);
        ASSERT_TRUE(holder) << p.code.toStdString() << ": the site lists no holder " << p.holder.toStdString();
        for (const bool fromTree : {false, true}) {
            const std::string way = p.code.toStdString() + (fromTree ? " from the tree" : " from the toolbar");
            ASSERT_NO_FATAL_FAILURE(openFormWithCode(ETradeMainView::kSell, fromTree, p.code)) << way;
            // Told below when it does not come.
            static_cast<void>(QTest::qWaitFor(
                [&] { return shownHolder().contains(p.holder) && formText("maxbuysellLabel") == p.available; }, 20000));
            EXPECT_EQ(formText("maxbuysellLabel").toStdString(), p.available.toStdString()) << way << ": 最大可卖";
            EXPECT_TRUE(shownHolder().contains(p.holder))
                << way << ": the holder shown is " << shownHolder().toStdString();
            waitForTheBook();
        }
        form()->grab().save(QStringLiteral("%1/sell-%2.png").arg(pictures, p.code));

        ASSERT_NO_FATAL_FAILURE(openFormWithCode(ETradeMainView::kBuy, false, p.code));
        const peers::TradeFunds* funds = fundsIn(ClientInfo::GetBzFromZhlb(holder->market));
        ASSERT_TRUE(funds);
        const auto figures = [&] {
            const double price = formText("gppriceText").toDouble();
            const qint64 most = price > 0 ? qint64(funds->available.toDouble() / price / 100) * 100 : -1;
            return formText("moneynumText") == funds->available && formText("maxbuysellLabel") == QString::number(most);
        };
        static_cast<void>(QTest::qWaitFor(figures, 20000));
        EXPECT_TRUE(figures()) << p.code.toStdString() << " at " << formText("gppriceText").toStdString()
                               << ": 可用资金 " << formText("moneynumText").toStdString() << " (the site's "
                               << funds->available.toStdString() << "), 最大可买 "
                               << formText("maxbuysellLabel").toStdString();
        EXPECT_TRUE(shownHolder().contains(p.holder)) << p.code.toStdString() << " to buy: the holder shown is "
                                                      << shownHolder().toStdString();
        waitForTheBook();
    }
}

// 资产 holds through a buy that waits and its cancel: it is the balance with the market value at each step, while the
// available funds fall by what the buy holds and come back. Every alert of the way shows its lines.
TEST_F(EveryTradeFigure, AssetsHoldThroughAWaitingBuyAndItsCancel)
{
    ASSERT_NO_FATAL_FAILURE(expectAssets("before the buy"));
    const double availableBefore = fundsIn(0)->available.toDouble();

    // A buy at the fifth bid: below the market, it waits.
    const QString code = QStringLiteral("000001");
    ASSERT_NO_FATAL_FAILURE(openFormWithCode(ETradeMainView::kBuy, false, code));
    auto* quotesTable = namedControl<QTableView>(*form(), "myTableView");
    constexpr int kFifthBid = 9;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form()->tableObjectValue(QStringLiteral("price"), kFifthBid).isEmpty(); },
                                20000));
    const QString price = form()->tableObjectValue(QStringLiteral("price"), kFifthBid);
    QTest::mouseClick(quotesTable->viewport(), Qt::LeftButton, {},
                      quotesTable->visualRect(quotesTable->model()->index(kFifthBid, 0)).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return formText("gppriceText") == price; }, 5000))
        << formText("gppriceText").toStdString();
    // The most it buys at that price, read before the order goes.
    const QString most = QString::number(qint64(fundsIn(0)->available.toDouble() / price.toDouble() / 100) * 100);
    EXPECT_TRUE(QTest::qWaitFor([&] { return formText("maxbuysellLabel") == most; }, 10000))
        << "最大可买 " << formText("maxbuysellLabel").toStdString() << ", not " << most.toStdString();
    QLineEdit* quantity = namedControl<QLineEdit>(*form(), "gpnumText");
    QTest::mouseClick(quantity, Qt::LeftButton);
    QTest::keyClick(quantity, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(quantity, QStringLiteral("100"));
    const qsizetype beforeOrder = alertsShown.size();
    QTest::mouseClick(namedControl<QPushButton>(*form(), "doneButton"), Qt::LeftButton);
    const QString confirmation = alertWith(beforeOrder, QStringLiteral("操作类别:   买入"));
    EXPECT_TRUE(linesOf(confirmation).contains(QStringLiteral("委托价格:   ") + price)) << confirmation.toStdString();
    const QString answer = alertWith(beforeOrder, QStringLiteral("合同号是"));
    ASSERT_FALSE(answer.isEmpty()) << "no answer to the order";
    const QString number = answer.mid(answer.indexOf(QStringLiteral("合同号是")) + 4).trimmed();
    ASSERT_LT(fundsIn(0)->available.toDouble(), availableBefore) << "the buy did not wait";
    ASSERT_NO_FATAL_FAILURE(expectAssets("while the buy waits"));

    // Its cancel: a double click on its row of the cancel list, confirmed.
    QTest::mouseClick(panel()->button(ETradeMainView::kCancel), Qt::LeftButton);
    const ETradeWTCancelView* list = body()->wtCancel();
    qsizetype row = -1;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        if (!list->isVisible() || list->m_bbusy || list->m_wtbhindex < 0)
            return false;
        for (qsizetype i = 0; i < list->showDataArray.size() && row < 0; ++i)
            if (list->showDataArray[i].cells.value(list->m_wtbhindex) == number)
                row = i;
        return row >= 0;
    }, 20000)) << "the cancel list holds no order " << number.toStdString();
    auto* orders = namedControl<QTableView>(*list, "myTableView");
    const QPoint at = orders->visualRect(orders->model()->index(int(row), 0)).center();
    const qsizetype beforeCancel = alertsShown.size();
    QTest::mouseClick(orders->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(orders->viewport(), Qt::LeftButton, {}, at);
    const QString cancelConfirmation = alertWith(beforeCancel, QStringLiteral("操作类别:   股票撤单"));
    EXPECT_TRUE(linesOf(cancelConfirmation).contains(QStringLiteral("合同编号:   ") + number))
        << cancelConfirmation.toStdString();
    EXPECT_FALSE(alertWith(beforeCancel, QStringLiteral("撤单已提交")).isEmpty()) << "no answer to the cancel";
    ASSERT_TRUE(QTest::qWaitFor([&] { return fundsIn(0)->available.toDouble() == availableBefore; }, 10000));
    ASSERT_NO_FATAL_FAILURE(expectAssets("after the cancel"));

    expectEveryAlertInLines();
}

// The positions asked for again and again before their answers come (the button pressed in a row): the funds bar
// ends up with the balance and the market value of the positions the grid shows, not with the funds of positions a
// later query cleared.
TEST_F(EveryTradeFigure, AssetsHoldThroughPositionsAskedInARow)
{
    for (int press = 0; press < 3; ++press) {
        QTest::mouseClick(panel()->button(ETradeMainView::kPosition), Qt::LeftButton);
        QTest::qWait(press * 20);
    }
    ASSERT_NO_FATAL_FAILURE(expectAssets("asked in a row"));
}

} // namespace
