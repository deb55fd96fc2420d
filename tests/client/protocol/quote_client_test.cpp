/*
 * Runs the quote client against a local scripted quote server and checks what goes out, what is
 * delivered and what follows a failure. A request goes into the client's queue, is framed and
 * sent, and its reply or a failure record reaches the receiver registered under the window number.
 * Reply plans make the server split, compress, delay, spoil or withhold answers. Client and server
 * work through the same event loop, so nothing moves until a test waits. A second fixture calls
 * the time-out handling directly with a fixed clock, and one test covers the blocking send.
 */
#include "CommFakes.h"

#include "client/protocol/EComm.h"
#include "peers/QuoteServer.h"
#include "support/Patience.h"

#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

// Puts the function number in front of the fields, low byte first: 4622 is 0x120E and becomes 0E
// 12. The length passed to AsyncSendData therefore has to count these two bytes as well as the
// fields.
QByteArray body(quint16 funcId, const QByteArray& fields)
{
    QByteArray b(2, '\0');
    b[0] = static_cast<char>(funcId & 0xFF);
    b[1] = static_cast<char>(funcId >> 8);
    return b + fields;
}

// Writes each hex digit seven times and starts again after 112 bytes. The content depends on the
// size alone, so a test can build the expected body afresh, and the runs compress well.
QByteArray patterned(int size)
{
    QByteArray b;
    b.reserve(size);
    for (int i = 0; i < size; ++i) {
        b.append(static_cast<char>("0123456789ABCDEF"[(i / 7) % 16]));
    }
    return b;
}

// Runs the event loop until the condition holds or the patience is used up. The condition is
// evaluated again and again, so it should have no side effects.
bool waitFor(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, support::kPatienceMs);
}

// Holds a client with three windows and one local site. Its alerts go to a handler of its own, not
// to the application's alert service. The hub and the view are declared before the client and so
// outlive it.
class QuoteClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        hub.addSite(QStringLiteral("127.0.0.1"), server.serverPort());
        comm.setMygetDataDelegate(&hub);
        comm.setMenuDelegate(&view);
        EComm::Timing timing;
        timing.watchdogTick = 10ms;
        // Short, so that a test with a silent server ends quickly. Tests that must show a failure
        // did not come from the watchdog raise this limit to a minute.
        timing.replyLimit = 300ms;
        timing.connectTimeout = 5s;
        timing.connTipsDelay = 1ms;
        comm.setTiming(timing);
        comm.setAlertHandler([this](const QString& text) {
            alerts << text;
            return alertAnswer;
        });
        // The tests name windows by the literal numbers 1 to 3, so the registration has to hand
        // out exactly these.
        ASSERT_EQ(comm.areceiver()->SetWinobjs(&w1), 1);
        ASSERT_EQ(comm.areceiver()->SetWinobjs(&w2), 2);
        ASSERT_EQ(comm.areceiver()->SetWinobjs(&w3), 3);
    }

    peers::QuoteServer server;
    FakeDataHub hub;
    FakeMainView view;
    EComm comm;
    RecordingReceiver w1;
    RecordingReceiver w2;
    RecordingReceiver w3;
    QStringList alerts;
    qint32 alertAnswer = 1;
};

TEST_F(QuoteClient, RequestHeaderOnTheWireAndTheReplyDelivered)
{
    const QByteArray request = body(4622, "abcd");
    ASSERT_EQ(request.left(2), QByteArray::fromHex("0e12"));
    ASSERT_TRUE(comm.AsyncSendData(request, 6, 3, 101));
    ASSERT_TRUE(waitFor([&] { return w3.deliveries.size() == 1; }));

    ASSERT_EQ(server.requests().size(), 1);
    // Window 3 goes out as 03 00, request index 101 as 65 00 and the body length 6 twice as 06 00,
    // low byte first. The header takes 10 bytes and the body follows unchanged.
    EXPECT_EQ(server.requests()[0].raw, QByteArray::fromHex("00030065000106000600") + request);

    const Delivery& d = w3.deliveries[0];
    EXPECT_EQ(d.funcId, 4622);
    EXPECT_EQ(d.reqIndex, 101);
    EXPECT_EQ(d.result.resultStat, 1);
    // A reply header takes 16 bytes and stays at the front of the delivered data, so the body
    // starts at offset 16. The server echoes the request's body of 6 bytes unless a plan says
    // otherwise.
    EXPECT_EQ(d.result.receiveLen, 16 + 6);
    EXPECT_EQ(d.result.resultData.mid(16), request);
    // The reply repeats the window and the request index of the request, which is how the client
    // can match the two.
    EXPECT_EQ(d.result.resultData.mid(5, 4), QByteArray::fromHex("03006500"));
    EXPECT_EQ(comm.getAnsData(), d.result.resultData);
    EXPECT_TRUE(comm.connFlag());
    EXPECT_EQ(view.count("showConnTips"), 1);
    EXPECT_TRUE(w1.deliveries.isEmpty());
}

