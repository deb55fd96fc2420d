/*
 * Maps window indices to receivers and passes replies on. SetWinobjs stores a weak reference to
 * the receiver's m_alive, and both OnReceive forms resolve it through lookUp, which releases
 * winlock before the handler runs.
 */
#include "client/protocol/AsyncRecver.h"

#include "client/protocol/AsyncReceiver.h"

AsyncRecver::AsyncRecver()
{
    winobjs.reserve(100);
}

AsyncRecver::~AsyncRecver()
{
    const QMutexLocker locker(&winlock);
    winobjs.clear();
}

qint32 AsyncRecver::SetWinobjs(AsyncReceiver* receiver)
{
    const QMutexLocker locker(&winlock);
    const qint32 index = objIndex++;
    // A null receiver still uses up an index, and replies for that index are dropped.
    if (receiver != nullptr) {
        winobjs.insert(index, receiver->m_alive);
    }
    return index;
}

AsyncReceiver* AsyncRecver::lookUp(qint32 windowIndex)
{
    const QMutexLocker locker(&winlock);
    const auto it = winobjs.constFind(windowIndex);
    if (it == winobjs.constEnd()) {
        return nullptr;
    }
    // Yields null once the receiver and its token are gone; the entry itself stays in winobjs.
    const std::shared_ptr<AsyncReceiver*> alive = it->lock();
    return alive ? *alive : nullptr;
}

bool AsyncRecver::OnReceive(qint32 windowIndex, qint32 reqid, qint32 assID, const HqResultData& result)
{
    if (AsyncReceiver* receiver = lookUp(windowIndex)) {
        receiver->OnReceiveData(reqid, assID, result);
    }
    return true;
}

bool AsyncRecver::OnReceive(qint32 windowIndex, qint32 reqid, ParseRecv* parser)
{
    if (AsyncReceiver* receiver = lookUp(windowIndex)) {
        receiver->OnReceiveData(reqid, parser);
    }
    return true;
}
