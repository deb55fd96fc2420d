// Single-stock quote detail (4650): the full quote of one stock with the sections the caller switches on, answered
// as one dictionary with a sub-dictionary per section and the order-book levels.
#include "SessionManager/SessionMgrBridge/QuoteReply.h"

#include <initializer_list>

using namespace quoteroad;

namespace {

// The sizes below place everything in the answer: the sections start at byte 96, right after the
// head, and each one present moves the next by its full size. The decoders read less than that,
// the quote section for example ending at byte 114 of 120, so a size must not be cut down to the
// last field read.
constexpr uint16_t kFuncHQInfo = 4650;
constexpr qsizetype kRequestSize = 42;
constexpr qsizetype kHeadSize = 96;
constexpr qsizetype kQuoteSize = 120;
constexpr qsizetype kExtSize = 80;
constexpr qsizetype kStatSize = 240;
constexpr qsizetype kCwSize = 240;
constexpr qsizetype kSkippedSize = 240;
constexpr qsizetype kLevelSize = 20;

// Grid is the one kind that is not a single number: it covers 32 bytes, so the next field lies 32
// further on.
enum class Kind { F32, I32, U8, I16, U16, Grid };

// The offset counts from the start of the field's own section, not from the start of the answer.
// The key is only pointed to, which suits the string literals used here.
struct Field {
    const char* key;
    qsizetype at;
    Kind kind;
};

// Sixteen signed 16-bit numbers as four rows of four short numbers.
QVariantList Grid(const QuoteReader& section, qsizetype nAt)
{
    QVariantList rows;
    for (qsizetype r = 0; r < 4; ++r) {
        QVariantList row;
        // With the grid at 4, row 2 and column 3 are read from 4 + 16 + 6 = 26. The last number
        // ends at 36, where the next field of the section begins.
        for (qsizetype c = 0; c < 4; ++c)
            row.append(ShortNumber(section.Read<int16_t>(nAt + 8 * r + 2 * c).value_or(0)));
        // The row is wrapped in a QVariant so that it is added as one element; appending the list
        // itself would join its four numbers to the outer list.
        rows.append(QVariant(row));
    }
    return rows;
}

// The section lies wholly inside the answer, so every field is read; integers and unsigned fields are int numbers.
QVariantMap Decode(const QuoteReader& section, std::initializer_list<Field> fields)
{
    // A key named twice in one table would keep only its last value. The same key in two sections,
    // such as "HSL", does not clash, because each section has its own dictionary.
    QVariantMap dict;
    for (const Field& field : fields) {
        QVariant value;
        switch (field.kind) {
        case Kind::F32: value = FloatNumber(section.Read<float>(field.at).value_or(0)); break;
        case Kind::I32: value = IntNumber(section.Read<int32_t>(field.at).value_or(0)); break;
        case Kind::U8: value = IntNumber(section.Read<uint8_t>(field.at).value_or(0)); break;
        case Kind::I16: value = IntNumber(section.Read<int16_t>(field.at).value_or(0)); break;
        case Kind::U16: value = IntNumber(section.Read<uint16_t>(field.at).value_or(0)); break;
        case Kind::Grid: value = Grid(section, field.at); break;
        }
        dict.insert(QLatin1String(field.key), value);
    }
    return dict;
}

// The fields are packed: the one-byte flag at 52 is followed by bytes that are not decoded, and
// the fields from 82 on are not aligned to four. Offsets must therefore be given outright and not
// taken from an ordinary struct.
QVariantMap QuoteSection(const QuoteReader& s)
{
    // The four fields from 98 are given under both of their names, each read as its own kind.
    return Decode(s, {{"HQDate", 0, Kind::I32},       {"HQTime", 4, Kind::I32},      {"ItemNum", 8, Kind::I32},
                      {"Close", 12, Kind::F32},       {"Open", 16, Kind::F32},       {"Max", 20, Kind::F32},
                      {"Min", 24, Kind::F32},         {"Now", 28, Kind::F32},        {"Lead", 32, Kind::F32},
                      {"Volume", 36, Kind::I32},      {"Amount", 40, Kind::F32},     {"Inside", 44, Kind::I32},
                      {"Outside", 48, Kind::I32},     {"InOutFlag", 52, Kind::U8},   {"CJBS", 82, Kind::I32},
                      {"LB", 86, Kind::F32},          {"HSL", 90, Kind::F32},        {"Average", 94, Kind::F32},
                      {"BuyAvp", 98, Kind::F32},      {"Cas_HintPx", 98, Kind::F32}, {"SellAvp", 102, Kind::F32},
                      {"Cas_LowerPx", 102, Kind::F32}, {"TotalBuyv", 106, Kind::I32}, {"Cas_UpperPx", 106, Kind::F32},
                      {"TotalSellv", 110, Kind::I32}, {"Cas_ImbVol", 110, Kind::F32}});
}

// The two-byte "Addr" at 36 puts the next four-byte field at 38. The last field ends at 46, and
// the rest of the 80 bytes is stepped over by the caller.
QVariantMap ExtSection(const QuoteReader& s)
{
    return Decode(s, {{"ZTPrice", 0, Kind::F32}, {"DTPrice", 4, Kind::F32}, {"ZGB", 8, Kind::F32},
                      {"LTGB", 12, Kind::F32},   {"MGSY", 16, Kind::F32},   {"MGJZC", 20, Kind::F32},
                      {"MGGX", 24, Kind::F32},   {"ZSZ", 28, Kind::F32},    {"SYL", 32, Kind::F32},
                      {"Addr", 36, Kind::I16},   {"BelongHY", 38, Kind::I32}, {"HYZF", 42, Kind::F32}});
}

// The section holds the same run twice, 44 bytes apart: 0, 4, 36 and 40 for the first four keys,
// then 44, 48, 80 and 84 for those ending in "Day".
QVariantMap StatSection(const QuoteReader& s)
{
    return Decode(s, {{"AmoSum", 0, Kind::F32},     {"Amo", 4, Kind::Grid},     {"ZF", 36, Kind::F32},
                      {"HSL", 40, Kind::F32},       {"AmoSumDay", 44, Kind::F32}, {"AmoDay", 48, Kind::Grid},
                      {"ZFDay", 80, Kind::F32},     {"HSLDay", 84, Kind::F32}});
}

QVariantMap CwSection(const QuoteReader& s)
{
    QVariantMap dict = Decode(s, {{"LTGB", 0, Kind::F32},      {"ZGB", 4, Kind::F32},  {"Addr", 8, Kind::I16},
                                  {"BelongHY", 10, Kind::I32}, {"GXRQ", 14, Kind::I32}, {"Start", 18, Kind::I32}});
    // The order of the names is the layout: each name takes the next four bytes, so adding,
    // removing or moving one shifts all that follow. "MGSY2", the third, is read from 22 + 2 * 4 =
    // 30, and the last of the 25 ends at 122.
    static const char* const kFloats[] = {"BG",   "HG",   "MGSY2", "ZZC",  "LDZC", "GDZC", "WXZC", "GDRS", "LDFZ",
                                          "CPFZ", "ZBGJJ", "JZC",  "YYSR", "YYCB", "YSZK", "YYLR", "TZSY", "JYXJL",
                                          "ZXJL", "CH",   "LYZE",  "SHLY", "JLY",  "WFPLY", "MGJZC2"};
    qsizetype nAt = 22;
    for (const char* lpszKey : kFloats) {
        dict.insert(QLatin1String(lpszKey), FloatNumber(s.Read<float>(nAt).value_or(0)));
        nAt += 4;
    }
    return dict;
}

// The last field ends exactly at kLevelSize, so levels follow one another without a gap.
QVariantMap Level(const QuoteReader& s)
{
    return Decode(s, {{"BuyP", 0, Kind::F32},  {"BuyV", 4, Kind::I32},  {"BuySeatNum", 8, Kind::U16},
                      {"SellP", 10, Kind::F32}, {"SellV", 14, Kind::I32}, {"SellSeatNum", 18, Kind::U16}});
}

} // namespace