TEST_F(QuoteClient, ASplitCompressedReplyIsDeliveredOnceWhenComplete)
{
    const QByteArray reply = patterned(0x400);
    peers::ReplyPlan plan;
    plan.compress = true;
    plan.body = reply;
    // The pieces of 5 and 11 bytes make up the 16-byte header. The client must therefore cope with
    // a header that is not complete and then with a body that is not complete.
    plan.chunkSizes = {5, 11, 20}; // header in two pieces, then the body in two
    server.planReplies({plan});
    ASSERT_TRUE(comm.AsyncSendData(body(4210, "x"), 3, 1, 7));
    ASSERT_TRUE(waitFor([&] { return w1.deliveries.size() == 1; }));
    // Leaves time for a second delivery of the same reply to show up before the count is checked
    // again.
    QTest::qWait(100);
    ASSERT_EQ(w1.deliveries.size(), 1);
    const HqResultData& r = w1.deliveries[0].result;
    EXPECT_EQ(r.resultStat, 1);
    // The length is that of the inflated reply, 16 + 1024 = 1040, not the number of bytes that
    // came over the wire.
    EXPECT_EQ(r.receiveLen, 16 + 0x400);
    EXPECT_EQ(r.resultData.mid(16), reply);
    // The compression bit stays set in the delivered header although the body behind it is already
    // inflated. A reader of resultData must not inflate it again.
    EXPECT_EQ(static_cast<quint8>(r.resultData.at(4)) & 0x10, 0x10);
    EXPECT_EQ(comm.ansInfo() & EComm::theCompressed, EComm::theCompressed);
}

// Read as a signed 16-bit number, 40000 would be -25536 and 65535 would be -1. Lengths have to be
// taken as unsigned, both for a plain body and for the inflated size of a compressed one.
TEST_F(QuoteClient, LengthsAboveThe16BitSignedRangeAreServed)
{
    peers::ReplyPlan plain;
    plain.body = patterned(40000);
    peers::ReplyPlan packed;
    packed.compress = true;
    packed.body = patterned(65535);
    server.planReplies({plain, packed});
    comm.AsyncSendData(body(1, ""), 2, 1, 1);
    comm.AsyncSendData(body(2, ""), 2, 2, 2);
    ASSERT_TRUE(waitFor([&] { return w1.deliveries.size() == 1 && w2.deliveries.size() == 1; }));
    EXPECT_EQ(w1.deliveries[0].result.receiveLen, 16 + 40000);
    EXPECT_EQ(w1.deliveries[0].result.resultData.mid(16), patterned(40000));
    EXPECT_EQ(w2.deliveries[0].result.receiveLen, 16 + 65535);
    EXPECT_EQ(w2.deliveries[0].result.resultData.mid(16), patterned(65535));
}

TEST_F(QuoteClient, AReplyThatCannotBeUsedFailsAtOnceAndIsFollowedUpAsAFailedAnswer)
{
    // The watchdog would take a minute: whatever fails here fails because the reply came.
    EComm::Timing timing = comm.timing();
    timing.replyLimit = 60s;
    comm.setTiming(timing);
    // For function 4617 a body of 8 bytes or fewer counts as unreadable; the 16 belongs to the
    // reply header. Other functions are readable at whatever size.
    hub.readable = [](qint16 funcId, const QByteArray& reply) { return funcId != 4617 || reply.size() > 16 + 8; };
    const QByteArray stream = qCompress(patterned(100)).mid(4); // without Qt's length prefix
    struct Case {
        const char* name;
        peers::ReplyPlan plan;
        quint16 funcId;
    };
    Case cases[3];
    cases[0] = {"a body marked compressed that is no zlib stream", peers::faultPlan(peers::QuoteFault::Uninflatable),
                4200};
    cases[1] = {"a zlib stream cut short", {}, 4200};
    cases[1].plan.compress = true;
    // A zlib stream ends with a four-byte checksum. Taking three bytes away leaves the packed data
    // whole but the stream without its end, which must count as a failure and not as a short
    // success.
    cases[1].plan.wireBody = stream.left(stream.size() - 3);
    cases[2] = {"a body the data hub cannot read", peers::faultPlan(peers::QuoteFault::Unreadable), 4617};
    int connections = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w1.deliveries.clear();
        view.calls.clear();
        // Each case has to be a first failure, as the count is expected to be exactly 1
        // afterwards.
        comm.setNtimeoutnum(0);
        server.planReplies({c.plan});
        ASSERT_TRUE(comm.AsyncSendData(body(c.funcId, ""), 2, 1, 1));
        comm.AsyncSendData(body(c.funcId, "queued"), 8, 2, 2); // behind it: dropped with the queue
        ++connections;
        ASSERT_TRUE(waitFor([&] { return w1.deliveries.size() == 1; }));
        // An unusable reply is reported under its own function, unlike a time-out or a lost link,
        // where the request index stands in this place.
        EXPECT_EQ(w1.deliveries[0].funcId, c.funcId);
        EXPECT_EQ(w1.deliveries[0].result.resultStat, EComm::kReplyUnusable);
        EXPECT_LT(EComm::kReplyUnusable, 0);
        EXPECT_EQ(w1.deliveries[0].result.receiveLen, 0);
        EXPECT_TRUE(w1.deliveries[0].result.resultData.isEmpty());
        // Counted as a failed answer: the screen reloads at the next refresh, on a fresh link.
        EXPECT_EQ(comm.ntimeoutnum(), 1);
        EXPECT_EQ(view.count("reloadAtNextRefresh"), 1);
        EXPECT_EQ(view.count("afterReconnRefresh"), 0);
        EXPECT_GE(view.count("showConnTips"), 1);
        EXPECT_FALSE(comm.connFlag());
        EXPECT_EQ(comm.queuedRequests(), 0);
        // One new connection for each case shows that the link is given up after an unusable
        // reply, even though the server did not close it.
        EXPECT_EQ(server.connectionsAccepted(), connections);
    }
    // The request that was queued for window 2 in each case would have been sent and answered by
    // now if it had survived.
    QTest::qWait(100);
    EXPECT_TRUE(w2.deliveries.isEmpty());

    // A stream that holds less than its header announced is delivered with what it holds, and a reply resets the
    // count.
    peers::ReplyPlan looseLength;
    looseLength.compress = true;
    looseLength.body = patterned(100);
    looseLength.rawLength = 120;
    server.planReplies({looseLength});
    ASSERT_TRUE(comm.AsyncSendData(body(4200, "ok"), 4, 3, 3));
    ASSERT_TRUE(waitFor([&] { return w3.deliveries.size() == 1; }));
    EXPECT_EQ(w3.deliveries[0].result.resultStat, 1);
    EXPECT_EQ(w3.deliveries[0].result.resultData.mid(16), patterned(100));
    EXPECT_EQ(comm.ntimeoutnum(), 0);
    EXPECT_EQ(server.connectionsAccepted(), connections + 1);
}

