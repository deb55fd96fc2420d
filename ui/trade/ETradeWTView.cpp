// The order form's construction, its function ids and its quote-method lists.

#include "ui/trade/ETradeWTView.h"

#include "client/protocol/AsyncRecver.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "client/records/NumberText.h"
#include "platform/KivFont.h"
#include "ui/kit/ControlNames.h"
#include "ui/kit/FocusControls.h"
#include "ui/kit/KivKeyboard.h"
#include "ui/kit/NSLabel.h"
#include "ui/kit/customTextFieldFormatter.h"
#include "ui/trade/KivStepper.h"
#include "ui/trade/TradeFieldFocus.h"
#include "ui/trade/myTableView2.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>
#include <limits>
#include <utility>

namespace {

// Builds the order form and gives the helpers that place its controls, list its quote methods,
// read numbers and decide where the keyboard goes. The constructor fills the titles and method
// lists first, then creates the controls and panels, and names them last. Signals from the fields
// reach shared handlers with a tag saying which control spoke. Names and codes of quote methods
// lie in parallel lists, and m_setcode chooses the pair. m_answerKeyboard holds the field from
// which a server answer may still move the keyboard; typing there or leaving it clears it.
void styleValueField(QLineEdit* field)
{
    field->setReadOnly(true);
    field->setFrame(false);
    field->setFocusPolicy(Qt::NoFocus);
    field->setStyleSheet(QStringLiteral("background: rgb(218, 218, 218); color: black; border: none;"));
}

void styleInputField(QLineEdit* field)
{
    field->setFrame(true);
    field->setStyleSheet(QStringLiteral("background: white; color: black; border: 1px solid #8c8c8c;"));
}

} // namespace

// The order of the steps matters: buildForm reads leftBlankWidth and titleLabelArray,
// PTgddmCombobox needs dbphzView as its parent, and nameControls needs the finished controls.
ETradeWTView::ETradeWTView(const QRect& frame, EGetData* theData, qint32 type, QWidget* parent)
    : EUBase(frame, theData, parent), showType(type), viewRect(frame)
{
    // tradeindex comes from registering the form with the receiver; without data or its trade part
    // the form is built but not registered.
    if (theData && theData->g_TradeComm)
        tradeindex = theData->g_TradeComm->areceiver()->SetWinobjs(this);
    drawFlag = false; // its host's background shows through: the titles are black
    // An order is typed here: a click on the form's background keeps the keyboard in its field, and no key typed
    // in the form opens the main window's wizard or presses its buttons.
    setKeepsKeysInForm(true);
    leftBlankWidth = showType == 0 ? 5 : 2;
    // The position of a title is its row: buildForm counts from 1, so "股东代码:" stands in row 1 and
    // "买入数量:" in row 7.
    titleLabelArray = {QStringLiteral("股东代码:"), QStringLiteral("证券代码:"), QStringLiteral("报价方式:"),
                       QStringLiteral("买入价格:"), QStringLiteral("可用资金:"), QStringLiteral("最大可买:"),
                       QStringLiteral("买入数量:")};
    // Top to bottom as a quote table reads: entries 0 to 4 are the sell side from five down to
    // one, entries 5 to 9 the buy side from one to five.
    pkTitleArray = {QStringLiteral("卖五"), QStringLiteral("卖四"), QStringLiteral("卖三"), QStringLiteral("卖二"),
                    QStringLiteral("卖一"), QStringLiteral("买一"), QStringLiteral("买二"), QStringLiteral("买三"),
                    QStringLiteral("买四"), QStringLiteral("买五")};
    ReinitSjwtfs();
    buildForm();
    buildQuoteTable();
    // The loop goes over the addresses of the members, because it creates the panels and stores
    // them there. All four cover the same area at the form's left and start hidden.
    for (QWidget** panel : {&dbphzView, &xqhqView, &xjhkView, &xgsgView}) {
        *panel = new QWidget(this);
        (*panel)->setGeometry(flipped(0, 0, 230, viewRect.height()));
        (*panel)->hide();
    }
    PTgddmCombobox = new QComboBox(dbphzView);
    PTgddmCombobox->setEditable(false);
    buildPanels();
    // Names go to the pointers as they stand now, so this has to follow each step that creates a
    // control.
    nameControls();
    // In the panel's form Escape is the window's, as it is from anywhere else in the window: only the fast-order
    // window's fields close their window on it.
    if (showType != 0)
        for (CustonTextField* field : findChildren<CustonTextField*>())
            field->setReportsEscape(false);
    m_gdmx.reset();
    m_bolhg = theData && theData->clientinfos && theData->clientinfos->m_bxyjyflag;
    fztjg = fdtjg = 0;
}

