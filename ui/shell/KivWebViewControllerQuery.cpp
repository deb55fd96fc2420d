// The pages' trade queries: the JSON arguments of "CallTQL" become an IX request dataset sent as the hub's generic
// query (request index 201); each answer comes back as one JSON text of texts for the query's call-back.

#include "ui/shell/KivWebViewController.h"

#include "client/ix/IXCommon.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/TradeRequestText.h"
#include "client/trade/ParseRecv.h"
#include "ui/shell/KivWebCommand.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrl>

namespace {
// Debug lines, off unless QT_LOGGING_RULES turns "qh.ui.web.debug" on.
Q_LOGGING_CATEGORY(lcWebQuery, "qh.ui.web", QtInfoMsg)
} // namespace

namespace {

constexpr qint16 kWebQueryIndex = 201;

// The field id a key names: an optional leading 'F', then the integer the rest begins with (0 when none).
qint64 fieldIdOf(const QString& key)
{
    QStringView rest(key);
    if (rest.startsWith(u'F'))
        rest = rest.mid(1);
    qsizetype i = 0;
    while (i < rest.size() && rest[i] == u' ')
        ++i;
    bool negative = false;
    if (i < rest.size() && (rest[i] == u'+' || rest[i] == u'-'))
        negative = rest[i++] == u'-';
    qint64 value = 0;
    for (; i < rest.size() && rest[i] >= u'0' && rest[i] <= u'9'; ++i) {
        value = value * 10 + (rest[i].unicode() - u'0');
        if (value > 0xffffffffLL)
            break;
    }
    return qint64(quint16(negative ? -value : value));
}

void setFields(IXCommon& dataset, const QJsonObject& object)
{
    for (auto it = object.begin(); it != object.end(); ++it)
        dataset.SetItemValue2(fieldIdOf(it.key()), KivWebViewController::jsonValueText(it.value()), false);
}

// The first key or value of the query that would add fields to the request text; empty when there is none.
std::optional<QString> unsafeField(const QJsonArray& params)
{
    for (const QJsonValue& element : params) {
        const QJsonObject object = element.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            if (!TradeRequestText::isSafeValue(it.key()) || !TradeRequestText::isSafeValue(KivWebViewController::jsonValueText(it.value())))
                return it.key();
    }
    return std::nullopt;
}

// Line breaks inside a text reach the page as "<br>".
QString withBreaks(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
    text.replace(QLatin1Char('\r'), QStringLiteral("<br>"));
    text.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return text;
}

// A JSON string with the JSON writer's escapes.
void appendString(QString& out, const QString& text)
{
    out += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"': out += QLatin1String("\\\""); break;
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'\b': out += QLatin1String("\\b"); break;
        case u'\f': out += QLatin1String("\\f"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
}

void appendTexts(QString& out, std::initializer_list<QString> texts)
{
    out += QLatin1Char('[');
    bool first = true;
    for (const QString& text : texts) {
        if (!first)
            out += QLatin1Char(',');
        first = false;
        appendString(out, withBreaks(text));
    }
    out += QLatin1Char(']');
}

} // namespace

std::unique_ptr<IXCommon> KivWebViewController::Create5XForWebReq(const QJsonArray& params, const QString&)
{
    auto dataset = std::make_unique<IXCommon>();
    dataset->WriteInit(QStringLiteral("0"), 4096);
    for (const QJsonValue& element : params)
        if (element.isObject())
            setFields(*dataset, element.toObject());
    return dataset;
}

std::unique_ptr<IXCommon> KivWebViewController::Create5XForWebReq2(const QJsonObject& param, const QString&)
{
    auto dataset = std::make_unique<IXCommon>();
    dataset->WriteInit(QStringLiteral("0"), 4096);
    setFields(*dataset, param);
    return dataset;
}

QString KivWebViewController::jsonValueText(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Double:
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QJsonValue::Array:
    case QJsonValue::Object: {
        QString text = QString::fromUtf8(value.isArray() ? QJsonDocument(value.toArray()).toJson()
                                                         : QJsonDocument(value.toObject()).toJson());
        text.remove(QLatin1Char('\r'));
        text.remove(QLatin1Char('\n'));
        return text;
    }
    default:
        return QString();
    }
}

QString KivWebViewController::formatstr(const QString& text)
{
    const qsizetype zero = text.indexOf(QChar(u'\0'));
    return zero < 0 ? text : text.left(zero);
}

