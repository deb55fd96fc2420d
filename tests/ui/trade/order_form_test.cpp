// The order-entry form: its start values and quote-method lists, the arrangement per function and side in both
// hosts, the steppers and the quote table, the snapshot's price proposal and limits, and the whole road against
// the loopback quote and trade servers (4651 on the sixth digit, 4603 in the trade panel, 133 and the maximum
// quantity with its cache). Pictures of the form in both hosts are saved under the build folder.

#include "LoopbackTradeSites.h"
#include "support/NamedControl.h"
#include "support/Patience.h"
#include "support/UserTyping.h"

#include "client/trade/TradeReplies.h"
#include "client/trade_session/NSReconnObject.h"
#include "client/protocol/EComm.h"
#include "platform/AlertService.h"
#include "platform/Bundle.h"
#include "platform/UserFolders.h"
#include "ui/kit/AlertBox.h"
#include "ui/kit/NSLabel.h"
#include "ui/trade/ETradeWTView.h"
#include "ui/trade/KivStepper.h"
#include "ui/trade/myTableView2.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// A field's and a band's top edge in widget coordinates for row k of the layout rule.
int fieldTop(int row)
{
    return 26 * row - 19;
}
int bandTop(int row)
{
    return 26 * row - 21;
}

// The application delegate, as far as the form asks it to close the fast-order window.
struct ClosingDelegate : showBodyDelegate {
    int closes = 0;
    void afterInit() override {}
    void afterLogin() override {}
    void closeLogin() override {}
    void showLogin() override {}
    void closeSession() override {}
    void closeApp() override {}
    void showFastWT(const QString&, qint32, const QString&) override {}
    void closeFastWT() override { ++closes; }
    void closeFastWTSession() override {}
    void dealTradeMenu() override {}
    void dealSortSelect(qint32, qint32) override {}
    void dealTitleName(const QString&) override {}
    void closeSysStat() override {}
    void closeSysConfig() override {}
    void logoutTrade() override {}
    void onTeleSet() override {}
};

// The form's controls, found by the names the form gives them.
struct FormControls {
    explicit FormControls(const QWidget& form) : form(form) {}
    template <class T>
    T* find(const char* name) const
    {
        return namedControl<T>(form, name);
    }
    const QWidget& form;
    QComboBox* const gddmCombobox = find<QComboBox>("gddmCombobox");
    CustonTextField* const gpcodeText = find<CustonTextField>("gpcodeText");
    NSLabel* const gpnameLabel = find<NSLabel>("gpnameLabel");
    QComboBox* const bjfsCombobox = find<QComboBox>("bjfsCombobox");
    CustonTextField* const gppriceText = find<CustonTextField>("gppriceText");
    KivStepper* const priceStepper = find<KivStepper>("priceStepper");
    QLineEdit* const xjwtLabel = find<QLineEdit>("xjwtLabel");
    QLineEdit* const moneynumText = find<QLineEdit>("moneynumText");
    QLineEdit* const maxbuysellLabel = find<QLineEdit>("maxbuysellLabel");
    QLabel* const gpnumdwLabel = find<QLabel>("gpnumdwLabel");
    QLabel* const gpnumdwLabel2 = find<QLabel>("gpnumdwLabel2");
    CustonTextField* const gpnumText = find<CustonTextField>("gpnumText");
    KivStepper* const numStepper = find<KivStepper>("numStepper");
    QPushButton* const allnumButton = find<QPushButton>("allnumButton");
    QPushButton* const doneButton = find<QPushButton>("doneButton");
    QLabel* const gztsLabel = find<QLabel>("gztsLabel");
    myTableView2* const myTableView = find<myTableView2>("myTableView");
    QWidget* const DBPHZView = find<QWidget>("DBPHZView");
    QWidget* const XQHQView = find<QWidget>("XQHQView");
    QWidget* const XJHKView = find<QWidget>("XJHKView");
    QWidget* const XGSGView = find<QWidget>("XGSGView");
    QComboBox* const PTgddmCombobox = find<QComboBox>("PTgddmCombobox");
    QLineEdit* const kyjeLabel = find<QLineEdit>("kyjeLabel");
    QLineEdit* const xhkeLabel = find<QLineEdit>("xhkeLabel");
    QPushButton* const xhkeAllMoneyButton = find<QPushButton>("xhkeAllMoneyButton");
    CustonTextField* const xjhkpriceText = find<CustonTextField>("xjhkpriceText");
    KivStepper* const xjhkpriceStepper = find<KivStepper>("xjhkpriceStepper");
    QLineEdit* const sgjgLabel = find<QLineEdit>("sgjgLabel");
};

FormControls ui(const QWidget& form)
{
    return FormControls(form);
}

SinHqInfo snapshot(const QString& code, qint32 setcode, const QString& ask, const QString& bid, float now, float close,
                   float top, float low)
{
    SinHqInfo r;
    r.gpcode = code;
    r.gpname = QStringLiteral("测试");
    r.setcode = setcode;
    r.sellP = ask.isEmpty() ? QStringList() : QStringList{ask};
    r.buyP = bid.isEmpty() ? QStringList() : QStringList{bid};
    r.sellV = {QStringLiteral("100")};
    r.buyV = {QStringLiteral("200")};
    r.nowP = now;
    r.closeP = close;
    r.topP = top;
    r.lowP = low;
    r.dataPre = 2;
    return r;
}

} // namespace

// The form's state as the replies of both servers leave it, for the cases that start in the middle of that road.
struct ETradeWTViewProbe {
    explicit ETradeWTViewProbe(ETradeWTView& v)
        : m_strzqdm(v.m_strzqdm), m_setcode(v.m_setcode), m_xsflag(v.m_xsflag), bkcbflag(v.bkcbflag),
          m_nlastsetcode(v.m_nlastsetcode), m_bolzq(v.m_bolzq), m_bolhg(v.m_bolhg), m_bzyck(v.m_bzyck),
          m_bzyrk(v.m_bzyrk), isGZNHG(v.isGZNHG), m_ngzdw(v.m_ngzdw), fztjg(v.fztjg), fdtjg(v.fdtjg),
          fkcbxj(v.fkcbxj), currClose(v.currClose), m_fzdsl(v.m_fzdsl), m_fzgsl(v.m_fzgsl),
          iVolSpinBuy(v.iVolSpinBuy), m_dPriceSpinBuy(v.m_dPriceSpinBuy), xgsgMSGS(v.xgsgMSGS),
          m_pGFCXParsers(v.m_pGFCXParsers), m_gdmx(v.m_gdmx), m_nsjwtfsdm(v.m_nsjwtfsdm),
          m_nsjfsindex(v.m_nsjfsindex), m_bsjwtflag(v.m_bsjwtflag), m_szsjwtfsmc(v.m_szsjwtfsmc),
          m_shsjwtfsmc(v.m_shsjwtfsmc), m_nshsjwtfsdm(v.m_nshsjwtfsdm), wtfsOrder(v.wtfsOrder),
          m_bOnlyRunOne(v.m_bOnlyRunOne), pkShowArray(v.pkShowArray), m_sentOrder(v.m_sentOrder),
          m_knownCode(v.m_knownCode)
    {
    }
    // The order the form holds now, as 交易确认 leaves it confirmed; its signature.
    static QString confirm(ETradeWTView& v)
    {
        v.m_order = v.makeOrder(v.bkcbflag);
        return v.m_order->wire.signature();
    }
    // The maximum's question for the form as it stands has gone out: the next maximum's record is its answer.
    static void maximumAsked(ETradeWTView& v) { v.m_maximumAsked.codes.append(v.maximumQuestion()); }
    QString& m_strzqdm;
    qint32& m_setcode;
    qint32& m_xsflag;
    bool& bkcbflag;
    qint32& m_nlastsetcode;
    bool& m_bolzq;
    bool& m_bolhg;
    bool& m_bzyck;
    bool& m_bzyrk;
    bool& isGZNHG;
    qint32& m_ngzdw;
    float& fztjg;
    float& fdtjg;
    float& fkcbxj;
    float& currClose;
    qint32& m_fzdsl;
    qint32& m_fzgsl;
    qint32& iVolSpinBuy;
    float& m_dPriceSpinBuy;
    qint32& xgsgMSGS;
    std::optional<ParseRecv>& m_pGFCXParsers;
    GdmxInfoRef& m_gdmx;
    qint32& m_nsjwtfsdm;
    qint32& m_nsjfsindex;
    bool& m_bsjwtflag;
    QStringList& m_szsjwtfsmc;
    QStringList& m_shsjwtfsmc;
    QStringList& m_nshsjwtfsdm;
    qint32& wtfsOrder;
    bool& m_bOnlyRunOne;
    QList<PkRow>& pkShowArray;
    QString& m_sentOrder;
    QString& m_knownCode;
};

namespace {

ETradeWTViewProbe state(ETradeWTView& form)
{
    return ETradeWTViewProbe(form);
}

} // namespace

class OrderFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        platform::UserFolders::setRoot(dir.filePath(QStringLiteral("home")));
        platform::Bundle::setResourceRoot(dir.filePath(QStringLiteral("bundle")));
        QDir().mkpath(dir.filePath(QStringLiteral("bundle")));
        QFile::copy(QStringLiteral(QH_RESOURCES "/scinfo2.ini"), dir.filePath(QStringLiteral("bundle/scinfo2.ini")));
        platform::setAlertHandler([this](const QString& text) {
            alerts.append(text);
            return 1;
        });
        hub.clientinfos = std::make_shared<ClientInfo>();
        hub.clientinfos->scinfos.loadScInfos();
    }
    void TearDown() override
    {
        form.reset();
        platform::setAlertHandler({});
        // A test's own handler may refer to what the test held: none outlives it.
        platform::setAlertChoiceHandler({});
        platform::UserFolders::setRoot(QString());
        platform::Bundle::setResourceRoot(QString());
    }
    // The form as a host opens a function: clean, function id, appearance.
    ETradeWTView& open(qint32 function, qint32 tradeType, qint32 showType = 1)
    {
        if (!form || formShowType != showType) {
            formShowType = showType;
            form = std::make_unique<ETradeWTView>(showType == 1 ? QRect(0, 0, 400, 285) : QRect(0, 0, 258, 215), &hub,
                                                  showType);
            form->show();
        }
        hub.tradeType = tradeType;
        if (showType == 1)
            form->setFrame(QRect(0, 0, 400, 285));
        form->cleanscreen();
        form->setTag(function);
        form->onviewWillAppear();
        return *form;
    }
    void saveShot(const QString& name)
    {
        ASSERT_TRUE(form->grab().save(QDir::current().filePath(name)));
    }

    QTemporaryDir dir;
    EComm quote;
    ETradeComm trade;
    EGetData hub{&quote, &trade};
    std::unique_ptr<ETradeWTView> form;
    qint32 formShowType = -1;
    QStringList alerts;
};

TEST_F(OrderFormTest, StartValuesAndQuoteMethodLists)
{
    ETradeWTView view(QRect(0, 0, 400, 285), &hub, 1);
    EXPECT_EQ(view.tag(), -1);
    EXPECT_EQ(ui(view).bjfsCombobox->placeholderText(), QStringLiteral("限价委托"));
    EXPECT_EQ(state(view).m_nsjwtfsdm, 0);
    EXPECT_EQ(state(view).m_xsflag, 2);
    EXPECT_EQ(state(view).m_fzdsl, 100);
    EXPECT_EQ(state(view).m_fzgsl, 100000);
    EXPECT_FLOAT_EQ(state(view).m_dPriceSpinBuy, 0.01f);
    EXPECT_GT(view.tradeindex, 0);
    EXPECT_EQ(view.labelWithTag(564)->geometry().x(), 2) << "the titles stand 2 from the left";
    EXPECT_EQ(view.labelWithTag(564)->text(), QStringLiteral("股东代码:"));
    EXPECT_EQ(view.labelWithTag(570)->text(), QStringLiteral("买入数量:"));

    struct Case {
        const char* name;
        qint32 function;
        bool star;
        QStringList shanghai;
        QStringList codes;
    };
    const QStringList plainShanghai = {QStringLiteral("限价委托"), QStringLiteral("五档即成剩撤"), QStringLiteral("五档即成转限价")};
    const Case cases[] = {
        {"ordinary", 0, false, plainShanghai, {"0", "4", "6"}},
        {"STAR", 0, true,
         {QStringLiteral("限价委托"), QStringLiteral("对方最优价格"), QStringLiteral("本方最优价格"), QStringLiteral("五档即成剩撤"),
          QStringLiteral("五档即成转限价"), QStringLiteral("盘后定价委托")},
         {"0", "1", "2", "4", "6", "10"}},
        {"after hours 27", 27, false, {QStringLiteral("盘后定价委托")}, {"10"}},
        {"after hours 28", 28, true, {QStringLiteral("盘后定价委托")}, {"10"}},
    };
    for (const Case& c : cases) {
        view.setTag(c.function);
        state(view).bkcbflag = c.star;
        state(view).m_setcode = 0;
        view.ReinitSjwtfs();
        EXPECT_EQ(state(view).m_shsjwtfsmc, c.shanghai) << c.name;
        EXPECT_EQ(state(view).m_nshsjwtfsdm, c.codes) << c.name;
        EXPECT_EQ(state(view).m_setcode, c.star || c.function >= 27 ? 1 : 0) << c.name;
    }
    EXPECT_EQ(state(view).m_szsjwtfsmc.size(), 6);
    EXPECT_EQ(state(view).m_szsjwtfsmc.last(), QStringLiteral("全额成交或撤销"));

    const std::pair<qint32, bool> sides[] = {{0, true},  {1, false},  {2, true},  {3, false}, {8, false}, {20, false},
                                             {21, true}, {22, false}, {24, true}, {27, true}, {28, false}};
    for (const auto& [function, buy] : sides) {
        view.setTag(function);
        EXPECT_EQ(view.IsBuyGn(), buy) << "function " << function;
    }
    EXPECT_EQ(ETradeWTView::GetGDTypeStr(1), QStringLiteral("沪A"));
    EXPECT_EQ(ETradeWTView::GetGDTypeStr(41), QStringLiteral("深港通"));
    EXPECT_EQ(ETradeWTView::GetGDTypeStr(4), QString());
}

TEST_F(OrderFormTest, ArrangementPerFunctionAndSide)
{
    struct Case {
        const char* name;
        qint32 function, tradeType, showType;
        int buttonTop;  // the send button's top edge in the widget
        int fundsRow;   // 0: the funds row is hidden
        int maximumRow; // 0: on a panel
        QString price, maximum, button;
        bool table;
    };
    // The trade panel is 285 high, the fast-order window 215.
    const Case cases[] = {
        {"buy, trade panel", 0, 0, 1, 215 - 22, 5, 6, QStringLiteral("买入价格:"), QStringLiteral("最大可买:"),
         QStringLiteral("买入下单"), true},
        {"buy, fast order", 0, 0, 0, 213 - 22, 5, 6, QStringLiteral("买入价格:"), QStringLiteral("最大可买:"),
         QStringLiteral("买入下单"), true},
        {"sell without funds", 1, 1, 1, 189 - 22, 0, 5, QStringLiteral("卖出价格:"), QStringLiteral("最大可卖:"),
         QStringLiteral("卖出下单"), true},
        {"after-hours buy 27", 27, 27, 1, 215 - 22, 5, 6, QStringLiteral("买入价格:"), QStringLiteral("最大可买:"),
         QStringLiteral("买入下单"), true},
        {"cash repayment 22", 22, 22, 1, -1, -1, 0, {}, {}, {}, false},
        {"subscription 24", 24, 24, 1, -1, -1, 0, {}, {}, {}, false},
    };
    for (const Case& c : cases) {
        ETradeWTView& view = open(c.function, c.tradeType, c.showType);
        EXPECT_EQ(ui(view).myTableView->isVisible(), c.table) << c.name;
        if (c.maximumRow == 0) {
            EXPECT_EQ(ui(view).XJHKView->isVisible(), c.tradeType == 22) << c.name;
            EXPECT_EQ(ui(view).XGSGView->isVisible(), c.tradeType == 24) << c.name;
            continue;
        }
        EXPECT_FALSE(ui(view).DBPHZView->isVisible()) << c.name;
        EXPECT_EQ(ui(view).doneButton->geometry(), QRect(140, c.buttonTop, 70, 22)) << c.name;
        EXPECT_EQ(ui(view).doneButton->text(), c.button) << c.name;
        EXPECT_EQ(view.labelWithTag(567)->text(), c.price) << c.name;
        EXPECT_EQ(view.labelWithTag(569)->text(), c.maximum) << c.name;
        if (c.fundsRow == 0) {
            EXPECT_TRUE(ui(view).moneynumText->geometry().isEmpty()) << c.name;
            EXPECT_TRUE(view.labelWithTag(568)->geometry().isEmpty()) << c.name;
        } else {
            EXPECT_EQ(ui(view).moneynumText->geometry().top(), fieldTop(c.fundsRow)) << c.name;
        }
        EXPECT_EQ(ui(view).maxbuysellLabel->geometry(), QRect(70, fieldTop(c.maximumRow), 100, 22)) << c.name;
        EXPECT_EQ(ui(view).gpnumText->geometry(), QRect(70, fieldTop(c.maximumRow + 1), 120, 22)) << c.name;
        EXPECT_EQ(view.labelWithTag(570)->geometry().top(), bandTop(c.maximumRow + 1)) << c.name;
        EXPECT_EQ(ui(view).gpcodeText->geometry(), QRect(70, fieldTop(2), 70, 22)) << c.name;
        EXPECT_EQ(ui(view).gddmCombobox->geometry(), QRect(70, bandTop(1), 140, 26)) << c.name;
        if (c.function == 27) {
            EXPECT_TRUE(state(view).bkcbflag) << c.name << ": before any code";
            EXPECT_EQ(state(view).m_nsjwtfsdm, 10) << c.name;
            EXPECT_EQ(ui(view).bjfsCombobox->currentText(), QStringLiteral("盘后定价委托")) << c.name;
            EXPECT_EQ(ui(view).bjfsCombobox->count(), 1) << c.name;
        }
        if (c.showType == 1) {
            EXPECT_EQ(ui(view).myTableView->geometry(), QRect(232, 5, 400 - 234, 240)) << c.name;
        }
    }

    // A market method off the STAR market hides the price; cleaning brings it back.
    ETradeWTView& view = open(0, 0);
    state(view).bkcbflag = false;
    state(view).m_setcode = 0;
    view.ReinitSjwtfs();
    view.comboBoxSelectionDidChange(ETradeWTView::kTagMethod, 1); // 对方最优价格
    EXPECT_TRUE(state(view).m_bsjwtflag);
    EXPECT_TRUE(ui(view).gppriceText->geometry().isEmpty());
    EXPECT_EQ(ui(view).xjwtLabel->geometry(), QRect(70, fieldTop(4), 140, 22));
    EXPECT_TRUE(view.labelWithTag(ETradeWTView::kTagUnitYuan)->text().isEmpty());
    view.cleanscreen();
    EXPECT_FALSE(state(view).m_bsjwtflag);
    EXPECT_EQ(ui(view).gppriceText->geometry(), QRect(70, fieldTop(4), 120, 22));
    EXPECT_TRUE(ui(view).xjwtLabel->geometry().isEmpty());
    EXPECT_EQ(view.labelWithTag(ETradeWTView::kTagUnitYuan)->text(), QStringLiteral("元"));
}

TEST_F(OrderFormTest, TitlesOnceTheCodeIsKnown)
{
    struct Case {
        const char* name;
        qint32 function, tradeType;
        bool repo, pledge, starMarketOrder;
        QString price, maximum, quantity, button;
    };
    const Case cases[] = {
        {"buy", 0, 0, false, false, false, "买入价格:", "最大可买:", "买入数量:", "买入下单"},
        {"sell", 1, 1, false, false, false, "卖出价格:", "最大可卖:", "卖出数量:", "卖出下单"},
        {"repo buy", 0, 0, true, false, false, "融资价格:", "最大可融:", "融资数量:", "融资下单"},
        {"repo sell", 1, 1, true, false, false, "融券价格:", "最大可融:", "融券数量:", "融券下单"},
        {"pledge withdrawal", 0, 0, true, true, false, "出库价格:", "最大可出:", "出库数量:", "出库下单"},
        {"pledge deposit", 1, 1, true, true, false, "入库价格:", "最大可入:", "入库数量:", "入库下单"},
        {"margin buy", 2, 2, false, false, false, "买入价格:", "最大可融:", "买入数量:", "买入下单"},
        {"STAR market order", 0, 0, false, false, true, "保护限价:", "最大可买:", "买入数量:", "买入下单"},
    };
    for (const Case& c : cases) {
        ETradeWTView& view = open(c.function, c.tradeType);
        state(view).m_bolhg = c.repo;
        state(view).m_bzyck = state(view).m_bzyrk = c.pledge;
        state(view).bkcbflag = state(view).m_bsjwtflag = c.starMarketOrder;
        view.dealTitleS();
        EXPECT_EQ(view.labelWithTag(567)->text(), c.price) << c.name;
        EXPECT_EQ(view.labelWithTag(569)->text(), c.maximum) << c.name;
        EXPECT_EQ(view.labelWithTag(570)->text(), c.quantity) << c.name;
        EXPECT_EQ(ui(view).doneButton->text(), c.button) << c.name;
        EXPECT_FALSE(ui(view).gppriceText->geometry().isEmpty()) << c.name << ": the STAR market keeps the price";
        state(view).bkcbflag = state(view).m_bsjwtflag = false;
    }
}

TEST_F(OrderFormTest, SteppersAndAllQuantity)
{
    ETradeWTView& view = open(0, 0);
    struct PriceCase {
        const char* name;
        qint32 decimals;
        QString before;
        bool up;
        QString after;
    };
    const PriceCase prices[] = {
        {"0.01 up", 2, "10.50", true, "10.51"},
        {"0.01 down", 2, "10.50", false, "10.49"},
        {"0.001 up", 3, "1.000", true, "1.001"},
        {"never below 0", 3, "0.000", false, "0.000"},
        {"not a number reads 0", 2, "", true, "0.01"},
    };
    for (const PriceCase& c : prices) {
        state(view).m_xsflag = c.decimals;
        ui(view).gppriceText->setText(c.before);
        c.up ? ui(view).priceStepper->stepUp() : ui(view).priceStepper->stepDown();
        EXPECT_EQ(ui(view).gppriceText->text(), c.after) << c.name;
    }

    struct NumCase {
        const char* name;
        bool star;
        qint32 unit;
        QString before, maximum;
        bool up;
        QString after;
    };
    const NumCase nums[] = {
        {"shares down from 100", false, 0, "100", "", false, "0"},
        {"shares up", false, 0, "100", "", true, "200"},
        {"lots", false, 1, "5", "", true, "6"},
        {"pieces", false, 2, "10", "", true, "20"},
        {"stops at a positive maximum", false, 0, "900", "950", true, "950"},
        {"a maximum of 0 does not stop", false, 0, "900", "0", true, "1000"},
        {"STAR up from 0 gives the minimum", true, 0, "0", "", true, "200"},
        {"STAR down to the minimum", true, 0, "250", "", false, "200"},
        {"STAR down below the minimum gives 0", true, 0, "220", "", false, "0"},
    };
    for (const NumCase& c : nums) {
        state(view).bkcbflag = c.star;
        state(view).m_fzdsl = 200;
        state(view).iVolSpinBuy = 50;
        state(view).m_ngzdw = c.unit;
        ui(view).gpnumText->setText(c.before);
        ui(view).maxbuysellLabel->setText(c.maximum);
        c.up ? ui(view).numStepper->stepUp() : ui(view).numStepper->stepDown();
        EXPECT_EQ(ui(view).gpnumText->text(), c.after) << c.name;
    }

    ui(view).gpnumText->setText(QStringLiteral("7"));
    ui(view).maxbuysellLabel->clear();
    view.allNumClick();
    EXPECT_EQ(ui(view).gpnumText->text(), QStringLiteral("7")) << "an empty maximum changes nothing";
    ui(view).maxbuysellLabel->setText(QStringLiteral("3300"));
    view.allNumClick();
    EXPECT_EQ(ui(view).gpnumText->text(), QStringLiteral("3300"));
    ui(view).gpnumText->setText(QStringLiteral("000300"));
    view.AutoCheckWtsl();
    EXPECT_EQ(ui(view).gpnumText->text(), QStringLiteral("300"));
    ui(view).gpnumText->setText(QStringLiteral("99999999999999999999999"));
    view.AutoCheckWtsl();
    EXPECT_EQ(ui(view).gpnumText->text(), QString::number(std::numeric_limits<qint64>::max())) << "saturates";
    ui(view).gpnumText->setText(QStringLiteral("0"));
    view.AutoCheckWtsl();
    EXPECT_TRUE(ui(view).gpnumText->text().isEmpty());

    // Four decimals typed while two are allowed keep the first two.
    state(view).m_xsflag = 2;
    ui(view).gppriceText->clear();
    QTest::keyClicks(ui(view).gppriceText, QStringLiteral("3.1415"));
    EXPECT_EQ(ui(view).gppriceText->text(), QStringLiteral("3.14"));
}

TEST_F(OrderFormTest, KeysAndTheCodeOfACollateralTransfer)
{
    // The sending operations, counted.
    struct Counting : ETradeWTView {
        using ETradeWTView::ETradeWTView;
        QStringList sent;
        void doBuySell() override { sent << QStringLiteral("order"); }
        void xjhkdoBuySell() override { sent << QStringLiteral("repayment"); }
        void xgsgdoBuySell() override { sent << QStringLiteral("subscription"); }
    };
    ClosingDelegate delegate;
    for (const qint32 showType : {1, 0}) {
        Counting view(QRect(0, 0, 400, 285), &hub, showType);
        view.setShowDelegate(&delegate);
        view.show();
        const std::pair<qint32, QString> dispatch[] = {
            {0, QStringLiteral("order")}, {22, QStringLiteral("repayment")}, {24, QStringLiteral("subscription")}};
        for (const auto& [type, what] : dispatch) {
            hub.tradeType = type;
            view.sent.clear();
            ui(view).gpnumText->setText(QStringLiteral("0100"));
            view.getEnter(ETradeWTView::kTagQuantity); // Return in the quantity field sends as the button does
            EXPECT_EQ(view.sent, QStringList{what});
            EXPECT_EQ(ui(view).gpnumText->text(), QStringLiteral("100"));
        }
        view.startanimate();
        view.sent.clear();
        view.doneButtonClick();
        EXPECT_TRUE(view.sent.isEmpty()) << "busy: nothing is sent";
        view.stopanimate();
        view.getEsc(ETradeWTView::kTagCode);
        EXPECT_EQ(delegate.closes, showType == 0 ? 1 : 0) << "Esc closes the fast-order window only";
    }

    // A collateral transfer takes its code from the query grid: a typed one is wiped with the maximum.
    ETradeWTView& view = open(8, 8);
    ui(view).maxbuysellLabel->setText(QStringLiteral("500"));
    QTest::keyClicks(ui(view).gpcodeText, QStringLiteral("600000"));
    EXPECT_TRUE(ui(view).gpcodeText->text().isEmpty());
    EXPECT_TRUE(ui(view).maxbuysellLabel->text().isEmpty());
    EXPECT_TRUE(state(view).m_strzqdm.isEmpty()) << "no query";
    EXPECT_TRUE(ui(view).DBPHZView->isVisible());
    EXPECT_EQ(ui(view).gpcodeText->parentWidget(), ui(view).DBPHZView);
    // A seventh character cannot be typed into an ordinary code field.
    ETradeWTView& buy = open(0, 0);
    QTest::keyClicks(ui(buy).gpcodeText, QStringLiteral("1234567"));
    EXPECT_EQ(ui(buy).gpcodeText->text(), QStringLiteral("123456"));
}

