/*
 * Sets Qt object names in list order, so a control listed twice keeps the last one.
 */
#include "ui/kit/ControlNames.h"

#include <QObject>

void nameControls(std::initializer_list<std::pair<QObject*, const char*>> named)
{
    for (const auto& [control, name] : named) {
        if (control)
            control->setObjectName(QLatin1String(name));
    }
}
