// Defaults and copy operations of the client's value records.

#include "client/records/ChartRecords.h"
#include "client/records/FinanceRecords.h"
#include "client/records/QuoteScreenRecords.h"
#include "client/records/SinHqInfo.h"
#include "client/records/StockRecords.h"

#include <gtest/gtest.h>

namespace {

// Gives the fields it sets nonzero numbers and non-empty texts, so one that a copy drops shows up
// as a zero or an empty value. A field added to the record should be set here too, or the copy
// tests cannot notice its loss.
SinHqInfo filledQuote()
{
    SinHqInfo q;
    q.setcode = 1;
    q.gpcode = QStringLiteral("600000");
    q.gpname = QStringLiteral("浦发银行");
    q.closeP = 10.0f;
    q.nowP = 10.5f;
    q.volume = 12345;
    q.amount = 1.5e8f;
    // The buy side has two levels and the sell side one, so exchanged lists would differ in length
    // as well as content.
    q.buyP = {"10.49", "10.48"};
    q.buyV = {"100", "200"};
    q.sellP = {"10.50"};
    q.sellV = {"300"};
    q.zad = 0.5f;
    q.zaf = 5.0f;
    q.zef = 3.0f;
    q.zsflag = 1;
    q.dataPre = 2;
    q.exchange = 0.7f;
    q.J_zgb = 1e9f;
    q.ActiveCapital = 8e8f;
    q.J_jly = 1e7f;
    q.J_jzc = 2e8f;
    q.J_HalfYearFlag = 2;
    q.J_addr = 11;
    q.J_hy = 22;
    q.J_zsz = 3e10f;
    q.J_syl = 15.5f;
    q.liangbi = 1.2f;
    q.hqdate = 20261212;
    q.hqtime = 93005;
    q.topP = 11.0f;
    q.lowP = 9.0f;
    q.ksszt = 3;
    // Only the top bit is set, a value that needs an unsigned 32-bit field.
    q.dspecstatus = 0x80000000u;
    q.dspectype = 4;
    return q;
}

} // namespace

TEST(StockRecords, DefaultsAreEmpty)
{
    const StockInfo stock;
    EXPECT_EQ(stock.setcode, 0);
    // Null is stricter than empty: a text that had been assigned "" would fail here.
    EXPECT_TRUE(stock.gpcode.isNull() && stock.gpname.isNull() && stock.gpspell.isNull());
    const ProcessInfo process;
    EXPECT_EQ(process.typeID, 0);
    EXPECT_EQ(process.paraOne, 0);
    EXPECT_TRUE(process.showcode.isNull());
}

TEST(QuoteScreenRecords, CopiesAreIndependentOfTheirSource)
{
    GridCellInfo cell;
    cell.cellName = QStringLiteral("名称");
    cell.cellSortID = -1;
    // From here on the copy is changed and the source read again, which would reveal storage
    // shared between them.
    GridCellInfo cellCopy = cell.deepcopy();
    cellCopy.cellName.append(QStringLiteral("X"));
    cellCopy.cellSortID = 5;
    EXPECT_EQ(cell.cellName, "名称");
    EXPECT_EQ(cell.cellSortID, -1);

    // The values are matched to fields by position, so inserting or moving a field changes what
    // they mean. The 10 belongs to startxh and the final 2 to extype.
    GridInfo grid{10, 50, 6, 14, 1, 2};
    GridInfo gridCopy = grid.deepcopy();
    EXPECT_EQ(gridCopy.extype, 2);
    gridCopy.startxh = 60;
    EXPECT_EQ(grid.startxh, 10);
}

TEST(FinanceRecords, FreshRecordsAreZero)
{
    // A local has no zeroed storage of its own, so the zeros must come from the record's
    // initialisers.
    const FinanceData finance;
    EXPECT_EQ(finance.J_gxrq, 0);
    EXPECT_EQ(finance.J_start, 0);
    EXPECT_EQ(finance.ActiveCapital, 0);
    EXPECT_EQ(finance.dkflag, 0);
    EXPECT_EQ(finance.J_wfply, 0);
    EXPECT_EQ(finance.J_HalfYearFlag, 0);
    const F10Title_Unit f10;
    EXPECT_EQ(f10.nOffset, 0);
    EXPECT_TRUE(f10.sTitle.isNull() && f10.sFilePath.isNull());
}

TEST(FinanceRecords, ImageRectAnswersItsRectangle)
{
    const ImageRect rect(QRectF(10, 20, 300, 40));
    EXPECT_EQ(rect.frame(), QRectF(10, 20, 300, 40));
    ImageRect other;
    EXPECT_EQ(other.frame(), QRectF(0, 0, 0, 0));
    // Setting the size alone leaves the origin at 0,0.
    other.setSize(QSizeF(5, 6));
    EXPECT_EQ(other.frame(), QRectF(0, 0, 5, 6));
}

