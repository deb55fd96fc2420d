/*
 * Makes trade request bodies and supplies doubles that the trade client can call in place of its
 * real surroundings. The hub double answers from fields the test sets and notes the sessions it is
 * handed; the receiver and the reconnector record the calls made to them. Tests steer the client
 * through those fields and then compare the records.
 */
#pragma once
// Stand-ins for the data hub, the reconnection object and a trade screen, as the trade client sees them.

#include "client/protocol/AsyncReceiver.h"
#include "client/protocol/CommDelegate.h"
#include "client/trade/ParseRecv.h"
#include "client/wire/ProtoCipher.h"

#include <QList>
#include <QtEndian>

#include <functional>

// A trade request body as the builders make it: the 20-byte head, then the text enciphered under the key in force.
inline QByteArray tradeBody(qint32 objIndex, qint32 reqIndex, const QByteArray& text, quint64 sessionId = 0)
{
    QByteArray head(20, '\0');
    head[1] = head[2] = head[3] = 1;
    // The object index takes the high 16 bits and the request index the low ones: 2 and 5 give
    // 0x00020005, stored at offsets 5 to 8 as 05 00 02 00. The quint16 cast keeps a negative
    // request index from overwriting the high half.
    qToLittleEndian<quint32>(quint32(objIndex) << 16 | quint16(reqIndex), head.data() + 5);
    qToLittleEndian<quint64>(sessionId, head.data() + 9);
    head[17] = '|';
    head[18] = '\r';
    head[19] = '\n';
    if (text.isEmpty())
        return head;
    // Zero bytes fill the text up to a multiple of 24: 30 bytes get 18 more, while the outer
    // modulo gives 24 bytes none.
    QByteArray padded = text + QByteArray((24 - text.size() % 24) % 24, '\0');
    processProtoCipher().encrypt(padded);
    return head + padded;
}

struct TradeDelivery {
    qint32 reqIndex = 0;
    ParseRecv record;
};

class RecordingTradeReceiver : public AsyncReceiver {
public:
    bool OnReceiveData(qint32 reqIndex, ParseRecv* parser) override
    {
        // The record is stored by value because the pointer is only known to hold during this
        // call; it must not be null.
        deliveries.append({reqIndex, *parser});
        if (onDelivery)
            onDelivery(deliveries.last());
        return true;
    }
    void OnReceiveData(qint32 funcId, qint32 reqIndex, const HqResultData& result) override
    {
        // Only the two numbers are kept from deliveries made through the quote overload.
        quoteFailures.append({funcId, reqIndex});
        (void)result;
    }

    QList<TradeDelivery> deliveries;
    QList<QPair<qint32, qint32>> quoteFailures;
    std::function<void(const TradeDelivery&)> onDelivery;
};

class FakeTradeHub : public TradeCommDelegate {
public:
    bool IsNetWorkOk() override { return networkOk; }
    bool IsHttpProxyWork() override { return proxyOn; }
    QString getHttpProxyAddress() override { return proxyAddress; }
    QString getHttpProxyPort() override { return proxyPort; }
    QString getHttpProxyUsername() override { return {}; }
    QString getHttpProxyPassword() override { return {}; }
    bool IsJyLocking() override { return locked; }
    std::optional<TradeSite> GetJyLoginSite(bool) override { return site; }
    std::optional<TradeSite> GetXYJyLoginSite(bool) override { return creditSite; }
    // Appends to what the caller has already put in the body, so an empty reloginBody leaves it
    // unchanged.
    void genReloginData(QByteArray& body) override { body += reloginBody; }
    void SetCHBSessionID(quint64 sessionId) override { sessionsTaken.append(sessionId); }
    void genHeartbeatData(QByteArray& body) override { body += heartbeatBody; }

    bool networkOk = true;
    bool proxyOn = false;
    QString proxyAddress;
    QString proxyPort;
    bool locked = false;
    std::optional<TradeSite> site;
    std::optional<TradeSite> creditSite;
    QByteArray reloginBody;
    QList<quint64> sessionsTaken; // the sessions of the answers the client paired, in turn
    QByteArray heartbeatBody; // none: no barrier can be written
};

class FakeReconnector : public TradeReconnectDelegate {
public:
    bool AsyncReconnect() override
    {
        // Counted before answering, so a refused reconnect shows up too.
        ++reconnects;
        return answer;
    }
    void stopreconnect() override { ++stops; }

    bool answer = true;
    int reconnects = 0;
    int stops = 0;
};
