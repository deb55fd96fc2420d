// The bridge's reply of several stocks: an 80-stock answer with every column decoded by OnCombHQRecive into its
// table of rows, against a plain reader copying the same records into structs (no bounds checks, no variants).

#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstring>
#include <vector>

namespace {

constexpr int kStocks = 80;
constexpr int kColumns = 32 + 11; // every column of both masks
constexpr uint32_t kMask2 = 0x3F | (1u << 8) | (1u << 11) | (1u << 24) | (1u << 27) | (1u << 28);
constexpr size_t kRecord = 68 + 4 * kColumns;

const QByteArray& Answer()
{
    static const QByteArray answer = [] {
        QByteArray bytes(26 + kStocks * kRecord, '\0');
        const uint32_t nMask1 = 0xFFFFFFFFu;
        memcpy(bytes.data(), &nMask1, 4);
        memcpy(bytes.data() + 4, &kMask2, 4);
        const int16_t nCount = kStocks;
        memcpy(bytes.data() + 24, &nCount, 2);
        for (int i = 0; i < kStocks; ++i) {
            char* lpRecord = bytes.data() + 26 + i * kRecord;
            const int16_t nMarket = int16_t(i % 2);
            memcpy(lpRecord, &nMarket, 2);
            const QByteArray code = QByteArray::number(600000 + i);
            memcpy(lpRecord + 2, code.constData(), size_t(code.size()));
            memcpy(lpRecord + 24, "\xC6\xD6\xB7\xA2\xD2\xF8\xD0\xD0", 8);
            for (int c = 0; c < kColumns; ++c) {
                const float f = 10.0f + float(c) / 100.0f;
                memcpy(lpRecord + 68 + 4 * c, &f, 4);
            }
        }
        return bytes;
    }();
    return answer;
}

void Comb_ours(benchmark::State& state)
{
    SessionMgr mgr(static_cast<kiv::mobile::IAppCore*>(nullptr));
    SessionMgrBridge bridge(&mgr);
    auto caller = std::make_shared<SessionCallParam>();
    qsizetype nRows = 0;
    caller->Sel = [&](const QVariantMap& event, const QVariant&) {
        nRows = event.value(QStringLiteral("KEY_DATA")).toList().size();
    };
    const QVariantMap event{{QStringLiteral("ERR_TYPE"), 0}, {QStringLiteral("KEY_DATA"), Answer()}};
    for (auto _ : state) {
        bridge.OnCombHQRecive(event, caller);
        benchmark::DoNotOptimize(nRows);
    }
    if (nRows != kStocks + 1)
        state.SkipWithError("not every record decoded");
}

struct PlainRow {
    int16_t nMarket;
    char szCode[23];
    char szName[45];
    uint32_t values[kColumns];
};

void Comb_plain(benchmark::State& state)
{
    const QByteArray& answer = Answer();
    for (auto _ : state) {
        std::vector<PlainRow> rows(kStocks);
        const char* lpRecord = answer.constData() + 26;
        for (PlainRow& row : rows) {
            memcpy(&row.nMarket, lpRecord, 2);
            memcpy(row.szCode, lpRecord + 2, 22);
            row.szCode[22] = '\0';
            memcpy(row.szName, lpRecord + 24, 44);
            row.szName[44] = '\0';
            memcpy(row.values, lpRecord + 68, sizeof row.values);
            lpRecord += kRecord;
        }
        benchmark::DoNotOptimize(rows.data());
    }
}

} // namespace

BENCHMARK(Comb_ours)->Name("Comb80AllColumns/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(Comb_plain)->Name("Comb80AllColumns/plain")->Unit(benchmark::kMicrosecond);
