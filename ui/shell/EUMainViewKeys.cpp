// The main view's keys (wizard text, function keys, Escape) and the self-selected list it serves to the screens.

#include "ui/shell/EUMainView.h"

#include "client/protocol/EGetData.h"
#include "platform/AlertService.h"
#include "platform/FileIO.h"
#include "ui/quotes/EUGrid.h"
#include "ui/quotes/EUKey.h"
#include "ui/quotes/StockArray.h"
#include "ui/shell/MyWindowController.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace {

constexpr int kMaxSearchLength = 6;

bool isLetter(int key)
{
    return key >= Qt::Key_A && key <= Qt::Key_Z;
}

bool isDigit(int key)
{
    return key >= Qt::Key_0 && key <= Qt::Key_9;
}

// The digit keys of the main block and of the keypad, by the key pressed rather than by what it types: Qt names
// a key by its character, which on the main block depends on the layout and on Shift (Shift with 1 is "!" on one
// layout, "1" on another, where the key alone types "&"). A key event from the keyboard carries its XKB key code,
// the key's place: the main block's digit row is 10 to 19 (1 … 9, 0) on X11 and Wayland alike. An event without
// one (the VNC and offscreen platforms send none, as does a script) tells only what it types: a digit, or a symbol a
// US layout puts over a digit of the main block, the layout such a keyboard most often has.
bool isDigitKey(const QKeyEvent& event)
{
    constexpr quint32 kFirstDigitRowCode = 10, kLastDigitRowCode = 19;
    const quint32 code = event.nativeScanCode();
    const bool keypad = event.modifiers() & Qt::KeypadModifier;
    if (code != 0 && !keypad)
        return code >= kFirstDigitRowCode && code <= kLastDigitRowCode;
    if (isDigit(event.key()))
        return true;
    if (keypad)
        return false;
    switch (event.key()) {
    case Qt::Key_Exclam: case Qt::Key_At: case Qt::Key_NumberSign: case Qt::Key_Dollar: case Qt::Key_Percent:
    case Qt::Key_AsciiCircum: case Qt::Key_Ampersand: case Qt::Key_Asterisk: case Qt::Key_ParenLeft:
    case Qt::Key_ParenRight:
        return true;
    default:
        return false;
    }
}

} // namespace

void EUMainView::getKeyBoardEvent(QKeyEvent* event)
{
    if (eGetData && eGetData->initStockChainFlag)
        return; // the code table is loading
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    bool passOn = true;
    if (isLetter(key) && !(key == Qt::Key_Z && (mods & Qt::ControlModifier))) {
        appendKey(QString(QChar(key)));
        passOn = false;
    } else if (isDigitKey(*event)) {
        // Whatever a digit key types on the user's layout goes into the search text, but "*" (Shift with 8 on
        // some). An event without text is taken at its digit.
        const QString typed = event->text().isEmpty() ? (isDigit(key) ? QString(QChar(key)) : QString())
                                                      : event->text().left(1);
        if (!typed.isEmpty() && typed != QLatin1String("*"))
            appendKey(typed);
        passOn = false;
    } else {
        switch (key) {
        case Qt::Key_Backspace:
            if (keyShowFlag) {
                delKey();
                passOn = false;
            }
            break;
        case Qt::Key_Escape:
            if (m_controller && m_controller->getFullScreenFlag()) {
                m_controller->dealFullScreen();
                passOn = false;
            } else if (fastWTShowFlag) {
                if (showBodyDelegate* d = showDelegate())
                    d->closeFastWT();
                passOn = false;
            } else if (keyShowFlag) {
                dismissKeyboard();
                passOn = false;
            }
            break;
        case Qt::Key_F2:
            if (eGetData && eGetData->tradeLoginFlag) {
                toggleTradePanel();
            } else if (showBodyDelegate* d = showDelegate()) {
                d->showLogin();
            }
            break;
        case Qt::Key_F3:
            getHQProcess(QStringLiteral("999999"), 1, 6001, 1, -1);
            break;
        case Qt::Key_F4:
            getHQProcess(QStringLiteral("399001"), 0, 6001, 1, -1);
            break;
        case Qt::Key_F5:
            getHQProcess(QString(), -1, 6010, -1, -1);
            passOn = false;
            break;
        case Qt::Key_F6:
            getHQProcess(QString(), 1, 6004, 100, 0);
            passOn = false;
            break;
        case Qt::Key_F7:
            if (m_controller)
                m_controller->dealFullScreen();
            passOn = false;
            break;
        case Qt::Key_F10:
            getHQProcess(QString(), -1, 6006, -1, -1);
            break;
        default:
            break;
        }
    }
    if (!passOn)
        return;
    if (keyShowFlag)
        m_euKey->dealKeyBoardEvent(event);
    else if (m_currView)
        m_currView->dealKeyBoardEvent(event);
}

