/*
 * Gives each test its own temporary folders, a client model with its bank links, and handlers that
 * log each alert and return a preset answer. A test may first change the links or answers, then
 * calls show() to build the panel and run its appearance step, reaches the controls through ui()
 * and works the combos with choose(). The handlers point into the fixture, so TearDown has to undo
 * them.
 */
#pragma once
// A bank panel over a real data hub with unconnected socket clients, two bank links on the client model, and
// recorders in place of the alerts and confirmations.

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "platform/AlertService.h"
#include "platform/Bundle.h"
#include "platform/UserFolders.h"
#include "support/NamedControl.h"
#include "ui/kit/FocusControls.h"
#include "ui/trade/ETradeBankView.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

// The panel's controls, found by the names the panel gives them.
struct BankControls {
    explicit BankControls(const QWidget& panel) : panel(panel) {}
    // Has to stay first: the initialisers below search it, and members are set up in declaration
    // order. Each lookup happens once, when the struct is built, so controls created later are not
    // picked up.
    const QWidget& panel;
    QLabel* const zzfsLabel = namedControl<QLabel>(panel, "zzfsLabel");
    QComboBox* const zzfsComboBox = namedControl<QComboBox>(panel, "zzfsComboBox");
    QLabel* const xzyhLabel = namedControl<QLabel>(panel, "xzyhLabel");
    QComboBox* const xzyhComboBox = namedControl<QComboBox>(panel, "xzyhComboBox");
    QLabel* const zjmmLabel = namedControl<QLabel>(panel, "zjmmLabel");
    CustomSecureTextField* const zjmmText = namedControl<CustomSecureTextField>(panel, "zjmmText");
    QLabel* const yhmmLabel = namedControl<QLabel>(panel, "yhmmLabel");
    CustomSecureTextField* const yhmmText = namedControl<CustomSecureTextField>(panel, "yhmmText");
    QLabel* const zzjeLabel = namedControl<QLabel>(panel, "zzjeLabel");
    CustonTextField* const zzjeText = namedControl<CustonTextField>(panel, "zzjeText");
    QLabel* const zzjehzText = namedControl<QLabel>(panel, "zzjehzText");
    QLabel* const xzbzLabel = namedControl<QLabel>(panel, "xzbzLabel");
    QComboBox* const xzbzComboBox = namedControl<QComboBox>(panel, "xzbzComboBox");
    QLabel* const yhyeLabel = namedControl<QLabel>(panel, "yhyeLabel");
    QLineEdit* const yhyeText = namedControl<QLineEdit>(panel, "yhyeText");
    QLabel* const zczhLabel = namedControl<QLabel>(panel, "zczhLabel");
    QComboBox* const zczhComboBox = namedControl<QComboBox>(panel, "zczhComboBox");
    QLabel* const zrzhLabel = namedControl<QLabel>(panel, "zrzhLabel");
    QComboBox* const zrzhComboBox = namedControl<QComboBox>(panel, "zrzhComboBox");
    QPushButton* const doneButton = namedControl<QPushButton>(panel, "doneButton");
    QPushButton* const doneButton1 = namedControl<QPushButton>(panel, "doneButton1");
    QPushButton* const doneButton2 = namedControl<QPushButton>(panel, "doneButton2");
};

inline BankControls ui(const QWidget& panel)
{
    return BankControls(panel);
}

// The user picks the combo's entry at index: the combo shows it and tells it was activated.
inline void choose(QComboBox* combo, int index)
{
    combo->setCurrentIndex(index);
    // Qt keeps activated for choices made by the user, so setCurrentIndex alone would not run a
    // slot listening for it. This also fires when index is already the current one.
    emit combo->activated(index);
}

// The four trailing numbers share a type, so swapping two still compiles. They go to nbz,
// nzrmmflag, nzcmmflag and nyemmflag in that order: 0, 3, 3, 3 gives nbz 0 and all three flags 3.
inline Yhxxmx bankLink(const QString& code, const QString& name, const QString& account, const QString& fundAccount,
                       qint32 currency, qint32 intoRule, qint32 outRule, qint32 balanceRule)
{
    Yhxxmx link;
    link.yhdm = code;
    link.yhmc = name;
    link.yhzh = account;
    link.zjzh = fundAccount;
    link.nbz = currency;
    link.nzrmmflag = intoRule;
    link.nzcmmflag = outRule;
    link.nyemmflag = balanceRule;
    return link;
}

class BankViewFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion leaves SetUp at once and skips the test body, yet TearDown still
        // runs, so it must cope with a half-built fixture.
        ASSERT_TRUE(dir.isValid());
        platform::UserFolders::setRoot(dir.filePath(QStringLiteral("home")));
        platform::Bundle::setResourceRoot(dir.filePath(QStringLiteral("bundle")));
        hub.clientinfos = std::make_shared<ClientInfo>();
        setLinks({bankLink(QStringLiteral("0102"), QStringLiteral("工商银行"), QStringLiteral("6222000011112222"),
                           QStringLiteral("12345678"), 0, 3, 3, 3),
                  bankLink(QStringLiteral("0105"), QStringLiteral("建设银行"), QStringLiteral("6227000033334444"),
                           QStringLiteral("12345679"), 1, 0, 0, 0)});
        // The answer is read when an alert comes up, not here, so a test can set alertAnswer or
        // choiceAnswer just before the step that asks.
        platform::setAlertHandler([this](const QString& text) {
            alerts.append(text);
            return alertAnswer;
        });
        platform::setAlertChoiceHandler([this](const platform::AlertChoice& alert) {
            choices.append(alert);
            return choiceAnswer;
        });
    }
    void TearDown() override
    {
        // The panel goes first, while its hub and the handlers are still in place; the handlers
        // must then go before the fixture does, as they hold this.
        view.reset();
        platform::setAlertHandler({});
        platform::setAlertChoiceHandler({});
        platform::UserFolders::setRoot(QString());
        platform::Bundle::setResourceRoot(QString());
    }

    void setLinks(const QList<Yhxxmx>& links) { hub.clientinfos->yhxxs.yhmxs = links; }

    // The panel as the trade window shows it: frame, mode, then onviewWillAppear.
    ETradeBankView& show(qint32 mode, const QRect& frame = QRect(0, 0, 700, 300))
    {
        // Only the first call builds the panel. Later ones reuse it with its earlier state, so a
        // test can switch mode or frame and let it appear again.
        if (!view) {
            view = std::make_unique<ETradeBankView>(QRect(), &hub);
            view->show();
        }
        view->setTag(mode);
        view->setFrame(frame);
        view->onviewWillAppear();
        return *view;
    }

    // Lets the zero-delay second step of a button run.
    static void settle() { QTest::qWait(20); }

    void saveShot(const QString& name)
    {
        // Lies under the working directory, not the temporary one, so the picture outlives the
        // test. Needs a panel from show() first.
        const QString folder = QDir::current().filePath(QStringLiteral("screens"));
        QDir().mkpath(folder);
        view->grab().save(QDir(folder).filePath(name));
    }

    QTemporaryDir dir;
    EComm quote;
    ETradeComm trade;
    // Takes the addresses of quote and trade, and the panel takes that of the hub, so this order
    // lets each outlive its user: members are destroyed in reverse.
    EGetData hub{&quote, &trade};
    std::unique_ptr<ETradeBankView> view;
    QStringList alerts;
    QList<platform::AlertChoice> choices;
    qint32 alertAnswer = 1;
    qint32 choiceAnswer = 0;
};
