// Deep warnings: function 4663 over up to 80 stocks, and its answer decoded into the full or the short form of
// each warning, with a colour name, a description and a value text in the decimals the caller asked for.
#include "SessionManager/SessionMgrBridge/MarketLists.h"
#include "SessionManager/SessionMgrBridge/MarketReply.h"

#include "util/KivUtil.h"

#include <QPointer>
#include <QStringDecoder>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <mutex>

using namespace quoteroad;

namespace {

// Asks the server for warnings on a set of stocks and turns the binary answer into lists and maps.
// GetDeepWarn packs the request and fixes the short or full form in a call-back; when the answer
// arrives, DecodeWarnings wraps its bytes in a DeepWarnList. The list's constructor walks the
// 32-byte records once and keeps the numbers of the usable ones in a shared State, and at, map and
// name decode one record when asked. Describe does the choosing: the type and variant of a record
// select its text, colour, kind number and value format.
constexpr uint16_t kFuncDeepWarn = 4663;
// A request for more stocks than this returns 0 before a record is built.
constexpr int kMaxStocks = 80;
// The request is a 23-byte head followed by 24 bytes for each stock, so 80 stocks take 23 + 1920 =
// 1943 bytes.
constexpr qsizetype kHeadSize = 23;
constexpr qsizetype kStockSize = 24;
// The answer starts with a two-byte count, so record i begins at 2 + 32 * i; record 3, for
// instance, begins at 98.
constexpr qsizetype kRecordsAt = 2;
constexpr qsizetype kRecordSize = 32;
// The code fills bytes 2 to 8 of a record, which is why the type is read from the odd offset 9.
constexpr qsizetype kCodeWidth = 7;
// Type 11 counts a change within this distance of zero as flat, and type 20 leaves out the value
// text unless its first number exceeds it.
constexpr double kTiny = 1e-9;

// The warning kinds by number; type 20 takes its descriptions from rows 27 to 34.
constexpr const char* kKindNames[] = {
    "拖拉机买(L2)", "拖拉机卖(L2)", "挂大买量(L2)", "撤大买量(L2)", "挂大卖量(L2)", "撤大卖量(L2)", "主力买入",
    "主力卖出", "加速拉升", "加速下跌", "低位反弹", "高位回落", "撑杆跳高", "平台跳水",
    "单笔冲涨", "单笔冲跌", "区间放量(涨)", "区间放量(跌)", "区间放量(平)", "大单托盘", "大单压盘",
    "大单锁盘", "竞价试买", "竞价试卖", "竞价/尾盘对倒", "竞价/尾盘拉升", "竞价/尾盘打压", "接近涨停",
    "封涨停板", "封涨大减", "打开涨停", "接近跌停", "封跌停板", "封跌大减", "打开跌停",
    "盘中强势", "盘中弱势", "特大多开(期货)", "特大多平(期货)", "特大空开(期货)", "特大空平(期货)",
};
// Describe writes kind numbers that are row positions here (8 to 13 for types 4 to 9, 37 to 40 for
// types 12 to 15) and indexes rows 27 to 34 directly. The check catches a lost or added row but
// not two rows exchanged.
static_assert(std::size(kKindNames) == 41);

// What Describe finds out about one record. An unset kind and a kind of -1 differ: the first
// leaves WarnMoreType out of the full form, the second is delivered as -1.
struct Warning {
    QString description;
    // Stays in place for a type or variant that Describe has no side for.
    const char* color = "Level";
    std::optional<int> kind;
    QString value;
};

// The C library's formatting, so halves round as the server's own texts do (3.25 with one decimal is 3.2).
__attribute__((format(printf, 1, 2))) QString Printf(const char* lpszFormat, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, lpszFormat);
    // The returned length is that of the whole text, even when the buffer cut it, so it is limited
    // to 255 below; a 300-byte result is read as 255 bytes.
    const int nLength = std::vsnprintf(buffer, sizeof buffer, lpszFormat, args);
    va_end(args);
    return nLength < 0 ? QString() : QString::fromUtf8(buffer, std::min<int>(nLength, sizeof buffer - 1));
}

