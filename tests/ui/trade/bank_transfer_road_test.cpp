// The bank panel against the in-process loopback trade server: logged in with a real key exchange, the bank
// links fetched from the server, then transfers, a balance query, a refusal and a reply that never comes.

#include "BankViewFixture.h"
#include "TradeLoginRoad.h"

#include "peers/TradeBankPeer.h"
#include "peers/TradeSessionPeer.h"
#include "support/MarketMoment.h"
#include "support/Patience.h"

#include <QElapsedTimer>

namespace {

class BankTransferRoad : public BankViewFixture {
protected:
    void SetUp() override
    {
        BankViewFixture::SetUp();
        sessions.clock = [] { return support::tradingMorning(); };
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        sessions.addAccount(peers::TradeSessionPeer::sampleAccount());
        ASSERT_TRUE(writeLoopbackTradeConfig(QDir(dir.filePath(QStringLiteral("bundle"))), server.serverPort()));
        prepareLoopbackLogin(hub);
        ASSERT_TRUE(hub.clientinfos);
        trade.setClock([this] { return clock.elapsed() + clockShift; });
        ASSERT_EQ(trade.connect(false, false, 0), 1);
        ASSERT_TRUE(QTest::qWaitFor([this] { return trade.m_bconokflag; }, support::kPatienceMs));
        login.exchange.StartSSLShake();
        ASSERT_TRUE(QTest::qWaitFor([this] { return login.banksLoaded; }, support::kPatienceMs));
        ASSERT_EQ(hub.clientinfos->yhxxs.yhmxs.size(), 2);
        choiceAnswer = 1;
    }

    // Presses the action button and waits for the answer to be handled.
    void submit(ETradeBankView& v)
    {
        ui(v).doneButton->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !v.IsCanQueryOther(); }, support::kPatienceMs)) << "nothing was sent";
        ASSERT_TRUE(QTest::qWaitFor([&] { return v.IsCanQueryOther(); }, support::kPatienceMs));
    }

    // The heartbeats (the barriers among them) the server has read since the request numbered from.
    qsizetype barriersSince(qsizetype from) const
    {
        qsizetype count = 0;
        for (qsizetype i = from; i < server.requests().size(); ++i)
            count += server.requests()[i].funcId() == 0 ? 1 : 0;
        return count;
    }

    // The last request of the function as the server deciphered it; an empty one while there is none.
    peers::TradeRequest lastOf(qint32 funcId) const
    {
        for (qsizetype i = server.requests().size() - 1; i >= 0; --i)
            if (server.requests()[i].funcId() == funcId)
                return server.requests()[i];
        return {};
    }

    // Every transfer is answered 1.5 s after it came, well inside the time a link may stay silent, and the first
    // transfer's answer time runs out as soon as it is on the server (5.5 s of the 5 an answer may take). Then the
    // user transfers 5, told unknown.
    void transferAnsweredLate(ETradeBankView& v)
    {
        trade.setTiming({std::chrono::milliseconds(20), std::chrono::milliseconds(6000)});
        trade.setNjobtimeout(5);
        peers::TradeReplyPlan late;
        late.delayMs = 1500;
        server.setFunctionPlan(900, late);
        QObject::connect(&server, &peers::TradeServer::requestReceived, &server,
                         [this](const peers::TradeRequest& r) {
                             if (r.funcId() == 900 && clockShift == 0)
                                 clockShift = 5500;
                         });
        QTest::keyClicks(ui(v).yhmmText, QStringLiteral("666666"));
        QTest::keyClicks(ui(v).zzjeText, QStringLiteral("5"));
        ui(v).doneButton->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); },
                                    support::kPatienceMs)) << "the transfer ended without a word";
        ASSERT_EQ(alerts, QStringList{QStringLiteral("转账结果未知,请查询资金流水和银行余额,核对后再转账")});
        ASSERT_TRUE(v.IsCanQueryOther());
        ASSERT_EQ(banks.transfers().size(), 1) << "the server did not carry it out";
    }

    // The same, and the user tries again at once with 6, which is sent while the first one's answer is still to come.
    void transferTwiceTheFirstAnsweredLate(ETradeBankView& v)
    {
        transferAnsweredLate(v);
        if (::testing::Test::HasFatalFailure())
            return;
        QTest::keyClicks(ui(v).yhmmText, QStringLiteral("666666"));
        ui(v).zzjeText->clear();
        QTest::keyClicks(ui(v).zzjeText, QStringLiteral("6"));
        ui(v).doneButton->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !v.IsCanQueryOther(); },
                                    support::kPatienceMs)) << "the next transfer was not sent";
    }

    QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    qint64 clockShift = 0;
    peers::TradeServer server;
    peers::TradeSessionPeer sessions{server};
    peers::TradeBankPeer banks{server, sessions};
    LoginRoad login{hub};
};

