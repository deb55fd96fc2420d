#pragma once
// The key text the trade-body cipher uses from the data hub's set-up, and again from the start of every key
// exchange, until an exchange has agreed a session key. It is a setting, so a deployment can change it; the
// default below is what the firm's servers expect. Never log it.

#include <QByteArray>
#include <QString>

class QSettings;

// The setting's key.
inline constexpr char kBodyCipherKeySetting[] = "Trade/BodyCipherKey";

// The setting's default value.
QString bodyCipherDefaultKeyText();

// The key text as bytes ready for protoCipherSetKey: the setting's value, or the default when it is not set or
// empty.
QByteArray bodyCipherKeyText(const QSettings& settings);

// The same from the application's own settings.
QByteArray bodyCipherKeyText();
