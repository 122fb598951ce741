// Saturating conversion of a double to a signed integer, for values that come
// from traits, typed numbers and the camera and may be huge or not a number.
#pragma once
#include <cstdint>
#include <limits>
#include <type_traits>

// v truncated towards zero into I, held to I's range; not-a-number gives 0.
// Pure.
template <typename I>
constexpr I trunc_saturated(double v)
{
    static_assert(std::is_integral_v<I> && std::is_signed_v<I>);
    constexpr double limit = -static_cast<double>(std::numeric_limits<I>::min()); // 2^(bits - 1), exact
    if (!(v == v)) return 0;
    if (v >= limit) return std::numeric_limits<I>::max();
    if (v <= -limit) return std::numeric_limits<I>::min();
    return static_cast<I>(v);
}

constexpr int32_t trunc32(double v) { return trunc_saturated<int32_t>(v); }
constexpr int64_t trunc64(double v) { return trunc_saturated<int64_t>(v); }
