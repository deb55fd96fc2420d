#pragma once
// The trade login as the login window drives it, for the trade views' tests against the in-process loopback trade
// server: a broker configuration naming that server, then the key exchange, the login, the holder accounts and the
// bank links as the trade window asks for them.

#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "client/trade_session/KivT2EEEx.h"
#include "client/wire/BodyCipherKey.h"
#include "client/wire/ProtoCipher.h"
#include "platform/FileIO.h"
#include "support/Patience.h"

#include <QDir>
#include <QFile>
#include <QTest>

// The broker configuration of a firm whose one trade site is the loopback server on that port.
inline bool writeLoopbackTradeConfig(const QDir& bundle, quint16 port)
{
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><eTrade><Classification>"
                           "<ITEM QsTag=\"测试\" QsId=\"77\" QsJc=\"TEST\"><HQSite bfindbest=\"NO\"></HQSite>"
                           "<Site bfindbest=\"NO\"><ITEM Name=\"site0\" Address=\"127.0.0.1\" Port=\"" +
                           QByteArray::number(port) + "\" HostType=\"0\"/></Site></ITEM></Classification></eTrade>";
    return platform::writeFileAtomically(bundle.filePath(QStringLiteral("eTrade.xml")), xml);
}

// The same with the loopback quote server on its port as the one quote site.
inline bool writeLoopbackSitesConfig(const QDir& bundle, quint16 tradePort, quint16 quotePort)
{
    if (!writeLoopbackTradeConfig(bundle, tradePort))
        return false;
    QFile config(bundle.filePath(QStringLiteral("eTrade.xml")));
    if (!config.open(QIODevice::ReadOnly))
        return false;
    QByteArray xml = config.readAll();
    config.close();
    xml.replace("<HQSite bfindbest=\"NO\"></HQSite>",
                "<HQSite bfindbest=\"NO\"><ITEM Name=\"hq\" Address=\"127.0.0.1\" Port=\"" +
                    QByteArray::number(quotePort) + "\"/></HQSite>");
    return platform::writeFileAtomically(bundle.filePath(QStringLiteral("eTrade.xml")), xml);
}

// The hub set up to log in with the sample account over that configuration.
inline void prepareLoopbackLogin(EGetData& hub)
{
    protoCipherSetKey(bodyCipherDefaultKeyText().toUtf8().constData());
    hub.netStat = 1;
    hub.clientinfos.reset(); // read afresh
    hub.InitHqInfo();
    hub.InitClientInfo();
    hub.clientinfos->m_nQsbs = 22;
    hub.inputSave.accout = QStringLiteral("12345678");
    hub.inputSave.accoutType = 8;
    hub.EncryptJymm(QStringLiteral("135790"));
    hub.m_strmacinfo = QStringLiteral("5;machine");
    hub.applicationVersion = [] { return QStringLiteral("3.1.0"); };
}

class LoginRoad : public AsyncReceiver, public SSLDelegate {
public:
    explicit LoginRoad(EGetData& hub) : m_hub(hub), exchange(&hub)
    {
        exchange.mydelegate = this;
        window = qint16(hub.g_TradeComm->areceiver()->SetWinobjs(this));
    }
    void StartLogin(bool ok) override
    {
        if (ok)
            m_hub.sendTradeQueryData(1, window, 0);
    }
    bool OnReceiveData(qint32 reqIndex, ParseRecv* parser) override
    {
        if (!parser->IsTimeOut())
            m_hub.SetSessionID(parser->sessionID);
        if (reqIndex == 1 && m_hub.getKHJYInfo(parser))
            m_hub.sendTradeQueryData(2, window, m_hub.inputSave.sessionID);
        if (reqIndex == 2 && m_hub.getGDCXInfo(parser))
            m_hub.sendTradeQueryData(3, window, m_hub.inputSave.sessionID);
        if (reqIndex == 3)
            banksLoaded = m_hub.getYHXXInfo(parser);
        return true;
    }

    EGetData& m_hub;
    KivT2EEEx exchange;
    qint16 window = 0;
    bool banksLoaded = false;
};

// The whole trade login over the loopback server the configuration names: connection, key exchange, login, holder
// accounts and bank links.
inline bool logInOverLoopback(EGetData& hub, ETradeComm& trade, LoginRoad& login)
{
    prepareLoopbackLogin(hub);
    hub.clientinfos->scinfos.loadScInfos();
    if (trade.connect(false, false, 0) != 1 ||
        !QTest::qWaitFor([&] { return trade.m_bconokflag; }, support::kPatienceMs))
        return false;
    login.exchange.StartSSLShake();
    return QTest::qWaitFor([&] { return login.banksLoaded; }, support::kPatienceMs);
}
