/*
 * Defines the integer point's destructor and the float point's length, taken in double precision.
 */
#include "anm/geometry/anmPoint.h"

#include <cmath>

anmIntPoint::~anmIntPoint() = default;

float anmPoint::length() const
{
    const double dx = x;
    const double dy = y;
    return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}
