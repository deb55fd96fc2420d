#include "ui/trade/ETradeMainView.h"

#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "client/records/ClientInfo.h"
#include "client/trade_session/NSReconnObject.h"
#include "ui/kit/ControlNames.h"
#include "ui/kit/FocusControls.h"
#include "ui/trade/DBPHZLockScreen.h"
#include "ui/trade/ETradeBodyView.h"
#include "ui/trade/ETradeFuncListView.h"
#include "ui/trade/ETradeUserInfoView.h"
#include "ui/trade/ETradeWTCancelView.h"
#include "ui/trade/ETradeWTView.h"
#include "ui/trade/LockScreen.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace {

// How a routed request shows in the strip: the button it lights (0: none) in its colour, and the title (empty:
// the button's own label).
struct Highlight {
    qint32 typeID;
    qint32 paraOne; // kAnyParaOne: every function of the typeID
    qint32 buttonTag;
    Qt::GlobalColor color;
    const char16_t* title;
};

constexpr qint32 kAnyParaOne = INT32_MIN;

const std::array kHighlights = {
    Highlight{6101, 0, ETradeMainView::kBuy, Qt::red, u""},
    Highlight{6101, 1, ETradeMainView::kSell, Qt::green, u""},
    Highlight{6101, 2, ETradeMainView::kMarginBuy, Qt::red, u""},
    Highlight{6101, 3, ETradeMainView::kMarginSell, Qt::green, u""},
    Highlight{6101, 8, 0, Qt::black, u"担保品划转"},
    Highlight{6101, 20, 0, Qt::black, u"卖券还款"},
    Highlight{6101, 21, 0, Qt::black, u"买券还券"},
    Highlight{6101, 22, 0, Qt::black, u"现金还款"},
    Highlight{6101, 23, 0, Qt::black, u"现券还券"},
    Highlight{6101, 24, 0, Qt::black, u"新股申购"},
    Highlight{6102, 2, 0, Qt::black, u"股东查询"},
    Highlight{6102, 6, ETradeMainView::kPosition, Qt::blue, u"资金股份"},
    Highlight{6102, 57, 0, Qt::black, u"历史委托"},
    Highlight{6102, 58, 0, Qt::black, u"历史成交"},
    Highlight{6102, 59, 0, Qt::black, u"成交汇总"},
    Highlight{6102, 60, 0, Qt::black, u"资金流水"},
    Highlight{6102, 61, 0, Qt::black, u"配号查询"},
    Highlight{6102, 100, 0, Qt::black, u"新股申购额度查询"},
    Highlight{6102, 102, 0, Qt::black, u"综合信用查询"},
    Highlight{6102, 103, 0, Qt::black, u"信用合约查询"},
    Highlight{6102, 104, 0, Qt::black, u"信用融券合约查询"},
    Highlight{6102, 105, 0, Qt::black, u"信用负债查询"},
    Highlight{6102, 106, 0, Qt::black, u"标的证券查询"},
    Highlight{6102, 107, 0, Qt::black, u"担保品证券查询"},
    Highlight{6102, 108, 0, Qt::black, u"中签查询"},
    Highlight{6102, 119, 0, Qt::black, u"担保品划转撤单"},
    Highlight{6102, 120, 0, Qt::black, u"担保品划转查询"},
    Highlight{6102, 121, 0, Qt::black, u"信用上限查询"},
    Highlight{6102, 122, 0, Qt::black, u"待缴款查询"},
    Highlight{6102, 123, 0, Qt::black, u"新股申购"},
    Highlight{6102, 124, 0, Qt::black, u"可申购新股查询"},
    Highlight{6102, 142, 0, Qt::black, u"交割单"},
    Highlight{6102, 211, ETradeMainView::kDeal, Qt::blue, u"当日成交"},
    Highlight{6103, 14, ETradeMainView::kTransfer, Qt::blue, u"银证转账"},
    Highlight{6103, 16, 0, Qt::black, u"银行余额"},
    Highlight{6103, 50, 0, Qt::black, u"银行余额"},
    Highlight{6103, 115, 0, Qt::black, u"资金转账"},
    Highlight{6103, 143, 0, Qt::black, u"转账查询"},
    Highlight{6104, 7, ETradeMainView::kCancel, Qt::blue, u"撤单"},
    Highlight{6104, 120, ETradeMainView::kCancel, Qt::blue, u"撤单"},
    // The after-hours cancel lights the cancel button too, but its title names it: "撤单" alone read as the
    // day's cancel, whose list it does not show.
    Highlight{6104, 138, ETradeMainView::kCancel, Qt::blue, u"盘后委托撤单"},
    Highlight{6104, 12, 0, Qt::black, u"当日委托"},
    Highlight{6107, kAnyParaOne, 0, Qt::black, u"修改密码"},
};

