// The series primitives on short series whose results are worked out by hand: one table per primitive.

#include "ui/charts/indicators/CalcZb.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The text that marks a missing entry in a series. The first test pins zbText(kZbMissing) to
// exactly this text and reads it back to kZbMissing, so the inputs built from it carry the same
// mark that the primitives look for.
const QString M = QStringLiteral("7654321.000000");
// Fills an output series before a call. It is not a number, so an entry that still holds it
// afterwards was not written.
const QString KEEP = QStringLiteral("keep");

// Takes the texts as they are, without formatting them. The tables depend on that: "2" in a result
// is an input text left alone or copied, "2.000000" is one that was calculated and written.
ZbSeries S(std::initializer_list<const char*> texts)
{
    ZbSeries s;
    for (const char* t : texts)
        s.append(QString::fromLatin1(t));
    return s;
}

// The series with every "M" replaced by the missing value's text.
ZbSeries withMissing(ZbSeries s)
{
    // The parameter is a copy, so the replacement leaves the caller's series alone. Only an entry
    // that is exactly "M" is replaced.
    for (QString& t : s)
        if (t == QLatin1String("M"))
            t = M;
    return s;
}

// The two-series primitives get the series length D from the object and not from an argument, so
// it has to be set before the call.
CalcZb calcOver(qint16 D)
{
    CalcZb calc;
    calc.setM_nDataNum(D);
    return calc;
}

TEST(ZbSeriesTexts, WrittenWithSixDecimalsAndReadAsFloats)
{
    EXPECT_EQ(zbText(2.5f), QStringLiteral("2.500000"));
    EXPECT_EQ(zbText(kZbMissing), M);
    EXPECT_EQ(zbIntText(-3), QStringLiteral("-3"));
    // Reading stops at the first character that cannot belong to the number, and a text without a
    // leading number gives 0 instead of an error.
    EXPECT_FLOAT_EQ(zbValue(QStringLiteral("1.25abc")), 1.25f);
    EXPECT_EQ(zbValue(QStringLiteral("abc")), 0.0f);
    EXPECT_EQ(zbValue(M), kZbMissing);
    // The fraction is cut off and not rounded: -12345.6 gives -12345, where rounding would give
    // -12346.
    EXPECT_EQ(zbIntValue(QStringLiteral("-12345.600000")), -12345);
    // A number too large for 64 bits is held at the largest qint64 and does not wrap round.
    EXPECT_EQ(zbIntValue(QStringLiteral("99999999999999999999999")), std::numeric_limits<qint64>::max());
}

// One row for a primitive that overwrites its own input: n is the number of entries to work on, N
// the period. The pointer to a member function lets one loop run all the rows.
struct InPlaceCase {
    const char* name;
    void (CalcZb::*op)(ZbSeries&, qint16, qint16) const;
    ZbSeries x;
    qint16 n;
    qint16 N;
    ZbSeries expected;
};

