// The bridge's market-data replies against a plain reader copying the same records into structs (no bounds checks,
// no variants, no texts decoded):
// - DeepWarn1000/ours and DeepWarnShort1000/ours: 1,000 warning records with their names, in the full and the
//   short form, the caller copying every warning's numbers out of the list it is handed;
// - Bars10000/ours: 10,000 K-line bars, the caller copying every bar out of its list;
// - DeepWarnMaps1000/ours and BarsMaps10000/ours: the same with the caller asking for every record's dictionary (and the
//   warnings' texts), which the reply makes on demand.

#include "SessionManager/SessionMgrBridge/MarketLists.h"
#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"

#include <benchmark/benchmark.h>

#include <QStringList>

#include <cstring>
#include <vector>

namespace {

// The count goes into the reply as a 16-bit integer, so it has to stay at or below 32767; the same
// limit holds for kBars.
constexpr int kWarnings = 1000;
constexpr size_t kWarning = 32;
constexpr int kBars = 10000;
constexpr size_t kBar = 36;

// The caller names T to fix the field's width: Put<int16_t> writes two bytes whatever the
// argument's type. memcpy is used because many offsets, such as 2 + 9, are not aligned for T.
// Nothing checks nAt, so the array must already reach nAt + sizeof(T).
template <class T>
void Put(QByteArray& bytes, size_t nAt, T value)
{
    memcpy(bytes.data() + nAt, &value, sizeof value);
}

// Warnings of every type in turn, with their GB 18030 names after them.
const QByteArray& Warnings()
{
    // Built on the first call and shared afterwards. Both readers fetch it before their timing
    // loops, so the building is never measured.
    static const QByteArray answer = [] {
        QByteArray bytes(2 + kWarnings * kWarning, '\0');
        Put<int16_t>(bytes, 0, kWarnings);
        for (int i = 0; i < kWarnings; ++i) {
            // Records start behind the two-byte count: record 3 begins at 2 + 3 * 32 = 98. Bytes
            // that are not set below keep the zero fill, among them the two at 11 that the plain
            // reader copies into nID.
            const size_t nAt = 2 + i * kWarning;
            Put<int16_t>(bytes, nAt, int16_t(i % 3));
            // 600000 + i has six digits for the whole range, so the fixed length of 6 fits. The
            // seventh byte of the code field stays zero and ends the text.
            memcpy(bytes.data() + nAt + 2, QByteArray::number(600000 + i).constData(), 6);
            Put<int16_t>(bytes, nAt + 9, int16_t(1 + i % 22));
            Put<uint8_t>(bytes, nAt + 15, uint8_t(i % 2));
            Put<float>(bytes, nAt + 16, 1.5f + float(i % 7));
            Put<float>(bytes, nAt + 20, 1000.0f + float(i));
            Put<float>(bytes, nAt + 24, 2.25f);
            Put<int8_t>(bytes, nAt + 29, int8_t(9 + i % 6));
            Put<int16_t>(bytes, nAt + 30, int16_t(3000 + i % 59));
        }
        // The names follow the last fixed record as one comma-separated run, in record order and
        // with no comma at the end: 1,000 names of 8 bytes and 999 commas add 8,999 bytes.
        for (int i = 0; i < kWarnings; ++i)
            bytes += (i ? QByteArray(",") : QByteArray()) + QByteArray("\xC6\xD6\xB7\xA2\xD2\xF8\xD0\xD0", 8);
        return bytes;
    }();
    return answer;
}

const QByteArray& Bars()
{
    static const QByteArray answer = [] {
        // A 33-byte header and then the bars, 360,033 bytes in all. The count is at 27, an odd
        // offset, which Put's memcpy allows.
        QByteArray bytes(33 + kBars * kBar, '\0');
        memcpy(bytes.data() + 2, "600000", 6);
        Put<int16_t>(bytes, 24, 4);
        Put<int16_t>(bytes, 27, int16_t(kBars));
        for (int i = 0; i < kBars; ++i) {
            const size_t nAt = 33 + i * kBar;
            // A running number, not a calendar: the 32nd bar holds 20000132. It only has to tell
            // the bars apart.
            Put<int32_t>(bytes, nAt, 20000101 + i);
            for (int f = 0; f < 5; ++f)
                Put<float>(bytes, nAt + 8 + 4 * f, 10.0f + float(f));
            Put<int32_t>(bytes, nAt + 28, 4000 + i);
            Put<float>(bytes, nAt + 32, 10.25f);
        }
        return bytes;
    }();
    return answer;
}

// The caller: copies every record out of the typed list it is handed, or asks for the dictionaries.
struct Run {
    // The callback captures this, so a Run must stay where it was built; both benchmarks keep it
    // as a local for the whole loop. The members below are initialised before this body runs, so
    // caller already points to an object.
    explicit Run(bool bMaps = false)
    {
        caller->Sel = [this, bMaps](const QVariantMap& event, const QVariant&) {
            QVariant data = event.value(QStringLiteral("KEY_DATA"));
            // The list comes either directly under KEY_DATA or inside a map under "list";
            // unwrapping it here lets the branches below treat both forms alike.
            if (data.typeId() == QMetaType::QVariantMap)
                data = data.toMap().value(QStringLiteral("list"));
            if (bMaps) {
                nDecoded = data.toList().size();
            } else if (data.metaType() == QMetaType::fromType<quoteroad::DeepWarnList>()) {
                const auto list = data.value<quoteroad::DeepWarnList>();
                // The vector lives in Run, so after the first reply resize finds the capacity it
                // needs and later iterations time the copying without an allocation.
                warnings.resize(size_t(list.size()));
                for (qsizetype i = 0; i < list.size(); ++i)
                    warnings[size_t(i)] = list.at(i);
                nDecoded = list.size();
            } else {
                const auto list = data.value<quoteroad::BarList>();
                bars.resize(size_t(list.size()));
                for (qsizetype i = 0; i < list.size(); ++i)
                    bars[size_t(i)] = list.at(i);
                nDecoded = list.size();
            }
        };
    }
    // The replies are handed straight to the bridge, so the manager gets a null core. The cast
    // gives the null a type and so selects the constructor taking an IAppCore pointer. mgr stands
    // before bridge because bridge is built with its address and must be destroyed first.
    SessionMgr mgr{static_cast<kiv::mobile::IAppCore*>(nullptr)};
    SessionMgrBridge bridge{&mgr};
    SessionCallParamPtr caller = std::make_shared<SessionCallParam>();
    qsizetype nDecoded = 0;
    std::vector<quoteroad::DeepWarning> warnings;
    std::vector<quoteroad::Bar> bars;
};

void Warnings_ours(benchmark::State& state, bool bShort, bool bMaps)
{
    Run run(bMaps);
    const QVariantMap event{{QStringLiteral("ERR_TYPE"), 0}, {QStringLiteral("KEY_DATA"), Warnings()}};
    const QVariantList option{QVariant::fromValue(run.caller), 30, 2};
    for (auto _ : state) {
        if (bShort)
            run.bridge.OnGetDeepWarnZSRecive(event, option);
        else
            run.bridge.OnGetDeepWarnRecive(event, option);
        benchmark::DoNotOptimize(run.nDecoded);
    }
    // A reply that was dropped or cut short would look fast, so the count left by the last
    // iteration is checked and a wrong one marks the run as failed.
    if (run.nDecoded != kWarnings)
        state.SkipWithError("not every warning decoded");
}

// Alignment gives this struct another layout than the 32-byte record, so Warnings_plain has to
// copy field by field. szCode has one byte more than the field's seven, for the terminator.
struct PlainWarning {
    int16_t nMarket;
    char szCode[8];
    int16_t nType, nID;
    uint8_t nVariant;
    float values[3];
    int8_t nHour;
    int16_t nMinSec;
};

void Warnings_plain(benchmark::State& state)
{
    const QByteArray& answer = Warnings();
    for (auto _ : state) {
        std::vector<PlainWarning> warnings(kWarnings);
        const char* lpRecord = answer.constData() + 2;
        for (PlainWarning& w : warnings) {
            memcpy(&w.nMarket, lpRecord, 2);
            memcpy(w.szCode, lpRecord + 2, 7);
            w.szCode[7] = '\0';
            memcpy(&w.nType, lpRecord + 9, 2);
            memcpy(&w.nID, lpRecord + 11, 2);
            w.nVariant = uint8_t(lpRecord[15]);
            memcpy(w.values, lpRecord + 16, 12);
            w.nHour = int8_t(lpRecord[29]);
            memcpy(&w.nMinSec, lpRecord + 30, 2);
            lpRecord += kWarning;
        }
        benchmark::DoNotOptimize(warnings.data());
    }
}

void Bars_ours(benchmark::State& state, bool bMaps)
{
    Run run(bMaps);
    const QVariantMap event{{QStringLiteral("ERR_TYPE"), 0}, {QStringLiteral("KEY_DATA"), Bars()}};
    for (auto _ : state) {
        run.bridge.OnGetFXTInfoRecive(event, run.caller);
        benchmark::DoNotOptimize(run.nDecoded);
    }
    if (run.nDecoded != kBars)
        state.SkipWithError("not every bar decoded");
}

struct PlainBar {
    int32_t ymd, second;
    float open, high, low, close, amount;
    int32_t volume;
    float settle;
};
// Bars_plain copies each record with a single memcpy, which is right only while the struct has no
// padding and its members keep the record's order. Nine 4-byte members give the 36 bytes; the
// assertion catches a change of size, not a swap of members.
static_assert(sizeof(PlainBar) == kBar);

void Bars_plain(benchmark::State& state)
{
    const QByteArray& answer = Bars();
    for (auto _ : state) {
        std::vector<PlainBar> bars(kBars);
        const char* lpBar = answer.constData() + 33;
        for (PlainBar& bar : bars) {
            memcpy(&bar, lpBar, kBar);
            lpBar += kBar;
        }
        benchmark::DoNotOptimize(bars.data());
    }
}

} // namespace

// The two flags are bShort and bMaps. Name replaces the name built from the function, so each pair
// shares a prefix; Warnings_plain is registered three times to give every variant a reference
// beside it.
BENCHMARK_CAPTURE(Warnings_ours, full, false, false)->Name("DeepWarn1000/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(Warnings_plain)->Name("DeepWarn1000/plain")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Warnings_ours, short, true, false)->Name("DeepWarnShort1000/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(Warnings_plain)->Name("DeepWarnShort1000/plain")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Bars_ours, typed, false)->Name("Bars10000/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(Bars_plain)->Name("Bars10000/plain")->Unit(benchmark::kMicrosecond);
// Every dictionary made, as a caller that needs the maps has them.
BENCHMARK_CAPTURE(Warnings_ours, maps, false, true)->Name("DeepWarnMaps1000/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(Warnings_plain)->Name("DeepWarnMaps1000/plain")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Bars_ours, maps, true)->Name("BarsMaps10000/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(Bars_plain)->Name("BarsMaps10000/plain")->Unit(benchmark::kMicrosecond);
