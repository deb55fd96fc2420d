#pragma once
// Protection of the trade passwords kept in memory. A password's whole UTF-8 bytes, behind their length, are
// sealed with AES-256-GCM under a key drawn once per process from the system's generator, with a fresh random
// nonce per protection: any length and any characters come back as they went in, two protections of one password
// differ, and a damaged record reads back as nothing. The key never leaves this module.

#include "client/records/SecretBytes.h"

#include <QString>

#include <optional>

namespace tradepasswordbox {

// The sealed record of the text.
SecretBytes protect(const QString& clear);
// The text of a sealed record; nothing when the record is damaged or was sealed in another process.
std::optional<QString> reveal(const SecretBytes& sealed);

} // namespace tradepasswordbox
