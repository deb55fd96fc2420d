// The settings sheet over the real local cache and loopback servers: the edges of the refresh and lock fields,
// the check boxes, site picks that move the live link at once, Done and Cancel, and the proxy password that
// lives in the key store.

#include "SheetFixture.h"

#include "client/trade_session/NSReconnObject.h"
#include "platform/FileIO.h"
#include "platform/KeyStore.h"
#include "support/NamedControl.h"
#include "support/Patience.h"
#include "support/UserTyping.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>

#include <limits>

namespace {

// The sheet's controls as a user-facing test knows them: by the names the sheet gives them.
struct SettingsControls {
    // Looks every control up once by its object name. Some tests open the sheet a second time and
    // go on using the same struct, which works only while the sheet keeps its controls between
    // openings.
    explicit SettingsControls(const QObject& view)
        : hqSiteComboBox(namedControl<QComboBox>(view, "hqSiteComboBox")),
          jySiteComboBox(namedControl<QComboBox>(view, "jySiteComboBox")),
          xyjySiteComboBox(namedControl<QComboBox>(view, "xyjySiteComboBox")),
          autoRefresh(namedControl<QCheckBox>(view, "autoRefresh")),
          autoFindbest(namedControl<QCheckBox>(view, "autoFindbest")),
          httpAgentFlag(namedControl<QCheckBox>(view, "httpAgentFlag")),
          refreshCountText(namedControl<QLineEdit>(view, "refreshCountText")),
          agentAddressText(namedControl<QLineEdit>(view, "agentAddressText")),
          agentPortText(namedControl<QLineEdit>(view, "agentPortText")),
          agentUserText(namedControl<QLineEdit>(view, "agentUserText")),
          agentPasswordText(namedControl<QLineEdit>(view, "agentPasswordText")),
          lockspanText(namedControl<QLineEdit>(view, "lockspanText")),
          doneButton(namedControl<QPushButton>(view, "doneButton")),
          cancelButton(namedControl<QPushButton>(view, "cancelButton"))
    {
    }

    // Plain pointers to controls that belong to the sheet; the struct must not be used after the
    // sheet is gone.
    QComboBox* hqSiteComboBox;
    QComboBox* jySiteComboBox;
    QComboBox* xyjySiteComboBox;
    QCheckBox* autoRefresh;
    QCheckBox* autoFindbest;
    QCheckBox* httpAgentFlag;
    QLineEdit* refreshCountText;
    QLineEdit* agentAddressText;
    QLineEdit* agentPortText;
    QLineEdit* agentUserText;
    QLineEdit* agentPasswordText;
    QLineEdit* lockspanText;
    QPushButton* doneButton;
    QPushButton* cancelButton;
};

// Starts each test from known settings, held in the hub and in the cache alike, and gives the
// tests the gestures of a user: typing into a field, picking a site.
class SettingsSheet : public SheetFixture {
protected:
    void SetUp() override
    {
        // Has to come first, since storeParams below writes through the hub's client data and its
        // cache.
        SheetFixture::SetUp();
        HqParamInfo params;
        // With the automatic site search off, the site boxes are enabled when the sheet opens; a
        // test that needs them disabled stores the flag on.
        params.bautocheckfast = false;
        params.bautorefreshhq = true;
        params.nhqrefreshspan = 10;
        params.njylockspan = 30;
        storeParams(params);
    }

    // Writes memory and cache together, so that a later difference between hub and savedParams
    // comes from what the sheet did.
    void storeParams(const HqParamInfo& params)
    {
        hub.clientinfos->hqParams = params;
        hub.clientinfos->caches->SaveHqParamInfo(&*hub.clientinfos->hqParams);
    }
    // Reads the cache anew on each call, so it shows what was really saved and not what the hub
    // holds. A cache that cannot be loaded gives a default record.
    HqParamInfo savedParams() const { return hub.clientinfos->caches->loadHqParamInfo().value_or(HqParamInfo()); }

