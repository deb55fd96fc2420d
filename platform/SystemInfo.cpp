#include "platform/SystemInfo.h"

#include <QSysInfo>

namespace platform {

QString systemVersionText()
{
    static const QString version = [] {
        const QString text = QSysInfo::productVersion();
        // Qt's answer when the system names no version.
        return text == QLatin1String("unknown") ? QString() : text;
    }();
    return version;
}

float systemVersionNumber()
{
    bool ok = false;
    const float number = systemVersionText().toFloat(&ok);
    return ok ? number : 0;
}

} // namespace platform
