// The base view: registration with the quote client, the black fill, key routing to the main view and the reply
// hooks; the table header cell's layout and drawing.

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "ui/kit/EUBase.h"
#include "ui/kit/iTableColumnHeaderCell.h"
#include "support/Patience.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QPainter>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Records the keys the main view would route; everything else does nothing.
class KeyRecorder : public QObject, public OperProcessDelegate {
public:
    struct Key {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
    };
    QList<Key> keys;

    qint32 getHQCurrFunc() override { return 0; }
    qint32 getTradeCurrFunc() override { return 0; }
    void getHQProcess(QString, qint32, qint32, qint32, qint32) override {}
    void getKeyBoardEvent(QKeyEvent* event) override { keys.append({event->key(), event->modifiers(), event->text()}); }
    void getTradeProcess(QString, qint32, qint32, qint32, qint32, QString) override {}
    void getTheTitleName(const QString&) override {}
    void getTheGridType() override {}
    std::optional<StockInfo> getNextStockInfo(const QString&, qint32) override { return std::nullopt; }
    std::optional<StockInfo> getPreStockInfo(const QString&, qint32) override { return std::nullopt; }
    void closeKeyBoard() override {}
    void startReconnect() override {}
};

struct Hub {
    EComm comm;
    ETradeComm tradeComm;
    EGetData data{&comm, &tradeComm};
};

QImage grabOf(QWidget& widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

TEST(BaseView, RegistersWithTheQuoteClientInOrder)
{
    Hub hub;
    EUBase first(QRect(0, 0, 10, 10), &hub.data);
    EUBase second(QRect(0, 0, 10, 10), &hub.data);
    EUBase unregistered;
    EXPECT_EQ(first.windindex, 1);
    EXPECT_EQ(second.windindex, 2);
    EXPECT_EQ(unregistered.windindex, 0);
    EXPECT_EQ(first.eGetData, &hub.data);
    EXPECT_TRUE(first.drawFlag);
    EXPECT_FALSE(unregistered.drawFlag);
    EXPECT_EQ(first.geometry(), QRect(0, 0, 10, 10));
    // The quote client delivers a reply for index 2 to the second view only.
    struct Counting : EUBase {
        using EUBase::EUBase;
        int replies = 0;
        void OnReceiveData(qint32, qint32, const HqResultData&) override { ++replies; }
    } third(QRect(0, 0, 1, 1), &hub.data);
    EXPECT_EQ(third.windindex, 3);
    hub.comm.areceiver()->OnReceive(3, 4200, 7, HqResultData{});
    hub.comm.areceiver()->OnReceive(2, 4200, 7, HqResultData{});
    EXPECT_EQ(third.replies, 1);
}

TEST(BaseView, BlackFillOnlyWhileDrawFlagIsSet)
{
    Hub hub;
    struct Tinted : EUBase {
        using EUBase::EUBase;
    };
    Tinted view(QRect(0, 0, 20, 20), &hub.data);
    view.setAutoFillBackground(true);
    QPalette palette = view.palette();
    palette.setColor(QPalette::Window, Qt::red);
    view.setPalette(palette);
    EXPECT_EQ(grabOf(view).pixelColor(10, 10), QColor(Qt::black));
    view.drawFlag = false;
    EXPECT_EQ(grabOf(view).pixelColor(10, 10), QColor(Qt::red));
}

TEST(BaseView, UnhandledKeysReachTheMainViewUnchanged)
{
    Hub hub;
    EUBase view(QRect(0, 0, 20, 20), &hub.data);
    KeyRecorder mainView;
    view.setOperProcessDelegate(&mainView);
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
    };
    const Case cases[] = {
        {Qt::Key_A, Qt::NoModifier},      {Qt::Key_7, Qt::KeypadModifier}, {Qt::Key_F3, Qt::NoModifier},
        {Qt::Key_Escape, Qt::NoModifier}, {Qt::Key_Backspace, Qt::NoModifier},
        {Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier},
        {Qt::Key_C, Qt::ControlModifier},
    };
    for (const Case& c : cases)
        QTest::keyPress(&view, static_cast<Qt::Key>(c.key), c.modifiers);
    ASSERT_EQ(mainView.keys.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(mainView.keys[i].key, cases[i].key) << i;
        EXPECT_EQ(mainView.keys[i].modifiers, cases[i].modifiers) << i;
    }
    EXPECT_EQ(mainView.keys[0].text, QStringLiteral("a"));
}

