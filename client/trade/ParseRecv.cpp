#include "client/trade/ParseRecv.h"

#include "client/records/NumberText.h"
#include "client/wire/ProtoCipher.h"
#include "client/wire/SafeBytes.h"
#include "client/wire/ZlibRoutines.h"
#include "platform/KivFont.h"
#include "platform/KivTextMeasure.h"
#include "platform/SystemInfo.h"
#include "platform/TextCodec.h"

#include <QFontMetricsF>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr qsizetype kHeadSize = 20;
constexpr qsizetype kCipherBlock = 24;
// Column widths are measured over at most this many characters: far wider than any column is shown, and a
// server's endless cell or title cannot make measuring take longer than the rest of the parse.
constexpr qsizetype kMeasuredLength = 256;

const char kUndecodable[] = "应答包处理失败";
const char kBadErrorLine[] = "应答包错误信息处理失败";

qsizetype roundUpToBlock(qsizetype length)
{
    return (length + kCipherBlock - 1) / kCipherBlock * kCipherBlock;
}

// Width of a column title: measured as the shell measures texts, in the table font.
qint32 titleWidth(const QString& title, float version)
{
    const QFont font = kivFontOfSize(QStringLiteral("Arial"), 20, false);
    return qint32(std::trunc(sizeWithMyFont(title.left(kMeasuredLength), font, version).width()));
}

// A text read up to its first zero leaves out what follows: where that is more than zeros (a cipher's padding),
// the text is cut short of what was sent.
bool bytesAfterTheZero(QByteArrayView bytes)
{
    const qsizetype zero = bytes.indexOf('\0');
    return zero >= 0 && std::any_of(bytes.begin() + zero, bytes.end(), [](char c) { return c != '\0'; });
}

