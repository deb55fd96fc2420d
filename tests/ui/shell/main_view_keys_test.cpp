// Keys reaching the main view from its screens, and the self-selected list it serves.

#include "MainViewFixture.h"
#include "support/NamedControl.h"
#include "support/Patience.h"
#include "support/UserTyping.h"

#include "ui/quotes/EUKey.h"
#include "ui/quotes/EUZst.h"
#include "platform/BinaryPropertyList.h"
#include "platform/FileIO.h"
#include "support/FullDisk.h"
#include "ui/quotes/StockArray.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

class MainViewKeys : public MainViewFixture {
protected:
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = QString(),
               quint32 scanCode = 0)
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, scanCode, 0, 0, text);
        view->getKeyBoardEvent(&event);
    }
    QString wizardText() const { return namedControl<QLineEdit>(*view->euKey(), "myTextField")->text(); }
};

TEST_F(MainViewKeys, LettersAndDigitsFillTheWizard)
{
    openGrid();
    struct Step {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool open;
    };
    const Step steps[] = {
        {Qt::Key_A, Qt::NoModifier, QStringLiteral("A"), true},
        {Qt::Key_B, Qt::ShiftModifier, QStringLiteral("AB"), true},
        {Qt::Key_C, Qt::NoModifier, QStringLiteral("ABC"), true},
        {Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("AB"), true},
        {Qt::Key_Asterisk, Qt::ShiftModifier, QStringLiteral("AB"), true},
        {Qt::Key_Asterisk, Qt::KeypadModifier, QStringLiteral("AB"), true}, // no digit key: passed on
        {Qt::Key_Exclam, Qt::ShiftModifier, QStringLiteral("AB!"), true},   // what Shift with 1 types (below)
        {Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("AB"), true},
        {Qt::Key_Z, Qt::ControlModifier, QStringLiteral("AB"), true},
        {Qt::Key_Z, Qt::ShiftModifier, QStringLiteral("ABZ"), true},
        {Qt::Key_6, Qt::KeypadModifier, QStringLiteral("ABZ6"), true},
        {Qt::Key_0, Qt::NoModifier, QStringLiteral("ABZ60"), true},
        {Qt::Key_1, Qt::NoModifier, QStringLiteral("ABZ601"), true},
        {Qt::Key_2, Qt::NoModifier, QStringLiteral("ABZ601"), true}, // a seventh character is ignored
    };
    for (const Step& s : steps) {
        // Shift with the 1 key of the main block (XKB key code 10), as the keyboard sends it.
        if (s.key == Qt::Key_Exclam)
            press(s.key, s.modifiers, QStringLiteral("!"), 10);
        else
            press(s.key, s.modifiers);
        EXPECT_EQ(wizardText(), s.text) << s.key;
        EXPECT_EQ(view->keyShowFlag, s.open) << s.key;
        EXPECT_EQ(view->searchString, s.text) << s.key; // searched after each change
    }
    EXPECT_TRUE(view->euKey()->isVisibleTo(view));
    // Delete down to one character, then once more closes the wizard with an empty text.
    for (int i = 0; i < 5; ++i)
        press(Qt::Key_Backspace);
    EXPECT_EQ(wizardText(), QStringLiteral("A"));
    press(Qt::Key_Backspace);
    EXPECT_EQ(wizardText(), QString());
    EXPECT_FALSE(view->keyShowFlag);
    EXPECT_FALSE(view->euKey()->isVisibleTo(view));
    // Delete with the wizard closed goes to the screen, which stays as it was.
    press(Qt::Key_Backspace);
    EXPECT_EQ(view->currFunc, 6004);
}

// Typed as a user types, to the window's focus widget: letters and digits open the wizard over the screen that
// has the keyboard and fill it, Backspace takes one back, Return closes the wizard.
TEST_F(MainViewKeys, WhatTheUserTypesReachesTheWizard)
{
    openGrid();
    ASSERT_NO_FATAL_FAILURE(usertyping::activate(window.get()));
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::focusWidget() != nullptr; }, support::kPatienceMs));
    const QString code = firstCode(1);
    ASSERT_TRUE(kivtyping::typeText(code.left(4)));
    EXPECT_EQ(wizardText(), code.left(4));
    EXPECT_TRUE(view->keyShowFlag);
    EXPECT_EQ(QApplication::focusWidget(), view->euKey()) << "the wizard has the keyboard";
    ASSERT_TRUE(kivtyping::pressKey(Qt::Key_Backspace));
    EXPECT_EQ(wizardText(), code.left(3));
    ASSERT_TRUE(kivtyping::typeText(code.mid(3)));
    EXPECT_EQ(wizardText(), code);
    ASSERT_TRUE(kivtyping::pressKey(Qt::Key_Return));
    EXPECT_FALSE(view->keyShowFlag);
}

