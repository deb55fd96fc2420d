// The shared controls: focus, Return, Enter and Escape reports, the label and image view as buttons, the table's
// delayed click reports, the text view's selection marks and the column's sort mark.

#include "ui/kit/CustonTableView.h"
#include "ui/kit/FocusControls.h"
#include "ui/kit/KivNSImageView.h"
#include "ui/kit/NSLabel.h"
#include "ui/kit/iTableColumnHeaderCell.h"

#include "platform/KivFont.h"
#include "support/Patience.h"
#include "support/UserTyping.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// What a control's owner hears, as texts in order.
class Owner : public QObject, public getFocusDelegate, public getTableClickDelegate {
public:
    // Both delegate interfaces write to this one list, so a single equality check covers the order
    // of the reports, their number and the absence of any extra one.
    QStringList heard;
    std::function<void()> onFocus;
    void getFocus(qint32 tag) override
    {
        heard << QStringLiteral("focus %1").arg(tag);
        // An empty std::function throws when called, and most tests leave this hook unset. It runs
        // inside the report itself, so a test can look at the control's state at that very moment.
        if (onFocus)
            onFocus();
    }
    void getEnter(qint32 tag) override { heard << QStringLiteral("enter %1").arg(tag); }
    void getEsc(qint32 tag) override { heard << QStringLiteral("esc %1").arg(tag); }
    void getKeyUp(QKeyEvent* event) override { heard << QStringLiteral("keyup %1").arg(event->key()); }
    void getClick(QMouseEvent* event) override
    {
        // The event type goes in as its number, which tells a press from a double-click press: a
        // MouseButtonPress (2) at y 75 is noted as "click 2 75".
        heard << QStringLiteral("click %1 %2").arg(event->type()).arg(event->position().toPoint().y());
    }
};

// A window that notes the keys its controls pass on to it.
class KeyLog : public QWidget {
public:
    QList<int> passedOn;

protected:
    // Qt offers a key press to the parent widget when the focused child ignores it, so an entry
    // here means that a control let the key go. Releases are not noted.
    void keyPressEvent(QKeyEvent* event) override { passedOn << event->key(); }
};

// Renders the widget off screen, so it need not be shown. The fixed format keeps the pixel reading
// independent of the format the platform's pixmap happens to have.
QImage grabOf(QWidget& widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

TEST(FocusControls, FocusIsReportedBeforeTheFieldHandlesIt)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first = new CustonTextField(&window);
    auto* second = new CustonTextField(&window);
    layout->addWidget(first);
    layout->addWidget(second);
    second->setText(QStringLiteral("600000"));
    second->setTag(0x1'0000'0007); // narrowed to 32 bits in the report
    Owner owner;
    second->setFocusDelegate(&owner);
    // Starts as true so that the check below also fails if the report never comes: only a call of
    // the hook can turn it false.
    bool selectedAtReport = true;
    owner.onFocus = [&] { selectedAtReport = second->hasSelectedText(); };
    window.show();
    QApplication::setActiveWindow(&window);
    // Keyboard focus needs an active window. Without it Tab would move nothing and the later
    // checks would fail for an unrelated reason, so the test stops here.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, support::kPatienceMs));
    first->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(first, Qt::Key_Tab);
    ASSERT_TRUE(second->hasFocus());
    // The tag 0x1'0000'0007 is 4294967303; dropping the bits above the lowest 32 leaves 7. The
    // first field has no delegate, so its own gain of focus adds no entry.
    EXPECT_EQ(owner.heard, QStringList{QStringLiteral("focus 7")});
    // Tabbing in selects the whole text, but only after the owner was told.
    EXPECT_FALSE(selectedAtReport);
    EXPECT_TRUE(second->hasSelectedText());
}

