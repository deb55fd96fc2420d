#pragma once
// Bounds-checked reads from a reply buffer. A range that does not lie wholly inside the buffer copies nothing
// and leaves the destination as it was; callers that must notice a short reply check the length themselves, and
// callers that cleared the destination first read the cleared value (missing numeric fields read as 0).

#include <QByteArray>

#include <cstdint>

// A byte range: location and length.
struct KivRange {
    std::uint64_t location = 0;
    std::uint64_t length = 0;
};

// The location that stands for "not found": the largest signed 64-bit value.
inline constexpr std::uint64_t kKivNotFound = 0x7FFFFFFFFFFFFFFFULL;

// Copies the range of data into destination when location + length is at most data's length.
void getBytes_safe(const QByteArray& data, void* destination, KivRange range);

// As getBytes_safe, and also copies nothing for the not-found location.
void getKivBytes(const QByteArray& data, void* destination, KivRange range);
