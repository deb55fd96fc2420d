/*
 * Builds one form that serves four jobs: money from bank to securities account, money back to the
 * bank, a bank balance query, and moves between fund accounts. m_tag holds the job and m_pyhmx the
 * chosen bank link; dealOutLook places the rows from these two and must run again when either
 * changes. A click passes through the checks, then a deferred second step, then a question whose
 * answer reaches handleResult, which starts the sending; a balance query is sent without a
 * question. Messages and questions share handleResult and are told apart by their alert tag.
 */
#include "ui/trade/ETradeBankView.h"

#include "client/protocol/AsyncRecver.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "platform/AlertService.h"
#include "platform/KivFont.h"
#include "ui/kit/ControlNames.h"
#include "ui/kit/FocusControls.h"
#include "ui/kit/KivKeyboard.h"
#include "ui/kit/customTextFieldFormatter.h"
#include "ui/trade/GetHanMoney.h"
#include "ui/trade/TradeFieldFocus.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <utility>

namespace {

constexpr int kRowHeight = 25;
constexpr int kTopMargin = 15;
// The columns are templates at y = 0, moved to a row with translated(0, y). Their y counts from
// the bottom edge of the view, so rows further down have smaller values.
const QRect kLabelColumn(30, 0, 70, kRowHeight);
const QRect kInputColumn(100, 0, 300, kRowHeight);
const QRect kWordsColumn(410, 0, 600, kRowHeight);

QFont systemFont(int points)
{
    return kivFontOfSize(points, false);
}

QLabel* makeLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(systemFont(14));
    label->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
    return label;
}

QComboBox* makeCombo(QWidget* parent)
{
    auto* combo = new QComboBox(parent);
    combo->setEditable(false);
    return combo;
}

template <class Field>
Field* makeField(qint32 tag, getFocusDelegate* owner, QWidget* parent)
{
    auto* field = new Field(parent);
    // The tag is the number getEnter switches on: 4 is the fund password, 5 the bank password and
    // 6 the amount.
    field->setTag(tag);
    field->setFocusDelegate(owner);
    field->setStyleSheet(QStringLiteral("color: black; background: white;"));
    return field;
}

// The value of an amount as typed: the leading number, 0 when there is none.
double amountValue(const QString& text)
{
    // The byte array has to be a named variable, since strtod reads through a pointer into it.
    // Parsing stops at the first character that fits no number: "12.5x" gives 12.5 and an empty
    // text gives 0.
    const QByteArray bytes = text.toLatin1();
    return std::strtod(bytes.constData(), nullptr);
}

} // namespace

