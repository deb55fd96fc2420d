#include "ui/trade/ETradePasswordView.h"

#include "client/protocol/AsyncRecver.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "platform/AlertService.h"
#include "platform/KivFont.h"
#include "ui/kit/ControlNames.h"
#include "ui/kit/FocusControls.h"
#include "ui/kit/customTextFieldFormatter.h"
#include "ui/trade/TradeFieldFocus.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {

constexpr int kRowHeight = 25;

// A rectangle given from the lower-left corner of a parent of the given height, as the widget's geometry.
QRect flipped(int x, int y, int w, int h, int parentHeight)
{
    return QRect(x, parentHeight - y - h, w, h);
}

} // namespace

ETradePasswordView::ETradePasswordView(QWidget* parent) : EUBase(parent) {}

ETradePasswordView::ETradePasswordView(const QRect& frame, EGetData* theData, QWidget* parent)
    : EUBase(frame, theData, parent), viewRect(frame)
{
    drawFlag = false; // the trade panel behind shows through: the captions are black
    if (theData && theData->g_TradeComm)
        tradeindex = theData->g_TradeComm->areceiver()->SetWinobjs(this);
    // Passwords are typed here: a click on the form's background keeps the keyboard in its field, and no key typed
    // in the form opens the main window's wizard or presses its buttons.
    setKeepsKeysInForm(true);
    m_names = {QStringLiteral("交易密码"), QStringLiteral("资金密码")};
    m_codes = {QStringLiteral("0"), QStringLiteral("1")};
    buildControls();
    dealOutLook();
}

void ETradePasswordView::buildControls()
{
    showTipsLabel = new QLabel(QStringLiteral("您最多可以设置%1位新密码,建议使用6位新密码，只允许输入0－9").arg(kMaxDigits), this);
    showTipsLabel->setStyleSheet(QStringLiteral("color: red; background: transparent;"));
    const auto caption = [this](const QString& text) {
        auto* label = new QLabel(text, this);
        label->setFont(kivFontOfSize(14, false));
        label->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
        return label;
    };
    xzmmlxLabel = caption(QStringLiteral("选择密码类型:"));
    oldPasswordLabel = caption(QStringLiteral("当前交易密码:"));
    newPasswordLabel = caption(QStringLiteral("新交易密码:"));
    newPasswordConfirmLabel = caption(QStringLiteral("确认新交易密码:"));

    xgmmxlComboBox = new QComboBox(this);
    xgmmxlComboBox->setEditable(false);
    for (qint32 i = 0; i < numberOfItemsInComboBox(); ++i)
        xgmmxlComboBox->addItem(comboBoxObjectValueForItemAtIndex(i));
    xgmmxlComboBox->setCurrentIndex(0);
    connect(xgmmxlComboBox, &QComboBox::activated, this, &ETradePasswordView::comboBoxSelectionDidChange);

    // One formatter for the three fields: at most six digits, nothing else.
    m_formatter = new customTextFieldFormatter(this);
    m_formatter->maxLength = kMaxDigits;
    const auto field = [this](qint32 tag) {
        auto* f = new CustomSecureTextField(this);
        f->setTag(tag);
        f->setFocusDelegate(this);
        f->setValidator(m_formatter);
        f->setStyleSheet(QStringLiteral("background: white; color: black; border: 1px solid #8c8c8c;"));
        return f;
    };
    oldPasswordText = field(kTagOld);
    newPasswordText = field(kTagNew);
    newPasswordConfirmText = field(kTagConfirm);
    QWidget::setTabOrder(oldPasswordText, newPasswordText);
    QWidget::setTabOrder(newPasswordText, newPasswordConfirmText);

    doneButton = new QPushButton(QStringLiteral("确定更改"), this);
    connect(doneButton, &QPushButton::clicked, this, &ETradePasswordView::doneButtonClick);

    // Each control answers to the name the view's users know it by.
    ::nameControls({
        {showTipsLabel, "showTipsLabel"},
        {xzmmlxLabel, "xzmmlxLabel"},
        {oldPasswordLabel, "oldPasswordLabel"},
        {newPasswordLabel, "newPasswordLabel"},
        {newPasswordConfirmLabel, "newPasswordConfirmLabel"},
        {xgmmxlComboBox, "xgmmxlComboBox"},
        {oldPasswordText, "oldPasswordText"},
        {newPasswordText, "newPasswordText"},
        {newPasswordConfirmText, "newPasswordConfirmText"},
        {doneButton, "doneButton"},
    });
}

void ETradePasswordView::setFrame(const QRect& frame)
{
    viewRect = frame;
    setGeometry(frame);
    dealOutLook();
}

