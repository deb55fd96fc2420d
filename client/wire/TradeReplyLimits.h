#pragma once
// How large a trade reply may be. The largest real answers (long query lists) are well under a few MiB; a server
// that announces or sends more is not answering a request, and reading it would freeze or exhaust the client.

#include <QtGlobal>

class QSettings;

struct TradeReplyLimits {
    qint64 header = 16 * 1024;      // the HTTP header, from its status line to the blank line
    qint64 body = 4 * 1024 * 1024;  // the body as it comes over the wire ("Trade/ReplyBodyLimit")
    qint64 text = 8 * 1024 * 1024;  // the body's text once inflated ("Trade/ReplyTextLimit")
};

// The limits of the settings, each falling back to its default when missing or not a positive number.
TradeReplyLimits tradeReplyLimits(const QSettings& settings);
// The application's settings, read once per process.
const TradeReplyLimits& tradeReplyLimits();