TEST_F(QuoteClient, RepeatedUnusableRepliesMoveToTheNextSiteWithoutAskingAtOnce)
{
    // Noon lies outside the morning initialisation window, in which a repeated failure shows a
    // notice and does not change the site.
    comm.setLocalClock([] { return QTime(12, 0, 0); });
    // The same server is entered twice: a site change needs a second site, and this way the move
    // can be counted while the requests still find a server.
    hub.addSite(QStringLiteral("127.0.0.1"), server.serverPort());
    server.setFunctionPlan(4200, peers::faultPlan(peers::QuoteFault::Uninflatable));
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(comm.AsyncSendData(body(4200, ""), 2, 1, i));
        ASSERT_TRUE(waitFor([&] { return w1.deliveries.size() == i; }));
        EXPECT_EQ(comm.ntimeoutnum(), i);
    }
    // The second and third failures in a row each move on; nothing is asked until the screen asks.
    EXPECT_EQ(hub.siteChanges, 2);
    EXPECT_EQ(view.count("reloadAtNextRefresh"), 3);
    EXPECT_EQ(view.count("afterReconnRefresh"), 0);
    // A request repeated by the client itself would reach the server in this time and raise the
    // count above three.
    QTest::qWait(200);
    EXPECT_EQ(server.requests().size(), 3);
}

TEST_F(QuoteClient, OnlyTheReplyToTheRequestInFlightIsTaken)
{
    // Whatever else comes drops the link; the request in flight then fails at once as on a lost link, and the
    // second such failure moves to the next site. The watchdog would take a minute.
    EComm::Timing timing = comm.timing();
    timing.replyLimit = 60s;
    comm.setTiming(timing);
    comm.setLocalClock([] { return QTime(12, 0, 0); });
    hub.addSite(QStringLiteral("127.0.0.1"), server.serverPort());
    struct Case {
        const char* name;
        peers::ReplyPlan plan;
    };
    Case cases[6];
    cases[0].name = "a flood of frames for other requests before the reply";
    // The frames come ahead of the real reply. The first of them already ends the link, so the
    // reply behind them is not delivered.
    cases[0].plan.junkFrames = 200;
    cases[1].name = "a reply for another window";
    // Window 2 exists and has a receiver. The reply is still refused, since the request in flight
    // belongs to window 1.
    cases[1].plan.asWindow = 2;
    cases[2].name = "a reply for another request index";
    // The request goes out with index 7, so 8 is a near miss in one field while window and
    // function are right.
    cases[2].plan.asRequest = 8;
    cases[3].name = "a reply of another function";
    cases[3].plan.asFunction = 4210;
    cases[4].name = "one junk frame";
    cases[4].plan = peers::faultPlan(peers::QuoteFault::JunkFrame);
    cases[5].name = "the server's other request";
    cases[5].plan = peers::faultPlan(peers::QuoteFault::OtherRequest);
    int connections = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w1.deliveries.clear();
        view.calls.clear();
        // Site changes add up over the cases, so each case is measured against the count before
        // it.
        const int before = hub.siteChanges;
        server.planReplies({c.plan});
        ASSERT_TRUE(comm.AsyncSendData(body(4200, "x"), 3, 1, 7));
        ++connections;
        ASSERT_TRUE(waitFor([&] { return w1.deliveries.size() == 1; }));
        EXPECT_EQ(w1.deliveries[0].funcId, 7) << "the failure record, not a reply";
        EXPECT_EQ(w1.deliveries[0].reqIndex, 0);
        EXPECT_EQ(w1.deliveries[0].result.resultStat, EComm::kLinkDropped);
        EXPECT_TRUE(w2.deliveries.isEmpty());
        EXPECT_TRUE(w3.deliveries.isEmpty());
        EXPECT_EQ(server.connectionsAccepted(), connections);
        // Every case is a second failure in a row, save the first.
        EXPECT_EQ(hub.siteChanges, before + (connections > 1 ? 1 : 0));
        EXPECT_EQ(view.count("afterReconnRefresh"), 0);
        EXPECT_EQ(view.count("reloadAtNextRefresh"), 1);
        // Sets the count to one failure, so that the next case is the second in a row and moves
        // the site once, however many cases have gone before.
        comm.setNtimeoutnum(1);
    }

    // Junk behind a good reply: the reply is taken, the link is not used again.
    comm.setNtimeoutnum(0);
    peers::ReplyPlan behind;
    behind.junkFrames = 3;
    behind.junkBehind = true;
    server.planReplies({behind});
    ASSERT_TRUE(comm.AsyncSendData(body(4200, "y"), 3, 1, 9));
    ASSERT_TRUE(waitFor([&] { return w1.deliveries.size() == 2; }));
    EXPECT_EQ(w1.deliveries[1].funcId, 4200);
    EXPECT_EQ(w1.deliveries[1].result.resultStat, 1);
    EXPECT_EQ(w1.deliveries[1].result.resultData.mid(16), body(4200, "y"));
    // The drop may come after the delivery, so it is waited for. Sending earlier could put the
    // next request on a link that is about to go.
    ASSERT_TRUE(waitFor([&] { return !comm.connFlag(); }));
    ASSERT_TRUE(comm.AsyncSendData(body(4200, "z"), 3, 1, 10));
    ASSERT_TRUE(waitFor([&] { return w1.deliveries.size() == 3; }));
    EXPECT_EQ(w1.deliveries[2].result.resultStat, 1);
    // The good reply used one new connection and the request after the junk another, hence two
    // more than the cases took.
    EXPECT_EQ(server.connectionsAccepted(), connections + 2);
    EXPECT_TRUE(w2.deliveries.isEmpty());
}

