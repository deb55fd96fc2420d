#include "ui/kit/EUBase.h"

#include "client/protocol/AsyncRecver.h"
#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"

#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>

EUBase::EUBase(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

EUBase::EUBase(const QRect& frame, EGetData* theData, QWidget* parent) : EUBase(parent)
{
    setGeometry(frame);
    eGetData = theData;
    drawFlag = true;
    if (theData && theData->g_pEComm)
        windindex = theData->g_pEComm->areceiver()->SetWinobjs(this);
}

EUBase::~EUBase() = default;

void EUBase::OnScreenSizeChange(float, float) {}

void EUBase::OnReceiveKeyBoardEvent(QKeyEvent*) {}

void EUBase::dealKeyBoardEvent(QKeyEvent*) {}

void EUBase::paintEvent(QPaintEvent* event)
{
    if (!drawFlag)
        return;
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::black);
}

namespace {

// Modifier keys pressed alone: they change the keys that follow but are no key of their own.
bool isModifierOnly(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return true;
    default:
        return false;
    }
}

} // namespace

void EUBase::keyPressEvent(QKeyEvent* event)
{
    if (isModifierOnly(event->key())) {
        QWidget::keyPressEvent(event);
        return;
    }
    // The event goes on unchanged; it never reaches the parent widgets.
    event->accept();
    if (OperProcessDelegate* delegate = operProcessDelegate())
        delegate->getKeyBoardEvent(event);
}
