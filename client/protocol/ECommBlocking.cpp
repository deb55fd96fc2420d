// The quote client's blocking exchange, used by the data hub's synchronous requests. It keeps a connection of
// its own for the length of one exchange, so the queue and the connection of the asynchronous road stay as they
// are.

#include "client/protocol/EComm.h"

#include "client/protocol/CommDelegate.h"
#include "client/wire/ZlibRoutines.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QTcpSocket>
#include <QtEndian>

namespace {

Q_LOGGING_CATEGORY(lcQuoteBlocking, "qh.protocol.quote")

constexpr qint64 kReadChunk = 20480;

quint16 replyU16(const QByteArray& data, qsizetype offset)
{
    return qFromLittleEndian<quint16>(data.constData() + offset);
}

} // namespace

HqResultData EComm::sendIt(const QByteArray& body, qint32 length)
{
    HqResultData result;
    result.resultStat = -1;
    m_readData.clear();
    if (length < 0 || length > body.size() || length > 0xFFFF) {
        return result;
    }
    const std::optional<TradeSite> site = m_dataDelegate ? m_dataDelegate->GetHqLoginSite(true) : std::nullopt;
    if (!site || site->nport <= 0 || site->nport > 0xFFFF || !networkOk()) {
        return result;
    }

    QTcpSocket socket;
    socket.connectToHost(site->ip, static_cast<quint16>(site->nport));
    if (!socket.waitForConnected(static_cast<int>(m_timing.connectTimeout.count()))) {
        qCInfo(lcQuoteBlocking) << "blocking exchange: no connection," << socket.errorString();
        return result;
    }
    const QDeadlineTimer deadline(m_timing.replyLimit);
    socket.write(requestHeader(m_reqInfo, 1, 1, static_cast<quint16>(length)) + body.left(length));
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
            return result;
        }
    }

    result.resultStat = -2;
    QByteArray reply;
    while (reply.size() < kReplyHeaderLength || reply.size() < kReplyHeaderLength + replyU16(reply, 12)) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            return result;
        }
        reply += socket.read(kReadChunk);
    }
    socket.abort();

    const quint16 bodyLength = replyU16(reply, 12);
    const quint16 rawLength = replyU16(reply, 14);
    m_ansInfo = static_cast<quint8>(reply.at(4));
    if (m_ansInfo & theCompressed) {
        const std::optional<QByteArray> inflated =
            inflateWhole(reply.mid(kReplyHeaderLength, bodyLength), rawLength, kReplyTextLimit);
        if (!inflated) {
            result.resultStat = 0;
            return result;
        }
        m_readData = reply.left(kReplyHeaderLength) + *inflated;
    } else {
        m_readData = reply.left(kReplyHeaderLength + bodyLength);
    }
    result.resultStat = 1;
    result.receiveLen = static_cast<qint32>(m_readData.size());
    result.resultData = m_readData;
    return result;
}
