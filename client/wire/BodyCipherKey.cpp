/*
 * Reads the key text anew from the settings at each lookup, keeping no copy, and returns it as
 * UTF-8 bytes.
 */
#include "client/wire/BodyCipherKey.h"

#include <QSettings>

QString bodyCipherDefaultKeyText()
{
    return QStringLiteral("MKQZ#$5031#46");
}

QByteArray bodyCipherKeyText(const QSettings& settings)
{
    const QString text = settings.value(QLatin1String(kBodyCipherKeySetting)).toString();
    return (text.isEmpty() ? bodyCipherDefaultKeyText() : text).toUtf8();
}

QByteArray bodyCipherKeyText()
{
    const QSettings settings;
    return bodyCipherKeyText(settings);
}