// The form and its special panels typed into as a user types: a click or Tab into each input, then keys and a
// paste to the window's focus widget. The code takes six digits, the price one point, the quantity whole numbers;
// a collateral transfer wipes a typed code (it comes from the query grid). Return in the code moves on to the price.
TEST_F(OrderFormTest, EveryInputTakesWhatTheUserTypes)
{
    using usertyping::Reach;
    struct Case {
        const char* name;
        qint32 type;
        std::vector<std::tuple<const char*, Reach, QString, QString, QString>> rows; // control, reach, keys, paste, holds
    };
    const Case cases[] = {
        {"buy", 0,
         {{"gpcodeText", Reach::Click, QStringLiteral("6000001"), {}, QStringLiteral("600000")},
          {"gppriceText", Reach::Tab, QStringLiteral("10.5a"), {}, QStringLiteral("10.5")},
          {"gpnumText", Reach::Tab, QStringLiteral("1.00"), QStringLiteral("0"), QStringLiteral("1000")}}},
        {"collateral transfer", 8,
         {{"gpnumText", Reach::Click, QStringLiteral("100"), {}, QStringLiteral("100")},
          {"gpcodeText", Reach::Click, QStringLiteral("600000"), {}, QString()}}},
        {"cash repayment", 22, {{"xjhkpriceText", Reach::Click, QStringLiteral("250.50"), {}, QStringLiteral("250.50")}}},
        {"securities repayment", 23,
         {{"gpcodeText", Reach::Click, QStringLiteral("600000"), {}, QStringLiteral("600000")},
          {"gpnumText", Reach::Click, QStringLiteral("100"), {}, QStringLiteral("100")}}},
        {"subscription", 24,
         {{"gpcodeText", Reach::Click, QStringLiteral("787001"), {}, QStringLiteral("787001")},
          {"gpnumText", Reach::Click, QStringLiteral("500"), {}, QStringLiteral("500")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ETradeWTView& view = open(c.type, c.type);
        ASSERT_NO_FATAL_FAILURE(usertyping::activate(&view));
        std::vector<usertyping::Row> rows;
        for (const auto& [name, reach, keys, paste, holds] : c.rows)
            rows.push_back({name, namedControl<QWidget>(view, name), reach, keys, {}, paste, holds});
        ASSERT_NO_FATAL_FAILURE(usertyping::typeRows(rows));
    }

    ETradeWTView& buy = open(0, 0);
    ASSERT_NO_FATAL_FAILURE(usertyping::clickOn(ui(buy).gpcodeText));
    ASSERT_TRUE(kivtyping::typeText(QStringLiteral("600")));
    ASSERT_TRUE(kivtyping::pressKey(Qt::Key_Return));
    EXPECT_EQ(QApplication::focusWidget(), ui(buy).gppriceText);
    EXPECT_EQ(ui(buy).gpcodeText->text(), QStringLiteral("600"));
}

TEST_F(OrderFormTest, SnapshotProposesThePriceAndTheLimits)
{
    struct Case {
        const char* name;
        qint32 function;
        QString code;
        qint32 setcode;
        QString ask, bid;
        float now, close, top, low;
        qint32 method;   // quote-method code in force
        QString price;   // the proposal in the price field
        float starLimit; // fkcbxj
    };
    const Case cases[] = {
        {"buy takes the ask", 0, "600000", 1, "10.50", "10.49", 10.5f, 10.0f, 11.0f, 9.0f, 0, "10.50", 0},
        {"sell takes the bid", 1, "600000", 1, "10.50", "10.49", 10.5f, 10.0f, 11.0f, 9.0f, 0, "10.49", 0},
        {"no ask: the last price", 0, "600000", 1, "", "", 10.3f, 10.0f, 11.0f, 9.0f, 0, "10.30", 0},
        {"no last price: the close", 0, "600000", 1, "", "", 0, 10.0f, 11.0f, 9.0f, 0, "10.00", 0},
        {"a market method proposes nothing", 0, "000001", 0, "10.50", "", 10.5f, 10.0f, 11.0f, 9.0f, 1, "", 0},
        {"STAR buy: ask × 1.02", 0, "688001", 1, "20.00", "19.99", 20.0f, 20.0f, 24.0f, 16.0f, 0, "20.00", 20.40f},
        {"STAR buy cut to the limit-up", 0, "688001", 1, "20.00", "", 20.0f, 20.0f, 20.30f, 16.0f, 0, "20.00", 20.30f},
        {"STAR sell: bid × 0.98", 1, "688001", 1, "20.00", "19.00", 20.0f, 20.0f, 24.0f, 16.0f, 0, "19.00", 18.62f},
    };
    for (const Case& c : cases) {
        ETradeWTView& view = open(c.function, c.function);
        state(view).m_strzqdm = c.code;
        state(view).m_setcode = c.setcode;
        state(view).m_nsjwtfsdm = c.method;
        state(view).m_bOnlyRunOne = false;
        view.setM_brefreshflag(true); // no maximum query here
        view.dealSnapshot({snapshot(c.code, c.setcode, c.ask, c.bid, c.now, c.close, c.top, c.low)});
        EXPECT_EQ(ui(view).gppriceText->text(), c.price) << c.name;
        EXPECT_FLOAT_EQ(state(view).fztjg, c.top) << c.name;
        EXPECT_FLOAT_EQ(state(view).fdtjg, c.low) << c.name;
        EXPECT_NEAR(state(view).fkcbxj, c.starLimit, 0.0001) << c.name;
        EXPECT_EQ(view.tableObjectValue(QStringLiteral("price"), 10), QString::asprintf("%.2f", c.top)) << c.name;
    }

    // A typed price is never replaced; a late answer for another code changes nothing.
    ETradeWTView& view = open(0, 0);
    state(view).m_strzqdm = QStringLiteral("600000");
    ui(view).gppriceText->setText(QStringLiteral("9.99"));
    view.dealSnapshot({snapshot(QStringLiteral("600000"), 1, "10.50", "", 10.5f, 10.0f, 11.0f, 9.0f)});
    EXPECT_EQ(ui(view).gppriceText->text(), QStringLiteral("9.99"));
    view.dealSnapshot({snapshot(QStringLiteral("600001"), 1, "5.00", "", 5.0f, 5.0f, 5.5f, 4.5f)});
    EXPECT_FLOAT_EQ(state(view).fztjg, 11.0f) << "the earlier code's answer is dropped";
    // Decimals from the server are clamped.
    SinHqInfo wild = snapshot(QStringLiteral("600000"), 1, "10.50", "", 10.5f, 10.0f, 11.0f, 9.0f);
    wild.dataPre = 99;
    view.dealSnapshot({wild});
    EXPECT_EQ(state(view).m_xsflag, 6);
}

TEST_F(OrderFormTest, QuoteTableRowsAndClicks)
{
    ETradeWTView& view = open(0, 0);
    // No code: the row names only, and the table has twelve rows.
    EXPECT_EQ(ui(view).myTableView->model()->rowCount(), 12);
    EXPECT_EQ(view.tableObjectValue(QStringLiteral("name"), 0), QStringLiteral("卖五"));
    EXPECT_EQ(view.tableObjectValue(QStringLiteral("name"), 9), QStringLiteral("买五"));
    EXPECT_EQ(view.tableObjectValue(QStringLiteral("name"), 10), QStringLiteral("涨停"));
    EXPECT_EQ(view.tableObjectValue(QStringLiteral("price"), 10), QString());

    state(view).m_strzqdm = QStringLiteral("600000");
    SinHqInfo book = snapshot(QStringLiteral("600000"), 1, "10.50", "10.49", 10.5f, 10.0f, 11.0f, 9.0f);
    book.sellP = {QStringLiteral("10.50"), QStringLiteral("10.51")};
    book.sellV = {QStringLiteral("300"), QStringLiteral("0")};
    state(view).currClose = 10.5f;
    state(view).fztjg = 11.0f;
    view.dealPKArray1(book);
    view.reloadQuoteTable();
    ASSERT_EQ(state(view).pkShowArray.size(), 10);
    EXPECT_EQ(view.tableObjectValue(QStringLiteral("name"), 4), QStringLiteral("卖一"));
    EXPECT_EQ(view.tableObjectValue(QStringLiteral("price"), 4), QStringLiteral("10.50"));
    EXPECT_EQ(view.tableObjectValue(QStringLiteral("vol"), 4), QStringLiteral("300"));
    EXPECT_EQ(view.tableObjectValue(QStringLiteral("price"), 3), QStringLiteral("10.51"));
    EXPECT_EQ(view.tableObjectValue(QStringLiteral("vol"), 3), QString()) << "a volume of 0 is not shown";
    EXPECT_EQ(view.tableObjectValue(QStringLiteral("price"), 0), QString()) << "a level the answer lacks";
    EXPECT_EQ(view.tableObjectValue(QStringLiteral("price"), 5), QStringLiteral("10.49"));
    EXPECT_EQ(view.tableCellColor(QStringLiteral("price"), 3), QColor(Qt::red));
    EXPECT_EQ(view.tableCellColor(QStringLiteral("price"), 5), QColor(0, 192, 0));
    EXPECT_EQ(view.tableCellColor(QStringLiteral("price"), 4), QColor(Qt::black));
    EXPECT_EQ(view.tableCellColor(QStringLiteral("vol"), 4), QColor(Qt::blue));
    EXPECT_EQ(view.tableCellColor(QStringLiteral("vol"), 5), QColor(Qt::red));
    // A close no float holds exactly: the level at it, read back from its text, is no change either.
    for (const auto& [close, text] : {std::pair{10.01f, "10.01"}, std::pair{1.005f, "1.005"}}) {
        SCOPED_TRACE(text);
        SinHqInfo level = book;
        level.sellP = {QString::fromLatin1(text)};
        state(view).currClose = close;
        view.dealPKArray1(level);
        EXPECT_EQ(view.tableCellColor(QStringLiteral("price"), 4), QColor(Qt::black));
    }
    state(view).currClose = 10.5f;
    view.dealPKArray1(book);

    ui(view).gppriceText->setText(QStringLiteral("1.00"));
    view.singleClick(0);
    EXPECT_EQ(ui(view).gppriceText->text(), QStringLiteral("1.00")) << "an empty price cell takes nothing";
    EXPECT_EQ(view.firstResponder(), ui(view).gppriceText);
    view.singleClick(3);
    EXPECT_EQ(ui(view).gppriceText->text(), QStringLiteral("10.51"));
    view.singleClick(10);
    EXPECT_EQ(ui(view).gppriceText->text(), QStringLiteral("11.00"));

    // The selection's grey, the list's highlight whether the window is active or not.
    EXPECT_EQ(ui(view).myTableView->palette().color(QPalette::Inactive, QPalette::Highlight), QColor(187, 187, 187));
    EXPECT_EQ(ui(view).myTableView->palette().color(QPalette::Active, QPalette::Highlight), QColor(187, 187, 187));
    ui(view).myTableView->selectRow(3);
    const QImage image = ui(view).myTableView->grab().toImage();
    const QRect cell = ui(view).myTableView->visualRect(ui(view).myTableView->model()->index(3, 0));
    EXPECT_EQ(QColor(image.pixel(cell.right() - 2, cell.center().y())), QColor(187, 187, 187));
    const QColor platform = QTableView().palette().color(QPalette::Active, QPalette::Highlight);
    ASSERT_NE(platform, QColor(187, 187, 187));
    myTableView2 sourceList;
    sourceList.setSelectionHighlightStyle(myTableView2::SelectionHighlightStyle::SourceList);
    EXPECT_FALSE(sourceList.highlightColor().isValid());
    EXPECT_EQ(sourceList.palette().color(QPalette::Active, QPalette::Highlight), platform);
}

// Against the loopback quote and trade servers, logged in to trade.
class OrderFormRoad : public OrderFormTest, protected LoopbackTradeSites {
protected:
    void SetUp() override
    {
        OrderFormTest::SetUp();
        ASSERT_TRUE(logInOverSites(QDir(dir.filePath(QStringLiteral("bundle"))), hub, trade, login));
        ASSERT_EQ(hub.clientinfos->gdinfos.gddms.size(), 3);
    }

    // A lost link is rebuilt at once, and watched every 50 ms.
    void reconnectAtOnce(NSReconnObject& reconnection)
    {
        reconnection.timing = {0, 0};
        ETradeComm::Timing timing;
        timing.watchdogTick = std::chrono::milliseconds(50);
        timing.reloginPause = std::chrono::milliseconds(10);
        trade.setTiming(timing);
    }

    // The bundle's code table without the entry of that line's prefix, as a table from before a new listing.
    void delistFromCodeTable(const QByteArray& entry)
    {
        QFile table(dir.filePath(QStringLiteral("bundle/scinfo2.ini")));
        ASSERT_TRUE(table.open(QIODevice::ReadOnly));
        QByteArray text = table.readAll();
        table.close();
        ASSERT_TRUE(text.contains(entry));
        text.replace(entry, QByteArray(entry).replace(entry.size() - 3, 2, "97"));
        ASSERT_TRUE(table.open(QIODevice::WriteOnly | QIODevice::Truncate));
        table.write(text);
        table.close();
        hub.clientinfos->scinfos.loadScInfos();
    }

    LoginRoad login{hub};
};

TEST_F(OrderFormRoad, TypingACodeAsksTheQuoteThenTheTradeLink)
{
    // The trade server knows the stock: its funds' answer gives the figure the maximum is asked with.
    peers::TradeSecurity listed;
    listed.code = QStringLiteral("600000");
    listed.name = QStringLiteral("浦发银行");
    securities.addSecurity(listed);
    ETradeWTView& view = open(0, 0);
    QTest::keyClicks(ui(view).gpcodeText, QStringLiteral("60000"));
    QTest::qWait(50);
    EXPECT_EQ(quoteRequests(4651), 0) << "five digits ask nothing";
    QTest::keyClicks(ui(view).gpcodeText, QStringLiteral("0"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return quoteRequests(4603) == 1; }, support::kPatienceMs));
    ASSERT_EQ(quoteRequests(4651), 1);
    for (const peers::QuoteRequest& r : quoteServer.requests()) {
        if (r.funcId() == 4651) {
            EXPECT_EQ(qFromLittleEndian<qint16>(r.body.constData() + 24), -1) << "any market";
        }
    }
    // The snapshot's ask as the parser delivered it.
    const peers::MarketQuote* q = quotes.find(1, "600000");
    ASSERT_TRUE(q);
    EXPECT_FALSE(ui(view).gppriceText->text().isEmpty());
    EXPECT_EQ(state(view).m_setcode, 1);
    EXPECT_EQ(ui(view).gpnameLabel->text(), q->name);
    EXPECT_GT(state(view).fztjg, state(view).fdtjg);
    EXPECT_GT(state(view).fdtjg, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return state(view).pkShowArray.size() == 10; }, support::kPatienceMs));
    EXPECT_FALSE(view.tableObjectValue(QStringLiteral("price"), 4).isEmpty()) << "卖一 shown";
    const GdmxInfoRef chosen = state(view).m_gdmx;
    EXPECT_EQ(chosen ? chosen->gddm : QString(), QStringLiteral("A123456789")) << "the Shanghai holder";
    ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(178) == 1; }, support::kPatienceMs));
    EXPECT_EQ(lastTrade(178)->fields.value(QStringLiteral("F140")), QStringLiteral("600000"));
    // A buy's maximum is asked once the code's parameters and the funds have answered (the price is there).
    ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(110) == 1; }, support::kPatienceMs));
    EXPECT_EQ(tradeRequests(1124), 1);
    EXPECT_EQ(tradeRequests(102), 0) << "the quote link gave a price";
    EXPECT_EQ(lastTrade(110)->fields.value(QStringLiteral("F130")), QStringLiteral("0"));
    EXPECT_EQ(lastTrade(110)->fields.value(QStringLiteral("F949")), ui(view).gppriceText->text());
    EXPECT_EQ(lastTrade(110)->reqIndex(), 5);

    // The same inputs again: nothing is sent.
    view.OnGpMaxBuySell();
    QTest::qWait(100);
    EXPECT_EQ(tradeRequests(110), 1);
    // A new price asks again.
    ui(view).gppriceText->setText(QStringLiteral("9.00"));
    view.OnGpMaxBuySell();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(110) == 2; }, support::kPatienceMs));
    EXPECT_EQ(lastTrade(110)->fields.value(QStringLiteral("F949")), QStringLiteral("9.00"));
    // 9.00's own maximum, against the funds of 100000.00.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ui(view).maxbuysellLabel->text() == QStringLiteral("11100"); },
                                support::kPatienceMs))
        << ui(view).maxbuysellLabel->text().toStdString();
    saveShot(QStringLiteral("order_form_trade_panel.png"));
}

// The maximum is asked at 8.00 and then at 7.00; while 7.00's question waits, the server writes 8.00's answer again,
// apart, ahead of 7.00's own. The copy says what an earlier answer said: it is held until the link's order shows whose
// it is, so 8.00's figure never stands beside 7.00, and 7.00's own answer is shown.
TEST_F(OrderFormRoad, ACopyOfAnEarlierMaximumIsNotShownForThePriceInForce)
{
    peers::TradeSecurity listed;
    listed.code = QStringLiteral("600000");
    listed.name = QStringLiteral("浦发银行");
    securities.addSecurity(listed);
    tradeServer.answerInOrder(true);
    const peers::TradeServer::Handler maximum = tradeServer.handler(110);
    ASSERT_TRUE(maximum);
    auto last = std::make_shared<QString>();
    tradeServer.setHandler(110, [maximum, last](const peers::TradeRequest& r) {
        *last = maximum(r);
        return *last;
    });
    ETradeWTView& view = open(0, 0);
    QTest::keyClicks(ui(view).gpcodeText, QStringLiteral("600000"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(110) == 1 && !ui(view).maxbuysellLabel->text().isEmpty(); },
                                10000));
    const auto ask = [&](const QString& price) {
        const int asked = tradeRequests(110);
        ui(view).gppriceText->setText(price);
        view.OnGpMaxBuySell();
        return QTest::qWaitFor([&] { return tradeRequests(110) == asked + 1; }, 10000);
    };
    ASSERT_TRUE(ask(QStringLiteral("8.00")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ui(view).maxbuysellLabel->text() == QStringLiteral("12500") && !trade.brecvingflag(); }, 10000))
        << ui(view).maxbuysellLabel->text().toStdString();
    peers::TradeReplyPlan copy;
    copy.ahead = *last;
    copy.aheadGapMs = 300;
    tradeServer.setFunctionPlan(110, copy);
    QStringList shown;
    QObject::connect(ui(view).maxbuysellLabel, &QLineEdit::textChanged, &view,
                     [&](const QString& text) { shown << text; });
    ASSERT_TRUE(ask(QStringLiteral("7.00")));
    tradeServer.setFunctionPlan(110, std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !trade.brecvingflag() && trade.answersToHandOver() == 0; }, 10000));
    QTest::qWait(500);
    EXPECT_FALSE(shown.contains(QStringLiteral("12500"))) << shown.join(u'|').toStdString();
    EXPECT_EQ(ui(view).maxbuysellLabel->text(), QStringLiteral("14200")) << shown.join(u'|').toStdString();
}

// The code's parameters lost with the link (it closed before their answer): nothing asks them again by itself, so
// the order refused for want of them asks them once more, and the next press goes to its confirmation.
TEST_F(OrderFormRoad, AnOrderRefusedForParametersTheLinkLostAsksThemAgain)
{
    NSReconnObject reconnection(&hub);
    reconnectAtOnce(reconnection);
    peers::TradeReplyPlan lost;
    lost.cutAfter = 0;
    tradeServer.setFunctionPlan(178, lost);
    ETradeWTView& view = open(0, 0);
    QTest::keyClicks(ui(view).gpcodeText, QStringLiteral("600000"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(178) == 1; }, support::kPatienceMs));
    tradeServer.setFunctionPlan(178, std::nullopt);
    // The parameters' question told lost to the form.
    ASSERT_TRUE(QTest::qWaitFor([&] { return trade.queuedRequests() == 0 && !trade.brecvingflag() &&
                                             trade.answersToHandOver() == 0; },
                                support::kPatienceMs));
    ASSERT_NE(state(view).m_knownCode, QStringLiteral("600000"));
    ui(view).gpnumText->setText(QStringLiteral("100"));

    // The user presses again while the link is rebuilt (each press asks the lost parameters once more), until the
    // order goes to its confirmation.
    QStringList confirmations;
    platform::setAlertChoiceHandler([&confirmations](const platform::AlertChoice& alert) {
        confirmations.append(alert.message + QLatin1Char('|') + alert.informativeText);
        return 0; // 取消
    });
    QStringList refusals;
    const bool confirmed = QTest::qWaitFor(
        [&] {
            alerts.clear();
            view.stopanimate();
            view.doneButtonClick();
            refusals += alerts;
            return !confirmations.isEmpty();
        },
        support::kPatienceMs);
    platform::setAlertChoiceHandler({});
    ASSERT_TRUE(confirmed) << "the parameters were not asked again: " << tradeRequests(178);
    EXPECT_GE(tradeRequests(178), 2);
    EXPECT_EQ(state(view).m_knownCode, QStringLiteral("600000"));
    ASSERT_FALSE(refusals.isEmpty());
    // The first press names the server that did not answer; the next ones wait for the question asked again, or
    // name why it did not get through while the link is rebuilt.
    EXPECT_EQ(refusals.first(),
              QStringLiteral("交易服务器未应答证券交易参数的查询:与交易服务器的连接已断开\r正在重新查询,请稍候再下单"));
    for (const QString& refusal : refusals.mid(1))
        EXPECT_TRUE(refusal == QStringLiteral("证券的市场和交易参数尚未取得,请稍候再下单") ||
                    refusal.startsWith(QStringLiteral("证券交易参数的查询未完成:")) ||
                    refusal.startsWith(QStringLiteral("交易服务器未应答证券交易参数的查询:")))
            << refusal.toStdString();
    ASSERT_EQ(confirmations.size(), 1) << "the order went to its confirmation";
    EXPECT_TRUE(confirmations.first().startsWith(QStringLiteral("交易确认|请确认以下信息:")))
        << confirmations.first().toStdString();
    EXPECT_EQ(tradeRequests(202), 0) << "取消 sends nothing";
}

// Trading needs only the trade server. The quote server leaves the form's snapshot unanswered, or closes its link
// at it; the trade server is healthy. The user types the code, the method, the price and the quantity as soon as
// the form takes them and presses 下单 until the order goes to its confirmation: it goes, exactly as confirmed
// (code, price, quantity, method, the holder of the code's market), and only "请稍候" was read while the trade
// server's answer was on its way.
TEST_F(OrderFormRoad, AnOrderGoesAsConfirmedWhileTheQuoteServerLeavesTheSnapshotUnanswered)
{
    peers::ReplyPlan silent;
    silent.silent = true;
    peers::ReplyPlan closing;
    closing.resetAfter = 0; // nothing of the answer, then the link is reset
    struct Case {
        const char* name;
        peers::ReplyPlan quote;
        QString code;
        int method;    // in the list of the code's market: 0 the limit order
        QString price; // typed; none for a market method
        QString holder, flag, wirePrice, wtfs;
        bool reachesServer = false; // the snapshot request reaches the server rather than wait behind a silent one
    };
    const Case cases[] = {
        {"closing the link at it, a limit buy on Shanghai", closing, "600000", 0, "9.80", "A123456789", "0", "9.80",
         "0", true},
        {"silent, a limit buy on Shanghai", silent, "600000", 0, "9.50", "A123456789", "0", "9.50", "0", true},
        {"silent, a limit buy on Shenzhen", silent, "000001", 0, "9.50", "0012345678", "0", "9.50", "0"},
        {"silent, 五档即成剩撤 on Shanghai", silent, "600000", 1, {}, "A123456789", "67", "1.000", "4"},
        {"silent, 对方最优价格 on Shenzhen", silent, "000001", 1, {}, "0012345678", "67", "1.000", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quoteServer.setFunctionPlan(4651, c.quote);
        form.reset();
        ETradeWTView& view = open(0, 0);
        const int snapshots = quoteRequests(4651);
        QTest::keyClicks(ui(view).gpcodeText, c.code);
        // The quote client has one request on the wire at a time: behind a snapshot left unanswered the next ones
        // wait in its queue, which is the quote server's silence too.
        if (c.reachesServer) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return quoteRequests(4651) == snapshots + 1; }, support::kPatienceMs));
        }
        view.comboBoxSelectionDidChange(ETradeWTView::kTagMethod, c.method);
        if (!c.price.isEmpty())
            QTest::keyClicks(ui(view).gppriceText, c.price);
        QTest::keyClicks(ui(view).gpnumText, QStringLiteral("100"));

        QStringList confirmations;
        platform::setAlertChoiceHandler([&confirmations](const platform::AlertChoice& alert) {
            if (alert.message == QStringLiteral("交易确认"))
                confirmations.append(alert.informativeText);
            return 1; // 确定
        });
        const int orders = tradeRequests(202);
        QStringList refusals;
        const bool confirmed = QTest::qWaitFor(
            [&] {
                alerts.clear();
                view.doneButtonClick();
                refusals += alerts;
                return !confirmations.isEmpty();
            },
            support::kPatienceMs);
        platform::setAlertChoiceHandler({});
        if (!confirmed) {
            refusals.removeDuplicates();
            ADD_FAILURE() << "never confirmed; read: " << refusals.join(QStringLiteral(" | ")).toStdString();
            continue;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(202) == orders + 1; }, support::kPatienceMs));
        for (const QString& refusal : refusals)
            EXPECT_EQ(refusal, QStringLiteral("证券的市场和交易参数尚未取得,请稍候再下单"));
        ASSERT_EQ(confirmations.size(), 1);
        const QString shown = confirmations.first();
        const peers::TradeRequest& sent = *lastTrade(202);
        EXPECT_EQ(sent.fields.value(QStringLiteral("F140")), c.code);
        EXPECT_EQ(sent.fields.value(QStringLiteral("F123")), c.holder);
        EXPECT_EQ(sent.fields.value(QStringLiteral("F130")), c.flag);
        EXPECT_EQ(sent.fields.value(QStringLiteral("F145")), c.wirePrice);
        EXPECT_EQ(sent.fields.value(QStringLiteral("F166")), c.wtfs);
        EXPECT_EQ(sent.fields.value(QStringLiteral("F144")), QStringLiteral("100"));
        // The confirmation named what went.
        EXPECT_TRUE(shown.contains(QStringLiteral("股票代码:   %1").arg(c.code))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("委托数量:   100股"))) << shown.toStdString();
        const QString holderLine = shown.section(QStringLiteral("股东代码:   "), 1).section(QLatin1Char('\r'), 0, 0);
        EXPECT_TRUE(holderLine.endsWith(c.holder)) << shown.toStdString();
        if (c.price.isEmpty()) {
            const QString method = view.methodNames().value(c.method);
            EXPECT_TRUE(shown.contains(QStringLiteral("报价方式:   %1").arg(method))) << shown.toStdString();
            EXPECT_FALSE(shown.contains(QStringLiteral("委托价格"))) << shown.toStdString();
        } else {
            EXPECT_TRUE(shown.contains(QStringLiteral("报价方式:   限价委托\r委托价格:   %1").arg(c.price)))
                << shown.toStdString();
        }
        // The order's answer ends it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.IsCanQueryOther(); }, support::kPatienceMs));
    }
    quoteServer.clearFunctionPlan(4651);
}

// A code the quote server does not list is answered without a record, before or after the trade server's answers
// about it: the trade server's quote then proposes the price.
TEST_F(OrderFormRoad, ACodeTheQuoteServerDoesNotListTakesItsPriceFromTheTradeServer)
{
    ASSERT_FALSE(quotes.find(1, "601999"));
    peers::TradeSecurity unlisted;
    unlisted.code = QStringLiteral("601999");
    unlisted.name = QStringLiteral("测试证券");
    unlisted.asks = {QStringLiteral("7.77")};
    unlisted.bids = {QStringLiteral("7.76")};
    unlisted.last = QStringLiteral("7.76");
    unlisted.close = QStringLiteral("7.70");
    securities.addSecurity(unlisted);
    form.reset();
    ETradeWTView& view = open(0, 0);
    QTest::keyClicks(ui(view).gpcodeText, unlisted.code);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ui(view).gppriceText->text() == QStringLiteral("7.77"); },
                                support::kPatienceMs))
        << ui(view).gppriceText->text().toStdString();
}

// What a sale may sell is the trade server's figure and needs no price: a sale shows it once the trade server has
// answered, whether the quote server leaves the snapshot unanswered or, not listing the code, answers it without a
// record before the trade server's funds and name (whose quote, refused here, proposes no price either).
TEST_F(OrderFormRoad, ASaleShowsWhatMayBeSoldWhileTheQuoteServerLeavesTheSnapshotUnanswered)
{
    peers::TradeSecurity unlisted;
    unlisted.code = QStringLiteral("601999");
    unlisted.name = QStringLiteral("测试证券");
    securities.addSecurity(unlisted);
    ASSERT_FALSE(quotes.find(-1, "601999"));
    peers::ReplyPlan silent;
    silent.silent = true;
    peers::TradeReplyPlan slowFunds;
    slowFunds.delayMs = 500;
    peers::TradeReplyPlan noTradeQuote;
    noTradeQuote.text = QStringLiteral("F|-70|暂无行情");
    struct Case {
        const char* name;
        qint32 showType;
        QString code, sellable;
        bool quoteSilent; // else the code is one the quote server does not list
    };
    // The quote client waits behind a snapshot left unanswered: the quote server's silence comes last.
    const Case cases[] = {
        {"a sale of a code the quote server does not list", 1, "601999", "0", false},
        {"a Shenzhen sale in the panel, the quote silent", 1, "000001", "900", true},
        {"a Shanghai sale in the fast-order window, the quote silent", 0, "600000", "1800", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.quoteSilent) {
            quoteServer.setFunctionPlan(4651, silent);
        } else {
            tradeServer.setFunctionPlan(1124, slowFunds);
            tradeServer.setFunctionPlan(102, noTradeQuote);
        }
        form.reset();
        ETradeWTView& view = open(1, 1, c.showType);
        const int holdings = tradeRequests(1114);
        QTest::keyClicks(ui(view).gpcodeText, c.code);
        EXPECT_TRUE(QTest::qWaitFor([&] { return ui(view).maxbuysellLabel->text() == c.sellable; },
                                    support::kPatienceMs))
            << "shows '" << ui(view).maxbuysellLabel->text().toStdString() << "' after " << tradeRequests(1114) - holdings
            << " holdings queries";
        EXPECT_TRUE(ui(view).gppriceText->text().isEmpty()) << "no quote, no price: the user's to type";
        quoteServer.clearFunctionPlan(4651);
        tradeServer.setFunctionPlan(1124, std::nullopt);
        tradeServer.setFunctionPlan(102, std::nullopt);
    }
}

// A code the local code table does not list: its parameters are asked before anything names its market, and the
// trade server refuses them. The quote, slower, then names the market: the form asks the parameters again for it,
// as it did when the quote came first, and the next 下单 goes to its confirmation rather than read the earlier
// refusal.
TEST_F(OrderFormRoad, ACodeOutsideTheCodeTableWhoseParametersWereRefusedGoesOnceTheQuoteNamesItsMarket)
{
    // The table without its Shanghai A-share entry.
    ASSERT_NO_FATAL_FAILURE(delistFromCodeTable("SC_0001=1,60,"));
    ASSERT_FALSE(hub.clientinfos->GetScStructInfo(QStringLiteral("600000"), -1));

    peers::ReplyPlan slow;
    slow.delayMs = 1500;
    quoteServer.setFunctionPlan(4651, slow);
    ETradeWTView& view = open(0, 0);
    const auto settled = [&] {
        return trade.queuedRequests() == 0 && !trade.brecvingflag() && trade.answersToHandOver() == 0;
    };
    const int refused = tradeRequests(178);
    QTest::keyClicks(ui(view).gpcodeText, QStringLiteral("600000"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(178) == refused + 1; }, support::kPatienceMs));
    // The quote came with its price and market, and the trade link has nothing left to say.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui(view).gppriceText->text().isEmpty() && settled(); },
                                support::kPatienceMs));
    quoteServer.clearFunctionPlan(4651);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(); }, support::kPatienceMs));
    EXPECT_EQ(state(view).m_setcode, 1);
    QTest::keyClicks(ui(view).gpnumText, QStringLiteral("100"));

    QStringList confirmations;
    platform::setAlertChoiceHandler([&confirmations](const platform::AlertChoice& alert) {
        confirmations.append(alert.informativeText);
        return 0; // 取消
    });
    alerts.clear();
    view.doneButtonClick();
    platform::setAlertChoiceHandler({});
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(QLatin1Char('|')).toStdString();
    ASSERT_EQ(confirmations.size(), 1);
    EXPECT_TRUE(confirmations.first().contains(QStringLiteral("A123456789")))
        << confirmations.first().toStdString();
}

// The user corrects the code while the trade server's funds and name for the first one are on their way, and the
// quote server, silent, never names the second: 交易确认 names the security of the code that goes, not the one the
// late answer was for, also at a firm whose funds answers carry no code field.
TEST_F(OrderFormRoad, ACodeCorrectedWhileTheFormersFundsAreOnTheirWayIsConfirmedUnderItsOwnName)
{
    peers::ReplyPlan silent;
    silent.silent = true;
    quoteServer.setFunctionPlan(4651, silent);
    for (const auto& [code, name, market] :
         {std::tuple{"600000", "浦发银行", 1}, std::tuple{"000001", "平安银行", 0}}) {
        peers::TradeSecurity s;
        s.code = QString::fromUtf8(code);
        s.name = QString::fromUtf8(name);
        s.market = market;
        securities.addSecurity(s);
    }
    for (const bool withoutCode : {false, true}) {
        SCOPED_TRACE(withoutCode ? "answers without a code field" : "answers naming their code");
        securities.leaveOut(1124, withoutCode ? QList<qint32>{140} : QList<qint32>{});
        peers::TradeReplyPlan slow;
        slow.delayMs = 1500;
        tradeServer.setFunctionPlan(1124, slow);
        form.reset();
        ETradeWTView& view = open(0, 0);
        const int funds = tradeRequests(1124);
        QTest::keyClicks(ui(view).gpcodeText, QStringLiteral("600000"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(1124) == funds + 1; }, support::kPatienceMs));
        ui(view).gpcodeText->selectAll();
        QTest::keyClicks(ui(view).gpcodeText, QStringLiteral("000001"));
        tradeServer.setFunctionPlan(1124, std::nullopt);
        const auto settled = [&] {
            return trade.queuedRequests() == 0 && !trade.brecvingflag() && trade.answersToHandOver() == 0;
        };
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return tradeRequests(1124) == funds + 2 && settled() && state(view).m_knownCode == "000001"; },
            support::kPatienceMs));
        QTest::keyClicks(ui(view).gppriceText, QStringLiteral("9.50"));
        QTest::keyClicks(ui(view).gpnumText, QStringLiteral("100"));
        QStringList confirmations;
        platform::setAlertChoiceHandler([&confirmations](const platform::AlertChoice& alert) {
            confirmations.append(alert.informativeText);
            return 0; // 取消
        });
        alerts.clear();
        view.doneButtonClick();
        platform::setAlertChoiceHandler({});
        ASSERT_EQ(confirmations.size(), 1) << alerts.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(confirmations.first().contains(QStringLiteral("000001 平安银行"))) << confirmations.first().toStdString();
        EXPECT_FALSE(confirmations.first().contains(QStringLiteral("浦发银行"))) << confirmations.first().toStdString();
    }
    securities.leaveOut(1124, {});
    quoteServer.clearFunctionPlan(4651);
}

TEST_F(OrderFormRoad, ALateSnapshotForAnEarlierCodeIsDropped)
{
    ETradeWTView& view = open(0, 0);
    // The first code's answer is held back until a second code has been typed.
    peers::ReplyPlan held;
    held.delayMs = 400;
    quoteServer.planReplies({held});
    QTest::keyClicks(ui(view).gpcodeText, QStringLiteral("600000"));
    QTest::qWait(30);
    ui(view).gpcodeText->clear();
    QTest::keyClicks(ui(view).gpcodeText, QStringLiteral("000001"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return quoteRequests(4603) >= 1; }, support::kPatienceMs));
    QTest::qWait(500);
    EXPECT_EQ(state(view).m_strzqdm, QStringLiteral("000001"));
    EXPECT_EQ(state(view).m_setcode, 0);
    EXPECT_EQ(ui(view).gpnameLabel->text(), quotes.find(0, "000001")->name);
    for (const PkRow& row : state(view).pkShowArray)
        EXPECT_TRUE(row.price.isEmpty() || state(view).m_strzqdm == QStringLiteral("000001"));
}

// The same code asked again while the first query's book is on its way (a sale, then at once a buy of the same
// position): that late book does not end the new query's first answers, whose snapshot still names the security,
// picks its holder and asks its parameters.
TEST_F(OrderFormRoad, ALateBookForTheSameCodeLeavesTheNextQueryItsFirstAnswer)
{
    ETradeWTView& view = open(0, 0);
    peers::ReplyPlan late;
    late.delayMs = 300;
    peers::ReplyPlan later;
    later.delayMs = 900;
    quoteServer.planRepliesFor(4603, {late});
    quoteServer.planRepliesFor(4651, {peers::ReplyPlan{}, later});
    QTest::keyClicks(ui(view).gpcodeText, QStringLiteral("600000"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return quoteRequests(4603) == 1; }, support::kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(178) == 1; }, support::kPatienceMs));
    ui(view).gpcodeText->clear();
    QTest::keyClicks(ui(view).gpcodeText, QStringLiteral("600000"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return quoteRequests(4651) == 2; }, support::kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return quoteRequests(4603) == 2; },
                                support::kPatienceMs)) << "the second snapshot came";
    ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(178) == 2; },
                                support::kPatienceMs)) << "the parameters asked again";
    EXPECT_EQ(ui(view).gpnameLabel->text(), quotes.find(1, "600000")->name);
    const GdmxInfoRef chosen = state(view).m_gdmx;
    EXPECT_EQ(chosen ? chosen->gddm : QString(), QStringLiteral("A123456789"));
}