TEST(FocusControls, ReturnEnterAndEscapeByControl)
{
    // An empty heard list means that the key must cause no report at all, not that the row goes
    // unchecked.
    struct Case {
        const char* control;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QStringList heard;
        int comboIndex = 0; // where the box's list stands afterwards
    };
    const QStringList enter{QStringLiteral("enter 3")};
    // The controls differ on purpose in these rows: only the field reports Escape, while the
    // secure field and the box stay silent on it. The text view reports every key listed for it,
    // by key code and on release, with no tag. Keypad Enter carries the keypad modifier, as it
    // does from a real keyboard.
    const Case cases[] = {
        {"field", Qt::Key_Return, Qt::NoModifier, enter},
        {"field", Qt::Key_Enter, Qt::KeypadModifier, enter},
        {"field", Qt::Key_Escape, Qt::NoModifier, {QStringLiteral("esc 3")}},
        {"field", Qt::Key_A, Qt::NoModifier, {}},
        {"field", Qt::Key_F2, Qt::NoModifier, {}},
        {"secure", Qt::Key_Return, Qt::NoModifier, enter},
        {"secure", Qt::Key_Enter, Qt::KeypadModifier, enter},
        {"secure", Qt::Key_Escape, Qt::NoModifier, {}},
        {"secure", Qt::Key_1, Qt::NoModifier, {}},
        {"combo", Qt::Key_Return, Qt::NoModifier, enter},
        {"combo", Qt::Key_Enter, Qt::KeypadModifier, enter},
        {"combo", Qt::Key_Escape, Qt::NoModifier, {}},
        {"combo", Qt::Key_Down, Qt::NoModifier, {}, 1},
        {"text", Qt::Key_A, Qt::NoModifier, {QStringLiteral("keyup %1").arg(Qt::Key_A)}},
        {"text", Qt::Key_Return, Qt::NoModifier, {QStringLiteral("keyup %1").arg(Qt::Key_Return)}},
    };
    for (const Case& c : cases) {
        // Owner and control are new for each row, so no report or list position carries over. The
        // owner is declared first and therefore outlives the control that points to it.
        Owner owner;
        std::unique_ptr<QWidget> control;
        const QString name = QString::fromLatin1(c.control);
        if (name == QLatin1String("field")) {
            auto* w = new CustonTextField;
            w->setTag(3);
            w->setFocusDelegate(&owner);
            control.reset(w);
        } else if (name == QLatin1String("secure")) {
            auto* w = new CustomSecureTextField;
            w->setTag(3);
            w->setFocusDelegate(&owner);
            control.reset(w);
        } else if (name == QLatin1String("combo")) {
            auto* w = new CustonComboBox;
            // Filling an empty box that is not editable selects its first item, so the list stands
            // at 0 before the key. Down then moves it to 1, the one row with a comboIndex of its
            // own.
            w->addItems({QStringLiteral("a"), QStringLiteral("b")});
            w->setTag(3);
            w->setFocusDelegate(&owner);
            control.reset(w);
        } else {
            auto* w = new CustonTextView;
            w->setFocusDelegate(&owner);
            control.reset(w);
        }
        // Sends a press and then a release straight to the widget, so the control needs neither a
        // window nor the focus. The text view's rows depend on the release being part of it.
        QTest::keyClick(control.get(), c.key, c.modifiers);
        EXPECT_EQ(owner.heard, c.heard) << c.control << " key " << c.key;
        // The cast gives null for the other controls, so the list position is checked in the box's
        // rows only.
        if (auto* combo = qobject_cast<CustonComboBox*>(control.get())) {
            EXPECT_EQ(combo->currentIndex(), c.comboIndex) << "Return, Enter and Escape are kept from the box's base; "
                                                              "the arrows are its own";
        }
    }
}

