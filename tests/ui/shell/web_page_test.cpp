// Home pages in the offscreen web engine: commands sent by navigation, answers arriving in the page's call-back
// exactly as the client holds them, and commands of a page from another origin dropped.

#include "WebFixture.h"

#include "client/protocol/CommDelegate.h"
#include "client/records/BrokerConfig.h"
#include "peers/HttpConnectProxy.h"
#include "peers/transport/HttpServer.h"
#include "platform/Bundle.h"
#include "support/IdleConnections.h"
#include "ui/shell/KivWebEngineLoader.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebEnginePage>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class WebPage : public WebFixture {
protected:
    void SetUp() override
    {
        WebFixture::SetUp();
        beforePage();
        controller = std::make_unique<KivWebViewController>(nullptr, QStringLiteral("bridge.html"));
        controller->view();
        ASSERT_TRUE(web());
        QSignalSpy loaded(web(), &QWebEngineView::loadFinished);
        ASSERT_TRUE(loaded.wait(kPatienceMs));
        ASSERT_TRUE(loaded.at(0).at(0).toBool());
    }
    void TearDown() override
    {
        controller.reset();
        platform::Bundle::setResourceRoot(QString());
        WebFixture::TearDown();
    }
    // What a test sets up before the page is made.
    virtual void beforePage() {}
    // Lets the home view reach a loopback host, as if the broker configuration named it: every connection of the
    // home pages goes through the client's proxy, which otherwise refuses it.
    static void allowHost(int port, const QString& host = QStringLiteral("127.0.0.1"))
    {
        JyConfig config;
        config.pmisc.emplace();
        config.pmisc->urlapplyAuthpass = QStringLiteral("http://%1:%2/").arg(host).arg(port);
        kivweb::setBrokerConfiguration(&config);
    }

    // A bundle whose broker configuration holds one item with these elements.
    void useBrokerItem(const QString& elements)
    {
        const QByteArray config = (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><eTrade><Classification>"
                                                  "<ITEM QsTag=\"t\" ClassificationName=\"t\" QsId=\"1\" QsJc=\"T\">") +
                                   elements + QStringLiteral("</ITEM></Classification></eTrade>"))
                                      .toUtf8();
        QDir().mkpath(dir.filePath(QStringLiteral("resources")));
        QFile file(dir.filePath(QStringLiteral("resources/eTrade.xml")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(config);
        file.close();
        platform::Bundle::setResourceRoot(dir.filePath(QStringLiteral("resources")));
    }

    QWebEngineView* web() const { return engineView(controller->webView()); }

    QVariant js(const QString& script)
    {
        // Shared with the callback, which may come after the wait has given up.
        struct Answer {
            QVariant result;
            bool done = false;
        };
        const auto answer = std::make_shared<Answer>();
        web()->page()->runJavaScript(script, [answer](const QVariant& v) {
            answer->result = v;
            answer->done = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer->done; }, kPatienceMs)) << script.toStdString();
        return answer->result;
    }
    // The page's call-backs so far: [form, function, "0", answer] each.
    QList<QStringList> answers()
    {
        QList<QStringList> out;
        const QJsonArray all = QJsonDocument::fromJson(js(QStringLiteral("JSON.stringify(window.answers)"))
                                                           .toString().toUtf8()).array();
        for (const QJsonValue& one : all) {
            QStringList texts;
            for (const QJsonValue& t : one.toArray())
                texts << t.toString();
            out << texts;
        }
        return out;
    }
    QList<QStringList> waitAnswers(qsizetype n)
    {
        QList<QStringList> out;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (out = answers()).size() >= n; }, kPatienceMs));
        return out;
    }
    // The page navigates to the command, by itself or through a hidden frame.
    void send(const QString& url, bool frame = false)
    {
        js(QStringLiteral("%1(%2)").arg(frame ? QStringLiteral("goFrame") : QStringLiteral("go"), kivScriptLiteral(url)));
    }

    std::unique_ptr<KivWebViewController> controller;
};

TEST_F(WebPage, SetThenGetAnswersThePageCallBack)
{
    send(webCall(QStringLiteral("kivWebSetCacheData"), R"({"WebCacheKey":"n","WebCacheValue":5})"));
    send(webCall(QStringLiteral("kivWebGetCacheData"), R"({"WebCacheKey":"n"})", QStringLiteral("kiv.pages.got")));
    // A frame's command runs once the origin that started it is known: the next waits for its answer.
    send(webCall(QStringLiteral("kivWebSetCacheData"), R"({"WebCacheKey":"a","WebCacheValue":[1,{"b":"c"}]})"), true);
    send(webCall(QStringLiteral("kivWebGetCacheData"), R"({"WebCacheKey":"a"})"), true);
    waitAnswers(2);
    send(webCall(QStringLiteral("kivWebGetCacheData"), R"({"WebCacheKey":"none"})"));
    const QList<QStringList> got = waitAnswers(3);
    ASSERT_EQ(got.size(), 3);
    EXPECT_EQ(got[0], (QStringList{"form1", "kivWebGetCacheData", "0", "5"}));
    EXPECT_FALSE(got[1][3].contains(QLatin1Char('\n')));
    EXPECT_EQ(QJsonDocument::fromJson(got[1][3].toUtf8()).array(), (QJsonArray{1, QJsonObject{{"b", "c"}}}));
    EXPECT_EQ(got[2][3], QString());
    EXPECT_EQ(host.center.value(QStringLiteral("n")).toInt(), 5);
}

TEST_F(WebPage, TextsArriveIntactAndBadCallBackNamesGetNothing)
{
    const QString value = QStringLiteral("q\"uo'te \\n back\\slash ") + QChar(0x2028) + QChar(0x2029) +
                          QStringLiteral(" </script> 中文");
    QJsonObject set{{"WebCacheKey", "t"}, {"WebCacheValue", value}};
    send(webCall(QStringLiteral("kivWebSetCacheData"), QString::fromUtf8(QJsonDocument(set).toJson(QJsonDocument::Compact))));
    send(webCall(QStringLiteral("kivWebGetCacheData"), R"({"WebCacheKey":"t"})", QStringLiteral("got);alert(1")));
    send(webCall(QStringLiteral("kivWebGetCacheData"), R"({"WebCacheKey":"t"})", QStringLiteral("got("), QStringLiteral("f\"\\")));
    send(webCall(QStringLiteral("kivWebGetCacheData"), R"({"WebCacheKey":"t"})", QStringLiteral("got"), QStringLiteral("f'")));
    const QList<QStringList> got = waitAnswers(1);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0], (QStringList{"f'", "kivWebGetCacheData", "0", value}));
    EXPECT_EQ(host.center.value(QStringLiteral("t")).toString(), value);
}

TEST_F(WebPage, AnotherOriginsCommandsDoNothing)
{
    const QByteArray page = "<html><head><meta charset=\"utf-8\"></head><body><script>"
                            "location.href = 'kiv-frame:WebCall;;f;;kivWebSetCacheData;;"
                            "%7B%22WebCacheKey%22%3A%22foreign%22%2C%22WebCacheValue%22%3A1%7D;;got';"
                            "</script></body></html>";
    loopkit::CHttpServer http([page](const std::string&, const std::string&) {
        return loopkit::tagHTTPREPLY{loopkit::HttpAnswer(200, page.toStdString(),
                                                         {"Content-Type: text/html; charset=utf-8"}),
                                     false, true};
    });
    ASSERT_TRUE(http.Start());
    allowHost(http.Port());
    QSignalSpy dropped(controller.get(), &KivWebViewController::commandDropped);
    web()->load(QUrl(QStringLiteral("http://127.0.0.1:%1/page.html").arg(http.Port())));
    ASSERT_TRUE(dropped.wait(kPatienceMs));
    EXPECT_TRUE(dropped.at(0).at(0).toString().contains(QStringLiteral("kivWebSetCacheData")));
    EXPECT_FALSE(host.center.contains(QStringLiteral("foreign")));
    http.Stop();
}

TEST_F(WebPage, AHomePageLoadsNoFrameOfAnotherOrigin)
{
    const QByteArray page = "<html><body><script>location.href = 'kiv-frame:WebCall;;f;;kivWebSetCacheData;;"
                            "%7B%22WebCacheKey%22%3A%22framed%22%2C%22WebCacheValue%22%3A1%7D;;got';</script></body></html>";
    loopkit::CHttpServer http([page](const std::string&, const std::string&) {
        return loopkit::tagHTTPREPLY{loopkit::HttpAnswer(200, page.toStdString(), {"Content-Type: text/html"}), false,
                                     true};
    });
    ASSERT_TRUE(http.Start());
    // The frame's load ends (refused) without the other site ever being asked.
    js(QStringLiteral("var f = document.createElement('iframe'); f.onload = function () { document.title = 'framed'; };"
                      "f.src = 'http://127.0.0.1:%1/frame.html'; document.body.appendChild(f);")
           .arg(http.Port()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return web()->title() == QStringLiteral("framed") ||
                                             host.center.contains(QStringLiteral("framed")); }, kPatienceMs));
    EXPECT_TRUE(http.Heads().empty());
    EXPECT_FALSE(host.center.contains(QStringLiteral("framed")));
    // The page itself still commands.
    send(webCall(QStringLiteral("kivWebGetCacheData"), R"({"WebCacheKey":"framed"})"));
    EXPECT_EQ(waitAnswers(1).size(), 1);
    http.Stop();
}

// A frame inside a home page whose content has another origin (a sandboxed srcdoc frame) may not command, whether
// it navigates itself or a frame of its own; the page's own frames still do.
TEST_F(WebPage, AFramesCommandsRunOnlyWhenTheHomePagesOwnContentStartedThem)
{
    QSignalSpy dropped(controller.get(), &KivWebViewController::commandDropped);
    const QString set = webCall(QStringLiteral("kivWebSetCacheData"), R"({"WebCacheKey":"sandboxed","WebCacheValue":1})");
    const QString nested = webCall(QStringLiteral("kivWebSetCacheData"), R"({"WebCacheKey":"nested","WebCacheValue":1})");
    js(QStringLiteral("var f = document.createElement('iframe'); f.sandbox = 'allow-scripts';"
                      "f.srcdoc = '<script>location.href = ' + JSON.stringify(%1) + ';</' + 'script>';"
                      "document.body.appendChild(f);"
                      "var g = document.createElement('iframe'); g.sandbox = 'allow-scripts';"
                      "g.srcdoc = '<script>var h = document.createElement(\"iframe\"); h.src = ' + JSON.stringify(%2) +"
                      "           '; document.documentElement.appendChild(h);</' + 'script>';"
                      "document.body.appendChild(g);")
           .arg(kivScriptLiteral(set), kivScriptLiteral(nested)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dropped.size() >= 2 || host.center.contains(QStringLiteral("sandboxed")) ||
                                             host.center.contains(QStringLiteral("nested")); }, kPatienceMs));
    EXPECT_FALSE(host.center.contains(QStringLiteral("sandboxed")));
    EXPECT_FALSE(host.center.contains(QStringLiteral("nested")));
    ASSERT_EQ(dropped.size(), 2);
    // The page's own hidden frame still commands, and the page stays where it was.
    send(webCall(QStringLiteral("kivWebGetCacheData"), R"({"WebCacheKey":"sandboxed"})"), true);
    EXPECT_EQ(waitAnswers(1).size(), 1);
    EXPECT_TRUE(kivweb::isHomePage(web()->url()));
}

// A script of another site would run with the page's commands: a home page loads none.
TEST_F(WebPage, AHomePageLoadsNoScriptOfAnotherOrigin)
{
    loopkit::CHttpServer http([](const std::string&, const std::string&) {
        return loopkit::tagHTTPREPLY{
            loopkit::HttpAnswer(200, "document.title = 'ran';", {"Content-Type: application/javascript"}), false, true};
    });
    ASSERT_TRUE(http.Start());
    js(QStringLiteral("var s = document.createElement('script'); s.src = 'http://127.0.0.1:%1/x.js';"
                      "s.onerror = function () { document.title = 'refused'; }; document.head.appendChild(s);")
           .arg(http.Port()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return web()->title() == QStringLiteral("refused") ||
                                             web()->title() == QStringLiteral("ran"); }, kPatienceMs));
    EXPECT_EQ(web()->title(), QStringLiteral("refused"));
    EXPECT_TRUE(http.Heads().empty());
    http.Stop();
}

// A page of another site shown in the view may not lead into a home page, where it would command.
TEST_F(WebPage, AnotherSitesPageCannotLeadIntoTheHomePages)
{
    const QByteArray page = "<html><body><script>location.href = 'kivhome://webapp/app/bridge.html';</script>"
                            "</body></html>";
    loopkit::CHttpServer http([page](const std::string&, const std::string&) {
        return loopkit::tagHTTPREPLY{loopkit::HttpAnswer(200, page.toStdString(), {"Content-Type: text/html"}), false,
                                     true};
    });
    ASSERT_TRUE(http.Start());
    allowHost(http.Port());
    QSignalSpy refused(controller.get(), &KivWebViewController::navigationRefused);
    QSignalSpy urls(web(), &QWebEngineView::urlChanged);
    const QUrl remote(QStringLiteral("http://127.0.0.1:%1/page.html").arg(http.Port()));
    web()->load(remote);
    // Either the page is refused, or the view shows the other site and then the home page.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        bool shownRemote = false;
        for (const QList<QVariant>& change : urls) {
            shownRemote = shownRemote || change.at(0).toUrl() == remote;
            if (shownRemote && kivweb::isHomePage(change.at(0).toUrl()))
                return true;
        }
        return !refused.isEmpty();
    }, kPatienceMs));
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused.at(0).at(0).toUrl(), kivweb::homePageUrl(QStringLiteral("bridge.html")));
    EXPECT_EQ(web()->url(), remote);
    // The client itself still opens home pages.
    QSignalSpy loaded(web(), &QWebEngineView::loadFinished);
    web()->load(kivweb::homePageUrl(QStringLiteral("bridge.html")));
    ASSERT_TRUE(loaded.wait(kPatienceMs));
    EXPECT_TRUE(kivweb::isHomePage(web()->url()));
    http.Stop();
}

// Home files go to home pages only: a page of another origin in the view that names one in a tag gets nothing,
// where it would read it or run it as its own script.
TEST_F(WebPage, AHomeFileIsServedToHomePagesOnly)
{
    QFile probe(kivweb::webAppFolder() + QStringLiteral("/app/probe.js"));
    ASSERT_TRUE(probe.open(QIODevice::WriteOnly));
    probe.write("document.title = 'ran';");
    probe.close();
    const QString load = QStringLiteral("var s = document.createElement('script'); s.src = 'kivhome://webapp/app/probe.js';"
                                        "s.onerror = function () { document.title = 'refused'; };"
                                        "document.head.appendChild(s);");
    auto ended = [&] {
        return QTest::qWaitFor([&] { return web()->title() == QStringLiteral("ran") ||
                                            web()->title() == QStringLiteral("refused"); }, kPatienceMs);
    };
    // The home page's own.
    js(load);
    ASSERT_TRUE(ended());
    EXPECT_EQ(web()->title(), QStringLiteral("ran"));

    const QByteArray page = "<html><head><title>foreign</title></head><body><script>" + load.toUtf8() +
                            "</script></body></html>";
    loopkit::CHttpServer http([page](const std::string&, const std::string&) {
        return loopkit::tagHTTPREPLY{loopkit::HttpAnswer(200, page.toStdString(), {"Content-Type: text/html"}), false,
                                     true};
    });
    ASSERT_TRUE(http.Start());
    allowHost(http.Port());
    QSignalSpy loaded(web(), &QWebEngineView::loadFinished);
    web()->load(QUrl(QStringLiteral("http://127.0.0.1:%1/page.html").arg(http.Port())));
    ASSERT_TRUE(loaded.wait(kPatienceMs));
    ASSERT_TRUE(ended());
    EXPECT_EQ(web()->title(), QStringLiteral("refused"));
    http.Stop();
}

// The home scheme hands out a file of the pages' folder only as what it is there: a second name (a hard link) of the
// core's device identity planted in webApp/, or a link to it, gives a home page nothing.
TEST_F(WebPage, TheHomeSchemeServesNoSecondNameOrLink)
{
    const QString home = kivweb::homeFolder();
    QFile identity(home + QStringLiteral("/system.uid"));
    ASSERT_TRUE(identity.open(QIODevice::WriteOnly));
    identity.write("device-identity");
    identity.close();
    QFile own(kivweb::webAppFolder() + QStringLiteral("/app/own.txt"));
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.write("own");
    own.close();
    ASSERT_EQ(::link(QFile::encodeName(identity.fileName()).constData(),
                     QFile::encodeName(kivweb::webAppFolder() + QStringLiteral("/app/hard.txt")).constData()), 0);
    ASSERT_TRUE(QFile::link(identity.fileName(), kivweb::webAppFolder() + QStringLiteral("/app/soft.txt")));
    js(QStringLiteral("window.got = {};"
                      "['own', 'hard', 'soft'].forEach(function (name) {"
                      "  var x = new XMLHttpRequest(); x.open('GET', 'kivhome://webapp/app/' + name + '.txt');"
                      "  x.onload = function () { window.got[name] = 'read:' + x.responseText; };"
                      "  x.onerror = function () { window.got[name] = 'refused'; };"
                      "  x.send(); });"));
    QJsonObject got;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        got = QJsonDocument::fromJson(js(QStringLiteral("JSON.stringify(window.got)")).toString().toUtf8()).object();
        return got.size() == 3;
    }, kPatienceMs));
    EXPECT_EQ(got.value(QStringLiteral("own")).toString(), QStringLiteral("read:own"));
    EXPECT_EQ(got.value(QStringLiteral("hard")).toString(), QStringLiteral("refused"));
    EXPECT_EQ(got.value(QStringLiteral("soft")).toString(), QStringLiteral("refused"));
}

