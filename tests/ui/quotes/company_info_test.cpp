// The company-information view: tabs laid out in two rows from the centre line, hit testing by 70-point columns,
// the keys, the reply statuses, a new security clearing the old one, and the sections and a text from the
// loopback quote server.

#include "ui/quotes/EUF10.h"

#include "MainViewRecorder.h"
#include "support/LoopbackQuoteSite.h"
#include "support/MarketMoment.h"
#include "support/NamedControl.h"
#include "support/Patience.h"

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "peers/MarketCharts.h"
#include "peers/QuoteServer.h"
#include "peers/SyntheticMarket.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/TextCodec.h"
#include "platform/UserFolders.h"
#include "ui/kit/FocusControls.h"

#include <QKeyEvent>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextLayout>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The view's tabs in the order it made them, and its text area, found by their names.
QLabel* tab(const EUF10& view, int index)
{
    return namedControls<QLabel>(view, "titleArray").value(index);
}

CustonTextView* text(const EUF10& view)
{
    return namedControl<CustonTextView>(view, "textView");
}

QList<F10Title_Unit> sections(int count)
{
    QList<F10Title_Unit> list;
    for (int i = 0; i < count; ++i)
        list.append({i * 100, 100, QStringLiteral("节%1").arg(i), QStringLiteral("f10/x.txt")});
    return list;
}

HqResultData reply(qint32 status, QByteArray bytes = QByteArray(28, '\0'))
{
    HqResultData result;
    result.resultStat = status;
    result.resultData = bytes;
    return result;
}

class CompanyInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        hub.bakFunc = 6004;
        view.setOperProcessDelegate(&mainView);
    }
    void press(Qt::Key key)
    {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        view.dealKeyBoardEvent(&event);
    }

    EComm quote;
    ETradeComm trade;
    EGetData hub{&quote, &trade};
    MainViewRecorder mainView;
    EUF10 view{QRect(0, 0, 1000, 600), &hub};
};

} // namespace

TEST_F(CompanyInfo, TabsInTwoRowsFromTheCentre)
{
    view.titleValue = sections(18);
    view.layoutTitle();
    for (int i = 0; i < EUF10::kTabs; ++i) {
        const QRect expected(1000 / 2 - 280 + 70 * (i % 8) + 1, i < 8 ? 3 : 33, 68, 28);
        EXPECT_EQ(tab(view, i)->geometry(), expected) << i;
        EXPECT_EQ(tab(view, i)->text(), QStringLiteral("节%1").arg(i));
    }
    EXPECT_EQ(tab(view, 0)->palette().color(QPalette::WindowText), EUF10::chosenColor());
    EXPECT_EQ(tab(view, 1)->palette().color(QPalette::WindowText), EUF10::tabColor());
    // Fewer sections: the other tabs have no frame.
    view.titleValue = sections(3);
    view.layoutTitle();
    EXPECT_TRUE(tab(view, 3)->geometry().isEmpty());
    EXPECT_EQ(text(view)->geometry(), QRect(0, 70, 1000, 530));
}

TEST_F(CompanyInfo, ClicksByColumnFromTheCentreLine)
{
    const double c = 500;
    struct Case {
        double x, y;
        std::optional<qint32> section;
    };
    const Case cases[] = {
        {c, 10, 4},         {c, 50, 12},        {c - 1, 10, 3},      {c - 0.5, 50, 11},  {c + 69.5, 10, 4},
        {c + 70, 10, 5},    {c + 139, 40, 13},  {c - 70, 10, 2},     {c - 69.5, 10, 3},  {c - 278, 20, 0},
        {c + 279, 60, 15},  {c + 280, 10, 8},   {c + 280.5, 60, 16},  {c - 279, 20, {}},  {c + 281, 20, {}},   {c, 70, {}},        {c, 0, {}},
        {c - 211, 34.9, 0}, {c - 211, 35, 8},
    };
    for (const Case& k : cases)
        EXPECT_EQ(view.sectionAt(QPointF(k.x, k.y)), k.section) << k.x << "," << k.y;
    // A click chooses only sections that exist.
    view.titleValue = sections(5);
    view.layoutTitle();
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(int(c) + 5, 10));
    EXPECT_EQ(view.selectIndex, 4);
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(int(c) + 5, 50));
    EXPECT_EQ(view.selectIndex, 4);
}