// The plain labels of the left group; credit mode relabels buy and sell.
QString plainLabel(qint32 tag, bool credit)
{
    switch (tag) {
    case ETradeMainView::kBuy: return credit ? QStringLiteral("担保品买入") : QStringLiteral("买入");
    case ETradeMainView::kSell: return credit ? QStringLiteral("担保品卖出") : QStringLiteral("卖出");
    case ETradeMainView::kMarginBuy: return QStringLiteral("融资买入");
    case ETradeMainView::kMarginSell: return QStringLiteral("融券卖出");
    case ETradeMainView::kCancel: return QStringLiteral("撤单");
    case ETradeMainView::kDeal: return QStringLiteral("成交");
    case ETradeMainView::kPosition: return QStringLiteral("持仓");
    case ETradeMainView::kRefresh: return QStringLiteral("刷新");
    case ETradeMainView::kTransfer: return QStringLiteral("转账");
    default: return QString();
    }
}

} // namespace

void ETradeMainView::installFactory()
{
    TradePanel::setFactory([](const QRect& frame, EGetData* theData, QWidget* parent) -> TradePanel* {
        return new ETradeMainView(frame, theData, parent);
    });
}

ETradeMainView::ETradeMainView(const QRect& frame, EGetData* theData, QWidget* parent)
    : TradePanel(frame, theData, parent)
{
    drawFlag = false;
    const int W = frame.width(), H = frame.height();
    reconObject = new NSReconnObject(theData, this);
    if (theData && theData->g_TradeComm)
        connect(theData->g_TradeComm, &ETradeComm::sessionNotice, this, &ETradeMainView::setSessionNotice);

    m_funcList = new ETradeFuncListView(QRect(0, 0, 200, H), theData, this);
    m_bodyView = new ETradeBodyView(QRect(200, 40, W - 200, H - 40), theData, this);
    m_DBPHZlockscreen = new DBPHZLockScreen(QRect(200, 0, W - 200, H), theData, this);
    m_DBPHZlockscreen->hide();
    m_lockscreen = new LockScreen(QRect(0, 0, W, H), theData, this);
    m_lockscreen->hide();

    titleText = new QLabel(this);
    // It may carry the server's words (a lost session's notice): shown as they are, never as markup.
    titleText->setTextFormat(Qt::PlainText);
    // Buy and sell start with their plain labels; the first routed request brings the credit labels.
    for (qint32 tag : {kBuy, kSell, kMarginBuy, kMarginSell, kCancel, kDeal, kPosition, kRefresh, kTransfer})
        makeButton(tag, plainLabel(tag, false), tag != kRefresh);
    m_buttons[kMarginBuy]->setVisible(creditMode());
    m_buttons[kMarginSell]->setVisible(creditMode());
    connect(m_buttons[kRefresh], &QPushButton::clicked, this, &ETradeMainView::refreshButtonClick);
    closeButton = new QPushButton(QStringLiteral("退出"), this);
    minButton = new QPushButton(QStringLiteral("隐藏"), this);
    lockButton = new QPushButton(QStringLiteral("锁定"), this);
    for (QPushButton* b : {closeButton, minButton, lockButton}) {
        b->setAutoDefault(false);
        b->setFlat(true);
    }
    connect(closeButton, &QPushButton::clicked, this, &ETradeMainView::closeButtonClick);
    connect(minButton, &QPushButton::clicked, this, &ETradeMainView::minButtonClick);
    connect(lockButton, &QPushButton::clicked, this, &ETradeMainView::lockButtonClick);
    zjzhText = new QLabel(this);
    gdxmText = new QLabel(this);
    for (QLabel* label : {titleText, zjzhText, gdxmText}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::black);
        label->setPalette(palette);
    }
    zjzhText->setAlignment(Qt::AlignCenter);
    gdxmText->setAlignment(Qt::AlignCenter);
    // While locked the keyboard stays in the lock: a view under it that gives a hidden control the keyboard (a
    // refusal's answer, a quote come late) gives it to the lock's password instead, and so does a click on the
    // lock's own background, which would take it from the password and pass the digits typed next to the wizard.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && locked() && isAncestorOf(now) && (now == m_lockscreen || !m_lockscreen->isAncestorOf(now)))
            m_lockscreen->onviewWillAppear();
    });
    ::nameControls({
        {titleText, "titleText"},   {gdxmText, "gdxmText"},       {zjzhText, "zjzhText"},
        {lockButton, "lockButton"}, {closeButton, "closeButton"}, {minButton, "minButton"},
    });
    layOut();
}

