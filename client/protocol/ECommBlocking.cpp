// The quote client's blocking exchange, used by the data hub's synchronous requests. It keeps a connection of
// its own for the length of one exchange, so the queue and the connection of the asynchronous road stay as they
// are.

#include "client/protocol/EComm.h"

#include "client/protocol/CommDelegate.h"
#include "client/protocol/NetworkModuleLoader.h"
#include "client/wire/QuoteReplyFrame.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QtEndian>

namespace {

// Connection steps at debug level, off unless QT_LOGGING_RULES turns them on; link faults are warnings.
Q_LOGGING_CATEGORY(lcQuoteBlocking, "qh.protocol.quote", QtInfoMsg)

constexpr qint64 kReadChunk = 20480;

// A blocking connection from the network module; null (with the reason logged) when it could not be loaded.
std::unique_ptr<BlockingStream> newBlockingStream()
{
    NetworkModule* module = networkModule();
    return module ? module->createBlockingStream() : nullptr;
}

} // namespace

qint32 EComm::sendData(const QByteArray& data, qint32 length)
{
    if (length < 0 || length > data.size()) {
        return -1;
    }
    const std::optional<TradeSite> site = m_dataDelegate ? m_dataDelegate->GetHqLoginSite(true) : std::nullopt;
    if (!site || site->nport <= 0 || site->nport > 0xFFFF || !networkOk()) {
        return -1;
    }
    const std::unique_ptr<BlockingStream> stream = newBlockingStream();
    if (!stream) {
        return -1;
    }
    BlockingStream& socket = *stream;
    if (!socket.connectToHost(site->ip, static_cast<quint16>(site->nport),
                              static_cast<int>(m_timing.connectTimeout.count()))) {
        qCInfo(lcQuoteBlocking) << "blocking send: no connection," << socket.errorString();
        return -1;
    }
    const QDeadlineTimer deadline(m_timing.replyLimit);
    if (socket.write(data.left(length)) != length) {
        return -1;
    }
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
            return -1;
        }
    }
    socket.disconnectFromHost();
    return length;
}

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

    const std::unique_ptr<BlockingStream> stream = newBlockingStream();
    if (!stream) {
        return result;
    }
    BlockingStream& socket = *stream;
    if (!socket.connectToHost(site->ip, static_cast<quint16>(site->nport),
                              static_cast<int>(m_timing.connectTimeout.count()))) {
        qCDebug(lcQuoteBlocking) << "blocking exchange: no connection," << socket.errorString();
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
    std::optional<QuoteReplyFrame> frame;
    while (!(frame = readQuoteReply(reply, kReplyTextLimit))) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            return result;
        }
        reply += socket.read(kReadChunk);
    }
    socket.abort();

    m_ansInfo = frame->info;
    if (!frame->data) {
        result.resultStat = 0;
        return result;
    }
    m_readData = *frame->data;
    result.resultStat = 1;
    result.receiveLen = static_cast<qint32>(m_readData.size());
    result.resultData = m_readData;
    return result;
}
