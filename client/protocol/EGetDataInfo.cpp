// Information titles and texts of the quote server (4630, 4631) and the information pages of the firm's web
// server, read by plain text search.

#include "client/protocol/EGetData.h"
#include "client/protocol/HubWire.h"
#include "client/protocol/SyncHttpGet.h"

#include <QSettings>
#include <QVariant>

using namespace hubwire;

namespace {

// Builds the requests for information titles and texts, decodes their binary replies into a value
// map, and reads the same kind of content from web pages. The binary side works at fixed byte
// offsets, so the order of the appends and the slot ends form the layout. The web side fetches a
// page through fetchPage and cuts it at literal HTML markers without a parser. It keeps its
// results in the hub: info_data is the part of a title page not yet read, and currentString,
// currTitleString and currTimeString describe the last text page that was read whole.
constexpr char kInfoServerSetting[] = "Information/ServerAddress";
constexpr char kInfoServerDefault[] = "127.0.0.1:8080";

// slotEnd is an offset from the start of the body, not the width of the text, so it depends on
// everything appended before.
void appendText(QByteArray& body, const QString& text, qsizetype slotEnd)
{
    body.append(text.toUtf8());
    padTo(body, slotEnd);
}

// An empty optional means the fetch failed, which callers can tell from a page that is merely
// empty. Received bytes are counted only for a fetched body.
std::optional<QString> fetchPage(EGetData& hub, const QString& address)
{
    const std::optional<QByteArray> body = syncHttpGet(QUrl(address));
    if (!body)
        return std::nullopt;
    hub.countReceived(body->size());
    return QString::fromUtf8(*body);
}

} // namespace

QByteArray EGetData::getInfoTitleDataReq(qint16 first, qint32 startx, qint16 wantnum, const QString& gpcode,
                                         qint32 setcode, const QString& hyStr, const QString& flStr)
{
    QByteArray body;
    appendU16(body, 4630);
    body.append(char(quint8(first)));
    appendU32(body, quint32(startx));
    appendU16(body, wantnum);
    appendU16(body, setcode);
    // The fields before take 2 + 1 + 4 + 2 + 2 = 11 bytes, so the ends 22, 33 and 44 give each
    // text a slot of 11 bytes.
    appendText(body, gpcode, 22);
    appendText(body, hyStr, 33);
    appendText(body, flStr, 44);
    body.append(QByteArray(30, '\0'));
    return body;
}

void EGetData::getInfoTitleDataAns(const HqResultData& result, QVariantMap& values)
{
    const QByteArray& reply = result.resultData;
    const qint32 total = field<qint32>(reply, kReplyHeader);
    const qint16 count = field<qint16>(reply, 24);
    values.insert(QStringLiteral("RESULTSTAT"), QString::number(result.resultStat));
    values.insert(QStringLiteral("TOTALNUM"), QString::number(total));
    values.insert(QStringLiteral("TITLENUM"), QString::number(count));
    // The map then has the counts but no INFOTITLE entry, so a reader must allow for its absence.
    if (count <= 0)
        return;
    QList<MineInfo> titles;
    constexpr qsizetype kRecord = 372;
    qsizetype at = 26;
    // A reply cut short ends the list at its last whole record, so titles can hold fewer entries
    // than TITLENUM says. The fields fill the record exactly: the last starts at 171 and takes 201
    // bytes, 372 in all.
    for (qint32 i = 0; i < count && holds(reply, at, kRecord); ++i, at += kRecord) {
        MineInfo info;
        info.rec_ID = field<qint32>(reply, at);
        info.time_ymd = field<qint32>(reply, at + 4);
        info.theTime = field<qint32>(reply, at + 8);
        info.theTitle = gbText(reply.mid(at + 12, 121));
        info.type_id = field<qint32>(reply, at + 133);
        info.show_id = field<qint8>(reply, at + 137);
        info.proc_id = field<qint8>(reply, at + 138);
        info.infoSrc = gbText(reply.mid(at + 139, 31));
        info.info_format = field<qint8>(reply, at + 170);
        info.infoURL = trim(gbText(reply.mid(at + 171, 201)));
        titles.append(info);
    }
    values.insert(QStringLiteral("INFOTITLE"), QVariant::fromValue(titles));
}

QByteArray EGetData::getInfoTextDataReq(qint32 first, qint32 startx, qint16 wantnum, const QString& fileName)
{
    QByteArray body;
    appendU16(body, 4631);
    appendU32(body, quint32(first));
    appendU32(body, quint32(startx));
    // Narrowed to 16 bits before it is widened: a wantnum of -1 goes out as 65535, not as
    // 4294967295.
    appendU32(body, quint16(wantnum));
    appendText(body, fileName, 114);
    return body;
}