    // Sends the characters one by one, so the field can refuse some of them, as it does the letter
    // in 1a2. An empty text sends just Return, which is how the tests end the editing of an
    // emptied field.
    static void type(QLineEdit* field, const QString& text)
    {
        field->clear();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return); // ends the editing
    }
    static void pick(QComboBox* box, int index)
    {
        box->setCurrentIndex(index);
        // Setting the index in code does not make Qt emit activated, which is reserved for a
        // choice by the user, so it is emitted by hand. It also goes out when the index is
        // unchanged, as when the site in use is picked again.
        emit box->activated(index);
    }
    void connectQuote()
    {
        // A failed ASSERT leaves only this function; the test that called it carries on.
        ASSERT_EQ(quote.connectToServer(), 1);
        ASSERT_TRUE(QTest::qWaitFor([this] { return quote.connFlag(); }, support::kPatienceMs));
    }
};

TEST_F(SettingsSheet, RefreshAndLockFieldsCorrectWhatTheyAreGiven)
{
    EUSysConfig& view = openSettings();
    const SettingsControls ui(view);
    EXPECT_EQ(ui.refreshCountText->text(), QStringLiteral("10"));
    EXPECT_EQ(ui.lockspanText->text(), QStringLiteral("30"));
    // One entry into a field, with what the hub and the field must hold after Return.
    struct Case {
        bool refresh; // else the lock field
        const char* typed;
        float value;       // the hub's value afterwards
        const char* shown; // the field afterwards
    };
    // A float cannot hold 2147483647 exactly and rounds it to 2147483648, one more than a qint32
    // can take. That is why saving this value needs a limit of its own, checked at the end of the
    // test.
    const float largest = float(std::numeric_limits<qint32>::max());
    // The rows build on each other: the empty refresh entry keeps the 12 of the row before it, and
    // the empty and x lock entries keep 45. Values under the minimum are raised, refresh to 5 and
    // lock to 1, and the field shows the raised value. The oversized entry is limited in the hub
    // while its text stays as typed.
    const Case cases[] = {
        {true, "3", 5, "5"},       {true, "0", 5, "5"},         {true, "12", 12, "12"},
        {true, "", 12, ""},        {true, "99999999999", largest, "99999999999"},
        {true, "1a2", 12, "12"},   {false, "0", 1, "1"},        {false, "45", 45, "45"},
        {false, "", 45, ""},       {false, "x", 45, ""},
    };
    for (const Case& c : cases) {
        QLineEdit* field = c.refresh ? ui.refreshCountText : ui.lockspanText;
        type(field, QString::fromLatin1(c.typed));
        EXPECT_EQ(c.refresh ? hub.refreshTime : hub.njylockspan, c.value) << c.typed;
        EXPECT_EQ(field->text(), QString::fromLatin1(c.shown)) << c.typed;
    }
    // Return was pressed after every entry, and it must end the editing without closing the sheet.
    EXPECT_EQ(recorder.configCloses, 0);
    EXPECT_EQ(savedParams().nhqrefreshspan, 10) << "nothing is saved before Done";

    // The largest interval is saved as the largest whole number, not overflowed.
    type(ui.refreshCountText, QStringLiteral("99999999999"));
    view.doneButtonClick();
    EXPECT_EQ(savedParams().nhqrefreshspan, std::numeric_limits<qint32>::max());
}

TEST_F(SettingsSheet, EmptiedRefreshFieldKeepsAndSavesTheOldInterval)
{
    EUSysConfig& view = openSettings();
    const SettingsControls ui(view);
    // Emptied without Return; the editing then moves on to the lock field, and Done has to cope
    // with a refresh field that holds no number.
    ui.refreshCountText->clear();
    type(ui.lockspanText, QStringLiteral("0"));
    // A real click, so the button's connection to its handler is tested too, unlike in the tests
    // that call doneButtonClick directly.
    QTest::mouseClick(ui.doneButton, Qt::LeftButton);
    EXPECT_EQ(recorder.configCloses, 1);
    EXPECT_EQ(hub.refreshTime, 10);
    EXPECT_EQ(savedParams().nhqrefreshspan, 10);
    EXPECT_EQ(savedParams().njylockspan, 1);
    EXPECT_TRUE(savedParams().bautorefreshhq);
}