ETradeBankView::ETradeBankView(const QRect& frame, EGetData* theData, QWidget* parent)
    : EUBase(frame, theData, parent), viewRect(frame)
{
    drawFlag = false;
    if (theData && theData->g_TradeComm)
        tradeindex = theData->g_TradeComm->areceiver()->SetWinobjs(this);
    // Passwords and an amount are typed here: a click on the form's background keeps the keyboard in its field,
    // and no key typed in the form opens the main window's wizard or presses its buttons.
    setKeepsKeysInForm(true);
    // The order of both lists carries meaning. A link's nbz is used directly as an index into the
    // currencies, and entry 0 of the directions stands for kBankToSecurities in dealOutLook and
    // comboBoxSelectionDidChange.
    moneyTypeArray = {QStringLiteral("人民币"), QStringLiteral("美元"), QStringLiteral("港币")};
    zzfxArray = {QStringLiteral("银行转证券(转入)"), QStringLiteral("证券转银行(转出)")};

    zzfsLabel = makeLabel(QStringLiteral("转账方式:"), this);
    zzfsComboBox = makeCombo(this);
    xzyhLabel = makeLabel(QStringLiteral("选择银行:"), this);
    xzyhComboBox = makeCombo(this);
    zjmmLabel = makeLabel(QStringLiteral("资金密码:"), this);
    zjmmText = makeField<CustomSecureTextField>(4, this, this);
    yhmmLabel = makeLabel(QStringLiteral("银行密码:"), this);
    yhmmText = makeField<CustomSecureTextField>(5, this, this);
    zzjeLabel = makeLabel(QStringLiteral("转账金额:"), this);
    zzjeText = makeField<CustonTextField>(6, this, this);
    m_amountFormatter = new customTextFieldFormatter(this);
    m_amountFormatter->showDot = true;
    zzjeText->setValidator(m_amountFormatter);
    zzjehzText = new QLabel(this);
    zzjehzText->setFont(systemFont(15));
    zzjehzText->setStyleSheet(QStringLiteral("color: blue; background: transparent;"));
    xzbzLabel = makeLabel(QStringLiteral("选择币种:"), this);
    xzbzComboBox = makeCombo(this);
    yhyeLabel = makeLabel(QStringLiteral("银行余额:"), this);
    yhyeText = new QLineEdit(this);
    yhyeText->setReadOnly(true);
    yhyeText->setFocusPolicy(Qt::NoFocus);
    yhyeText->setFont(systemFont(15));
    yhyeText->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
    zczhLabel = makeLabel(QStringLiteral("转出账号:"), this);
    zczhComboBox = makeCombo(this);
    zrzhLabel = makeLabel(QStringLiteral("转入账号:"), this);
    zrzhComboBox = makeCombo(this);
    doneButton = new QPushButton(QStringLiteral("转账"), this);
    doneButton1 = new QPushButton(QStringLiteral("资金归集"), this);
    doneButton2 = new QPushButton(QStringLiteral("转账"), this);

    m_rowControls = {zzfsLabel, zzfsComboBox, xzyhLabel, xzyhComboBox, zjmmLabel, zjmmText,  yhmmLabel,
                     yhmmText,  zzjeLabel,    zzjeText,  zzjehzText,  xzbzLabel,  xzbzComboBox, yhyeLabel,
                     yhyeText,  zczhLabel,    zczhComboBox, zrzhLabel, zrzhComboBox, doneButton, doneButton1,
                     doneButton2};
    // Everything starts hidden and without a size; dealOutLook later shows just the rows its mode
    // needs.
    for (QWidget* control : std::as_const(m_rowControls))
        hide(control);
    // Each control answers to the name the panel's users know it by.
    ::nameControls({
        {zzfsLabel, "zzfsLabel"},
        {zzfsComboBox, "zzfsComboBox"},
        {xzyhLabel, "xzyhLabel"},
        {xzyhComboBox, "xzyhComboBox"},
        {zjmmLabel, "zjmmLabel"},
        {zjmmText, "zjmmText"},
        {yhmmLabel, "yhmmLabel"},
        {yhmmText, "yhmmText"},
        {zzjeLabel, "zzjeLabel"},
        {zzjeText, "zzjeText"},
        {zzjehzText, "zzjehzText"},
        {xzbzLabel, "xzbzLabel"},
        {xzbzComboBox, "xzbzComboBox"},
        {yhyeLabel, "yhyeLabel"},
        {yhyeText, "yhyeText"},
        {zczhLabel, "zczhLabel"},
        {zczhComboBox, "zczhComboBox"},
        {zrzhLabel, "zrzhLabel"},
        {zrzhComboBox, "zrzhComboBox"},
        {doneButton, "doneButton"},
        {doneButton1, "doneButton1"},
        {doneButton2, "doneButton2"},
    });

    // activated comes from a choice by the user and not from setCurrentIndex. dealOutLook sets the
    // combos itself, so a signal that also fired on those changes would lead from the handler back
    // into dealOutLook. It also fires when the entry already selected is chosen again.
    for (QComboBox* combo : {zzfsComboBox, xzyhComboBox, xzbzComboBox, zczhComboBox, zrzhComboBox})
        connect(combo, &QComboBox::activated, this, [this, combo] { comboBoxSelectionDidChange(combo); });
    // textChanged also fires when the code clears the field, so the amount in words follows
    // emptyTexts as well as typing.
    connect(zzjeText, &QLineEdit::textChanged, this, &ETradeBankView::controlTextDidChange);
    connect(doneButton, &QPushButton::clicked, this, &ETradeBankView::doneButtonClick);
    connect(doneButton1, &QPushButton::clicked, this, &ETradeBankView::doneButtonClickZJGJ);
    connect(doneButton2, &QPushButton::clicked, this, &ETradeBankView::doneButtonClickDZJZZ);
    m_lastField = new KivLastField(this);
    reloadCombos();
}

ETradeBankView::~ETradeBankView() = default;

// Null while there is no hub or no client record, so callers test the result before they read the
// list.
const YhxxInfo* ETradeBankView::links() const
{
    return eGetData && eGetData->clientinfos ? &eGetData->clientinfos->yhxxs : nullptr;
}

