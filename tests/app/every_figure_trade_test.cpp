// The trade figures a user reads, against the loopback trade site's own books, in a main window of a desktop's size
// logged in to quotes and trade: the sell form's 最大可卖 against each position's 可卖 and holder, opened from the
// toolbar and from the function tree with the code typed; the buy form's 可用资金 and 最大可买 against the funds of
// the security's currency and the price; the funds bar's 资产 against the balance and the positions' market value,
// before a buy that waits, while it waits and after its cancel, and after a transfer from the bank; an after-hours
// order in the after-hours lists and cancelled there; the history of deals against the day's deals; and every alert
// of the way (the order's and the cancel's confirmations and answers) through the client's own alert, its lines read
// where the user reads them. The market and the site keep a fixed moment: 15:10 of a weekday, when the session has
// closed and the STAR market takes after-hours fixed-price orders.

#include "MainWindowFixture.h"

#include "client/records/ClientInfo.h"
#include "ui/kit/AlertBox.h"
#include "ui/quotes/DataHqComponent.h"
#include "ui/quotes/EUZst.h"
#include "ui/trade/ETradeBankView.h"
#include "ui/trade/ETradeBodyView.h"
#include "ui/trade/ETradeUserInfoView.h"
#include "ui/trade/ETradeWTCancelView.h"
#include "support/Patience.h"

#include <QAbstractButton>
#include <QDateEdit>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTableView>
#include <QTimer>