void ETradePasswordView::dealOutLook()
{
    if (!doneButton)
        return;
    const int H = viewRect.height();
    const int t = H - 40;
    showTipsLabel->setGeometry(flipped(30, t, 500, kRowHeight, H));
    const auto row = [H](QWidget* label, QWidget* control, int y) {
        label->setGeometry(flipped(30, y, 120, kRowHeight, H));
        control->setGeometry(flipped(150, y, 120, kRowHeight, H));
    };
    row(xzmmlxLabel, xgmmxlComboBox, t - 40);
    row(oldPasswordLabel, oldPasswordText, t - 75);
    row(newPasswordLabel, newPasswordText, t - 110);
    row(newPasswordConfirmLabel, newPasswordConfirmText, t - 145);
    doneButton->setGeometry(flipped(150, t - 195, 120, kRowHeight, H));
}

void ETradePasswordView::onviewWillAppear()
{
    cleanscreen();
    makeFirstResponder(oldPasswordText);
}

QString ETradePasswordView::comboBoxObjectValueForItemAtIndex(qint32 index) const
{
    return index >= 0 && index < m_names.size() ? m_names.at(index) : QString();
}

void ETradePasswordView::comboBoxSelectionDidChange(qint32 index)
{
    if (index < 0 || index >= m_codes.size())
        return;
    nxgmmlx = m_codes.at(index).toInt();
    cleanscreen();
    makeFirstResponder(oldPasswordText);
    const QString kind = index == 1 ? QStringLiteral("资金") : QStringLiteral("交易");
    oldPasswordLabel->setText(QStringLiteral("当前%1密码:").arg(kind));
    newPasswordLabel->setText(QStringLiteral("新%1密码:").arg(kind));
    newPasswordConfirmLabel->setText(QStringLiteral("确认新%1密码:").arg(kind));
}

void ETradePasswordView::getEnter(qint32 tag)
{
    switch (tag) {
    case kTagOld:
        makeFirstResponder(newPasswordText);
        break;
    case kTagNew:
        makeFirstResponder(newPasswordConfirmText);
        break;
    case kTagConfirm:
        makeFirstResponder(doneButton);
        doneButtonClick();
        break;
    default:
        break;
    }
}

void ETradePasswordView::doneButtonClick()
{
    if (eGetData && eGetData->clientinfos)
        eGetData->clientinfos->jyhasoper();
    if (IsCanQueryOther())
        doXGMM();
}

void ETradePasswordView::doXGMM()
{
    const QString kind = fundPassword() ? QStringLiteral("资金") : QStringLiteral("交易");
    const QString oldText = oldPasswordText->text();
    const QString newText = newPasswordText->text();
    if (oldText.isEmpty()) {
        showAlert(QStringLiteral("请输入当前%1密码").arg(kind), kFocusOld);
        return;
    }
    // After a change of unknown outcome the site may hold the password that change sent: either is taken here,
    // and the site judges it.
    if (!fundPassword() && eGetData->IsRightJymm(oldText) && !eGetData->IsPendingJymm(oldText)) {
        showAlert(QStringLiteral("当前交易密码输入错误,请重新输入!"), kFocusOld);
        oldPasswordText->clear();
        return;
    }
    if (newText.isEmpty()) {
        showAlert(QStringLiteral("请输入新%1密码").arg(kind), kFocusNew);
        return;
    }
    if (newPasswordConfirmText->text().isEmpty()) {
        showAlert(QStringLiteral("请确认新%1密码").arg(kind), kFocusConfirm);
        return;
    }
    if (newPasswordConfirmText->text() != newText) {
        showAlert(QStringLiteral("两次输入的%1密码不一致，请重新输入!").arg(kind), kClearNew);
        return;
    }
    // The current password is the one typed, which the check above took as the kept one or the pending one.
    if (!fundPassword() && newText == oldText) {
        showAlert(QStringLiteral("新密码与旧密码一致，请重新输入!"), kFocusOld);
        newPasswordText->clear();
        newPasswordConfirmText->clear();
        makeFirstResponder(newPasswordText);
        return;
    }
    doXGMM1();
}

void ETradePasswordView::doXGMM1()
{
    startanimate();
    m_sentTradePassword = fundPassword() ? QString() : newPasswordText->text();
    eGetData->sendTradePasswordData(fundPassword() ? kFundPasswordRequest : kTradePasswordRequest,
                                    qint16(tradeindex), eGetData->inputSave.sessionID, oldPasswordText->text(),
                                    newPasswordText->text());
}

