// The web page panel of the main view and the suitability window, offscreen: layout, loading tip, toolbar, the
// window's closing question and outcomes, and pictures of both under the build folder.

#include "WebFixture.h"
#include "support/NamedControl.h"
#include "support/UserTyping.h"

#include "platform/AlertService.h"
#include "ui/shell/EUWebView.h"
#include "ui/shell/LoginSDXWindowController.h"

#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QWebEngineView>

#include <memory>
#include <optional>

namespace {

// One recorded getHQProcess call. The fields stand in the order of that method's arguments because
// the recorder fills them by position; swapping two of the qint32 fields would still compile and
// mix up the values.
struct ProcessCall {
    QString code;
    qint32 setcode, typeID, one, two;
};

// Takes the main view's place behind the panel. Quote requests and passed-on keys are kept for the
// tests to check; the other callbacks do nothing or return zero or no stock, so a call to one of
// them goes unnoticed.
class ProcessRecorder : public OperProcessDelegate {
public:
    QList<ProcessCall> calls;
    QList<int> keys; // the keys the panel passed on to the main view
    qint32 getHQCurrFunc() override { return 0; }
    qint32 getTradeCurrFunc() override { return 0; }
    void getHQProcess(QString code, qint32 setcode, qint32 typeID, qint32 one, qint32 two) override
    {
        calls.append({code, setcode, typeID, one, two});
    }
    void getKeyBoardEvent(QKeyEvent* event) override { keys << event->key(); }
    void getTradeProcess(QString, qint32, qint32, qint32, qint32, QString) override {}
    void getTheTitleName(const QString&) override {}
    void getTheGridType() override {}
    std::optional<StockInfo> getNextStockInfo(const QString&, qint32) override { return std::nullopt; }
    std::optional<StockInfo> getPreStockInfo(const QString&, qint32) override { return std::nullopt; }
    void closeKeyBoard() override {}
    void startReconnect() override {}
};

class OutcomeRecorder : public KivVCProtocol1 {
public:
    QStringList messages;
    // A message without a MSGTYPE is still recorded, as an empty string, so it shows up as an
    // extra entry when a test compares the list.
    void OnPushVC(const QVariantMap& message) override { messages << message.value("MSGTYPE").toString(); }
};

// Counts the distinct colours among every third pixel of every third row, which keeps repeated
// polling cheap: an 800 by 500 image takes 267 * 167 = 44589 samples. A null image gives 0, and
// detail thinner than three pixels can be missed.
qsizetype colourCount(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

// The picture, once the page has painted, is saved under the build folder and has more than two colours in it.
void savePicture(QWidget& widget, const QString& name)
{
    QImage image;
    // Each poll assigns a new grab to image, so after the wait it holds the last one, blank or
    // not. That picture is saved before the painted check, leaving something to look at when the
    // check fails.
    const bool painted = QTest::qWaitFor([&] { return colourCount(image = widget.grab().toImage()) > 2; }, kPatienceMs);
    // The folder is relative to the working directory of the run, so the pictures land wherever
    // the test is started.
    const QString folder = QDir::current().filePath(QStringLiteral("screens"));
    QDir().mkpath(folder);
    EXPECT_TRUE(image.save(QDir(folder).filePath(name)));
    EXPECT_TRUE(painted) << name.toStdString() << " is blank";
}

using WebPanel = WebFixture;

TEST_F(WebPanel, LaysOutTheToolbarAboveThePageAndFollowsItsLoads)
{
    EUWebView panel(QRect(0, 0, 600, 400), nullptr);
    ProcessRecorder main;
    panel.setOperProcessDelegate(&main);
    panel.showWeb(QStringLiteral("data:text/html,<p>waiting</p>"));
    EXPECT_EQ(panel.webView1(), nullptr) << "no engine before the panel is on screen";
    panel.show();
    ASSERT_NE(panel.webView1(), nullptr);
    // Of the 500 points of height the toolbar keeps 20 at the top and the page gets the other 480;
    // both take the full new width.
    panel.setFrame(QRect(0, 0, 800, 500));
    EXPECT_EQ(namedControl<QWidget>(panel, "toolView")->geometry(), QRect(0, 0, 800, 20));
    EXPECT_EQ(panel.webView1()->widget()->geometry(), QRect(0, 20, 800, 480));
    const QList<QPushButton*> buttons{
        namedControl<QPushButton>(panel, "backButton"), namedControl<QPushButton>(panel, "forwardButton"),
        namedControl<QPushButton>(panel, "refreshButton"), namedControl<QPushButton>(panel, "cancelButton")};
    const QStringList titles{"后退", "前进", "刷新", "关闭"};
    for (int i = 0; i < 4; ++i) {
        // Buttons are 40 wide with a gap of 4, so they start at 0, 44, 88 and 132. The tip label
        // follows at the next step, 4 * 44 = 176.
        EXPECT_EQ(buttons[i]->geometry(), QRect(44 * i, 0, 40, 20));
        EXPECT_EQ(buttons[i]->text(), titles[i]);
    }
    EXPECT_EQ(namedControl<QLabel>(panel, "tipField")->geometry(), QRect(176, 0, 200, 20));

    // A load shows the tips; the finished tip is cleared by the half-second timer.
    QSignalSpy finished(engineView(panel.webView1()), &QWebEngineView::loadFinished);
    // The # of the colour is written %23, since a bare # in a URL would start the fragment and cut
    // the page short.
    panel.showWeb(QStringLiteral("data:text/html;charset=utf-8,<body style='background:%23cde'><h1>页面</h1></body>"));
    // A quick load can replace the loading tip between two polls, so a finished load is accepted
    // as well.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.tipText() == QStringLiteral("正在加载页面数据......") ||
                                             !finished.isEmpty(); }, kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, kPatienceMs));
    // These checks follow the wait directly, with no event loop turning in between, so the 500 ms
    // timer has no chance to clear the tip first.
    EXPECT_EQ(panel.tipText(), QStringLiteral("页面加载完成"));
    EXPECT_TRUE(panel.clearTimer.isActive());
    EXPECT_EQ(panel.clearTimer.interval(), 500);
    QSignalSpy cleared(&panel.clearTimer, &QTimer::timeout);
    ASSERT_TRUE(cleared.wait(kPatienceMs));
    EXPECT_EQ(panel.tipText(), QString());
    savePicture(panel, QStringLiteral("web_panel.png"));

    // 刷新 reloads and clears the tip later; 关闭 asks the main view to go back, and the panel stays.
    namedControl<QPushButton>(panel, "refreshButton")->click();
    EXPECT_TRUE(panel.clearTimer.isActive());
    namedControl<QPushButton>(panel, "cancelButton")->click();
    // Exactly one call also shows that the loads and the refresh click asked nothing of the main
    // view.
    ASSERT_EQ(main.calls.size(), 1);
    EXPECT_EQ(main.calls[0].code, QString());
    EXPECT_EQ(main.calls[0].setcode, -1);
    EXPECT_EQ(main.calls[0].typeID, 6008);
    EXPECT_EQ(main.calls[0].one, -1);
    EXPECT_EQ(main.calls[0].two, -1);
    EXPECT_TRUE(panel.isVisible());
}