#include <algorithm>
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
        market.clock = [this] { return moment; };
        charts.clock = [this] { return moment; };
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
        ASSERT_TRUE(QTest::qWaitForWindowActive(window(), support::kPatienceMs));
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
        }, support::kPatienceMs));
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
        ASSERT_TRUE(QTest::qWaitFor([&] { return body()->currFunc == 6101 && form()->isVisible(); },
                                    support::kPatienceMs));
        QLineEdit* field = form()->gpcodeText();
        QTest::mouseClick(field, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }, support::kPatienceMs));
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
            [&] { return !form()->tableObjectValue(QStringLiteral("price"), kFirstBid).isEmpty(); },
            support::kPatienceMs))
            << form()->gpcodeText()->text().toStdString() << ": no book";
        // The code's trade parameters, asked before its book, which an order of the code waits for.
        const ETradeComm* trade = hub().g_TradeComm;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return !trade ||
                       (trade->queuedRequests() == 0 && !trade->brecvingflag() && trade->answersToHandOver() == 0);
            },
            support::kPatienceMs));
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
        double balance = 0;
        double marketValue = 0;
    };
    std::optional<Assets> assetsShown()
    {
        QTest::mouseClick(panel()->button(ETradeMainView::kPosition), Qt::LeftButton);
        const ETradeUserInfoView* grid = body()->userInfo();
        const auto* bar = namedControl<QLabel>(*grid, "rmbInfoLabel");
        const QString available = QString::number(fundsIn(0)->available.toDouble(), 'f', 2);
        static const QRegularExpression assetsAt(QStringLiteral("资产:(-?[0-9.]+)"));
        const QTableView* table = namedControl<QTableView>(*grid, "myTableView");
        const QAbstractItemModel* model = table->model();
        // The account holds positions: the grid is read once it shows them beside the bar, not at a moment the
        // bar is laid out and the rows of the answer are not yet.
        const bool shown = QTest::qWaitFor([&] {
            return body()->currFunc == 6102 && grid->isVisible() && !grid->m_bbusy &&
                   bar->text().contains(QStringLiteral("可用:") + available + QLatin1Char(' ')) &&
                   assetsAt.match(bar->text()).hasMatch() && model->rowCount() > 0;
        }, support::kPatienceMs);
        if (!shown) {
            ADD_FAILURE() << "the funds bar reads " << bar->text().toStdString() << ", not 可用 "
                          << available.toStdString() << ", beside " << model->rowCount() << " positions";
            return std::nullopt;
        }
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
        static const QRegularExpression balanceAt(QStringLiteral("余额:(-?[0-9.]+)"));
        assets.balance = balanceAt.match(bar->text()).captured(1).toDouble();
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

    // The rows a query grid of the function tree shows, each by its columns' titles, once ready says they are the
    // ones awaited; picture kept under the name.
    using Rows = QList<QMap<QString, QString>>;
    static Rows rowsOf(const QTableView* table)
    {
        const QAbstractItemModel* model = table->model();
        Rows rows;
        for (int r = 0; r < model->rowCount(); ++r) {
            QMap<QString, QString> row;
            for (int c = 0; c < model->columnCount(); ++c)
                row.insert(model->headerData(c, Qt::Horizontal).toString().trimmed(),
                           model->index(r, c).data().toString().trimmed());
            rows.append(row);
        }
        return rows;
    }
    Rows gridRows(const std::function<bool(const Rows&)>& ready, const QString& picture)
    {
        const ETradeUserInfoView* grid = body()->userInfo();
        const QTableView* table = namedControl<QTableView>(*grid, "myTableView");
        const bool shown = QTest::qWaitFor(
            [&] { return body()->currFunc == 6102 && grid->isVisible() && !grid->m_bbusy && ready(rowsOf(table)); },
            support::kPatienceMs);
        window()->grab().save(QStringLiteral("%1/%2.png").arg(pictures, picture));
        EXPECT_TRUE(shown) << picture.toStdString() << ": " << table->model()->rowCount() << " rows";
        return rowsOf(table);
    }
    static bool holds(const Rows& rows, const QString& column, const QString& value)
    {
        return std::any_of(rows.cbegin(), rows.cend(), [&](const auto& row) { return row.value(column) == value; });
    }
    // The requests of the function the site has had.
    qsizetype asked(qint32 funcId) const
    {
        const QList<peers::TradeRequest>& all = tradeServer.requests();
        return std::count_if(all.cbegin(), all.cend(), [&](const auto& r) { return r.funcId() == funcId; });
    }
    // The order of that number in the site's book.
    const peers::TradeOrder* orderNumbered(const QString& number) const
    {
        for (const peers::TradeOrder& o : account().orders)
            if (o.number == number)
                return &o;
        return nullptr;
    }

    // Each field of the view clicked and typed into, as the user types.
    static void typeInto(const QWidget& view, std::initializer_list<std::pair<const char*, const char*>> fields)
    {
        for (const auto& [name, text] : fields) {
            auto* field = namedControl<QLineEdit>(view, name);
            ASSERT_FALSE(field->isHidden()) << name;
            QTest::mouseClick(field, Qt::LeftButton);
            ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; },
                                        support::kPatienceMs)) << name;
            QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(text));
        }
    }
    // Money moved in from the first bank (the renminbi one) by the toolbar's 转账, typed as the user types it: into
    // the securities it asks for the account's fund password; the site's answer came.
    void transferInFromBank(const char* amount)
    {
        QTest::mouseClick(panel()->button(ETradeMainView::kTransfer), Qt::LeftButton);
        ETradeBankView* bank = body()->bankView();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return bank->isVisible() && namedControl<QComboBox>(*bank, "xzyhComboBox")->count() > 0; },
            support::kPatienceMs));
        ASSERT_NO_FATAL_FAILURE(typeInto(*bank, {{"zjmmText", "246800"}, {"zzjeText", amount}}));
        const qsizetype before = alertsShown.size();
        QTest::mouseClick(namedControl<QPushButton>(*bank, "doneButton"), Qt::LeftButton);
        ASSERT_FALSE(alertWith(before, QStringLiteral("流水号")).isEmpty()) << "no answer to the transfer of " << amount;
    }
    // A limit buy of 100 shares at the price, typed into the buy form as the user types it and confirmed; the
    // contract number the answer gives (empty when none came).
    QString placeBuy(const QString& code, const QString& price)
    {
        openFormWithCode(ETradeMainView::kBuy, false, code);
        waitForTheBook();
        for (const auto& [name, text] : {std::pair{"gppriceText", price}, std::pair{"gpnumText", QStringLiteral("100")}}) {
            QLineEdit* field = namedControl<QLineEdit>(*form(), name);
            QTest::mouseClick(field, Qt::LeftButton);
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(field, text);
            EXPECT_EQ(field->text(), text) << name;
        }
        const qsizetype before = alertsShown.size();
        QTest::mouseClick(namedControl<QPushButton>(*form(), "doneButton"), Qt::LeftButton);
        const QString answer = alertWith(before, QStringLiteral("合同号是"));
        return answer.isEmpty() ? QString() : answer.mid(answer.indexOf(QStringLiteral("合同号是")) + 4).trimmed();
    }
    // The status 当日委托 shows for the order once it shows the awaited one (asked afresh: opened from another
    // view); the picture kept under the name.
    QString dayOrderStatus(const QString& number, const QString& awaited, const QString& picture)
    {
        QTest::mouseClick(panel()->button(ETradeMainView::kPosition), Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return body()->currFunc == 6102; }, support::kPatienceMs));
        openTradeEntry(QStringLiteral("当日委托"));
        const ETradeWTCancelView* list = body()->wtCancel();
        const auto* table = namedControl<QTableView>(*list, "myTableView");
        QString status;
        const bool shown = QTest::qWaitFor([&] {
            if (body()->currFunc != 6104 || !list->isVisible() || list->m_bbusy)
                return false;
            status.clear();
            for (const auto& row : rowsOf(table))
                if (row.value(QStringLiteral("委托编号")) == number)
                    status = row.value(QStringLiteral("状态说明"));
            return status == awaited;
        }, support::kPatienceMs);
        window()->grab().save(QStringLiteral("%1/%2.png").arg(pictures, picture));
        EXPECT_TRUE(shown) << picture.toStdString() << ": order " << number.toStdString() << " reads "
                           << status.toStdString();
        return status;
    }

    // The moment the market and the site stand at: 15:10 of a weekday, unless a test moves it.
    QDateTime moment = QDateTime(QDate(2026, 12, 9), QTime(15, 10));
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
                [&] { return shownHolder().contains(p.holder) && formText("maxbuysellLabel") == p.available; },
                support::kPatienceMs));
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
        static_cast<void>(QTest::qWaitFor(figures, support::kPatienceMs));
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
                                support::kPatienceMs));
    const QString price = form()->tableObjectValue(QStringLiteral("price"), kFifthBid);
    QTest::mouseClick(quotesTable->viewport(), Qt::LeftButton, {},
                      quotesTable->visualRect(quotesTable->model()->index(kFifthBid, 0)).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return formText("gppriceText") == price; }, support::kPatienceMs))
        << formText("gppriceText").toStdString();
    // The most it buys at that price, read before the order goes.
    const QString most = QString::number(qint64(fundsIn(0)->available.toDouble() / price.toDouble() / 100) * 100);
    EXPECT_TRUE(QTest::qWaitFor([&] { return formText("maxbuysellLabel") == most; }, support::kPatienceMs))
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
    }, support::kPatienceMs)) << "the cancel list holds no order " << number.toStdString();
    auto* orders = namedControl<QTableView>(*list, "myTableView");
    const QPoint at = orders->visualRect(orders->model()->index(int(row), 0)).center();
    const qsizetype beforeCancel = alertsShown.size();
    QTest::mouseClick(orders->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(orders->viewport(), Qt::LeftButton, {}, at);
    const QString cancelConfirmation = alertWith(beforeCancel, QStringLiteral("操作类别:   股票撤单"));
    EXPECT_TRUE(linesOf(cancelConfirmation).contains(QStringLiteral("合同编号:   ") + number))
        << cancelConfirmation.toStdString();
    EXPECT_FALSE(alertWith(beforeCancel, QStringLiteral("撤单已提交")).isEmpty()) << "no answer to the cancel";
    ASSERT_TRUE(QTest::qWaitFor([&] { return fundsIn(0)->available.toDouble() == availableBefore; },
                                support::kPatienceMs));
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

// Money moved from the bank is the account's: 余额 and 可用 grow by it in the bank's currency, and 资产 with them; the
// transfer records name its direction in words.
TEST_F(EveryTradeFigure, ATransferFromTheBankShowsInTheFunds)
{
    const std::optional<Assets> before = assetsShown();
    ASSERT_TRUE(before);
    ASSERT_NO_FATAL_FAILURE(transferInFromBank("1000"));

    const std::optional<Assets> after = assetsShown();
    ASSERT_TRUE(after);
    window()->grab().save(QStringLiteral("%1/funds-after-transfer.png").arg(pictures));
    EXPECT_NEAR(after->balance, before->balance + 1000, 0.005) << "余额";
    EXPECT_NEAR(after->shown - after->marketValue, before->shown - before->marketValue + 1000, 0.005) << "资产";
    ASSERT_NO_FATAL_FAILURE(expectAssets("after the transfer"));

    ASSERT_NO_FATAL_FAILURE(openTradeEntry(QStringLiteral("转账查询")));
    const Rows records = gridRows([&](const Rows& rows) { return asked(902) > 0 && !rows.isEmpty(); },
                                  QStringLiteral("transfers"));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].value(QStringLiteral("转账方向")).toStdString(), "银行转证券(转入)");
    EXPECT_EQ(records[0].value(QStringLiteral("转账金额")).toStdString(), "1000.00");
    EXPECT_EQ(records[0].value(QStringLiteral("币种")).toStdString(), "人民币");
    expectEveryAlertInLines();
}