TEST_F(QuoteClient, BytesWhileNothingIsAskedDropTheLink)
{
    // The reply alone, then frames in a later write, while nothing is asked.
    peers::ReplyPlan unasked;
    unasked.junkFrames = 5;
    unasked.junkBehind = true;
    // The first write is the 16-byte header and the echoed 2-byte body, which is exactly the
    // reply. The junk follows 50 ms later, when the client has no request outstanding.
    unasked.chunkSizes = {16 + 2};
    unasked.chunkGapMs = 50;
    server.planReplies({unasked});
    ASSERT_TRUE(comm.AsyncSendData(body(4200, ""), 2, 1, 1));
    ASSERT_TRUE(waitFor([&] { return w1.deliveries.size() == 1; }));
    EXPECT_EQ(w1.deliveries[0].result.resultStat, 1);
    // Has to be checked right after the delivery, within the gap before the junk arrives. A gap
    // that is too small would make this check depend on timing.
    EXPECT_TRUE(comm.connFlag());
    ASSERT_TRUE(waitFor([&] { return !comm.connFlag(); }));
    EXPECT_TRUE(w2.deliveries.isEmpty());
    ASSERT_TRUE(comm.AsyncSendData(body(4200, ""), 2, 1, 2));
    ASSERT_TRUE(waitFor([&] { return w1.deliveries.size() == 2; }));
    EXPECT_EQ(w1.deliveries[1].result.resultStat, 1);
    EXPECT_EQ(server.connectionsAccepted(), 2);
}

// The first reply is held back for 100 ms. A client that sent both requests at once would have the
// second arrive at the server during that time.
TEST_F(QuoteClient, OneRequestOnTheWireAtATime)
{
    peers::ReplyPlan slow;
    slow.delayMs = 100;
    server.planReplies({slow});
    // Starts at -1, so that a second request that did not arrive can be told from one that arrived
    // before the first reply, which would leave 0.
    qsizetype firstRepliesWhenSecondArrived = -1;
    QObject::connect(&server, &peers::QuoteServer::requestReceived, [&](const peers::QuoteRequest& r) {
        if (r.objIndex == 2) {
            firstRepliesWhenSecondArrived = w1.deliveries.size();
        }
    });
    EXPECT_TRUE(comm.AsyncSendData(body(10, ""), 2, 1, 1));
    EXPECT_TRUE(comm.AsyncSendData(body(11, ""), 2, 2, 2));
    // The event loop has not run since the two sends, so neither request is finished and both
    // still count.
    EXPECT_EQ(comm.queuedRequests(), 2);
    ASSERT_TRUE(waitFor([&] { return w2.deliveries.size() == 1; }));
    EXPECT_EQ(firstRepliesWhenSecondArrived, 1);
    EXPECT_EQ(comm.queuedRequests(), 0);
    EXPECT_EQ(server.connectionsAccepted(), 1);
}

TEST_F(QuoteClient, ASilentServerFailsTheRequestAfterTheLimitAndDropsTheQueue)
{
    peers::ReplyPlan silent;
    silent.silent = true;
    server.planReplies({silent});
    comm.AsyncSendData(body(4622, ""), 2, 1, 5);
    comm.AsyncSendData(body(4622, ""), 2, 2, 6);
    ASSERT_TRUE(waitFor([&] { return w1.deliveries.size() == 1; }));
    // The failure names the request index where a reply names the function.
    EXPECT_EQ(w1.deliveries[0].funcId, 5);
    EXPECT_EQ(w1.deliveries[0].reqIndex, 0);
    EXPECT_EQ(w1.deliveries[0].result.resultStat, 0);
    EXPECT_EQ(w1.deliveries[0].result.receiveLen, 0);
    EXPECT_EQ(comm.ntimeoutnum(), 1);
    // A time-out refreshes the screen at once. An unusable reply or a dropped link waits for the
    // next refresh instead, which is why those tests expect no call of this kind.
    EXPECT_EQ(view.count("afterReconnRefresh"), 1);
    EXPECT_EQ(comm.queuedRequests(), 0);
    // Longer than the reply limit of 300 ms: a second request left in the queue would have been
    // sent or failed in this time.
    QTest::qWait(400);
    EXPECT_TRUE(w2.deliveries.isEmpty());
    EXPECT_EQ(server.requests().size(), 1);

    // A complete reply resets the time-out count; the next request connects anew.
    comm.AsyncSendData(body(4622, ""), 2, 2, 7);
    ASSERT_TRUE(waitFor([&] { return w2.deliveries.size() == 1; }));
    EXPECT_EQ(comm.ntimeoutnum(), 0);
    EXPECT_EQ(server.connectionsAccepted(), 2);
}

