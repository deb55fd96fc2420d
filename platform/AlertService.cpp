/*
 * Keeps two independent process-wide handler slots, one for plain alerts and one for the
 * three-button form, and passes each alert to its slot's handler directly on the caller's stack.
 */
#include "platform/AlertService.h"

#include <QtGlobal>

namespace platform {

namespace {

AlertHandler& handler()
{
    // Built on first use, so a handler can be installed even from another file's static
    // initialiser.
    static AlertHandler installed;
    return installed;
}

AlertChoiceHandler& choiceHandler()
{
    static AlertChoiceHandler installed;
    return installed;
}

} // namespace

void setAlertHandler(AlertHandler newHandler)
{
    handler() = std::move(newHandler);
}

qint32 showAlert(const QString& text)
{
    if (!handler()) {
        qWarning("alert: %s", qUtf8Printable(text));
        return 0;
    }
    // A copy, so that a handler replacing itself while it runs stays alive until it returns.
    const AlertHandler current = handler();
    return current(text);
}

void setAlertChoiceHandler(AlertChoiceHandler newHandler)
{
    choiceHandler() = std::move(newHandler);
}

qint32 showAlertChoice(const AlertChoice& alert)
{
    if (!choiceHandler()) {
        qWarning("alert: %s %s", qUtf8Printable(alert.message), qUtf8Printable(alert.informativeText));
        return 0;
    }
    // Copied for the same reason as in showAlert: the handler may replace itself while running.
    const AlertChoiceHandler current = choiceHandler();
    return current(alert);
}

} // namespace platform