// An after-hours fixed-price buy of a STAR stock is listed among the day's after-hours orders and in the after-hours
// cancel list, and cancelled from there.
TEST_F(EveryTradeFigure, AnAfterHoursBuyIsListedAndCancelledAmongTheAfterHoursOrders)
{
    const QString code = QStringLiteral("688009");
    ASSERT_NO_FATAL_FAILURE(openTradeEntry(QStringLiteral("科创板盘后定价买入")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return body()->currFunc == 6101 && form()->isVisible(); }, support::kPatienceMs));
    QLineEdit* field = form()->gpcodeText();
    QTest::mouseClick(field, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }, support::kPatienceMs));
    QTest::keyClicks(field, code);
    waitForTheBook();
    // At the day's close, the after-hours price.
    const peers::MarketQuote* quote = quotes.find(1, code.toLatin1());
    ASSERT_TRUE(quote);
    const QString price = QString::number(double(quote->now), 'f', 2);
    for (const auto& [name, text] : {std::pair{"gppriceText", price}, std::pair{"gpnumText", QStringLiteral("200")}}) {
        auto* input = namedControl<QLineEdit>(*form(), name);
        QTest::mouseClick(input, Qt::LeftButton);
        QTest::keyClick(input, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(input, text);
    }
    const qsizetype beforeOrder = alertsShown.size();
    QTest::mouseClick(namedControl<QPushButton>(*form(), "doneButton"), Qt::LeftButton);
    const QString answer = alertWith(beforeOrder, QStringLiteral("合同号是"));
    ASSERT_FALSE(answer.isEmpty()) << "no answer to the order";
    const QString number = answer.mid(answer.indexOf(QStringLiteral("合同号是")) + 4).trimmed();
    const peers::TradeOrder* order = orderNumbered(number);
    ASSERT_TRUE(order && order->afterHours) << number.toStdString();

    ASSERT_NO_FATAL_FAILURE(openTradeEntry(QStringLiteral("盘后当日委托")));
    const Rows listed = gridRows([&](const Rows& rows) { return holds(rows, QStringLiteral("委托编号"), number); },
                                 QStringLiteral("after-hours-orders"));
    ASSERT_EQ(listed.size(), 1) << "only the after-hours order";
    EXPECT_EQ(listed[0].value(QStringLiteral("证券代码")), code);
    EXPECT_EQ(listed[0].value(QStringLiteral("委托数量")), QStringLiteral("200"));
    EXPECT_EQ(listed[0].value(QStringLiteral("状态说明")), QStringLiteral("已报"));

    // Its cancel: a double click on its row of the after-hours cancel list, confirmed.
    ASSERT_NO_FATAL_FAILURE(openTradeEntry(QStringLiteral("盘后委托撤单")));
    const ETradeWTCancelView* list = body()->wtCancel();
    qsizetype row = -1;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        if (!list->isVisible() || list->m_bbusy || list->m_wtbhindex < 0)
            return false;
        for (qsizetype i = 0; i < list->showDataArray.size() && row < 0; ++i)
            if (list->showDataArray[i].cells.value(list->m_wtbhindex) == number)
                row = i;
        return row >= 0;
    }, support::kPatienceMs)) << "the after-hours cancel list holds no order " << number.toStdString();
    EXPECT_EQ(list->showDataArray.size(), 1) << "only the after-hours order";
    auto* orders = namedControl<QTableView>(*list, "myTableView");
    const QPoint at = orders->visualRect(orders->model()->index(int(row), 0)).center();
    const qsizetype beforeCancel = alertsShown.size();
    QTest::mouseClick(orders->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(orders->viewport(), Qt::LeftButton, {}, at);
    const QString confirmation = alertWith(beforeCancel, QStringLiteral("操作类别:   股票撤单"));
    EXPECT_TRUE(linesOf(confirmation).contains(QStringLiteral("合同编号:   ") + number)) << confirmation.toStdString();
    EXPECT_FALSE(alertWith(beforeCancel, QStringLiteral("撤单已提交")).isEmpty()) << "no answer to the cancel";
    EXPECT_TRUE(QTest::qWaitFor([&] { return orderNumbered(number)->status == QStringLiteral("已撤单"); },
                                support::kPatienceMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !list->m_bbusy && list->showDataArray.isEmpty(); }, support::kPatienceMs))
        << "the cancel list still shows " << list->showDataArray.size() << " orders";

    ASSERT_NO_FATAL_FAILURE(openTradeEntry(QStringLiteral("盘后当日委托")));
    gridRows(
        [&](const Rows& rows) {
            return std::any_of(rows.cbegin(), rows.cend(), [&](const auto& r) {
                return r.value(QStringLiteral("委托编号")) == number &&
                       r.value(QStringLiteral("状态说明")) == QStringLiteral("已撤单");
            });
        },
        QStringLiteral("after-hours-orders-cancelled"));
    expectEveryAlertInLines();
}