// The main block's digit keys type what the user's layout gives them: the key is told by its place (the XKB key
// code the event carries), the character by the event's text, whatever Qt names the key.
TEST_F(MainViewKeys, DigitKeysTypeWhatTheLayoutGivesThem)
{
    openGrid();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), support::kPatienceMs));
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        quint32 scanCode;
        QString text;
        QString typed; // the wizard's text after the key, from closed
    };
    const Case cases[] = {
        {"US: Shift with 1", Qt::Key_Exclam, Qt::ShiftModifier, 10, QStringLiteral("!"), QStringLiteral("!")},
        {"German: Shift with 7", Qt::Key_Slash, Qt::ShiftModifier, 16, QStringLiteral("/"), QStringLiteral("/")},
        {"German: Shift with 2", Qt::Key_QuoteDbl, Qt::ShiftModifier, 11, QStringLiteral("\""),
         QStringLiteral("\"")},
        {"French: 1 alone", Qt::Key_Ampersand, Qt::NoModifier, 10, QStringLiteral("&"), QStringLiteral("&")},
        {"French: 2 alone", Qt::Key_Eacute, Qt::NoModifier, 11, QStringLiteral("é"), QStringLiteral("é")},
        {"French: Shift with 8", Qt::Key_8, Qt::ShiftModifier, 17, QStringLiteral("8"), QStringLiteral("8")},
        {"US: Shift with 8", Qt::Key_Asterisk, Qt::ShiftModifier, 17, QStringLiteral("*"), QString()},
        {"US: the slash key", Qt::Key_Slash, Qt::NoModifier, 61, QStringLiteral("/"), QString()},
        {"German: Shift with the plus key", Qt::Key_Asterisk, Qt::ShiftModifier, 35, QStringLiteral("*"), QString()},
        {"US: Shift with the quote key", Qt::Key_QuoteDbl, Qt::ShiftModifier, 48, QStringLiteral("\""), QString()},
        {"keypad 1", Qt::Key_1, Qt::KeypadModifier, 87, QStringLiteral("1"), QStringLiteral("1")},
        // No key code, as a VNC or offscreen platform sends the keys: what a US layout puts over a digit still types.
        {"no key code: Shift with 1", Qt::Key_Exclam, Qt::ShiftModifier, 0, QStringLiteral("!"), QStringLiteral("!")},
        {"no key code: Shift with 0", Qt::Key_ParenRight, Qt::ShiftModifier, 0, QStringLiteral(")"),
         QStringLiteral(")")},
        {"no key code: Shift with 8", Qt::Key_Asterisk, Qt::ShiftModifier, 0, QStringLiteral("*"), QString()},
        {"no key code: 5", Qt::Key_5, Qt::NoModifier, 0, QStringLiteral("5"), QStringLiteral("5")},
        {"no key code: the slash key", Qt::Key_Slash, Qt::NoModifier, 0, QStringLiteral("/"), QString()},
        {"no key code: keypad *", Qt::Key_Asterisk, Qt::KeypadModifier, 0, QStringLiteral("*"), QString()},
    };
    for (const Case& c : cases) {
        if (view->keyShowFlag)
            view->dismissKeyboard();
        // Typed as the user does: a click on the grid, then the key to whatever holds the focus.
        QWidget* grid = view->euGrid();
        QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus) << c.name;
        QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.scanCode, 0, 0, c.text);
        QApplication::sendEvent(focus, &event);
        EXPECT_EQ(wizardText(), c.typed) << c.name;
        EXPECT_EQ(view->keyShowFlag, !c.typed.isEmpty()) << c.name;
    }
}

