// Symbol search: a search text with options goes out as raw command 10003; the answer lists the matching stocks
// with code, name and market.
#include "SessionManager/SessionMgrBridge/MarketReply.h"

#include "util/BridgeText.h"

using namespace quoteroad;

namespace {

// Turns a search text and its option keys into one record of 107 bytes and walks the answer's
// variable-length entries back into a list. GetSymbol sends the record through CallRaw and names
// OnFindSymbolRecive as the reader of the answer. That reader trusts neither the count nor the
// body size alone: the walk stops at whichever limit comes first and delivers the entries read
// until then.
constexpr uint64_t kCmdFindSymbol = 10003;
constexpr qsizetype kRecordSize = 107;
constexpr qsizetype kTextMax = 50;
constexpr qsizetype kBodyAt = 4;
constexpr qsizetype kEntryTail = 4;

// Flag bits from bit 0 up, each the lowest bit of its key's integer.
constexpr const char* kFlagKeys[] = {"Restrict", "FindByClass", "FindSHSZ", "FindHK",
                                     "FindQH",   "FindUS",      "FindALLOTHER", "CReserved"};

// Bytes that do not decode give the same result as no bytes, so an entry with an unreadable name
// still appears in the list.
QString TextOrEmpty(QByteArrayView bytes)
{
    return bytes.isEmpty() ? QString(QLatin1String("")) : decodeGb18030(bytes).value_or(QString(QLatin1String("")));
}

} // namespace

int64_t SessionMgrBridge::GetSymbol(const QVariantMap& req, uint64_t, uint64_t, int nType, const SessionCallParamPtr& cb)
{
    auto number = [&](const char* lpszKey) { return IntValue(req.value(QLatin1String(lpszKey))); };
    QuoteRecord record(kRecordSize);
    const std::string gbk = strUtf8ToGBK(req.value(QStringLiteral("Code")).toString().toUtf8().constData());
    record.PutText(0, kTextMax, QByteArray::fromStdString(gbk));
    record.Put<int32_t>(51, number("Offset"));
    record.Put<uint8_t>(55, static_cast<uint8_t>(number("WantCount")));
    uint8_t nFlags = 0;
    for (int bit = 0; bit < 8; ++bit)
        nFlags |= static_cast<uint8_t>((number(kFlagKeys[bit]) & 1) << bit);
    record.Put<uint8_t>(56, nFlags);
    // Byte 58 goes with the market in byte 57; a SetCode without a positive UseSetCode is not
    // sent.
    if (number("UseSetCode") > 0) {
        record.Put<uint8_t>(57, static_cast<uint8_t>(number("SetCode")));
        record.Put<uint8_t>(58, 1);
    }
    if (number("GGFirst") > 0)
        record.Put<uint8_t>(62, 3);
    return CallRaw(kCmdFindSymbol, QString(), record.Bytes(), nType,
                   BridgeRecord(this, &SessionMgrBridge::OnFindSymbolRecive, cb));
}

void SessionMgrBridge::OnFindSymbolRecive(QVariantMap event, const SessionCallParamPtr& option)
{
    QVariantList result;
    const QByteArray data = AnswerBody(event);
    const QuoteReader answer(data);
    const int nCount = answer.Read<uint8_t>(0).value_or(0);
    const qsizetype nBodySize = answer.Read<uint16_t>(2).value_or(0);
    // The body lies inside the answer and every entry wholly inside the body, or the walk ends.
    const std::optional<QByteArray> body = nCount > 0 && nBodySize > 0 ? Span(data, kBodyAt, nBodySize) : std::nullopt;
    qsizetype nAt = 0;
    for (int i = 0; body && i < nCount && nAt < body->size(); ++i) {
        // An entry is a market byte, three zero-ended texts and four bytes that are skipped. With
        // texts of 6, 8 and 0 bytes it takes 1 + 7 + 9 + 1 + 4 = 22 bytes.
        const int nMarket = static_cast<uint8_t>(body->at(nAt));
        qsizetype nNext = nAt + 1;
        QByteArrayView texts[3];
        bool bWhole = true;
        for (QByteArrayView& text : texts) {
            text = UpToZero(*body, nNext);
            // The added 1 steps over the zero byte. A text that runs to the body's end without one
            // pushes nNext past the size, which marks the entry as cut off.
            nNext += text.size() + 1;
            if (nNext > body->size()) {
                bWhole = false;
                break;
            }
        }
        if (!bWhole || nNext + kEntryTail > body->size())
            break;
        // The third text is read only to find the entry's end. Markets 0 and 1 get TARGET 0, the
        // others 1.
        result.append(QVariantMap{{QStringLiteral("ZQCODE"), TextOrEmpty(texts[0])},
                                  {QStringLiteral("ZQNAME"), TextOrEmpty(texts[1])},
                                  {QStringLiteral("ZQSETCODE"), IntNumber(nMarket)},
                                  {QStringLiteral("TARGET"), IntNumber(nMarket < 2 ? 0 : 1)}});
        nAt = nNext + kEntryTail;
    }
    Deliver(event, result, option);
}