TEST_F(BankTransferRoad, TransferIntoSecuritiesGoesOutAsTypedAndIsConfirmedPerFirm)
{
    for (const qint16 firm : {28, 22}) {
        SCOPED_TRACE(firm);
        alerts.clear();
        hub.clientinfos->m_nQsbs = firm;
        ETradeBankView& v = show(10);
        // The server's rule for this link: the fund password only.
        EXPECT_TRUE(ui(v).yhmmText->isHidden());
        QTest::keyClicks(ui(v).zjmmText, QStringLiteral("246800"));
        QTest::keyClicks(ui(v).zzjeText, QStringLiteral("100.05"));
        submit(v);

        const peers::TradeRequest request = lastOf(900);
        EXPECT_EQ(request.reqIndex(), 14);
        EXPECT_EQ(request.objIndex(), v.tradeindex);
        EXPECT_EQ(request.sessionId, hub.inputSave.sessionID);
        EXPECT_EQ(request.fields.value(QStringLiteral("F135")), QStringLiteral("246800"));
        EXPECT_EQ(request.fields.value(QStringLiteral("F1101")), QStringLiteral("0102"));
        EXPECT_EQ(request.fields.value(QStringLiteral("F1103")), QStringLiteral("6222000011112222"));
        EXPECT_EQ(request.fields.value(QStringLiteral("F1108")), QStringLiteral("0"));
        EXPECT_EQ(request.fields.value(QStringLiteral("F1107")), QStringLiteral("100.05"));
        EXPECT_EQ(request.fields.value(QStringLiteral("F132")), QStringLiteral("0"));
        EXPECT_EQ(request.fields.value(QStringLiteral("F113")), QStringLiteral("0"));

        const QString serial = banks.transfers().last().serial;
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts[0], firm == 28 ? QStringLiteral("银行流水号%1,请在转账查询中查看转账结果").arg(serial)
                                        : QStringLiteral("转账请求已提交,请在转账查询中查看转账结果!流水号:%1").arg(serial));
        EXPECT_TRUE(ui(v).zjmmText->text().isEmpty());
        EXPECT_TRUE(ui(v).zzjeText->text().isEmpty());
        EXPECT_TRUE(ui(v).doneButton->isEnabled());
    }
    // The money is in the account's renminbi funds, the bank's currency.
    const peers::TradeFunds& rmb = sessions.account(QStringLiteral("12345678"))->funds.at(0);
    EXPECT_EQ(rmb.balance, QStringLiteral("100200.10"));
    EXPECT_EQ(rmb.available, QStringLiteral("100200.10"));
}

// The trade screen locks while the transfer's question is up: 确定 pressed after it sends nothing, and the panel
// is not left waiting.
TEST_F(BankTransferRoad, ATransferConfirmedOnceTheScreenLockedIsNotSent)
{
    ETradeBankView& v = show(10);
    const peers::TradeFunds before = sessions.account(QStringLiteral("12345678"))->funds.at(0);
    QTest::keyClicks(ui(v).zjmmText, QStringLiteral("246800"));
    QTest::keyClicks(ui(v).zzjeText, QStringLiteral("100.05"));
    platform::setAlertChoiceHandler([this](const platform::AlertChoice& alert) {
        choices.append(alert);
        hub.clientinfos->m_blocking = true;
        return 1;
    });
    ui(v).doneButton->click();
    QTest::qWait(300);
    EXPECT_EQ(choices.size(), 1);
    EXPECT_EQ(lastOf(900).funcId(), -1) << "a transfer sent under the lock";
    EXPECT_TRUE(v.IsCanQueryOther()) << "the panel waits for an answer that will not come";
    const peers::TradeFunds& after = sessions.account(QStringLiteral("12345678"))->funds.at(0);
    EXPECT_EQ(after.balance, before.balance);
    EXPECT_EQ(after.available, before.available);
}