// The base class deletes the child widgets after this class's own members are gone. Cutting each
// line edit's connections to the form, lambdas included, must therefore happen here; findChildren
// also reaches the edits inside the panels.
ETradeWTView::~ETradeWTView()
{
    // A field losing the focus while the children are torn down would call back into a form already half gone.
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        edit->disconnect(this);
}

void ETradeWTView::nameControls()
{
    // Each control answers to the name the form's users know it by.
    ::nameControls({
        {gddmCombobox, "gddmCombobox"},
        {m_gpcodeText, "gpcodeText"},
        {gpnameLabel, "gpnameLabel"},
        {bjfsCombobox, "bjfsCombobox"},
        {m_gppriceText, "gppriceText"},
        {priceStepper, "priceStepper"},
        {xjwtLabel, "xjwtLabel"},
        {moneynumText, "moneynumText"},
        {maxbuysellLabel, "maxbuysellLabel"},
        {allnumButton, "allnumButton"},
        {gpnumdwLabel, "gpnumdwLabel"},
        {gpnumdwLabel2, "gpnumdwLabel2"},
        {gpnumText, "gpnumText"},
        {numStepper, "numStepper"},
        {doneButton, "doneButton"},
        {gztsLabel, "gztsLabel"},
        {myTableView, "myTableView"},
        {dbphzView, "DBPHZView"},
        {xqhqView, "XQHQView"},
        {xjhkView, "XJHKView"},
        {xgsgView, "XGSGView"},
        {PTgddmCombobox, "PTgddmCombobox"},
        {HZFXCombobox, "HZFXCombobox"},
        {BZCombobox, "BZCombobox"},
        {kyjeLabel, "kyjeLabel"},
        {xhkeLabel, "xhkeLabel"},
        {xhkeAllMoneyButton, "xhkeAllMoneyButton"},
        {xjhkpriceText, "xjhkpriceText"},
        {xjhkpriceStepper, "xjhkpriceStepper"},
        {sgjgLabel, "sgjgLabel"},
        {sgxxLabel, "sgxxLabel"},
        {sgsxLabel, "sgsxLabel"},
    });
}

// Turns a rectangle measured from the bottom left into Qt's, measured from the top left. In a form
// 300 high, y 10 with height 26 gives a top of 300 - 10 - 26 = 264.
QRect ETradeWTView::flipped(double x, double y, double w, double h) const
{
    return QRectF(x, viewRect.height() - y - h, w, h).toRect();
}

// Rows count from 1 and are 26 high below a margin of 5, so row 1 has its top at 5 and row 2 at
// 31, whatever the height of the form.
QRect ETradeWTView::band(qint32 row, double x, double w) const
{
    return flipped(x, viewRect.height() - 26.0 * row - 5, w, 26);
}

// Four pixels lower in height than its band and centred in it: in row 1 the band runs from 5 to 31
// and the field from 7 to 29.
QRect ETradeWTView::field(qint32 row, double x, double w) const
{
    return flipped(x, viewRect.height() - 26.0 * row - 5 + 2, w, 22);
}

// The label is also kept in m_labels under its row's tag, kTagFirstTitle for row 1, so that it can
// be found again by number.
QLabel* ETradeWTView::titleLabel(qint32 row, const QString& text)
{
    auto* label = new QLabel(text, this);
    label->setFont(kivFontOfSize(14, false));
    label->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
    label->setGeometry(band(row, leftBlankWidth, 70));
    m_labels.insert(kTagFirstTitle + row - 1, label);
    return label;
}