TEST_F(OrderFormRoad, SellingAReverseRepoAsksTheMaximumAsABuy)
{
    ETradeWTView& view = open(1, 1);
    ui(view).gpcodeText->setText(QStringLiteral("204001"));
    view.QueryGpInfo();
    EXPECT_TRUE(state(view).isGZNHG);
    // The code's parameters mark it as a repo; the maximum is then asked with the funds, as a buy.
    state(view).m_bolhg = true;
    ui(view).moneynumText->setText(QStringLiteral("100000.00")); // as the funds' answer gives them
    ui(view).gppriceText->setText(QStringLiteral("2.500"));
    view.OnGpMaxBuySell();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(110) >= 1; }, support::kPatienceMs));
    EXPECT_EQ(lastTrade(110)->fields.value(QStringLiteral("F130")), QStringLiteral("0"));
    // Bought it is no reverse repo sale.
    ETradeWTView& buy = open(0, 0);
    ui(buy).gpcodeText->setText(QStringLiteral("204001"));
    buy.QueryGpInfo();
    EXPECT_FALSE(state(buy).isGZNHG);
}

TEST_F(OrderFormRoad, FastOrderWindowAsksNoOrderBook)
{
    ETradeWTView& view = open(0, 0, 0);
    ui(view).gpcodeText->setText(QStringLiteral("000001"));
    view.QueryGpInfo();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return state(view).m_setcode == 0 && !ui(view).gpnameLabel->text().isEmpty(); }, support::kPatienceMs));
    QTest::qWait(100);
    EXPECT_EQ(quoteRequests(4603), 0);
    saveShot(QStringLiteral("order_form_fast_order.png"));
}

TEST_F(OrderFormRoad, TheMarketQueryAsksTheTradeServerAndTakesItsMarket)
{
    // No operation makes this query; made, it asks function 102 for the code and takes the market of the answer,
    // then puts the price field first and, on a sell waiting for it, asks the maximum once.
    ETradeWTView& view = open(1, 1);
    state(view).m_strzqdm = QStringLiteral("000001");
    state(view).m_setcode = 1;
    state(view).m_bOnlyRunOne = true;
    view.makeFirstResponder(nullptr);
    view.OnCxSc();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(102) == 1; }, support::kPatienceMs));
    const peers::TradeRequest& sent = *lastTrade(102);
    EXPECT_EQ(sent.reqIndex(), 62);
    EXPECT_EQ(sent.objIndex(), view.tradeindex);
    EXPECT_EQ(sent.fields.value(QStringLiteral("F140")), QStringLiteral("000001"));
    EXPECT_EQ(sent.fields.value(QStringLiteral("F110")), QStringLiteral("0"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state(view).m_setcode == 0; },
                                support::kPatienceMs)) << "the answer's market";
    EXPECT_EQ(view.firstResponder(), ui(view).gppriceText);
    EXPECT_FALSE(state(view).m_bOnlyRunOne);
}

// ---- the send path

namespace {

GdmxInfoRef holder(const QString& code, qint32 type)
{
    auto h = std::make_shared<GdmxInfo>();
    h->gddm = code;
    h->wttype = type;
    return h;
}

} // namespace

class OrderSendTest : public OrderFormTest {
protected:
    void SetUp() override
    {
        OrderFormTest::SetUp();
        platform::setAlertChoiceHandler([this](const platform::AlertChoice& alert) {
            confirmations.append(alert);
            return confirmAnswer;
        });
    }
    void TearDown() override
    {
        platform::setAlertChoiceHandler({});
        OrderFormTest::TearDown();
    }
    // A limit buy of 600000 at 10.00, ready to send.
    ETradeWTView& ready(qint32 function = 0, qint32 tradeType = 0)
    {
        ETradeWTView& view = open(function, tradeType);
        state(view).bkcbflag = false;
        state(view).m_setcode = 1;
        view.ReinitSjwtfs();
        view.comboBoxSelectionDidChange(-1, -1);
        ui(view).gpcodeText->setText(QStringLiteral("600000"));
        state(view).m_knownCode = QStringLiteral("600000");
        ui(view).gpnameLabel->setText(QStringLiteral("浦发银行"));
        ui(view).gppriceText->setText(QStringLiteral("10.00"));
        ui(view).gpnumText->setText(QStringLiteral("100"));
        ui(view).maxbuysellLabel->setText(QStringLiteral("1000"));
        state(view).m_gdmx = holder(QStringLiteral("A123456789"), 1);
        state(view).fztjg = 11.0f;
        state(view).fdtjg = 9.0f;
        return view;
    }

    QList<platform::AlertChoice> confirmations;
    qint32 confirmAnswer = 0; // 取消: nothing is sent
};

TEST_F(OrderSendTest, ChecksInTheirOrder)
{
    enum Focus { Code, Price, Quantity };
    struct Case {
        const char* name;
        std::function<void(ETradeWTView&)> change;
        QString refusal; // "" when the confirmation comes
        Focus focus;
    };
    const Case cases[] = {
        {"no code", [](ETradeWTView& v) { ui(v).gpcodeText->clear(); }, QStringLiteral("请输入股票代码"), Code},
        {"four characters", [](ETradeWTView& v) { ui(v).gpcodeText->setText(QStringLiteral("6000")); },
         QStringLiteral("输入完整的股票代码"), Code},
        {"five characters pass", [](ETradeWTView& v) { ui(v).gpcodeText->setText(QStringLiteral("60000")); }, {}, Code},
        {"no price", [](ETradeWTView& v) { ui(v).gppriceText->clear(); }, QStringLiteral("请输入委托价格!"), Price},
        {"9999.99 in single precision is too high",
         [](ETradeWTView& v) { ui(v).gppriceText->setText(QStringLiteral("9999.99")); },
         QStringLiteral("请输入有效的交易价格!"), Price},
        {"9999.98 passes", [](ETradeWTView& v) { ui(v).gppriceText->setText(QStringLiteral("9999.98")); }, {}, Code},
        {"price 0", [](ETradeWTView& v) { ui(v).gppriceText->setText(QStringLiteral("0")); },
         QStringLiteral("请输入有效的交易价格!"), Price},
        {"no quantity", [](ETradeWTView& v) { ui(v).gpnumText->clear(); }, QStringLiteral("请输入委托数量"), Quantity},
        {"quantity 0", [](ETradeWTView& v) { ui(v).gpnumText->setText(QStringLiteral("000")); },
         QStringLiteral("请输入委托数量"), Quantity},
        {"no holder", [](ETradeWTView& v) { state(v).m_gdmx.reset(); }, QStringLiteral("请选择对应的股东!"), Code},
        {"market order off the STAR market needs no price",
         [](ETradeWTView& v) {
             v.comboBoxSelectionDidChange(ETradeWTView::kTagMethod, 1); // 五档即成剩撤
             ui(v).gppriceText->clear();
         },
         {}, Code},
        {"STAR market order without a protect price",
         [](ETradeWTView& v) {
             state(v).bkcbflag = true;
             v.ReinitSjwtfs();
             v.comboBoxSelectionDidChange(-1, -1);
             v.comboBoxSelectionDidChange(ETradeWTView::kTagMethod, 1); // 对方最优价格
             ui(v).gppriceText->clear();
         },
         QStringLiteral("请输入科创板保护限价!"), Price},
        {"STAR market order with a protect price",
         [](ETradeWTView& v) {
             state(v).bkcbflag = true;
             v.ReinitSjwtfs();
             v.comboBoxSelectionDidChange(-1, -1);
             v.comboBoxSelectionDidChange(ETradeWTView::kTagMethod, 1);
             ui(v).gppriceText->setText(QStringLiteral("10.20"));
         },
         {}, Code},
    };
    for (const Case& c : cases) {
        ETradeWTView& view = ready();
        c.change(view);
        alerts.clear();
        confirmations.clear();
        view.makeFirstResponder(nullptr);
        view.doneButtonClick();
        if (c.refusal.isEmpty()) {
            EXPECT_TRUE(alerts.isEmpty()) << c.name << ": " << alerts.join(' ').toStdString();
            EXPECT_EQ(confirmations.size(), 1) << c.name;
        } else {
            EXPECT_EQ(alerts, QStringList{c.refusal}) << c.name;
            EXPECT_TRUE(confirmations.isEmpty()) << c.name;
            QWidget* const focus[] = {ui(view).gpcodeText, ui(view).gppriceText, ui(view).gpnumText};
            EXPECT_TRUE(QTest::qWaitFor([&] { return view.firstResponder() == focus[c.focus]; },
                                        support::kPatienceMs)) << c.name;
        }
        EXPECT_TRUE(view.IsCanQueryOther()) << c.name << ": cancelled or refused, nothing sent";
    }

    // Function 27 off the STAR market is refused before the method and the price are looked at.
    ETradeWTView& view = ready(27, 27);
    state(view).bkcbflag = false;
    ui(view).gppriceText->clear();
    alerts.clear();
    view.doneButtonClick();
    EXPECT_EQ(alerts, QStringList{QStringLiteral("请输入科创板证券代码!")});
}

TEST_F(OrderSendTest, ConfirmationTexts)
{
    const QString tail = QStringLiteral("股东代码:   沪A A123456789\r\r(如果股东代码有误，请选择正确的股东代码.)\r\r");
    struct Case {
        const char* name;
        std::function<void(ETradeWTView&)> change;
        QString text;
    };
    const Case cases[] = {
        {"a buy", [](ETradeWTView&) {},
         QStringLiteral("请确认以下信息:\r\r操作类别:   买入\r股票代码:   600000 浦发银行\r报价方式:   限价委托\r委托价格:   10.00\r"
                        "委托数量:   100股\r") + tail + QStringLiteral("\r\r\r\r")},
        {"above the maximum and the limit-up",
         [](ETradeWTView& v) {
             ui(v).gppriceText->setText(QStringLiteral("11.50"));
             ui(v).gpnumText->setText(QStringLiteral("2000"));
         },
         QStringLiteral("请确认以下信息:\r\r操作类别:   买入\r股票代码:   600000 浦发银行\r报价方式:   限价委托\r委托价格:   11.50\r"
                        "委托数量:   2000股\r") + tail +
             QStringLiteral("买入价格高于涨停价,买入数量大于最大可买,\r\n交易可能不会成功!\r\r\r\r")},
        {"a credit margin buy",
         [this](ETradeWTView& v) {
             hub.clientinfos->m_bxyjyflag = true;
             hub.tradeType = 2;
             v.setTag(2);
         },
         QStringLiteral("请确认以下信息:\r\r操作类别:   融资买入\r股票代码:   600000 浦发银行\r报价方式:   限价委托\r委托价格:   10.00\r"
                        "委托数量:   100股\r") + tail + QStringLiteral("\r\r\r\r")},
        {"a pledge withdrawal of a bond in lots",
         [](ETradeWTView& v) {
             state(v).m_bolhg = state(v).m_bzyck = state(v).m_bolzq = true;
             state(v).m_ngzdw = 1;
             ui(v).gpnumText->setText(QStringLiteral("5000"));
         },
         QStringLiteral("请确认以下信息:\r\r操作类别:   出库\r股票代码:   600000 浦发银行\r报价方式:   限价委托\r委托价格:   10.00\r"
                        "委托数量:   5000手\r") + tail + QStringLiteral("出库数量大于最大可出,\r\n交易可能不会成功!\r\r\r\r")},
    };
    for (const Case& c : cases) {
        ETradeWTView& view = ready();
        hub.clientinfos->m_bxyjyflag = false;
        c.change(view);
        confirmations.clear();
        view.doneButtonClick();
        ASSERT_EQ(confirmations.size(), 1) << c.name << ": " << alerts.join(' ').toStdString();
        EXPECT_EQ(confirmations.first().message, QStringLiteral("交易确认")) << c.name;
        EXPECT_EQ(confirmations.first().defaultButton, QStringLiteral("确定")) << c.name;
        EXPECT_EQ(confirmations.first().alternateButton, QStringLiteral("取消")) << c.name;
        EXPECT_EQ(confirmations.first().informativeText, c.text) << c.name;
    }
}

// What the form learns while 交易确认 is up never changes the order confirmed: where it leaves that order unable to
// go as confirmed (the code's market or unit, a method the broker's list no longer offers), nothing goes, the user
// reads why and is asked again from the form as it stands, which the user cancels here.
// "请稍候" only while the code's parameters are on their way. Their question answered by the trade client's record
// instead (no answer in its time, not written, the session lost for good), 下单 says which server did not answer or
// why the question did not get through, and asks it again: the next press waits for that answer. Held for a
// relogin, the question is still on its way.
TEST_F(OrderSendTest, AnOrderWaitingForTheCodesParametersSaysWhatBecameOfTheirQuestion)
{
    const QString wait = QStringLiteral("证券的市场和交易参数尚未取得,请稍候再下单");
    const auto held = [] {
        ParseRecv r = failureRecord("F", "423", QStringLiteral("SESSION无效"));
        r.btipflag = false;
        return r;
    };
    struct Case {
        const char* name;
        ParseRecv record;
        QString first; // what the first press reads
    };
    const Case cases[] = {
        {"no answer in its time", failureRecord("T", "-100", QStringLiteral("接收应答超时或网络已断开")),
         QStringLiteral("交易服务器未应答证券交易参数的查询:接收应答超时或网络已断开\r正在重新查询,请稍候再下单")},
        {"the link closed before the answer", failureRecord("T", "-100", ParseRecv::linkClosedText()),
         QStringLiteral("交易服务器未应答证券交易参数的查询:与交易服务器的连接已断开\r正在重新查询,请稍候再下单")},
        {"not written while the link is rebuilt", failureRecord("R", "-101", QStringLiteral("交易连接正在恢复")),
         QStringLiteral("证券交易参数的查询未完成:交易连接正在恢复\r正在重新查询,请稍候再下单")},
        {"the session lost for good", failureRecord("F", "423", QStringLiteral("SESSION无效")),
         QStringLiteral("证券交易参数的查询未完成:SESSION无效\r正在重新查询,请稍候再下单")},
        {"held for a relogin", held(), wait},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ETradeWTView& view = ready();
        state(view).m_strzqdm = QStringLiteral("600000");
        state(view).m_knownCode.clear();
        ParseRecv record = c.record;
        view.OnReceiveData(133, &record);
        confirmations.clear();
        alerts.clear();
        view.doneButtonClick();
        EXPECT_EQ(alerts, QStringList{c.first});
        alerts.clear();
        view.doneButtonClick();
        EXPECT_EQ(alerts, QStringList{wait}) << "asked again, its answer is on its way";
        EXPECT_TRUE(confirmations.isEmpty());
    }
}

// The trade client hands over an answer that came after its time was told, marked late. The parameters of the code
// typed before (their question went first) answered so, after the current code's question got no answer: that
// answer says nothing of the current code's question, whose failure 下单 still names, asking it again, rather than
// "请稍候" with nothing on its way.
TEST_F(OrderSendTest, ALateAnswerForTheCodeTypedBeforeLeavesTheCurrentCodesUnansweredQuestionSaid)
{
    ETradeWTView& view = ready();
    state(view).m_strzqdm = QStringLiteral("600000");
    state(view).m_knownCode.clear();
    ParseRecv noAnswer = failureRecord("T", "-100", QStringLiteral("接收应答超时或网络已断开"));
    view.OnReceiveData(133, &noAnswer);
    ParseRecv late = replyOf(fieldTable({100, 140}, {{QStringLiteral("0"), QStringLiteral("000001")}}));
    ASSERT_TRUE(late.bsucflag);
    late.lateAnswer = true;
    view.OnReceiveData(133, &late);
    alerts.clear();
    view.doneButtonClick();
    EXPECT_EQ(alerts,
              QStringList{QStringLiteral(
                  "交易服务器未应答证券交易参数的查询:接收应答超时或网络已断开\r正在重新查询,请稍候再下单")});
    EXPECT_TRUE(confirmations.isEmpty());
}

TEST_F(OrderSendTest, WhatComesWhileTheConfirmationIsUpSendsNothingElse)
{
    // The STAR code's parameters again, its broker offering four methods now.
    ParseRecv fourMethods = replyOf(fieldTable({100, 140, 1228, 962, 961, 963, 964, 227, 226, 166, 194, 133},
                                               {{"1", "688001", "2", "200", "100000", "1", "1", "0.01", "0.01",
                                                 "0,1,2,4", "限价委托,对方最优价格,本方最优价格,五档即成剩撤", "1"}}));
    struct Case {
        const char* name;
        std::function<void(ETradeWTView&)> prepare;
        std::function<void(ETradeWTView&)> whileOpen;
        QString told; // what the user reads first once the box has closed
    };
    const Case cases[] = {
        {"the code's market turns out another", [](ETradeWTView& v) { v.comboBoxSelectionDidChange(ETradeWTView::kTagMethod, 1); },
         [](ETradeWTView& v) { v.OnUpdateSetCode(0); }, QStringLiteral("证券的市场或交易单位已更新,委托未发送,请重新确认")},
        {"the code turns out a bond counted in pieces",
         [](ETradeWTView& v) { state(v).m_bolzq = true; },
         [](ETradeWTView& v) { state(v).m_ngzdw = 2; }, QStringLiteral("证券的市场或交易单位已更新,委托未发送,请重新确认")},
        {"the broker no longer offers the STAR method chosen",
         [](ETradeWTView& v) {
             state(v).bkcbflag = true;
             v.ReinitSjwtfs();
             v.comboBoxSelectionDidChange(-1, -1);
             v.comboBoxSelectionDidChange(ETradeWTView::kTagMethod, 4); // 五档即成转限价
             ui(v).gpcodeText->setText(QStringLiteral("688001"));
             state(v).m_strzqdm = QStringLiteral("688001");
             state(v).m_knownCode = QStringLiteral("688001");
             ui(v).gppriceText->setText(QStringLiteral("10.20"));
         },
         [&fourMethods](ETradeWTView& v) {
             ParseRecv answer = fourMethods;
             v.OnReceiveData(133, &answer);
         },
         QStringLiteral("该证券的市场不提供报价方式五档即成转限价,委托未发送,请重新确认")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ETradeWTView& view = ready();
        view.stopanimate(); // whatever the case before sent is over
        state(view).m_bolzq = false;
        state(view).m_ngzdw = 0;
        c.prepare(view);
        int asked = 0;
        QStringList shown;
        platform::setAlertChoiceHandler([&](const platform::AlertChoice& alert) {
            shown << alert.informativeText;
            if (++asked == 1) {
                c.whileOpen(view);
                return 1; // 确定 on the order as it was shown
            }
            return 0; // asked again: 取消
        });
        state(view).m_sentOrder.clear();
        alerts.clear();
        view.doneButtonClick();
        EXPECT_EQ(alerts.value(0), c.told) << alerts.join('|').toStdString();
        EXPECT_TRUE(state(view).m_sentOrder.isEmpty()) << "an order went: " << state(view).m_sentOrder.toStdString();
        EXPECT_TRUE(view.IsCanQueryOther());
        std::printf("[ info ] %s: confirmed \"%s\"; read: %s; then %s\n", c.name,
                    shown.value(0).section(QLatin1Char('\r'), 2, 6).replace(QLatin1Char('\r'), QLatin1Char(' ')).toUtf8().constData(),
                    alerts.join(QStringLiteral(" | ")).toUtf8().constData(),
                    asked > 1 ? "asked again, cancelled" : "not asked again");
    }
}

TEST_F(OrderFormRoad, ConfirmedOrdersAsTheServerReadsThem)
{
    platform::setAlertChoiceHandler([](const platform::AlertChoice&) { return 1; });
    struct Case {
        const char* name;
        qint32 function;
        bool credit;
        QString code;
        qint32 setcode;
        int method;     // index in the market's list
        bool star;
        qint32 unit;    // m_ngzdw
        qint32 request; // the function the server sees
        QString flag, price, wtfs, quantity, feature;
    };
    const Case cases[] = {
        {"limit buy", 0, false, "600000", 1, 0, false, 0, 202, "0", "10.00", "0", "100", {}},
        {"market buy on Shenzhen", 0, false, "000001", 0, 1, false, 0, 202, "67", "1.000", "1", "100", {}},
        {"market sell on Shanghai", 1, false, "600000", 1, 1, false, 0, 202, "68", "1.000", "4", "100", {}},
        {"credit market buy sends the method's place in the list", 0, true, "600000", 1, 1, false, 0, 202, "67",
         "1.000", "1", "100", {}},
        {"bond in lots", 0, false, "600000", 1, 0, false, 1, 202, "0", "10.00", "0", "50", {}},
        {"STAR market order", 0, false, "688001", 1, 1, true, 0, 1384, "67", "10.00", "1", "100", "MAC.Stock.Buy"},
        {"STAR after-hours sell", 28, false, "688001", 1, 0, true, 0, 1384, "103", "10.00", "10", "100",
         "MAC.Stock.Kcb_phdjmc"},
    };
    for (const Case& c : cases) {
        ETradeWTView& view = open(c.function, c.function == 28 ? 28 : c.function);
        hub.clientinfos->m_bxyjyflag = c.credit;
        state(view).bkcbflag = c.star;
        state(view).m_setcode = c.setcode;
        view.ReinitSjwtfs();
        view.comboBoxSelectionDidChange(-1, -1);
        view.comboBoxSelectionDidChange(ETradeWTView::kTagMethod, c.method);
        state(view).wtfsOrder = state(view).m_nsjwtfsdm;
        ui(view).gpcodeText->setText(c.code);
        state(view).m_knownCode = c.code; // its market and parameters as the test set them
        ui(view).gppriceText->setText(QStringLiteral("10.00"));
        ui(view).gpnumText->setText(c.unit == 1 ? QStringLiteral("5") : QStringLiteral("100"));
        state(view).m_ngzdw = c.unit;
        state(view).m_bolzq = c.unit == 1;
        state(view).m_gdmx = hub.clientinfos->gdinfos.gddms.value(c.setcode == 0 ? 0 : 1);
        const int before = tradeRequests(c.request);
        alerts.clear();
        view.doneButtonClick();
        ASSERT_TRUE(alerts.isEmpty()) << c.name << ": " << alerts.join(' ').toStdString();
        EXPECT_FALSE(view.IsCanQueryOther()) << c.name;
        ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(c.request) == before + 1; },
                                    support::kPatienceMs)) << c.name;
        const peers::TradeRequest& sent = *lastTrade(c.request);
        EXPECT_EQ(sent.objIndex(), view.tradeindex) << c.name;
        EXPECT_EQ(sent.fields.value(QStringLiteral("F140")), c.code) << c.name;
        EXPECT_EQ(sent.fields.value(QStringLiteral("F130")), c.flag) << c.name;
        EXPECT_EQ(sent.fields.value(QStringLiteral("F145")), c.price) << c.name;
        EXPECT_EQ(sent.fields.value(QStringLiteral("F166")), c.wtfs) << c.name;
        EXPECT_EQ(sent.fields.value(QStringLiteral("F144")), c.quantity) << c.name;
        EXPECT_EQ(sent.fields.value(QStringLiteral("F123")), state(view).m_gdmx->gddm) << c.name;
        if (!c.feature.isEmpty()) {
            EXPECT_EQ(sent.fields.value(QStringLiteral("F362")), c.feature) << c.name;
        }
        view.stopanimate(); // the reply's handling ends the busy state
    }
}

// A credit account with one ordinary holder, as the collateral-transfer login leaves it: the transfer the server
// receives names no ordinary holder, seat or holder type.
TEST_F(OrderFormRoad, AOneHolderCollateralTransferAsTheServerReadsIt)
{
    platform::setAlertChoiceHandler([](const platform::AlertChoice&) { return 1; });
    hub.clientinfos->m_bxyjyflag = true;
    hub.gddmDBPHZ = {QVariantMap{{QStringLiteral("gddm"), QStringLiteral("B900001234")},
                                 {QStringLiteral("zjzh"), QStringLiteral("87654321")},
                                 {QStringLiteral("xw"), QStringLiteral("099001")},
                                 {QStringLiteral("zhlb"), QStringLiteral("1")}}};
    ETradeWTView& view = open(8, 8);
    view.getDBPHZGDDMData();
    view.comboBoxSelectionDidChange(7, 0);
    state(view).m_setcode = 1;
    state(view).m_gdmx = hub.clientinfos->gdinfos.gddms.value(1);
    ui(view).gpcodeText->setText(QStringLiteral("600000"));
    state(view).m_knownCode = QStringLiteral("600000"); // its market and parameters as the test set them
    ui(view).gpnumText->setText(QStringLiteral("300"));
    const int before = tradeRequests(202);
    alerts.clear();
    view.doneButtonClick();
    ASSERT_TRUE(alerts.isEmpty()) << alerts.join(' ').toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(202) == before + 1; }, support::kPatienceMs));
    const peers::TradeRequest& sent = *lastTrade(202);
    EXPECT_EQ(sent.reqIndex(), 111);
    EXPECT_EQ(sent.fields.value(QStringLiteral("F130")), QStringLiteral("74"));
    EXPECT_EQ(sent.fields.value(QStringLiteral("F140")), QStringLiteral("600000"));
    EXPECT_EQ(sent.fields.value(QStringLiteral("F144")), QStringLiteral("300"));
    EXPECT_EQ(sent.fields.value(QStringLiteral("F244")), QString()) << "no ordinary holder";
    EXPECT_EQ(sent.fields.value(QStringLiteral("F242")), QString()) << "no seat";
    EXPECT_EQ(sent.fields.value(QStringLiteral("F245")), QString()) << "no holder type";
    view.stopanimate();
}

// A collateral transfer's maximum (最大可划) is the answer to the question in force. The first question is on the
// wire when the form moves on: a transfer's to another code handed over from the grid, or away from the transfer
// to a buy of the same code; a buy's to a transfer of the same code. Its answer never shows; the field stays empty
// until the question in force is answered.
TEST_F(OrderFormRoad, ACollateralTransferMaximumShowsOnlyTheAnswerToTheQuestionInForce)
{
    hub.clientinfos->m_bxyjyflag = true;
    // The server's maximum of a transfer is what the position holds: 1800 of 600000, 900 of 000001.
    for (const auto& [code, name, market] :
         {std::tuple{"600000", "浦发银行", 1}, std::tuple{"000001", "平安银行", 0}}) {
        peers::TradeSecurity s;
        s.code = QString::fromUtf8(code);
        s.name = QString::fromUtf8(name);
        s.market = market;
        securities.addSecurity(s);
    }
    const auto settled = [&] {
        return trade.queuedRequests() == 0 && !trade.brecvingflag() && trade.answersToHandOver() == 0;
    };
    const auto handOver = [](ETradeWTView& panel, const QString& code) {
        panel.gpcodeText()->setText(code);
        panel.onviewWillAppear();
    };
    const auto transfer = [&] {
        ETradeWTView& panel = open(8, 8);
        handOver(panel, QStringLiteral("600000"));
    };
    const auto buy = [&] { QTest::keyClicks(ui(open(0, 0)).gpcodeText, QStringLiteral("600000")); };
    const struct {
        const char* name;
        std::function<void()> first;
        qint16 firstQuestion; // the maximum's request the first form asks
        std::function<void(ETradeWTView&)> moveOn;
        QString code, maximum; // the maximum: empty for a buy's, whatever its own answer gives
    } cases[] = {
        {"another code handed over", transfer, 112,
         [&](ETradeWTView& panel) { handOver(panel, QStringLiteral("000001")); }, QStringLiteral("000001"),
         QStringLiteral("900")},
        {"left for a buy of the same code", transfer, 112, [&](ETradeWTView&) { buy(); }, QStringLiteral("600000"),
         QString()},
        {"a buy left for a transfer of the same code", buy, 5, [&](ETradeWTView&) { transfer(); },
         QStringLiteral("600000"), QStringLiteral("1800")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset();
        ETradeWTView& panel = open(8, 8);
        QStringList shown; // code=maximum, each time the field shows a figure
        QObject::connect(ui(panel).maxbuysellLabel, &QLineEdit::textChanged, &panel, [&](const QString& text) {
            if (!text.isEmpty())
                shown.append(ui(panel).gpcodeText->text() + QLatin1Char('=') + text);
        });
        // The form moves on once the first maximum is asked, before the server answers it.
        bool movedOn = false;
        const QMetaObject::Connection asked = QObject::connect(
            &tradeServer, &peers::TradeServer::requestReceived, &tradeServer, [&](const peers::TradeRequest& r) {
                if (movedOn || r.funcId() != 110 || r.reqIndex() != c.firstQuestion)
                    return;
                ASSERT_EQ(r.fields.value(QStringLiteral("F140")), QStringLiteral("600000"));
                movedOn = true;
                c.moveOn(panel);
            });
        c.first();
        ASSERT_TRUE(QTest::qWaitFor([&] { return movedOn; }, support::kPatienceMs));
        QObject::disconnect(asked);
        ASSERT_TRUE(QTest::qWaitFor([&] { return settled() && !ui(panel).maxbuysellLabel->text().isEmpty(); },
                                    support::kPatienceMs))
            << shown.join(QLatin1Char('|')).toStdString();
        QTest::qWait(20);
        const QString now = c.code + QLatin1Char('=') + ui(panel).maxbuysellLabel->text();
        if (!c.maximum.isEmpty()) {
            EXPECT_EQ(now, c.code + QLatin1Char('=') + c.maximum);
        }
        shown.removeDuplicates();
        EXPECT_EQ(shown, QStringList{now}) << "only the answer to the question in force shows";
    }
}

// A collateral transfer after an order of the fast-order window by another holder (which leaves that holder in the
// hub's input record), and with the hub's direction and ordinary holder rewritten while 交易确认 is up (as the
// holder list's row action writes them): the confirmation names the transfer's own holder, and the wire carries
// that holder, the direction and the ordinary holder the transfer was confirmed with.
TEST_F(OrderFormRoad, ACollateralTransferGoesWithTheHolderDirectionAndCounterpartItWasConfirmedWith)
{
    hub.clientinfos->m_bxyjyflag = true;
    hub.gddmDBPHZ = {QVariantMap{{QStringLiteral("gddm"), QStringLiteral("B900001234")},
                                 {QStringLiteral("xw"), QStringLiteral("099001")},
                                 {QStringLiteral("zhlb"), QStringLiteral("1")}},
                     QVariantMap{{QStringLiteral("gddm"), QStringLiteral("0900005678")},
                                 {QStringLiteral("xw"), QStringLiteral("088002")},
                                 {QStringLiteral("zhlb"), QStringLiteral("0")}}};
    const auto settled = [&] {
        return trade.queuedRequests() == 0 && !trade.brecvingflag() && trade.answersToHandOver() == 0;
    };
    // The transfer: out of the credit account, to the second ordinary holder, of 300 of 600000.
    ETradeWTView& panel = open(8, 8);
    panel.HZFXChoose(1);
    panel.getDBPHZGDDMData();
    panel.comboBoxSelectionDidChange(7, 1);
    // Its code handed over from the holdings' row, as the body opens the transfer with it.
    const int parameters = tradeRequests(1124);
    panel.gpcodeText()->setText(QStringLiteral("600000"));
    panel.onviewWillAppear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(1124) > parameters && settled(); }, support::kPatienceMs));
    QTest::keyClicks(ui(panel).gpnumText, QStringLiteral("300"));

    // An order of the fast-order window by the Shenzhen holder, answered.
    platform::setAlertChoiceHandler([](const platform::AlertChoice&) { return 1; });
    hub.tradeType = 0;
    ETradeWTView fast(QRect(0, 0, 258, 215), &hub, 0);
    fast.show();
    fast.cleanscreen();
    fast.setTag(0);
    fast.onviewWillAppear();
    QTest::keyClicks(ui(fast).gpcodeText, QStringLiteral("000001"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(1124) > parameters + 1 && settled(); },
                                support::kPatienceMs));
    ui(fast).gppriceText->setText(QStringLiteral("10.00"));
    ui(fast).gpnumText->setText(QStringLiteral("100"));
    const int before = tradeRequests(202);
    fast.doneButtonClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(202) == before + 1 && fast.IsCanQueryOther(); },
                                support::kPatienceMs));
    ASSERT_EQ(lastTrade(202)->fields.value(QStringLiteral("F123")), QStringLiteral("0012345678"));

    // Back in the panel's transfer.
    hub.tradeType = 8;
    QStringList confirmations;
    platform::setAlertChoiceHandler([&](const platform::AlertChoice& alert) {
        if (alert.message == QStringLiteral("交易确认")) {
            confirmations.append(alert.informativeText);
            hub.HZFX = 0;
            hub.saveDate.DBPHZ_ptgddm = QStringLiteral("B900001234");
            hub.saveDate.DBPHZ_xw = QStringLiteral("099001");
            hub.saveDate.DBPHZ_zhlb = QStringLiteral("1");
        }
        return 1;
    });
    alerts.clear();
    panel.doneButtonClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(202) == before + 2; }, support::kPatienceMs))
        << alerts.join(QLatin1Char('|')).toStdString();
    platform::setAlertChoiceHandler({});
    ASSERT_EQ(confirmations.size(), 1);
    const QString shown = confirmations.first();
    EXPECT_TRUE(shown.contains(QStringLiteral("操作类别:   担保品划转"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("股东代码:   A123456789\r"))) << shown.toStdString();
    const peers::TradeRequest& sent = *lastTrade(202);
    EXPECT_EQ(sent.reqIndex(), 111);
    EXPECT_EQ(sent.fields.value(QStringLiteral("F123")), QStringLiteral("A123456789"));
    EXPECT_EQ(sent.fields.value(QStringLiteral("F140")), QStringLiteral("600000"));
    EXPECT_EQ(sent.fields.value(QStringLiteral("F144")), QStringLiteral("300"));
    EXPECT_EQ(sent.fields.value(QStringLiteral("F166")), QStringLiteral("1")) << "out of the credit account";
    EXPECT_EQ(sent.fields.value(QStringLiteral("F244")), QStringLiteral("0900005678"));
    EXPECT_EQ(sent.fields.value(QStringLiteral("F242")), QStringLiteral("088002"));
    EXPECT_EQ(sent.fields.value(QStringLiteral("F245")), QStringLiteral("0"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.IsCanQueryOther(); }, support::kPatienceMs));
}