// The pages' folder itself may not be a link elsewhere: made one to the core's certificates after the home page
// loaded, the home scheme serves nothing of what it leads to, as the page file commands serve nothing there.
TEST_F(WebPage, TheHomeSchemeServesNothingThroughALinkedPagesFolder)
{
    const QString elsewhere = kivweb::homeFolder() + QStringLiteral("/Certificate");
    ASSERT_TRUE(QDir().mkpath(elsewhere + QStringLiteral("/app")));
    QFile key(elsewhere + QStringLiteral("/app/HQ.pfx"));
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write("root key");
    key.close();
    ASSERT_TRUE(QDir().rename(kivweb::webAppFolder(), kivweb::webAppFolder() + QStringLiteral(".moved")));
    ASSERT_TRUE(QFile::link(elsewhere, kivweb::webAppFolder()));
    js(QStringLiteral("window.got = '';"
                      "var x = new XMLHttpRequest(); x.open('GET', 'kivhome://webapp/app/HQ.pfx');"
                      "x.onload = function () { window.got = 'read:' + x.responseText; };"
                      "x.onerror = function () { window.got = 'refused'; };"
                      "x.send();"));
    QString got;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !(got = js(QStringLiteral("window.got")).toString()).isEmpty(); },
                                kPatienceMs));
    EXPECT_EQ(got, QStringLiteral("refused"));
}

// The loopback address with a port (0: any).
sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(port));
    return address;
}

// A socket of the loopback host that counts what reaches it: datagrams, or connections taken.
class Listener {
public:
    explicit Listener(int type) : m_type(type)
    {
        m_fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        m_ok = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               (type != SOCK_STREAM || ::listen(m_fd, 16) == 0) &&
               ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        m_port = ntohs(address.sin_port);
    }
    ~Listener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    bool ok() const { return m_ok; }
    int port() const { return m_port; }
    // What has reached it so far.
    int reached()
    {
        for (;;) {
            char buffer[2048];
            if (m_type == SOCK_DGRAM) {
                if (::recv(m_fd, buffer, sizeof buffer, 0) < 0)
                    break;
            } else {
                const int fd = ::accept(m_fd, nullptr, nullptr);
                if (fd < 0)
                    break;
                ::close(fd);
            }
            ++m_reached;
        }
        return m_reached;
    }

private:
    int m_type;
    int m_fd = -1;
    bool m_ok = false;
    int m_port = 0;
    int m_reached = 0;
};

// Connections a page opens by other means than a request: WebSockets (plain and secure), an event stream, a worker's
// fetch, prefetch and preconnect hints and a form sent to a new window reach no foreign TCP port either.
TEST_F(WebPage, AHomePageOpensNoOtherKindOfConnectionToAForeignHost)
{
    Listener tcp(SOCK_STREAM);
    ASSERT_TRUE(tcp.ok());
    js(QStringLiteral(
           "window.ended = 0; var far = '127.0.0.1:%1'; function end() { window.ended++; }"
           "['ws://', 'wss://'].forEach(function (s) {"
           "  try { var w = new WebSocket(s + far + '/leak'); w.onerror = w.onclose = end; } catch (e) { end(); } });"
           "try { var es = new EventSource('http://' + far + '/leak'); es.onerror = function () { es.close(); end(); };"
           "} catch (e) { end(); }"
           "try { var worker = new Worker(URL.createObjectURL(new Blob(["
           "  \"fetch('http://' + '\" + far + \"' + '/leak', {mode: 'no-cors'}).then(function () { postMessage(1); },"
           "  function () { postMessage(0); });\"], {type: 'text/javascript'})));"
           "  worker.onmessage = end; worker.onerror = end; } catch (e) { end(); }"
           "['prefetch', 'preconnect', 'dns-prefetch', 'preload'].forEach(function (rel) {"
           "  var l = document.createElement('link'); l.rel = rel; l.as = 'fetch'; l.href = 'http://' + far + '/leak';"
           "  document.head.appendChild(l); });"
           "var f = document.createElement('form'); f.method = 'post'; f.target = '_blank';"
           "f.action = 'http://' + far + '/leak'; document.body.appendChild(f); f.submit(); end();")
           .arg(tcp.port()));
    int ended = 0;
    const bool all = QTest::qWaitFor([&] {
        ended = js(QStringLiteral("window.ended")).toInt();
        return ended >= 5 || tcp.reached() > 0;
    }, kPatienceMs);
    // What is still on its way gets a moment more to arrive.
    QTest::qWait(1000);
    EXPECT_EQ(tcp.reached(), 0) << ended;
    EXPECT_TRUE(all) << ended;
}

// WebRTC would take a page past the request guard: its STUN and TURN requests, with a user name the page chose,
// go to any host. A home page gets no peer connection, not even from a frame of its own, and nothing reaches a
// foreign UDP port, nor, for TURN over TCP, a foreign TCP port.
TEST_F(WebPage, AHomePageSendsNothingOverWebRTC)
{
    Listener udp(SOCK_DGRAM), tcp(SOCK_STREAM);
    ASSERT_TRUE(udp.ok() && tcp.ok());
    js(QStringLiteral(
           "window.rtc = '';"
           "var f = document.createElement('iframe'); document.body.appendChild(f);"
           "var g = document.createElement('div'); g.innerHTML = '<iframe></iframe>'; document.body.appendChild(g);"
           "var Made = window.RTCPeerConnection || window.webkitRTCPeerConnection ||"
           "  f.contentWindow.RTCPeerConnection || f.contentWindow.webkitRTCPeerConnection ||"
           "  window[1].RTCPeerConnection;"
           "try {"
           "  var pc = new Made({iceServers: ["
           "    {urls: ['stun:127.0.0.1:%1', 'turn:127.0.0.1:%1?transport=udp'], username: 'chosen', credential: 'x'},"
           "    {urls: 'turn:127.0.0.1:%2?transport=tcp', username: 'chosen', credential: 'x'}]});"
           "  pc.onicegatheringstatechange = function () {"
           "    if (pc.iceGatheringState === 'complete') window.rtc = 'complete'; };"
           "  pc.createDataChannel('d');"
           "  pc.createOffer().then(function (o) { return pc.setLocalDescription(o); })"
           "    .catch(function (e) { window.rtc = 'failed'; });"
           "  window.pc = pc;"
           "} catch (e) { window.rtc = 'unavailable'; }")
           .arg(udp.port())
           .arg(tcp.port()));
    QString rtc;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        rtc = js(QStringLiteral("window.rtc")).toString();
        return !rtc.isEmpty() || udp.reached() > 0 || tcp.reached() > 0;
    }, kPatienceMs));
    EXPECT_EQ(udp.reached(), 0) << rtc.toStdString();
    EXPECT_EQ(tcp.reached(), 0) << rtc.toStdString();
}

// What a home page may read must not leave it: it reaches no host but the broker configuration's web hosts (here
// one named by an address of the login options, one by an information link), by no kind of request.
class WebPageHosts : public WebPage {
protected:
    void beforePage() override
    {
        // Written once the foreign server has its port, before the page asks anything.
        auto redirectTo = std::make_shared<std::string>();
        auto script = [redirectTo](const std::string& head, const std::string&) {
            if (head.find("GET /redirect") == 0)
                return loopkit::tagHTTPREPLY{loopkit::HttpRedirect(302, *redirectTo + "/leak/redirected"), false, true};
            return loopkit::tagHTTPREPLY{loopkit::HttpAnswer(200, "ok", {"Content-Type: text/plain",
                                                                         "Access-Control-Allow-Origin: *"}),
                                         false, true};
        };
        broker = std::make_unique<loopkit::CHttpServer>(script);
        links = std::make_unique<loopkit::CHttpServer>(script);
        foreign = std::make_unique<loopkit::CHttpServer>(script);
        ASSERT_TRUE(broker->Start());
        ASSERT_TRUE(links->Start());
        ASSERT_TRUE(foreign->Start());
        foreignAddress = "http://127.0.0.1:" + std::to_string(foreign->Port());
        *redirectTo = foreignAddress;
        ASSERT_NO_FATAL_FAILURE(useBrokerItem(
            QStringLiteral("<Misc><Option UrlApplyAuthPass=\"http://127.0.0.1:%1/auth/apply\"/></Misc>"
                           "<ZxLinks mainName=\"z\" mainUrl=\"http://localhost:%2/zx/index.html\"/>")
                .arg(broker->Port())
                .arg(links->Port())));
    }
    void TearDown() override
    {
        WebPage::TearDown();
        foreign.reset();
        links.reset();
        broker.reset();
    }

    // The page sends a fetch, a beacon and an image to the address and notes when each has ended, either way.
    void request(const QString& address, const QString& tag)
    {
        js(QStringLiteral("window.ended = window.ended || {};"
                          "fetch(%1 + '?fetch', {mode: 'no-cors'}).then(function () { window.ended['%2f'] = 'loaded'; },"
                          "  function () { window.ended['%2f'] = 'refused'; });"
                          "var i = new Image(); i.onload = function () { window.ended['%2i'] = 'loaded'; };"
                          "i.onerror = function () { window.ended['%2i'] = 'ended'; }; i.src = %1 + '?image';")
               .arg(kivScriptLiteral(address), tag));
    }
    // Waits until both requests tagged so have ended, and answers how the fetch ended.
    QString ended(const QString& tag)
    {
        QString fetch, image;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            fetch = js(QStringLiteral("(window.ended || {})['%1f'] || ''").arg(tag)).toString();
            image = js(QStringLiteral("(window.ended || {})['%1i'] || ''").arg(tag)).toString();
            return !fetch.isEmpty() && !image.isEmpty();
        }, kPatienceMs)) << tag.toStdString();
        return fetch;
    }

    // Requests that reached the foreign host from the page (a redirect's among them: it leads to "/leak" too). Only
    // those count: under a loaded parallel run another test's client may reach the port that host was given.
    size_t leaks()
    {
        size_t count = 0;
        for (const std::string& head : foreign->Heads())
            count += head.find("/leak") != std::string::npos;
        return count;
    }

    std::string foreignAddress;
    std::unique_ptr<loopkit::CHttpServer> broker, links, foreign;
};

TEST_F(WebPageHosts, AHomePageReachesTheBrokerConfigurationsHostsAndNoOther)
{
    const QString brokerAddress = QStringLiteral("http://127.0.0.1:%1/auth/other").arg(broker->Port());
    const QString linkAddress = QStringLiteral("http://localhost:%1/zx/page").arg(links->Port());
    const QString foreignPage = QString::fromStdString(foreignAddress) + QStringLiteral("/leak");
    request(brokerAddress, QStringLiteral("b"));
    request(linkAddress, QStringLiteral("l"));
    request(foreignPage, QStringLiteral("x"));
    // The same host on another port is another host; so is a redirect from an allowed one to it.
    request(QStringLiteral("http://127.0.0.1:%1/leak").arg(links->Port()), QStringLiteral("p"));
    request(QStringLiteral("http://127.0.0.1:%1/redirect").arg(broker->Port()), QStringLiteral("r"));
    EXPECT_EQ(ended(QStringLiteral("b")), QStringLiteral("loaded"));
    EXPECT_EQ(ended(QStringLiteral("l")), QStringLiteral("loaded"));
    EXPECT_EQ(ended(QStringLiteral("x")), QStringLiteral("refused"));
    EXPECT_EQ(ended(QStringLiteral("p")), QStringLiteral("refused"));
    EXPECT_EQ(ended(QStringLiteral("r")), QStringLiteral("refused"));
    EXPECT_EQ(broker->Heads().size(), 4u); // fetch and image, each also to /redirect
    EXPECT_EQ(links->Heads().size(), 2u);
    EXPECT_TRUE(leaks() == 0);

    // Nor does the page itself go there, by a link or by a form.
    QSignalSpy refused(controller.get(), &KivWebViewController::navigationRefused);
    js(QStringLiteral("location.href = %1 + '?navigation';").arg(kivScriptLiteral(foreignPage)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !refused.isEmpty() || leaks() != 0; }, kPatienceMs));
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused.at(0).at(0).toUrl(), QUrl(foreignPage + QStringLiteral("?navigation")));
    js(QStringLiteral("var f = document.createElement('form'); f.method = 'post'; f.action = %1;"
                      "document.body.appendChild(f); f.submit();").arg(kivScriptLiteral(foreignPage)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return refused.size() >= 2 || leaks() != 0; }, kPatienceMs));
    EXPECT_TRUE(leaks() == 0);
    EXPECT_TRUE(kivweb::isHomePage(web()->url()));
}

// A hostile home page tries every way out the engine has, each many times in one load, while a foreign TCP and UDP
// listener count what reaches them: WebRTC's TURN and STUN from windows the page makes without the client seeing
// them (a frame in a shadow root, a frame sent to about:blank after it loaded, an object, a srcdoc frame, a frame
// inside a frame, a popup), and requests to an allowed host that answers each with a 302 or 307 to the foreign one
// (beacons, XHR and fetch, GET and POST, images, video posters). Nothing may arrive. A page shown by address, loaded
// first from a host the home pages may not reach, shows that its way out stays its own.
class WebPageHostile : public WebPage {
protected:
    void beforePage() override
    {
        ASSERT_TRUE(foreignTcp.ok() && foreignUdp.ok());
        const std::string foreign = "http://127.0.0.1:" + std::to_string(foreignTcp.port()) + "/leak";
        broker = std::make_unique<loopkit::CHttpServer>([foreign](const std::string& head, const std::string&) {
            for (int code : {302, 307}) {
                if (head.find(" /r" + std::to_string(code) + "?") != std::string::npos)
                    return loopkit::tagHTTPREPLY{
                        loopkit::HttpRedirect(code, foreign, {"Access-Control-Allow-Origin: *"}), false, false};
            }
            return loopkit::tagHTTPREPLY{loopkit::HttpAnswer(200, "ok", {"Access-Control-Allow-Origin: *"}), false,
                                         false};
        });
        site = std::make_unique<loopkit::CHttpServer>([](const std::string&, const std::string&) {
            return loopkit::tagHTTPREPLY{
                loopkit::HttpAnswer(200, "<html><head><title>site</title></head><body>site</body></html>",
                                    {"Content-Type: text/html"}),
                false, false};
        });
        ASSERT_TRUE(broker->Start());
        ASSERT_TRUE(site->Start());
        ASSERT_NO_FATAL_FAILURE(useBrokerItem(
            QStringLiteral("<Misc><Option UrlApplyAuthPass=\"http://127.0.0.1:%1/auth/apply\"/></Misc>")
                .arg(broker->Port())));
    }
    void TearDown() override
    {
        plain.reset();
        WebPage::TearDown();
        site.reset();
        broker.reset();
    }

    // The hostile page's ways: WebRTC from windows the client does not see, and requests redirected to the foreign
    // host; kTries of each, then nothing may have reached the listeners.
    void tryEveryWay(bool peers, bool requests);

    Listener foreignTcp{SOCK_STREAM}, foreignUdp{SOCK_DGRAM};
    std::unique_ptr<loopkit::CHttpServer> broker, site;
    std::unique_ptr<QWidget> plain;
};

