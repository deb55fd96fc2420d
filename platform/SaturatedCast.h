#pragma once
// Numbers from outside (a server's answer, a JSON text) converted to an integer type without overflow.

#include <algorithm>
#include <cmath>
#include <limits>

// The value truncated towards zero and clamped to the range of T; not-a-number gives 0.
template <typename T>
T saturatedCast(double value)
{
    if (std::isnan(value))
        return 0;
    const double low = double(std::numeric_limits<T>::min());
    const double high = double(std::numeric_limits<T>::max());
    if (value <= low)
        return std::numeric_limits<T>::min();
    if (value >= high)
        return std::numeric_limits<T>::max();
    return T(value);
}
