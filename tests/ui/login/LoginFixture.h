#pragma once
// A login form over a data hub whose bundle holds a broker configuration written by the test, with a recording
// application delegate and recorded alerts.

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "platform/AlertService.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/UserFolders.h"
#include "support/LoginControls.h"
#include "ui/kit/RecordingShowDelegate.h"
#include "ui/login/EULogin.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// The form with its trade login start counted.
class CountingLogin : public EULogin {
public:
    using EULogin::EULogin;
    int logins = 0;
    void doneButtonClick() override { ++logins; }
};

// The parts of the broker configuration the form reads.
struct FormConfig {
    QByteArray loginModes;   // <ITEM .../> lines of LoginMode
    QByteArray branches;     // of Branch
    QByteArray secureModes;  // of SecurityMode
    QByteArray quoteSites;   // of HQSite
    QByteArray mainVer = "1";
    QByteArray assVer = "0";
    QByteArray qsid = "77";
    QByteArray extra; // further elements of the firm's item (trade sites, branch map)
};

inline FormConfig standardFormConfig()
{
    FormConfig c;
    c.loginModes = "<ITEM AccountType=\"8\" HostType=\"0\" Prompt=\"资金账号\"/>"
                   "<ITEM AccountType=\"9\" HostType=\"0\" Prompt=\"客户号\"/>";
    c.branches = "<ITEM ID=\"1\" Name=\"总部营业部\" HostType=\"0\"/><ITEM ID=\"2\" Name=\"城东营业部\" HostType=\"1\"/>";
    c.secureModes = "<ITEM SecurityType=\"0\" Prompt=\"验证码\"/><ITEM SecurityType=\"1\" Prompt=\"认证口令\"/>";
    return c;
}

class LoginFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        platform::UserFolders::setRoot(dir.filePath(QStringLiteral("home")));
        platform::Bundle::setResourceRoot(dir.filePath(QStringLiteral("bundle")));
        QDir().mkpath(dir.filePath(QStringLiteral("bundle")));
        QFile::copy(QStringLiteral(QH_RESOURCES "/logo.png"), dir.filePath(QStringLiteral("bundle/logo.png")));
        platform::setAlertHandler([this](const QString& text) {
            alerts << text;
            return alertAnswer;
        });
        hub.netStat = 1;
    }
    void TearDown() override
    {
        form.reset();
        platform::setAlertHandler({});
        platform::UserFolders::setRoot(QString());
        platform::Bundle::setResourceRoot(QString());
    }
    // A fresh user folder each time: the client model keeps what it read there.
    void writeConfig(const FormConfig& c)
    {
        platform::UserFolders::setRoot(dir.filePath(QStringLiteral("home%1").arg(++homes)));
        const QByteArray xml = "<eTrade><Classification><ITEM QsId=\"" + c.qsid + "\" QsJc=\"TEST\">"
                               "<HQSite bfindbest=\"YES\">" + c.quoteSites + "</HQSite>"
                               "<LoginMode>" + c.loginModes + "</LoginMode>"
                               "<Branch>" + c.branches + "</Branch>"
                               "<SecurityMode>" + c.secureModes + "</SecurityMode>"
                               + c.extra +
                               "<UpdateInfo MainVer=\"" + c.mainVer + "\" AssVer=\"" + c.assVer + "\"/>"
                               "</ITEM></Classification></eTrade>";
        ASSERT_TRUE(platform::writeFileAtomically(dir.filePath(QStringLiteral("bundle/eTrade.xml")), xml));
        hub.clientinfos.reset(); // read afresh
        hub.InitHqInfo();
        hub.InitClientInfo();
    }
    // The form as the login window holds it.
    CountingLogin& makeForm()
    {
        form = std::make_unique<CountingLogin>(QRect(0, 0, 500, 320), &hub);
        form->setShowDelegate(&delegate);
        form->show();
        return *form;
    }

    QTemporaryDir dir;
    EComm quote;
    ETradeComm trade;
    EGetData hub{&quote, &trade};
    RecordingShowDelegate delegate;
    std::unique_ptr<CountingLogin> form;
    QStringList alerts;
    qint32 alertAnswer = 1;
    int homes = 0;
};