// A text field of a page in the panel typed into as a user types: a click on it, then keys and an input method's
// Chinese to the window's focus widget; the page's field holds them, and no key reaches the main view.
TEST_F(WebPanel, APagesFieldTakesWhatTheUserTypes)
{
    EUWebView panel(QRect(0, 0, 600, 400), nullptr);
    ProcessRecorder main;
    panel.setOperProcessDelegate(&main);
    panel.showWeb(QStringLiteral("data:text/html;charset=utf-8,<input id='name' style='position:absolute;left:10px;"
                                 "top:10px;width:200px;height:30px'>"));
    panel.show();
    QWebEngineView* page = engineView(panel.webView1());
    ASSERT_NE(page, nullptr);
    // The spy has to exist before the wait turns the event loop, because a signal already emitted
    // is not repeated for a late listener.
    QSignalSpy finished(page, &QWebEngineView::loadFinished);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, kPatienceMs));
    // A fatal failure inside a helper only leaves the helper; this wrapper makes it end the test
    // too.
    ASSERT_NO_FATAL_FAILURE(usertyping::activate(&panel));
    // The answer is shared with the callback, which may come after the wait has given up.
    const auto ask = [&](const QString& script) {
        // The outer optional tells no reply from a reply: a script that returns undefined still
        // fills it, with an invalid QVariant, while a timeout gives nullopt.
        const auto answer = std::make_shared<std::optional<QVariant>>();
        page->page()->runJavaScript(script, [answer](const QVariant& result) { *answer = result; });
        return QTest::qWaitFor([&] { return answer->has_value(); }, kPatienceMs) ? *answer : std::nullopt;
    };
    // The placeholder keeps a script that never answered apart from an empty field in the failure
    // text.
    const auto fieldValue = [&] {
        const std::optional<QVariant> value = ask(QStringLiteral("document.getElementById('name').value"));
        return value ? value->toString() : QStringLiteral("(no answer)");
    };
    const auto fieldFocused = [&] {
        return ask(QStringLiteral("document.activeElement.id == 'name'")).value_or(false).toBool();
    };

    // The field lies 10 points into the page, which starts below the 20-point toolbar.
    ASSERT_NO_FATAL_FAILURE(usertyping::clickAt(&panel, QPoint(110, 20 + 25)));
    // Keys sent before the page has focused the field could be lost, so typing waits for the
    // page's own word on it. The predicate itself waits for a script reply, so one poll may take
    // up to kPatienceMs.
    ASSERT_TRUE(QTest::qWaitFor(fieldFocused, kPatienceMs)) << "the click did not put the cursor in the page's field";
    ASSERT_TRUE(kivtyping::typeText(QStringLiteral("Ab1")));
    // The page handles keys asynchronously, so its value is polled instead of read once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fieldValue() == QStringLiteral("Ab1"); }, kPatienceMs)) << fieldValue().toStdString();
    ASSERT_TRUE(QTest::qWaitFor(usertyping::takesInputMethodText, kPatienceMs));
    ASSERT_TRUE(kivtyping::commitText(QStringLiteral("中文")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return fieldValue() == QStringLiteral("Ab1中文"); }, kPatienceMs))
        << fieldValue().toStdString();
    EXPECT_TRUE(main.keys.isEmpty()) << "the page took every key";
}