// An editable box, between two fields, typed into as a user does: the keys, an input method's Chinese and a paste
// reach its text; Return is reported and changes nothing; Escape stays in the box; Tab and Shift+Tab leave it.
TEST(FocusControls, WhatIsTypedReachesTheEditableBox)
{
    KeyLog window;
    auto* layout = new QVBoxLayout(&window);
    auto* before = new CustonTextField(&window);
    auto* box = new CustonComboBox(&window);
    auto* after = new CustomSecureTextField(&window);
    layout->addWidget(before);
    layout->addWidget(box);
    layout->addWidget(after);
    box->setEditable(true);
    // An editable box by default adds the typed text to its list on Return. This policy turns that
    // off, which the count of 2 at the end relies on.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->addItems({QStringLiteral("12345678"), QStringLiteral("87654321")});
    box->setTag(2);
    Owner owner;
    box->setFocusDelegate(&owner);
    // A fatal failure inside a helper returns from that helper only. The wrapper makes it end this
    // test too, so that nothing is typed into a window that never became active.
    ASSERT_NO_FATAL_FAILURE(usertyping::activate(&window));

    using usertyping::Reach;
    // The rows run as one session and their order matters, since Tab and Shift+Tab start from the
    // control the row before has left focused. Each expected text is the typed keys, the input
    // method's text and the paste joined, as in "Ab", "中文" and "99", with nothing left of the
    // former content: "1234" is gone when the box is reached again. The last row leaves the box
    // focused and holding "2", where the checks below begin.
    ASSERT_NO_FATAL_FAILURE(usertyping::typeRows({
        {"box by a click", box, Reach::Click, QStringLiteral("1234"), {}, {}, QStringLiteral("1234")},
        {"the field after it by Tab", after, Reach::Tab, QStringLiteral("135790"), {}, {}, QStringLiteral("135790")},
        {"the box again by Shift+Tab", box, Reach::BackTab, QStringLiteral("5678"), {}, {}, QStringLiteral("5678")},
        {"letters, Chinese and a paste", box, Reach::Kept, QStringLiteral("Ab"), QStringLiteral("中文"),
         QStringLiteral("99"), QStringLiteral("Ab中文99")},
        {"the field before it by a click", before, Reach::Click, QStringLiteral("600000"), QStringLiteral("浦发"), {},
         QStringLiteral("600000浦发")},
        {"the box by Tab", box, Reach::Tab, QStringLiteral("2"), {}, {}, QStringLiteral("2")},
    }));
    // Drops whatever was reported during the typing, so that only the next three keys count.
    owner.heard.clear();
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
        ASSERT_TRUE(kivtyping::pressKey(key));
    // Three keys give two reports: Return and Enter one each, Escape none.
    EXPECT_EQ(owner.heard, (QStringList{QStringLiteral("enter 2"), QStringLiteral("enter 2")}));
    EXPECT_EQ(box->currentText(), QStringLiteral("2"));
    EXPECT_EQ(box->count(), 2) << "Return adds nothing to the list";
    EXPECT_EQ(QApplication::focusWidget(), box);
    // This log is never cleared, so the check covers the keys of all the typing rows as well as
    // the last three.
    EXPECT_EQ(window.passedOn, QList<int>{}) << "no key typed into the box reaches the window behind it";
}

// The field's Return, Enter and Escape act on the press, which the field keeps from the views above it; a release
// alone (of a key pressed in an alert that has closed since) reports nothing.
TEST(FocusControls, TheFieldActsOnThePressAndKeepsIt)
{
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        CustonTextField field;
        Owner owner;
        field.setTag(5);
        field.setFocusDelegate(&owner);
        // The release is sent first, to a field that has seen no press, so a report made on
        // release would show up at once.
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&field, &release);
        EXPECT_TRUE(owner.heard.isEmpty()) << key;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        // A key event is built as accepted. Clearing the flag first means it can be true
        // afterwards only because it was accepted during delivery.
        press.ignore();
        QCoreApplication::sendEvent(&field, &press);
        EXPECT_TRUE(press.isAccepted()) << key;
        EXPECT_EQ(owner.heard, QStringList{(key == Qt::Key_Escape ? QStringLiteral("esc 5") : QStringLiteral("enter 5"))})
            << key;
    }
}

// The owner is destroyed while the field still refers to it, and nobody resets the delegate. The
// field has to answer null by itself; the two keys at the end have no expectation of their own and
// simply must not reach the destroyed owner.
TEST(FocusControls, WithoutAnOwnerNothingIsReported)
{
    CustonTextField field;
    {
        Owner gone;
        field.setFocusDelegate(&gone);
    }
    EXPECT_EQ(field.focusDelegate(), nullptr);
    QTest::keyClick(&field, Qt::Key_Return);
    QTest::keyClick(&field, Qt::Key_Escape);
}

