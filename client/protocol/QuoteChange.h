#pragma once
// Changes in per cent of a previous close. Servers send a close of 0 for a security without one (a first trading
// day, a damaged record): such a security has no change in per cent rather than an infinite one.

inline constexpr float kMinClose = 0.00001f;

// change * 100 / close, or 0 when the close is kMinClose or less.
inline float percentOfClose(float change, float close)
{
    return close > kMinClose ? change * 100.0f / close : 0.0f;
}