// ---- replies

namespace {

struct RecordingMainView : OperProcessDelegate {
    QStringList trade;
    qint32 getHQCurrFunc() override { return 0; }
    qint32 getTradeCurrFunc() override { return 0; }
    void getHQProcess(QString, qint32, qint32, qint32, qint32) override {}
    void getKeyBoardEvent(QKeyEvent*) override {}
    void getTradeProcess(QString code, qint32 setcode, qint32 typeID, qint32 one, qint32 two,
                         QString three) override
    {
        trade << QStringLiteral("%1,%2,%3,%4,%5,%6").arg(code).arg(setcode).arg(typeID).arg(one).arg(two).arg(three);
    }
    void getTheTitleName(const QString&) override {}
    void getTheGridType() override {}
    std::optional<StockInfo> getNextStockInfo(const QString&, qint32) override { return std::nullopt; }
    std::optional<StockInfo> getPreStockInfo(const QString&, qint32) override { return std::nullopt; }
    void closeKeyBoard() override {}
    void startReconnect() override {}
};

struct CountingBody : BodyDelegate {
    int successes = 0;
    void OnWtSuccess() override { ++successes; }
};

} // namespace

TEST_F(OrderSendTest, OrderAnswersPerFirmAndTheUnknownOutcome)
{
    struct Case {
        const char* name;
        qint16 firm;
        ParseRecv answer;
        QString alert;
        bool cleaned;      // the form emptied, the body told
        bool dayOrders;    // the day's orders opened at once
    };
    const Case cases[] = {
        {"accepted", 77, replyOf(fieldTable({146}, {{"A101"}})), QStringLiteral("委托已提交,合同号是A101"), true, false},
        {"accepted, firm 16", 16, replyOf(fieldTable({146}, {{"A102"}})), QStringLiteral("您的申请已提交,合同号是A102"),
         true, false},
        {"accepted with the server's text", 77, replyOf(fieldTable({146, 149}, {{"A103", "已受理"}})),
         QStringLiteral("已受理"), true, false},
        {"refused", 77, replyOf(QStringLiteral("F|-51|资金不足")), QStringLiteral("委托失败,证券系统返回的原因:\r资金不足"),
         false, false},
        {"refused, firm 40", 40, replyOf(QStringLiteral("F|-51|资金不足")),
         QStringLiteral("委托失败,证券系统返回的原因:\r资金不足"), false, false},
        {"refused, firm 16", 16, replyOf(QStringLiteral("F|-51|资金不足")),
         QStringLiteral("您的申请处理失败,原因是:\r资金不足"), false, false},
        {"no answer in time", 77, failureRecord("T", "-100", QStringLiteral("接收应答超时或网络已断开")),
         QStringLiteral("委托结果未知,请查询当日委托"), false, true},
        {"refused before the wire", 77, failureRecord("R", "-102", QStringLiteral("网络已断开")),
         QStringLiteral("委托未发送:\r网络已断开"), false, false},
        {"held for a session that did not come back", 77,
         failureRecord("R", "-101", QStringLiteral("交易连接未能恢复,请稍候重试!")),
         QStringLiteral("委托未发送:\r交易连接未能恢复,请稍候重试!"), false, false},
        // The server's words under the sign the trade client gives its own refusals: they came on the wire.
        {"refused by the server under the sign R", 77, replyOf(QStringLiteral("R|-51|资金不足")),
         QStringLiteral("委托失败,证券系统返回的原因:\r资金不足"), false, false},
        {"refused by the server as R -102", 77, replyOf(QStringLiteral("R|-102|网络已断开")),
         QStringLiteral("委托失败,证券系统返回的原因:\r网络已断开"), false, false},
        // The session lost for good, in the server's own words under a sign of its own: the trade client took it
        // as the loss, and nothing of the order stands.
        {"the session lost for good, under another sign", 77, replyOf(QStringLiteral("E|423|SESSION无效,请重新登录")),
         QStringLiteral("委托未发送:\rSESSION无效,请重新登录"), false, false},
    };
    RecordingMainView mainView;
    CountingBody body;
    for (const Case& c : cases) {
        ETradeWTView& view = ready();
        view.setOperProcessDelegate(&mainView);
        view.setBDelegates(&body);
        hub.clientinfos->m_nQsbs = c.firm;
        state(view).m_strzqdm = QStringLiteral("600000");
        view.startanimate();
        alerts.clear();
        mainView.trade.clear();
        body.successes = 0;
        ParseRecv answer = c.answer;
        view.OnReceiveData(9, &answer);
        EXPECT_EQ(alerts, QStringList{c.alert}) << c.name;
        EXPECT_TRUE(view.IsCanQueryOther()) << c.name << ": the send button works again";
        EXPECT_EQ(ui(view).gpcodeText->text().isEmpty(), c.cleaned) << c.name;
        EXPECT_EQ(body.successes, c.cleaned ? 1 : 0) << c.name;
        EXPECT_EQ(mainView.trade, c.dayOrders ? QStringList{QStringLiteral(",-1,6104,12,1,")} : QStringList()) << c.name;
    }

    // Refused for a lost session: the trade client sends it again after the relogin, so its answer is awaited.
    {
        ETradeWTView& view = ready();
        ParseRecv lost = failureRecord("F", "423", QStringLiteral("SESSION无效"));
        lost.btipflag = false;
        view.startanimate();
        alerts.clear();
        view.OnReceiveData(9, &lost);
        EXPECT_TRUE(alerts.isEmpty());
        EXPECT_FALSE(view.IsCanQueryOther());
        ParseRecv accepted = replyOf(fieldTable({146}, {{"A104"}}));
        view.OnReceiveData(9, &accepted);
        EXPECT_EQ(alerts, QStringList{QStringLiteral("委托已提交,合同号是A104")});
        EXPECT_TRUE(view.IsCanQueryOther());

        // Once the relogins for it are spent, the server's own 423 answer is the answer, and is shown once.
        view.startanimate();
        alerts.clear();
        ParseRecv held = lost;
        view.OnReceiveData(9, &held);
        ParseRecv refused = failureRecord("F", "423", QStringLiteral("SESSION无效"));
        view.OnReceiveData(9, &refused);
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_TRUE(alerts[0].contains(QStringLiteral("SESSION无效"))) << alerts[0].toStdString();
        EXPECT_TRUE(view.IsCanQueryOther());
    }

    // Without a tip a refusal shows nothing but still ends the busy state.
    ETradeWTView& view = ready();
    ParseRecv quiet = replyOf(QStringLiteral("F|-51|资金不足"));
    quiet.btipflag = false;
    view.startanimate();
    alerts.clear();
    view.OnReceiveData(132, &quiet);
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_TRUE(view.IsCanQueryOther());
}

TEST_F(OrderSendTest, MaximumAndHoldingsAnswers)
{
    ETradeWTView& view = ready(1, 1);
    hub.clientinfos->gdinfos.gddms = {holder(QStringLiteral("0012345678"), 0), holder(QStringLiteral("A123456789"), 1),
                                      holder(QStringLiteral("A999999999"), 1)};
    state(view).m_gdmx = hub.clientinfos->gdinfos.gddms[1];
    state(view).m_strzqdm = QStringLiteral("600000");
    // Each record answers the question asked for the form as it stands.
    const auto answer = [&view](ParseRecv& record) {
        ETradeWTViewProbe::maximumAsked(view);
        view.OnReceiveData(5, &record);
    };
    ParseRecv big = replyOf(fieldTable({201}, {{"99999999999999999999"}}));
    answer(big);
    EXPECT_EQ(ui(view).maxbuysellLabel->text(), QString::number(std::numeric_limits<qint64>::max()));
    ParseRecv empty = replyOf(fieldTable({201}, {{""}}));
    answer(empty);
    EXPECT_TRUE(ui(view).maxbuysellLabel->text().isEmpty()) << "no figure is unknown, not 0";
    answer(big);
    ParseRecv late = failureRecord("T", "-100");
    answer(late);
    EXPECT_EQ(ui(view).maxbuysellLabel->text(), QString::number(std::numeric_limits<qint64>::max()))
        << "a link failure changes nothing";
    state(view).m_strzqdm = QStringLiteral("6000");
    answer(big);
    EXPECT_TRUE(ui(view).maxbuysellLabel->text().isEmpty());

    // The code is held by another holder: the combo follows it and shows its sellable quantity.
    ParseRecv holdings = replyOf(fieldTable({140, 200, 201, 123, 121, 173},
                                            {{"600000", "500", "300", "A999999999", "", ""}}));
    view.OnReceiveData(6, &holdings);
    ASSERT_TRUE(state(view).m_gdmx);
    EXPECT_EQ(state(view).m_gdmx->gddm, QStringLiteral("A999999999"));
    EXPECT_EQ(ui(view).maxbuysellLabel->text(), QStringLiteral("300"));
    EXPECT_TRUE(state(view).m_pGFCXParsers.has_value());
}

TEST_F(OrderSendTest, FastOrderWindowClosesOnlyOnAnOrderAnswer)
{
    ClosingDelegate delegate;
    RecordingMainView mainView;
    ETradeWTView& view = open(0, 0, 0);
    view.setShowDelegate(&delegate);
    view.setOperProcessDelegate(&mainView);
    ui(view).gpcodeText->setText(QStringLiteral("600"));
    view.makeFirstResponder(nullptr);
    view.doneButtonClick();
    EXPECT_EQ(alerts, QStringList{QStringLiteral("输入完整的股票代码")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.firstResponder() == ui(view).gpcodeText; }, support::kPatienceMs));
    EXPECT_EQ(delegate.closes, 0) << "a refused input keeps the window";
    EXPECT_EQ(ui(view).gpcodeText->text(), QStringLiteral("600")) << "and what was typed";
    EXPECT_TRUE(mainView.trade.isEmpty());

    ParseRecv accepted = replyOf(fieldTable({146}, {{"A7"}}));
    view.startanimate();
    view.OnReceiveData(9, &accepted);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.closes == 1; }, support::kPatienceMs));
    EXPECT_EQ(mainView.trade, QStringList{QStringLiteral(",-1,6104,12,1,")});
}

// The fast-order window as 21 and 23 open it on a stock (its code given and locked, its price given or left to the
// quote): the keyboard is in the quantity, for a sale as for a buy, whatever order the code's answers come in, and
// the digits typed before, among or after them fill the quantity; Return then asks the confirmation with the price
// the window filled. A sale's holdings answer used to come before its funds answer, which gave the price the
// keyboard back: "100" replaced the price.
TEST_F(OrderSendTest, TheFastOrderWindowKeepsTheKeyboardInTheQuantityWhateverOrderItsAnswersCome)
{
    hub.clientinfos->gdinfos.gddms = {holder(QStringLiteral("0012345678"), 0), holder(QStringLiteral("A123456789"), 1)};
    hub.clientinfos->gdinfos.m_SHA_MainFlag = 1; // the holder a Shanghai code takes
    hub.clientinfos->gdinfos.m_SHA_MainGd = hub.clientinfos->gdinfos.gddms[1];
    ETradeWTView& view = open(0, 0, 0);
    view.setM_bsdmmgnflag(true);
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view, support::kPatienceMs));
    QLineEdit* const quantity = ui(view).gpnumText;
    QLineEdit* const price = ui(view).gppriceText;

    enum Answer { Snapshot, Parameters, Funds, Maximum };
    const char* const answerNames[] = {"quote", "parameters", "funds", "maximum"};
    const auto deliver = [&](Answer answer, qint32 side) {
        switch (answer) {
        case Snapshot:
            view.dealSnapshot({snapshot(QStringLiteral("600000"), 1, QStringLiteral("10.02"), QStringLiteral("10.01"),
                                        10.0f, 9.9f, 10.89f, 8.91f)});
            break;
        case Parameters: {
            ParseRecv parameters = replyOf(fieldTable({100, 140, 1228, 958, 962, 961},
                                                      {{"1", "600000", "2", "-1", "100", "1000000"}}));
            view.OnReceiveData(133, &parameters);
            break;
        }
        case Funds: {
            ParseRecv funds = replyOf(fieldTable({141, 301}, {{QStringLiteral("浦发银行"), "100000.00"}}));
            view.OnReceiveData(51, &funds);
            break;
        }
        case Maximum: {
            ParseRecv maximum = side == 0 ? replyOf(fieldTable({201}, {{"9000"}}))
                                          : replyOf(fieldTable({140, 200, 201, 123, 121, 173},
                                                               {{"600000", "500", "300", "A123456789", "", ""}}));
            view.OnReceiveData(side == 0 ? 5 : 6, &maximum);
            break;
        }
        }
    };

    for (const qint32 side : {0, 1}) {
        for (const QString& preset : {QStringLiteral("10.50"), QString()}) {
            // With no price given, the quote's: the ask for a buy, the bid for a sale.
            const QString filled = !preset.isEmpty() ? preset : side == 0 ? QStringLiteral("10.02") : QStringLiteral("10.01");
            std::array<Answer, 4> order = {Snapshot, Parameters, Funds, Maximum};
            do {
                for (const int typedAfter : {0, 2, 4}) {
                    QStringList names;
                    for (const Answer a : order)
                        names << QString::fromLatin1(answerNames[a]);
                    const std::string name = QStringLiteral("%1, price %2, answers %3, keys after %4 of them")
                                                 .arg(side == 0 ? QStringLiteral("21") : QStringLiteral("23"),
                                                      preset.isEmpty() ? QStringLiteral("from the quote") : preset,
                                                      names.join(QLatin1Char(' ')))
                                                 .arg(typedAfter)
                                                 .toStdString();
                    // As the fast-order window's host opens it.
                    hub.tradeType = side;
                    view.cleanscreen();
                    view.setTag(side);
                    ui(view).gpcodeText->setText(QStringLiteral("600000"));
                    view.DisableGpCode();
                    view.setM_bprePriceflag(!preset.isEmpty());
                    if (!preset.isEmpty())
                        price->setText(preset);
                    view.onviewWillAppear();
                    confirmations.clear();
                    for (int i = 0; i <= 4; ++i) {
                        if (i == typedAfter) {
                            ASSERT_EQ(QApplication::focusWidget(), quantity) << name;
                            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("100"));
                        }
                        if (i < 4)
                            deliver(order[size_t(i)], side);
                    }
                    QCoreApplication::processEvents();
                    EXPECT_EQ(QApplication::focusWidget(), quantity) << name;
                    EXPECT_EQ(quantity->text(), QStringLiteral("100")) << name;
                    EXPECT_EQ(price->text(), filled) << name;
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
                    ASSERT_EQ(confirmations.size(), 1) << name << "; alerts: " << alerts.join(' ').toStdString();
                    EXPECT_TRUE(confirmations.first().informativeText.contains(
                        QStringLiteral("委托价格:   %1\r委托数量:   100股").arg(filled)))
                        << name << ": " << confirmations.first().informativeText.toStdString();
                    if (HasFailure())
                        return; // the first case that fails tells it
                }
            } while (std::next_permutation(order.begin(), order.end()));
        }
    }
}

// In the trade panel the code's answers give the price the keyboard, but only where the trader has not gone on since
// typing the code: a late quote or funds answer pulled the keyboard back to the price from the quantity or the quote
// method, where the trader's next keys then went astray. Gone back to the code to mend it is a move too: the answer
// took the keyboard from there to the price, and the code's digits typed next went into the price.
TEST_F(OrderSendTest, AnAnswerLeavesTheKeyboardWhereTheTraderMovedIt)
{
    hub.clientinfos->gdinfos.gddms = {holder(QStringLiteral("0012345678"), 0), holder(QStringLiteral("A123456789"), 1)};
    struct Case {
        const char* name;
        std::function<void(ETradeWTView&)> move;
        const char* keyboard; // where it is once the answers are in
    };
    const Case cases[] = {
        {"the trader waits in the code", [](ETradeWTView&) {}, "gppriceText"},
        {"Return twice, to the quantity",
         [](ETradeWTView&) {
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
         },
         "gpnumText"},
        {"a click on the quantity", [](ETradeWTView& v) { QTest::mouseClick(ui(v).gpnumText, Qt::LeftButton); },
         "gpnumText"},
        {"Tab to the quote method", [](ETradeWTView&) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); },
         "bjfsCombobox"},
        {"Return to the price, then a click back in the code",
         [](ETradeWTView& v) {
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
             QTest::mouseClick(ui(v).gpcodeText, Qt::LeftButton);
         },
         "gpcodeText"},
        {"Tab away and Shift+Tab back to the code",
         [](ETradeWTView&) {
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
         },
         "gpcodeText"},
    };
    for (const Case& c : cases) {
        ETradeWTView& view = open(0, 0);
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view, support::kPatienceMs)) << c.name;
        ASSERT_EQ(QApplication::focusWidget(), ui(view).gpcodeText) << c.name;
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("600000"));
        c.move(view);
        view.dealSnapshot({snapshot(QStringLiteral("600000"), 1, QStringLiteral("10.02"), QStringLiteral("10.01"), 10.0f,
                                    9.9f, 10.89f, 8.91f)});
        ParseRecv parameters = replyOf(fieldTable({100, 140, 1228}, {{"1", "600000", "2"}}));
        view.OnReceiveData(133, &parameters);
        ParseRecv funds = replyOf(fieldTable({141, 301}, {{QStringLiteral("浦发银行"), "100000.00"}}));
        view.OnReceiveData(51, &funds);
        QCoreApplication::processEvents();
        QWidget* const expected = namedControl<QWidget>(view, c.keyboard);
        EXPECT_EQ(QApplication::focusWidget(), expected)
            << c.name << ": the keyboard is in "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
        EXPECT_EQ(ui(view).gppriceText->text(), QStringLiteral("10.02")) << c.name << ": the price is the form's";
    }
}

TEST_F(OrderFormRoad, TheLoopbackServerAcceptsAndRefusesOrders)
{
    platform::setAlertChoiceHandler([](const platform::AlertChoice&) { return 1; });
    sessions.setPriceLimits(QStringLiteral("600000"), 9.0, 11.0);
    struct Case {
        const char* name;
        qint32 function;
        QString code, price, quantity;
        QString alert;
    };
    const Case cases[] = {
        {"a buy within funds and limits", 0, "600000", "10.00", "100", QStringLiteral("委托已提交,合同号是1001")},
        {"a buy beyond the funds", 0, "600000", "10.00", "900000",
         QStringLiteral("委托失败,证券系统返回的原因:\r可用资金不足")},
        {"a price beyond the limit-up", 0, "600000", "12.00", "100",
         QStringLiteral("委托失败,证券系统返回的原因:\r委托价格超出涨跌停限制")},
        // 1800 of the 2000 held: an open sale of the day holds the other 200.
        {"a sale of held shares", 1, "600000", "10.00", "1800", QStringLiteral("委托已提交,合同号是1002")},
        {"a sale of shares no longer held", 1, "600000", "10.00", "100",
         QStringLiteral("委托失败,证券系统返回的原因:\r可卖数量不足")},
    };
    for (const Case& c : cases) {
        ETradeWTView& view = open(c.function, c.function);
        state(view).bkcbflag = false;
        state(view).m_setcode = 1;
        view.ReinitSjwtfs();
        view.comboBoxSelectionDidChange(-1, -1);
        ui(view).gpcodeText->setText(c.code);
        state(view).m_knownCode = c.code; // its market and parameters as the test set them
        ui(view).gppriceText->setText(c.price);
        ui(view).gpnumText->setText(c.quantity);
        state(view).m_gdmx = hub.clientinfos->gdinfos.gddms.value(1);
        alerts.clear();
        view.doneButtonClick();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty() && view.IsCanQueryOther(); },
                                    support::kPatienceMs)) << c.name;
        EXPECT_EQ(alerts, QStringList{c.alert}) << c.name;
    }
    EXPECT_EQ(sessions.ordersAccepted(), 2);
}

// ---- the code's parameters, funds and the trade server's quote

namespace {

peers::TradeSecurity security(const QString& code, qint32 market, const QString& name)
{
    peers::TradeSecurity s;
    s.code = code;
    s.market = market;
    s.name = name;
    s.asks = {QStringLiteral("10.02")};
    s.bids = {QStringLiteral("10.01")};
    s.askVolumes = {QStringLiteral("300")};
    s.bidVolumes = {QStringLiteral("400")};
    s.last = QStringLiteral("10.01");
    s.close = QStringLiteral("10.00");
    return s;
}

} // namespace

TEST_F(OrderFormRoad, TheParameterChainIntoTheFormsState)
{
    peers::TradeSecurity star = security(QStringLiteral("688001"), 1, QStringLiteral("科创测试"));
    star.methodCodes = QStringLiteral("0,1,2,4,6");
    star.methodNames = QStringLiteral("限价委托,对方最优价格,本方最优价格,五档即成剩撤,五档即成转限价");
    securities.addSecurity(star);
    peers::TradeSecurity pieces = security(QStringLiteral("019547"), 1, QStringLiteral("国债测试"));
    pieces.bondClass = 0;
    securities.addSecurity(pieces);
    peers::TradeSecurity lots = security(QStringLiteral("019548"), 1, QStringLiteral("国债二"));
    lots.bondClass = 0;
    lots.bondUnit = 1;
    securities.addSecurity(lots);
    peers::TradeSecurity share = security(QStringLiteral("600000"), 1, QStringLiteral("浦发银行"));
    share.asks = {QString()};
    securities.addSecurity(share);
    const QStringList fiveStar = {QStringLiteral("限价委托"), QStringLiteral("对方最优价格"), QStringLiteral("本方最优价格"),
                                  QStringLiteral("五档即成剩撤"), QStringLiteral("五档即成转限价")};

    struct Case {
        const char* name;
        QString code;
        qint32 showType;
        QStringList methods; // empty: not checked
        QString unit;
        bool star;
        QString price; // proposed by the trade server (no price from the quote link)
    };
    const Case cases[] = {
        {"STAR code in the trade panel", "688001", 1, fiveStar, QStringLiteral("股"), true, "10.02"},
        {"STAR code in the fast-order window", "688001", 0, fiveStar + QStringList{QStringLiteral("盘后定价委托")},
         QStringLiteral("股"), true, "10.02"},
        {"bond in pieces", "019547", 1, {}, QStringLiteral("张"), false, "10.02"},
        {"bond in lots", "019548", 1, {}, QStringLiteral("手"), false, "10.02"},
        {"share without an ask takes the bid", "600000", 1, {}, QStringLiteral("股"), false, "10.01"},
    };
    for (const Case& c : cases) {
        ETradeWTView& view = open(0, 0, c.showType);
        view.setM_bsdmmgnflag(c.showType == 0); // as the fast-order window's host marks it
        const int chains = tradeRequests(178), funds = tradeRequests(1124), quotesAsked = tradeRequests(102),
                  maxima = tradeRequests(110);
        ui(view).gpcodeText->setText(c.code);
        state(view).m_strzqdm = c.code;
        view.OnUpdateSetCode(1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(110) == maxima + 1; }, support::kPatienceMs)) << c.name;
        EXPECT_EQ(tradeRequests(178), chains + 1) << c.name;
        EXPECT_EQ(tradeRequests(1124), funds + 1) << c.name;
        EXPECT_EQ(tradeRequests(102), quotesAsked + 1) << c.name << ": no price yet, the trade server's is asked";
        EXPECT_EQ(lastTrade(110)->reqIndex(), 5) << c.name;
        EXPECT_EQ(state(view).bkcbflag, c.star) << c.name;
        if (!c.methods.isEmpty()) {
            EXPECT_EQ(state(view).m_shsjwtfsmc, c.methods) << c.name;
            EXPECT_EQ(state(view).m_nshsjwtfsdm.size(), c.methods.size()) << c.name;
            EXPECT_EQ(ui(view).bjfsCombobox->count(), c.methods.size()) << c.name;
        }
        EXPECT_EQ(ui(view).gpnumdwLabel->text(), c.unit) << c.name;
        EXPECT_EQ(ui(view).gpnumdwLabel2->text(), c.unit) << c.name;
        EXPECT_EQ(ui(view).gppriceText->text(), c.price) << c.name;
        EXPECT_FALSE(ui(view).gpnameLabel->text().isEmpty()) << c.name;
        EXPECT_FALSE(ui(view).moneynumText->text().isEmpty()) << c.name;
        EXPECT_NEAR(state(view).currClose, c.showType > 0 ? 10.0 : 0.0, 0.001) << c.name;
        if (c.unit == QStringLiteral("股")) {
            EXPECT_GT(state(view).fztjg, state(view).fdtjg) << c.name << ": limits from the trade server's close";
        }
        QTest::qWait(50);
        EXPECT_EQ(tradeRequests(110), maxima + 1) << c.name << ": the maximum is asked once";
    }
    // An unknown code is refused: the market-structure table stands in and the chain goes on to the funds, which are
    // refused too: the maximum, which the funds' figure goes with, is not asked and stays unknown.
    ETradeWTView& view = open(0, 0);
    const int maxima = tradeRequests(110), funds = tradeRequests(1124);
    ui(view).gpcodeText->setText(QStringLiteral("600001"));
    state(view).m_strzqdm = QStringLiteral("600001");
    ui(view).gppriceText->setText(QStringLiteral("5.00"));
    view.OnUpdateSetCode(1);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return tradeRequests(1124) == funds + 1 && trade.queuedRequests() == 0 && !trade.brecvingflag() &&
                   trade.answersToHandOver() == 0;
        },
        support::kPatienceMs));
    EXPECT_EQ(state(view).m_knownCode, QStringLiteral("600001"));
    EXPECT_EQ(state(view).m_nshsjwtfsdm, (QStringList{QStringLiteral("0"), QStringLiteral("4"), QStringLiteral("6")}));
    EXPECT_EQ(ui(view).gpnumdwLabel->text(), QStringLiteral("股"));
    EXPECT_TRUE(ui(view).moneynumText->text().isEmpty());
    EXPECT_EQ(tradeRequests(110), maxima);
    EXPECT_TRUE(ui(view).maxbuysellLabel->text().isEmpty());
}

TEST_F(OrderSendTest, ParameterAnswersEdgeCases)
{
    const QList<qint32> columns = {100, 140, 1228, 958, 962, 961, 963, 964, 227, 226, 166, 194, 133};
    const auto row = [](const QString& market, const QString& code, const QString& bond, const QString& codes,
                        const QString& names, const QString& unit) {
        return QStringList{market, code, "3", bond, "10", "5000", "10", "20", "0.001", "0.002", codes, names, unit};
    };
    struct Case {
        const char* name;
        QString code;
        QList<QStringList> rows;
        QStringList codes; // the Shanghai code list afterwards
        qint32 decimals;
        QString unit;
    };
    const QStringList starDefault = {"0", "1", "2", "4", "6", "10"};
    const Case cases[] = {
        {"names and codes replace the lists together", "688001",
         {row("1", "688001", "-1", "0,4", QStringLiteral("限价委托,五档即成剩撤"), "0")}, {"0", "4"}, 3, "股"},
        {"lists of unequal length leave the defaults", "688001",
         {row("1", "688001", "-1", "0,4,6", QStringLiteral("限价委托,五档即成剩撤"), "0")}, starDefault, 3, "股"},
        {"no names leave the defaults", "688001", {row("1", "688001", "-1", "0,4", "", "0")}, starDefault, 3, "股"},
        {"another code's answer is dropped", "688001",
         {row("1", "688002", "-1", "0,4", QStringLiteral("限价委托,五档即成剩撤"), "0")}, starDefault, 2, "股"},
        {"only the market's row counts", "688001",
         {row("0", "688001", "-1", "0,4", QStringLiteral("限价委托,五档即成剩撤"), "0")}, starDefault, 2, "股"},
        {"a repo in pieces", "204001", {row("1", "204001", "3", "", "", "0")}, {"0", "4", "6"}, 3, "张"},
    };
    for (const Case& c : cases) {
        form.reset(); // each answer to a form of its own: one not taken asks again, for the code asked before
        ETradeWTView& view = ready();
        ui(view).gpcodeText->setText(c.code);
        state(view).m_strzqdm = c.code;
        state(view).bkcbflag = c.code.startsWith(QStringLiteral("688"));
        view.ReinitSjwtfs();
        state(view).m_xsflag = 2;
        ParseRecv answer = replyOf(fieldTable(columns, c.rows));
        view.OnReceiveData(133, &answer);
        EXPECT_EQ(state(view).m_nshsjwtfsdm, c.codes) << c.name;
        EXPECT_EQ(state(view).m_shsjwtfsmc.size(), state(view).m_nshsjwtfsdm.size()) << c.name;
        EXPECT_EQ(state(view).m_xsflag, c.decimals) << c.name;
        EXPECT_EQ(ui(view).gpnumdwLabel->text(), c.unit) << c.name;
    }

    // A refused answer reads the market-structure table: a Shanghai share with two decimals and steps of 100.
    ETradeWTView& view = ready();
    state(view).m_strzqdm = QStringLiteral("600000");
    state(view).m_xsflag = 5;
    state(view).iVolSpinBuy = 7;
    ParseRecv refused = replyOf(QStringLiteral("F|-60|证券代码不存在"));
    view.OnReceiveData(133, &refused);
    EXPECT_EQ(state(view).m_setcode, 1);
    EXPECT_EQ(state(view).iVolSpinBuy, 100);
    EXPECT_NEAR(state(view).m_dPriceSpinBuy, std::pow(10.0, -state(view).m_xsflag), 1e-6);
    EXPECT_FALSE(state(view).m_bolzq);
    ParseRecv link = failureRecord("T", "-100");
    state(view).iVolSpinBuy = 7;
    view.OnReceiveData(133, &link);
    EXPECT_EQ(state(view).iVolSpinBuy, 7) << "a link failure changes nothing";

    // A market method moves to the new market's second method; a one-method list clears the market order.
    ETradeWTView& moved = ready();
    state(moved).m_setcode = 0;
    moved.ReinitSjwtfs();
    moved.comboBoxSelectionDidChange(-1, -1);
    moved.comboBoxSelectionDidChange(ETradeWTView::kTagMethod, 3);
    ASSERT_TRUE(state(moved).m_bsjwtflag);
    state(moved).m_nlastsetcode = 0;
    state(moved).m_setcode = 1;
    state(moved).m_strzqdm = QStringLiteral("600000");
    ParseRecv shanghai = replyOf(fieldTable(columns, {row("1", "600000", "-1", "", "", "0")}));
    moved.OnReceiveData(133, &shanghai);
    EXPECT_EQ(state(moved).m_nsjfsindex, 1);
    EXPECT_EQ(state(moved).m_nsjwtfsdm, 4);
    EXPECT_EQ(ui(moved).bjfsCombobox->currentText(), QStringLiteral("五档即成剩撤"));
    state(moved).m_nlastsetcode = 0;
    state(moved).bkcbflag = true;
    state(moved).m_strzqdm = QStringLiteral("688001");
    ParseRecv single = replyOf(fieldTable(columns, {row("1", "688001", "-1", "0", QStringLiteral("限价委托"), "0")}));
    moved.OnReceiveData(133, &single);
    EXPECT_FALSE(state(moved).m_bsjwtflag);
    EXPECT_EQ(state(moved).m_nsjfsindex, 0);
    EXPECT_EQ(state(moved).m_nsjwtfsdm, 0);
}

