// A page's command URL read into its parts; the arguments of a command taken as the trade query's JSON and
// written into a request dataset; the answer script built for the parts. Properties: a command has a word the
// client knows and comes from one of the two command schemes; a call-back script exists only for a call-back
// name, starts with that name and carries no raw line terminator.

#include "fuzz/FuzzInput.h"

#include "client/ix/IXCommon.h"
#include "ui/shell/KivWebCommand.h"
#include "ui/shell/KivWebViewController.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input(data, size);
    const std::string text = input.restText();
    const QString url = QString::fromUtf8(text.data(), qsizetype(text.size()));
    const KivWebCommand command = KivWebCommand::parse(url);
    if (command.action == KivWebCommand::Command)
        FUZZ_CHECK(command.word == QLatin1String("CallTQL") || command.word == QLatin1String("WebCall"));
    if (command.action != KivWebCommand::Allow)
        FUZZ_CHECK(url.startsWith(QLatin1String("kiv-frame")) || url.startsWith(QLatin1String("js-frame")));

    const std::optional<QString> script = kivCallBackScript(command.callBack, command.formId, command.funcId,
                                                            command.args);
    FUZZ_CHECK(script.has_value() == isKivCallBackName(command.callBack));
    if (script) {
        FUZZ_CHECK(!script->contains(QLatin1Char('\n')) && !script->contains(QLatin1Char('\r')) &&
                   !script->contains(QChar(0x2028)) && !script->contains(QChar(0x2029)));
        const qsizetype open = script->indexOf(QLatin1Char('('));
        FUZZ_CHECK(open == command.callBack.size());
    }

    const QJsonDocument document = QJsonDocument::fromJson(command.args.toUtf8());
    if (document.isArray()) {
        std::unique_ptr<IXCommon> dataset = KivWebViewController::Create5XForWebReq(document.array(), QString());
        dataset->AddEOL();
        dataset->SetEOR();
        (void)dataset->GetZedIRStr();
    }
    return 0;
}
