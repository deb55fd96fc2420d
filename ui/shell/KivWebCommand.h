#pragma once
// The command URLs of the web pages and the script that answers them. A page calls the client by navigating to
//   kiv-frame:<word>;;<form id>;;<function id>;;<JSON arguments>;;<call-back>
// and gets its answer as a call of that call-back with four texts. Pure text work: no page, no hub.

#include <QString>

#include <optional>

struct KivWebCommand {
    enum Action {
        Allow,   // not a command: the page may follow the URL
        Refuse,  // "js-frame": dropped, nothing runs
        Command, // a bridge command: dropped, the command runs
    };
    Action action = Allow;
    QString word;     // "CallTQL", "WebCall" (only with Command)
    QString formId;   // as written, not decoded
    QString funcId;   // as written, not decoded; the sub-command of "WebCall"
    QString args;     // decoded, line breaks as "<br>", tabs as "&nbsp;&nbsp;"
    QString callBack; // decoded

    // Reads the absolute text of a URL a page navigates to.
    static KivWebCommand parse(const QString& url);
};

// The text as a double-quoted JavaScript string literal: quotes, backslashes, control characters and the two
// line terminators U+2028 and U+2029 escaped, so the page receives exactly the text.
QString kivScriptLiteral(const QString& text);

// A call-back name is identifiers (letters, digits, '_' and '$', not starting with a digit) joined by '.'.
bool isKivCallBackName(const QString& name);

// name("<form id>","<function id>","0","<answer>"); nothing for a name that is not a call-back name.
std::optional<QString> kivCallBackScript(const QString& name, const QString& formId, const QString& funcId,
                                         const QString& answer);