QString Format(const char* lpszFormat, double a, double b)
{
    // Both numbers travel as doubles, so a format passed here needs exactly two floating-point
    // conversions; an integer conversion would read the wrong argument.
    return Printf(lpszFormat, a, b);
}

// Form A: the first number in the asked decimals, the second whole; form B: both in the asked decimals.
const char* FormA(int64_t x)
{
    // Two decimals also serve every number not listed. With x = 3, the values 12.5 and 300 give
    // "12.500/300".
    switch (x) {
    case 0: return "%.0f/%.0f";
    case 1: return "%.1f/%.0f";
    case 3: return "%.3f/%.0f";
    case 4: return "%.4f/%.0f";
    default: return "%.2f/%.0f";
    }
}
const char* FormB(int64_t x)
{
    // With x = 1, the values 12.5 and 13 give "12.5/13.0", where FormA would give "12.5/13".
    switch (x) {
    case 0: return "%.0f/%.0f";
    case 1: return "%.1f/%.1f";
    case 3: return "%.3f/%.3f";
    case 4: return "%.4f/%.4f";
    default: return "%.2f/%.2f";
    }
}

QString Percent(float fValue)
{
    // The value is a fraction: 0.0523 becomes "5.23％", with the full-width percent sign.
    return Printf("%.2f％", double(fValue * 100));
}

// One side of a two-sided type: description (through `F:` when asked and traditional characters were on when the
// answer came), colour and kind.
void Side(Warning& w, bool bFT, const char* lpszText, bool bTraditional, const char* lpszColor,
          std::optional<int> kind)
{
    const QString text = QString::fromUtf8(lpszText);
    // What `F:` gives with traditional characters on.
    w.description = bTraditional && bFT ? KivUtil::JT2FT(text).value_or(text) : text;
    // The colour is kept as a bare pointer, so it has to be a string literal or something else
    // that outlives the Warning.
    w.color = lpszColor;
    w.kind = kind;
}

