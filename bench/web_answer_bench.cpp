// A trade answer of 1,000 rows x 20 columns turned into the pages' JSON answer text, against QJsonDocument
// writing the same arrays of texts (head, field names, column descriptions, rows) compactly.

#include "client/trade/ParseRecv.h"
#include "ui/shell/KivWebViewController.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <benchmark/benchmark.h>

namespace {

constexpr int kRows = 1000;
constexpr int kColumns = 20;

// Built once, on the first call, and shared by both benchmarks, which fetch it before their timed
// loops. The cost of making the 20,000 cell texts therefore stays out of the results, and both
// sides serialise the same data.
const ParseRecv& answer()
{
    static const ParseRecv reply = [] {
        ParseRecv r;
        r.bsucflag = true;
        r.psErrorNum = QStringLiteral("0");
        for (int c = 0; c < kColumns; ++c) {
            RecvField field;
            field.m_dwFieldId = 100 + c;
            field.m_sFieldName = QStringLiteral("字段%1").arg(c);
            // Columns 0, 3, 6 and so on up to 18 are marked not visible, so both values of the
            // flag occur in the column descriptions.
            field.m_bvisible = c % 3 != 0;
            r.sFieldColstr.append(field);
        }
        for (int row = 0; row < kRows; ++row) {
            QStringList cells;
            // Column 1 gets a non-ASCII text and the others a number with two decimals: row 2,
            // column 4 gives 2 * 31 + 4 * 7.25 = "91.00".
            for (int c = 0; c < kColumns; ++c)
                cells << (c == 1 ? QStringLiteral("证券名称%1").arg(row) : QString::number(row * 31 + c * 7.25, 'f', 2));
            r.sData.append(cells);
        }
        r.nrownum = kRows;
        return r;
    }();
    return reply;
}

void Answer_ours(benchmark::State& state)
{
    const ParseRecv& reply = answer();
    for (auto _ : state)
        benchmark::DoNotOptimize(KivWebViewController::GetWebAnsAsString(&reply, 1234));
}

void Answer_qjson(benchmark::State& state)
{
    const ParseRecv& reply = answer();
    for (auto _ : state) {
        // The tree is rebuilt in each iteration, so the result covers gathering the values as well
        // as writing the text.
        QJsonArray all;
        all.append(QJsonArray{"0", "", QString::number(reply.sData.size()), "", ""});
        QJsonArray names, columns;
        for (const RecvField& f : reply.sFieldColstr) {
            names.append(QStringLiteral("F%1").arg(f.m_dwFieldId));
            columns.append(QJsonArray{"1234", QStringLiteral("F%1").arg(f.m_dwFieldId), f.m_sFieldName,
                                      QString::number(f.m_cFieldType), "", "0", f.m_bvisible ? "1" : "0", ""});
        }
        all.append(names);
        all.append(columns);
        for (const QStringList& row : reply.sData)
            all.append(QJsonArray::fromStringList(row));
        benchmark::DoNotOptimize(QJsonDocument(all).toJson(QJsonDocument::Compact));
    }
}

} // namespace

BENCHMARK(Answer_ours)->Name("WebAnswer1000x20/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Answer_qjson)->Name("WebAnswer1000x20/QJsonDocument")->Unit(benchmark::kMillisecond);