TEST_F(BankTransferRoad, BalanceQueryFillsTheBalance)
{
    ETradeBankView& v = show(13);
    EXPECT_TRUE(ui(v).zjmmText->isHidden() && ui(v).yhmmText->isHidden()) << "the server asks no password for balances";
    submit(v);
    const peers::TradeRequest request = lastOf(904);
    EXPECT_EQ(request.reqIndex(), 16);
    EXPECT_EQ(request.fields.value(QStringLiteral("F113")), QStringLiteral("1"));
    EXPECT_EQ(ui(v).yhyeText->text(), QStringLiteral("10000.00"));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("查询成功\r余额以银行为准")});
}

TEST_F(BankTransferRoad, RefusedTransferIsToldAsAFailure)
{
    ETradeBankView& v = show(11);
    QTest::keyClicks(ui(v).yhmmText, QStringLiteral("666666"));
    QTest::keyClicks(ui(v).zzjeText, QStringLiteral("100000.01"));
    submit(v);
    EXPECT_EQ(alerts, QStringList{QStringLiteral("转账请求失败,证券系统返回的原因:\r可取资金不足")});
    EXPECT_TRUE(ui(v).yhmmText->text().isEmpty());
    EXPECT_EQ(ui(v).zzjeText->text(), QStringLiteral("100000.01")) << "the amount stays for a correction";
    EXPECT_TRUE(banks.transfers().isEmpty());
}

// The money moves in the account's own funds of the bank's currency: out of the securities to the renminbi bank it
// leaves the balance and what is available, from the dollar bank it joins the dollars; the other currencies stay.
TEST_F(BankTransferRoad, TransfersMoveTheFundsOfTheBanksCurrency)
{
    const auto funds = [this](qint32 currency) {
        const peers::TradeFunds& f = sessions.account(QStringLiteral("12345678"))->funds.at(currency);
        return (f.balance + QLatin1Char('/') + f.available).toStdString();
    };
    ETradeBankView& out = show(11);
    QTest::keyClicks(ui(out).yhmmText, QStringLiteral("666666"));
    QTest::keyClicks(ui(out).zzjeText, QStringLiteral("500"));
    submit(out);
    EXPECT_EQ(funds(0), "99500.00/99500.00");

    ETradeBankView& in = show(10);
    choose(ui(in).xzyhComboBox, 1); // 建设银行, in US dollars
    QTest::keyClicks(ui(in).zjmmText, QStringLiteral("246800"));
    QTest::keyClicks(ui(in).zzjeText, QStringLiteral("100"));
    submit(in);
    EXPECT_EQ(funds(1), "2100.000/2100.000");
    EXPECT_EQ(funds(0), "99500.00/99500.00");
    EXPECT_EQ(funds(2), "30000.00/30000.00");
    ASSERT_EQ(banks.transfers().size(), 2);
    EXPECT_EQ(banks.transfers().at(1).currency, 1);
}

TEST_F(BankTransferRoad, UnansweredTransferEndsTheWaitAndEmptiesBothPasswords)
{
    hub.clientinfos->yhxxs.yhmxs[0].nzrmmflag = 3; // both passwords asked for
    ETradeBankView& v = show(10);
    ASSERT_FALSE(ui(v).zjmmText->isHidden() || ui(v).yhmmText->isHidden());
    QTest::keyClicks(ui(v).zjmmText, QStringLiteral("246800"));
    QTest::keyClicks(ui(v).yhmmText, QStringLiteral("666666"));
    QTest::keyClicks(ui(v).zzjeText, QStringLiteral("1"));
    peers::TradeReplyPlan silent;
    silent.silent = true;
    server.planReplies({silent});
    trade.setTiming({std::chrono::milliseconds(20), std::chrono::milliseconds(6000)});
    ui(v).doneButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !v.IsCanQueryOther(); }, support::kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastOf(900).reqIndex() == 14; }, support::kPatienceMs));
    clockShift = 3600 * 1000; // the reply's time is up
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.IsCanQueryOther(); }, support::kPatienceMs));
    EXPECT_TRUE(ui(v).zjmmText->text().isEmpty());
    EXPECT_TRUE(ui(v).yhmmText->text().isEmpty());
    EXPECT_TRUE(ui(v).doneButton->isEnabled());
}