TEST_F(SettingsSheet, RefreshBoxEnablesTheIntervalWithoutStoringIt)
{
    // Copies the settings in force and changes one flag, so the interval of 10 is still there for
    // the box to bring back.
    HqParamInfo params = *hub.clientinfos->hqParams;
    params.bautorefreshhq = false;
    storeParams(params);
    EUSysConfig& view = openSettings();
    const SettingsControls ui(view);
    EXPECT_FALSE(ui.autoRefresh->isChecked());
    EXPECT_FALSE(ui.refreshCountText->isEnabled());
    // The interval is not shown while refreshing is off; ticking the box below fills it in from
    // the stored 10.
    EXPECT_TRUE(ui.refreshCountText->text().isEmpty());
    ui.autoRefresh->click();
    EXPECT_TRUE(ui.refreshCountText->isEnabled());
    EXPECT_EQ(ui.refreshCountText->text(), QStringLiteral("10"));
    // Ticking the box changes only the sheet, since nothing is saved before Done.
    EXPECT_FALSE(savedParams().bautorefreshhq);
    ui.autoRefresh->click();
    EXPECT_FALSE(ui.refreshCountText->isEnabled());
    EXPECT_EQ(ui.refreshCountText->text(), QStringLiteral("10")) << "turning it off leaves the text";
}

TEST_F(SettingsSheet, PickMovesTheQuoteLinkAtOnceAndDoneReadsTheStoredSearchFlag)
{
    HqParamInfo params = *hub.clientinfos->hqParams;
    params.bautocheckfast = true;
    storeParams(params);
    connectQuote();
    EUSysConfig& view = openSettings();
    const SettingsControls ui(view);
    // The boxes show the site in use but are disabled, because the stored flag leaves the choice
    // to the search.
    EXPECT_EQ(ui.hqSiteComboBox->currentText(), QStringLiteral("site0"));
    EXPECT_FALSE(ui.hqSiteComboBox->isEnabled());
    EXPECT_FALSE(ui.jySiteComboBox->isEnabled());

    // Unticking the search is what enables the boxes, and it has to happen before a site can be
    // picked.
    ui.autoFindbest->click();
    EXPECT_TRUE(ui.hqSiteComboBox->isEnabled() && ui.xyjySiteComboBox->isEnabled());
    pick(ui.hqSiteComboBox, 1);
    EXPECT_EQ(hub.clientinfos->localhqsites.nlastindex, 1);
    TradeSiteInfo archived;
    // Loaded back from the cache before Done is pressed, which shows that a pick is saved at once,
    // unlike the refresh and lock fields.
    ASSERT_TRUE(hub.clientinfos->caches->loadLocalHqSite(archived));
    EXPECT_EQ(archived.nlastindex, 1);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !quote.connFlag(); },
                                support::kPatienceMs)) << "the old link is closed";
    // The test opens the next connection itself; that quoteB accepts exactly one shows that the
    // pick decided where it goes.
    connectQuote();
    EXPECT_EQ(quoteB.connectionsAccepted(), 1);

    // The stored flag was on when the sheet opened: Done applies no typed name, and stores the flag off.
    ui.jySiteComboBox->setEditText(QStringLiteral("site1"));
    view.doneButtonClick();
    EXPECT_EQ(hub.clientinfos->localjysites.nlastindex, 0);
    EXPECT_FALSE(savedParams().bautocheckfast);
    // Turning the search off also reaches the flags kept in the quote and trade site records.
    EXPECT_FALSE(hub.clientinfos->localhqsites.bfindbest);
    EXPECT_FALSE(hub.clientinfos->localjysites.bfindbest);
}