// A key that comes up from a control of the view: what a text field, a combo box or a spin box lets go on to its
// parents is still its own; Return on a push button presses it; the rest of what a control lets go on (a key a
// button or a table does not use, any key of a read-only field) reaches the main view.
TEST(BaseView, KeysAControlOwnsStayWithIt)
{
    Hub hub;
    EUBase view(QRect(0, 0, 300, 200), &hub.data);
    KeyRecorder mainView;
    view.setOperProcessDelegate(&mainView);
    auto* field = new QLineEdit(&view);
    auto* readOnly = new QLineEdit(&view);
    readOnly->setReadOnly(true);
    auto* combo = new QComboBox(&view);
    combo->addItems({QStringLiteral("限价委托"), QStringLiteral("对方最优价格")});
    auto* editableCombo = new QComboBox(&view);
    editableCombo->setEditable(true);
    auto* spin = new QSpinBox(&view);
    auto* button = new QPushButton(QStringLiteral("买入下单"), &view);
    int pressed = 0;
    QObject::connect(button, &QPushButton::clicked, [&pressed] { ++pressed; });
    auto* table = new QTableView(&view);
    table->setModel(new QStandardItemModel(3, 2, table));
    view.show();
    QApplication::setActiveWindow(&view);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view, support::kPatienceMs));

    struct Case {
        QWidget* control;
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool reachesMainView;
        int presses;
    };
    const Case cases[] = {
        {field, "field", Qt::Key_Return, Qt::NoModifier, false, 0},
        {field, "field", Qt::Key_Enter, Qt::KeypadModifier, false, 0},
        // Escape and the function keys edit no text: they are the window's from a field too.
        {field, "field", Qt::Key_F5, Qt::NoModifier, true, 0},
        {field, "field", Qt::Key_F2, Qt::NoModifier, true, 0},
        {field, "field", Qt::Key_Escape, Qt::NoModifier, true, 0},
        {field, "field", Qt::Key_PageDown, Qt::NoModifier, false, 0},
        {field, "field", Qt::Key_5, Qt::NoModifier, false, 0},
        {readOnly, "read-only field", Qt::Key_F5, Qt::NoModifier, true, 0},
        {combo, "combo", Qt::Key_Return, Qt::NoModifier, false, 0},
        {combo, "combo", Qt::Key_F2, Qt::NoModifier, true, 0},
        {editableCombo, "editable combo", Qt::Key_Return, Qt::NoModifier, false, 0},
        {spin, "spin box", Qt::Key_Return, Qt::NoModifier, false, 0},
        {button, "button", Qt::Key_Return, Qt::NoModifier, false, 1},
        {button, "button", Qt::Key_Enter, Qt::KeypadModifier, false, 1},
        {button, "button", Qt::Key_F5, Qt::NoModifier, true, 0},
        {button, "button", Qt::Key_A, Qt::NoModifier, true, 0},
        {table, "table", Qt::Key_Return, Qt::NoModifier, true, 0},
        {table, "table", Qt::Key_F3, Qt::NoModifier, true, 0},
        {&view, "view", Qt::Key_Return, Qt::NoModifier, true, 0},
    };
    for (const Case& c : cases) {
        c.control->setFocus(Qt::OtherFocusReason);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus == c.control || c.control->isAncestorOf(focus)) << c.name;
        mainView.keys.clear();
        pressed = 0;
        QTest::keyClick(focus, c.key, c.modifiers);
        EXPECT_EQ(mainView.keys.size(), c.reachesMainView ? 1 : 0) << c.name << " key " << c.key;
        EXPECT_EQ(pressed, c.presses) << c.name << " key " << c.key;
    }
}

TEST(BaseView, KeysWithoutAMainViewGoNowhere)
{
    Hub hub;
    EUBase view(QRect(0, 0, 20, 20), &hub.data);
    {
        KeyRecorder gone;
        view.setOperProcessDelegate(&gone);
    }
    EXPECT_EQ(view.operProcessDelegate(), nullptr);
    QTest::keyPress(&view, Qt::Key_A); // must not reach the destroyed delegate
}

TEST(BaseView, TradeReplyHookAnswersYesAndChangesNothing)
{
    Hub hub;
    EUBase view(QRect(0, 0, 20, 20), &hub.data);
    view.gpcode = QStringLiteral("600000");
    ParseRecv reply;
    EXPECT_TRUE(view.OnReceiveData(5, &reply));
    EXPECT_EQ(view.gpcode, QStringLiteral("600000"));
    EXPECT_EQ(view.windindex, 1);
}

