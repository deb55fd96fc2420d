#pragma once
// A synchronous HTTP GET for the data hub's information pages and the public-address look-up: the calling thread
// waits (running a local event loop) until the whole body has arrived, the request failed, or the time-out passed.
// Nothing is taken from or written to a cache. For the main thread (NetworkModule::httpGet).

#include <QByteArray>
#include <QUrl>

#include <chrono>
#include <optional>

// The body of a successful answer; nothing on a failed request, an HTTP error status, a body past a few megabytes
// or the time-out.
std::optional<QByteArray> syncHttpGet(const QUrl& url, std::chrono::milliseconds timeout = std::chrono::seconds(8));
