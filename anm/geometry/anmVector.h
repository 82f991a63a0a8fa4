#ifndef ANM_VECTOR_H
#define ANM_VECTOR_H

#include "anm/geometry/anmPoint.h"

// Float 3-vector (also used as a 3-D point).
class anmVector {
public:
    anmVector() : x(0.0f), y(0.0f), z(0.0f) {}
    anmVector(float px, float py, float pz) : x(px), y(py), z(pz) {}
    // (p.x, p.y, pz)
    explicit anmVector(const anmPoint& p, float pz = 0.0f) : x(p.x), y(p.y), z(pz) {}

    // out = this - other
    void minus(const anmVector& other, anmVector& out) const
    {
        out.x = x - other.x;
        out.y = y - other.y;
        out.z = z - other.z;
    }
    // sqrt(x² + y² + z²), taken in double precision.
    float length() const;
    // Divides by the length; a zero vector stays zero.
    void normalise();
    // x / z, y / z, 1; z is not checked.
    void homogenise();
    anmVector cross(const anmVector& o) const
    {
        return anmVector(y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x);
    }
    float dot(const anmVector& o) const { return x * o.x + y * o.y + z * o.z; }
    bool nearEquals(const anmVector& o) const
    {
        return anmNearZero(x - o.x) && anmNearZero(y - o.y) && anmNearZero(z - o.z);
    }
    anmPoint toPoint() const { return anmPoint(x, y); }

    bool operator==(const anmVector& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const anmVector& o) const { return !(*this == o); }
    anmVector operator+(const anmVector& o) const { return anmVector(x + o.x, y + o.y, z + o.z); }
    anmVector operator-(const anmVector& o) const { return anmVector(x - o.x, y - o.y, z - o.z); }
    anmVector operator-() const { return anmVector(-x, -y, -z); }
    anmVector operator*(float s) const { return anmVector(x * s, y * s, z * s); }

    float x;
    float y;
    float z;
};

// Orthogonal projection of p onto the line through a along d:
// a + d * ((p - a) . d / (d . d)). A zero direction gives a.
anmVector projectOntoLine(const anmVector& p, const anmVector& a, const anmVector& d);

// z - (r - q) * (z.z / r.z): the point on the plane of q (z = 0) from which a
// lift parallel to (r - q) reaches z.
anmVector liftToBasePlane(const anmVector& z, const anmVector& r, const anmVector& q);

// A normalised vector (the view ray of the inverse displacement).
class anmUnitVector : public anmVector {
public:
    anmUnitVector() = default;
    explicit anmUnitVector(const anmVector& v) : anmVector(v) { normalise(); }
    anmUnitVector(const anmUnitVector&) = default;
    anmUnitVector& operator=(const anmUnitVector&) = default;

    // Copies v and normalises it.
    virtual void set(const anmVector& v)
    {
        x = v.x;
        y = v.y;
        z = v.z;
        normalise();
    }
};

#endif
