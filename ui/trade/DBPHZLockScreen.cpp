#include "ui/trade/DBPHZLockScreen.h"

#include "client/protocol/EGetData.h"
#include "client/records/ClientInfo.h"
#include "client/trade/ParseRecv.h"
#include "ui/kit/FocusControls.h"

#include <QLabel>
#include <QPushButton>

DBPHZLockScreen::DBPHZLockScreen(const QRect& frame, EGetData* theData, QWidget* parent)
    : TradeOverlay(frame, theData, true, parent)
{
    nameLabel1 = makeLabel(QStringLiteral("普通资金账号: "), Qt::black);
    nameLabel2 = makeLabel(QStringLiteral("普通账号密码: "), Qt::black);
    ptGDDMText = new CustonTextField(this);
    passwordText = makePasswordField();
    doneButton = makeButton(QStringLiteral("确定"));
    connect(doneButton, &QPushButton::clicked, this, &DBPHZLockScreen::doneButtonClick);
    hintLabel = makeLabel(QStringLiteral("可以无需输入账号和密码，直接点击确定进入下一步操作"), Qt::red);
    nameLabel1->setObjectName(QStringLiteral("nameLabel1"));
    nameLabel2->setObjectName(QStringLiteral("nameLabel2"));
    ptGDDMText->setObjectName(QStringLiteral("ptGDDMText"));
    doneButton->setObjectName(QStringLiteral("doneButton"));
    hintLabel->setObjectName(QStringLiteral("hintLabel"));
    // The hint keeps the place it gets from the size at creation.
    const int W = frame.width();
    const int y0 = int(0.6f * float(frame.height()));
    place(hintLabel, QRect(W / 2 - 120, y0 - 180, 240, 60));
    layOut();
}

void DBPHZLockScreen::layOut()
{
    const int W = width();
    const int y0 = int(0.6f * float(height()));
    place(nameLabel1, QRect(W / 2 - 120, y0, 120, 30));
    place(ptGDDMText, QRect(W / 2, y0, 130, 30));
    place(nameLabel2, QRect(W / 2 - 120, y0 - 40, 120, 30));
    place(passwordText, QRect(W / 2, y0 - 40, 130, 30));
    place(doneButton, QRect(W / 2 - 20, y0 - 80, 80, 30));
}

void DBPHZLockScreen::resizeEvent(QResizeEvent* event)
{
    TradeOverlay::resizeEvent(event);
    layOut();
}

void DBPHZLockScreen::onviewWillAppear()
{
    ptGDDMText->setFocus(Qt::OtherFocusReason);
}

void DBPHZLockScreen::getEnter(qint32)
{
    doneButton->setFocus(Qt::OtherFocusReason);
    doneButtonClick();
}

void DBPHZLockScreen::doneButtonClick()
{
    if (!eGetData)
        return;
    eGetData->saveDate.DBPHZ_dfkhh = ptGDDMText->text();
    eGetData->saveDate.setDBPHZ_dfmm(passwordText->text());
    // A request the hub refuses to build comes back as a refusal record, shown like any failed answer.
    eGetData->sendTradeQueryData(kHolderQuery, qint16(tradeindex), eGetData->inputSave.sessionID);
    // The ordinary account's password is needed for this one request only.
    eGetData->saveDate.setDBPHZ_dfmm(QString());
    passwordText->clear();
}

bool DBPHZLockScreen::OnReceiveData(qint32 reqIndex, ParseRecv* parser)
{
    if (!parser || !eGetData)
        return true;
    // Paired by the trade client with no query waiting (a server's copy of an earlier answer): it replaces nothing.
    if (parser->fate() == ParseRecv::Fate::NotThisRequest)
        return true;
    // Whatever it answers, a reply to the panel replaces the holder list; only rows of the holder query fill it.
    eGetData->gddmDBPHZ.clear();
    if (reqIndex != kHolderQuery || parser->nrownum <= 0)
        return true; // the panel stays up with the texts; the user can change them and try again
    for (qint32 row = 0; row < parser->nrownum; ++row) {
        QVariantMap entry;
        entry.insert(QStringLiteral("gddm"), parser->getFieldData(row, 123));
        entry.insert(QStringLiteral("zjzh"), parser->getFieldData(row, 121));
        entry.insert(QStringLiteral("zhlb"), parser->getFieldData(row, 125));
        entry.insert(QStringLiteral("xw"), parser->getFieldData(row, 173));
        eGetData->gddmDBPHZ.append(entry);
    }
    if (eGetData->clientinfos)
        eGetData->clientinfos->m_DBPHZblocking = false;
    if (TradeDelegate* delegate = tradeDelegate()) {
        delegate->tradeDBPHZunlockscreen();
        delegate->tradeDBPHZinputGDDM();
    }
    return true;
}