TEST_F(OrderSendTest, FundsNameAndTradeServerQuote)
{
    // The funds: an empty name takes the server's, empty funds read "--" (unknown); a reverse repo shows its days.
    ETradeWTView& view = ready(1, 1);
    ui(view).gpnameLabel->setText(QString());
    state(view).isGZNHG = true;
    ParseRecv funds = replyOf(fieldTable({141, 301, 1092}, {{QStringLiteral("GC001"), "", "3"}}));
    view.OnReceiveData(51, &funds);
    EXPECT_EQ(ui(view).gpnameLabel->text(), QStringLiteral("GC001"));
    EXPECT_EQ(ui(view).moneynumText->text(), QStringLiteral("--"));
    EXPECT_FALSE(ui(view).gztsLabel->isHidden());
    EXPECT_EQ(ui(view).gztsLabel->text(), QStringLiteral("实际占款天数：3"));
    state(view).isGZNHG = false;
    view.OnReceiveData(51, &funds);
    EXPECT_TRUE(ui(view).gztsLabel->isHidden());
    // A funds cell of no number is no figure either; one that reads 0 is a real 0.
    for (const auto& [cell, shown] : {std::pair{"－", "--"}, {"--", "--"}, {"0", "0"}, {"0.00", "0.00"}}) {
        ParseRecv sent = replyOf(fieldTable({141, 301}, {{QStringLiteral("GC001"), cell}}));
        view.OnReceiveData(51, &sent);
        EXPECT_EQ(ui(view).moneynumText->text(), QString::fromUtf8(shown)) << cell;
    }
    // A pledge code is priced 1.000.
    state(view).m_bzyck = true;
    ui(view).gppriceText->clear();
    view.OnReceiveData(51, &funds);
    EXPECT_EQ(ui(view).gppriceText->text(), QStringLiteral("1.000"));

    // The trade server's price proposal: the side's best, the other side, the last price, the close.
    const QList<qint32> columns = {140, 930, 910, 949, 946};
    struct Case {
        const char* name;
        qint32 function;
        bool credit;
        QStringList row;
        QString price;
    };
    const Case cases[] = {
        {"a buy takes the ask", 0, false, {"600000", "10.02", "10.01", "10.00", "9.90"}, "10.02"},
        {"a sell takes the bid", 1, false, {"600000", "10.02", "10.01", "10.00", "9.90"}, "10.01"},
        {"no ask: the bid", 0, false, {"600000", "0.000", "10.01", "10.00", "9.90"}, "10.01"},
        {"no book: the last price", 0, false, {"600000", "", "", "10.00", "9.90"}, "10.00"},
        {"nothing traded: the close", 0, false, {"600000", "", "", "0.00", "9.90"}, "9.90"},
        {"another code's book is dropped", 0, false, {"600001", "10.02", "10.01", "10.00", "9.90"}, ""},
        // A credit buy takes the ask, and its second try is the ask again: the other side is the function's.
        {"credit buy takes the ask", 2, true, {"600000", "10.02", "10.01", "10.00", "9.90"}, "10.02"},
        {"credit buy without an ask: the last price", 2, true, {"600000", "0.000", "10.01", "10.00", "9.90"}, "10.00"},
        {"buy to repay without an ask: the last price", 21, true, {"600000", "", "10.01", "10.00", "9.90"}, "10.00"},
        {"credit short sale without a bid: the ask", 3, true, {"600000", "10.02", "", "10.00", "9.90"}, "10.02"},
    };
    for (const Case& c : cases) {
        hub.clientinfos->m_bxyjyflag = c.credit;
        ETradeWTView& v = ready(c.function, c.function);
        state(v).m_strzqdm = QStringLiteral("600000");
        ui(v).gppriceText->clear();
        state(v).fztjg = state(v).fdtjg = 0;
        ParseRecv quote = replyOf(fieldTable(columns, {c.row}));
        v.OnReceiveData(4, &quote);
        EXPECT_EQ(ui(v).gppriceText->text(), c.price) << c.name;
        if (!c.price.isEmpty()) {
            EXPECT_NEAR(state(v).currClose, 9.9, 0.001) << c.name;
            EXPECT_GT(state(v).fztjg, state(v).fdtjg) << c.name << ": limits from the close";
            ASSERT_EQ(state(v).pkShowArray.size(), 10) << c.name;
            EXPECT_EQ(state(v).pkShowArray[4].price, c.row[1]) << c.name << ": 卖一";
            EXPECT_EQ(state(v).pkShowArray[5].price, c.row[2]) << c.name << ": 买一";
        }
    }
    hub.clientinfos->m_bxyjyflag = false;

    // 62 names the market; a refused one falls back to the table.
    ETradeWTView& m = ready(1, 1);
    state(m).m_strzqdm = QStringLiteral("000001");
    ParseRecv market = replyOf(fieldTable({140, 100}, {{"000001", "0"}}));
    m.OnReceiveData(62, &market);
    EXPECT_EQ(state(m).m_setcode, 0);
    state(m).m_strzqdm = QStringLiteral("600000");
    ParseRecv unknown = replyOf(QStringLiteral("F|-60|证券代码不存在"));
    m.OnReceiveData(62, &unknown);
    EXPECT_EQ(state(m).m_setcode, 1);
}

TEST_F(OrderSendTest, MarketQueryAnswers)
{
    // The answer to the market query: an accepted one names the market of the form's own code only; a refused one
    // takes the market-structure table's, or 0 for a code it lacks; a link failure changes nothing. A buy keeps
    // its wait for the maximum, a sell ends it.
    struct Case {
        const char* name;
        qint32 function;
        QString code;
        QString answer; // a field table of 140 and 100, or a refusal
        bool bLink;     // the link failed instead
        qint32 market;  // afterwards, from 7
        bool bWaits;    // m_bOnlyRunOne afterwards, set before
    };
    const QString shenzhen = fieldTable({140, 100}, {{"000001", "0"}});
    const QString refused = QStringLiteral("F|-60|证券代码不存在");
    const Case cases[] = {
        {"accepted", 1, QStringLiteral("000001"), shenzhen, false, 0, false},
        {"another code's answer is dropped", 1, QStringLiteral("600000"), shenzhen, false, 7, true},
        {"refused: the table's market", 1, QStringLiteral("600000"), refused, false, 1, false},
        {"refused, not in the table: 0", 1, QStringLiteral("999999"), refused, false, 0, false},
        {"a link failure", 1, QStringLiteral("000001"), QString(), true, 7, true},
        {"a buy keeps waiting", 0, QStringLiteral("000001"), shenzhen, false, 0, true},
    };
    for (const Case& c : cases) {
        ETradeWTView& view = ready(c.function, c.function);
        state(view).m_strzqdm = c.code;
        state(view).m_setcode = 7;
        state(view).m_bOnlyRunOne = true;
        ParseRecv answer = c.bLink ? failureRecord("T", "-100") : replyOf(c.answer);
        view.OnReceiveData(62, &answer);
        EXPECT_EQ(state(view).m_setcode, c.market) << c.name;
        EXPECT_EQ(state(view).m_bOnlyRunOne, c.bWaits) << c.name;
    }
}

TEST_F(OrderSendTest, AnOrderOfUnknownOutcomeHoldsTheSameOrderUntilTheDayOrdersAnswer)
{
    confirmAnswer = 1;
    ETradeWTView& view = ready();
    view.doneButtonClick();
    ASSERT_EQ(confirmations.size(), 1);
    alerts.clear(); // without a link the trade client may already have answered the order with a failure record
    ParseRecv timedOut = failureRecord("T", "-100", QStringLiteral("接收应答超时或网络已断开"));
    view.OnReceiveData(9, &timedOut);
    EXPECT_EQ(alerts, QStringList{QStringLiteral("委托结果未知,请查询当日委托")});

    enum Asked { Unknown, Confirmation, SecondOrder };
    struct Step {
        const char* name;
        std::function<void(ETradeWTView&)> before;
        Asked asked; // the outcome-unknown alert, the order's confirmation or the question of a second order
    };
    ParseRecv dayOrdersFailed = failureRecord("R", "-102");
    // A row whose code, side, price and quantity cannot be read may be the order: it stands.
    ParseRecv dayOrders = replyOf(fieldTable({146}, {{"1001"}}));
    const Step steps[] = {
        {"the same order again", [](ETradeWTView&) {}, Unknown},
        {"another quantity is another order", [](ETradeWTView& v) { ui(v).gpnumText->setText(QStringLiteral("200")); },
         Confirmation},
        {"back to the same order", [](ETradeWTView& v) { ui(v).gpnumText->setText(QStringLiteral("100")); }, Unknown},
        {"a failed day's orders answer keeps the guard",
         [&](ETradeWTView& v) { v.OnReceiveData(ETradeWTView::kDayOrdersCheck, &dayOrdersFailed); }, Unknown},
        {"the day's orders answered with a row that may be it",
         [&](ETradeWTView& v) { v.OnReceiveData(ETradeWTView::kDayOrdersCheck, &dayOrders); }, SecondOrder},
    };
    for (const Step& s : steps) {
        view.stopanimate();
        s.before(view);
        alerts.clear();
        confirmations.clear();
        confirmAnswer = 0;
        view.doneButtonClick();
        ASSERT_EQ(confirmations.size(), s.asked == Unknown ? 0 : 1) << s.name;
        if (s.asked != Unknown) {
            EXPECT_EQ(confirmations.first().message.contains(QStringLiteral("再下一笔")), s.asked == SecondOrder)
                << s.name << ": " << confirmations.first().message.toStdString();
        }
        EXPECT_EQ(alerts, s.asked != Unknown ? QStringList() : QStringList{QStringLiteral("委托结果未知,请查询当日委托")})
            << s.name;
    }
}

// The day's orders asked after an order told unknown cannot be had: refused by the server, not answered in time, or
// not sent. The user reads why, and that the order's fate is still unknown and what to do; the guard holds.
TEST_F(OrderSendTest, ADayOrdersCheckNotMadeSaysTheOrdersFateIsStillUnknown)
{
    const QString stillUnknown =
        QStringLiteral("当日委托未能确认此前结果未知的委托是否已下达,请核对当日委托,不要重复下单");
    const struct {
        const char* name;
        ParseRecv check;
        QString why;
    } cases[] = {
        {"refused by the server", replyOf(QStringLiteral("F|-102|查询功能暂停使用")),
         QStringLiteral("查询失败:查询功能暂停使用")},
        {"no answer in time", failureRecord("T", "-100", QStringLiteral("接收应答超时,正在检查交易连接")),
         QStringLiteral("查询无应答:接收应答超时,正在检查交易连接")},
        {"not sent", failureRecord("R", "-101", QStringLiteral("交易连接未能恢复,请稍候重试!")),
         QStringLiteral("查询未发送:交易连接未能恢复,请稍候重试!")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hub.clientinfos->m_zjzh = QString::fromUtf8(c.name); // an account of its own: a guard of its own
        form.reset();
        // The guard is the account's for the day: the order told unknown in the case before stands for its account.
        hub.clientinfos->m_zjzh = QString::fromUtf8(c.name);
        confirmAnswer = 1;
        ETradeWTView& view = ready();
        view.doneButtonClick();
        ASSERT_EQ(confirmations.size(), 1);
        ParseRecv timedOut = failureRecord("T", "-100", QStringLiteral("接收应答超时或网络已断开"));
        view.OnReceiveData(9, &timedOut);
        alerts.clear();
        ParseRecv check = c.check;
        view.OnReceiveData(ETradeWTView::kDayOrdersCheck, &check);
        EXPECT_EQ(alerts, QStringList{c.why + QStringLiteral("\r") + stillUnknown});

        view.stopanimate();
        alerts.clear();
        confirmations.clear();
        confirmAnswer = 0;
        view.doneButtonClick();
        EXPECT_TRUE(confirmations.isEmpty()) << "the guard let the same order go";
        EXPECT_EQ(alerts, QStringList{QStringLiteral("委托结果未知,请查询当日委托")});
        confirmations.clear();
    }
}

// What the order's late answer or the day's orders say of an order told unknown, where the road's server cannot
// show it: an answer with the firm's own words and no contract number, sells of the STAR market, a market order
// listed at the price it dealt at, a page of the day's orders that may not hold the whole day, and a limit order
// at another price (another order). The same order again then asks whether to place a second one, and the
// question's default (Enter) places none; where the check lifted the guard, it goes to its confirmation.
TEST_F(OrderSendTest, TheGuardHoldsWhereTheAnswerOrTheDayOrdersCannotTellOtherwise)
{
    // The question of a second order answered by its default, every other with "确定".
    QStringList asked;
    platform::setAlertChoiceHandler([&asked](const platform::AlertChoice& alert) {
        asked << alert.message;
        return 1;
    });
    const auto rowsOf = [](const QList<QStringList>& rows) {
        return replyOf(fieldTable({146, 140, 130, 145, 144, 147}, rows));
    };
    // The same with the method each order is listed with.
    const auto rowsWithMethodOf = [](const QList<QStringList>& rows) {
        return replyOf(fieldTable({146, 140, 130, 145, 144, 147, 166}, rows));
    };
    QList<QStringList> fullPage;
    for (int i = 0; i < 600; ++i)
        fullPage << QStringList{QString::number(2000 + i), QStringLiteral("000002"), QStringLiteral("0"),
                                QStringLiteral("5.00"), QStringLiteral("100"), QStringLiteral("已报")};
    ParseRecv firmWords = replyOf(fieldTable({149}, {{"已受理"}}));
    firmWords.lateAnswer = true;
    struct Case {
        const char* name;
        qint32 function;
        bool star;
        int method;
        QString code, price;
        std::optional<ParseRecv> late;
        std::optional<ParseRecv> dayOrders;
        QString told;       // what the user reads of the order
        bool secondQuestion; // else the order's confirmation
        bool credit = false;
    };
    const QString found = QStringLiteral("此前结果未知的委托已在当日委托中:\r合同号是3001,状态:已报");
    const Case cases[] = {
        {"late success with the firm's words only", 0, false, 0, "600000", "10.00", firmWords, std::nullopt,
         QStringLiteral("此前结果未知的委托已有应答:\r已受理"), true},
        {"STAR sell, function 26", 26, true, 0, "688001", "30.00", std::nullopt,
         rowsOf({{"3001", "688001", "1", "30.00", "100", "已报"}}), found, true},
        {"STAR after-hours sell, function 28", 28, true, 0, "688001", "30.00", std::nullopt,
         rowsOf({{"3001", "688001", "1", "30.00", "100", "已报"}}), found, true},
        {"market sell listed at its deal price", 1, false, 1, "600000", "", std::nullopt,
         rowsOf({{"3001", "600000", "1", "10.05", "100", "已报"}}), found, true},
        {"a full page without the order", 0, false, 0, "600000", "10.00", std::nullopt, rowsOf(fullPage),
         QStringLiteral("当日委托未能确认此前结果未知的委托是否已下达,请核对当日委托,不要重复下单"), true},
        {"a limit order at another price is another order", 0, false, 0, "600000", "10.00", std::nullopt,
         rowsOf({{"3001", "600000", "0", "10.01", "100", "已报"}}),
         QStringLiteral("当日委托中没有此前结果未知的委托,可以重新下单"), false},
        {"a quantity given with its unit", 0, false, 0, "600000", "10.00", std::nullopt,
         rowsOf({{"3001", "600000", "0", "10.00", "100股", "已报"}}), found, true},
        {"a price not given as a number", 0, false, 0, "600000", "10.00", std::nullopt,
         rowsOf({{"3001", "600000", "0", "--", "100", "已报"}}), found, true},
        {"a collateral transfer listed as a buy", 8, false, 0, "600000", "", std::nullopt,
         rowsOf({{"3001", "600000", "0", "0.00", "100", "已报"}}), found, true, true},
        // A credit order names its method by its place in the market's list (五档即成剩撤 second on Shanghai's,
        // code 4): the server may list the order with either.
        {"a credit market buy listed with its method's code", 0, false, 1, "600000", "", std::nullopt,
         rowsWithMethodOf({{"3001", "600000", "0", "10.05", "100", "已报", "4"}}), found, true, true},
        {"a credit market buy listed with its method's place", 0, false, 1, "600000", "", std::nullopt,
         rowsWithMethodOf({{"3001", "600000", "0", "10.05", "100", "已报", "1"}}), found, true, true},
        {"a credit market buy, a row of another method", 0, false, 1, "600000", "", std::nullopt,
         rowsWithMethodOf({{"3001", "600000", "0", "10.05", "100", "已报", "6"}}),
         QStringLiteral("当日委托中没有此前结果未知的委托,可以重新下单"), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset(); // the day's orders asked for the case before are never answered here
        hub.clientinfos->m_zjzh = QString::fromUtf8(c.name); // an account of its own: a guard of its own
        hub.clientinfos->m_bxyjyflag = c.credit;
        ETradeWTView& view = open(c.function, c.function);
        state(view).bkcbflag = c.star;
        state(view).m_setcode = 1;
        view.ReinitSjwtfs();
        view.comboBoxSelectionDidChange(-1, -1);
        view.comboBoxSelectionDidChange(ETradeWTView::kTagMethod, c.method);
        ui(view).gpcodeText->setText(c.code);
        state(view).m_knownCode = c.code; // its market and parameters as the test set them
        ui(view).gppriceText->setText(c.price);
        ui(view).gpnumText->setText(QStringLiteral("100"));
        ui(view).maxbuysellLabel->setText(QStringLiteral("1000"));
        state(view).m_gdmx = holder(QStringLiteral("A123456789"), 1);
        view.doneButtonClick();
        ParseRecv timedOut = failureRecord("T", "-100", QStringLiteral("接收应答超时或网络已断开"));
        view.OnReceiveData(c.star ? 132 : 9, &timedOut);
        alerts.clear();
        if (c.late) {
            ParseRecv late = *c.late;
            view.OnReceiveData(c.star ? 132 : 9, &late);
        }
        if (c.dayOrders) {
            ParseRecv orders = *c.dayOrders;
            view.OnReceiveData(ETradeWTView::kDayOrdersCheck, &orders);
        }
        EXPECT_EQ(alerts, QStringList{c.told});
        asked.clear();
        view.doneButtonClick();
        ASSERT_FALSE(asked.isEmpty());
        EXPECT_EQ(asked.first().contains(QStringLiteral("确定要再下一笔相同的委托吗?")), c.secondQuestion)
            << asked.join('|').toStdString();
        EXPECT_EQ(asked.size(), 1) << "Enter on the question went on to the order: " << asked.join('|').toStdString();
        view.stopanimate();
    }
    hub.clientinfos->m_bxyjyflag = false;
}

// The answers of one form over a session: the server writes an answer again (a success, a refusal, a late refusal),
// and a new order is answered with a contract number shown before (numbers start again on another day, and some
// firms count each market apart). An answer the form waits for is its order's and is shown; a copy, awaited by
// nothing, is shown as nothing and leaves the form as it is.
TEST_F(OrderSendTest, AnAwaitedAnswerIsShownWhateverItsNumberAndACopyAsNothing)
{
    const QString accepted1 = QStringLiteral("委托已提交,合同号是1");
    const QString refusedText = QStringLiteral("委托失败,证券系统返回的原因:\r资金不足");
    ParseRecv lateRefusal = replyOf(QStringLiteral("F|-51|资金不足"));
    lateRefusal.lateAnswer = true;
    struct Step {
        const char* name;
        bool sent;        // an order was sent for it: the form waits
        ParseRecv answer;
        QStringList told; // what the user reads
    };
    const Step steps[] = {
        {"an order accepted", true, replyOf(fieldTable({146}, {{"1"}})), {accepted1}},
        {"its answer written again", false, replyOf(fieldTable({146}, {{"1"}})), {}},
        {"a new order under the same number", true, replyOf(fieldTable({146}, {{"1"}})), {accepted1}},
        {"an order refused", true, replyOf(QStringLiteral("F|-51|资金不足")), {refusedText}},
        {"the refusal written again", false, replyOf(QStringLiteral("F|-51|资金不足")), {}},
        {"an order told unknown", true, failureRecord("T", "-100", QStringLiteral("接收应答超时或网络已断开")),
         {QStringLiteral("委托结果未知,请查询当日委托")}},
        {"its late refusal", false, lateRefusal, {QStringLiteral("此前结果未知的委托已有应答:\r") + refusedText}},
        {"the late refusal written again", false, replyOf(QStringLiteral("F|-51|资金不足")), {}},
    };
    ETradeWTView& view = ready();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.sent) {
            ready();
            view.startanimate();
        }
        const QString code = ui(view).gpcodeText->text();
        alerts.clear();
        ParseRecv answer = s.answer;
        view.OnReceiveData(9, &answer);
        EXPECT_EQ(alerts, s.told);
        EXPECT_TRUE(view.IsCanQueryOther()) << "the form still waits";
        if (s.told.isEmpty()) {
            EXPECT_EQ(ui(view).gpcodeText->text(), code) << "the form was emptied as after a new order";
        }
    }
}

TEST_F(OrderSendTest, RiskProductWarning)
{
    struct Case {
        const char* name;
        QString code, name_;
        qint32 answer;
        QString warning; // "" when no warning is asked
        bool sent;
    };
    const Case cases[] = {
        {"a listed code with its text", "600000", QStringLiteral("浦发银行"), 1, QStringLiteral("该产品风险较高"), true},
        {"a name part without text", "600001", QStringLiteral("*ST退市"), 1, QStringLiteral("您正在交易的产品存在风险!"),
         true},
        {"the warning cancelled", "600000", QStringLiteral("浦发银行"), 0, QStringLiteral("该产品风险较高"), false},
        {"no entry matches", "600002", QStringLiteral("邯郸钢铁"), 1, QString(), true},
    };
    hub.clientinfos->m_straxinfo = QStringLiteral("600000,600003@@该产品风险较高#@ST,退@");
    for (const Case& c : cases) {
        ETradeWTView& view = ready();
        ui(view).gpcodeText->setText(c.code);
        ui(view).gpnameLabel->setText(c.name_);
        state(view).m_knownCode = c.code;
        // The warning comes after 交易确认: the order confirmed is the one warned of and sent, whatever the form
        // holds by then.
        const QString confirmed = ETradeWTViewProbe::confirm(view);
        ui(view).gpcodeText->setText(QStringLiteral("600009"));
        ui(view).gpnameLabel->setText(QStringLiteral("上海机场"));
        ui(view).gpnumText->setText(QStringLiteral("900"));
        state(view).m_sentOrder.clear();
        confirmations.clear();
        confirmAnswer = c.answer;
        view.doBuySellFjB();
        QTest::qWait(20); // the warning comes from the event loop
        ASSERT_EQ(confirmations.size(), c.warning.isEmpty() ? 0 : 1) << c.name;
        if (!c.warning.isEmpty()) {
            EXPECT_EQ(confirmations[0].message, QStringLiteral("提示")) << c.name;
            EXPECT_EQ(confirmations[0].informativeText, c.warning) << c.name;
        }
        EXPECT_EQ(state(view).m_sentOrder, c.sent ? confirmed : QString()) << c.name;
    }
    // Without an order confirmed nothing goes, whatever the form holds.
    ETradeWTView& view = ready();
    state(view).m_sentOrder.clear();
    view.doBuySellFjB();
    QTest::qWait(20);
    EXPECT_TRUE(state(view).m_sentOrder.isEmpty());
}

// ---- the special panels

TEST_F(OrderSendTest, SpecialPanelsShowTheirRows)
{
    struct Case {
        qint32 type;
        const char* picture;
        QString firstTitle, button;
        bool quoteTable;
    };
    const Case cases[] = {
        {8, "order_panel_collateral_transfer.png", QStringLiteral("划转方向:"), QStringLiteral("下  单"), true},
        {23, "order_panel_securities_repayment.png", QStringLiteral("股东代码:"), QStringLiteral("下  单"), true},
        {22, "order_panel_cash_repayment.png", QStringLiteral("币    种:"), QStringLiteral("确定"), false},
        {24, "order_panel_subscription.png", QStringLiteral("股东代码:"), QStringLiteral("申  购"), false},
    };
    for (const Case& c : cases) {
        ETradeWTView& view = open(c.type, c.type);
        QWidget* shown = nullptr;
        for (QWidget* panel : {ui(view).DBPHZView, ui(view).XQHQView, ui(view).XJHKView, ui(view).XGSGView})
            if (panel->isVisible())
                shown = shown ? nullptr : panel;
        ASSERT_TRUE(shown) << c.type << ": exactly one panel";
        EXPECT_EQ(shown->geometry().width(), 230) << c.type;
        QStringList titles, buttons;
        for (QLabel* label : shown->findChildren<QLabel*>())
            if (label->property("tag").toInt() == ETradeWTView::kTagFirstTitle)
                titles << label->text();
        for (QPushButton* button : shown->findChildren<QPushButton*>())
            buttons << button->text();
        EXPECT_EQ(titles, QStringList{c.firstTitle}) << c.type;
        EXPECT_TRUE(buttons.contains(c.button)) << c.type;
        EXPECT_EQ(ui(view).myTableView->isVisible(), c.quoteTable) << c.type;
        if (c.type == 22) {
            ui(view).kyjeLabel->setText(QStringLiteral("5000.00"));
            ui(view).xhkeLabel->setText(QStringLiteral("1200.50"));
        }
        if (c.type == 24) {
            hub.saveDate.arrayData = {QStringLiteral("新股"), QStringLiteral("787001"), QStringLiteral("12.34"),
                                      QStringLiteral("500"), QStringLiteral("20000"), QStringLiteral("15000")};
            ui(view).gpcodeText->setText(QStringLiteral("787001"));
            view.takeOverGridRow();
        }
        saveShot(QString::fromLatin1(c.picture));
    }
}

TEST_F(OrderSendTest, CashRepayment)
{
    ETradeWTView& view = open(22, 22);
    // The stepper moves the amount by a cent and never below 0.00.
    ui(view).xjhkpriceText->setText(QStringLiteral("0.01"));
    for (const auto& [up, expected] : {std::pair{false, "0.00"}, std::pair{false, "0.00"}, std::pair{true, "0.01"},
                                       std::pair{true, "0.02"}}) {
        up ? ui(view).xjhkpriceStepper->stepUp() : ui(view).xjhkpriceStepper->stepDown();
        EXPECT_EQ(ui(view).xjhkpriceText->text(), QLatin1String(expected));
    }
    // "全部" copies the amount due, even above the available amount.
    ParseRecv figures = replyOf(fieldTable({301, 201}, {{"100.00", "250.50"}}));
    view.OnReceiveData(113, &figures);
    EXPECT_EQ(ui(view).kyjeLabel->text(), QStringLiteral("100.00"));
    ui(view).xhkeAllMoneyButton->click();
    EXPECT_EQ(ui(view).xjhkpriceText->text(), QStringLiteral("250.50"));

    struct Case {
        QString amount, refusal;
    };
    for (const Case& c : {Case{QStringLiteral("0"), QStringLiteral("请输入正确的还款金额")},
                          Case{QString(), QStringLiteral("请输入正确的还款金额")}, Case{QStringLiteral("0.001"), {}},
                          Case{QStringLiteral("250.50"), {}}}) {
        view.stopanimate();
        ui(view).xjhkpriceText->setText(c.amount);
        view.makeFirstResponder(nullptr);
        alerts.clear();
        confirmations.clear();
        view.doneButtonClick();
        if (!c.refusal.isEmpty()) {
            EXPECT_EQ(alerts, QStringList{c.refusal}) << c.amount.toStdString();
            EXPECT_TRUE(confirmations.isEmpty());
            ASSERT_TRUE(QTest::qWaitFor([&] { return view.firstResponder() == ui(view).xjhkpriceText; },
                                        support::kPatienceMs));
        } else {
            ASSERT_EQ(confirmations.size(), 1) << c.amount.toStdString();
            EXPECT_EQ(confirmations[0].informativeText,
                      QStringLiteral("请确认以下信息:\r\r操作类别:   现金还款\r还款金额:   %1 元").arg(c.amount));
        }
    }
}

TEST_F(OrderSendTest, SubscriptionRowsAndChecks)
{
    struct Case {
        const char* name;
        QStringList row;
        QString maximum, price;
        qint32 step;
    };
    const Case cases[] = {
        {"the funds allow less than the upper limit", {"新股", "787001", "12.34", "500", "20000", "15000"}, "15000",
         "12.34", 500},
        {"equal: the upper limit", {"新股", "787001", "12.34", "1000", "20000", "20000"}, "20000", "12.34", 1000},
        {"the upper limit is the smaller", {"新股", "787001", "12.34", "500", "8000", "15000"}, "8000", "12.34", 500},
        {"a short row changes nothing", {"新股", "787001", "9.99", "100", "300"}, "8000", "12.34", 500},
    };
    ETradeWTView& view = open(24, 24);
    EXPECT_EQ(state(view).xgsgMSGS, 100);
    EXPECT_TRUE(ui(view).sgjgLabel->text().isEmpty());
    for (const Case& c : cases) {
        hub.saveDate.arrayData = c.row;
        view.takeOverGridRow();
        EXPECT_TRUE(hub.saveDate.arrayData.isEmpty()) << c.name << ": read once";
        EXPECT_EQ(ui(view).maxbuysellLabel->text(), c.maximum) << c.name;
        EXPECT_EQ(ui(view).sgjgLabel->text(), c.price) << c.name;
        EXPECT_EQ(state(view).xgsgMSGS, c.step) << c.name;
    }
    view.takeOverGridRow();
    EXPECT_TRUE(ui(view).sgjgLabel->text().isEmpty()) << "no stored row: the panel starts empty";
    EXPECT_EQ(state(view).xgsgMSGS, 100);

    hub.saveDate.arrayData = cases[0].row;
    view.takeOverGridRow();
    ui(view).gpcodeText->setText(QStringLiteral("787001"));
    ui(view).gpnumText->setText(QStringLiteral("0"));
    view.doneButtonClick();
    EXPECT_EQ(alerts, QStringList{QStringLiteral("请输入申购数量")});
    ui(view).gpnumText->setText(QStringLiteral("1000"));
    view.doneButtonClick();
    ASSERT_EQ(confirmations.size(), 1);
    EXPECT_EQ(confirmations[0].informativeText,
              QStringLiteral("请确认以下信息:\r\r操作类别:   新股申购\r股票代码:   787001 新股\r申购价格:   12.34 元\r"
                             "申购数量:   1000 股\r"));
}

TEST_F(OrderSendTest, CollateralTransferDirectionAndOrdinaryHolder)
{
    RecordingMainView mainView;
    ETradeWTView& view = open(8, 8);
    view.setOperProcessDelegate(&mainView);
    ui(view).gpcodeText->setText(QStringLiteral("600000"));
    view.HZFXChoose(1);
    EXPECT_EQ(hub.HZFX, 1);
    EXPECT_TRUE(ui(view).gpcodeText->text().isEmpty()) << "the form is cleaned";
    EXPECT_EQ(mainView.trade, QStringList{QStringLiteral(",-1,6101,8,1,")});

    // A single ordinary holder is no list and no choice: nothing is shown or stored.
    const QVariantMap a111{{QStringLiteral("gddm"), QStringLiteral("A111")}, {QStringLiteral("xw"), QStringLiteral("12345")},
                           {QStringLiteral("zhlb"), QStringLiteral("1")}};
    const QVariantMap b222{{QStringLiteral("gddm"), QStringLiteral("B222")}, {QStringLiteral("xw"), QStringLiteral("67890")},
                           {QStringLiteral("zhlb"), QStringLiteral("0")}};
    hub.gddmDBPHZ = {a111};
    view.getDBPHZGDDMData();
    EXPECT_EQ(ui(view).PTgddmCombobox->count(), 0);
    EXPECT_TRUE(ui(view).PTgddmCombobox->placeholderText().isEmpty());
    view.comboBoxSelectionDidChange(7, 0);
    EXPECT_TRUE(hub.saveDate.DBPHZ_ptgddm.isEmpty());
    EXPECT_TRUE(hub.saveDate.DBPHZ_xw.isEmpty());
    EXPECT_TRUE(hub.saveDate.DBPHZ_zhlb.isEmpty());
    // Two: the first is shown with its seat kept, and a choice stores the chosen one.
    hub.gddmDBPHZ = {a111, b222};
    view.getDBPHZGDDMData();
    EXPECT_EQ(ui(view).PTgddmCombobox->count(), 2);
    EXPECT_EQ(ui(view).PTgddmCombobox->placeholderText(), hub.DBPHZGDDMArray.first().toString());
    EXPECT_EQ(hub.saveDate.DBPHZ_xw, QStringLiteral("12345"));
    view.comboBoxSelectionDidChange(7, 1);
    EXPECT_EQ(hub.saveDate.DBPHZ_ptgddm, QStringLiteral("B222"));
    EXPECT_EQ(hub.saveDate.DBPHZ_xw, QStringLiteral("67890"));
    EXPECT_EQ(hub.saveDate.DBPHZ_zhlb, QStringLiteral("0"));

    // The query row's maximum is taken once.
    hub.saveDate.arrayDataDBPHZ = {"600000", "浦发银行", "x", "3000", "y", "z"};
    view.takeOverGridRow();
    EXPECT_EQ(ui(view).maxbuysellLabel->text(), QStringLiteral("3000"));
    view.takeOverGridRow();
    EXPECT_TRUE(ui(view).maxbuysellLabel->text().isEmpty());
}

TEST_F(OrderFormRoad, RepaymentAndSubscriptionAsTheServerReadsThem)
{
    platform::setAlertChoiceHandler([](const platform::AlertChoice&) { return 1; });
    ETradeWTView& view = open(22, 22);
    ui(view).xjhkpriceText->setText(QStringLiteral("300.00"));
    alerts.clear();
    view.doneButtonClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty() && view.IsCanQueryOther(); }, support::kPatienceMs));
    const peers::TradeRequest* repayment = lastTrade(202);
    ASSERT_TRUE(repayment);
    EXPECT_EQ(repayment->reqIndex(), 114);
    EXPECT_EQ(repayment->fields.value(QStringLiteral("F130")), QStringLiteral("75"));
    EXPECT_EQ(repayment->fields.value(QStringLiteral("F144")), QStringLiteral("300.00"));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("委托已提交,合同号是1001")});

    ETradeWTView& sub = open(24, 24);
    hub.saveDate.arrayData = {"新股", "787001", "12.34", "500", "20000", "15000"};
    sub.takeOverGridRow();
    ui(sub).gpcodeText->setText(QStringLiteral("787001"));
    ui(sub).gpnumText->setText(QStringLiteral("500"));
    state(sub).m_gdmx = hub.clientinfos->gdinfos.gddms.value(1);
    state(sub).bkcbflag = false;
    const int before = tradeRequests(202);
    alerts.clear();
    sub.doneButtonClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(202) == before + 1 && sub.IsCanQueryOther(); },
                                support::kPatienceMs));
    const peers::TradeRequest* order = lastTrade(202);
    EXPECT_EQ(order->reqIndex(), 9);
    EXPECT_EQ(order->fields.value(QStringLiteral("F140")), QStringLiteral("787001"));
    EXPECT_EQ(order->fields.value(QStringLiteral("F145")), QStringLiteral("12.34"));
    EXPECT_EQ(order->fields.value(QStringLiteral("F130")), QStringLiteral("0"));
    EXPECT_EQ(order->fields.value(QStringLiteral("F144")), QStringLiteral("500"));
}

