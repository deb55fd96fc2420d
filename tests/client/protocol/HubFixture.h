/*
 * Builds a data hub around its own quote and trade clients and points the user folders and the
 * resource root into a temporary directory. writeConfiguration puts eTrade.xml below that resource
 * root, so a test calls it before it has the hub load its sites.
 */
#pragma once
// A data hub over real, unconnected socket clients, with a temporary home and bundle: the broker configuration
// is written by the test.

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/UserFolders.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

class HubFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        platform::UserFolders::setRoot(dir.filePath(QStringLiteral("home")));
        platform::Bundle::setResourceRoot(dir.filePath(QStringLiteral("bundle")));
        hub.netStat = 1;
    }
    void TearDown() override
    {
        // Both roots are set through static calls and outlive the fixture. Clearing them keeps
        // later tests from using a directory that is removed with dir.
        platform::UserFolders::setRoot(QString());
        platform::Bundle::setResourceRoot(QString());
    }

    // Writes a broker configuration with the given quote and trade sites ("ip:port" each).
    void writeConfiguration(const QStringList& quoteSites, const QStringList& tradeSites, bool findBest = true,
                            const QByteArray& extra = {})
    {
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><eTrade><Classification>"
                         "<ITEM QsTag=\"测试\" QsId=\"77\" QsJc=\"TEST\">";
        const auto sites = [](const char* element, const QStringList& list, bool best) {
            QByteArray out = QByteArray("<") + element + " bfindbest=\"" + (best ? "YES" : "NO") + "\">";
            int n = 0;
            for (const QString& site : list) {
                const QStringList parts = site.split(QLatin1Char(':'));
                out += "<ITEM Name=\"site" + QByteArray::number(n++) + "\" Address=\"" + parts[0].toUtf8() +
                       "\" Port=\"" + parts.value(1).toUtf8() + "\" HostType=\"0\"/>";
            }
            return out + "</" + element + ">";
        };
        xml += sites("HQSite", quoteSites, findBest) + sites("Site", tradeSites, findBest);
        xml += "<Network><Timeout JobTimeout=\"17\"/></Network>" + extra;
        xml += "</ITEM></Classification></eTrade>";
        // A failed assertion leaves only this helper; the calling test carries on.
        ASSERT_TRUE(platform::writeFileAtomically(dir.filePath(QStringLiteral("bundle/eTrade.xml")), xml));
    }

    QTemporaryDir dir;
    EComm quote;
    ETradeComm trade;
    // Declared after both clients because it is given pointers to them: members are destroyed in
    // reverse order, so the hub goes first.
    EGetData hub{&quote, &trade};
};
