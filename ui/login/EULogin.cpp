/*
 * Builds the login form and runs its selections, focus steps and alert follow-ups. The choices
 * come from the first broker configuration, and the picked login mode, branch and security mode
 * are kept as indexes into its lists. A pick in a list goes through comboBoxSelectionDidChange,
 * which updates the index and the controls that depend on it. Enter in a field goes through
 * getEnter, which walks the fields and ends in doneButtonClick. Alerts pass from showFormAlert
 * through handleResult to dealErrorFocus, whose tag decides the next step. The controls must exist
 * before these methods run, so the constructor builds them.
 */
#include "ui/login/EULogin.h"

#include "platform/AlertService.h"
#include "platform/KivFont.h"
#include "platform/KivTextMeasure.h"
#include "ui/kit/ControlNames.h"
#include "ui/kit/FocusControls.h"
#include "ui/kit/KivBundleImage.h"
#include "ui/kit/customTextFieldFormatter.h"
#include "ui/login/CustomCellBackground.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include <utility>

namespace {

// The system version handed to text measuring; the measuring does not depend on it here.
constexpr float kTextMeasureVersion = 10.11f;

// The account label's text while no login mode is chosen; otherwise the label shows the mode's own
// zhdesc.
const QString kNoModeCaption = QStringLiteral("账    号:");

void styleInputField(QLineEdit* field)
{
    // Text and background colours are set together, so a dark system palette cannot leave light
    // text on the white field.
    field->setFrame(true);
    field->setStyleSheet(QStringLiteral("background: white; color: black; border: 1px solid #8c8c8c;"));
}

} // namespace

EULogin::EULogin(const QRect& frame, EGetData* theData, QWidget* parent) : EUBase(frame, theData, parent)
{
    setFocusPolicy(Qt::StrongFocus); // the form itself takes the focus while one of its alerts is up
    // Both validators must exist before buildControls installs them: formatter takes digits alone
    // for the picture check, formatter1 also takes letters for the account. The form is their
    // parent and deletes them.
    formatter = new customTextFieldFormatter(this);
    formatter1 = new customTextFieldFormatter(this);
    formatter1->showalpha = true;
    if (eGetData)
        eGetData->myjyasyncdelegate = this;
    InitLoginset();
    initT2ee();
    buildControls();
    nameControls();
}

// Gives up the delegate place only if this form still holds it: a form built later has put itself
// there, and clearing the pointer then would cut that one off.
EULogin::~EULogin()
{
    if (eGetData && eGetData->myjyasyncdelegate == this)
        eGetData->myjyasyncdelegate = nullptr;
}

// Null when a link of the chain is missing or the broker list is empty, so callers test it first.
// The pointer leads into the list itself and must not be kept across a change of that list; the
// methods here fetch it anew on each call.
const JyConfig* EULogin::brokerConfig() const
{
    if (!eGetData || !eGetData->clientinfos || !eGetData->clientinfos->qsconfigs ||
        eGetData->clientinfos->qsconfigs->jyconfigs.isEmpty())
        return nullptr;
    return &eGetData->clientinfos->qsconfigs->jyconfigs.first();
}

// Converts a rectangle counted from the parent's bottom edge to Qt's top-left origin, rounding to
// whole pixels. In a parent 400 high, y 20 and h 30 give a top of 400 - 20 - 30 = 350.
QRect EULogin::flipped(qreal x, qreal y, qreal w, qreal h, qreal parentHeight)
{
    return QRectF(x, parentHeight - y - h, w, h).toRect();
}

