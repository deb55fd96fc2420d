#include "ui/trade/ETradeWTView.h"

#include "client/protocol/AsyncRecver.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "platform/KivFont.h"

#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>

ETradeWTView::ETradeWTView(const QRect& frame, EGetData* theData, qint32 type, QWidget* parent)
    : EUBase(frame, theData, parent), showType(type)
{
    if (theData && theData->g_TradeComm)
        tradeindex = theData->g_TradeComm->areceiver()->SetWinobjs(this);
    auto* form = new QFormLayout(this);
    m_direction = new QLabel(this);
    m_direction->setFont(kivFontOfSize(14, true));
    gpcodeText = new QLineEdit(this);
    gppriceText = new QLineEdit(this);
    form->addRow(m_direction);
    form->addRow(QStringLiteral("证券代码"), gpcodeText);
    form->addRow(QStringLiteral("委托价格"), gppriceText);
    for (QWidget* w : {static_cast<QWidget*>(m_direction), static_cast<QWidget*>(gpcodeText),
                       static_cast<QWidget*>(gppriceText)})
        w->setStyleSheet(QStringLiteral("color: white; background: #202020;"));
    QPalette labels = palette();
    labels.setColor(QPalette::WindowText, Qt::white);
    setPalette(labels);
}

void ETradeWTView::cleanscreen()
{
    calls << QStringLiteral("cleanscreen");
    gpcodeText->clear();
    if (!m_bprePriceflag)
        gppriceText->clear();
    m_bprePriceflag = false;
}

void ETradeWTView::setTag(qint32 value)
{
    m_tag = value;
    m_direction->setText(value == 0 ? QStringLiteral("买入") : QStringLiteral("卖出"));
}

void ETradeWTView::DisableGpCode()
{
    gpcodeText->setReadOnly(true);
}

void ETradeWTView::EnableGpCode()
{
    gpcodeText->setReadOnly(false);
}

void ETradeWTView::onviewWillAppear()
{
    calls << QStringLiteral("onviewWillAppear");
}

void ETradeWTView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        if (showBodyDelegate* d = showDelegate())
            d->closeFastWT();
        return;
    }
    EUBase::keyPressEvent(event);
}
