/*
 * Out-of-line vector maths: lengths in double precision, normalising by that length, dividing
 * through by z, and two line and plane helpers built from the inline dot product and operators.
 */
#include "anm/geometry/anmVector.h"

#include <cmath>

float anmVector::length() const
{
    const double dx = x;
    const double dy = y;
    const double dz = z;
    return static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
}

void anmVector::normalise()
{
    const float len = length();
    if (len != 0.0f) {
        x /= len;
        y /= len;
        z /= len;
    }
}

void anmVector::homogenise()
{
    x = x / z;
    y = y / z;
    z = 1.0f;
}

anmVector projectOntoLine(const anmVector& p, const anmVector& a, const anmVector& d)
{
    const float dd = d.dot(d);
    // A zero direction defines no line; a is the only point it names.
    if (dd == 0.0f)
        return a;
    // With p (3,4,0), a at the origin and d (2,0,0), dd is 4 and the dot product is 6, giving a +
    // d × 1.5 = (3,0,0).
    return a + d * ((p - a).dot(d) / dd);
}

anmVector liftToBasePlane(const anmVector& z, const anmVector& r, const anmVector& q)
{
    // With z (1,1,2), r (0,0,4) and q at the origin, this gives z − (0,0,4) × 0.5 = (1,1,0).
    return z - (r - q) * (z.z / r.z);
}
