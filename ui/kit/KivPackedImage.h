#pragma once
// An image stored as its decoded pixels beside the PNG it was decoded from, so that reading it needs neither a
// decoder nor Qt's search of its image-format plugins. The pack names the PNG by its SHA-1: a pack that does not
// belong to the PNG beside it is not used.

#include <QByteArray>
#include <QImage>

#include <optional>

// The pack of an image decoded from the given PNG bytes; empty when the image cannot be kept as plain pixels
// (a null image, a colour table, a colour space or embedded texts).
QByteArray kivPackImage(const QImage& image, const QByteArray& png);

// The image a pack holds, when the pack is whole and was made from these PNG bytes; nothing otherwise.
std::optional<QImage> kivUnpackImage(const QByteArray& pack, const QByteArray& png);