void EGetData::getInfoTextDataAns(const HqResultData& result, QVariantMap& values)
{
    const QByteArray& reply = result.resultData;
    const qint32 length = field<qint32>(reply, 20);
    // The bytes the reply holds: a length beyond its end reads what is there, none or a negative one nothing.
    const QByteArray data = clampedMid(reply, 24, length);
    values.insert(QStringLiteral("RESULTSTAT"), QString::number(result.resultStat));
    values.insert(QStringLiteral("TOTALNUM"), QString::number(length));
    values.insert(QStringLiteral("INFODATA"), data);

    QString text;
    const qsizetype zero = data.indexOf('\0');
    if (zero >= 0) {
        text = gbText(data.left(zero));
    } else if (const std::optional<QString> whole = decodeGb18030(data)) {
        // The text's own bytes only, with no zero byte added after them: that byte would become a NUL character
        // at the end of the text shown and copied.
        text = *whole;
    } else if (data.size() > 1) {
        // A text cut inside its last character: drop that byte.
        text = gbText(data.left(data.size() - 1));
    }
    values.insert(QStringLiteral("INFOTEXT"), text);
}

QString EGetData::informationServer() const
{
    // An address set on the hub wins over the stored setting, and the built-in default serves only
    // when neither exists.
    if (!infoServerAddress.isEmpty())
        return infoServerAddress;
    const QSettings settings;
    return settings.value(QLatin1String(kInfoServerSetting), QString::fromLatin1(kInfoServerDefault)).toString();
}

void EGetData::getInformationTitleData(const QString& address, QList<InfoUnit>& list)
{
    const std::optional<QString> page = fetchPage(*this, address);
    if (!page)
        return;
    const QString server = informationServer();
    const QString anchor = QStringLiteral("a href=");
    info_data = *page;
    while (info_data.contains(anchor)) {
        const qsizetype a = info_data.indexOf(anchor);
        const qsizetype close = info_data.indexOf(QLatin1Char('>'), a, Qt::CaseInsensitive);
        if (close < 0)
            break; // a link without its end: nothing more to read
        const qsizetype end = info_data.indexOf(QLatin1String("</a>"), close, Qt::CaseInsensitive);
        if (end < 0)
            break;
        // Between the quotation marks around the address.
        const qsizetype from = a + anchor.size() + 1;
        // For a href="x.htm"> found at 0, the address starts at 8 and the bracket is at 14, so 14
        // - 1 - 8 = 5 characters are taken. A bare a href=> would give -2, which is raised to 0 to
        // yield an empty link.
        QString link = info_data.mid(from, std::max<qsizetype>(0, close - 1 - from));
        const qsizetype amp = link.indexOf(QLatin1String("amp;"));
        // Cutting out "amp;" leaves the ampersand before it in place: p?a=1&amp;b=2 becomes
        // p?a=1&b=2, put behind the server's address.
        if (amp >= 0)
            link = QStringLiteral("http://%1/%2%3").arg(server, link.left(amp), link.mid(amp + 4));
        InfoUnit unit;
        unit.href = link.contains(QLatin1String("http://")) ? link : QStringLiteral("http://%1/%2").arg(server, link);
        unit.title = info_data.mid(close + 1, end - close - 1);
        list.append(unit);
        // Dropping the link just read is what moves the loop forward; without it the same anchor
        // would be found again.
        info_data = info_data.mid(end + 4);
    }
}

// When the fetch fails or a marker is missing, the text kept from an earlier call is returned, and
// the title and time stay as they were too.
QString EGetData::getInformationTextData(const QString& address)
{
    const std::optional<QString> page = fetchPage(*this, address);
    if (!page)
        return currentString;
    const qsizetype p = page->indexOf(QLatin1String("<p>"));
    if (p < 0)
        return currentString;
    const QLatin1String br("<br/>");
    const qsizetype titleEnd = page->indexOf(br, p + 3);
    const qsizetype timeEnd = titleEnd < 0 ? -1 : page->indexOf(br, titleEnd + br.size());
    const qsizetype contentEnd = timeEnd < 0 ? -1 : page->indexOf(QLatin1String("</p"), timeEnd + br.size());
    if (contentEnd < 0)
        return currentString; // without its markers the page has no content to take
    // Assigned only after all markers are found, so title, time and text change together. In
    // <p>T<br/>9:30<br/> body </p> the breaks are at 4 and 13: the title is 1 character from 3,
    // the time 4 characters from 9.
    currTitleString = page->mid(p + 3, titleEnd - p - 3);
    currTimeString = page->mid(titleEnd + br.size(), timeEnd - titleEnd - br.size());
    QString content = page->mid(timeEnd + br.size(), contentEnd - timeEnd - br.size());
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    qsizetype first = 0, last = content.size();
    while (first < last && blank(content.at(first)))
        ++first;
    while (last > first && blank(content.at(last - 1)))
        --last;
    currentString = content.mid(first, last - first);
    return currentString;
}