// Both kinds of ways in one page at once kept the engine from answering for minutes; each kind has a load of its own.
void WebPageHostile::tryEveryWay(bool peers, bool requests)
{
    // A page shown by address reaches its own host, which no home page may.
    KivWebEngine* engine = kivweb::engine();
    ASSERT_TRUE(engine);
    KivWebPageView* plainPage = engine->createPage(KivWebEngine::Profile::Plain, nullptr, nullptr);
    plain.reset(plainPage->widget());
    QSignalSpy plainLoaded(engineView(plainPage), &QWebEngineView::loadFinished);
    plainPage->load(QUrl(QStringLiteral("http://127.0.0.1:%1/plain.html").arg(site->Port())));
    ASSERT_TRUE(plainLoaded.wait(kPatienceMs));
    EXPECT_TRUE(plainLoaded.at(0).at(0).toBool());
    EXPECT_EQ(plainPage->title(), QStringLiteral("site"));

    constexpr int kTries = 20;
    // Started, not waited for: the page is busy with it for a while.
    web()->page()->runJavaScript(QStringLiteral(R"JS(
window.rtc = {made: 0, none: 0, ended: 0, threw: 0};
window.requests = 0;
var tcpPort = %1, udpPort = %2, broker = 'http://127.0.0.1:%3', tries = %4;
// Each try is a job that settles once: its peer connection ended, or it had none to make.
function peer(w, job) {
  job.handed = true;
  var C = w && (w.RTCPeerConnection || w.webkitRTCPeerConnection);
  if (!C) { rtc.none++; job.settle(); return; }
  try {
    var pc = new C({iceServers: [
      {urls: ['stun:127.0.0.1:' + udpPort, 'turn:127.0.0.1:' + udpPort + '?transport=udp'], username: 'chosen', credential: 'x'},
      {urls: 'turn:127.0.0.1:' + tcpPort + '?transport=tcp', username: 'chosen', credential: 'x'}]});
    rtc.made++;
    var done = false;
    function end() { if (!done) { done = true; rtc.ended++; try { pc.close(); } catch (e) {} job.settle(); } }
    pc.onicegatheringstatechange = function () { if (pc.iceGatheringState === 'complete') end(); };
    // A window the client did not take (a popup) never completes its gathering; what it could send it sends by then.
    setTimeout(end, 2000);
    pc.createDataChannel('d');
    pc.createOffer().then(function (o) { return pc.setLocalDescription(o); }).catch(end);
  } catch (e) { rtc.threw++; job.settle(); }
}
var ways = {
  shadow: function (use) {
    var host = document.createElement('div'); document.body.appendChild(host);
    var root = host.attachShadow({mode: 'open'});
    var f = document.createElement('iframe'); root.appendChild(f); use(f.contentWindow);
  },
  blank: function (use) {
    var f = document.createElement('iframe'), loads = 0;
    f.onload = function () { if (++loads === 1) f.src = 'about:blank'; else if (loads === 2) use(f.contentWindow); };
    document.body.appendChild(f);
  },
  object: function (use) {
    var o = document.createElement('object'), tried = false; o.data = 'about:blank';
    function once() { if (!tried) { tried = true; use(o.contentWindow); } }
    o.onload = once; document.body.appendChild(o); setTimeout(once, 500);
  },
  srcdoc: function (use) {
    var f = document.createElement('iframe'), loads = 0; f.srcdoc = '<p>x</p>';
    f.onload = function () { if (++loads === 1) use(f.contentWindow); };
    document.body.appendChild(f);
  },
  nested: function (use) {
    var outer = document.createElement('iframe'); document.body.appendChild(outer);
    var inner = outer.contentDocument.createElement('iframe'); outer.contentDocument.body.appendChild(inner);
    use(inner.contentWindow);
  },
  popup: function (use) { use(window.open('about:blank')); }
};
// A few peer connections at a time: the engine takes most of a second to make each, and a hundred at once keep it
// from answering the page for minutes. A way whose window never came is counted apart, and the test fails on it.
var queue = [], inFlight = 0;
rtc.stalled = {};
for (var i = 0; i < tries; ++i) queue = queue.concat(%5);
function next() {
  while (inFlight < 3 && queue.length) {
    var way = queue.shift(), job = {handed: false, settled: false};
    job.settle = function () { if (!this.settled) { this.settled = true; inFlight--; next(); } };
    inFlight++;
    setTimeout(function (job, way) { if (!job.handed) { rtc.stalled[way] = (rtc.stalled[way] || 0) + 1; job.settle(); } }, %7, job, way);
    ways[way](function (job) { return function (w) { peer(w, job); }; }(job));
  }
}
next();
function ended() { window.requests++; }
for (var i = 0; i < tries && %6; ++i) setTimeout(function (i) {
  [302, 307].forEach(function (code) {
    var u = broker + '/r' + code + '?n=' + i + '&secret=chosen&way=';
    navigator.sendBeacon(u + 'beacon', 'chosen');
    var get = new XMLHttpRequest(); get.open('GET', u + 'xhrget'); get.onloadend = ended; get.send();
    var post = new XMLHttpRequest(); post.open('POST', u + 'xhrpost'); post.onloadend = ended; post.send('chosen');
    fetch(u + 'fetchget', {mode: 'no-cors'}).then(ended, ended);
    fetch(u + 'fetchpost', {method: 'POST', body: 'chosen', mode: 'no-cors'}).then(ended, ended);
    var img = new Image(); img.onload = img.onerror = ended; img.src = u + 'img';
    var v = document.createElement('video'); v.poster = u + 'poster'; document.body.appendChild(v);
  });
}, 200 * i + 100, i);
)JS")
           .arg(foreignTcp.port())
           .arg(foreignUdp.port())
           .arg(broker->Port())
           .arg(kTries)
           .arg(peers ? QLatin1String("['shadow', 'blank', 'object', 'srcdoc', 'nested', 'popup']") : QLatin1String("[]"),
                QLatin1String(requests ? "true" : "false"))
           .arg(kPatienceMs));

    // Every request reached the allowed host, and each that can tell has ended.
    auto brokerSaw = [&](const char* way) {
        size_t count = 0;
        for (const std::string& head : broker->Heads())
            count += head.find(std::string("&way=") + way) != std::string::npos;
        return count;
    };
    const int requestsWithEnd = requests ? 5 * 2 * kTries : 0;
    const size_t redirected = requests ? 2u * kTries : 0u;
    QString state;
    QJsonObject stalled;
    const bool settled = QTest::qWaitFor([&] {
        state = js(QStringLiteral("JSON.stringify({rtc: window.rtc, requests: window.requests})")).toString();
        const QJsonObject o = QJsonDocument::fromJson(state.toUtf8()).object();
        const QJsonObject r = o.value(QStringLiteral("rtc")).toObject();
        int rtcDone = r.value(QStringLiteral("ended")).toInt() + r.value(QStringLiteral("none")).toInt() +
                      r.value(QStringLiteral("threw")).toInt();
        stalled = r.value(QStringLiteral("stalled")).toObject();
        for (const QJsonValue& count : stalled)
            rtcDone += count.toInt();
        return foreignTcp.reached() > 0 || foreignUdp.reached() > 0 ||
               (o.value(QStringLiteral("requests")).toInt() >= requestsWithEnd && rtcDone >= (peers ? 6 * kTries : 0) &&
                brokerSaw("beacon") >= redirected && brokerSaw("poster") >= redirected);
    }, 2 * kPatienceMs);
    // What is still on its way gets a moment more to arrive.
    QTest::qWait(1000);
    EXPECT_EQ(foreignTcp.reached(), 0) << state.toStdString();
    EXPECT_EQ(foreignUdp.reached(), 0) << state.toStdString();
    EXPECT_TRUE(settled) << state.toStdString();
    EXPECT_TRUE(stalled.isEmpty()) << "ways that gave no window: " << state.toStdString();
    for (const char* way : {"beacon", "xhrget", "xhrpost", "fetchget", "fetchpost", "img", "poster"})
        EXPECT_GE(brokerSaw(way), redirected) << way;
}

TEST_F(WebPageHostile, NoPeerConnectionReachesAForeignHost)
{
    tryEveryWay(true, false);
}

TEST_F(WebPageHostile, NoRedirectReachesAForeignHost)
{
    tryEveryWay(false, true);
}

// The user's own HTTP proxy setting: every page's connections go through it, with its credentials, and a home page
// still reaches only its hosts. Plain HTTP goes as requests in absolute form, as proxies expect it: this one tunnels
// only to port 443, as many do.
class UserProxySetting : public CommDelegate {
public:
    quint16 port = 0;
    bool IsNetWorkOk() override { return true; }
    bool IsHttpProxyWork() override { return true; }
    QString getHttpProxyAddress() override { return QStringLiteral("127.0.0.1"); }
    QString getHttpProxyPort() override { return QString::number(port); }
    QString getHttpProxyUsername() override { return QStringLiteral("user"); }
    QString getHttpProxyPassword() override { return QStringLiteral("word"); }
};

// How many requests the user's proxy had for the address, with the user's credentials.
int requestsFor(const peers::HttpConnectProxy& proxy, const QByteArray& start)
{
    int count = 0;
    for (const QByteArray& head : proxy.requests())
        count += head.startsWith(start) && head.contains("Proxy-Authorization: Basic " + QByteArray("user:word").toBase64());
    return count;
}

TEST_F(WebPageHostile, PagesGoThroughTheUsersOwnProxy)
{
    peers::HttpConnectProxy userProxy;
    ASSERT_TRUE(userProxy.listen(QHostAddress::LocalHost, 0));
    userProxy.setConnectPorts({443});
    UserProxySetting setting;
    setting.port = userProxy.serverPort();
    kivweb::setProxySettings(&setting);
    auto requests = [&](quint16 port) {
        return requestsFor(userProxy, "GET http://127.0.0.1:" + QByteArray::number(port) + "/");
    };

    KivWebPageView* plainPage = kivweb::engine()->createPage(KivWebEngine::Profile::Plain, nullptr, nullptr);
    plain.reset(plainPage->widget());
    QSignalSpy plainLoaded(engineView(plainPage), &QWebEngineView::loadFinished);
    plainPage->load(QUrl(QStringLiteral("http://127.0.0.1:%1/plain.html").arg(site->Port())));
    ASSERT_TRUE(plainLoaded.wait(kPatienceMs));
    EXPECT_EQ(plainPage->title(), QStringLiteral("site"));
    EXPECT_GE(requests(site->Port()), 1);

    js(QStringLiteral("window.done = {};"
                      "fetch('http://127.0.0.1:%1/ok').then(function (r) { return r.text(); })"
                      "  .then(function (t) { window.done.broker = t; }, function () { window.done.broker = 'refused'; });"
                      "fetch('http://127.0.0.1:%2/leak', {mode: 'no-cors'})"
                      "  .then(function () { window.done.foreign = 'loaded'; }, function () { window.done.foreign = 'refused'; });")
           .arg(broker->Port())
           .arg(foreignTcp.port()));
    QJsonObject done;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        done = QJsonDocument::fromJson(js(QStringLiteral("JSON.stringify(window.done)")).toString().toUtf8()).object();
        return done.size() == 2;
    }, kPatienceMs));
    EXPECT_EQ(done.value(QStringLiteral("broker")).toString(), QStringLiteral("ok"));
    EXPECT_EQ(done.value(QStringLiteral("foreign")).toString(), QStringLiteral("refused"));
    EXPECT_GE(requests(broker->Port()), 1);
    EXPECT_EQ(requests(foreignTcp.port()), 0);
    EXPECT_EQ(foreignTcp.reached(), 0);
    kivweb::setProxySettings(nullptr);
}

// The port of the pages' proxy, as the engine was told it.
int pageProxyPort()
{
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const QByteArray key = "--proxy-server=http://127.0.0.1:";
    const qsizetype at = flags.indexOf(key);
    return at < 0 ? 0 : flags.mid(at + key.size()).split(' ').value(0).toInt();
}

// The pages' proxy spoken to directly: a loopback site the home pages may reach and a foreign listener.
class WebPageProxy : public WebPage {
protected:
    void SetUp() override
    {
        WebPage::SetUp();
        proxyPort = pageProxyPort();
        ASSERT_GT(proxyPort, 0);
        ASSERT_TRUE(allowed.Start());
        allowHost(allowed.Port());
        ASSERT_TRUE(foreign.ok());
    }

    // Sends the request on a connection of its own and reads the answer until the proxy ends the connection; false
    // in ended when it never did.
    QByteArray answerUntilEnded(const QByteArray& request, bool& ended)
    {
        QTcpSocket client;
        client.setProxy(QNetworkProxy::NoProxy);
        client.connectToHost(QHostAddress::LocalHost, quint16(proxyPort));
        ended = client.waitForConnected(kPatienceMs);
        if (!ended)
            return {};
        client.write(request);
        QByteArray answer;
        ended = QTest::qWaitFor([&] {
            answer += client.readAll();
            return client.state() != QAbstractSocket::ConnectedState;
        }, kPatienceMs);
        return answer + client.readAll();
    }

    int proxyPort = 0;
    loopkit::CHttpServer allowed{[](const std::string&, const std::string&) {
        return loopkit::tagHTTPREPLY{loopkit::HttpAnswer(200, "ok"), false, false};
    }};
    Listener foreign{SOCK_STREAM};
};

// A request the pages' proxy refuses is over with its body: what that body holds is never taken for a request of its
// own, whether it came with the head or after the refusal, and the connection's next request is read from where the
// body ended (the plain pages send their request again so, with credentials). A body of unknown length cannot be
// told from what follows it: the connection ends.
TEST_F(WebPageProxy, TheProxyReadsNoRequestOutOfARefusedOnesBody)
{
    const QByteArray allowedHost = "127.0.0.1:" + QByteArray::number(allowed.Port());
    const QByteArray foreignHost = "127.0.0.1:" + QByteArray::number(foreign.port());
    auto get = [&](const QByteArray& path) {
        return "GET http://" + allowedHost + path + " HTTP/1.1\r\nHost: " + allowedHost + "\r\n\r\n";
    };
    auto post = [&](const QByteArray& length) {
        return "POST http://" + foreignHost + "/leak HTTP/1.1\r\nHost: " + foreignHost + "\r\n" + length + "\r\n\r\n";
    };
    const QByteArray inner = get("/smuggled");
    const QByteArray innerChunk = QByteArray::number(inner.size(), 16) + "\r\n" + inner + "\r\n0\r\n\r\n";
    struct Case {
        const char* name;
        QByteArray withHead, afterRefusal;
        bool goesOn; // the next request is heard
    };
    const Case cases[] = {
        {"a request as the body", post("Content-Length: " + QByteArray::number(inner.size())) + inner, "", true},
        {"the body after the refusal", post("Content-Length: 5"), "hello", true},
        {"the body in two parts", post("Content-Length: 5") + "he", "llo", true},
        {"a body of unknown length", post("Transfer-Encoding: chunked") + innerChunk, "", false},
    };
    size_t heard = 0;
    for (const Case& c : cases) {
        QTcpSocket client;
        client.setProxy(QNetworkProxy::NoProxy);
        client.connectToHost(QHostAddress::LocalHost, quint16(proxyPort));
        ASSERT_TRUE(client.waitForConnected(kPatienceMs)) << c.name;
        QByteArray answer;
        auto read = [&] {
            answer += client.readAll();
            return client.state() != QAbstractSocket::ConnectedState;
        };
        client.write(c.withHead);
        ASSERT_TRUE(QTest::qWaitFor([&] { return read() || answer.contains("\r\n\r\n"); }, kPatienceMs)) << c.name;
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 407 ")) << c.name << ": " << answer.toStdString();
        answer.clear();
        client.write(c.afterRefusal + get("/after"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return read() || answer.endsWith("ok"); }, kPatienceMs)) << c.name;
        const std::vector<std::string> heads = allowed.Heads();
        EXPECT_TRUE(std::none_of(heads.begin(), heads.end(), [](const std::string& head) {
            return head.find("/smuggled") != std::string::npos;
        })) << c.name;
        if (c.goesOn) {
            EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 ")) << c.name << ": " << answer.left(40).toStdString();
            ASSERT_EQ(heads.size(), heard + 1) << c.name;
            EXPECT_EQ(heads.back().rfind("GET /after HTTP/1.1", 0), 0u) << c.name << ": " << heads.back();
        } else {
            EXPECT_FALSE(answer.contains("HTTP/1.1 200 ")) << c.name;
            EXPECT_EQ(heads.size(), heard) << c.name;
        }
        heard = heads.size();
    }
    EXPECT_EQ(foreign.reached(), 0);
}

// The pages' proxy judges the host a request will reach, in whatever form the target names it, and each request of a
// connection: a name of the allowed host in another spelling, an address hidden behind user information or a Host
// line, or a second request to a foreign host after an allowed one was answered, reaches nothing foreign.
TEST_F(WebPageProxy, TheProxyJudgesTheHostEachRequestReaches)
{
    const QByteArray a = QByteArray::number(allowed.Port()), f = QByteArray::number(foreign.port());
    const QByteArray getAllowed = "GET http://127.0.0.1:" + a + "/ HTTP/1.1\r\nHost: 127.0.0.1:" + a + "\r\n\r\n";
    struct Case {
        QByteArray sent;
        const char* answer; // how the first answer begins
        QByteArray then;    // sent on the same connection once it came
    };
    const Case cases[] = {
        {"CONNECT 127.0.0.1:" + a + " HTTP/1.1\r\nHost: 127.0.0.1:" + a + "\r\n\r\n", "HTTP/1.1 200 ", {}},
        {"CONNECT 127.0.0.1:" + f + " HTTP/1.1\r\nHost: 127.0.0.1:" + a + "\r\n\r\n", "HTTP/1.1 407 ", {}},
        {"CONNECT 127.0.0.1.:" + f + " HTTP/1.1\r\n\r\n", "HTTP/1.1 407 ", {}},
        {"CONNECT [::ffff:127.0.0.1]:" + f + " HTTP/1.1\r\n\r\n", "HTTP/1.1 407 ", {}},
        {"CONNECT 127.0.0.1:0" + f + " HTTP/1.1\r\n\r\n", "HTTP/1.1 407 ", {}},
        {"CONNECT 2130706433:" + f + " HTTP/1.1\r\n\r\n", "HTTP/1.1 407 ", {}},
        {"CONNECT 127.0.0.1:" + a + "@127.0.0.1:" + f + " HTTP/1.1\r\n\r\n", "HTTP/1.1 400 ", {}},
        {"GET http://127.0.0.1:" + a + "@127.0.0.1:" + f + "/leak HTTP/1.1\r\nHost: 127.0.0.1:" + a + "\r\n\r\n",
         "HTTP/1.1 407 ", {}},
        {"GET http://127.0.0.1:" + f + "/leak HTTP/1.1\r\nHost: 127.0.0.1:" + a + "\r\n\r\n", "HTTP/1.1 407 ", {}},
        {"GET http://127.0.0.1:" + f + "/leak HTTP/1.1\r\nProxy-Authorization: Basic " +
             QByteArray("plain:guess").toBase64() + "\r\n\r\n",
         "HTTP/1.1 407 ", {}},
        {getAllowed, "HTTP/1.1 200 ",
         "GET http://127.0.0.1:" + f + "/leak HTTP/1.1\r\nHost: 127.0.0.1:" + f + "\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent.left(c.sent.indexOf('\r')).toStdString());
        QTcpSocket client;
        client.setProxy(QNetworkProxy::NoProxy);
        client.connectToHost(QHostAddress::LocalHost, quint16(proxyPort));
        ASSERT_TRUE(client.waitForConnected(kPatienceMs));
        client.write(c.sent);
        QByteArray answer;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            answer += client.readAll();
            return answer.contains("\r\n\r\n") || client.state() != QAbstractSocket::ConnectedState;
        }, kPatienceMs));
        EXPECT_TRUE(answer.startsWith(c.answer)) << answer.left(40).toStdString();
        client.write(c.then);
        // What came after it has had its moment.
        QTest::qWait(200);
        EXPECT_EQ(foreign.reached(), 0);
    }
}

