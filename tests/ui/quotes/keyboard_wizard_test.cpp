// The keyboard wizard: the local search, the arrows wrapping, Return opening a stock, a quote command or a trade
// command through the main view, an empty list closing the wizard, clicks, and the drawn band of the chosen row.

#include "ui/quotes/EUKey.h"

#include "MainViewRecorder.h"

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "support/NamedControl.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Fixture for the tests below: SetUp puts four stocks straight into the hub's lists, so a search
// has known results without a server, and makes the recorder the wizard's delegate, so what the
// wizard opens or closes can be read back. The members depend on their order: the hub takes the
// addresses of both comm objects and the wizard that of the hub. Being declared last, the wizard
// is also destroyed first, before the recorder it points to.
class Wizard : public ::testing::Test {
protected:
    void SetUp() override
    {
        const struct {
            qint32 setcode;
            const char* code;
            const char* name;
            const char* spell;
        } stocks[] = {{1, "600000", "浦发银行", "PFYH"}, {1, "600036", "招商银行", "ZSYH"},
                      {1, "601398", "工商银行", "GSYH"}, {0, "000001", "平安银行", "PAYH"}};
        for (const auto& s : stocks) {
            StockInfo info{s.setcode, QString::fromLatin1(s.code), QString::fromUtf8(s.name),
                           QString::fromLatin1(s.spell)};
            (s.setcode == 1 ? hub.shStockArray : hub.szStockArray).append(info);
        }
        // The counts are fields apart from the lists, so they are set after the loop has filled
        // both: 3 for market 1 and 1 for market 0.
        hub.shStockNum = qint16(hub.shStockArray.size());
        hub.szStockNum = qint16(hub.szStockArray.size());
        wizard.setOperProcessDelegate(&mainView);
    }
    // Sets the field and then runs the search itself, so the results are in place when this
    // returns.
    void type(const QString& text)
    {
        namedControl<QLineEdit>(wizard, "myTextField")->setText(text);
        wizard.searchTheStock();
    }
    // Hands the key straight to the wizard's handler, so no window needs to be shown or focused.
    void press(Qt::Key key)
    {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        wizard.dealKeyBoardEvent(&event);
    }

    EComm quote;
    ETradeComm trade;
    EGetData hub{&quote, &trade};
    MainViewRecorder mainView;
    EUKey wizard{QRect(0, 0, 180, 220), &hub};
};

} // namespace

TEST_F(Wizard, SearchChoosesTheFirstResultAndArrowsWrap)
{
    EXPECT_EQ(wizard.selectIndex, -1);
    type(QStringLiteral("600"));
    ASSERT_EQ(wizard.m_keyData.size(), 2);
    EXPECT_EQ(wizard.m_keyData[0].showcode, QStringLiteral("600000"));
    const QAbstractItemModel* results = namedControl<QTableView>(wizard, "myTableView")->model();
    EXPECT_EQ(results->rowCount(), 2);
    EXPECT_EQ(results->index(1, 1).data().toString(), QStringLiteral("招商银行"));
    EXPECT_EQ(wizard.selectIndex, 0);
    // The steps build on each other over two rows: from 0, Down gives 1, Down wraps to 0, Up wraps
    // to 1, Up gives 0, and Left moves nothing.
    const struct {
        Qt::Key key;
        qint32 index;
    } steps[] = {{Qt::Key_Down, 1}, {Qt::Key_Down, 0}, {Qt::Key_Up, 1}, {Qt::Key_Up, 0}, {Qt::Key_Left, 0}};
    for (const auto& step : steps) {
        press(step.key);
        EXPECT_EQ(wizard.selectIndex, step.index) << step.key;
    }
    // An empty text searches nothing and keeps the list.
    type(QString());
    EXPECT_EQ(wizard.m_keyData.size(), 2);
}