Warning Describe(const QuoteReader& rec, int nType, int nVariant, int64_t x, bool bFT)
{
    // The usual layout is three floats at 16, 20 and 24. Types 1 and 20 pack the same bytes
    // differently and read them again for themselves.
    const float X = rec.Read<float>(16).value_or(0);
    const float Y = rec.Read<float>(20).value_or(0);
    const float Z = rec.Read<float>(24).value_or(0);
    // Set codes 0 and 1 have their volumes divided by 100, the others by 1. The unsigned cast
    // keeps a negative code out of the first group: -1 becomes 65535.
    const double u = static_cast<uint16_t>(rec.Read<int16_t>(0).value_or(0)) < 2 ? 100.0 : 1.0;
    Warning w;
    switch (nType) {
    case 1: {
        // Type 1 keeps a one-byte count at 20 and two unaligned integers at 21 and 25, over the
        // bytes that Y and Z were read from.
        const uint32_t c = rec.Read<uint8_t>(20).value_or(0);
        const int32_t s = rec.Read<int32_t>(21).value_or(0);
        const int32_t d = rec.Read<int32_t>(25).value_or(0);
        // The last volume wraps at 32 bits as the server's own arithmetic does.
        const auto last = static_cast<int32_t>(static_cast<uint32_t>(s) + (c - 1u) * static_cast<uint32_t>(d));
        // Variants other than 0 and 1 get no description and kind -1, yet their value text is
        // still made.
        if (nVariant == 0)
            Side(w, bFT, "拖拉机买", true, "Up", 0);
        else if (nVariant == 1)
            Side(w, bFT, "拖拉机卖", true, "Down", 1);
        else
            w.kind = -1;
        // With X = 10.5, a first volume of 500, a step of 100 and a count of 4, the last volume is
        // 500 + 3 * 100 = 800 and the text is "10.50/(500-800)×4". Only 3 decimals are honoured
        // here; other settings give 2.
        w.value = Printf(x == 3 ? "%.3f/(%d-%d)×%d" : "%.2f/(%d-%d)×%d", double(X), s, last, int(c));
        break;
    }
    case 2: {
        static const struct { const char* text; const char* color; } kSides[] = {
            {"挂大买量", "Up"}, {"撤大买量", "Down"}, {"挂大卖量", "Down"}, {"撤大卖量", "Up"}};
        // The variant comes from an unsigned byte, so this upper bound alone keeps the table index
        // in range. A withdrawn order takes the colour opposite to the placed one.
        if (nVariant <= 3)
            Side(w, bFT, kSides[nVariant].text, false, kSides[nVariant].color, 2 + nVariant);
        // The first number is a quotient, not a stored field: X = 250000 and Y = 20000 with set
        // code 0 give 12.50 and 200, so "12.50/200".
        w.value = Format(x == 3 ? "%.3f/%.0f" : "%.2f/%.0f", double(X / Y), Y / u);
        break;
    }
    case 3:
        // A variant above 2 keeps an empty description, the default colour and no kind; the value
        // does not depend on the variant.
        if (nVariant == 0)
            Side(w, bFT, "主力买入", true, "Up", 6);
        else if (nVariant == 1)
            Side(w, bFT, "主力卖出", true, "Down", 7);
        else if (nVariant == 2)
            Side(w, bFT, "主力买卖", true, "TxtColor", -1);
        w.value = Format(FormA(x), X, Y / u);
        break;
    case 4: case 5: case 6: case 7: case 8: case 9: {
        static const char* const kTexts[] = {"加速拉升", "加速下跌", "低位反弹", "高位回落", "撑杆跳高", "平台跳水"};
        // Six types share one rule: even types rise, odd ones fall, and the kind is 8 plus the
        // table index. Type 7 is index 3, coloured "Down", kind 11.
        Side(w, bFT, kTexts[nType - 4], true, nType % 2 == 0 ? "Up" : "Down", 8 + (nType - 4));
        w.value = Percent(X);
        break;
    }
    case 10:
        // A value of exactly zero goes to the falling side.
        if (X > 0)
            Side(w, bFT, "单笔冲涨", true, "Up", 14);
        else
            Side(w, bFT, "单笔冲跌", true, "Down", 15);
        w.value = Percent(X);
        break;
    case 11:
        // The three outcomes share one description, so only the colour and the kind tell them
        // apart.
        if (Y > kTiny)
            Side(w, bFT, "区间放量", true, "Up", 16);
        else if (Y < -kTiny)
            Side(w, bFT, "区间放量", true, "Down", 17);
        else
            Side(w, bFT, "区间放量", true, "VolumeColor", 18);
        // X = 2.5 with Y = 0.031 gives "2.5倍3.10％"; a flat Y drops the percentage.
        w.value = std::fabs(Y) > kTiny ? Printf("%.1f倍%.2f％", double(X), double(Y * 100))
                                       : Printf("%.1f倍", double(X));
        break;
    case 12: case 13: case 14: case 15: {
        static const char* const kTexts[] = {"特大多开", "特大多平", "特大空开", "特大空平"};
        static const char* const kColors[] = {"Up", "Down", "Down", "Up"};
        // The table index also sets the kind: type 14 is index 2, coloured "Down", kind 39. Y is
        // shown below without the division by 100 that other types apply.
        Side(w, bFT, kTexts[nType - 12], true, kColors[nType - 12], 37 + (nType - 12));
        w.value = Format(FormA(x), X, Y);
        break;
    }
    case 16:
        Side(w, bFT, "大单托盘", true, "Up", 19);
        // The first number comes from Z here, while type 17 takes it from X.
        w.value = Format(FormA(x), Z, Y / u);
        break;
    case 17:
        Side(w, bFT, "大单压盘", true, "Down", 20);
        w.value = Format(FormA(x), X, Y / u);
        break;
    case 18:
        Side(w, bFT, "大单锁盘", true, "TxtColor", 21);
        // Both numbers get the asked decimals, hence FormB; X and Z are used and Y is not shown.
        w.value = Format(FormB(x), X, Z);
        break;
    case 19:
        if (nVariant == 0)
            Side(w, bFT, "竞价试买", true, "Up", 22);
        else if (nVariant == 1)
            Side(w, bFT, "竞价试卖", true, "Down", 23);
        w.value = Format(FormA(x), X, Y);
        break;
    case 20: {
        // Type 20 puts a step byte at 16 and two unaligned floats at 17 and 21, so X, Y and Z hold
        // nothing usable for it.
        const int k = rec.Read<uint8_t>(16).value_or(0);
        const float a = rec.Read<float>(17).value_or(0);
        const float b = rec.Read<float>(21).value_or(0);
        // Steps 1, 2, 4 and 5 map to rows 0 to 3 of a group. Any other step, 3 included, leaves
        // the description empty and the kind unset.
        const int nStep = k == 1 ? 0 : k == 2 ? 1 : k == 4 ? 2 : k == 5 ? 3 : -1;
        if (nStep >= 0) {
            // Variant 0 rises on steps 1 and 2, variant 1 on steps 4 and 5. Variant 1 with step 4
            // takes row 31 + 2 = 33 and is coloured "Up".
            const bool bRising = (nVariant == 0) == (k <= 2);
            if (nVariant == 0 || nVariant == 1) {
                const int nRow = (nVariant == 0 ? 27 : 31) + nStep;
                Side(w, bFT, kKindNames[nRow], false, bRising ? "Up" : "Down", nRow);
            } else {
                w.kind = -1;
            }
        }
        // Without a positive first number the value text stays empty.
        if (a > kTiny)
            w.value = Format(FormA(x), a, b);
        break;
    }
    case 21: {
        static const struct { const char* text; const char* color; } kSides[] = {
            {"竞价/尾盘对倒", "Level"}, {"竞价/尾盘拉升", "Up"}, {"竞价/尾盘打压", "Down"}};
        // Variants count from 1 here, so variant 2 reads table entry 1 and gets kind 25.
        if (nVariant >= 1 && nVariant <= 3)
            Side(w, bFT, kSides[nVariant - 1].text, false, kSides[nVariant - 1].color, 23 + nVariant);
        else
            w.kind = -1;
        // The plus sign is literal text: X = 0.012 and Y = 300 give "1.20％/+300".
        w.value = Printf("%.2f％/+%.0f", double(X * 100), double(Y));
        break;
    }
    case 22:
        if (nVariant != 0)
            Side(w, bFT, "盘中强势", false, "Up", 35);
        else
            w.kind = -1;
        w.value = Percent(X);
        break;
    // An unknown type still yields a warning, with empty texts, the default colour and no kind.
    default:
        break;
    }
    return w;
}

