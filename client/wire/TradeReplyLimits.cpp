/*
 * Builds the limits by passing each struct default as its own fallback; the header limit has no
 * setting.
 */
#include "client/wire/TradeReplyLimits.h"

#include <QSettings>

namespace {

qint64 positiveSetting(const QSettings& settings, const char* key, qint64 fallback)
{
    bool ok = false;
    // A missing key gives an invalid QVariant, which leaves ok false.
    const qint64 value = settings.value(QLatin1String(key)).toLongLong(&ok);
    return ok && value > 0 ? value : fallback;
}

} // namespace

TradeReplyLimits tradeReplyLimits(const QSettings& settings)
{
    TradeReplyLimits limits;
    limits.body = positiveSetting(settings, "Trade/ReplyBodyLimit", limits.body);
    limits.text = positiveSetting(settings, "Trade/ReplyTextLimit", limits.text);
    return limits;
}

const TradeReplyLimits& tradeReplyLimits()
{
    static const TradeReplyLimits limits = [] {
        // Found through QCoreApplication's organization and application names, so these must be
        // set before the first call.
        const QSettings settings;
        return tradeReplyLimits(settings);
    }();
    return limits;
}
