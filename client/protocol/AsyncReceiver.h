#pragma once
// A receiver: any object that exchanges data with a server. It registers with a socket client's registry
// (AsyncRecver) and gets back its window index, which travels in its requests and comes back with the replies.
// Both delivery forms have defaults, so a receiver overrides only the one it takes part in.
//
// A receiver may be destroyed while registered: from then on replies for its window index are dropped.

#include "client/protocol/CommRecords.h"

#include <QtGlobal>

#include <memory>

class ParseRecv; // one decoded trade reply

class AsyncReceiver {
public:
    virtual ~AsyncReceiver();

    // Quote form: the reply (or failure) for a request. Does nothing by default.
    virtual void OnReceiveData(qint32 funcId, qint32 reqIndex, const HqResultData& result);

    // Trade form: one decoded trade reply. Answers true by default.
    virtual bool OnReceiveData(qint32 reqIndex, ParseRecv* parser);

protected:
    AsyncReceiver();
    // A copy is a different receiver: it is not registered anywhere.
    AsyncReceiver(const AsyncReceiver&);
    AsyncReceiver& operator=(const AsyncReceiver&) { return *this; }

private:
    friend class AsyncRecver;
    // Registries hold this weakly; it dies with the receiver.
    std::shared_ptr<AsyncReceiver*> m_alive;
};