TEST_F(SettingsSheet, SiteInUsePickedAgainKeepsTheLink)
{
    connectQuote();
    EUSysConfig& view = openSettings();
    const SettingsControls ui(view);
    pick(ui.hqSiteComboBox, 0);
    // There is no event to wait for when nothing should happen, so a wrongly closed link gets a
    // short time to show itself.
    QTest::qWait(100);
    EXPECT_TRUE(quote.connFlag());
    EXPECT_EQ(quoteA.connectionsAccepted(), 1);
    EXPECT_EQ(quoteB.connectionsAccepted(), 0);
}

TEST_F(SettingsSheet, TypedNamesApplyAtDoneWhileTheSearchIsOff)
{
    // Created before the sheet opens and kept to the end of the test, so that it is there when
    // Done changes the trade site.
    NSReconnObject reconnection{&hub};
    reconnection.timing = {0, 0};
    // The hub and the trade connection each hold a login flag; both are set by hand in place of a
    // real login.
    hub.tradeLoginFlag = true;
    trade.tradeLoginFlag = true;
    EUSysConfig& view = openSettings();
    const SettingsControls ui(view);
    // Replaces the text of the box without choosing an entry, so Done has only the name to find a
    // site by.
    ui.hqSiteComboBox->setEditText(QStringLiteral("nowhere"));
    ui.jySiteComboBox->setEditText(QStringLiteral("site1"));
    view.doneButtonClick();
    EXPECT_EQ(hub.clientinfos->localhqsites.nlastindex, 0) << "a name of no site changes nothing";
    EXPECT_EQ(hub.clientinfos->localjysites.nlastindex, 1);
    TradeSiteInfo archived;
    ASSERT_TRUE(hub.clientinfos->caches->loadLocalJySite(archived));
    EXPECT_EQ(archived.nlastindex, 1);
    // The trade link is rebuilt on the site now in use.
    EXPECT_TRUE(QTest::qWaitFor([this] { return tradeB.connectionsAccepted() >= 1; }, support::kPatienceMs));
    EXPECT_EQ(tradeA.connectionsAccepted(), 0);
}

TEST_F(SettingsSheet, CancelKeepsWhatWasAlreadyInForce)
{
    connectQuote();
    EUSysConfig& view = openSettings();
    const SettingsControls ui(view);
    pick(ui.hqSiteComboBox, 1);
    // Return puts 20 in force in the hub straight away. Cancel neither takes it back nor saves it,
    // so below the hub holds 20 and the cache still 10.
    type(ui.refreshCountText, QStringLiteral("20"));
    QTest::mouseClick(ui.cancelButton, Qt::LeftButton);
    EXPECT_EQ(recorder.configCloses, 1);
    EXPECT_EQ(hub.clientinfos->localhqsites.nlastindex, 1);
    TradeSiteInfo archived;
    ASSERT_TRUE(hub.clientinfos->caches->loadLocalHqSite(archived));
    EXPECT_EQ(archived.nlastindex, 1);
    EXPECT_EQ(hub.refreshTime, 20);
    EXPECT_EQ(savedParams().nhqrefreshspan, 10);

    // The next opening starts from what is in force, not from the unsaved edits.
    ui.lockspanText->setText(QStringLiteral("77"));
    // The 77 was set without ending the editing, so it never reached the hub, and reopening
    // replaces it with 30. The refresh field shows 20 because that value did reach the hub.
    openSettings();
    EXPECT_EQ(ui.lockspanText->text(), QStringLiteral("30"));
    EXPECT_EQ(ui.refreshCountText->text(), QStringLiteral("20"));
    EXPECT_EQ(ui.hqSiteComboBox->currentText(), QStringLiteral("site1"));
}

