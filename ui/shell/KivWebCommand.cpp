/*
 * Sorts the URL a page navigates to into let through, refused or run as a command, and builds the
 * script that answers a command. Parsing works on the text alone and keeps no state. The form id,
 * function id and call-back it reads match the arguments of kivCallBackScript, which checks the
 * name and quotes the rest.
 */
#include "ui/shell/KivWebCommand.h"

#include <QStringList>
#include <QUrl>

namespace {

QString percentDecoded(const QString& text)
{
    return QUrl::fromPercentEncoding(text.toUtf8());
}

bool isIdentifier(QStringView part)
{
    if (part.isEmpty())
        return false;
    for (qsizetype i = 0; i < part.size(); ++i) {
        const QChar c = part[i];
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$';
        const bool digit = c >= u'0' && c <= u'9';
        // Only ASCII counts, and a digit passes only after the first character: "a1" is accepted,
        // "1a" is not.
        if (!letter && !(digit && i > 0))
            return false;
    }
    return true;
}

} // namespace

KivWebCommand KivWebCommand::parse(const QString& url)
{
    KivWebCommand command;
    if (url.startsWith(QLatin1String("js-frame"))) {
        command.action = Refuse;
        return command;
    }
    if (!url.startsWith(QLatin1String("kiv-frame")))
        return command;
    // Split before decoding, so an encoded ";;" (%3B%3B) inside the arguments stays in its field.
    // Fields after the fifth are ignored.
    const QStringList parts = url.split(QStringLiteral(";;"));
    if (parts.size() <= 4)
        return command;
    const QStringList head = percentDecoded(parts[0]).split(QLatin1Char(':'));
    // "kiv-frame:CallTQL" gives the word "CallTQL"; without a colon the word is empty and the
    // action stays Allow.
    const QString word = head.size() >= 2 ? head[1] : QString();
    if (word != QLatin1String("CallTQL") && word != QLatin1String("WebCall"))
        return command;
    command.action = Command;
    command.word = word;
    command.formId = parts[1];
    command.funcId = parts[2];
    QString args = percentDecoded(parts[3]);
    // "\r\n" must go first: replacing "\n" before it would leave a stray "\r" in front of each
    // "<br>".
    args.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
    args.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    args.replace(QLatin1Char('\t'), QStringLiteral("&nbsp;&nbsp;"));
    command.args = args;
    command.callBack = percentDecoded(parts[4]);
    return command;
}

QString kivScriptLiteral(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"': out += QLatin1String("\\\""); break;
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x2028 || c.unicode() == 0x2029 || c.unicode() == 0x7f)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

bool isKivCallBackName(const QString& name)
{
    if (name.isEmpty())
        return false;
    // The split keeps empty parts, so "a..b" and "a." fail in isIdentifier.
    for (const QStringView part : QStringView(name).split(u'.'))
        if (!isIdentifier(part))
            return false;
    return true;
}

std::optional<QString> kivCallBackScript(const QString& name, const QString& formId, const QString& funcId,
                                         const QString& answer)
{
    // The name enters the script unquoted, so any other text here would run as code in the page.
    if (!isKivCallBackName(name))
        return std::nullopt;
    return name + QLatin1Char('(') + kivScriptLiteral(formId) + QLatin1Char(',') + kivScriptLiteral(funcId) +
           QLatin1Char(',') + kivScriptLiteral(QStringLiteral("0")) + QLatin1Char(',') + kivScriptLiteral(answer) +
           QLatin1Char(')');
}
