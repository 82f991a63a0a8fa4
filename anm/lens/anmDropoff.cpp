/*
 * Linear shoulder profile: value returns 1 - u clamped to [0, 1], so u = 0.25 gives 0.75.
 */
#include "anm/lens/anmDropoff.h"

anmDropoff::anmDropoff() = default;

anmDropoff::~anmDropoff() = default;

float anmDropoff::value(float u) const
{
    const float t = 1.0f - u;
    if (t < 0.0f)
        return 0.0f;
    if (t > 1.0f)
        return 1.0f;
    return t;
}

int anmDropoff::kind() const
{
    return 1;
}

bool anmDropoff::isLinear() const
{
    return true;
}
