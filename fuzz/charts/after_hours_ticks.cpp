// The after-hours tick reply: records are read only where their bytes are all there, and counting any ticks keeps
// every minute inside the counters and the last minute within 1 to 31.

#include "ui/charts/KivKcbPhZst.h"

#include "fuzz/FuzzInput.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray reply(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<TickInfo2> ticks = KivKcbPhZst::parseTicks(reply);
    const qsizetype room = size < 54 ? 0 : qsizetype((size - 54) / 18);
    FUZZ_CHECK(ticks.size() <= room);
    const KivKcbPhZst::TickCounts counts = KivKcbPhZst::countTicks(ticks);
    FUZZ_CHECK(counts.lastMinute >= 1 && counts.lastMinute <= 31);
    FUZZ_CHECK(counts.count <= ticks.size());
    qint64 total = 0;
    for (qint64 v : counts.perMinute)
        total += v;
    FUZZ_CHECK(total >= counts.maxVol);
    return 0;
}
