#pragma once
// The receiver registry of one socket client. Window indices are handed out 1, 2, 3 ... in registration order
// and never reused; registering the same receiver twice gives it two indices. Receivers are held weakly: a reply
// for a receiver that no longer exists, or for an index never handed out, is dropped without a word.
//
// Registration and look-up are safe from any thread; a receiver is always called outside the registry's lock, so
// it may register further receivers or send new requests from inside its handler.

#include "client/protocol/CommRecords.h"

#include <QHash>
#include <QMutex>

#include <memory>

class AsyncReceiver;
class ParseRecv;

class AsyncRecver {
public:
    AsyncRecver();
    ~AsyncRecver();
    AsyncRecver(const AsyncRecver&) = delete;
    AsyncRecver& operator=(const AsyncRecver&) = delete;

    // Registers the receiver and returns its window index.
    qint32 SetWinobjs(AsyncReceiver* receiver);

    // Quote form delivery: the quote client passes the function number as reqid and the echoed request index as
    // assID. Always answers true.
    bool OnReceive(qint32 windowIndex, qint32 reqid, qint32 assID, const HqResultData& result);

    // Trade form delivery: the trade client passes the request index as reqid. Always answers true.
    bool OnReceive(qint32 windowIndex, qint32 reqid, ParseRecv* parser);

private:
    AsyncReceiver* lookUp(qint32 windowIndex);

    QMutex winlock; // guards winobjs and objIndex
    QHash<qint32, std::weak_ptr<AsyncReceiver*>> winobjs;
    qint32 objIndex = 1;
};