void ETradeBankView::setFrame(const QRect& frame)
{
    setGeometry(frame);
    // place() turns coordinates over with viewRect's height, so the new frame has to be stored
    // before the rows are laid out. The layout also empties the passwords and the amount.
    viewRect = frame;
    dealOutLook();
}

void ETradeBankView::onviewWillAppear()
{
    // A link chosen earlier is kept when the panel appears again; the first known one is taken
    // only when none is set, as after cleardsdata. With no link known the layout is left alone,
    // and alert tag 1 leads the focus to the bank combo.
    if (!m_pyhmx) {
        const YhxxInfo* known = links();
        if (!known || known->yhmxs.isEmpty()) {
            showMessage(QStringLiteral("未查到可用银行信息"), 1);
            return;
        }
        m_pyhmx = known->yhmxs.first();
    }
    dealOutLook();
}

// ---- layout

void ETradeBankView::place(QWidget* control, const QRect& fromBottom)
{
    // Turns a rectangle measured from the bottom into Qt's measure from the top. In a view 400
    // high the first row has y = 360 and height 25, which gives 400 - 360 - 25 = 15 from the top,
    // the top margin.
    control->setGeometry(fromBottom.x(), viewRect.height() - fromBottom.y() - fromBottom.height(), fromBottom.width(),
                         fromBottom.height());
    control->show();
}

void ETradeBankView::hide(QWidget* control)
{
    control->setGeometry(QRect());
    control->hide();
}

QRect ETradeBankView::frameFromBottom(const QWidget* control) const
{
    // isHidden asks whether the control itself was hidden, so a placed control still reports its
    // frame while the whole panel is not on screen.
    if (!control || control->isHidden())
        return {};
    const QRect g = control->geometry();
    return {g.x(), viewRect.height() - g.y() - g.height(), g.width(), g.height()};
}

void ETradeBankView::placeRow(QWidget* label, QWidget* input, qint32 y)
{
    place(label, kLabelColumn.translated(0, y));
    place(input, kInputColumn.translated(0, y));
}

void ETradeBankView::showBankLink(QComboBox* combo, const QString& text)
{
    // A text that is not in the list gives index -1 and leaves the combo without a selection. For
    // the bank combo the text must be built exactly as comboBoxObjectValueForItemAtIndex builds
    // it, with two spaces between code and name.
    combo->setCurrentIndex(combo->findText(text, Qt::MatchExactly));
}

void ETradeBankView::reloadCombos()
{
    // The source account combo has to come before the destination combo, whose items leave out the
    // account currently selected as source. Each combo gets its former text back; a text that is
    // no longer offered leaves it without a selection, not on the first item that addItems would
    // select.
    for (QComboBox* combo : {zzfsComboBox, xzyhComboBox, xzbzComboBox, zczhComboBox, zrzhComboBox}) {
        const QString current = combo->currentText();
        QStringList items;
        for (qint32 i = 0; i < numberOfItemsInComboBox(combo); ++i)
            items.append(comboBoxObjectValueForItemAtIndex(combo, i));
        combo->clear();
        combo->addItems(items);
        combo->setCurrentIndex(combo->findText(current, Qt::MatchExactly));
    }
}

void ETradeBankView::emptyPasswords()
{
    zjmmText->clear();
    yhmmText->clear();
}

void ETradeBankView::emptyTexts()
{
    emptyPasswords();
    zzjeText->clear();
    zzjehzText->clear();
}

// Rows of the passwords the rule asks for, from y down; Tab and the focus lead through them to after.
void ETradeBankView::layOutPasswords(qint32 rule, qint32& y, QWidget* after)
{
    // Rule 0 asks for no password, 1 for the fund password, 2 for the bank password and any other
    // value for both. Rule 1 thus uses one row and lowers y by 25, rule 3 uses two and lowers it
    // by 50. doneButtonClick makes the same tests and has to stay in step, or it would demand a
    // password whose field is hidden.
    const bool fund = rule != 0 && rule != 2;
    const bool bank = rule != 0 && rule != 1;
    QWidget* firstField = after;
    QWidget* previous = nullptr;
    for (const auto& [wanted, label, field] :
         {std::tuple{fund, static_cast<QWidget*>(zjmmLabel), static_cast<QWidget*>(zjmmText)},
          std::tuple{bank, static_cast<QWidget*>(yhmmLabel), static_cast<QWidget*>(yhmmText)}}) {
        if (!wanted) {
            // y stays as it is for an unwanted row, so the next row closes up and leaves no gap.
            hide(label);
            hide(field);
            continue;
        }
        placeRow(label, field, y);
        y -= kRowHeight;
        if (previous)
            setTabOrder(previous, field);
        else
            firstField = field;
        previous = field;
    }
    if (previous)
        setTabOrder(previous, after);
    // Without a password row this is still the control given as after, so the focus skips straight
    // to the amount or the button.
    firstField->setFocus();
}