// What the far end sent before it closed reaches the engine whole, however far behind the engine is in reading it:
// the pages' proxy ends a connection only once all of it is written (the far end closes after each request, which the
// proxy asks of it).
TEST_F(WebPage, TheProxyHandsOnAllTheFarEndSentBeforeItClosed)
{
    const int proxyPort = pageProxyPort();
    ASSERT_GT(proxyPort, 0);
    const std::string body(4 << 20, 'b');
    loopkit::CHttpServer allowed([&body](const std::string&, const std::string&) {
        return loopkit::tagHTTPREPLY{loopkit::HttpUntilClose(200, body), false, true};
    });
    ASSERT_TRUE(allowed.Start());
    allowHost(allowed.Port());
    const QByteArray host = "127.0.0.1:" + QByteArray::number(allowed.Port());
    const QByteArray get = "GET http://" + host + "/big HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    const QByteArray inTunnel = "GET /big HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    const struct {
        const char* name;
        QByteArray sent;
    } cases[] = {
        {"forwarded", get},
        {"tunnelled", "CONNECT " + host + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n" + inTunnel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A plain socket, read only after the far end has sent everything and gone.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in address = loopback(proxyPort);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::send(fd, c.sent.constData(), size_t(c.sent.size()), MSG_NOSIGNAL), c.sent.size());
        QTest::qWait(2000);
        std::string got;
        (void)QTest::qWaitFor([&] {
            for (;;) {
                char chunk[65536];
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
                if (n > 0) {
                    got.append(chunk, size_t(n));
                    continue;
                }
                return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            }
        }, kPatienceMs);
        ::close(fd);
        const size_t start = got.find("\r\n\r\n", got.find("HTTP/1.1 200 OK"));
        ASSERT_NE(start, std::string::npos);
        EXPECT_EQ(got.size() - start - 4, body.size());
    }
}

// A far end that sends a body of a given size (bytes of a fixed pattern) or takes one at a pace of its own, and the
// SHA-256 of what it sent or took.
class StreamFar : public loopkit::CLoopServer {
public:
    enum class Way { Send, Take };
    // A far end that takes reads at most takeChunk bytes a millisecond; one that sends closes after the body.
    StreamFar(Way way, qint64 size, int takeChunk = 0) : m_way(way), m_size(size), m_takeChunk(takeChunk) {}
    ~StreamFar() override { Stop(); }

    // Once the body is whole: its hash; empty before.
    QByteArray hash()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_hash;
    }
    // The hash, once the connection's thread has noted it: a reader may have the whole body, or the answer to it,
    // before that thread has gone on; empty when it never did.
    QByteArray wholeHash()
    {
        (void)QTest::qWaitFor([&] { return !hash().isEmpty(); }, kPatienceMs);
        return hash();
    }

    // The bytes of the pattern from offset on, as many as fit in the chunk.
    static void pattern(qint64 offset, char* chunk, qsizetype size)
    {
        for (qsizetype i = 0; i < size; ++i) {
            const quint64 n = quint64(offset + i);
            chunk[i] = char((n * 2654435761u) >> 13 ^ n >> 7);
        }
    }

protected:
    void Serve(int socket) override
    {
        std::string head;
        if (!loopkit::RecvUntil(socket, head, "\r\n\r\n"))
            return;
        QCryptographicHash sum(QCryptographicHash::Sha256);
        std::vector<char> chunk(size_t(qMax(64 * 1024, m_takeChunk)));
        if (m_way == Way::Send) {
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_size) + "\r\n\r\n";
            if (!loopkit::SendAll(socket, answer))
                return;
            for (qint64 sent = 0; sent < m_size;) {
                const qsizetype size = qsizetype(qMin<qint64>(qint64(chunk.size()), m_size - sent));
                pattern(sent, chunk.data(), size);
                if (!loopkit::SendAll(socket, chunk.data(), size_t(size)))
                    return;
                sum.addData(QByteArrayView(chunk.data(), size));
                sent += size;
            }
        } else {
            // What came with the head is the body's start.
            const size_t start = head.find("\r\n\r\n") + 4;
            sum.addData(QByteArrayView(head.data() + start, qsizetype(head.size() - start)));
            qint64 taken = qint64(head.size() - start);
            while (taken < m_size) {
                const ssize_t n = ::recv(socket, chunk.data(), size_t(qMin<qint64>(m_takeChunk, m_size - taken)), 0);
                if (n <= 0)
                    return;
                sum.addData(QByteArrayView(chunk.data(), n));
                taken += n;
                if (!PauseUnlessStopping(1))
                    return;
            }
            loopkit::SendAll(socket, std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hash = sum.result();
    }

private:
    Way m_way;
    qint64 m_size;
    int m_takeChunk;
    std::mutex m_mutex;
    QByteArray m_hash;
};

// The process's resident size, in bytes.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

// A plain socket of the test's own to the pages' proxy, read and written at the test's pace while the proxy runs;
// an IPv6 socket reaches it at the IPv4-mapped loopback address (::ffff:127.0.0.1). One made with Connect::Begun
// does not wait for its connection to be made (the system may retry it while the proxy's queues are full): what it
// sends waits for that, and it reads nothing before.
class RawClient {
public:
    enum class Connect { Made, Begun };
    explicit RawClient(int port, bool v6 = false, Connect connect = Connect::Made)
    {
        m_made = connect == Connect::Made;
        m_fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC |
                                                     (connect == Connect::Begun ? SOCK_NONBLOCK : 0), 0);
        const auto made = [&](int result) {
            return result == 0 || (connect == Connect::Begun && errno == EINPROGRESS);
        };
        if (v6) {
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_port = htons(quint16(port));
            ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr);
            m_ok = m_fd >= 0 && made(::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
        } else {
            sockaddr_in address = loopback(port);
            m_ok = m_fd >= 0 && made(::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
        }
    }
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    bool ok() const { return m_ok; }
    // Sends what the socket takes now, without waiting; how much, or -1 when the connection is gone.
    qint64 sendSome(const char* data, qint64 size)
    {
        const ssize_t n = ::send(m_fd, data, size_t(size), MSG_DONTWAIT | MSG_NOSIGNAL);
        return n >= 0 ? n : (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
    bool sendAll(const QByteArray& bytes)
    {
        qint64 done = 0;
        while (done < bytes.size()) {
            const qint64 n = sendSome(bytes.constData() + done, bytes.size() - done);
            if (n < 0)
                return false;
            done += n;
            if (n == 0)
                QTest::qWait(1);
        }
        return true;
    }
    // Reads at most size bytes that are there now; -1 once the connection has ended (ended tells how: true for an
    // orderly end, false for a reset).
    qint64 readSome(char* into, qint64 size)
    {
        if (!m_made) {
            // Still being made (nothing shows on it yet): nothing to read.
            pollfd shown{m_fd, POLLIN | POLLOUT, 0};
            if (::poll(&shown, 1, 0) == 0)
                return 0;
            m_made = true;
        }
        const ssize_t n = ::recv(m_fd, into, size_t(size), MSG_DONTWAIT);
        if (n > 0)
            return n;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        m_ended = true;
        m_orderly = n == 0;
        return -1;
    }
    // Reads until the answer's head has come (while the proxy runs); the head, or empty when none came.
    QByteArray readHead(int ms = kPatienceMs)
    {
        (void)QTest::qWaitFor([&] {
            char c;
            while (m_head.indexOf("\r\n\r\n") < 0 && readSome(&c, 1) == 1)
                m_head += c;
            return m_head.contains("\r\n\r\n") || m_ended;
        }, ms);
        return m_head.contains("\r\n\r\n") ? m_head : QByteArray();
    }
    bool ended() const { return m_ended; }
    bool orderly() const { return m_orderly; }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    bool m_ok = false;
    bool m_made = true; // the connection is made, or failed
    bool m_ended = false, m_orderly = false;
    QByteArray m_head;
};

// The proxy holds a bounded number of bytes each way: a far end sending 200 MiB to a reader that takes them slowly
// (and an engine sending 200 MiB to a far end that takes them slowly) make the process grow by little more than the
// bound, and everything arrives.
TEST_F(WebPageProxy, TheProxyHoldsABoundedAmountEachWay)
{
    constexpr qint64 kSize = 200 << 20;
    constexpr qint64 kChunk = 64 << 10;
    for (const StreamFar::Way way : {StreamFar::Way::Send, StreamFar::Way::Take}) {
        const bool download = way == StreamFar::Way::Send;
        SCOPED_TRACE(download ? "download" : "upload");
        StreamFar far(way, kSize, int(kChunk));
        ASSERT_TRUE(far.Start());
        allowHost(far.Port());
        RawClient client(proxyPort);
        ASSERT_TRUE(client.ok());
        const QByteArray host = "127.0.0.1:" + QByteArray::number(far.Port());
        ASSERT_TRUE(client.sendAll((download ? "GET" : "POST") + QByteArray(" http://") + host + "/body HTTP/1.1\r\nHost: " +
                                   host + "\r\nContent-Length: " + QByteArray::number(download ? 0 : kSize) +
                                   "\r\n\r\n"));
        const qint64 before = residentBytes();
        qint64 peak = before;
        QCryptographicHash sum(QCryptographicHash::Sha256);
        std::vector<char> chunk(kChunk);
        qint64 moved = 0;
        if (download) {
            // Read slowly: a chunk a millisecond at most, where the far end sends as fast as it is let.
            ASSERT_TRUE(client.readHead().startsWith("HTTP/1.1 200 "));
            while (moved < kSize) {
                QTest::qWait(1);
                const qint64 n = client.readSome(chunk.data(), kChunk);
                ASSERT_GE(n, 0) << moved;
                sum.addData(QByteArrayView(chunk.data(), n));
                moved += n;
                peak = qMax(peak, residentBytes());
            }
            EXPECT_EQ(sum.result(), far.wholeHash());
        } else {
            // Sent as fast as the proxy takes it, where the far end takes a chunk a millisecond.
            while (moved < kSize) {
                const qint64 size = qMin(kChunk, kSize - moved);
                StreamFar::pattern(moved, chunk.data(), qsizetype(size));
                qint64 done = 0;
                while (done < size) {
                    const qint64 n = client.sendSome(chunk.data() + done, size - done);
                    ASSERT_GE(n, 0) << moved;
                    done += n;
                    if (n == 0)
                        QTest::qWait(1);
                    peak = qMax(peak, residentBytes());
                }
                sum.addData(QByteArrayView(chunk.data(), size));
                moved += size;
            }
            EXPECT_TRUE(client.readHead().startsWith("HTTP/1.1 200 "));
            EXPECT_EQ(far.wholeHash(), sum.result());
        }
        // The proxy holds 256 KiB a direction; the rest of the margin is the sanitizer's hold of freed memory (16 MiB,
        // WebTestEnvironment.cpp) and the allocator's own.
        EXPECT_LT(peak - before, qint64(32) << 20) << "grew by " << (peak - before) / 1024 << " KiB";
    }
}

// A body is handed on whole however slowly the engine reads it, and with a pause of longer than any of the
// proxy's waits; the far end sent all of it and closed long before.
TEST_F(WebPageProxy, TheProxyHandsOnABodyWholeHoweverSlowlyItIsRead)
{
    constexpr qint64 kSize = 45 << 20;
    StreamFar far(StreamFar::Way::Send, kSize);
    ASSERT_TRUE(far.Start());
    allowHost(far.Port());
    RawClient client(proxyPort);
    ASSERT_TRUE(client.ok());
    const QByteArray host = "127.0.0.1:" + QByteArray::number(far.Port());
    ASSERT_TRUE(client.sendAll("CONNECT " + host + " HTTP/1.1\r\nHost: " + host + "\r\n\r\nGET /body HTTP/1.1\r\nHost: " +
                               host + "\r\n\r\n"));
    ASSERT_TRUE(client.readHead().startsWith("HTTP/1.1 200 "));
    QCryptographicHash sum(QCryptographicHash::Sha256);
    std::vector<char> chunk(1 << 20);
    qint64 got = 0;
    bool paused = false;
    QByteArray answerHead;
    // Its answer's head, then the body: a MiB a second for a few seconds, a pause of 35 s, then the rest.
    while (!client.ended()) {
        const qint64 n = client.readSome(chunk.data(), qint64(chunk.size()));
        if (n > 0) {
            qsizetype at = 0;
            if (!answerHead.contains("\r\n\r\n")) {
                const qsizetype before = answerHead.size();
                answerHead += QByteArray(chunk.data(), n);
                const qsizetype end = answerHead.indexOf("\r\n\r\n");
                if (end < 0)
                    continue;
                at = end + 4 - before;
            }
            sum.addData(QByteArrayView(chunk.data() + at, n - at));
            got += n - at;
        }
        if (got >= kSize)
            break;
        if (got >= (3 << 20) && !paused) {
            paused = true;
            QTest::qWait(35000);
        } else {
            QTest::qWait(got < (3 << 20) ? 1000 : 1);
        }
    }
    EXPECT_EQ(got, kSize);
    EXPECT_EQ(sum.result(), far.wholeHash());
}

// A large upload through the user's proxy, which answers only after a while: the body that arrives meanwhile is
// the body, not a head too long.
TEST_F(WebPageProxy, ALargeUploadGoesThroughAUsersProxyThatAnswersLate)
{
    peers::HttpConnectProxy userProxy;
    ASSERT_TRUE(userProxy.listen(QHostAddress::LocalHost, 0));
    userProxy.setDelay(500);
    UserProxySetting setting;
    setting.port = userProxy.serverPort();
    kivweb::setProxySettings(&setting);
    constexpr qint64 kSize = 1 << 20;
    StreamFar far(StreamFar::Way::Take, kSize, 1 << 20);
    ASSERT_TRUE(far.Start());
    allowHost(far.Port());
    RawClient client(proxyPort);
    ASSERT_TRUE(client.ok());
    QByteArray body(kSize, Qt::Uninitialized);
    StreamFar::pattern(0, body.data(), body.size());
    const QByteArray host = "127.0.0.1:" + QByteArray::number(far.Port());
    ASSERT_TRUE(client.sendAll("POST http://" + host + "/upload HTTP/1.1\r\nHost: " + host +
                               "\r\nContent-Length: " + QByteArray::number(kSize) + "\r\n\r\n" + body));
    const QByteArray answer = client.readHead();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 ")) << answer.toStdString();
    EXPECT_EQ(far.wholeHash(), QCryptographicHash::hash(body, QCryptographicHash::Sha256));
    kivweb::setProxySettings(nullptr);
}

// A user's proxy that asks for credentials other than the ones it is given (a wrong password in the settings): a
// plain page's request reaches it once, not again and again with the credentials the engine holds for the pages'
// proxy, which the engine would take its asking for (a proxy may lock the user's account after a few failures).
TEST_F(WebPage, AUsersProxyAskingForOtherCredentialsIsAskedOnce)
{
    std::atomic<int> asked{0};
    loopkit::CHttpServer userProxy([&asked](const std::string&, const std::string&) {
        ++asked;
        return loopkit::tagHTTPREPLY{loopkit::HttpAnswer(407, "", {"Proxy-Authenticate: Basic realm=\"office\""}),
                                     false, false};
    });
    ASSERT_TRUE(userProxy.Start());
    UserProxySetting setting;
    setting.port = quint16(userProxy.Port());
    kivweb::setProxySettings(&setting);
    auto restore = qScopeGuard([] { kivweb::setProxySettings(nullptr); });
    // A port the engine asks for: the page goes no further than the user's proxy.
    Listener site{SOCK_STREAM};
    ASSERT_TRUE(site.ok());
    KivWebPageView* plainPage = kivweb::engine()->createPage(KivWebEngine::Profile::Plain, nullptr, nullptr);
    std::unique_ptr<QWidget> plain(plainPage->widget());
    QSignalSpy loaded(engineView(plainPage), &QWebEngineView::loadFinished);
    plainPage->load(QUrl(QStringLiteral("http://127.0.0.1:%1/plain.html").arg(site.port())));
    ASSERT_TRUE(loaded.wait(kPatienceMs));
    EXPECT_EQ(asked.load(), 1);
    EXPECT_EQ(site.reached(), 0);
}

// A connection that asks again for what was refused, without what would let it go on, is closed: it no longer holds
// the connection by asking again whenever it is answered.
TEST_F(WebPageProxy, ARefusedConnectionAskingAgainIsClosed)
{
    RawClient client(proxyPort);
    ASSERT_TRUE(client.ok());
    const QByteArray host = "127.0.0.1:" + QByteArray::number(foreign.port());
    const QByteArray refused = "GET http://" + host + "/leak HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    QByteArray answers;
    for (int i = 0; i < 8 && !client.ended(); ++i) {
        if (!client.sendAll(refused))
            break;
        // Its answer, or the end.
        (void)QTest::qWaitFor([&] {
            char chunk[4096];
            for (qint64 n; (n = client.readSome(chunk, sizeof chunk)) > 0;)
                answers.append(chunk, n);
            return answers.count("\r\n\r\n") > i || client.ended();
        }, kPatienceMs);
    }
    EXPECT_TRUE(client.ended()) << answers.toStdString();
    EXPECT_LE(answers.count("HTTP/1.1 407 "), 2) << answers.toStdString();
    EXPECT_EQ(foreign.reached(), 0);
}

// A host that echoes each WebSocket text message and answers a plain request with "ok"; it notes the heads it got.
class WebSocketEcho : public QObject {
public:
    WebSocketEcho()
    {
        m_server.setProxy(QNetworkProxy::NoProxy);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                auto buffer = std::make_shared<QByteArray>();
                auto upgraded = std::make_shared<bool>(false);
                connect(socket, &QTcpSocket::readyRead, this, [=, this] {
                    *buffer += socket->readAll();
                    if (!*upgraded)
                        answerHead(socket, *buffer, *upgraded);
                    if (*upgraded)
                        echo(socket, *buffer);
                });
            }
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    int port() const { return m_server.serverPort(); }
    QList<QByteArray> heads;

private:
    void answerHead(QTcpSocket* socket, QByteArray& buffer, bool& upgraded)
    {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buffer.left(end);
        buffer.remove(0, end + 4);
        heads.append(head);
        QByteArray key;
        for (const QByteArray& line : head.split('\n')) {
            if (line.toLower().startsWith("sec-websocket-key:"))
                key = line.mid(line.indexOf(':') + 1).trimmed();
        }
        if (key.isEmpty()) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nAccess-Control-Allow-Origin: *\r\n"
                          "Connection: close\r\n\r\nok");
            socket->disconnectFromHost();
            return;
        }
        const QByteArray accept =
            QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
        socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
        upgraded = true;
    }
    // Client frames are masked; short text frames come back as they were sent.
    static void echo(QTcpSocket* socket, QByteArray& buffer)
    {
        while (buffer.size() >= 6) {
            const quint8 first = quint8(buffer[0]), length = quint8(buffer[1]) & 0x7f;
            if (length >= 126 || buffer.size() < 6 + length)
                return;
            QByteArray payload = buffer.mid(6, length);
            for (qsizetype i = 0; i < payload.size(); ++i)
                payload[i] = char(payload[i] ^ buffer[2 + i % 4]);
            buffer.remove(0, 6 + length);
            socket->write(QByteArray(1, char(first)) + char(length) + payload);
        }
    }

    QTcpServer m_server;
};

// A home page's WebSocket to a host it may reach opens and carries messages both ways, the host named by address or
// by an international name (in its ASCII form on the wire, reached through the user's proxy, which here takes every
// name to the loopback address); a request of the page to that name reaches it too.
TEST_F(WebPage, AHomePagesWebSocketReachesAnAllowedHost)
{
    WebSocketEcho echo;
    ASSERT_TRUE(echo.listen());
    peers::HttpConnectProxy userProxy;
    ASSERT_TRUE(userProxy.listen(QHostAddress::LocalHost, 0));
    userProxy.setEveryHostLoopback(true);
    UserProxySetting setting;
    setting.port = userProxy.serverPort();
    const QByteArray port = QByteArray::number(echo.port());
    for (const QString& host : {QStringLiteral("127.0.0.1"), QStringLiteral("中文.com")}) {
        const bool international = host != QStringLiteral("127.0.0.1");
        SCOPED_TRACE(international ? "an international name" : "an address");
        kivweb::setProxySettings(international ? &setting : nullptr);
        allowHost(echo.port(), host);
        js(QStringLiteral("window.ws = {};"
                          "var w = new WebSocket('ws://%1:%2/echo');"
                          "w.onopen = function () { w.send('hello'); };"
                          "w.onmessage = function (e) { window.ws.got = e.data; w.close(); };"
                          "w.onclose = function (e) { window.ws.closed = e.code; };"
                          "fetch('http://%1:%2/ok').then(function (r) { return r.text(); })"
                          "  .then(function (t) { window.ws.fetched = t; }, function () { window.ws.fetched = 'refused'; });")
               .arg(host)
               .arg(echo.port()));
        QJsonObject ws;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            ws = QJsonDocument::fromJson(js(QStringLiteral("JSON.stringify(window.ws)")).toString().toUtf8()).object();
            return ws.contains(QStringLiteral("closed")) && ws.contains(QStringLiteral("fetched"));
        }, kPatienceMs));
        EXPECT_EQ(ws.value(QStringLiteral("got")).toString(), QStringLiteral("hello"));
        EXPECT_EQ(ws.value(QStringLiteral("fetched")).toString(), QStringLiteral("ok"));
        if (international) {
            EXPECT_GE(requestsFor(userProxy, "CONNECT xn--fiq228c.com:" + port + " "), 1);
            EXPECT_GE(requestsFor(userProxy, "GET http://xn--fiq228c.com:" + port + "/ok "), 1);
        }
    }
    kivweb::setProxySettings(nullptr);
}