// The user asks while the link to the trade server is being rebuilt: nothing goes out, and the user reads so with the
// reason, the amount kept for another try.
TEST_F(BankTransferRoad, ATransferAskedDuringAReconnectionIsToldItWasNotSent)
{
    ETradeBankView& v = show(10);
    QTest::keyClicks(ui(v).zjmmText, QStringLiteral("246800"));
    QTest::keyClicks(ui(v).zzjeText, QStringLiteral("100"));
    const qsizetype requests = server.requests().size();
    trade.breloginflag = true; // a reconnection is under way
    ui(v).doneButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); },
                                support::kPatienceMs)) << "the transfer ended without a word";
    EXPECT_TRUE(alerts.first().startsWith(QStringLiteral("转账未发送:\r正在断线重连,请稍候重试!")))
        << alerts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(alerts.size(), 1);
    EXPECT_TRUE(v.IsCanQueryOther());
    EXPECT_EQ(ui(v).zzjeText->text(), QStringLiteral("100"));
    EXPECT_EQ(server.requests().size(), requests);
    EXPECT_TRUE(banks.transfers().isEmpty());
}

// What became of a transfer is what the user reads: one written whose answer never came, whose link closed under
// it, or whose answer cannot be read, may have moved the money (the server carried it out here), so the user is told to look at the fund flow and
// the bank balance before another try; one the client never wrote is told not sent with its reason; only the
// server's refusal is a failure. The amount stays in every case, beside those words.
class BankTransferOutcomes;

struct TransferOutcome {
    const char* name;
    // The fault, set before the transfer is confirmed (the fixture as argument).
    void (*before)(BankTransferOutcomes&);
    QString alert;
    bool carriedOut; // the server moved the money
};

// Named in the test's report by the case's name.
inline void PrintTo(const TransferOutcome& c, std::ostream* os)
{
    *os << c.name;
}

class BankTransferOutcomes : public BankTransferRoad, public ::testing::WithParamInterface<TransferOutcome> {
public:
    void silenceTheAnswer()
    {
        // Carried out, its answer held back far longer than the test runs.
        peers::TradeReplyPlan late;
        late.delayMs = 600000;
        server.setFunctionPlan(900, late);
        trade.setTiming({std::chrono::milliseconds(20), std::chrono::milliseconds(6000)});
        // The answer's time runs out as soon as the transfer is on the server.
        QObject::connect(&server, &peers::TradeServer::requestReceived, &server,
                         [this](const peers::TradeRequest& r) {
                             if (r.funcId() == 900)
                                 clockShift = 3600 * 1000;
                         });
    }
    void closeTheLinkUnderIt()
    {
        peers::TradeReplyPlan lost;
        lost.cutAfter = 0;
        server.setFunctionPlan(900, lost);
    }
    // Carried out, and answered with a text that is neither a table nor an error line.
    void garbleTheAnswer()
    {
        const peers::TradeServer::Handler carryOut = server.handler(900);
        server.setHandler(900, [carryOut](const peers::TradeRequest& r) {
            carryOut(r);
            return QStringLiteral("转账成功");
        });
    }
    void takeTheNetworkDown() { hub.netStat = 0; }
    void askTooMuch() { amount = QStringLiteral("100000.01"); }

    QString amount = QStringLiteral("5");
};

TEST_P(BankTransferOutcomes, TheUserReadsWhatBecameOfTheTransfer)
{
    const TransferOutcome& c = GetParam();
    ETradeBankView& v = show(11);
    QTest::keyClicks(ui(v).yhmmText, QStringLiteral("666666"));
    c.before(*this);
    QTest::keyClicks(ui(v).zzjeText, amount);
    const peers::TradeFunds before = sessions.account(QStringLiteral("12345678"))->funds.at(0);
    ui(v).doneButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); },
                                support::kPatienceMs)) << "the transfer ended without a word";
    EXPECT_EQ(alerts, QStringList{c.alert});
    EXPECT_TRUE(v.IsCanQueryOther());
    EXPECT_EQ(ui(v).zzjeText->text(), amount) << "the amount was cleared";
    EXPECT_TRUE(ui(v).yhmmText->text().isEmpty());
    EXPECT_EQ(banks.transfers().size(), c.carriedOut ? 1 : 0);
    const peers::TradeFunds& after = sessions.account(QStringLiteral("12345678"))->funds.at(0);
    EXPECT_EQ(after.balance != before.balance, c.carriedOut);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BankTransferOutcomes,
    ::testing::Values(
        TransferOutcome{"answer never came", [](BankTransferOutcomes& f) { f.silenceTheAnswer(); },
                        QStringLiteral("转账结果未知,请查询资金流水和银行余额,核对后再转账"), true},
        TransferOutcome{"link closed under it", [](BankTransferOutcomes& f) { f.closeTheLinkUnderIt(); },
                        QStringLiteral("转账结果未知,请查询资金流水和银行余额,核对后再转账"), true},
        TransferOutcome{"answered with what cannot be read", [](BankTransferOutcomes& f) { f.garbleTheAnswer(); },
                        QStringLiteral("转账结果未知,请查询资金流水和银行余额,核对后再转账"), true},
        TransferOutcome{"never written, the network down", [](BankTransferOutcomes& f) { f.takeTheNetworkDown(); },
                        QStringLiteral("转账未发送:\r网络已断开,请检查网络环境!"), false},
        TransferOutcome{"refused by the server", [](BankTransferOutcomes& f) { f.askTooMuch(); },
                        QStringLiteral("转账请求失败,证券系统返回的原因:\r可取资金不足"), false}),
    [](const ::testing::TestParamInfo<TransferOutcome>& info) {
        QString name = QString::fromLatin1(info.param.name);
        name.replace(QLatin1Char(' '), QLatin1Char('_')).remove(QLatin1Char(','));
        return name.toStdString();
    });