void ETradeBankView::dealOutLook()
{
    // These controls belong to the form for fund accounts alone. They are hidden before the mode
    // is known, so that nothing of that form remains after a change to another job; its own branch
    // shows them again.
    for (QWidget* control : {static_cast<QWidget*>(zczhLabel), static_cast<QWidget*>(zczhComboBox),
                             static_cast<QWidget*>(zrzhLabel), static_cast<QWidget*>(zrzhComboBox),
                             static_cast<QWidget*>(doneButton1), static_cast<QWidget*>(doneButton2)})
        hide(control);
    const qint32 mode = m_tag;
    if (mode != kBankToSecurities && mode != kSecuritiesToBank && mode != kBankBalance && mode != kFundAccounts)
        return;
    // The lists are filled before any selection is made below, since filling clears each combo.
    reloadCombos();
    // y is the bottom edge of the next free row and drops by 25 with each row placed. In a view
    // 400 high the rows lie at 360, 335, 310 and so on; the buttons at y - 5 leave a gap of 5
    // under the last row.
    qint32 y = viewRect.height() - kTopMargin - kRowHeight;
    const bool linked = m_pyhmx && !m_pyhmx->yhdm.isEmpty() && !m_pyhmx->yhmc.isEmpty();
    const auto currencyRow = [this, &y] {
        placeRow(xzbzLabel, xzbzComboBox, y);
        y -= kRowHeight;
        const qint32 code = m_pyhmx ? m_pyhmx->nbz : -1;
        // A currency code outside the list falls back to the first entry: code 1 selects 美元, while
        // -1 or 7 selects 人民币.
        xzbzComboBox->setCurrentIndex(code >= 0 && code < moneyTypeArray.size() ? code : 0);
    };
    const auto amountRow = [this, &y] {
        placeRow(zzjeLabel, zzjeText, y);
        place(zzjehzText, kWordsColumn.translated(0, y));
        y -= kRowHeight;
    };

    if (mode == kFundAccounts) {
        for (QWidget* control : {static_cast<QWidget*>(zzfsLabel), static_cast<QWidget*>(zzfsComboBox),
                                 static_cast<QWidget*>(xzyhLabel), static_cast<QWidget*>(xzyhComboBox),
                                 static_cast<QWidget*>(zjmmLabel), static_cast<QWidget*>(zjmmText),
                                 static_cast<QWidget*>(yhmmLabel), static_cast<QWidget*>(yhmmText),
                                 static_cast<QWidget*>(doneButton), static_cast<QWidget*>(yhyeLabel),
                                 static_cast<QWidget*>(yhyeText)})
            hide(control);
        placeRow(zczhLabel, zczhComboBox, y);
        y -= kRowHeight;
        placeRow(zrzhLabel, zrzhComboBox, y);
        y -= kRowHeight;
        if (linked)
            showBankLink(zczhComboBox, m_pyhmx->zjzh);
        // Runs after the source account is selected, because the destinations offered depend on
        // it.
        reloadDestinations();
        emptyTexts();
        if (m_pyhmx && m_pyhmx->nzrmmflag == 0)
            zzjeText->setFocus();
        currencyRow();
        amountRow();
        place(doneButton1, QRect(55, y - 5, 70, kRowHeight));
        doneButton1->setText(QStringLiteral("资金归集"));
        place(doneButton2, QRect(330, y - 5, 70, kRowHeight));
        doneButton2->setText(QStringLiteral("转  账"));
        return;
    }

    const bool balance = mode == kBankBalance;
    if (balance) {
        hide(zzfsLabel);
        hide(zzfsComboBox);
    } else {
        placeRow(zzfsLabel, zzfsComboBox, y);
        y -= kRowHeight;
        zzfsComboBox->setCurrentIndex(mode == kBankToSecurities ? 0 : 1);
    }
    placeRow(xzyhLabel, xzyhComboBox, y);
    y -= kRowHeight;
    if (linked)
        showBankLink(xzyhComboBox, QStringLiteral("%1  %2").arg(m_pyhmx->yhdm, m_pyhmx->yhmc));
    // Each layout starts with empty passwords and an empty amount, so nothing typed for one job or
    // bank is carried to another. yhyeText is not touched here, so a balance on show survives a
    // new layout.
    emptyTexts();
    layOutPasswords(passwordRule(), y, balance ? static_cast<QWidget*>(doneButton) : zzjeText);
    if (m_bselbz) {
        currencyRow();
    } else {
        hide(xzbzLabel);
        hide(xzbzComboBox);
    }
    if (balance) {
        hide(zzjeLabel);
        hide(zzjeText);
        hide(zzjehzText);
        placeRow(yhyeLabel, yhyeText, y);
        y -= kRowHeight;
    } else {
        hide(yhyeLabel);
        hide(yhyeText);
        amountRow();
    }
    place(doneButton, QRect(330, y - 5, 70, kRowHeight));
    doneButton->setText(balance ? QStringLiteral("查 询") : QStringLiteral("转 账"));
    if (balance && passwordRule() == 0)
        doneButton->setFocus();
}