// The server stays silent and the limit is a minute, so the quick failure has to come from the
// network state that the hub reports. It looks like a time-out to the window, with a status of 0.
TEST_F(QuoteClient, WithTheNetworkDownTheRequestFailsWithoutWaitingForTheLimit)
{
    EComm::Timing timing = comm.timing();
    timing.replyLimit = 60s;
    comm.setTiming(timing);
    peers::ReplyPlan silent;
    silent.silent = true;
    server.planReplies({silent});
    hub.networkOk = false;
    comm.AsyncSendData(body(4622, ""), 2, 1, 5);
    ASSERT_TRUE(waitFor([&] { return w1.deliveries.size() == 1; }));
    EXPECT_EQ(w1.deliveries[0].result.resultStat, 0);
}

// Window 99 was not registered, and the other skipped window is destroyed after its request was
// queued. All three requests still reach the server: a missing receiver costs its own delivery and
// does not stop the queue.
TEST_F(QuoteClient, UnknownAndDestroyedWindowsAreSkippedAndTheQueueGoesOn)
{
    auto closing = std::make_unique<RecordingReceiver>();
    const qint32 closingIndex = comm.areceiver()->SetWinobjs(closing.get());
    peers::ReplyPlan slow;
    slow.delayMs = 50;
    server.planReplies({slow, {}, {}});
    comm.AsyncSendData(body(1, ""), 2, closingIndex, 1);
    comm.AsyncSendData(body(2, ""), 2, 99, 2);
    comm.AsyncSendData(body(3, ""), 2, 1, 3);
    closing.reset(); // the screen goes away while its reply is on the way
    ASSERT_TRUE(waitFor([&] { return w1.deliveries.size() == 1; }));
    EXPECT_EQ(w1.deliveries[0].funcId, 3);
    EXPECT_EQ(server.requests().size(), 3);
}

// The handler sends while the client is still in the middle of delivering. The new request must be
// queued and sent afterwards, not lost or mixed up with the one just finished.
TEST_F(QuoteClient, AReceiverMaySendFromItsHandler)
{
    w1.onDelivery = [&](const Delivery& d) {
        if (d.funcId == 1) {
            comm.AsyncSendData(body(2, ""), 2, 2, 9);
        }
    };
    comm.AsyncSendData(body(1, ""), 2, 1, 1);
    ASSERT_TRUE(waitFor([&] { return w2.deliveries.size() == 1; }));
    EXPECT_EQ(w2.deliveries[0].funcId, 2);
    EXPECT_EQ(w2.deliveries[0].reqIndex, 9);
}

TEST_F(QuoteClient, AConnectionClosedByTheServerFailsTheRequestInFlightAndDropsTheRest)
{
    EComm::Timing timing = comm.timing();
    timing.replyLimit = 60s;
    comm.setTiming(timing);
    peers::ReplyPlan silent;
    silent.silent = true;
    server.planReplies({silent});
    // The queued connection closes the sockets after the server has finished handling the request,
    // not from inside its own signal.
    QObject::connect(&server, &peers::QuoteServer::requestReceived, &server,
                     [&] { server.closeConnections(); }, Qt::QueuedConnection);
    comm.AsyncSendData(body(1, ""), 2, 1, 1);
    comm.AsyncSendData(body(2, ""), 2, 2, 2);
    ASSERT_TRUE(waitFor([&] { return !comm.connFlag() && server.requests().size() == 1; }));
    // Failed at once, not left for the watchdog.
    ASSERT_EQ(w1.deliveries.size(), 1);
    EXPECT_EQ(w1.deliveries[0].funcId, 1);
    EXPECT_EQ(w1.deliveries[0].result.resultStat, EComm::kLinkDropped);
    EXPECT_EQ(comm.queuedRequests(), 0);
    EXPECT_TRUE(waitFor([&] { return view.count("showConnTips") >= 2; })); // once connected, once after the loss
    // Without this the server would close the connection on the next request too, and window 3
    // would get a failure in place of its reply.
    QObject::disconnect(&server, &peers::QuoteServer::requestReceived, &server, nullptr);

    comm.AsyncSendData(body(3, ""), 2, 3, 3);
    ASSERT_TRUE(waitFor([&] { return w3.deliveries.size() == 1; }));
    EXPECT_TRUE(w2.deliveries.isEmpty());
    EXPECT_EQ(server.connectionsAccepted(), 2);
}