// Answers the window's closing question from the answer member and keeps each question asked. The
// handler reads answer at the moment of asking, so a test can change it between two closes.
class SuitabilityWindow : public WebFixture {
protected:
    void SetUp() override
    {
        WebFixture::SetUp();
        platform::setAlertChoiceHandler([this](const platform::AlertChoice& alert) {
            questions << alert;
            return answer;
        });
    }
    void TearDown() override
    {
        // The handler holds this fixture's pointer, so it is removed before the fixture goes away.
        platform::setAlertChoiceHandler({});
        WebFixture::TearDown();
    }
    std::unique_ptr<LoginSDXWindowController> open()
    {
        auto controller = std::make_unique<LoginSDXWindowController>(nullptr);
        controller->setVcdelegate(&outcome);
        QSignalSpy loaded(controller->fxcpvc(), &KivWebViewController::pageLoaded);
        // The ASSERT macros need a function returning void, so a page that never loads is reported
        // here and the controller is still handed back.
        EXPECT_TRUE(loaded.wait(kPatienceMs));
        return controller;
    }

    QList<platform::AlertChoice> questions;
    qint32 answer = 1;
    // Being a fixture member, it outlives the controller that a test body holds as a local.
    OutcomeRecorder outcome;
};

TEST_F(SuitabilityWindow, ClosingBeforeTheEndAsksAndAbandonsOnlyOnClose)
{
    std::unique_ptr<LoginSDXWindowController> c = open();
    KivWindow* window = c->mainWindow();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("风险测评"));
    EXPECT_EQ(window->size(), QSize(750, 600));
    EXPECT_TRUE(window->isVisible());
    savePicture(*window, QStringLiteral("suitability_window.png"));

    answer = 1; // 继续评测
    window->close();
    // The question need not have been asked by the time close() returns, so it is waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !questions.isEmpty(); }, kPatienceMs));
    EXPECT_EQ(questions[0].message, QStringLiteral("提示"));
    EXPECT_EQ(questions[0].informativeText, QStringLiteral("是否关闭适当性评测窗口？"));
    EXPECT_EQ(questions[0].defaultButton, QStringLiteral("继续评测"));
    EXPECT_EQ(questions[0].alternateButton, QStringLiteral("关闭"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(outcome.messages.isEmpty());

    answer = 0; // 关闭
    window->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, kPatienceMs));
    // Two closes asked twice, yet only the second, answered with 0, sent a message.
    EXPECT_EQ(questions.size(), 2);
    EXPECT_EQ(outcome.messages, QStringList{"kivSDXCheckErr"});
    // Once decided, the window closes at once and tells nothing more.
    window->show();
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(questions.size(), 2);
    EXPECT_EQ(outcome.messages, QStringList{"kivSDXCheckErr"});
    EXPECT_EQ(c->fxcpvc()->vcdelegate(), nullptr);
}

TEST_F(SuitabilityWindow, ThePagesEndClosesWithoutTheQuestion)
{
    std::unique_ptr<LoginSDXWindowController> c = open();
    // The session code and the modal session are both switched on first, so the checks at the end
    // prove that the page's end resets them.
    c->setSessionCode(true);
    c->mainWindow()->beginModalSession();
    // The script runs asynchronously and clicks the page's own done element, so the close starts
    // from the page and not from the window.
    c->fxcpvc()->webView()->runJavaScript(QStringLiteral("document.getElementById('done').click()"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c->mainWindow()->isVisible(); }, kPatienceMs));
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_EQ(outcome.messages, QStringList{"kivSDXCheckOK"});
    EXPECT_FALSE(c->mainWindow()->inModalSession());
    EXPECT_FALSE(c->sessionCode());
}

} // namespace