ETradeMainView::~ETradeMainView() = default;

bool ETradeMainView::creditMode() const
{
    return eGetData && eGetData->clientinfos && eGetData->clientinfos->m_bxyjyflag;
}

QPushButton* ETradeMainView::makeButton(qint32 tag, const QString& title, bool pushOnOff)
{
    auto* b = new QPushButton(title, this);
    b->setCheckable(pushOnOff);
    b->setAutoDefault(false);
    m_buttons.insert(tag, b);
    if (pushOnOff)
        connect(b, &QPushButton::clicked, this, [this, tag] { buttonClick(tag); });
    setButtonTitle(tag, title, Qt::black);
    return b;
}

void ETradeMainView::setButtonTitle(qint32 tag, const QString& title, const QColor& color)
{
    QPushButton* b = m_buttons.value(tag);
    if (!b)
        return;
    b->setText(title);
    QPalette palette = b->palette();
    palette.setColor(QPalette::ButtonText, color);
    b->setPalette(palette);
    m_titleColors.insert(tag, color);
}

QColor ETradeMainView::titleColor(qint32 tag) const
{
    return m_titleColors.value(tag);
}

void ETradeMainView::setTradeDelegate(TradeDelegate* delegate)
{
    m_tradeDelegate = delegate;
    m_lockscreen->setTradeDelegate(delegate);
    m_DBPHZlockscreen->setTradeDelegate(delegate);
}

// ---- layout and drawing

void ETradeMainView::resizeEvent(QResizeEvent* event)
{
    TradePanel::resizeEvent(event);
    layOut();
}