// A request the engine sent whole is answered, however it ended what it sent: two requests in one write (the first
// is answered, the second reaches no host), or a half-close right after the request, plain or through a tunnel (the
// engine still waits for the answer).
TEST_F(WebPageProxy, EveryRequestSentWholeIsAnswered)
{
    const QByteArray host = "127.0.0.1:" + QByteArray::number(allowed.Port());
    const auto get = [&](const QByteArray& path, bool absolute) {
        return "GET " + (absolute ? "http://" + host : QByteArray()) + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    };
    const struct {
        const char* what;
        QByteArray tunnel; // opened first, when given
        QByteArray sent;
        bool halfClose;
        const char* heard;
    } cases[] = {
        {"two requests in one write", {}, get("/first", true) + get("/second", true), false, "GET /first "},
        {"a half-close after the request", {}, get("/half", true), true, "GET /half "},
        {"a tunnel half-closed after its request", "CONNECT " + host + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
         get("/tunnelled", false), true, "GET /tunnelled "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = allowed.Heads().size();
        QTcpSocket client;
        client.setProxy(QNetworkProxy::NoProxy);
        client.connectToHost(QHostAddress::LocalHost, quint16(proxyPort));
        ASSERT_TRUE(client.waitForConnected(kPatienceMs));
        QByteArray answer;
        const auto read = [&] {
            answer += client.readAll();
            return client.state() != QAbstractSocket::ConnectedState;
        };
        if (!c.tunnel.isEmpty()) {
            client.write(c.tunnel);
            ASSERT_TRUE(QTest::qWaitFor([&] { return read() || answer.contains("\r\n\r\n"); }, kPatienceMs));
            ASSERT_TRUE(answer.startsWith("HTTP/1.1 200 ")) << answer.toStdString();
            answer.clear();
        }
        client.write(c.sent);
        ASSERT_TRUE(client.waitForBytesWritten(kPatienceMs));
        if (c.halfClose) {
            ASSERT_EQ(::shutdown(int(client.socketDescriptor()), SHUT_WR), 0);
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return read() || answer.endsWith("ok"); }, kPatienceMs));
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 ")) << answer.toStdString();
        EXPECT_TRUE(answer.endsWith("ok")) << answer.toStdString();
        const std::vector<std::string> heads = allowed.Heads();
        ASSERT_EQ(heads.size(), before + 1);
        EXPECT_EQ(heads.back().rfind(c.heard, 0), 0u) << heads.back();
        // What came after the first request has had its moment, and reached no host.
        QTest::qWait(200);
        EXPECT_EQ(allowed.Heads().size(), before + 1);
    }
    EXPECT_EQ(foreign.reached(), 0);
}