void ETradeWTView::buildForm()
{
    for (qint32 row = 1; row <= titleLabelArray.size(); ++row)
        titleLabel(row, titleLabelArray.at(row - 1));

    gddmCombobox = new QComboBox(this);
    gddmCombobox->setEditable(false);
    gddmCombobox->setProperty("tag", kTagHolder);
    // activated comes only from the user's choice, so filling the list or setting its index in
    // code does not run the handler.
    connect(gddmCombobox, &QComboBox::activated, this,
            [this](int index) { comboBoxSelectionDidChange(kTagHolder, index); });

    m_codeFormatter = new customTextFieldFormatter(this);
    m_codeFormatter->maxLength = 6;
    m_gpcodeText = new CustonTextField(this);
    m_gpcodeText->setTag(kTagCode);
    m_gpcodeText->setFocusDelegate(this);
    m_gpcodeText->setValidator(m_codeFormatter);
    styleInputField(m_gpcodeText);
    // textEdited leaves out text set by code: a code put in with setText does not pass through
    // controlTextDidChange.
    connect(m_gpcodeText, &QLineEdit::textEdited, this, [this] { controlTextDidChange(kTagCode); });

    gpnameLabel = new NSLabel(this);
    gpnameLabel->setFont(kivFontOfSize(15, false));
    gpnameLabel->setText(QString());

    bjfsCombobox = new QComboBox(this);
    bjfsCombobox->setEditable(false);
    bjfsCombobox->setProperty("tag", kTagMethod);
    connect(bjfsCombobox, &QComboBox::activated, this,
            [this](int index) { comboBoxSelectionDidChange(kTagMethod, index); });
    // The list has no items yet, so this title shows as the placeholder.
    restoreTitle(bjfsCombobox, QStringLiteral("限价委托"));

    m_priceFormatter = new customTextFieldFormatter(this);
    m_priceFormatter->maxLength = 9;
    m_priceFormatter->showDot = true;
    m_gppriceText = new CustonTextField(this);
    m_gppriceText->setTag(kTagPrice);
    m_gppriceText->setFocusDelegate(this);
    m_gppriceText->setValidator(m_priceFormatter);
    styleInputField(m_gppriceText);
    connect(m_gppriceText, &QLineEdit::textEdited, this, [this] { controlTextDidChange(kTagPrice); });
    // Return and loss of the keyboard both end the editing, so the handler may run more than once
    // for one price.
    connect(m_gppriceText, &QLineEdit::editingFinished, this, [this] { controlTextDidEndEditing(kTagPrice); });
    // Typed, stepped, clicked from the quote table or proposed by an answer alike.
    connect(m_gppriceText, &QLineEdit::textChanged, this, &ETradeWTView::maximumQuestionMoved);

    priceStepper = new KivStepper(this);
    // Set before the connection is made, so the starting value cannot reach priceChange and alter
    // the price; numStepper below follows the same order.
    priceStepper->setValue(50);
    connect(priceStepper, &KivStepper::changed, this, &ETradeWTView::priceChange);
    auto* yuan = new QLabel(QStringLiteral("元"), this);
    yuan->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
    m_labels.insert(kTagUnitYuan, yuan);

    xjwtLabel = new QLineEdit(QStringLiteral("市价委托"), this);
    styleValueField(xjwtLabel);
    // An empty rectangle keeps this fixed text out of sight until it is given a place.
    xjwtLabel->setGeometry(QRect());

    moneynumText = new QLineEdit(this);
    styleValueField(moneynumText);
    maxbuysellLabel = new QLineEdit(this);
    styleValueField(maxbuysellLabel);
    allnumButton = new QPushButton(QStringLiteral("全部"), this);
    connect(allnumButton, &QPushButton::clicked, this, &ETradeWTView::allNumClick);
    gpnumdwLabel = new QLabel(QStringLiteral("股"), this);
    gpnumdwLabel2 = new QLabel(QStringLiteral("股"), this);
    for (QLabel* unit : {gpnumdwLabel, gpnumdwLabel2}) {
        unit->setFont(kivFontOfSize(14, false));
        unit->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
    }

    // Unlike the price's formatter, this one does not turn showDot on.
    m_numFormatter = new customTextFieldFormatter(this);
    m_numFormatter->maxLength = 9;
    gpnumText = new CustonTextField(this);
    gpnumText->setTag(kTagQuantity);
    gpnumText->setFocusDelegate(this);
    gpnumText->setValidator(m_numFormatter);
    styleInputField(gpnumText);
    connect(gpnumText, &QLineEdit::textEdited, this, [this] { traderTyped(gpnumText); });
    // The keyboard gone from where the answers may take it to another field of its window (Return, Tab, a click, a
    // refusal's field) is the trader's move, also when the trader comes back there before the answers come. An
    // alert or another window taking the keyboard for a while is not.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        connect(app, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
            // Qt reports a null widget on one side when the whole application loses or regains the
            // keyboard, and another window fails the last test, so neither clears the memory.
            if (old && now && old == m_answerKeyboard && now->window() == old->window())
                m_answerKeyboard = nullptr;
        });
    m_lastField = new KivLastField(this);
    numStepper = new KivStepper(this);
    numStepper->setValue(50);
    connect(numStepper, &KivStepper::changed, this, &ETradeWTView::numChange);

    doneButton = new QPushButton(QStringLiteral("买入下单"), this);
    connect(doneButton, &QPushButton::clicked, this, &ETradeWTView::doneButtonClick);

    gztsLabel = new QLabel(this);
    gztsLabel->setFont(kivFontOfSize(14, false));
    gztsLabel->setStyleSheet(QStringLiteral("color: red; background: transparent;"));
    gztsLabel->setProperty("tag", kTagNotice);
    // The top lies at 224 - 26 = 198 pixels from the form's upper edge, whatever its height.
    gztsLabel->setGeometry(flipped(30, viewRect.height() - 224, 200, 26));
    // The notice overlaps the lower part of the send button, above it: a click there is the button's.
    gztsLabel->setAttribute(Qt::WA_TransparentForMouseEvents);

    // Tab walks the form's rows from the top: holder, code, quote method, price, "全部", quantity, send.
    const QList<QWidget*> tabChain = {gddmCombobox, m_gpcodeText, bjfsCombobox, m_gppriceText, allnumButton,
                                      gpnumText, doneButton};
    // setTabOrder links two widgets at a time, so the chain is laid pair by pair from the first; a
    // new control has to be put into the list at its place.
    for (qsizetype i = 1; i < tabChain.size(); ++i)
        QWidget::setTabOrder(tabChain[i - 1], tabChain[i]);
    dealBarView();
}