void ETradeMainView::layOut()
{
    const int W = width(), H = height();
    const bool credit = creditMode();
    const int E = credit ? 80 : 0;
    const int P = credit ? 10 : 0;
    m_funcList->setGeometry(0, 0, 200, H);
    m_bodyView->setGeometry(203, 42, W - 203, H - 42);
    m_DBPHZlockscreen->setGeometry(203, 42, W - 203, H - 42);
    m_lockscreen->setGeometry(0, 0, W, H);

    // Buttons stand 20 high with their top 10 below the panel's top; the text fields 30 high from there.
    auto placeButton = [this](qint32 tag, int x, int w) { m_buttons[tag]->setGeometry(x, 10, w, 20); };
    placeButton(kBuy, 205, 40 + E / 2);
    placeButton(kSell, 249 + E / 2, 40 + E / 2);
    placeButton(kMarginBuy, 293 + E, E);
    placeButton(kMarginSell, 337 + 3 * E / 2, E);
    const std::array rest = {kCancel, kDeal, kPosition, kRefresh, kTransfer};
    for (int k = 0; k < int(rest.size()); ++k)
        placeButton(rest[k], 293 + 3 * E + P + 44 * k, 40);
    // While locked the strip is hidden under the lock screen: Tab, Space and a click would reach a control there
    // that the user cannot see, and pass the lock.
    const bool shown = !locked();
    for (qint32 tag : {kBuy, kSell, kCancel, kDeal, kPosition, kRefresh, kTransfer})
        m_buttons[tag]->setVisible(shown);
    m_buttons[kMarginBuy]->setVisible(shown && credit);
    m_buttons[kMarginSell]->setVisible(shown && credit);

    // Controls that would reach into the left group get no room until the panel is wide enough.
    const float limit = float(m_buttons[kTransfer]->geometry().right() + 1 + 10);
    auto placeRight = [limit, shown](QWidget* control, float x, int w, int h) {
        if (x > limit) {
            control->setGeometry(int(x), 10, w, h);
            control->setVisible(shown);
        } else {
            control->setGeometry(0, 0, 0, 0);
            control->hide();
        }
    };
    // The title is 120 wide, which cuts the longer titles ("新股申购额度查询", "科创板盘后定价买入"): it widens to its
    // text.
    const int titleWidth =
        std::max(120, int(std::ceil(QFontMetricsF(titleText->font()).horizontalAdvance(titleText->text()))) + 4);
    // A notice in the title's place, longer than titles are, keeps clear of the account fields to its right.
    const float titleX = m_sessionNotice.isEmpty()
                             ? 165.0f + float(W - 200) / 2.0f
                             : std::max(limit + 1.0f, std::min(165.0f + float(W - 200) / 2.0f,
                                                               float(W - 386 - 10 - titleWidth)));
    placeRight(titleText, titleX, titleWidth, 30);
    placeRight(closeButton, float(W - 54), 40, 20);
    placeRight(minButton, float(W - 98), 40, 20);
    placeRight(lockButton, float(W - 142), 40, 20);
    placeRight(zjzhText, float(W - 266), 120, 30);
    placeRight(gdxmText, float(W - 386), 120, 30);
}

void ETradeMainView::paintEvent(QPaintEvent* event)
{
    TradePanel::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QColor(Qt::lightGray));
    painter.drawLine(201, 0, 201, height());
    painter.drawLine(201, 40, width(), 40);
}

// ---- the strip

void ETradeMainView::sendRequest(qint32 typeID, qint32 paraOne)
{
    if (OperProcessDelegate* process = operProcessDelegate())
        process->getTradeProcess(QString(), -1, typeID, paraOne, -1, QString());
}

void ETradeMainView::buttonClick(qint32 tag)
{
    resetAllButton();
    if (QPushButton* b = m_buttons.value(tag))
        b->setChecked(true);
    if (currIndex == tag)
        return;
    currIndex = tag;
    if (eGetData)
        eGetData->saveDate.xwdm = QStringLiteral("");
    auto setTradeType = [this](qint32 type) {
        if (eGetData)
            eGetData->tradeType = type;
    };
    switch (tag) {
    case kBuy: sendRequest(6101, 0); break;
    case kSell: sendRequest(6101, 1); break;
    case kMarginBuy:
        setTradeType(2);
        sendRequest(6101, 2);
        break;
    case kMarginSell:
        setTradeType(3);
        sendRequest(6101, 3);
        break;
    case kCancel: sendRequest(6104, 7); break;
    case kDeal: sendRequest(6102, 211); break;
    case kPosition:
        setTradeType(0);
        sendRequest(6102, 6);
        break;
    case kTransfer: sendRequest(6103, 14); break;
    default: break;
    }
}

void ETradeMainView::resetAllButton()
{
    const bool credit = creditMode();
    for (qint32 tag : {kBuy, kSell, kCancel, kDeal, kPosition, kTransfer})
        m_buttons[tag]->setChecked(false);
    for (qint32 tag : {kBuy, kSell, kCancel, kDeal, kPosition, kTransfer})
        setButtonTitle(tag, plainLabel(tag, credit), Qt::black);
    if (credit) {
        for (qint32 tag : {kMarginBuy, kMarginSell}) {
            setButtonTitle(tag, plainLabel(tag, credit), Qt::black);
            m_buttons[tag]->setChecked(false);
        }
    }
}