// The history of deals over today holds the deals the day's deals show: what traded, without the cancel records.
TEST_F(EveryTradeFigure, TheHistoryOfDealsOverTodayHoldsTheDaysDeals)
{
    const auto deals = [](const Rows& rows) {
        QStringList out;
        for (const auto& row : rows)
            out << row.value(QStringLiteral("委托编号")) + QLatin1Char(' ') + row.value(QStringLiteral("买卖"));
        out.sort();
        return out;
    };
    ASSERT_NO_FATAL_FAILURE(openTradeEntry(QStringLiteral("当日成交")));
    const QStringList today = deals(
        gridRows([&](const Rows& rows) { return asked(1108) > 0 && !rows.isEmpty(); }, QStringLiteral("deals")));
    ASSERT_FALSE(today.isEmpty());

    ASSERT_NO_FATAL_FAILURE(openTradeEntry(QStringLiteral("历史成交")));
    gridRows([&](const Rows&) { return asked(1110) > 0; }, QStringLiteral("history-deals-default"));
    // The period set to the site's day, as the user picks it, and asked for.
    const QDate day = QDate::fromString(account().deals.first().date, QStringLiteral("yyyyMMdd"));
    const ETradeUserInfoView* bar = body()->userInfo();
    namedControl<QDateEdit>(*bar, "sDate")->setDate(day);
    namedControl<QDateEdit>(*bar, "eDate")->setDate(day);
    const qsizetype before = asked(1110);
    QTest::mouseClick(namedControl<QPushButton>(*bar, "refreshButton"), Qt::LeftButton);
    const QStringList history = deals(gridRows(
        [&](const Rows& rows) { return asked(1110) > before && !rows.isEmpty(); }, QStringLiteral("history-deals")));
    EXPECT_EQ(history.join(QStringLiteral(", ")).toStdString(), today.join(QStringLiteral(", ")).toStdString());
}

