#pragma once
// GB 18030 text of the servers (quote records, trade replies, proxy answers), one helper per direction, and the
// UTF-8 to GBK conversion of texts handed to the session core.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <string>

// The text the bytes encode; nothing when they are not valid GB 18030 (a broken or cut-off character).
std::optional<QString> decodeGb18030(QByteArrayView bytes);

// The same, reading only up to the first zero byte, as a zero-terminated text is read.
std::optional<QString> decodeGb18030UpToZero(QByteArrayView bytes);

// The text the bytes encode in the named encoding (a name the system's converter knows, "EUC-JP" say); nothing when
// they are not valid in it or the converter does not know the name.
std::optional<QString> decodeNamed(QByteArrayView bytes, const char* encoding);

// The GB 18030 bytes of the text (every character has a GB 18030 form).
QByteArray encodeGb18030(const QString& text);

// The GBK bytes of UTF-8 bytes. A character GBK cannot hold or a broken sequence fails the whole text (nothing), so
// that no text reaches the core silently cut short; nothing too when the converter cannot be opened.
std::optional<std::string> encodeGbkFromUtf8(QByteArrayView utf8);

// The GBK bytes of what comes before the first character GBK cannot hold or the first broken sequence (all of it
// when there is none); empty when the converter cannot be opened. For texts where a shorter text still serves.
std::string encodeGbkPrefixFromUtf8(QByteArrayView utf8);