void ETradeMainView::dealTitleAndButton(qint32 typeID, qint32 paraOne)
{
    if (typeID == 6105)
        return;
    currIndex = typeID;
    resetAllButton();
    for (const Highlight& h : kHighlights) {
        if (h.typeID != typeID || (h.paraOne != kAnyParaOne && h.paraOne != paraOne))
            continue;
        QString title = QString::fromUtf16(h.title);
        if (h.buttonTag != 0) {
            const QString label = plainLabel(h.buttonTag, creditMode());
            m_buttons[h.buttonTag]->setChecked(true);
            setButtonTitle(h.buttonTag, label, h.color);
            if (title.isEmpty())
                title = label;
        }
        setTitle(title);
        return;
    }
    // The table leaves some of the tree's functions out (the after-hours orders and lists, the lottery query under
    // its tree number), which would keep the title of the screen before; the tree's entry names them instead.
    const QString entry = m_funcList->functionName(typeID, paraOne);
    if (!entry.isEmpty())
        setTitle(entry);
}

void ETradeMainView::setTitle(const QString& title)
{
    m_title = title;
    showTitle();
}

void ETradeMainView::showTitle()
{
    const bool notice = !m_sessionNotice.isEmpty();
    titleText->setText(notice ? m_sessionNotice : m_title);
    QPalette palette = titleText->palette();
    palette.setColor(QPalette::WindowText, notice ? QColor(Qt::red) : QColor(Qt::black));
    titleText->setPalette(palette);
    layOut(); // the title's width follows its text
}

void ETradeMainView::setSessionNotice(const QString& text)
{
    // Where the user looks while only watching the panel: no view asked for the heartbeat that met the loss.
    m_sessionNotice = text;
    showTitle();
}

void ETradeMainView::refreshButtonClick()
{
    // Each click asks once, a moment later.
    QTimer::singleShot(refreshDelayMs, this, &ETradeMainView::refreshDelayed);
}

void ETradeMainView::refreshDelayed()
{
    sendRequest(6105, -1);
}

void ETradeMainView::lockButtonClick()
{
    if (TradeDelegate* delegate = tradeDelegate())
        delegate->lockButtonClick();
}

void ETradeMainView::minButtonClick()
{
    if (TradeDelegate* delegate = tradeDelegate())
        delegate->minButtonClick();
}

void ETradeMainView::closeButtonClick()
{
    handleResult(askLeaveTrading());
}

void ETradeMainView::handleResult(qint32 result)
{
    if (result != 1)
        return;
    if (TradeDelegate* delegate = tradeDelegate())
        delegate->closeButtonClick();
}

void ETradeMainView::changeSizeButtonClick()
{
    changeSizeTitle = changeSizeTitle == QStringLiteral("放大") ? QStringLiteral("缩小") : QStringLiteral("放大");
    if (TradeDelegate* delegate = tradeDelegate())
        delegate->changeSizeButtonClick(changeSizeTitle == QStringLiteral("放大"));
}

// ---- overlays

bool ETradeMainView::locked() const
{
    return !m_lockscreen->isHidden();
}

void ETradeMainView::showlockscreen()
{
    if (!eGetData || !eGetData->clientinfos || !eGetData->clientinfos->m_blocking)
        return;
    // The panel's window's own: an alert up when the screen locks holds the keyboard, and goes before the unlock.
    if (!locked()) {
        m_keyboardAtLock.rememberIn(this);
        m_DBPHZAtLock = !m_DBPHZlockscreen->isHidden();
    }
    // Everything under the lock screen is hidden, not only covered: a covered control still takes Tab, Space and
    // the keys typed to it, and its requests would go out without the password.
    m_lockscreen->show();
    m_lockscreen->raise();
    m_funcList->hide();
    m_bodyView->hide();
    m_DBPHZlockscreen->hide();
    layOut();
    // Whichever lock it is (锁定 or the idle lock), no password typed under it stays behind it.
    for (CustomSecureTextField* field : findChildren<CustomSecureTextField*>())
        if (!m_lockscreen->isAncestorOf(field))
            field->clear();
    m_lockscreen->onviewWillAppear();
}

