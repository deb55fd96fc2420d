#pragma once
// Modal alerts raised below the views (socket clients, the data hub). Those layers cannot show a window; the
// application installs the handler that shows the client's alert, and tests install a recorder.

#include <QString>

#include <functional>

namespace platform {

// Shows the text and answers 1 when the user confirmed it, 0 when the alert was closed another way.
using AlertHandler = std::function<qint32(const QString& text)>;

// Replaces the process's handler; an empty handler removes it. Main thread only.
void setAlertHandler(AlertHandler handler);

// Hands the text to the installed handler and answers what it answers. Without a handler the text goes to the
// log and the answer is 0, as for an alert closed without confirming.
qint32 showAlert(const QString& text);

// The three-button form: a message, up to three buttons (an empty title means no such button) and an
// informative text. It answers 1 for the default button, 0 for the alternate and -1 for the other one.
struct AlertChoice {
    QString message;
    QString defaultButton;
    QString alternateButton;
    QString otherButton;
    QString informativeText;
};
using AlertChoiceHandler = std::function<qint32(const AlertChoice& alert)>;
void setAlertChoiceHandler(AlertChoiceHandler handler);
// Without a handler the texts go to the log and the answer is 0, as for the alternate button.
qint32 showAlertChoice(const AlertChoice& alert);

} // namespace platform
