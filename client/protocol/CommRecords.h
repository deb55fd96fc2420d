#pragma once
// The two records that carry traffic between the socket clients and the rest of the client: one quote reply (or
// quote failure) as a receiver gets it, and one queued request of either socket client.

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <optional>
#include <cstdint>

// One quote reply. Receivers treat resultStat <= 0 as failure and parse from offset 16 of resultData otherwise.
struct HqResultData {
    qint32 receiveLen = 0; // bytes in resultData; 0 when nothing was received
    // 1 a complete reply; 0 a failure without data: no reply in time (or the proxy refused the tunnel); below 0
    // another failure (the quote client's reply whose body could not be inflated is -1). The blocking exchange
    // has codes of its own, told where it is declared.
    qint32 resultStat = 0;
    QByteArray resultData; // the 16-byte reply header as received, then the body (inflated when it was
                           // compressed); empty on failure
};

// Who made a trade request, said where it is made and kept with it: the link's own calls (the heartbeat, the key
// exchange), a login or relogin, a request of the user's, or what the client asks to follow an order of unknown
// outcome. The rules for time limits, relogins and passing a view that waits on the user read it.
enum class TradeRequestKind : quint8 { Link, Login, User, FollowUp };

// One queued request. The indices keep their low 16 bits, read as signed, as they travel on the wire.
struct AsyncSendData {
    AsyncSendData(qint32 objIndex, qint32 reqIndex, QByteArray data)
        : nobjIndex(static_cast<qint16>(objIndex)), nreqIndex(static_cast<qint16>(reqIndex)), senddata(std::move(data))
    {
    }

    qint16 nobjIndex = 0; // window index of the requesting receiver
    qint16 nreqIndex = 0; // request index chosen by the receiver
    bool bsended = false; // written, reply awaited (only the head of a queue)
    QByteArray senddata;  // the complete packet as it goes on the wire; for a trade request its body (head and
                          // enciphered text), framed when it is written
    // Trade requests: the key the body was enciphered under, so that a request held over a new key exchange can be
    // enciphered again under the key in force when it is written.
    std::array<std::uint8_t, 24> cipherKey{};
    // Trade requests: when the user's time for its answer starts (monotonic ms). As a rule when the requester
    // asked, not when a request ahead of it let it out, nor when a relogin that held it ended; but a request of the
    // user's that waited behind the link's own call (the heartbeat), which nobody waits for, starts it when that
    // call leaves the link: answered (it is then written at once), or its link judged, when the new link has the
    // request's whole time to come. None for what the client asks by itself to follow a request of unknown
    // outcome: its time counts from when it is written.
    std::optional<qint64> askedAt;
    // Trade requests: when the requester asked (monotonic ms).
    qint64 madeAt = 0;
    TradeRequestKind kind = TradeRequestKind::User;
    // Trade requests: a query, which changes nothing on the site, so that its maker may have it written again in
    // place of an answer (TradeCommDelegate::askAgain).
    bool query = false;
};

// A quote request header as a record, with the values a fresh request starts from. Nothing builds packets from it:
// the socket clients write their headers themselves.
struct TagReqHeader {
    quint8 info = 12;
    qint32 mainID = 1;
    qint32 assisID = 1;
    quint8 priority = 0;
    qint32 packetLen = 10;
    qint32 rawLen = 10;
};

// A received piece of data with the name of the thread that read it. The data given to the constructor is not kept.
struct RecDataUnit {
    RecDataUnit() = default;
    explicit RecDataUnit(const QByteArray&) {}

    qint32 threadName = 0;
    qint32 httpFlag = 0;
    QByteArray recData;
};