void ETradeMainView::unlockscreen()
{
    m_lockscreen->hide();
    layOut();
    m_funcList->show();
    // The collateral-transfer login comes back over the body when it was up.
    if (!(m_DBPHZAtLock && showDBPHZPanel())) {
        m_bodyView->show();
        m_bodyView->raise();
    }
    m_DBPHZAtLock = false;
    m_keyboardAtLock.giveBack();
}

bool ETradeMainView::showDBPHZPanel()
{
    if (!eGetData || !eGetData->clientinfos || !eGetData->clientinfos->m_DBPHZblocking)
        return false;
    // While locked it waits for the unlock, which shows it.
    if (locked()) {
        m_DBPHZAtLock = true;
        return true;
    }
    m_bodyView->hide();
    m_DBPHZlockscreen->show();
    m_DBPHZlockscreen->raise();
    m_DBPHZlockscreen->onviewWillAppear();
    return true;
}

void ETradeMainView::DBPHZunlockscreen()
{
    // Its keyboard goes to the function tree beside it rather than to whatever follows it in the Tab chain.
    kivHandOnKeyboard(m_DBPHZlockscreen, m_funcList->funcList());
    m_DBPHZlockscreen->hide();
    m_DBPHZAtLock = false;
    // While locked the body comes back with the unlock.
    if (m_lockscreen->isHidden())
        m_bodyView->show();
}

// ---- what the main view asks

void ETradeMainView::attachMainView(TradeDelegate* trade, OperProcessDelegate* process, SystemMenuDelegate* system)
{
    setTradeDelegate(trade);
    m_systemDelegate = system;
    // Every view of the panel hands on the keys it does not use (F2 from the lock's password hides the panel, a
    // code typed in the bank view opens the wizard).
    setOperProcessDelegate(process);
    for (EUBase* view : findChildren<EUBase*>())
        view->setOperProcessDelegate(process);
    reconObject->showLoginWindow = [this] {
        if (SystemMenuDelegate* d = m_systemDelegate.get())
            d->showSystemFunc(1);
    };
    reconObject->logoutTrade = [this] {
        if (SystemMenuDelegate* d = m_systemDelegate.get())
            d->showSystemFunc(2);
    };
}

void ETradeMainView::getDBPHZ_GDDM()
{
    m_bodyView->getDBPHZ_GDDM();
}

void ETradeMainView::cleandata()
{
    m_bodyView->cleandata();
}

qint32 ETradeMainView::bodyCurrFunc() const
{
    return m_bodyView->currFunc;
}

void ETradeMainView::dayOrdersFollowUnknown()
{
    m_bodyView->dayOrdersOpenedByTheForm();
}

qint32 ETradeMainView::wtViewTag() const
{
    return m_bodyView->wtView()->tag();
}

void ETradeMainView::takeKeyboard()
{
    if (locked()) {
        m_lockscreen->onviewWillAppear();
        return;
    }
    ETradeWTView* form = m_bodyView->wtView();
    if (m_bodyView->currFunc == 6101 && form->isVisible() && form->gpcodeText()->isEnabled())
        form->gpcodeText()->setFocus(Qt::OtherFocusReason);
    else
        m_funcList->funcList()->setFocus(Qt::OtherFocusReason);
}

void ETradeMainView::keepKeyboardInCode()
{
    ETradeWTView* form = m_bodyView->wtView();
    if (!locked() && m_bodyView->currFunc == 6101 && form->isVisible() && form->gpcodeText()->isEnabled())
        form->keepKeyboardInCode();
}

void ETradeMainView::selectFunction(qint32 typeID, qint32 pareOne)
{
    m_funcList->dealSelect(typeID, pareOne);
    dealTitleAndButton(typeID, pareOne);
}

void ETradeMainView::dealTradeProcess(const QString& gpcode, qint32 setcode, qint32 typeID, qint32 pareOne,
                                      qint32 paraTwo, const QString& pareThree)
{
    m_bodyView->dealTradeProcess(gpcode, setcode, typeID, pareOne, paraTwo, pareThree);
}
