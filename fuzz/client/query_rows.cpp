// Query answers to grid rows: the first byte chooses the query kind and the fund-flow currency, the rest is the
// reply's payload (plain GB 18030). The rows never outnumber the answer's rows, and every cell operation stays
// within the answer whatever its columns and rows hold.

#include "client/protocol/EGetData.h"
#include "fuzz/client/QtFuzzSupport.h"

QH_FUZZ_STARTS_QT()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static constexpr qint32 kinds[] = {2,  6,  7,  10, 12,  18,  19,  27,  28,  36,  57,
                                       58, 60, 69, 81, 100, 131, 142, 143, 211, 999, 87};
    static EGetData* hub = [] {
        auto* made = new EGetData(nullptr, nullptr);
        made->clientinfos = std::make_shared<ClientInfo>();
        return made;
    }();
    fuzz::Input input(data, size);
    const std::uint8_t choice = input.byte();
    const qint32 kind = kinds[choice % std::size(kinds)];
    hub->saveDate.nzjlsBZ = choice >> 6;
    hub->clientinfos->m_bxyjyflag = (choice & 0x20) != 0;
    hub->clientinfos->m_nQsbs = (choice & 0x10) != 0 ? 53 : 7;

    ParseRecv reply;
    reply.parseit(QByteArray(20, '\0') + fuzz::bytes(input));
    reply.btipflag = false; // no alert to show here
    QList<QueryRow> rows;
    qint32 count = 0;
    bool success = false;
    hub->getCXInfo(&reply, rows, kind, count, success);
    FUZZ_CHECK(rows.size() <= reply.nrownum && count == rows.size());
    ParseRecv columns = reply;
    QList<QueryRow> summary;
    hub->getCXInfo(&reply, &columns, summary, kind, count, success);
    FUZZ_CHECK(summary.size() <= reply.nrownum);

    ZjgfInfoClass zjgf;
    for (qint32 row = -1; row <= reply.nrownum; ++row) {
        QueryRow a, b, c;
        bool shown = false;
        reply.getItemData(a, row, kind);
        reply.getItemData1(b, row, kind, shown);
        reply.getItemData2(c, row, kind, hub->clientinfos.get(), &zjgf);
    }
    return 0;
}