QString KivWebViewController::GetWebAnsAsString(const ParseRecv* parser, qint32 funcId)
{
    const qint32 error = parser->psErrorNum.toInt();
    const QString function = QString::number(funcId);
    QString out;
    const qsizetype columns = error == 0 ? parser->sFieldColstr.size() : 0;
    const qsizetype rows = error == 0 ? parser->sData.size() : 0;
    out.reserve(64 + columns * 48 + rows * columns * 12);
    out += QLatin1Char('[');
    appendTexts(out, {QString::number(error), error == 0 ? QString() : formatstr(parser->psErrorData),
                      QString::number(rows), QString(), QString()});
    out += QLatin1String(",[");
    for (qsizetype c = 0; c < columns; ++c) {
        if (c)
            out += QLatin1Char(',');
        appendString(out, QStringLiteral("F%1").arg(parser->sFieldColstr[c].m_dwFieldId));
    }
    out += QLatin1String("],[");
    for (qsizetype c = 0; c < columns; ++c) {
        const RecvField& field = parser->sFieldColstr[c];
        if (c)
            out += QLatin1Char(',');
        appendTexts(out, {function, QStringLiteral("F%1").arg(field.m_dwFieldId), field.m_sFieldName,
                          QString::number(field.m_cFieldType), QString(), QStringLiteral("0"),
                          field.m_bvisible ? QStringLiteral("1") : QStringLiteral("0"), QString()});
    }
    out += QLatin1Char(']');
    for (qsizetype r = 0; r < rows; ++r) {
        const QStringList& row = parser->sData[r];
        out += QLatin1String(",[");
        for (qsizetype c = 0; c < columns; ++c) {
            if (c)
                out += QLatin1Char(',');
            appendString(out, withBreaks(row.value(c)));
        }
        out += QLatin1Char(']');
    }
    out += QLatin1Char(']');
    return out;
}

void KivWebViewController::callTQL(const KivWebCommand& command)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(command.args.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return;
    const QJsonObject args = document.object();
    m_webParam = DSWebParam{command.formId, command.funcId, command.callBack, QString(), QString()};
    if (args.value(QStringLiteral("SessionType")).toString() != QLatin1String("JYSession"))
        return;
    const QJsonArray params = args.value(QStringLiteral("JYParam")).toArray();
    // A key or value that would add pairs to the request text refuses the query, as the hub refuses its own.
    if (const std::optional<QString> field = unsafeField(params)) {
        ParseRecv refusal;
        refusal.psErrorSign = QStringLiteral("R");
        refusal.notWritten = true;
        refusal.psErrorNum = QString::fromLatin1(EGetData::kRefusedNumber);
        refusal.psErrorData = EGetData::refusedText(*field);
        deliver(m_webParam, &refusal);
        return;
    }
    std::unique_ptr<IXCommon> dataset = Create5XForWebReq(params, QString());
    dataset->AddEOL();
    dataset->SetEOR();
    QString text = dataset->GetZedIRStr().value_or(QString());
    // One record, one line: a dataset without fields still ends its line, which is no pair of the request.
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    // The text may hold the page's passwords: the log gets its length only.
    qCDebug(lcWebQuery, "funcid=%s  length=%lld", qPrintable(command.funcId), static_cast<long long>(text.size()));
    if (!m_eGetData)
        return;
    // An answer that comes back while the query is being sent (a refusal) belongs to this query.
    m_sending = m_webParam;
    m_eGetData->sendTradeQueryData(kWebQueryIndex, qint16(m_tradeindex), 0, quint64(command.funcId.toLongLong()),
                                   text);
    // The hub keeps what it sends; this clear copy (the page's passwords among it) goes now.
    wipeText(text);
    if (m_sending)
        m_pending.append(*m_sending);
    m_sending.reset();
}

bool KivWebViewController::OnReceiveData(qint32 reqIndex, ParseRecv* parser)
{
    if (reqIndex != kWebQueryIndex || !parser)
        return true;
    // An answer come after its query's call-back was told the time ran out has no call-back left, and one the trade
    // client paired with no query (a server's copy of an earlier answer) has none either: handed on, either would
    // reach the next query's call-back as that query's answer.
    if (parser->lateAnswer || parser->fate() == ParseRecv::Fate::NotThisRequest)
        return true;
    // Answers come in the order their queries went out, so each goes to its own query's call-back: handed to the
    // latest query's, an earlier query's rows would reach a later call-back and the earlier one would get none.
    DSWebParam param = m_webParam;
    if (m_sending) {
        param = *m_sending;
        m_sending.reset();
    } else if (!m_pending.isEmpty()) {
        param = m_pending.takeFirst();
    }
    deliver(param, parser);
    return true;
}

void KivWebViewController::deliver(const DSWebParam& param, const ParseRecv* parser)
{
    QString answer = GetWebAnsAsString(parser, param.funcId.toInt());
    if (param.formId.contains(QLatin1String("_UrlEncode")))
        answer = QString::fromLatin1(QUrl::toPercentEncoding(answer));
    sendCallBack(param.callBackFun, param.formId, param.funcId, answer);
}
