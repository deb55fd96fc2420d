/*
 * Draws the overlay sheet, makes its child controls and acts on the answers to its alerts. An
 * alert's result goes to handleResult with a tag: a non-zero tag leads through a short timer to
 * dealErrorFocus, while tag 0 clears the count of wrong entries and tells the trade delegate to
 * close. Subclasses create their controls with the make methods and position them with place.
 */
#include "ui/trade/TradeOverlay.h"

#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "platform/AlertService.h"
#include "platform/KivFont.h"
#include "ui/kit/FocusControls.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

qint32 askLeaveTrading()
{
    platform::AlertChoice alert;
    alert.message = QStringLiteral("提示");
    alert.defaultButton = QStringLiteral("确定");
    alert.alternateButton = QStringLiteral("取消");
    alert.informativeText = QStringLiteral("你确定要退出交易系统吗？");
    return platform::showAlertChoice(alert);
}

TradeOverlay::TradeOverlay(const QRect& frame, EGetData* theData, bool receivesReplies, QWidget* parent)
    : EUBase(frame, theData, parent)
{
    drawFlag = false;
    // Without registration tradeindex is left as EUBase set it; LockScreen passes false and so
    // takes no replies.
    if (receivesReplies && theData && theData->g_TradeComm)
        tradeindex = theData->g_TradeComm->areceiver()->SetWinobjs(this);
}

void TradeOverlay::handleResult(qint32 result, qint32 tag)
{
    if (result != 1)
        return;
    if (tag != 0) {
        // The timer is bound to this overlay, so destroying the overlay during the delay cancels
        // the focus change.
        QPointer<TradeOverlay> self(this);
        const QString text = QString::number(tag);
        QTimer::singleShot(focusDelayMs, this, [self, text] {
            if (self)
                self->dealErrorFocus(text);
        });
        return;
    }
    // Cleared before the delegate is called, so that the next session starts with a full set of
    // attempts even when no delegate is set.
    nerrornum = 0;
    if (TradeDelegate* delegate = tradeDelegate())
        delegate->closeButtonClick();
}

void TradeOverlay::dealErrorFocus(const QString& tag)
{
    // Tag 1 is the only one with a field behind it. passwordText stays null until a subclass
    // assigns the result of makePasswordField, which does not store it itself.
    if (tag.toInt() == 1 && passwordText) {
        passwordText->setFocus(Qt::OtherFocusReason);
        kivSelectForRetyping(passwordText);
    }
}

void TradeOverlay::paintEvent(QPaintEvent* event)
{
    EUBase::paintEvent(event);
    QPainter painter(this);
    painter.fillRect(rect(), QColor(210, 210, 210));
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QColor(Qt::lightGray), 2));
    painter.drawLine(0, height() - 1, width(), height() - 1);
}

QLabel* TradeOverlay::makeLabel(const QString& text, const QColor& color)
{
    auto* label = new QLabel(text, this);
    label->setFont(kivFontOfSize(16, false));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

CustomSecureTextField* TradeOverlay::makePasswordField()
{
    auto* field = new CustomSecureTextField(this);
    field->setObjectName(QStringLiteral("passwordText"));
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    field->setPalette(palette);
    return field;
}

QPushButton* TradeOverlay::makeButton(const QString& title)
{
    auto* button = new QPushButton(title, this);
    button->setAutoDefault(false);
    return button;
}

void TradeOverlay::place(QWidget* child, const QRect& fromBottom)
{
    // Qt counts y from the top, so the rectangle is flipped: in an overlay 300 high, y 180 with
    // height 30 becomes 300 - 180 - 30 = 90. The result depends on the current height, so children
    // have to be placed again after a resize.
    child->setGeometry(fromBottom.x(), height() - fromBottom.y() - fromBottom.height(), fromBottom.width(),
                       fromBottom.height());
}