void EUMainView::appendKey(const QString& key)
{
    const QString text = m_euKey->myTextField()->text();
    if (text.isEmpty())
        showKeyBoard();
    if (text.size() >= kMaxSearchLength)
        return; // a seventh character is ignored
    m_euKey->myTextField()->setText(text + key);
    checkTheSearch();
}

void EUMainView::delKey()
{
    QString text = m_euKey->myTextField()->text();
    if (text.size() <= 1)
        dismissKeyboard();
    text.chop(1);
    m_euKey->myTextField()->setText(text);
    checkTheSearch();
}

void EUMainView::showKeyBoard()
{
    m_euKey->show();
    m_euKey->raise();
    keyShowFlag = true;
    m_euKey->setFocus(Qt::OtherFocusReason);
}

void EUMainView::dismissKeyboard()
{
    m_euKey->hide();
    m_euKey->myTextField()->setText(QString());
    m_euKey->m_keyData.clear();
    searchString.clear();
    m_searched = false;
    m_euKey->setSelectIndex(-1);
    keyShowFlag = false;
    update();
    focusCurrView();
}

void EUMainView::checkTheSearch()
{
    const QString text = m_euKey->myTextField()->text();
    if (text.isEmpty() || (m_searched && text == searchString))
        return;
    searchString = text;
    m_searched = true;
    m_euKey->searchTheStock();
}

bool EUMainView::commitVov()
{
    if (stockArray->saveData())
        return true;
    stockArray->restoreSaved();
    m_vovSaveFailure = platform::saveFailureText(QStringLiteral("自选股"), stockArray->saveError());
    qWarning("the self-selected list could not be saved: %s", qPrintable(m_vovSaveFailure));
    return false;
}

bool EUMainView::changeVov(const std::function<bool()>& change)
{
    m_vovSaveFailure.clear();
    // One change, one message: what the list finds on the way (a damaged file kept as it is, for want of room too)
    // is told with the change's failure, which it may already say, rather than beside it.
    stockArray->holdAlerts();
    const bool changed = change();
    const QStringList found = stockArray->releaseAlerts();
    if (m_vovSaveFailure.isEmpty()) {
        for (const QString& text : found)
            platform::showAlert(text);
    } else if (!found.isEmpty()) {
        QString told = found.join(QLatin1Char('\n'));
        if (!told.contains(m_vovSaveFailure))
            told += QLatin1Char('\n') + m_vovSaveFailure;
        m_vovSaveFailure = told;
    }
    return changed;
}

bool EUMainView::addStock(const QString& code, qint32 market)
{
    return changeVov([&] {
        // Whether it is listed, as the file says now: another program may have changed the list since it was read.
        stockArray->readData();
        if (!stockArray->addStockCode(code, market) || !commitVov())
            return false;
        stockArray->readData();
        return true;
    });
}

bool EUMainView::stockIsIn(const QString& code, qint32 market)
{
    return stockArray->stockInArray(market, code);
}

bool EUMainView::deleteStock(const QString& code, qint32 market)
{
    // The entry key as the caller spells it: for markets above 2 the "#" comes in the code text.
    return changeVov([&] { return stockArray->deleteObject(QString::number(market) + code) && commitVov(); });
}

QString EUMainView::getCurrStock()
{
    stockArray->readData();
    return stockArray->getStockCodeString().value(QStringLiteral("0"));
}

QString EUMainView::getCurrStock2(qint32 first, qint32 num)
{
    return stockArray->getStockCodeString2(first, num).value(QStringLiteral("0"));
}

qint32 EUMainView::GetVovNum()
{
    return stockArray->nCount;
}

qint32 EUMainView::GetVovNum2()
{
    stockArray->readData();
    return stockArray->nCount;
}

QString EUMainView::getStockCode(qint32 first, qint32 num, qint32 index)
{
    return stockArray->getStockCode(first, num, index);
}

void EUMainView::refreshVovData()
{
    cancelRefresh();
    m_euGrid->refreshTheData();
    armRefresh();
}
