#ifndef ANM_VECTOR_H
#define ANM_VECTOR_H

#include "anm/geometry/anmPoint.h"

// Float 3-vector (also used as a 3-D point).
class anmVector {
public:
    // The zero vector.
    anmVector() : x(0.0f), y(0.0f), z(0.0f) {}
    // The vector (px, py, pz).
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
    // The cross product this × o.
    anmVector cross(const anmVector& o) const
    {
        return anmVector(y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x);
    }
    // The dot product.
    float dot(const anmVector& o) const { return x * o.x + y * o.y + z * o.z; }
    // Every coordinate difference within anmEpsilon.
    bool nearEquals(const anmVector& o) const
    {
        return anmNearZero(x - o.x) && anmNearZero(y - o.y) && anmNearZero(z - o.z);
    }
    // (x, y), dropping z.
    anmPoint toPoint() const { return anmPoint(x, y); }

    // Exact equality of the three coordinates.
    bool operator==(const anmVector& o) const { return x == o.x && y == o.y && z == o.z; }
    // Some coordinate differs.
    bool operator!=(const anmVector& o) const { return !(*this == o); }
    // Componentwise sum.
    anmVector operator+(const anmVector& o) const { return anmVector(x + o.x, y + o.y, z + o.z); }
    // Componentwise difference.
    anmVector operator-(const anmVector& o) const { return anmVector(x - o.x, y - o.y, z - o.z); }
    // Every coordinate negated.
    anmVector operator-() const { return anmVector(-x, -y, -z); }
    // Every coordinate times s.
    anmVector operator*(float s) const { return anmVector(x * s, y * s, z * s); }

    float x; // horizontal, as in the base plane
    float y; // vertical, as in the base plane
    float z; // height above the base plane (z = 0)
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
    // The zero vector, until set.
    anmUnitVector() = default;
    // v normalised (a zero vector stays zero).
    explicit anmUnitVector(const anmVector& v) : anmVector(v) { normalise(); }
    // Copies the coordinates.
    anmUnitVector(const anmUnitVector&) = default;
    // Copies the coordinates.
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