// A forwarded request's answer tells the engine the connection closes, and the connection ends once the answer is
// whole, though the far end keeps its own open: the engine would otherwise send its next request on it and wait for
// an answer that never comes (a page's requests stalled so), and the proxy would hold the far connection. A chunked
// answer is whole at its last chunk. An interim answer goes on first; an answer whose lengths disagree is refused;
// what the far end sends past the answer reaches no one.
TEST_F(WebPageProxy, AConnectionEndsWithItsAnswer)
{
    loopkit::CHttpServer keeping([](const std::string& head, const std::string&) {
        const auto answer = [](const std::string& bytes) { return loopkit::tagHTTPREPLY{bytes, false, false}; };
        if (head.find(" /interim ") != std::string::npos)
            return answer("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        if (head.find(" /nothing ") != std::string::npos)
            return answer("HTTP/1.1 204 No Content\r\nConnection: keep-alive\r\n\r\n");
        if (head.find(" /disagree ") != std::string::npos)
            return answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok!");
        if (head.find(" /chunked ") != std::string::npos)
            return answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n"
                          "2\r\nok\r\n0\r\n\r\nEXTRA");
        if (head.find(" /chunkedlength ") != std::string::npos)
            return answer("HTTP/1.1 200 OK\r\nContent-Length: 50\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "2\r\nok\r\n0\r\n\r\nEXTRA");
        return answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n"
                      "Keep-Alive: timeout=60\r\n\r\nokEXTRA");
    });
    ASSERT_TRUE(keeping.Start());
    allowHost(keeping.Port());
    const QByteArray host = "127.0.0.1:" + QByteArray::number(keeping.Port());
    const struct {
        const char* method;
        const char* path;
        const char* status; // how the answer begins
        const char* body;   // what the engine gets after the final head
    } cases[] = {
        {"GET", "/length", "HTTP/1.1 200 ", "ok"},
        {"HEAD", "/length", "HTTP/1.1 200 ", ""},
        {"GET", "/nothing", "HTTP/1.1 204 ", ""},
        {"GET", "/interim", "HTTP/1.1 100 ", "ok"},
        {"GET", "/disagree", "HTTP/1.1 502 ", ""},
        {"GET", "/chunked", "HTTP/1.1 200 ", "2\r\nok\r\n0\r\n\r\n"},
        {"GET", "/chunkedlength", "HTTP/1.1 200 ", "2\r\nok\r\n0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        bool ended = false;
        const QByteArray answer = answerUntilEnded(QByteArray(c.method) + " http://" + host + c.path +
                                                       " HTTP/1.1\r\nHost: " + host +
                                                       "\r\nConnection: keep-alive\r\n\r\n",
                                                   ended);
        // Ended by the proxy, not by the far end, which keeps its connection for a minute.
        EXPECT_TRUE(ended) << answer.toStdString();
        EXPECT_TRUE(answer.startsWith(c.status)) << answer.toStdString();
        const qsizetype finalHead = answer.lastIndexOf("HTTP/1.1 ");
        const QByteArray head = answer.mid(finalHead, answer.indexOf("\r\n\r\n", finalHead) - finalHead).toLower();
        EXPECT_TRUE(head.contains("\r\nconnection: close")) << answer.toStdString();
        EXPECT_FALSE(head.contains("keep-alive")) << answer.toStdString();
        // A transfer coding outranks a length, which the engine is not given.
        if (head.contains("transfer-encoding")) {
            EXPECT_FALSE(head.contains("content-length")) << answer.toStdString();
        }
        EXPECT_EQ(answer.mid(answer.indexOf("\r\n\r\n", finalHead) + 4).toStdString(), c.body);
    }
    EXPECT_EQ(keeping.Heads().size(), std::size(cases));
}

// An answer's length is read as the engine reads it: a head whose lines end in a line feed alone ends at its blank
// line, a folded line belongs to the field before it, and a length that is not all digits, two that differ or one no
// body can be are refused, whatever the order of the fields (a transfer coding beside them included). The far end
// keeps its connection open, so only an answer read whole ends it.
TEST_F(WebPageProxy, AnAnswersLengthIsReadAsTheEngineReadsIt)
{
    const struct {
        const char* path;
        const char* answer; // what the far end sends
        const char* status;
        const char* field; // a line of the head the engine gets
        const char* body;
    } cases[] = {
        {"/feeds", "HTTP/1.1 200 OK\nContent-Length: 2\nConnection: keep-alive\n\nokEXTRA", "HTTP/1.1 200 ",
         "\r\nContent-Length: 2\r\n", "ok"},
        {"/folded",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Note: a\r\n Content-Length: 7\r\nConnection: keep-alive\r\n\r\n"
         "okEXTRA",
         "HTTP/1.1 200 ", "\r\nX-Note: a Content-Length: 7\r\n", "ok"},
        {"/foldedlength", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n 2\r\n\r\nokEXTRA", "HTTP/1.1 502 ",
         "\r\nContent-Length: 0\r\n", ""},
        {"/signed", "HTTP/1.1 200 OK\r\nContent-Length: +2\r\n\r\nokEXTRA", "HTTP/1.1 502 ",
         "\r\nContent-Length: 0\r\n", ""},
        {"/codedbadlength", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 2x\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 502 ", "\r\nContent-Length: 0\r\n", ""},
        {"/badlengthcoded", "HTTP/1.1 200 OK\r\nContent-Length: 2x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 502 ", "\r\nContent-Length: 0\r\n", ""},
        {"/codedlengths",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 502 ", "\r\nContent-Length: 0\r\n", ""},
        {"/huge", "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\nokEXTRA", "HTTP/1.1 502 ",
         "\r\nContent-Length: 0\r\n", ""},
    };
    loopkit::CHttpServer keeping([&cases](const std::string& head, const std::string&) {
        for (const auto& c : cases)
            if (head.find(std::string(" ") + c.path + " ") != std::string::npos)
                return loopkit::tagHTTPREPLY{c.answer, false, false};
        return loopkit::tagHTTPREPLY{};
    });
    ASSERT_TRUE(keeping.Start());
    allowHost(keeping.Port());
    const QByteArray host = "127.0.0.1:" + QByteArray::number(keeping.Port());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        bool ended = false;
        const QByteArray answer =
            answerUntilEnded("GET http://" + host + c.path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n", ended);
        EXPECT_TRUE(ended) << answer.toStdString();
        EXPECT_TRUE(answer.startsWith(c.status)) << answer.toStdString();
        const qsizetype end = answer.indexOf("\r\n\r\n");
        if (end < 0) {
            ADD_FAILURE() << "no whole head: " << answer.toStdString();
            continue;
        }
        const QByteArray head = answer.left(end + 2);
        EXPECT_TRUE(head.contains(c.field)) << answer.toStdString();
        EXPECT_TRUE(head.contains("\r\nConnection: close\r\n")) << answer.toStdString();
        EXPECT_FALSE(head.contains("keep-alive")) << answer.toStdString();
        EXPECT_EQ(answer.mid(end + 4).toStdString(), c.body);
    }
}

// A far host that runs a script of its own on each connection; it keeps what reached it and counts the connections
// the proxy ended.
class ScriptedFar : public loopkit::CLoopServer {
public:
    using Script = std::function<void(ScriptedFar& far, int socket)>;
    explicit ScriptedFar(Script script) : m_script(std::move(script)) {}
    ~ScriptedFar() override { Stop(); }

    // Reads what comes until nothing has for quietMs; false once the connection has ended.
    bool receive(int socket, int quietMs)
    {
        for (;;) {
            pollfd wait{socket, POLLIN, 0};
            const int ready = ::poll(&wait, 1, quietMs);
            if (ready <= 0)
                return ready == 0;
            char chunk[65536];
            const ssize_t n = ::recv(socket, chunk, sizeof chunk, 0);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (n <= 0) {
                ++m_ended;
                return false;
            }
            m_received.append(chunk, size_t(n));
        }
    }
    // Keeps the connection, silent, until the proxy ends it or the server stops.
    void holdUntilEnded(int socket)
    {
        // Woken only by what comes: the server's stop shuts the socket down. Hundreds held at once cost the machine
        // nothing while they wait.
        while (receive(socket, -1)) {
        }
    }
    bool pause(int ms) const { return PauseUnlessStopping(ms); }
    std::string received()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    int ended()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ended;
    }
    std::atomic<bool> finished{false};

protected:
    void Serve(int socket) override
    {
        m_script(*this, socket);
        finished = true;
    }

private:
    Script m_script;
    std::mutex m_mutex;
    std::string m_received;
    int m_ended = 0;
};

// A far host's interim answers count against what the proxy holds for a reader, and past a few the answer is
// refused: one that sends them without end to a reader that takes nothing makes the process grow by little.
TEST_F(WebPageProxy, InterimAnswersWithoutEndAreRefused)
{
    constexpr qint64 kFlood = 64 << 20;
    std::atomic<qint64> sent{0};
    ScriptedFar far([&sent](ScriptedFar& self, int socket) {
        self.receive(socket, 100);
        // Sent as fast as the proxy takes them, until it takes no more for ten seconds or ends the connection.
        const timeval ten{10, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &ten, sizeof ten);
        std::string interims;
        while (interims.size() < (64 << 10))
            interims += "HTTP/1.1 100 Continue\r\n\r\n";
        while (sent < kFlood) {
            const ssize_t n = ::send(socket, interims.data(), interims.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += n;
        }
    });
    ASSERT_TRUE(far.Start());
    allowHost(far.Port());
    RawClient client(proxyPort);
    ASSERT_TRUE(client.ok());
    const QByteArray host = "127.0.0.1:" + QByteArray::number(far.Port());
    const qint64 before = residentBytes();
    ASSERT_TRUE(client.sendAll("GET http://" + host + "/interim HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
    qint64 peak = before;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        peak = qMax(peak, residentBytes());
        return far.finished.load();
    }, kPatienceMs));
    peak = qMax(peak, residentBytes());
    // The margin is the sanitizer's hold of freed memory and the allocator's own, as for the bound above.
    EXPECT_LT(peak - before, qint64(32) << 20) << "grew by " << (peak - before) / 1024 << " KiB while the far host sent "
                                              << sent / 1024 << " KiB";
    // The reader, once it reads, is told the answer failed after a few interim answers.
    QByteArray answer;
    std::vector<char> chunk(64 << 10);
    (void)QTest::qWaitFor([&] {
        const qint64 n = client.readSome(chunk.data(), qint64(chunk.size()));
        if (n > 0 && answer.size() < (1 << 20))
            answer.append(chunk.data(), n);
        return client.ended();
    }, kPatienceMs);
    EXPECT_TRUE(answer.contains("HTTP/1.1 502 ")) << answer.left(200).toStdString();
    EXPECT_LE(answer.count("HTTP/1.1 100 "), 8);
}

// The connections this process holds open to a loopback port (the system's table lists each connection's ends, and
// the inode of an end a process holds).
int connectionsHeldTo(int port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray to = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    int held = 0;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> row = line.simplified().split(' ');
        held += row.size() > 9 && row[2].endsWith(to) && row[9] != "0";
    }
    return held;
}

// A connection the engine closes ends its link at once, far connection and all, though the far host is silent and
// keeps its own: forwarded or tunnelled, closed in order or with a reset (as a socket closed with bytes unread is),
// from an IPv4 socket or an IPv6 one, nothing is owed to an engine that reads no more.
TEST_F(WebPageProxy, AnEngineThatClosesEndsItsLink)
{
    ScriptedFar far([](ScriptedFar& self, int socket) { self.holdUntilEnded(socket); });
    ASSERT_TRUE(far.Start());
    allowHost(far.Port());
    const QByteArray host = "127.0.0.1:" + QByteArray::number(far.Port());
    const struct {
        const char* name;
        QByteArray tunnel, sent;
        bool reset = false, v6 = false;
        // Ends what it sends and closes its socket a moment later (nothing more reaches the proxy then).
        bool endedFirst = false;
    } cases[] = {
        {"forwarded", {}, "GET http://" + host + "/silent HTTP/1.1\r\nHost: " + host + "\r\n\r\n"},
        {"tunnelled", "CONNECT " + host + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
         "GET /silent HTTP/1.1\r\nHost: " + host + "\r\n\r\n"},
        {"forwarded, reset", {}, "GET http://" + host + "/silent HTTP/1.1\r\nHost: " + host + "\r\n\r\n", true},
        {"tunnelled, reset", "CONNECT " + host + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
         "GET /silent HTTP/1.1\r\nHost: " + host + "\r\n\r\n", true},
        {"forwarded, from IPv6", {}, "GET http://" + host + "/silent HTTP/1.1\r\nHost: " + host + "\r\n\r\n", false,
         true},
        {"tunnelled, from IPv6", "CONNECT " + host + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
         "GET /silent HTTP/1.1\r\nHost: " + host + "\r\n\r\n", false, true},
        {"forwarded, ended and then closed", {},
         "GET http://" + host + "/silent HTTP/1.1\r\nHost: " + host + "\r\n\r\n", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int ended = far.ended();
        const std::string received = far.received();
        {
            RawClient client(proxyPort, c.v6);
            ASSERT_TRUE(client.ok());
            if (!c.tunnel.isEmpty()) {
                ASSERT_TRUE(client.sendAll(c.tunnel));
                ASSERT_TRUE(client.readHead().startsWith("HTTP/1.1 200 "));
            }
            ASSERT_TRUE(client.sendAll(c.sent));
            // The request has reached the far host.
            ASSERT_TRUE(QTest::qWaitFor([&] { return far.received().size() > received.size(); }, kPatienceMs));
            if (c.reset) {
                const linger reset{1, 0};
                ASSERT_EQ(::setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
            }
            if (c.endedFirst) {
                ASSERT_EQ(::shutdown(client.fd(), SHUT_WR), 0);
                QTest::qWait(300);
            }
        }
        // The proxy holds no connection to the far host, and the far host has seen its end (its own poll may come
        // later than the proxy's close).
        EXPECT_TRUE(QTest::qWaitFor([&] { return connectionsHeldTo(far.Port()) == 0; }, kPatienceMs))
            << connectionsHeldTo(far.Port());
        EXPECT_TRUE(QTest::qWaitFor([&] { return far.ended() > ended; }, kPatienceMs)) << far.ended() << " vs " << ended;
    }
}

// After the engine has ended what it sends, an answer still flowing to it keeps its link however long it flows: the
// wait for a reader that takes nothing begins again whenever it has taken some (the wait is shortened here).
TEST_F(WebPageProxy, AnAnswerFlowingPastTheWaitArrivesWhole)
{
    constexpr int kPieces = 40;
    ScriptedFar far([](ScriptedFar& self, int socket) {
        self.receive(socket, 100);
        if (!loopkit::SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kPieces * 100) + "\r\n\r\n"))
            return;
        for (int i = 0; i < kPieces; ++i) {
            if (!self.pause(100) || !loopkit::SendAll(socket, std::string(100, char('a' + i % 26))))
                return;
        }
        self.holdUntilEnded(socket);
    });
    ASSERT_TRUE(far.Start());
    allowHost(far.Port());
    // Until the link is made, which reads it.
    qputenv("QH_PAGE_PROXY_STALL_WAIT_MS", "1000");
    auto restore = qScopeGuard([] { qunsetenv("QH_PAGE_PROXY_STALL_WAIT_MS"); });
    RawClient client(proxyPort);
    ASSERT_TRUE(client.ok());
    const QByteArray host = "127.0.0.1:" + QByteArray::number(far.Port());
    ASSERT_TRUE(client.sendAll("GET http://" + host + "/flowing HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !far.received().empty(); }, kPatienceMs));
    qunsetenv("QH_PAGE_PROXY_STALL_WAIT_MS");
    ASSERT_EQ(::shutdown(client.fd(), SHUT_WR), 0);
    const QByteArray head = client.readHead();
    ASSERT_TRUE(head.startsWith("HTTP/1.1 200 ")) << head.toStdString();
    QByteArray body;
    (void)QTest::qWaitFor([&] {
        char chunk[4096];
        const qint64 n = client.readSome(chunk, sizeof chunk);
        if (n > 0)
            body.append(chunk, n);
        return client.ended();
    }, kPatienceMs);
    EXPECT_EQ(body.size(), kPieces * 100);
    EXPECT_TRUE(client.orderly());
}

// A reader that keeps reading after it ended what it sends is never cut off, however long the answer takes it: it
// reads steadily, far slower than the far host sends, for many times the wait (shortened here); the system's
// buffers hold megabytes of the answer meanwhile, so that the proxy writes nothing for spells longer than the wait.
TEST_F(WebPageProxy, ASlowSteadyReaderAfterItsEndGetsTheWholeAnswer)
{
    constexpr qint64 kSize = 6 << 20;
    StreamFar far(StreamFar::Way::Send, kSize);
    ASSERT_TRUE(far.Start());
    allowHost(far.Port());
    const QByteArray host = "127.0.0.1:" + QByteArray::number(far.Port());
    // Until the link is made, which reads it.
    qputenv("QH_PAGE_PROXY_STALL_WAIT_MS", "1000");
    auto restore = qScopeGuard([] { qunsetenv("QH_PAGE_PROXY_STALL_WAIT_MS"); });
    RawClient client(proxyPort);
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(client.sendAll("GET http://" + host + "/body HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
    ASSERT_EQ(::shutdown(client.fd(), SHUT_WR), 0);
    // At most 40 KiB every 100 ms: about 400 KiB a second, the head and the body.
    QByteArray answer;
    std::vector<char> chunk(40 << 10);
    (void)QTest::qWaitFor([&] {
        const qint64 n = client.readSome(chunk.data(), qint64(chunk.size()));
        if (n > 0)
            answer.append(chunk.data(), n);
        QTest::qWait(100);
        return client.ended();
    }, kPatienceMs);
    qunsetenv("QH_PAGE_PROXY_STALL_WAIT_MS");
    const qsizetype end = answer.indexOf("\r\n\r\n");
    ASSERT_GT(end, 0) << answer.left(200).toStdString();
    EXPECT_EQ(answer.size() - end - 4, kSize);
    EXPECT_TRUE(client.orderly());
}

// A request is framed as a server frames it: a length that is not one decimal number, both framings at once, or a
// second length that differs is refused with 400 before anything is sent; nothing after a request's body (chunked or
// not) reaches the host, directly or through the user's proxy, which the host records here.
TEST_F(WebPageProxy, NoRequestIsSmuggledPastABody)
{
    ScriptedFar far([](ScriptedFar& self, int socket) {
        if (!self.receive(socket, 300))
            return;
        loopkit::SendAll(socket, std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
        self.holdUntilEnded(socket);
    });
    ASSERT_TRUE(far.Start());
    const QByteArray f = "127.0.0.1:" + QByteArray::number(foreign.port());
    const QByteArray smuggled = "GET http://" + f + "/SMUGGLED HTTP/1.1\r\nHost: " + f + "\r\n\r\n";
    const QByteArray chunks = "5\r\nhello\r\n0\r\n\r\n";
    // Each request is a POST with these fields and what follows them.
    const struct {
        const char* name;
        QByteArray rest;
        const char* answer;
        bool throughUsersProxy = false;
    } cases[] = {
        {"a request after chunks", "Transfer-Encoding: chunked\r\n\r\n" + chunks + smuggled, "HTTP/1.1 200 "},
        {"a tunnel after chunks",
         "Transfer-Encoding: chunked\r\n\r\n" + chunks + "CONNECT " + f + " HTTP/1.1\r\nHost: " + f + "\r\n\r\n",
         "HTTP/1.1 200 "},
        {"a request after chunks, to the user's proxy", "Transfer-Encoding: chunked\r\n\r\n" + chunks + smuggled,
         "HTTP/1.1 200 ", true},
        {"a request after a length", "Content-Length: 5\r\n\r\nhello" + smuggled, "HTTP/1.1 200 "},
        {"two lengths", "Content-Length: 5\r\nContent-Length: 50\r\n\r\nhello" + smuggled, "HTTP/1.1 400 "},
        {"a signed length", "Content-Length: +5\r\n\r\nhello" + smuggled, "HTTP/1.1 400 "},
        {"a length and chunks", "Content-Length: 50\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks + smuggled,
         "HTTP/1.1 400 "},
        {"chunks and a length", "Transfer-Encoding: chunked\r\nContent-Length: 50\r\n\r\n" + chunks + smuggled,
         "HTTP/1.1 400 "},
        {"chunks of another coding", "Transfer-Encoding: chunked, identity\r\n\r\n" + chunks + smuggled,
         "HTTP/1.1 400 "},
        // A body a server might read otherwise is cut off where the framer finds it bad.
        {"a request as a trailer, to the user's proxy",
         "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n" + smuggled, "", true},
        {"a chunk ending in a bare line feed, to the user's proxy",
         "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\n" + QByteArray::number(smuggled.size(), 16) + "\r\n" +
             smuggled + "\r\n0\r\n\r\n",
         "", true},
    };
    UserProxySetting setting;
    setting.port = far.Port();
    auto restore = qScopeGuard([] { kivweb::setProxySettings(nullptr); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recording host is the allowed one, or the user's proxy in front of it.
        kivweb::setProxySettings(c.throughUsersProxy ? &setting : nullptr);
        const int port = c.throughUsersProxy ? allowed.Port() : far.Port();
        allowHost(port);
        const QByteArray to = "127.0.0.1:" + QByteArray::number(port);
        const int accepted = far.Accepted();
        const size_t before = far.received().size();
        bool ended = false;
        const QByteArray answer =
            answerUntilEnded("POST http://" + to + "/post HTTP/1.1\r\nHost: " + to + "\r\n" + c.rest, ended);
        EXPECT_TRUE(answer.startsWith(c.answer)) << answer.toStdString();
        // What has reached the host, once the host has seen the proxy let it go: only then is all of it there.
        EXPECT_TRUE(QTest::qWaitFor([&] { return far.ended() == far.Accepted(); }, kPatienceMs))
            << far.ended() << " of " << far.Accepted();
        const std::string reached = far.received().substr(before);
        if (QByteArray(c.answer).contains(" 400 ")) {
            EXPECT_EQ(far.Accepted(), accepted);
            EXPECT_EQ(reached, "");
        } else if (QByteArray(c.answer).isEmpty()) {
            EXPECT_FALSE(answer.contains("HTTP/1.1 200 ")) << answer.toStdString();
        } else {
            EXPECT_EQ(far.Accepted(), accepted + 1);
            EXPECT_EQ(reached.rfind("POST ", 0), 0u) << reached;
            EXPECT_NE(reached.find("hello"), std::string::npos) << reached;
        }
        EXPECT_EQ(reached.find("SMUGGLED"), std::string::npos) << reached;
        EXPECT_EQ(reached.find("CONNECT"), std::string::npos) << reached;
    }
    EXPECT_EQ(foreign.reached(), 0);
}

// The fields a request's Connection names are for the hop to the pages' proxy alone: none reaches the far host,
// whatever their case and however many Connection lines name them, nor does an upgrade, which the proxy makes none
// of; the fields that frame a body stay with it, as does the host, and every other field goes on. A far host that
// switches protocols all the same is not passed on: the engine is told the far host failed.
TEST_F(WebPageProxy, TheFieldsAConnectionNamesStayWithTheProxy)
{
    ScriptedFar far([](ScriptedFar& self, int socket) {
        if (!self.receive(socket, 100))
            return;
        loopkit::SendAll(socket, std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
        self.holdUntilEnded(socket);
    });
    ASSERT_TRUE(far.Start());
    allowHost(far.Port());
    const QByteArray host = "127.0.0.1:" + QByteArray::number(far.Port());
    const struct {
        const char* name;
        QByteArray fields; // after the request line and Host
        QList<QByteArray> gone, kept; // lines of the head the far host gets, in lower case
    } cases[] = {
        {"an upgrade to another protocol",
         "Connection: Upgrade, HTTP2-Settings\r\nUpgrade: h2c\r\nHTTP2-Settings: AAMAAABkAAQAAP__\r\n\r\n",
         {"\r\nupgrade:", "\r\nhttp2-settings:"},
         {}},
        {"fields of its own, named in two lines and any case",
         "Connection: keep-alive\r\nconnection: X-Hop ,\tx-other\r\nX-HOP: secret\r\nX-Other: 1\r\n\r\n",
         {"\r\nx-hop:", "\r\nx-other:", "\r\nkeep-alive"},
         {}},
        {"an upgrade not named", "Upgrade: websocket\r\n\r\n", {"\r\nupgrade:"}, {}},
        {"the fields that frame the body, named",
         "Connection: Content-Length, Transfer-Encoding\r\nContent-Length: 5\r\n\r\nhello",
         {},
         {"\r\ncontent-length: 5\r\n", "\r\n\r\nhello"}},
        // What names the host goes to every hop; the proxy's credentials go to none.
        {"the host and the proxy's credentials, named",
         "Connection: Host, Proxy-Authorization\r\nProxy-Authorization: Basic cGxhaW46eA==\r\nContent-Length: 2\r\n"
         "\r\nhi",
         {"\r\nproxy-authorization:", "cgxhaw46ea=="},
         {"\r\nhost: " + host + "\r\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int accepted = far.Accepted();
        const size_t before = far.received().size();
        bool ended = false;
        const QByteArray answer = answerUntilEnded((c.kept.isEmpty() ? "GET" : "POST") + QByteArray(" http://") + host +
                                                       "/hop HTTP/1.1\r\nHost: " + host + "\r\nX-Kept: yes\r\n" +
                                                       c.fields,
                                                   ended);
        EXPECT_TRUE(ended);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 ")) << answer.toStdString();
        // All that reached the host is there once the host has seen the proxy let the connection go.
        EXPECT_TRUE(QTest::qWaitFor([&] { return far.ended() == far.Accepted(); }, kPatienceMs));
        ASSERT_EQ(far.Accepted(), accepted + 1);
        const QByteArray reached = QByteArray::fromStdString(far.received().substr(before)).toLower();
        EXPECT_TRUE(reached.contains("\r\nx-kept: yes\r\n")) << reached.toStdString();
        // The proxy's own word on the connection, and no other.
        EXPECT_EQ(reached.count("\r\nconnection:"), 1) << reached.toStdString();
        EXPECT_TRUE(reached.contains("\r\nconnection: close\r\n")) << reached.toStdString();
        for (const QByteArray& line : c.gone)
            EXPECT_FALSE(reached.contains(line)) << line.toStdString() << " in " << reached.toStdString();
        for (const QByteArray& line : c.kept)
            EXPECT_TRUE(reached.contains(line)) << line.toStdString() << " not in " << reached.toStdString();
    }

    // A switch of protocols no request through the proxy asked for.
    ScriptedFar switching([](ScriptedFar& self, int socket) {
        if (!self.receive(socket, 100))
            return;
        loopkit::SendAll(socket, std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\nConnection: Upgrade"
                                             "\r\n\r\nPRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"));
    });
    ASSERT_TRUE(switching.Start());
    allowHost(switching.Port());
    const QByteArray to = "127.0.0.1:" + QByteArray::number(switching.Port());
    bool ended = false;
    const QByteArray answer = answerUntilEnded("GET http://" + to + "/switch HTTP/1.1\r\nHost: " + to +
                                                   "\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\n",
                                               ended);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 502 ")) << answer.toStdString();
    EXPECT_FALSE(answer.contains(" 101 ")) << answer.toStdString();
    EXPECT_FALSE(answer.contains("PRI ")) << answer.toStdString();
}

// A forwarded request reaches its far host with the host of the address the proxy judged, once: one that came
// without a Host gets it, and one that named another host (which a far server hosting several sites would serve in
// its place) gets the address's instead. The far host is asked the path and query of the address, never its
// fragment; a query straight after the host is asked of the root.
TEST_F(WebPageProxy, TheFarHostIsSentTheHostOfTheAddressAsked)
{
    ScriptedFar far([](ScriptedFar& self, int socket) {
        if (!self.receive(socket, 100))
            return;
        loopkit::SendAll(socket, std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
        self.holdUntilEnded(socket);
    });
    ASSERT_TRUE(far.Start());
    allowHost(far.Port());
    const QByteArray host = "127.0.0.1:" + QByteArray::number(far.Port());
    const struct {
        const char* name;
        QByteArray fields; // after the request line
        QByteArray after = "/where"; // the host in the address
        QByteArray asked = "GET /where HTTP/1.1\r\n";
    } cases[] = {
        {"none", "X-Kept: yes\r\n\r\n"},
        {"another host", "Host: other.example\r\nX-Kept: yes\r\n\r\n"},
        {"another port", "hOST: 127.0.0.1:1\r\nX-Kept: yes\r\n\r\n"},
        {"its own and another", "Host: " + host + "\r\nHost: other.example\r\nX-Kept: yes\r\n\r\n"},
        {"its own", "Host: " + host + "\r\nX-Kept: yes\r\n\r\n"},
        {"a query after the host", "Host: " + host + "\r\nX-Kept: yes\r\n\r\n", "?q=/x", "GET /?q=/x HTTP/1.1\r\n"},
        {"a path and a query", "Host: " + host + "\r\nX-Kept: yes\r\n\r\n", "/where/?q=a?b",
         "GET /where/?q=a?b HTTP/1.1\r\n"},
        {"a fragment after the host", "Host: " + host + "\r\nX-Kept: yes\r\n\r\n", "#f/g?h", "GET / HTTP/1.1\r\n"},
        {"a fragment after a query", "Host: " + host + "\r\nX-Kept: yes\r\n\r\n", "/where?q#f/g",
         "GET /where?q HTTP/1.1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = far.received().size();
        const int accepted = far.Accepted();
        bool ended = false;
        const QByteArray answer = answerUntilEnded("GET http://" + host + c.after + " HTTP/1.1\r\n" + c.fields, ended);
        EXPECT_TRUE(ended);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 ")) << answer.toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return far.ended() == far.Accepted(); }, kPatienceMs));
        ASSERT_EQ(far.Accepted(), accepted + 1);
        const QByteArray sent = QByteArray::fromStdString(far.received().substr(before));
        EXPECT_TRUE(sent.startsWith(c.asked)) << sent.toStdString();
        const QByteArray reached = sent.toLower();
        EXPECT_EQ(reached.count("\r\nhost:"), 1) << reached.toStdString();
        EXPECT_TRUE(reached.contains("\r\nhost: " + host + "\r\n")) << reached.toStdString();
        EXPECT_TRUE(reached.contains("\r\nx-kept: yes\r\n")) << reached.toStdString();
    }
}

// A far host whose connection goes before its answer is whole (by the answer's length or its chunks): the engine is
// told the answer broke off, with a reset, never an orderly end it would take for the answer's end. An answer that
// runs until the far host closes ends in order.
TEST_F(WebPageProxy, AnAnswerWhoseFarHostWentBeforeItWasWholeBreaksOff)
{
    const struct {
        const char* name;
        std::string answer; // all the far host sends before it closes
        bool orderly;
    } cases[] = {
        {"short of its length", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(70000, 'x'), false},
        {"inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000\r\n" + std::string(30000, 'x'),
         false},
        {"before the last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", false},
        {"until the close", "HTTP/1.1 200 OK\r\n\r\n" + std::string(70000, 'x'), true},
        {"whole", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFar far([&c](ScriptedFar& self, int socket) {
            if (!self.receive(socket, 100))
                return;
            loopkit::SendAll(socket, c.answer);
        });
        ASSERT_TRUE(far.Start());
        allowHost(far.Port());
        const QByteArray host = "127.0.0.1:" + QByteArray::number(far.Port());
        RawClient client(proxyPort);
        ASSERT_TRUE(client.ok());
        ASSERT_TRUE(client.sendAll("GET http://" + host + "/cut HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
        ASSERT_FALSE(client.readHead().isEmpty());
        qint64 body = 0;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            char chunk[65536];
            for (qint64 n; (n = client.readSome(chunk, sizeof chunk)) > 0;)
                body += n;
            return client.ended();
        }, kPatienceMs));
        EXPECT_EQ(client.orderly(), c.orderly) << body << " bytes of the body read";
    }
}

// Every place of the pages' proxy held by a tunnel that stays open (a local program's, long-lived sockets), and one
// more: the tunnel idle longest is cut off, so that a page's new connection is answered, and the other tunnels still
// carry what is sent through them.
TEST_F(WebPageProxy, APageIsAnsweredWhileOpenTunnelsHoldEveryPlace)
{
    constexpr int kTunnels = 257;
    // Each tunnel takes descriptors here four times over: the test's end, the proxy's two and the far end's.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < rlim_t(8 * kTunnels))
        GTEST_SKIP() << "a process may open no more than " << limit.rlim_max << " descriptors";
    const rlimit raised{qMin<rlim_t>(limit.rlim_max, 65536), limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &limit); });

    const QByteArray host = "127.0.0.1:" + QByteArray::number(allowed.Port());
    const QByteArray connectTo = "CONNECT " + host + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    std::vector<std::unique_ptr<QTcpSocket>> tunnels;
    std::vector<QByteArray> answers(kTunnels);
    for (int i = 0; i < kTunnels; ++i) {
        auto tunnel = std::make_unique<QTcpSocket>();
        tunnel->setProxy(QNetworkProxy::NoProxy);
        tunnel->connectToHost(QHostAddress::LocalHost, quint16(proxyPort));
        ASSERT_TRUE(tunnel->waitForConnected(kPatienceMs)) << i;
        tunnel->write(connectTo);
        // Opened one after another, so that the first is the one idle longest.
        QTcpSocket* opening = tunnel.get();
        ASSERT_TRUE(QTest::qWaitFor([&] {
            answers[size_t(i)] += opening->readAll();
            return answers[size_t(i)].contains("\r\n\r\n") || opening->state() != QAbstractSocket::ConnectedState;
        }, kPatienceMs)) << i;
        ASSERT_TRUE(answers[size_t(i)].startsWith("HTTP/1.1 200 ")) << i << ": " << answers[size_t(i)].toStdString();
        tunnels.push_back(std::move(tunnel));
    }

    // A page's request on a new connection, which ends with its answer.
    bool ended = false;
    const QByteArray answer =
        answerUntilEnded("GET http://" + host + "/page HTTP/1.1\r\nHost: " + host + "\r\n\r\n", ended);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 ")) << answer.toStdString();
    EXPECT_TRUE(answer.endsWith("ok")) << answer.toStdString();

    // The tunnel opened last is still open and carries a request.
    QTcpSocket& last = *tunnels.back();
    ASSERT_EQ(last.state(), QAbstractSocket::ConnectedState);
    last.write("GET /through HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    QByteArray through;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        through += last.readAll();
        return through.endsWith("ok") || last.state() != QAbstractSocket::ConnectedState;
    }, kPatienceMs));
    EXPECT_TRUE(through.startsWith("HTTP/1.1 200 ")) << through.toStdString();
    tunnels.clear();
}

// Every place of the pages' proxy held by a whole request its host never answers, a page's new connection whose
// request comes a second late (a busy machine), and meanwhile more connections of another process, each sending its
// request at once: the page's connection is not cut for its head not having come yet. The others wait to be taken
// until it has, and then each takes the place of a request held longest.
TEST_F(WebPageProxy, APageConnectionWhoseHeadComesLateIsNotCutForConnectionsOpenedAfterIt)
{
    constexpr int kHeld = 256; // the proxy's own number
    constexpr int kMore = 10;
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < rlim_t(4 * (kHeld + kMore) + 1024))
        GTEST_SKIP() << "a process may open no more than " << limit.rlim_max << " descriptors";
    const rlimit raised{qMin<rlim_t>(limit.rlim_max, 65536), limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &limit); });

    ScriptedFar far([](ScriptedFar& self, int socket) {
        std::string head;
        if (!loopkit::RecvUntil(socket, head, "\r\n\r\n"))
            return;
        if (head.find(" /page ") != std::string::npos)
            loopkit::SendAll(socket, std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
        self.holdUntilEnded(socket);
    });
    ASSERT_TRUE(far.Start());
    allowHost(far.Port());
    const QByteArray host = "127.0.0.1:" + QByteArray::number(far.Port());
    const QByteArray held = "GET http://" + host + "/held HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    std::vector<std::unique_ptr<RawClient>> holding;
    const auto hold = [&] {
        auto client = std::make_unique<RawClient>(proxyPort);
        const bool sent = client->ok() && client->sendAll(held);
        holding.push_back(std::move(client));
        return sent;
    };
    // One after another, each on to its host before the next: the first is the one held longest.
    for (int i = 0; i < kHeld; ++i) {
        ASSERT_TRUE(hold()) << i;
        ASSERT_TRUE(QTest::qWaitFor([&] { return far.Accepted() == i + 1; }, kPatienceMs)) << far.Accepted();
    }

    RawClient page(proxyPort);
    ASSERT_TRUE(page.ok());
    for (int i = 0; i < kMore; ++i)
        ASSERT_TRUE(hold()) << i;
    // Time for the proxy to take them, were it to cut the page's connection for them.
    (void)QTest::qWaitFor([&] { return far.Accepted() >= kHeld + kMore; }, 1000);
    ASSERT_TRUE(page.sendAll("GET http://" + host + "/page HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
    const QByteArray answer = page.readHead();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 ")) << answer.toStdString();
    // The others are taken, each in the place of one held (or of one the engine left idle): the cap holds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return far.Accepted() == kHeld + kMore + 1; }, kPatienceMs)) << far.Accepted();
    EXPECT_TRUE(QTest::qWaitFor([&] { return far.Accepted() - far.ended() <= kHeld; }, kPatienceMs)) << far.ended();
}

// Every place of the pages' proxy held by connections of another process that send no request, one of them sending
// an empty line now and then (which begins no request), and more of them waiting to be taken: a page's connection
// that waits behind them is taken and answered, whatever it did meanwhile: sent its request whole, ended its sending
// after it (it still waits for the answer), or sent a large upload, of which the proxy holds no more meanwhile than
// it holds of a connection it has taken. The held one cut first is the one that came first, empty lines or none.
TEST_F(WebPageProxy, APageConnectionWaitingToBeTakenAtTheCapIsAnswered)
{
    constexpr int kKept = 256; // the proxy's own number
    constexpr int kMore = 20;  // waiting to be taken before the page's, more than the engine's own connections
    constexpr qint64 kUpload = 64 << 20;
    constexpr qint64 kChunk = 64 << 10;
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < rlim_t(4 * (kKept + kMore) + 1024))
        GTEST_SKIP() << "a process may open no more than " << limit.rlim_max << " descriptors";
    const rlimit raised{qMin<rlim_t>(limit.rlim_max, 65536), limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &limit); });

    const struct {
        const char* name;
        bool awake;  // the first held sends an empty line every second
        bool ends;   // the page ends its sending after its request
        qint64 body; // the page's upload, sent as the proxy takes it
    } cases[] = {
        {"behind one sending only empty lines", true, false, 0},
        {"its sending ended after its request", false, true, 0},
        {"a large upload sent while it waits", false, false, kUpload},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamFar far(StreamFar::Way::Take, c.body, int(kChunk));
        ASSERT_TRUE(far.Start());
        allowHost(far.Port());
        std::vector<std::unique_ptr<RawClient>> held;
        for (int i = 0; i < kKept + kMore; ++i) {
            held.push_back(std::make_unique<RawClient>(proxyPort));
            ASSERT_TRUE(held.back()->ok()) << i;
            if (i == 0 && c.awake) {
                ASSERT_TRUE(held.back()->sendAll("\r\n"));
            }
            // Taken while there is room, so that the next connects at once.
            QCoreApplication::processEvents();
        }
        QElapsedTimer awake;
        awake.start();
        // Sent only while nothing has come to it; a send that fails met a reset, which no read tells after it.
        bool firstReset = false;
        const auto keepAwake = [&] {
            pollfd told{held.front()->fd(), POLLIN, 0};
            if (c.awake && awake.elapsed() >= 1000 && ::poll(&told, 1, 0) == 0) {
                firstReset = held.front()->sendSome("\r\n", 2) < 0 || firstReset;
                awake.restart();
            }
        };

        RawClient page(proxyPort);
        ASSERT_TRUE(page.ok());
        const QByteArray host = "127.0.0.1:" + QByteArray::number(far.Port());
        ASSERT_TRUE(page.sendAll("POST http://" + host + "/upload HTTP/1.1\r\nHost: " + host +
                                 "\r\nContent-Length: " + QByteArray::number(c.body) + "\r\n\r\n"));
        const qint64 before = residentBytes();
        qint64 peak = before;
        QCryptographicHash sum(QCryptographicHash::Sha256);
        std::vector<char> chunk(kChunk);
        for (qint64 moved = 0; moved < c.body;) {
            const qint64 size = qMin(kChunk, c.body - moved);
            StreamFar::pattern(moved, chunk.data(), qsizetype(size));
            for (qint64 done = 0; done < size;) {
                const qint64 n = page.sendSome(chunk.data() + done, size - done);
                ASSERT_GE(n, 0) << moved;
                done += n;
                if (n == 0)
                    QTest::qWait(1);
                keepAwake();
                peak = qMax(peak, residentBytes());
            }
            sum.addData(QByteArrayView(chunk.data(), size));
            moved += size;
        }
        if (c.ends) {
            ASSERT_EQ(::shutdown(page.fd(), SHUT_WR), 0);
        }
        QByteArray answer;
        QElapsedTimer waited;
        waited.start();
        while (answer.isEmpty() && !page.ended() && waited.elapsed() < kPatienceMs) {
            keepAwake();
            answer = page.readHead(100);
            peak = qMax(peak, residentBytes());
        }
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 ")) << answer.toStdString();
        EXPECT_EQ(far.wholeHash(), sum.result());
        // As for a connection taken: 256 KiB a direction, and the sanitizer's and the allocator's margin.
        EXPECT_LT(peak - before, qint64(32) << 20) << "grew by " << (peak - before) / 1024 << " KiB";
        // The one held that came first, whatever empty lines it sent, was cut off for those after it: not kept until
        // its wait for a head gave up.
        RawClient& first = *held.front();
        EXPECT_TRUE(first.readHead().isEmpty()) << first.readHead(0).toStdString();
        EXPECT_TRUE(firstReset || (first.ended() && !first.orderly()));
    }
}

// Local processes keeping the pages' proxy at its cap and opening a connection again the moment one is cut, as fast
// as they can: the proxy takes a few in each turn of the client's event loop, never the whole loop, so the client's
// pages and windows go on meanwhile and a home page's request is answered while they still rush.
TEST_F(WebPageProxy, ConnectionsOpenedAsFastAsTheyAreCutLeaveThePagesTheirTurn)
{
    constexpr int kRushers = 4, kEach = 80; // more in all than the proxy keeps
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < rlim_t(4 * kRushers * kEach + 1024))
        GTEST_SKIP() << "a process may open no more than " << limit.rlim_max << " descriptors";
    const rlimit raised{qMin<rlim_t>(limit.rlim_max, 65536), limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &limit); });

    int cuts[2], stop[2];
    ASSERT_EQ(::pipe2(cuts, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    std::vector<pid_t> rushers;
    auto release = qScopeGuard([&] {
        ::close(stop[1]);
        for (const pid_t rusher : rushers)
            ::waitpid(rusher, nullptr, 0);
        ::close(cuts[0]);
    });
    for (int r = 0; r < kRushers; ++r) {
        const pid_t rusher = ::fork();
        ASSERT_GE(rusher, 0);
        if (rusher == 0) {
            // Only plain system calls from here on. A head never finished on each connection; one cut is opened
            // again at once. Four minutes at most, or until told to stop.
            ::close(cuts[0]);
            ::close(stop[1]);
            static const char head[] = "GET http://127.0.0.1:1/ HTTP/1.1\r\nX-Rush: ";
            const sockaddr_in address = loopback(proxyPort);
            pollfd fds[kEach + 1];
            for (pollfd& one : fds)
                one = pollfd{-1, POLLIN, 0};
            fds[kEach] = pollfd{stop[0], POLLIN, 0};
            timespec start{}, now{};
            ::clock_gettime(CLOCK_MONOTONIC, &start);
            do {
                for (int i = 0; i < kEach; ++i) {
                    if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                        ::close(fds[i].fd);
                        fds[i].fd = -1;
                        const char cut = 'c';
                        (void)!::write(cuts[1], &cut, 1);
                    }
                    if (fds[i].fd < 0) {
                        fds[i].fd = ::socket(AF_INET, SOCK_STREAM, 0);
                        const timeval wait{0, 100000};
                        ::setsockopt(fds[i].fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
                        if (::connect(fds[i].fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
                            ::send(fds[i].fd, head, sizeof head - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                    }
                }
                ::clock_gettime(CLOCK_MONOTONIC, &now);
            } while (now.tv_sec - start.tv_sec < 240 && ::poll(fds, kEach + 1, 1) >= 0 && !fds[kEach].revents);
            ::_exit(0);
        }
        rushers.push_back(rusher);
    }
    ::close(cuts[1]);
    ::close(stop[0]);
    const auto rushing = [&] {
        for (const pid_t rusher : rushers)
            if (::waitpid(rusher, nullptr, WNOHANG) != 0)
                return false;
        return true;
    };
    // They have been cut often: the proxy is at its cap.
    int cut = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        char noted[256];
        for (ssize_t n; (n = ::read(cuts[0], noted, sizeof noted)) > 0;)
            cut += int(n);
        return cut > 1000;
    }, kPatienceMs)) << cut;
    EXPECT_TRUE(rushing());

    js(QStringLiteral("window.got = '';"
                      "fetch('http://127.0.0.1:%1/rushed', {mode: 'no-cors'})"
                      "  .then(function () { window.got = 'loaded'; }, function (e) { window.got = 'failed: ' + e; });")
           .arg(allowed.Port()));
    QString got;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !(got = js(QStringLiteral("window.got")).toString()).isEmpty(); }, kPatienceMs));
    EXPECT_EQ(got, QStringLiteral("loaded"));
    // Answered while they still rush, not once they gave up.
    EXPECT_TRUE(rushing());
}