constexpr qsizetype kCodeAt = 2;

// The code field holds UTF-8 up to its first zero byte: checked without making its text.
bool CodeIsUtf8(const char* lpRecord)
{
    // The caller must already have checked that the whole record lies inside the answer; nothing
    // here looks at its size.
    const char* lpCode = lpRecord + kCodeAt;
    qsizetype nLength = 0;
    bool bAscii = true;
    for (; nLength < kCodeWidth && lpCode[nLength] != '\0'; ++nLength)
        bAscii = bAscii && static_cast<unsigned char>(lpCode[nLength]) < 0x80;
    // Plain ASCII is valid UTF-8 by definition, so the usual code never needs the decoder.
    if (bAscii)
        return true;
    // Stateless makes a sequence cut off at the end of the field an error; a decoder with state
    // would wait for the remaining bytes and report none.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    std::array<QChar, 4 * kCodeWidth> text;
    utf8.appendToBuffer(text.data(), QByteArrayView(lpCode, nLength));
    return !utf8.hasError();
}

} // namespace

namespace quoteroad {

// The constructor fills everything except the names, and the other methods treat those fields as
// fixed. The names are the one part written later, under the once flag.
struct DeepWarnList::State {
    QByteArray answer;
    bool bShort = false;
    int64_t nDecimals = 2;
    bool bFT = false;
    std::vector<int16_t> records; // the warnings' record numbers
    // Counts skipped records as well as kept ones, because the names start after all of them.
    int nWalked = 0;
    bool bNameable = false; // every promised record was walked, so the names may follow them
    std::once_flag namesRead;
    QStringList names; // empty unless the answer names every record walked
};

DeepWarnList::DeepWarnList(const QByteArray& answer, bool bShort, int64_t nDecimals)
    : m_state(std::make_shared<State>())
{
    RegisterMarketLists();
    State& state = *m_state;
    state.answer = answer;
    state.bShort = bShort;
    state.nDecimals = nDecimals;
    // Read once here, so every record of this answer uses the same script even if the setting
    // changes before map is called.
    state.bFT = KivUtil::GetFTFlag();
    const QuoteReader reader(answer);
    // The count is signed; a negative or missing one leaves the list empty.
    const int nCount = reader.Read<int16_t>(0).value_or(0);
    // Records wholly inside the answer; one whose code is not UTF-8 is skipped but keeps its name's place.
    const qsizetype nFit = (answer.size() - kRecordsAt) / kRecordSize;
    // The reservation follows the bytes present, not the promised count. An answer of 100 bytes
    // that promises 5 records fits (100 - 2) / 32 = 3, so 3 are reserved.
    state.records.reserve(size_t(std::max<qsizetype>(0, std::min<qsizetype>(nFit, nCount))));
    for (; state.nWalked < nCount; ++state.nWalked) {
        const qsizetype nAt = kRecordsAt + kRecordSize * state.nWalked;
        // In that answer record 3 would end at byte 130, so the walk stops with 3 records walked
        // and the names are given up.
        if (!reader.Holds(nAt, kRecordSize))
            break;
        if (CodeIsUtf8(answer.constData() + nAt))
            state.records.push_back(int16_t(state.nWalked));
    }
    state.bNameable = state.nWalked >= nCount;
}

qsizetype DeepWarnList::size() const
{
    // Yields 0 without a state, and at, name and map rely on this check before they follow the
    // pointer.
    return m_state ? qsizetype(m_state->records.size()) : 0;
}

DeepWarning DeepWarnList::at(qsizetype i) const
{
    DeepWarning w{};
    if (i < 0 || i >= size())
        return w;
    const char* lpRecord = m_state->answer.constData() + kRecordsAt + kRecordSize * m_state->records[size_t(i)];
    // Fields sit at odd offsets such as 9 and 11, so they are copied rather than read through a
    // typed pointer. The constructor has already checked the bounds.
    auto read = [&](auto& field, qsizetype nAt) { memcpy(&field, lpRecord + nAt, sizeof field); };
    read(w.setcode, 0);
    memcpy(w.code.data(), lpRecord + kCodeAt, kCodeWidth);
    read(w.type, 9);
    read(w.id, 11);
    read(w.variant, 15);
    // These are the raw four-byte fields of the usual layout; for types 1 and 20 only Describe
    // reads the packed form.
    read(w.x, 16);
    read(w.y, 20);
    read(w.z, 24);
    read(w.hour, 29);
    read(w.minSec, 30);
    return w;
}

std::optional<QString> DeepWarnList::name(qsizetype i) const
{
    // When the walk stopped early, the place computed for the names would fall inside a cut
    // record.
    if (i < 0 || i >= size() || !m_state->bNameable)
        return std::nullopt;
    // A const method may write here because the state sits behind a pointer; the once flag keeps
    // simultaneous callers from splitting the text twice.
    State& state = *m_state;
    // The names follow the last record; too few names (or a text that does not decode) name nobody.
    std::call_once(state.namesRead, [&state] {
        // Two walked records put the names at 2 + 64 = 66, whether or not one of them was skipped.
        const qsizetype nNamesAt = kRecordsAt + kRecordSize * qsizetype(state.nWalked);
        const std::optional<QString> text =
            nNamesAt <= state.answer.size() ? decodeGb18030(QByteArrayView(state.answer).sliced(nNamesAt))
                                            : std::nullopt;
        QStringList names = text ? text->split(QLatin1Char(',')) : QStringList();
        if (names.size() >= state.nWalked)
            state.names = std::move(names);
    });
    if (state.names.isEmpty())
        return std::nullopt;
    // The lookup goes by record number, not by i. If record 1 was skipped, the kept numbers are 0
    // and 2, and name(1) must return the third name.
    return state.names[state.records[size_t(i)]];
}

QVariantMap DeepWarnList::map(qsizetype i) const
{
    if (i < 0 || i >= size())
        return {};
    const State& state = *m_state;
    // The view borrows the bytes held by the state, so it must not outlive this call.
    const QuoteReader rec(QByteArrayView(state.answer).sliced(kRecordsAt + kRecordSize * state.records[size_t(i)],
                                                              kRecordSize));
    const int nType = rec.Read<int16_t>(9).value_or(0);
    const int nVariant = rec.Read<uint8_t>(15).value_or(0);
    const int nHour = rec.Read<int8_t>(29).value_or(0);
    const int nMinSec = rec.Read<int16_t>(30).value_or(0);
    // Minutes and seconds share one number: hour 9 with 1432 reads as "09:14:32".
    const QString hhmmss = Printf("%02d:%02d:%02d", nHour, nMinSec / 100, nMinSec % 100);
    const Warning w = Describe(rec, nType, nVariant, state.nDecimals, state.bFT);
    QVariantMap dict{{QStringLiteral("Code"), Utf8Text<kCodeWidth>(rec, kCodeAt).value_or(QString())},
                     {QStringLiteral("SetCode"), ShortNumber(rec.Read<int16_t>(0).value_or(0))},
                     {QStringLiteral("Color"), QLatin1String(w.color)}};
    // The forms differ in keys as well as detail: "Time" carries seconds in the short form but
    // stops at minutes in the full one, which adds "DetailTime".
    if (state.bShort) {
        dict.insert(QStringLiteral("Time"), hhmmss);
        dict.insert(QStringLiteral("WarnDes"), w.description);
        dict.insert(QStringLiteral("Value"), w.value);
    } else {
        dict.insert(QStringLiteral("Time"), Printf("%02d:%02d", nHour, nMinSec / 100));
        dict.insert(QStringLiteral("DetailTime"), hhmmss);
        dict.insert(QStringLiteral("WarnType"), ShortNumber(static_cast<int16_t>(nType)));
        dict.insert(QStringLiteral("WarnID"), ShortNumber(rec.Read<int16_t>(11).value_or(0)));
        dict.insert(QStringLiteral("Description"), w.description);
        dict.insert(QStringLiteral("BigVolDescription"), w.value);
        if (w.kind)
            dict.insert(QStringLiteral("WarnMoreType"), IntNumber(*w.kind));
    }
    // The key is missing, not empty, when the answer does not name its records.
    if (const std::optional<QString> text = name(i))
        dict.insert(QStringLiteral("Name"), *text);
    return dict;
}

QVariantList DeepWarnList::toList() const
{
    QVariantList list;
    // Every record is decoded here, in contrast to reading single entries through map.
    list.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        list.append(map(i));
    return list;
}

} // namespace quoteroad

