/*
 * Gives each receiver, copies included, its own liveness token holding its address, and supplies
 * the default deliveries.
 */
#include "client/protocol/AsyncReceiver.h"

AsyncReceiver::AsyncReceiver() : m_alive(std::make_shared<AsyncReceiver*>(this)) {}

AsyncReceiver::AsyncReceiver(const AsyncReceiver&) : m_alive(std::make_shared<AsyncReceiver*>(this)) {}

AsyncReceiver::~AsyncReceiver() = default;

void AsyncReceiver::OnReceiveData(qint32, qint32, const HqResultData&) {}

bool AsyncReceiver::OnReceiveData(qint32, ParseRecv*)
{
    return true;
}