// The exchange matches nothing outside its sessions: a buy above the market placed over the midday break, in the
// evening or on a Saturday is taken and waits (已报), and deals at the market's price once the market trades again.
TEST_F(EveryTradeFigure, AnOrderOutsideTheSessionsWaitsAndDealsAtTheNextOpen)
{
    const struct {
        const char* when;
        QDateTime placed, open;
    } cases[] = {
        {"11:45", QDateTime(QDate(2026, 12, 9), QTime(11, 45)), QDateTime(QDate(2026, 12, 9), QTime(13, 1))},
        {"16:00", QDateTime(QDate(2026, 12, 9), QTime(16, 0)), QDateTime(QDate(2026, 12, 10), QTime(9, 31))},
        {"Saturday", QDateTime(QDate(2026, 12, 12), QTime(10, 30)), QDateTime(QDate(2026, 12, 14), QTime(9, 31))},
    };
    const QString code = QStringLiteral("600004");
    const peers::MarketQuote* quote = quotes.find(1, code.toLatin1());
    ASSERT_TRUE(quote);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        moment = c.placed;
        const peers::MarketCharts::SessionQuote book = peers::MarketCharts::sessionQuote(*quote->stock, moment);
        ASSERT_GT(book.askP[0], 0.f);
        // Well above the first ask, within the day's limits: a buy the book would take at once in a session.
        const QString price = QString::number(std::floor(double(book.askP[0]) * 1.05 * 100) / 100, 'f', 2);
        const QString number = placeBuy(code, price);
        const QString picture = QString::fromLatin1(c.when).remove(QLatin1Char(':'));
        ASSERT_FALSE(number.isEmpty()) << "no answer to the order";
        EXPECT_EQ(dayOrderStatus(number, QStringLiteral("已报"), QStringLiteral("waits-") + picture).toStdString(),
                  "已报");
        ASSERT_TRUE(orderNumbered(number));
        EXPECT_EQ(orderNumbered(number)->status.toStdString(), "已报");

        moment = c.open;
        const peers::MarketCharts::SessionQuote opened = peers::MarketCharts::sessionQuote(*quote->stock, moment);
        EXPECT_EQ(dayOrderStatus(number, QStringLiteral("已成"), QStringLiteral("dealt-") + picture).toStdString(),
                  "已成");
        EXPECT_EQ(peers::TradeSessionPeer::dealtAt(account(), number), peers::tradeMoney(double(opened.askP[0])))
            << "dealt at the first ask of the open";
        // The deal is the day's it happened on, not the day the order was taken: the history of that day holds it.
        const auto made = std::find_if(account().deals.cbegin(), account().deals.cend(),
                                       [&](const peers::TradeOrder& d) { return d.number == number; });
        ASSERT_NE(made, account().deals.cend());
        EXPECT_EQ(made->date.toStdString(), c.open.date().toString(QStringLiteral("yyyyMMdd")).toStdString());
        EXPECT_EQ(made->time.toStdString(), c.open.time().toString(QStringLiteral("HH:mm:ss")).toStdString());
    }
    expectEveryAlertInLines();
}