TEST_F(CompanyInfo, KeysWalkEverySection)
{
    press(Qt::Key_Space); // no sections: nothing
    EXPECT_EQ(view.selectIndex, 0);
    view.titleValue = sections(18);
    view.layoutTitle();
    const struct {
        Qt::Key key;
        qint32 index;
    } steps[] = {{Qt::Key_Backspace, 17}, {Qt::Key_Backspace, 16}, {Qt::Key_Space, 17}, {Qt::Key_Space, 0},
                 {Qt::Key_Space, 1},      {Qt::Key_A, 1}};
    for (const auto& step : steps) {
        press(step.key);
        EXPECT_EQ(view.selectIndex, step.index) << step.key;
    }
    // Beyond the sixteenth tab no tab is highlighted.
    press(Qt::Key_Backspace);
    press(Qt::Key_Backspace);
    for (QLabel* label : namedControls<QLabel>(view, "titleArray"))
        EXPECT_EQ(label->palette().color(QPalette::WindowText), EUF10::tabColor());
    view.gpcode = QStringLiteral("600000");
    view.setcode = 1;
    press(Qt::Key_Escape);
    press(Qt::Key_F5);
    EXPECT_EQ(mainView.opened,
              (QStringList{QStringLiteral("hq 600000 1 6004 -1 -1"), QStringLiteral("hq 600000 1 6001 -1 -1")}));
    // Key releases in the text area reach the same keys.
    view.selectIndex = 0;
    QTest::keyClick(text(view), Qt::Key_Space);
    EXPECT_EQ(view.selectIndex, 1);
}

TEST_F(CompanyInfo, ReplyStatusesAndEmptyText)
{
    const struct {
        qint32 status;
        const char* shown;
    } cases[] = {{0, "接收超时"}, {-2, "行情连接异常"}, {-1, "网络异常,没有收到应答"}, {1, "暂无数据"}};
    for (const auto& c : cases) {
        text(view)->setPlainText(QStringLiteral("before"));
        view.OnReceiveData(4212, 1, reply(c.status));
        EXPECT_EQ(text(view)->toPlainText(), QString::fromUtf8(c.shown)) << c.status;
    }
    text(view)->setPlainText(QStringLiteral("before"));
    view.OnReceiveData(4212, 1, reply(-3));
    view.OnReceiveData(4000, 1, reply(1));
    EXPECT_EQ(text(view)->toPlainText(), QStringLiteral("before"));
    // An empty section list changes nothing on screen.
    view.titleValue = sections(2);
    view.layoutTitle();
    view.OnReceiveData(4211, 1, reply(1, QByteArray(18, '\0')));
    EXPECT_FALSE(tab(view, 1)->geometry().isEmpty());
    EXPECT_EQ(text(view)->toPlainText(), QStringLiteral("before"));
}

TEST_F(CompanyInfo, NewSecurityClearsThePreviousOne)
{
    view.titleValue = sections(4);
    view.layoutTitle();
    view.selectIndex = 2;
    text(view)->setPlainText(QStringLiteral("旧公司的资料"));
    view.getF10Data(QStringLiteral("000001"), 0, false);
    EXPECT_TRUE(view.titleValue.isEmpty());
    EXPECT_TRUE(tab(view, 0)->geometry().isEmpty());
    EXPECT_TRUE(text(view)->toPlainText().isEmpty());
    EXPECT_EQ(view.selectIndex, 0);
    EXPECT_EQ(view.gpcode, QStringLiteral("000001"));
    EXPECT_EQ(mainView.titles.size(), 1);
}