// Creates the controls, fills the lists from the broker configuration and then restores the saved
// account and security mode. Rows are placed by their distance from the box's top, written as bh
// minus that distance.
void EULogin::buildControls()
{
    const int W = width();
    const int H = height();
    const JyConfig* config = brokerConfig();

    logoView = new QLabel(this);
    logoView->setGeometry(flipped(0, H - 40, W, 40, H));
    logoView->setScaledContents(true);
    logoView->setPixmap(QPixmap::fromImage(kivBundleImage(QStringLiteral("logo"))));

    // The box ends above the status line, whose text its bottom edge would strike through (the status line is the
    // bottom 20 points): it keeps its top 5 points nearer the logo and gives up 5 points below its bottom buttons,
    // whose places are counted from its top.
    boxRect = QRect(10, 20, W - 20, H - 65);
    tradeBox = new QFrame(this);
    tradeBox->setFrameShape(QFrame::StyledPanel);
    tradeBox->setGeometry(flipped(boxRect.x(), boxRect.y(), boxRect.width(), boxRect.height(), H));
    const qreal bh = boxRect.height();

    // The caption's right edge is at 20 + 120 = 140; the bottom buttons are aligned from that
    // number, so the two change together.
    const auto label = [this, bh](const QString& text, qreal y) {
        auto* l = new QLabel(text, tradeBox);
        l->setGeometry(flipped(20, y, 120, 30, bh));
        l->setFont(kivFontOfSize(15, false));
        l->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    // A control is 26 high and starts 4 above the row's base, a caption is 30 high from the base
    // itself: both end at rowY + 30 and so share their top edge.
    const auto control = [bh](QWidget* w, qreal x, qreal rowY, qreal width) {
        w->setGeometry(flipped(x, rowY + 4, width, 26, bh));
    };
    const auto combo = [this](qint32 tag) {
        auto* box = new QComboBox(tradeBox);
        box->setEditable(false);
        box->setProperty("tag", tag);
        // The activated signal comes from a user's choice and not from setCurrentIndex, so the
        // methods that set an index in code do not come back into the selection handler.
        connect(box, &QComboBox::activated, this, [this, tag](int index) { comboBoxSelectionDidChange(tag, index); });
        return box;
    };
    const auto field = [this](CustonTextField* f, qint32 tag) {
        f->setTag(tag);
        f->setFocusDelegate(this);
        styleInputField(f);
        return f;
    };

    tradeButtonnew = new QPushButton(QStringLiteral("行情+交易"), tradeBox);
    tradeButtonnew->setCheckable(true);
    tradeButtonnew->setChecked(true);
    hqButton = new QPushButton(QStringLiteral("独立行情"), tradeBox);
    hqButton->setCheckable(true);
    placeModeButtons(true);
    connect(tradeButtonnew, &QPushButton::clicked, this, &EULogin::initTradePara);
    connect(hqButton, &QPushButton::clicked, this, &EULogin::initHQPara);

    label(QStringLiteral("登录方式"), bh - 100);
    zhlx_Combobox = combo(kTagAccountType);
    control(zhlx_Combobox, 150, bh - 100, 200);

    loginTypeLabel = label(kNoModeCaption, bh - 140);
    account_Combobox = new CustonComboBox(tradeBox);
    account_Combobox->setEditable(true);
    account_Combobox->setInsertPolicy(QComboBox::NoInsert);
    account_Combobox->setValidator(formatter1);
    account_Combobox->setTag(kTagAccount);
    account_Combobox->setFocusDelegate(this);
    connect(account_Combobox, &QComboBox::activated, this,
            [this](int index) { comboBoxSelectionDidChange(kTagAccount, index); });
    control(account_Combobox, 150, bh - 140, 198);
    saveAccount = new QCheckBox(QStringLiteral("记住账号"), tradeBox);
    control(saveAccount, 370, bh - 140, 80);
    connect(saveAccount, &QCheckBox::clicked, this, &EULogin::OnSaveZhClick);

    label(QStringLiteral("交易密码"), bh - 180);
    // The downcast holds because field returns the very object it was given, here a
    // CustomSecureTextField.
    password_Text = static_cast<CustomSecureTextField*>(field(new CustomSecureTextField(tradeBox), kTagPassword));
    control(password_Text, 150, bh - 180, 195);

    label(QStringLiteral("安全方式"), bh - 220);
    aqfs_Combobox = combo(kTagSecureMode);
    control(aqfs_Combobox, 150, bh - 220, 80);
    // yz_Text and authpass_Text take the same place on the row; swapSecureFields shows one of them
    // and hides the other.
    yz_Text = field(new CustonTextField(tradeBox), kTagPictureDigits);
    yz_Text->setValidator(formatter);
    control(yz_Text, 230, bh - 220, 115);
    authpass_Text = field(new CustonTextField(tradeBox), kTagAuthPass);
    control(authpass_Text, 230, bh - 220, 115);
    m_yzmview = new CustomCellBackground(tradeBox);
    control(m_yzmview, 355, bh - 220, 80);
    // Without this flag IsValidYzm refuses even the right digits. Making the digits here means
    // they exist before the first paint.
    m_yzmview->bshowyzm = true;
    m_yzmview->GenYzm();

    // Account type and branch.
    if (config && !config->loginmode.isEmpty()) {
        // The branch list is created only when the broker has both login modes and branches;
        // elsewhere yyb_Combobox is tested for null. To make room, the login mode list shrinks
        // from 200 to 80 wide, ending at 230 where the branch list begins.
        m_ploginmode = 0;
        if (!config->yybs.isEmpty()) {
            m_pyyb = 0;
            nyybindex = 0;
            control(zhlx_Combobox, 150, bh - 100, 80);
            yyb_Combobox = combo(kTagBranch);
            control(yyb_Combobox, 230, bh - 100, 150);
            eGetData->nyybsHT = config->yybs.first().hosttype;
        }
    }
    // The lists are filled before an index is set, since Qt cannot select an item that is not
    // there yet. The tag stored on each box picks its data source.
    for (QComboBox* box : {zhlx_Combobox, yyb_Combobox, aqfs_Combobox}) {
        if (!box)
            continue;
        const qint32 tag = box->property("tag").toInt();
        for (qint32 i = 0; i < numberOfItemsInComboBox(tag); ++i)
            box->addItem(comboBoxObjectValueForItemAtIndex(tag, i));
    }
    if (m_ploginmode)
        zhlx_Combobox->setCurrentIndex(*m_ploginmode);
    if (yyb_Combobox)
        yyb_Combobox->setCurrentIndex(0);
    // Reading config is guarded by m_ploginmode, which is set above under a test that config is
    // not null.
    loginTypeLabel->setText(m_ploginmode ? config->loginmode.at(*m_ploginmode).zhdesc : kNoModeCaption);

    // Saved account and security mode.
    const std::optional<LoginInfo> saved = eGetData && eGetData->clientinfos ? eGetData->clientinfos->logininfos
                                                                             : std::nullopt;
    const bool remember = saved && saved->bsavezh;
    // The first item added to an empty box becomes current and its text lands in the edit field.
    // The edit text is therefore set after the loop, to the remembered account or to nothing.
    for (qint32 i = 0; i < numberOfItemsInComboBox(kTagAccount); ++i)
        account_Combobox->addItem(comboBoxObjectValueForItemAtIndex(kTagAccount, i));
    account_Combobox->setEditText(remember ? saved->m_rawzjzh : QString());
    saveAccount->setChecked(remember);
    // Without a remembered account the saved type is ignored and the first security mode is
    // chosen.
    if (config && !config->secure.isEmpty())
        selectSecureMode(saved ? saved->naqfs : 0, remember);
    // Needed even when the broker lists no security modes: it settles which of the two overlapping
    // fields is seen, and with no mode that is the picture check.
    swapSecureFields();

    // The bottom buttons: "系统设置" starts 5 points left of the caption text of the right-aligned labels.
    const qreal w = sizeWithMyFont(QStringLiteral("登录方式"), kivFontOfSize(15, false), kTextMeasureVersion).width();
    txSetButton = new QPushButton(QStringLiteral("系统设置"), tradeBox);
    txSetButton->setGeometry(flipped(140 - w - 5, bh - 250, 80, 30, bh));
    doneButton = new QPushButton(QStringLiteral("登 录"), tradeBox);
    // Centres the login button between the left edge of the settings button and the right edge of
    // the cancel button, 267 + 80 = 347. With a caption 60 wide the settings button starts at 75,
    // and (75 + 347) / 2 - 40 puts this one at 171, leaving gaps of 16 on both sides.
    doneButton->setGeometry(flipped(float(((140 - w - 5) + 347) / 2 - 40), bh - 250, 80, 30, bh));
    cancelButton = new QPushButton(QStringLiteral("取 消"), tradeBox);
    cancelButton->setGeometry(flipped(267, bh - 250, 80, 30, bh));
    connect(txSetButton, &QPushButton::clicked, this, &EULogin::txSetClick);
    connect(doneButton, &QPushButton::clicked, this, &EULogin::doneButtonClick);
    connect(cancelButton, &QPushButton::clicked, this, &EULogin::cancelButtonClick);

    showTips = new QLabel(this);
    showTips->setGeometry(flipped(0, 0, W, 20, H));
    showTips->setFont(kivFontOfSize(13, false));
    showTips->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    showTips->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
}

// The leading :: is needed to reach the free function, which this method's own name hides.
void EULogin::nameControls()
{
    ::nameControls({
        {hqButton, "hqButton"},
        {txSetButton, "txSetButton"},
        {loginTypeLabel, "loginTypeLabel"},
        {showTips, "showTips"},
        {logoView, "logoView"},
        {tradeBox, "tradeBox"},
        {zhlx_Combobox, "zhlx_Combobox"},
        {yyb_Combobox, "yyb_Combobox"},
        {account_Combobox, "account_Combobox"},
        {aqfs_Combobox, "aqfs_Combobox"},
        {saveAccount, "saveAccount"},
        {password_Text, "password_Text"},
        {yz_Text, "yz_Text"},
        {authpass_Text, "authpass_Text"},
        {m_yzmview, "m_yzmview"},
        {doneButton, "doneButton"},
        {cancelButton, "cancelButton"},
        {tradeButtonnew, "tradeButtonnew"},
    });
}

// Hides the two mode buttons by giving them an empty rectangle, not through their visibility. When
// shown, they stand 40 to either side of the box's middle, each 80 wide.
void EULogin::placeModeButtons(bool shown)
{
    if (!shown) {
        tradeButtonnew->setGeometry(QRect());
        hqButton->setGeometry(QRect());
        return;
    }
    const qreal bw = boxRect.width();
    const qreal bh = boxRect.height();
    tradeButtonnew->setGeometry(flipped(bw / 2 - 120, bh - 60, 80, 30, bh));
    hqButton->setGeometry(flipped(bw / 2 + 40, bh - 60, 80, 30, bh));
}

// Turns a saved ntype into an index of the broker's list. With types 0, 2 and 5, a saved 2 gives
// index 1, and a saved 7 gives index 2, the last. The input fields are not touched: the caller
// follows with swapSecureFields.
void EULogin::selectSecureMode(qint32 savedType, bool fromSaved)
{
    const JyConfig* config = brokerConfig();
    if (!config || config->secure.isEmpty())
        return;
    qint32 chosen = 0;
    if (fromSaved) {
        chosen = qint32(config->secure.size()) - 1; // a saved mode that no longer exists: the last one
        for (qint32 i = 0; i < config->secure.size(); ++i) {
            if (config->secure.at(i).ntype == savedType) {
                chosen = i;
                break;
            }
        }
    }
    m_psecuremode = chosen;
    aqfs_Combobox->setCurrentIndex(chosen);
}

// True when the chosen security mode has a nonzero ntype, which calls for authpass_Text instead of
// the picture digits. The index is checked against the current list, so no mode or a stale index
// counts as the picture check.
bool EULogin::authPassMode() const
{
    const JyConfig* config = brokerConfig();
    return config && m_psecuremode && *m_psecuremode >= 0 && *m_psecuremode < config->secure.size() &&
           config->secure.at(*m_psecuremode).ntype != 0;
}

void EULogin::swapSecureFields()
{
    const bool authPass = authPassMode();
    yz_Text->setVisible(!authPass);
    m_yzmview->setVisible(!authPass);
    authpass_Text->setVisible(authPass);
    // Tab from the password must lead to the field that is visible now, so the order is set again
    // at each swap.
    QWidget::setTabOrder(password_Text, authPass ? static_cast<QWidget*>(authpass_Text) : yz_Text);
}

// An index outside the list changes nothing. The new caption also reaches the tip for the account
// field, because getFocus reads it from this label.
void EULogin::showLoginMode(qint32 index)
{
    const JyConfig* config = brokerConfig();
    if (!config || index < 0 || index >= config->loginmode.size())
        return;
    m_ploginmode = index;
    zhlx_Combobox->setCurrentIndex(index);
    loginTypeLabel->setText(config->loginmode.at(index).zhdesc);
}

// Keeps both index fields, the list and the host type in eGetData in step; setting one of them
// elsewhere would leave the others on the old branch. An index outside the list changes nothing.
void EULogin::selectBranch(qint32 index)
{
    const JyConfig* config = brokerConfig();
    if (!config || index < 0 || index >= config->yybs.size())
        return;
    nyybindex = index;
    m_pyyb = index;
    if (yyb_Combobox)
        yyb_Combobox->setCurrentIndex(index);
    eGetData->nyybsHT = config->yybs.at(index).hosttype;
}

// Brings the form up to date each time it is shown: account list, then saved account, security
// mode and branch, and last the focus, which depends on the account text left by the steps before
// it.
void EULogin::onViewWillAppear()
{
    placeModeButtons(!loginType);
    const JyConfig* config = brokerConfig();

    // The saved accounts may have changed since the list was filled.
    const QString typed = account_Combobox->currentText();
    // Clearing and refilling overwrite the edit field, so the typed text is taken before and put
    // back after the loop.
    account_Combobox->clear();
    for (qint32 i = 0; i < numberOfItemsInComboBox(kTagAccount); ++i)
        account_Combobox->addItem(comboBoxObjectValueForItemAtIndex(kTagAccount, i));
    account_Combobox->setEditText(typed);

    // With no security mode chosen the saved values are not restored; the form just places the
    // focus.
    if (!m_psecuremode) {
        makeFirstResponder(account_Combobox->currentText().isEmpty() ? static_cast<QWidget*>(account_Combobox)
                                                                     : password_Text);
        return;
    }
    if (config && !config->secure.isEmpty()) {
        const std::optional<LoginInfo> saved = eGetData->clientinfos ? eGetData->clientinfos->logininfos
                                                                     : std::nullopt;
        const bool remember = saved && saved->bsavezh;
        // A remembered account replaces what was typed, unless the saved one is empty.
        if (remember && !saved->m_rawzjzh.isEmpty())
            account_Combobox->setEditText(saved->m_rawzjzh);
        selectSecureMode(saved ? saved->naqfs : 0, remember);
        swapSecureFields();
    }
    if (config && !config->yybs.isEmpty()) {
        const std::optional<LoginInfo> saved = eGetData->clientinfos ? eGetData->clientinfos->logininfos
                                                                     : std::nullopt;
        const QString savedBranch = saved ? saved->m_rawbranchid : QString();
        // Every branch is visited: the last one that matches wins.
        for (qint32 i = 0; i < config->yybs.size(); ++i) {
            const Yybs& branch = config->yybs.at(i);
            // The saved branch is one string of id and name joined: id "12" and name "North" match
            // "12North". Without a match the current branch stays.
            if (branch.yybid + branch.yybname == savedBranch)
                selectBranch(i);
        }
    }
    if (config && !config->loginmode.isEmpty()) {
        m_ploginmode = 0;
        zhlx_Combobox->setCurrentIndex(0);
    }
    makeFirstResponder(account_Combobox->currentText().isEmpty() ? static_cast<QWidget*>(account_Combobox)
                                                                 : password_Text);
}

// Does nothing without a broker configuration; with one, clientinfos is known to exist, since
// brokerConfig has tested it.
void EULogin::InitLoginset()
{
    if (const JyConfig* config = brokerConfig())
        eGetData->clientinfos->m_nQsbs = qint16(config->qsid);
}

void EULogin::enableAllButton()
{
    setInputEnabled(true);
}

void EULogin::disableAllbutton()
{
    setInputEnabled(false);
}

// Locks or frees the inputs for enableAllButton and disableAllbutton, and keeps m_bLoginFlag as
// the opposite of enabled.
void EULogin::setInputEnabled(bool enabled)
{
    // The focus is remembered before the widgets are disabled, because Qt takes it from a disabled
    // widget. A second lock in a row keeps the first memory, and a focus outside the form is left
    // alone.
    if (!enabled && !m_keyboardReturn.remembered() && isAncestorOf(QApplication::focusWidget()))
        m_keyboardReturn.remember();
    // "系统设置" stays enabled throughout.
    for (QWidget* w : std::initializer_list<QWidget*>{zhlx_Combobox, yyb_Combobox, account_Combobox, aqfs_Combobox,
                                                       password_Text, yz_Text, doneButton, cancelButton, hqButton,
                                                       tradeButtonnew, authpass_Text, saveAccount})
        if (w)
            w->setEnabled(enabled);
    m_bLoginFlag = !enabled;
    // Comes after the loop, since a widget that is still disabled cannot take the focus.
    if (enabled)
        m_keyboardReturn.giveBack();
}

void EULogin::startanimate()
{
    m_bbusy = true;
    setTip(QStringLiteral("正在验证用户信息......"));
}

void EULogin::stopanimate()
{
    m_bbusy = false;
    setTip(QString());
}

// While IsCanQueryOther answers false the click is dropped and the form stays open.
void EULogin::cancelButtonClick()
{
    if (!IsCanQueryOther())
        return;
    if (showBodyDelegate* d = showDelegate())
        d->closeLogin();
}

void EULogin::txSetClick()
{
    if (showBodyDelegate* d = showDelegate())
        d->onTeleSet();
}

// Besides filling the lists, this count is the bounds check of the other methods. A missing source
// and an unknown tag both count as 0, so every index is refused there.
qint32 EULogin::numberOfItemsInComboBox(qint32 tag) const
{
    const JyConfig* config = brokerConfig();
    switch (tag) {
    case kTagAccountType:
        return config ? qint32(config->loginmode.size()) : 0;
    case kTagAccount:
        return eGetData && eGetData->clientinfos ? qint32(eGetData->clientinfos->multilogininfos.zhinfos.size()) : 0;
    case kTagSecureMode:
        return config ? qint32(config->secure.size()) : 0;
    case kTagBranch:
        return config ? qint32(config->yybs.size()) : 0;
    default:
        return 0;
    }
}

QString EULogin::comboBoxObjectValueForItemAtIndex(qint32 tag, qint32 index) const
{
    // An index below the count proves that the source behind the tag exists, which is why the
    // cases below use config and clientinfos without a null test.
    if (index < 0 || index >= numberOfItemsInComboBox(tag))
        return QString();
    const JyConfig* config = brokerConfig();
    switch (tag) {
    case kTagAccountType:
        return config->loginmode.at(index).zhdesc;
    case kTagAccount: {
        const LoginInfo& info = eGetData->clientinfos->multilogininfos.zhinfos.at(index);
        // Account 1001 of type A is listed as "1001(A)". Both values go into one arg call, so a
        // percent sign in the first cannot be taken for a place marker.
        return QStringLiteral("%1(%2)").arg(info.m_rawzjzh, info.m_strzhlx);
    }
    case kTagSecureMode:
        return config->secure.at(index).sname;
    case kTagBranch:
        return config->yybs.at(index).yybname;
    default:
        return QString();
    }
}

// Handles a user's pick, and also the login mode that OnProcessAccount derives from an account.
void EULogin::comboBoxSelectionDidChange(qint32 tag, qint32 index)
{
    const JyConfig* config = brokerConfig();
    if (index < 0 || index >= numberOfItemsInComboBox(tag))
        return;
    switch (tag) {
    case kTagAccountType:
        showLoginMode(index);
        break;
    case kTagBranch:
        selectBranch(index);
        break;
    case kTagAccount: {
        const LoginInfo info = eGetData->clientinfos->multilogininfos.zhinfos.at(index);
        // After the box has written the list text into its field.
        QTimer::singleShot(0, this, &EULogin::OnProcessAccount);
        // The account's security mode is applied at once; its number and login mode follow in
        // OnProcessAccount when control is back in the event loop.
        if (config && !config->secure.isEmpty()) {
            selectSecureMode(info.naqfs, true);
            swapSecureFields();
        }
        break;
    }
    case kTagSecureMode: {
        m_psecuremode = index;
        swapSecureFields();
        CustonTextField* shown = config->secure.at(index).ntype != 0 ? authpass_Text : yz_Text;
        // What was typed for an earlier mode is dropped, and the field that now belongs to the row
        // gets the focus.
        shown->clear();
        makeFirstResponder(shown);
        break;
    }
    default:
        break;
    }
}

// Finishes the pick of a saved account: "1001(A)" in the field becomes plain "1001", then the
// first login mode whose zhlx equals the account's m_loginWtType is selected. It reads the box's
// index when it runs, so after two quick picks the later one counts. With no matching mode the
// current one stays.
void EULogin::OnProcessAccount()
{
    const qint32 index = account_Combobox->currentIndex();
    if (index < 0 || index >= numberOfItemsInComboBox(kTagAccount))
        return;
    const LoginInfo& info = eGetData->clientinfos->multilogininfos.zhinfos.at(index);
    account_Combobox->setEditText(info.m_rawzjzh);
    const JyConfig* config = brokerConfig();
    if (!config)
        return;
    for (qint32 i = 0; i < config->loginmode.size(); ++i) {
        if (config->loginmode.at(i).zhlx == info.m_loginWtType) {
            comboBoxSelectionDidChange(kTagAccountType, i);
            return;
        }
    }
}

// alertFlag is up from before the alert until handleResult has its answer; meanwhile getEnter does
// not move between fields or start a login.
void EULogin::showFormAlert(const QString& text, qint32 tag)
{
    alertFlag = true;
    handleResult(platform::showAlert(text), tag);
}

// The follow-up waits 100 ms, by which time alertFlag is down again. For tags other than 10 and
// 11, a result other than 1 leads to no follow-up.
void EULogin::handleResult(qint32 result, qint32 tag)
{
    // The version alerts have one way out only: the login may not stay disabled behind them.
    if (result == 1 || tag == 10 || tag == 11)
        QTimer::singleShot(100, this, [this, tag] { dealErrorFocus(QString::number(tag)); });
    alertFlag = false;
}

// Sends the user to the field the alert was about, or for tags 10 and 11 closes the login or goes
// on with finishQuoteLogin. A tag that is not a number converts to 0 and so selects the account
// field.
void EULogin::dealErrorFocus(const QString& tag)
{
    QWidget* field = nullptr;
    switch (tag.toInt()) {
    case 0:
    case 1:
        field = account_Combobox;
        break;
    case 2:
    case 8:
        field = password_Text;
        break;
    case 3:
    case 4:
    case 6:
        field = yz_Text;
        break;
    case 5:
        field = authpass_Text;
        break;
    case 10:
        if (showBodyDelegate* d = showDelegate())
            d->closeLogin();
        break;
    case 11:
        finishQuoteLogin();
        break;
    default: // 7, 9 and any other tag: no focus step
        break;
    }
    if (field) {
        makeFirstResponder(field);
        kivSelectForRetyping(field);
    }
}

// Shows the hint that belongs to the field's tag; an unknown tag leaves the present tip standing.
void EULogin::getFocus(qint32 tag)
{
    switch (tag) {
    case kTagAccount:
        setTip(QStringLiteral("请输入%1信息").arg(loginTypeLabel->text()));
        break;
    case kTagPassword:
        setTip(QStringLiteral("请输入密码信息"));
        break;
    case kTagPictureDigits:
        setTip(QStringLiteral("请输入图片中的4个数字"));
        break;
    case kTagAuthPass:
        setTip(QStringLiteral("请输入动态令牌口令"));
        break;
    default:
        break;
    }
}

// Enter leads from the account to the password, then to whichever security field is visible, and
// from there starts the login.
void EULogin::getEnter(qint32 tag)
{
    if (alertFlag) {
        // An Enter that arrives during an alert parks the focus on the form itself, so it cannot
        // start another login.
        makeFirstResponder(this);
        return;
    }
    switch (tag) {
    case kTagAccount:
        makeFirstResponder(password_Text);
        break;
    case kTagPassword: {
        const bool authPass = authPassMode();
        makeFirstResponder(authPass ? static_cast<QWidget*>(authpass_Text) : yz_Text);
        break;
    }
    case kTagPictureDigits:
    case kTagAuthPass:
        // The focus is back on the password field before doneButtonClick runs, not on the security
        // field just completed.
        makeFirstResponder(password_Text);
        doneButtonClick();
        break;
    default:
        break;
    }
}

QString EULogin::tipText() const
{
    return showTips->text();
}

// The tips set in the methods here pass through this one place, so label and tipChanged listeners
// get the same text, the empty one included.
void EULogin::setTip(const QString& text)
{
    showTips->setText(text);
    emit tipChanged(text);
}

// The wanted widget is recorded even if Qt cannot focus it at that moment, for instance while it
// is disabled. Null clears the record and leaves the actual focus where it is.
void EULogin::makeFirstResponder(QWidget* widget)
{
    m_firstResponder = widget;
    if (widget)
        widget->setFocus(Qt::OtherFocusReason);
}
