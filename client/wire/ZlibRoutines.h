#pragma once
// The compression routines beside the body cipher, and the one-shot inflate of compressed quote reply bodies.

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <optional>

// Inflates a zlib- or gzip-wrapped stream (detected from its header). destLength holds the destination's
// capacity on entry and the number of bytes produced on return. Returns 0 on success, also when the destination
// filled up before the stream ended (the produced length then equals the capacity), -1 on failure, also when the
// input ends before the stream's end mark (and check value) with room still left.
int autoInflate(const std::uint8_t* source, std::size_t sourceLength, std::uint8_t* dest, std::size_t* destLength);

// As autoInflate, for a raw deflate stream without header.
int rawInflate(const std::uint8_t* source, std::size_t sourceLength, std::uint8_t* dest, std::size_t* destLength);

// Deflates into a raw stream (default level). Returns 0 on success with the produced length in destLength, -1 on
// failure (also for empty input), or the number of input bytes not yet consumed when the destination filled up.
long rawDeflate(const std::uint8_t* source, std::size_t sourceLength, std::uint8_t* dest, std::size_t* destLength);

// Inflates a whole zlib stream; sizeHint (the length the sender announced) sizes the first buffer, but the result
// is what the stream holds, also when that differs. nullopt when the stream is damaged, ends before its end mark,
// or would produce more than limit bytes.
std::optional<QByteArray> inflateWhole(const QByteArray& zlibStream, std::size_t sizeHint, std::size_t limit);