namespace {

// Decodes the warnings in the full or the short form and hands them to the caller at option[0]: an empty list
// without an answer body.
void DecodeWarnings(QVariantMap& event, const QVariantList& option, bool bShort)
{
    // The caller's record, the wanted number and the decimals must all be there; otherwise nobody
    // is called.
    if (option.size() < 3)
        return;
    const auto caller = option[0].value<SessionCallParamPtr>();
    const QByteArray data = AnswerBody(event);
    // The list is passed on undecoded, and each map is built when it is read. The two branches
    // hold different types inside the variant.
    const QVariant result = data.isEmpty() ? QVariant(QVariantList())
                                           : QVariant::fromValue(DeepWarnList(data, bShort, IntegerValue(option[2])));
    Deliver(event, result, caller);
}

} // namespace

// Returns what CallRedirectJob returns, or 0 when there are too many stocks. The answer comes
// later through bridgeRecord, which carries the caller's own record in its parameters.
int64_t SessionMgrBridge::GetDeepWarn(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                                      const SessionCallParamPtr& cb)
{
    const QVariantList stocks = req.value(QStringLiteral("Secu")).toList();
    const qsizetype n = stocks.size();
    if (n > kMaxStocks)
        return 0;
    const int32_t nPosition = IntValue(req.value(QStringLiteral("POSTION")));
    const int32_t nWanted = IntValue(req.value(QStringLiteral("WANTNUM")));
    // Without stocks the record is 24 bytes, one more than the head; with two it is 23 + 48 = 71.
    QuoteRecord record(n == 0 ? kStockSize : kHeadSize + kStockSize * n);
    record.Put<uint16_t>(0, kFuncDeepWarn);
    record.Put<uint16_t>(2, static_cast<uint16_t>(IntValue(req.value(QStringLiteral("ZQSETCODE")))));
    // Zero, negative and missing positions are all sent as -1.
    record.Put<int32_t>(4, nPosition < 1 ? -1 : nPosition);
    record.Put<int32_t>(8, nWanted);
    record.Put<uint8_t>(12, 1);
    record.PutText(13, 8, CodeBytes(req.value(QStringLiteral("FILTERCODE"))));
    // The count takes the last two bytes of the head, 21 and 22, so the first stock follows at 23.
    record.Put<uint16_t>(21, static_cast<uint16_t>(n));
    for (qsizetype i = 0; i < n; ++i) {
        const QVariantMap stock = stocks[i].toMap();
        // The second stock starts at 23 + 24 = 47 and its code at 49, in a field 22 bytes wide.
        record.Put<uint16_t>(kHeadSize + kStockSize * i,
                             static_cast<uint16_t>(IntValue(stock.value(QStringLiteral("ZQSETCODE")))));
        record.PutText(kHeadSize + kStockSize * i + 2, 22, CodeBytes(stock.value(QStringLiteral("ZQCODE"))));
    }
    // The reply method is chosen now; it gets [caller's record, wanted number, decimals flag].
    auto bridgeRecord = std::make_shared<SessionCallParam>();
    const bool bShort = BoolValue(req.value(QStringLiteral("ZSFLAG")));
    // The answer may arrive after the bridge is destroyed; the guarded pointer then reads as null
    // and the answer is dropped.
    QPointer<SessionMgrBridge> bridge(this);
    bridgeRecord->Sel = [bridge, bShort](const QVariantMap& event, const QVariant& param) {
        if (!bridge)
            return;
        if (bShort)
            bridge->OnGetDeepWarnZSRecive(event, param.toList());
        else
            bridge->OnGetDeepWarnRecive(event, param.toList());
    };
    // The order is fixed by DecodeWarnings, which takes the caller from place 0 and the decimals
    // from place 2.
    bridgeRecord->Param = QVariantList{QVariant::fromValue(cb), IntNumber(nWanted),
                                       IntNumber(IntValue(req.value(QStringLiteral("XSFLAG"))))};
    return CallRedirectJob(RequestNumber(record), nTarget, nUseBridge, record.Bytes(), nType, bridgeRecord);
}

void SessionMgrBridge::OnGetDeepWarnRecive(QVariantMap event, const QVariantList& option)
{
    DecodeWarnings(event, option, false);
}

void SessionMgrBridge::OnGetDeepWarnZSRecive(QVariantMap event, const QVariantList& option)
{
    DecodeWarnings(event, option, true);
}