// Typed as a user types: a click or Tab into each field of the sheet, then keys, an input method's Chinese and a
// paste to the window's focus widget. The site boxes hold what is typed and complete nothing; the digit fields
// refuse other characters; the proxy user takes Chinese.
TEST_F(SettingsSheet, EveryFieldTakesWhatTheUserTypes)
{
    EUSysConfig& view = openSettings();
    const SettingsControls ui(view);
    // The proxy fields are disabled until this box is ticked, and a disabled field can take
    // neither a click nor Tab.
    ui.httpAgentFlag->click();
    // Keys go to the window's focus widget, so the window must be active first. The macro stops
    // the test if the helper fails, which an ASSERT inside the helper could not do alone.
    ASSERT_NO_FATAL_FAILURE(usertyping::activate(configWindow.get()));
    using usertyping::Reach;
    ASSERT_NO_FATAL_FAILURE(usertyping::typeRows({
        {"quote site by a click", ui.hqSiteComboBox, Reach::Click, QStringLiteral("site"), {}, {},
         QStringLiteral("site")},
        {"trade site by Tab", ui.jySiteComboBox, Reach::Tab, QStringLiteral("127.0.0.1:"), {}, QStringLiteral("7708"),
         QStringLiteral("127.0.0.1:7708")},
        {"refresh seconds by a click", ui.refreshCountText, Reach::Click, QStringLiteral("1a5"), {}, {},
         QStringLiteral("15")},
        {"lock minutes by Tab", ui.lockspanText, Reach::Tab, QStringLiteral("20"), {}, {}, QStringLiteral("20")},
        {"proxy address by a click", ui.agentAddressText, Reach::Click, QStringLiteral("127.0.0.1"), {}, {},
         QStringLiteral("127.0.0.1")},
        {"proxy port by Tab", ui.agentPortText, Reach::Tab, QStringLiteral("8080"), {}, {}, QStringLiteral("8080")},
        {"proxy user by Tab", ui.agentUserText, Reach::Tab, QStringLiteral("li"), QStringLiteral("张三"), {},
         QStringLiteral("li张三")},
        {"proxy password by Tab", ui.agentPasswordText, Reach::Tab, QStringLiteral("s3cret"), {}, {},
         QStringLiteral("s3cret")},
    }));
}

TEST_F(SettingsSheet, ProxyPasswordLivesInTheKeyStore)
{
    EUSysConfig& view = openSettings();
    const SettingsControls ui(view);
    EXPECT_FALSE(ui.agentAddressText->isEnabled());
    ui.httpAgentFlag->click();
    EXPECT_TRUE(ui.agentPasswordText->isEnabled());
    EXPECT_EQ(ui.agentPasswordText->echoMode(), QLineEdit::Password);
    QTest::keyClicks(ui.agentAddressText, QStringLiteral("127.0.0.1"));
    QTest::keyClicks(ui.agentPortText, QStringLiteral("abc"));
    QTest::keyClicks(ui.agentUserText, QStringLiteral("user"));
    QTest::keyClicks(ui.agentPasswordText, QStringLiteral("s3cret"));
    view.doneButtonClick();

    const localCache& cache = *hub.clientinfos->caches;
    // The password must not appear in the cache file, while loading the record below joins the
    // file's fields with the password from the key store.
    EXPECT_FALSE(platform::readWholeFile(cache.httpproxyinfoparamcachefile)->contains("s3cret"));
    EXPECT_EQ(platform::keyStore().readPassword(cache.proxyPasswordKey()), QStringLiteral("s3cret"));
    const std::optional<HttpProxyInfo> loaded = cache.loadHttpProxyInfo();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->beUsedFlag);
    EXPECT_EQ(loaded->httpProxyPort, QStringLiteral("abc")) << "kept as typed";
    EXPECT_EQ(loaded->httpProxyPassword, QStringLiteral("s3cret"));
    EXPECT_EQ(hub.getHttpProxyPassword(), QStringLiteral("s3cret")) << "the socket clients still send it";

    // A fresh start loads the record with its password; the sheet shows it masked.
    hub.clientinfos->httpProxyInfo = loaded;
    // Emptied first, so the password seen after reopening can only have come from the loaded
    // record.
    ui.agentPasswordText->clear();
    openSettings();
    EXPECT_EQ(ui.agentPasswordText->text(), QStringLiteral("s3cret"));
    EXPECT_EQ(ui.agentPortText->text(), QStringLiteral("abc"));
    saveOverMain(*configWindow, QStringLiteral("settings_sheet.png"));
}

