// The hub's handlers of the trade session's answers (login, holders, relogin), the branch-id firms, the reply
// decoder, the trade log and the heartbeat.

#include "TradeReplies.h"

#include "client/protocol/HubFixture.h"
#include "client/wire/ProtoCipher.h"
#include "platform/AlertService.h"

#include <QFile>
#include <QPointer>
#include <QTimer>

namespace {


// Feeds hand-built answers straight to the hub's handlers and checks what each one leaves in the
// client model, the typed inputs and the session flags. An answer is written as a field table or
// as raw text, parsed by replyOf and passed in by pointer; the return value and the written fields
// are then compared. The hub and trade objects come from HubFixture and live through a whole test,
// so a loop over cases must first put back what an earlier case changed. A failed or null login or
// holder answer must leave the stored data as it was.
class SessionAnswers : public HubFixture {
protected:
    void SetUp() override
    {
        HubFixture::SetUp();
        hub.InitClientInfo();
        ASSERT_TRUE(hub.clientinfos);
        // The login test expects m_zjzh to equal this typed account, which no column of its rows
        // carries.
        hub.inputSave.accout = QStringLiteral("12345678");
        hub.inputSave.branchId = QStringLiteral("8");
        // Records the text and answers at once in place of a dialog, so a test can compare the
        // alerts afterwards and does not wait for a click.
        platform::setAlertHandler([this](const QString& text) {
            alerts.append(text);
            return 1;
        });
    }
    void TearDown() override
    {
        // The handler holds this fixture's address, so it has to be removed before the fixture is
        // destroyed.
        platform::setAlertHandler({});
        HubFixture::TearDown();
    }
    QStringList alerts;
};

// Column order of the login table. loginRow returns its 16 cells in this same order, so a field
// added or moved here must be added or moved there too.
const QList<qint32> kLoginFields = {122, 110, 220, 221, 443, 411, 500, 281, 580, 1248, 121, 214, 125, 1212, 120, 0};

// The parameters are the cells that the cases vary. The first two are the last columns, 120 and 0,
// where a further fund account may stand: "A1" is found in field 0 while 120 is empty, "A2" in
// field 120.
QStringList loginRow(const QString& f120 = QString(), const QString& f0 = QString(), const QString& f411 = "0",
                     const QString& f580 = "0")
{
    return {QStringLiteral("张三"), QStringLiteral("32"), QStringLiteral("3"), QStringLiteral("普通"),
            QStringLiteral("1"), f411, QStringLiteral("0"), QStringLiteral("1"), f580, QStringLiteral("TOKEN1"),
            QStringLiteral("J001"), QStringLiteral("1"), QStringLiteral("8"), QStringLiteral("22"), f120, f0};
}

TEST_F(SessionAnswers, LoginAnswerFillsTheModel)
{
    struct Case {
        const char* name;
        qint16 firm;
        QList<QStringList> rows;
        QStringList further;
        QString branch;
        bool stock, funds, credit, wealth;
    };
    // Firm 22 is one of the firms in IsNeedYybInfo, so its typed branch "8" gives way to "22", the
    // cell of field 1212; firm 23 is not, and keeps "8".
    const QList<Case> cases = {
        {"one row, firm 23", 23, {loginRow()}, {}, QStringLiteral("8"), true, false, true, false},
        {"three rows, the first further one by field 0, firm 22", 22,
         {loginRow(), loginRow(QString(), QStringLiteral("A1")), loginRow(QStringLiteral("A2"))},
         {QStringLiteral("A1"), QStringLiteral("A2")}, QStringLiteral("22"), true, false, true, false},
        {"Hong Kong account with fund business", 23, {loginRow(QString(), QString(), "1", "1")}, {},
         QStringLiteral("8"), false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hub.tradeLoginFlag = false;
        trade.tradeLoginFlag = false;
        hub.clientinfos->m_nQsbs = c.firm;
        hub.clientinfos->m_blcflag = false;
        // The case of firm 22 overwrites the branch. Without this line the third case would start
        // from "22" and miss its expected "8".
        hub.inputSave.branchId = QStringLiteral("8");
        // The second argument is the session number of the reply, which must turn up in
        // inputSave.sessionID.
        ParseRecv answer = replyOf(fieldTable(kLoginFields, c.rows), 0x77);
        ASSERT_TRUE(answer.bsucflag);
        EXPECT_TRUE(hub.getKHJYInfo(&answer));
        const ClientInfo& model = *hub.clientinfos;
        EXPECT_TRUE(hub.tradeLoginFlag);
        EXPECT_TRUE(trade.tradeLoginFlag);
        EXPECT_EQ(hub.inputSave.sessionID, 0x77u);
        EXPECT_EQ(model.m_username, QStringLiteral("张三"));
        EXPECT_EQ(model.m_zjzh, QStringLiteral("12345678"));
        EXPECT_EQ(hub.inputSave.wtfs, QStringLiteral("32"));
        EXPECT_EQ(model.m_strKivWtfs, QStringLiteral("32"));
        EXPECT_EQ(model.m_nKhqx, 3);
        EXPECT_EQ(model.m_strKhqxmc, QStringLiteral("普通"));
        EXPECT_TRUE(model.m_bgtbs);
        EXPECT_FALSE(model.m_bqhflag);
        EXPECT_EQ(hub.inputSave.branchId, c.branch);
        EXPECT_EQ(model.m_bgpflag, c.stock);
        EXPECT_EQ(model.m_bKfsjjflag, c.funds);
        EXPECT_EQ(model.m_bxyjyflag, c.credit);
        EXPECT_EQ(model.m_blcflag, c.wealth) << "set by field 411, never cleared by the answer";
        EXPECT_EQ(hub.GetReloginSessionString(), QStringLiteral("TOKEN1"));
        EXPECT_EQ(model.m_jjzjzh, QStringLiteral("J001"));
        EXPECT_TRUE(model.m_bGetMaxBuy);
        EXPECT_EQ(model.m_nZhlb, 8);
        EXPECT_EQ(model.m_realzjzh, c.further);
        EXPECT_EQ(model.m_nRealZjzhNum, c.further.size());
    }
    // The last case left branchId at "8", yet these two hold 22: the real branch is stored apart
    // from the typed one.
    EXPECT_EQ(hub.clientinfos->m_KivRealBranchID, 22);
    EXPECT_EQ(hub.inputSave.kivbranchid, 22);
}

TEST_F(SessionAnswers, AFailedOrMissingLoginAnswerChangesNothingButTheLoginFlag)
{
    hub.clientinfos->m_username = QStringLiteral("before");
    hub.tradeLoginFlag = true;
    EXPECT_FALSE(hub.getKHJYInfo(nullptr));
    // A null answer returns false before the login flag is touched, whereas the failed answer
    // below clears it.
    EXPECT_TRUE(hub.tradeLoginFlag);
    ParseRecv failed = replyOf(QStringLiteral("F|-420|交易密码错误"));
    EXPECT_FALSE(hub.getKHJYInfo(&failed));
    EXPECT_FALSE(hub.tradeLoginFlag);
    EXPECT_EQ(hub.clientinfos->m_username, QStringLiteral("before"));
    // Missing fields read as "" and 0.
    ParseRecv bare = replyOf(fieldTable({999}, {{QStringLiteral("x")}}));
    // An answer that lacks the login fields still counts as a success, so the name "before" is
    // overwritten with an empty one.
    EXPECT_TRUE(hub.getKHJYInfo(&bare));
    EXPECT_EQ(hub.clientinfos->m_username, QString());
    EXPECT_EQ(hub.clientinfos->m_nZhlb, 0);
    // The default loginRow sets this flag, so absent fields must not be taken for the "0" cells of
    // that row.
    EXPECT_FALSE(hub.clientinfos->m_bxyjyflag);
}

TEST_F(SessionAnswers, HolderAnswerReplacesTheList)
{
    const QList<qint32> fields = {123, 124, 125, 121, 173, 116, 1217};
    const QList<QStringList> rows = {
        {QStringLiteral("0011"), QStringLiteral("甲"), QStringLiteral("0"), QStringLiteral("0"),
         QStringLiteral("S1"), QStringLiteral("2"), QString()},
        {QStringLiteral("A022"), QStringLiteral("甲"), QStringLiteral("1"), QStringLiteral("Z2"),
         QStringLiteral("S2"), QStringLiteral("0"), QStringLiteral("信用")},
        {QStringLiteral("A033"), QStringLiteral("甲"), QStringLiteral("1"), QStringLiteral("Z9"),
         QStringLiteral("S3"), QStringLiteral("0"), QString()},
    };
    struct Case {
        qint16 firm;
        QStringList codes;
        qint16 realIndex;
    };
    // Firm 32 leaves out A022, the one row with text in field 1217; firm 31 keeps all three rows.
    const QList<Case> cases = {{32, {"0011", "A033"}, 0}, {31, {"0011", "A022", "A033"}, 0}};
    // The selected index is a position in this list. Z9 is not in it and gives 0; Z2 gives 1.
    hub.clientinfos->m_realzjzh = {QStringLiteral("Z1"), QStringLiteral("Z2")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firm);
        hub.clientinfos->m_nQsbs = c.firm;
        ParseRecv answer = replyOf(fieldTable(fields, rows));
        EXPECT_TRUE(hub.getGDCXInfo(&answer));
        const QList<GdmxInfoRef>& list = hub.clientinfos->gdinfos.gddms;
        QStringList codes;
        for (const GdmxInfoRef& holder : list) {
            codes.append(holder->gddm);
            EXPECT_FALSE(holder->bxyjygd);
        }
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(list.first()->zjzh, QString()) << "field 121 reading 0";
        EXPECT_EQ(list.first()->xwdm, QStringLiteral("S1"));
        EXPECT_EQ(list.first()->specTrade, 2);
        EXPECT_EQ(hub.clientinfos->m_nrealIndex, c.realIndex) << "the last holder's fund account is not listed";
        // The first holder of the new list becomes the one in the trade inputs, with its field 125
        // as the account type.
        EXPECT_EQ(hub.inputSave.gddm, QStringLiteral("0011"));
        EXPECT_EQ(hub.inputSave.accoutType, 0);
    }
    // The last holder's fund account decides the selected one.
    ParseRecv second = replyOf(fieldTable(fields, {rows[2], rows[1]}));
    // The firm is still 31 from the last case, so the A022 row is kept and its Z2 can decide.
    // Under firm 32 that row would be dropped.
    EXPECT_TRUE(hub.getGDCXInfo(&second));
    EXPECT_EQ(hub.clientinfos->m_nrealIndex, 1);

    // Without rows, failed or missing: the list stays.
    const qsizetype kept = hub.clientinfos->gdinfos.gddms.size();
    ParseRecv empty = replyOf(fieldTable(fields, {}));
    // No rows is still a successful answer, hence true, unlike the two calls below.
    EXPECT_TRUE(hub.getGDCXInfo(&empty));
    ParseRecv failed = replyOf(QStringLiteral("F|-1|x"));
    EXPECT_FALSE(hub.getGDCXInfo(&failed));
    EXPECT_FALSE(hub.getGDCXInfo(nullptr));
    EXPECT_EQ(hub.clientinfos->gdinfos.gddms.size(), kept);
}

TEST_F(SessionAnswers, ReloginAnswerKeepsTheSessionAndTellsTheUserWhenAsked)
{
    struct Case {
        const char* name;
        QString text;
        bool tip;
        bool result;
        QStringList alerts;
        bool needRelogin;
        quint64 session;
        bool successToTell = false; // told once a request is answered on the new session
    };
    const QString ok = fieldTable({1248}, {{QStringLiteral("TOKEN2")}});
    // A success opens no alert itself; it only marks the news as still to be told. The reply's
    // session 0x99 is taken over when the user is to be told, while the quiet success keeps 5.
    const QList<Case> cases = {
        {"success, user to be told", ok, true, true, {}, false, 0x99, true},
        {"success, quietly", ok, false, true, {}, false, 5},
        {"failure, user to be told", QStringLiteral("F|-411|x"), true, false, {QStringLiteral("交易断线重连后登录失败!")},
         true, 5},
        {"failure, quietly", QStringLiteral("F|-411|x"), false, false, {}, true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        trade.sessionStarted(true); // nothing of the case before
        hub.inputSave.sessionID = 5;
        hub.tradeLoginFlag = false;
        // Starts at the opposite of the expected value, so the check passes only if the handler
        // really writes the flag.
        trade.bneedreloginflag = !c.needRelogin;
        trade.btipreloginflag = c.tip;
        ParseRecv answer = replyOf(c.text, 0x99);
        EXPECT_EQ(hub.getReloginInfo(&answer), c.result);
        EXPECT_EQ(alerts, c.alerts);
        EXPECT_EQ(trade.reconnectedToTell(), c.successToTell);
        // The wish to tell the user is used up by one answer, whether it succeeded or failed.
        EXPECT_FALSE(trade.btipreloginflag);
        EXPECT_EQ(trade.bneedreloginflag, c.needRelogin);
        EXPECT_EQ(hub.inputSave.sessionID, c.session);
        EXPECT_EQ(hub.tradeLoginFlag, c.result);
        if (c.result) {
            EXPECT_TRUE(trade.tradeLoginFlag);
            EXPECT_EQ(hub.GetReloginSessionString(), QStringLiteral("TOKEN2"));
        }
    }
    EXPECT_FALSE(hub.getReloginInfo(nullptr));
}

TEST(BranchFirms, TheFirmsWhoseLoginCarriesTheBranch)
{
    const QList<qint32> yes = {7, 15, 18, 22, 24, 27, 28, 38, 42, 47, 53, 75, 76, 79};
    // Sweeps past both ends of the list, so a firm wrongly added fails as surely as one left out.
    for (qint32 firm = -2; firm <= 100; ++firm)
        EXPECT_EQ(EGetData::IsNeedYybInfo(firm), yes.contains(firm)) << firm;
}

TEST_F(SessionAnswers, TradeLogLinesAreAppended)
{
    // The test does not create logs/new, so the first write has to make the folders.
    hub.logcachefile = dir.filePath(QStringLiteral("logs/new/log.txt"));
    hub.now = [] { return QDateTime(QDate(2024, 1, 31), QTime(9, 30, 5)); };
    hub.SetLog(QStringLiteral("第一行"));
    hub.writeLog(QStringLiteral("second"));
    QFile file(hub.logcachefile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Both calls give the same line form, stamped by the replaced clock. A line ends in "\r"
    // alone, so a reader that splits at "\n" would see a single line.
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
              QStringLiteral("20240131:093005---/第一行\r20240131:093005---/second\r"));
}

TEST_F(SessionAnswers, WholeRepliesDecodeOrGiveNothing)
{
    const QByteArray http = "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n";
    // httpFlag tells the decoder where the HTTP header ends and the 20-byte head begins.
    trade.httpFlag = qint32(http.size());
    QByteArray head(20, '\0');
    // With the other bytes zero, byte 9 is the lowest byte of the session number, so 0x42 is read
    // back unchanged.
    head[9] = 0x42;
    EXPECT_EQ(hub.dealTheData(http + head + encodeGb18030(QStringLiteral("0|表\r\n"))), QStringLiteral("0|表\r\n"));
    EXPECT_EQ(hub.inputSave.sessionID, 0x42u);
    // Ten bytes are less than a whole head, so there is no result.
    EXPECT_FALSE(hub.dealTheData(http + head.left(10)));
    head[3] = 1; // enciphered, but not whole blocks
    EXPECT_FALSE(hub.dealTheData(http + head + QByteArray(5, 'x')));
}

TEST_F(SessionAnswers, HeartbeatTimerIsRestartedNotDoubled)
{
    hub.initCHBThread();
    // A QPointer turns null when its timer is destroyed, which shows that the second start
    // replaces the timer and leaves no second one beating.
    QPointer<QTimer> first = hub.wtCHBTimer.get();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->interval(), 30000);
    EXPECT_TRUE(first->isActive());
    hub.initCHBThread();
    EXPECT_TRUE(first.isNull()) << "the earlier timer is gone";
    ASSERT_TRUE(hub.wtCHBTimer);
    EXPECT_TRUE(hub.wtCHBTimer->isActive());
    hub.stopSendCHB();
    // Stopping the sending leaves the timer running; logging out is what removes it.
    EXPECT_TRUE(hub.wtCHBTimer->isActive());
    hub.logoutTrade();
    EXPECT_FALSE(hub.wtCHBTimer);
}

} // namespace