// What happens outside the day reads the moment it happened: a buy placed and money moved in from the bank at 02:55
// Beijing time on a Thursday read 20261210 02:55:00 in 当日委托 and 资金流水, not the close of the day before; the buy
// waits for the open and deals then, its deal stamped then, the order keeping its own moment.
TEST_F(EveryTradeFigure, AnOrderAndATransferAtNightReadTheirMoment)
{
    moment = peers::exchangeTime(QDate(2026, 12, 10), QTime(2, 55));
    // The client's clock, which stands at the site's, moved with it: the trader was at the client then, and its idle
    // lock counts from there.
    hub().jyhasoper();
    const QString code = QStringLiteral("600004");
    const peers::MarketQuote* quote = quotes.find(1, code.toLatin1());
    ASSERT_TRUE(quote);
    const peers::MarketCharts::SessionQuote book = peers::MarketCharts::sessionQuote(*quote->stock, moment);
    const QString price = QString::number(std::floor(double(book.askP[0]) * 1.05 * 100) / 100, 'f', 2);
    const QString number = placeBuy(code, price);
    ASSERT_FALSE(number.isEmpty()) << "no answer to the order";

    ASSERT_NO_FATAL_FAILURE(transferInFromBank("1000"));

    // The order's row of 当日委托, once it reads the status awaited: its date and time.
    const auto orderRow = [&](const QString& status, const QString& picture) {
        EXPECT_EQ(dayOrderStatus(number, status, picture).toStdString(), status.toStdString());
        for (const auto& row : rowsOf(namedControl<QTableView>(*body()->wtCancel(), "myTableView")))
            if (row.value(QStringLiteral("委托编号")) == number)
                return row.value(QStringLiteral("委托日期")) + QLatin1Char(' ') + row.value(QStringLiteral("委托时间"));
        return QString();
    };
    EXPECT_EQ(orderRow(QStringLiteral("已报"), QStringLiteral("night-order")).toStdString(), "20261210 02:55:00");

    const qsizetype flowsAsked = asked(1118);
    ASSERT_NO_FATAL_FAILURE(openTradeEntry(QStringLiteral("资金流水")));
    const Rows flow = gridRows(
        [&](const Rows& rows) { return asked(1118) > flowsAsked && holds(rows, QStringLiteral("业务名称"), QStringLiteral("银行转证券")); },
        QStringLiteral("night-fund-flow"));
    QStringList transfers;
    for (const auto& row : flow)
        if (row.value(QStringLiteral("业务名称")) == QStringLiteral("银行转证券"))
            transfers << row.value(QStringLiteral("发生日期")) + QLatin1Char(' ') + row.value(QStringLiteral("发生时间"));
    EXPECT_EQ(transfers.join(QStringLiteral(", ")).toStdString(), "20261210 02:55:00");

    // At the open the buy deals: the deal is stamped then, the order keeps its own moment.
    moment = peers::exchangeTime(QDate(2026, 12, 10), QTime(9, 31));
    EXPECT_EQ(orderRow(QStringLiteral("已成"), QStringLiteral("night-order-dealt")).toStdString(), "20261210 02:55:00");
    const auto made = std::find_if(account().deals.cbegin(), account().deals.cend(),
                                   [&](const peers::TradeOrder& d) { return d.number == number; });
    ASSERT_NE(made, account().deals.cend());
    EXPECT_EQ((made->date + QLatin1Char(' ') + made->time).toStdString(), "20261210 09:31:00");
    expectEveryAlertInLines();
}