TEST_F(SettingsSheet, ALaunchLeavesTheProxyPasswordInTheKeyStoreUntilItIsNeeded)
{
    // The first launch's cache, kept past the launches below.
    const std::shared_ptr<localCache> cache = hub.clientinfos->caches;
    HttpProxyInfo stored;
    stored.beUsedFlag = true;
    stored.httpProxyAddress = QStringLiteral("127.0.0.1");
    stored.httpProxyPort = QStringLiteral("3128");
    stored.httpProxyPassword = QStringLiteral("s3cret");
    // Saved before the counting set-up is installed, so this use of the key store is not in asks.
    cache->SaveHttpProxyInfo(&stored);
    const auto storedPassword = [&] { return platform::keyStore().readPassword(cache->proxyPasswordKey()); };
    // The launch again, with the choice of key store left to its first use, as the client leaves it.
    const auto relaunch = [&](int& asks) {
        // Installing the set-up again makes the next use of the key store count once more. Further
        // uses in the same launch do not: the save and the read after the first launch together
        // add one.
        platform::setKeyStoreSetUp([&asks] { ++asks; });
        // Drops the record held in memory, so that InitHqInfo has to build it from the cache. The
        // cache pointer taken above keeps the first cache alive through this.
        hub.clientinfos.reset();
        hub.InitHqInfo();
        ASSERT_TRUE(hub.clientinfos && hub.clientinfos->httpProxyInfo);
    };

    int asks = 0;
    // Declared after asks and so destroyed before it: the set-up, which refers to asks, is removed
    // while the counter still exists, also when an ASSERT ends the test early.
    const auto dropSetUp = qScopeGuard([] { platform::setKeyStoreSetUp({}); });
    relaunch(asks);
    EXPECT_EQ(asks, 0) << "the launch does not ask the key store";
    EXPECT_TRUE(hub.clientinfos->httpProxyInfo->beUsedFlag);
    // A save of the record as loaded keeps the password it never read.
    hub.clientinfos->caches->SaveHttpProxyInfo(&*hub.clientinfos->httpProxyInfo);
    EXPECT_EQ(storedPassword(), QStringLiteral("s3cret"));
    EXPECT_EQ(asks, 1);
    // The quote login through the proxy asks for the password, and gets the stored one.
    relaunch(asks);
    EXPECT_EQ(hub.getHttpProxyPassword(), QStringLiteral("s3cret"));
    // The counter runs on over the launches, so 2 means one use of the store in each of the two so
    // far.
    EXPECT_EQ(asks, 2);

    // The sheet shows the stored password; Done after changing another field keeps it.
    relaunch(asks);
    EUSysConfig& view = openSettings();
    const SettingsControls ui(view);
    EXPECT_EQ(ui.agentPasswordText->text(), QStringLiteral("s3cret"));
    // Only the port is edited, so the password that Done writes back is the one the sheet read
    // when it opened.
    type(ui.agentPortText, QStringLiteral("8080"));
    view.doneButtonClick();
    EXPECT_EQ(storedPassword(), QStringLiteral("s3cret"));
    EXPECT_EQ(cache->loadHttpProxyInfo()->httpProxyPort, QStringLiteral("8080"));

    // Clearing it on the sheet is the user's answer: the stored one goes.
    relaunch(asks);
    openSettings();
    // An emptied field on the sheet deletes the password, whereas the earlier save of a record
    // whose password was never read kept it. The two cases must stay distinct.
    ui.agentPasswordText->clear();
    view.doneButtonClick();
    // The read now finds no password at all, and the launch after it gets none either.
    EXPECT_FALSE(storedPassword());
    relaunch(asks);
    EXPECT_EQ(hub.getHttpProxyPassword(), QString());
}

} // namespace
