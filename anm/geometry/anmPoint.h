#ifndef ANM_POINT_H
#define ANM_POINT_H

#include "anm/geometry/anmNumeric.h"

#include <cstdint>

// Integer point in device pixels.
class anmIntPoint {
public:
    anmIntPoint() : x(0), y(0) {}
    anmIntPoint(std::int32_t px, std::int32_t py) : x(px), y(py) {}
    anmIntPoint(const anmIntPoint&) = default;
    anmIntPoint& operator=(const anmIntPoint&) = default;
    virtual ~anmIntPoint();

    bool operator==(const anmIntPoint& o) const { return x == o.x && y == o.y; }
    bool operator!=(const anmIntPoint& o) const { return !(*this == o); }

    std::int32_t x;
    std::int32_t y;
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
    anmPoint() : x(0.0f), y(0.0f) {}
    anmPoint(float px, float py) : x(px), y(py) {}
    anmPoint(const anmIntPoint& p) : x(static_cast<float>(p.x)), y(static_cast<float>(p.y)) {}

    // sqrt(x² + y²), taken in double precision.
    float length() const;
    // Every coordinate difference within anmEpsilon.
    bool nearEquals(const anmPoint& o) const { return anmNearZero(x - o.x) && anmNearZero(y - o.y); }

    bool operator==(const anmPoint& o) const { return x == o.x && y == o.y; }
    bool operator!=(const anmPoint& o) const { return !(*this == o); }
    anmPoint operator+(const anmPoint& o) const { return anmPoint(x + o.x, y + o.y); }
    anmPoint operator-(const anmPoint& o) const { return anmPoint(x - o.x, y - o.y); }
    anmPoint operator-() const { return anmPoint(-x, -y); }
    anmPoint operator*(float s) const { return anmPoint(x * s, y * s); }
    anmPoint& operator+=(const anmPoint& o) { x += o.x; y += o.y; return *this; }
    anmPoint& operator-=(const anmPoint& o) { x -= o.x; y -= o.y; return *this; }

    float x;
    float y;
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