TEST(HeaderCell, EmptyTitleBecomesABlank)
{
    for (const QString& title : {QString(), QStringLiteral("")}) {
        const iTableColumnHeaderCell cell(title);
        EXPECT_EQ(cell.stringValue(), QStringLiteral(" "));
    }
    EXPECT_EQ(iTableColumnHeaderCell(QStringLiteral("代码")).stringValue(), QStringLiteral("代码"));
}

TEST(HeaderCell, TitleSitsHalfAPointLeftOfAndBelowCentre)
{
    const iTableColumnHeaderCell cell(QStringLiteral("最新"));
    for (const QRectF frame : {QRectF(0, 0, 80, 22), QRectF(160, 40, 80, 22)}) {
        const QRectF title = cell.titleRect(frame);
        EXPECT_DOUBLE_EQ(title.center().x(), frame.x() + 40 - 0.5);
        // Heights count from the top of the header, whatever the frame's y.
        EXPECT_DOUBLE_EQ(title.center().y(), 11 + 0.5);
        EXPECT_GT(title.width(), 0);
    }
}

TEST(HeaderCell, DrawsBackgroundTipAndTranslucentWhiteTitle)
{
    iTableColumnHeaderCell cell(QStringLiteral("涨幅"));
    ASSERT_FALSE(cell.metalBg.isNull());
    ASSERT_FALSE(cell.sortTip.isNull());
    const iTableColumnHeaderCell copy = cell;
    QImage canvas(80, 22, QImage::Format_ARGB32);
    canvas.fill(Qt::magenta);
    {
        QPainter painter(&canvas);
        cell.drawWithFrame(painter, QRectF(0, 0, 80, 22));
    }
    canvas.save(QStringLiteral("header_cell.png"));
    // The bottom row is the image's bottom row; the rows above are its stretched rest; row 0 is left alone.
    const QColor bottom = cell.metalBg.pixelColor(0, cell.metalBg.height() - 1);
    EXPECT_EQ(canvas.pixelColor(3, 21), bottom);
    EXPECT_EQ(canvas.pixelColor(3, 0), QColor(Qt::magenta));
    EXPECT_NE(canvas.pixelColor(3, 10), QColor(Qt::magenta));
    // The title's pixels are lighter than the background around them.
    const QRect title = cell.titleRect(QRectF(0, 0, 80, 22)).toAlignedRect();
    int light = 0;
    for (int y = title.top(); y <= title.bottom(); ++y)
        for (int x = title.left(); x <= title.right(); ++x)
            light += canvas.pixelColor(x, y).lightness() > 140;
    EXPECT_GT(light, 5);
    // The tip strip holds the sort tip's divider, and no arrow: an unsorted column shows no order.
    bool dividerShown = false, arrowShown = false;
    for (int y = 0; y < 22; ++y) {
        dividerShown |= canvas.pixelColor(70, y) == cell.sortTip.pixelColor(0, y * cell.sortTip.height() / 22);
        for (int x = 71; x < 80; ++x)
            arrowShown |= canvas.pixelColor(x, y).lightness() > 150;
    }
    EXPECT_TRUE(dividerShown);
    EXPECT_FALSE(arrowShown);
    // The copy shares the attribute dictionary: the colour the drawing set shows in it.
    EXPECT_EQ(copy.attrs, cell.attrs);
    EXPECT_EQ(copy.attrs->value(QLatin1String(iTableColumnHeaderCell::kColorKey)).value<QColor>(),
              QColor::fromRgbF(1, 1, 1, 0.7f));
}

TEST(HeaderCell, HeaderViewPaintsEverySectionThroughACell)
{
    QStandardItemModel model(2, 3);
    model.setHorizontalHeaderLabels({QStringLiteral("代码"), QStringLiteral("名称"), QStringLiteral("现价")});
    QTableView table;
    auto* header = new KivTableHeaderView(Qt::Horizontal, &table);
    table.setHorizontalHeader(header);
    table.setModel(&model);
    table.resize(400, 120);
    table.show();
    const QImage picture = header->grab().toImage();
    picture.save(QStringLiteral("header_view.png"));
    const QImage bg = iTableColumnHeaderCell(QString()).metalBg;
    EXPECT_EQ(picture.pixelColor(header->sectionPosition(1) + 3, header->height() - 1),
              bg.pixelColor(0, bg.height() - 1));
}