TEST_F(MainViewKeys, FunctionKeysOpenTheirScreens)
{
    openGrid();
    press(Qt::Key_F3);
    EXPECT_EQ(view->currFunc, 6001);
    EXPECT_EQ(view->euZst()->gpcode, QStringLiteral("999999"));
    EXPECT_EQ(view->euZst()->showFlag, 1);
    press(Qt::Key_F5);
    EXPECT_EQ(view->euZst()->showFlag, 2);
    press(Qt::Key_F5);
    EXPECT_EQ(view->euZst()->showFlag, 1);
    press(Qt::Key_F4);
    EXPECT_EQ(view->euZst()->gpcode, QStringLiteral("399001"));
    EXPECT_EQ(view->euZst()->setcode, 0);
    press(Qt::Key_F10);
    EXPECT_EQ(view->currFunc, 6006);
    press(Qt::Key_F6);
    EXPECT_EQ(view->currFunc, 6004);
    EXPECT_EQ(view->euGrid()->gridInfo.grid_domain, 100);
    // F2: the login window without a trade login, the panel toggled with one.
    press(Qt::Key_F2);
    EXPECT_EQ(shell.asked.count(QStringLiteral("showLogin")), 1);
    tradeLogin();
    press(Qt::Key_F2);
    EXPECT_FALSE(view->tradeShowFlag);
    EXPECT_FALSE(view->tradeView()->isVisibleTo(view));
    press(Qt::Key_F2);
    EXPECT_TRUE(view->tradeView()->isVisibleTo(view));
}

TEST_F(MainViewKeys, EscapeLeavesFullScreenThenTheFastOrderThenTheWizard)
{
    openGrid();
    press(Qt::Key_A);
    press(Qt::Key_F7);
    EXPECT_TRUE(controller->getFullScreenFlag());
    view->fastWTShowFlag = true;
    press(Qt::Key_Escape);
    EXPECT_FALSE(controller->getFullScreenFlag());
    EXPECT_TRUE(view->keyShowFlag);
    EXPECT_TRUE(shell.asked.isEmpty());
    press(Qt::Key_Escape);
    EXPECT_EQ(shell.asked, QStringList{QStringLiteral("closeFastWT")});
    EXPECT_TRUE(view->keyShowFlag);
    view->fastWTShowFlag = false;
    press(Qt::Key_Escape);
    EXPECT_FALSE(view->keyShowFlag);
    // Typing into the screens reaches the view the same way.
    QTest::keyClick(view->euGrid(), Qt::Key_Q);
    EXPECT_EQ(wizardText(), QStringLiteral("Q"));
    // Return with no result closes the wizard; choosing a result opens it and closes the wizard too.
    view->euKey()->m_keyData.clear();
    press(Qt::Key_Return);
    EXPECT_FALSE(view->keyShowFlag);
}

TEST_F(MainViewKeys, SelfSelectedList)
{
    const QString code = firstCode(1);
    EXPECT_FALSE(view->stockIsIn(code, 1));
    EXPECT_TRUE(view->addStock(code, 1));
    EXPECT_TRUE(view->stockIsIn(code, 1));
    EXPECT_FALSE(view->addStock(code, 1)); // listed already
    EXPECT_FALSE(view->addStock(code, -1));
    EXPECT_EQ(view->GetVovNum(), 1);
    EXPECT_EQ(view->getStockCode(0, 1, 0), StockArray::entryFor(1, code));
    EXPECT_FALSE(view->getCurrStock().isEmpty());
    // Another list object sees the saved file.
    StockArray saved;
    saved.readData();
    EXPECT_TRUE(saved.stockInArray(1, code));
    EXPECT_TRUE(view->deleteStock(code, 1));
    EXPECT_FALSE(view->deleteStock(code, 1)); // not listed
    EXPECT_EQ(view->GetVovNum2(), 0);
    // A market above 2: the grid passes the "#" in the code text.
    ASSERT_TRUE(view->addStock(QStringLiteral("00700"), 31));
    const QString entry = view->getStockCode(0, 1, 0);
    EXPECT_TRUE(view->deleteStock(entry.mid(1), entry.left(1).toInt())) << entry.toStdString();
    EXPECT_EQ(view->GetVovNum(), 0);
}