TEST_F(Wizard, ReturnOpensByKindOfResult)
{
    struct Case {
        const char* typed;
        int downs;
        Qt::Key key;
        QString opened;
    };
    // The same stock is reached by code and by initials, and by both Return and Enter. The number
    // after the code in the expected text is the market: 1 for 600036, 0 for 000001.
    const Case cases[] = {
        {"600036", 0, Qt::Key_Return, QStringLiteral("hq 600036 1 6001 -1 -1")},
        {"ZSYH", 0, Qt::Key_Enter, QStringLiteral("hq 600036 1 6001 -1 -1")},
        {"000001", 0, Qt::Key_Return, QStringLiteral("hq 000001 0 6001 -1 -1")},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so the size of 1 below counts this key press alone.
        mainView.opened.clear();
        type(QString::fromLatin1(c.typed));
        for (int i = 0; i < c.downs; ++i)
            press(Qt::Key_Down);
        press(c.key);
        ASSERT_EQ(mainView.opened.size(), 1) << c.typed;
        EXPECT_EQ(mainView.opened[0], c.opened) << c.typed;
    }
    // Commands: a trade function goes through the trade process, a quote function through the quote process.
    const struct {
        const char* sign;
        qint32 typeID;
    } commands[] = {{"21", 6100}, {"1", 6004}, {"22", 6104}, {"10", 6006}};
    for (const auto& command : commands) {
        mainView.opened.clear();
        type(QString::fromLatin1(command.sign));
        qsizetype row = -1;
        // The command's row is looked up by typeID instead of being taken as the first result; the
        // test on row keeps the first match.
        for (qsizetype i = 0; i < wizard.m_keyData.size(); ++i)
            if (wizard.m_keyData[i].typeID == command.typeID && row < 0)
                row = i;
        ASSERT_GE(row, 0) << command.sign;
        wizard.setSelectIndex(qint32(row));
        press(Qt::Key_Return);
        ASSERT_EQ(mainView.opened.size(), 1);
        // 6100 and 6104 lie above 6099 and must open as trade; 6004 and 6006 must open as hq.
        EXPECT_TRUE(mainView.opened[0].startsWith(command.typeID > 6099 ? QStringLiteral("trade ") : QStringLiteral("hq ")))
            << command.sign;
        // The blanks around the number keep it from matching inside a longer one.
        EXPECT_TRUE(mainView.opened[0].contains(QStringLiteral(" %1 ").arg(command.typeID)));
    }
}

TEST_F(Wizard, APinyinSearchAnswerBringsStocksThatOpenAsStocks)
{
    // A 4616 answer: its count, then records of market, code, GBK name and initials.
    QByteArray reply(16, '\0');
    // The count follows 16 zero bytes, so the first record starts at byte 18.
    const qint16 count = 2;
    reply.append(reinterpret_cast<const char*>(&count), 2);
    // A record is 1 + 6 + 8 + 4 = 19 bytes, with the market as a binary value, not a digit. The
    // padding fills a short name but does not cut a long one: a name over 8 bytes would shift
    // everything after it.
    const auto record = [&reply](char market, const char* code, const QByteArray& gbkName, const char* spell) {
        reply.append(market).append(code, 6).append(gbkName.leftJustified(8, '\0')).append(spell, 4);
    };
    record(1, "600519", QByteArray("\xB9\xF3\xD6\xDD\xC3\xA9\xCC\xA8"), "GZMT"); // 贵州茅台
    record(0, "000568", QByteArray("\xE3\xF2\xD6\xDD\xC0\xCF\xBD\xD1"), "LZLJ"); // 泸州老窖
    HqResultData answer;
    answer.resultStat = 1;
    answer.resultData = reply;
    answer.receiveLen = qint32(reply.size());

    // Starts from one local result, so that the two-record answer would show at once if it were
    // taken too early.
    type(QStringLiteral("ZSYH"));
    HqResultData failed;
    wizard.OnReceiveData(4616, 1, failed);
    // The good answer under another function number: only the number can be the reason it is
    // ignored.
    wizard.OnReceiveData(4615, 1, answer);
    ASSERT_EQ(wizard.m_keyData.size(), 1) << "a failed answer or another function leaves the results";

    wizard.OnReceiveData(4616, 1, answer);
    ASSERT_EQ(wizard.m_keyData.size(), 2);
    EXPECT_EQ(wizard.m_keyData[0].showcode, "600519");
    EXPECT_EQ(wizard.m_keyData[0].gpname, "贵州茅台");
    EXPECT_EQ(wizard.m_keyData[1].gpname, "泸州老窖");
    EXPECT_EQ(wizard.selectIndex, 0);
    mainView.opened.clear();
    // The new results start with row 0 chosen, so one Down reaches the second record, whose market
    // 0 must appear in what is opened.
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    ASSERT_EQ(mainView.opened.size(), 1);
    EXPECT_EQ(mainView.opened[0], QStringLiteral("hq 000568 0 6001 -1 -1"));
}