bool ETradePasswordView::OnReceiveData(qint32 reqIndex, ParseRecv* parser)
{
    if (!parser)
        return true;
    if (reqIndex != kTradePasswordRequest && reqIndex != kFundPasswordRequest)
        return true;
    switch (parser->fate()) {
    case ParseRecv::Fate::NotThisRequest:
        // Paired by the trade client with no change waiting (a copy of an answer whose change was told before):
        // the fields, the kept password and the wait for a change on its way stay.
    case ParseRecv::Fate::HeldForRelogin:
        // Held by the trade client and written again after the relogin: its own answer is still to come.
        return true;
    case ParseRecv::Fate::LateUnread:
        // The late answer to the change told unknown cannot be read: it tells nothing of the change, which stays
        // unknown, as the user was told, and no other answer of it comes.
        m_unknownTradePassword.clear();
        return true;
    case ParseRecv::Fate::Late: {
        // The answer to the change told unknown: shown as that change's answer. The fields, which may hold the
        // user's next change by now, and the wait for that one's answer stay.
        QString text;
        if (parser->bsucflag && reqIndex == kTradePasswordRequest) {
            if (!m_unknownTradePassword.isEmpty())
                eGetData->EncryptJymm(m_unknownTradePassword);
            text = QStringLiteral("交易密码已经更改,请记住新交易密码!");
        } else if (parser->bsucflag) {
            text = QStringLiteral("资金密码已经更改,请记住新资金密码!");
        } else {
            // Refused: the site holds the password it held.
            if (reqIndex == kTradePasswordRequest && eGetData->IsPendingJymm(m_unknownTradePassword))
                eGetData->setPendingJymm(QString());
            text = QStringLiteral("错误信息:%1%2").arg(parser->psErrorNum, parser->psErrorData);
        }
        m_unknownTradePassword.clear();
        platform::showAlert(QStringLiteral("此前结果未知的密码修改已有应答:\r%1").arg(text));
        return true;
    }
    case ParseRecv::Fate::Done:
        if (reqIndex == kTradePasswordRequest) {
            if (!m_sentTradePassword.isEmpty())
                eGetData->EncryptJymm(m_sentTradePassword);
            cleanscreen();
            showAlert(QStringLiteral("交易密码已经更改,请记住新交易密码!"), kChanged, false);
        } else {
            showAlert(QStringLiteral("资金密码已经更改,请记住新资金密码!"), kChanged, false);
        }
        break;
    case ParseRecv::Fate::Unknown:
        // Written and not answered, or answered with what cannot be read: the server may have changed the password.
        // Only an answer that has not come yet may still say so.
        m_unknownTradePassword =
            reqIndex == kTradePasswordRequest && parser->IsTimeOut2() ? m_sentTradePassword : QString();
        // Until the site shows which password it holds, the one sent is tried when the kept one is refused.
        if (reqIndex == kTradePasswordRequest && !m_sentTradePassword.isEmpty())
            eGetData->setPendingJymm(m_sentTradePassword);
        showAlert(QStringLiteral("密码修改结果未知,新密码可能已经生效"), kRefused);
        break;
    case ParseRecv::Fate::NotSent:
        // The user's own change: one the client never wrote is told too, as nothing else says it was not made.
        showAlert(QStringLiteral("密码修改未发送:\r%1").arg(parser->psErrorData), kRefused);
        break;
    case ParseRecv::Fate::Refused:
        showAlert(QStringLiteral("错误信息:%1%2").arg(parser->psErrorNum, parser->psErrorData), kRefused);
        break;
    case ParseRecv::Fate::Quiet:
        break;
    }
    // Whatever the answer and however its alert was closed, the request is over.
    m_sentTradePassword.clear();
    stopanimate();
    return true;
}

void ETradePasswordView::showAlert(const QString& text, qint32 tag, bool setFlag)
{
    if (setFlag)
        alertFlag = true;
    handleResult(platform::showAlert(text), tag);
}

void ETradePasswordView::handleResult(qint32 result, qint32 tag)
{
    if (result == 1)
        QTimer::singleShot(100, this, [this, tag] { dealErrorFocus(QString::number(tag)); });
    alertFlag = false;
}

void ETradePasswordView::dealErrorFocus(const QString& tag)
{
    dealErrorFocusStep(tag);
    kivSelectForRetyping(m_firstResponder);
}

void ETradePasswordView::dealErrorFocusStep(const QString& tag)
{
    switch (tag.toInt()) {
    case kFocusOld:
        makeFirstResponder(oldPasswordText);
        break;
    case kFocusNew:
        makeFirstResponder(newPasswordText);
        break;
    case kFocusConfirm:
        makeFirstResponder(newPasswordConfirmText);
        break;
    case kClearNew:
        newPasswordText->clear();
        newPasswordConfirmText->clear();
        makeFirstResponder(newPasswordText);
        break;
    case kChanged:
        cleanscreen();
        stopanimate();
        makeFirstResponder(oldPasswordText);
        break;
    case kRefused:
        stopanimate();
        makeFirstResponder(oldPasswordText);
        break;
    default:
        break;
    }
}

void ETradePasswordView::startanimate()
{
    m_bbusy = true;
    disableAllText();
}

void ETradePasswordView::stopanimate()
{
    if (!m_bbusy)
        return;
    m_bbusy = false;
    enableAllText();
}

void ETradePasswordView::disableAllText()
{
    for (QWidget* w : {oldPasswordText, newPasswordText, newPasswordConfirmText})
        w->setEnabled(false);
}

void ETradePasswordView::enableAllText()
{
    for (QWidget* w : {oldPasswordText, newPasswordText, newPasswordConfirmText})
        w->setEnabled(true);
}

void ETradePasswordView::cleanscreen()
{
    oldPasswordText->clear();
    newPasswordText->clear();
    newPasswordConfirmText->clear();
}

void ETradePasswordView::makeFirstResponder(QWidget* widget)
{
    m_firstResponder = widget;
    kivFocusIfSeen(widget);
}