void ETradeBankView::cleanscreen()
{
    emptyTexts();
    yhyeText->clear();
}

void ETradeBankView::cleardsdata()
{
    // Besides the screen, the chosen link is dropped, so the next onviewWillAppear picks one from
    // the links known by then.
    cleanscreen();
    m_pyhmx.reset();
}

void ETradeBankView::OnTradeLock()
{
    // Only the passwords go when trading locks; the amount and the selections stay for the user to
    // continue with.
    emptyPasswords();
}

void ETradeBankView::startanimate()
{
    // doneButton1 and doneButton2 stay enabled; multiAccountClick turns their clicks away by
    // testing this flag. stopanimate must enable the same controls that are disabled here.
    m_bbusy = true;
    for (QWidget* control : {static_cast<QWidget*>(doneButton), static_cast<QWidget*>(zjmmText),
                             static_cast<QWidget*>(yhmmText), static_cast<QWidget*>(zzjeText),
                             static_cast<QWidget*>(zzfsComboBox), static_cast<QWidget*>(xzyhComboBox),
                             static_cast<QWidget*>(xzbzComboBox)})
        control->setEnabled(false);
}

void ETradeBankView::stopanimate()
{
    // handleResult calls this on every cancelled alert, whether or not something was running, so
    // an idle form is left as it is.
    if (!m_bbusy)
        return;
    for (QWidget* control : {static_cast<QWidget*>(doneButton), static_cast<QWidget*>(zjmmText),
                             static_cast<QWidget*>(yhmmText), static_cast<QWidget*>(zzjeText),
                             static_cast<QWidget*>(zzfsComboBox), static_cast<QWidget*>(xzyhComboBox),
                             static_cast<QWidget*>(xzbzComboBox)})
        control->setEnabled(true);
    m_bbusy = false;
}

// ---- combos

qint32 ETradeBankView::numberOfItemsInComboBox(const QComboBox* combo) const
{
    // The count for each combo must agree with comboBoxObjectValueForItemAtIndex, since
    // reloadCombos asks that method for every index below the count. Without a client record the
    // two fixed lists still have their entries, while the bank and account lists are empty.
    const YhxxInfo* known = links();
    if (combo == zzfsComboBox)
        return qint32(zzfxArray.size());
    if (combo == xzbzComboBox)
        return qint32(moneyTypeArray.size());
    if (combo == xzyhComboBox)
        return known ? qint32(known->yhmxs.size()) : 0;
    if (combo == zczhComboBox || combo == zrzhComboBox)
        return qint32(offeredFundAccounts(combo).size());
    return 0;
}

// With links for accounts A, A and B and A selected as source, the source combo offers A and B and
// the destination combo only B. While no source is selected, the destination combo offers both.
QStringList ETradeBankView::offeredFundAccounts(const QComboBox* combo) const
{
    // Each fund account once, however many banks it links; money goes to another account than it comes from.
    QStringList accounts;
    if (const YhxxInfo* known = links())
        for (const Yhxxmx& link : known->yhmxs)
            if (!link.zjzh.isEmpty() && !accounts.contains(link.zjzh) &&
                (combo != zrzhComboBox || link.zjzh != zczhComboBox->currentText()))
                accounts.append(link.zjzh);
    return accounts;
}

