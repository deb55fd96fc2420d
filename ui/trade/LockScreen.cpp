#include "ui/trade/LockScreen.h"

#include "client/protocol/EGetData.h"
#include "client/records/ClientInfo.h"
#include "platform/AlertService.h"
#include "ui/kit/FocusControls.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

namespace {

constexpr qint32 kPasswordTag = 1;
constexpr qint32 kLeaveTrading = 0;

} // namespace

LockScreen::LockScreen(const QRect& frame, EGetData* theData, QWidget* parent)
    : TradeOverlay(frame, theData, false, parent)
{
    tipsLabel = makeLabel(QStringLiteral("交易界面已锁定，请输入交易密码解锁。"), Qt::black);
    passwordText = makePasswordField();
    passwordText->setTag(kPasswordTag);
    passwordText->setFocusDelegate(this);
    doneButton = makeButton(QStringLiteral("确定"));
    cancelButton = makeButton(QStringLiteral("取消"));
    closeButton = makeButton(QStringLiteral("退出"));
    tipsLabel->setObjectName(QStringLiteral("tipsLabel"));
    doneButton->setObjectName(QStringLiteral("doneButton"));
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    closeButton->setObjectName(QStringLiteral("closeButton"));
    connect(doneButton, &QPushButton::clicked, this, &LockScreen::doneButtonClick);
    connect(cancelButton, &QPushButton::clicked, this, &LockScreen::cancelButtonClick);
    connect(closeButton, &QPushButton::clicked, this, &LockScreen::closeButtonClick);
    layOut();
}

void LockScreen::layOut()
{
    const int W = width(), H = height();
    const int labelY = int(0.6f * float(H));
    place(tipsLabel, QRect(0, labelY, W, 30));
    const int y1 = labelY - 30;
    place(passwordText, QRect(W / 2 - 100, y1, 200, 30));
    place(doneButton, QRect(W / 2 - 100, y1 - 40, 60, 30));
    place(cancelButton, QRect(W / 2 - 30, y1 - 40, 60, 30));
    place(closeButton, QRect(W / 2 + 40, y1 - 40, 60, 30));
}

void LockScreen::resizeEvent(QResizeEvent* event)
{
    TradeOverlay::resizeEvent(event);
    layOut();
}

void LockScreen::keyPressEvent(QKeyEvent* event)
{
    const QString text = event->text();
    const bool typesText = !text.isEmpty() && text.front().isPrint() &&
                           !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (!typesText) {
        TradeOverlay::keyPressEvent(event);
        return;
    }
    event->accept();
    if (QApplication::focusWidget() == passwordText)
        return; // the field's own refusal
    onviewWillAppear();
    kivSendKeyWithText(passwordText, *event, text);
}

void LockScreen::onviewWillAppear()
{
    // Given back in the middle of an entry (a click on the lock, a digit typed on one of its buttons), the password
    // keeps what was typed and the digits typed next go on after it: not selected, as a field the program gives
    // the keyboard to has it, for the next digit to replace.
    passwordText->setFocus(Qt::OtherFocusReason);
    passwordText->end(false);
}

void LockScreen::getEnter(qint32)
{
    doneButton->setFocus(Qt::OtherFocusReason);
    doneButtonClick();
}

void LockScreen::doneButtonClick()
{
    if (!eGetData)
        return;
    eGetData->jyhasoper();
    // Without a kept password there is nothing to check against: the user has to log in again.
    if (eGetData->m_jymmhash == 0) {
        passwordText->clear();
        nerrornum = 0;
        handleResult(platform::showAlert(QStringLiteral("交易密码未保存,请重新登录!")), kLeaveTrading);
        return;
    }
    // The hash comparison answers true when the text is not the password. After a change of unknown outcome the site
    // may hold the password that change sent, which the user typed: it unlocks too.
    if (!eGetData->IsRightJymm(passwordText->text()) || eGetData->IsPendingJymm(passwordText->text())) {
        nerrornum = 0;
        passwordText->clear();
        if (eGetData->clientinfos)
            eGetData->clientinfos->m_blocking = false;
        if (TradeDelegate* delegate = tradeDelegate())
            delegate->unlockButtonClick();
        return;
    }
    const qint32 before = nerrornum++;
    if (before < kMaxWrongEntries - 1) {
        handleResult(platform::showAlert(
                         QStringLiteral("密码输入错误,请重新输入(您还有%1次尝试机会)!").arg(kMaxWrongEntries - 1 - before)),
                     kPasswordTag);
        passwordText->clear();
        return;
    }
    nerrornum = 0;
    passwordText->clear();
    handleResult(platform::showAlert(QStringLiteral("您输入密码的错误次数超过5次,请重新登录!")), kLeaveTrading);
}

void LockScreen::cancelButtonClick()
{
    // The lock flag stays: the panel comes back locked.
    if (TradeDelegate* delegate = tradeDelegate())
        delegate->minButtonClick();
}

void LockScreen::closeButtonClick()
{
    handleResult(askLeaveTrading(), kLeaveTrading);
}