// The return value is that of CallRedirectJob; the quote itself comes later through
// OnHQInfoRecive, which gets the caller's record along with the event.
int64_t SessionMgrBridge::GetHQInfo(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                                    const SessionCallParamPtr& cb)
{
    auto number = [&](const char* lpszKey) { return IntValue(req.value(QLatin1String(lpszKey))); };
    QuoteRecord record(kRequestSize);
    record.Put<uint16_t>(0, kFuncHQInfo);
    record.Put<uint16_t>(2, static_cast<uint16_t>(number("ZQSETCODE")));
    // The code field runs from 4 up to 26, where the section switches begin.
    record.PutText(4, 22, CodeBytes(req.value(QStringLiteral("ZQCODE"))));
    // These switches are cut to one byte, so a value such as 256 would be sent as 0. Pass 0 or 1.
    record.Put<uint8_t>(26, static_cast<uint8_t>(number("HasHQinfo")));
    record.Put<uint8_t>(27, static_cast<uint8_t>(number("HasExtinfo")));
    record.Put<uint8_t>(28, static_cast<uint8_t>(number("HasStatinfo")));
    record.Put<uint8_t>(29, static_cast<uint8_t>(number("HasCwinfo")));
    record.Put<uint8_t>(31, static_cast<uint8_t>(number("Bspnum")));
    record.Put<int32_t>(34, number("StatParam"));
    return CallRedirectJob(static_cast<uint64_t>(static_cast<int64_t>(record.FuncID())), nTarget, nUseBridge,
                           record.Bytes(), nType, BridgeRecord(this, &SessionMgrBridge::OnHQInfoRecive, cb),
                           BoolValue(req.value(QStringLiteral("UpdateHQDataMaintain"))));
}