// ---- an order of unknown outcome, as the server carried it out

namespace {

// Answers the question of a second order as the user does, by a key to the box's focus once it is up; answers
// every other question (the order's confirmation) with its default. Counts the second-order questions.
struct SecondOrderKeys {
    Qt::Key key = Qt::Key_Return;
    int questions = 0;
    qint32 operator()(const platform::AlertChoice& alert)
    {
        if (!alert.message.contains(QStringLiteral("再下一笔")))
            return 1;
        ++questions;
        const Qt::Key pressed = key;
        QTimer::singleShot(0, [pressed] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            QWidget* focus = box->focusWidget() ? box->focusWidget() : box;
            QTest::keyClick(focus, pressed);
            // A key the box does not take leaves it up: closed here, it counts as not pressed.
            QTimer::singleShot(200, [] {
                if (auto* still = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                    still->done(0);
            });
        });
        return showKivAlertChoice(alert);
    }
};

// A limit buy of 600000 as the tests set it up: 100 shares at the price, the Shanghai holder.
void fillLimitBuy(ETradeWTView& view, const EGetData& hub, const QString& price)
{
    state(view).bkcbflag = false;
    state(view).m_setcode = 1;
    view.ReinitSjwtfs();
    view.comboBoxSelectionDidChange(-1, -1);
    ui(view).gpcodeText->setText(QStringLiteral("600000"));
    state(view).m_knownCode = QStringLiteral("600000"); // its market and parameters as the test set them
    ui(view).gppriceText->setText(price);
    ui(view).gpnumText->setText(QStringLiteral("100"));
    state(view).m_gdmx = hub.clientinfos->gdinfos.gddms.value(1);
}

// The key of the form's request of that index, as the server writes it on a reply.
quint32 formKey(const ETradeWTView& view, qint16 reqIndex)
{
    return quint32(view.tradeindex) << 16 | quint16(reqIndex);
}

const QString kOrderUnknown = QStringLiteral("委托结果未知,请查询当日委托");
const QString kFoundInDayOrders = QStringLiteral("此前结果未知的委托已在当日委托中:\r合同号是");
const QString kDayOrdersCannotTell =
    QStringLiteral("当日委托未能确认此前结果未知的委托是否已下达,请核对当日委托,不要重复下单");
const QString kNotInDayOrders = QStringLiteral("当日委托中没有此前结果未知的委托,可以重新下单");

} // namespace

// Each order is carried out by the server, whose answer is lost with the link: the user is told its outcome is
// unknown, and the day's orders, asked once the link is back, list it as it went on the wire (a market method's
// placeholder price, a bond's pieces, a subscription's price, the side of a sell under any sell function). The
// check finds it; the same order again asks whether to place a second one, and Enter or Escape places none.
TEST_F(OrderFormRoad, AnOrderToldUnknownIsFoundAsItWentOutAndTheSameOrderAgainPlacesNoneOnEnter)
{
    NSReconnObject reconnection(&hub);
    reconnectAtOnce(reconnection);
    SecondOrderKeys keys;
    platform::setAlertChoiceHandler(std::ref(keys));
    hub.gddmDBPHZ = {QVariantMap{{QStringLiteral("gddm"), QStringLiteral("B900001234")},
                                 {QStringLiteral("zjzh"), QStringLiteral("87654321")},
                                 {QStringLiteral("xw"), QStringLiteral("099001")},
                                 {QStringLiteral("zhlb"), QStringLiteral("1")}}};
    struct Case {
        const char* name;
        qint32 function; // the form's function and the hub's trade type
        bool credit;
        QString code;
        qint32 setcode;
        int method; // index in the market's list
        QString price, quantity;
        qint32 unit; // m_ngzdw
    };
    const Case cases[] = {
        {"limit buy", 0, false, "600000", 1, 0, "10.00", "100", 0},
        {"market-method buy", 0, false, "000001", 0, 1, "", "100", 0},
        {"market-method sell", 1, false, "600000", 1, 1, "", "100", 0},
        {"bond in lots of ten", 0, false, "600000", 1, 0, "10.00", "10", 1},
        {"sell, function 1", 1, false, "600000", 1, 0, "10.20", "100", 0},
        {"sell, function 3 (credit)", 3, true, "600000", 1, 0, "10.30", "100", 0},
        {"sell, function 20 (credit)", 20, true, "600000", 1, 0, "10.40", "100", 0},
        {"sell, function 23 (credit)", 23, true, "600000", 1, 0, "10.50", "100", 0},
        {"collateral transfer, function 8", 8, true, "600000", 1, 0, "", "300", 0},
        {"subscription", 24, false, "787001", 1, 0, "", "500", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hub.clientinfos->m_bxyjyflag = c.credit;
        ETradeWTView& view = open(c.function, c.function);
        state(view).bkcbflag = false;
        state(view).m_bolhg = false;
        state(view).m_setcode = c.setcode;
        view.ReinitSjwtfs();
        view.comboBoxSelectionDidChange(-1, -1);
        view.comboBoxSelectionDidChange(ETradeWTView::kTagMethod, c.method);
        state(view).wtfsOrder = state(view).m_nsjwtfsdm;
        if (c.function == 8) {
            view.getDBPHZGDDMData();
            view.comboBoxSelectionDidChange(7, 0);
        }
        if (c.function == 24) {
            hub.saveDate.arrayData = {"新股", c.code, "12.34", "500", "20000", "15000"};
            view.takeOverGridRow();
        }
        ui(view).gpcodeText->setText(c.code);
        state(view).m_knownCode = c.code; // its market and parameters as the test set them
        ui(view).gppriceText->setText(c.price);
        ui(view).gpnumText->setText(c.quantity);
        state(view).m_ngzdw = c.unit;
        state(view).m_bolzq = c.unit == 1;
        state(view).m_gdmx = hub.clientinfos->gdinfos.gddms.value(c.setcode == 0 ? 0 : 1);

        // Carried out, and the link closes before a byte of its answer.
        peers::TradeReplyPlan lost;
        lost.cutAfter = 0;
        tradeServer.setFunctionPlan(202, lost);
        const int carried = sessions.ordersAccepted();
        const int sent = tradeRequests(202);
        alerts.clear();
        view.doneButtonClick();
        ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(202) == sent + 1; }, support::kPatienceMs))
            << alerts.join('|').toStdString();
        tradeServer.setFunctionPlan(202, std::nullopt);
        ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() >= 2 && view.IsCanQueryOther(); }, support::kPatienceMs))
            << alerts.join('|').toStdString();
        EXPECT_EQ(alerts[0], QStringLiteral("委托结果未知,请查询当日委托"));
        EXPECT_TRUE(alerts[1].startsWith(QStringLiteral("此前结果未知的委托已在当日委托中:\r合同号是")))
            << alerts.join('|').toStdString();
        EXPECT_EQ(sessions.ordersAccepted() - carried, 1);

        // The same order again, the question answered with Enter, then with Escape: nothing goes.
        keys.questions = 0;
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
            keys.key = key;
            view.doneButtonClick();
            QTest::qWait(100);
        }
        EXPECT_EQ(keys.questions, 2);
        EXPECT_TRUE(QTest::qWaitFor([&] { return trade.queuedRequests() == 0 && !trade.brecvingflag(); },
                                    support::kPatienceMs));
        EXPECT_EQ(tradeRequests(202), sent + 1) << "a second order went";
        const int confirmed = int(std::count_if(alerts.begin(), alerts.end(),
                                                [](const QString& a) { return a.contains(QStringLiteral("合同号是")); }));
        EXPECT_EQ(sessions.ordersAccepted() - carried, confirmed);
        std::printf("[ info ] %s: found \"%s\"; read: %s; %d order(s) carried out against %d confirmation(s)\n", c.name,
                    alerts.value(1).section(QLatin1Char('\r'), 1).toUtf8().constData(),
                    alerts.join(QStringLiteral(" | ")).replace(QLatin1Char('\r'), QLatin1Char(' ')).toUtf8().constData(),
                    sessions.ordersAccepted() - carried, confirmed);
    }
}

// The server writes the order's answer twice, the first time late (1.5 s against the 1 it may take): the user reads
// the late answer once, as the order's; the copy is shown as no new order and leaves the form as it was, and the
// same order again asks whether to place a second one, which Enter declines.
TEST_F(OrderFormRoad, AnAnswerWrittenTwiceIsToldOnce)
{
    ETradeComm::Timing timing;
    timing.watchdogTick = std::chrono::milliseconds(50);
    trade.setTiming(timing);
    trade.setNjobtimeout(1);
    SecondOrderKeys keys;
    platform::setAlertChoiceHandler(std::ref(keys));
    ETradeWTView& view = open(0, 0);
    state(view).bkcbflag = false;
    state(view).m_setcode = 1;
    view.ReinitSjwtfs();
    view.comboBoxSelectionDidChange(-1, -1);
    ui(view).gpcodeText->setText(QStringLiteral("600000"));
    state(view).m_knownCode = QStringLiteral("600000"); // its market and parameters as the test set them
    ui(view).gppriceText->setText(QStringLiteral("10.00"));
    ui(view).gpnumText->setText(QStringLiteral("100"));
    state(view).m_gdmx = hub.clientinfos->gdinfos.gddms.value(1);
    peers::TradeReplyPlan twice;
    twice.delayMs = 1500;
    twice.twice = true;
    tradeServer.setFunctionPlan(202, twice);
    const int carried = sessions.ordersAccepted();
    const int sent = tradeRequests(202);
    alerts.clear();
    view.doneButtonClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() >= 2; },
                                support::kPatienceMs)) << alerts.join('|').toStdString();
    tradeServer.setFunctionPlan(202, std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return trade.queuedRequests() == 0 && !trade.brecvingflag(); },
                                support::kPatienceMs));
    QTest::qWait(300);
    const QString number = QString::number(1000 + sessions.ordersAccepted());
    EXPECT_EQ(alerts, (QStringList{QStringLiteral("委托结果未知,请查询当日委托"),
                                   QStringLiteral("此前结果未知的委托已有应答:\r委托已提交,合同号是") + number}));
    EXPECT_EQ(ui(view).gpcodeText->text(), QStringLiteral("600000")) << "the copy emptied the form as a new order";

    keys.questions = 0;
    view.doneButtonClick();
    QTest::qWait(100);
    EXPECT_EQ(keys.questions, 1);
    EXPECT_EQ(tradeRequests(202), sent + 1);
    EXPECT_EQ(sessions.ordersAccepted() - carried, 1);
    std::printf("[ info ] answer written twice: read: %s; %d order(s) carried out against 1 confirmation\n",
                alerts.join(QStringLiteral(" | ")).replace(QLatin1Char('\r'), QLatin1Char(' ')).toUtf8().constData(),
                sessions.ordersAccepted() - carried);
}

// A limit buy is carried out and its answer cannot be read: told unknown, the form asks the day's orders. Right behind
// that answer the server writes a day's orders it read before the order, under the key of the form's day's-orders
// question, while no such question is on the wire: the trade client pairs it with no request. The user reads what
// the day's orders asked after the order say (it stands), not that it is not there, and the same order again asks
// whether to place a second one, which Enter declines.
TEST_F(OrderFormRoad, ADayOrdersAnswerPairedWithNoQuestionLiftsNoGuard)
{
    SecondOrderKeys keys;
    platform::setAlertChoiceHandler(std::ref(keys));
    ETradeWTView& view = open(0, 0);
    fillLimitBuy(view, hub, QStringLiteral("10.00"));
    const QString earlier = peers::tradeTable({{146, QStringLiteral("合同编号")},
                                               {140, QStringLiteral("证券代码")},
                                               {130, QStringLiteral("买卖标志")},
                                               {145, QStringLiteral("委托价格")},
                                               {144, QStringLiteral("委托数量")},
                                               {147, QStringLiteral("状态说明")}},
                                              {{QStringLiteral("999001"), QStringLiteral("000001"), QStringLiteral("0"),
                                                QStringLiteral("9.00"), QStringLiteral("100"), QStringLiteral("已报")}});
    const peers::TradeReplyPlan enciphered;
    peers::TradeReplyPlan unreadableThenCopy;
    unreadableThenCopy.wireBytes =
        peers::buildTradeReply(formKey(view, 9), tradeServer.sessionId(), QStringLiteral("委托处理中"), enciphered,
                               tradeServer.cipher()) +
        peers::buildTradeReply(formKey(view, ETradeWTView::kDayOrdersCheck), tradeServer.sessionId(), earlier,
                               enciphered, tradeServer.cipher());
    tradeServer.setFunctionPlan(202, unreadableThenCopy);
    const auto settled = [&] {
        return trade.queuedRequests() == 0 && !trade.brecvingflag() && trade.answersToHandOver() == 0;
    };
    const int carried = sessions.ordersAccepted();
    const int sent = tradeRequests(202);
    const int dayOrders = tradeRequests(1102);
    alerts.clear();
    view.doneButtonClick();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return alerts.size() >= 2 && tradeRequests(1102) == dayOrders + 1 && settled(); }, support::kPatienceMs))
        << alerts.join('|').toStdString();
    tradeServer.setFunctionPlan(202, std::nullopt);
    ASSERT_EQ(sessions.ordersAccepted() - carried, 1);
    const QString number = QString::number(1000 + sessions.ordersAccepted());
    EXPECT_EQ(alerts.size(), 2) << alerts.join('|').toStdString();
    EXPECT_EQ(alerts.value(0), kOrderUnknown);
    EXPECT_TRUE(alerts.value(1).startsWith(kFoundInDayOrders + number + QLatin1Char(',')))
        << alerts.join('|').toStdString();

    keys.questions = 0;
    view.doneButtonClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return (keys.questions == 1 || tradeRequests(202) > sent + 1) && settled(); },
                                support::kPatienceMs));
    EXPECT_EQ(keys.questions, 1);
    EXPECT_EQ(tradeRequests(202), sent + 1) << "a second order went";
    std::printf("[ info ] day's orders paired with no question: read: %s; %d order(s) sent\n",
                alerts.join(QStringLiteral(" | ")).replace(QLatin1Char('\r'), QLatin1Char(' ')).toUtf8().constData(),
                tradeRequests(202) - sent);
}

// Answers beginning with "0" that the parser cannot read ("0", "0|ok", "0ok", "0|ok" with a zero before its table),
// plain, enciphered, compressed or both. As the answer of an order the server carried out: the order is told unknown,
// and the day's orders then find it. As the day's orders asked for an order told unknown: the check cannot tell and
// the guard stays, as with a success that has no header line ("0\r\n"), or whose header line is not the header
// naming the columns the check reads, with the order's row the only row (no header, the header on the status line,
// lines ended by LF or CR alone, other columns named), or which is cut before the order's row. The same rows under
// their header find the order; another order's row alone shows it is not there.
TEST_F(OrderFormRoad, AnAnswerThatCannotBeReadIsNoSuccessOnAnyPath)
{
    struct Path {
        const char* name;
        bool encrypt;
        bool compress;
    };
    const Path paths[] = {{"plain", false, false}, {"enciphered", true, false}, {"compressed", false, true},
                          {"enciphered and compressed", true, true}};
    const QString table = QStringLiteral("F146|合同编号|0|F140|证券代码|0|\r\n999001|000001|\r\n");
    // The day's orders' header, the order's own row ("{number}" and "{price}" are the order's) and another order's.
    const QString header = peers::tradeTable({{146, QStringLiteral("合同编号")},
                                              {140, QStringLiteral("证券代码")},
                                              {130, QStringLiteral("买卖标志")},
                                              {145, QStringLiteral("委托价格")},
                                              {144, QStringLiteral("委托数量")},
                                              {147, QStringLiteral("状态说明")}},
                                             {})
                               .section(QStringLiteral("\r\n"), 1, 1);
    const QString own = QStringLiteral("{number}|600000|0|{price}|100|已报|");
    const QString other = QStringLiteral("999001|000001|0|9.00|100|已报|");
    enum class Told { Found, CannotTell, NotThere };
    struct Text {
        const char* name;
        QString text;
        bool asOrder; // the order's answer; else the day's orders asked for it
        Told told;    // of the order, after it is told unknown
    };
    const Text texts[] = {
        {"\"0\"", QStringLiteral("0"), true, Told::Found},
        {"\"0|ok\"", QStringLiteral("0|ok"), true, Told::Found},
        {"\"0ok\"", QStringLiteral("0ok"), true, Told::Found},
        {"\"0|ok\", a zero before its table",
         QStringLiteral("0|ok") + QChar(QChar::Null) + QStringLiteral("\r\n") + table, true, Told::Found},
        {"\"0\"", QStringLiteral("0"), false, Told::CannotTell},
        {"\"0|ok\"", QStringLiteral("0|ok"), false, Told::CannotTell},
        {"\"0ok\"", QStringLiteral("0ok"), false, Told::CannotTell},
        {"\"0\\r\\n\"", QStringLiteral("0\r\n"), false, Told::CannotTell},
        {"no header", "0|ok\r\n" + own + "\r\n", false, Told::CannotTell},
        {"the header on the status line", "0|ok|" + header + "\r\n" + own + "\r\n", false, Told::CannotTell},
        {"the header's line ended by LF alone", "0|ok\r\n" + header + "\n" + own + "\r\n", false, Told::CannotTell},
        {"the header's line ended by CR alone", "0|ok\r\n" + header + "\r" + own + "\r\n", false, Told::CannotTell},
        {"every line ended by LF alone", "0|ok\n" + header + "\n" + own + "\n", false, Told::CannotTell},
        {"a header naming other columns", "0|ok\r\nF1|a|0|F2|b|0|F3|c|0|F4|d|0|F5|e|0|F6|f|0|\r\n" + own + "\r\n",
         false, Told::CannotTell},
        {"cut by a zero before the order's row",
         "0|ok\r\n" + header + "\r\n" + other + "\r\n" + QChar(QChar::Null) + own + "\r\n", false,
         Told::CannotTell},
        {"the header in its place", "0|ok\r\n" + header + "\r\n" + own + "\r\n", false, Told::Found},
        {"the header in its place, another order's row alone", "0|ok\r\n" + header + "\r\n" + other + "\r\n",
         false, Told::NotThere},
    };
    const auto settled = [&] {
        return trade.queuedRequests() == 0 && !trade.brecvingflag() && trade.answersToHandOver() == 0;
    };
    // Each order confirmed; the same order again is never asked for here.
    platform::setAlertChoiceHandler([](const platform::AlertChoice&) { return 1; });
    ETradeWTView& view = open(0, 0);
    int n = 0;
    for (const Path& path : paths) {
        for (const Text& t : texts) {
            const std::string name = std::string(t.asOrder ? "the order's answer " : "the day's orders ") + t.name +
                                     ", " + path.name;
            SCOPED_TRACE(name);
            // Each case its own order: the orders before it stay guarded.
            const QString price = QString::number(9.60 + 0.01 * n++, 'f', 2);
            fillLimitBuy(view, hub, price);
            peers::TradeReplyPlan sent;
            sent.encrypt = path.encrypt;
            sent.compress = path.compress;
            peers::TradeReplyPlan order;
            // Carried out by the server, whatever its answer says.
            order.wireBytes = peers::buildTradeReply(formKey(view, 9), tradeServer.sessionId(),
                                                     t.asOrder ? t.text : QStringLiteral("委托处理中"),
                                                     t.asOrder ? sent : peers::TradeReplyPlan{}, tradeServer.cipher());
            tradeServer.setFunctionPlan(202, order);
            const int carried = sessions.ordersAccepted();
            const QString number = QString::number(1000 + carried + 1); // the number the server gives it
            if (!t.asOrder) {
                sent.text = QString(t.text).replace(QStringLiteral("{number}"), number)
                                .replace(QStringLiteral("{price}"), price);
                tradeServer.setFunctionPlan(1102, sent);
            }
            alerts.clear();
            view.doneButtonClick();
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return settled() && !alerts.isEmpty() && (alerts.first() != kOrderUnknown || alerts.size() >= 2);
                },
                support::kPatienceMs))
                << alerts.join('|').toStdString();
            tradeServer.setFunctionPlan(202, std::nullopt);
            tradeServer.setFunctionPlan(1102, std::nullopt);
            EXPECT_EQ(sessions.ordersAccepted() - carried, 1);
            EXPECT_EQ(alerts.size(), 2) << alerts.join('|').toStdString();
            EXPECT_EQ(alerts.value(0), kOrderUnknown);
            switch (t.told) {
            case Told::Found:
                EXPECT_TRUE(alerts.value(1).startsWith(kFoundInDayOrders + number + QLatin1Char(',')))
                    << alerts.value(1).toStdString();
                break;
            case Told::CannotTell:
                EXPECT_TRUE(alerts.value(1).endsWith(kDayOrdersCannotTell)) << alerts.value(1).toStdString();
                break;
            case Told::NotThere:
                EXPECT_EQ(alerts.value(1), kNotInDayOrders);
                break;
            }
            EXPECT_EQ(hub.orderGuard().standingOf(state(view).m_sentOrder).guarded, t.told != Told::NotThere);
            const QString read = alerts.join(QStringLiteral(" | ")).replace(QLatin1Char('\r'), QLatin1Char(' '));
            std::printf("[ info ] %s: read: %s\n", name.c_str(), read.toUtf8().constData());
        }
    }
}

// A limit buy is carried out and its answer lost with the link; the day's orders show it. The same order typed
// with another price text, the same order again answered "再下一笔" and then cancelled at its confirmation, and the
// same order once another order has been told unknown after it: each asks whether to place a second order, and
// the question's default places none. The server carries out one order for each order the user meant.
TEST_F(OrderFormRoad, TheGuardKeepsEachOrderToldUnknownUntilASecondOneGoes)
{
    NSReconnObject reconnection(&hub);
    reconnectAtOnce(reconnection);
    QStringList asked;
    qint32 secondAnswer = 1; // the question of a second order: its default, 取消
    qint32 confirmAnswer = 1;
    platform::setAlertChoiceHandler([&](const platform::AlertChoice& alert) {
        asked << alert.message.section(QLatin1Char('\r'), 0, 0);
        return alert.message.contains(QStringLiteral("再下一笔")) ? secondAnswer : confirmAnswer;
    });
    ETradeWTView& view = open(0, 0);
    state(view).bkcbflag = false;
    state(view).m_setcode = 1;
    view.ReinitSjwtfs();
    view.comboBoxSelectionDidChange(-1, -1);
    state(view).m_gdmx = hub.clientinfos->gdinfos.gddms.value(1);
    const auto fill = [&](const QString& price, const QString& quantity) {
        ui(view).gpcodeText->setText(QStringLiteral("600000"));
        state(view).m_knownCode = QStringLiteral("600000");
        ui(view).gppriceText->setText(price);
        ui(view).gpnumText->setText(quantity);
    };
    const int carried = sessions.ordersAccepted();
    const int sent = tradeRequests(202);
    // An order carried out whose answer the link loses; the day's orders asked once the link is back show it.
    const auto placeLost = [&] {
        peers::TradeReplyPlan lost;
        lost.cutAfter = 0;
        tradeServer.setFunctionPlan(202, lost);
        const int before = tradeRequests(202);
        alerts.clear();
        view.doneButtonClick();
        ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(202) == before + 1; }, support::kPatienceMs));
        tradeServer.setFunctionPlan(202, std::nullopt);
        ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() >= 2 && view.IsCanQueryOther(); }, support::kPatienceMs))
            << alerts.join('|').toStdString();
        ASSERT_TRUE(alerts[1].startsWith(QStringLiteral("此前结果未知的委托已在当日委托中"))) << alerts.join('|').toStdString();
    };
    fill(QStringLiteral("10.5"), QStringLiteral("100"));
    placeLost();
    const QString first = QStringLiteral("相同的委托已在当日委托中,合同号是%1").arg(1000 + sessions.ordersAccepted());

    struct Step {
        const char* name;
        std::function<void()> before;
        qint32 second, confirm;  // the answers to the question of a second order and to the confirmation
        QStringList asked;       // the first lines of the questions asked
    };
    const QString confirmation = QStringLiteral("交易确认");
    const Step steps[] = {
        {"the same price typed as 10.50", [&] { fill(QStringLiteral("10.50"), QStringLiteral("100")); }, 1, 1, {first}},
        {"再下一笔, then 取消 at the confirmation", [] {}, -1, 0, {first, confirmation}},
        {"the same order once more", [] {}, 1, 1, {first}},
        {"another order told unknown since", [&] {
             fill(QStringLiteral("10.5"), QStringLiteral("200"));
             placeLost();
             fill(QStringLiteral("10.5"), QStringLiteral("100"));
         }, 1, 1, {first}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.before();
        secondAnswer = s.second;
        confirmAnswer = s.confirm;
        asked.clear();
        const int before = tradeRequests(202);
        view.doneButtonClick();
        EXPECT_TRUE(QTest::qWaitFor([&] { return trade.queuedRequests() == 0 && !trade.brecvingflag(); },
                                    support::kPatienceMs));
        EXPECT_EQ(asked, s.asked);
        EXPECT_EQ(tradeRequests(202), before) << "an order went";
        confirmAnswer = 1;
    }
    EXPECT_EQ(tradeRequests(202), sent + 2);
    EXPECT_EQ(sessions.ordersAccepted() - carried, 2) << "one order for each the user meant";
}

// ---- one order from the send to the wire, and one guard for the account

// Each row is an intention of the user's, carried out against the loopback servers: the server counts the orders it
// carried out and the test the confirmations the user accepted and the questions of a second order. The order
// that goes on the wire is the one its confirmation showed, or none goes; an order told unknown is guarded for the
// account, whichever form placed it and whichever places it again, across a login, on a price the user never typed,
// where the day's orders list it without a readable code, and until a second order actually went on the wire.
TEST_F(OrderFormRoad, TheOrderConfirmedIsTheOrderSentAndOneGuardStandsForTheAccount)
{
    NSReconnObject reconnection(&hub);
    reconnectAtOnce(reconnection);
    QStringList confirmed;          // the 交易确认 texts accepted
    int questions = 0;              // questions of a second order
    qint32 secondAnswer = 1;        // 取消, the question's default
    std::function<void()> whileOpen; // what comes while 交易确认 is up
    platform::setAlertChoiceHandler([&](const platform::AlertChoice& alert) {
        if (alert.message.contains(QStringLiteral("再下一笔"))) {
            ++questions;
            return secondAnswer;
        }
        if (alert.message == QStringLiteral("交易确认")) {
            if (whileOpen)
                whileOpen();
            confirmed << alert.informativeText;
        }
        return 1;
    });
    const auto settled = [&] {
        return trade.queuedRequests() == 0 && !trade.brecvingflag() && trade.answersToHandOver() == 0;
    };
    const QRect panelFrame(0, 0, 400, 285);
    const QRect fastFrame(0, 0, 258, 215);
    // The form opened for a buy or a sell of the code, as a host opens it, its price come from the code's quote.
    const auto host = [&](std::unique_ptr<ETradeWTView>& view, qint32 showType, qint32 function, const QString& code,
                          const QString& quantity) {
        hub.tradeType = function;
        if (!view) {
            view = std::make_unique<ETradeWTView>(showType == 0 ? fastFrame : panelFrame, &hub, showType);
            view->setM_bsdmmgnflag(showType == 0);
            view->show();
        }
        const int parameters = tradeRequests(1124);
        view->cleanscreen();
        view->setTag(function);
        view->gpcodeText()->setText(code);
        view->onviewWillAppear();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return tradeRequests(1124) > parameters && !view->gppriceText()->text().isEmpty() && settled(); },
            support::kPatienceMs));
        QTest::qWait(50);
        ASSERT_TRUE(QTest::qWaitFor(settled, support::kPatienceMs));
        ui(*view).gpnumText->setText(quantity);
    };
    // The order is carried out and its answer lost with the link: told unknown, then found in the day's orders (or,
    // where they cannot show it, told they cannot tell).
    const auto placeLost = [&](ETradeWTView& view, bool found = true) {
        peers::TradeReplyPlan lost;
        lost.cutAfter = 0;
        tradeServer.setFunctionPlan(202, lost);
        const int before = tradeRequests(202);
        alerts.clear();
        view.doneButtonClick();
        ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(202) == before + 1; }, support::kPatienceMs))
            << alerts.join('|').toStdString();
        tradeServer.setFunctionPlan(202, std::nullopt);
        ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() >= 2 && view.IsCanQueryOther() && settled(); },
                                    support::kPatienceMs))
            << alerts.join('|').toStdString();
        EXPECT_EQ(alerts[0], QStringLiteral("委托结果未知,请查询当日委托"));
        EXPECT_TRUE(alerts[1].startsWith(found ? QStringLiteral("此前结果未知的委托已在当日委托中") : kDayOrdersCannotTell))
            << alerts.join('|').toStdString();
    };
    // The same order clicked again: whatever it sends is answered before the row goes on.
    const auto clickAgain = [&](ETradeWTView& view) {
        view.doneButtonClick();
        EXPECT_TRUE(QTest::qWaitFor([&] { return view.IsCanQueryOther() && settled(); }, support::kPatienceMs));
        QTest::qWait(100);
    };

    std::unique_ptr<ETradeWTView> panel;
    std::unique_ptr<ETradeWTView> fast;
    struct Row {
        const char* name;
        std::function<void()> run;
        int meant;       // the orders the user meant to place
        int questions;   // the questions of a second order the user met
        std::function<void(const peers::TradeRequest&)> wire = {}; // what each order of the row carries
    };
    const Row rows[] = {
        {"五档即成剩撤 picked before the market is known, the quote coming while 交易确认 is up",
         [&] {
             hub.tradeType = 0;
             panel = std::make_unique<ETradeWTView>(panelFrame, &hub, 1);
             panel->show();
             panel->cleanscreen();
             panel->setTag(0);
             panel->onviewWillAppear();
             // Picked while the code is incomplete: the market's list is not the code's yet.
             QTest::keyClicks(ui(*panel).gpcodeText, QStringLiteral("60000"));
             panel->comboBoxSelectionDidChange(ETradeWTView::kTagMethod, 4); // the fifth of the list on show
             QTest::keyClicks(ui(*panel).gpcodeText, QStringLiteral("0"));
             ui(*panel).gpnumText->setText(QStringLiteral("100"));
             whileOpen = [&] { (void)QTest::qWaitFor([&] { return state(*panel).m_setcode == 1; }, 60000); };
             clickAgain(*panel);
             // The code's parameters are in by now: the order asked again.
             EXPECT_TRUE(QTest::qWaitFor([&] { return tradeRequests(1124) > 0 && settled(); }, support::kPatienceMs));
             clickAgain(*panel);
             whileOpen = {};
         },
         1, 0,
         [](const peers::TradeRequest& sent) {
             EXPECT_EQ(sent.fields.value(QStringLiteral("F166")), QStringLiteral("4")) << "not the method confirmed";
             EXPECT_EQ(sent.fields.value(QStringLiteral("F130")), QStringLiteral("67"));
         }},
        {"told unknown in the fast-order window, then placed from the panel",
         [&] {
             ASSERT_NO_FATAL_FAILURE(host(fast, 0, 0, QStringLiteral("600000"), QStringLiteral("200")));
             ASSERT_NO_FATAL_FAILURE(placeLost(*fast));
             ASSERT_NO_FATAL_FAILURE(host(panel, 1, 0, QStringLiteral("600000"), QStringLiteral("200")));
             panel->gppriceText()->setText(fast->gppriceText()->text());
             clickAgain(*panel);
         },
         1, 1},
        {"told unknown in the panel, then placed from the fast-order window",
         [&] {
             ASSERT_NO_FATAL_FAILURE(host(panel, 1, 0, QStringLiteral("600000"), QStringLiteral("300")));
             ASSERT_NO_FATAL_FAILURE(placeLost(*panel));
             ASSERT_NO_FATAL_FAILURE(host(fast, 0, 0, QStringLiteral("600000"), QStringLiteral("300")));
             fast->gppriceText()->setText(panel->gppriceText()->text());
             clickAgain(*fast);
         },
         1, 1},
        {"told unknown in the fast-order window while the panel's 交易确认 of the same order is up",
         [&] {
             ASSERT_NO_FATAL_FAILURE(host(fast, 0, 0, QStringLiteral("600000"), QStringLiteral("350")));
             ASSERT_NO_FATAL_FAILURE(host(panel, 1, 0, QStringLiteral("600000"), QStringLiteral("350")));
             panel->gppriceText()->setText(fast->gppriceText()->text());
             // The fast-order window's own confirmation comes while the panel's is up: it comes but once.
             auto first = std::make_shared<bool>(true);
             whileOpen = [&, first] {
                 if (std::exchange(*first, false))
                     placeLost(*fast);
             };
             clickAgain(*panel);
             whileOpen = {};
         },
         1, 1},
        {"told unknown, then placed again from the panel rebuilt at a login of the same account",
         [&] {
             ASSERT_NO_FATAL_FAILURE(host(panel, 1, 0, QStringLiteral("600000"), QStringLiteral("400")));
             ASSERT_NO_FATAL_FAILURE(placeLost(*panel));
             const QString price = panel->gppriceText()->text();
             panel.reset();
             fast.reset();
             hub.logoutTrade();
             // The login view's next login, of the same account.
             trade.m_blogout = false;
             login.banksLoaded = false;
             ASSERT_TRUE(logInOverLoopback(hub, trade, login));
             ASSERT_NO_FATAL_FAILURE(host(panel, 1, 0, QStringLiteral("600000"), QStringLiteral("400")));
             panel->gppriceText()->setText(price);
             clickAgain(*panel);
         },
         1, 1},
        {"现券还券 twice, the quote moved between",
         [&] {
             hub.clientinfos->m_bxyjyflag = true;
             ASSERT_NO_FATAL_FAILURE(host(panel, 1, 23, QStringLiteral("600000"), QStringLiteral("500")));
             ASSERT_NO_FATAL_FAILURE(placeLost(*panel));
             const double first = panel->gppriceText()->text().toDouble();
             ASSERT_NO_FATAL_FAILURE(host(panel, 1, 23, QStringLiteral("600000"), QStringLiteral("500")));
             // The hidden price follows the quote's bid, which has moved by a tick at least.
             if (std::fabs(panel->gppriceText()->text().toDouble() - first) < 0.005)
                 panel->gppriceText()->setText(QString::number(first - 0.01, 'f', 2));
             clickAgain(*panel);
             hub.clientinfos->m_bxyjyflag = false;
         },
         1, 1},
    };
    std::vector<Row> all(std::begin(rows), std::end(rows));
    // The day's orders list the order with a code the check cannot read: empty or "--" (a row that may be it stands
    // for it), or under a header that names no code column (they cannot tell). Each under a contract number of its
    // own: a number found for one order is that order's.
    struct Listing {
        const char* name;
        std::optional<QString> code;
        QString quantity;
        const char* number;
    };
    const Listing listings[] = {
        {"the day's orders list it with an empty code", QString(), QStringLiteral("600"), "9001"},
        {"the day's orders list it with the code \"--\"", QStringLiteral("--"), QStringLiteral("700"), "9002"},
        {"the day's orders list it without a code", std::nullopt, QStringLiteral("800"), "9003"},
    };
    for (const Listing& listing : listings) {
        all.push_back({listing.name,
                       [&, listing] {
                           ASSERT_NO_FATAL_FAILURE(host(panel, 1, 0, QStringLiteral("600000"), listing.quantity));
                           const QString price = panel->gppriceText()->text();
                           peers::TradeReplyPlan listed;
                           listed.text = listing.code
                                             ? fieldTable({146, 140, 130, 145, 144, 147},
                                                          {{listing.number, *listing.code, "0", price, listing.quantity, "已报"}})
                                             : fieldTable({146, 130, 145, 144, 147},
                                                          {{listing.number, "0", price, listing.quantity, "已报"}});
                           tradeServer.setFunctionPlan(1102, listed);
                           ASSERT_NO_FATAL_FAILURE(placeLost(*panel, listing.code.has_value()));
                           tradeServer.setFunctionPlan(1102, std::nullopt);
                           clickAgain(*panel);
                       },
                       1, 1});
    }
    // A second order, asked for, that the trade client refuses before the wire: the next same order is asked again.
    struct Refusal {
        const char* name;
        std::function<void()> refuse, restore;
        QString quantity;
    };
    const Refusal refusals[] = {
        {"a second order refused while the link is rebuilt (-101)", [&] { trade.breloginflag = true; },
         [&] { trade.breloginflag = false; }, QStringLiteral("900")},
        {"a second order refused with the network down (-102)", [&] { hub.netStat = 0; }, [&] { hub.netStat = 1; },
         QStringLiteral("1000")},
        {"a second order refused as not logged in (-103)", [&] { trade.tradeLoginFlag = false; },
         [&] { trade.tradeLoginFlag = true; }, QStringLiteral("1100")},
        // Written, and answered with the session's loss after every relogin: the server took nothing of it.
        {"a second order whose session the server lost for good", [&] { sessions.keepNoSession(true); },
         [&] { sessions.keepNoSession(false); }, QStringLiteral("1200")},
    };
    for (const Refusal& refusal : refusals) {
        all.push_back({refusal.name,
                       [&, refusal] {
                           ASSERT_NO_FATAL_FAILURE(host(panel, 1, 0, QStringLiteral("600000"), refusal.quantity));
                           ASSERT_NO_FATAL_FAILURE(placeLost(*panel));
                           refusal.refuse();
                           secondAnswer = -1; // 再下一笔
                           alerts.clear();
                           panel->doneButtonClick();
                           EXPECT_TRUE(
                               QTest::qWaitFor([&] { return !alerts.isEmpty() && panel->IsCanQueryOther(); },
                                               support::kPatienceMs));
                           EXPECT_TRUE(alerts.join('|').startsWith(QStringLiteral("委托未发送:\r")))
                               << alerts.join('|').toStdString();
                           refusal.restore();
                           secondAnswer = 1;
                           clickAgain(*panel);
                       },
                       1, 2});
    }

    for (const Row& row : all) {
        SCOPED_TRACE(row.name);
        const int carried = sessions.ordersAccepted();
        const qsizetype sentBefore = tradeServer.requests().size();
        confirmed.clear();
        questions = 0;
        alerts.clear();
        QStringList read;
        platform::setAlertHandler([&](const QString& text) {
            alerts.append(text);
            read.append(text);
            return 1;
        });
        row.run();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(QTest::qWaitFor(settled, support::kPatienceMs));
        QList<const peers::TradeRequest*> orders;
        for (qsizetype i = sentBefore; i < tradeServer.requests().size(); ++i)
            if (tradeServer.requests()[i].funcId() == 202)
                orders << &tradeServer.requests()[i];
        const int done = sessions.ordersAccepted() - carried;
        EXPECT_EQ(done, row.meant) << "orders carried out against the orders meant";
        EXPECT_EQ(questions, row.questions) << "questions of a second order";
        if (row.wire) {
            EXPECT_FALSE(orders.isEmpty());
            for (const peers::TradeRequest* sent : orders)
                row.wire(*sent);
            for (const QString& text : confirmed)
                EXPECT_TRUE(text.contains(QStringLiteral("报价方式:   五档即成剩撤"))) << text.toStdString();
        }
        QStringList wire;
        for (const peers::TradeRequest* sent : orders)
            wire << QStringLiteral("F130=%1 F166=%2 F145=%3 F144=%4")
                        .arg(sent->fields.value(QStringLiteral("F130")), sent->fields.value(QStringLiteral("F166")),
                             sent->fields.value(QStringLiteral("F145")), sent->fields.value(QStringLiteral("F144")));
        QStringList shown;
        for (const QString& text : confirmed)
            shown << text.section(QLatin1Char('\r'), 2, 6).replace(QLatin1Char('\r'), QLatin1Char(' ')).simplified();
        std::printf("[ info ] %s: on the wire: %s; 交易确认: %s; read: %s; %d order(s) carried out against %lld "
                    "confirmation(s), %d question(s) of a second order\n",
                    row.name, wire.join(QStringLiteral(" / ")).toUtf8().constData(),
                    shown.join(QStringLiteral(" / ")).toUtf8().constData(),
                    read.join(QStringLiteral(" | ")).replace(QLatin1Char('\r'), QLatin1Char(' ')).toUtf8().constData(),
                    done, static_cast<long long>(confirmed.size()), questions);
    }
}

