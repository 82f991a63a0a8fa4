#ifndef ANM_NUMERIC_H
#define ANM_NUMERIC_H

#include <cstdint>

// Tolerance of near-equality tests and thresholds.
constexpr float anmEpsilon = 1e-6f;

// True when |d| <= anmEpsilon.
inline bool anmNearZero(float d)
{
    return d >= -anmEpsilon && d <= anmEpsilon;
}

// The three rounding rules below are not interchangeable. Each works on the
// double value (a float argument converts exactly), so v + 0.5 is not
// rounded in float first, and each saturates to the int32 range (NaN gives 0)
// instead of overflowing.

// Truncation toward zero: layer pixel addresses, channel arithmetic.
inline std::int32_t anmTruncate(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

// Rounding half away from zero: v >= 0 adds 0.5, otherwise subtracts 0.5,
// then truncates. Float-to-pixel conversion of rectangles and lines.
inline std::int32_t anmRoundHalfAway(double v)
{
    return anmTruncate(v >= 0.0 ? v + 0.5 : v - 0.5);
}

// Adds 0.5 and truncates toward zero (so -1.3 gives 0): the drawing
// surfaces' point mapping.
inline std::int32_t anmAddHalfTruncate(double v)
{
    return anmTruncate(v + 0.5);
}

#endif
