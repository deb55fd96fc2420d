/*
 * Gives a field the keyboard only while isVisible holds, which also requires its parents to be
 * shown.
 */
#include "ui/trade/TradeFieldFocus.h"

#include <QWidget>

bool kivFocusIfSeen(QWidget* field)
{
    if (!field || !field->isVisible())
        return false;
    field->setFocus(Qt::OtherFocusReason);
    return true;
}