// A flow of funds holds every movement of the funds: two transfers (1000 in from the first bank, 500 out to it)
// stand in 资金流水 beside the day's buy, each with its amount signed.
TEST_F(EveryTradeFigure, TheFundFlowHoldsTheDaysTransfers)
{
    QTest::mouseClick(panel()->button(ETradeMainView::kTransfer), Qt::LeftButton);
    ETradeBankView* bank = body()->bankView();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return bank->isVisible() && namedControl<QComboBox>(*bank, "xzyhComboBox")->count() > 0; },
        support::kPatienceMs));
    const struct {
        int direction;
        const char* password;
        const char* secret;
        const char* amount;
    } transfers[] = {{0, "zjmmText", "246800", "1000"}, {1, "yhmmText", "666666", "500"}};
    for (const auto& t : transfers) {
        auto* direction = namedControl<QComboBox>(*bank, "zzfsComboBox");
        direction->setCurrentIndex(t.direction);
        emit direction->activated(t.direction);
        ASSERT_NO_FATAL_FAILURE(typeInto(*bank, {{t.password, t.secret}, {"zzjeText", t.amount}}));
        const qsizetype before = alertsShown.size();
        QTest::mouseClick(namedControl<QPushButton>(*bank, "doneButton"), Qt::LeftButton);
        ASSERT_FALSE(alertWith(before, QStringLiteral("流水号")).isEmpty()) << "no answer to the transfer of " << t.amount;
        // Its message answered, the view gives the keyboard to the bank box a moment later: the next click waits
        // for that, as the user's eye does.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return QApplication::focusWidget() == namedControl<QComboBox>(*bank, "xzyhComboBox"); },
            support::kPatienceMs));
    }

    ASSERT_NO_FATAL_FAILURE(openTradeEntry(QStringLiteral("资金流水")));
    const Rows flow = gridRows([&](const Rows& rows) { return asked(1118) > 0 && rows.size() >= 3; },
                               QStringLiteral("fund-flow"));
    QStringList read;
    for (const auto& row : flow)
        read << row.value(QStringLiteral("业务名称")) + QLatin1Char(' ') + row.value(QStringLiteral("发生金额"));
    EXPECT_EQ(read.size(), 3) << read.join(QStringLiteral(", ")).toStdString();
    for (const char* movement : {"银行转证券 1000.00", "证券转银行 -500.00"})
        EXPECT_TRUE(read.contains(QString::fromUtf8(movement))) << movement << " in " << read.join(QStringLiteral(", ")).toStdString();
    expectEveryAlertInLines();
}