// ---- what the day's orders can tell of an order of unknown outcome

// Each row is a run of orders of the user's against the loopback servers, on one account. An order the server does
// not take, its answer lost, is not shown as found by the row of an earlier order the client was given the number
// of, nor by a row of another method; a row listed with its method tells a market order from a limit one. An order
// of unknown outcome stays guarded across the client's midnight, whether it was found, its check was refused, or its
// check was answered after midnight. The server counts the orders carried out; the test counts the confirmations.
TEST_F(OrderFormRoad, TheDayOrdersTellOnlyWhatTheirRowsShowWhateverTheClientsClock)
{
    NSReconnObject reconnection(&hub);
    reconnectAtOnce(reconnection);
    // The client's clock, from the site's morning on.
    const auto clock = std::make_shared<QDateTime>(support::clientClockAt(market.clock)());
    hub.now = [clock] { return *clock; };
    QDateTime& clientNow = *clock;
    const auto justBeforeMidnight = [&] { clientNow = QDateTime(clientNow.date(), QTime(23, 59, 27)); };
    const auto pastMidnight = [&] { clientNow = QDateTime(clientNow.date().addDays(1), QTime(0, 0, 17)); };
    std::function<void(const QString&)> onAlert; // what the user's reading of an alert sets off
    QStringList read;
    platform::setAlertHandler([&](const QString& text) {
        alerts.append(text);
        read.append(text);
        if (onAlert)
            onAlert(text);
        return 1;
    });
    int confirmed = 0; // 交易确认 accepted
    int questions = 0; // questions of a second order, answered with their default, 取消
    platform::setAlertChoiceHandler([&](const platform::AlertChoice& alert) {
        if (alert.message.contains(QStringLiteral("再下一笔"))) {
            ++questions;
            return 1;
        }
        if (alert.message == QStringLiteral("交易确认"))
            ++confirmed;
        return 1;
    });
    // The server's day's orders, each row with the method its order went with (F166) as one more column.
    std::map<QString, QString> methods;
    sessions.onOrder = [&methods](const peers::TradeOrder& order, const peers::TradeRequest& request) {
        methods[order.number] = request.fields.value(QStringLiteral("F166"));
    };
    const peers::TradeServer::Handler plainDayOrders = tradeServer.handler(1102);
    const auto listMethods = [&](bool on) {
        if (!on) {
            tradeServer.setHandler(1102, plainDayOrders);
            return;
        }
        tradeServer.setHandler(1102, [&](const peers::TradeRequest&) {
            const peers::TradeAccount* account = sessions.loggedInAccount();
            QList<QStringList> rows;
            for (const peers::TradeOrder& o : account->orders)
                rows.append(peers::TradeSessionPeer::orderRow(o, account->account) << methods[o.number]);
            const auto columns = peers::TradeSessionPeer::orderColumns() << qMakePair(166, QStringLiteral("报价方式"));
            return peers::tradeTable(columns, rows);
        });
    };
    const auto settled = [&] {
        return trade.queuedRequests() == 0 && !trade.brecvingflag() && trade.answersToHandOver() == 0;
    };

    ETradeWTView& view = open(0, 0);
    // A buy of 600000 of the method (its place on the Shanghai list) at the price, as the user fills the form.
    const auto fill = [&](int method, const QString& price, const QString& quantity) {
        state(view).bkcbflag = false;
        state(view).m_bolhg = false;
        state(view).m_setcode = 1;
        view.ReinitSjwtfs();
        view.comboBoxSelectionDidChange(-1, -1);
        view.comboBoxSelectionDidChange(ETradeWTView::kTagMethod, method);
        state(view).wtfsOrder = state(view).m_nsjwtfsdm;
        ui(view).gpcodeText->setText(QStringLiteral("600000"));
        state(view).m_knownCode = QStringLiteral("600000"); // its market and parameters as the test set them
        ui(view).gppriceText->setText(price);
        ui(view).gpnumText->setText(quantity);
        state(view).m_gdmx = hub.clientinfos->gdinfos.gddms.value(1);
    };
    // 下单 with the server's answer as planned (none: its own), until what it sets off is answered: the order's
    // answer, and the day's orders asked for it.
    const auto press = [&](std::optional<peers::TradeReplyPlan> plan) {
        tradeServer.setFunctionPlan(202, plan);
        const int checks = tradeRequests(1102);
        const qsizetype before = alerts.size();
        view.doneButtonClick();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const bool unknown = alerts.mid(before).contains(QStringLiteral("委托结果未知,请查询当日委托"));
                return alerts.size() > before && (!unknown || tradeRequests(1102) > checks) &&
                       view.IsCanQueryOther() && settled();
            },
            support::kPatienceMs))
            << alerts.join('|').toStdString();
        tradeServer.setFunctionPlan(202, std::nullopt);
        QTest::qWait(50);
        ASSERT_TRUE(QTest::qWaitFor(settled, support::kPatienceMs));
    };
    peers::TradeReplyPlan lost; // carried out, the link closed before a byte of its answer
    lost.cutAfter = 0;
    peers::TradeReplyPlan notTakenLost = lost; // not taken, its answer lost the same way
    notTakenLost.text = QStringLiteral("F|-51|可用资金不足");
    const QString unknown = QStringLiteral("委托结果未知,请查询当日委托");
    const QString cannotTell = QStringLiteral("当日委托未能确认此前结果未知的委托是否已下达,请核对当日委托,不要重复下单");
    const QString notThere = QStringLiteral("当日委托中没有此前结果未知的委托,可以重新下单");
    const QString found = QStringLiteral("此前结果未知的委托已在当日委托中:\r合同号是");
    const auto number = [&] { return QString::number(1000 + sessions.ordersAccepted()); };

    struct Row {
        const char* name;
        std::function<void()> run;
        int carried, confirmed, questions;
    };
    const Row rows[] = {
        {"an identical order known by its number, the second lot not taken",
         [&] {
             fill(0, QStringLiteral("10.00"), QStringLiteral("100"));
             ASSERT_NO_FATAL_FAILURE(press(std::nullopt));
             ASSERT_EQ(read, QStringList{QStringLiteral("委托已提交,合同号是") + number()});
             fill(0, QStringLiteral("10.00"), QStringLiteral("100"));
             ASSERT_NO_FATAL_FAILURE(press(notTakenLost));
             EXPECT_EQ(read.mid(1), (QStringList{unknown, cannotTell}));
             // The same order a third time asks first, as the second may stand.
             fill(0, QStringLiteral("10.00"), QStringLiteral("100"));
             view.doneButtonClick();
         },
         1, 2, 1},
        {"a limit order, then a market order not taken; the rows list no method",
         [&] {
             fill(0, QStringLiteral("10.00"), QStringLiteral("200"));
             ASSERT_NO_FATAL_FAILURE(press(std::nullopt));
             fill(1, QString(), QStringLiteral("200"));
             ASSERT_NO_FATAL_FAILURE(press(notTakenLost));
             EXPECT_EQ(read.mid(1), (QStringList{unknown, cannotTell}));
         },
         1, 2, 0},
        {"a limit order, then a market order not taken; the rows list their methods",
         [&] {
             listMethods(true);
             fill(0, QStringLiteral("10.00"), QStringLiteral("300"));
             ASSERT_NO_FATAL_FAILURE(press(std::nullopt));
             fill(1, QString(), QStringLiteral("300"));
             ASSERT_NO_FATAL_FAILURE(press(notTakenLost));
             EXPECT_EQ(read.mid(1), (QStringList{unknown, notThere}));
             // Not there: the market order goes again as the user confirms it.
             fill(1, QString(), QStringLiteral("300"));
             ASSERT_NO_FATAL_FAILURE(press(std::nullopt));
             EXPECT_EQ(read.value(3), QStringLiteral("委托已提交,合同号是") + number());
             listMethods(false);
         },
         2, 3, 0},
        {"found before the client's midnight, the same order after it",
         [&] {
             justBeforeMidnight();
             fill(0, QStringLiteral("10.00"), QStringLiteral("400"));
             ASSERT_NO_FATAL_FAILURE(press(lost));
             ASSERT_EQ(read.size(), 2);
             EXPECT_EQ(read[1].section(QLatin1Char(','), 0, 0), found + number());
             pastMidnight();
             fill(0, QStringLiteral("10.00"), QStringLiteral("400"));
             view.doneButtonClick();
         },
         1, 1, 1},
        {"the check refused before the client's midnight, the same order after it",
         [&] {
             justBeforeMidnight();
             fill(0, QStringLiteral("10.00"), QStringLiteral("500"));
             peers::TradeReplyPlan refused;
             refused.text = QStringLiteral("F|-1|系统忙");
             tradeServer.setFunctionPlan(1102, refused);
             ASSERT_NO_FATAL_FAILURE(press(lost));
             tradeServer.setFunctionPlan(1102, std::nullopt);
             ASSERT_EQ(read.size(), 2);
             EXPECT_TRUE(read[1].endsWith(QStringLiteral("\r") + cannotTell)) << read[1].toStdString();
             pastMidnight();
             // The day's orders are asked first, and show it.
             fill(0, QStringLiteral("10.00"), QStringLiteral("500"));
             const int checks = tradeRequests(1102);
             view.doneButtonClick();
             EXPECT_TRUE(QTest::qWaitFor([&] { return tradeRequests(1102) > checks && settled(); },
                                         support::kPatienceMs));
             QTest::qWait(50);
             EXPECT_EQ(read.mid(2).value(0), unknown);
             EXPECT_EQ(read.mid(2).value(1).section(QLatin1Char(','), 0, 0), found + number());
         },
         1, 1, 0},
        {"a check asked before the client's midnight, answered after it",
         [&] {
             justBeforeMidnight();
             onAlert = [&](const QString& text) {
                 if (text == unknown)
                     pastMidnight();
             };
             fill(0, QStringLiteral("10.00"), QStringLiteral("600"));
             const QDate asked = clientNow.date();
             ASSERT_NO_FATAL_FAILURE(press(lost));
             onAlert = {};
             EXPECT_GT(clientNow.date(), asked);
             ASSERT_EQ(read.size(), 2) << read.join('|').toStdString();
             EXPECT_EQ(read[1].section(QLatin1Char(','), 0, 0), found + number());
             fill(0, QStringLiteral("10.00"), QStringLiteral("600"));
             view.doneButtonClick();
         },
         1, 1, 1},
        {"carried out, the day's orders cut short by a zero before its row",
         [&] {
             tradeServer.setHandler(1102, [&](const peers::TradeRequest& request) {
                 QString text = plainDayOrders(request);
                 text.insert(text.lastIndexOf(QStringLiteral("\r\n"), text.size() - 3) + 2, QChar(0));
                 return text;
             });
             fill(0, QStringLiteral("10.00"), QStringLiteral("700"));
             ASSERT_NO_FATAL_FAILURE(press(lost));
             EXPECT_EQ(read, (QStringList{unknown, cannotTell}));
             fill(0, QStringLiteral("10.00"), QStringLiteral("700"));
             view.doneButtonClick();
         },
         1, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int carried = sessions.ordersAccepted();
        const int sent = tradeRequests(202);
        confirmed = 0;
        questions = 0;
        read.clear();
        alerts.clear();
        // A row that stops short is told, and the next runs on.
        row.run();
        onAlert = {};
        listMethods(false);
        tradeServer.setFunctionPlan(202, std::nullopt);
        tradeServer.setFunctionPlan(1102, std::nullopt);
        EXPECT_TRUE(QTest::qWaitFor([&] { return view.IsCanQueryOther() && settled(); }, support::kPatienceMs));
        QTest::qWait(50);
        EXPECT_EQ(sessions.ordersAccepted() - carried, row.carried) << "orders carried out";
        EXPECT_EQ(confirmed, row.confirmed) << "confirmations";
        EXPECT_EQ(questions, row.questions) << "questions of a second order";
        std::printf("[ info ] %s: read: %s; %d order(s) sent, %d carried out against %d confirmation(s), %d "
                    "question(s) of a second order\n",
                    row.name,
                    read.join(QStringLiteral(" | ")).replace(QLatin1Char('\r'), QLatin1Char(' ')).toUtf8().constData(),
                    tradeRequests(202) - sent, sessions.ordersAccepted() - carried, confirmed, questions);
    }
    sessions.onOrder = {};
    platform::setAlertChoiceHandler({});
    platform::setAlertHandler([this](const QString& text) {
        alerts.append(text);
        return 1;
    });
}

// ---- what the user reads of a code's answers, the form driven as a user drives it: a click into each field, keys to
// the field with the keyboard, 下单 by Return in the quantity or by a click on the button.

namespace {

const QString kParametersWait = QStringLiteral("证券的市场和交易参数尚未取得,请稍候再下单");
const QString kAboveMaximum = QStringLiteral("买入数量大于最大可买,");

// The holder 交易确认 names.
QString confirmedHolder(const QString& confirmation)
{
    return confirmation.section(QStringLiteral("股东代码:   "), 1).section(QLatin1Char('\r'), 0, 0);
}

} // namespace

class OrderFormUserRoad : public OrderFormRoad {
protected:
    // The trade server knows the market's two stocks.
    void SetUp() override
    {
        OrderFormRoad::SetUp();
        for (const auto& [code, name, market] :
             {std::tuple{"600000", "浦发银行", 1}, std::tuple{"000001", "平安银行", 0}}) {
            peers::TradeSecurity s;
            s.code = QString::fromUtf8(code);
            s.name = QString::fromUtf8(name);
            s.market = market;
            securities.addSecurity(s);
        }
    }
    void TearDown() override
    {
        platform::setAlertChoiceHandler({});
        OrderFormRoad::TearDown();
    }
    // A buy's form anew, its window active.
    ETradeWTView& openActive()
    {
        form.reset();
        ETradeWTView& view = open(0, 0);
        usertyping::activate(&view);
        return view;
    }
    // The field's text replaced by what the user types: a click into it, all its text selected, the keys.
    static void typeInto(QWidget* field, const QString& text)
    {
        ASSERT_NO_FATAL_FAILURE(usertyping::clickOn(field));
        ASSERT_EQ(QApplication::focusWidget(), field);
        ASSERT_TRUE(kivtyping::pressKey(Qt::Key_A, Qt::ControlModifier));
        ASSERT_TRUE(kivtyping::typeText(text));
    }
    // 交易确认 from now on: its texts kept, answered 确定 (confirm) or 取消.
    void answerConfirmations(bool confirm)
    {
        confirmations.clear();
        platform::setAlertChoiceHandler([this, confirm](const platform::AlertChoice& alert) {
            if (alert.message == QStringLiteral("交易确认"))
                confirmations.append(alert.informativeText);
            return confirm ? 1 : 0;
        });
    }
    // 下单 once, by a click on the button or by Return in the quantity (clicked into first): what it said.
    QStringList press(ETradeWTView& view, bool click)
    {
        alerts.clear();
        if (click) {
            usertyping::clickOn(ui(view).doneButton);
        } else {
            usertyping::clickOn(ui(view).gpnumText);
            kivtyping::pressKey(Qt::Key_Return);
        }
        const QStringList said = std::exchange(alerts, {});
        // A refusal gives the field at fault the keyboard from 下单 0.1 s after its alert: the user reads it and
        // goes on from there.
        if (!said.isEmpty()) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() != ui(view).doneButton; },
                                        support::kPatienceMs));
        }
        return said;
    }
    // 下单 by Return again and again until 交易确认 comes up; false when the wait ended first. What was read meanwhile
    // goes to read, each text once.
    bool pressUntilConfirmation(ETradeWTView& view, QStringList& read, int waitMs = support::kPatienceMs)
    {
        return QTest::qWaitFor(
            [&] {
                for (const QString& said : press(view, false))
                    if (!read.contains(said))
                        read.append(said);
                return !confirmations.isEmpty();
            },
            waitMs);
    }
    bool settled() const
    {
        return trade.queuedRequests() == 0 && !trade.brecvingflag() && trade.answersToHandOver() == 0;
    }

    QStringList confirmations;
};

// 交易确认 compares the quantity with 最大可买 only once the maximum's answer came: while the trade server is slow
// with the code's funds, or with the maximum itself, 100 shares are confirmed without a warning; once it came, a
// quantity within it is not warned of, and one above it is.
TEST_F(OrderFormUserRoad, TheConfirmationWarnsOfTheMaximumOnlyOnceItsAnswerCame)
{
    struct Case {
        const char* name;
        qint32 slowFunction; // its answers held back while the user presses 下单; 0 none
        QString quantity;
        bool maximumCame; // the user waits for 最大可买 before pressing
        bool warned;
    };
    const Case cases[] = {
        {"the funds' answer slow", 1124, "100", false, false},
        {"the maximum's answer slow", 110, "100", false, false},
        {"the maximum came, 100 within it", 0, "100", true, false},
        {"the maximum came, the quantity above it", 0, "99999900", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.slowFunction != 0) {
            peers::TradeReplyPlan slow;
            slow.delayMs = 3000;
            tradeServer.setFunctionPlan(c.slowFunction, slow);
        }
        ETradeWTView& view = openActive();
        const int maximums = tradeRequests(110);
        ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpcodeText, QStringLiteral("600000")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ui(view).gppriceText->text().isEmpty(); },
                                    support::kPatienceMs)) << "the quote's price";
        if (c.slowFunction == 110) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(110) == maximums + 1; }, support::kPatienceMs));
        }
        if (c.maximumCame) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !ui(view).maxbuysellLabel->text().isEmpty(); },
                                        support::kPatienceMs));
        }
        ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpnumText, c.quantity));
        confirmations.clear();
        QString maximumThen;
        platform::setAlertChoiceHandler([&](const platform::AlertChoice& alert) {
            confirmations.append(alert.informativeText);
            maximumThen = ui(view).maxbuysellLabel->text();
            return 0; // 取消
        });
        QStringList read;
        ASSERT_TRUE(pressUntilConfirmation(view, read)) << read.join('|').toStdString();
        for (const QString& refusal : read)
            EXPECT_EQ(refusal, kParametersWait);
        EXPECT_EQ(maximumThen.isEmpty(), !c.maximumCame) << "最大可买 read '" << maximumThen.toStdString() << "'";
        EXPECT_EQ(confirmations.first().contains(kAboveMaximum), c.warned) << confirmations.first().toStdString();
        EXPECT_TRUE(confirmations.first().contains(QStringLiteral("委托数量:   %1股").arg(c.quantity)));
        tradeServer.setFunctionPlan(c.slowFunction, std::nullopt);
        ASSERT_TRUE(QTest::qWaitFor([&] { return settled(); }, support::kPatienceMs));
    }
}

// A code the local code table does not list (a new listing) takes its market, and the holder of that market, from
// its parameters' answer: 920001 and 800001, listed by the trade server as Shenzhen, and 399901 as Shanghai, none
// known to the quote server (whose code rules guess Shanghai B, Shanghai A and Shenzhen); and 600000, taken out of
// the table and listed by the trade server as Shenzhen, while the quote server names Shanghai after the parameters'
// answer (which asks them again) or before it. 交易确认 names the holder of the answer's market and the order goes
// with it.
TEST_F(OrderFormUserRoad, ACodeOutsideTheCodeTableGoesWithTheHolderOfTheMarketItsParametersName)
{
    ASSERT_NO_FATAL_FAILURE(delistFromCodeTable("SC_0001=1,60,"));
    struct Case {
        const char* name;
        QString code;
        qint32 market;        // as the trade server lists it
        int quoteDelayMs;     // -1: the quote server does not know the code
        int parametersDelayMs;
        QString holder;
        int parameterQuestions;
    };
    const Case cases[] = {
        {"920001, Shenzhen", "920001", 0, -1, 0, "0012345678", 1},
        {"800001, Shenzhen", "800001", 0, -1, 0, "0012345678", 1},
        {"399901, Shanghai", "399901", 1, -1, 0, "A123456789", 1},
        {"the quote naming Shanghai after the answer", "600000", 0, 1500, 0, "0012345678", 2},
        {"the quote naming Shanghai before the answer", "600000", 0, 0, 1500, "0012345678", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(hub.clientinfos->GetScStructInfo(c.code, -1));
        ASSERT_EQ(quotes.find(-1, c.code.toLatin1()) != nullptr, c.quoteDelayMs >= 0);
        peers::TradeSecurity s;
        s.code = c.code;
        s.name = QStringLiteral("新证券");
        s.market = c.market;
        securities.addSecurity(s);
        if (c.quoteDelayMs > 0) {
            peers::ReplyPlan slow;
            slow.delayMs = c.quoteDelayMs;
            quoteServer.setFunctionPlan(4651, slow);
        }
        if (c.parametersDelayMs > 0) {
            peers::TradeReplyPlan slow;
            slow.delayMs = c.parametersDelayMs;
            tradeServer.setFunctionPlan(178, slow);
        }
        ETradeWTView& view = openActive();
        const int questions = tradeRequests(178);
        const int orders = tradeRequests(202);
        ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpcodeText, c.code));
        if (c.quoteDelayMs > 0) {
            // The user waits for the quote's price.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !ui(view).gppriceText->text().isEmpty(); }, support::kPatienceMs));
        }
        ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gppriceText, QStringLiteral("9.50")));
        ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpnumText, QStringLiteral("100")));
        answerConfirmations(true);
        QStringList read;
        const bool confirmed = pressUntilConfirmation(view, read);
        quoteServer.clearFunctionPlan(4651);
        tradeServer.setFunctionPlan(178, std::nullopt);
        read.removeDuplicates();
        if (!confirmed) {
            ADD_FAILURE() << "never confirmed; read: " << read.join('|').toStdString();
            ASSERT_TRUE(QTest::qWaitFor([&] { return settled(); }, support::kPatienceMs));
            continue;
        }
        for (const QString& refusal : read)
            EXPECT_EQ(refusal, kParametersWait);
        EXPECT_TRUE(confirmedHolder(confirmations.first()).endsWith(c.holder)) << confirmations.first().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(202) == orders + 1; }, support::kPatienceMs));
        EXPECT_EQ(lastTrade(202)->fields.value(QStringLiteral("F140")), c.code);
        EXPECT_EQ(lastTrade(202)->fields.value(QStringLiteral("F123")), c.holder);
        EXPECT_EQ(tradeRequests(178) - questions, c.parameterQuestions);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.IsCanQueryOther() && settled(); }, support::kPatienceMs));
    }
}

// The trade server's parameters' answer names another code: it is not taken, the question goes again at once, and
// the order goes once a right answer came, the user having read only "请稍候" meanwhile (the quote server answering).
// One without a code field, from a server whose answers never name it or only this once, is the answer to the one
// question asked: taken at once, and the order goes.
TEST_F(OrderFormUserRoad, AParametersAnswerNamingAnotherCodeIsAskedAgainAndOneNamingNoneIsTaken)
{
    struct Case {
        const char* name;
        std::function<void()> serve;
        int questions; // the parameters' questions before the order goes
    };
    const Case cases[] = {
        {"one answer naming another code", [this] { securities.nameAnotherCode(178, QStringLiteral("600001"), 1); },
         2},
        {"one answer without a code field", [this] { securities.leaveOut(178, {140}, 1); }, 1},
        {"every answer without a code field", [this] { securities.leaveOut(178, {140}); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.serve();
        ETradeWTView& view = openActive();
        const int questions = tradeRequests(178);
        ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpcodeText, QStringLiteral("600000")));
        ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gppriceText, QStringLiteral("9.50")));
        ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpnumText, QStringLiteral("100")));
        answerConfirmations(false);
        QStringList read;
        EXPECT_TRUE(pressUntilConfirmation(view, read)) << read.join('|').toStdString();
        for (const QString& refusal : read)
            EXPECT_EQ(refusal, kParametersWait);
        ASSERT_TRUE(QTest::qWaitFor([&] { return settled(); }, support::kPatienceMs));
        EXPECT_EQ(tradeRequests(178) - questions, c.questions);
        ASSERT_FALSE(confirmations.isEmpty());
        EXPECT_TRUE(confirmations.first().contains(QStringLiteral("股票代码:   600000")))
            << confirmations.first().toStdString();
        securities.leaveOut(178, {});
    }
}

// The code corrected (a code the table lists) while the trade server's parameters of the former one are on their way,
// which it then refuses: that refusal says nothing of the current code, whose own answer is still to come ("请稍候"),
// and the order goes once it came, under the current code's name.
TEST_F(OrderFormUserRoad, ARefusalOfTheFormerCodesParametersLeavesTheCurrentCodeToItsOwnAnswer)
{
    ASSERT_FALSE(securities.security(QStringLiteral("601999")));
    ASSERT_TRUE(hub.clientinfos->GetScStructInfo(QStringLiteral("601999"), -1));
    peers::TradeReplyPlan slow;
    slow.delayMs = 1500;
    tradeServer.setFunctionPlan(178, slow);
    ETradeWTView& view = openActive();
    const int questions = tradeRequests(178);
    ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpcodeText, QStringLiteral("601999")));
    ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpcodeText, QStringLiteral("000001")));
    ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gppriceText, QStringLiteral("9.50")));
    ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpnumText, QStringLiteral("100")));
    // The former code's refusal handed over; the current code's question on the wire.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return tradeRequests(178) == questions + 2 && trade.answersToHandOver() == 0 && trade.brecvingflag(); },
        support::kPatienceMs));
    QTest::qWait(50);
    answerConfirmations(false);
    EXPECT_EQ(press(view, false), QStringList{kParametersWait});
    EXPECT_TRUE(confirmations.isEmpty()) << "confirmed before its own answer: " << confirmations.value(0).toStdString();
    tradeServer.setFunctionPlan(178, std::nullopt);
    confirmations.clear();
    QStringList read;
    ASSERT_TRUE(pressUntilConfirmation(view, read)) << read.join('|').toStdString();
    EXPECT_TRUE(confirmations.first().contains(QStringLiteral("000001 平安银行"))) << confirmations.first().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(); }, support::kPatienceMs));
}

