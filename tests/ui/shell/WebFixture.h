#pragma once
// The web tests' world: a Caches folder of its own holding the test pages under home/webApp/, a recording
// application host (protocol center and a scripted session bridge), and a controller whose page answers are
// followed through the scripts it sends.

#include "ui/shell/KivSessionBridge.h"
#include "ui/shell/KivWebCommand.h"
#include "ui/shell/KivWebEngine.h"
#include "ui/shell/KivWebHost.h"
#include "ui/shell/KivWebProfile.h"
#include "ui/shell/KivWebViewController.h"

#include "platform/UserFolders.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWebEngineView>

#include <gtest/gtest.h>

// How long a web test waits for what a sound run does (a page loaded, an answer come, a connection ended): a limit
// only a fault meets, however loaded the machine; every wait ends as soon as what it waits for happens.
inline constexpr int kPatienceMs = 5 * 60 * 1000;

// Texts in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

// The engine's own view of a page, where a test reaches into the page beyond what the client uses.
inline QWebEngineView* engineView(KivWebPageView* page)
{
    return page ? qobject_cast<QWebEngineView*>(page->widget()) : nullptr;
}

// One transfer the bridge was asked for.
struct BridgeTransfer {
    bool upload = false;
    QString local, remote;
    qint32 cover = 0, sessionType = 0;
    SessionCallParam callBack;
};

class RecordingBridge : public KivSessionBridge {
public:
    QList<BridgeTransfer> transfers;
    bool accept = true;
    void SetTlzqFxcpflag(bool) override {}
    bool Init(const QString&) override { return true; }
    qint32 TPSerLogin(const QString&, const QString&, const SessionCallParam&, const QString&) override { return 6; }
    bool DownLoadFile(const QString& local, const QString& remote, qint32 type, const SessionCallParam& cb) override
    {
        transfers.append({false, local, remote, 0, type, cb});
        return accept;
    }
    bool UpLoadFile(const QString& local, const QString& remote, qint32 cover, qint32 type,
                    const SessionCallParam& cb) override
    {
        transfers.append({true, local, remote, cover, type, cb});
        return accept;
    }
};

class RecordingHost : public KivWebHost {
public:
    QVariantMap center;
    RecordingBridge bridge;
    bool bridgeMade = true;
    QVariant CenterobjectForKey(const QString& key) const override { return center.value(key); }
    void CenterSetObject(const QVariant& value, const QString& key) override { center.insert(key, value); }
    KivSessionBridge* sessionBridge() const override { return bridgeMade ? const_cast<RecordingBridge*>(&bridge) : nullptr; }
};

// The four texts of a call-back script name("a","b","0","d"), read back as the JSON array they form.
inline QStringList callBackTexts(const QString& script, QString* name = nullptr)
{
    const qsizetype open = script.indexOf(QLatin1Char('('));
    if (name)
        *name = script.left(open);
    const QJsonDocument doc = QJsonDocument::fromJson(
        (QLatin1Char('[') + script.mid(open + 1, script.size() - open - 2) + QLatin1Char(']')).toUtf8());
    QStringList out;
    for (const QJsonValue& v : doc.array())
        out << v.toString();
    return out;
}

class WebFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        platform::UserFolders::setRoot(dir.path());
        copyTree(QStringLiteral(QH_WEB_TEST_DATA "/webApp"), kivweb::webAppFolder());
        KivWebHost::setShared(&host);
    }
    void TearDown() override
    {
        KivWebHost::setShared(nullptr);
        platform::UserFolders::setRoot(QString());
    }

    static void copyTree(const QString& from, const QString& to)
    {
        QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            const QString target = to + file.mid(from.size());
            QDir().mkpath(QFileInfo(target).path());
            QFile::copy(file, target);
        }
    }

    // Runs the command URL through the controller and answers the texts of the call-back scripts it sent.
    QList<QStringList> run(KivWebViewController& c, const QString& url, bool* allowed = nullptr)
    {
        QSignalSpy spy(&c, &KivWebViewController::scriptSent);
        const bool result = c.urlCall(url);
        if (allowed)
            *allowed = result;
        QList<QStringList> out;
        for (const QList<QVariant>& call : spy)
            out << callBackTexts(call.at(0).toString());
        return out;
    }

    // "kiv-frame:WebCall;;<form>;;<sub>;;<args, percent-encoded>;;<call-back>"
    static QString webCall(const QString& sub, const QString& args, const QString& callBack = QStringLiteral("got"),
                           const QString& form = QStringLiteral("form1"))
    {
        return QStringLiteral("kiv-frame:WebCall;;%1;;%2;;%3;;%4")
            .arg(form, sub, QString::fromLatin1(QUrl::toPercentEncoding(args)), callBack);
    }

    QTemporaryDir dir;
    RecordingHost host;
};