TEST(ZbInPlaceAverages, Table)
{
    // SMA with N = 2 over 2, M, 4, 6: 2 alone, (2 + 0) / 2 = 1, (0 + 4) / 2 = 2, (4 + 6) / 2 = 5.
    // EMA with N = 3 over 3, 6, 9: 6/3 + 3 x 2/3 = 4, then 9/3 + 4 x 2/3 = 5.666667. EXPMEMA with
    // N = 3 has the weight 2/4: the mean of 2, 4, 6 is 4, then (8 + 4) / 2 = 6 and (10 + 6) / 2 =
    // 8.
    const std::vector<InPlaceCase> cases = {
        // SMA: the last entry is the mean of all with N = n, earlier ones expanding means.
        {"SMA N=n", &CalcZb::SMA, S({"1", "2", "3", "4"}), 4, 4, S({"1.000000", "1.500000", "2.000000", "2.500000"})},
        {"SMA N=2", &CalcZb::SMA, S({"1", "2", "3", "4", "5"}), 5, 2,
         S({"1.000000", "1.500000", "2.500000", "3.500000", "4.500000"})},
        // A missing entry adds nothing but still counts in the divisor.
        {"SMA missing in window", &CalcZb::SMA, withMissing(S({"2", "M", "4", "6"})), 4, 2,
         S({"2.000000", "1.000000", "2.000000", "5.000000"})},
        {"SMA N=1 missing becomes 0", &CalcZb::SMA, withMissing(S({"3", "M"})), 2, 1, S({"3.000000", "0.000000"})},
        {"SMA N>n", &CalcZb::SMA, S({"1", "2"}), 2, 3, S({"1", "2"})},
        {"SMA N=0", &CalcZb::SMA, S({"1", "2"}), 2, 0, S({"1", "2"})},
        {"SMA n past the series", &CalcZb::SMA, S({"2", "4"}), 9, 2, S({"2.000000", "3.000000"})},
        // EMA: weight 1/N, x[0] untouched.
        {"EMA N=1", &CalcZb::EMA, S({"1.5", "2.25"}), 2, 1, S({"1.5", "2.250000"})},
        {"EMA N=3", &CalcZb::EMA, S({"3", "6", "9"}), 3, 3, S({"3", "4.000000", "5.666667"})},
        {"EMA n=1", &CalcZb::EMA, S({"3", "6"}), 1, 3, S({"3", "6"})},
        // EXPMEMA: seeded with the mean of the first N, then weight 2/(N+1).
        {"EXPMEMA", &CalcZb::EXPMEMA, S({"2", "4", "6", "8", "10"}), 5, 3,
         S({"2.000000", "3.000000", "4.000000", "6.000000", "8.000000"})},
        {"EXPMEMA n<N", &CalcZb::EXPMEMA, S({"2", "4"}), 2, 3, S({"2", "4"})},
        {"EXPMEMA n=N", &CalcZb::EXPMEMA, S({"2", "4", "9"}), 3, 3, S({"2.000000", "3.000000", "5.000000"})},
        {"QLMEMA", &CalcZb::QLMEMA, S({"2", "4"}), 2, 1, S({"2", "4"})},
    };
    // No D is set here, because each row passes its length as n.
    const CalcZb calc;
    for (const InPlaceCase& c : cases) {
        // The primitive writes into its argument and the rows are const, so it works on a copy.
        ZbSeries x = c.x;
        (calc.*c.op)(x, c.n, c.N);
        EXPECT_EQ(x, c.expected) << c.name;
    }
}

// One row for a primitive that reads one series and writes another. The length is not part of the
// row: the loop takes it from the input's size.
struct TwoSeriesCase {
    const char* name;
    void (CalcZb::*op)(ZbSeries&, const ZbSeries&, qint16) const;
    ZbSeries in;
    qint16 N;
    ZbSeries expected; // "keep" where the output is not written
};