// A header's field id: a letter, then the id's digits ("F140"). A row's cell where the header should stand (a
// contract number, a code, a price) is not one.
bool isFieldIdText(QStringView id)
{
    if (id.size() < 2 || id.front().unicode() > 0x7f || !id.front().isLetter())
        return false;
    return std::all_of(id.begin() + 1, id.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

ParseRecv::ParseRecv()
{
    // Every reply makes a record; the system's version is read once.
    static const float version = platform::systemVersionNumber();
    m_fiosversion = version;
}

void ParseRecv::setError(const char* sign, const char* number, const QString& text)
{
    psErrorSign = QString::fromLatin1(sign);
    psErrorNum = QString::fromLatin1(number);
    psErrorData = text;
}

void ParseRecv::generror()
{
    setError("S", "-104", QString::fromUtf8(kUndecodable));
}

int ParseRecv::parseit(const QByteArray& body)
{
    getKivBytes(body, &sessionID, KivRange{9, sizeof sessionID});
    if (body.size() < kHeadSize) {
        generror();
        return 3;
    }

    std::optional<QString> text;
    cutShort = false;
    if (bencrypted == 0 && bcompressed == 1) {
        text = getDepress(body, kHeadSize, rawlen, &cutShort);
    } else if (bencrypted == 1 && bcompressed == 1) {
        QByteArray buffer = body.mid(kHeadSize);
        buffer.append(QByteArray(roundUpToBlock(buffer.size()) - buffer.size(), '\0'));
        protoCipherDecrypt(reinterpret_cast<std::uint8_t*>(buffer.data()), size_t(buffer.size()));
        text = getDepress(buffer, 0, rawlen, &cutShort);
    } else if (bencrypted == 1) {
        text = getDecrypt(body, kHeadSize, &cutShort);
    } else {
        // Read as the enciphered and compressed texts are, up to the first zero, so that the same bytes say the same
        // whichever way they came: a zero inside a cell or a line break ends the text there, and is told as a cut.
        QByteArray payload = body.mid(kHeadSize);
        text = decodeGb18030UpToZero(payload);
        if (!text) {
            // Keep what decodes: the text ends at the first broken character.
            cleanHalfCharacter(payload.data(), payload.size());
            text = decodeGb18030UpToZero(payload);
        }
        cutShort = (rawlen > 0 && payload.size() < rawlen) || bytesAfterTheZero(payload);
    }
    if (!text) {
        generror();
        return 3;
    }

    bsucflag = text->startsWith(QLatin1Char('0'));
    nrownum = 0;
    ncolnum = 0;
    overCount = false;
    headerWellFormed = false;
    if (bsucflag)
        sData.clear();
    if (bsucflag && text->contains(QStringLiteral("\r\n"))) {
        parseTable(*text);
        return 0;
    }
    if (parseErrorLine(*text))
        return 0;
    // A leading "0" read as a success only once the line is read: a text the parser could not read is no
    // request's success, whatever its first character ("0", "0|ok", "0ok").
    bsucflag = false;
    return 3;
}

quint32 ParseRecv::transkeyOf(const QByteArray& body)
{
    return body.size() >= 9 ? qFromLittleEndian<quint32>(body.constData() + 5) : 0;
}

int ParseRecv::parseFrame(const TradeReplyFrame& frame)
{
    const QByteArray& body = frame.body;
    bcompressed = body.size() > 2 ? body.at(2) : 0;
    bencrypted = body.size() > 3 ? body.at(3) : 0;
    rawlen = qint32(std::min<qint64>(frame.rawLength, std::numeric_limits<qint32>::max()));
    compresslen = qint32(std::min<qint64>(frame.compressLength, std::numeric_limits<qint32>::max()));
    nreqindex = qint16(transkeyOf(body) & 0xffff);
    return parseit(body);
}

void ParseRecv::parseTable(const QString& text)
{
    const QStringView all(text);
    qsizetype from = 0;
    int lineNumber = 0;
    while (true) {
        const qsizetype end = all.indexOf(u"\r\n", from);
        if (end < 0)
            break;
        const QStringView line = all.mid(from, end - from);
        if (lineNumber == 1)
            parseHeader(line);
        else if (lineNumber > 1)
            parseRow(line);
        ++lineNumber;
        from = end + 2;
    }
    // Text after the last line break is one more data row, even where the header would stand.
    if (from < all.size())
        parseRow(all.mid(from));
}

bool ParseRecv::isHiddenField(qint32 fieldId, const QString& title)
{
    static const QList<qint32> hiddenIds{100, 125, 130, 166, 168, 250, 307, 397, 1231, 1233, 1286, 1289};
    return hiddenIds.contains(fieldId) || title == QStringLiteral("参数") || title == QStringLiteral("(参数)操作数据");
}

void ParseRecv::parseHeader(QStringView line)
{
    sFieldColstr.clear();
    coldict.clear();
    qint32 visibleCount = 0;
    qsizetype pos = 0;
    // Well formed only where the line ends at its last column's flag and no piece of it is another line's.
    headerWellFormed = false;
    bool formed = !line.contains(u'\r') && !line.contains(u'\n');
    while (true) {
        const qsizetype idEnd = line.indexOf(u'|', pos);
        if (idEnd < 0)
            return;
        formed = formed && isFieldIdText(line.mid(pos, idEnd - pos));
        if (ncolnum >= kMaxCount) {
            overCount = true;
            return;
        }
        RecvField column;
        // Only columns kept count: a column dropped below leaves the count and the next index as they were.
        column.index = ncolnum;
        column.m_dwFieldId =
            qint32(leadingDigitsValue(line.mid(pos, idEnd - pos).mid(1), std::numeric_limits<qint32>::max()));

        const qsizetype titleStart = idEnd + 1;
        const qsizetype titleEnd = line.indexOf(u'|', titleStart);
        if (titleEnd < 0) {
            // A title that is not closed: the column has no flag, so it is not kept and the header ends.
            return;
        }
        column.m_sFieldName = line.mid(titleStart, titleEnd - titleStart).toString();
        column.maxwidth = std::max(column.maxwidth, titleWidth(column.m_sFieldName, m_fiosversion));

        const qsizetype flagStart = titleEnd + 1;
        const QChar flag = flagStart < line.size() ? line.at(flagStart) : QChar();
        column.m_bvisible = !flag.isDigit() || flag.digitValue() == 0;
        const qsizetype flagEnd = line.indexOf(u'|', flagStart);
        if (flagEnd < 0)
            return;
        const bool last = flagEnd == line.size() - 1;
        if (!last && line.indexOf(u'|', flagEnd + 1) < 0)
            return;

        if (isHiddenField(column.m_dwFieldId, column.m_sFieldName))
            column.m_bvisible = false;
        if (column.m_bvisible)
            column.nvisibleindex = visibleCount++;
        sFieldColstr.append(column);
        ++ncolnum;
        coldict.insert(QString::number(column.m_dwFieldId), sFieldColstr.size() - 1);
        if (last) {
            headerWellFormed = formed;
            return;
        }
        pos = flagEnd + 1;
    }
}

void ParseRecv::parseRow(QStringView line)
{
    // A row past the count is not kept: the count would wrap, and the table read as shorter than it is.
    if (nrownum >= kMaxCount) {
        overCount = overCount || line.contains(u'|');
        return;
    }
    QStringList row;
    qsizetype from = 0;
    while (true) {
        const qsizetype bar = line.indexOf(u'|', from);
        if (bar < 0)
            break;
        const QString cell = line.mid(from, bar - from).toString();
        const qsizetype position = row.size();
        row.append(cell);
        if (position < sFieldColstr.size()) {
            RecvField& column = sFieldColstr[position];
            column.maxwidth = std::max(column.maxwidth, ParseRecv::cellWidth(cell));
        }
        from = bar + 1;
    }
    if (row.isEmpty())
        return;
    sData.append(row);
    ++nrownum;
}

bool ParseRecv::parseErrorLine(const QString& text)
{
    const qsizetype first = text.indexOf(QLatin1Char('|'));
    const qsizetype second = first < 0 ? -1 : text.indexOf(QLatin1Char('|'), first + 1);
    if (first < 0 || second < 0) {
        setError("S", "-104", QString::fromUtf8(kBadErrorLine));
        return false;
    }
    const qsizetype third = text.indexOf(QLatin1Char('|'), second + 1);
    psErrorSign = text.left(first);
    psErrorNum = text.mid(first + 1, second - first - 1);
    psErrorData = third < 0 ? text.mid(second + 1) : text.mid(second + 1, third - second - 1);
    return true;
}

QString ParseRecv::getFieldData(qint32 row, qint32 fieldId) const
{
    if (row < 0 || row >= nrownum || row >= sData.size())
        return QStringLiteral("");
    const auto found = coldict.constFind(QString::number(fieldId));
    if (found == coldict.cend())
        return QStringLiteral("");
    const qint32 index = sFieldColstr.at(*found).index;
    const QStringList& cells = sData.at(row);
    return index >= 0 && index < cells.size() ? cells.at(index) : QStringLiteral("");
}

bool ParseRecv::rowIsWhole(qint32 row) const
{
    return row >= 0 && row < nrownum && row < sData.size() && sData.at(row).size() == sFieldColstr.size();
}

qint32 ParseRecv::getKivIdIndex(qint32 fieldId) const
{
    const auto found = coldict.constFind(QString::number(fieldId));
    return found == coldict.cend() ? -1 : sFieldColstr.at(*found).nvisibleindex;
}

bool ParseRecv::IsTimeOut() const
{
    if (bsucflag)
        return false;
    if (psErrorSign == QLatin1String("T"))
        return psErrorNum == QLatin1String("-100");
    if (psErrorSign == QLatin1String("R"))
        return psErrorNum == QLatin1String("-101") || psErrorNum == QLatin1String("-102") ||
               psErrorNum == QLatin1String("-103");
    if (psErrorSign == QLatin1String("F"))
        return psErrorNum == QLatin1String("423");
    return false;
}

bool ParseRecv::IsTimeOut2() const
{
    return !bsucflag && psErrorSign == QLatin1String("T") && psErrorNum == QLatin1String("-100");
}

bool ParseRecv::IsHeldForRelogin() const
{
    // The server's own 423 answer, delivered when the relogins for a request are spent, carries the tip flag.
    return !bsucflag && !btipflag && psErrorSign == QLatin1String("F") && psErrorNum == QLatin1String("423");
}

bool ParseRecv::IsLinkClosed() const
{
    return IsTimeOut2() && psErrorData == linkClosedText();
}

bool ParseRecv::IsNotSentForReconnection() const
{
    return !bsucflag && psErrorSign == QLatin1String("R") && psErrorNum == QLatin1String("-101");
}

bool ParseRecv::notSent() const
{
    if (bsucflag)
        return false;
    if (notWritten)
        return true;
    return psErrorNum == QLatin1String("423") && isSessionLostText(psErrorData);
}

bool ParseRecv::outcomeUnknown() const
{
    return IsTimeOut2() ||
           (!bsucflag && psErrorSign == QLatin1String("S") && psErrorNum == QLatin1String("-104"));
}

ParseRecv::Fate ParseRecv::fate() const
{
    if (answersNoRequest)
        return Fate::NotThisRequest;
    // A request told unknown keeps its records as its own: whatever comes of it later is its late answer, never
    // the outcome of the request the view waits for now.
    if (lateAnswer)
        return outcomeUnknown() ? Fate::LateUnread : Fate::Late;
    if (IsHeldForRelogin())
        return Fate::HeldForRelogin;
    if (bsucflag)
        return Fate::Done;
    if (outcomeUnknown())
        return Fate::Unknown;
    if (notSent())
        return Fate::NotSent;
    return btipflag ? Fate::Refused : Fate::Quiet;
}

bool ParseRecv::isSessionLostText(const QString& text)
{
    return text.compare(QStringLiteral("SESSION无效")) >= 0;
}

QString ParseRecv::linkClosedText()
{
    return QStringLiteral("与交易服务器的连接已断开");
}

std::optional<QString> ParseRecv::getDecrypt(const QByteArray& buffer, qsizetype offset, bool* cut) const
{
    QByteArray work = buffer.mid(offset);
    // A body that stops short of the blocks the announced length fills lost its end on the way: a cut at a
    // block's end deciphers as well as a whole body does, and one inside the last block's padding turns the text
    // of that block into other bytes.
    const bool shorterThanAnnounced = rawlen > 0 && work.size() < roundUpToBlock(rawlen);
    const qsizetype padded = roundUpToBlock(work.size());
    work.append(QByteArray(padded - work.size(), '\0'));
    protoCipherDecrypt(reinterpret_cast<std::uint8_t*>(work.data()), size_t(work.size()));
    // The cipher's padding is cut at the plain length the server announced. Only the last block can be padding:
    // text in a block past it was sent, and is not read.
    bool pastTheLength = false;
    if (bcompressed == 0 && rawlen > 0 && rawlen < padded) {
        const QByteArrayView past = QByteArrayView(work).sliced(roundUpToBlock(rawlen));
        pastTheLength = std::any_of(past.begin(), past.end(), [](char c) { return c != '\0'; });
        work.truncate(rawlen);
    }
    if (cut)
        *cut = shorterThanAnnounced || pastTheLength || bytesAfterTheZero(work);
    return decodeGb18030UpToZero(work);
}

std::optional<QString> ParseRecv::getDepress(const QByteArray& buffer, qsizetype offset, qint32 rawLength,
                                             bool* cut) const
{
    if (rawLength < 0 || rawLength > maxTextLength || offset > buffer.size())
        return std::nullopt;
    const QByteArray source = buffer.mid(offset);
    // The text is read up to the announced length and 2047 bytes more; the room for one byte past that tells
    // whether the stream held more than is read.
    const qsizetype room = qsizetype(rawLength) + 2047;
    QByteArray output(room + 1, '\0');
    size_t produced = size_t(output.size());
    if (autoInflate(reinterpret_cast<const std::uint8_t*>(source.constData()), size_t(source.size()),
                    reinterpret_cast<std::uint8_t*>(output.data()), &produced) != 0)
        return std::nullopt;
    const bool pastTheRoom = qsizetype(produced) > room;
    output.truncate(std::min(qsizetype(produced), room));
    if (cut)
        *cut = qsizetype(produced) < rawLength || pastTheRoom || bytesAfterTheZero(output);
    return decodeGb18030UpToZero(output);
}

bool ParseRecv::cleanHalfCharacter(char* bytes, qsizetype length)
{
    const auto byteAt = [bytes](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    qsizetype i = 0;
    while (i < length) {
        const unsigned char lead = byteAt(i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (lead >= 0x81 && lead <= 0xFE && i + 1 < length) {
            const unsigned char trail = byteAt(i + 1);
            if ((trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFE)) {
                i += 2;
                continue;
            }
        }
        bytes[i] = '\0';
        ++i;
    }
    return true;
}

TextAttributes ParseRecv::getAttributes(const QString& fontName, double fontSize, const QColor& color,
                                        qint32 alignment)
{
    return ClientInfo::getAttributes(fontName, fontSize, color, alignment);
}

qint32 ParseRecv::getRecvJx(const void* /*object*/)
{
    return 0;
}

qint32 ParseRecv::setField()
{
    return 1;
}

void ParseRecv::getStockId(qint32 /*value*/) {}

const char* ParseRecv::GetSFieldColStr(qint32 /*value*/)
{
    return "";
}

qint32 ParseRecv::cellWidth(const QString& text)
{
    if (text.isEmpty())
        return 0;
    static const QFontMetricsF metrics(ParseRecv::getAttributes(QString(), 20, Qt::white, 2).font);
    return qint32(std::trunc(metrics.boundingRect(text.left(kMeasuredLength)).width()));
}
