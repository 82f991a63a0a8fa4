#ifndef ANM_POINT_H
#define ANM_POINT_H

#include "anm/geometry/anmNumeric.h"

#include <cstdint>

// Integer point in device pixels.
class anmIntPoint {
public:
    // The origin.
    anmIntPoint() : x(0), y(0) {}
    // The point (px, py).
    anmIntPoint(std::int32_t px, std::int32_t py) : x(px), y(py) {}
    // Copies both coordinates.
    anmIntPoint(const anmIntPoint&) = default;
    // Copies both coordinates.
    anmIntPoint& operator=(const anmIntPoint&) = default;
    virtual ~anmIntPoint();

    // Both coordinates equal.
    bool operator==(const anmIntPoint& o) const { return x == o.x && y == o.y; }
    // Some coordinate differs.
    bool operator!=(const anmIntPoint& o) const { return !(*this == o); }

    std::int32_t x; // horizontal, pixels
    std::int32_t y; // vertical, pixels
};

// Componentwise minimum and maximum.
inline anmIntPoint anmMin(const anmIntPoint& a, const anmIntPoint& b)
{
    return anmIntPoint(a.x <= b.x ? a.x : b.x, a.y <= b.y ? a.y : b.y);
}
inline anmIntPoint anmMax(const anmIntPoint& a, const anmIntPoint& b)
{
    return anmIntPoint(a.x >= b.x ? a.x : b.x, a.y >= b.y ? a.y : b.y);
}

// Float point in world (or device) units.
class anmPoint {
public:
    // The origin.
    anmPoint() : x(0.0f), y(0.0f) {}
    // The point (px, py).
    anmPoint(float px, float py) : x(px), y(py) {}
    // The integer point as floats.
    anmPoint(const anmIntPoint& p) : x(static_cast<float>(p.x)), y(static_cast<float>(p.y)) {}

    // sqrt(x² + y²), taken in double precision.
    float length() const;
    // Every coordinate difference within anmEpsilon.
    bool nearEquals(const anmPoint& o) const { return anmNearZero(x - o.x) && anmNearZero(y - o.y); }

    // Exact equality of both coordinates.
    bool operator==(const anmPoint& o) const { return x == o.x && y == o.y; }
    // Some coordinate differs.
    bool operator!=(const anmPoint& o) const { return !(*this == o); }
    // Componentwise sum.
    anmPoint operator+(const anmPoint& o) const { return anmPoint(x + o.x, y + o.y); }
    // Componentwise difference.
    anmPoint operator-(const anmPoint& o) const { return anmPoint(x - o.x, y - o.y); }
    // Both coordinates negated.
    anmPoint operator-() const { return anmPoint(-x, -y); }
    // Both coordinates times s.
    anmPoint operator*(float s) const { return anmPoint(x * s, y * s); }
    // Adds o in place.
    anmPoint& operator+=(const anmPoint& o) { x += o.x; y += o.y; return *this; }
    // Subtracts o in place.
    anmPoint& operator-=(const anmPoint& o) { x -= o.x; y -= o.y; return *this; }

    float x; // horizontal coordinate
    float y; // vertical coordinate
};

// Componentwise minimum and maximum (equal coordinates give that value).
inline anmPoint anmMin(const anmPoint& a, const anmPoint& b)
{
    return anmPoint(a.x <= b.x ? a.x : b.x, a.y <= b.y ? a.y : b.y);
}
inline anmPoint anmMax(const anmPoint& a, const anmPoint& b)
{
    return anmPoint(a.x >= b.x ? a.x : b.x, a.y >= b.y ? a.y : b.y);
}

#endif