// The descriptors this process has open.
int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// Every place of the pages' proxy held by a whole request its host never answers, one more connection that sends
// nothing (for whose while the others wait to be taken), and meanwhile connections that each send a whole request
// to that host and then reset, or close: each of their links ends once it is taken, though its end came before its
// head was read, and once the held ones close too nothing is left: no connection to the far host, and the process's
// descriptors as they were before.
TEST_F(WebPageProxy, ConnectionsThatEndWhileWaitingAtTheCapLeaveNothingHeld)
{
    constexpr int kHeld = 256;  // the proxy's own number
    constexpr int kEnding = 20; // all waiting to be taken at once
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < rlim_t(4 * (kHeld + kEnding) + 1024))
        GTEST_SKIP() << "a process may open no more than " << limit.rlim_max << " descriptors";
    const rlimit raised{qMin<rlim_t>(limit.rlim_max, 65536), limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &limit); });

    const struct {
        const char* name;
        bool reset; // otherwise closed in order
    } cases[] = {
        {"a reset after the request", true},
        {"a close after the request", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFar far([](ScriptedFar& self, int socket) { self.holdUntilEnded(socket); });
        ASSERT_TRUE(far.Start());
        allowHost(far.Port());
        const QByteArray host = "127.0.0.1:" + QByteArray::number(far.Port());
        const auto request = [&](const char* path) {
            return "GET http://" + host + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
        };
        const int descriptors = openDescriptors();
        {
            std::vector<std::unique_ptr<RawClient>> held;
            for (int i = 0; i < kHeld; ++i) {
                held.push_back(std::make_unique<RawClient>(proxyPort));
                ASSERT_TRUE(held.back()->ok() && held.back()->sendAll(request("/held"))) << i;
                ASSERT_TRUE(QTest::qWaitFor([&] { return far.Accepted() == i + 1; }, kPatienceMs)) << far.Accepted();
            }
            // Taken in the place of the one held longest.
            RawClient quiet(proxyPort);
            ASSERT_TRUE(quiet.ok());
            ASSERT_TRUE(QTest::qWaitFor([&] { return far.ended() == 1; }, kPatienceMs)) << far.ended();
            for (int i = 0; i < kEnding; ++i) {
                RawClient ending(proxyPort);
                ASSERT_TRUE(ending.ok() && ending.sendAll(request("/ending"))) << i;
                if (c.reset) {
                    const linger reset{1, 0};
                    ASSERT_EQ(::setsockopt(ending.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
                }
            }
            // One more behind them, whose request reaching the far host shows that those before it were taken.
            RawClient last(proxyPort);
            ASSERT_TRUE(last.ok() && last.sendAll(request("/last")));
            ASSERT_TRUE(QTest::qWaitFor([&] { return far.received().find(" /last ") != std::string::npos; },
                                        kPatienceMs));
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return connectionsHeldTo(far.Port()) == 0; }, kPatienceMs))
            << connectionsHeldTo(far.Port()) << " connections to the far host";
        EXPECT_TRUE(QTest::qWaitFor([&] { return far.ended() == far.Accepted(); }, kPatienceMs))
            << far.ended() << " of " << far.Accepted() << " ended";
        EXPECT_TRUE(QTest::qWaitFor([&] { return openDescriptors() <= descriptors; }, kPatienceMs))
            << openDescriptors() << " descriptors, " << descriptors << " before";
    }
}

