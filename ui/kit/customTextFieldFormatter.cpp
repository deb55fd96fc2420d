/*
 * Scans the proposed text once and refuses it at the first character outside the enabled sets; an
 * empty text passes.
 */
#include "ui/kit/customTextFieldFormatter.h"

customTextFieldFormatter::customTextFieldFormatter(QObject* parent) : QValidator(parent) {}

bool customTextFieldFormatter::isPartialStringValid(const QString& text) const
{
    if (text.size() > maxLength)
        return false;
    bool dotSeen = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            continue;
        // A second point falls through to the refusal: with showDot set, "1.2" passes and "1.2.3"
        // fails.
        if (u == u'.' && showDot && !dotSeen) {
            dotSeen = true;
            continue;
        }
        if (showalpha && ((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z')))
            continue;
        return false;
    }
    return true;
}

QValidator::State customTextFieldFormatter::validate(QString& input, int&) const
{
    return isPartialStringValid(input) ? Acceptable : Invalid;
}