// 资金转账 offers money from one of the account's fund accounts to the other, never to itself: 12345678 to
// 12345679, and back once the source is switched; the site takes it.
TEST_F(EveryTradeFigure, AFundTransferGoesBetweenTheAccountsTwoFundAccounts)
{
    ASSERT_NO_FATAL_FAILURE(openTradeEntry(QStringLiteral("资金转账")));
    ETradeBankView* bank = body()->bankView();
    auto* source = namedControl<QComboBox>(*bank, "zczhComboBox");
    auto* destination = namedControl<QComboBox>(*bank, "zrzhComboBox");
    ASSERT_TRUE(QTest::qWaitFor([&] { return bank->isVisible() && !source->isHidden() && source->count() > 0; },
                                support::kPatienceMs));
    const auto items = [](const QComboBox* combo) {
        QStringList texts;
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
        return texts.join(QLatin1Char(' ')).toStdString();
    };
    EXPECT_EQ(items(source), "12345678 12345679");
    EXPECT_EQ(source->currentText().toStdString(), "12345678");
    EXPECT_EQ(items(destination), "12345679");
    EXPECT_EQ(destination->currentText().toStdString(), "12345679");
    // The other source: the destination is the first account.
    source->setCurrentIndex(1);
    emit source->activated(1);
    EXPECT_EQ(items(destination), "12345678");
    source->setCurrentIndex(0);
    emit source->activated(0);
    EXPECT_EQ(destination->currentText().toStdString(), "12345679");

    auto* amount = namedControl<QLineEdit>(*bank, "zzjeText");
    QTest::mouseClick(amount, Qt::LeftButton);
    QTest::keyClicks(amount, QStringLiteral("100"));
    const qsizetype before = alertsShown.size();
    QTest::mouseClick(namedControl<QPushButton>(*bank, "doneButton2"), Qt::LeftButton);
    const QString question = alertWith(before, QStringLiteral("您确定将"));
    EXPECT_EQ(question.toStdString(), "您确定将 12345678 的资金100元转到 12345679 吗？\r");
    EXPECT_FALSE(alertWith(before, QStringLiteral("转账成功")).isEmpty()) << "the site did not take it";
    window()->grab().save(QStringLiteral("%1/fund-transfer.png").arg(pictures));
    expectEveryAlertInLines();
}

// A STAR stock's panel names the phase the exchange is in, a row the board's panel keeps for it: at 15:10 the
// board's after-hours fixed-price trading, and the close for a stock of the main board, which has no such row.
TEST_F(EveryTradeFigure, AStarStocksPanelNamesTheTradingPhase)
{
    const struct {
        const char* code;
        const char* phase;
    } cases[] = {{"688009", "交易状态: 盘后连续撮合"}, {"600004", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        mainView()->getHQProcess(QString::fromLatin1(c.code), 1, 6001, 1, -1);
        const DataHqComponent* hq = mainView()->euZst()->hq();
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return mainView()->currFunc == 6001 && hq->currInfo && hq->currInfo->gpcode == QLatin1String(c.code) &&
                   hq->showFlag;
        }, support::kPatienceMs));
        EXPECT_EQ(hq->GetJyZtInfo().toStdString(), c.phase);
        mainView()->euZst()->grab().save(QStringLiteral("%1/%2_panel.png").arg(pictures, QLatin1String(c.code)));
    }
}

} // namespace