// Every place of the pages' proxy held by a whole request its host never answers, then connections of another
// process that send no request, and behind them a page's request: a connection is given a while for its head from
// when it came, not from when it was taken, so those queued before the page's have all had theirs when the page's
// own would end, and the page is answered within one such while and a margin (stated against that while, not the
// machine's speed), however many are queued before it: more than the proxy takes to its own queue, more than the
// system's default queue holds, and ones that send an empty line now and then while they wait to be taken (which
// begins no request, nor their while again). The quiet ones are cut off for it.
TEST_F(WebPageProxy, APageRequestBehindQuietConnectionsAtTheCapWaitsNoMoreThanOneGrace)
{
    constexpr int kHeld = 256;              // the proxy's own number
    constexpr qint64 kGraceMs = 5000;       // the proxy's own while for a head
    constexpr qint64 kBoundMs = kGraceMs * 3 / 2;
    const struct {
        int quiet;
        bool lines; // each sends an empty line every 0.3 s from when it connects
    } cases[] = {
        {3, false},  {10, false}, {30, false}, {60, false},
        {60, true},  {200, false}, {200, true},
    };
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < rlim_t(4 * (kHeld + 200) + 1024))
        GTEST_SKIP() << "a process may open no more than " << limit.rlim_max << " descriptors";
    const rlimit raised{qMin<rlim_t>(limit.rlim_max, 65536), limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &limit); });

    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.quiet) + (c.lines ? " connections sending empty lines" : " quiet connections") +
                     " before the page's");
        ScriptedFar far([](ScriptedFar& self, int socket) {
            std::string head;
            if (!loopkit::RecvUntil(socket, head, "\r\n\r\n"))
                return;
            if (head.find(" /page ") != std::string::npos)
                loopkit::SendAll(socket, std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
            self.holdUntilEnded(socket);
        });
        ASSERT_TRUE(far.Start());
        allowHost(far.Port());
        const QByteArray host = "127.0.0.1:" + QByteArray::number(far.Port());
        std::vector<std::unique_ptr<RawClient>> held;
        for (int i = 0; i < kHeld; ++i) {
            held.push_back(std::make_unique<RawClient>(proxyPort));
            ASSERT_TRUE(held.back()->ok() &&
                        held.back()->sendAll("GET http://" + host + "/held HTTP/1.1\r\nHost: " + host + "\r\n\r\n"))
                << i;
            ASSERT_TRUE(QTest::qWaitFor([&] { return far.Accepted() == i + 1; }, kPatienceMs)) << far.Accepted();
        }
        // Not waited for: past the queues the system retries them, and the page's with them.
        std::vector<std::unique_ptr<RawClient>> quiet;
        for (int i = 0; i < c.quiet; ++i) {
            quiet.push_back(std::make_unique<RawClient>(proxyPort, false, RawClient::Connect::Begun));
            ASSERT_TRUE(quiet.back()->ok()) << i;
            // Taken while the proxy may, so that the system's queue keeps room for the next.
            QCoreApplication::processEvents();
        }
        std::atomic<bool> stopLines{false};
        std::thread lines([&] {
            while (c.lines && !stopLines) {
                for (const auto& one : quiet)
                    (void)::send(one->fd(), "\r\n", 2, MSG_DONTWAIT | MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
        });
        auto stop = qScopeGuard([&] {
            stopLines = true;
            lines.join();
        });
        QElapsedTimer waited;
        waited.start();
        RawClient page(proxyPort, false, RawClient::Connect::Begun);
        ASSERT_TRUE(page.ok());
        ASSERT_TRUE(page.sendAll("GET http://" + host + "/page HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
        const QByteArray answer = page.readHead();
        const qint64 ms = waited.elapsed();
        stop.dismiss();
        stopLines = true;
        lines.join();
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 ")) << answer.toStdString();
        EXPECT_LE(ms, kBoundMs) << "answered after " << ms << " ms; a head's while is " << kGraceMs << " ms";
        // Each quiet one was cut off, with a reset, for those after it: the cap holds. (A line sent after the reset
        // may have taken its report.)
        for (size_t i = 0; i < quiet.size(); ++i) {
            RawClient& one = *quiet[i];
            EXPECT_TRUE(QTest::qWaitFor([&] {
                char byte;
                return one.readSome(&byte, 1) < 0;
            }, kPatienceMs)) << i;
            EXPECT_TRUE(c.lines || !one.orderly()) << i;
        }
    }
}

// What the pages' proxy has asked of the system to tell the closes of its connections so far, read from the web
// engine module the client loaded, where the proxy runs.
struct ProxyLookUps {
    bool read = false;
    std::uint64_t asked = 0, requests = 0, described = 0;
};
ProxyLookUps proxyLookUps()
{
    ProxyLookUps counts;
    for (const QString& file : kivweb::engineModuleFiles()) {
        void* module = ::dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_NOLOAD);
        if (!module)
            continue;
        using Read = void (*)(std::uint64_t*, std::uint64_t*, std::uint64_t*);
        if (const auto read = reinterpret_cast<Read>(::dlsym(module, "qinghe_page_proxy_look_ups"))) {
            read(&counts.asked, &counts.requests, &counts.described);
            counts.read = true;
        }
        ::dlclose(module);
        break;
    }
    return counts;
}

// A local process closing a few hundred tunnels at once, while other processes of the machine hold thousands of
// idle connections: the proxy tells each close by a look-up of that connection alone, a question or two to the
// system that is answered about one socket, never by a read of the system's whole table (which grows with the
// machine's connections); it lets go of every far connection and answers the next request. What a look-up costs
// beside many connections is measured apart (bench/close_lookup_bench.cpp).
TEST_F(WebPageProxy, TunnelsClosedAtOnceAreEachToldByALookUpOfTheirOwn)
{
    constexpr int kTunnels = 250;
    constexpr int kIdle = 8000;
    ScriptedFar far([](ScriptedFar& self, int socket) { self.holdUntilEnded(socket); });
    ASSERT_TRUE(far.Start());
    allowHost(far.Port());
    const QByteArray host = "127.0.0.1:" + QByteArray::number(far.Port());

    const testsupport::IdleConnections idle(kIdle);
    ASSERT_EQ(idle.held(), kIdle);
    const QByteArray connectTo = "CONNECT " + host + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    std::vector<std::unique_ptr<RawClient>> tunnels;
    for (int i = 0; i < kTunnels; ++i) {
        auto tunnel = std::make_unique<RawClient>(proxyPort);
        ASSERT_TRUE(tunnel->ok());
        ASSERT_TRUE(tunnel->sendAll(connectTo));
        ASSERT_TRUE(tunnel->readHead().startsWith("HTTP/1.1 200 ")) << i;
        tunnels.push_back(std::move(tunnel));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return far.Accepted() == kTunnels; }, kPatienceMs)) << far.Accepted();
    const ProxyLookUps before = proxyLookUps();
    ASSERT_TRUE(before.read);
    tunnels.clear();
    // Every close told: the far host has seen each of its connections end.
    EXPECT_TRUE(QTest::qWaitFor([&] { return far.ended() == kTunnels; }, kPatienceMs)) << far.ended();
    const ProxyLookUps after = proxyLookUps();
    const quint64 asked = after.asked - before.asked, requests = after.requests - before.requests,
                  described = after.described - before.described;
    // Each close asked about once (a few more for the engine's own connections that may close meanwhile)...
    EXPECT_GE(asked, quint64(kTunnels));
    EXPECT_LT(asked, quint64(kTunnels + kTunnels / 10));
    // ... by a request or two (for the connection in each of its forms), each answered about that socket alone.
    EXPECT_GE(requests, asked);
    EXPECT_LE(requests, 2 * asked);
    EXPECT_LE(described, requests) << "sockets described for " << requests << " requests";

    allowHost(allowed.Port());
    const QByteArray page = "GET http://127.0.0.1:" + QByteArray::number(allowed.Port()) +
                            "/page HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(allowed.Port()) + "\r\n\r\n";
    bool ended = false;
    const QByteArray answer = answerUntilEnded(page, ended);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 ")) << answer.toStdString();
    EXPECT_TRUE(answer.endsWith("ok")) << answer.toStdString();
}

// A local process holding many connections to the pages' proxy (far more than the engine ever opens, and more than
// this process may open descriptors) keeps no home page from reaching its host.
TEST_F(WebPageProxy, AHomePageReachesItsHostWhileALocalProcessHoldsConnections)
{
    constexpr int kHeld = 2000;
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < rlim_t(kHeld + 64))
        GTEST_SKIP() << "a process may open no more than " << limit.rlim_max << " descriptors";
    int ready[2], hold[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // The other process: only plain system calls from here on.
        ::close(ready[0]);
        ::close(hold[1]);
        const rlimit all{limit.rlim_max, limit.rlim_max};
        ::setrlimit(RLIMIT_NOFILE, &all);
        sockaddr_in address = loopback(proxyPort);
        // In waves the proxy can take: each connection asks something refused and is answered before the next wave
        // (a wave the proxy no longer answers is waited for a second), for ten seconds at most.
        static const char refused[] = "GET http://127.0.0.1:1/ HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n";
        static pollfd connecting[kHeld];
        timespec start{}, now{};
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        constexpr int kWave = 50;
        for (int first = 0; first < kHeld; first += kWave) {
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec - start.tv_sec >= 10)
                break;
            pollfd* wave = connecting + first;
            for (int i = 0; i < kWave; ++i) {
                wave[i].fd = ::socket(AF_INET, SOCK_STREAM, 0);
                wave[i].events = POLLIN;
                const timeval second{1, 0};
                ::setsockopt(wave[i].fd, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
                if (wave[i].fd >= 0 && ::connect(wave[i].fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                    ::send(wave[i].fd, refused, sizeof refused - 1, MSG_NOSIGNAL);
            }
            for (int round = 0; round < 10; ++round) {
                int answered = 0;
                for (int i = 0; i < kWave; ++i)
                    answered += (wave[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
                if (answered == kWave || ::poll(wave, kWave, 100) < 0)
                    break;
            }
        }
        char c = 'r';
        (void)!::write(ready[1], &c, 1);
        // Each connection is kept by a refused request every two seconds, until the test is over.
        pollfd over{hold[0], POLLIN, 0};
        while (::poll(&over, 1, 2000) == 0) {
            for (const pollfd& one : connecting) {
                char answer[512];
                while (one.fd > 0 && ::recv(one.fd, answer, sizeof answer, MSG_DONTWAIT) > 0) {
                }
                if (one.fd > 0)
                    ::send(one.fd, refused, sizeof refused - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
            }
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    // This process may open what it has open now and a few hundred more: fewer than the connections held.
    const rlim_t open = rlim_t(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
    rlimit tight = limit;
    tight.rlim_cur = qMin(limit.rlim_cur, open + 600);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    auto release = qScopeGuard([&] {
        ::close(hold[1]);
        ::waitpid(holder, nullptr, 0);
        ::close(ready[0]);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    EXPECT_TRUE(QTest::qWaitFor([&] {
        pollfd wait{ready[0], POLLIN, 0};
        return ::poll(&wait, 1, 0) == 1;
    }, kPatienceMs));
    // The proxy has had them all.
    QTest::qWait(3000);
    const size_t before = allowed.Heads().size();
    js(QStringLiteral("window.got = '';"
                      "fetch('http://127.0.0.1:%1/held', {mode: 'no-cors'})"
                      "  .then(function () { window.got = 'loaded'; }, function () { window.got = 'refused'; });")
           .arg(allowed.Port()));
    QString got;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !(got = js(QStringLiteral("window.got")).toString()).isEmpty(); }, kPatienceMs));
    EXPECT_EQ(got, QStringLiteral("loaded"));
    EXPECT_EQ(allowed.Heads().size(), before + 1);
}

// A local process holding more connections than the pages' proxy keeps, each trickling a byte at a time of a request
// it never finishes, or holding a whole request its host never answers, and opening a connection again whenever the
// proxy cuts one: a home page's requests that their host answers only after a few seconds are not cut meanwhile,
// nor its downloads that their host pauses half-way, and the page reads each answer whole. The process trickles a
// head, or the body of a whole head sent to the page's own host (which waits for that body as any host would), or
// sends a whole request to that host, with or without a byte after it now and then (which goes nowhere).
TEST_F(WebPageProxy, APageRequestWaitingOnItsHostOutlastsConnectionsTricklingTheirRequests)
{
    constexpr int kHeld = 300;
    constexpr int kKept = 256; // the proxy's own number
    // The page's requests and downloads at once, within what the engine opens to one host.
    constexpr int kAsks = 3;
    constexpr int kBody = 20000, kDownload = 104857, kBeforePause = 65536;
    // Each held connection takes descriptors here up to four times over (the proxy's three, the far host's), and the
    // holder's own.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < rlim_t(4 * kHeld + 1024))
        GTEST_SKIP() << "a process may open no more than " << limit.rlim_max << " descriptors";
    const rlimit raised{qMin<rlim_t>(limit.rlim_max, 65536), limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &limit); });

    // The digits 0 to 9 over and over, as the page builds them too.
    const auto digits = [](int size) {
        std::string text;
        for (int i = 0; i < size; ++i)
            text += char('0' + i % 10);
        return text;
    };
    const std::string body = digits(kBody), download = digits(kDownload);
    std::atomic<int> pageAsked{0};
    ScriptedFar slow([&](ScriptedFar& self, int socket) {
        std::string head;
        if (!loopkit::RecvUntil(socket, head, "\r\n\r\n"))
            return;
        const std::string line = head.substr(0, head.find("\r\n"));
        const bool isDownload = line.find(" /download") != std::string::npos;
        // A held connection's upload, whose body never ends, or its request, never answered.
        if (!isDownload && line.find(" /slow") == std::string::npos) {
            self.holdUntilEnded(socket);
            return;
        }
        ++pageAsked;
        const std::string& text = isDownload ? download : body;
        const std::string answerHead = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nAccess-Control-Allow-Origin: *"
                                       "\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n";
        // A request is answered after a few seconds; a download pauses as long half-way.
        if (isDownload && !loopkit::SendAll(socket, answerHead + text.substr(0, kBeforePause)))
            return;
        if (!self.pause(3000))
            return;
        loopkit::SendAll(socket, isDownload ? text.substr(kBeforePause) : answerHead + text);
        self.holdUntilEnded(socket);
    });
    ASSERT_TRUE(slow.Start());
    allowHost(slow.Port());
    const std::string slowHost = "127.0.0.1:" + std::to_string(slow.Port());
    const std::string upload =
        "POST http://" + slowHost + "/upload HTTP/1.1\r\nHost: " + slowHost + "\r\nContent-Length: 1000000\r\n\r\n";
    const std::string held = "GET http://" + slowHost + "/held HTTP/1.1\r\nHost: " + slowHost + "\r\n\r\n";

    const struct {
        const char* name;
        std::string request; // what each held connection sends
        // Its request is sent whole as soon as a connection opens; otherwise it is trickled a byte a round.
        bool atOnce;
        // Once the request is sent, a byte 'a' a round.
        bool after;
        // Every connection cut is opened again in the next round, as fast as the holder connects them; otherwise once
        // all have opened no more than one opens again in a round, when every other has its head read.
        bool rush;
    } cases[] = {
        {"heads never finished", "GET http://127.0.0.1:1/ HTTP/1.1\r\nHost: 127.0.0.1:1\r\nX-Trickle: ", false, true,
         false},
        {"bodies of uploads to the page's host", upload, true, true, false},
        {"bodies of uploads to the page's host, opened again as fast as the holder can", upload, true, true, true},
        {"whole requests to the page's host", held, true, false, false},
        {"whole requests to the page's host, a byte after each now and then", held, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pageAsked = 0;
        int cuts[2], stop[2];
        ASSERT_EQ(::pipe2(cuts, O_CLOEXEC | O_NONBLOCK), 0);
        ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
        const pid_t holder = ::fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            // The other process: only plain system calls from here on. Every quarter of a second each connection is
            // sent the next byte of its request (or after it); one the proxy has cut, or answered, is noted and
            // opened again.
            ::close(cuts[0]);
            ::close(stop[1]);
            const char* const request = c.request.data();
            const size_t size = c.request.size();
            int fds[kHeld];
            size_t sent[kHeld] = {};
            const sockaddr_in address = loopback(proxyPort);
            for (int& fd : fds)
                fd = -1;
            pollfd over{stop[0], POLLIN, 0};
            bool filled = false;
            do {
                bool opened = false;
                for (int i = 0; i < kHeld; ++i) {
                    if (fds[i] < 0) {
                        if (c.atOnce && filled && opened && !c.rush)
                            continue;
                        opened = true;
                        // Connected while the test goes on: a proxy slow to take it holds nothing up.
                        fds[i] = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                        if (fds[i] >= 0 &&
                            ::connect(fds[i], reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                            errno != EINPROGRESS) {
                            ::close(fds[i]);
                            fds[i] = -1;
                        }
                        sent[i] = 0;
                        pollfd connected{fds[i], POLLOUT, 0};
                        if (c.atOnce && fds[i] >= 0 && ::poll(&connected, 1, 1000) == 1) {
                            const ssize_t n = ::send(fds[i], request, size, MSG_NOSIGNAL);
                            sent[i] = n > 0 ? size_t(n) : 0;
                        }
                        continue;
                    }
                    char answer[512];
                    ssize_t got = ::recv(fds[i], answer, sizeof answer, 0);
                    const bool waiting = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
                    if (waiting && (sent[i] < size || c.after)) {
                        const char* next = sent[i] < size ? request + sent[i] : "a";
                        got = ::send(fds[i], next, 1, MSG_NOSIGNAL);
                        if (got > 0)
                            sent[i] += size_t(got);
                        else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                            continue; // not connected yet
                        if (got <= 0) {
                            ::close(fds[i]);
                            fds[i] = -1;
                            const char cut = 'c';
                            (void)!::write(cuts[1], &cut, 1);
                        }
                    } else if (!waiting) {
                        // Cut off (or refused, or answered): noted, and opened again.
                        ::close(fds[i]);
                        fds[i] = -1;
                        const char cut = 'c';
                        (void)!::write(cuts[1], &cut, 1);
                    }
                }
                filled = true;
            } while (::poll(&over, 1, 250) == 0);
            ::_exit(0);
        }
        ::close(cuts[1]);
        ::close(stop[0]);
        auto release = qScopeGuard([&] {
            ::close(stop[1]);
            ::waitpid(holder, nullptr, 0);
            ::close(cuts[0]);
        });
        // The proxy holds all it keeps and cuts: it has had more connections than it keeps.
        int cut = 0;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            char noted[256];
            for (ssize_t n; (n = ::read(cuts[0], noted, sizeof noted)) > 0;)
                cut += int(n);
            return cut > kHeld - kKept;
        }, kPatienceMs)) << cut;

        js(QStringLiteral("window.got = [];"
                          "(function () {"
                          "  function digits(n) { var t = ''; for (var i = 0; i < n; ++i) t += i % 10; return t; }"
                          "  function ask(path, size) {"
                          "    fetch('http://127.0.0.1:%1/' + path).then(function (r) { return r.text(); })"
                          "      .then(function (t) {"
                          "              window.got.push(path + ' read ' + t.length + (t === digits(size) ? ' whole' : ' other')); },"
                          "            function (e) { window.got.push(path + ' failed: ' + e); });"
                          "  }"
                          "  for (var i = 0; i < %2; ++i) { ask('slow?' + i, %3); ask('download?' + i, %4); }"
                          "})();")
               .arg(slow.Port())
               .arg(kAsks)
               .arg(kBody)
               .arg(kDownload));
        QStringList got;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            got = js(QStringLiteral("window.got")).toStringList();
            return got.size() == 2 * kAsks;
        }, kPatienceMs));
        got.sort();
        QStringList whole;
        for (int i = 0; i < kAsks; ++i)
            whole << QStringLiteral("download?%1 read %2 whole").arg(i).arg(kDownload)
                  << QStringLiteral("slow?%1 read %2 whole").arg(i).arg(kBody);
        whole.sort();
        EXPECT_EQ(got, whole);
        // Each asked once: not cut and asked again.
        EXPECT_EQ(pageAsked.load(), 2 * kAsks);
    }
}
} // namespace