TEST(SinHqInfo, InitGivesMarketMinusOneAndEmptyLists)
{
    const SinHqInfo q;
    // A fresh quote starts at -1, whereas a fresh StockInfo starts at 0 in its field of the same
    // name; the two defaults are not interchangeable.
    EXPECT_EQ(q.setcode, -1);
    EXPECT_TRUE(q.buyP.isEmpty() && q.buyV.isEmpty() && q.sellP.isEmpty() && q.sellV.isEmpty());
    EXPECT_TRUE(q.gpcode.isNull() && q.gpname.isNull());
    EXPECT_EQ(q.nowP, 0);
    EXPECT_EQ(q.dspectype, 0u);
}

TEST(SinHqInfo, InitWithInfoLeavesDerivedFiguresAndFundamentalsAtZero)
{
    const SinHqInfo src = filledQuote();
    // A selective copy, unlike deepCopy: the fields checked in the second half must stay at zero
    // even though the source has them filled.
    const SinHqInfo q = SinHqInfo::initWithInfo(src);
    // Carried over.
    EXPECT_EQ(q.setcode, 1);
    EXPECT_EQ(q.gpname, src.gpname);
    // Exact comparison of floats is right here, since the values are copied without arithmetic.
    EXPECT_EQ(q.nowP, src.nowP);
    EXPECT_EQ(q.buyP, src.buyP);
    EXPECT_EQ(q.sellV, src.sellV);
    // The zaf figure is carried over although zad and zef are not, so the three cannot be treated
    // as one group.
    EXPECT_EQ(q.zaf, src.zaf);
    EXPECT_EQ(q.zsflag, 1);
    EXPECT_EQ(q.hqtime, src.hqtime);
    EXPECT_EQ(q.dspecstatus, src.dspecstatus);
    EXPECT_EQ(q.liangbi, src.liangbi);
    // Not carried over.
    for (float v : {q.zad, q.zef, q.exchange, q.J_zgb, q.ActiveCapital, q.J_jly, q.J_jzc, q.J_zsz, q.J_syl})
        EXPECT_EQ(v, 0);
    EXPECT_EQ(q.J_HalfYearFlag, 0);
    EXPECT_EQ(q.J_addr, 0);
    EXPECT_EQ(q.J_hy, 0);
}

TEST(SinHqInfo, DeepCopyCarriesEverythingAndOwnsItsLists)
{
    const SinHqInfo src = filledQuote();
    SinHqInfo copy = src.deepCopy();
    // This field and the two after it are ones that initWithInfo leaves at zero, which is what
    // sets the two copies apart.
    EXPECT_EQ(copy.J_HalfYearFlag, 2);
    EXPECT_EQ(copy.J_syl, src.J_syl);
    EXPECT_EQ(copy.exchange, src.exchange);
    EXPECT_EQ(copy.buyV, src.buyV);

    // Three kinds of change follow: growing a list, shrinking one and overwriting a character in
    // place. Qt's containers share data until written to, so each write must detach the copy and
    // leave the source as it was.
    copy.buyP.append(QStringLiteral("10.47"));
    copy.sellP.removeFirst();
    copy.gpcode[0] = QLatin1Char('9');
    EXPECT_EQ(src.buyP.size(), 2);
    EXPECT_EQ(src.sellP.size(), 1);
    EXPECT_EQ(src.gpcode, "600000");
}

TEST(SinHqInfo, ReleaseAllStringEmptiesTheListsOnly)
{
    SinHqInfo q = filledQuote();
    q.releaseAllString();
    EXPECT_TRUE(q.buyP.isEmpty() && q.buyV.isEmpty() && q.sellP.isEmpty() && q.sellV.isEmpty());
    // The numbers outlive the release; only the four price and volume lists are given up.
    EXPECT_EQ(q.nowP, 10.5f);
    // A released record can still be copied, and the copy's lists are empty as well.
    const SinHqInfo copy = q.deepCopy();
    EXPECT_TRUE(copy.buyP.isEmpty() && copy.sellV.isEmpty());
}

TEST(ChartRecords, AnalyseDeepCopyCarriesAveragesAndChange)
{
    // Filled by position, with zaf before zad at the end. The three averages differ, 10.1, 10.2
    // and 10.3, so one copied into another's place would be caught.
    Analyse_Unit bar{20261211, 0, 10, 11, 9, 10.5f, 1e6f, 5000, 10.1f, 10.2f, 10.3f, 5.0f, 0.5f};
    Analyse_Unit copy = bar.analyseDeepCopy();
    EXPECT_EQ(copy.maFive, 10.1f);
    EXPECT_EQ(copy.maTwn, 10.3f);
    EXPECT_EQ(copy.zaf, 5.0f);
    EXPECT_EQ(copy.zad, 0.5f);
    // Writes to the copy last, to show that the original bar keeps its closing price.
    copy.closep = 1;
    EXPECT_EQ(bar.closep, 10.5f);
}