// Adding and deleting on a full disk: the list and its file stay as they were, the change is not claimed, and the
// reason is kept for the screen's one message.
TEST_F(MainViewKeys, ChangesThatCannotBeSavedSayWhy)
{
    const QString code = firstCode(1);
    ASSERT_TRUE(view->addStock(code, 1));
    EXPECT_TRUE(view->vovSaveFailure().isEmpty());
    StockArray saved;
    const QString path = saved.filePath();
    const QByteArray before = platform::readWholeFile(path).value_or(QByteArray());
    // A size limit that leaves no room for the longer list: the system's reason.
    {
        FullDisk disk(before.size());
        if (!disk.active())
            GTEST_SKIP() << "file size limit cannot be set";
        EXPECT_FALSE(view->addStock(QStringLiteral("600001"), 1));
    }
    EXPECT_EQ(view->vovSaveFailure(), platform::saveFailureText(QStringLiteral("自选股"), EFBIG));
    EXPECT_FALSE(view->stockIsIn(QStringLiteral("600001"), 1));
    EXPECT_EQ(platform::readWholeFile(path), before);
    // A change that is saved clears the reason; one that is refused for being listed leaves no reason either.
    EXPECT_FALSE(view->addStock(code, 1));
    EXPECT_TRUE(view->vovSaveFailure().isEmpty());

    // A deletion that cannot be saved keeps the stock listed.
    {
        FullDisk disk(0);
        if (!disk.active())
            GTEST_SKIP() << "file size limit cannot be set";
        EXPECT_FALSE(view->deleteStock(code, 1));
    }
    EXPECT_EQ(view->vovSaveFailure(), platform::saveFailureText(QStringLiteral("自选股"), EFBIG));
    EXPECT_TRUE(view->stockIsIn(code, 1));
    EXPECT_EQ(platform::readWholeFile(path), before);
}

// Another program changes the list while the client runs (an entry added or removed by hand, a copy put in its
// place): the client's next add or delete is made to the list the file holds, and writes none of the other's change
// over.
TEST_F(MainViewKeys, AListChangedOnDiskKeepsTheOtherProgramsChange)
{
    const QString path = StockArray().filePath();
    const auto writeList = [&path](const QStringList& entries) {
        ASSERT_TRUE(platform::writeFileAtomically(path, platform::StringArrayArchive::archive(entries)));
    };
    const auto listed = [&path] {
        return platform::StringArrayArchive::unarchive(platform::readWholeFile(path).value_or(QByteArray()));
    };
    ASSERT_TRUE(view->addStock(QStringLiteral("600000"), 1));
    writeList({QStringLiteral("1600000"), QStringLiteral("1600001")}); // added elsewhere
    ASSERT_TRUE(view->addStock(QStringLiteral("600002"), 1));
    EXPECT_EQ(listed(), (QStringList{QStringLiteral("1600000"), QStringLiteral("1600001"), QStringLiteral("1600002")}));
    EXPECT_TRUE(view->stockIsIn(QStringLiteral("600001"), 1));

    writeList({QStringLiteral("1600000"), QStringLiteral("1600001")}); // 600002 removed elsewhere
    ASSERT_TRUE(view->deleteStock(QStringLiteral("600000"), 1));
    EXPECT_EQ(listed(), QStringList{QStringLiteral("1600001")});

    // Removed elsewhere, then added here: it is not listed any more, so it is added.
    writeList({});
    EXPECT_TRUE(view->addStock(QStringLiteral("600001"), 1));
    EXPECT_EQ(listed(), QStringList{QStringLiteral("1600001")});
    EXPECT_EQ(view->GetVovNum2(), 1);
}

// A change that cannot be saved after the list was changed on disk: the list is then the one the file holds, so the
// next change saved keeps the other program's entry rather than writing the list from before over it.
TEST_F(MainViewKeys, AChangeNotSavedKeepsTheListChangedOnDisk)
{
    const QString path = StockArray().filePath();
    const auto listed = [&path] {
        return platform::StringArrayArchive::unarchive(platform::readWholeFile(path).value_or(QByteArray()));
    };
    ASSERT_TRUE(view->addStock(QStringLiteral("600000"), 1));
    ASSERT_TRUE(view->addStock(QStringLiteral("600001"), 1));
    // Added elsewhere.
    ASSERT_TRUE(platform::writeFileAtomically(path, platform::StringArrayArchive::archive(
        {QStringLiteral("1600000"), QStringLiteral("1600001"), QStringLiteral("1600005")})));
    {
        FullDisk disk(0);
        if (!disk.active())
            GTEST_SKIP() << "file size limit cannot be set";
        EXPECT_FALSE(view->deleteStock(QStringLiteral("600000"), 1));
    }
    EXPECT_TRUE(view->stockIsIn(QStringLiteral("600000"), 1));
    EXPECT_TRUE(view->stockIsIn(QStringLiteral("600005"), 1));
    ASSERT_TRUE(view->deleteStock(QStringLiteral("600001"), 1));
    EXPECT_EQ(listed(), (QStringList{QStringLiteral("1600000"), QStringLiteral("1600005")}));
}