// The answer to a transfer told unknown comes late, while the user's next transfer waits behind it: the user reads
// it as the earlier transfer's answer, and the panel keeps waiting for the next one's own, which is then told as
// usual. Both went: neither answer may read as the other's, nor end the other's wait.
TEST_F(BankTransferRoad, ALateAnswerIsTheEarlierTransfersAndLeavesTheNextOneWaiting)
{
    ETradeBankView& v = show(11);
    transferTwiceTheFirstAnsweredLate(v);
    if (HasFatalFailure())
        return;

    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() >= 2; }, support::kPatienceMs))
        << alerts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(alerts.at(1).startsWith(QStringLiteral("此前结果未知的转账已有应答:\r")))
        << alerts.at(1).toStdString();
    EXPECT_TRUE(alerts.at(1).contains(banks.transfers().first().serial)) << alerts.at(1).toStdString();
    EXPECT_FALSE(v.IsCanQueryOther()) << "the late answer ended the wait for the next transfer";
    EXPECT_EQ(ui(v).zzjeText->text(), QStringLiteral("6"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() >= 3; }, support::kPatienceMs))
        << alerts.join(QLatin1Char('|')).toStdString();
    ASSERT_EQ(banks.transfers().size(), 2);
    EXPECT_FALSE(alerts.at(2).startsWith(QStringLiteral("此前结果未知"))) << alerts.at(2).toStdString();
    EXPECT_TRUE(alerts.at(2).contains(banks.transfers().at(1).serial)) << alerts.at(2).toStdString();
    EXPECT_TRUE(v.IsCanQueryOther());
    EXPECT_TRUE(ui(v).zzjeText->text().isEmpty());
    EXPECT_EQ(alerts.size(), 3) << alerts.join(QLatin1Char('|')).toStdString();
}

// The same, but the late answer of the transfer told unknown cannot be read (the server carried it out and wrote a
// text that is neither a table nor an error line): it tells nothing of that transfer, which stays as the user was
// told, neither a failure with a reason nor a success; the next transfer keeps waiting for its own answer.
TEST_F(BankTransferRoad, ALateAnswerThatCannotBeReadTellsNothingAndLeavesTheNextOneWaiting)
{
    ETradeBankView& v = show(11);
    // Only the first transfer's answer is garbled.
    const peers::TradeServer::Handler carryOut = server.handler(900);
    auto answered = std::make_shared<int>(0);
    server.setHandler(900, [carryOut, answered](const peers::TradeRequest& r) {
        const QString answer = carryOut(r);
        return (*answered)++ == 0 ? QStringLiteral("转账成功") : answer;
    });
    transferTwiceTheFirstAnsweredLate(v);
    if (HasFatalFailure())
        return;

    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() >= 2; }, support::kPatienceMs))
        << alerts.join(QLatin1Char('|')).toStdString();
    ASSERT_EQ(banks.transfers().size(), 2);
    EXPECT_EQ(alerts.at(1), QStringLiteral("转账请求已提交,请在转账查询中查看转账结果!流水号:%1")
                                .arg(banks.transfers().at(1).serial));
    EXPECT_TRUE(v.IsCanQueryOther());
    EXPECT_TRUE(ui(v).zzjeText->text().isEmpty());
    EXPECT_EQ(alerts.size(), 2) << alerts.join(QLatin1Char('|')).toStdString();
}