TEST_F(QuoteClient, ALinkLostMidReplyOrRefusedFailsTheRequestAtOnce)
{
    EComm::Timing timing = comm.timing();
    timing.replyLimit = 60s;
    comm.setTiming(timing);
    QTcpServer closed;
    // Listening and closing again yields a port number on which nobody listens any more, so a
    // connect to it is refused at once and does not time out.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 refusingPort = closed.serverPort();
    closed.close();
    peers::ReplyPlan cut = peers::faultPlan(peers::QuoteFault::ResetMidReply);
    peers::ReplyPlan closedAfterHalf;
    closedAfterHalf.body = patterned(400);
    // The first write holds the 16-byte header and 100 of the 400 body bytes. The client knows the
    // full length and is still waiting for 300 bytes when the link closes.
    closedAfterHalf.chunkSizes = {16 + 100};
    closedAfterHalf.chunkGapMs = 30000; // the rest never comes: the server closes first
    struct Case {
        const char* name;
        std::optional<peers::ReplyPlan> plan; // none: the site refuses the connect
        bool closeAfterRequest;
    };
    const Case cases[] = {
        {"a reset after the header", cut, false},
        {"an orderly close in the middle of the body", closedAfterHalf, true},
        {"a refused connect", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w1.deliveries.clear();
        comm.setNtimeoutnum(0);
        comm.closeServer(); // the link of the case before goes: the next request connects
        // The sites are replaced in each round, so the next connect goes either to the server or
        // to the refusing port.
        hub.sites.clear();
        hub.addSite(QStringLiteral("127.0.0.1"), c.plan ? server.serverPort() : refusingPort);
        if (c.plan) {
            server.planReplies({*c.plan});
        }
        QMetaObject::Connection closer;
        if (c.closeAfterRequest) {
            // The 200 ms give the first part of the reply time to arrive, so the close falls into
            // the middle of the body and not before it.
            closer = QObject::connect(&server, &peers::QuoteServer::requestReceived, &server,
                                      [&] { QTimer::singleShot(200, &server, [&] { server.closeConnections(); }); });
        }
        ASSERT_TRUE(comm.AsyncSendData(body(4617, "x"), 3, 1, 5));
        ASSERT_TRUE(QTest::qWaitFor([&] { return w1.deliveries.size() == 1; }, support::kPatienceMs));
        // In the rounds without a closer the handle is empty and this does nothing. In the other
        // it keeps the follow-up request from being cut off as well.
        QObject::disconnect(closer);
        EXPECT_EQ(w1.deliveries[0].funcId, 5);
        EXPECT_EQ(w1.deliveries[0].result.resultStat, EComm::kLinkDropped);
        EXPECT_EQ(comm.ntimeoutnum(), 1);
        EXPECT_FALSE(comm.bconnflag());
        // Only the connect that never came through leaves its site as the one that could not be reached.
        ASSERT_EQ(comm.unreachableSite().has_value(), !c.plan);
        if (!c.plan) {
            EXPECT_EQ(comm.unreachableSite()->nport, refusingPort);
        }

        // The next request goes out on a fresh link.
        hub.sites.clear();
        hub.addSite(QStringLiteral("127.0.0.1"), server.serverPort());
        const int connections = server.connectionsAccepted();
        ASSERT_TRUE(comm.AsyncSendData(body(4617, "y"), 3, 1, 6));
        ASSERT_TRUE(waitFor([&] { return w1.deliveries.size() == 2; }));
        EXPECT_EQ(w1.deliveries[1].result.resultStat, 1);
        EXPECT_EQ(server.connectionsAccepted(), connections + 1);
        // A connect that succeeds clears the site remembered from the refused one.
        EXPECT_FALSE(comm.unreachableSite());
    }
}

TEST_F(QuoteClient, BodiesThatCannotBeFramedAreRefused)
{
    // The body has 4 bytes, so a length of 5 would read past its end. The other two lengths are
    // negative and too large for the 16-bit length in the header. A refused body does not enter
    // the queue.
    EXPECT_FALSE(comm.AsyncSendData(body(1, "ab"), 5, 1, 1));
    EXPECT_FALSE(comm.AsyncSendData(body(1, ""), -1, 1, 1));
    EXPECT_FALSE(comm.AsyncSendData(QByteArray(70000, 'x'), 70000, 1, 1));
    EXPECT_EQ(comm.queuedRequests(), 0);
    // Only the first length bytes of the body go out.
    ASSERT_TRUE(comm.AsyncSendData(body(1, "abcdef"), 4, 1, 2));
    ASSERT_TRUE(waitFor([&] { return w1.deliveries.size() == 1; }));
    EXPECT_EQ(server.requests()[0].body, body(1, "ab"));
}

TEST_F(QuoteClient, WithoutASiteTheSendReportsTheFailedConnectAndTheWatchdogFailsTheRequest)
{
    hub.sites.clear();
    EXPECT_EQ(comm.connectToServer(), -1);
    EXPECT_EQ(comm.connectToServer(), -1); // the connect flag stays up until the watchdog clears it
    ASSERT_TRUE(waitFor([&] { return !comm.bconnflag(); }));
    // The send returns false because the connect fails, yet the request stays queued and the
    // watchdog answers it with a failure record. A caller must not take false to mean that nothing
    // will be delivered.
    EXPECT_FALSE(comm.AsyncSendData(body(1, ""), 2, 1, 4));
    EXPECT_TRUE(comm.errorFlag());
    ASSERT_TRUE(waitFor([&] { return w1.deliveries.size() == 1; }));
    EXPECT_EQ(w1.deliveries[0].result.resultStat, 0);
}

// Time-out follow-ups, driven directly.
class TimeOutFollowUps : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both addresses come from a range reserved for documentation. Two sites are needed
        // because a site change is not made with a single one.
        hub.addSite(QStringLiteral("192.0.2.1"), 7709);
        hub.addSite(QStringLiteral("192.0.2.2"), 7709);
        comm.setMygetDataDelegate(&hub);
        comm.setMenuDelegate(&view);
        comm.setAlertHandler([this](const QString& text) {
            alerts << text;
            return alertAnswer;
        });
        comm.areceiver()->SetWinobjs(&w1);
        // Puts the clock into the morning initialisation window. Tests for the normal follow-ups
        // set a later time themselves.
        at(8, 45, 0);
    }
    // Fixes the client's local time. The values are copied into the clock function, so they stay
    // valid after the call returns.
    void at(int h, int m, int s)
    {
        comm.setLocalClock([h, m, s] { return QTime(h, m, s); });
    }

    FakeDataHub hub;
    FakeMainView view;
    EComm comm;
    RecordingReceiver w1;
    QStringList alerts;
    // Zero leaves the alert about the missing network unconfirmed. A test then confirms it itself
    // through handleResult or handleResultEx.
    qint32 alertAnswer = 0;
};