TEST(Label, TextPositionByAlignment)
{
    NSLabel label(QRect(0, 0, 100, 20));
    label.setFont(kivFontOfSize(12, false));
    label.setText(QStringLiteral("12.34"));
    // The expected positions are worked out from the size measured at run time, so the test does
    // not depend on the metrics of the font a machine supplies.
    const QSizeF size = sizeWithMyFont2(QStringLiteral("12.34"), label.font(), 11.0f);
    struct Case {
        qint64 alignment;
        double width;
        double x;
    };
    // With a text 30 wide in a width of 100, alignment 1 starts it at 100 - 30 - 1 = 69, and 2 or
    // 4 at 35. In a width of 10, alignment 1 would come to -21 and is held at 1, while alignment 2
    // keeps its -10, so the text overhangs on both sides.
    const Case cases[] = {
        {0, 100, 1},
        {1, 100, static_cast<float>(100 - size.width() - 1)},
        {2, 100, static_cast<float>((100 - size.width()) / 2)},
        {4, 100, static_cast<float>((100 - size.width()) / 2)},
        {1, 10, 1},                                           // wider than the label: from x = 1
        {2, 10, static_cast<float>((10 - size.width()) / 2)}, // and centred: from a negative x
    };
    for (const Case& c : cases) {
        label.setTextAlignment(c.alignment);
        EXPECT_EQ(label.alignment, c.alignment);
        const QRectF where = label.textRect(c.width, 20);
        EXPECT_FLOAT_EQ(where.x(), c.x) << c.alignment << " in " << c.width;
        EXPECT_FLOAT_EQ(where.y(), static_cast<float>((20 - size.height()) / 2));
    }
    label.setAlignment(2);
    EXPECT_LT(label.textRect(10, 20).x(), 0);
}

TEST(Label, DrawsOnlyItsBackgroundWithoutTextOrTextColour)
{
    const QColor back(10, 40, 90);
    struct Case {
        QString text;
        QColor color;
        bool textDrawn;
    };
    // Text and colour are each left out once. The last row has both and proves that the pixel
    // count below can see a drawn text at all.
    const Case cases[] = {
        {QString(), Qt::white, false},
        {QStringLiteral("浦发银行"), QColor(), false},
        {QStringLiteral("浦发银行"), Qt::white, true},
    };
    for (const Case& c : cases) {
        NSLabel label(QRect(0, 0, 90, 24));
        label.setFont(kivFontOfSize(14, false));
        label.setBackgroundColor(back);
        label.setTextColor(c.color);
        label.setText(c.text);
        const QImage picture = grabOf(label);
        // Counts the pixels that differ from the background instead of looking for the text
        // colour, because smoothed glyph edges are blends of the two.
        int other = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                other += picture.pixelColor(x, y) != back;
        EXPECT_EQ(other > 0, c.textDrawn) << c.text.toStdString();
        if (c.textDrawn)
            picture.save(QStringLiteral("label.png"));
    }
}

TEST(Label, ActsAsAButtonAfterItsDelay)
{
    struct Case {
        bool interaction;
        bool withAction;
        bool disableBeforeTimer;
        int expected;
    };
    // In the last row the click is made while interaction is on, and the flag is cleared before
    // the delay ends. No action is expected, so the flag has to count when the timer fires as
    // well.
    const Case cases[] = {
        {true, true, false, 1},
        {false, true, false, 0},
        {true, false, false, 0},
        {true, true, true, 0},
    };
    for (const Case& c : cases) {
        QWidget window;
        auto* label = new NSLabel(QRect(0, 0, 60, 20), &window);
        QObject target;
        QList<QObject*> arguments;
        if (c.withAction)
            label->initWithTarget(&target, [&arguments](QObject* argument) { arguments << argument; });
        label->userInteractionEnabled = c.interaction;
        window.show();
        QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        if (c.disableBeforeTimer)
            label->userInteractionEnabled = false;
        EXPECT_TRUE(arguments.isEmpty()) << "never at once";
        // Waited for by effect where it acts (a loaded machine can hold the delay's timer back past any fixed wait),
        // then one delay more for an action that should not come or should come once.
        if (c.expected) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !arguments.isEmpty(); }, support::kPatienceMs));
        }
        QTest::qWait(NSLabel::kActionDelayMs + 60);
        // Fatal, because taking the first element of an empty list below would be undefined.
        ASSERT_EQ(arguments.size(), c.expected);
        if (c.expected) {
            // The label hands itself to the action, unlike the image view, which passes null.
            EXPECT_EQ(arguments.first(), label);
        }
    }
}