// The server writes a transfer's answer again: a while after it, when the user has typed the next amount, or ahead
// of the next transfer's answer while that one is on the wire. The copy carries the serial the first transfer was
// given: it is no transfer's answer. The user reads each transfer's own serial once, and the next amount stays
// until its own transfer is done.
TEST_F(BankTransferRoad, ACopyOfAnEarlierTransfersAnswerSettlesNoTransfer)
{
    const peers::TradeServer::Handler carryOut = server.handler(900);
    auto lastAnswer = std::make_shared<QString>();
    server.setHandler(900, [carryOut, lastAnswer](const peers::TradeRequest& r) {
        *lastAnswer = carryOut(r);
        return *lastAnswer;
    });
    const struct {
        const char* name;
        bool aheadOfTheNext;
    } cases[] = {
        {"written again a while after it", false},
        {"written again ahead of the next transfer's answer", true},
    };
    ETradeBankView& v = show(11);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        const qsizetype done = banks.transfers().size();
        if (!c.aheadOfTheNext) {
            peers::TradeReplyPlan again;
            again.againAfterMs = 600;
            server.setFunctionPlan(900, again);
        }
        QTest::keyClicks(ui(v).yhmmText, QStringLiteral("666666"));
        QTest::keyClicks(ui(v).zzjeText, QStringLiteral("5"));
        submit(v);
        server.setFunctionPlan(900, std::nullopt);
        ASSERT_EQ(banks.transfers().size(), done + 1);
        const QString firstSerial = banks.transfers().last().serial;
        ASSERT_EQ(alerts.size(), 1) << alerts.join(QLatin1Char('|')).toStdString();
        // The next amount, typed before the copy comes.
        QTest::keyClicks(ui(v).zzjeText, QStringLiteral("7.00"));
        if (!c.aheadOfTheNext) {
            QTest::qWait(1000);
            EXPECT_EQ(alerts.size(), 1) << alerts.join(QLatin1Char('|')).toStdString();
            EXPECT_EQ(ui(v).zzjeText->text(), QStringLiteral("7.00")) << "a copy cleared the next amount";
            ui(v).zzjeText->clear();
            continue;
        }
        peers::TradeReplyPlan copy;
        copy.ahead = *lastAnswer;
        copy.delayMs = 300;
        server.setFunctionPlan(900, copy);
        QTest::keyClicks(ui(v).yhmmText, QStringLiteral("666666"));
        submit(v);
        server.setFunctionPlan(900, std::nullopt);
        QTest::qWait(300);
        ASSERT_EQ(banks.transfers().size(), done + 2);
        ASSERT_EQ(alerts.size(), 2) << alerts.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(alerts.at(1).contains(banks.transfers().last().serial)) << alerts.at(1).toStdString();
        EXPECT_FALSE(alerts.at(1).contains(firstSerial)) << alerts.at(1).toStdString();
        EXPECT_TRUE(ui(v).zzjeText->text().isEmpty());
    }
}

// The late answer says the transfer told unknown was done: while the panel still holds its amount, untouched, the
// amount goes, so that one more press does not move the money again; an amount typed since is the user's next
// transfer and stays.
struct LateSuccessCase {
    const char* name;
    QString typedSince; // none: the amount is left as it was sent
    QString left;
};

inline void PrintTo(const LateSuccessCase& c, std::ostream* os)
{
    *os << c.name;
}

class BankLateSuccess : public BankTransferRoad, public ::testing::WithParamInterface<LateSuccessCase> {};

TEST_P(BankLateSuccess, EmptiesTheAmountItAnsweredOnly)
{
    const LateSuccessCase& c = GetParam();
    ETradeBankView& v = show(11);
    transferAnsweredLate(v);
    if (HasFatalFailure())
        return;
    if (!c.typedSince.isEmpty()) {
        ui(v).zzjeText->clear();
        QTest::keyClicks(ui(v).zzjeText, c.typedSince);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() >= 2; }, support::kPatienceMs))
        << alerts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(alerts.at(1).startsWith(QStringLiteral("此前结果未知的转账已有应答:\r"))) << alerts.at(1).toStdString();
    EXPECT_EQ(ui(v).zzjeText->text(), c.left);
    EXPECT_EQ(banks.transfers().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Amounts, BankLateSuccess,
                         ::testing::Values(LateSuccessCase{"its amount still typed", QString(), QString()},
                                           LateSuccessCase{"a new amount typed", QStringLiteral("6"),
                                                           QStringLiteral("6")}),
                         [](const ::testing::TestParamInfo<LateSuccessCase>& info) {
                             return QString::fromLatin1(info.param.name).replace(QLatin1Char(' '), QLatin1Char('_'))
                                 .toStdString();
                         });