// The text names the window and the request index, so "1:5" fails request 5 of window 1. The first
// time-out refreshes, the second shows the notice and the third adds no other. The site stays the
// same throughout, and each time-out still delivers its failure record.
TEST_F(TimeOutFollowUps, DuringTheMorningInitialisationTheNoticeShowsOnce)
{
    comm.onRecvTimeOut(QStringLiteral("1:5"));
    EXPECT_EQ(view.count("afterReconnRefresh"), 1);
    comm.onRecvTimeOut(QStringLiteral("1:6"));
    comm.onRecvTimeOut(QStringLiteral("1:7"));
    EXPECT_EQ(view.count("showInitConnTips"), 1);
    EXPECT_TRUE(comm.initFlag());
    EXPECT_EQ(hub.siteChanges, 0);
    EXPECT_EQ(w1.deliveries.size(), 3);
    EXPECT_EQ(w1.deliveries[2].funcId, 7);
}

// One time-out is forgiven and the second in a row moves on. The screen is refreshed after both,
// whether or not the site changed.
TEST_F(TimeOutFollowUps, OutsideTheWindowTheSecondTimeOutMovesToTheNextSite)
{
    at(9, 30, 0);
    comm.onRecvTimeOut(QStringLiteral("1:5"));
    EXPECT_EQ(hub.siteChanges, 0);
    comm.onRecvTimeOut(QStringLiteral("1:5"));
    EXPECT_EQ(hub.siteChanges, 1);
    EXPECT_EQ(view.count("afterReconnRefresh"), 2);
    EXPECT_EQ(view.count("showInitConnTips"), 0);
}

TEST_F(TimeOutFollowUps, NoSiteChangeThroughAProxyOrWithASingleSite)
{
    at(9, 30, 0);
    hub.proxyOn = true;
    comm.onRecvTimeOut(QStringLiteral("1:5"));
    comm.onRecvTimeOut(QStringLiteral("1:5"));
    EXPECT_EQ(hub.siteChanges, 0);
    hub.proxyOn = false;
    // The count is past the second time-out by now and the proxy is off, so the missing second
    // site is what holds the change back.
    hub.sites.removeLast();
    comm.onRecvTimeOut(QStringLiteral("1:5"));
    EXPECT_EQ(hub.siteChanges, 0);
}

TEST_F(TimeOutFollowUps, TheServerClockOffsetsPlaceTheWindow)
{
    struct Case {
        QTime local;
        qint32 hours, minutes, seconds;
        bool inWindow;
    };
    // The offsets are added to the local time with carries before hour and minute are compared.
    // The window runs from 08:31 to 08:59: 08:30:30 plus 20 seconds is 08:30:50 and outside, plus
    // 30 seconds it is 08:31:00 and inside, while 08:58 plus 2 minutes is 09:00 and outside again.
    const Case cases[] = {
        {QTime(7, 44, 30), 1, 0, 40, true},   // 08:45 once the seconds carry
        {QTime(8, 30, 30), 0, 0, 20, false},  // 08:30
        {QTime(8, 30, 30), 0, 0, 30, true},   // 08:31 by the carried second
        {QTime(9, 59, 0), -1, 0, 0, true},    // 08:59
        {QTime(8, 58, 0), 0, 2, 0, false},    // 09:00 by the carried minute
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local.toString().toStdString());
        // Fresh fakes and a fresh client for each case, so that the counters and the flag for the
        // notice start from the beginning.
        FakeDataHub localHub;
        localHub.sites = hub.sites;
        localHub.hourDiff = c.hours;
        localHub.minuteDiff = c.minutes;
        localHub.secondDiff = c.seconds;
        FakeMainView localView;
        EComm client;
        client.setMygetDataDelegate(&localHub);
        client.setMenuDelegate(&localView);
        client.setLocalClock([t = c.local] { return t; });
        client.onRecvTimeOut(QStringLiteral("1:1"));
        // The second time-out decides: inside the window it shows the notice, outside it moves to
        // the next site. The first one alone would not tell the two apart.
        client.onRecvTimeOut(QStringLiteral("1:1"));
        EXPECT_EQ(localView.count("showInitConnTips"), c.inWindow ? 1 : 0);
        EXPECT_EQ(localHub.siteChanges, c.inWindow ? 0 : 1);
    }
}

TEST_F(TimeOutFollowUps, WithoutNetworkOneAlertUntilItIsConfirmed)
{
    hub.networkOk = false;
    comm.onRecvTimeOut(QStringLiteral("1:5"));
    comm.onRecvTimeOut(QStringLiteral("1:6"));
    comm.onRecvTimeOut(QStringLiteral("1:7"));
    comm.onRecvTimeOut(QStringLiteral("1:8"));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("未检测到可用网络,请检查网络设置")});
    EXPECT_EQ(w1.deliveries.size(), 4); // every time-out still fails its request
    // The count stands still at 2 while the alert is open, although four time-outs have come in.
    EXPECT_EQ(comm.ntimeoutnum(), 2);
    EXPECT_EQ(hub.siteChanges, 0);

    // Confirming the alert refreshes the screen and lets the next time-out alert again if the
    // network is still missing.
    comm.handleResult(1);
    EXPECT_EQ(view.count("afterReconnRefresh"), 2);
    comm.onRecvTimeOut(QStringLiteral("1:9"));
    EXPECT_EQ(alerts.size(), 2);
}