TEST(ZbTwoSeriesPrimitives, Table)
{
    // REF gives out[i] = in[i - N]. AVEDEV over 1 to 4: mean 2.5, distances 1.5 + 0.5 + 0.5 + 1.5
    // = 4, divided by 4 is 1. STD over the eight values: mean 5, squares add up to 32, 32 / 8 = 4,
    // root 2; dividing by 7 would not give 2. In the tiny-flag row of COUNT, 0.00005 is above
    // 0.000001 and is counted in, but it is not above 0.0001 when it leaves the window, so the
    // count stays 1.
    const std::vector<TwoSeriesCase> cases = {
        {"REF 1", &CalcZb::REF, S({"1", "2", "3", "4"}), 1, S({"keep", "1", "2", "3"})},
        {"REF D-1", &CalcZb::REF, S({"1", "2", "3", "4"}), 3, S({"keep", "keep", "keep", "1"})},
        {"REF D", &CalcZb::REF, S({"1", "2", "3", "4"}), 4, S({"keep", "keep", "keep", "keep"})},
        {"REF 0 copies", &CalcZb::REF, S({"1", "2", "3", "4"}), 0, S({"1", "2", "3", "4"})},
        {"REF negative", &CalcZb::REF, S({"1", "2", "3", "4"}), -1, S({"keep", "keep", "keep", "keep"})},
        // SUM starts after the leading missing run; N = 0 and N >= D are cumulative.
        {"SUM 0", &CalcZb::SUM, withMissing(S({"M", "1", "2", "3"})), 0,
         S({"keep", "1.000000", "3.000000", "6.000000"})},
        {"SUM 2", &CalcZb::SUM, withMissing(S({"M", "1", "2", "3"})), 2,
         S({"keep", "1.000000", "3.000000", "5.000000"})},
        {"SUM D", &CalcZb::SUM, S({"1", "2", "3", "4"}), 4, S({"1.000000", "3.000000", "6.000000", "10.000000"})},
        {"SUM all missing", &CalcZb::SUM, withMissing(S({"M", "M", "M", "M"})), 2, S({"keep", "keep", "keep", "keep"})},
        // HHV and LLV keep the chosen entry's own text; ties take the later entry.
        {"HHV 2", &CalcZb::HHV, S({"1", "3.5", "2", "5"}), 2, S({"keep", "3.5", "3.5", "5"})},
        {"HHV 3", &CalcZb::HHV, S({"1", "3.5", "2", "1"}), 3, S({"keep", "keep", "3.5", "3.5"})},
        {"HHV 1", &CalcZb::HHV, S({"1", "3.5", "2", "1"}), 1, S({"keep", "3.5", "2", "1"})},
        {"HHV D running", &CalcZb::HHV, S({"1", "3.5", "2", "5"}), 4, S({"keep", "3.5", "3.5", "5"})},
        {"HHV 0 running", &CalcZb::HHV, S({"4", "3.5", "2", "5"}), 0, S({"keep", "4", "4", "5"})},
        {"HHV past D", &CalcZb::HHV, S({"1", "3.5", "2", "5"}), 5, S({"keep", "keep", "keep", "keep"})},
        {"HHV tie takes the later", &CalcZb::HHV, S({"2.0", "2.00", "1", "1"}), 3, S({"keep", "keep", "2.00", "2.00"})},
        {"HHV window leaves the highest", &CalcZb::HHV, S({"9", "1", "2", "1.5"}), 2, S({"keep", "9", "2", "2"})},
        {"HHV after missing", &CalcZb::HHV, withMissing(S({"M", "1", "3", "2"})), 2, S({"keep", "keep", "3", "3"})},
        {"LLV 2", &CalcZb::LLV, S({"4", "2", "3", "1"}), 2, S({"keep", "2", "2", "1"})},
        {"LLV tie takes the later", &CalcZb::LLV, S({"1.0", "5", "1.00", "7"}), 3, S({"keep", "keep", "1.00", "1.00"})},
        {"LLV all missing", &CalcZb::LLV, withMissing(S({"M", "M", "M", "M"})), 2, S({"keep", "keep", "keep", "keep"})},
        // AVEDEV and STD write from s+N-1; with fewer entries nothing.
        {"AVEDEV 4", &CalcZb::AVEDEV, S({"1", "2", "3", "4"}), 4, S({"keep", "keep", "keep", "1.000000"})},
        {"AVEDEV 3", &CalcZb::AVEDEV, S({"1", "2", "3", "4"}), 3, S({"keep", "keep", "0.666667", "0.666667"})},
        {"AVEDEV one short", &CalcZb::AVEDEV, withMissing(S({"M", "2", "3", "4"})), 4,
         S({"keep", "keep", "keep", "keep"})},
        {"AVEDEV at s+N", &CalcZb::AVEDEV, withMissing(S({"M", "2", "3", "4"})), 3,
         S({"keep", "keep", "keep", "0.666667"})},
        {"STD population", &CalcZb::STD, S({"2", "4", "4", "4", "5", "5", "7", "9"}), 8,
         S({"keep", "keep", "keep", "keep", "keep", "keep", "keep", "2.000000"})},
        {"STD equal values", &CalcZb::STD, S({"3", "3", "3", "3"}), 3, S({"keep", "keep", "0.000000", "0.000000"})},
        {"STD all missing", &CalcZb::STD, withMissing(S({"M", "M", "M", "M"})), 1, S({"keep", "keep", "keep", "keep"})},
        // COUNT writes whole numbers; an entry counts in above 0.000001 and out only above 0.0001.
        {"COUNT 3", &CalcZb::COUNT, S({"1", "1", "1", "0", "1", "0"}), 3, S({"1", "2", "3", "2", "2", "1"})},
        {"COUNT tiny flag stays", &CalcZb::COUNT, S({"0.00005", "0", "0", "0"}), 2, S({"1", "1", "1", "1"})},
        {"COUNT all missing", &CalcZb::COUNT, withMissing(S({"M", "M", "M", "M"})), 2, S({"keep", "keep", "keep", "keep"})},
        // EXPMA: seeded with in[s], weight 2/(N+1).
        {"EXPMA", &CalcZb::EXPMA, withMissing(S({"M", "2", "4", "6"})), 3, S({"keep", "2", "3.000000", "4.500000"})},
        {"EXPMA all missing", &CalcZb::EXPMA, withMissing(S({"M", "M", "M", "M"})), 0, S({"keep", "keep", "keep", "keep"})},
    };
    for (const TwoSeriesCase& c : cases) {
        const CalcZb calc = calcOver(qint16(c.in.size()));
        // A fresh output for each row, so that an entry written by one case cannot pass for a
        // result of the next.
        ZbSeries out = zbFilled(c.in.size(), KEEP);
        (calc.*c.op)(out, c.in, c.N);
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(ZbTwoSeriesPrimitives, StopAtTheShorterSeriesAndAtD)
{
    // D larger than the series: the primitives stop at the series' end.
    ZbSeries out = zbFilled(2, KEEP);
    // The output has two entries, the input three and D is 10. The smallest of them sets the end,
    // so the sums are 1 and 1 + 2 = 3 and nothing is written past the output.
    calcOver(10).SUM(out, S({"1", "2", "3"}), 0);
    EXPECT_EQ(out, S({"1.000000", "3.000000"}));
    // D smaller than the series: entries past D are not touched.
    out = zbFilled(4, KEEP);
    // Entry 0 has no entry one step back, entry 1 takes in[0], and entries 2 and 3 lie beyond D =
    // 2.
    calcOver(2).REF(out, S({"1", "2", "3", "4"}), 1);
    EXPECT_EQ(out, S({"keep", "1", "keep", "keep"}));
}

TEST(ZbDynamicAverage, StartsAtTheFirstValueAndFollowsTheWeights)
{
    ZbSeries out = zbFilled(4, KEEP);
    // The values come before the weights. The first value present is copied as it stands, "10",
    // although its weight is 0.5; the last one is copied too, which is why it reads "30" and not
    // "30.000000".
    calcOver(4).Dma(out, withMissing(S({"M", "10", "20", "30"})), withMissing(S({"M", "0.5", "0.5", "2"})));
    // 0.5 x 20 + 0.5 x 10; a weight of 1.00001 or more takes the value itself.
    EXPECT_EQ(out, S({"keep", "10", "15.000000", "30"}));
}

TEST(ZbBuffers, LeadingMissingCountNullAndDifference)
{
    // Only the run of missing entries at the front counts. The last entry is missing as well, yet
    // the result is 2, because counting ends at the "1".
    const ZbSeries series = withMissing(S({"M", "M", "1", "M"}));
    EXPECT_EQ(CalcZb::GetMeanlessNum1(series, 4), 2);
    EXPECT_EQ(CalcZb::GetMeanlessNum1(series, 1), 1);
    EXPECT_EQ(CalcZb::GetMeanlessNum1(series, 0), 0);
    // The limit of 30 exceeds the series, so the count has to end with the last entry and not read
    // beyond it.
    EXPECT_EQ(CalcZb::GetMeanlessNum1(withMissing(S({"M", "M"})), 30), 2);
    std::vector<float> floats = {kZbMissing, 3, kZbMissing};
    EXPECT_EQ(CalcZb::GetMeanlessNum(floats, 3), 1);
    EXPECT_EQ(CalcZb::GetMeanlessNum(std::vector<float>{kZbMissing}, 9), 1);

    std::vector<float> buffer(5, 0.0f);
    // The arguments are the first index and the number of entries. Starting at 1, three entries
    // reach index 3, so entries 0 and 4 keep their 0.
    calcOver(3).SET_NULL(buffer, 1, 10); // min(num, D) = 3 entries
    EXPECT_EQ(buffer, (std::vector<float>{0, kZbMissing, kZbMissing, kZbMissing, 0}));
    buffer.assign(5, 0.0f);
    // Three entries from index 4 would reach index 6, past the end of the five-entry buffer; only
    // entry 4 is written.
    calcOver(3).SET_NULL(buffer, 4, 3); // held inside the buffer
    EXPECT_EQ(buffer, (std::vector<float>{0, 0, 0, 0, kZbMissing}));

    std::vector<float> r(3, -1.0f);
    // Three entries are asked for but the second operand has two, so r[2] keeps its -1. The others
    // are 5 - 1 = 4 and 6 - 2 = 4.
    CalcZb::SUB(std::vector<float>{5, 6, 7}, std::vector<float>{1, 2}, 3, r);
    EXPECT_EQ(r, (std::vector<float>{4, 4, -1}));
    CalcZb::SUB(std::vector<float>{5}, std::vector<float>{1}, 0, r);
    EXPECT_EQ(r[0], 4);
}

TEST(ZbBuffers, LowestLowAndHighestHighOfAWindow)
{
    QList<Analyse_Unit> bars(6);
    const float highs[] = {5, 9, 6, 7, 20, 1};
    const float lows[] = {3, 4, 1, 2, 0.5f, 0.1f};
    for (int i = 0; i < 6; ++i) {
        bars[i].highp = highs[i];
        bars[i].lowp = lows[i];
    }
    // The window ends at bar current and reaches n bars back, current included.
    struct Case {
        qint16 current, n;
        float low, high;
    };
    // {3, 4} covers bars 0 to 3. {1, 4} would begin at bar -2 and is cut to bars 0 and 1: low 3,
    // high 9. {4, 1} is bar 4 alone. {6, 3} covers 4 to 6, but bar 6 does not exist, so bars 4 and
    // 5 decide: low 0.1, high 20.
    for (const Case& c : {Case{3, 4, 1, 9}, Case{1, 4, 3, 9}, Case{4, 1, 0.5f, 20}, Case{6, 3, 0.1f, 20}}) {
        // No bar has a price of -1, so an output that was not written would show.
        float low = -1, high = -1;
        CalcZb::LOW_HIGH(bars, c.current, c.n, &low, &high);
        EXPECT_EQ(low, c.low) << c.current << "/" << c.n;
        EXPECT_EQ(high, c.high) << c.current << "/" << c.n;
    }
    float low = -1, high = -1;
    // The window of bars 48 to 50 holds none of the six bars, and both outputs keep what the
    // caller put in.
    CalcZb::LOW_HIGH(bars, 50, 3, &low, &high); // the window starts past the bars
    EXPECT_EQ(low, -1);
    EXPECT_EQ(high, -1);
}

} // namespace