// Shows a title in a combo even when its list lacks it: findText then gives -1, index -1 selects
// nothing, and the placeholder is what the combo displays. If the title is an item, that item is
// selected.
void ETradeWTView::restoreTitle(QComboBox* combo, const QString& title)
{
    // A combo's title is its shown text, whether or not it is one of its items.
    combo->setPlaceholderText(title);
    combo->setCurrentIndex(combo->findText(title));
}

// Only the tags listed are buys; a new buying form must be added here, or it counts as not buying.
bool ETradeWTView::IsBuyGn() const
{
    switch (m_tag) {
    case 0:
    case 2:
    case 21:
    case 24:
    case 27:
        return true;
    default:
        return false;
    }
}

// Fills the method names and, at the same positions, the codes that belong to them. It has to run
// again when m_tag or bkcbflag changes, as both decide the content.
void ETradeWTView::ReinitSjwtfs()
{
    // These tags have one method only. m_setcode is forced to 1 so that methodNames and
    // methodCodes read the list set here; the other pair is left untouched.
    if (m_tag == 27 || m_tag == 28) {
        m_setcode = 1;
        m_shsjwtfsmc = {QStringLiteral("盘后定价委托")};
        m_nshsjwtfsdm = {QStringLiteral("10")};
        return;
    }
    m_szsjwtfsmc = {QStringLiteral("限价委托"),         QStringLiteral("对方最优价格"), QStringLiteral("本方最优价格"),
                    QStringLiteral("即时成交剩余撤销"), QStringLiteral("五档即成剩撤"), QStringLiteral("全额成交或撤销")};
    m_nszsjwtfsdm = {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"),
                     QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5")};
    if (bkcbflag) {
        m_setcode = 1;
        m_shsjwtfsmc = {QStringLiteral("限价委托"),     QStringLiteral("对方最优价格"),   QStringLiteral("本方最优价格"),
                        QStringLiteral("五档即成剩撤"), QStringLiteral("五档即成转限价"), QStringLiteral("盘后定价委托")};
        // A code is not its position: "五档即成剩撤" is entry 3 here with code 4, and entry 1 in the
        // shorter list below with the same code. Look the code up by index in methodCodes, and
        // change both lists together.
        m_nshsjwtfsdm = {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"),
                         QStringLiteral("4"), QStringLiteral("6"), QStringLiteral("10")};
    } else {
        m_shsjwtfsmc = {QStringLiteral("限价委托"), QStringLiteral("五档即成剩撤"), QStringLiteral("五档即成转限价")};
        m_nshsjwtfsdm = {QStringLiteral("0"), QStringLiteral("4"), QStringLiteral("6")};
    }
}

// Any m_setcode other than 0 takes the first pair. methodCodes tests the same way, so an index
// into one list fits the other.
const QStringList& ETradeWTView::methodNames() const
{
    return m_setcode != 0 ? m_shsjwtfsmc : m_szsjwtfsmc;
}

const QStringList& ETradeWTView::methodCodes() const
{
    return m_setcode != 0 ? m_nshsjwtfsdm : m_nszsjwtfsdm;
}

// Gives the short market name for a holder account type; a type not listed gives an empty text.
QString ETradeWTView::GetGDTypeStr(qint32 type)
{
    switch (type) {
    case 0:
        return QStringLiteral("深A");
    case 1:
        return QStringLiteral("沪A");
    case 2:
        return QStringLiteral("深B");
    case 3:
        return QStringLiteral("沪B");
    case 12:
        return QStringLiteral("三板A");
    case 13:
        return QStringLiteral("三板B");
    case 14:
        return QStringLiteral("三板港");
    case 21:
        return QStringLiteral("郑交所");
    case 22:
        return QStringLiteral("上交所");
    case 23:
        return QStringLiteral("大交所");
    case 26:
        return QStringLiteral("中金所");
    case 38:
        return QStringLiteral("新三板A股");
    case 39:
        return QStringLiteral("新三板B股");
    case 40:
        return QStringLiteral("沪港通");
    case 41:
        return QStringLiteral("深港通");
    default:
        return QString();
    }
}

// Infinity and not-a-number become 0, so callers can calculate with the result without testing it.
double ETradeWTView::numberOf(const QString& text)
{
    const double value = leadingDouble(text);
    return std::isfinite(value) ? value : 0;
}

qint32 ETradeWTView::intOf(const QString& text)
{
    return leadingInt32(text);
}

// The sign is taken off first because only digits are handed on: "-120" passes on "120" and the
// result is negated. With the limit at the largest qint64, the negation cannot overflow.
qint64 ETradeWTView::int64Of(const QString& text)
{
    const QString trimmed = text.trimmed();
    const bool negative = trimmed.startsWith(QLatin1Char('-'));
    const qint64 magnitude = leadingDigitsValue(QStringView(trimmed).mid(negative || trimmed.startsWith(QLatin1Char('+')) ? 1 : 0),
                                                std::numeric_limits<qint64>::max());
    return negative ? -magnitude : magnitude;
}

QString ETradeWTView::priceText(double value) const
{
    return formatPrice(value, m_xsflag);
}

// The wish is stored whether or not the widget takes the keyboard now, so m_firstResponder may
// differ from the widget that really has it.
void ETradeWTView::makeFirstResponder(QWidget* widget)
{
    m_firstResponder = widget;
    kivFocusIfSeen(widget);
}

// With showType 0 the keyboard goes to the code when the form opens, unless the code is locked,
// and otherwise to the quantity. The other form starts at the code and moves on to the price.
QWidget* ETradeWTView::keyboardFieldByRule(bool opening) const
{
    if (showType == 0)
        return opening && !m_gpcodeText->isReadOnly() ? m_gpcodeText : gpnumText;
    return opening ? m_gpcodeText : m_gppriceText;
}

// Call this when asking the servers: it marks where the keyboard is, and answerTakesKeyboard moves
// it only from there. The window's own focus widget is used, which stays known while another
// window is active.
void ETradeWTView::rememberKeyboard()
{
    m_answerKeyboard = window()->focusWidget();
}

// Only typing in the remembered field counts; from then on the answers leave the keyboard alone.
void ETradeWTView::traderTyped(QWidget* field)
{
    if (field && field == m_answerKeyboard)
        m_answerKeyboard = nullptr;
}

void ETradeWTView::answerTakesKeyboard()
{
    // The answers of one code come in an order of the servers' making (a sale's holdings before or after its
    // funds): each gives the same field, so the last one decides nothing. Keys the trader typed or a field the
    // trader went to since the ask are the trader's: an answer does not take them away.
    if (m_bkeepcodeflag || !m_answerKeyboard || window()->focusWidget() != m_answerKeyboard)
        return;
    QWidget* field = keyboardFieldByRule(false);
    makeFirstResponder(field);
    // The move itself can fire focusChanged, whose handler clears m_answerKeyboard, so it is set
    // again here. Without that, later answers would take the move for the trader's. If the field
    // did not get the keyboard, nothing is remembered anew.
    if (window()->focusWidget() == field)
        m_answerKeyboard = field;
}

// Selects a proposed price so that the first key typed replaces it, but only while the keyboard is
// still where an answer put it or found it; a price the trader is typing is not selected.
void ETradeWTView::priceProposed()
{
    if (m_answerKeyboard == m_gppriceText && m_gppriceText->hasFocus())
        m_gppriceText->selectAll();
}

// Accepting Escape stops it from travelling on to the parent widgets. With any other showType it
// goes to the base class like every other key.
void ETradeWTView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && showType == 0) {
        event->accept();
        getEsc(0);
        return;
    }
    EUBase::keyPressEvent(event);
}

// Read-only also steers the keyboard: keyboardFieldByRule passes over a locked code when the form
// with showType 0 opens.
void ETradeWTView::DisableGpCode()
{
    m_gpcodeText->setReadOnly(true);
}

void ETradeWTView::EnableGpCode()
{
    m_gpcodeText->setReadOnly(false);
}