// The code corrected while the former code's parameters are on the wire, the current code's question refused before
// it goes out (the link being rebuilt): the trade client hands that refusal over first, the former code's answer (a
// refusal of its own) after it. Each is its own question's: 下单 tells that the current code's question did not get
// through and asks it again, never the former code's reason, nor the code table's parameters taken as if the server
// had refused the current code; the order goes once its own answer came, with the holder of its market.
TEST_F(OrderFormUserRoad, TheCurrentCodesQuestionRefusedBeforeItGoesOutIsToldAsItsOwn)
{
    ASSERT_FALSE(securities.security(QStringLiteral("601999")));
    peers::TradeSecurity unlisted;
    unlisted.code = QStringLiteral("920001");
    unlisted.name = QStringLiteral("新证券");
    unlisted.market = 0;
    securities.addSecurity(unlisted);
    ASSERT_FALSE(hub.clientinfos->GetScStructInfo(unlisted.code, -1));
    struct Case {
        const char* name;
        QString code;
    };
    const Case cases[] = {
        {"a code the code table lists", "000001"},
        {"a code outside the code table", "920001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peers::TradeReplyPlan slow;
        slow.delayMs = 1500;
        tradeServer.setFunctionPlan(178, slow);
        ETradeWTView& view = openActive();
        const int questions = tradeRequests(178);
        ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpcodeText, QStringLiteral("601999")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(178) == questions + 1 && trade.brecvingflag(); },
                                    support::kPatienceMs));
        trade.breloginflag = true;
        ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpcodeText, c.code));
        trade.breloginflag = false;
        tradeServer.setFunctionPlan(178, std::nullopt);
        ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gppriceText, QStringLiteral("9.50")));
        ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpnumText, QStringLiteral("100")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return settled(); },
                                    support::kPatienceMs)) << "the former code's refusal handed over";
        ASSERT_EQ(tradeRequests(178), questions + 1) << "the current code's question never went out";
        answerConfirmations(true);
        const QStringList first = press(view, false);
        EXPECT_EQ(first.size(), 1);
        EXPECT_TRUE(first.value(0).startsWith(QStringLiteral("证券交易参数的查询未完成:")) &&
                    first.value(0).contains(QStringLiteral("请稍候重试")))
            << first.value(0).toStdString();
        if (!confirmations.isEmpty()) {
            ADD_FAILURE() << "confirmed before its own answer: " << confirmations.first().toStdString();
            ASSERT_TRUE(QTest::qWaitFor([&] { return view.IsCanQueryOther() && settled(); }, support::kPatienceMs));
            continue;
        }
        QStringList read;
        ASSERT_TRUE(pressUntilConfirmation(view, read)) << read.join('|').toStdString();
        for (const QString& refusal : read)
            EXPECT_EQ(refusal, kParametersWait);
        EXPECT_TRUE(confirmations.first().contains(QStringLiteral("股票代码:   %1 ").arg(c.code)))
            << confirmations.first().toStdString();
        EXPECT_TRUE(confirmedHolder(confirmations.first()).endsWith(QStringLiteral("0012345678")))
            << confirmations.first().toStdString();
        EXPECT_EQ(tradeRequests(178), questions + 2);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.IsCanQueryOther() && settled(); }, support::kPatienceMs));
    }
}

// A logout with the code's parameters on the wire drops their question without a record. The form stays (as the
// fast-order window's does) and, after the next login, asks the next code's parameters while the trade link carries
// another request: their answer is that code's, and the order goes.
TEST_F(OrderFormUserRoad, AQuestionALogoutDroppedTakesNoAnswerOfTheNextLogin)
{
    peers::TradeReplyPlan slow;
    slow.delayMs = 3000;
    tradeServer.setFunctionPlan(178, slow);
    ETradeWTView* view = &openActive();
    const int questions = tradeRequests(178);
    ASSERT_NO_FATAL_FAILURE(typeInto(ui(*view).gpcodeText, QStringLiteral("600000")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(178) == questions + 1 && trade.brecvingflag(); },
                                support::kPatienceMs));
    hub.logoutTrade();
    tradeServer.setFunctionPlan(178, std::nullopt);
    trade.m_blogout = false;
    login.banksLoaded = false;
    ASSERT_TRUE(logInOverLoopback(hub, trade, login));
    view = &open(0, 0);
    usertyping::activate(view);
    // The holdings asked by another window, slow: on the wire when the code is typed.
    peers::TradeReplyPlan slowHoldings;
    slowHoldings.delayMs = 1500;
    tradeServer.setFunctionPlan(1114, slowHoldings);
    const int holdings = tradeRequests(1114);
    hub.sendTradeQueryData(6, 77, hub.inputSave.sessionID);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(1114) == holdings + 1 && trade.brecvingflag(); },
                                support::kPatienceMs));
    ASSERT_NO_FATAL_FAILURE(typeInto(ui(*view).gpcodeText, QStringLiteral("000001")));
    ASSERT_NO_FATAL_FAILURE(typeInto(ui(*view).gppriceText, QStringLiteral("9.50")));
    ASSERT_NO_FATAL_FAILURE(typeInto(ui(*view).gpnumText, QStringLiteral("100")));
    tradeServer.setFunctionPlan(1114, std::nullopt);
    answerConfirmations(false);
    QStringList read;
    ASSERT_TRUE(pressUntilConfirmation(*view, read, 20000)) << read.join('|').toStdString();
    for (const QString& refusal : read)
        EXPECT_EQ(refusal, kParametersWait);
    EXPECT_TRUE(confirmations.first().contains(QStringLiteral("股票代码:   000001 平安银行")))
        << confirmations.first().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(); }, support::kPatienceMs));
}

// 下单 clicked while the code's parameters are on their way says what Return in the quantity says, with the quote
// server answering or silent: the notice under the button does not take the click.
TEST_F(OrderFormUserRoad, AClickOnTheOrderButtonWhileTheParametersComeSaysWhatReturnSays)
{
    peers::ReplyPlan silent;
    silent.silent = true;
    for (const bool quoteSilent : {false, true}) {
        SCOPED_TRACE(quoteSilent ? "the quote server silent" : "the quote server answering");
        if (quoteSilent)
            quoteServer.setFunctionPlan(4651, silent);
        peers::TradeReplyPlan slow;
        slow.delayMs = 3000;
        tradeServer.setFunctionPlan(178, slow);
        ETradeWTView& view = openActive();
        const int questions = tradeRequests(178);
        for (const QString& code : {QStringLiteral("600000"), QStringLiteral("000001")}) {
            SCOPED_TRACE(code.toStdString());
            ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpcodeText, code));
            ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gppriceText, QStringLiteral("9.50")));
            ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpnumText, QStringLiteral("100")));
            ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(178) > questions; }, support::kPatienceMs));
            answerConfirmations(false);
            EXPECT_EQ(press(view, true), QStringList{kParametersWait}) << "clicked";
            EXPECT_EQ(press(view, false), QStringList{kParametersWait}) << "Return";
            EXPECT_TRUE(confirmations.isEmpty());
        }
        tradeServer.setFunctionPlan(178, std::nullopt);
        quoteServer.clearFunctionPlan(4651);
        ASSERT_TRUE(QTest::qWaitFor([&] { return settled(); }, support::kPatienceMs));
    }
}

// A funds answer without the available funds (301): 可用资金 reads "--", not 0.00; the maximum is not asked with a
// figure no answer gave and stays unknown, so 交易确认 warns of none. With the figure, the maximum is asked with it.
TEST_F(OrderFormUserRoad, FundsTheAnswerDoesNotGiveReadUnknownAndAskNoMaximum)
{
    for (const bool withFunds : {true, false}) {
        SCOPED_TRACE(withFunds ? "with 301" : "without 301");
        securities.leaveOut(1124, withFunds ? QList<qint32>{} : QList<qint32>{301});
        ETradeWTView& view = openActive();
        const int maximums = tradeRequests(110);
        ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpcodeText, QStringLiteral("600000")));
        // The funds' answer ends in the maximum's question, sent at once where the price is there, or at the quote's
        // price: both there and the trade link quiet, whatever was asked has been answered.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !ui(view).moneynumText->text().isEmpty() && !ui(view).gppriceText->text().isEmpty() && settled(); },
            support::kPatienceMs));
        if (withFunds) {
            EXPECT_EQ(ui(view).moneynumText->text(), QStringLiteral("100000.00"));
            ASSERT_EQ(tradeRequests(110), maximums + 1);
            EXPECT_EQ(lastTrade(110)->fields.value(QStringLiteral("F301")), QStringLiteral("100000.000"));
            ASSERT_TRUE(QTest::qWaitFor([&] { return !ui(view).maxbuysellLabel->text().isEmpty(); },
                                        support::kPatienceMs));
        } else {
            EXPECT_EQ(ui(view).moneynumText->text(), QStringLiteral("--"));
            EXPECT_EQ(tradeRequests(110), maximums) << "asked with F301=" << (tradeRequests(110) > maximums
                                                           ? lastTrade(110)->fields.value(QStringLiteral("F301")).toStdString()
                                                           : std::string());
            EXPECT_TRUE(ui(view).maxbuysellLabel->text().isEmpty()) << ui(view).maxbuysellLabel->text().toStdString();
        }
        ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpnumText, QStringLiteral("100")));
        answerConfirmations(false);
        QStringList read;
        ASSERT_TRUE(pressUntilConfirmation(view, read)) << read.join('|').toStdString();
        EXPECT_FALSE(confirmations.first().contains(kAboveMaximum)) << confirmations.first().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return settled(); }, support::kPatienceMs));
    }
    securities.leaveOut(1124, {});
}

// The code corrected while the former code's maximum is on its way: that answer is not shown as the current code's
// 最大可买, which stays unknown until the current code's own answer comes.
TEST_F(OrderFormUserRoad, AMaximumForTheCodeTypedBeforeIsNotShownForTheCurrentOne)
{
    peers::TradeReplyPlan slow;
    slow.delayMs = 1500;
    tradeServer.setFunctionPlan(110, slow);
    ETradeWTView& view = openActive();
    const int maximums = tradeRequests(110);
    ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpcodeText, QStringLiteral("600000")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(110) == maximums + 1; }, support::kPatienceMs));
    ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpcodeText, QStringLiteral("000001")));
    // The former code's maximum handed over; the current code's on the wire.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return tradeRequests(110) == maximums + 2 && trade.answersToHandOver() == 0 && trade.brecvingflag(); },
        support::kPatienceMs));
    EXPECT_EQ(lastTrade(110)->fields.value(QStringLiteral("F140")), QStringLiteral("000001"));
    EXPECT_TRUE(ui(view).maxbuysellLabel->text().isEmpty()) << ui(view).maxbuysellLabel->text().toStdString();
    tradeServer.setFunctionPlan(110, std::nullopt);
    const double price = lastTrade(110)->fields.value(QStringLiteral("F949")).toDouble();
    ASSERT_GT(price, 0);
    const QString own = QString::number(qint64(100000.00 / price / 100) * 100);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ui(view).maxbuysellLabel->text() == own; }, support::kPatienceMs))
        << ui(view).maxbuysellLabel->text().toStdString() << " for " << own.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(); }, support::kPatienceMs));
}

// The price changed from 8.00 to 7.00 while 7.00's maximum is on its way: 最大可买 is empty until that answer comes,
// not 8.00's 12500, and 交易确认 warns of no maximum meanwhile. The price changed again to 8.40 before 7.00's answer
// came: that answer (14200) never shows, and 全部 fills in nothing, until 8.40's own (11900) shows.
TEST_F(OrderFormUserRoad, APriceChangedWhileItsMaximumIsAskedShowsOnlyThatPricesAnswer)
{
    ETradeWTView& view = openActive();
    QStringList shown; // each figure the field showed
    QObject::connect(ui(view).maxbuysellLabel, &QLineEdit::textChanged, &view, [&shown](const QString& text) {
        if (!text.isEmpty())
            shown.append(text);
    });
    const auto maximum = [&] { return ui(view).maxbuysellLabel->text().toStdString(); };
    ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpcodeText, QStringLiteral("600000")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui(view).maxbuysellLabel->text().isEmpty() && settled(); },
                                support::kPatienceMs));
    // Each price typed is asked once the keyboard leaves it (for the quantity here). The funds are 100000.00.
    ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gppriceText, QStringLiteral("8.00")));
    ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpnumText, QStringLiteral("13000")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui(view).maxbuysellLabel->text() == "12500" && settled(); },
                                support::kPatienceMs))
        << maximum();

    peers::TradeReplyPlan slow;
    slow.delayMs = 1500;
    tradeServer.setFunctionPlan(110, slow);
    const int maximums = tradeRequests(110);
    ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gppriceText, QStringLiteral("7.00")));
    ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpnumText, QStringLiteral("13000")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(110) == maximums + 1; }, support::kPatienceMs));
    EXPECT_EQ(lastTrade(110)->fields.value(QStringLiteral("F949")), QStringLiteral("7.00"));
    EXPECT_TRUE(ui(view).maxbuysellLabel->text().isEmpty()) << maximum();
    answerConfirmations(false);
    QStringList read;
    ASSERT_TRUE(pressUntilConfirmation(view, read)) << read.join('|').toStdString();
    EXPECT_FALSE(confirmations.first().contains(kAboveMaximum)) << confirmations.first().toStdString();

    // 8.40 typed, the keyboard still in the price, when 7.00's answer comes.
    ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gppriceText, QStringLiteral("8.40")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(); }, support::kPatienceMs));
    EXPECT_EQ(tradeRequests(110), maximums + 1);
    EXPECT_TRUE(ui(view).maxbuysellLabel->text().isEmpty()) << maximum();
    tradeServer.setFunctionPlan(110, std::nullopt);
    ASSERT_NO_FATAL_FAILURE(usertyping::clickOn(ui(view).allnumButton));
    EXPECT_EQ(ui(view).gpnumText->text(), QStringLiteral("13000")) << "全部 took a maximum not given for 8.40";
    // The click took the keyboard from the price: 8.40's maximum is asked, and its answer shows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(110) == maximums + 2 && settled(); }, support::kPatienceMs));
    EXPECT_EQ(lastTrade(110)->fields.value(QStringLiteral("F949")), QStringLiteral("8.40"));
    EXPECT_EQ(ui(view).maxbuysellLabel->text(), QStringLiteral("11900"));
    EXPECT_FALSE(shown.contains(QStringLiteral("14200"))) << shown.join('|').toStdString();
}

// A maximum no answer gave a figure for: a buy's answer without 201 or with "--" in it, a sale's holdings answer
// refused or one that cannot be read. 最大可买 / 最大可卖 stays empty, not 0, and 交易确认 warns of no maximum.
TEST_F(OrderFormUserRoad, AMaximumNoAnswerGaveLeavesTheFieldEmptyAndIsNotWarnedOf)
{
    peers::TradeReplyPlan dashes;
    dashes.text = peers::tradeTable({{140, QStringLiteral("证券代码")}, {201, QStringLiteral("最大数量")}},
                                    {{QStringLiteral("600000"), QStringLiteral("--")}});
    peers::TradeReplyPlan refused;
    refused.text = QStringLiteral("F|-1|查询失败");
    peers::TradeReplyPlan unreadable;
    unreadable.text = QStringLiteral("查询完成");
    struct Case {
        const char* name;
        bool buy;
        std::function<void()> serve;
    };
    const Case cases[] = {
        {"a buy's maximum without 201", true, [this] { securities.leaveOut(110, {201}); }},
        {"a buy's maximum with -- in 201", true, [&] { tradeServer.setFunctionPlan(110, dashes); }},
        {"a sale's holdings refused", false, [&] { tradeServer.setFunctionPlan(1114, refused); }},
        {"a sale's holdings that cannot be read", false, [&] { tradeServer.setFunctionPlan(1114, unreadable); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.serve();
        form.reset();
        ETradeWTView& view = open(c.buy ? 0 : 1, c.buy ? 0 : 1);
        usertyping::activate(&view);
        const qint32 asking = c.buy ? 110 : 1114;
        const int asked = tradeRequests(asking);
        ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpcodeText, QStringLiteral("600000")));
        ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gppriceText, QStringLiteral("9.50")));
        ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpnumText, QStringLiteral("100")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(asking) > asked && settled(); }, support::kPatienceMs));
        EXPECT_TRUE(ui(view).maxbuysellLabel->text().isEmpty()) << ui(view).maxbuysellLabel->text().toStdString();
        answerConfirmations(false);
        QStringList read;
        ASSERT_TRUE(pressUntilConfirmation(view, read)) << read.join('|').toStdString();
        EXPECT_FALSE(confirmations.first().contains(QStringLiteral("数量大于最大可")))
            << confirmations.first().toStdString();
        securities.leaveOut(110, {});
        tradeServer.setFunctionPlan(110, std::nullopt);
        tradeServer.setFunctionPlan(1114, std::nullopt);
        ASSERT_TRUE(QTest::qWaitFor([&] { return settled(); }, support::kPatienceMs));
    }
}

// The stepper never takes the keyboard: a price stepped while the keyboard is in the quantity asks its own maximum,
// which shows in place of the old price's.
TEST_F(OrderFormUserRoad, APriceSteppedElsewhereThanItsFieldGetsItsOwnMaximum)
{
    ETradeWTView& view = openActive();
    ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpcodeText, QStringLiteral("600000")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui(view).maxbuysellLabel->text().isEmpty() && settled(); },
                                support::kPatienceMs));
    // The funds are 100000.00.
    ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gppriceText, QStringLiteral("8.00")));
    ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpnumText, QStringLiteral("100")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui(view).maxbuysellLabel->text() == QStringLiteral("12500") && settled(); },
                                support::kPatienceMs))
        << ui(view).maxbuysellLabel->text().toStdString();
    ASSERT_TRUE(ui(view).gpnumText->hasFocus());
    ui(view).priceStepper->stepUp();
    ASSERT_EQ(ui(view).gppriceText->text(), QStringLiteral("8.01"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ui(view).maxbuysellLabel->text() == QStringLiteral("12400") && settled(); },
                                support::kPatienceMs))
        << ui(view).maxbuysellLabel->text().toStdString();
    ASSERT_NO_FATAL_FAILURE(usertyping::clickOn(ui(view).allnumButton));
    EXPECT_EQ(ui(view).gpnumText->text(), QStringLiteral("12400"));
}

// 最大可买 showed 8.00's 12500, or 8.00's maximum was refused; the price left 8.00 and came back to it (typed anew,
// stepped up and down), or the same 8.00 was typed again. The field shows 8.00's maximum once the keyboard leaves
// the price: the question is asked again, not taken as answered by what the field no longer shows.
TEST_F(OrderFormUserRoad, APriceChangedBackToTheOneWhoseMaximumShowedGetsItsMaximumAgain)
{
    const auto retype = [](ETradeWTView& view) { typeInto(ui(view).gppriceText, QStringLiteral("8.00")); };
    struct Case {
        const char* name;
        bool refused; // 8.00's first maximum refused
        std::function<void(ETradeWTView&)> moveAndBack;
    };
    const Case cases[] = {
        {"typed anew", false, retype},
        {"stepped up and down", false,
         [](ETradeWTView& view) {
             usertyping::clickOn(ui(view).gppriceText);
             ui(view).priceStepper->stepUp();
             EXPECT_EQ(ui(view).gppriceText->text(), QStringLiteral("8.01"));
             ui(view).priceStepper->stepDown();
         }},
        {"refused, then typed again", true, retype},
    };
    peers::TradeReplyPlan refused;
    refused.text = QStringLiteral("F|-1|查询失败");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ETradeWTView& view = openActive();
        const auto maximum = [&] { return ui(view).maxbuysellLabel->text().toStdString(); };
        ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpcodeText, QStringLiteral("600000")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ui(view).maxbuysellLabel->text().isEmpty() && settled(); },
                                    support::kPatienceMs));
        if (c.refused)
            tradeServer.setFunctionPlan(110, refused);
        const int first = tradeRequests(110);
        // The funds are 100000.00.
        ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gppriceText, QStringLiteral("8.00")));
        ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpnumText, QStringLiteral("100")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(110) > first && settled(); }, support::kPatienceMs));
        EXPECT_EQ(ui(view).maxbuysellLabel->text(), c.refused ? QString() : QStringLiteral("12500")) << maximum();
        tradeServer.setFunctionPlan(110, std::nullopt);
        const int maximums = tradeRequests(110);
        ASSERT_NO_FATAL_FAILURE(c.moveAndBack(view));
        ASSERT_EQ(ui(view).gppriceText->text(), QStringLiteral("8.00"));
        ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpnumText, QStringLiteral("100")));
        EXPECT_TRUE(QTest::qWaitFor([&] { return tradeRequests(110) > maximums && settled(); }, support::kPatienceMs))
            << "8.00's maximum not asked again";
        EXPECT_EQ(ui(view).maxbuysellLabel->text(), QStringLiteral("12500"));
        ASSERT_NO_FATAL_FAILURE(usertyping::clickOn(ui(view).allnumButton));
        EXPECT_EQ(ui(view).gpnumText->text(), QStringLiteral("12500"));
    }
}

// 股东代码 changed by the user, in one form that was a sale of 600000 and then a buy of it. On the sale, 最大可卖 is
// what the holder picked may sell: "0" for 深A, "1800" for 沪A. On the buy (its 最大可买 from the funds), whichever
// holder is picked, it is the buy's own maximum, asked again with that holder: never the sale's holdings; 全部 fills
// the buy's maximum in and 交易确认 for 5000 shares warns of nothing.
TEST_F(OrderFormUserRoad, AHolderPickedShowsTheMaximumOfTheFormsOwnSide)
{
    const QString shenzhen = QStringLiteral("0012345678"), shanghai = QStringLiteral("A123456789");
    // The holder picked as a user picks it: the box opened by a click, its row clicked.
    const auto pick = [](ETradeWTView& view, const QString& gddm) {
        QComboBox* box = ui(view).gddmCombobox;
        qint32 row = -1;
        for (qint32 i = 0; i < box->count(); ++i)
            if (box->itemText(i).contains(gddm))
                row = i;
        ASSERT_GE(row, 0) << gddm.toStdString();
        ASSERT_NO_FATAL_FAILURE(usertyping::clickOn(box));
        QAbstractItemView* list = box->view();
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, support::kPatienceMs)) << "the box did not open";
        const QRect item = list->visualRect(box->model()->index(row, 0));
        ASSERT_NO_FATAL_FAILURE(
            usertyping::clickAt(list->window(), list->viewport()->mapTo(list->window(), item.center())));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }, support::kPatienceMs)) << "the box stayed open";
        ASSERT_TRUE(box->placeholderText().contains(gddm) || box->currentText().contains(gddm));
    };
    const auto maximum = [this] { return ui(*form).maxbuysellLabel->text(); };

    // The sale: what each holder may sell.
    form.reset();
    ETradeWTView& view = open(1, 1);
    usertyping::activate(&view);
    ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpcodeText, QStringLiteral("600000")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return maximum() == QStringLiteral("1800") && settled(); }, support::kPatienceMs))
        << maximum().toStdString();
    for (const auto& [holder, sellable] : {std::pair{shenzhen, QStringLiteral("0")}, std::pair{shanghai, QStringLiteral("1800")}}) {
        SCOPED_TRACE(holder.toStdString());
        ASSERT_NO_FATAL_FAILURE(pick(view, holder));
        EXPECT_TRUE(QTest::qWaitFor([&] { return settled(); }, support::kPatienceMs));
        EXPECT_EQ(maximum().toStdString(), sellable.toStdString());
    }

    // The same form turned to the buy.
    ASSERT_EQ(&open(0, 0), &view);
    ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpcodeText, QStringLiteral("600000")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !maximum().isEmpty() && settled(); }, support::kPatienceMs));
    const QString own = maximum();
    ASSERT_GE(own.toInt(), 5000) << own.toStdString();
    for (const QString& holder : {shenzhen, shanghai}) {
        SCOPED_TRACE(holder.toStdString());
        const int asked = tradeRequests(110);
        ASSERT_NO_FATAL_FAILURE(pick(view, holder));
        EXPECT_TRUE(QTest::qWaitFor([&] { return tradeRequests(110) > asked && settled(); }, support::kPatienceMs))
            << "the maximum not asked for the holder picked";
        EXPECT_EQ(lastTrade(110)->fields.value(QStringLiteral("F123")).toStdString(), holder.toStdString());
        EXPECT_EQ(maximum().toStdString(), own.toStdString());
    }
    ASSERT_NO_FATAL_FAILURE(usertyping::clickOn(ui(view).allnumButton));
    EXPECT_EQ(ui(view).gpnumText->text().toStdString(), own.toStdString());
    saveShot(QStringLiteral("order_form_buy_holder_picked.png"));
    ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpnumText, QStringLiteral("5000")));
    answerConfirmations(false);
    QStringList read;
    ASSERT_TRUE(pressUntilConfirmation(view, read)) << read.join('|').toStdString();
    EXPECT_FALSE(confirmations.first().contains(kAboveMaximum)) << confirmations.first().toStdString();
}

// The maximum's answer held past the client's wait (its clock moved on by the wait, the answer still to come): the
// price 8.40, then 8.00, then 8.40 again, each left for the quantity, or 8.40 alone. 8.40's question, once past its
// wait, is no longer on its way: with the field showing none, it is asked again and reaches the server behind the
// late answer; 最大可买 then shows 8.40's 11900 (never 8.00's 12500), and 全部 fills it in. 8.00's question, replaced
// before it went out, is never written. Should the second question's answer be held past the wait too, the form
// asks no more by itself: the field stays empty, and the wire free, until the trader or an answer asks again.
TEST_F(OrderFormUserRoad, APricesMaximumPastItsWaitIsAskedAgainWhileTheFieldShowsNone)
{
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 shift = 0;
    trade.setClock([&] { return elapsed.elapsed() + shift; });
    ETradeComm::Timing timing;
    timing.watchdogTick = std::chrono::milliseconds(50);
    trade.setTiming(timing);
    const auto pastTheWait = [&] { shift += (trade.njobtimeout + 1) * 1000; };
    struct Case {
        const char* name;
        QStringList prices; // typed one after the other
        bool secondHeld;    // the second question's answer held past the wait too
    };
    const Case cases[] = {
        {"8.40, 8.00 and 8.40 again", {QStringLiteral("8.40"), QStringLiteral("8.00"), QStringLiteral("8.40")}, false},
        {"8.40 alone", {QStringLiteral("8.40")}, false},
        {"8.40 alone, the second answer held too", {QStringLiteral("8.40")}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ETradeWTView& view = openActive();
        QStringList shown;
        QObject::connect(ui(view).maxbuysellLabel, &QLineEdit::textChanged, &view, [&shown](const QString& text) {
            if (!text.isEmpty())
                shown.append(text);
        });
        ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpcodeText, QStringLiteral("600000")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ui(view).maxbuysellLabel->text().isEmpty() && settled(); },
                                    support::kPatienceMs));
        peers::TradeReplyPlan held;
        held.delayMs = 3000;
        tradeServer.setFunctionPlan(110, held);
        const qsizetype before = tradeServer.requests().size();
        const auto asked = [&] { // the prices the server was asked the maximum at since
            QStringList prices;
            for (qsizetype i = before; i < tradeServer.requests().size(); ++i)
                if (tradeServer.requests()[i].funcId() == 110)
                    prices.append(tradeServer.requests()[i].fields.value(QStringLiteral("F949")));
            return prices.join(QLatin1Char('|')).toStdString();
        };
        // The funds are 100000.00.
        for (const QString& price : c.prices) {
            ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gppriceText, price));
            ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpnumText, QStringLiteral("100")));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !asked().empty(); }, support::kPatienceMs));
        if (!c.secondHeld)
            tradeServer.setFunctionPlan(110, std::nullopt);
        // The first question's answer is still held, the others queued behind it.
        ASSERT_TRUE(trade.brecvingflag());
        ASSERT_EQ(trade.queuedRequests(), c.prices.size());
        shown.clear();
        pastTheWait();
        if (c.secondHeld) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return asked() == "8.40|8.40" && trade.brecvingflag(); },
                                        support::kPatienceMs))
                << asked();
            pastTheWait();
            tradeServer.setFunctionPlan(110, std::nullopt);
            // Told at once, its record would have asked again long before its late answer frees the wire.
            ASSERT_TRUE(QTest::qWaitFor([&] { return settled(); }, support::kPatienceMs));
            EXPECT_EQ(asked(), "8.40|8.40");
            EXPECT_EQ(ui(view).maxbuysellLabel->text().toStdString(), "");
            continue;
        }
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return ui(view).maxbuysellLabel->text() == QStringLiteral("11900") && settled(); },
            support::kPatienceMs))
            << "最大可买 reads '" << ui(view).maxbuysellLabel->text().toStdString() << "'";
        EXPECT_EQ(asked(), "8.40|8.40");
        EXPECT_EQ(shown.join('|').toStdString(), "11900");
        ASSERT_NO_FATAL_FAILURE(usertyping::clickOn(ui(view).allnumButton));
        EXPECT_EQ(ui(view).gpnumText->text().toStdString(), "11900");
    }
}

// 最大可买 shows 8.00's 12500. The price is changed to 7.00 while the heartbeat is on the wire, so that 7.00's maximum
// waits behind it, and right behind the heartbeat's answer the server writes 8.00's maximum answer again: the trade
// client pairs that copy with no question. 最大可买 never shows 12500 for 7.00, and shows 7.00's own answer (14200).
TEST_F(OrderFormUserRoad, AMaximumPairedWithNoQuestionIsNotShown)
{
    ETradeWTView& view = openActive();
    QStringList shown; // each figure the field showed
    QObject::connect(ui(view).maxbuysellLabel, &QLineEdit::textChanged, &view, [&shown](const QString& text) {
        if (!text.isEmpty())
            shown.append(text);
    });
    const auto maximum = [&] { return ui(view).maxbuysellLabel->text().toStdString(); };
    ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpcodeText, QStringLiteral("600000")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui(view).maxbuysellLabel->text().isEmpty() && settled(); },
                                support::kPatienceMs));
    // The funds are 100000.00.
    ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gppriceText, QStringLiteral("8.00")));
    ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpnumText, QStringLiteral("13000")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui(view).maxbuysellLabel->text() == "12500" && settled(); },
                                support::kPatienceMs))
        << maximum();

    peers::TradeReplyPlan heartbeat;
    heartbeat.delayMs = 1000;
    heartbeat.trailing = peers::buildTradeReply(
        quint32(view.tradeindex) << 16 | 5, tradeServer.sessionId(),
        peers::tradeTable({{140, QStringLiteral("证券代码")}, {201, QStringLiteral("最大数量")}},
                          {{QStringLiteral("600000"), QStringLiteral("12500")}}),
        peers::TradeReplyPlan{}, tradeServer.cipher());
    tradeServer.setFunctionPlan(0, heartbeat);
    const int beats = tradeRequests(0);
    const int maximums = tradeRequests(110);
    hub.startSendCHB();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(0) == beats + 1; }, support::kPatienceMs));
    shown.clear();
    ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gppriceText, QStringLiteral("7.00")));
    ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpnumText, QStringLiteral("13000")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(110) == maximums + 1 && settled(); }, support::kPatienceMs));
    tradeServer.setFunctionPlan(0, std::nullopt);
    EXPECT_EQ(lastTrade(110)->fields.value(QStringLiteral("F949")), QStringLiteral("7.00"));
    EXPECT_EQ(ui(view).maxbuysellLabel->text(), QStringLiteral("14200"));
    EXPECT_EQ(shown, QStringList{QStringLiteral("14200")});
}

// The buy of 600000 (沪A's) stands in one form while a fast-order window of the same client opens on 000001 (深A's),
// and the trader comes back to the first form: its price typed anew or its 沪A picked again asks the maximum under
// 沪A, the holder the form shows, not under the holder the other window took.
TEST_F(OrderFormUserRoad, EachFormAsksItsMaximumUnderItsOwnHolder)
{
    const QString shenzhen = QStringLiteral("0012345678"), shanghai = QStringLiteral("A123456789");
    ETradeWTView& view = openActive();
    ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpcodeText, QStringLiteral("600000")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui(view).maxbuysellLabel->text().isEmpty() && settled(); },
                                support::kPatienceMs));
    ASSERT_EQ(lastTrade(110)->fields.value(QStringLiteral("F123")).toStdString(), shanghai.toStdString());

    ETradeWTView fast(QRect(0, 0, 258, 215), &hub, 0);
    fast.show();
    fast.cleanscreen();
    fast.setTag(0);
    fast.onviewWillAppear();
    ui(fast).gpcodeText->setText(QStringLiteral("000001"));
    fast.QueryGpInfo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui(fast).maxbuysellLabel->text().isEmpty() && settled(); },
                                support::kPatienceMs));
    ASSERT_EQ(lastTrade(110)->fields.value(QStringLiteral("F123")).toStdString(), shenzhen.toStdString());

    usertyping::activate(&view);
    const int asked = tradeRequests(110);
    ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gppriceText, QStringLiteral("8.40")));
    ASSERT_NO_FATAL_FAILURE(typeInto(ui(view).gpnumText, QStringLiteral("100")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(110) > asked && settled(); }, support::kPatienceMs));
    EXPECT_EQ(lastTrade(110)->fields.value(QStringLiteral("F123")).toStdString(), shanghai.toStdString());
    EXPECT_EQ(ui(view).maxbuysellLabel->text().toStdString(), "11900");
}