TEST_F(Wizard, EmptyListClosesAndNoChoiceDoesNothing)
{
    type(QStringLiteral("999"));
    EXPECT_TRUE(wizard.m_keyData.isEmpty());
    press(Qt::Key_Return);
    EXPECT_EQ(mainView.closes, 1);
    type(QStringLiteral("600"));
    // Now the list has rows but none is chosen, so Return must neither open anything nor close the
    // wizard a second time; closes stays at the 1 from the empty list.
    wizard.setSelectIndex(-1);
    press(Qt::Key_Return);
    EXPECT_TRUE(mainView.opened.isEmpty());
    EXPECT_EQ(mainView.closes, 1);
}

TEST_F(Wizard, ClicksChooseAndOpen)
{
    type(QStringLiteral("60"));
    ASSERT_EQ(wizard.m_keyData.size(), 3);
    wizard.show();
    QTableView* results = namedControl<QTableView>(wizard, "myTableView");
    // The point is in the viewport's coordinates, which is where the mouse events below are sent.
    const QPoint row2 = results->visualRect(results->model()->index(2, 0)).center();
    QTest::mouseClick(results->viewport(), Qt::LeftButton, Qt::NoModifier, row2);
    EXPECT_EQ(wizard.selectIndex, 2);
    // Moves the choice away from the row about to be double-clicked: opening 601398 then proves
    // that the row under the mouse counts, not the chosen 600000.
    wizard.setSelectIndex(0);
    QTest::mouseDClick(results->viewport(), Qt::LeftButton, Qt::NoModifier, row2);
    EXPECT_EQ(wizard.selectIndex, 0); // a double click opens without choosing
    ASSERT_FALSE(mainView.opened.isEmpty());
    EXPECT_EQ(mainView.opened.last(), QStringLiteral("hq 601398 1 6001 -1 -1"));
}

TEST_F(Wizard, DrawsTheChosenRowsBand)
{
    type(QStringLiteral("60"));
    wizard.show();
    for (const qint32 chosen : {0, 2}) {
        wizard.setSelectIndex(chosen);
        // Rows are 20 high and start at 20, so row 0 has its band at y 20 and row 2 at y 60, over
        // the wizard's full width of 180.
        EXPECT_EQ(wizard.selectionBand(), QRect(0, 20 + 20 * chosen, 180, 20));
        const QImage picture = wizard.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        picture.save(QStringLiteral("keyboard_wizard_%1.png").arg(chosen));
        // One pixel below the band's top edge, at y 21 or 61, to stay clear of the row's text.
        EXPECT_EQ(picture.pixelColor(90, 20 + 20 * chosen + 1), QColor(Qt::blue)) << chosen;
        // At y 110, in the middle of a fifth row; the search gave three, so the ground there must
        // be plain white.
        EXPECT_EQ(picture.pixelColor(90, 20 + 20 * 4 + 10), QColor(Qt::white));
        int red = 0;
        // Covers the three result rows, y 20 to 79, and counts clearly red pixels. The loose
        // limits and the low threshold allow for smoothed glyph edges and differing fonts.
        for (int y = 20; y < 80; ++y)
            for (int x = 0; x < 180; ++x) {
                const QColor c = picture.pixelColor(x, y);
                red += c.red() > 180 && c.green() < 90 && c.blue() < 90;
            }
        EXPECT_GT(red, 20);
    }
    wizard.setSelectIndex(-1);
    EXPECT_TRUE(wizard.selectionBand().isEmpty());
}
