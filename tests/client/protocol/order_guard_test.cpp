// The account's guard against placing an order twice: how it reads the day's orders for the order of unknown
// outcome (contract numbers known for other orders, the method a row lists, rows that cannot be read whole, answers
// too long to count), and that it is the account's across the machine's midnight.

#include "HubFixture.h"

#include "client/protocol/OrderGuard.h"
#include "client/trade/ParseRecv.h"
#include "client/wire/ProtoCipher.h"
#include "platform/TextCodec.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>

namespace {

ParseRecv answer(const QString& text)
{
    ParseRecv reply;
    reply.parseit(QByteArray(20, '\0') + encodeGb18030(text));
    return reply;
}

// The day's orders with the columns named (field ids), each row a line of cells joined by "|" and closed by one.
ParseRecv dayOrders(const QList<qint32>& fields, const QStringList& rows)
{
    QString text = QStringLiteral("0|ok\r\n");
    for (const qint32 field : fields)
        text += QStringLiteral("F%1|t|0|").arg(field);
    text += QStringLiteral("\r\n");
    for (const QString& row : rows)
        text += row + QStringLiteral("\r\n");
    return answer(text);
}

const QList<qint32> kColumns{146, 140, 130, 145, 144, 147};
const QList<qint32> kColumnsWithMethod{146, 140, 130, 145, 144, 166, 147};

WireOrder limitBuy(const QString& price = QStringLiteral("9.50"))
{
    WireOrder order;
    order.code = QStringLiteral("600000");
    order.market = 1;
    order.price = price;
    order.quantity = 100;
    order.flag = 0;
    order.buy = true;
    order.holder = QStringLiteral("A123456789");
    return order;
}

WireOrder marketBuy()
{
    WireOrder order = limitBuy(QStringLiteral("1.000"));
    order.method = 1;
    order.pricePlaceholder = true;
    return order;
}

const char* verdictName(OrderGuard::Verdict verdict)
{
    switch (verdict) {
    case OrderGuard::Verdict::Found:
        return "found";
    case OrderGuard::Verdict::Undecided:
        return "cannot tell";
    case OrderGuard::Verdict::NotFound:
        return "not found";
    }
    return "?";
}

} // namespace

