#pragma once
// A data hub whose one quote site is a loopback quote server on this machine, with a receiver that keeps the last
// delivery: the base of tests that send quote requests end to end over TCP. The deriving fixture starts its server
// and calls setUpHub with its port.

#include "client/protocol/AsyncReceiver.h"
#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/UserFolders.h"
#include "support/Patience.h"

#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

class Catcher : public AsyncReceiver {
public:
    void OnReceiveData(qint32 funcId, qint32, const HqResultData& result) override
    {
        function = funcId;
        reply = result;
        arrived = true;
    }
    bool arrived = false;
    qint32 function = 0;
    HqResultData reply;
};

class QuoteRoadHub : public ::testing::Test {
protected:
    void setUpHub(quint16 port)
    {
        ASSERT_TRUE(dir.isValid());
        platform::UserFolders::setRoot(dir.filePath(QStringLiteral("home")));
        platform::Bundle::setResourceRoot(dir.filePath(QStringLiteral("bundle")));
        const QByteArray xml = "<eTrade><Classification><ITEM QsId=\"77\" QsJc=\"TEST\"><HQSite bfindbest=\"NO\">"
                               "<ITEM Name=\"本机\" Address=\"127.0.0.1\" Port=\"" +
                               QByteArray::number(port) + "\"/></HQSite></ITEM></Classification></eTrade>";
        ASSERT_TRUE(platform::writeFileAtomically(dir.filePath(QStringLiteral("bundle/eTrade.xml")), xml));
        hub.netStat = 1;
        hub.InitHqInfo();
        hub.InitClientInfo();
        window = quote.areceiver()->SetWinobjs(&catcher);
    }
    void TearDown() override
    {
        platform::UserFolders::setRoot(QString());
        platform::Bundle::setResourceRoot(QString());
    }

    // Sends the body on the asynchronous road and waits for what comes back for it, reply or failure.
    HqResultData deliveredFor(const QByteArray& body)
    {
        catcher.arrived = false;
        EXPECT_TRUE(quote.AsyncSendData(body, qint32(body.size()), window, 7));
        EXPECT_TRUE(QTest::qWaitFor([this] { return catcher.arrived; }, support::kPatienceMs));
        return catcher.reply;
    }

    QTemporaryDir dir;
    EComm quote;
    ETradeComm trade;
    EGetData hub{&quote, &trade};
    Catcher catcher;
    qint32 window = 0;
};