TEST(ImageView, ActsAsAButtonOnTheNextTurnWithNoArgument)
{
    for (const bool interaction : {true, false}) {
        QWidget window;
        auto* image = new KivNSImageView(&window);
        image->setGeometry(0, 0, 30, 30);
        QObject target;
        QList<QObject*> arguments;
        image->initWithTarget(&target, [&arguments](QObject* argument) { arguments << argument; });
        image->userInteractionEnabled = interaction;
        window.show();
        QTest::mouseClick(image, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        EXPECT_TRUE(arguments.isEmpty());
        // One round of event processing is enough here: the image view's action is queued without
        // the label's timed delay.
        QCoreApplication::processEvents();
        ASSERT_EQ(arguments.size(), interaction ? 1 : 0);
        if (interaction) {
            // An action attached to an image view cannot learn from its argument who was clicked,
            // and must not dereference it.
            EXPECT_EQ(arguments.first(), nullptr);
        }
    }
}

TEST(ImageView, GoneTargetGetsNothing)
{
    KivNSImageView image;
    int calls = 0;
    {
        QObject target;
        image.initWithTarget(&target, [&calls](QObject*) { ++calls; });
    }
    // Interaction is on, so the destroyed target is the only thing left that can hold the call
    // back. The counter lives outside the inner block, so even a wrong call would be counted
    // properly.
    image.userInteractionEnabled = true;
    QTest::mouseClick(&image, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
}

TEST(TableView, EveryMouseDownIsReportedAfterTheTableHandledIt)
{
    QStandardItemModel model(5, 2);
    CustonTableView table;
    table.setModel(&model);
    table.resize(300, 200);
    Owner owner;
    table.setClickDelegate(&owner);
    table.show();
    // The rectangle is in viewport coordinates, and the clicks go to the viewport, so the y in
    // each report can be compared with row2.y() directly. It is asked for after the table is
    // shown, when the rows are laid out.
    const QPoint row2 = table.visualRect(model.index(2, 0)).center();
    // A double click arrives as a click and then a double-click press.
    QTest::mouseClick(table.viewport(), Qt::LeftButton, Qt::NoModifier, row2);
    QTest::mouseDClick(table.viewport(), Qt::LeftButton, Qt::NoModifier, row2);
    // The selection is made at once; the reports come later, one per mouse-down.
    EXPECT_EQ(table.currentIndex().row(), 2);
    EXPECT_TRUE(owner.heard.isEmpty());
    // Wait by effect (a loaded machine can hold the delay timers back), then one delay more for any extra report.
    EXPECT_TRUE(QTest::qWaitFor([&] { return owner.heard.size() >= 2; }, support::kPatienceMs));
    QTest::qWait(CustonTableView::kClickDelayMs + 80);
    EXPECT_EQ(owner.heard, (QStringList{QStringLiteral("click %1 %2").arg(QEvent::MouseButtonPress).arg(row2.y()),
                                         QStringLiteral("click %1 %2").arg(QEvent::MouseButtonDblClick).arg(row2.y())}));
    // A double click below the rows (the view hands it to its press handler) is still reported once per mouse-down.
    owner.heard.clear();
    // Three pixels above the viewport's bottom edge. This is empty space only while the five rows
    // do not fill the table, so more rows, taller ones or a smaller table would put a cell here.
    const QPoint below(5, table.viewport()->height() - 3);
    QTest::mouseClick(table.viewport(), Qt::LeftButton, Qt::NoModifier, below);
    QTest::mouseDClick(table.viewport(), Qt::LeftButton, Qt::NoModifier, below);
    EXPECT_TRUE(QTest::qWaitFor([&] { return owner.heard.size() >= 2; }, support::kPatienceMs));
    QTest::qWait(CustonTableView::kClickDelayMs + 80);
    // A third entry would mean that the double click was reported twice: once for itself and once
    // more by the press handler it is passed on to.
    EXPECT_EQ(owner.heard.size(), 2);
    // A right click is the context menu's, not a mouse-down to report.
    owner.heard.clear();
    QTest::mouseClick(table.viewport(), Qt::RightButton, Qt::NoModifier, row2);
    // No report is expected, so there is no effect to wait for; the fixed wait only has to outlast
    // the delay.
    QTest::qWait(CustonTableView::kClickDelayMs + 80);
    EXPECT_TRUE(owner.heard.isEmpty()) << owner.heard.join(u' ').toStdString();
}

TEST(TextView, EarlierSelectionsTurnOliveAndTheCurrentOneBlue)
{
    CustonTextView view;
    view.setPlainText(QStringLiteral("alpha beta gamma"));
    QTextCursor cursor = view.textCursor();
    // Moves one cursor and hands it back to the view, which is how the view learns of the change.
    // The first call drops the old anchor and the second keeps it, so equal positions give an
    // empty selection.
    auto select = [&](int start, int end) {
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        view.setTextCursor(cursor);
    };
    select(0, 5);
    select(6, 10);
    select(3, 3); // collapsed: colours nothing new
    const QList<CustonTextView::Mark>& marks = view.marks();
    // The empty selection adds no mark and removes none, though it lies inside the first one. It
    // does end the current selection: 6 to 10 was the latest, yet it is olive now.
    ASSERT_EQ(marks.size(), 2);
    EXPECT_EQ(marks[0].start(), 0);
    EXPECT_EQ(marks[0].end(), 5);
    EXPECT_EQ(marks[0].color, CustonTextView::earlierSelectionColor());
    EXPECT_EQ(marks[1].start(), 6);
    EXPECT_EQ(marks[1].end(), 10);
    EXPECT_EQ(marks[1].color, CustonTextView::earlierSelectionColor());
    select(11, 16);
    ASSERT_EQ(view.marks().size(), 3);
    EXPECT_EQ(view.marks().last().color, CustonTextView::currentSelectionColor());
    // Extra selections are painted over the text without being stored in the document, which is
    // why the HTML below holds no colour.
    EXPECT_EQ(view.extraSelections().size(), 3);
    EXPECT_EQ(CustonTextView::earlierSelectionColor(), QColor::fromRgbF(192.0f / 255, 192.0f / 255, 0, 1));
    // The marks are display only: the text keeps no colour.
    EXPECT_EQ(view.toPlainText(), QStringLiteral("alpha beta gamma"));
    // The pattern is also the tail of "background-color:", so one search rules out both text and
    // background colours.
    EXPECT_FALSE(view.document()->toHtml().contains(QStringLiteral("color:")));
}

TEST(TableColumn, SortMarkByState)
{
    QStandardItemModel model(1, 2);
    QTableView table;
    auto* header = new KivTableHeaderView(Qt::Horizontal, &table);
    table.setHorizontalHeader(header);
    table.setModel(&model);
    // The 1 is the header section in which the marks are looked for below. The column's ncolindex
    // still starts at 0, so it must not be read as that section's number.
    MyNSTableColumn column(QStringLiteral("zf"), header, 1);
    // Both pictures have to exist before the steps run: a null one would equal the empty image
    // that stands for "no mark", and a missing picture would go unnoticed.
    ASSERT_FALSE(column.psortUp.isNull());
    ASSERT_FALSE(column.psortDown.isNull());
    EXPECT_EQ(column.ncoltype, 0);
    EXPECT_EQ(column.nsorttype, 0);
    EXPECT_EQ(column.ncolindex, 0);
    struct Step {
        qint32 state;
        const QImage* shown;
    };
    // States -1 and 2 show the up picture, 1 and 7 the down one, 0 and 5 none. The order matters:
    // 0 follows a state that shows a mark, so it has to remove that mark and not merely leave an
    // empty header alone.
    const Step steps[] = {
        {-1, &column.psortUp}, {2, &column.psortUp}, {1, &column.psortDown}, {7, &column.psortDown},
        {0, nullptr},          {5, nullptr},
    };
    for (const Step& step : steps) {
        column.ShowSortInfo(step.state);
        EXPECT_EQ(header->indicatorImage(1), step.shown ? *step.shown : QImage()) << step.state;
        // The other section is checked after every step, so a mark set on the wrong section or on
        // the whole header is caught.
        EXPECT_TRUE(header->indicatorImage(0).isNull());
    }
}
