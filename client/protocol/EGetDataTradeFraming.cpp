// The data hub's trade request framing: the 20-byte head, the account block most texts begin with, the zero fill
// and encipherment, the hand-over to the trade client (or the refusal of a request whose values would change its
// pairs), and the hub's own reply decoders.

#include "client/protocol/EGetData.h"

#include "client/protocol/ETradeComm.h"
#include "client/protocol/TradeRequestText.h"
#include "client/wire/ProtoCipher.h"
#include "client/wire/TradeReplyLimits.h"
#include "client/wire/ZlibRoutines.h"
#include "platform/TextCodec.h"

#include <QtEndian>

namespace {

constexpr qsizetype kBlock = qsizetype(ProtoCipher::kBlockSize);

// A length that is already a multiple of kBlock stays as it is, one byte more takes a whole
// further block, and 0 stays 0.
qsizetype roundUpToBlock(qsizetype length)
{
    return (length + kBlock - 1) / kBlock * kBlock;
}

} // namespace

// Bytes 5 to 8 carry transkey and 9 to 16 the session, both little-endian; dealTheData reads a
// reply's session from the same offset 9. Cutting the key to 32 bits loses nothing of a makedword
// result.
void EGetData::setExtendHead(QByteArray& request, quint64 session, quint64 transkey)
{
    char head[20] = {0x00, 0x01, 0x01, 0x01, 0x00};
    qToLittleEndian<quint32>(quint32(transkey), head + 5);
    qToLittleEndian<quint64>(session, head + 9);
    head[17] = '|';
    head[18] = '\r';
    head[19] = '\n';
    request.append(head, sizeof head);
}

// The quint16 casts keep a negative half from spreading its sign into the other: low 14 and high 2
// give 131086, low -1 and high 0 give 65535.
quint64 EGetData::makedword(qint16 low, qint16 high)
{
    // Both halves travel as 16-bit values.
    return quint64(quint16(high)) * 65536 + quint16(low);
}

QString EGetData::refusedText(const QString& field)
{
    return QStringLiteral("请求字段%1含有非法字符,请求未发送").arg(field);
}

QString EGetData::macText() const
{
    return g_TradeComm ? g_TradeComm->macAddress() : QString();
}

QString EGetData::fundAccount() const
{
    return clientinfos ? clientinfos->GetZjzh() : QStringLiteral("");
}

// The pairs and their order depend on block: Paged puts MAC before BranchID, UpToAccount ends
// after F120 and so never fetches the password, and WithoutType leaves out F125.
void EGetData::appendAccountBlock(TradeRequestText& text, AccountBlock block)
{
    if (block == AccountBlock::Paged) {
        text.field(QLatin1StringView("FUNCTYPE"), 0).field(QLatin1StringView("MAC"), macText());
        text.field(QLatin1StringView("BranchID"), inputSave.branchId);
    } else {
        text.field(QLatin1StringView("FUNCTYPE"), 0).field(QLatin1StringView("BranchID"), inputSave.branchId);
        text.field(QLatin1StringView("MAC"), macText());
    }
    text.field(QLatin1StringView("F120"), inputSave.accout);
    if (block == AccountBlock::UpToAccount)
        return;
    QString password = GetJymmString();
    text.field(QLatin1StringView("F134"), password);
    // The local copy of the password is wiped as soon as F134 is written, so this call has to stay
    // after that line.
    wipeText(password);
    if (block != AccountBlock::WithoutType)
        text.field(QLatin1StringView("F125"), inputSave.accoutType);
    text.field(QLatin1StringView("F121"), fundAccount());
}

QByteArray EGetData::frameTradeText(qint16 reqIndex, qint16 objIndex, quint64 session, const TradeRequestText& text)
{
    if (text.refused())
        return QByteArray();
    QByteArray request;
    setExtendHead(request, session, makedword(reqIndex, objIndex));
    const qsizetype length = text.bytes().size();
    // The text is copied into a zeroed buffer of whole blocks, because the cipher works in place;
    // the zeros left behind the text are the fill.
    QByteArray work(roundUpToBlock(length), '\0');
    std::copy_n(text.bytes().constData(), length, work.data());
    protoCipherEncrypt(reinterpret_cast<std::uint8_t*>(work.data()), size_t(work.size()));
    request += work;
    return request;
}

TradeSend EGetData::sendTradeText(qint16 reqIndex, qint16 objIndex, quint64 session, const TradeRequestText& text,
                                  std::optional<TradeRequestKind> kind, bool query)
{
    if (text.refused()) {
        lastRefusedField = text.refusedField();
        if (g_TradeComm) {
            // The refusal is delivered as a failed answer before this method returns. Setting
            // btipflag is what lets showQueryError display the number and text. The record is a
            // local, so the receiver must not keep the pointer.
            ParseRecv record;
            record.bsucflag = false;
            record.btipflag = true;
            record.psErrorSign = QStringLiteral("R");
            record.notWritten = true;
            record.psErrorNum = QString::fromLatin1(kRefusedNumber);
            record.psErrorData = refusedText(lastRefusedField);
            record.nreqindex = reqIndex;
            g_TradeComm->areceiver()->OnReceive(objIndex, reqIndex, &record);
        }
        return TradeSend::Refused;
    }
    lastRefusedField.clear();
    const QByteArray request = frameTradeText(reqIndex, objIndex, session, text);
    // AsyncSendData and OnReceive take objIndex before reqIndex, the reverse of this method's own
    // order; both are qint16, so a swap would compile.
    if (g_TradeComm)
        g_TradeComm->AsyncSendData(request, qint32(request.size()), objIndex, reqIndex,
                                   kind.value_or(ETradeComm::kindOf(reqIndex)), query);
    return TradeSend::Sent;
}

std::optional<QString> EGetData::getDecrypt(const QByteArray& data, qint32 offset)
{
    if (offset < 0 || offset > data.size())
        return std::nullopt;
    QByteArray work = data.mid(offset);
    if (work.size() % kBlock != 0)
        return std::nullopt;
    protoCipherDecrypt(reinterpret_cast<std::uint8_t*>(work.data()), size_t(work.size()));
    return decodeGb18030UpToZero(work);
}

std::optional<QString> EGetData::getDepress(const QByteArray& data, qint32 offset, qint32 rawLength)
{
    // rawLength sizes the buffer below, so it is held to the text limit before anything is
    // allocated.
    if (offset < 0 || offset > data.size() || rawLength <= 0 || rawLength > tradeReplyLimits().text)
        return std::nullopt;
    const QByteArray source = data.mid(offset);
    QByteArray output(qsizetype(rawLength) + 1024, '\0');
    size_t produced = size_t(output.size());
    if (autoInflate(reinterpret_cast<const std::uint8_t*>(source.constData()), size_t(source.size()),
                    reinterpret_cast<std::uint8_t*>(output.data()), &produced) != 0)
        return std::nullopt;
    // produced went in as the buffer's capacity and now holds the bytes written. For a rawLength
    // of 100 the buffer has 1124 bytes; 130 produced are cut to 100, while 80 stay 80.
    output.truncate(std::min(qsizetype(produced), qsizetype(rawLength)));
    return decodeGb18030UpToZero(output);
}

QString EGetData::todayText() const
{
    return now().toString(QStringLiteral("yyyyMMdd"));
}