TEST_F(BankTransferRoad, MultiAccountTransferThenTheRecordsPage)
{
    ETradeBankView& v = show(14);
    QTest::keyClicks(ui(v).zzjeText, QStringLiteral("300"));
    ui(v).doneButton2->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !v.IsCanQueryOther(); }, support::kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.IsCanQueryOther(); }, support::kPatienceMs));
    const peers::TradeRequest request = lastOf(134);
    EXPECT_EQ(request.reqIndex(), 118);
    EXPECT_EQ(request.fields.value(QStringLiteral("F228")), QStringLiteral("12345678"));
    // The form offers the account's other fund account, the second bank's, as the destination.
    EXPECT_EQ(request.fields.value(QStringLiteral("F229")), QStringLiteral("12345679"));
    EXPECT_EQ(request.fields.value(QStringLiteral("F1107")), QStringLiteral("300"));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("转账成功\n")});

    alerts.clear();
    ui(v).doneButton1->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !v.IsCanQueryOther(); }, support::kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.IsCanQueryOther(); }, support::kPatienceMs));
    EXPECT_EQ(lastOf(132).reqIndex(), 117);
    EXPECT_EQ(alerts, QStringList{QStringLiteral("资金归集成功\n归集到12345678\n")});
    // The records page follows a success; its answer is the grid's, not the panel's.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastOf(1176).reqIndex() == 1120; }, support::kPatienceMs));
    EXPECT_EQ(lastOf(1176).objIndex(), v.tradeindex);
}

// The client stays logged in while the firm's day turns over, at midnight, 08:00 or 17:00 Beijing time, and its
// serials start again: the next transfer is given the serial a transfer of the day before was given. That may be a
// copy, so the client asks the link; nothing else comes before the barrier's answer, so it is that transfer's own:
// the user reads it at once, the amount goes, and the link goes on.
TEST_F(BankTransferRoad, ANewDaysSerialIsThatDaysTransfersOwn)
{
    auto moment = std::make_shared<QDateTime>();
    sessions.clock = [moment] { return *moment; };
    hub.now = [moment] { return *moment; };
    banks.serialsPerDay = true;
    trade.setNjobtimeout(3);
    ETradeBankView& v = show(10);
    const QString done = QStringLiteral("转账请求已提交,请在转账查询中查看转账结果!流水号:YH000001");
    const QTime turns[] = {QTime(0, 0), QTime(8, 0), QTime(17, 0)};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(turns[i].toString().toStdString());
        sessions.setDayTurn(turns[i]);
        *moment = support::tradingMorning(turns[i].addSecs(-30)).addDays(7 * i);
        for (const char* amount : {"5", "6"}) {
            SCOPED_TRACE(amount);
            alerts.clear();
            const qsizetype barriers = barriersSince(0);
            QTest::keyClicks(ui(v).zjmmText, QStringLiteral("246800"));
            QTest::keyClicks(ui(v).zzjeText, QString::fromLatin1(amount));
            submit(v);
            EXPECT_EQ(alerts, QStringList{done});
            EXPECT_TRUE(ui(v).zzjeText->text().isEmpty());
            EXPECT_FALSE(trade.brecvingflag());
            EXPECT_EQ(barriersSince(0) - barriers, *amount == '5' && i == 0 ? 0 : 1);
            *moment = moment->addSecs(60);
        }
    }
    ASSERT_EQ(banks.transfers().size(), 6);
    EXPECT_EQ(banks.transfers().last().serial, QStringLiteral("YH000001"));
}