void ETradeBankView::reloadDestinations()
{
    const QString current = zrzhComboBox->currentText();
    const QStringList offered = offeredFundAccounts(zrzhComboBox);
    zrzhComboBox->clear();
    zrzhComboBox->addItems(offered);
    // The former destination is kept if it is still offered, otherwise the first one is taken. If
    // the new source is the account that was the destination, the destination therefore moves on.
    // An empty list leaves no selection.
    zrzhComboBox->setCurrentIndex(offered.contains(current) ? qint32(offered.indexOf(current)) : 0);
}

QString ETradeBankView::comboBoxObjectValueForItemAtIndex(const QComboBox* combo, qint32 index) const
{
    const YhxxInfo* known = links();
    if (combo == zzfsComboBox)
        return zzfxArray.value(index);
    if (combo == xzbzComboBox)
        return moneyTypeArray.value(index);
    if (combo == zczhComboBox || combo == zrzhComboBox)
        return offeredFundAccounts(combo).value(index);
    // From here on the index goes straight into the list of links, so it is checked first; the
    // lists above use value(), which gives an empty text for an index out of range.
    if (!known || index < 0 || index >= known->yhmxs.size())
        return {};
    const Yhxxmx& link = known->yhmxs[index];
    if (combo == xzyhComboBox)
        return QStringLiteral("%1  %2").arg(link.yhdm, link.yhmc);
    return {};
}

void ETradeBankView::comboBoxSelectionDidChange(QComboBox* combo)
{
    // Passwords, amount and a balance on show belong to the former choice and are removed before
    // the new one is applied. This also happens when the same entry is chosen again.
    cleanscreen();
    const qint32 index = combo->currentIndex();
    if (combo == zzfsComboBox) {
        // The direction combo changes the job itself: the new m_tag decides which of the link's
        // password rules applies, so the rows have to be laid out afresh.
        m_tag = index == 0 ? kBankToSecurities : kSecuritiesToBank;
        dealOutLook();
    } else if (combo == xzyhComboBox) {
        const YhxxInfo* known = links();
        if (known && index >= 0 && index < known->yhmxs.size()) {
            m_pyhmx = known->yhmxs[index];
            dealOutLook();
        }
    } else if (combo == zczhComboBox) {
        reloadDestinations();
    }
}

void ETradeBankView::controlTextDidChange()
{
    const QString text = zzjeText->text();
    // The empty text is tested by itself because amountValue would make it 0, and the label would
    // then be filled from a zero instead of being blank.
    zzjehzText->setText(text.isEmpty() ? QString() : GetHanMoney(amountValue(text), QStringLiteral("%.2f"), true));
}

// ---- keys

void ETradeBankView::getFocus(qint32) {}
void ETradeBankView::getEsc(qint32) {}
void ETradeBankView::getKeyUp(QKeyEvent*) {}

// Return leads through the fields in the order they are laid out: fund password, bank password,
// amount, then the action. A balance query has no amount row, so its last password runs the query
// directly.
void ETradeBankView::getEnter(qint32 fieldTag)
{
    const auto pressDone = [this] {
        doneButton->setFocus();
        doneButtonClick();
    };
    switch (fieldTag) {
    case 4:
        if (m_tag == kBankToSecurities || m_tag == kSecuritiesToBank) {
            // A rule below 2 has no bank password row, so Return skips that field; under rule 3 it
            // goes there first.
            if (passwordRule() < 2)
                zzjeText->setFocus();
            else
                yhmmText->setFocus();
        } else if (m_tag == kBankBalance) {
            if (passwordRule() < 2)
                pressDone();
            else
                yhmmText->setFocus();
        }
        break;
    case 5:
        if (m_tag == kBankToSecurities || m_tag == kSecuritiesToBank)
            zzjeText->setFocus();
        else if (m_tag == kBankBalance)
            pressDone();
        break;
    case 6:
        // The multi-account form has no action button of its own: Return runs the action asked for last, with
        // its own checks (the transfer when none was asked for yet).
        if (m_tag == kFundAccounts) {
            if (nZJZZ == 11) {
                doneButton1->setFocus();
                doneButtonClickZJGJ();
            } else {
                doneButton2->setFocus();
                doneButtonClickDZJZZ();
            }
        } else {
            pressDone();
        }
        break;
    default:
        break;
    }
}

// ---- checks and confirmations