// A section's text widens its rules, and only them, however many it holds and whatever stands before them: each
// run of box-drawing characters is drawn wider, a character beyond the Basic Multilingual Plane (two positions of
// the text) moving none. And the text is changed in one pass, as a text of a single rule is: a change for each run
// laid the line out again each time, and a section with thousands of runs on a line held the view for minutes.
TEST_F(CompanyInfo, RulesAreWidenedInOnePass)
{
    const auto show = [&](const QString& shown) {
        const QByteArray gb = encodeGb18030(shown);
        QByteArray body(26, '\0');
        const qint16 length = qToLittleEndian(qint16(gb.size()));
        body.append(reinterpret_cast<const char*>(&length), 2).append(gb);
        view.OnReceiveData(4212, 1, reply(1, body));
        ASSERT_EQ(text(view)->toPlainText(), shown);
    };
    int changes = 0;
    QObject::connect(text(view)->document(), &QTextDocument::contentsChange, &view, [&] { ++changes; });
    view.show();
    ASSERT_NO_FATAL_FAILURE(show(QStringLiteral("甲──乙")));
    const int single = changes;

    QString line = QString::fromUcs4(U"\U00020000──𝄞─A");
    while (line.size() < 3000)
        line += QStringLiteral("─一──二");
    changes = 0;
    ASSERT_NO_FATAL_FAILURE(show(line));
    EXPECT_EQ(changes, single);
    qsizetype wide = 0, rules = 0;
    for (QTextBlock block = text(view)->document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const bool stretched = fragment.charFormat().fontStretch() > 100;
            for (const QChar c : fragment.text()) {
                rules += c == QChar(0x2500) ? 1 : 0;
                wide += stretched ? 1 : 0;
                EXPECT_EQ(stretched, c == QChar(0x2500)) << "at " << fragment.position();
            }
        }
    EXPECT_EQ(wide, rules);
    EXPECT_EQ(rules, line.count(QChar(0x2500)));
}

TEST(CompanyInfoServer, SectionsAndTextFromTheLoopbackServer)
{
    QTemporaryDir dir;
    peers::SyntheticMarket market;
    market.clock = [] { return support::tradingMorning(); };
    peers::MarketCharts charts(market);
    peers::QuoteServer server;
    market.serveOn(server);
    charts.serveOn(server);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    platform::UserFolders::setRoot(dir.filePath(QStringLiteral("home")));
    platform::Bundle::setResourceRoot(dir.filePath(QStringLiteral("bundle")));
    ASSERT_TRUE(writeLoopbackQuoteSiteBundle(dir.filePath(QStringLiteral("bundle")), server.serverPort()));
    EComm quote;
    ETradeComm trade;
    EGetData hub(&quote, &trade);
    hub.netStat = 1;
    hub.InitHqInfo();
    hub.InitClientInfo();
    const peers::MarketStock& stock = market.stocks(1).first();
    const QString code = QString::fromLatin1(stock.code);

    EUF10 view(QRect(0, 0, 900, 500), &hub);
    view.getF10Data(code, 1, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.textValue.isEmpty(); }, support::kPatienceMs));
    ASSERT_EQ(view.titleValue.size(), 3);
    EXPECT_EQ(tab(view, 0)->text(), QStringLiteral("公司概况"));
    EXPECT_EQ(tab(view, 2)->text(), QStringLiteral("财务摘要"));
    EXPECT_TRUE(text(view)->toPlainText().contains(code));
    const QString first = view.textValue;
    // The next section by key.
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    view.dealKeyBoardEvent(&space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.textValue != first; }, support::kPatienceMs));
    EXPECT_EQ(view.selectIndex, 1);
    view.show();
    const QImage picture = view.grab().toImage();
    picture.save(QStringLiteral("company_info.png"));
    EXPECT_EQ(picture.pixelColor(5, 5), QColor(Qt::black));
    // The table's rules reach as far as the text they rule (its vertical rules are blanks by now): no row runs past
    // them, and they are about as wide as the header row of Han characters and ideographic blanks.
    qreal rule = 0, header = 0, widest = 0;
    for (QTextBlock block = text(view)->document()->begin(); block.isValid(); block = block.next()) {
        ASSERT_GT(block.layout()->lineCount(), 0) << block.text().toStdString();
        const qreal width = block.layout()->lineAt(0).naturalTextWidth();
        if (!block.text().isEmpty() && block.text().count(QChar(0x2500)) == block.text().size()) // ─ only
            rule = width;
        else if (block.text().contains(QStringLiteral("亿股")) || block.text().contains(QStringLiteral("总股本")))
            widest = std::max(widest, width);
        if (block.text().contains(QStringLiteral("总股本")))
            header = width;
    }
    EXPECT_GT(header, 0);
    EXPECT_LE(widest, rule + 1.0);
    EXPECT_GE(rule, 0.9 * header);
    platform::UserFolders::setRoot(QString());
    platform::Bundle::setResourceRoot(QString());
}