// A transfer of 5.00 is refused, the bank short of it; the server writes that refusal again ahead of the answer of the
// next transfer, of 6.00, which the bank moves. The copy is held until the link's order shows it is no answer of the
// 6.00's: the user reads the 6.00's own answer only, and its amount goes. Written 2 s apart, the user types the
// password again and presses 转账 meanwhile: the 6.00 still waits, so no money moves twice.
TEST_F(BankTransferRoad, ACopyOfATransfersRefusalLeavesTheNextTransferItsOwnAnswer)
{
    const peers::TradeServer::Handler carryOut = server.handler(900);
    auto lastAnswer = std::make_shared<QString>();
    server.setHandler(900, [carryOut, lastAnswer](const peers::TradeRequest& r) {
        *lastAnswer = carryOut(r);
        return *lastAnswer;
    });
    server.answerInOrder(true);
    const struct {
        const char* name;
        int gapMs;
    } cases[] = {{"written together", 0}, {"written 2 s apart, pressed again meanwhile", 2000}};
    ETradeBankView& v = show(10);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        banks.bankCents[QStringLiteral("0102")] = 400;
        QTest::keyClicks(ui(v).zjmmText, QStringLiteral("246800"));
        QTest::keyClicks(ui(v).zzjeText, QStringLiteral("5.00"));
        submit(v);
        const QString refused = QStringLiteral("转账请求失败,证券系统返回的原因:\r银行余额不足");
        ASSERT_EQ(alerts, QStringList{refused});
        banks.bankCents[QStringLiteral("0102")] = 1'000'000;
        peers::TradeReplyPlan copy;
        copy.ahead = *lastAnswer;
        copy.aheadGapMs = c.gapMs;
        server.setFunctionPlan(900, copy);
        const qsizetype moved = banks.transfers().size();
        const qsizetype barriers = barriersSince(0);
        QTest::keyClicks(ui(v).zjmmText, QStringLiteral("246800"));
        ui(v).zzjeText->clear();
        QTest::keyClicks(ui(v).zzjeText, QStringLiteral("6.00"));
        ui(v).doneButton->click();
        if (c.gapMs > 0) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() >= 2 || barriersSince(0) > barriers; }, support::kPatienceMs));
            QTest::keyClicks(ui(v).zjmmText, QStringLiteral("246800"));
            ui(v).doneButton->click();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() >= 2 && v.IsCanQueryOther() && !trade.brecvingflag(); },
                                    10000))
            << alerts.join(QLatin1Char('|')).toStdString();
        server.setFunctionPlan(900, std::nullopt);
        QTest::qWait(300);
        EXPECT_EQ(banks.transfers().size(), moved + 1);
        const QString own =
            QStringLiteral("转账请求已提交,请在转账查询中查看转账结果!流水号:%1").arg(banks.transfers().at(moved).serial);
        EXPECT_EQ(alerts, (QStringList{refused, own})) << alerts.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(ui(v).zzjeText->text().isEmpty()) << "6.00 is left ready to go again";
    }
}

// The same copy 2 s ahead, and the 6.00's own answer is cut with the link closed before the barrier answers: the user
// reads that the transfer's outcome is unknown, never the copied refusal, and the passwords are gone, so that one more
// press moves nothing.
TEST_F(BankTransferRoad, ACopyOfATransfersRefusalThenTheLinkLostLeavesTheNextTransferUnknown)
{
    const peers::TradeServer::Handler carryOut = server.handler(900);
    auto lastAnswer = std::make_shared<QString>();
    server.setHandler(900, [carryOut, lastAnswer](const peers::TradeRequest& r) {
        *lastAnswer = carryOut(r);
        return *lastAnswer;
    });
    server.answerInOrder(true);
    ETradeBankView& v = show(10);
    banks.bankCents[QStringLiteral("0102")] = 400;
    QTest::keyClicks(ui(v).zjmmText, QStringLiteral("246800"));
    QTest::keyClicks(ui(v).zzjeText, QStringLiteral("5.00"));
    submit(v);
    const QString refused = QStringLiteral("转账请求失败,证券系统返回的原因:\r银行余额不足");
    ASSERT_EQ(alerts, QStringList{refused});
    banks.bankCents[QStringLiteral("0102")] = 1'000'000;
    peers::TradeReplyPlan cut;
    cut.ahead = *lastAnswer;
    cut.aheadGapMs = 2000;
    cut.cutAfter = 120;
    server.setFunctionPlan(900, cut);
    const qsizetype moved = banks.transfers().size();
    QTest::keyClicks(ui(v).zjmmText, QStringLiteral("246800"));
    ui(v).zzjeText->clear();
    QTest::keyClicks(ui(v).zzjeText, QStringLiteral("6.00"));
    ui(v).doneButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() >= 2 && v.IsCanQueryOther(); }, 10000))
        << alerts.join(QLatin1Char('|')).toStdString();
    server.setFunctionPlan(900, std::nullopt);
    QTest::qWait(300);
    EXPECT_EQ(banks.transfers().size(), moved + 1);
    EXPECT_EQ(alerts, (QStringList{refused, QStringLiteral("转账结果未知,请查询资金流水和银行余额,核对后再转账")}))
        << alerts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(ui(v).zjmmText->text().isEmpty());
    ui(v).doneButton->click();
    QTest::qWait(300);
    EXPECT_EQ(banks.transfers().size(), moved + 1);
}

} // namespace