qint32 ETradeBankView::passwordRule() const
{
    // Each link carries its own rule for each of the three bank jobs, so both a change of bank and
    // a change of direction can change the rows. Without a link, or in the form for fund accounts,
    // no password is asked for. layOutPasswords shows what the values mean.
    if (!m_pyhmx)
        return 0;
    switch (m_tag) {
    case kBankToSecurities:
        return m_pyhmx->nzrmmflag;
    case kSecuritiesToBank:
        return m_pyhmx->nzcmmflag;
    case kBankBalance:
        return m_pyhmx->nyemmflag;
    default:
        return 0;
    }
}

void ETradeBankView::later(int milliseconds, std::function<void()> work)
{
    // The panel is the timer's context object, so work still waiting when the panel is destroyed
    // is dropped and does not run on a dead object.
    QTimer::singleShot(milliseconds, this, std::move(work));
}

void ETradeBankView::doneButtonClick()
{
    // Taken before any alert can move the focus; handleResult returns the keyboard to this field
    // if the transfer is cancelled.
    m_sentFrom = m_lastField->field();
    if (m_tag == kFundAccounts) {
        // Only Return in the amount field reaches this in the multi-account form; it runs that form's action.
        if (nZJZZ == 11)
            doneButtonClickZJGJ();
        else
            doneButtonClickDZJZZ();
        return;
    }
    if (eGetData && eGetData->clientinfos)
        eGetData->clientinfos->jyhasoper();
    if (m_bbusy)
        return;
    if (!bankComboLink()) {
        showMessage(QStringLiteral("没有对应的银行信息"), 1);
        return;
    }
    const qint32 rule = passwordRule();
    // The alert tags 2 and 3 name the field to return to: dealErrorFocus maps them to the bank
    // password and the fund password.
    if (rule != 0 && rule != 1 && yhmmText->text().isEmpty()) {
        showMessage(QStringLiteral("请输入银行密码"), 2);
        return;
    }
    if (rule != 0 && rule != 2 && zjmmText->text().isEmpty()) {
        showMessage(QStringLiteral("请输入资金密码"), 3);
        return;
    }
    // The next step, which may open a question, runs from the event loop once this click has been
    // handled.
    later(0, [this] { secondStep(); });
}

void ETradeBankView::secondStep()
{
    if (m_tag == kBankBalance) {
        sendBalanceQuery();
        return;
    }
    if (m_tag != kBankToSecurities && m_tag != kSecuritiesToBank)
        return;
    const QString amount = zzjeText->text();
    // The value is tested as well as the text, so "0.00" is refused like an empty field.
    if (amount.isEmpty() || amountValue(amount) == 0) {
        showMessage(QStringLiteral("请输入转账金额"), 4);
        return;
    }
    const QString word = m_pyhmx ? EGetData::GetBzDesc(m_pyhmx->GetBzStr()) : QString();
    const QString bank = m_pyhmx ? m_pyhmx->yhmc : QString();
    const QString text =
        m_tag == kBankToSecurities
            ? QStringLiteral("请确认以下信息:\r\r操作类别:   银行转证券(转入)\r银       行:   %1\r转入金额:   %2 %3\r")
            : QStringLiteral("请确认以下信息:\r\r操作类别:   证券转银行(转出)\r银       行:   %1\r转出金额:   %2 %3\r");
    // All three values go in with one arg() call, so a percent sign followed by a digit in the
    // bank's name is not taken for a placeholder.
    confirm(QStringLiteral("转账提示"), text.arg(bank, amount, word), 0);
}

void ETradeBankView::doneButtonClickZJGJ()
{
    multiAccountClick(11);
}

void ETradeBankView::doneButtonClickDZJZZ()
{
    multiAccountClick(12);
}

void ETradeBankView::multiAccountClick(qint32 action)
{
    m_sentFrom = m_lastField->field();
    // 11 collects the money of all fund accounts into the one in zczhComboBox, 12 moves an amount
    // from that account to the one in zrzhComboBox. The action is stored before the checks, so
    // Return in the amount field repeats it even after a refusal; secondStepMultiAccount reads it
    // too.
    nZJZZ = action;
    if (eGetData && eGetData->clientinfos)
        eGetData->clientinfos->jyhasoper();
    if (m_bbusy)
        return;
    const YhxxInfo* known = links();
    // A transfer needs an account to go to: one fund account alone offers none.
    if (!known || !known->GetYhmxFromzjzh(zczhComboBox->currentText()) ||
        (action == 12 && !known->GetYhmxFromzjzh(zrzhComboBox->currentText()))) {
        showMessage(QStringLiteral("没有对应的账号信息"), 1);
        return;
    }
    // Collecting takes whole balances, so only the transfer needs an amount.
    if (action != 11 && zzjeText->text().isEmpty()) {
        showMessage(QStringLiteral("请输入转账金额"), 4);
        return;
    }
    later(0, [this] { secondStepMultiAccount(); });
}