TEST_F(TimeOutFollowUps, AnAnsweredConnectionAlertRefreshesAndMayMoveToTheNextSite)
{
    struct Case {
        qint32 result;
        int siteChanges;
        int refreshes;
        bool alertsAgain;
    } cases[] = {{0, 0, 1, true}, {1, 1, 1, true}, {2, 0, 0, false}, {-1, 0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        FakeDataHub localHub;
        localHub.sites = hub.sites;
        localHub.networkOk = false;
        FakeMainView localView;
        QStringList localAlerts;
        EComm client;
        client.setMygetDataDelegate(&localHub);
        client.setMenuDelegate(&localView);
        client.setAlertHandler([&localAlerts](const QString& text) {
            localAlerts << text;
            return 0;
        });
        client.onRecvTimeOut(QStringLiteral("1:1"));
        client.onRecvTimeOut(QStringLiteral("1:2")); // the no-network alert, left unconfirmed
        ASSERT_EQ(localAlerts.size(), 1);
        // The time-outs before may have refreshed already, so the answer's own effect is taken as
        // a difference.
        const int refreshesBefore = localView.count("afterReconnRefresh");
        client.handleResultEx(c.result);
        EXPECT_EQ(localHub.siteChanges, c.siteChanges);
        EXPECT_EQ(localView.count("afterReconnRefresh") - refreshesBefore, c.refreshes);
        client.onRecvTimeOut(QStringLiteral("1:3"));
        EXPECT_EQ(localAlerts.size(), c.alertsAgain ? 2 : 1);
    }
}

TEST(QuoteClientBlockingSend, WritesTheBytesAsTheyAreToTheSiteInUse)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    FakeDataHub hub;
    hub.addSite(QStringLiteral("127.0.0.1"), server.serverPort());
    EComm comm;
    comm.setMygetDataDelegate(&hub);
    // The length is given explicitly: two raw bytes and 20 characters of text make 22. The 23
    // tried below is one byte too many.
    const QByteArray data("\x01\x02raw bytes, no header", 22);
    // The blocking send can finish before the server object accepts, because the system completes
    // the connection for a listening socket. The return value is the number of bytes written.
    EXPECT_EQ(comm.sendData(data, 10), 10);
    ASSERT_TRUE(server.waitForNewConnection(support::kPatienceMs));
    QTcpSocket* pPeer = server.nextPendingConnection();
    QByteArray got;
    // A stream socket may hand over the ten bytes in several pieces, so reading goes on until they
    // are there or the wait fails.
    while (got.size() < 10 && pPeer->waitForReadyRead(support::kPatienceMs))
        got += pPeer->readAll();
    EXPECT_EQ(got, data.left(10));
    EXPECT_EQ(comm.sendData(data, 23), -1) << "longer than the data";
    EXPECT_EQ(comm.sendData(data, -1), -1);
    // The site is still set, so the refusal comes from the network state alone.
    hub.networkOk = false;
    EXPECT_EQ(comm.sendData(data, 4), -1);
    EComm alone;
    EXPECT_EQ(alone.sendData(data, 4), -1) << "no site";
}

// Without a colon no window and index can be read from the text, so there is nobody to tell. The
// time-out itself still counts, and the two calls leave the count at 2.
TEST_F(TimeOutFollowUps, ATextWithoutAColonDeliversNothing)
{
    comm.onRecvTimeOut(QString());
    comm.onRecvTimeOut(QStringLiteral("15"));
    EXPECT_TRUE(w1.deliveries.isEmpty());
    EXPECT_EQ(comm.ntimeoutnum(), 2);
}

} // namespace

namespace {

// A receiver that waits on the user in its handler, as one that opens a modal alert does: meanwhile a timer (the
// screen's refresh) asks for more, and its reply is read and handed on inside that wait; the watchdog's limit of
// this fixture is longer than the wait, so nothing times out.
TEST_F(QuoteClient, AReplyIsReadWhileTheHandlerOfTheOneBeforeWaitsOnTheUser)
{
    EComm::Timing timing;
    timing.watchdogTick = 10ms;
    timing.replyLimit = 10s;
    timing.connectTimeout = 5s;
    comm.setTiming(timing);
    bool secondInsideTheWait = false;
    w1.onDelivery = [&](const Delivery&) {
        QEventLoop alert;
        // The zero timer fires once the inner loop runs, so the second request is sent from inside
        // the first delivery.
        QTimer::singleShot(0, [&] { comm.AsyncSendData(body(4210, "y"), 3, 2, 8); });
        QTimer user;
        // Stands for the user closing the alert, which happens here once the second reply has
        // arrived. The flag is set in this place alone, so it proves that the reply was read
        // during the wait.
        QObject::connect(&user, &QTimer::timeout, &alert, [&] {
            if (!w2.deliveries.isEmpty()) {
                secondInsideTheWait = true;
                alert.quit();
            }
        });
        user.start(10);
        // Ends the inner loop after three seconds in case the second reply does not come. The test
        // then fails on the flag and does not hang.
        QTimer::singleShot(3000, &alert, &QEventLoop::quit);
        alert.exec();
    };
    ASSERT_TRUE(comm.AsyncSendData(body(4210, "x"), 3, 1, 7));
    ASSERT_TRUE(waitFor([&] { return w1.deliveries.size() == 1 && w2.deliveries.size() == 1; }));
    EXPECT_TRUE(secondInsideTheWait);
    EXPECT_EQ(w2.deliveries[0].result.resultStat, 1);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(' ').toStdString();
}

} // namespace