// The event is taken by value, so the decoded dictionary can replace "KEY_DATA" while the other
// entries reach the caller as they came.
void SessionMgrBridge::OnHQInfoRecive(QVariantMap event, const SessionCallParamPtr& option)
{
    const QByteArray body = AnswerBody(event);
    // Without a body there is nothing to decode, but the caller still has to be answered, so the
    // event goes on as it is.
    if (body.isEmpty()) {
        CallCaller(option, event);
        return;
    }
    const QuoteReader answer(body);
    QVariantMap result;
    // Head fields that lie inside the answer; the texts stay inside their fields.
    if (const std::optional<int16_t> nSetcode = answer.Read<int16_t>(8))
        result.insert(QStringLiteral("Setcode"), ShortNumber(*nSetcode));
    const std::optional<QString> code = answer.Text(10, 22);
    if (code && !code->isEmpty())
        result.insert(QStringLiteral("Code"), *code);
    const std::optional<QString> name = answer.Text(32, 44);
    if (name && !name->isEmpty())
        result.insert(QStringLiteral("Name"), *name);
    if (const std::optional<int8_t> nXSFlag = answer.Read<int8_t>(76))
        result.insert(QStringLiteral("XSFlag"), ShortNumber(*nXSFlag));

    // Sections follow a whole head, each only when it lies wholly inside the answer: one cut short ends the
    // decoding, as nothing after it can be placed.
    if (answer.Holds(0, kHeadSize)) {
        // Any value other than 0 in the head byte means that the section is there; a section whose
        // byte is 0 takes up no room.
        const auto present = [&](qsizetype nAt) { return answer.Read<uint8_t>(nAt).value_or(0) != 0; };
        struct Section {
            bool present;
            qsizetype size;
            const char* key;
            QVariantMap (*decode)(const QuoteReader&);
        };
        // The rows stand in the order of the sections in the answer and must stay so. With only
        // the first and fourth present, the quote lies at 96 to 215, "CwInfo" at 216 to 455, and
        // the levels start at 456.
        const Section sections[] = {{present(0), kQuoteSize, "HQInfo", &QuoteSection},
                                    {present(1), kExtSize, "ExtInfo", &ExtSection},
                                    {present(2), kStatSize, "StatInfo", &StatSection},
                                    {present(3), kCwSize, "CwInfo", &CwSection},
                                    {present(4), kSkippedSize, nullptr, nullptr}};
        qsizetype nAt = kHeadSize;
        bool bWhole = true;
        for (const Section& section : sections) {
            if (!section.present)
                continue;
            const std::optional<QuoteReader> part = answer.Part(nAt, section.size);
            // Sections decoded before the cut stay in the result; the flag only keeps the level
            // loop from reading at a position that is not the start of the levels.
            if (!part) {
                bWhole = false;
                break;
            }
            // The fifth section has no decoder, yet its size still counts, or the levels behind it
            // would be read from the wrong place.
            if (section.decode)
                result.insert(QLatin1String(section.key), section.decode(*part));
            nAt += section.size;
        }
        // The count is a signed byte, so a negative one gives no levels. With the quote section
        // alone and a count of 5, the levels lie at 216 to 315.
        const int8_t nLevels = answer.Read<int8_t>(5).value_or(0);
        QVariantList levels;
        for (int i = 0; bWhole && i < nLevels; ++i, nAt += kLevelSize) {
            // The count is not relied on: a level that is cut short ends the list, and the whole
            // ones before it are kept.
            const std::optional<QuoteReader> part = answer.Part(nAt, kLevelSize);
            if (!part)
                break;
            levels.append(Level(*part));
        }
        if (!levels.isEmpty())
            result.insert(QStringLiteral("BspInfo"), levels);
    }
    // The result may hold just some of the keys, or none, when the answer is short, so a caller
    // has to test for each section it wants.
    event.insert(QStringLiteral("KEY_DATA"), result);
    CallCaller(option, event);
}