void ETradeBankView::secondStepMultiAccount()
{
    if (nZJZZ == 11) {
        confirm(QStringLiteral("资金归集提示"),
                QStringLiteral("请确认以下信息:\r\r您确定将所有资金账号上的资金归集到 %1 吗？\r").arg(zczhComboBox->currentText()),
                100);
        return;
    }
    confirm(QStringLiteral("转账提示"),
            QStringLiteral("您确定将 %1 的资金%2元转到 %3 吗？\r")
                .arg(zczhComboBox->currentText(), zzjeText->text(), zrzhComboBox->currentText()),
            101);
}

// ---- alerts

void ETradeBankView::showMessage(const QString& text, qint32 alertTag)
{
    // A message has a single button, and the tag says where the keyboard goes once it is
    // dismissed: 1 the bank combo, 2 the bank password, 3 the fund password, 4 the amount.
    handleResult(platform::showAlert(text), alertTag);
}

void ETradeBankView::confirm(const QString& title, const QString& text, qint32 alertTag)
{
    platform::AlertChoice alert;
    alert.message = title;
    alert.defaultButton = QStringLiteral("确定");
    alert.alternateButton = QStringLiteral("取消");
    alert.informativeText = text;
    handleResult(platform::showAlertChoice(alert), alertTag);
}

// Result 1 is the default button and 0 the cancel button; any other result does nothing. Tag 0
// confirms a bank transfer, 100 a collection, 101 a transfer between fund accounts and 123 a
// balance query. The remaining tags belong to messages and only move the focus.
void ETradeBankView::handleResult(qint64 result, qint32 alertTag)
{
    if (result == 0) {
        stopanimate();
        // A transfer's question cancelled gave the keyboard back to the button that asked it, where a digit typed
        // to correct the amount would pass on to the keyboard wizard: it goes to the field the trader was in.
        if (alertTag == 0 || alertTag == 100 || alertTag == 101)
            kivHandOnKeyboard(this, m_sentFrom ? m_sentFrom.data() : zzjeText);
        return;
    }
    if (result != 1)
        return;
    // A transfer or balance question answered once the trade screen has locked (the idle lock came while it was
    // up) sends nothing.
    const bool asks = alertTag == 100 || alertTag == 101 || alertTag == 123 || alertTag == 0;
    if (asks && eGetData && eGetData->IsJyLocking()) {
        stopanimate();
        return;
    }
    switch (alertTag) {
    case 100:
    case 101:
        doYzzz4();
        break;
    case 123:
        QueryYhye2();
        break;
    case 0:
        doYzzz2();
        break;
    default:
        // The focus moves 100 ms later, not from within the handling of the alert's result; the
        // tag is captured by value, as this call has returned by then.
        later(100, [this, alertTag] { dealErrorFocus(QString::number(alertTag)); });
        break;
    }
}

void ETradeBankView::dealErrorFocus(const QString& tagText)
{
    QWidget* field = nullptr;
    switch (tagText.toInt()) {
    case 1: field = xzyhComboBox; break;
    case 2: field = yhmmText; break;
    case 3: field = zjmmText; break;
    case 4: field = zzjeText; break;
    default: return;
    }
    // The text is selected for retyping only when the field could take the focus; a field hidden
    // in the present layout is left alone.
    if (kivFocusIfSeen(field))
        kivSelectForRetyping(field);
}

qint32 ETradeBankView::GetBzIndex(const QString& name) const
{
    // indexOf gives -1 for an unknown name, which qMax raises to 0: "美元" gives 1, and a name not
    // in the list gives 0, the same as "人民币".
    return qint32(qMax<qsizetype>(0, moneyTypeArray.indexOf(name)));
}

qint32 ETradeBankView::GetZzfxIndex(const QString& text) const
{
    // An unknown text likewise counts as entry 0, the direction from bank to securities.
    return qint32(qMax<qsizetype>(0, zzfxArray.indexOf(text)));
}