// An order known by the contract number its answer gave (or found before for another order of unknown outcome) is
// that order: its row never stands for the order of unknown outcome. Where only such rows match, the check cannot
// tell; a row of its own still finds it, and a known row that does not match changes nothing.
TEST(OrderGuardJudgement, ARowOfAnOrderKnownByItsNumberNeverStandsForTheOrderOfUnknownOutcome)
{
    struct Case {
        const char* name;
        std::function<void(OrderGuard&)> before; // what the guard learnt before the order was told unknown
        QStringList rows;
        OrderGuard::Verdict verdict;
        QString number;
    };
    const auto given = [](const char* number) {
        return [=](OrderGuard& g) { g.numberGiven(QString::fromLatin1(number)); };
    };
    const Case cases[] = {
        {"the first lot, given 100003, listed alone", given("100003"),
         {"100003|600000|0|9.50|100|已报|"}, OrderGuard::Verdict::Undecided, {}},
        {"given with blanks around it", given(" 100003 "),
         {" 100003|600000|0|9.500|100|已成|"}, OrderGuard::Verdict::Undecided, {}},
        {"the first lot and the second listed", given("100003"),
         {"100003|600000|0|9.50|100|已报|", "100004|600000|0|9.50|100|已报|"}, OrderGuard::Verdict::Found,
         "100004"},
        {"a known number on another order", given("100003"),
         {"100003|600000|0|9.60|100|已报|"}, OrderGuard::Verdict::NotFound, {}},
        {"the first lot's late answer gave it, a second lot gone since",
         [](OrderGuard& g) {
             g.toldUnknown(limitBuy());
             g.lateAnswer(limitBuy().signature(), true, QStringLiteral("100003"));
             g.lift(limitBuy().signature());
         },
         {"100003|600000|0|9.50|100|已报|"}, OrderGuard::Verdict::Undecided, {}},
        {"found for the same order told unknown before, a second lot gone since",
         [](OrderGuard& g) {
             g.toldUnknown(limitBuy());
             const ParseRecv first = dayOrders(kColumns, {"100003|600000|0|9.50|100|已报|"});
             ASSERT_EQ(g.judge(first, 600).verdict, OrderGuard::Verdict::Found);
             g.lift(limitBuy().signature());
         },
         {"100003|600000|0|9.50|100|已报|"}, OrderGuard::Verdict::Undecided, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrderGuard guard;
        c.before(guard);
        guard.toldUnknown(limitBuy());
        const OrderGuard::Judgement judgement = guard.judge(dayOrders(kColumns, c.rows), 600);
        EXPECT_STREQ(verdictName(judgement.verdict), verdictName(c.verdict));
        EXPECT_EQ(judgement.number, c.number);
        // Whatever it says, only "not found" lets the same order go unasked.
        EXPECT_EQ(guard.standingOf(limitBuy().signature()).guarded, c.verdict != OrderGuard::Verdict::NotFound);
    }
}

// The method a row lists tells a market order from a limit order of the same code, side and quantity, whatever
// price either lists; a row that lists none may still be it.
TEST(OrderGuardJudgement, AnOrderIsMatchedOnTheMethodTheRowLists)
{
    struct Case {
        const char* name;
        WireOrder unknown;
        QList<qint32> columns;
        QStringList rows;
        OrderGuard::Verdict verdict;
    };
    const Case cases[] = {
        {"market order, a limit row at 9.50", marketBuy(), kColumnsWithMethod, {"100003|600000|0|9.50|100|0|已报|"},
         OrderGuard::Verdict::NotFound},
        {"market order, a limit row at the placeholder", marketBuy(), kColumnsWithMethod,
         {"100003|600000|0|1.000|100|0|已报|"}, OrderGuard::Verdict::NotFound},
        {"market order, its own row", marketBuy(), kColumnsWithMethod, {"100005|600000|0|9.52|100|1|已成|"},
         OrderGuard::Verdict::Found},
        {"market order, another market method", marketBuy(), kColumnsWithMethod,
         {"100005|600000|0|1.000|100|4|已报|"}, OrderGuard::Verdict::NotFound},
        {"limit order, a market row at its price", limitBuy(), kColumnsWithMethod,
         {"100005|600000|0|9.50|100|1|已成|"}, OrderGuard::Verdict::NotFound},
        {"market order, a row with the method left blank", marketBuy(), kColumnsWithMethod,
         {"100003|600000|0|9.50|100||已报|"}, OrderGuard::Verdict::Found},
        {"market order, no method column", marketBuy(), kColumns, {"100003|600000|0|9.50|100|已报|"},
         OrderGuard::Verdict::Found},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrderGuard guard;
        guard.toldUnknown(c.unknown);
        EXPECT_STREQ(verdictName(guard.judge(dayOrders(c.columns, c.rows), 600).verdict), verdictName(c.verdict));
    }
}

// A row whose cells do not stand one to a column of the header (a "|" inside a cell, a cell left out) cannot say
// the order is not there; an answer of more rows than can be counted neither, nor one without a header line. A
// whole row that is the order still finds it.
TEST(OrderGuardJudgement, WhatCannotBeReadWholeCannotTellTheOrderIsNotThere)
{
    const QString other = QStringLiteral("100001|600036|0|9.50|100|已报|");
    QStringList tooMany;
    for (qint32 i = 0; i < 32768; ++i)
        tooMany << other;
    QStringList wrapsToOne = tooMany + tooMany;
    wrapsToOne << other;
    struct Case {
        const char* name;
        QStringList rows;
        OrderGuard::Verdict verdict;
    };
    const Case cases[] = {
        {"a cell more (a bar in the name cell)", {other, "100002|600000|0|9.50|10|0|已报|"},
         OrderGuard::Verdict::Undecided},
        {"a cell fewer", {"100002|600000|9.50|100|已报|"}, OrderGuard::Verdict::Undecided},
        {"a row without its last bar", {"100002|600000|0|9.50|100|已报"}, OrderGuard::Verdict::Undecided},
        {"a whole row of it beside a broken one", {"100002|600000|9.50|100|已报|", "100003|600000|0|9.50|100|已报|"},
         OrderGuard::Verdict::Found},
        {"32,768 rows of other orders", tooMany, OrderGuard::Verdict::Undecided},
        {"65,537 rows of other orders", wrapsToOne, OrderGuard::Verdict::Undecided},
        {"whole rows of other orders", {other, other}, OrderGuard::Verdict::NotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrderGuard guard;
        guard.toldUnknown(limitBuy());
        // A page far larger than the answer: only what the answer itself says decides.
        const OrderGuard::Judgement judgement = guard.judge(dayOrders(kColumns, c.rows), 1 << 20);
        EXPECT_STREQ(verdictName(judgement.verdict), verdictName(c.verdict));
    }
    // A success without the header line a day's orders has read no table: no row of it can be missing.
    for (const char* text : {"0\r\n", "0|ok\r\n", "0|ok\r\n\r\n"}) {
        SCOPED_TRACE(text);
        const ParseRecv orders = answer(QString::fromUtf8(text));
        ASSERT_TRUE(orders.bsucflag);
        OrderGuard guard;
        guard.toldUnknown(limitBuy());
        EXPECT_STREQ(verdictName(guard.judge(orders, 600).verdict), verdictName(OrderGuard::Verdict::Undecided));
        EXPECT_TRUE(guard.standingOf(limitBuy().signature()).guarded);
    }
}

// The day's orders are read by the columns their header names: only a header line read whole, naming the number,
// code, side, price and quantity columns, lets the rows show the order or that it is not there. Where the order's
// row is the only row and stands where the header should be (no header, the header on the status line, lines run
// together by other line ends than CR LF) or the header names other columns, the check cannot tell and the guard
// stays; the same answer with its header in place finds the order, and one that lists only another order shows it
// is not there.
TEST(OrderGuardJudgement, OnlyAHeaderNamingTheColumnsReadLetsTheRowsTell)
{
    const QString header = QStringLiteral("F146|t|0|F140|t|0|F130|t|0|F145|t|0|F144|t|0|F147|t|0|");
    const QString own = QStringLiteral("100002|600000|0|9.50|100|已报|");
    const QString other = QStringLiteral("100001|600036|0|9.50|100|已报|");
    struct Case {
        const char* name;
        QString text;
        OrderGuard::Verdict verdict;
    };
    const Case cases[] = {
        {"no header", "0|ok\r\n" + own + "\r\n", OrderGuard::Verdict::Undecided},
        {"no header, status \"0\"", "0\r\n" + own + "\r\n", OrderGuard::Verdict::Undecided},
        {"the header on the status line", "0|ok|" + header + "\r\n" + own + "\r\n", OrderGuard::Verdict::Undecided},
        {"the header's line ended by LF alone", "0|ok\r\n" + header + "\n" + own + "\r\n",
         OrderGuard::Verdict::Undecided},
        {"the header's line ended by CR alone", "0|ok\r\n" + header + "\r" + own + "\r\n",
         OrderGuard::Verdict::Undecided},
        {"every line ended by LF alone", "0|ok\n" + header + "\n" + own + "\n", OrderGuard::Verdict::Undecided},
        {"every line ended by CR alone", "0|ok\r" + header + "\r" + own + "\r", OrderGuard::Verdict::Undecided},
        {"a header naming other columns", "0|ok\r\nF1|a|0|F2|b|0|F3|c|0|F4|d|0|F5|e|0|F6|f|0|\r\n" + own + "\r\n",
         OrderGuard::Verdict::Undecided},
        {"a header without the side's column",
         "0|ok\r\nF146|t|0|F140|t|0|F145|t|0|F144|t|0|F147|t|0|\r\n100002|600000|9.50|100|已报|\r\n",
         OrderGuard::Verdict::Undecided},
        {"a header with a column not closed",
         "0|ok\r\n" + header + "F149|t\r\n" + own + "\r\n", OrderGuard::Verdict::Undecided},
        {"a row cut off by a zero", "0|ok\r\n" + header + "\r\n" + other + "\r\n" + QChar(QChar::Null) + own + "\r\n",
         OrderGuard::Verdict::Undecided},
        {"the header in its place", "0|ok\r\n" + header + "\r\n" + own + "\r\n", OrderGuard::Verdict::Found},
        {"the header in its place, status \"0\"", "0\r\n" + header + "\r\n" + own + "\r\n",
         OrderGuard::Verdict::Found},
        {"the header in its place, its row's line ended by LF alone", "0|ok\r\n" + header + "\r\n" + own + "\n",
         OrderGuard::Verdict::Found},
        {"the header in its place, another order only", "0|ok\r\n" + header + "\r\n" + other + "\r\n",
         OrderGuard::Verdict::NotFound},
        {"the header in its place, no row", "0|ok\r\n" + header + "\r\n", OrderGuard::Verdict::NotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParseRecv orders = answer(c.text);
        ASSERT_TRUE(orders.bsucflag);
        OrderGuard guard;
        guard.toldUnknown(limitBuy());
        EXPECT_STREQ(verdictName(guard.judge(orders, 600).verdict), verdictName(c.verdict));
        EXPECT_EQ(guard.standingOf(limitBuy().signature()).guarded, c.verdict != OrderGuard::Verdict::NotFound);
    }
}

// While the client holds contract numbers of other orders, a row whose number cannot be read (empty, "--", or an
// answer without the number column) may be one of them: it never stands for the order of unknown outcome, and
// where only such rows match the check cannot tell. Holding none, such a row still finds it.
TEST(OrderGuardJudgement, ARowWithoutAReadableNumberNeverStandsForTheOrderWhileNumbersAreHeld)
{
    const QList<qint32> withoutNumber{140, 130, 145, 144, 147};
    struct Case {
        const char* name;
        bool numbersHeld;
        QList<qint32> columns;
        QStringList rows;
        OrderGuard::Verdict verdict;
        QString number;
    };
    const Case cases[] = {
        {"an empty number cell", true, kColumns, {"|600000|0|9.50|100|已报|"}, OrderGuard::Verdict::Undecided, {}},
        {"a number cell of \"--\"", true, kColumns, {"--|600000|0|9.50|100|已报|"}, OrderGuard::Verdict::Undecided,
         {}},
        {"a number cell of blanks", true, kColumns, {"  |600000|0|9.50|100|已报|"}, OrderGuard::Verdict::Undecided,
         {}},
        {"no number column", true, withoutNumber, {"600000|0|9.50|100|已报|"}, OrderGuard::Verdict::Undecided, {}},
        {"an unreadable row beside the order's own", true, kColumns,
         {"|600000|0|9.50|100|已报|", "100007|600000|0|9.50|100|已报|"}, OrderGuard::Verdict::Found, "100007"},
        {"an unreadable row of another order", true, kColumns, {"|600036|0|9.50|100|已报|"},
         OrderGuard::Verdict::NotFound, {}},
        {"no numbers held, an empty number cell", false, kColumns, {"|600000|0|9.50|100|已报|"},
         OrderGuard::Verdict::Found, {}},
        // A number padded with blanks is read, and told, as the number it names.
        {"a number with blanks around it", true, kColumns, {" 100007 |600000|0|9.50|100| 已报 |"},
         OrderGuard::Verdict::Found, "100007"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrderGuard guard;
        if (c.numbersHeld)
            guard.numberGiven(QStringLiteral("100003"));
        guard.toldUnknown(limitBuy());
        const OrderGuard::Judgement judgement = guard.judge(dayOrders(c.columns, c.rows), 600);
        EXPECT_STREQ(verdictName(judgement.verdict), verdictName(c.verdict));
        EXPECT_EQ(judgement.number, c.number);
        EXPECT_EQ(guard.standingOf(limitBuy().signature()).guarded, c.verdict != OrderGuard::Verdict::NotFound);
    }
}

// An answer whose text ends before the bytes the server sent (a zero, or a broken character, before a row) is read
// only up to there, plain, compressed or enciphered alike: the rows after it, the order's among them, are not read, so it cannot show the order is not
// there. The same answer read whole finds the order.
TEST(OrderGuardJudgement, AnAnswerCutShortOfItsBytesCannotTellTheOrderIsNotThere)
{
    // Enciphered and deciphered under whatever key is in force.
    const QByteArray head = encodeGb18030(QStringLiteral("0|ok\r\nF146|t|0|F140|t|0|F130|t|0|F145|t|0|F144|t|0|"
                                                         "F147|t|0|\r\n100001|600036|0|9.50|100|已报|\r\n"));
    const QByteArray itsRow = encodeGb18030(QStringLiteral("100002|600000|0|9.50|100|已报|\r\n"));
    // The same with the code in the first column.
    const QByteArray codeFirst = encodeGb18030(QStringLiteral("0|ok\r\nF140|t|0|F146|t|0|F130|t|0|F145|t|0|"
                                                              "F144|t|0|F147|t|0|\r\n600036|100001|0|9.50|100|已报|\r\n"));
    const auto enciphered = [](QByteArray bytes) {
        bytes.append(QByteArray((24 - bytes.size() % 24) % 24, '\0'));
        processProtoCipher().encrypt(bytes);
        return bytes;
    };
    struct Case {
        const char* name;
        char encrypted;
        QByteArray text;
        OrderGuard::Verdict verdict;
    };
    const Case cases[] = {
        {"enciphered, read whole", 1, head + itsRow, OrderGuard::Verdict::Found},
        {"enciphered, a zero before the order's row", 1, head + QByteArray(1, '\0') + itsRow,
         OrderGuard::Verdict::Undecided},
        {"plain, a broken byte before the order's row", 0, head + QByteArray("\xFF") + itsRow,
         OrderGuard::Verdict::Undecided},
        // A zero sent plain cuts the text as it does enciphered: read past it, the order's row read as another.
        {"plain, a zero inside the order's code cell", 0,
         head + encodeGb18030(QStringLiteral("100002|600")) + QByteArray(1, '\0') +
             encodeGb18030(QStringLiteral("000|0|9.50|100|已报|\r\n")),
         OrderGuard::Verdict::Undecided},
        {"enciphered, a zero inside the order's code cell", 1,
         head + encodeGb18030(QStringLiteral("100002|600")) + QByteArray(1, '\0') +
             encodeGb18030(QStringLiteral("000|0|9.50|100|已报|\r\n")),
         OrderGuard::Verdict::Undecided},
        {"plain, a zero before a row that starts with the code", 0,
         codeFirst + QByteArray(1, '\0') + encodeGb18030(QStringLiteral("600000|100002|0|9.50|100|已报|\r\n")),
         OrderGuard::Verdict::Undecided},
        {"plain, a zero between the header's CR and LF", 0,
         encodeGb18030(QStringLiteral("0|ok\r\nF146|t|0|F140|t|0|F130|t|0|F145|t|0|F144|t|0|F147|t|0|\r")) +
             QByteArray(1, '\0') + encodeGb18030(QStringLiteral("\n")) + itsRow,
         OrderGuard::Verdict::Undecided},
        {"plain, read whole", 0, head + itsRow, OrderGuard::Verdict::Found},
        {"plain, only zeros after the text", 0, head + itsRow + QByteArray(5, '\0'), OrderGuard::Verdict::Found},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParseRecv orders;
        orders.bencrypted = c.encrypted;
        orders.rawlen = qint32(c.text.size());
        ASSERT_EQ(orders.parseit(QByteArray(20, '\0') + (c.encrypted ? enciphered(c.text) : c.text)), 0);
        OrderGuard guard;
        guard.toldUnknown(limitBuy());
        EXPECT_STREQ(verdictName(guard.judge(orders, 600).verdict), verdictName(c.verdict));
        EXPECT_TRUE(guard.standingOf(limitBuy().signature()).guarded);
    }

    // Enciphered, the text is read up to the length the server announced, and what follows it in the last block
    // is the cipher's padding, whatever its bytes. A length short of the text by more than that leaves rows unread.
    const QByteArray whole = head + itsRow;
    const QByteArray junkPadded = whole + QByteArray((24 - whole.size() % 24) % 24, 'x');
    const struct {
        const char* name;
        QByteArray sent;
        qint32 announced;
        OrderGuard::Verdict verdict;
    } lengths[] = {
        {"padding of other bytes than zeros", junkPadded, qint32(whole.size()), OrderGuard::Verdict::Found},
        {"announced a row short of its text", whole, qint32(head.size()), OrderGuard::Verdict::Undecided},
    };
    for (const auto& c : lengths) {
        SCOPED_TRACE(c.name);
        ParseRecv orders;
        orders.bencrypted = 1;
        orders.rawlen = c.announced;
        ASSERT_EQ(orders.parseit(QByteArray(20, '\0') + enciphered(c.sent)), 0);
        OrderGuard guard;
        guard.toldUnknown(limitBuy());
        EXPECT_STREQ(verdictName(guard.judge(orders, 600).verdict), verdictName(c.verdict));
        EXPECT_TRUE(guard.standingOf(limitBuy().signature()).guarded);
    }
}

// The day's orders cut on their way, compressed at any byte or enciphered at a block's end (right after another
// order's row among them): the view judges only an answer it could read, and no such answer shows the order is
// not there. The guard stays.
TEST(OrderGuardJudgement, ADayOfOrdersCutOnItsWayKeepsTheGuard)
{
    const QString header = QStringLiteral("0|ok\r\nF146|t|0|F140|t|0|F130|t|0|F145|t|0|F144|t|0|F147|t|0|\r\n");
    QString other = QStringLiteral("100001|600036|0|9.50|100|已报|\r\n");
    // Blanks in the status cell bring the other order's row to a block's end, where an enciphered body may stop.
    while ((encodeGb18030(header).size() + encodeGb18030(other).size()) % 24 != 0)
        other.insert(other.size() - 3, QLatin1Char(' '));
    const QByteArray plain = encodeGb18030(header + other + QStringLiteral("100002|600000|0|9.50|100|已报|\r\n"));
    const auto compressed = [](const QByteArray& bytes) {
        QByteArray out(qsizetype(compressBound(uLong(bytes.size()))), '\0');
        uLongf size = uLongf(out.size());
        compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.constData()),
                 uLong(bytes.size()));
        out.truncate(qsizetype(size));
        return out;
    };
    const auto enciphered = [](QByteArray bytes) {
        bytes.append(QByteArray((24 - bytes.size() % 24) % 24, '\0'));
        processProtoCipher().encrypt(bytes);
        return bytes;
    };
    struct Form {
        const char* name;
        char encrypted, compressed;
        QByteArray payload;
        qsizetype step;
    };
    const Form forms[] = {
        {"compressed", 0, 1, compressed(plain), 1},
        {"enciphered", 1, 0, enciphered(plain), 24},
        {"enciphered and compressed", 1, 1, enciphered(compressed(plain)), 24},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        for (qsizetype cut = 0; cut <= form.payload.size(); cut += form.step) {
            ParseRecv orders;
            orders.bencrypted = form.encrypted;
            orders.bcompressed = form.compressed;
            orders.rawlen = qint32(plain.size());
            orders.parseit(QByteArray(20, '\0') + form.payload.left(cut));
            OrderGuard guard;
            guard.toldUnknown(limitBuy());
            if (cut == form.payload.size()) {
                EXPECT_STREQ(verdictName(guard.judge(orders, 600).verdict), "found");
            } else if (orders.bsucflag) {
                EXPECT_STREQ(verdictName(guard.judge(orders, 600).verdict), "cannot tell") << "cut at " << cut;
            }
            EXPECT_TRUE(guard.standingOf(limitBuy().signature()).guarded) << "cut at " << cut;
        }
    }
}

// The hub's guard is the account's whatever the machine's clock does: an order told unknown just before the
// machine's midnight is still guarded after it, and a check asked before it judges the order after it.
TEST_F(HubFixture, TheAccountsGuardOutlastsTheMachinesMidnight)
{
    QDateTime clock(QDate(2026, 12, 16), QTime(23, 59, 27));
    hub.now = [&clock] { return clock; };
    hub.clientinfos = std::make_shared<ClientInfo>();
    hub.clientinfos->m_nQsbs = 77;
    OrderGuard& before = hub.orderGuard();
    before.toldUnknown(limitBuy());
    const quint64 ticket = before.askTicket();
    clock = QDateTime(QDate(2026, 12, 17), QTime(0, 0, 17));
    OrderGuard& after = hub.orderGuard();
    EXPECT_EQ(&after, &before);
    EXPECT_TRUE(after.judges(ticket));
    EXPECT_TRUE(after.standingOf(limitBuy().signature()).guarded);
}

// Each trade account has a guard of its own, the firm and the fund account taken apart: an order of unknown outcome
// of one account is never judged by another account's day's orders, nor lifted by its orders.
TEST_F(HubFixture, EachFirmAndFundAccountHasAGuardOfItsOwn)
{
    struct Account {
        qint16 firm;
        const char* account;
    };
    const struct {
        const char* name;
        Account first, second;
        bool shared;
    } cases[] = {
        {"the same account logged in again", {1, "23456"}, {1, "23456"}, true},
        {"the firm's digits run on into the account's", {1, "23456"}, {12, "3456"}, false},
        {"another account of the firm", {1, "23456"}, {1, "23457"}, false},
        {"the same account number at another firm", {1, "23456"}, {2, "23456"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hub.clientinfos = std::make_shared<ClientInfo>();
        hub.clientinfos->m_nQsbs = c.first.firm;
        hub.clientinfos->m_zjzh = QString::fromLatin1(c.first.account) + QString::fromUtf8(c.name);
        OrderGuard& first = hub.orderGuard();
        first.toldUnknown(limitBuy());
        hub.clientinfos->m_nQsbs = c.second.firm;
        hub.clientinfos->m_zjzh = QString::fromLatin1(c.second.account) + QString::fromUtf8(c.name);
        OrderGuard& second = hub.orderGuard();
        EXPECT_EQ(&second == &first, c.shared);
        EXPECT_EQ(second.standingOf(limitBuy().signature()).guarded, c.shared);
    }
}
